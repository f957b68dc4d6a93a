// The process's current directory, a Windows path on the machine's drive C.
#pragma once
#include "windef.h"
QX_EXTERN_C_BEGIN
WINBASEAPI DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
WINBASEAPI BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName);
QX_EXTERN_C_END
#define GetCurrentDirectory GetCurrentDirectoryA
#define SetCurrentDirectory SetCurrentDirectoryA
