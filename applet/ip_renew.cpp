// The IP address renewal after a profile switch. The dialog waits for the adapter to report
// the network it joined, then a worker thread releases and renews the address: through the IP
// Helper functions for this adapter where the system has them, else by the system's own IP
// configuration tool. Windows only; the worker touches no window and only posts its steps.
#include "ip_renew.h"

#include <ctype.h>
#include <shellapi.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <iphlpapi.h>

#include "items.h"
#include "os.h"
#include "providers.h"
#include "resources.h"

namespace appletip {

namespace {

// The IP Helper functions are looked up at run time through these types, so the applet still loads
// on a system that lacks them.
typedef DWORD(WINAPI* GetAdaptersInfoFn)(PIP_ADAPTER_INFO, PULONG);
typedef DWORD(WINAPI* GetInterfaceInfoFn)(PIP_INTERFACE_INFO, PULONG);
typedef DWORD(WINAPI* IpAddressFn)(PIP_ADAPTER_INDEX_MAP);
typedef DWORD(WINAPI* GetIpForwardTableFn)(PMIB_IPFORWARDTABLE, PULONG, BOOL);
typedef DWORD(WINAPI* GetPerAdapterInfoFn)(ULONG, PIP_PER_ADAPTER_INFO, PULONG);

// Buffer sizes in bytes for CallGrowing. The adapter buffer starts at its step size; the interface
// buffer has a first size of its own.
constexpr ULONG ADAPTERS_STEP = 3200;
constexpr ULONG INTERFACES_FIRST = 3904;
constexpr ULONG INTERFACES_STEP = 1300;
constexpr UINT_PTR CONNECT_TIMER = 2;

// The loaded library and its functions, shared by nested users. `uses` counts the successful
// IpcnfgInit calls not yet matched by IpcnfgTerm; the module and the pointers are valid while it
// is above 0.
struct IpHelper {
    int uses = 0;
    HMODULE module = nullptr;
    GetAdaptersInfoFn getAdaptersInfo = nullptr;
    GetInterfaceInfoFn getInterfaceInfo = nullptr;
    IpAddressFn release = nullptr;
    IpAddressFn renew = nullptr;
    GetIpForwardTableFn getIpForwardTable = nullptr;
    GetPerAdapterInfoFn getPerAdapterInfo = nullptr;
};
IpHelper g_Ip;

// The step through a plain function pointer keeps compilers from warning about the cast between
// function types. A name that isn't found gives null, which IpcnfgInit checks for.
template <typename Fn> Fn Bind(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(g_Ip.module, name)));
}

// Adapter names and descriptions are compared without regard to letter case.
bool SameText(const char* a, const char* b) {
    for (;; ++a, ++b) {
        // The casts matter: tolower is undefined for negative values, which a signed char gives
        // for letters beyond ASCII.
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b)))
            return false;
        if (*a == '\0')
            return true;
    }
}

// Calls a function that fills a buffer, growing the buffer by `step` (and never to less than
// the system asked for) while it answers that the buffer is too small.
template <typename Table>
DWORD CallGrowing(std::vector<BYTE>* buffer, ULONG step, DWORD(WINAPI* call)(Table*, PULONG)) {
    // Loops because the system's table can grow between two calls. The call writes the size it
    // needs into `size`. From 3200 bytes with a step of 3200, a need of 4000 leads to 6400 and a
    // need of 7000 to 7000.
    for (;;) {
        ULONG size = static_cast<ULONG>(buffer->size());
        DWORD result = call(reinterpret_cast<Table*>(buffer->data()), &size);
        if (result != ERROR_BUFFER_OVERFLOW && result != ERROR_INSUFFICIENT_BUFFER)
            return result;
        size_t next = buffer->size() + step;
        // The old contents are dropped, which is fine because the next call fills the buffer from
        // the start.
        buffer->assign(next < size ? size : next, 0);
    }
}

