/*
 * Writes, reads, deletes and enumerates registry values and keys, opening the key by path for each
 * operation and closing the handle before returning. The two writers go through WriteValue and the
 * two enumerators through EnumerateIn, while both reading functions fetch into a zeroed local
 * block before anything reaches the caller. No state is kept between calls, so two calls on one
 * path may see different contents.
 */
#include "registry.h"

#include <string.h>

namespace {

bool IsTextType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Opens the key, or creates it when missing; on success the caller owns the handle and must close
// it.
LONG CreateKey(HKEY root, LPCSTR path, HKEY* key) {
    DWORD disposition = 0;
    return RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                           key, &disposition);
}

int WriteValue(HKEY root, LPCSTR path, LPCSTR name, DWORD type, const BYTE* data, DWORD size) {
    HKEY key = nullptr;
    if (CreateKey(root, path, &key) != ERROR_SUCCESS) {
        return 0;
    }
    LONG rc = RegSetValueExA(key, name, 0, type, data, size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 1 : 0;
}

} // namespace

int RegWriteStringValue(HKEY root, LPCSTR path, LPCSTR name, LPCSTR text) {
    if (text == nullptr) {
        return 0;
    }
    // The size counts the terminator: "abc" is stored as 4 bytes.
    return WriteValue(root, path, name, REG_SZ, reinterpret_cast<const BYTE*>(text),
                      static_cast<DWORD>(strlen(text) + 1));
}

int RegWriteDwordValue(HKEY root, LPCSTR path, LPCSTR name, DWORD value) {
    // A REG_DWORD is stored low byte first, so 0x12345678 is written as 78 56 34 12.
    BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                    static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
    return WriteValue(root, path, name, REG_DWORD, data, sizeof(data));
}

int RegReadValue(HKEY root, LPCSTR path, LPCSTR name, void* buffer, DWORD size, DWORD* length) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return 0;
    }
    // Read into our own block first: the value is outside input, and the caller's field may
    // be smaller than the largest value we accept. Two spare bytes terminate any text.
    BYTE data[REG_READ_MAX + 2];
    memset(data, 0, sizeof(data));
    DWORD type = REG_NONE;
    DWORD got = REG_READ_MAX;
    // A value longer than REG_READ_MAX makes this call fail with ERROR_MORE_DATA, so it is refused
    // rather than cut.
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, data, &got);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || got > REG_READ_MAX) {
        return 0;
    }
    // `got` is what was stored, `needed` what the caller's buffer must hold. The zeroed bytes
    // behind the value serve as the added terminators, so only the count has to grow: a REG_SZ
    // "abc" stored as 3 bytes gives needed 4, while *length still receives 3.
    DWORD needed = got;
    if (IsTextType(type)) {
        // A text stored without its terminator gets one; a list of texts gets its final one.
        if (got == 0 || data[got - 1] != '\0') {
            needed = got + 1;
        }
        // A list ends in two zero bytes. "a" stored with one zero has needed 2 and a nonzero
        // data[0], so needed becomes 3; an empty value goes from 0 to 1 and then to 2.
        if (type == REG_MULTI_SZ && (needed < 2 || data[needed - 2] != '\0')) {
            needed += 1;
        }
    }
    if (needed > size) {
        return 0;
    }
    memcpy(buffer, data, needed);
    if (length != nullptr) {
        *length = got;
    }
    return 1;
}

DWORD RegTextToDword(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    const char* p = text;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    unsigned long long magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + static_cast<unsigned>(*p - '0');
        // Clamping after each digit keeps the next multiplication well inside 64 bits, however
        // many digits follow.
        if (magnitude > 0xFFFFFFFFull) {
            magnitude = 0xFFFFFFFFull;
        }
    }
    if (negative) {
        // A negative number stores its 32-bit two's complement, as the runtime's conversion
        // into a signed 32-bit value and back would.
        if (magnitude > 0x80000000ull) {
            magnitude = 0x80000000ull;
        }
        // "-1" gives 0x100000000 - 1 = 0xFFFFFFFF; "-0" gives 0x100000000, which the cast turns
        // into 0.
        return static_cast<DWORD>(0x100000000ull - magnitude);
    }
    return static_cast<DWORD>(magnitude);
}

