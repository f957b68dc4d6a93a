/*
 * Turns a payload into the bytes of one bulk message and back, and a record into a payload and
 * back. A sender encodes the record and then frames the result; a receiver parses the frame and
 * then decodes the payload it points to. No state is kept between calls.
 */
#include "frame.h"

#include <algorithm>

namespace qxsim {

uint16_t FrameCheck(const uint8_t* header) {
    uint16_t check = 0;
    for (int i = 0; i < 8; ++i)
        check = static_cast<uint16_t>(check * 2 + header[i]);
    return check;
}

// 54 (0x36) payload bytes plus 10 of header would fill a 64-byte packet, so 65 are sent; likewise
// 118 gives 129.
size_t TransferLength(size_t payloadLength) {
    return payloadLength + FRAME_HEADER_BYTES + ((payloadLength & 0x3F) == 0x36 ? 1 : 0);
}

std::vector<uint8_t> BuildFrame(uint8_t seq, uint8_t ack, uint8_t kind, const uint8_t* payload,
                                size_t payloadLength) {
    payloadLength = std::min<size_t>(payloadLength, 0xFFFF);
    std::vector<uint8_t> bytes(TransferLength(payloadLength), 0);
    bytes[0] = FRAME_MAGIC_0;
    bytes[1] = FRAME_MAGIC_1;
    bytes[2] = seq & 0x7F;
    bytes[3] = ack;
    bytes[4] = kind;
    bytes[5] = 0;
    Put16(&bytes[6], static_cast<uint16_t>(payloadLength));
    // Must follow the length, which lies within the checked bytes 0-7.
    Put16(&bytes[8], FrameCheck(bytes.data()));
    if (payloadLength)
        std::copy(payload, payload + payloadLength, bytes.begin() + FRAME_HEADER_BYTES);
    return bytes;
}

FrameError ParseFrame(const uint8_t* data, size_t length, Frame* frame) {
    if (length < FRAME_HEADER_BYTES)
        return FrameError::TooShort;
    if (data[0] != FRAME_MAGIC_0 || data[1] != FRAME_MAGIC_1)
        return FrameError::BadMagic;
    if (Get16(data + 8) != FrameCheck(data))
        return FrameError::BadCheck;
    const size_t payloadLength = Get16(data + 6);
    // Either length passes, as the filler byte may be there. The payload points into `data`, which
    // must outlive the frame.
    if (length != payloadLength + FRAME_HEADER_BYTES &&
        length != payloadLength + FRAME_HEADER_BYTES + 1)
        return FrameError::BadLength;
    frame->seq = data[2];
    frame->ack = data[3];
    frame->kind = data[4];
    frame->payload = data + FRAME_HEADER_BYTES;
    frame->payloadLength = payloadLength;
    return FrameError::None;
}

std::vector<uint8_t> EncodeRecord(const Record& record) {
    const size_t words = std::min<size_t>(record.value.size(), 0xFFFE);
    std::vector<uint8_t> bytes(4 + 2 * words);
    Put16(&bytes[0], static_cast<uint16_t>(words + 1));
    Put16(&bytes[2], record.type);
    for (size_t i = 0; i < words; ++i)
        Put16(&bytes[4 + 2 * i], record.value[i]);
    return bytes;
}

bool DecodeRecord(const uint8_t* payload, size_t length, Record* record) {
    if (length < 4)
        return false;
    const size_t l = Get16(payload);
    // L = 3 needs 2 * 3 + 2 = 8 bytes: the L word, the type and two values. Bytes after the record
    // are ignored.
    if (l == 0 || 2 * l + 2 > length)
        return false;
    record->type = Get16(payload + 2);
    record->value.resize(l - 1);
    for (size_t i = 0; i + 1 < l; ++i)
        record->value[i] = Get16(payload + 4 + 2 * i);
    return true;
}

} // namespace qxsim