bool Initialised() {
    return g_Ip.module != nullptr && g_Ip.getAdaptersInfo != nullptr;
}

// A file of the system folder by its full path: system files are never looked for by bare
// name, where the loader or the shell would also search the current folder.
bool SystemFilePath(const char* file, char* path, size_t size) {
    char folder[MAX_PATH] = "";
    UINT n = GetSystemDirectoryA(folder, sizeof(folder));
    // A result of the buffer's size or more is the length needed, and the folder was not written.
    if (n == 0 || n >= sizeof(folder))
        return false;
    int written = snprintf(path, size, "%s\\%s", folder, file);
    return written > 0 && static_cast<size_t>(written) < size;
}

// ---- the worker's parameters (one set per process, written before the worker starts) ----

struct Worker {
    HWND dialog = nullptr;
    // Whether this list is empty decides which path the worker takes, so the callers set or clear
    // it before the dialog opens.
    std::vector<IP_ADAPTER_INFO> entries; // the IP Helper path; empty for the tool path
    char tool[MAX_PATH] = "";
    char release[IP_TOOL_ARGUMENT_SIZE] = "";
    char renew[IP_TOOL_ARGUMENT_SIZE] = "";
    // Set from the worker's start until WorkDone closes it; while set, the dialog refuses to
    // close.
    HANDLE thread = nullptr;
    // Stays true after the thread has ended, so a later network event in the same dialog starts no
    // second worker.
    bool started = false; // a worker was started for the open dialog
};
Worker g_Worker;

// The dialog's monitor and the node its texts name.
struct DialogState {
    // Null on the tool path; the text then uses a general adapter name from the resources.
    AdapterNode* node = nullptr;
    MonitorRef<StatusMonitor> hub;
};
DialogState g_Dialog;
// Grows over successive dialogs until ClearIpRenewEvents empties it. Only the dialog procedure
// adds to it, so the worker never touches it.
std::vector<IpRenewEvent> g_Events;

// Posted, not sent: the dialog's thread waits for the worker in WorkDone, and a sending worker
// could block against it.
void Post(int step, LPARAM detail) {
    PostMessageA(g_Worker.dialog, WM_IP_RENEW_STEP, static_cast<WPARAM>(step), detail);
}

// Runs the tool hidden with `argument` and waits up to `waitMs` for it. Succeeds only when it
// started, ended within the wait and answered exit code 0.
bool RunTool(const char* argument, DWORD waitMs) {
    SHELLEXECUTEINFOA info;
    memset(&info, 0, sizeof(info));
    info.cbSize = sizeof(info);
    // Without this flag the call returns no process handle, and there would be nothing to wait
    // for.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = g_Worker.tool;
    info.lpParameters = argument;
    info.nShow = SW_HIDE;
    if (!ShellExecuteExA(&info) || info.hProcess == nullptr)
        return false;
    // STILL_ACTIVE is not 0, so a failed query of the exit code counts as a failure of the tool.
    DWORD code = STILL_ACTIVE;
    bool ended = WaitForSingleObject(info.hProcess, waitMs) == WAIT_OBJECT_0;
    if (ended && !GetExitCodeProcess(info.hProcess, &code))
        code = STILL_ACTIVE;
    // Closing the handle doesn't end the process: a tool that outlasts the wait runs on by itself.
    CloseHandle(info.hProcess);
    return ended && code == 0;
}

