// The request channel between the tools and the driver: one UilRequest per system control call,
// read by the driver from the call's output buffer and answered in place.
//
// The block's layout is the same in the 64-bit hosted build and the 32-bit Windows build: the
// connection handle is a 32-bit value the driver hands out, never a pointer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qx_ltv.h"

// The private query the tools send to the driver's device; the 4-byte input buffer of every
// call, little-endian.
inline constexpr uint32_t OID_UIL_REQUEST = 0xFF020401u;

// The control code that carries the query (a system name: kept as a macro, and left alone when
// the system's own headers have already defined it).
#ifndef IOCTL_NDIS_QUERY_GLOBAL_STATS
#define IOCTL_NDIS_QUERY_GLOBAL_STATS 0x00170002
#endif
static_assert(IOCTL_NDIS_QUERY_GLOBAL_STATS == 0x00170002, "query control code");

// Function codes (the function word).
inline constexpr uint16_t UIL_FUN_CONNECT = 0;
inline constexpr uint16_t UIL_FUN_DISCONNECT = 1;
inline constexpr uint16_t UIL_FUN_ACTION = 2;
inline constexpr uint16_t UIL_FUN_SEND_DIAG_MSG = 3;
inline constexpr uint16_t UIL_FUN_GET_INFO = 4;
inline constexpr uint16_t UIL_FUN_PUT_INFO = 5;

// Action codes (the type word of an action request).
inline constexpr uint16_t UIL_ACT_DIAGNOSE = 4; // card self-test: refused by the client
inline constexpr uint16_t UIL_ACT_SCAN = 6;
inline constexpr uint16_t UIL_ACT_BLOCK = 11;
inline constexpr uint16_t UIL_ACT_UNBLOCK = 12;
inline constexpr uint16_t UIL_ACT_RESET = 128;
inline constexpr uint16_t UIL_ACT_APPLY = 130;

// The actions a client sends; every other code is refused before anything goes to the driver.
constexpr bool UilClientAcceptsAction(int code) {
    return code == UIL_ACT_SCAN || code == UIL_ACT_BLOCK || code == UIL_ACT_UNBLOCK ||
           code == UIL_ACT_RESET || code == UIL_ACT_APPLY;
}

// Sizes of the block and of what it can carry.
inline constexpr size_t UIL_REQUEST_SIZE = 8204;
inline constexpr size_t UIL_MAX_VALUE_BYTES = 8192;
// Largest record L of a get or put: the type word plus 4096 value words.
inline constexpr uint16_t UIL_MAX_RECORD_L = 4097;
// Largest byte count of a diagnostic frame.
inline constexpr uint16_t UIL_MAX_FRAME_BYTES = 8192;
// Value words of a get that travel to the driver as parameters of the read (an offset, …).
inline constexpr uint16_t UIL_GET_PARAMETER_WORDS = 10;
// L of a connect, and of an action (the whole value area).
inline constexpr uint16_t UIL_CONNECT_L = 2;
inline constexpr uint16_t UIL_ACTION_L = 4097;

// The record area of a request: L, T and up to 4096 value words.
using UilRecord = LtvRecord<UIL_MAX_VALUE_BYTES / 2>;

struct UilRequest {
    uint32_t Handle;   // 0 in a context's first connect; then the driver's connection handle
    uint16_t Result;   // UIL_… code written by the driver
    uint16_t Function; // UIL_FUN_…
    // The record area. For an action T is the action code; for a diagnostic frame L counts
    // bytes, T is the frame type and the value holds the frame (see UilFrameBytes).
    union {
        uint8_t RecordBytes[4 + UIL_MAX_VALUE_BYTES]; // first, so that `UilRequest r{}` zeroes it
        UilRecord Record;
    };
};
static_assert(sizeof(UilRequest) == UIL_REQUEST_SIZE, "request block is 8204 bytes");
static_assert(offsetof(UilRequest, Handle) == 0);
static_assert(offsetof(UilRequest, Result) == 4);
static_assert(offsetof(UilRequest, Function) == 6);
static_assert(offsetof(UilRequest, Record) == 8);
static_assert(offsetof(UilRequest, Record.L) == 8);
static_assert(offsetof(UilRequest, Record.T) == 10);
static_assert(offsetof(UilRequest, Record.Value) == 12);

// The bytes of a diagnostic frame: the value area seen as bytes.
inline uint8_t* UilFrameBytes(UilRequest* request) {
    return request->RecordBytes + 4;
}
inline const uint8_t* UilFrameBytes(const UilRequest* request) {
    return request->RecordBytes + 4;
}
