// The OEM settings: texts and switches read once from the resource module's string table at
// start, and the four tables it exports. They stay constant for the rest of the run.
#pragma once
#include <windows.h>

#include "resource.h"

#include <string>

// OemSwitches bits.
inline constexpr DWORD OEM_NO_NAMED_STATION_ICONS = 0x01; // IDS_SWITCH_NO_NAMED_STATION_ICONS
inline constexpr DWORD OEM_NO_STARTUP_ITEM = 0x02;        // IDS_SWITCH_NO_STARTUP_ITEM
inline constexpr DWORD OEM_NO_LINK_TEST = 0x08;           // IDS_SWITCH_NO_LINK_TEST
inline constexpr DWORD OEM_NO_SITE_MONITOR = 0x10;        // IDS_SWITCH_NO_SITE_MONITOR
inline constexpr DWORD OEM_CERTIFICATION = 0x20;          // IDS_SWITCH_CERTIFICATION

struct OemSettings {
    std::string productCode;  // IDS_PRODUCT_CODE
    std::string brand;        // IDS_BRAND
    std::string registryKey;  // IDS_PROGRAM_KEY
    std::string title;        // IDS_OEM_TITLE, else IDS_PROGRAM_NAME
    std::string cardType2;    // IDS_CARD_TYPE_2
    std::string cardType3;    // IDS_CARD_TYPE_3
    std::string cardType5;    // IDS_CARD_TYPE_5
    std::string adapterNames; // IDS_ADAPTER_NAMES
    DWORD switches = 0;       // OemSwitches
    // The module's tables (null when the export is missing).
    const char* const* cis = nullptr;
    const char* const* descriptions = nullptr;
    const char* const* vendorNames = nullptr;
    const char* const* componentNames = nullptr;
};

// The process's settings. Before LoadOemSettings they hold the build's own product code, brand
// and key, so that the library search and the texts work in a program that has no module.
OemSettings& Oem();

// Reads the texts and switches from the resource module (QxGetResourceHandle).
void LoadOemSettings();
// Resolves the module's four table exports by name (a missing one stays null). Answers the
// exports that are missing, in the order GetpOemCis, GetpOemDescription, Getp4PNames,
// GetpCompNames, as a bit set (1, 2, 4, 8).
int LoadOemTables(HMODULE module);

// A string of the resource module; empty when it lacks the id.
std::string ResString(UINT id);

// `text` with every `from` replaced by `to`.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);
// ASCII lower case.
std::string Lower(std::string text);