int RegReadDwordValue(HKEY root, LPCSTR path, LPCSTR name, DWORD* value) {
    if (value == nullptr) {
        return 0;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return 0;
    }
    // 32 bytes hold any number as text; one more keeps that text terminated.
    BYTE data[33];
    memset(data, 0, sizeof(data));
    DWORD type = REG_NONE;
    DWORD got = 32;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, data, &got);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
        return 0;
    }
    // Only REG_SZ is parsed as text. For the other types the zeroed block supplies missing bytes:
    // a binary value of 34 12 reads as 0x1234.
    if (type == REG_SZ) {
        *value = RegTextToDword(reinterpret_cast<const char*>(data));
    } else {
        *value = static_cast<DWORD>(data[0]) | (static_cast<DWORD>(data[1]) << 8) |
                 (static_cast<DWORD>(data[2]) << 16) | (static_cast<DWORD>(data[3]) << 24);
    }
    return 1;
}

int RegDeleteNamedValue(HKEY root, LPCSTR path, LPCSTR name) {
    HKEY key = nullptr;
    LONG rc = CreateKey(root, path, &key);
    if (rc != ERROR_SUCCESS) {
        // Registry functions return their error code instead of setting the last error, so it is
        // passed on by hand.
        SetLastError(static_cast<DWORD>(rc));
        return 0;
    }
    rc = RegDeleteValueA(key, name);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 1 : 0;
}

LONG RegDeleteKeyTree(HKEY root, LPCSTR path) {
    // An empty path would open the root itself, and the loop below would then delete what lies
    // under it.
    if (path == nullptr || path[0] == '\0') {
        return ERROR_BADKEY;
    }
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &key);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    for (;;) {
        // Always index 0: each pass deletes the subkey it found, so the next one moves up.
        char sub[MAX_PATH + 1];
        DWORD subSize = sizeof(sub);
        rc = RegEnumKeyExA(key, 0, sub, &subSize, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (rc != ERROR_SUCCESS) {
            RegCloseKey(key);
            return rc;
        }
        rc = RegDeleteKeyTree(key, sub);
        // Going on after a failure would meet the same subkey at index 0 again and never end.
        // Subkeys deleted before the failure stay deleted.
        if (rc != ERROR_SUCCESS) {
            RegCloseKey(key);
            return rc;
        }
    }
    // The key itself goes last, because RegDeleteKeyA refuses a key that still has subkeys.
    RegCloseKey(key);
    return RegDeleteKeyA(root, path);
}

LONG RegKeyExists(HKEY root, LPCSTR path) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(root, path, 0, KEY_READ, &key);
    if (rc == ERROR_SUCCESS) {
        RegCloseKey(key);
    }
    return rc;
}

namespace {

// Opens the key for reading, runs one enumeration on it and closes it again.
template <typename Enumerate> LONG EnumerateIn(HKEY root, LPCSTR path, Enumerate enumerate) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(root, path, 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    rc = enumerate(key);
    RegCloseKey(key);
    return rc;
}

} // namespace

LONG RegEnumValueName(HKEY root, LPCSTR path, DWORD index, LPSTR name, DWORD size) {
    return EnumerateIn(root, path, [&](HKEY key) {
        // The call overwrites nameSize with the length it found, so it gets a copy of the caller's
        // size. Counting index up from 0 reaches ERROR_NO_MORE_ITEMS after the last value.
        DWORD nameSize = size;
        return RegEnumValueA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
    });
}

LONG RegEnumSubkeyName(HKEY root, LPCSTR path, DWORD index, LPSTR name, DWORD size) {
    return EnumerateIn(root, path, [&](HKEY key) {
        DWORD nameSize = size;
        return RegEnumKeyExA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
    });
}
