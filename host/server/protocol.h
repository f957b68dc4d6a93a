// The machine server's messages: how a process of a machine and the machine's server talk over
// the socket in the machine folder.
//
// A message is a 12-byte header and a payload. The header is, in little-endian order: the
// payload's length (u32, at most MAX_PAYLOAD), the request kind (u16), flags (u16) and the
// request id (u32) that the answer repeats. A request has no flags; the answer to it has
// FRAME_ANSWER with the handler's payload, or FRAME_ERROR with a Windows error code (u32) as its
// whole payload when the server refused it (an unknown kind, a malformed payload, a handle that
// is not the caller's). A FRAME_EVENT message is the server telling a process something it did
// not ask for (its id is 0); a process reads it before the answer to its next request.
//
// A payload is a row of fields, each read in order: u32, u64, and byte strings (a u32 length,
// then the bytes). Every read is checked against what is left and against the caller's bound,
// so a message from outside can ask for nothing beyond its own bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct sockaddr_un;

namespace qxserver {

constexpr size_t HEADER_SIZE = 12;
// A registry value or a device buffer with room to spare; anything longer is refused whole.
constexpr uint32_t MAX_PAYLOAD = 1u << 20;

enum : uint16_t {
    FRAME_ANSWER = 0x1,
    FRAME_ERROR = 0x2,
    FRAME_EVENT = 0x4,
    // One clock: the payload is followed by the machine's time (u64), which the process takes.
    FRAME_CLOCK = 0x8,
};

// KIND_HELLO's flags: the process is one of the machine's tools (`qxmachine`'s commands), none
// of its programs.
constexpr uint32_t HELLO_TOOL = 0x1;

// The request kinds, by number (the numbers are the protocol: never reuse one). The handler of
// each lives with the host functions it serves and adds itself to the server's table
// (server.h, AddHandler); KindName names them for reports.
enum Kind : uint16_t {
    // The server itself (host/server).
    KIND_HELLO = 1,     // u32 pid (as the process sees itself), text program[, u32 flags
                        //   (HELLO_TOOL)] -> u32 server pid, u32 one clock (0/1), u64 the
                        //   server's now, i64 the machine's wall time (ns since 1970)
    KIND_PROCESSES = 2, // -> u32 count, then u32 pid + text program each (the server first)
    KIND_STOP = 3,      // -> nothing; the server ends after answering
    KIND_PING = 4,      // -> nothing (for the round-trip benchmark)
    // The one clock (a server in the deterministic or seeded mode; see server.h).
    KIND_IDLE = 5,        // u64 deadline (INFINITE_NS: none) -> u64 now, once the process may run
    KIND_ADMIT_CHILD = 6, // u32 pid of a child just started -> u32 1 once it is served, else 0
                          //   (a pid that is not the caller's child: ERROR_INVALID_PARAMETER)
    // A program of the machine's session (`qxmachine run`): when the machine stops, it is told
    // to end (SIGTERM, which it takes as the session's end) and killed after a short grace.
    KIND_IN_SESSION = 7, // -> nothing

    // The registry (advapi32).
    KIND_REG_OPEN = 16,         // u64 key, text subkey, u32 access -> u32 status, u64 key
    KIND_REG_CREATE = 17,       // u64 key, text subkey, u32 options, u32 access
                                //   -> u32 status, u64 key, u32 disposition
    KIND_REG_CLOSE = 18,        // u64 key -> u32 status
    KIND_REG_QUERY = 19,        // u64 key, text name, u32 room
                                //   -> u32 status, u32 type, u32 size, bytes data
    KIND_REG_SET = 20,          // u64 key, text name, u32 type, bytes data -> u32 status
    KIND_REG_DELETE_VALUE = 21, // u64 key, text name -> u32 status
    KIND_REG_DELETE_KEY = 22,   // u64 key, text subkey -> u32 status
    KIND_REG_ENUM_KEY = 23,     // u64 key, u32 index, u32 room -> u32 status, text name, FILETIME
    KIND_REG_ENUM_VALUE = 24,   // u64 key, u32 index, u32 name room, u32 data room
                                //   -> u32 status, text name, u32 type, u32 size, bytes data
    KIND_REG_INFO = 25,         // u64 key -> u32 status, 6 x u32 counts and lengths, FILETIME
    KIND_REG_FLUSH = 26,        // u64 key -> u32 status
    KIND_REG_CHECK = 27,        // u64 key -> u32 status (the key is good)

    // Global atoms (kernel32).
    KIND_ATOM_ADD = 32,    // text name -> u32 atom, u32 error
    KIND_ATOM_FIND = 33,   // text name -> u32 atom, u32 error
    KIND_ATOM_DELETE = 34, // u32 atom -> u32 result, u32 error
    KIND_ATOM_NAME = 35,   // u32 atom, u32 room -> u32 length, u32 error, text name

