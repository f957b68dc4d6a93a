// advapi32's service control manager over the machine's services.
#include "svc.h"

#include "server/client.h"
#include "svc_remote.h"

#include <stdint.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <mutex>

#include "machine/machine.h"

namespace {

// Ends in the separator, so ReadConfig and WriteConfig get a service's key by appending its
// canonical name directly.
constexpr char SERVICES_KEY[] = "System\\CurrentControlSet\\Services\\";

// What an open handle stands for. The manager flag separates the two kinds: OpenServiceA takes
// only manager handles, and ServiceHandle refuses them.
struct ScObject {
    bool manager = false;
    std::string service; // canonical name, for a service handle
    // Fixed when the handle is opened; ServiceHandle tests it on each use, so a right not asked
    // for at the open is denied later.
    DWORD access = 0;
};

// The part of a service's state that lives in memory only. Start type, service type and error
// control are in the registry and are read again whenever they are needed.
struct RunState {
    DWORD currentState = SERVICE_STOPPED;
    // Raised by StartServiceA, as stops is by ControlService. SetMachineService changes the state
    // without touching either count.
    int starts = 0;
    int stops = 0;
};

// State shared by all the calls below. Run states and handles belong to one machine and are
// dropped together when Current sees another one open.
struct ServiceManager {
    // Not recursive: a function that takes it must not call another that does, such as Granted or
    // MachineService. Helpers that are handed a ServiceManager& expect it to be held already.
    std::mutex lock;
    std::string machineDir; // the machine the state below belongs to
    bool access = true;
    std::map<std::string, RunState> running; // by canonical name, once first seen
    std::map<uintptr_t, ScObject> handles;
    // Goes up by 4 per handle (0x5C000010, 0x5C000014, ...) and is not reset with the machine, so
    // a handle from an earlier machine does not match a newer one.
    uintptr_t nextHandle = 0x5C000010;
};

// Allocated once and never deleted, so calls made while the process is shutting down still find a
// live mutex and live maps.
ServiceManager& Manager() {
    static ServiceManager* m = new ServiceManager;
    return *m;
}

// The services this machine's system has: the wireless configuration service on NT 5.1 and 5.2.
bool SystemHasService(const std::string& canonical) {
    // Exact comparison, unlike Canonical's: the name has to be in canonical form by the time it
    // gets here.
    if (canonical != qxhost::WZC_SERVICE)
        return false;
    long platform = qxhost::MachineSettingInt("windows", "platform", 2);
    long major = qxhost::MachineSettingInt("windows", "major", 5);
    long minor = qxhost::MachineSettingInt("windows", "minor", 1);
    return platform == 2 && major == 5 && (minor == 1 || minor == 2);
}

// The canonical name of `name` (letter case ignored), or "" when no such service exists.
std::string Canonical(const char* name) {
    if (name && strcasecmp(name, qxhost::WZC_SERVICE) == 0 && SystemHasService(qxhost::WZC_SERVICE))
        return qxhost::WZC_SERVICE;
    return "";
}

// Gives defaultValue when the key or value is missing, or when the value is not a four-byte
// REG_DWORD. A caller can pass a number that is no valid setting to find out whether the value
// exists, as Run does.
DWORD ReadConfig(const std::string& service, const char* value, DWORD defaultValue) {
    HKEY key = nullptr;
    std::string path = SERVICES_KEY + service;
    DWORD data = defaultValue, size = sizeof(data), type = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        // A failed or mistyped read may already have written into data, so the default is put back
        // instead of trusting what is there.
        if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
                ERROR_SUCCESS ||
            type != REG_DWORD || size != sizeof(data))
            data = defaultValue;
        RegCloseKey(key);
    }
    return data;
}

// Creates the service's key when it is not there yet, so the first write for a service needs no
// preparation. False when either the key or the value could not be written.
bool WriteConfig(const std::string& service, const char* value, DWORD data) {
    HKEY key = nullptr;
    std::string path = SERVICES_KEY + service;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    LONG error = RegSetValueExA(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                                sizeof(data));
    RegCloseKey(key);
    return error == ERROR_SUCCESS;
}

