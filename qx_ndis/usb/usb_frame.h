// The framing of the messages between the driver and the adapter's USB controller: the 10-byte
// header with its check, the transfer length rule and the sequence arithmetic. Pure functions on
// bytes, so the receive path's checks can be tested and fuzzed without a bus.
#pragma once
#include <stddef.h>
#include <stdint.h>

constexpr uint8_t USBMSG_MAGIC0 = 0x10;
constexpr uint8_t USBMSG_MAGIC1 = 0x02;
constexpr uint8_t USBMSG_FILLER = 0x7F; // first byte of a filler message from the adapter
constexpr size_t USBMSG_HEADER_BYTES = 10;
constexpr size_t USBMSG_PAYLOAD_CAPACITY = 2048; // pooled descriptors
constexpr size_t USBMSG_READ_BYTES = 2048;       // every bulk IN transfer

// Header byte 4.
constexpr uint8_t USBMSG_KIND_DATA = 1;
constexpr uint8_t USBMSG_KIND_SEQUENCED = 2;
constexpr uint8_t USBMSG_KIND_KEEPALIVE = 32;

// Header byte 3 of adapter messages: bits 0-6 acknowledge, bit 7 asks for a retransmission.
constexpr uint8_t USBMSG_ACK_MASK = 0x7F;
constexpr uint8_t USBMSG_ACK_RETRANSMIT = 0x80;

// The check over header bytes 0-7: check = check * 2 + byte, modulo 65536.
inline uint16_t UsbHeaderCheck(const uint8_t* header) {
    uint16_t check = 0;
    for (int i = 0; i < 8; i++)
        check = (uint16_t)(check * 2 + header[i]);
    return check;
}

inline uint16_t UsbRead16(const uint8_t* p) {
    return (uint16_t)(p[0] | p[1] << 8);
}
inline void UsbWrite16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

// Bytes on the wire for a payload: no transfer may be a whole number of 64-byte packets, so a
// length that would end exactly on a packet boundary gets one filler byte.
inline size_t UsbTransferLength(size_t payloadLength) {
    size_t length = payloadLength + USBMSG_HEADER_BYTES;
    if ((payloadLength & 0x3F) == 0x36)
        length++;
    return length;
}

// Writes the header of a host message (acknowledge byte 0).
inline void UsbBuildHeader(uint8_t* header, uint8_t sequence, uint8_t kind,
                           uint16_t payloadLength) {
    header[0] = USBMSG_MAGIC0;
    header[1] = USBMSG_MAGIC1;
    header[2] = sequence;
    header[3] = 0;
    header[4] = kind;
    header[5] = 0;
    UsbWrite16(header + 6, payloadLength);
    UsbWrite16(header + 8, UsbHeaderCheck(header));
}

// The sequence after `sequence` for a sequenced message: 7 bits, and 0x7F is followed by 1
// (0 is used only right after a restart of the numbering).
inline uint8_t UsbNextSequence(uint8_t sequence) {
    uint8_t next = (uint8_t)((sequence + 1) & 0x7F);
    return next == 0 ? 1 : next;
}

// Whether a message with sequence s is still unacknowledged by an acknowledge number b while
// the next sequence to send is n: s lies in the circular range from b up to n.
inline bool UsbSequenceUnacknowledged(uint8_t s, uint8_t b, uint8_t n) {
    if (b == 0 || b == n)
        return false;
    if (b < n)
        return s >= b && s < n;
    return s >= b || s <= n;
}

enum class UsbReceiveVerdict {
    Good,      // a whole message: header, check and length agree with the transfer
    Filler,    // a filler from the adapter: discard
    Truncated, // shorter than a header, or shorter than its payload length says
    BadMagic,
    BadCheck,
    BadLength, // longer than the payload length says (beyond the one filler byte), or a
               // payload that could not fit the buffer the transfer went into
};

// Judges one bulk IN transfer of `transferred` bytes in a buffer of `capacity` bytes. The
// length the header claims is believed only when the transfer really carried it, so nothing
// past the received bytes is ever read as payload.
inline UsbReceiveVerdict UsbJudgeReceived(const uint8_t* data, size_t transferred,
                                          size_t capacity) {
    if (transferred > capacity)
        return UsbReceiveVerdict::BadLength;
    if (transferred >= 1 && data[0] == USBMSG_FILLER)
        return UsbReceiveVerdict::Filler;
    if (transferred < USBMSG_HEADER_BYTES)
        return UsbReceiveVerdict::Truncated;
    if (data[0] != USBMSG_MAGIC0 || data[1] != USBMSG_MAGIC1)
        return UsbReceiveVerdict::BadMagic;
    if (UsbRead16(data + 8) != UsbHeaderCheck(data))
        return UsbReceiveVerdict::BadCheck;
    size_t payload = UsbRead16(data + 6);
    if (payload + USBMSG_HEADER_BYTES > capacity)
        return UsbReceiveVerdict::BadLength;
    if (transferred < payload + USBMSG_HEADER_BYTES)
        return UsbReceiveVerdict::Truncated;
    if (transferred > payload + USBMSG_HEADER_BYTES + 1)
        return UsbReceiveVerdict::BadLength;
    return UsbReceiveVerdict::Good;
}
