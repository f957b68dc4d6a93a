/*
 * Sends diagnostic frames and reads raw mailbox entries over the driver channel. QXSendSet hands
 * the caller's frame to QXSendQMPData, which completes it in place before sending, so the caller's
 * buffer can come back changed. QXReceiveModeSet announces a size in RSize, and QXReceiveGet
 * measures each request against it, so a nonzero mode has to be set before anything useful can be
 * read.
 */
#include "diag.h"

#include <string.h>

#include "accessor.h"
#include "cardtest.h"
#include "connect.h"
#include "mailbox.h"
#include "qx_diagframe.h"
#include "qx_records.h"
#include "trace.h"
#include "uil_wrappers.h"

// Bounds *Len in QXReceiveGet: while it is 0, only a capacity of 0 passes that test.
unsigned RSize = 0;

namespace {

bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

} // namespace

int QXSendQMPData(uint8_t* buf, unsigned len) {
    TRACE_ENTER();
    TRACE_CHECK(buf == NULL, QX_INVALID_PARAMETER);
    // Checked before anything else reads the frame: a frame shorter than its transmit header
    // wraps below and never matches a 16-bit field.
    if (len < QMP_TX_HEADER_BYTES || len - QMP_TX_HEADER_BYTES != QmpLengthField(buf))
        return TRACE_RETURN_BECAUSE(
            "len - sizeof (QMP_TX_HEADER) != SwapBytes (buf->TXHeader.Length)",
            QX_INVALID_PARAMETER);
    // All-zero bytes mean that the caller left the field open; one nonzero byte is enough to keep
    // the caller's value.
    if (AllZero(buf + QMP_OFF_SOURCE, QMP_ADDRESS_BYTES))
        QXOwnMACAddressGet(buf + QMP_OFF_SOURCE); // a failure leaves it zero: the card fills it
    if (AllZero(buf + QMP_OFF_SNAP, QMP_SNAP_BYTES))
        memcpy(buf + QMP_OFF_SNAP, QMP_OUI_SNAP, QMP_SNAP_BYTES);
    if (QXEmptyMailbox() != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("QXEmptyMailbox () != QX_SUCCESS", QX_GENERAL_ERROR);
    return TRACE_RETURN(uil_send_diag_msg(buf, ui2us(len)));
}

extern "C" int WINAPI QXSendSet(unsigned char* Val, unsigned Size) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    return TRACE_RETURN(QXSendQMPData(Val, Size));
}

extern "C" int WINAPI QXReceiveGet(Ltv* Val, unsigned* Len) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(Len == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(*Len > RSize, QX_INVALID_PARAMETER);
    return TRACE_RETURN(QXReceiveQMPData(Val, Len, 0));
}

int QXReceiveModeSetX(int mode, unsigned size) {
    TRACE_ENTER();
    // Three value words; L also counts the type word, hence 3 + 1 = 4.
    LtvBuffer<3> cmd{};
    cmd.Record.Value[0] = 1; // the receive-mode command of the driver's hardware layer
    cmd.Record.Value[1] = i2us(mode);
    cmd.Record.Value[2] = i2us(static_cast<int>(size));
    return TRACE_RETURN(QXCfgCmdKtl(&cmd.Record)); // sets L = 4 and the type
}

extern "C" int WINAPI QXReceiveModeSet(int Val, unsigned Size) {
    TRACE_ENTER();
    if (!(0 <= Val && Val <= 3))
        return TRACE_RETURN_BECAUSE("!INTERVAL (0, <=, Val, <=, 3)", QX_INVALID_PARAMETER);
    if (Val != 0) {
        if (QXBlock() != QX_SUCCESS)
            return TRACE_RETURN_BECAUSE("QXBlock () != QX_SUCCESS", QX_GENERAL_ERROR);
        RSize = Size;
        return TRACE_RETURN(QXReceiveModeSetX(Val, Size));
    }
    // Leaving receive mode runs in the reverse order: the command goes first, and if it fails the
    // return comes before QXUnblock, so the block stays in force.
    if (QXReceiveModeSetX(Val, Size) != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("QXReceiveModeSetX (Val, Size) != QX_SUCCESS",
                                    QX_GENERAL_ERROR);
    return TRACE_RETURN(QXUnblock()); // RSize keeps its value
}

void DiagResetForTest() {
    RSize = 0;
}
