// The emulated USB bus: ports that device models plug into, and the bus driver behind each
// port's device object (host-internal; drivers see only the device object and URBs).
//
// A function driver sends IRP_MJ_INTERNAL_DEVICE_CONTROL requests to PortDeviceObject(port):
// IOCTL_INTERNAL_USB_SUBMIT_URB (Parameters.Others.Argument1 = the URB), ..._GET_PORT_STATUS
// (Argument1 = a ULONG for USBD_PORT_ENABLED | USBD_PORT_CONNECTED) and ..._RESET_PORT. Every
// request is pending when IoCallDriver returns (STATUS_PENDING) and is completed exactly once,
// later, on the DPC thread at DISPATCH_LEVEL — errors found at once included.
//
// URBs: GET_DESCRIPTOR_FROM_DEVICE (any type, the vendor types 0x41 and 0x42 too),
// SELECT_CONFIGURATION (fills in the interface and pipe information from the device's own
// configuration descriptor; NULL descriptor unconfigures), VENDOR/CLASS_DEVICE, _INTERFACE,
// _ENDPOINT, _OTHER requests in either direction, CONTROL_TRANSFER on the default pipe,
// BULK_OR_INTERRUPT_TRANSFER, ABORT_PIPE and the RESET_PIPE family, GET_CURRENT_FRAME_NUMBER.
//
// Timing, on the machine clock: one 1 ms full-speed frame carries at most 19 packets of 64
// bytes. A transfer is served from the first frame the bus runs after it was submitted; its
// packets take the frame's free slots in submission order (one transfer at a time per pipe, a
// control transfer costs its setup, data and status packets), and it completes at the end of
// the frame that carried its last packet. So a 4096-byte bulk OUT takes 64 packets: 4 frames.
// A bulk IN transfer that the device NAKs waits, without using slots, until the device says it
// has data (BusPort::InReady); then it takes one message, however short.
//
// Status a transfer completes with (URB status / IRP status):
//   done                        USBD_STATUS_SUCCESS / STATUS_SUCCESS
//   device stalls               USBD_STATUS_STALL_PID / STATUS_UNSUCCESSFUL (bulk: the pipe
//                               halts, later transfers get USBD_STATUS_ENDPOINT_HALTED until a
//                               reset pipe)
//   device does not answer      USBD_STATUS_DEV_NOT_RESPONDING / STATUS_UNSUCCESSFUL
//   cancelled, pipe aborted     USBD_STATUS_CANCELED / STATUS_CANCELLED
//   device unplugged            USBD_STATUS_DEVICE_GONE / STATUS_DEVICE_NOT_CONNECTED
//   bad request                 USBD_STATUS_INVALID_PARAMETER, _INVALID_PIPE_HANDLE,
//                               _INVALID_URB_FUNCTION / STATUS_INVALID_PARAMETER
//   injected "urb" fault        USBD_STATUS_INSUFFICIENT_RESOURCES /
//                               STATUS_INSUFFICIENT_RESOURCES
#pragma once
#include <wdm.h>

#include "device_model.h"

#include <cstdint>
#include <functional>

namespace qxusb {

// Plugs `model` into a new port and returns the port number (1, 2, ...). The model is called
// on the bus thread from then on; it must outlive the port's use (until Unplug).
int Plug(DeviceModel* model);

// Unplugs the device: its pending transfers complete with USBD_STATUS_DEVICE_GONE, later
// requests fail the same way, and the model is detached. The port's device object stays valid.
void Unplug(int port);

// The device object a function driver sends its requests to (the port's physical device
// object, also its next-lower device object). nullptr for an unknown port.
PDEVICE_OBJECT PortDeviceObject(int port);

// Runs `f` while no device model is being called (under the bus's own lock), so that a thread
// outside the bus can change what the models see: a person changing the air while the machine
// runs on real time. `f` may call into the models and the bus again.
void WithModelsHeld(const std::function<void()>& f);

// Bus statistics of a port: for tests and benchmarks.
struct PortStats {
    uint64_t packets = 0;   // packets carried (every kind)
    uint64_t transfers = 0; // transfers completed (every status)
    uint64_t framesWithTraffic = 0;
};
PortStats GetPortStats(int port);

constexpr uint64_t FRAME_NS = 1000000;
constexpr unsigned PACKETS_PER_FRAME = 19;
constexpr unsigned FULL_SPEED_PACKET = 64;

} // namespace qxusb
