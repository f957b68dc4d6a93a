// Compatibility ranges of the components as CompatibilityRangeBuffer typed buffers
// (qx_typed.h), the library's own supplier range, and the verdict of QXDAICompatibilityGet on
// whether a caller, this library and the driver belong together.
//
// A range record is {L, T, role, interface id, Num triples of (variant, bottom, top)}; the
// readers ask for L = 63, room for 20 triples, and take the role from the answer.
#pragma once
#include <windows.h>

#include <stdint.h>

#include "qx_ltv.h"
#include "qx_typed.h"

extern "C" {
__declspec(dllexport) int WINAPI QXPRISupRangeGet(CompatibilityRangeBuffer* Val);
__declspec(dllexport) int WINAPI QXHSISupRangeGet(CompatibilityRangeBuffer* Val);
__declspec(dllexport) int WINAPI QXMFISupRangeGet(CompatibilityRangeBuffer* Val);
__declspec(dllexport) int WINAPI QXCFISupRangeGet(CompatibilityRangeBuffer* Val);
__declspec(dllexport) int WINAPI QXSTASupRangeGet(CompatibilityRangeBuffer* Val);
__declspec(dllexport) int WINAPI QXDRVSupRangeGet(CompatibilityRangeBuffer* Val);
__declspec(dllexport) int WINAPI QXUBISupRangeGet(CompatibilityRangeBuffer* Val);
__declspec(dllexport) int WINAPI QXUDISupRangeGet(CompatibilityRangeBuffer* Val);
__declspec(dllexport) int WINAPI QXMFIActRangesGet(CompatibilityRangeBuffer* Val);
__declspec(dllexport) int WINAPI QXCFIActRangesPRIGet(CompatibilityRangeBuffer* Val);
__declspec(dllexport) int WINAPI QXCFIActRangesSTAGet(CompatibilityRangeBuffer* Val);
__declspec(dllexport) int WINAPI QXDRVActRangesPRIGet(CompatibilityRangeBuffer* Val);
__declspec(dllexport) int WINAPI QXDRVActRangesSTAGet(CompatibilityRangeBuffer* Val);
__declspec(dllexport) int WINAPI QXDRVActRangesHSIGet(CompatibilityRangeBuffer* Val);
__declspec(dllexport) int WINAPI QXDRVActRangesUBIGet(CompatibilityRangeBuffer* Val);
__declspec(dllexport) int WINAPI QXDRVActRangesUDIGet(CompatibilityRangeBuffer* Val);
__declspec(dllexport) int WINAPI QXUBIActRangesUDIGet(CompatibilityRangeBuffer* Val);
__declspec(dllexport) int WINAPI QXDRVActRangesAPFGet(CompatibilityRangeBuffer* Val);
__declspec(dllexport) int WINAPI QXDAISupRangeGet(CompatibilityRangeBuffer* Val);
// Mode: nonzero when the caller's character mode (ANSI or Unicode) differs from the library's.
__declspec(dllexport) int WINAPI QXDAICompatibilityGet(CompatibilityRangeBuffer* Val, int Mode);
}

// The library's supplier range: role supplier, interface 7, variant 1 versions 2..2.
CompatibilityRangeBuffer DaiSupplierRange();

// Reads the range record of `type` into Val and validates what arrived.
int QXCompatibilityRangeBufferGet(CompatibilityRangeBuffer* Val, uint16_t type);
// Answer -> buffer. An element count outside 1..20 leaves the buffer as it was; otherwise Num,
// role, id and the Num triples are stored (zero-extended) and the buffer is validated.
int CompatibilityRangeLtvToBuffer(CompatibilityRangeBuffer* Val, const Ltv* record);
// Buffer -> record {L = 3 Num + 3, role, id, triples} in a block of `capacityL`; T is left as
// the caller set it. Refuses a buffer that is not valid or does not fit.
int CompatibilityRangeBufferToLtv(Ltv* record, uint16_t capacityL,
                                  const CompatibilityRangeBuffer* Val);
// QX_SUCCESS, or QX_INVALID_PARAMETER naming the first failed test (CompatibilityRangeFault).
int ValidCompatibilityRangeBuffer(const CompatibilityRangeBuffer* Val);
// Both buffers valid and the supplier suits the actor (CompatRangeCheck): QX_COMPATIBLE; a
// valid pair that does not meet: QX_INCOMPATIBLE; a refused buffer: QX_INVALID_PARAMETER.
int QXCompatibilityCheck(const CompatibilityRangeBuffer* ActBuf,
                         const CompatibilityRangeBuffer* SupBuf);
