/*
 * Controls the WZCSVC service through the Windows service control manager and opens the wireless
 * properties of the matching connection. The three service functions work on a ZeroConfigService
 * of their own, so no handle survives a call. The two exports check the system first, then turn
 * service states and success flags into QX_ codes. QXOpenXpCplGet does not touch the service: it
 * finds the adapter by its description and hands the shell a path built from the adapter's name.
 */
#include "zeroconf.h"

#include <shellapi.h>
#include <stdio.h>
#include <string.h>
#include <winsvc.h>

#include "drvkey.h"
#include "ipconfig.h"
#include "ostype.h"
#include "profile.h"
#include "qx_status.h"
#include "trace.h"

namespace {

constexpr char WZC_SERVICE_NAME[] = "WZCSVC";
// Room for the adapters the wireless properties are looked for among.
constexpr unsigned XP_CPL_ADAPTERS = 10;

// The service, opened with all access for one operation, and closed again.
class ZeroConfigService {
public:
    // Either open can fail, for instance when the account lacks the rights that all access
    // demands. service_ then stays null, so callers test Handle() before they use it.
    ZeroConfigService() {
        manager_ = OpenSCManagerA(nullptr, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);
        if (manager_)
            service_ = OpenServiceA(manager_, WZC_SERVICE_NAME, SERVICE_ALL_ACCESS);
    }
    ~ZeroConfigService() {
        if (service_)
            CloseServiceHandle(service_);
        if (manager_)
            CloseServiceHandle(manager_);
    }
    // A copy would close the same two handles a second time.
    ZeroConfigService(const ZeroConfigService&) = delete;
    ZeroConfigService& operator=(const ZeroConfigService&) = delete;
    SC_HANDLE Handle() const { return service_; }
    // SERVICE_NO_CHANGE and the null arguments leave the error control, binary path, account and
    // the rest as configured.
    BOOL SetStartType(DWORD startType) const {
        return ChangeServiceConfigA(service_, SERVICE_WIN32_SHARE_PROCESS, startType,
                                    SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
    }

private:
    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
};

} // namespace

DWORD ZeroConfigServiceState() {
    ZeroConfigService service;
    SERVICE_STATUS status{};
    // 0 can stand for failure because the Windows service states begin at 1.
    if (!service.Handle() || !QueryServiceStatus(service.Handle(), &status))
        return 0;
    return status.dwCurrentState;
}

bool ZeroConfigServiceStart() {
    ZeroConfigService service;
    if (!service.Handle())
        return false;
    service.SetStartType(SERVICE_AUTO_START); // stays automatic even when the start fails
    // True means that Windows accepted the start request; the service may still be in its
    // start-pending state.
    return StartServiceA(service.Handle(), 0, nullptr) != FALSE;
}

DWORD ZeroConfigServiceStop() {
    ZeroConfigService service;
    if (!service.Handle())
        return 0;
    SERVICE_STATUS status{};
    // The state is the one reported at the moment of the request, so it can be
    // SERVICE_STOP_PENDING rather than SERVICE_STOPPED. The start type becomes disabled even when
    // the stop fails.
    DWORD state =
        ControlService(service.Handle(), SERVICE_CONTROL_STOP, &status) ? status.dwCurrentState : 0;
    service.SetStartType(SERVICE_DISABLED);
    return state;
}

extern "C" int WINAPI QXZeroConfigStatusGet(int* Val) {
    TRACE_ENTER();
    // The system is checked before the pointer: a null Val on another system answers
    // QX_DATA_NOT_AVAILABLE, not QX_INVALID_PARAMETER.
    if (OSTypeGet() != OS_WIN2001)
        return TRACE_RETURN_BECAUSE("OSTypeGet () != OS_WIN2001", QX_DATA_NOT_AVAILABLE);
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    *Val = ZeroConfigServiceState() == SERVICE_RUNNING ? ZC_COMMAND_START : ZC_COMMAND_STOP;
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXZeroConfigStatusSet(int Val) {
    TRACE_ENTER();
    if (OSTypeGet() != OS_WIN2001)
        return TRACE_RETURN_BECAUSE("OSTypeGet () != OS_WIN2001", QX_DATA_NOT_AVAILABLE);
    bool done;
    // The profile comes before the start, so a failure here leaves the service and its start type
    // untouched.
    if (Val == ZC_COMMAND_START) {
        // Windows takes over from a known profile.
        if (QXDefaultProfileSet() != QX_SUCCESS)
            return TRACE_RETURN_BECAUSE("QXDefaultProfileSet () != QX_SUCCESS", QX_GENERAL_ERROR);
        done = ZeroConfigServiceStart();
    } else if (Val == ZC_COMMAND_STOP) {
        done = ZeroConfigServiceStop() != 0;
    } else {
        return TRACE_RETURN_BECAUSE("!INTERVAL (ZC_COMMAND_START, <=, Val, <=, ZC_COMMAND_STOP)",
                                    QX_INVALID_PARAMETER);
    }
    return TRACE_RETURN(done ? QX_SUCCESS : QX_DATA_NOT_WRITEABLE);
}

int QXOpenXpCplGet() {
    TRACE_ENTER();
    char vendor[256] = "";
    // Passed in as the buffer size; after the call it is the number of characters compared with
    // each description.
    unsigned length = sizeof(vendor);
    int retval = QXVendorDescriptionGet(vendor, &length);
    if (retval != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("retval != QX_SUCCESS", retval);
    IP_ADAPTER_INFO adapters[XP_CPL_ADAPTERS];
    unsigned count = 0;
    // When IpcnfgInit fails, count stays 0, the loop is skipped and the answer is
    // QX_DATA_NOT_AVAILABLE.
    if (IpcnfgInit()) {
        count = XP_CPL_ADAPTERS;
        retval = IpcnfgGetAdaptersInfo("", 0, adapters, &count);
        IpcnfgTerm();
        if (retval != IPCNFG_NOERROR)
            return TRACE_RETURN_BECAUSE("retval != IPCNFG_NOERROR", QX_GENERAL_ERROR);
    }
    for (unsigned i = 0; i < count; ++i) {
        const IP_ADAPTER_INFO& a = adapters[i];
        // The system may append to the driver's description ("... - Packet Scheduler").
        if (a.AdapterName[0] == '\0' || strncmp(a.Description, vendor, length) != 0)
            continue;
        // Both sizeof values include a terminator, so the path, the two colons and the longest
        // name fit uncut.
        char path[sizeof(WZC_PROPERTIES_PATH) + 2 + sizeof(a.AdapterName)];
        snprintf(path, sizeof(path), "%s::%.*s", WZC_PROPERTIES_PATH,
                 static_cast<int>(sizeof(a.AdapterName) - 1), a.AdapterName);
        HINSTANCE shown =
            ShellExecuteA(nullptr, WZC_PROPERTIES_VERB, path, nullptr, nullptr, SW_SHOWNORMAL);
        // ShellExecuteA reports success as a value above 32; the result is not a real instance
        // handle.
        if (reinterpret_cast<UINT_PTR>(shown) <= 32)
            return TRACE_RETURN_BECAUSE("(UINT_PTR) ShellExecute (...) <= 32", QX_GENERAL_ERROR);
        return TRACE_RETURN(QX_SUCCESS);
    }
    return TRACE_RETURN_BECAUSE("no adapter matches the vendor description", QX_DATA_NOT_AVAILABLE);
}