    // Named objects and the handles of the server's kernel objects (kernel32).
    KIND_MUTEX_CREATE = 40,  // u32 initial owner, text name -> u64 handle, u32 error
    KIND_MUTEX_RELEASE = 41, // u64 handle -> u32 result, u32 error
    KIND_EVENT_CREATE = 42,  // u32 manual, u32 initial, text name -> u64 handle, u32 error
    KIND_EVENT_SET = 43,     // u64 handle, u32 action (0 set, 1 reset, 2 pulse) -> u32, u32
    KIND_WAIT = 45,          // u64 handle, u32 milliseconds -> u32 result, u32 error
    KIND_CLOSE_HANDLE = 46,  // u64 handle -> u32 result, u32 error

    // The driver channel (kernel32 devices).
    KIND_DEVICE_OPEN = 48,    // text path, u32 access, u32 share -> u64 handle, u32 error
    KIND_DEVICE_CONTROL = 49, // u64 handle, u32 code, bytes in, bytes out (the caller's output
                              // buffer as it stands: a request block travels in it)
                              //   -> u32 result, u32 error, bytes out (what was returned)

    // Registered window messages (user32).
    KIND_REGISTER_MESSAGE = 64, // text name -> u32 message, u32 error

    // The window list and message routing between processes (user32). A window handle is the
    // machine's: each process makes its windows' handles in the block the server gave it.
    KIND_WINDOW_BLOCK = 80,  // -> u32 first handle of the caller's block
    KIND_WINDOW_SET = 81,    // u64 hwnd, u32 thread, u64 owner, u32 style, u32 ex style,
                             //   4 x u32 rect, text class, text caption -> nothing
    KIND_WINDOW_DROP = 82,   // u64 hwnd -> nothing
    KIND_WINDOW_LIST = 83,   // -> u32 count, then each: u32 pid, the fields of SET
    KIND_WINDOW_POST = 84,   // u64 hwnd (0xFFFF: broadcast), u32 msg, u64 wParam, u64 lParam
                             //   -> u32 error (0: queued)
    KIND_WINDOW_SEND = 85,   // as POST -> u32 error, u64 result
    KIND_WINDOW_EVENTS = 86, // u32 wait ms (the event connection) -> u32 count, then each:
                             //   u32 what, u32 call, u64 hwnd, u32 msg, u64 wParam, u64 lParam,
                             //   bytes data (what: 0 post, 1 send, 2 render, 3 script, 4 input,
                             //   5 the answer of the process's begun send: wParam the error,
                             //   lParam the result)
    KIND_WINDOW_REPLY = 87,  // u32 call, u32 ok, u64 result, bytes data -> nothing
    KIND_WINDOW_RENDER = 88, // u64 hwnd, u32 what (0 text, 1 PNG) -> u32 error, bytes picture
    KIND_WINDOW_SCRIPT = 89, // u64 hwnd, text desktop script -> u32 error, text message
    KIND_WINDOW_INPUT = 90,  // u64 hwnd, u32 msg, u64 wParam, u64 lParam -> u32 error
    // A send that does not hold up the sender's connection (its thread answers what is sent to
    // its own windows meanwhile); the answer comes on the sender's event connection (what 5)
    // when it has one, else (one clock) as a KIND_WINDOW_ANSWER event. On real time a sender
    // with no event connection is refused with ERROR_INVALID_FUNCTION and sends the plain way.
    KIND_WINDOW_SEND_BEGIN = 91, // as POST -> u32 error (0: begun), u32 call
    KIND_WINDOW_ANSWER = 92,     // event: u32 call, u32 error, u64 result

    // The tray (shell32).
    KIND_TRAY_SET = 96,  // u64 hwnd, u32 id, u32 callback, text tip, text icon name,
                         //   u32 width, u32 height, bytes pixels -> nothing
    KIND_TRAY_DROP = 97, // u64 hwnd, u32 id -> nothing
    KIND_TRAY_LIST = 98, // -> u32 count, then each: u32 pid, the fields of SET

    // The machine's devices (tools/qxmachine).
    KIND_MACHINE_PLUG = 99,    // u32 adapter (1) -> u32 status (0: plugged in), text reason
    KIND_MACHINE_UNPLUG = 103, // u32 adapter (1) -> u32 status (0: pulled out, 2: it was not
                               //   plugged in), text reason

    // Child windows across processes (user32): each held by the process whose block its handle
    // and its parent's are in; KIND_WINDOW_DROP drops one, KIND_WINDOW_LIST lists none.
    KIND_WINDOW_SET_CHILD = 100, // the fields of SET, u64 parent, u32 id, u32 place among the
                                 //   parent's children -> nothing
    KIND_WINDOW_FIND = 101,      // u64 hwnd -> u32 pid (0: no process holds it), then the fields
                                 //   of SET_CHILD (parent 0 for a top-level window)
    KIND_WINDOW_CHILDREN = 102,  // u64 parent -> u32 count, then each in order: u32 pid, the
                                 //   fields of SET_CHILD

