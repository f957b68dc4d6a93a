// kernel32 across processes: the client's side of the atoms, named objects and devices, and the
// server's handler of each kind, which calls the same function in the server for the process and
// keeps the handles it opened in the process's handle table.
#include "remote.h"

#include "server/client.h"
#include "server/server.h"

#include <algorithm>
#include <cstring>
#include <vector>

using qxserver::Reader;
using qxserver::Writer;

namespace {

// Carries kernel calls from a client process to a server and answers them there. On the client
// side a function packs its arguments into a Writer, Ask sends them and unpacks a result and a
// last error, and Adopt wraps a returned handle in a ServerObject of the local handle table. On
// the server side a Serve function reads the same fields in the same order, clears the last error,
// makes the real call and writes back the result and the error it left. Field order and result
// width are a contract between both halves, so a change to one needs the same change in the other.
constexpr size_t NAME_MAX_BYTES = 32 * 1024;
// Room for an atom name with its terminator. The client sends it as the room it has, and the
// server clamps to it again.
constexpr size_t ATOM_NAME_ROOM = 256;
// Leaves 64 bytes of the largest payload for what travels beside a buffer, such as the handle and
// the control code.
constexpr size_t BUFFER_MAX_BYTES = qxserver::MAX_PAYLOAD - 64;

// Null becomes an empty string for the wire; the mutex and event handlers turn an empty name back
// into null, so both ask for an unnamed object.
std::string Name(LPCSTR name) {
    return name ? std::string(name) : std::string();
}

// One request whose answer begins with a result word and the error it left. False (the last
// error set to `ended` or to the server's refusal) when no answer came.
bool Ask(uint16_t kind, const Writer& request, DWORD ended, uint64_t* result, Reader* rest,
         std::string* answer, bool wide = false) {
    // `lastError` is what the served call left behind, while `error` says why there was no answer
    // at all.
    uint32_t lastError = 0, error = 0;
    // `wide` must be true for the kinds answered by AnswerHandle, whose result is a u64, and false
    // for those answered by Result, whose result is a u32.
    if (!qxserver::CallForResult(kind, request, wide, result, &lastError, answer, rest, &error)) {
        SetLastError(error == qxserver::SERVER_ENDED ? ended : error);
        return false;
    }
    // Set on success too: CreateMutex on an existing name returns a valid handle together with
    // ERROR_ALREADY_EXISTS.
    SetLastError(lastError);
    return true;
}

// A handle of the server's answer, as a handle of this process.
HANDLE Adopt(qxhost::remote::ServerObject::Type type, uint64_t value) {
    // Null and INVALID_HANDLE_VALUE are the failure values of the served calls, so neither gets a
    // local handle.
    if (value == 0 ||
        value == static_cast<uint64_t>(reinterpret_cast<uintptr_t>(INVALID_HANDLE_VALUE)))
        return nullptr;
    // Keeps the server's last error across the insertion, which may set one of its own.
    const DWORD error = GetLastError();
    HANDLE h = qxhost::InsertHandle(std::make_shared<qxhost::remote::ServerObject>(type, value));
    SetLastError(error);
    return h;
}

} // namespace

