// The IP address renewal after a profile switch: the applet's IP Helper routines (bound from
// the system's "iphlpapi.dll" at run time, since older systems lack it), the renewal tools of
// the systems without it, and the progress dialog whose worker thread releases and renews.
#pragma once
#include <windows.h>

#include <iptypes.h>
#include <ipexport.h>
#include <stddef.h>

#include <vector>

#include "adapter_node.h"
#include "res/ip_renew_res.h"

// Posted by the worker to the dialog: wParam a step, lParam its detail.
#define WM_IP_RENEW_STEP 2324
enum IpRenewStep {
    IP_STEP_RELEASE_FAILED = 0, // lParam: the adapter entry's index
    IP_STEP_RELEASED = 1,
    IP_STEP_RENEW_FAILED = 2,
    IP_STEP_RENEWED = 3,
    IP_STEP_NO_DHCP = 4,
    IP_STEP_DONE = 5, // lParam non-zero: the work succeeded
};

// How long the dialog waits for a connection before it gives up.
#define IP_RENEW_CONNECT_MS 7000
#define IP_RENEW_ADAPTER_ROOM 5
#define IP_TOOL_ARGUMENT_SIZE 32

namespace appletip {

enum IpcnfgResult {
    IPCNFG_OK = 0,
    IPCNFG_FAILED = 1, // DHCP is off for the adapter, or the system call failed
    IPCNFG_NOT_INITIALISED = 2,
    IPCNFG_NONE_FOUND = 3,
    IPCNFG_NO_INTERFACE = 4,
    IPCNFG_SYSTEM_FAILED = 5,
    IPCNFG_NOT_FOUND = 7, // the system call answered ERROR_FILE_NOT_FOUND
};

// Binds the six functions (use-counted); 1 when all six are there.
int IpcnfgInit();
void IpcnfgTerm();
int IpcnfgUseCount();
// The adapters whose name (byName) or description equals `name` without regard to case (an
// empty name: every adapter), copied into `entries` and linked in order; *capacity becomes the
// number copied.
int IpcnfgGetAdaptersInfo(const char* name, int byName, IP_ADAPTER_INFO* entries,
                          unsigned* capacity);
// The interface entry of the adapter entry's index: 1 found.
int IpcnfgGetInterface(const IP_ADAPTER_INFO* entry, IP_ADAPTER_INDEX_MAP* out);
int IpcnfgReleaseRenew(const IP_ADAPTER_INFO* entry, int renew);

// The renewal tool of an OS type, and its release and renew arguments.
struct IpTool {
    const char* file;
    const char* release;
    const char* renew;
};
IpTool ChooseIpTool(int osType);
// The tool's full path: looked for beside the resources' module (the applet's own without one),
// then in the Windows folder, then in the system folder; false when none has it.
bool FindIpTool(const char* file, char* path, size_t size);

// The progress dialog over the IP Helper path (entries, count above 0) or the tool path: 1 when
// it ended with IDOK.
int RunIpRenewDialog(const IP_ADAPTER_INFO* entries, unsigned count, AdapterNode* node);
int RunIpConfigTool(const char* path, const char* release, const char* renew);

// What the dialog heard from its worker, in order (for tests and the debug output).
struct IpRenewEvent {
    DWORD tick; // GetTickCount when the dialog received it
    int step;
    LPARAM detail;
};
std::vector<IpRenewEvent> IpRenewEvents();
void ClearIpRenewEvents();

} // namespace appletip

// The IP address renewal after a profile switch to `node` (null: the selected adapter), when
// its profile asks for it: runs its own dialog and worker. 1 when an address was renewed.
int RenewIpAddress(AdapterNode* node = nullptr);
