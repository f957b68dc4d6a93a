// Range readers, the range conversions and checks, and the library's compatibility verdict.
#include "compat.h"

#include "identity.h"
#include "qx_records.h"
#include "qx_status.h"
#include "record.h"
#include "trace.h"

namespace {

// One export per range record: check, read, trace under the export's name.
int RangeExport(const char* name, CompatibilityRangeBuffer* Val, uint16_t type) {
    // The buffer is checked here as well as in QXCompatibilityRangeBufferGet, so that a refusal is
    // traced with its reason under the export's name before anything is read.
    TYPED_ENTER(name);
    if (const char* fault = TypedBufferFault(Val))
        return TYPED_LEAVE(name, fault, QX_INVALID_PARAMETER);
    return TYPED_LEAVE(name, nullptr, QXCompatibilityRangeBufferGet(Val, type));
}

void LogRange(const char* label, const CompatibilityRangeBuffer& range) {
    QXLog("%s Range:\nRole %d, Id %d\n", label, range.Role, range.Id);
    // As an unsigned number a negative Num becomes very large, and the MAX_NUM_VARIANTS bound then
    // keeps the loop inside Vbt.
    uint32_t num = static_cast<uint32_t>(range.Num);
    for (uint32_t i = 0; i < num && i < MAX_NUM_VARIANTS; ++i)
        QXLog("%d: Variant %d, Bottom %d, Top %d\n", static_cast<int>(i), range.Vbt[i].Variant,
              range.Vbt[i].Bottom, range.Vbt[i].Top);
}

void LogIdentity(const char* label, const IdentityBuffer& id) {
    QXLog("%s Identity: (C, V, M, m) = (%d, %d, %d, %d)\n", label, id.Comp, id.Variant, id.Major,
          id.Minor);
}

} // namespace

// The one place where the library's own supplier range is defined. QXDAISupRangeGet reports it and
// QXDAICompatibilityGet checks the caller against it, so a change here alters both together. Its
// single triple is variant 1 with bottom and top both 2.
CompatibilityRangeBuffer DaiSupplierRange() {
    CompatibilityRangeBuffer range{};
    range.TS = TypedHeader<CompatibilityRangeBuffer>();
    range.Role = COMP_ROLE_SUPL;
    range.Id = 7;
    range.Num = 1;
    range.Vbt[0] = {1, 2, 2};
    return range;
}

int ValidCompatibilityRangeBuffer(const CompatibilityRangeBuffer* Val) {
    TRACE_ENTER();
    // CompatibilityRangeFault returns the text of the broken rule, or null for a valid buffer, so
    // the trace can give the exact reason.
    if (const char* fault = CompatibilityRangeFault(Val))
        return TRACE_RETURN_BECAUSE(fault, QX_INVALID_PARAMETER);
    return TRACE_RETURN(QX_SUCCESS);
}

// Unpacks a range record into the caller's buffer. The record pointer is not checked and must be
// valid, with L set to the length of the answer. The buffer's header is left alone, as are the
// triples past Num.
int CompatibilityRangeLtvToBuffer(CompatibilityRangeBuffer* Val, const Ltv* record) {
    TRACE_ENTER();
    // A count out of range would leave the caller a Num it cannot trust to index its triples:
    // the buffer stays as it was.
    uint32_t num = CompatRangeNum(record->L);
    if (!(1 <= num && num <= MAX_NUM_VARIANTS))
        return TRACE_RETURN_BECAUSE("!INTERVAL (1, <=, Val->Num, <=, MAX_NUM_VARIANTS)",
                                    QX_INVALID_PARAMETER);
    // 3 Num + 2 <= L - 1: every word read below lies inside the answer.
    Val->Num = static_cast<int32_t>(num);
    Val->Role = record->Value[0];
    Val->Id = record->Value[1];
    // Two words for role and id come first, then three for each triple: triple 0 is in words 2 to
    // 4, triple 1 in words 5 to 7.
    for (uint32_t i = 0; i < num; ++i) {
        Val->Vbt[i].Variant = record->Value[2 + 3 * i];
        Val->Vbt[i].Bottom = record->Value[3 + 3 * i];
        Val->Vbt[i].Top = record->Value[4 + 3 * i];
    }
    // This check runs after the fields are filled, so a record with a good count but bad values
    // returns an error and still leaves its values in the buffer.
    return TRACE_RETURN(ValidCompatibilityRangeBuffer(Val));
}