// The state of the open machine, made afresh when another machine opened. Called with the lock.
ServiceManager& Current() {
    // The machine has to be open before its directory is compared, as that directory decides
    // whether the state kept here still applies.
    qxhost::MachineEnsureOpen();
    ServiceManager& m = Manager();
    if (m.machineDir != qxhost::MachineDir()) {
        m.machineDir = qxhost::MachineDir();
        m.access = true;
        m.running.clear();
        // Handles go along with the run states: each service handle was opened after Run had
        // recorded its service, and clearing just one map would break that.
        m.handles.clear();
    }
    return m;
}

// The run state of an existing service: first seen, it runs when it starts automatically, as
// the machine's boot would have started it. Its configuration gets its defaults in the registry.
RunState& Run(ServiceManager& m, const std::string& service) {
    // Once recorded, the state no longer follows the registry: a later change of Start does not
    // start or stop the service. The reference returned stays good while other services are added,
    // since map nodes do not move, but not past a clear in Current.
    auto it = m.running.find(service);
    if (it != m.running.end())
        return it->second;
    // 0xFFFFFFFF stands for "no Start value". Only then are the three defaults written; a service
    // that already has a Start value keeps its configuration as it is.
    if (ReadConfig(service, "Start", 0xFFFFFFFF) == 0xFFFFFFFF) {
        WriteConfig(service, "Start", SERVICE_AUTO_START);
        WriteConfig(service, "Type", SERVICE_WIN32_SHARE_PROCESS);
        WriteConfig(service, "ErrorControl", SERVICE_ERROR_NORMAL);
    }
    RunState state;
    // Start values run from boot (0) through system (1), automatic (2) and manual (3) to disabled
    // (4), so the comparison makes 0 to 2 running and 3 and 4 stopped.
    state.currentState = ReadConfig(service, "Start", SERVICE_AUTO_START) <= SERVICE_AUTO_START
                             ? SERVICE_RUNNING
                             : SERVICE_STOPPED;
    return m.running.emplace(service, state).first->second;
}

SC_HANDLE NewHandle(ServiceManager& m, ScObject object) {
    uintptr_t value = m.nextHandle;
    m.nextHandle += 4;
    m.handles.emplace(value, std::move(object));
    return reinterpret_cast<SC_HANDLE>(value);
}

// Null for a handle that was never given out, was closed or belonged to an earlier machine. The
// pointer is good only until the handle is erased, so use it under the lock.
ScObject* Find(ServiceManager& m, SC_HANDLE h) {
    auto it = m.handles.find(reinterpret_cast<uintptr_t>(h));
    return it == m.handles.end() ? nullptr : &it->second;
}

// A service handle with `right`; sets the error and answers null otherwise.
ScObject* ServiceHandle(ServiceManager& m, SC_HANDLE h, DWORD right) {
    ScObject* o = Find(m, h);
    if (!o || o->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // All requested bits must be present, not just one of them. The handle's kind is checked
    // first, so a manager handle gives ERROR_INVALID_HANDLE whatever its access.
    if ((o->access & right) != right) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return o;
}

void FillStatus(const std::string& service, const RunState& run, LPSERVICE_STATUS status) {
    // Clears the exit codes, checkpoint and wait hint, which stay zero; the three fields set below
    // are the only ones with content.
    memset(status, 0, sizeof(*status));
    status->dwServiceType = ReadConfig(service, "Type", SERVICE_WIN32_SHARE_PROCESS);
    status->dwCurrentState = run.currentState;
    status->dwControlsAccepted = run.currentState == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
}

// Access a handle may be given: the generic rights fold into the specific ones.
DWORD Specific(DWORD access, DWORD all) {
    // GENERIC_ALL adds every bit of `all` to the mask; other bits pass through as given. An
    // OpenServiceA call with GENERIC_ALL thus passes each later check in ServiceHandle.
    if (access & GENERIC_ALL)
        access |= all;
    return access;
}

// The services are the server's when the machine has one: one state for all its processes.
bool Served() {
    qxhost::MachineEnsureOpen();
    return qxserver::IsClient();
}

// Whether this process has rights to the service control manager: its own, not the machine's.
bool Granted() {
    ServiceManager& m = Manager();
    std::lock_guard<std::mutex> guard(m.lock);
    return Current().access;
}

} // namespace

