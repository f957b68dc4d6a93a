// kernel32 and advapi32 families the package calls.
#pragma once
#include "windef.h"
#include "minwinbase.h"
#include "errhandlingapi.h"
#include "handleapi.h"
#include "synchapi.h"
#include "processthreadsapi.h"
#include "sysinfoapi.h"
#include "libloaderapi.h"
#include "fileapi.h"
#include "ioapiset.h"
#include "processenv.h"
#include "debugapi.h"

#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)

#define MAX_COMPUTERNAME_LENGTH 15

QX_EXTERN_C_BEGIN
WINBASEAPI BOOL WINAPI GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize);
QX_EXTERN_C_END
