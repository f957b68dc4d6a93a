// The installer's import key is outside input for the applet: any value under any of its names,
// of any type and length, in the key itself and in the profiles' subkeys. Whatever it holds, the
// import must keep to its buffers, delete the key, and leave the profile store whole: every
// named profile with its subkey of the same name, every stored key text one this package can
// read, every number inside its table's bounds.
//
// Input: steps {place, name, type, length, length bytes}. `place` picks the import key (0) or
// the subkey of one of three profile names; `name` picks one of the value names an installer
// may write there; `type` one of REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_BINARY.
//
// The machine's hive is kept in memory, attached to no file: saved as the machine saves it,
// after every change, with the whole hive written out and flushed to disk each time, an input
// of a hundred writes took a quarter of a second. The hive's text is made twice an input
// instead, by the same writer, with what the input wrote and with what the import left.
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "adapter_list.h"
#include "adapter_node.h"
#include "import.h"
#include "fuzz_machine.h"
#include "qx_keytext.h"
#include "qx_settings.h"
#include "registry.h"
#include "win32/advapi32/registry.h"

namespace {

constexpr char ADAPTER_KEY[] =
    "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0007";
const char* const PROFILES[] = {"Uno", "Dos", "Tres"};
const char* const KEY_NAMES[] = {"Silent",     "Overwrite",  "DELETE_ALL_ENTRIES", "Active_Profile",
                                 "Profile_01", "Profile_02", "Profile_03",         "Profile_04"};
const char* const PROFILE_NAMES[] = {
    "Power_Management", "PMEnabled",    "Create_IBSS", "AP_Mode",     "Network_Type",
    "Own_Network_Name", "Network_Name", "Key_Encrypt", "Encryption",  "DHCP_Renew",
    "Own_Channel",      "OwnChannel",   "Key_01",      "Key_02",      "Key_03",
    "Key_04",           "Key_Transmit", "APMode",      "DesiredSSID", "NetworkType"};
const DWORD TYPES[] = {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_BINARY};

bool OpenMachine() {
    static bool open = [] {
        if (!qxfuzz::OpenFuzzMachine("import"))
            return false;
        qxhost::RegistryAttach(std::string(), nullptr); // an empty hive, in memory only
        // One adapter whose driver is not there: the import writes the registry only.
        RegWriteStringValue(HKEY_LOCAL_MACHINE, ADAPTER_KEY, "NetCfgInstanceId", "{NONE}");
        RegWriteStringValue(HKEY_LOCAL_MACHINE, ADAPTER_KEY, "APMode", "0");
        RegWriteStringValue(HKEY_LOCAL_MACHINE,
                            "System\\CurrentControlSet\\Enum\\USB\\" QX_USB_ENUM_ID "\\1", "Driver",
                            "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0007");
        return true;
    }();
    return open;
}

void SetValue(const std::string& path, const char* name, DWORD type, const uint8_t* p, size_t n) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, name, 0, type, p, static_cast<DWORD>(n));
    RegCloseKey(key);
}

// The store as the import must leave it. Its keys are opened once and read relative to that
// (a path from the root for each of the 99 numbers cost more than the import itself).
void CheckStore() {
    HKEY root = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, APPLET_PROFILE_ROOT, 0, KEY_READ, &root) != ERROR_SUCCESS)
        return; // no store: nothing listed, nothing named
    for (int n = PROFILE_FIRST; n <= PROFILE_LAST; ++n) {
        char valueName[16];
        snprintf(valueName, sizeof(valueName), APPLET_PROFILE_KEY_FORMAT, n);
        char listed[REG_READ_BUFFER] = {};
        bool inList = RegReadValue(root, "", valueName, listed, REG_READ_MAX);
        HKEY subkey = nullptr;
        if (RegOpenKeyExA(root, valueName, 0, KEY_READ, &subkey) != ERROR_SUCCESS)
            subkey = nullptr;
        char name[REG_READ_BUFFER] = {};
        bool named = subkey && RegReadValue(subkey, "", "ConfigName", name, REG_READ_MAX);
        if (inList != named || (inList && strcmp(listed, name) != 0))
            __builtin_trap(); // a profile half written
        if (!named) {
            if (subkey)
                RegCloseKey(subkey);
            continue;
        }
        char text[REG_READ_BUFFER] = {};
        KeyRecord keys;
        if (!RegReadValue(subkey, "", "Encryption", text, REG_READ_MAX) ||
            KeyTextDecode(text, &keys) != KEY_TEXT_OK)
            __builtin_trap(); // a key text nobody can read back
        for (const ProfileParameter* row = ProfileParameterTable; row->Kind != PROFILE_KIND_END;
             ++row) {
            DWORD v = 0;
            if (row->Kind == PROFILE_KIND_NUMBER && row->WriteMask == PROFILE_IN_PROFILE_KEY &&
                row->Max != 0 && RegReadDwordValue(subkey, "", row->Name, &v) &&
                (v < row->Min || v > row->Max))
                __builtin_trap();
        }
        RegCloseKey(subkey);
    }
    RegCloseKey(root);
}

// The hive as the machine would write it, whatever it holds.
void WriteHiveText() {
    if (qxhost::RegistryText().rfind("REGEDIT4\r\n", 0) != 0)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!OpenMachine())
        __builtin_trap();
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, "Software\\" QX_BRAND);
    SetShowDialogFlag(1);
    size_t at = 0;
    while (at + 4 <= size) {
        const uint8_t place = data[at] % 4, pick = data[at + 1], type = data[at + 2];
        size_t n = data[at + 3] * 3u; // up to 765 bytes: past every field and the read limit
        at += 4;
        if (n > size - at)
            n = size - at;
        const uint8_t* p = data + at;
        at += n;
        std::string path = IMPORT_KEY;
        const char* name = nullptr;
        if (place == 0) {
            name = KEY_NAMES[pick % (sizeof(KEY_NAMES) / sizeof(KEY_NAMES[0]))];
        } else {
            path = path + "\\" + PROFILES[place - 1];
            name = PROFILE_NAMES[pick % (sizeof(PROFILE_NAMES) / sizeof(PROFILE_NAMES[0]))];
        }
        SetValue(path, name, TYPES[type % (sizeof(TYPES) / sizeof(TYPES[0]))], p, n);
    }
    WriteHiveText();
    if (BuildAdapterList(APPLET_PROFILE_ROOT, QX_PRODUCT_CODE) != 1)
        __builtin_trap();
    int show = ImportSettings();
    if (show != 0 && show != 1)
        __builtin_trap();
    if (RegKeyExists(HKEY_LOCAL_MACHINE, IMPORT_KEY) == ERROR_SUCCESS)
        __builtin_trap(); // keys left in the clear
    FreeAdapterList();
    CheckStore();
    WriteHiveText();
    // What the input made goes with it, so that each input frees what it took.
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, "Software\\" QX_BRAND);
    return 0;
}
