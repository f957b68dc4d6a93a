#include "preferred.h"

#include <stdio.h>
#include <string.h>

#include "ostype.h"
#include "profile.h"
#include "registry.h"
#include "trace.h"

DWORD PreferredProfileIndex = 0;
int PreferredProfileCount = 0;

bool PreferredListPath(char* path, size_t size) {
    if (size == 0) {
        return false;
    }
    path[0] = '\0';
    const char* driverKey = DriverKeyGet();
    if (driverKey[0] == '\0') {
        return false;
    }
    int n = snprintf(path, size, "%s\\%s", driverKey, PREFERRED_LIST_SUBKEY);
    return n > 0 && static_cast<size_t>(n) < size;
}

extern "C" int WINAPI QXFirstPreferredProfileByNameGet(char* Name, unsigned* Size) {
    TRACE_ENTER();
    CHECK_NAME_BUFFER(Name, Size);
    PreferredProfileIndex = 0;
    return TRACE_RETURN(QXNextPreferredProfileByNameGet(Name, Size));
}

extern "C" int WINAPI QXNextPreferredProfileByNameGet(char* Name, unsigned* Size) {
    TRACE_ENTER();
    CHECK_NAME_BUFFER(Name, Size);
    char List[REG_READ_BUFFER];
    char value[PROFILE_TEXT_SIZE];
    bool listed = PreferredListPath(List, sizeof(List)) &&
                  RegEnumValueName(HKEY_LOCAL_MACHINE, List, PreferredProfileIndex, value,
                                   sizeof(value)) == ERROR_SUCCESS;
    if (!listed) {
        PreferredProfileIndex = 0; // the next call starts again from the first
        Name[0] = '\0';
        *Size = 0;
        return TRACE_RETURN(QX_DATA_NOT_AVAILABLE);
    }
    ++PreferredProfileIndex;
    // The name is outside input: cut to the caller's buffer and always terminated.
    char text[REG_READ_BUFFER] = {};
    if (!RegReadValue(HKEY_LOCAL_MACHINE, List, value, text, REG_READ_MAX)) {
        text[0] = '\0';
    }
    ProfileCopyText(Name, *Size, text, *Size - 1);
    *Size = static_cast<unsigned>(strlen(Name));
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXFirstPreferredProfileByNameSet(const char* Name, unsigned Size) {
    TRACE_ENTER();
    CHECK_NAME(Name, Size);
    PreferredProfileCount = 0;
    return TRACE_RETURN(QXNextPreferredProfileByNameSet(Name, Size));
}

extern "C" int WINAPI QXNextPreferredProfileByNameSet(const char* Name, unsigned Size) {
    TRACE_ENTER();
    CHECK_NAME(Name, Size);
    // Without an adapter there is no driver key to hold the list: nothing is written (never a
    // list at the registry's root), and the name counts as not written.
    char List[REG_READ_BUFFER];
    bool Written = false;
    if (PreferredListPath(List, sizeof(List))) {
        if (PreferredProfileCount == 0) {
            RegDeleteKeyTree(HKEY_LOCAL_MACHINE, List); // a new list; often there is none yet
        }
        char value[16];
        snprintf(value, sizeof(value), PREFERRED_VALUE_FORMAT, PreferredProfileCount);
        // The name up to its terminator (Size only bounds what the caller says it passes),
        // kept to the longest text a profile value holds.
        char name[PROFILE_TEXT_SIZE];
        ProfileCopyText(name, sizeof(name), Name, PROFILE_TEXT_MAX);
        Written = RegWriteStringValue(HKEY_LOCAL_MACHINE, List, value, name) == 1;
    }
    ++PreferredProfileCount;
    TRACE_CHECK(!Written, QX_DATA_NOT_AVAILABLE);
    return TRACE_RETURN(QX_SUCCESS);
}
