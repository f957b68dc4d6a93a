// Registered window messages across processes: one table for the machine, the server's, so that
// two programs registering one name get one message number (a second instance of a program finds
// the first by it). The client's side asks the server; the server's handler registers the name
// in its own table.
#include <windows.h>

#include "server/client.h"
#include "server/server.h"
#include "user.h"

namespace qxhost::remote {

UINT RegisterWindowMessage(LPCSTR name) {
    std::string answer;
    uint32_t error = 0;
    if (!qxserver::Call(qxserver::KIND_REGISTER_MESSAGE, qxserver::Writer().Text(name), &answer,
                        &error)) {
        SetLastError(error == qxserver::SERVER_ENDED ? ERROR_BROKEN_PIPE : error);
        return 0;
    }
    qxserver::Reader r(answer);
    uint32_t message = 0, lastError = 0;
    if (!r.U32(&message) || !r.U32(&lastError)) {
        SetLastError(ERROR_BROKEN_PIPE);
        return 0;
    }
    SetLastError(lastError);
    return message;
}

} // namespace qxhost::remote

namespace {

// Window message names are at most 255 characters, as atom names are.
constexpr size_t MESSAGE_NAME_MAX = 255;

bool ServeRegisterMessage(qxserver::Peer&, qxserver::Reader& in, qxserver::Writer& out) {
    std::string name;
    if (!in.Text(&name, MESSAGE_NAME_MAX))
        return false;
    SetLastError(ERROR_SUCCESS);
    const UINT message = ::RegisterWindowMessageA(name.c_str());
    out.U32(message).U32(GetLastError());
    return true;
}

[[maybe_unused]] const bool g_served =
    (qxserver::AddHandler(qxserver::KIND_REGISTER_MESSAGE, ServeRegisterMessage), true);

} // namespace
