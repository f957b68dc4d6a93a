// The IP configuration routines: the system's IP Helper library bound at run time, and the list
// of its network adapters copied into the caller's array. The library uses them to find the
// adapter's connection for the wireless properties; the Client Manager compiles them in too.
//
// They write no trace; failures go to the debugger output. Their state is process-global, as
// all of the library's is.
#pragma once
#include <windows.h>
#include <iphlpapi.h>

// Results of IpcnfgGetAdaptersInfo.
#define IPCNFG_NOERROR 0
#define IPCNFG_NOT_INITIALISED 2
#define IPCNFG_NO_ADAPTER 3
#define IPCNFG_SYSTEM_CALL_FAILED 5

// The first buffer for the adapter list, and how much each retry adds.
#define IPCNFG_BUFFER_STEP 3200

// 1 when the IP Helper functions are bound (counted: each success needs its IpcnfgTerm), else 0.
int IpcnfgInit();
void IpcnfgTerm();

// Copies the system's adapter entries into `destination`, in the system's order, at most
// *capacity of them; *capacity becomes the number copied. With a non-empty `name` only the
// adapters whose adapter name (byName nonzero) or description (byName 0) equals it exactly.
// The copies' Next links lead to the next copy in `destination` (null after the last), never
// into the system's list.
int IpcnfgGetAdaptersInfo(const char* name, int byName, IP_ADAPTER_INFO* destination,
                          unsigned* capacity);

// The bound functions, null while unbound.
typedef DWORD(WINAPI* GetAdaptersInfoFn)(PIP_ADAPTER_INFO, PULONG);
typedef DWORD(WINAPI* GetInterfaceInfoFn)(PIP_INTERFACE_INFO, PULONG);
typedef DWORD(WINAPI* IpAddressFn)(PIP_ADAPTER_INDEX_MAP);
struct IpcnfgFunctions {
    GetAdaptersInfoFn GetAdaptersInfo;
    GetInterfaceInfoFn GetInterfaceInfo;
    IpAddressFn IpReleaseAddress;
    IpAddressFn IpRenewAddress;
};
const IpcnfgFunctions& IpcnfgBound();
// The use count (0 while unbound).
int IpcnfgUseCount();

// Full path of `file` in the system folder, the one place system libraries are loaded from (a
// bare name would also search the program's folder and the current one). False when it does
// not fit.
bool SystemLibraryPath(const char* file, char* path, size_t size);
