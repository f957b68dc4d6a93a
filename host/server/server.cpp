// The machine server's request table, the processes' handle tables, and the serving loop: a
// listening thread that takes connections, and one thread per process that reads its requests
// and answers them in order.
#include "server.h"
#include "process.h"

#include "sched/sched.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <condition_variable>
#include <cstdio>
#include <chrono>

namespace qxserver {

namespace {

std::array<Handler, KIND_LIMIT>& Table() {
    static std::array<Handler, KIND_LIMIT> table{};
    return table;
}

constexpr uint32_t ERROR_INVALID_FUNCTION_CODE = 1;
constexpr uint32_t ERROR_INVALID_PARAMETER_CODE = 87;
// A program name as a process gives it, cut to this length.
constexpr size_t PROGRAM_NAME_MAX = 260;

std::string ErrorPayload(uint32_t code) {
    Writer w;
    w.U32(code);
    return w.Data();
}

// The server's own requests.
// A connection taken by the listening thread and not served yet.
struct Arrival {
    int fd = -1;
    uint32_t pid = 0;
};

struct Served {
    std::mutex mu;
    std::vector<std::shared_ptr<Peer>> peers;
    std::vector<int> fds;          // their connections, to end them when the server stops
    std::vector<Arrival> arrivals; // newcomers, served by the server's own thread
    std::vector<Arrival> children; // one clock: children of a served process, kept for it
    std::condition_variable childCv;
    std::vector<qxsched::ThreadHandle> threads;
    bool stopping = false;
    bool oneClock = false;
    bool held = false; // one clock: held while no process is served
};

Served& S() {
    static Served* s = new Served;
    return *s;
}

int g_stopPipe[2] = {-1, -1};
std::atomic<bool> g_stopping{false};
std::atomic<bool> g_endWithLast{false};
std::atomic<bool> g_servedProgram{false}; // a bounded run has begun

// Whether a program is still served: a process that said it is one, or a connection that has
// said nothing of a process none of whose connections said it is a tool. Caller holds `mu`.
bool ProgramsLeft(const Served& s) {
    for (const auto& p : s.peers) {
        if (p->GetRole() == Peer::Role::Program)
            return true;
        if (p->GetRole() == Peer::Role::Unsaid) {
            bool tools = false;
            for (const auto& q : s.peers)
                tools = tools || (q->Pid() == p->Pid() && q->GetRole() == Peer::Role::Tool);
            if (!tools)
                return true;
        }
    }
    return false;
}

// One clock: the clock stands while nobody is served. Caller holds `mu`.
void UpdateHold(Served& s) {
    const bool hold = s.oneClock && s.peers.empty() && !s.stopping;
    if (hold && !s.held)
        qxsched::HoldClock();
    else if (!hold && s.held)
        qxsched::ReleaseClock();
    s.held = hold;
}

void ServePeer(int fd, std::shared_ptr<Peer> peer);

// Serves a connection from now on, on a thread of its own (the caller is a thread of the
// scheduler, so the order of every run is the same).
void Admit(const Arrival& a) {
    auto peer = std::make_shared<Peer>(a.pid, a.fd);
    Served& s = S();
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.peers.push_back(peer);
        s.fds.push_back(a.fd);
        UpdateHold(s);
        s.childCv.notify_all(); // a parent may wait for it to be served
    }
    qxsched::ThreadHandle t =
        qxsched::StartThread([fd = a.fd, peer] { ServePeer(fd, peer); }, "machine server peer");
    std::vector<qxsched::ThreadHandle> ended;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        // The threads of processes that have gone are let go of here, so that a server that
        // serves program after program keeps only the threads of those it serves now.
        for (size_t i = s.threads.size(); i-- > 0;) {
            if (s.threads[i]->Finished()) {
                ended.push_back(std::move(s.threads[i]));
                s.threads.erase(s.threads.begin() + static_cast<long>(i));
            }
        }
        s.threads.push_back(std::move(t));
    }
    for (auto& done : ended)
        done->Join();
}

// The parent process of `pid`, as the system knows it (0 when it cannot be read).
uint32_t ParentOf(uint32_t pid) {
    char state = 0;
    uint32_t parent = 0;
    return ReadProcess(pid, &state, &parent) ? parent : 0;
}

