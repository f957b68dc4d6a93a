// The service control manager across processes: the client's side of each function (it sends
// the request and fills the caller's status from the answer) and the server's handler of each
// kind (it calls the function on the server's service control manager for the process, and keeps
// the handles it opened in the process's handle table).
#include "svc_remote.h"

#include "server/client.h"
#include "server/server.h"

#include <cstring>
#include <string>

using qxserver::Reader;
using qxserver::Writer;

namespace {

// Longer names are refused; a service's name is at most 256 characters on Windows.
constexpr size_t NAME_MAX_BYTES = 1024;
constexpr int STATUS_WORDS = sizeof(SERVICE_STATUS) / sizeof(DWORD);
static_assert(sizeof(SERVICE_STATUS) == 7 * sizeof(DWORD), "SERVICE_STATUS travels as 7 words");

// What KIND_SC_MACHINE asks.
enum : uint32_t { MACHINE_READ = 0, MACHINE_SET = 1, MACHINE_HANDLES = 2 };

uint64_t Value(SC_HANDLE h) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
}

SC_HANDLE Handle(uint64_t v) {
    return reinterpret_cast<SC_HANDLE>(static_cast<uintptr_t>(v));
}

// One request whose answer begins with a result (u64 when `wide`) and the error the call left,
// which becomes the caller's last error when the call failed. False when no answer came (the
// last error is the server's refusal, or ERROR_BROKEN_PIPE once it has ended).
bool Ask(uint16_t kind, const Writer& request, bool wide, uint64_t* result, std::string* answer,
         Reader* rest) {
    uint32_t lastError = 0, error = 0;
    if (!qxserver::CallForResult(kind, request, wide, result, &lastError, answer, rest, &error)) {
        SetLastError(error);
        return false;
    }
    if (*result == 0)
        SetLastError(lastError);
    return true;
}

SC_HANDLE AskHandle(uint16_t kind, const Writer& request) {
    uint64_t handle = 0;
    std::string answer;
    Reader r{std::string_view()};
    return Ask(kind, request, true, &handle, &answer, &r) ? Handle(handle) : nullptr;
}

} // namespace

namespace qxhost::remote {

SC_HANDLE OpenSCManager(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess,
                        bool granted) {
    Writer w;
    w.U32(lpMachineName ? 1 : 0).Text(lpMachineName ? lpMachineName : "");
    w.U32(lpDatabaseName ? 1 : 0).Text(lpDatabaseName ? lpDatabaseName : "");
    w.U32(dwDesiredAccess).U32(granted ? 1 : 0);
    return AskHandle(qxserver::KIND_SC_OPEN_MANAGER, w);
}

SC_HANDLE OpenService(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess) {
    Writer w;
    w.U64(Value(hSCManager)).Text(lpServiceName ? lpServiceName : "").U32(dwDesiredAccess);
    return AskHandle(qxserver::KIND_SC_OPEN_SERVICE, w);
}

BOOL ServiceCall(SC_HANDLE hService, svc::ServiceOp op, LPSERVICE_STATUS status, DWORD a, DWORD b,
                 DWORD c) {
    Writer w;
    w.U64(Value(hService)).U32(op).U32(status ? 1 : 0).U32(a).U32(b).U32(c);
    uint64_t result = 0;
    std::string answer;
    Reader r{std::string_view()};
    if (!Ask(qxserver::KIND_SC_CALL, w, false, &result, &answer, &r))
        return FALSE;
    DWORD words[STATUS_WORDS] = {};
    for (DWORD& word : words) {
        uint32_t v = 0;
        if (!r.U32(&v)) {
            SetLastError(ERROR_BROKEN_PIPE);
            return FALSE;
        }
        word = v;
    }
    if (result && status)
        std::memcpy(status, words, sizeof(*status));
    return result ? TRUE : FALSE;
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
    uint64_t result = 0;
    std::string answer;
    Reader r{std::string_view()};
    return Ask(qxserver::KIND_SC_CLOSE, Writer().U64(Value(hSCObject)), false, &result, &answer,
               &r) &&
                   result
               ? TRUE
               : FALSE;
}

namespace {

// A question about the machine's services; the first word of the answer (0 when none came).
uint32_t AskMachine(uint32_t what, const std::string& name, DWORD state, DWORD startType,
                    std::string* answer, Reader* rest) {
    Writer w;
    w.U32(what).Text(name).U32(state).U32(startType);
    uint32_t error = 0, result = 0;
    if (!qxserver::Call(qxserver::KIND_SC_MACHINE, w, answer, &error))
        return 0;
    *rest = Reader(*answer);
    return rest->U32(&result) ? result : 0;
}

} // namespace

ServiceInfo MachineService(const std::string& name) {
    std::string answer;
    Reader r{std::string_view()};
    ServiceInfo info;
    if (!AskMachine(MACHINE_READ, name, 0, 0, &answer, &r))
        return info;
    uint32_t v[6] = {};
    for (uint32_t& x : v)
        if (!r.U32(&x))
            return info;
    info.exists = true;
    info.currentState = v[0];
    info.startType = v[1];
    info.serviceType = v[2];
    info.errorControl = v[3];
    info.starts = static_cast<int>(v[4]);
    info.stops = static_cast<int>(v[5]);
    return info;
}

bool SetMachineService(const std::string& name, DWORD currentState, DWORD startType) {
    std::string answer;
    Reader r{std::string_view()};
    return AskMachine(MACHINE_SET, name, currentState, startType, &answer, &r) != 0;
}

size_t ServiceHandleCount() {
    std::string answer;
    Reader r{std::string_view()};
    return AskMachine(MACHINE_HANDLES, "", 0, 0, &answer, &r);
}

} // namespace qxhost::remote

// ---- The server's side ------------------------------------------------------------------------

