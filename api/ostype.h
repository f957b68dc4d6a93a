// The library's view of the operating system: its type detected once per process, the
// exports that report it, the adapter's driver key, and how numbers are stored in the
// registry on each family.
#pragma once
#include <windows.h>

#include "os.h"

extern "C" {
__declspec(dllexport) int WINAPI QXOSTypeGet(int* Val);
__declspec(dllexport) int WINAPI QXOSTypeNameGet(char* Val, unsigned* Size);
}

// The OS type, detected on first use and cached once nonzero: an unrecognised system is
// detected (and logged) again on every call.
int OSTypeGet();

// The first adapter's driver key under HKEY_LOCAL_MACHINE, or "" when none was found. Found
// once per process; a search that found nothing is repeated on the next call.
const char* DriverKeyGet();

// Writes a number into the driver key or a profile key: REG_DWORD on the NT family, decimal
// text ("%lu", REG_SZ) on Windows 95/98/Me and when the system is not recognised. 1 when
// written. Readers take both forms with RegReadDwordValue.
int RegWriteNumber(HKEY root, LPCSTR path, LPCSTR name, DWORD value);

// Forgets the cached type, text and driver key. For tests that switch systems in one process.
void OSTypeResetForTest();
