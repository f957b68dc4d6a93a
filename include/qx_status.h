// The three families of result codes and their printable names:
//   QX_…   what the configuration library's exports answer (32-bit);
//   UIL_…  the request channel's result word, written by the driver into a UilRequest;
//   KTL_…  the driver's hardware control layer, inside the driver.
// The families overlap in value (4 is both UIL_ERR_TIME_OUT and KTL_ERR_TIME_OUT), so a name
// lookup that does not know the family searches them in a fixed order: StatusCodeName.
#pragma once

#include <stddef.h>
#include <stdint.h>

// clang-format off
// ---- configuration library ------------------------------------------------------------------
inline constexpr int QX_SUCCESS                   = 0;
inline constexpr int QX_GENERAL_ERROR             = 9000;  // also unmapped low-level codes
inline constexpr int QX_INVALID_PARAMETER         = 9001;
inline constexpr int QX_FUNCTION_NOT_SUPPORTED    = 9002;
inline constexpr int QX_FUNCTION_NOT_AVAILABLE    = 9003;
inline constexpr int QX_INPUT_BUFFER_INSUFFICIENT = 9004;
inline constexpr int QX_DATA_NOT_AVAILABLE        = 9005;
inline constexpr int QX_DATA_NOT_WRITEABLE        = 9006;
inline constexpr int QX_NO_MEMORY                 = 9007;
inline constexpr int QX_NOT_CONNECTED             = 9008;  // also the state before a connect
inline constexpr int QX_INCOMPATIBLE              = 9009;
inline constexpr int QX_COMPATIBLE                = 9010;
inline constexpr int QX_COMPATIBILITY_UNCHECKED   = 9011;
inline constexpr int QX_IN_USE                    = 9012;  // the driver serves another program

// ---- request channel (UilRequest result word) -----------------------------------------------
inline constexpr int UIL_SUCCESS          = 0;
inline constexpr int UIL_ERR_TIME_OUT     = 4;
inline constexpr int UIL_ERR_NO_NIC       = 5;
inline constexpr int UIL_ERR_BUSY         = 6;
inline constexpr int UIL_ERR_SEQ_BUG      = 7;
inline constexpr int UIL_ERR_LEN          = 8;    // answer cut to the caller's L
inline constexpr int UIL_ERR_PIF_CONFLICT = 64;
inline constexpr int UIL_ERR_INCOMP_DRV   = 65;
inline constexpr int UIL_ERR_NO_DRV       = 66;   // no device, or the system call failed
inline constexpr int UIL_ERR_DOS_CALL     = 67;
inline constexpr int UIL_ERR_IN_USE       = 68;   // another connection is open
inline constexpr int UIL_ERR_NSTL         = 69;   // preset by the client; left when nobody answers
inline constexpr int UIL_ERR_WRONG_IFB    = 70;   // the request's handle is not the connection's
inline constexpr int UIL_FAILURE          = 255;

// ---- hardware control layer (driver) --------------------------------------------------------
inline constexpr int KTL_SUCCESS              = 0;
inline constexpr int KTL_ERR_TIME_OUT         = 4;
inline constexpr int KTL_ERR_NO_NIC           = 5;
inline constexpr int KTL_ERR_BUSY             = 6;
inline constexpr int KTL_ERR_SEQ_BUG          = 7;
inline constexpr int KTL_ERR_LEN              = 8;
inline constexpr int KTL_ERR_INCOMP_PRI       = 9;
inline constexpr int KTL_ERR_INCOMP_STA       = 10;
inline constexpr int KTL_ERR_MAX              = 63;
inline constexpr int KTL_ERR_DEFUNCT          = 128;
inline constexpr int KTL_ERR_DEFUNCT_AUX      = 129;
inline constexpr int KTL_ERR_DEFUNCT_TIMER    = 130;
inline constexpr int KTL_ERR_DEFUNCT_TIME_OUT = 131;
inline constexpr int KTL_ERR_DEFUNCT_CMD_SEQ  = 132;
// clang-format on

// ---- printable names ------------------------------------------------------------------------

struct CodeName {
    int Code;
    const char* Name;
};