// The reverse of CompatibilityRangeLtvToBuffer. It does not set T, so a caller that wants to send
// the record must do so itself. The record is written only after the checks have passed.
int CompatibilityRangeBufferToLtv(Ltv* record, uint16_t capacityL,
                                  const CompatibilityRangeBuffer* Val) {
    TRACE_ENTER();
    if (ValidCompatibilityRangeBuffer(Val) != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("ValidCompatibilityRangeBuffer (Val) != QX_SUCCESS",
                                    QX_INVALID_PARAMETER);
    TRACE_CHECK(record == NULL, QX_INVALID_PARAMETER);
    uint32_t num = static_cast<uint32_t>(Val->Num);
    // capacityL is the largest L the record's storage can take. Two triples need 2 + 3 * 2 = 8
    // value words, and a record too small for them is refused instead of being overrun.
    if (CompatRangeL(num) > capacityL)
        return TRACE_RETURN_BECAUSE("CompatRangeL (Val->Num) > capacityL", QX_INVALID_PARAMETER);
    // Valid buffers hold only values 0..255, so every narrowing below is exact.
    record->L = static_cast<uint16_t>(CompatRangeL(num));
    record->Value[0] = static_cast<uint16_t>(Val->Role);
    record->Value[1] = static_cast<uint16_t>(Val->Id);
    for (uint32_t i = 0; i < num; ++i) {
        record->Value[2 + 3 * i] = static_cast<uint16_t>(Val->Vbt[i].Variant);
        record->Value[3 + 3 * i] = static_cast<uint16_t>(Val->Vbt[i].Bottom);
        record->Value[4 + 3 * i] = static_cast<uint16_t>(Val->Vbt[i].Top);
    }
    return TRACE_RETURN(QX_SUCCESS);
}

int QXCompatibilityRangeBufferGet(CompatibilityRangeBuffer* Val, uint16_t type) {
    TRACE_ENTER();
    if (const char* fault = TypedBufferFault(Val))
        return TRACE_RETURN_BECAUSE(fault, QX_INVALID_PARAMETER);
    LtvBuffer<COMP_RANGE_MAX_L - 1> rec{};
    // L goes in as the room available and comes back as the length of the answer, from which the
    // number of triples is worked out. Asking for the maximum leaves room for the longest range
    // record.
    rec.Record.L = COMP_RANGE_MAX_L;
    rec.Record.T = type;
    int retval = GetRecord(&rec.Record);
    // The read's own status is passed on, and the caller's buffer has not been touched at this
    // point.
    if (retval != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("retval != QX_SUCCESS", retval);
    return TRACE_RETURN(CompatibilityRangeLtvToBuffer(Val, &rec.Record));
}

// Both buffers must be valid ranges, and then the supplier must suit the actor: a check that
// stopped at validity would call any two well-formed ranges compatible.
int QXCompatibilityCheck(const CompatibilityRangeBuffer* ActBuf,
                         const CompatibilityRangeBuffer* SupBuf) {
    TRACE_ENTER();
    // These records are built only to have both buffers validated; their contents are not used
    // afterwards. The comparison below works on the buffers themselves.
    LtvBuffer<COMP_RANGE_MAX_L - 1> act{}, sup{};
    if (CompatibilityRangeBufferToLtv(&act.Record, act.CAPACITY_L, ActBuf) != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("CompatibilityRangeBufferToLtv (&act, ActBuf) != QX_SUCCESS",
                                    QX_INVALID_PARAMETER);
    if (CompatibilityRangeBufferToLtv(&sup.Record, sup.CAPACITY_L, SupBuf) != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("CompatibilityRangeBufferToLtv (&sup, SupBuf) != QX_SUCCESS",
                                    QX_INVALID_PARAMETER);
    // CompatRangeCheck takes the supplier first, the reverse of this function's own parameter
    // order.
    if (CompatRangeCheck(*SupBuf, *ActBuf) != COMP_RANGE_COMPATIBLE)
        return TRACE_RETURN_BECAUSE("CompatRangeCheck (SupBuf, ActBuf) != COMP_RANGE_COMPATIBLE",
                                    QX_INCOMPATIBLE);
    return TRACE_RETURN(QX_COMPATIBLE);
}

// The exports from here to QXDRVActRangesAPFGet differ only in the record type. Each passes its
// own __func__, so RangeExport can trace under the right name.
extern "C" int WINAPI QXPRISupRangeGet(CompatibilityRangeBuffer* Val) {
    return RangeExport(__func__, Val, CFG_PRI_SUP_RANGE);
}
extern "C" int WINAPI QXHSISupRangeGet(CompatibilityRangeBuffer* Val) {
    return RangeExport(__func__, Val, CFG_HSI_SUP_RANGE);
}
extern "C" int WINAPI QXMFISupRangeGet(CompatibilityRangeBuffer* Val) {
    return RangeExport(__func__, Val, CFG_MFI_SUP_RANGE);
}
extern "C" int WINAPI QXCFISupRangeGet(CompatibilityRangeBuffer* Val) {
    return RangeExport(__func__, Val, CFG_CFI_SUP_RANGE);
}
extern "C" int WINAPI QXSTASupRangeGet(CompatibilityRangeBuffer* Val) {
    return RangeExport(__func__, Val, CFG_STA_SUP_RANGE);
}
extern "C" int WINAPI QXDRVSupRangeGet(CompatibilityRangeBuffer* Val) {
    return RangeExport(__func__, Val, CFG_DRV_SUP_RANGE);
}
extern "C" int WINAPI QXUBISupRangeGet(CompatibilityRangeBuffer* Val) {
    return RangeExport(__func__, Val, CFG_UBI_SUP_RANGE);
}
extern "C" int WINAPI QXUDISupRangeGet(CompatibilityRangeBuffer* Val) {
    return RangeExport(__func__, Val, CFG_UDI_SUP_RANGE);
}
extern "C" int WINAPI QXMFIActRangesGet(CompatibilityRangeBuffer* Val) {
    return RangeExport(__func__, Val, CFG_MFI_ACT_RANGES);
}
extern "C" int WINAPI QXCFIActRangesPRIGet(CompatibilityRangeBuffer* Val) {
    return RangeExport(__func__, Val, CFG_CFI_ACT_RANGES_PRI);
}
extern "C" int WINAPI QXCFIActRangesSTAGet(CompatibilityRangeBuffer* Val) {
    return RangeExport(__func__, Val, CFG_CFI_ACT_RANGES_STA);
}
extern "C" int WINAPI QXDRVActRangesPRIGet(CompatibilityRangeBuffer* Val) {
    return RangeExport(__func__, Val, CFG_DRV_ACT_RANGE_PRI);
}
extern "C" int WINAPI QXDRVActRangesSTAGet(CompatibilityRangeBuffer* Val) {
    return RangeExport(__func__, Val, CFG_DRV_ACT_RANGE_STA);
}
extern "C" int WINAPI QXDRVActRangesHSIGet(CompatibilityRangeBuffer* Val) {
    return RangeExport(__func__, Val, CFG_DRV_ACT_RANGE_HSI);
}
extern "C" int WINAPI QXDRVActRangesUBIGet(CompatibilityRangeBuffer* Val) {
    return RangeExport(__func__, Val, CFG_DRV_ACT_RANGE_UBI);
}
extern "C" int WINAPI QXDRVActRangesUDIGet(CompatibilityRangeBuffer* Val) {
    return RangeExport(__func__, Val, CFG_DRV_ACT_RANGE_UDI);
}
extern "C" int WINAPI QXUBIActRangesUDIGet(CompatibilityRangeBuffer* Val) {
    return RangeExport(__func__, Val, CFG_UBI_ACT_RANGE_UDI);
}
extern "C" int WINAPI QXDRVActRangesAPFGet(CompatibilityRangeBuffer* Val) {
    return RangeExport(__func__, Val, CFG_DRV_ACT_RANGE_APF);
}

// Answered from the library's own definition, with no record read from the driver. The check must
// come before the assignment, which replaces the whole buffer including its header.
extern "C" int WINAPI QXDAISupRangeGet(CompatibilityRangeBuffer* Val) {
    TRACE_ENTER();
    if (const char* fault = TypedBufferFault(Val))
        return TRACE_RETURN_BECAUSE(fault, QX_INVALID_PARAMETER);
    *Val = DaiSupplierRange();
    return TRACE_RETURN(QX_SUCCESS);
}

// Gives the verdict on the caller's range, the library and the driver. A mismatch does not end the
// run: it is logged, sets the answer to QX_INCOMPATIBLE, and the remaining checks still follow, so
// the log shows them all. An identity that cannot be read does end it, with QX_DATA_NOT_AVAILABLE,
// even if a mismatch was already found.
extern "C" int WINAPI QXDAICompatibilityGet(CompatibilityRangeBuffer* Val, int Mode) {
    TRACE_ENTER();
    // Reset first, so that an early return leaves the state unchecked instead of keeping the
    // verdict of an earlier call.
    DaiCompatibilityState = QX_COMPATIBILITY_UNCHECKED;
    if (const char* fault = TypedBufferFault(Val))
        return TRACE_RETURN_BECAUSE(fault, QX_INVALID_PARAMETER);

    int answer = QX_COMPATIBLE;
    if (Mode != 0) {
        QXLog("%s", "DAI: Compilation mode mismatch\n");
        answer = QX_INCOMPATIBLE;
    }
    const CompatibilityRangeBuffer supplier = DaiSupplierRange();
    LogRange("DAI Sup", supplier);
    // Anything but QX_COMPATIBLE counts as a mismatch, so a caller's range that fails validation
    // also ends up as QX_INCOMPATIBLE and not as QX_INVALID_PARAMETER.
    if (QXCompatibilityCheck(Val, &supplier) != QX_COMPATIBLE) {
        QXLog("%s", "DAI: Actor - Supplier mismatch\n");
        answer = QX_INCOMPATIBLE;
    }

    IdentityBuffer DAI{TypedHeader<IdentityBuffer>(), 0, 0, 0, 0};
    if (QXDAIIdentityGet(&DAI) != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("QXDAIIdentityGet (&DAI) != QX_SUCCESS", QX_DATA_NOT_AVAILABLE);
    LogIdentity("DAI", DAI);

    IdentityBuffer other{TypedHeader<IdentityBuffer>(), 0, 0, 0, 0};
    const char* mismatch = "DAI: Dll - Driver mismatch\n";
    // The running driver is asked first. Only if it gives no identity is the one from the registry
    // used, and the mismatch text changes with it so that the log names the side compared.
    if (QXDRVIdentityGet(&other) == QX_SUCCESS) {
        LogIdentity("DRV", other);
    } else {
        // Cleared again so that nothing a failed driver read may have left behind mixes with the
        // registry's values.
        other = {TypedHeader<IdentityBuffer>(), 0, 0, 0, 0};
        if (QXREGIdentityGet(&other) != QX_SUCCESS)
            return TRACE_RETURN_BECAUSE("QXREGIdentityGet (&REG) != QX_SUCCESS",
                                        QX_DATA_NOT_AVAILABLE);
        LogIdentity("REG", other);
        mismatch = "DAI: Dll - Registry mismatch\n";
    }
    if (QXIdentityCheck(&DAI, &other) != QX_COMPATIBLE) {
        QXLog("%s", mismatch);
        answer = QX_INCOMPATIBLE;
    }

    // The shared state gets a verdict only here, once every check has run.
    DaiCompatibilityState = answer;
    QXLog("%s", "\n\n");
    QXLog("DAI Compatibility: %s\n", StatusCodeName(answer));
    QXLog("%s", "\n\n");
    return TRACE_RETURN(answer);
}
