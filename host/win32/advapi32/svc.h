// The machine's services as the service control manager shows them: the wireless
// configuration service "WZCSVC" on Windows XP and Server 2003. Its configuration (start type,
// service type, error control) lives in the machine's registry under the Services key, as on
// Windows; whether it runs is kept for the life of the machine in the process that owns it (the
// machine's server when it has one, svc_remote.h), and a machine that opens starts its automatic
// services. Tests set the state and read what was done.
#pragma once
#include <windows.h>
#include <winsvc.h>

#include <string>

namespace qxhost {

// The wireless configuration service's name.
inline const char WZC_SERVICE[] = "WZCSVC";

struct ServiceInfo {
    bool exists = false;
    DWORD currentState = SERVICE_STOPPED;
    DWORD startType = SERVICE_AUTO_START;
    DWORD serviceType = SERVICE_WIN32_SHARE_PROCESS;
    DWORD errorControl = SERVICE_ERROR_NORMAL;
    int starts = 0; // successful StartService calls
    int stops = 0;  // successful stop controls
};

// The service `name` (letter case ignored) of the open machine; exists false when the machine's
// system has no such service.
ServiceInfo MachineService(const std::string& name);
// Sets whether it runs and its start type (written to the registry). False when the service does
// not exist.
bool SetMachineService(const std::string& name, DWORD currentState, DWORD startType);

// Whether the caller has rights to the service control manager (default yes). Without them
// OpenSCManagerA fails with ERROR_ACCESS_DENIED. Reset when another machine opens. They are the
// calling process's own, also when the machine is served.
void SetServiceManagerAccess(bool granted);

// The handles open on the machine's service control manager (managers' and services').
size_t ServiceHandleCount();

} // namespace qxhost