// Runs on its own thread and reports through posted steps, whose detail is the entry's index. With
// entries it releases and renews them one by one through the IP Helper; without, it runs the tool.
// One entry renewed, or one that needs no renewal, is enough for success, even when others failed.
DWORD WINAPI IpRenewWorker(LPVOID) {
    bool success = false;
    if (!g_Worker.entries.empty()) {
        for (size_t i = 0; i < g_Worker.entries.size(); ++i) {
            const IP_ADAPTER_INFO* entry = &g_Worker.entries[i];
            LPARAM index = static_cast<LPARAM>(i);
            // An entry without DHCP has no lease to renew, so it counts as done.
            if (entry->DhcpEnabled == 0) {
                Post(IP_STEP_NO_DHCP, index);
                success = true;
                continue;
            }
            bool released = false;
            // Up to four tries. The pause follows the last failed try as well, so a release that
            // keeps failing spends 5 + 3 * 4 = 17 seconds in pauses before the next entry gets its
            // turn.
            for (int attempt = 0; attempt < 4 && !released; ++attempt) {
                released = IpcnfgReleaseRenew(entry, 0) == IPCNFG_OK;
                if (!released)
                    Sleep(attempt == 0 ? 5000 : 4000);
            }
            Post(released ? IP_STEP_RELEASED : IP_STEP_RELEASE_FAILED, index);
            if (!released)
                continue;
            Sleep(500);
            bool renewed = IpcnfgReleaseRenew(entry, 1) == IPCNFG_OK;
            Sleep(1500);
            Post(renewed ? IP_STEP_RENEWED : IP_STEP_RENEW_FAILED, index);
            success = success || renewed;
        }
    } else {
        bool released = RunTool(g_Worker.release, 7000);
        Post(released ? IP_STEP_RELEASED : IP_STEP_RELEASE_FAILED, 0);
        // The renewal is tried even when the release failed, with a shorter wait, but success
        // needs both to work.
        bool renewed = RunTool(g_Worker.renew, released ? 7000 : 3000);
        Post(released && renewed ? IP_STEP_RENEWED : IP_STEP_RENEW_FAILED, 0);
        success = released && renewed;
    }
    // The dialog closes on IP_STEP_DONE, so this pause leaves it on the screen for 3 seconds after
    // a success and 1 second after a failure.
    Sleep(success ? 3000 : 1000);
    // Must stay the worker's last post: on it the dialog waits for the thread to end and closes
    // its handle.
    Post(IP_STEP_DONE, success ? 1 : 0);
    return 0;
}

bool WorkerRunning() {
    return g_Worker.thread != nullptr;
}

// ---- the dialog ----

class SsidSink final : public MonitorSink {
public:
    // The one sink is a global that is never freed, so the reference counts are constants.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Reserved() override { return E_NOTIMPL; }
    HRESULT OnEvent(MonitorItem* item) override;
    HWND dialog = nullptr;
};
SsidSink g_Sink;

void StopHub() {
    if (g_Dialog.hub)
        g_Dialog.hub->Stop();
}

// The string resource is the format, so its placeholders must match the arguments passed: two
// texts for IDS_IP_UPDATING and none for IDS_IP_WAITING. A string that can't be loaded shows as
// empty, and long results are cut to 511 characters.
void SetText(HWND dialog, UINT id, ...) {
    char format[256] = "";
    if (LoadStringA(ResourceInstance(), id, format, sizeof(format)) <= 0)
        format[0] = '\0';
    char text[512];
    va_list args;
    va_start(args, id);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    SetDlgItemTextA(dialog, IDC_IP_RENEW_TEXT, text);
}

// The message box runs its own message loop, so both callers stop the timer and the monitor first;
// otherwise a new event could arrive while the box is open.
void Warn(HWND dialog, UINT id, const char* fallback) {
    char text[256] = "";
    if (LoadStringA(ResourceInstance(), id, text, sizeof(text)) <= 0)
        snprintf(text, sizeof(text), "%s", fallback);
    char caption[64] = "";
    GetWindowTextA(dialog, caption, sizeof(caption));
    MessageBoxA(dialog, text, caption, MB_ICONWARNING);
}

