// The writes Plug and Play (pnp.cpp) and device setup (setup.cpp) make to a device's keys under
// HKEY_LOCAL_MACHINE.
#pragma once
#include <windows.h>

#include <cstddef>
#include <string>

namespace qxhost::devicekeys {

inline bool SetValue(HKEY key, const char* name, DWORD type, const void* data, size_t size) {
    return RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data),
                          static_cast<DWORD>(size)) == ERROR_SUCCESS;
}

inline bool SetText(HKEY key, const char* name, const std::string& text, DWORD type = REG_SZ) {
    return SetValue(key, name, type, text.c_str(), text.size() + 1);
}

inline bool SetDword(HKEY key, const char* name, DWORD value) {
    return SetValue(key, name, REG_DWORD, &value, sizeof value);
}

// Creates the key and runs `fill` on it; false (with the key's path in the message) on failure.
template <typename Fill> bool WriteKey(const std::string& path, std::string* error, Fill fill) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        *error = "cannot create HKEY_LOCAL_MACHINE\\" + path;
        return false;
    }
    bool ok = fill(key);
    RegCloseKey(key);
    if (!ok)
        *error = "cannot write the values of HKEY_LOCAL_MACHINE\\" + path;
    return ok;
}

} // namespace qxhost::devicekeys
