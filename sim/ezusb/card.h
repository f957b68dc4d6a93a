// The seam between the bridge firmware and the radio card behind it. The bridge hands the card
// every record request, command and transmitted frame that reaches it in order, and sends the
// card's answers and unsolicited records (received frames, information frames) to the host.
//
// Calls come on the bus thread, one at a time. A card answers a request either at once (by
// filling `answer` and returning true) or later through CardPort::SendRecord; a request it
// returns false for gets no answer now (the host times it out unless the card answers later).
#pragma once
#include "frame.h"
#include "qx_records.h"

#include <cstdint>
#include <span>

namespace qxsim {

// Record types of the transport besides the shared ones (CFG_PDA, a get carrying {0, L - 1, 0};
// CFG_CMD_NIC, the card's command; CFG_CMD_DONGLE, the controller's own command).
constexpr uint16_t REC_PDA_ANSWER = 0x0801; // the card's answer to CFG_PDA
constexpr uint16_t REC_PUT_DONE = 0x0710;   // the card's answer to a put: {type put}
constexpr uint16_t REC_TX_DATA = 0x0700;    // frame to transmit (from the host)
constexpr uint16_t REC_RX_DATA = 0x0701;    // received frame (to the host)

// Controller commands of record 0x0861 (value word 0).
constexpr uint16_t DONGLE_LED_TEST = 0x0C38;
constexpr uint16_t DONGLE_STOP = 0x0F38;

// What the card may ask of the bridge.
class CardPort {
public:
    virtual ~CardPort() = default;
    virtual uint64_t NowNs() const = 0;
    // A record for the host (a deferred answer, a received frame 0x0701, an information frame
    // 0xF1xx/0xF2xx). Dropped when the transport is not running.
    virtual void SendRecord(const Record& record) = 0;
    // OnTimer(cookie) at the given machine time; cookies are 40 bits wide.
    virtual void CallAt(uint64_t whenNs, uint64_t cookie) = 0;
};

class CardModel {
public:
    virtual ~CardModel() = default;

    // The bridge came up (after its firmware load and start request): the port stays valid
    // until PowerOff.
    virtual void PowerOn(CardPort* port) = 0;
    // The bridge stopped, was reset or unplugged; pending timers are forgotten.
    virtual void PowerOff() = 0;

    // A get (L = 1), or for 0x0800 a get with its arguments.
    virtual bool GetRecord(uint16_t type, std::span<const uint16_t> args, Record* answer) = 0;
    // A put of a whole record (every type but the commands and the transmit frame).
    virtual bool PutRecord(const Record& record, Record* answer) = 0;
    // Record 0x0860.
    virtual bool Command(const Record& command, Record* answer) = 0;
    // The value bytes of a 0x0700 message (the card's transmit format).
    virtual void TransmitFrame(std::span<const uint8_t> frame) = 0;

    virtual void OnTimer(uint64_t cookie) {}
};

} // namespace qxsim
