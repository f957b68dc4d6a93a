// A process's side of the machine server: the connection a process makes when it opens a machine
// whose server runs, and the calls the host's functions forward over it.
//
// A process is a client from the moment its machine opens with a server running (MachineOpen
// connects before it would take the folder lock) until the machine closes. While it is one, the
// host functions of what Windows shares between processes — the registry, global atoms, named
// mutexes and events, registered window messages, the driver's device, the services and the IP
// configuration — send their requests to the server instead of serving them in the process.
// When the server ends, the process is told once on stderr ("machine server of DIR ended") and
// every forwarded call fails from then on with the error of its family; nothing falls back to
// serving the machine in the process, which would be a second copy of it.
#pragma once
#include "protocol.h"

#include <functional>
#include <string>
#include <string_view>

namespace qxserver {

// Whether this process reaches its machine through a server.
bool IsClient();

enum class ConnectResult { NoServer, Connected, Failed };

// Connects to the server of the machine in `dir` and introduces this process (its pid and
// program name). NoServer when none listens there (no socket, or a stale one); Failed with the
// reason in `error` when one answered but the connection could not be made.
ConnectResult Connect(const std::string& dir, std::string* error);

// Ends the connection: the server frees whatever this process still held.
void Disconnect();

// Says, before it connects, that this process is one of the machine's tools (`qxmachine`'s own
// commands: ps, show, plug, view, the wrapper of `run`) and none of its programs: a bounded
// server neither waits for it nor ends with it.
void IntroduceAsTool();

// What this process does when it finds its server gone under it (a call whose connection
// ended, an event poll that found it closed): `lost` runs once, on the thread that found it, in
// place of the line on stderr, with `dir` the machine's folder. It runs with the connection
// taken, so it must not call the server; it may end the process. Null: the process is told on
// stderr and carries on, every call failing.
void SetServerLostHandler(void (*lost)(const std::string& dir));

// What a forwarded call returns when the server has ended (the calls of each family map it to
// their own failure).
constexpr uint32_t SERVER_ENDED = 109; // ERROR_BROKEN_PIPE

// Sends one request and waits for its answer. True with the answer's payload; false with the
// server's error code in `error` (the request was refused) or SERVER_ENDED.
bool Call(uint16_t kind, const Writer& request, std::string* answer, uint32_t* error);

// A call whose answer begins with the forwarded function's result (u64 when `wide`, else u32)
// and the last error it left. True with both, `rest` reading what follows in `answer`; false
// with `error` as Call gives it, or SERVER_ENDED for an answer too short to hold them.
bool CallForResult(uint16_t kind, const Writer& request, bool wide, uint64_t* result,
                   uint32_t* lastError, std::string* answer, Reader* rest, uint32_t* error);

// A connection of this process's beside its own, for a thread that waits on the server (for
// what other processes send to its windows, or for the desktop to change) without holding up
// the process's requests. It does not introduce itself, so `ps` does not list it; a forked
// child does not speak on its parent's.
class SideConnection {
public:
    SideConnection() = default;
    SideConnection(const SideConnection&) = delete;
    SideConnection& operator=(const SideConnection&) = delete;
    ~SideConnection() { Close(); }

    // Connects to the server this process is a client of (again, when it was open in a parent);
    // false when it is no client or the server cannot be reached.
    bool Open();
    bool IsOpen() const;
    // One request and its answer's payload (events on this connection are skipped); false, the
    // connection closed, when it failed or the server refused the request.
    bool Call(uint16_t kind, const Writer& request, std::string* answer);
    void Close();

private:
    int fd_ = -1;
    int owner_ = 0; // the process that opened it
    uint32_t nextId_ = 1;
};

// What to do with an event message of `kind` from the server; it is run on the thread whose
// call read it, before that call returns, with the connection taken: it must not call the server
// itself (it queues what it has to do, as a posted message does).
void SetEventHandler(uint16_t kind, std::function<void(std::string_view payload)> handler);

// Reads the event messages the server sent while this process asked nothing, waiting up to
// `timeoutMs` (0: only what has come) for the first, and hands each to its handler on this
// thread. The number read; -1 when the server has ended.
int PollEvents(int timeoutMs);

// A child process this process has just started, which will open the machine: on one clock
// (server.h) it joins the machine at this point of this process's run; on real time it joins
// as it comes. Either way this waits (for real, at most 10 s) until the child is served, so that
// this process may end at once without leaving a bounded run with nobody to serve; false when
// the child ended or did not connect meanwhile, and at once for a pid that is not a child of
// this process.
bool AdmitChild(uint32_t pid);

// The pid of the server this process is connected to (0 when none).
uint32_t ServerPid();

// Whether the server this process is connected to keeps the machine's one clock (started
// --deterministic or --seeded); false for a live server or none.
bool ServerKeepsOneClock();

} // namespace qxserver