bool Hello(Peer& peer, Reader& in, Writer& out) {
    uint32_t pid = 0;
    std::string program;
    if (!in.U32(&pid) || !in.Text(&program, PROGRAM_NAME_MAX))
        return false;
    // Shown by `qxmachine ps`: only what prints as one line.
    for (char& c : program)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    peer.SetProgram(program);
    // Older processes say nothing more: they are programs.
    uint32_t flags = 0;
    const bool tool = in.U32(&flags) && (flags & HELLO_TOOL) != 0;
    peer.SetRole(tool ? Peer::Role::Tool : Peer::Role::Program);
    if (!tool)
        g_servedProgram.store(true);
    // The machine's wall clock too: every process's log lines carry the server's time.
    out.U32(static_cast<uint32_t>(::getpid()))
        .U32(OneClock() ? 1 : 0)
        .U64(qxsched::NowNs())
        .U64(static_cast<uint64_t>(qxsched::WallTimeNs()));
    return true;
}

// One clock: the process waits, its baton handed on, until its next deadline or an event for
// it; the answer is the machine's time then.
bool Idle(Peer& peer, Reader& in, Writer& out) {
    uint64_t deadline = 0;
    if (!in.U64(&deadline))
        return false;
    if (OneClock()) {
        const uint64_t now = qxsched::NowNs();
        const uint64_t timeout = deadline == qxsched::INFINITE_NS ? qxsched::INFINITE_NS
                                 : deadline > now                 ? deadline - now
                                                                  : 0;
        if (timeout > 0)
            qxsched::Wait(peer.Wake(), timeout);
    }
    out.U64(qxsched::NowNs());
    return true;
}

// Whether process `pid` is one `parent` may still admit: a child of its own that has not ended
// (a zombie its parent has not reaped has ended).
bool LiveChildOf(uint32_t pid, uint32_t parent) {
    char state = 0;
    uint32_t up = 0;
    return ReadProcess(pid, &state, &up) && up == parent && state != 'Z';
}

bool Serving(const Served& s, uint32_t pid) {
    for (const auto& p : s.peers)
        if (p->Pid() == pid)
            return true;
    return false;
}

// A child the process just started is served from this moment of the process's run. On one
// clock it is admitted here, so that it joins at the same point of every run; on real time it
// joins as it comes, and the answer waits until it is served, so that a process that starts a
// program and ends at once (`qxmachine run`) leaves the machine with a process to serve and a
// bounded run does not end under it. Only the caller's own children are waited for: a pid that
// is not one is refused at once, since nothing would ever admit it and the wait would hold the
// caller (on one clock, the whole machine) for its whole length.
bool AdmitChild(Peer& peer, Reader& in, Writer& out) {
    uint32_t pid = 0;
    if (!in.U32(&pid))
        return false;
    if (pid == 0 || ParentOf(pid) != peer.Pid())
        return false;
    Served& s = S();
    Arrival child;
    bool served = false;
    {
        std::unique_lock<std::mutex> lock(s.mu);
        // Waits for real, holding the baton: the machine stands while its child starts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!s.stopping && std::chrono::steady_clock::now() < deadline) {
            bool found = false;
            for (size_t i = 0; i < s.children.size() && !found; ++i) {
                if (s.children[i].pid == pid) {
                    child = s.children[i];
                    s.children.erase(s.children.begin() + static_cast<long>(i));
                    found = true;
                }
            }
            served = !s.oneClock && Serving(s, pid);
            if (found || served)
                break;
            // A child that ended before it connected is not waited for.
            lock.unlock();
            const bool gone = !LiveChildOf(pid, peer.Pid());
            lock.lock();
            if (gone)
                break;
            s.childCv.wait_for(lock, std::chrono::milliseconds(50));
        }
    }
    if (child.fd >= 0)
        Admit(child);
    out.U32(child.fd >= 0 || served ? 1 : 0);
    return true;
}

bool Processes(Peer&, Reader&, Writer& out) {
    const auto list = ServedProcesses();
    out.U32(static_cast<uint32_t>(list.size() + 1));
    out.U32(static_cast<uint32_t>(::getpid())).Text("qxmachine (machine server)");
    for (const auto& [pid, program] : list)
        out.U32(pid).Text(program);
    return true;
}

bool Stop(Peer&, Reader&, Writer&) {
    RequestStop();
    return true;
}

