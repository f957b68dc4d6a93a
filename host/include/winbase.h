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
#include "stringapiset.h"

// Gathers the headers for each system area behind one include and adds resource and atom casts,
// the computer name call, global atoms and token privileges. The casts carry a 16-bit number
// inside a string pointer, so one parameter can take a name or a number. The privilege types serve
// a chain of calls: open the process token, look up the privilege's LUID, put it in a
// TOKEN_PRIVILEGES and pass that to AdjustTokenPrivileges.
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
// True when no bit above the low 16 is set: 101 shifts to 0, 0x10000 shifts to 1. A null pointer
// passes too, so test for null first.
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)

// Leaves out the terminating null, so a buffer needs 16 characters.
#define MAX_COMPUTERNAME_LENGTH 15

QX_EXTERN_C_BEGIN
WINBASEAPI BOOL WINAPI GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize);
QX_EXTERN_C_END

// Global atoms: string atoms are 0xC000 and above, integer atoms 1 to 0xBFFF.
#define MAXINTATOM 0xC000
#define MAKEINTATOM(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
QX_EXTERN_C_BEGIN
WINBASEAPI ATOM WINAPI GlobalAddAtomA(LPCSTR lpString);
WINBASEAPI ATOM WINAPI GlobalFindAtomA(LPCSTR lpString);
WINBASEAPI ATOM WINAPI GlobalDeleteAtom(ATOM nAtom);
WINBASEAPI UINT WINAPI GlobalGetAtomNameA(ATOM nAtom, LPSTR lpBuffer, int nSize);
QX_EXTERN_C_END
#define GlobalAddAtom GlobalAddAtomA
#define GlobalFindAtom GlobalFindAtomA
#define GlobalGetAtomName GlobalGetAtomNameA

// Process tokens and privileges: the shutdown privilege a restart needs on the NT family.
typedef struct _LUID {
    DWORD LowPart;
    LONG HighPart;
} LUID, *PLUID;
typedef struct _LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
} LUID_AND_ATTRIBUTES;
// The array has room for one entry; a larger PrivilegeCount needs a larger allocation.
typedef struct _TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
} TOKEN_PRIVILEGES, *PTOKEN_PRIVILEGES;
#define TOKEN_QUERY 0x0008
#define TOKEN_ADJUST_PRIVILEGES 0x0020
#define SE_PRIVILEGE_ENABLED 0x00000002L
#define SE_SHUTDOWN_NAME "SeShutdownPrivilege"
QX_EXTERN_C_BEGIN
WINBASEAPI HANDLE WINAPI GetCurrentProcess(void);
WINADVAPI BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess,
                                       PHANDLE TokenHandle);
WINADVAPI BOOL WINAPI LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid);
// A nonzero return does not prove the privilege was granted; on Windows GetLastError then tells
// ERROR_SUCCESS from ERROR_NOT_ALL_ASSIGNED.
WINADVAPI BOOL WINAPI AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges,
                                            PTOKEN_PRIVILEGES NewState, DWORD BufferLength,
                                            PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength);
QX_EXTERN_C_END
#define LookupPrivilegeValue LookupPrivilegeValueA
