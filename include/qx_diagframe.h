// Diagnostic frames: the small LLC/SNAP frames of our own protocol with which stations of the
// adapter family test links and learn each other's names. The tools hand a whole frame to the
// driver as a diagnostic-frame request; the driver puts the diagnostic frames the card receives
// into its mailbox as CFG_QMP_FRAME records, the card's receive descriptor in front of the frame.
// The library and the Client Manager build and read the same bytes, so the layout lives here.
//
// A frame, byte offsets from its start:
//
//    0  6  destination (a station, or QMP_GROUP_ADDR)
//    6  6  source; all zero asks the library's sender to put the adapter's own address in
//   12  2  length, big-endian: the bytes after these first 14 (the transmit header)
//   14  8  QMP_OUI_SNAP; all zero asks the library's sender to put it in
//   22  1  version (0)     23  1  type (QMP_TYPE_…)     24  2  ID, low byte first
//   26  …  payload of the type
//
// No C runtime beyond <stdint.h>/<stddef.h>: any subsystem may include this.
#pragma once

#include <stddef.h>
#include <stdint.h>

// clang-format off
inline constexpr uint8_t QMP_GROUP_ADDR[6] = {0x01, 0x60, 0x1D, 0x00, 0x01, 0x00};
inline constexpr uint8_t QMP_OUI_SNAP[8]   = {0xAA, 0xAA, 0x03, 0x00, 0x60, 0x1D, 0x00, 0x01};

// ---- the frame ---------------------------------------------------------------------------------
inline constexpr size_t QMP_OFF_DEST    = 0;
inline constexpr size_t QMP_OFF_SOURCE  = 6;
inline constexpr size_t QMP_OFF_LENGTH  = 12;
inline constexpr size_t QMP_OFF_SNAP    = 14;
inline constexpr size_t QMP_OFF_VERSION = 22;
inline constexpr size_t QMP_OFF_TYPE    = 23;
inline constexpr size_t QMP_OFF_ID      = 24;
inline constexpr size_t QMP_OFF_PAYLOAD = 26;
// The transmit header: addresses and the length field; the length counts what follows it.
inline constexpr size_t QMP_TX_HEADER_BYTES = 14;
inline constexpr size_t QMP_ADDRESS_BYTES   = 6;
inline constexpr size_t QMP_SNAP_BYTES      = 8;

// Frame types.
inline constexpr uint8_t QMP_TYPE_ECHO_REQUEST      = 0;
inline constexpr uint8_t QMP_TYPE_ECHO_RESPONSE     = 1;
inline constexpr uint8_t QMP_TYPE_NAME_LIST_REQUEST = 2;
inline constexpr uint8_t QMP_TYPE_NAME_LIST         = 3;
inline constexpr uint8_t QMP_VERSION                = 0;

// Echo (link-test) request: 54 pattern bytes 0, 1, … 53 after the head.
inline constexpr size_t QMP_ECHO_PATTERN_BYTES = 54;
inline constexpr size_t QMP_ECHO_REQUEST_BYTES = QMP_OFF_PAYLOAD + QMP_ECHO_PATTERN_BYTES; // 80
// Echo response: the responder's name, then what it measured of the request it answers.
inline constexpr size_t QMP_OFF_RESP_NAME   = 26;
inline constexpr size_t QMP_NAME_BYTES      = 32;
inline constexpr size_t QMP_OFF_RESP_SIGNAL = 58;
inline constexpr size_t QMP_OFF_RESP_NOISE  = 59;
inline constexpr size_t QMP_OFF_RESP_FLOW   = 60;
inline constexpr size_t QMP_OFF_RESP_RATE   = 61;
inline constexpr size_t QMP_OFF_RESP_INFO   = 62; // 16-bit, low byte first
inline constexpr size_t QMP_ECHO_RESPONSE_BYTES = QMP_OFF_RESP_INFO + 2;
// Name-list request: the head and nothing else.
inline constexpr size_t QMP_NAME_LIST_REQUEST_BYTES = 24;
// Name list: a count byte, then that many entries of address, IPv4 address and name.
inline constexpr size_t QMP_OFF_LIST_COUNT    = 24;
inline constexpr size_t QMP_OFF_LIST_ENTRIES  = 25;
inline constexpr size_t QMP_LIST_ENTRY_BYTES  = 42;
inline constexpr size_t QMP_LIST_OFF_ADDRESS  = 0;
inline constexpr size_t QMP_LIST_OFF_IPV4     = 6;
inline constexpr size_t QMP_LIST_OFF_NAME     = 10;