namespace qxhost {

// An unknown name gives back an untouched ServiceInfo. For a known one, asking is enough to make
// Run record its state and write any missing defaults to the registry.
ServiceInfo MachineService(const std::string& name) {
    if (Served())
        return remote::MachineService(name);
    ServiceManager& m = Manager();
    std::lock_guard<std::mutex> guard(m.lock);
    Current();
    ServiceInfo info;
    std::string service = Canonical(name.c_str());
    if (service.empty())
        return info;
    const RunState& run = Run(m, service);
    info.exists = true;
    info.currentState = run.currentState;
    info.startType = ReadConfig(service, "Start", SERVICE_AUTO_START);
    info.serviceType = ReadConfig(service, "Type", SERVICE_WIN32_SHARE_PROCESS);
    info.errorControl = ReadConfig(service, "ErrorControl", SERVICE_ERROR_NORMAL);
    info.starts = run.starts;
    info.stops = run.stops;
    return info;
}

bool SetMachineService(const std::string& name, DWORD currentState, DWORD startType) {
    if (Served())
        return remote::SetMachineService(name, currentState, startType);
    ServiceManager& m = Manager();
    std::lock_guard<std::mutex> guard(m.lock);
    Current();
    std::string service = Canonical(name.c_str());
    if (service.empty())
        return false;
    // Run has to come before the Start value is written: it takes a present Start as a sign that
    // the service is configured, and would then leave Type and ErrorControl without their
    // defaults.
    Run(m, service).currentState = currentState;
    return WriteConfig(service, "Start", startType);
}

void SetServiceManagerAccess(bool granted) {
    ServiceManager& m = Manager();
    std::lock_guard<std::mutex> guard(m.lock);
    // Current comes first because it sets access back to true for a newly opened machine; the
    // setting therefore lasts only as long as that machine stays open.
    Current().access = granted;
}

// Counts manager and service handles alike, which makes it drop back to its earlier value once
// everything opened has been closed.
size_t ServiceHandleCount() {
    if (Served())
        return remote::ServiceHandleCount();
    ServiceManager& m = Manager();
    std::lock_guard<std::mutex> guard(m.lock);
    return Current().handles.size();
}

// The caller passes in whether access is granted, so this function does not look at the process's
// own flag. Names are checked first: a bad machine or database name is reported even to a process
// without rights.
SC_HANDLE svc::OpenManager(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess,
                           bool granted) {
    ServiceManager& m = Manager();
    std::lock_guard<std::mutex> guard(m.lock);
    Current();
    // Only the local machine ("" or null; "\\NAME" names another computer).
    if (lpMachineName && lpMachineName[0] != '\0') {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (lpDatabaseName && strcasecmp(lpDatabaseName, SERVICES_ACTIVE_DATABASEA) != 0) {
        SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
        return nullptr;
    }
    if (!granted) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    ScObject o;
    o.manager = true;
    o.access = Specific(dwDesiredAccess, SC_MANAGER_ALL_ACCESS);
    return NewHandle(m, o);
}

} // namespace qxhost

// Granted takes and releases the lock while the arguments are evaluated, before OpenManager takes
// it. Calling it inside OpenManager would lock the same mutex twice.
extern "C" SC_HANDLE WINAPI OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName,
                                           DWORD dwDesiredAccess) {
    if (Served())
        return qxhost::remote::OpenSCManager(lpMachineName, lpDatabaseName, dwDesiredAccess,
                                             Granted());
    return qxhost::svc::OpenManager(lpMachineName, lpDatabaseName, dwDesiredAccess, Granted());
}

