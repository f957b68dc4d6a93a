/*
 * Answers a host's control and bulk transfers from in-memory state, with switches that make a
 * transfer fail on demand. Control replies go through one helper that trims them to the length the
 * host asked for. SET_INTERFACE stores the alternate setting, which later decides which IN
 * endpoint is announced when a message is queued. BulkOut feeds that same queue and BulkIn drains
 * it in order, one message per call. The noResponse switch is tested ahead of the other switches
 * and the queue, so it uses up neither.
 */
#include "loopback_device.h"

#include <algorithm>
#include <cstring>

using qxusb::SetupPacket;
using qxusb::TransferResult;

namespace {

// Interface 0: alternate setting 0 with bulk 0x81/0x01, alternate setting 1 with 0x82/0x02.
const uint8_t CONFIG[LoopbackDevice::CONFIG_LENGTH] = {
    9, 2, 55,   0, 1,  1,    0, 0x80, 50, // configuration
    9, 4, 0,    0, 2,  0xFF, 0, 0,    0,  // interface 0, alternate 0
    7, 5, 0x81, 2, 64, 0,    0,           //   bulk IN
    7, 5, 0x01, 2, 64, 0,    0,           //   bulk OUT
    9, 4, 0,    1, 2,  0xFF, 0, 0,    0,  // interface 0, alternate 1
    7, 5, 0x82, 2, 64, 0,    0,           //   bulk IN
    7, 5, 0x02, 2, 64, 0,    0,           //   bulk OUT
};

// The host may ask for less than exists: a 9-byte read of the configuration returns just its
// header, whose total of 55 tells it how much to request next. The buffer must hold the smaller of
// size and wLength.
TransferResult Give(const uint8_t* bytes, size_t size, const SetupPacket& setup, uint8_t* data,
                    size_t* actual) {
    *actual = std::min<size_t>(size, setup.wLength);
    // With nothing to copy, data may be null, which memcpy does not allow even for zero bytes.
    if (*actual != 0)
        memcpy(data, bytes, *actual);
    return TransferResult::Ok;
}

} // namespace

void LoopbackDevice::Offer(std::vector<uint8_t> message) {
    // Queue before signalling, so that a port which reads from inside InReady finds the message.
    // Without a port the message just waits for a BulkIn.
    messages_.push_back(std::move(message));
    if (port != nullptr)
        port->InReady(alternate == 1 ? 0x82 : 0x81);
}

TransferResult LoopbackDevice::Control(const SetupPacket& setup, uint8_t* data, size_t* actual) {
    // Recorded before any failure, so tests also see requests that went unanswered or stalled.
    controls.push_back(setup);
    if (noResponse)
        return TransferResult::NoResponse;
    // Keeps only the request type bits: 0x80 gives 0 (standard) and 0xC0 gives 0x40 (vendor).
    // Direction and recipient are ignored from here on.
    uint8_t type = setup.bmRequestType & 0x60;
    if (type == 0 && setup.bRequest == 6) { // GET_DESCRIPTOR
        switch (setup.wValue >> 8) {
        case 1: {
            const uint8_t device[18] = {18,
                                        1,
                                        0x10,
                                        1,
                                        0xFF,
                                        0xFF,
                                        0xFF,
                                        64,
                                        VENDOR_ID & 0xFF,
                                        VENDOR_ID >> 8,
                                        PRODUCT_ID & 0xFF,
                                        PRODUCT_ID >> 8,
                                        0x01,
                                        0x01,
                                        0,
                                        0,
                                        0,
                                        1};
            return Give(device, sizeof device, setup, data, actual);
        }
        case 2:
            return Give(CONFIG, sizeof CONFIG, setup, data, actual);
        case 0x41:
        case 0x42: {
            // The bytes count up from the type and wrap at 256: type 0x41 runs 0x41 to 0x54, while
            // type 0x42 reaches 0 at index 190.
            std::vector<uint8_t> bytes((setup.wValue >> 8) == 0x41 ? 20 : 254);
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = uint8_t((setup.wValue >> 8) + i);
            return Give(bytes.data(), bytes.size(), setup, data, actual);
        }
        default:
            return TransferResult::Stall;
        }
    }
    if (type == 0 && setup.bRequest == 9) { // SET_CONFIGURATION
        configuration = setup.wValue;
        return TransferResult::Ok;
    }
    if (type == 0 && setup.bRequest == 11) { // SET_INTERFACE
        alternate = setup.wValue;
        return TransferResult::Ok;
    }
    // The bound on wValue keeps the subtraction below from wrapping. A write of 4 bytes at 8190
    // stores 2 and still succeeds; one at 8192 stalls.
    if (type == 0x40 && setup.bRequest == REQ_WRITE_MEMORY && setup.wValue < memory.size()) {
        size_t n = std::min<size_t>(setup.wLength, memory.size() - setup.wValue);
        if (n != 0)
            memcpy(memory.data() + setup.wValue, data, n);
        return TransferResult::Ok;
    }
    if (type == 0x40 && setup.bRequest == REQ_READ_MEMORY && setup.wValue < memory.size())
        return Give(memory.data() + setup.wValue, memory.size() - setup.wValue, setup, data,
                    actual);
    return TransferResult::Stall;
}

TransferResult LoopbackDevice::BulkOut(uint8_t endpointAddress, const uint8_t* data,
                                       size_t length) {
    if (noResponse)
        return TransferResult::NoResponse;
    // NAKs come before the stall: with nakOuts at 2 and stallNextOut set, the calls return Nak,
    // Nak, Stall, then Ok.
    if (nakOuts > 0) {
        --nakOuts;
        return TransferResult::Nak;
    }
    if (stallNextOut) {
        stallNextOut = false;
        return TransferResult::Stall;
    }
    Offer(std::vector<uint8_t>(data, data + length));
    return TransferResult::Ok;
}

TransferResult LoopbackDevice::BulkIn(uint8_t endpointAddress, uint8_t* data, size_t capacity,
                                      size_t* actual) {
    if (noResponse)
        return TransferResult::NoResponse;
    if (messages_.empty())
        return TransferResult::Nak;
    // The whole message leaves the queue even if capacity is smaller: 100 bytes read with room for
    // 64 lose the last 36. An empty message yields Ok with zero bytes, unlike the Nak of an empty
    // queue.
    std::vector<uint8_t> message = std::move(messages_.front());
    messages_.pop_front();
    *actual = std::min(capacity, message.size());
    if (*actual != 0)
        memcpy(data, message.data(), *actual);
    return TransferResult::Ok;
}
