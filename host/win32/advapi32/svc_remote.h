// The service control manager of a process whose machine is served (server/client.h): each
// function sends its request to the machine server, which runs the same function on the
// machine's one service control manager and keeps the handles it opened in the process's own
// handle table, so that one process stopping a service is seen by every other. The functions of
// svc.cpp hand over to these first thing when the process is a client. A server that has ended
// fails every call with ERROR_BROKEN_PIPE.
#pragma once
#include <windows.h>
#include <winsvc.h>

#include "svc.h"

namespace qxhost::svc {

// What a service handle is asked (KIND_SC_CALL).
enum ServiceOp : DWORD { OP_QUERY = 0, OP_START = 1, OP_CONTROL = 2, OP_CONFIG = 3 };

// OpenSCManagerA of this process's own manager for a caller with (or without) rights to it.
SC_HANDLE OpenManager(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess,
                      bool granted);

} // namespace qxhost::svc

namespace qxhost::remote {

SC_HANDLE OpenSCManager(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess,
                        bool granted);
SC_HANDLE OpenService(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess);
// QueryServiceStatus, StartServiceA, ControlService (a: the control) and ChangeServiceConfigA
// (a, b, c: service type, start type, error control).
BOOL ServiceCall(SC_HANDLE hService, svc::ServiceOp op, LPSERVICE_STATUS status, DWORD a = 0,
                 DWORD b = 0, DWORD c = 0);
BOOL CloseServiceHandle(SC_HANDLE hSCObject);

ServiceInfo MachineService(const std::string& name);
bool SetMachineService(const std::string& name, DWORD currentState, DWORD startType);
size_t ServiceHandleCount();

} // namespace qxhost::remote
