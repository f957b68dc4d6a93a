// Fault switches of the emulated controller: what a test makes go wrong on the wire, per
// direction and per message kind, armed at any state.
#pragma once
#include <cstdint>
#include <optional>

namespace qxsim {

enum class Direction {
    ToDevice, // control OUT and bulk OUT (host to controller)
    ToHost,   // control IN and bulk IN (controller to host)
};

// Which messages a fault applies to.
enum class MessageClass {
    Any,       // every control transfer and bulk message of the direction
    Control,   // control transfers (descriptors, memory writes, CPU control, start and stop)
    Data,      // bulk messages of kind 1
    Sequenced, // bulk messages of kind 2
    KeepAlive, // bulk messages of kind 32
};

enum class FaultAction {
    Drop,      // the transfer completes but the message is lost
    Duplicate, // the message arrives twice
    Delay,     // the message arrives `delayNs` later (later messages of the direction wait
               // behind it); ignored for control transfers, which cannot be held
    Corrupt,   // byte `corruptOffset` (clamped to the message) is inverted
    Stall,     // the transfer stalls; a bulk endpoint stays halted until its pipe is reset
    Silent,    // the device does not answer the transfer (the bus times it out)
    Unplug,    // the device is pulled out at this message: this and every later transfer
               // reports the device gone, as after UsbController::Unplug (surprise removal)
};

struct Fault {
    FaultAction action = FaultAction::Drop;
    Direction direction = Direction::ToHost;
    MessageClass messages = MessageClass::Any;
    // Only bulk messages whose record has this type (control transfers: this bRequest).
    std::optional<uint16_t> type;
    uint32_t skip = 0;  // matching messages let through before the fault starts
    uint32_t times = 1; // matching messages it applies to; 0 = until cleared
    uint64_t delayNs = 0;
    size_t corruptOffset = 8; // default: the header check, which the receiver verifies
};

} // namespace qxsim
