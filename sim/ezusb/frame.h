// Messages between the host and the bridge firmware on the bulk pipes: a 10-byte header, then
// one LTV record (16-bit little-endian words: L counting the type word, type, L - 1 values).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxsim {

constexpr uint8_t FRAME_MAGIC_0 = 0x10;
constexpr uint8_t FRAME_MAGIC_1 = 0x02;
constexpr size_t FRAME_HEADER_BYTES = 10;
constexpr uint8_t FILLER_BYTE = 0x7F; // first byte of a filler message, which the host drops

// Header byte 4.
constexpr uint8_t KIND_DATA = 1;
constexpr uint8_t KIND_SEQUENCED = 2;
constexpr uint8_t KIND_KEEPALIVE = 32;

// Header byte 3 in messages from the bridge: bit 7 asks the host to send again from the
// sequence in bits 0-6.
constexpr uint8_t ACK_RETRANSMIT = 0x80;

// Sequence numbers run 1..0x7F and wrap to 1; 0 marks a sender that has just restarted.
constexpr uint8_t NextSequence(uint8_t seq) {
    return seq >= 0x7F ? 1 : static_cast<uint8_t>(seq + 1);
}

// The header check over bytes 0-7: check = check * 2 + byte, modulo 65536.
uint16_t FrameCheck(const uint8_t* header);

// Bytes on the wire for a payload: one filler byte more when the transfer would otherwise end
// exactly on a 64-byte packet (payload & 0x3F == 0x36).
size_t TransferLength(size_t payloadLength);

std::vector<uint8_t> BuildFrame(uint8_t seq, uint8_t ack, uint8_t kind, const uint8_t* payload,
                                size_t payloadLength);

struct Frame {
    uint8_t seq = 0;
    uint8_t ack = 0;
    uint8_t kind = 0;
    const uint8_t* payload = nullptr;
    size_t payloadLength = 0;
};

enum class FrameError { None, TooShort, BadMagic, BadCheck, BadLength };
FrameError ParseFrame(const uint8_t* data, size_t length, Frame* frame);

// A record as the card and the bridge handle it.
struct Record {
    uint16_t type = 0;
    std::vector<uint16_t> value; // L = value.size() + 1
    bool operator==(const Record&) const = default;
};

// Payload of a message carrying `record`.
std::vector<uint8_t> EncodeRecord(const Record& record);
// The record in a payload; false when the payload holds no whole record (L = 0, or L words
// more than the payload).
bool DecodeRecord(const uint8_t* payload, size_t length, Record* record);

inline uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

} // namespace qxsim
