// The client's connection to the machine server: one socket per process, one request at a time
// (the answer is read before the next request goes), events read on the way to an answer.
#include "client.h"

#include "sched/sched.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace qxserver {

namespace {

struct Connection {
    std::mutex mu; // one request in flight at a time
    int fd = -1;
    pid_t owner = 0; // the process that connected (a forked child reconnects)
    std::string dir;
    uint32_t nextId = 1;
    uint32_t serverPid = 0;
    bool oneClock = false;       // the server keeps this process's clock
    bool serverOneClock = false; // the server keeps a one clock, whether or not for us
    bool ended = false;
    std::map<uint16_t, std::function<void(std::string_view)>> events;
};

Connection& C() {
    static Connection* c = new Connection; // kept to exit: late threads may still call
    return *c;
}

std::atomic<bool> g_client{false};
std::atomic<bool> g_tool{false};
std::atomic<void (*)(const std::string&)> g_lost{nullptr};

void Ended(Connection& c) {
    if (c.ended)
        return;
    c.ended = true;
    if (c.fd >= 0)
        ::close(c.fd);
    c.fd = -1;
    // Lost once it served this process; one that does not take it is no server lost.
    if (auto lost = g_lost.load(); lost && g_client.load()) {
        lost(c.dir);
        return;
    }
    std::fprintf(stderr, "machine server of %s ended; this process's calls to the machine fail\n",
                 c.dir.c_str());
}

void Dispatch(Connection& c, uint16_t kind, std::string_view body) {
    auto it = c.events.find(kind);
    if (it != c.events.end() && it->second)
        it->second(body);
}

// One exchange under the connection's lock.
bool Exchange(Connection& c, uint16_t kind, const std::string& payload, std::string* answer,
              uint32_t* error);

// A socket connected to the server of the machine in `dir`; -1 when none could be made, with
// `*why` the errno (0: the folder gave no address) and `*made` whether the socket itself was.
int ConnectSocket(const std::string& dir, int* why, bool* made) {
    sockaddr_un addr;
    int dirFd = -1;
    *why = 0;
    *made = false;
    if (!SocketAddress(dir, &addr, &dirFd))
        return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    *made = fd >= 0;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *why = errno;
        ::close(fd);
        fd = -1;
    } else if (fd < 0) {
        *why = errno;
    }
    if (dirFd >= 0)
        ::close(dirFd);
    return fd;
}

ConnectResult ConnectLocked(Connection& c, const std::string& dir, std::string* error) {
    int why = 0;
    bool made = false;
    const int fd = ConnectSocket(dir, &why, &made);
    if (fd < 0) {
        // No socket, or one left by a server that is gone: nobody serves this machine.
        if (why == 0 || why == ENOENT || why == ECONNREFUSED || why == ENOTDIR)
            return ConnectResult::NoServer;
        *error = made ? "cannot reach the machine server of " + dir + ": " + std::strerror(why)
                      : std::string("cannot make a socket: ") + std::strerror(why);
        return ConnectResult::Failed;
    }
    c.fd = fd;
    c.owner = ::getpid();
    c.dir = dir;
    c.ended = false;
    Writer hello;
    hello.U32(static_cast<uint32_t>(::getpid()))
        .Text(program_invocation_short_name)
        .U32(g_tool.load() ? HELLO_TOOL : 0);
    std::string answer;
    uint32_t code = 0, serverPid = 0;
    const bool taken = Exchange(c, KIND_HELLO, hello.Data(), &answer, &code);
    Reader r(answer);
    if (!taken || !r.U32(&serverPid)) {
        if (c.fd >= 0)
            ::close(c.fd);
        c.fd = -1;
        c.ended = false;
        *error = "the machine server of " + dir + " did not take this process";
        return ConnectResult::Failed;
    }
    c.serverPid = serverPid;
    // A server that keeps the machine's one clock keeps this process's too, unless the process
    // runs on real time itself.
    uint32_t oneClock = 0;
    uint64_t now = 0;
    c.serverOneClock = r.U32(&oneClock) && r.U64(&now) && oneClock != 0;
    c.oneClock = c.serverOneClock && qxsched::CurrentMode() != qxsched::Mode::Live;
    if (c.oneClock) {
        qxsched::SetWatchdogLimitNs(0); // it waits, rightly, while other processes run
        qxsched::AdvanceClockTo(now);
    }
    // The machine's date is the server's: what this process logs is on the server's clock.
    uint64_t wall = 0;
    if (r.U64(&wall))
        qxsched::SetWallClockStart(static_cast<int64_t>(wall) -
                                   static_cast<int64_t>(qxsched::NowNs()));
    return ConnectResult::Connected;
}