namespace qxhost::remote {

// Gives up the server's handle once the last reference is gone, so a caller still holding the
// pointer from ServerObjectOf keeps it open. A failed request is ignored, since a destructor has
// nobody to report it to.
ServerObject::~ServerObject() {
    Writer w;
    w.U64(value_);
    std::string answer;
    uint32_t error = 0;
    const DWORD kept = GetLastError(); // a close behind the caller's back changes nothing
    qxserver::Call(qxserver::KIND_CLOSE_HANDLE, w, &answer, &error);
    SetLastError(kept);
}

// The cast gives null for an object of any other type as well as for a failed lookup. The last
// error is put back in every case, so a caller can probe a handle and then go on with its local
// path.
std::shared_ptr<ServerObject> ServerObjectOf(HANDLE h) {
    const DWORD error = GetLastError();
    std::shared_ptr<ServerObject> object = std::dynamic_pointer_cast<ServerObject>(LookupHandle(h));
    SetLastError(error);
    return object;
}

// Ask's return value is not checked: `atom` starts as 0, the failure value, and relies on being
// left alone when no answer comes.
ATOM GlobalAddAtom(LPCSTR name) {
    uint64_t atom = 0;
    Reader r{std::string_view()};
    std::string answer;
    Ask(qxserver::KIND_ATOM_ADD, Writer().Text(Name(name)), ERROR_BROKEN_PIPE, &atom, &r, &answer);
    return static_cast<ATOM>(atom);
}

ATOM GlobalFindAtom(LPCSTR name) {
    uint64_t atom = 0;
    Reader r{std::string_view()};
    std::string answer;
    Ask(qxserver::KIND_ATOM_FIND, Writer().Text(Name(name)), ERROR_BROKEN_PIPE, &atom, &r, &answer);
    return static_cast<ATOM>(atom);
}

// Success is 0 here and failure is the atom itself, so the result starts as the atom. Starting
// from 0 would report a deletion that an ended server never made.
ATOM GlobalDeleteAtom(ATOM atom) {
    uint64_t result = atom; // as when there was no reference to give up
    Reader r{std::string_view()};
    std::string answer;
    Ask(qxserver::KIND_ATOM_DELETE, Writer().U32(atom), ERROR_BROKEN_PIPE, &result, &r, &answer);
    return static_cast<ATOM>(result);
}

bool GlobalGetAtomName(ATOM atom, std::string* name) {
    uint64_t length = 0;
    Reader r{std::string_view()};
    std::string answer;
    if (!Ask(qxserver::KIND_ATOM_NAME, Writer().U32(atom).U32(ATOM_NAME_ROOM), ERROR_BROKEN_PIPE,
             &length, &r, &answer))
        return false;
    const DWORD error = GetLastError();
    // A length of 0 means that the atom has no name, and the last error Ask set then stands. The
    // text follows the result and the error in the answer, as ServeAtomName writes it.
    if (length == 0 || !r.Text(name, ATOM_NAME_ROOM))
        return false;
    SetLastError(error);
    return true;
}

HANDLE CreateMutex(BOOL initialOwner, LPCSTR name) {
    uint64_t value = 0;
    Reader r{std::string_view()};
    std::string answer;
    if (!Ask(qxserver::KIND_MUTEX_CREATE, Writer().U32(initialOwner ? 1 : 0).Text(Name(name)),
             ERROR_BROKEN_PIPE, &value, &r, &answer, true))
        return nullptr;
    return Adopt(ServerObject::Type::Mutex, value);
}

BOOL ReleaseMutex(const ServerObject& mutex) {
    uint64_t result = 0;
    Reader r{std::string_view()};
    std::string answer;
    Ask(qxserver::KIND_MUTEX_RELEASE, Writer().U64(mutex.Value()), ERROR_BROKEN_PIPE, &result, &r,
        &answer);
    return result ? TRUE : FALSE;
}

HANDLE CreateEvent(BOOL manualReset, BOOL initialState, LPCSTR name) {
    uint64_t value = 0;
    Reader r{std::string_view()};
    std::string answer;
    Writer w;
    w.U32(manualReset ? 1 : 0).U32(initialState ? 1 : 0).Text(Name(name));
    if (!Ask(qxserver::KIND_EVENT_CREATE, w, ERROR_BROKEN_PIPE, &value, &r, &answer, true))
        return nullptr;
    return Adopt(ServerObject::Type::Event, value);
}

// The three event calls share one request kind. An action above 2 is refused by the handler as an
// unreadable request, not answered with FALSE.
BOOL EventAction(const ServerObject& event, uint32_t action) {
    uint64_t result = 0;
    Reader r{std::string_view()};
    std::string answer;
    Ask(qxserver::KIND_EVENT_SET, Writer().U64(event.Value()).U32(action), ERROR_BROKEN_PIPE,
        &result, &r, &answer);
    return result ? TRUE : FALSE;
}

// The handler writes its answer after the wait is over, so the timeout runs in the server.
// WAIT_TIMEOUT and WAIT_ABANDONED come back unchanged; WAIT_FAILED also stands for a missing
// answer.
DWORD Wait(const ServerObject& object, DWORD milliseconds) {
    uint64_t result = WAIT_FAILED;
    Reader r{std::string_view()};
    std::string answer;
    if (!Ask(qxserver::KIND_WAIT, Writer().U64(object.Value()).U32(milliseconds), ERROR_BROKEN_PIPE,
             &result, &r, &answer))
        return WAIT_FAILED;
    return static_cast<DWORD>(result);
}

HANDLE OpenDevice(LPCSTR path, DWORD desiredAccess, DWORD shareMode) {
    uint64_t value = 0;
    Reader r{std::string_view()};
    std::string answer;
    if (!Ask(qxserver::KIND_DEVICE_OPEN,
             Writer().Text(Name(path)).U32(desiredAccess).U32(shareMode),
             ERROR_DEVICE_NOT_CONNECTED, &value, &r, &answer, true))
        return INVALID_HANDLE_VALUE;
    HANDLE h = Adopt(ServerObject::Type::Device, value);
    // CreateFileA reports failure as INVALID_HANDLE_VALUE, so the null from Adopt has to be
    // translated.
    return h ? h : INVALID_HANDLE_VALUE;
}

// `returned` must not be null: it is zeroed before anything else, so each failure path leaves a
// count of 0.
BOOL DeviceControl(const ServerObject& device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                   DWORD outSize, LPDWORD returned) {
    *returned = 0;
    if (inSize > BUFFER_MAX_BYTES || outSize > BUFFER_MAX_BYTES) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Writer w;
    // The output buffer goes too: the driver channel's request block travels in it.
    w.U64(device.Value()).U32(code).Bytes(in, inSize).Bytes(out, outSize);
    uint64_t result = 0;
    Reader r{std::string_view()};
    std::string answer;
    if (!Ask(qxserver::KIND_DEVICE_CONTROL, w, ERROR_DEVICE_NOT_CONNECTED, &result, &r, &answer))
        return FALSE;
    const DWORD error = GetLastError();
    std::string data;
    // The limit of `outSize` on this read is what keeps the memcpy below inside the caller's
    // buffer.
    if (!r.Bytes(&data, outSize)) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
    }
    // What the driver wrote, within both the caller's buffer and what came back.
    if (!data.empty())
        std::memcpy(out, data.data(), data.size());
    *returned = static_cast<DWORD>(data.size());
    SetLastError(error);
    // The output has been copied and counted even when the result is FALSE, so a driver that fails
    // with partial data still delivers it.
    return result ? TRUE : FALSE;
}

} // namespace qxhost::remote