bool Ping(Peer&, Reader&, Writer&) {
    return true;
}

bool InSession(Peer& peer, Reader&, Writer&) {
    peer.SetInSession();
    return true;
}

// As Windows ends a session: each of the session's programs is told (SIGTERM) and given a short
// grace to end by itself (its windows get their end-session messages), then killed; returns
// once their connections have ended or the grace is over. The pid is the one the system gave
// for the connection, so a program can only ask this for itself.
void EndSession(Served& s) {
    std::vector<uint32_t> pids;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        for (const auto& p : s.peers)
            if (p->InSession())
                pids.push_back(p->Pid());
    }
    if (pids.empty())
        return;
    for (uint32_t pid : pids)
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    auto stillServed = [&] {
        std::lock_guard<std::mutex> lock(s.mu);
        std::vector<uint32_t> left;
        for (uint32_t pid : pids)
            if (Serving(s, pid))
                left.push_back(pid);
        for (const auto& p : s.peers)
            p->Wake().Set(); // one clock: an idle program runs to end
        return left;
    };
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(SESSION_END_GRACE_MS);
    std::vector<uint32_t> left = stillServed();
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
        qxsched::SleepNs(20'000'000);
        left = stillServed();
    }
    for (uint32_t pid : left)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

[[maybe_unused]] const bool g_own = [] {
    AddHandler(KIND_HELLO, Hello);
    AddHandler(KIND_PROCESSES, Processes);
    AddHandler(KIND_STOP, Stop);
    AddHandler(KIND_PING, Ping);
    AddHandler(KIND_IDLE, Idle);
    AddHandler(KIND_ADMIT_CHILD, AdmitChild);
    AddHandler(KIND_IN_SESSION, InSession);
    return true;
}();

// One process's connection, on its own thread: requests in, answers out, until it closes.
void ServePeer(int fd, std::shared_ptr<Peer> peer) {
    std::string pending, answers;
    char chunk[64 * 1024];
    bool broken = false;
    while (!broken) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(chunk, static_cast<size_t>(n));
        answers.clear();
        size_t used = ServeBytes(*peer, pending, &answers, &broken);
        pending.erase(0, used);
        if (!answers.empty() && !peer->Send(answers))
            break;
    }
    // Gone: what it held is freed as Windows frees a dead process's handles.
    peer->FreeAll();
    Served& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    for (size_t i = 0; i < s.peers.size(); ++i) {
        if (s.peers[i] == peer) {
            s.peers.erase(s.peers.begin() + static_cast<long>(i));
            s.fds.erase(s.fds.begin() + static_cast<long>(i));
            break;
        }
    }
    UpdateHold(s);
    // A bounded run ends with its last program; one still being admitted keeps it going.
    if (g_endWithLast.load() && g_servedProgram.load() && !ProgramsLeft(s) && s.arrivals.empty() &&
        s.children.empty())
        RequestStop();
    ::close(fd);
}

bool Bind(const std::string& dir, int* out, std::string* error) {
    sockaddr_un addr;
    int dirFd = -1;
    if (!SocketAddress(dir, &addr, &dirFd)) {
        *error = "cannot open " + dir + ": " + std::strerror(errno);
        return false;
    }
    // Whoever holds the folder lock owns the socket: one found here was left by a server that
    // is gone.
    ::unlink(addr.sun_path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(fd, 64) == 0;
    if (!ok)
        *error = "cannot listen on " + SocketPath(dir) + ": " + std::strerror(errno);
    if (dirFd >= 0)
        ::close(dirFd);
    if (!ok) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    *out = fd;
    return true;
}

} // namespace

std::string Peer::Program() const {
    std::lock_guard<std::mutex> lock(mu_);
    return program_;
}

void Peer::SetProgram(std::string name) {
    std::lock_guard<std::mutex> lock(mu_);
    program_ = std::move(name);
}

void Peer::Own(HandleKind kind, uint64_t value, std::function<void()> free) {
    std::lock_guard<std::mutex> lock(mu_);
    auto [it, added] = handles_.emplace(std::make_pair(kind, value), std::move(free));
    if (added)
        order_.push_back(it->first);
}

bool Peer::Owns(HandleKind kind, uint64_t value) const {
    std::lock_guard<std::mutex> lock(mu_);
    return handles_.count({kind, value}) != 0;
}