bool Exchange(Connection& c, uint16_t kind, const std::string& payload, std::string* answer,
              uint32_t* error) {
    if (c.fd >= 0 && c.owner != ::getpid()) {
        // A forked child must not speak on its parent's connection: it gets its own.
        ::close(c.fd);
        c.fd = -1;
        std::string why;
        if (ConnectLocked(c, c.dir, &why) != ConnectResult::Connected) {
            Ended(c);
            *error = SERVER_ENDED;
            return false;
        }
    }
    if (c.fd < 0) {
        *error = SERVER_ENDED;
        return false;
    }
    const uint32_t id = c.nextId++;
    if (!SendAll(c.fd, Frame(kind, 0, id, payload))) {
        Ended(c);
        *error = SERVER_ENDED;
        return false;
    }
    while (true) {
        FrameHeader h;
        std::string body;
        if (!ReceiveFrame(c.fd, &h, &body)) {
            Ended(c);
            *error = SERVER_ENDED;
            return false;
        }
        if (h.flags & FRAME_EVENT) {
            Dispatch(c, h.kind, body);
            continue;
        }
        if (h.id != id)
            continue; // not ours: an answer to a request given up on (none are today)
        if (h.flags & FRAME_ERROR) {
            Reader r(body);
            uint32_t code = 0;
            *error = r.U32(&code) ? code : 87; // ERROR_INVALID_PARAMETER
            return false;
        }
        if (h.flags & FRAME_CLOCK) {
            if (body.size() < 8) {
                Ended(c);
                *error = SERVER_ENDED;
                return false;
            }
            uint64_t now = 0;
            Reader(std::string_view(body).substr(body.size() - 8)).U64(&now);
            body.resize(body.size() - 8);
            if (c.oneClock)
                qxsched::AdvanceClockTo(now);
        }
        *answer = std::move(body);
        return true;
    }
}

// The scheduler's idle moments, handed to the server; the machine's time once this process may
// run again. A server that has gone gives the process its own clock back.
uint64_t IdleUntil(uint64_t nowNs, uint64_t deadlineNs) {
    std::string answer;
    uint32_t error = 0;
    uint64_t now = 0;
    if (Call(KIND_IDLE, Writer().U64(deadlineNs), &answer, &error) && Reader(answer).U64(&now))
        return now;
    qxsched::SetIdleHandler(nullptr);
    return nowNs;
}

} // namespace

bool IsClient() {
    return g_client.load(std::memory_order_acquire);
}

ConnectResult Connect(const std::string& dir, std::string* error) {
    Connection& c = C();
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.fd >= 0) {
        ::close(c.fd);
        c.fd = -1;
    }
    ConnectResult result = ConnectLocked(c, dir, error);
    g_client.store(result == ConnectResult::Connected, std::memory_order_release);
    qxsched::SetIdleHandler(result == ConnectResult::Connected && c.oneClock ? IdleUntil : nullptr);
    return result;
}

void IntroduceAsTool() {
    g_tool.store(true);
}

void SetServerLostHandler(void (*lost)(const std::string& dir)) {
    g_lost.store(lost);
}

void Disconnect() {
    qxsched::SetIdleHandler(nullptr);
    Connection& c = C();
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.fd >= 0)
        ::close(c.fd);
    c.fd = -1;
    c.serverPid = 0;
    c.ended = false;
    g_client.store(false, std::memory_order_release);
}