// ---- The server's side ------------------------------------------------------------------------

namespace {

using qxserver::HandleKind;
using qxserver::Peer;

HANDLE Handle(uint64_t v) {
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(v));
}

uint64_t Value(HANDLE h) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
}

// The answer's result word (u32, or the u64 of a handle) and the last error of the call.
void Result(Writer& out, uint32_t result) {
    // Handlers make the served call in the argument of Result, so it has finished by now and its
    // error is still the current one. Another system call in between could replace it.
    out.U32(result).U32(GetLastError());
}

// A handle the process names: its own, else null.
HANDLE Own(Peer& peer, uint64_t v) {
    return peer.Owns(HandleKind::Kernel, v) ? Handle(v) : nullptr;
}

// Registers the handle to the process, with the closer to run for it, and answers in the wide
// layout. The error is saved first because registering may change it. A failed handle is sent as
// it is but not registered.
void AnswerHandle(Peer& peer, Writer& out, HANDLE h) {
    const DWORD error = GetLastError();
    if (h && h != INVALID_HANDLE_VALUE)
        peer.Own(HandleKind::Kernel, Value(h), [h] { ::CloseHandle(h); });
    out.U64(Value(h)).U32(error);
}

// Like the other handlers, returns false only for a request it can't read or whose fields are out
// of range. A call that fails is still an answer: its result, its error and true.
bool ServeAtomAdd(Peer&, Reader& in, Writer& out) {
    std::string name;
    if (!in.Text(&name, NAME_MAX_BYTES))
        return false;
    // Without this reset, an error left by an earlier request on the same thread could be sent
    // along with a success.
    SetLastError(ERROR_SUCCESS);
    Result(out, ::GlobalAddAtomA(name.c_str()));
    return true;
}

bool ServeAtomFind(Peer&, Reader& in, Writer& out) {
    std::string name;
    if (!in.Text(&name, NAME_MAX_BYTES))
        return false;
    SetLastError(ERROR_SUCCESS);
    Result(out, ::GlobalFindAtomA(name.c_str()));
    return true;
}

