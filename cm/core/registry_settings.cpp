// Registry helpers for the program's settings.
#include "core/registry_settings.h"

#include <vector>

// Reads and writes single values under HKEY_LOCAL_MACHINE, opening and closing the key within each
// call, so no handle outlives it. Each access asks only for the right it needs, query or set.
// Failures are answered with 0 or the caller's default, without the system's error code. The
// caller must initialise the number it passes for reading, because its old bytes can survive a
// short value.
int RegReadDword(const char* keyPath, const char* valueName, DWORD* value) {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return 0;
    // Four bytes of any type: a longer value does not fit (ERROR_MORE_DATA), a shorter one
    // lands over the first bytes of what the caller's value held.
    DWORD read = *value, size = sizeof read;
    const LONG rc =
        ::RegQueryValueExA(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size);
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return 0;
    *value = read;
    return 1;
}

DWORD RegReadDwordOr(const char* keyPath, const char* valueName, DWORD defaultValue) {
    // Presetting all bits makes the fill bytes of a short value known: a single stored byte 05
    // reads as 0xFFFFFF05.
    DWORD value = 0xFFFFFFFF;
    if (!RegReadDword(keyPath, valueName, &value) || value == 0xFFFFFFFF)
        return defaultValue;
    return value;
}

int RegWriteDword(const char* keyPath, const char* valueName, DWORD value) {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return 0;
    const LONG rc = ::RegSetValueExA(key, valueName, 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&value), sizeof value);
    ::RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

int RegReadString(const char* keyPath, const char* valueName, char* buffer, DWORD size) {
    if (buffer == nullptr || size == 0)
        return 0;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return 0;
    std::vector<char> data(size);
    DWORD got = size, type = 0;
    const LONG rc = ::RegQueryValueExA(key, valueName, nullptr, &type,
                                       reinterpret_cast<BYTE*>(data.data()), &got);
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return 0;
    DWORD n = 0;
    // Registry strings may lack a terminator, so the scan also stops at the bytes received and at
    // size - 1. With a size of 4, a stored "abcd" without terminator gives "abc".
    while (n < got && n < size - 1 && data[n] != '\0')
        ++n;
    for (DWORD i = 0; i < n; ++i)
        buffer[i] = data[i];
    buffer[n] = '\0';
    return 1;
}
