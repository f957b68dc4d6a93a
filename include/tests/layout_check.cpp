// Compile-time checks of every shared layout and constant family. This file is compiled into
// the hosted unit tests and, on its own, by the 32-bit Windows build, so both builds must agree.
#include <stddef.h>
#include <stdint.h>

#include "qx_ltv.h"
#include "qx_ltv_alloc.h"
#include "qx_records.h"
#include "qx_status.h"
#include "qx_uil.h"

static_assert(sizeof(Ltv) == 4);
static_assert(sizeof(LtvBuffer<1>) == 6 && LtvBuffer<1>::CAPACITY_L == 2);
static_assert(sizeof(LtvBuffer<4096>) == 8196 && LtvBuffer<4096>::CAPACITY_L == UIL_MAX_RECORD_L);

static_assert(sizeof(LtvRecord<4>) == 12 && LtvRecord<4>::CAPACITY_L == 5);

// Request blocks and fixed records sit anywhere inside the structures that keep them.
struct KeepsBlocks {
    uint8_t Before;
    UilRequest First;
    LtvRecord<5> Identity;
    UilRequest Second;
    uint32_t After;
};
static_assert(offsetof(KeepsBlocks, Second) % 4 == 0);

static_assert(sizeof(UilRequest) == 8204);
static_assert(alignof(UilRequest) == 4);
static_assert(offsetof(UilRequest, Record.Value) + UIL_MAX_VALUE_BYTES == sizeof(UilRequest));
static_assert(LtvBlockBytes(UIL_MAX_RECORD_L) + 8 == sizeof(UilRequest));

// The sizes the allocators and the request block are built from.
static_assert(LtvLengthForBytes(0) == 1 && LtvLengthForBytes(5) == 4 && LtvLengthForBytes(6) == 4);
static_assert(LtvLengthForByteString(0) == 2 && LtvLengthForByteString(32) == 18);
static_assert(LtvLengthForBytes(2 * 65534) == 0xFFFF && LtvLengthForBytes(2 * 65534 + 1) == 0);
static_assert(LtvLengthForByteString(0xFFFF) == 0x8002 && LtvLengthForByteString(0x10000) == 0);
static_assert(LtvAllocBytes(9, 4) == 10, "an odd value gets its whole last word");
static_assert(LtvAllocBytes(10, 4) == 10);

// The identifier goes to the driver as these four bytes.
constexpr uint8_t OID_BYTES[] = {0x01, 0x04, 0x02, 0xFF};
static_assert(LeRead32(OID_BYTES) == OID_UIL_REQUEST);

static_assert(StatusCodeName(0)[0] == 'Q');