// Reacts to the first valid network name: it ends the connection timer, shows the adapter and the
// network, and starts the worker. Items of another type or state are ignored with S_OK.
HRESULT SsidSink::OnEvent(MonitorItem* item) {
    int state = ITEM_NEVER, type = -1;
    if (item == nullptr || item->GetState(&state) != S_OK || state != ITEM_VALID ||
        item->GetType(&type) != S_OK || type != MONITOR_CURRENT_SSID)
        return S_OK;
    char ssid[65] = "";
    // The cast relies on the type check above.
    static_cast<CurrentSsidItem*>(item)->Name(ssid, sizeof(ssid));
    KillTimer(dialog, CONNECT_TIMER);
    char adapter[ADAPTER_NODE_DEVICE_NAME_SIZE + 1] = "";
    if (g_Dialog.node != nullptr)
        snprintf(adapter, sizeof(adapter), "%s", g_Dialog.node->DeviceName);
    else if (LoadStringA(ResourceInstance(), IDS_IP_ADAPTER, adapter, sizeof(adapter)) <= 0)
        adapter[0] = '\0';
    SetText(dialog, IDS_IP_UPDATING, adapter, ssid);
    // From here the worker decides when the dialog ends; WorkDone enables the button again.
    EnableWindow(GetDlgItem(dialog, IDC_IP_RENEW_CLOSE), FALSE);
    if (g_Worker.started)
        return S_OK;
    // Both fields are set before the thread exists, because the worker may post to the dialog at
    // once.
    g_Worker.dialog = dialog;
    g_Worker.started = true;
    g_Worker.thread = CreateThread(nullptr, 0, IpRenewWorker, nullptr, 0, nullptr);
    if (g_Worker.thread == nullptr) {
        // Without a thread no IP_STEP_DONE would come to close the dialog, so it is ended here.
        StopHub();
        EndDialog(dialog, IDCANCEL);
    }
    return S_OK;
}

// Builds the monitor and waits. The sink's window and the subscription are in place before Start,
// so the first event finds them ready.
void InitDialog(HWND dialog) {
    g_Sink.dialog = dialog;
    EnableWindow(GetDlgItem(dialog, IDC_IP_RENEW_CLOSE), TRUE);
    SetText(dialog, IDS_IP_WAITING);
    // The tool path passes no node, so the selected adapter is watched instead.
    AdapterNode* adapter = g_Dialog.node != nullptr ? g_Dialog.node : SelectedAdapter();
    g_Dialog.hub.Reset(new StatusMonitor(adapter));
    g_Dialog.hub->AddProvider(MonitorRef<PollTimer>(new PollTimer(POLL_TIMER_DEFAULT_MS)).Get());
    g_Dialog.hub->AddProvider(MonitorRef<LinkStatusProvider>(new LinkStatusProvider).Get());
    g_Dialog.hub->AddProvider(MonitorRef<NetworkProvider>(new NetworkProvider).Get());
    g_Dialog.hub->Subscribe(&g_Sink, MONITOR_CURRENT_SSID);
    // Set before Start, so an event that comes at once finds the timer it has to end.
    SetTimer(dialog, CONNECT_TIMER, IP_RENEW_CONNECT_MS, nullptr);
    g_Dialog.hub->Start();
}

void WorkDone(HWND dialog, LPARAM success) {
    KillTimer(dialog, CONNECT_TIMER);
    StopHub();
    if (g_Worker.thread != nullptr) {
        // The worker has nothing left to do after its last post, so this wait is normally short;
        // the limit keeps the dialog from hanging.
        WaitForSingleObject(g_Worker.thread, 5000);
        CloseHandle(g_Worker.thread);
        g_Worker.thread = nullptr;
    }
    EnableWindow(GetDlgItem(dialog, IDC_IP_RENEW_CLOSE), TRUE);
    if (success != 0) {
        EndDialog(dialog, IDOK);
        return;
    }
    Warn(dialog, IDS_IP_RENEW_FAILED, "Failed!");
    EndDialog(dialog, IDCANCEL);
}

