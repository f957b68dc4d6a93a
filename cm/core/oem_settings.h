// The OEM settings: texts and switches read once from the resource module's string table at
// start, and the four tables it exports. They stay constant for the rest of the run.
#pragma once
#include <windows.h>

#include <string>

// OemSwitches bits.
inline constexpr DWORD OEM_NO_NAMED_STATION_ICONS = 0x01; // string 1509
inline constexpr DWORD OEM_NO_STARTUP_ITEM = 0x02;        // string 1514
inline constexpr DWORD OEM_NO_LINK_TEST = 0x08;           // string 1510
inline constexpr DWORD OEM_NO_SITE_MONITOR = 0x10;        // string 1511
inline constexpr DWORD OEM_CERTIFICATION = 0x20;          // string 1513

struct OemSettings {
    std::string productCode;  // 1504
    std::string brand;        // 1501
    std::string registryKey;  // 1506
    std::string title;        // 1500, else 1490
    std::string cardType2;    // 1507
    std::string cardType3;    // 1508
    std::string cardType5;    // 1516
    std::string adapterNames; // 1519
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