extern "C" SC_HANDLE WINAPI OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName,
                                         DWORD dwDesiredAccess) {
    if (Served())
        return qxhost::remote::OpenService(hSCManager, lpServiceName, dwDesiredAccess);
    ServiceManager& m = Manager();
    std::lock_guard<std::mutex> guard(m.lock);
    Current();
    ScObject* manager = Find(m, hSCManager);
    if (!manager || !manager->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!lpServiceName || lpServiceName[0] == '\0') {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    std::string service = Canonical(lpServiceName);
    if (service.empty()) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    // Called for its effect: the service's run state and default configuration exist from the
    // first open, before any call through the new handle can change Start.
    Run(m, service);
    ScObject o;
    o.service = service;
    o.access = Specific(dwDesiredAccess, SERVICE_ALL_ACCESS);
    return NewHandle(m, o);
}

extern "C" BOOL WINAPI QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
    if (Served())
        return qxhost::remote::ServiceCall(hService, qxhost::svc::OP_QUERY, lpServiceStatus);
    ServiceManager& m = Manager();
    std::lock_guard<std::mutex> guard(m.lock);
    Current();
    ScObject* o = ServiceHandle(m, hService, SERVICE_QUERY_STATUS);
    if (!o)
        return FALSE;
    // Checked after the handle, so a bad handle together with a null status gives
    // ERROR_INVALID_HANDLE.
    if (!lpServiceStatus) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FillStatus(o->service, Run(m, o->service), lpServiceStatus);
    return TRUE;
}

extern "C" BOOL WINAPI StartServiceA(SC_HANDLE hService, DWORD, LPCSTR*) {
    if (Served())
        return qxhost::remote::ServiceCall(hService, qxhost::svc::OP_START, nullptr);
    ServiceManager& m = Manager();
    std::lock_guard<std::mutex> guard(m.lock);
    Current();
    ScObject* o = ServiceHandle(m, hService, SERVICE_START);
    if (!o)
        return FALSE;
    RunState& run = Run(m, o->service);
    // Comes before the running check: a service that was disabled while running answers
    // ERROR_SERVICE_DISABLED, not ERROR_SERVICE_ALREADY_RUNNING.
    if (ReadConfig(o->service, "Start", SERVICE_AUTO_START) == SERVICE_DISABLED) {
        SetLastError(ERROR_SERVICE_DISABLED);
        return FALSE;
    }
    // Anything but stopped counts as running here, including a pending or paused state put in by
    // SetMachineService.
    if (run.currentState != SERVICE_STOPPED) {
        SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
        return FALSE;
    }
    run.currentState = SERVICE_RUNNING; // the service comes up at once
    ++run.starts;
    return TRUE;
}

