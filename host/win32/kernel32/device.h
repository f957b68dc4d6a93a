// Devices of the machine: what CreateFileA on "\\.\NAME" reaches.
//
// A device endpoint (the driver's control device, a VxD, a test's scripted stand-in) registers
// under its device name. Its kernel name is "\Device\" + that name. A device registered with
// DEVICE_DOS_NAME also has a DOS name of its own pointing there, as NDIS gives each miniport on
// Windows 2000/XP and as a dynamically loaded VxD has; others are reachable only once a program
// defines a DOS name for them with DefineDosDeviceA (NT 4). Names compare without letter case.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace qxhost {

class DeviceEndpoint {
public:
    virtual ~DeviceEndpoint() = default;

    // A CreateFileA reached the device: ERROR_SUCCESS lets it open, any other code is the
    // caller's last error.
    virtual DWORD OnOpen(DWORD desiredAccess, DWORD shareMode) {
        (void)desiredAccess;
        (void)shareMode;
        return ERROR_SUCCESS;
    }

    // The last handle of one open was closed.
    virtual void OnClose() {}

    // DeviceIoControl on an open handle, on the caller's thread. `in` and `out` are the
    // caller's buffers (either may be null with a size of 0); the endpoint stays inside the
    // sizes and sets *returned (the host clamps it to outSize). ERROR_SUCCESS or the error the
    // caller sees.
    virtual DWORD OnIoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                              DWORD* returned) = 0;
};

enum : DWORD {
    DEVICE_DOS_NAME = 0x1, // the device has a DOS name equal to its device name
};

// Registers `endpoint` under `name`. False when the name is empty or already registered.
bool RegisterDeviceEndpoint(const std::string& name, std::shared_ptr<DeviceEndpoint> endpoint,
                            DWORD flags);

// Removes the device; handles still open to it fail every later call with
// ERROR_DEVICE_NOT_CONNECTED, as after a surprise removal. False when no such device.
bool UnregisterDeviceEndpoint(const std::string& name);

// The endpoint registered under `name` (letter case ignored), or null. A test that watches a
// driver's traffic re-registers a wrapper of it under the same name.
std::shared_ptr<DeviceEndpoint> DeviceEndpointByName(const std::string& name);

// Names of the registered devices, in registration order.
std::vector<std::string> DeviceEndpointNames();

// Forgets every device and every DOS name a program defined (a fresh machine).
void ResetDevices();

} // namespace qxhost
