// The accessors that are not one record of one family: the network name of the current mode,
// the radio switch, and the production data area read into the caller's own record.
#include "accessor.h"

#include "ostype.h"
#include "qx_records.h"
#include "qx_status.h"
#include "record.h"
#include "registry.h"
#include "trace.h"

namespace {

// The driver information record as the driver answers it: the flags word is value word 10,
// and its bit 14 says the radio is on.
constexpr uint16_t DRV_INFO_L = 15;
constexpr size_t DRV_INFO_FLAGS_WORD = 10;
constexpr uint16_t DRV_INFO_RADIO_ENABLED = 0x4000;
// Shortest answer that still holds the flags word.
constexpr uint16_t DRV_INFO_FLAGS_L = DRV_INFO_FLAGS_WORD + 2;

// Network names of either mode need at most 32 bytes.
constexpr unsigned SSID_MAX_BYTES = 32;

// The second half of QXSSIDGet / QXSSIDSet, traced under the export's name: the own name's
// accessor while the adapter acts as an access point (CFG_AP_MODE reads 1), else the desired
// name's. Each inner accessor traces its own call.
template <typename Own, typename Desired>
int ByApMode(const char* function, Own own, Desired desired) {
    int apMode = 0;
    int retval = QXAPModeGet(&apMode);
    if (retval != QX_SUCCESS)
        return TraceReturn(function, "retval != QX_SUCCESS", retval, __LINE__);
    return TraceReturn(function, nullptr, apMode == 1 ? own() : desired(), __LINE__);
}

} // namespace

extern "C" int WINAPI QXSSIDGet(char* Val, unsigned* Size) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(Size == NULL, QX_INVALID_PARAMETER);
    if (*Size < SSID_MAX_BYTES)
        return TRACE_RETURN_BECAUSE("*Size < 32", QX_INVALID_PARAMETER);
    return ByApMode(
        __func__, [&] { return QXOwnSSIDGet(Val, Size); },
        [&] { return QXDesiredSSIDGet(Val, Size); });
}

extern "C" int WINAPI QXSSIDSet(const char* Val, unsigned Size) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    if (Size > SSID_MAX_BYTES)
        return TRACE_RETURN_BECAUSE("Size > 32", QX_INVALID_PARAMETER);
    return ByApMode(
        __func__, [&] { return QXOwnSSIDSet(Val, Size); },
        [&] { return QXDesiredSSIDSet(Val, Size); });
}

extern "C" int WINAPI QXRadioStatusGet(int* Val) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    LtvBuffer<DRV_INFO_L - 1> info{};
    info.Record.L = DRV_INFO_L;
    info.Record.T = CFG_DRV_INFO;
    int retval = GetRecord(&info.Record);
    *Val = 0;
    if (retval != QX_SUCCESS)
        return TRACE_RETURN(retval);
    // An answer that stops before the flags word says nothing about the radio; the zeroed
    // buffer behind it must not be read as "off" and answered as a success.
    if (info.Record.L < DRV_INFO_FLAGS_L)
        return TRACE_RETURN_BECAUSE("info.L < 12", QX_DATA_NOT_AVAILABLE);
    *Val = (info.Record.Value[DRV_INFO_FLAGS_WORD] & DRV_INFO_RADIO_ENABLED) != 0 ? 1 : 0;
    LogInt(*Val);
    return TRACE_RETURN(retval);
}

extern "C" int WINAPI QXRadioStatusSet(int Val) {
    TRACE_ENTER();
    if (Val < 0 || Val > 1)
        return TRACE_RETURN_BECAUSE("!INTERVAL (0, <=, Val, <=, 1)", QX_INVALID_PARAMETER);
    LogInt(Val);
    // The driver reads the switch from its key at its next start. How the write went is not
    // the caller's concern: the record below switches the running driver either way. Without
    // an adapter's key there is nowhere to write it (an empty path would be the hive's root).
    const char* key = DriverKeyGet();
    if (key[0] == '\0')
        LogConditionally(__func__, "DriverKeyGet () [0] == '\\0'");
    else
        RegWriteNumber(HKEY_LOCAL_MACHINE, key, "DriverEnable", static_cast<DWORD>(Val));
    LtvBuffer<1> rec{};
    rec.Record.L = LTV_WORD_L;
    rec.Record.T = CFG_RADIO_STATUS;
    rec.Record.Value[0] = static_cast<uint16_t>(Val);
    return TRACE_RETURN(PutRecord(&rec.Record));
}

extern "C" int WINAPI QXPDAGet(Ltv* Val, unsigned Len) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    // Len counts the type word: a record of no words has no room for the type the read sets.
    TRACE_CHECK(Len == 0, QX_INVALID_PARAMETER);
    Val->L = ui2us(Len);
    Val->T = CFG_PDA;
    return TRACE_RETURN(GetRecord(Val));
}