bool Peer::Disown(HandleKind kind, uint64_t value) {
    std::lock_guard<std::mutex> lock(mu_);
    if (handles_.erase({kind, value}) == 0)
        return false;
    for (size_t i = order_.size(); i-- > 0;) {
        if (order_[i] == std::make_pair(kind, value)) {
            order_.erase(order_.begin() + static_cast<long>(i));
            break;
        }
    }
    return true;
}

size_t Peer::HandleCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return handles_.size();
}

void Peer::FreeAll() {
    while (true) {
        std::function<void()> free;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (order_.empty())
                return;
            auto key = order_.back();
            order_.pop_back();
            auto it = handles_.find(key);
            free = std::move(it->second);
            handles_.erase(it);
        }
        if (free)
            free(); // outside the lock: closing may wait on the machine
    }
}

bool Peer::Post(uint16_t kind, const Writer& payload) {
    const bool sent = Send(Frame(kind, FRAME_EVENT, 0, payload.Data()));
    wake_.Set(); // an idle process runs to read it
    return sent;
}

bool Peer::Send(std::string_view messages) {
    std::lock_guard<std::mutex> lock(sendMu_);
    return fd_ >= 0 && SendAll(fd_, messages);
}

void AddHandler(uint16_t kind, Handler handler) {
    if (kind < KIND_LIMIT)
        Table()[kind] = handler;
}

void ServeMessage(Peer& peer, const FrameHeader& header, std::string_view payload,
                  std::string* answer) {
    Handler handler = header.kind < KIND_LIMIT ? Table()[header.kind] : nullptr;
    // Only requests are served; a process has nothing to answer or announce to the server.
    if (!handler || header.flags != 0) {
        *answer +=
            Frame(header.kind, FRAME_ERROR, header.id, ErrorPayload(ERROR_INVALID_FUNCTION_CODE));
        return;
    }
    Reader in(payload);
    Writer out;
    if (!handler(peer, in, out)) {
        *answer +=
            Frame(header.kind, FRAME_ERROR, header.id, ErrorPayload(ERROR_INVALID_PARAMETER_CODE));
        return;
    }
    // On one clock the answer tells the time too: a request that waited in the server (an event,
    // the driver) returns to a process whose clock must have moved with the machine's.
    if (OneClock()) {
        out.U64(qxsched::NowNs());
        *answer += Frame(header.kind, FRAME_ANSWER | FRAME_CLOCK, header.id, out.Data());
        return;
    }
    *answer += Frame(header.kind, FRAME_ANSWER, header.id, out.Data());
}

size_t ServeBytes(Peer& peer, std::string_view bytes, std::string* answers, bool* broken) {
    size_t used = 0;
    *broken = false;
    while (bytes.size() - used >= HEADER_SIZE) {
        FrameHeader h;
        if (!GetHeader(bytes.substr(used), &h)) {
            *broken = true;
            return used;
        }
        if (bytes.size() - used - HEADER_SIZE < h.length)
            break; // the rest of it has not come yet
        ServeMessage(peer, h, bytes.substr(used + HEADER_SIZE, h.length), answers);
        used += HEADER_SIZE + h.length;
    }
    return used;
}

void RequestStop() {
    g_stopping.store(true);
    if (g_stopPipe[1] >= 0) {
        char c = 1;
        (void)!::write(g_stopPipe[1], &c, 1);
    }
}

void SetEndWithLastProcess(bool end) {
    g_endWithLast.store(end);
}

bool Stopping() {
    return g_stopping.load();
}

std::vector<std::pair<uint32_t, std::string>> ServedProcesses() {
    Served& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    std::vector<std::pair<uint32_t, std::string>> list;
    for (const auto& p : s.peers)
        if (!p->Program().empty())
            list.emplace_back(p->Pid(), p->Program());
    return list;
}

namespace {

std::string EndPath(const std::string& dir) {
    return dir.empty() || dir.back() == '/' ? dir + "server.end" : dir + "/server.end";
}

} // namespace

void RecordServerEnd(const std::string& dir, int status) {
    const std::string path = EndPath(dir);
    const std::string text = std::to_string(::getpid()) + " " + std::to_string(status) + "\n";
    FILE* f = std::fopen((path + ".new").c_str(), "w");
    if (!f)
        return;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) == 0 && written)
        std::rename((path + ".new").c_str(), path.c_str());
}

