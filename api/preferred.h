// The adapter's preferred profiles: an ordered list of profile names in the driver key's
// subkey "PreferredProfiles", one REG_SZ value "PP_%d" per name (PP_0, PP_1, ...). Writing
// starts a new list with the First export and appends with Next; reading walks the values in
// the registry's order.
#pragma once
#include <stddef.h>
#include <windows.h>

#define PREFERRED_LIST_SUBKEY "PreferredProfiles"
#define PREFERRED_VALUE_FORMAT "PP_%d"

extern "C" {
__declspec(dllexport) int WINAPI QXFirstPreferredProfileByNameGet(char* Name, unsigned* Size);
__declspec(dllexport) int WINAPI QXNextPreferredProfileByNameGet(char* Name, unsigned* Size);
__declspec(dllexport) int WINAPI QXFirstPreferredProfileByNameSet(const char* Name, unsigned Size);
__declspec(dllexport) int WINAPI QXNextPreferredProfileByNameSet(const char* Name, unsigned Size);
}

// The list's key: the driver key followed by "\PreferredProfiles". False (and "") when no
// adapter's driver key is known, so the list never lands at the registry's root.
bool PreferredListPath(char* path, size_t size);

// Enumeration and writing state: 0 at load.
extern DWORD PreferredProfileIndex;
extern int PreferredProfileCount;