bool Call(uint16_t kind, const Writer& request, std::string* answer, uint32_t* error) {
    Connection& c = C();
    std::lock_guard<std::mutex> lock(c.mu);
    uint32_t scratch = 0;
    return Exchange(c, kind, request.Data(), answer, error ? error : &scratch);
}

bool CallForResult(uint16_t kind, const Writer& request, bool wide, uint64_t* result,
                   uint32_t* lastError, std::string* answer, Reader* rest, uint32_t* error) {
    if (!Call(kind, request, answer, error))
        return false;
    *rest = Reader(*answer);
    uint32_t word = 0;
    uint64_t wideWord = 0;
    if (!(wide ? rest->U64(&wideWord) : rest->U32(&word)) || !rest->U32(lastError)) {
        *error = SERVER_ENDED;
        return false;
    }
    *result = wide ? wideWord : word;
    return true;
}

void SetEventHandler(uint16_t kind, std::function<void(std::string_view payload)> handler) {
    Connection& c = C();
    std::lock_guard<std::mutex> lock(c.mu);
    c.events[kind] = std::move(handler);
}

bool SideConnection::Open() {
    Close();
    std::string dir;
    {
        Connection& c = C();
        std::lock_guard<std::mutex> lock(c.mu);
        if (c.fd < 0)
            return false;
        dir = c.dir;
    }
    int why = 0;
    bool made = false;
    fd_ = ConnectSocket(dir, &why, &made);
    owner_ = ::getpid();
    nextId_ = 1;
    return fd_ >= 0;
}

bool SideConnection::IsOpen() const {
    return fd_ >= 0 && owner_ == ::getpid();
}

void SideConnection::Close() {
    if (fd_ >= 0)
        ::close(fd_); // in a forked child, its copy of the parent's
    fd_ = -1;
}

bool SideConnection::Call(uint16_t kind, const Writer& request, std::string* answer) {
    if (!IsOpen())
        return false;
    const uint32_t id = nextId_++;
    if (SendAll(fd_, Frame(kind, 0, id, request.Data()))) {
        FrameHeader h;
        std::string body;
        while (ReceiveFrame(fd_, &h, &body)) {
            if (h.id != id || (h.flags & FRAME_EVENT))
                continue;
            if (h.flags & FRAME_ERROR)
                break;
            if ((h.flags & FRAME_CLOCK) && body.size() >= 8)
                body.resize(body.size() - 8); // the machine's time: this thread keeps no clock
            *answer = std::move(body);
            return true;
        }
    }
    Close();
    return false;
}

bool AdmitChild(uint32_t pid) {
    std::string answer;
    uint32_t error = 0, admitted = 0;
    return Call(KIND_ADMIT_CHILD, Writer().U32(pid), &answer, &error) &&
           Reader(answer).U32(&admitted) && admitted != 0;
}

int PollEvents(int timeoutMs) {
    Connection& c = C();
    std::lock_guard<std::mutex> lock(c.mu);
    int read = 0;
    for (int wait = timeoutMs; c.fd >= 0 && c.owner == ::getpid(); wait = 0) {
        pollfd p{c.fd, POLLIN, 0};
        int n = ::poll(&p, 1, wait);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return read;
        FrameHeader h;
        std::string body;
        if (!ReceiveFrame(c.fd, &h, &body)) {
            Ended(c);
            return -1;
        }
        // With no request in flight, only events come.
        if (h.flags & FRAME_EVENT) {
            Dispatch(c, h.kind, body);
            ++read;
        }
    }
    return c.ended ? -1 : read;
}

uint32_t ServerPid() {
    Connection& c = C();
    std::lock_guard<std::mutex> lock(c.mu);
    return c.fd >= 0 ? c.serverPid : 0;
}

bool ServerKeepsOneClock() {
    Connection& c = C();
    std::lock_guard<std::mutex> lock(c.mu);
    return c.fd >= 0 && c.serverOneClock;
}

} // namespace qxserver