INT_PTR CALLBACK IpRenewDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        InitDialog(dialog);
        return TRUE;
    case WM_TIMER:
        if (wParam != CONNECT_TIMER)
            return FALSE;
        // A window timer repeats, so it is ended before the warning opens; otherwise it could fire
        // again behind the message box.
        KillTimer(dialog, CONNECT_TIMER);
        StopHub();
        Warn(dialog, IDS_IP_NO_CONNECTION, "Failed!");
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    case WM_IP_RENEW_STEP:
        // Recorded with its time before it is handled, so the list also holds the final step.
        g_Events.push_back({GetTickCount(), static_cast<int>(wParam), lParam});
        if (wParam == IP_STEP_DONE)
            WorkDone(dialog, lParam);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) != IDC_IP_RENEW_CLOSE && LOWORD(wParam) != IDCANCEL)
            return FALSE;
        [[fallthrough]];
    case WM_CLOSE:
        // Closed while it still waits for a connection: nothing was renewed.
        if (!WorkerRunning()) {
            StopHub();
            EndDialog(dialog, g_Worker.started ? IDOK : IDCANCEL);
        }
        return TRUE;
    case WM_DESTROY:
        // Runs however the dialog ended, so neither the timer nor the monitor outlives the window
        // that the sink points to.
        KillTimer(dialog, CONNECT_TIMER);
        StopHub();
        g_Dialog.hub.Reset(nullptr);
        return FALSE;
    default:
        return FALSE;
    }
}

int RunDialog(AdapterNode* node) {
    g_Dialog.node = node;
    // Cleared for each dialog, or the first network event would take the worker of an earlier one
    // for its own.
    g_Worker.started = false;
    INT_PTR result = DialogBoxParamA(ResourceInstance(), MAKEINTRESOURCEA(IDD_IP_RENEW),
                                     GetActiveWindow(), IpRenewDialogProc, 0);
    g_Dialog.node = nullptr;
    g_Dialog.hub.Reset(nullptr);
    // Only IDOK counts as renewed; a cancel, a timeout and a dialog that could not be created all
    // answer 0.
    return result == IDOK ? 1 : 0;
}

bool IsWindowsMe() {
    OSVERSIONINFOA info;
    memset(&info, 0, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(info);
    // Windows Me reports version 4.90 on the Windows 95 platform, where 95 is 4.0 and 98 is 4.10.
    return GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS &&
           info.dwMajorVersion == 4 && info.dwMinorVersion == 90;
}

// Reads the identifier under which the IP Helper lists the adapter, so RenewIpAddress can find its
// entry by name.
bool NetCfgInstanceId(const AdapterNode* node, char* id, size_t size) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, AdapterKeyPathOf(node), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    // A registry text may come without a closing zero. One byte less is offered and the buffer is
    // cleared, so `id` is ended either way.
    DWORD type = 0, bytes = static_cast<DWORD>(size - 1);
    memset(id, 0, size);
    LONG rc = RegQueryValueExA(key, "NetCfgInstanceId", nullptr, &type, reinterpret_cast<BYTE*>(id),
                               &bytes);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_SZ && id[0] != '\0';
}

// Loads the library just to learn whether Winsock 2 is installed; ChooseIpTool picks the Windows
// 95 tool by it.
bool Ws2Present() {
    char path[MAX_PATH];
    if (!SystemFilePath("WS2_32.DLL", path, sizeof(path)))
        return false;
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr)
        return false;
    FreeLibrary(module);
    return true;
}

} // namespace

// ---- the IP Helper routines ----