bool ServeAtomDelete(Peer&, Reader& in, Writer& out) {
    uint32_t atom = 0;
    // The range check comes before the cast to ATOM, which would cut 0x1C001 down to 0xC001 and
    // delete a different atom.
    if (!in.U32(&atom) || atom > 0xFFFF)
        return false;
    SetLastError(ERROR_SUCCESS);
    Result(out, ::GlobalDeleteAtom(static_cast<ATOM>(atom)));
    return true;
}

bool ServeAtomName(Peer&, Reader& in, Writer& out) {
    uint32_t atom = 0, room = 0;
    if (!in.U32(&atom) || !in.U32(&room) || atom > 0xFFFF)
        return false;
    // A room of 0 becomes 1 and 5000 becomes 256, so the buffer is never empty and the client
    // can't choose a huge one.
    std::vector<char> name(std::clamp<size_t>(room, 1, ATOM_NAME_ROOM));
    SetLastError(ERROR_SUCCESS);
    const UINT n =
        ::GlobalGetAtomNameA(static_cast<ATOM>(atom), name.data(), static_cast<int>(name.size()));
    Result(out, n);
    out.Text(std::string(name.data(), std::min<size_t>(n, name.size())));
    return true;
}

bool ServeMutexCreate(Peer& peer, Reader& in, Writer& out) {
    uint32_t owner = 0;
    std::string name;
    if (!in.U32(&owner) || !in.Text(&name, NAME_MAX_BYTES))
        return false;
    SetLastError(ERROR_SUCCESS);
    // Owned by the thread that serves the process: when the process goes, that thread ends and
    // the mutex is abandoned, as a dead process's is.
    AnswerHandle(peer, out,
                 ::CreateMutexA(nullptr, owner != 0, name.empty() ? nullptr : name.c_str()));
    return true;
}

