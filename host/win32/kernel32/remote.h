// kernel32 for a process whose machine is served (server/client.h): the global atoms, the named
// mutexes and events, and the devices (the driver channel) are the server's. Each function here
// sends its request and returns as the function it stands for, the last error set; the ones in
// atoms.cpp, sync.cpp and device.cpp hand over to them when the process is a client. A server
// that has ended fails them with ERROR_BROKEN_PIPE (devices: ERROR_DEVICE_NOT_CONNECTED, as
// after a surprise removal).
#pragma once
#include <windows.h>

#include "handles.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qxhost::remote {

// A kernel object of the server: the process's handle to it names the server's handle, which is
// closed in the server when this one goes. Waits on one are served by the server (one object at
// a time).
class ServerObject final : public KernelObject {
public:
    enum class Type { Mutex, Event, Device };
    ServerObject(Type type, uint64_t value) : type_(type), value_(value) {}
    ~ServerObject() override;
    Type Kind() const { return type_; }
    uint64_t Value() const { return value_; }

private:
    const Type type_;
    const uint64_t value_;
};

// The server object behind `h`, or null (the last error is left alone when `h` is a handle of
// this process's own).
std::shared_ptr<ServerObject> ServerObjectOf(HANDLE h);

ATOM GlobalAddAtom(LPCSTR name);
ATOM GlobalFindAtom(LPCSTR name);
ATOM GlobalDeleteAtom(ATOM atom);
// The name of a string atom; false (last error set) when there is none.
bool GlobalGetAtomName(ATOM atom, std::string* name);

HANDLE CreateMutex(BOOL initialOwner, LPCSTR name);
BOOL ReleaseMutex(const ServerObject& mutex);
HANDLE CreateEvent(BOOL manualReset, BOOL initialState, LPCSTR name);
// 0 SetEvent, 1 ResetEvent, 2 PulseEvent.
BOOL EventAction(const ServerObject& event, uint32_t action);
DWORD Wait(const ServerObject& object, DWORD milliseconds);

// CreateFileA of a device the process does not have itself ("\\.\NAME").
HANDLE OpenDevice(LPCSTR path, DWORD desiredAccess, DWORD shareMode);
BOOL DeviceControl(const ServerObject& device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                   DWORD outSize, LPDWORD returned);

} // namespace qxhost::remote