int IpcnfgInit() {
    // Calls nest: RenewIpAddress takes the count to 1 and RunIpRenewDialog to 2, and the matching
    // IpcnfgTerm calls take it back to 0. A call that answers 0 has undone its own count, so the
    // caller must not call IpcnfgTerm for it.
    if (g_Ip.uses++ > 0)
        return 1;
    char path[MAX_PATH];
    if (SystemFilePath("iphlpapi.dll", path, sizeof(path)))
        g_Ip.module = LoadLibraryA(path);
    if (g_Ip.module == nullptr) {
        --g_Ip.uses;
        return 0;
    }
    g_Ip.getAdaptersInfo = Bind<GetAdaptersInfoFn>("GetAdaptersInfo");
    g_Ip.getInterfaceInfo = Bind<GetInterfaceInfoFn>("GetInterfaceInfo");
    g_Ip.release = Bind<IpAddressFn>("IpReleaseAddress");
    g_Ip.renew = Bind<IpAddressFn>("IpRenewAddress");
    g_Ip.getIpForwardTable = Bind<GetIpForwardTableFn>("GetIpForwardTable");
    g_Ip.getPerAdapterInfo = Bind<GetPerAdapterInfoFn>("GetPerAdapterInfo");
    // One missing function is enough to give up the library, and RenewIpAddress then turns to the
    // tool.
    if (g_Ip.getAdaptersInfo && g_Ip.getInterfaceInfo && g_Ip.release && g_Ip.renew &&
        g_Ip.getIpForwardTable && g_Ip.getPerAdapterInfo)
        return 1;
    IpcnfgTerm();
    return 0;
}

void IpcnfgTerm() {
    if (--g_Ip.uses > 0)
        return;
    if (g_Ip.module != nullptr)
        FreeLibrary(g_Ip.module);
    // Resets the pointers along with the handle, so Initialised answers false and no call reaches
    // the unloaded library.
    g_Ip = IpHelper();
}

int IpcnfgUseCount() {
    return g_Ip.uses;
}

// Copies matching adapters into `entries`. `capacity` is the room on the way in and the number
// copied on the way out. `name` is compared with the adapter name or, when `byName` is 0, with the
// description; a null or empty name takes them all. A missing array or capacity leaves no room and
// ends in IPCNFG_NONE_FOUND.
int IpcnfgGetAdaptersInfo(const char* name, int byName, IP_ADAPTER_INFO* entries,
                          unsigned* capacity) {
    if (!Initialised())
        return IPCNFG_NOT_INITIALISED;
    std::vector<BYTE> buffer(ADAPTERS_STEP);
    DWORD result = CallGrowing(&buffer, ADAPTERS_STEP, g_Ip.getAdaptersInfo);
    if (result != NO_ERROR)
        return IPCNFG_SYSTEM_FAILED;
    unsigned room = capacity != nullptr && entries != nullptr ? *capacity : 0;
    unsigned copied = 0;
    for (const IP_ADAPTER_INFO* a = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
         a != nullptr && copied < room; a = a->Next) {
        if (name != nullptr && name[0] != '\0') {
            const char* field = byName ? a->AdapterName : a->Description;
            size_t fieldSize = byName ? sizeof(a->AdapterName) : sizeof(a->Description);
            // A field without a closing zero is skipped, because SameText would read past its end.
            if (strnlen(field, fieldSize) == fieldSize || !SameText(field, name))
                continue;
        }
        entries[copied] = *a;
        // The system's links lead into the buffer freed below.
        IP_ADAPTER_INFO& e = entries[copied];
        e.Next = nullptr;
        e.CurrentIpAddress = nullptr;
        e.IpAddressList.Next = e.GatewayList.Next = e.DhcpServer.Next = nullptr;
        e.PrimaryWinsServer.Next = e.SecondaryWinsServer.Next = nullptr;
        // The copies are linked to each other inside the caller's array, so the list holds only
        // while that array stays in place.
        if (copied > 0)
            entries[copied - 1].Next = &e;
        ++copied;
    }
    if (capacity != nullptr)
        *capacity = copied;
    return copied == 0 ? IPCNFG_NONE_FOUND : IPCNFG_OK;
}