// ---- the received-frame record (CFG_QMP_FRAME), offsets from the record's L word ---------------
inline constexpr size_t QMP_REC_OFF_SILENCE = 10; // the card's receive header inside its descriptor
inline constexpr size_t QMP_REC_OFF_SIGNAL  = 11;
inline constexpr size_t QMP_REC_OFF_RATE    = 12;
inline constexpr size_t QMP_REC_OFF_RXFLOW  = 13;
// The frame follows the 46 bytes of the card's receive descriptor.
inline constexpr size_t QMP_REC_OFF_FRAME   = 50;
inline constexpr size_t QMP_REC_DESCRIPTOR_BYTES = QMP_REC_OFF_FRAME - 4;

// The global frames of the library's raw frame access.
inline constexpr size_t QMP_SEND_FRAME_BYTES     = 2258;
inline constexpr size_t QMP_RECEIVE_RECORD_BYTES = 2308;
// clang-format on

static_assert(QMP_ECHO_REQUEST_BYTES == 80 && QMP_ECHO_RESPONSE_BYTES == 64);
static_assert(QMP_REC_OFF_FRAME + QMP_OFF_RESP_NAME == 76 && QMP_REC_OFF_FRAME + QMP_OFF_ID == 74);
static_assert(QMP_REC_OFF_FRAME + QMP_OFF_RESP_INFO == 112);
static_assert(QMP_SEND_FRAME_BYTES + QMP_REC_OFF_FRAME == QMP_RECEIVE_RECORD_BYTES,
              "the receive record holds the largest frame the library sends");

// The length field as it stands on the wire (big-endian), and the ID (low byte first).
constexpr uint16_t QmpLengthField(const uint8_t* frame) {
    return static_cast<uint16_t>((frame[QMP_OFF_LENGTH] << 8) | frame[QMP_OFF_LENGTH + 1]);
}
constexpr void QmpSetLengthField(uint8_t* frame, uint16_t length) {
    frame[QMP_OFF_LENGTH] = static_cast<uint8_t>(length >> 8);
    frame[QMP_OFF_LENGTH + 1] = static_cast<uint8_t>(length);
}
constexpr uint16_t QmpId(const uint8_t* frame) {
    return static_cast<uint16_t>(frame[QMP_OFF_ID] | (frame[QMP_OFF_ID + 1] << 8));
}

// Writes an 80-byte echo request: destination, source, length 66, the SNAP header (or eight
// zero bytes when `snap` is null, for the library's sender to fill), version 0, type 0, the ID
// low byte first and the pattern.
constexpr void QmpBuildEchoRequest(uint8_t* frame, const uint8_t* dest, const uint8_t* source,
                                   const uint8_t* snap, uint16_t id) {
    for (size_t i = 0; i < QMP_ADDRESS_BYTES; ++i) {
        frame[QMP_OFF_DEST + i] = dest[i];
        frame[QMP_OFF_SOURCE + i] = source != nullptr ? source[i] : 0;
    }
    QmpSetLengthField(frame, static_cast<uint16_t>(QMP_ECHO_REQUEST_BYTES - QMP_TX_HEADER_BYTES));
    for (size_t i = 0; i < QMP_SNAP_BYTES; ++i)
        frame[QMP_OFF_SNAP + i] = snap != nullptr ? snap[i] : 0;
    frame[QMP_OFF_VERSION] = QMP_VERSION;
    frame[QMP_OFF_TYPE] = QMP_TYPE_ECHO_REQUEST;
    frame[QMP_OFF_ID] = static_cast<uint8_t>(id);
    frame[QMP_OFF_ID + 1] = static_cast<uint8_t>(id >> 8);
    for (size_t i = 0; i < QMP_ECHO_PATTERN_BYTES; ++i)
        frame[QMP_OFF_PAYLOAD + i] = static_cast<uint8_t>(i);
}
