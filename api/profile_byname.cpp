// Profiles stored by name: a subkey of the profile root named by the profile, holding the same
// values as a numbered profile's key. They share the record and the value table with the
// numbered profiles and leave the name list alone.
#include <stdio.h>
#include <string.h>

#include "profile.h"
#include "registry.h"
#include "trace.h"

DWORD ProfileByNameIndex = 0;

namespace {

// The longest name a registry key may have.
constexpr size_t KEY_NAME_MAX = 255;

// A caller's name as it is, up to its terminator (Size only bounds what a caller may pass), and
// its key "Software\Velto Wireless\Driver\NAME". Cutting the name to Size would make it
// another profile's: "Office Network" with 6 would load, overwrite or delete "Office". A name
// longer than any key's names no key.
struct NamedProfile {
    char Name[KEY_NAME_MAX + 1];
    char Key[sizeof(PROFILE_ROOT) + KEY_NAME_MAX + 1];
    bool Fits;
    explicit NamedProfile(const char* name) {
        const size_t length = strnlen(name, KEY_NAME_MAX + 1);
        Fits = length <= KEY_NAME_MAX;
        ProfileCopyText(Name, sizeof(Name), name, length);
        Key[0] = '\0';
        if (Fits) {
            snprintf(Key, sizeof(Key), "%s\\%s", PROFILE_ROOT, Name);
        }
    }
    // The root itself is never taken for a profile stored by name.
    bool Exists() const {
        return Fits && Name[0] != '\0' && RegKeyExists(HKEY_LOCAL_MACHINE, Key) == ERROR_SUCCESS;
    }
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

bool ProfileNameReadable(const char* name) {
    return name != nullptr && strchr(name, '\\') == nullptr;
}

bool ProfileNameWritable(const char* name) {
    if (!ProfileNameReadable(name)) {
        return false;
    }
    // Key names compare without letter case, so "config07" is Config07's key.
    static const char word[] = "config";
    const size_t n = sizeof(word) - 1;
    if (strlen(name) != n + 2) {
        return true;
    }
    for (size_t i = 0; i < n; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != word[i]) {
            return true;
        }
    }
    return !(IsDigit(name[n]) && IsDigit(name[n + 1]));
}

extern "C" int WINAPI QXFirstProfileByNameGet(char* Name, unsigned* Size) {
    TRACE_ENTER();
    CHECK_NAME_BUFFER(Name, Size);
    ProfileByNameIndex = 0;
    return TRACE_RETURN(QXNextProfileByNameGet(Name, Size));
}

extern "C" int WINAPI QXNextProfileByNameGet(char* Name, unsigned* Size) {
    TRACE_ENTER();
    CHECK_NAME_BUFFER(Name, Size);
    // A subkey whose name does not fit the caller's buffer ends the list as the last one does.
    const LONG rc =
        RegEnumSubkeyName(HKEY_LOCAL_MACHINE, PROFILE_ROOT, ProfileByNameIndex, Name, *Size);
    if (rc != ERROR_SUCCESS) {
        ProfileByNameIndex = 0; // the next call starts again from the first
        Name[0] = '\0';
        return TRACE_RETURN(QX_DATA_NOT_AVAILABLE);
    }
    ++ProfileByNameIndex;
    *Size = static_cast<unsigned>(strnlen(Name, *Size - 1));
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXCurrentProfileByNameGet(const char* Name, unsigned Size) {
    TRACE_ENTER();
    CHECK_NAME(Name, Size);
    NamedProfile profile(Name);
    CHECK_BECAUSE(!ProfileNameReadable(profile.Name), "!ProfileNameReadable (Name)",
                  QX_INVALID_PARAMETER);
    CHECK_BECAUSE(!profile.Exists(), "ReadRegistryConfigInfoName (Name, READ_REG_CONFIG) != 0",
                  QX_DATA_NOT_AVAILABLE);
    ReadProfileValues(profile.Key, READ_REG_CONFIG);
    CHECK_BECAUSE(!ProfileKeysDecode(), PROFILE_DECODE_FAILED, QX_DATA_NOT_AVAILABLE);
    return TRACE_RETURN(QX_SUCCESS); // CurrentProfileHandle stays as it was
}

extern "C" int WINAPI QXCurrentProfileByNameSet(const char* Name, unsigned Size) {
    TRACE_ENTER();
    CHECK_NAME(Name, Size);
    NamedProfile profile(Name);
    CHECK_BECAUSE(profile.Name[0] == '\0', "_tcslen (Name) == 0", QX_DATA_NOT_WRITEABLE);
    CHECK_BECAUSE(!ProfileNameWritable(profile.Name), "!ProfileNameWritable (Name)",
                  QX_INVALID_PARAMETER);
    CHECK_BECAUSE(!ProfileKeysEncode(), PROFILE_ENCODE_FAILED, QX_DATA_NOT_WRITEABLE);
    const char* Key = profile.Key;
    CHECK_BECAUSE(!profile.Fits || !WriteProfileValues(Key, READ_REG_CONFIG),
                  "!WriteProfileValues (Key, READ_REG_CONFIG)", QX_DATA_NOT_WRITEABLE);
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXProfileByNameDel(const char* Name, unsigned Size) {
    TRACE_ENTER();
    CHECK_NAME(Name, Size);
    NamedProfile profile(Name);
    CHECK_BECAUSE(!ProfileNameWritable(profile.Name), "!ProfileNameWritable (Name)",
                  QX_INVALID_PARAMETER);
    const char* Key = profile.Key;
    CHECK_BECAUSE(!profile.Exists(), "RegKeyExists (HKEY_LOCAL_MACHINE, Key) != ERROR_SUCCESS",
                  QX_GENERAL_ERROR);
    CHECK_BECAUSE(RegDeleteKeyTree(HKEY_LOCAL_MACHINE, Key) != ERROR_SUCCESS,
                  "RegDeleteKeyTree (HKEY_LOCAL_MACHINE, Key) != ERROR_SUCCESS",
                  QX_DATA_NOT_WRITEABLE);
    return TRACE_RETURN(QX_SUCCESS);
}