// Finds the index map that the release and renew calls take, matched by the adapter's index.
// Answers 0 and leaves `out` alone when there is none.
int IpcnfgGetInterface(const IP_ADAPTER_INFO* entry, IP_ADAPTER_INDEX_MAP* out) {
    if (!Initialised() || entry == nullptr || out == nullptr)
        return 0;
    std::vector<BYTE> buffer(INTERFACES_FIRST);
    DWORD result = CallGrowing(&buffer, INTERFACES_STEP, g_Ip.getInterfaceInfo);
    if (result != NO_ERROR)
        return 0;
    const auto* table = reinterpret_cast<const IP_INTERFACE_INFO*>(buffer.data());
    // The count comes from the system: read no entry beyond what the buffer holds.
    size_t fits =
        (buffer.size() - offsetof(IP_INTERFACE_INFO, Adapter)) / sizeof(IP_ADAPTER_INDEX_MAP);
    // NumAdapters is signed, so a negative count is taken as none. An entry takes 260 bytes after
    // the 4 of the count, so the first buffer of 3904 bytes holds (3904 - 4) / 260 = 15 entries.
    size_t count = table->NumAdapters < 0 ? 0 : static_cast<size_t>(table->NumAdapters);
    if (count > fits)
        count = fits;
    for (size_t i = 0; i < count; ++i) {
        if (table->Adapter[i].Index == entry->Index) {
            *out = table->Adapter[i];
            return 1;
        }
    }
    return 0;
}

// Releases when `renew` is 0, else renews. The interface is looked up anew for each call, so an
// adapter that has gone since then gives IPCNFG_NO_INTERFACE.
int IpcnfgReleaseRenew(const IP_ADAPTER_INFO* entry, int renew) {
    if (!Initialised())
        return IPCNFG_NOT_INITIALISED;
    IP_ADAPTER_INDEX_MAP map;
    if (!IpcnfgGetInterface(entry, &map))
        return IPCNFG_NO_INTERFACE;
    if (entry->DhcpEnabled == 0)
        return IPCNFG_FAILED;
    DWORD result = renew ? g_Ip.renew(&map) : g_Ip.release(&map);
    if (result == NO_ERROR)
        return IPCNFG_OK;
    // Kept apart for callers that want to know; the worker treats whatever isn't IPCNFG_OK as a
    // failure.
    return result == ERROR_FILE_NOT_FOUND ? IPCNFG_NOT_FOUND : IPCNFG_FAILED;
}

// ---- the tools ----

IpTool ChooseIpTool(int osType) {
    // On Windows 95 both the tool and its switches depend on whether Winsock 2 is installed.
    if (osType == OS_WIN95)
        return Ws2Present() ? IpTool{"qxipcfg2.exe", "/release_all", "/renew_all"}
                            : IpTool{"qxipcfg.exe", "/release", "/renew"};
    if (osType == OS_WIN98)
        return {"ipconfig.exe", "/release_all", "/renew_all"};
    return {"ipconfig.exe", "/release", "/renew"};
}