namespace {

using qxserver::HandleKind;
using qxserver::Peer;

void Keep(Peer& peer, SC_HANDLE h) {
    peer.Own(HandleKind::Service, Value(h), [h] { ::CloseServiceHandle(h); });
}

// An opened handle as the answer tells it: the process holds it from now on.
void PutOpened(Peer& peer, SC_HANDLE h, Writer& out) {
    const DWORD error = h ? ERROR_SUCCESS : GetLastError();
    if (h)
        Keep(peer, h);
    out.U64(Value(h)).U32(error);
}

bool ServeOpenManager(Peer& peer, Reader& in, Writer& out) {
    uint32_t hasMachine = 0, hasDatabase = 0, access = 0, granted = 0;
    std::string machine, database;
    if (!in.U32(&hasMachine) || !in.Text(&machine, NAME_MAX_BYTES) || !in.U32(&hasDatabase) ||
        !in.Text(&database, NAME_MAX_BYTES) || !in.U32(&access) || !in.U32(&granted) ||
        hasMachine > 1 || hasDatabase > 1 || granted > 1)
        return false;
    // A name with a terminator inside would be read shorter than it came.
    if (machine.find('\0') != std::string::npos || database.find('\0') != std::string::npos)
        return false;
    SC_HANDLE h =
        qxhost::svc::OpenManager(hasMachine ? machine.c_str() : nullptr,
                                 hasDatabase ? database.c_str() : nullptr, access, granted != 0);
    PutOpened(peer, h, out);
    return true;
}

bool ServeOpenService(Peer& peer, Reader& in, Writer& out) {
    uint64_t manager = 0;
    std::string name;
    uint32_t access = 0;
    if (!in.U64(&manager) || !in.Text(&name, NAME_MAX_BYTES) || !in.U32(&access) ||
        name.find('\0') != std::string::npos)
        return false;
    if (!peer.Owns(HandleKind::Service, manager)) {
        out.U64(0).U32(ERROR_INVALID_HANDLE);
        return true;
    }
    PutOpened(peer, ::OpenServiceA(Handle(manager), name.c_str(), access), out);
    return true;
}

bool ServeCall(Peer& peer, Reader& in, Writer& out) {
    uint64_t v = 0;
    uint32_t op = 0, wanted = 0, a = 0, b = 0, c = 0;
    if (!in.U64(&v) || !in.U32(&op) || !in.U32(&wanted) || !in.U32(&a) || !in.U32(&b) ||
        !in.U32(&c) || op > qxhost::svc::OP_CONFIG || wanted > 1)
        return false;
    SERVICE_STATUS status{};
    BOOL ok = FALSE;
    DWORD error = ERROR_INVALID_HANDLE;
    // Only the process's own handle; the manager and the service check what it may do.
    if (peer.Owns(HandleKind::Service, v)) {
        SC_HANDLE h = Handle(v);
        LPSERVICE_STATUS into = wanted ? &status : nullptr;
        switch (op) {
        case qxhost::svc::OP_QUERY:
            ok = ::QueryServiceStatus(h, into);
            break;
        case qxhost::svc::OP_START:
            ok = ::StartServiceA(h, 0, nullptr);
            break;
        case qxhost::svc::OP_CONTROL:
            ok = ::ControlService(h, a, into);
            break;
        default:
            ok = ::ChangeServiceConfigA(h, a, b, c, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
            break;
        }
        error = ok ? ERROR_SUCCESS : GetLastError();
    }
    out.U32(ok ? 1 : 0).U32(error);
    DWORD words[STATUS_WORDS];
    std::memcpy(words, &status, sizeof(status));
    for (DWORD word : words)
        out.U32(word);
    return true;
}

bool ServeClose(Peer& peer, Reader& in, Writer& out) {
    uint64_t v = 0;
    if (!in.U64(&v))
        return false;
    // Only the process's own handle, and only once.
    if (!peer.Disown(HandleKind::Service, v)) {
        out.U32(0).U32(ERROR_INVALID_HANDLE);
        return true;
    }
    const BOOL ok = ::CloseServiceHandle(Handle(v));
    out.U32(ok ? 1 : 0).U32(ok ? ERROR_SUCCESS : GetLastError());
    return true;
}

bool ServeMachine(Peer&, Reader& in, Writer& out) {
    uint32_t what = 0, state = 0, startType = 0;
    std::string name;
    if (!in.U32(&what) || !in.Text(&name, NAME_MAX_BYTES) || !in.U32(&state) ||
        !in.U32(&startType) || what > MACHINE_HANDLES)
        return false;
    if (what == MACHINE_HANDLES) {
        out.U32(static_cast<uint32_t>(qxhost::ServiceHandleCount()));
    } else if (what == MACHINE_SET) {
        out.U32(qxhost::SetMachineService(name, state, startType) ? 1 : 0);
    } else {
        const qxhost::ServiceInfo info = qxhost::MachineService(name);
        out.U32(info.exists ? 1 : 0);
        if (info.exists)
            out.U32(info.currentState)
                .U32(info.startType)
                .U32(info.serviceType)
                .U32(info.errorControl)
                .U32(static_cast<uint32_t>(info.starts))
                .U32(static_cast<uint32_t>(info.stops));
    }
    return true;
}

[[maybe_unused]] const bool g_served = [] {
    using namespace qxserver;
    AddHandler(KIND_SC_OPEN_MANAGER, ServeOpenManager);
    AddHandler(KIND_SC_OPEN_SERVICE, ServeOpenService);
    AddHandler(KIND_SC_CALL, ServeCall);
    AddHandler(KIND_SC_CLOSE, ServeClose);
    AddHandler(KIND_SC_MACHINE, ServeMachine);
    return true;
}();

} // namespace
