#include "connect.h"

#include "ostype.h"
#include "qx_settings.h"
#include "qx_uil.h"
#include "trace.h"
#include "uil_wrappers.h"

int Connected = QX_NOT_CONNECTED;
int ApplySet = 0;
int ApplyNeed = 0;

AutoConnect::AutoConnect() {
    if (QXConnected() != QX_NOT_CONNECTED)
        return;
    if (QXConnect() != QX_SUCCESS) {
        QXDisconnect(); // answers QX_NOT_CONNECTED: the state stays clean
        failed_ = true;
        return;
    }
    connectedHere_ = true;
}

AutoConnect::~AutoConnect() {
    if (connectedHere_)
        QXDisconnect(); // refused while an apply is pending: the connection then stays open
}

extern "C" int WINAPI QXConnect() {
    TRACE_ENTER();
    if (Connected == 0)
        return TRACE_RETURN(QX_SUCCESS);
    if (OSTypeGet() == OS_UNKNOWN)
        return TRACE_RETURN_BECAUSE("OSTypeGet () == OS_UNKNOWN", QX_DATA_NOT_AVAILABLE);
    int retval = uil_connect(QX_PRODUCT_CODE);
    Connected = retval == QX_SUCCESS ? 0 : QX_NOT_CONNECTED;
    return TRACE_RETURN(retval);
}

extern "C" int WINAPI QXDisconnect() {
    TRACE_ENTER();
    TRACE_CHECK(Connected == QX_NOT_CONNECTED, QX_NOT_CONNECTED);
    TRACE_CHECK(ApplyNeed, QX_GENERAL_ERROR);
    int retval = uil_disconnect();
    if (retval == QX_SUCCESS)
        Connected = QX_NOT_CONNECTED;
    return TRACE_RETURN(retval);
}

extern "C" int WINAPI QXConnected() {
    TRACE_ENTER();
    return TRACE_RETURN(Connected);
}

extern "C" int WINAPI QXApplySet(int Val) {
    TRACE_ENTER();
    if (!(0 <= Val && Val <= 1))
        return TRACE_RETURN_BECAUSE("!INTERVAL (0, <=, Val, <=, 1)", QX_INVALID_PARAMETER);
    TRACE_CHECK(Connected == QX_NOT_CONNECTED, QX_NOT_CONNECTED);
    ApplySet = Val; // going back to 0 does not run a pending apply: QXApply does
    return TRACE_RETURN(QX_SUCCESS);
}

namespace {

// An action on a connection of its own when none is open; a reset or apply that reached the
// driver leaves nothing pending.
int ConnectedAction(const char* function, int code, int line) {
    AutoConnect connection;
    if (connection.Failed())
        return TraceReturn(function, "QXConnect () != QX_SUCCESS", QX_GENERAL_ERROR, line);
    int retval = uil_action(code);
    if (retval == QX_SUCCESS && (code == UIL_ACT_APPLY || code == UIL_ACT_RESET))
        ApplyNeed = 0;
    return retval;
}

} // namespace

extern "C" int WINAPI QXApply() {
    TRACE_ENTER();
    TRACE_CHECK(!ApplyNeed, QX_SUCCESS);
    return TRACE_RETURN(ConnectedAction(__func__, UIL_ACT_APPLY, __LINE__));
}

extern "C" int WINAPI QXReset() {
    TRACE_ENTER();
    return TRACE_RETURN(ConnectedAction(__func__, UIL_ACT_RESET, __LINE__));
}

extern "C" int WINAPI QXBlock() {
    TRACE_ENTER();
    return TRACE_RETURN(ConnectedAction(__func__, UIL_ACT_BLOCK, __LINE__));
}

extern "C" int WINAPI QXUnblock() {
    TRACE_ENTER();
    return TRACE_RETURN(ConnectedAction(__func__, UIL_ACT_UNBLOCK, __LINE__));
}

// The channel-level exports work on the global channel directly and leave Connected alone.
extern "C" int WINAPI QXAttach() {
    TRACE_ENTER();
    return TRACE_RETURN(uil_attach());
}

extern "C" int WINAPI QXDetach() {
    TRACE_ENTER();
    return TRACE_RETURN(uil_detach());
}

extern "C" int WINAPI QXCreateFile() {
    TRACE_ENTER();
    return TRACE_RETURN(uil_create_file(QX_PRODUCT_CODE));
}

extern "C" int WINAPI QXCloseFile() {
    TRACE_ENTER();
    return TRACE_RETURN(uil_close_file());
}

void ConnectResetForTest() {
    uil_disconnect();
    Connected = QX_NOT_CONNECTED;
    ApplySet = 0;
    ApplyNeed = 0;
}