// Takes the first folder that holds the file. `path` is valid only on true: after a failure it may
// still hold a candidate that was tried.
bool FindIpTool(const char* file, char* path, size_t size) {
    // The folder of the module that supplies the resources (the applet's own without one), the
    // Windows folder (where 95, 98 and Me keep their tools), then the system folder.
    char folders[3][MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(ResourceInstance(), folders[0], MAX_PATH);
    // A length of MAX_PATH means the name was cut, so the folder is dropped instead of searched
    // under a wrong path.
    char* slash = n > 0 && n < MAX_PATH ? strrchr(folders[0], '\\') : nullptr;
    if (slash != nullptr)
        *slash = '\0';
    else
        folders[0][0] = '\0';
    UINT w = GetWindowsDirectoryA(folders[1], MAX_PATH);
    if (w == 0 || w >= MAX_PATH)
        folders[1][0] = '\0';
    UINT y = GetSystemDirectoryA(folders[2], MAX_PATH);
    if (y == 0 || y >= MAX_PATH)
        folders[2][0] = '\0';
    for (const char* folder : folders) {
        if (folder[0] == '\0')
            continue;
        int written = snprintf(path, size, "%s\\%s", folder, file);
        if (written <= 0 || static_cast<size_t>(written) >= size)
            continue;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(path, &found);
        if (search == INVALID_HANDLE_VALUE)
            continue;
        FindClose(search);
        // A folder of the same name doesn't count as the tool, and the search goes on.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return true;
    }
    return false;
}

// ---- the dialog's entries ----

int RunIpRenewDialog(const IP_ADAPTER_INFO* entries, unsigned count, AdapterNode* node) {
    // Takes a use of its own, so the library stays loaded as long as the dialog and its worker
    // need it.
    if (!IpcnfgInit())
        return 0;
    // `count` must be at least 1, since an empty list would send the worker down the tool path.
    // The copied Next links still lead into the caller's array; the worker goes by index and
    // doesn't follow them.
    g_Worker.entries.assign(entries, entries + count);
    g_Worker.tool[0] = '\0';
    int result = RunDialog(node);
    IpcnfgTerm();
    g_Worker.entries.clear();
    return result;
}

int RunIpConfigTool(const char* path, const char* release, const char* renew) {
    // The empty list selects the tool path. The texts are copied, so the caller's strings need not
    // outlive the call.
    g_Worker.entries.clear();
    snprintf(g_Worker.tool, sizeof(g_Worker.tool), "%s", path);
    snprintf(g_Worker.release, sizeof(g_Worker.release), "%s", release);
    snprintf(g_Worker.renew, sizeof(g_Worker.renew), "%s", renew);
    return RunDialog(nullptr);
}

std::vector<IpRenewEvent> IpRenewEvents() {
    return g_Events;
}

void ClearIpRenewEvents() {
    g_Events.clear();
}

} // namespace appletip

// Renews the address of `node`, or of the selected adapter when it is null, and answers 1 when the
// dialog reported success. It tries the IP Helper first and falls back to the tool when the
// library is missing, the adapter isn't listed or none of its entries uses DHCP.
int RenewIpAddress(AdapterNode* node) {
    using namespace appletip;
    if (node == nullptr)
        node = SelectedAdapter();
    const AppletProfile* record = node != nullptr ? AdapterRecord(node) : nullptr;
    // A profile with TCPIPBehavior 0 asks for no renewal, and an absent adapter has nothing to
    // renew.
    if (record == nullptr || record->TCPIPBehavior == 0 || !AdapterPresent(node))
        return 0;
    if (IpcnfgInit()) {
        char id[MAX_ADAPTER_NAME_LENGTH + 4];
        IP_ADAPTER_INFO entries[IP_RENEW_ADAPTER_ROOM];
        unsigned count = IP_RENEW_ADAPTER_ROOM;
        bool dhcp = false;
        if (NetCfgInstanceId(node, id, sizeof(id)) &&
            IpcnfgGetAdaptersInfo(id, 1, entries, &count) == IPCNFG_OK) {
            for (unsigned i = 0; i < count; ++i)
                dhcp = dhcp || entries[i].DhcpEnabled != 0;
        }
        // One dialog renews every entry found: one renewal, however many of them use DHCP.
        int renewed = dhcp ? RunIpRenewDialog(entries, count, node) : 0;
        // Matches the IpcnfgInit above, and comes before the early return so that both ways out
        // give the library back.
        IpcnfgTerm();
        // Windows Me also wants its own tool to pick up the new lease.
        if (dhcp && !IsWindowsMe())
            return renewed;
    }
    IpTool tool = ChooseIpTool(ModuleOSType());
    char path[MAX_PATH];
    if (!FindIpTool(tool.file, path, sizeof(path)))
        return 0;
    // On Windows Me this second result is the one returned, whatever the first dialog reported.
    return RunIpConfigTool(path, tool.release, tool.renew);
}