// Win32 ties a mutex to the thread that took it, so this has to run on the same server thread as
// the wait or creation that acquired it.
bool ServeMutexRelease(Peer& peer, Reader& in, Writer& out) {
    uint64_t v = 0;
    if (!in.U64(&v))
        return false;
    HANDLE h = Own(peer, v);
    // With no handle the && in the next line skips the call, and the error set here is what Result
    // sends.
    SetLastError(h ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
    Result(out, h && ::ReleaseMutex(h) ? 1 : 0);
    return true;
}

bool ServeEventCreate(Peer& peer, Reader& in, Writer& out) {
    uint32_t manual = 0, initial = 0;
    std::string name;
    if (!in.U32(&manual) || !in.U32(&initial) || !in.Text(&name, NAME_MAX_BYTES))
        return false;
    SetLastError(ERROR_SUCCESS);
    AnswerHandle(
        peer, out,
        ::CreateEventA(nullptr, manual != 0, initial != 0, name.empty() ? nullptr : name.c_str()));
    return true;
}

bool ServeEventSet(Peer& peer, Reader& in, Writer& out) {
    uint64_t v = 0;
    uint32_t action = 0;
    // The choice below treats everything but 0 and 1 as a pulse, so larger values have to be
    // stopped here.
    if (!in.U64(&v) || !in.U32(&action) || action > 2)
        return false;
    HANDLE h = Own(peer, v);
    SetLastError(h ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
    BOOL done = FALSE;
    if (h)
        done = action == 0 ? ::SetEvent(h) : action == 1 ? ::ResetEvent(h) : ::PulseEvent(h);
    Result(out, done ? 1 : 0);
    return true;
}

bool ServeWait(Peer& peer, Reader& in, Writer& out) {
    uint64_t v = 0;
    uint32_t ms = 0;
    if (!in.U64(&v) || !in.U32(&ms))
        return false;
    HANDLE h = Own(peer, v);
    SetLastError(h ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
    // Blocks the serving thread until the object is signalled or the time is up. When the object
    // is a mutex, this thread becomes its owner.
    Result(out, h ? ::WaitForSingleObject(h, ms) : WAIT_FAILED);
    return true;
}

// The entry leaves the process's table before the handle is closed. The other way round, the
// system could reuse the number while the old entry still claimed it.
bool ServeClose(Peer& peer, Reader& in, Writer& out) {
    uint64_t v = 0;
    if (!in.U64(&v))
        return false;
    // Only the process's own handle, and only once.
    const bool own = peer.Disown(HandleKind::Kernel, v);
    SetLastError(own ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
    Result(out, own && ::CloseHandle(Handle(v)) ? 1 : 0);
    return true;
}

bool ServeDeviceOpen(Peer& peer, Reader& in, Writer& out) {
    std::string path;
    uint32_t access = 0, share = 0;
    if (!in.Text(&path, NAME_MAX_BYTES) || !in.U32(&access) || !in.U32(&share))
        return false;
    // Only devices: a client names no file of the server's.
    if (path.rfind("\\\\.\\", 0) != 0) {
        // The same layout as AnswerHandle, since the client reads a wide result for this kind on
        // every path.
        out.U64(Value(INVALID_HANDLE_VALUE)).U32(ERROR_FILE_NOT_FOUND);
        return true;
    }
    SetLastError(ERROR_SUCCESS);
    AnswerHandle(peer, out,
                 ::CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr));
    return true;
}

bool ServeDeviceControl(Peer& peer, Reader& in, Writer& out) {
    uint64_t v = 0;
    uint32_t code = 0;
    std::string input, output;
    if (!in.U64(&v) || !in.U32(&code) || !in.Bytes(&input, BUFFER_MAX_BYTES) ||
        !in.Bytes(&output, BUFFER_MAX_BYTES))
        return false;
    // No separate output size is sent: the length of the client's buffer is the size.
    const DWORD outSize = static_cast<DWORD>(output.size());
    HANDLE h = Own(peer, v);
    if (!h) {
        // The empty byte block is needed because the client reads one after the result and the
        // error.
        out.U32(0).U32(ERROR_INVALID_HANDLE).Bytes(nullptr, 0);
        return true;
    }
    // The caller's buffers, as the driver sees them: word-aligned copies of both sizes.
    std::vector<uint64_t> inBuffer((input.size() + 7) / 8), outBuffer((outSize + 7) / 8);
    // Sizes were rounded up to whole words, so 13 bytes get two words, while the driver is still
    // told 13. Empty buffers skip the copy, as data() may then be null.
    if (!input.empty())
        std::memcpy(inBuffer.data(), input.data(), input.size());
    if (!output.empty())
        std::memcpy(outBuffer.data(), output.data(), output.size());
    DWORD returned = 0;
    SetLastError(ERROR_SUCCESS);
    const BOOL ok = ::DeviceIoControl(
        h, code, input.empty() ? nullptr : inBuffer.data(), static_cast<DWORD>(input.size()),
        outSize ? outBuffer.data() : nullptr, outSize, &returned, nullptr);
    // Has to come before the output is appended: it reads the driver's last error, and the client
    // expects result, error, data.
    Result(out, ok ? 1 : 0);
    // The count comes from the driver, so it is capped at the buffer it was given.
    out.Bytes(outBuffer.data(), std::min<DWORD>(returned, outSize));
    return true;
}

// Initialising this constant registers the handlers during static initialisation, so AddHandler
// must work before main, whatever the initialisation order between source files.
[[maybe_unused]] const bool g_served = [] {
    using namespace qxserver;
    AddHandler(KIND_ATOM_ADD, ServeAtomAdd);
    AddHandler(KIND_ATOM_FIND, ServeAtomFind);
    AddHandler(KIND_ATOM_DELETE, ServeAtomDelete);
    AddHandler(KIND_ATOM_NAME, ServeAtomName);
    AddHandler(KIND_MUTEX_CREATE, ServeMutexCreate);
    AddHandler(KIND_MUTEX_RELEASE, ServeMutexRelease);
    AddHandler(KIND_EVENT_CREATE, ServeEventCreate);
    AddHandler(KIND_EVENT_SET, ServeEventSet);
    AddHandler(KIND_WAIT, ServeWait);
    AddHandler(KIND_CLOSE_HANDLE, ServeClose);
    AddHandler(KIND_DEVICE_OPEN, ServeDeviceOpen);
    AddHandler(KIND_DEVICE_CONTROL, ServeDeviceControl);
    return true;
}();

} // namespace
