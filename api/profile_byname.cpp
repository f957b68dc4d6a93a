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

// A caller's name, up to its terminator or Size characters (at most 32), and its key
// "Software\Velto Wireless\Driver\NAME".
struct NamedProfile {
    char Name[PROFILE_NAME_MAX + 1];
    char Key[sizeof(PROFILE_ROOT) + PROFILE_NAME_MAX + 2];
    NamedProfile(const char* name, unsigned size) {
        ProfileCopyText(Name, sizeof(Name), name, size);
        snprintf(Key, sizeof(Key), "%s\\%s", PROFILE_ROOT, Name);
    }
    // The root itself is never taken for a profile stored by name.
    bool Exists() const {
        return Name[0] != '\0' && RegKeyExists(HKEY_LOCAL_MACHINE, Key) == ERROR_SUCCESS;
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
    // A subkey whose name does not fit the caller's buffer is no profile name (those have 32
    // characters at most); it is passed over rather than ending the list early.
    LONG rc;
    while ((rc = RegEnumSubkeyName(HKEY_LOCAL_MACHINE, PROFILE_ROOT, ProfileByNameIndex, Name,
                                   *Size)) == ERROR_MORE_DATA) {
        ++ProfileByNameIndex;
    }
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
    NamedProfile profile(Name, Size);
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
    NamedProfile profile(Name, Size);
    CHECK_BECAUSE(profile.Name[0] == '\0', "_tcslen (Name) == 0", QX_DATA_NOT_WRITEABLE);
    CHECK_BECAUSE(!ProfileNameWritable(profile.Name), "!ProfileNameWritable (Name)",
                  QX_INVALID_PARAMETER);
    CHECK_BECAUSE(!ProfileKeysEncode(), PROFILE_ENCODE_FAILED, QX_DATA_NOT_WRITEABLE);
    const char* Key = profile.Key;
    CHECK_BECAUSE(!WriteProfileValues(Key, READ_REG_CONFIG),
                  "!WriteProfileValues (Key, READ_REG_CONFIG)", QX_DATA_NOT_WRITEABLE);
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXProfileByNameDel(const char* Name, unsigned Size) {
    TRACE_ENTER();
    CHECK_NAME(Name, Size);
    NamedProfile profile(Name, Size);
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
