// The Client Manager's own settings under HKEY_LOCAL_MACHINE (its key is OEM string 1506). The
// key is never created here: a write to a missing key fails quietly, a read gives the default.
#pragma once
#include <windows.h>

// The value's 4 bytes, whatever its type: 1 and the value, or 0 (the value unchanged) when the
// key or the value is missing or the value is longer than 4 bytes. A shorter value replaces
// only as many of the value's first bytes as it has.
int RegReadDword(const char* keyPath, const char* valueName, DWORD* value);
// The default when the read fails or the stored value is 0xFFFFFFFF.
DWORD RegReadDwordOr(const char* keyPath, const char* valueName, DWORD defaultValue);
int RegWriteDword(const char* keyPath, const char* valueName, DWORD value);
// At most `size` bytes, always terminated in the caller's buffer (a stored value that fills
// the whole size without its terminator is cut by one character).
int RegReadString(const char* keyPath, const char* valueName, char* buffer, DWORD size);
