// The library's uil_ wrappers: channel codes become API result codes. They belong to the
// library alone: the applet and the utility link the module without the library's result
// functions.
#include "uil_wrappers.h"

#include "result.h"

namespace {

int ToStatus(const char* name, int code) {
    return code == UIL_SUCCESS ? QX_SUCCESS : UilResultToStatus(name, code);
}

} // namespace

int uil_connect(const char* productCode) {
    return ToStatus("uil_connect", UilOpenFirstAdapter(productCode));
}

int uil_disconnect() {
    return ToStatus("uil_disconnect", UilGlobalDisconnect());
}

int uil_get_info(Ltv* ltv) {
    return ToStatus("uil_get_info", UilGlobalGetInfo(ltv));
}

int uil_put_info(Ltv* ltv) {
    return ToStatus("uil_put_info", UilGlobalPutInfo(ltv));
}

int uil_action(int code) {
    return ToStatus("uil_action", UilGlobalAction(code));
}

int uil_send_diag_msg(const void* frame, unsigned count) {
    return ToStatus("uil_send_diag_msg", UilGlobalSendDiagMsg(frame, count));
}

int uil_attach() {
    return ToStatus("uil_attach", UilGlobalAttach());
}

int uil_detach() {
    return ToStatus("uil_detach", UilGlobalDetach());
}

int uil_create_file(const char* productCode) {
    return ToStatus("uil_create_file", UilGlobalCreateFile(productCode));
}

int uil_close_file() {
    return ToStatus("uil_close_file", UilGlobalCloseFile());
}
