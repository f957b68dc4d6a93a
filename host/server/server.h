// The machine server: the one process of a running machine that owns what Windows shares between
// processes, and serves the machine's other processes over the socket in its folder.
//
// The server is a host process like any other, with the machine open in it (folder lock,
// registry, plugged adapters, driver); it serves a request by calling its own host functions.
// Each connected process is a Peer, served on a thread of its own in the server, with its own
// table of the handles it holds: a handle is refused to any other process, refused once closed,
// and whatever a process still holds when its connection ends (it exited or was killed) is
// freed as Windows frees a dead process's handles.
//
// The request table: one handler per request kind (protocol.h), added by the room that owns the
// host functions it serves (the registry's and the services' handlers in advapi32, atoms, named
// objects and the driver channel in kernel32, the IP configuration in iphlpapi, registered
// messages in user32). A handler reads its request's
// fields, calls the host, and writes the answer's fields; it answers false when the request
// cannot be read, and the process gets ERROR_INVALID_PARAMETER. A kind nobody handles is
// answered with ERROR_INVALID_FUNCTION.
#pragma once
#include "protocol.h"

#include "sched/sched.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qxserver {

// What a handle of a process names in the server.
enum class HandleKind : uint8_t {
    RegistryKey = 1, // an HKEY of the server's registry
    Kernel = 2,      // a HANDLE of the server's handle table (device, mutex, event)
    Window = 3,      // a top-level window the process registered (user32)
    TrayIcon = 4,    // a tray icon the process added (shell32)
    Listener = 5,    // the process's event connection for window messages (user32)
    Service = 6,     // an SC_HANDLE of the server's service control manager (advapi32)
};

class Peer {
public:
    // `fd` is the process's connection (-1 for a process served from bytes, as the fuzz target's).
    explicit Peer(uint32_t pid, int fd = -1) : pid_(pid), fd_(fd) {}
    ~Peer() { FreeAll(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    uint32_t Pid() const { return pid_; }
    std::string Program() const;
    void SetProgram(std::string name);

    // Records that this process holds `value`; `free` closes it in the server when the process
    // ends still holding it.
    void Own(HandleKind kind, uint64_t value, std::function<void()> free);
    bool Owns(HandleKind kind, uint64_t value) const;
    // Forgets a handle the process closed itself; false when it was not this process's.
    bool Disown(HandleKind kind, uint64_t value);
    size_t HandleCount() const;
    // Frees every handle still held, newest first.
    void FreeAll();

    // Sends the process an event message of `kind` (FRAME_EVENT, id 0) now, from any thread of
    // the server; it reads it on the way to its next answer or in PollEvents (client.h). False
    // when the process has no connection or it has closed.
    bool Post(uint16_t kind, const Writer& payload);
    // Sends whole messages on the connection, one writer at a time (answers and events).
    bool Send(std::string_view messages);

    // Set to end the process's idle wait early (an event for it, the server stopping).
    qxsched::Event& Wake() { return wake_; }

    // Whether the process is one of the session's programs, ended when the machine stops.
    bool InSession() const { return inSession_.load(); }
    void SetInSession() { inSession_.store(true); }

    // What the process said it is as it introduced itself (KIND_HELLO): one of the machine's
    // tools, or a program. A connection that has not said (yet) is neither.
    enum class Role : uint8_t { Unsaid, Program, Tool };
    Role GetRole() const { return role_.load(); }
    void SetRole(Role role) { role_.store(role); }

private:
    const uint32_t pid_;
    const int fd_;
    qxsched::Event wake_{false};
    std::atomic<bool> inSession_{false};
    std::atomic<Role> role_{Role::Unsaid};
    std::mutex sendMu_;
    mutable std::mutex mu_;
    std::string program_;
    std::map<std::pair<HandleKind, uint64_t>, std::function<void()>> handles_;
    std::vector<std::pair<HandleKind, uint64_t>> order_;
};

// A request handler: reads `in`, writes the answer into `out`; false when `in` cannot be read.
using Handler = bool (*)(Peer& peer, Reader& in, Writer& out);

// Adds the handler of `kind` to the table (rooms call it as the host loads). A second handler for
// one kind replaces the first.
void AddHandler(uint16_t kind, Handler handler);

// Serves one message from `peer`: the whole answer message (header and payload) in `answer`.
void ServeMessage(Peer& peer, const FrameHeader& header, std::string_view payload,
                  std::string* answer);

// Serves every whole message at the front of `bytes`, appending the answers to `answers`; the
// number of bytes used. False in `*broken` when a header announces more than MAX_PAYLOAD (the
// connection is then closed).
size_t ServeBytes(Peer& peer, std::string_view bytes, std::string* answers, bool* broken);

// The one clock. A server in the deterministic or seeded mode keeps the machine's clock for every
// process it serves: the thread that serves a process holds the baton while that process runs
// (it waits for the process's next message for real, so nothing else of the machine runs and
// the clock stands), and the process hands its idle moments over (KIND_IDLE, through
// qxsched::SetIdleHandler): the serving thread then waits until the process's next deadline or
// an event for it, and answers with the machine's time. The clock is held while no process is
// served. A process's children are served from the moment it asks (KIND_ADMIT_CHILD), so that
// they join at the same point of every run; any other newcomer joins when the server's own
// thread next runs. In the live mode none of this applies: every process runs on real time.
bool OneClock();

// Serves the machine in `dir` (already open in this process, as its owner) on its socket until
// a process asks it to stop or RequestStop is called. `ready` runs once the socket listens. On
// the way out the session's programs (KIND_IN_SESSION) are ended as Windows ends a session:
// told (SIGTERM), given SESSION_END_GRACE_MS to end by themselves, then killed. When it
// returns, every process's connection has ended and what they held is freed; the caller
// closes the machine. False with the reason when the socket cannot be made.
constexpr unsigned SESSION_END_GRACE_MS = 3000;
bool Serve(const std::string& dir, const std::function<void()>& ready, std::string* error);

// Asks Serve to end (safe in a signal handler).
void RequestStop();
// A bounded run: Serve ends by itself once the last program it served has ended (the machine
// waits for its first program before that counts). Only programs count: a process that said it
// is one of the machine's tools (`qxmachine ps`, `show`, ...; client.h, IntroduceAsTool), with
// its other connections, neither starts nor ends the count; a connection that has not said what
// it is yet counts as a program, so that one just admitted keeps the machine running.
void SetEndWithLastProcess(bool end);
// Whether Serve is ending: a handler that waits for another process gives up then.
bool Stopping();

// How the machine's server ended, for `qxmachine stop`, which is not its parent: the server
// records its exit status with its pid in its folder (server.end) as the last thing it does,
// and Serve forgets an older record as it begins. A server that ended without one crashed or
// was killed.
void RecordServerEnd(const std::string& dir, int status);
// The status server `pid` recorded as it ended; false when it recorded none.
bool RecordedServerEnd(const std::string& dir, uint32_t pid, int* status);

// The processes being served now: pid and program name. A process's second connection (its
// window messages' events), which does not introduce itself, is not listed again.
std::vector<std::pair<uint32_t, std::string>> ServedProcesses();

// The processes being served now, to reach one (Post) from a request of another.
std::vector<std::shared_ptr<Peer>> ServedPeers();

} // namespace qxserver