extern "C" BOOL WINAPI ControlService(SC_HANDLE hService, DWORD dwControl,
                                      LPSERVICE_STATUS lpServiceStatus) {
    if (Served())
        return qxhost::remote::ServiceCall(hService, qxhost::svc::OP_CONTROL, lpServiceStatus,
                                           dwControl);
    ServiceManager& m = Manager();
    std::lock_guard<std::mutex> guard(m.lock);
    Current();
    // Each control needs its own right: a handle opened with SERVICE_STOP alone can stop the
    // service but not interrogate it. Codes other than these two need SERVICE_PAUSE_CONTINUE, so
    // without it they end in ERROR_ACCESS_DENIED before the switch is reached.
    DWORD right = dwControl == SERVICE_CONTROL_STOP          ? SERVICE_STOP
                  : dwControl == SERVICE_CONTROL_INTERROGATE ? SERVICE_INTERROGATE
                                                             : SERVICE_PAUSE_CONTINUE;
    ScObject* o = ServiceHandle(m, hService, right);
    if (!o)
        return FALSE;
    if (!lpServiceStatus) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RunState& run = Run(m, o->service);
    switch (dwControl) {
    case SERVICE_CONTROL_STOP:
        if (run.currentState == SERVICE_STOPPED) {
            SetLastError(ERROR_SERVICE_NOT_ACTIVE);
            return FALSE;
        }
        run.currentState = SERVICE_STOPPED; // the service goes down at once
        ++run.stops;
        // Filled after the change, so the caller sees SERVICE_STOPPED and no accepted controls.
        // The failing paths leave the caller's structure untouched.
        FillStatus(o->service, run, lpServiceStatus);
        return TRUE;
    case SERVICE_CONTROL_INTERROGATE:
        if (run.currentState == SERVICE_STOPPED) {
            SetLastError(ERROR_SERVICE_NOT_ACTIVE);
            return FALSE;
        }
        FillStatus(o->service, run, lpServiceStatus);
        return TRUE;
    default:
        // The service accepts only the stop.
        SetLastError(dwControl == SERVICE_CONTROL_PAUSE || dwControl == SERVICE_CONTROL_CONTINUE
                         ? ERROR_INVALID_SERVICE_CONTROL
                         : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
}

extern "C" BOOL WINAPI ChangeServiceConfigA(SC_HANDLE hService, DWORD dwServiceType,
                                            DWORD dwStartType, DWORD dwErrorControl, LPCSTR, LPCSTR,
                                            LPDWORD, LPCSTR, LPCSTR, LPCSTR, LPCSTR) {
    if (Served())
        return qxhost::remote::ServiceCall(hService, qxhost::svc::OP_CONFIG, nullptr, dwServiceType,
                                           dwStartType, dwErrorControl);
    ServiceManager& m = Manager();
    std::lock_guard<std::mutex> guard(m.lock);
    Current();
    ScObject* o = ServiceHandle(m, hService, SERVICE_CHANGE_CONFIG);
    if (!o)
        return FALSE;
    Run(m, o->service);
    // A service of a program process starts neither at boot nor with the system.
    bool typeOk = dwServiceType == SERVICE_NO_CHANGE ||
                  dwServiceType == SERVICE_WIN32_OWN_PROCESS ||
                  dwServiceType == SERVICE_WIN32_SHARE_PROCESS ||
                  dwServiceType == (SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS) ||
                  dwServiceType == (SERVICE_WIN32_SHARE_PROCESS | SERVICE_INTERACTIVE_PROCESS);
    bool startOk = dwStartType == SERVICE_NO_CHANGE ||
                   (dwStartType >= SERVICE_AUTO_START && dwStartType <= SERVICE_DISABLED);
    bool errorOk = dwErrorControl == SERVICE_NO_CHANGE || dwErrorControl <= SERVICE_ERROR_CRITICAL;
    // All three settings are judged before any is written, so one bad argument leaves the whole
    // configuration as it was.
    if (!typeOk || !startOk || !errorOk) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dwServiceType != SERVICE_NO_CHANGE)
        WriteConfig(o->service, "Type", dwServiceType);
    // Affects later starts only: setting SERVICE_DISABLED on a running service leaves it running
    // until it is stopped, after which StartServiceA refuses it.
    if (dwStartType != SERVICE_NO_CHANGE)
        WriteConfig(o->service, "Start", dwStartType);
    if (dwErrorControl != SERVICE_NO_CHANGE)
        WriteConfig(o->service, "ErrorControl", dwErrorControl);
    return TRUE;
}

extern "C" BOOL WINAPI CloseServiceHandle(SC_HANDLE hSCObject) {
    if (Served())
        return qxhost::remote::CloseServiceHandle(hSCObject);
    ServiceManager& m = Manager();
    std::lock_guard<std::mutex> guard(m.lock);
    Current();
    // Takes both kinds of handle. Closing a manager handle leaves the service handles opened
    // through it usable, as each has its own entry; closing the same handle twice fails the second
    // time.
    if (m.handles.erase(reinterpret_cast<uintptr_t>(hSCObject)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
