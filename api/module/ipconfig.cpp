/*
 * Loads the system's IP Helper library on first use, resolves four of its functions and copies the
 * adapter list into a caller's array. IpcnfgInit and IpcnfgTerm share one use count, one module
 * handle and one function table: the first successful init fills them and the last term empties
 * them. IpcnfgGetAdaptersInfo needs a successful init before it and calls through that table.
 */
#include "ipconfig.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

int UseCount = 0;
HMODULE IpHlpApi = nullptr;
IpcnfgFunctions Bound = {};

template <typename Fn> Fn Resolve(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(IpHlpApi, name)));
}

} // namespace

bool SystemLibraryPath(const char* file, char* path, size_t size) {
    char folder[MAX_PATH];
    UINT length = GetSystemDirectoryA(folder, sizeof(folder));
    // A result at or above the buffer size is the size the system would have needed, so the folder
    // text is not usable then.
    if (length == 0 || length >= sizeof(folder))
        return false;
    int n = snprintf(path, size, "%s\\%s", folder, file);
    // snprintf answers the full length without the terminator, so n equal to size already means a
    // cut path.
    return n > 0 && static_cast<size_t>(n) < size;
}

int IpcnfgInit() {
    if (UseCount++ > 0)
        return 1; // already bound
    char path[MAX_PATH];
    if (SystemLibraryPath("iphlpapi.dll", path, sizeof(path)))
        IpHlpApi = LoadLibraryA(path);
    if (IpHlpApi == nullptr) {
        // Takes back the count added above, so that a later call tries to load again instead of
        // reporting success.
        --UseCount;
        return 0;
    }
    Bound.GetAdaptersInfo = Resolve<GetAdaptersInfoFn>("GetAdaptersInfo");
    Bound.GetInterfaceInfo = Resolve<GetInterfaceInfoFn>("GetInterfaceInfo");
    Bound.IpReleaseAddress = Resolve<IpAddressFn>("IpReleaseAddress");
    Bound.IpRenewAddress = Resolve<IpAddressFn>("IpRenewAddress");
    if (Bound.GetAdaptersInfo && Bound.GetInterfaceInfo && Bound.IpReleaseAddress &&
        Bound.IpRenewAddress)
        return 1;
    // The count is 1 here, so this unloads the library and clears a half-filled table.
    IpcnfgTerm();
    return 0;
}

void IpcnfgTerm() {
    // At 2 or more, other users remain and only the count drops. At 1 or 0 the code goes on, and
    // the reset to 0 keeps a surplus call from leaving the count negative.
    if (UseCount-- >= 2)
        return;
    UseCount = 0;
    if (IpHlpApi != nullptr) {
        FreeLibrary(IpHlpApi);
        IpHlpApi = nullptr;
        Bound = {};
    }
}

const IpcnfgFunctions& IpcnfgBound() {
    return Bound;
}

int IpcnfgUseCount() {
    return UseCount;
}

int IpcnfgGetAdaptersInfo(const char* name, int byName, IP_ADAPTER_INFO* destination,
                          unsigned* capacity) {
    if (IpHlpApi == nullptr || Bound.GetAdaptersInfo == nullptr) {
        OutputDebugStringA("Ipcnf function called without successfull call to IpcnfgInit");
        return IPCNFG_NOT_INITIALISED;
    }
    ULONG size = IPCNFG_BUFFER_STEP;
    auto* list = static_cast<IP_ADAPTER_INFO*>(malloc(size));
    DWORD result = list ? Bound.GetAdaptersInfo(list, &size) : ERROR_NOT_ENOUGH_MEMORY;
    ULONG allocated = IPCNFG_BUFFER_STEP;
    while (result == ERROR_BUFFER_OVERFLOW || result == ERROR_INSUFFICIENT_BUFFER) {
        free(list);
        // If the system asks for 4000 bytes, the second try offers 6400; if it asks for 7000, the
        // 6400 is raised to 7000. A list that grows between two calls just goes round again.
        allocated += IPCNFG_BUFFER_STEP;
        // The system said how much it needs; never offer less than that.
        if (allocated < size)
            allocated = size;
        size = allocated;
        list = static_cast<IP_ADAPTER_INFO*>(malloc(size));
        result = list ? Bound.GetAdaptersInfo(list, &size) : ERROR_NOT_ENOUGH_MEMORY;
    }
    if (result != NO_ERROR) {
        free(list);
        OutputDebugStringA("GetAdaptersInfo failed");
        return IPCNFG_SYSTEM_CALL_FAILED;
    }
    if (name != nullptr && name[0] == '\0')
        name = nullptr;
    // Without an array or a capacity there is no room, so nothing is copied and the result is
    // IPCNFG_NO_ADAPTER.
    unsigned room = destination != nullptr && capacity != nullptr ? *capacity : 0;
    unsigned copied = 0;
    for (const IP_ADAPTER_INFO* a = list; a != nullptr && copied < room; a = a->Next) {
        OutputDebugStringA("Found 'xx' adapter: xx");
        if (name != nullptr) {
            const char* field = byName ? a->AdapterName : a->Description;
            size_t fieldSize = byName ? sizeof(a->AdapterName) : sizeof(a->Description);
            // A field with no terminator inside its array is passed over, which keeps strcmp from
            // reading beyond it.
            if (strnlen(field, fieldSize) == fieldSize || strcmp(field, name) != 0)
                continue;
        }
        memcpy(&destination[copied], a, sizeof(*a));
        // The system's links and address pointers lead into the list freed below.
        destination[copied].Next = nullptr;
        destination[copied].CurrentIpAddress = nullptr;
        destination[copied].IpAddressList.Next = nullptr;
        destination[copied].GatewayList.Next = nullptr;
        destination[copied].DhcpServer.Next = nullptr;
        destination[copied].PrimaryWinsServer.Next = nullptr;
        destination[copied].SecondaryWinsServer.Next = nullptr;
        if (copied > 0)
            destination[copied - 1].Next = &destination[copied];
        ++copied;
    }
    if (capacity != nullptr)
        *capacity = copied;
    free(list);
    return copied == 0 ? IPCNFG_NO_ADAPTER : IPCNFG_NOERROR;
}
