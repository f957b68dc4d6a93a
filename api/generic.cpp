/*
 * Passes caller-built records, action codes and frames on to the driver: records go through
 * GetRecord and PutRecord, while actions and frames need an open connection and go straight to the
 * channel.
 */
#include "generic.h"

#include "connect.h"
#include "record.h"
#include "trace.h"
#include "uil_wrappers.h"

extern "C" int WINAPI QXGenericGet(Ltv* Val) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    return TRACE_RETURN(GetRecord(Val));
}

extern "C" int WINAPI QXGenericSet(Ltv* Val) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    return TRACE_RETURN(PutRecord(Val));
}

extern "C" int WINAPI QXGenericAction(int Val) {
    TRACE_ENTER();
    if (QXConnected() == QX_NOT_CONNECTED)
        return TRACE_RETURN_BECAUSE("QXConnected () == QX_NOT_CONNECTED", QX_NOT_CONNECTED);
    return TRACE_RETURN(uil_action(Val));
}

extern "C" int WINAPI QXGenericSendDiagMsg(const void* Val, unsigned Size) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    if (QXConnected() == QX_NOT_CONNECTED)
        return TRACE_RETURN_BECAUSE("QXConnected () == QX_NOT_CONNECTED", QX_NOT_CONNECTED);
    // Sent as built: no length check, no filling of empty fields and no draining of the mailbox
    // here, unlike QXSendQMPData.
    return TRACE_RETURN(uil_send_diag_msg(Val, ui2us(Size)));
}