bool RecordedServerEnd(const std::string& dir, uint32_t pid, int* status) {
    FILE* f = std::fopen(EndPath(dir).c_str(), "r");
    if (!f)
        return false;
    unsigned long who = 0;
    int code = 0;
    const bool read = std::fscanf(f, "%lu %d", &who, &code) == 2;
    std::fclose(f);
    if (!read || who != pid)
        return false;
    *status = code;
    return true;
}

bool OneClock() {
    Served& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.oneClock;
}

std::vector<std::shared_ptr<Peer>> ServedPeers() {
    Served& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.peers;
}

bool Serve(const std::string& dir, const std::function<void()>& ready, std::string* error) {
    int listenFd = -1;
    if (!Bind(dir, &listenFd, error))
        return false;
    if (g_stopPipe[0] < 0 && ::pipe2(g_stopPipe, O_CLOEXEC) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        ::close(listenFd);
        return false;
    }
    if (g_stopping.load()) {
        char c = 1;
        (void)!::write(g_stopPipe[1], &c, 1);
    }
    // The end this server will record is the only one its folder may hold.
    ::unlink(EndPath(dir).c_str());
    g_servedProgram.store(false);
    if (ready)
        ready();
    Served& s = S();
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.oneClock = qxsched::CurrentMode() != qxsched::Mode::Live;
        s.stopping = false;
        UpdateHold(s);
    }
    if (s.oneClock)
        qxsched::SetWatchdogLimitNs(0); // the machine stands, rightly, while a process runs
    // The listening thread is no thread of the scheduler: it takes connections as they come
    // and hands them over through `arrived`; only this thread serves them.
    qxsched::Event arrived(false, false, "machine server arrivals");
    std::thread listener([&] {
        while (true) {
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {g_stopPipe[0], POLLIN, 0}};
            int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || (fds[1].revents & POLLIN)) {
                std::lock_guard<std::mutex> lock(s.mu);
                s.stopping = true;
                s.childCv.notify_all();
                break;
            }
            if (!(fds[0].revents & POLLIN))
                continue;
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // The process as the system knows it, not as it says it is.
            ucred cred{};
            socklen_t len = sizeof cred;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
                ::close(fd);
                continue;
            }
            const Arrival a{fd, static_cast<uint32_t>(cred.pid)};
            const uint32_t parent = s.oneClock ? ParentOf(a.pid) : 0;
            std::lock_guard<std::mutex> lock(s.mu);
            bool child = false;
            for (const auto& p : s.peers)
                child = child || (parent != 0 && p->Pid() == parent);
            if (child) {
                s.children.push_back(a); // its parent says when
                s.childCv.notify_all();
                continue;
            }
            s.arrivals.push_back(a);
            arrived.Set();
        }
        arrived.Set();
    });
    while (true) {
        qxsched::Wait(arrived, qxsched::INFINITE_NS);
        std::vector<Arrival> now;
        bool stop = false;
        {
            std::lock_guard<std::mutex> lock(s.mu);
            now.swap(s.arrivals);
            stop = s.stopping;
        }
        if (stop) {
            for (const Arrival& a : now)
                ::close(a.fd);
            break;
        }
        for (const Arrival& a : now)
            Admit(a);
    }
    listener.join();
    EndSession(s);
    // Stopping: no new process, and every connection ends (its holdings freed on its thread).
    ::close(listenFd);
    std::string path = SocketPath(dir);
    ::unlink(path.c_str());
    std::vector<qxsched::ThreadHandle> threads;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        for (int fd : s.fds)
            ::shutdown(fd, SHUT_RDWR);
        for (const auto& p : s.peers)
            p->Wake().Set();
        for (const Arrival& a : s.children)
            ::close(a.fd);
        s.children.clear();
        threads.swap(s.threads);
    }
    for (auto& t : threads)
        t->Join();
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.stopping = true;
        UpdateHold(s);
    }
    // Served and stopped: a later Serve in this process starts afresh.
    char drained[16];
    for (pollfd p{g_stopPipe[0], POLLIN, 0};
         ::poll(&p, 1, 0) > 0 && ::read(g_stopPipe[0], drained, sizeof drained) > 0;) {
    }
    g_stopping.store(false);
    return true;
}

} // namespace qxserver