inline constexpr CodeName QX_STATUS_NAMES[] = {
    {QX_SUCCESS, "QX_SUCCESS"},
    {QX_GENERAL_ERROR, "QX_GENERAL_ERROR"},
    {QX_INVALID_PARAMETER, "QX_INVALID_PARAMETER"},
    {QX_FUNCTION_NOT_SUPPORTED, "QX_FUNCTION_NOT_SUPPORTED"},
    {QX_FUNCTION_NOT_AVAILABLE, "QX_FUNCTION_NOT_AVAILABLE"},
    {QX_INPUT_BUFFER_INSUFFICIENT, "QX_INPUT_BUFFER_INSUFFICIENT"},
    {QX_DATA_NOT_AVAILABLE, "QX_DATA_NOT_AVAILABLE"},
    {QX_DATA_NOT_WRITEABLE, "QX_DATA_NOT_WRITEABLE"},
    {QX_NO_MEMORY, "QX_NO_MEMORY"},
    {QX_NOT_CONNECTED, "QX_NOT_CONNECTED"},
    {QX_INCOMPATIBLE, "QX_INCOMPATIBLE"},
    {QX_COMPATIBLE, "QX_COMPATIBLE"},
    {QX_COMPATIBILITY_UNCHECKED, "QX_COMPATIBILITY_UNCHECKED"},
    {QX_IN_USE, "QX_IN_USE"},
};

inline constexpr CodeName UIL_RESULT_NAMES[] = {
    {UIL_SUCCESS, "UIL_SUCCESS"},
    {UIL_ERR_TIME_OUT, "UIL_ERR_TIME_OUT"},
    {UIL_ERR_NO_NIC, "UIL_ERR_NO_NIC"},
    {UIL_ERR_BUSY, "UIL_ERR_BUSY"},
    {UIL_ERR_SEQ_BUG, "UIL_ERR_SEQ_BUG"},
    {UIL_ERR_LEN, "UIL_ERR_LEN"},
    {UIL_ERR_PIF_CONFLICT, "UIL_ERR_PIF_CONFLICT"},
    {UIL_ERR_INCOMP_DRV, "UIL_ERR_INCOMP_DRV"},
    {UIL_ERR_NO_DRV, "UIL_ERR_NO_DRV"},
    {UIL_ERR_DOS_CALL, "UIL_ERR_DOS_CALL"},
    {UIL_ERR_IN_USE, "UIL_ERR_IN_USE"},
    {UIL_ERR_NSTL, "UIL_ERR_NSTL"},
    {UIL_ERR_WRONG_IFB, "UIL_ERR_WRONG_IFB"},
    {UIL_FAILURE, "UIL_FAILURE"},
};

inline constexpr CodeName KTL_RESULT_NAMES[] = {
    {KTL_SUCCESS, "KTL_SUCCESS"},
    {KTL_ERR_TIME_OUT, "KTL_ERR_TIME_OUT"},
    {KTL_ERR_NO_NIC, "KTL_ERR_NO_NIC"},
    {KTL_ERR_BUSY, "KTL_ERR_BUSY"},
    {KTL_ERR_SEQ_BUG, "KTL_ERR_SEQ_BUG"},
    {KTL_ERR_LEN, "KTL_ERR_LEN"},
    {KTL_ERR_INCOMP_PRI, "KTL_ERR_INCOMP_PRI"},
    {KTL_ERR_INCOMP_STA, "KTL_ERR_INCOMP_STA"},
    {KTL_ERR_MAX, "KTL_ERR_MAX"},
    {KTL_ERR_DEFUNCT, "KTL_ERR_DEFUNCT"},
    {KTL_ERR_DEFUNCT_AUX, "KTL_ERR_DEFUNCT_AUX"},
    {KTL_ERR_DEFUNCT_TIMER, "KTL_ERR_DEFUNCT_TIMER"},
    {KTL_ERR_DEFUNCT_TIME_OUT, "KTL_ERR_DEFUNCT_TIME_OUT"},
    {KTL_ERR_DEFUNCT_CMD_SEQ, "KTL_ERR_DEFUNCT_CMD_SEQ"},
};

// What StatusCodeName answers for a code of no family.
inline constexpr const char UNRECOGNIZED_CODE_NAME[] = "unrecognized error";

// Name of `code` within one family, or null when the family has no such code.
template <size_t N> constexpr const char* FindCodeName(const CodeName (&table)[N], int code) {
    for (const CodeName& entry : table) {
        if (entry.Code == code)
            return entry.Name;
    }
    return nullptr;
}

constexpr const char* QxStatusName(int code) {
    return FindCodeName(QX_STATUS_NAMES, code);
}
constexpr const char* UilResultName(int code) {
    return FindCodeName(UIL_RESULT_NAMES, code);
}
constexpr const char* KtlResultName(int code) {
    return FindCodeName(KTL_RESULT_NAMES, code);
}

// Name of any result code: the library's codes first, then the channel's, then the control
// layer's, so 0 is "QX_SUCCESS", 8 "UIL_ERR_LEN" and 9 "KTL_ERR_INCOMP_PRI". Never null.
constexpr const char* StatusCodeName(int code) {
    if (const char* name = QxStatusName(code))
        return name;
    if (const char* name = UilResultName(code))
        return name;
    if (const char* name = KtlResultName(code))
        return name;
    return UNRECOGNIZED_CODE_NAME;
}