    // The machine's air, for a view in another process (tools/qxmachine/air_served.cpp).
    KIND_AIR_LIST = 112,   // -> text link state, u32 linked station + 1 (0: none), u32 count,
                           //   then each: u32 index, text kind, text ssid, text mac,
                           //   u32 channel, u32 signal, u32 noise, u32 on
    KIND_AIR_CHANGE = 113, // u32 op (0 signal, 1 off, 2 add), u32 station, u32 signal,
                           //   u32 noise, u32 channel, text ssid -> u32 status (0: done), text
                           //   reason

    // The machine's desktop for a view in another process (user32 window_remote.cpp): a count
    // the server moves whenever what a person sees may have changed (a window listed, changed
    // or dropped, a tray icon, a process telling that its own windows changed), and a wait
    // for it to move, so that a view looks again only when told.
    KIND_DESKTOP_CHANGED = 114, // -> u64 the machine's change count, this change counted
    KIND_DESKTOP_WAIT = 115,    // u64 count seen, u32 wait ms (at most 2000) -> u64 the count,
                                //   once it is not the one seen or the wait has ended

    // The service control manager (advapi32): the machine's services, one state per machine.
    // A handle is the server's, held in the caller's table.
    KIND_SC_OPEN_MANAGER = 120, // u32 machine name given, text machine name, u32 database given,
                                //   text database, u32 access, u32 the caller's rights (0/1)
                                //   -> u64 handle, u32 error
    KIND_SC_OPEN_SERVICE = 121, // u64 manager, text name, u32 access -> u64 handle, u32 error
    KIND_SC_CALL = 122,         // u64 service, u32 op (0 query, 1 start, 2 control, 3 config),
                                //   u32 status wanted (0/1), 3 x u32 arguments (control: the
                                //   code; config: type, start type, error control)
                                //   -> u32 result, u32 error, 7 x u32 SERVICE_STATUS
    KIND_SC_CLOSE = 123,        // u64 handle -> u32 result, u32 error
    KIND_SC_MACHINE = 124,      // u32 what (0 a service, 1 set one, 2 open handles), text name,
                                //   u32 state, u32 start type -> u32 result (exists, set, or
                                //   the count), then for 0: 6 x u32 state, start type, type,
                                //   error control, starts, stops

    // The machine's IP configuration (iphlpapi), one per machine.
    KIND_IP_LIST = 125,  // u32 for GetAdaptersInfo (0/1: its next failure is taken)
                         //   -> u32 error (its failure, 0: none), u32 count, then each adapter
                         //   (iphlp_remote.cpp: texts, bytes mac, numbers, lease, counts)
    KIND_IP_LEASE = 126, // u32 interface index, u32 renew (0 release, 1 renew) -> u32 result
    KIND_IP_SET = 127,   // u32 what (0 the adapters, 1 GetAdaptersInfo failures): for 0 u32
                         //   count and each adapter as in LIST; for 1 u32 count, u32 error
                         //   -> nothing

    KIND_LIMIT = 256,
};

const char* KindName(uint16_t kind);

struct FrameHeader {
    uint32_t length = 0;
    uint16_t kind = 0;
    uint16_t flags = 0;
    uint32_t id = 0;
};

void PutHeader(const FrameHeader& header, std::string* out);
// Reads a header from the first HEADER_SIZE bytes of `bytes`; false when the payload it
// announces is longer than MAX_PAYLOAD.
bool GetHeader(std::string_view bytes, FrameHeader* header);

// A whole message: header and payload.
std::string Frame(uint16_t kind, uint16_t flags, uint32_t id, std::string_view payload);

class Writer {
public:
    Writer& U32(uint32_t v);
    Writer& U64(uint64_t v);
    Writer& Bytes(const void* data, size_t size);
    Writer& Text(std::string_view text) { return Bytes(text.data(), text.size()); }
    const std::string& Data() const { return data_; }

private:
    std::string data_;
};

class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}
    bool U32(uint32_t* v);
    bool U64(uint64_t* v);
    // A byte string of at most `max` bytes.
    bool Bytes(std::string* out, size_t max);
    bool Text(std::string* out, size_t max) { return Bytes(out, max); }
    bool AtEnd() const { return at_ == data_.size(); }

private:
    std::string_view data_;
    size_t at_ = 0;
};

// The socket of the machine in `dir`.
std::string SocketPath(const std::string& dir);

// The socket's address for bind and connect. A path too long for one is reached through the
// folder's open descriptor, returned in `*dirFd` for the caller to close after the call (-1 when
// none was needed); false with errno set when the folder cannot be opened.
bool SocketAddress(const std::string& dir, sockaddr_un* addr, int* dirFd);

// Sends, and receives, exactly `size` bytes on a stream socket; false when it closed or failed.
bool SendAll(int fd, std::string_view bytes);
bool ReceiveAll(int fd, char* into, size_t size);
// Receives one whole message: its header and its payload; false when the socket closed or
// failed, or the header is not one (a length past MAX_PAYLOAD).
bool ReceiveFrame(int fd, FrameHeader* header, std::string* payload);

} // namespace qxserver
