// Registry helpers of the registry tests, on the plain registry functions, shared by the
// contract (which also runs under Wine) and the host's own registry tests. Each answers what
// the registry answered; the caller's checks judge it.
#pragma once
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace regtest {

using Bytes = std::vector<BYTE>;

inline Bytes B(const char* s, size_t n) {
    return Bytes(s, s + n);
}

// Windows stores a string counted without its terminator with it when a terminator follows
// the count; the data passed here is followed by a byte that is not one, so that exactly what
// is counted is stored.
inline LONG Set(HKEY k, const char* name, DWORD type, const Bytes& data) {
    Bytes padded = data;
    padded.push_back('x');
    return RegSetValueExA(k, name, 0, type, padded.data(), static_cast<DWORD>(data.size()));
}

inline LONG SetSz(HKEY k, const char* name, const char* text) {
    return Set(k, name, REG_SZ, B(text, std::strlen(text) + 1));
}

inline LONG CreateKey(HKEY parent, const char* path, HKEY* out) {
    *out = nullptr;
    return RegCreateKeyExA(parent, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, out, nullptr);
}

// The names of a key's subkeys or values in enumeration order, up to the first answer that is
// neither ERROR_SUCCESS nor ERROR_NO_MORE_ITEMS (kept in `rc`); for subkeys, whether every size
// reported was the name's length.
struct Names {
    std::vector<std::string> names;
    LONG rc = ERROR_SUCCESS;
    bool sizesAreLengths = true;
};

inline Names EnumNames(HKEY k, bool subkeys) {
    Names out;
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof name;
        LONG rc = subkeys ? RegEnumKeyExA(k, i, name, &size, nullptr, nullptr, nullptr, nullptr)
                          : RegEnumValueA(k, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS) {
            out.rc = rc;
            break;
        }
        if (subkeys && size != std::strlen(name))
            out.sizesAreLengths = false;
        out.names.push_back(name);
    }
    return out;
}

} // namespace regtest
