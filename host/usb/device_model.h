// The seam between the emulated USB bus (host/usb) and the devices plugged into it (sim/).
//
// A device model answers transfers as a USB 1.1 full-speed device would. The bus calls it on
// the bus's own thread, one call at a time, and charges the bus time of each transfer on the
// machine clock; a model never calls back into the bus from inside a call except through its
// BusPort (which only records and returns). The driver side never sees this header: it reaches
// the device through IRPs with USB request blocks.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qxusb {

struct SetupPacket {
    uint8_t bmRequestType; // bit 7: device to host; bits 5-6: 0 standard, 2 vendor
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
};

enum class TransferResult {
    Ok,           // done; for IN transfers *actual holds the byte count
    Nak,          // nothing to give now (bulk IN) or not ready to take (bulk OUT): try later
    Stall,        // the endpoint refuses the request (halted until reset pipe)
    NoResponse,   // the device does not answer (a fault switch): the transfer fails on time-out
    Disconnected, // the device is gone
};

// What a model may ask of the bus it is plugged into.
class BusPort {
public:
    virtual ~BusPort() = default;
    // The machine clock, in ns.
    virtual uint64_t NowNs() const = 0;
    // The device has something for a bulk IN endpoint (the bus will offer pending IN
    // transfers again). Safe to call from any bus-thread callback.
    virtual void InReady(uint8_t endpointAddress) = 0;
    // Ask for OnTimer(cookie) at the given machine time (ns), on the bus thread.
    virtual void CallAt(uint64_t whenNs, uint64_t cookie) = 0;
};

class DeviceModel {
public:
    virtual ~DeviceModel() = default;

    // Plug (port given) and unplug (nullptr).
    virtual void Attach(BusPort* port) = 0;

    // A control transfer on endpoint 0. For device-to-host requests the model writes at most
    // setup.wLength bytes into `data` and sets *actual; for host-to-device requests `data`
    // holds setup.wLength bytes and *actual is ignored. Standard requests (GET_DESCRIPTOR,
    // SET_CONFIGURATION, SET_INTERFACE) come here too.
    virtual TransferResult Control(const SetupPacket& setup, uint8_t* data, size_t* actual) = 0;

    // One bulk OUT transfer of `length` bytes to the endpoint (address without bit 7).
    virtual TransferResult BulkOut(uint8_t endpointAddress, const uint8_t* data, size_t length) = 0;

    // One bulk IN transfer: the model gives one message of at most `capacity` bytes (a
    // message longer than the transfer is a babble: the model returns Ok with the first
    // `capacity` bytes and the rest is lost, as on the wire), or Nak when it has none.
    virtual TransferResult BulkIn(uint8_t endpointAddress, uint8_t* data, size_t capacity,
                                  size_t* actual) = 0;

    // A pipe reset from the host (clears a stall).
    virtual void ResetPipe(uint8_t endpointAddress) {}

    // A requested timer fired.
    virtual void OnTimer(uint64_t cookie) {}
};

} // namespace qxusb
