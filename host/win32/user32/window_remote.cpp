// The window list across the processes of a served machine: the client's side (its block of
// handles, telling the server about its top-level windows, asking about other processes'
// windows, posting and sending to them, and the event thread that delivers what other
// processes sent to its own windows) and the server's handlers (the machine's list of windows,
// each process's queue of events, and the calls waiting for an owner's answer).
#include "window_remote.h"

#include "answers.h"
#include "server/client.h"
#include "server/server.h"
#include "sched/sched.h"
#include "user.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using qxserver::Reader;
using qxserver::Writer;

namespace qxhost::remote {

namespace {

constexpr size_t TEXT_MAX = 4096;       // a class name or caption as the server keeps it
constexpr size_t DATA_MAX = 900 * 1024; // a rendered window (a PNG picture) or a script
constexpr uint32_t EVENT_WAIT_MS = 500; // one long poll of the event connection
constexpr uint32_t EVENT_WAIT_MAX_MS = 2000;
// The longest wait of a view for the machine's desktop to change.
constexpr uint32_t DESKTOP_WAIT_MAX_MS = 2000;
// A burst of changes in a process is told at most once in this long (the first at once): less
// than the view waits for a burst to settle, so that the burst's rest is told within it.
constexpr auto TELL_SPACING = std::chrono::milliseconds(2);
constexpr uint32_t ERROR_INVALID_WINDOW = 1400; // ERROR_INVALID_WINDOW_HANDLE
constexpr uint32_t FIRST_REGISTERED_MESSAGE = 0xC000;
// A process's events not yet taken, as Windows bounds a thread's posted messages.
constexpr size_t EVENTS_MAX = 10000;
constexpr uint32_t ERROR_QUOTA = 1816; // ERROR_NOT_ENOUGH_QUOTA
// A process's windows the server keeps, as Windows' default quota of a process's user objects,
// and how deep a child may be under its top-level window.
constexpr size_t WINDOWS_MAX = 10000;
constexpr int CHILD_DEPTH_MAX = 50;

// What the owning process is asked to do with an event.
enum : uint32_t {
    EVENT_POST = 0,
    EVENT_SEND = 1,
    EVENT_RENDER = 2,
    EVENT_SCRIPT = 3,
    EVENT_INPUT = 4,
    // Not an ask: on real time, the answer of a send this process began (wParam the error,
    // lParam the result), which comes on its event connection.
    EVENT_ANSWER = 5
};

uint64_t H(HWND h) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
}

HWND W(uint64_t v) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(v));
}

void PutWindow(Writer& w, const MachineWindow& m) {
    w.U64(H(m.hwnd)).U32(m.thread).U64(H(m.owner)).U32(m.style).U32(m.exStyle);
    w.U32(static_cast<uint32_t>(m.rect.left)).U32(static_cast<uint32_t>(m.rect.top));
    w.U32(static_cast<uint32_t>(m.rect.right)).U32(static_cast<uint32_t>(m.rect.bottom));
    w.Text(m.className).Text(m.text);
}

bool GetWindow(Reader& r, MachineWindow* m) {
    uint64_t hwnd = 0, owner = 0;
    uint32_t rect[4] = {};
    if (!r.U64(&hwnd) || !r.U32(&m->thread) || !r.U64(&owner) || !r.U32(&m->style) ||
        !r.U32(&m->exStyle) || !r.U32(&rect[0]) || !r.U32(&rect[1]) || !r.U32(&rect[2]) ||
        !r.U32(&rect[3]) || !r.Text(&m->className, TEXT_MAX) || !r.Text(&m->text, TEXT_MAX))
        return false;
    m->hwnd = W(hwnd);
    m->owner = W(owner);
    m->rect = RECT{static_cast<LONG>(rect[0]), static_cast<LONG>(rect[1]),
                   static_cast<LONG>(rect[2]), static_cast<LONG>(rect[3])};
    return true;
}

// A child window's fields after those of a top-level one.
void PutChild(Writer& w, const MachineWindow& m) {
    PutWindow(w, m);
    w.U64(H(m.parent)).U32(m.id).U32(m.place);
}

bool GetChild(Reader& r, MachineWindow* m) {
    uint64_t parent = 0;
    if (!GetWindow(r, m) || !r.U64(&parent) || !r.U32(&m->id) || !r.U32(&m->place))
        return false;
    m->parent = W(parent);
    return true;
}

bool SameWindow(const MachineWindow& a, const MachineWindow& b) {
    return a.thread == b.thread && a.owner == b.owner && a.style == b.style &&
           a.exStyle == b.exStyle && std::memcmp(&a.rect, &b.rect, sizeof a.rect) == 0 &&
           a.className == b.className && a.text == b.text && a.parent == b.parent && a.id == b.id &&
           a.place == b.place;
}

// ---- The client ----

struct ClientState {
    std::mutex mu; // the fields below; held across the sync's calls so changes go in order
    pid_t pid = 0; // the process the state is of (a forked child starts again)
    uintptr_t base = 0;
    bool asked = false;
    std::map<HWND, MachineWindow> told; // what the server was told last
    bool listening = false;
    WindowRenderer renderer;
    ScriptRunner scripts;
};

ClientState& Client() {
    static ClientState* c = new ClientState; // the event thread runs on while statics go
    return *c;
}

thread_local bool t_delivering = false;

void FreshLocked(ClientState& c) {
    if (c.pid == ::getpid())
        return;
    c.pid = ::getpid();
    c.base = 0;
    c.asked = false;
    c.told.clear();
    c.listening = false;
}

bool Ask(uint16_t kind, const Writer& request, std::string* answer) {
    uint32_t error = 0;
    return qxserver::Call(kind, request, answer, &error);
}

// What another process asked of this one, as the server hands it over.
struct Incoming {
    uint32_t what = 0, call = 0, msg = 0;
    uint64_t hwnd = 0, wParam = 0, lParam = 0;
    std::string data;
};

bool ReadIncoming(Reader& r, Incoming* e) {
    return r.U32(&e->what) && r.U32(&e->call) && r.U64(&e->hwnd) && r.U32(&e->msg) &&
           r.U64(&e->wParam) && r.U64(&e->lParam) && r.Bytes(&e->data, DATA_MAX);
}

Writer Reply(uint32_t call, bool ok, uint64_t result, const std::string& out) {
    Writer reply;
    reply.U32(call).U32(ok ? 1 : 0).U64(result).Bytes(out.data(), std::min(out.size(), DATA_MAX));
    return reply;
}

// Does what another process asked of this one; true with the answer (for a send, a rendering,
// a script) in `reply`, false for a post. `apart`: on a thread that is no window's (the event
// thread), where what the window does must stay in this process.
bool Deliver(const Incoming& e, bool apart, Writer* reply) {
    const uint32_t what = e.what, msg = e.msg;
    const HWND hwnd = W(e.hwnd);
    const auto wParam = static_cast<WPARAM>(e.wParam);
    const auto lParam = static_cast<LPARAM>(e.lParam);
    const std::string& data = e.data;
    uint64_t result = 0;
    bool ok = true;
    std::string out;
    t_delivering = apart || what == EVENT_RENDER || what == EVENT_SCRIPT;
    switch (what) {
    case EVENT_POST:
        PostMessageA(hwnd, msg, wParam, lParam);
        break;
    case EVENT_SEND:
        result = static_cast<uint64_t>(SendMessageA(hwnd, msg, wParam, lParam));
        break;
    case EVENT_RENDER: {
        WindowRenderer renderer;
        {
            std::lock_guard<std::mutex> g(Client().mu);
            renderer = Client().renderer;
        }
        ok = renderer && IsLocalWindow(hwnd);
        if (ok)
            out = renderer(hwnd, msg, e.wParam);
        break;
    }
    case EVENT_SCRIPT: {
        ScriptRunner runner;
        {
            std::lock_guard<std::mutex> g(Client().mu);
            runner = Client().scripts;
        }
        ok = runner && runner(data, &out);
        break;
    }
    case EVENT_INPUT:
        if (msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_CHAR || msg == WM_SYSKEYDOWN ||
            msg == WM_SYSKEYUP)
            ok = PostKeyboardInput(msg, wParam, lParam);
        else
            ok = PostMessageA(hwnd, msg, wParam, lParam) != FALSE;
        break;
    default:
        ok = false;
        break;
    }
    t_delivering = false;
    if (what == EVENT_POST)
        return false;
    *reply = Reply(e.call, ok, result, out);
    return true;
}

// The answers of this process's sends begun on the server (below): one has come, and the
// event connection has ended, so none will.
void TakeAnswer(uint32_t call, uint32_t error, uint64_t result);
void EndAnswers();

// Queues what another process asked for the window's thread, which does it and answers through
// the server itself, as a message sent from another thread; false when the window has gone.
bool DoOnWindowThread(const std::shared_ptr<Incoming>& e) {
    return QueueOnWindowThread(W(e->hwnd), [e] {
        Writer reply;
        std::string answer;
        if (Deliver(*e, false, &reply))
            Ask(qxserver::KIND_WINDOW_REPLY, reply, &answer);
    });
}

// Delivers what one look at the event connection brought; false when it cannot be read.
bool DeliverEvents(qxserver::SideConnection& events, const std::string& brought) {
    Reader r(brought);
    uint32_t count = 0;
    if (!r.U32(&count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        auto e = std::make_shared<Incoming>();
        if (!ReadIncoming(r, e.get()))
            return false;
        if (e->what == EVENT_ANSWER) {
            TakeAnswer(e->call, static_cast<uint32_t>(e->wParam), e->lParam);
            continue;
        }
        Writer reply;
        if (e->what == EVENT_SEND) {
            // Done by the window's thread, so that this one stays free to bring the answer of a
            // send that thread makes meanwhile (a send back to the first sender).
            if (DoOnWindowThread(e))
                continue;
            reply = Reply(e->call, false, 0, {}); // its window has gone
        } else if (!Deliver(*e, true, &reply)) {
            continue; // a post: nothing to answer
        }
        std::string replied;
        if (!events.Call(qxserver::KIND_WINDOW_REPLY, reply, &replied))
            return false;
    }
    return true;
}

// The event thread: waits for what other processes send to this one's windows, for as long as
// the server serves the process. `first` is the first look's answer.
void EventLoop(std::unique_ptr<qxserver::SideConnection> events, const std::string& first) {
    bool open = DeliverEvents(*events, first);
    while (open) {
        std::string brought;
        open = events->Call(qxserver::KIND_WINDOW_EVENTS, Writer().U32(EVENT_WAIT_MS), &brought) &&
               DeliverEvents(*events, brought);
    }
    EndAnswers();
}

// Real time: tells the server each time this process's desktop changed (the window system's
// change count moved), so that a view in another process looks again; a burst of changes is
// told once more at most every TELL_SPACING. Runs as long as the server serves the process.
void TellChanges() {
    uint64_t told = 0;
    for (;;) {
        const uint64_t now = DesktopWaitForChange(told, 60'000);
        if (now == told)
            continue;
        std::string answer;
        uint32_t error = 0;
        if (!qxserver::Call(qxserver::KIND_DESKTOP_CHANGED, Writer(), &answer, &error) &&
            error == qxserver::SERVER_ENDED)
            return;
        told = now;
        std::this_thread::sleep_for(TELL_SPACING);
    }
}

// Answers to asks whose window went before its thread could take them: sent when the process
// next tells the server about its windows (the event handler cannot call the server).
std::mutex g_unansweredMu;
std::vector<Writer> g_unanswered;

void AnswerUnanswered() {
    std::vector<Writer> replies;
    {
        std::lock_guard<std::mutex> g(g_unansweredMu);
        replies.swap(g_unanswered);
    }
    std::string answer;
    for (const Writer& reply : replies)
        Ask(qxserver::KIND_WINDOW_REPLY, reply, &answer);
}

// On one clock, what other processes ask of this one comes on the process's own connection, as
// an event read on the way to an answer or with the idle answer: it is queued for the window's
// thread, which does it (and answers through the server) as a message sent to it by another
// thread. The connection is taken here, so nothing of it runs now.
void OnMachineEvent(std::string_view payload) {
    Reader r(payload);
    auto e = std::make_shared<Incoming>();
    if (!ReadIncoming(r, e.get()))
        return;
    if (!DoOnWindowThread(e) && e->what != EVENT_POST) {
        std::lock_guard<std::mutex> g(g_unansweredMu);
        g_unanswered.push_back(Reply(e->call, false, 0, {}));
    }
}

// Under the client's lock: the process hears what other processes ask of its windows once it has
// one.
void ListenLocked(ClientState& c) {
    if (c.listening)
        return;
    if (qxsched::CurrentMode() != qxsched::Mode::Live) {
        // One clock: the process's own connection brings the events (a thread of its own that
        // blocks on a socket for real would stop the machine's clock).
        qxserver::SetEventHandler(qxserver::KIND_WINDOW_EVENTS, OnMachineEvent);
        c.listening = true;
        return;
    }
    // Real time: a connection of its own, so that waiting for events never holds up the
    // process's requests. Its first look is made here, before any send of this process begins:
    // from then on the server brings the answers of its sends there.
    auto events = std::make_unique<qxserver::SideConnection>();
    std::string first;
    if (!events->Open() || !events->Call(qxserver::KIND_WINDOW_EVENTS, Writer().U32(0), &first))
        return;
    c.listening = true;
    std::thread(EventLoop, std::move(events), std::move(first)).detach();
    std::thread(TellChanges).detach();
}

MachineWindow Snapshot(const Window* w) {
    MachineWindow m;
    m.hwnd = w->hwnd;
    m.pid = static_cast<DWORD>(::getpid());
    m.thread = w->threadId;
    m.owner = w->owner;
    m.style = w->style;
    m.exStyle = w->exStyle;
    m.rect = w->rect;
    m.className = w->cls ? w->cls->name : std::string();
    m.text = w->text;
    return m;
}

// Under UserLock: the windows below `w`, each after its parent, with their places.
void SnapshotChildrenLocked(const Window* w, uintptr_t base, std::map<HWND, MachineWindow>* now) {
    DWORD place = 0;
    for (HWND h : w->children) {
        const uintptr_t v = reinterpret_cast<uintptr_t>(h);
        const Window* c = FindWindowLocked(h);
        if (!c || c->destroying || v < base || v >= base + WINDOW_BLOCK_SIZE)
            continue;
        MachineWindow m = Snapshot(c);
        m.parent = w->hwnd;
        m.id = static_cast<DWORD>(c->id);
        m.place = place++;
        now->emplace(h, std::move(m));
        SnapshotChildrenLocked(c, base, now);
    }
}

// The windows a list of the server names (KIND_WINDOW_LIST, or with their parents
// KIND_WINDOW_CHILDREN), each after its process.
std::vector<MachineWindow> AskWindows(uint16_t kind, const Writer& request, bool children) {
    std::vector<MachineWindow> list;
    std::string answer;
    if (!qxserver::IsClient() || !Ask(kind, request, &answer))
        return list;
    Reader r(answer);
    uint32_t count = 0;
    if (!r.U32(&count))
        return list;
    for (uint32_t i = 0; i < count; ++i) {
        MachineWindow m;
        uint32_t pid = 0;
        if (!r.U32(&pid) || !(children ? GetChild(r, &m) : GetWindow(r, &m)))
            break;
        m.pid = pid;
        list.push_back(std::move(m));
    }
    return list;
}

std::vector<MachineWindow> MachineList() {
    return AskWindows(qxserver::KIND_WINDOW_LIST, Writer(), false);
}

uint32_t AskWithError(uint16_t kind, const Writer& request, std::string* answer) {
    uint32_t error = 0;
    if (!qxserver::Call(kind, request, answer, &error))
        return error ? error : ERROR_INVALID_WINDOW;
    return 0;
}

} // namespace

uintptr_t WindowHandleBase() {
    if (!qxserver::IsClient())
        return 0;
    ClientState& c = Client();
    std::lock_guard<std::mutex> g(c.mu);
    FreshLocked(c);
    if (!c.asked) {
        c.asked = true;
        std::string answer;
        uint32_t base = 0;
        if (Ask(qxserver::KIND_WINDOW_BLOCK, Writer(), &answer) && Reader(answer).U32(&base))
            c.base = base;
    }
    return c.base;
}

void SyncWindows() {
    if (!qxserver::IsClient())
        return;
    AnswerUnanswered();
    ClientState& c = Client();
    std::lock_guard<std::mutex> g(c.mu);
    FreshLocked(c);
    if (!c.base)
        return;
    std::map<HWND, MachineWindow> now;
    for (HWND h : TopLevelWindows()) {
        const uintptr_t v = reinterpret_cast<uintptr_t>(h);
        if (v < c.base || v >= c.base + WINDOW_BLOCK_SIZE)
            continue; // made before the process reached its server
        std::lock_guard<std::mutex> u(UserLock());
        const Window* w = FindWindowLocked(h);
        if (w && !w->destroying) {
            now.emplace(h, Snapshot(w));
            SnapshotChildrenLocked(w, c.base, &now);
        }
    }
    std::string answer;
    for (auto it = c.told.begin(); it != c.told.end();) {
        if (now.count(it->first)) {
            ++it;
            continue;
        }
        Ask(qxserver::KIND_WINDOW_DROP, Writer().U64(H(it->first)), &answer);
        it = c.told.erase(it);
    }
    for (auto& [h, m] : now) {
        auto was = c.told.find(h);
        if (was != c.told.end() && SameWindow(was->second, m))
            continue;
        Writer w;
        if (m.parent)
            PutChild(w, m);
        else
            PutWindow(w, m);
        if (Ask(m.parent ? qxserver::KIND_WINDOW_SET_CHILD : qxserver::KIND_WINDOW_SET, w, &answer))
            c.told[h] = m;
    }
    if (!now.empty())
        ListenLocked(c);
}

bool IsLocalWindow(HWND hwnd) {
    std::lock_guard<std::mutex> g(UserLock());
    return FindWindowLocked(hwnd) != nullptr;
}

std::vector<MachineWindow> OtherWindows() {
    std::vector<MachineWindow> list = MachineList();
    const DWORD me = static_cast<DWORD>(::getpid());
    list.erase(std::remove_if(list.begin(), list.end(),
                              [me](const MachineWindow& m) { return m.pid == me; }),
               list.end());
    return list;
}

bool FindMachineWindow(HWND hwnd, MachineWindow* out) {
    std::string answer;
    if (!hwnd || !qxserver::IsClient() ||
        !Ask(qxserver::KIND_WINDOW_FIND, Writer().U64(H(hwnd)), &answer))
        return false;
    Reader r(answer);
    uint32_t pid = 0;
    MachineWindow m;
    if (!r.U32(&pid) || !pid || pid == static_cast<uint32_t>(::getpid()) || !GetChild(r, &m))
        return false;
    m.pid = pid;
    *out = std::move(m);
    return true;
}

std::vector<MachineWindow> MachineChildren(HWND parent) {
    if (!parent)
        return {};
    return AskWindows(qxserver::KIND_WINDOW_CHILDREN, Writer().U64(H(parent)), true);
}

bool Delivering() {
    return t_delivering;
}

BOOL PostToMachine(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::string answer;
    uint32_t error = AskWithError(
        qxserver::KIND_WINDOW_POST,
        Writer().U64(H(hwnd)).U32(msg).U64(wParam).U64(static_cast<uint64_t>(lParam)), &answer);
    uint32_t status = 0;
    if (!error && Reader(answer).U32(&status))
        error = status;
    if (error) {
        SetLastError(error == qxserver::SERVER_ENDED ? ERROR_INVALID_WINDOW_HANDLE : error);
        return FALSE;
    }
    return TRUE;
}

namespace {

// The answers of this process's sends begun on the server, by call, as they come (on one clock
// as KIND_WINDOW_ANSWER events of its own connection, on real time on its event connection).
struct SendAnswer {
    bool done = false;
    bool abandoned = false; // its sender gave up waiting (SendMessageTimeout)
    uint32_t error = 0;
    uint64_t result = 0;
    qxsched::Event came{true, false, "SendMessage answer"};
};

std::mutex g_answersMu;
std::map<uint32_t, std::shared_ptr<SendAnswer>> g_answers;
bool g_answersEnded = false; // the event connection has ended: no answer comes any more

void TakeAnswer(uint32_t call, uint32_t error, uint64_t result) {
    std::lock_guard<std::mutex> g(g_answersMu);
    auto it = g_answers.find(call);
    if (it != g_answers.end() && it->second->abandoned) {
        g_answers.erase(it);
        return;
    }
    // It may come before its sender has read the call's number.
    auto& a = g_answers[call];
    if (!a)
        a = std::make_shared<SendAnswer>();
    a->error = error;
    a->result = result;
    a->done = true;
    a->came.Set();
}

void EndAnswers() {
    std::lock_guard<std::mutex> g(g_answersMu);
    g_answersEnded = true;
    for (auto& [call, a] : g_answers) {
        if (a->done)
            continue;
        a->error = qxserver::SERVER_ENDED;
        a->done = true;
        a->came.Set();
    }
}

void OnSendAnswer(std::string_view payload) {
    Reader r(payload);
    uint32_t call = 0, error = 0;
    uint64_t result = 0;
    if (r.U32(&call) && r.U32(&error) && r.U64(&result))
        TakeAnswer(call, error, result);
}

// Where this process can take the answer of a send begun on the server: on one clock its own
// connection, on real time its event connection (made now if it has none yet).
bool CanTakeAnswers() {
    if (qxsched::CurrentMode() != qxsched::Mode::Live) {
        static std::once_flag registered;
        std::call_once(registered, [] {
            qxserver::SetEventHandler(qxserver::KIND_WINDOW_ANSWER, OnSendAnswer);
        });
        return true;
    }
    ClientState& c = Client();
    std::lock_guard<std::mutex> g(c.mu);
    FreshLocked(c);
    ListenLocked(c);
    return c.listening;
}

// The send begins on the server, and this thread waits for its answer handling what is sent to
// its own windows meanwhile (a window of the other process may send back to it), for at most
// `timeoutNs`: the error (0: answered, with the answer in `*result`; ERROR_TIMEOUT). False
// when the server does not begin this process's sends (one on real time to a process with no
// event connection): the caller sends the plain way.
bool SendBegun(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, uint64_t timeoutNs,
               LRESULT* result, uint32_t* failed) {
    if (!CanTakeAnswers())
        return false;
    std::string answer;
    uint32_t error = AskWithError(
        qxserver::KIND_WINDOW_SEND_BEGIN,
        Writer().U64(H(hwnd)).U32(msg).U64(wParam).U64(static_cast<uint64_t>(lParam)), &answer);
    Reader r(answer);
    uint32_t status = 0, call = 0;
    if (!error && (!r.U32(&status) || !r.U32(&call)))
        error = ERROR_INVALID_WINDOW;
    if (!error)
        error = status;
    if (error == ERROR_INVALID_FUNCTION)
        return false;
    *result = 0;
    if (!error) {
        std::shared_ptr<SendAnswer> a;
        {
            std::lock_guard<std::mutex> g(g_answersMu);
            auto& slot = g_answers[call];
            if (!slot)
                slot = std::make_shared<SendAnswer>();
            a = slot;
            if (g_answersEnded && !a->done) {
                a->error = qxserver::SERVER_ENDED;
                a->done = true;
            }
        }
        if (!a->done)
            WaitAnsweringSends(a->came, timeoutNs);
        std::lock_guard<std::mutex> g(g_answersMu);
        if (a->done) {
            g_answers.erase(call);
            error = a->error;
            *result = static_cast<LRESULT>(a->result);
        } else {
            a->abandoned = true; // its answer, when it comes, is dropped
            error = ERROR_TIMEOUT;
        }
    }
    *failed = error;
    return true;
}

// A send to another process's window (or a broadcast of a registered message): the error, 0
// with the owner's answer in `*result`.
uint32_t SendRemote(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, uint64_t timeoutNs,
                    LRESULT* result) {
    uint32_t error = 0;
    if (SendBegun(hwnd, msg, wParam, lParam, timeoutNs, result, &error))
        return error;
    // The plain way: this thread's request waits in the server until the owner answers.
    std::string answer;
    error = AskWithError(
        qxserver::KIND_WINDOW_SEND,
        Writer().U64(H(hwnd)).U32(msg).U64(wParam).U64(static_cast<uint64_t>(lParam)), &answer);
    Reader r(answer);
    uint32_t status = 0;
    uint64_t got = 0;
    if (!error && (!r.U32(&status) || !r.U64(&got)))
        error = ERROR_INVALID_WINDOW;
    *result = error || status ? 0 : static_cast<LRESULT>(got);
    return error ? error : status;
}

DWORD SendError(uint32_t error) {
    return error == qxserver::SERVER_ENDED ? ERROR_INVALID_WINDOW_HANDLE : error;
}

} // namespace

LRESULT SendToMachine(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (uint32_t error = SendRemote(hwnd, msg, wParam, lParam, qxsched::INFINITE_NS, &result))
        SetLastError(SendError(error));
    return result;
}

BOOL SendToMachineTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT timeoutMs,
                          LRESULT* result) {
    const uint64_t ns = static_cast<uint64_t>(timeoutMs) * 1000000;
    if (uint32_t error = SendRemote(hwnd, msg, wParam, lParam, ns, result)) {
        SetLastError(SendError(error));
        return FALSE;
    }
    return TRUE;
}

void BroadcastToMachine(UINT msg, WPARAM wParam, LPARAM lParam, bool send) {
    if (msg < FIRST_REGISTERED_MESSAGE || msg > 0xFFFF)
        return; // the system's own broadcasts stay with the process that makes them
    LRESULT ignored = 0;
    if (send) {
        SendRemote(HWND_BROADCAST, msg, wParam, lParam, qxsched::INFINITE_NS, &ignored);
        return;
    }
    std::string answer;
    Writer w;
    w.U64(H(HWND_BROADCAST)).U32(msg).U64(wParam).U64(static_cast<uint64_t>(lParam));
    AskWithError(qxserver::KIND_WINDOW_POST, w, &answer);
}

namespace {

// Asks the window's owner, through the server, for a rendering of it.
bool AskRender(HWND hwnd, uint32_t what, uint64_t have, std::string* out) {
    std::string answer;
    if (AskWithError(qxserver::KIND_WINDOW_RENDER, Writer().U64(H(hwnd)).U32(what).U64(have),
                     &answer))
        return false;
    Reader r(answer);
    uint32_t status = 0;
    return r.U32(&status) && status == 0 && r.Bytes(out, DATA_MAX);
}

} // namespace

void SetWindowRenderer(WindowRenderer renderer) {
    std::lock_guard<std::mutex> g(Client().mu);
    Client().renderer = std::move(renderer);
}

void SetScriptRunner(ScriptRunner runner) {
    std::lock_guard<std::mutex> g(Client().mu);
    Client().scripts = std::move(runner);
}

bool RenderMachineWindow(HWND hwnd, uint32_t what, std::string* out) {
    return AskRender(hwnd, what, 0, out);
}

bool RenderMachineWindowSince(HWND hwnd, uint64_t have, WindowPicture* out) {
    std::string answer;
    return AskRender(hwnd, RENDER_SINCE, have, &answer) && ReadWindowPictureAnswer(answer, out);
}

std::string WindowPictureAnswer(const WindowPicture& p) {
    Writer w;
    w.U64(p.version).U32(p.part ? 1 : 0);
    for (LONG v : {p.rect.left, p.rect.top, p.rect.right, p.rect.bottom})
        w.U32(static_cast<uint32_t>(v));
    w.Bytes(p.png.data(), p.png.size());
    return w.Data();
}

bool ReadWindowPictureAnswer(const std::string& answer, WindowPicture* p) {
    Reader r(answer);
    uint32_t part = 0, edges[4] = {};
    if (!r.U64(&p->version) || !r.U32(&part) || part > 1 || !r.U32(&edges[0]) ||
        !r.U32(&edges[1]) || !r.U32(&edges[2]) || !r.U32(&edges[3]) ||
        !r.Bytes(&p->png, DATA_MAX) || !r.AtEnd())
        return false;
    p->part = part != 0;
    p->rect = RECT{static_cast<LONG>(edges[0]), static_cast<LONG>(edges[1]),
                   static_cast<LONG>(edges[2]), static_cast<LONG>(edges[3])};
    // A part is a rectangle of a picture, and holds its pixels.
    return !p->part || (p->rect.left >= 0 && p->rect.top >= 0 && p->rect.left < p->rect.right &&
                        p->rect.top < p->rect.bottom && !p->png.empty());
}

bool RunScriptInOwner(HWND hwnd, const std::string& script, std::string* error) {
    std::string answer;
    if (AskWithError(qxserver::KIND_WINDOW_SCRIPT, Writer().U64(H(hwnd)).Text(script), &answer)) {
        *error = "no process of the machine holds that window";
        return false;
    }
    Reader r(answer);
    uint32_t status = 0;
    std::string message;
    if (!r.U32(&status) || !r.Text(&message, DATA_MAX))
        return false;
    *error = message;
    return status == 0;
}

bool InputToMachineWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::string answer;
    Writer w;
    w.U64(H(hwnd)).U32(msg).U64(wParam).U64(static_cast<uint64_t>(lParam));
    if (AskWithError(qxserver::KIND_WINDOW_INPUT, w, &answer))
        return false;
    uint32_t status = 0;
    return Reader(answer).U32(&status) && status == 0;
}

void TellDesktopChange() {
    std::string answer;
    if (qxserver::IsClient())
        Ask(qxserver::KIND_DESKTOP_CHANGED, Writer(), &answer);
}

bool WaitForMachineDesktop(uint64_t seen, unsigned timeoutMs, uint64_t* count) {
    // A connection of its own, as the event connection is: the wait must not hold up the
    // process's other requests.
    struct Waiter {
        std::mutex mu;
        qxserver::SideConnection connection;
    };
    static auto* waiter = new Waiter;
    std::lock_guard<std::mutex> g(waiter->mu);
    if (!waiter->connection.IsOpen() && (!qxserver::IsClient() || !waiter->connection.Open()))
        return false;
    std::string answer;
    const Writer request =
        Writer().U64(seen).U32(std::min<uint32_t>(timeoutMs, DESKTOP_WAIT_MAX_MS));
    if (!waiter->connection.Call(qxserver::KIND_DESKTOP_WAIT, request, &answer) ||
        !Reader(answer).U64(count)) {
        waiter->connection.Close();
        return false;
    }
    return true;
}

} // namespace qxhost::remote

// ---- The server ----

namespace {

using qxhost::remote::MachineWindow;
using qxhost::remote::WINDOW_BLOCK_SIZE;
using namespace qxhost::remote;

struct Event {
    uint32_t what = 0;
    uint32_t call = 0;
    uint64_t hwnd = 0;
    uint32_t msg = 0;
    uint64_t wParam = 0;
    uint64_t lParam = 0;
    std::string data;
};

// The owning process's answer to a call.
struct Waiting {
    uint32_t pid = 0; // the process that must answer it
    bool done = false;
    bool ok = false;
    uint64_t result = 0;
    std::string data;
};

// A call waiting for that answer: set when it comes, on the machine's clock (on one clock the
// caller's serving thread hands the baton on while it waits, so the owner can run and answer).
struct Pending {
    Waiting answer;
    qxsched::Event answered{true, false, "window call answered"};
};

struct Board {
    std::mutex mu;
    std::condition_variable changed;
    std::vector<MachineWindow> windows;   // topmost first
    std::map<uint32_t, uintptr_t> blocks; // pid -> its block's first handle
    uintptr_t nextBlock = WINDOW_BLOCK_SIZE;
    std::map<uint32_t, std::deque<Event>> events; // by pid
    std::set<uint32_t> listening;                 // pids whose event connection is open
    std::map<uint32_t, std::shared_ptr<Pending>> calls;
    uint32_t nextCall = 1;
    uint32_t nextBegun = 1; // sends begun on the server
};

Board& B() {
    static Board* b = new Board;
    return *b;
}

// Under the board's lock.
MachineWindow* FindLocked(uint64_t hwnd) {
    for (MachineWindow& m : B().windows)
        if (H(m.hwnd) == hwnd)
            return &m;
    return nullptr;
}

bool HasWindowsLocked(uint32_t pid) {
    for (const MachineWindow& m : B().windows)
        if (m.pid == pid)
            return true;
    return false;
}

void DropLocked(uint64_t hwnd) {
    auto& list = B().windows;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [hwnd](const MachineWindow& m) { return H(m.hwnd) == hwnd; }),
               list.end());
}

void PutEvent(Writer& out, const Event& e) {
    out.U32(e.what).U32(e.call).U64(e.hwnd).U32(e.msg).U64(e.wParam).U64(e.lParam);
    out.Bytes(e.data.data(), e.data.size());
}

// The machine's desktop change count, and the views waiting for it to move.
struct DesktopChanges {
    std::mutex mu;
    uint64_t count = 1; // a view that has seen nothing yet (0) looks at once
    std::set<std::shared_ptr<qxsched::Event>> waiting;
};

DesktopChanges& Changes() {
    static auto* c = new DesktopChanges;
    return *c;
}

uint64_t NoteChange() {
    DesktopChanges& c = Changes();
    std::lock_guard<std::mutex> g(c.mu);
    ++c.count;
    for (const std::shared_ptr<qxsched::Event>& moved : c.waiting)
        moved->Set();
    return c.count;
}

// The process's own connection (the one that introduced itself), to post it an event.
std::shared_ptr<qxserver::Peer> MainPeer(uint32_t pid) {
    for (auto& peer : qxserver::ServedPeers())
        if (peer->Pid() == pid && !peer->Program().empty())
            return peer;
    return nullptr;
}

// Hands `event` to process `pid` and, unless it is a post, waits for its answer: false when the
// process went (its windows and its event connection) or the server is ending. On one clock a
// process has no event connection: the event goes on its own connection (Peer::Post, which
// wakes it if it is idle) and comes to it in the machine's order.
bool HandOver(uint32_t pid, Event event, Waiting* answer) {
    const bool oneClock = qxserver::OneClock();
    Board& b = B();
    std::unique_lock<std::mutex> lock(b.mu);
    std::shared_ptr<Pending> waiting;
    if (event.what != EVENT_POST) {
        waiting = std::make_shared<Pending>();
        waiting->answer.pid = pid;
        event.call = b.nextCall++;
        if (!b.nextCall)
            b.nextCall = 1;
        b.calls[event.call] = waiting;
    }
    const uint32_t call = event.call;
    const uint32_t what = event.what;
    const bool direct = oneClock && !b.listening.count(pid);
    if (direct) {
        lock.unlock();
        Writer w;
        PutEvent(w, event);
        const std::shared_ptr<qxserver::Peer> peer = MainPeer(pid);
        const bool posted = peer && peer->Post(qxserver::KIND_WINDOW_EVENTS, w);
        lock.lock();
        if (!posted) {
            b.calls.erase(call);
            return false;
        }
    } else {
        if (b.events[pid].size() >= EVENTS_MAX) {
            b.calls.erase(call);
            return false;
        }
        b.events[pid].push_back(std::move(event));
        b.changed.notify_all();
    }
    if (!waiting)
        return true;
    // A process whose event connection is not open yet gets a few seconds to open it.
    const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // A send waits as long as its owner lives, as on Windows; what a view asks for (a picture,
    // a script, input) is given up after a while, so a program that hangs cannot hang its view.
    const bool bounded = what != EVENT_SEND;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!waiting->answer.done && !qxserver::Stopping()) {
        const auto now = std::chrono::steady_clock::now();
        const bool present =
            b.listening.count(pid) != 0 || (HasWindowsLocked(pid) && (direct || now < grace));
        if (!present || (bounded && now >= limit))
            break;
        lock.unlock();
        qxsched::Wait(waiting->answered, 200 * 1000000ull); // looks again at whether it lives
        lock.lock();
    }
    b.calls.erase(call);
    if (!waiting->answer.done)
        return false;
    *answer = waiting->answer;
    return answer->ok;
}

bool ServeBlock(qxserver::Peer& peer, Reader&, Writer& out) {
    Board& b = B();
    std::lock_guard<std::mutex> lock(b.mu);
    auto it = b.blocks.find(peer.Pid());
    if (it == b.blocks.end()) {
        if (b.nextBlock > UINT32_MAX - WINDOW_BLOCK_SIZE)
            return false; // the machine has made all the handles it can
        it = b.blocks.emplace(peer.Pid(), b.nextBlock).first;
        b.nextBlock += WINDOW_BLOCK_SIZE;
    }
    out.U32(static_cast<uint32_t>(it->second));
    return true;
}

bool InBlockLocked(uint32_t pid, uint64_t hwnd) {
    auto it = B().blocks.find(pid);
    return it != B().blocks.end() && hwnd >= it->second && hwnd < it->second + WINDOW_BLOCK_SIZE;
}

// Under the board's lock: whether `hwnd` may have `parent` (a window of the same block), which
// must not be the window itself nor below it, nor too deep.
bool ParentFitsLocked(uint32_t pid, uint64_t hwnd, uint64_t parent) {
    if (!InBlockLocked(pid, parent))
        return false;
    for (int depth = 0; parent; ++depth) {
        if (parent == hwnd || depth >= CHILD_DEPTH_MAX)
            return false;
        const MachineWindow* up = FindLocked(parent);
        if (!up)
            break; // told later: its own parent is checked then
        parent = H(up->parent);
    }
    return true;
}

// Keeps what a process tells of one of its windows (a handle of its own block only: a process
// cannot take another's window), as Windows bounds a process's windows by its quota.
bool Register(qxserver::Peer& peer, MachineWindow m) {
    m.pid = peer.Pid();
    const uint64_t hwnd = H(m.hwnd);
    bool added = false;
    {
        Board& b = B();
        std::lock_guard<std::mutex> lock(b.mu);
        if (!InBlockLocked(peer.Pid(), hwnd) ||
            (m.parent && !ParentFitsLocked(peer.Pid(), hwnd, H(m.parent))))
            return false;
        if (MachineWindow* was = FindLocked(hwnd)) {
            *was = std::move(m);
        } else {
            size_t held = 0;
            for (const MachineWindow& other : b.windows)
                held += other.pid == peer.Pid();
            if (held >= WINDOWS_MAX)
                return false;
            b.windows.insert(b.windows.begin(), std::move(m));
            added = true;
        }
    }
    if (added) {
        const uint32_t pid = peer.Pid();
        peer.Own(qxserver::HandleKind::Window, hwnd, [hwnd, pid] {
            Board& b = B();
            std::lock_guard<std::mutex> lock(b.mu);
            DropLocked(hwnd);
            // A process that never listened keeps nothing once its windows are gone.
            if (!b.listening.count(pid) && !HasWindowsLocked(pid))
                b.events.erase(pid);
            b.changed.notify_all();
            NoteChange();
        });
    }
    NoteChange();
    return true;
}

bool ServeSet(qxserver::Peer& peer, Reader& in, Writer&) {
    MachineWindow m;
    return GetWindow(in, &m) && Register(peer, std::move(m));
}

bool ServeSetChild(qxserver::Peer& peer, Reader& in, Writer&) {
    MachineWindow m;
    return GetChild(in, &m) && m.parent && Register(peer, std::move(m));
}

bool ServeDrop(qxserver::Peer& peer, Reader& in, Writer&) {
    uint64_t hwnd = 0;
    if (!in.U64(&hwnd) || !peer.Disown(qxserver::HandleKind::Window, hwnd))
        return false;
    {
        Board& b = B();
        std::lock_guard<std::mutex> lock(b.mu);
        DropLocked(hwnd);
        b.changed.notify_all();
    }
    NoteChange();
    return true;
}

bool ServeList(qxserver::Peer&, Reader&, Writer& out) {
    Board& b = B();
    std::lock_guard<std::mutex> lock(b.mu);
    uint32_t tops = 0;
    for (const MachineWindow& m : b.windows)
        tops += !m.parent;
    out.U32(tops);
    for (const MachineWindow& m : b.windows) {
        if (m.parent)
            continue;
        out.U32(m.pid);
        PutWindow(out, m);
    }
    return true;
}

bool ServeFind(qxserver::Peer&, Reader& in, Writer& out) {
    uint64_t hwnd = 0;
    if (!in.U64(&hwnd))
        return false;
    Board& b = B();
    std::lock_guard<std::mutex> lock(b.mu);
    const MachineWindow* m = FindLocked(hwnd);
    out.U32(m ? m->pid : 0);
    if (m)
        PutChild(out, *m);
    return true;
}

// The children of a window in their order; as many as one answer holds.
bool ServeChildren(qxserver::Peer&, Reader& in, Writer& out) {
    uint64_t parent = 0;
    if (!in.U64(&parent))
        return false;
    std::vector<MachineWindow> children;
    {
        Board& b = B();
        std::lock_guard<std::mutex> lock(b.mu);
        for (const MachineWindow& m : b.windows)
            if (parent && H(m.parent) == parent)
                children.push_back(m);
    }
    std::stable_sort(
        children.begin(), children.end(),
        [](const MachineWindow& a, const MachineWindow& c) { return a.place < c.place; });
    // An answer stays well inside a message: a process's many long captions are cut short.
    size_t count = 0, size = 4;
    for (; count < children.size(); ++count) {
        size += 80 + children[count].className.size() + children[count].text.size();
        if (size > qxserver::MAX_PAYLOAD / 2)
            break;
    }
    out.U32(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        out.U32(children[i].pid);
        PutChild(out, children[i]);
    }
    return true;
}

// The window's owner, or 0.
uint32_t OwnerOf(uint64_t hwnd) {
    Board& b = B();
    std::lock_guard<std::mutex> lock(b.mu);
    const MachineWindow* m = FindLocked(hwnd);
    return m ? m->pid : 0;
}

// Every process with top-level windows, but `except`.
std::vector<uint32_t> ProcessesWithWindows(uint32_t except) {
    Board& b = B();
    std::lock_guard<std::mutex> lock(b.mu);
    std::set<uint32_t> pids;
    for (const MachineWindow& m : b.windows)
        if (m.pid != except)
            pids.insert(m.pid);
    return {pids.begin(), pids.end()};
}

bool ReadMessage(Reader& in, Event* e) {
    return in.U64(&e->hwnd) && in.U32(&e->msg) && in.U64(&e->wParam) && in.U64(&e->lParam);
}

bool ServePost(qxserver::Peer& peer, Reader& in, Writer& out) {
    Event e;
    if (!ReadMessage(in, &e))
        return false;
    e.what = EVENT_POST;
    if (e.hwnd == H(HWND_BROADCAST)) {
        if (e.msg < FIRST_REGISTERED_MESSAGE || e.msg > 0xFFFF) {
            out.U32(ERROR_ACCESS_DENIED);
            return true;
        }
        for (uint32_t pid : ProcessesWithWindows(peer.Pid())) {
            Waiting none;
            HandOver(pid, e, &none);
        }
        out.U32(0);
        return true;
    }
    const uint32_t pid = OwnerOf(e.hwnd);
    if (!pid) {
        out.U32(ERROR_INVALID_WINDOW);
        return true;
    }
    Waiting none;
    out.U32(HandOver(pid, std::move(e), &none) ? 0 : ERROR_QUOTA);
    return true;
}

bool ServeSend(qxserver::Peer& peer, Reader& in, Writer& out) {
    Event e;
    if (!ReadMessage(in, &e))
        return false;
    e.what = EVENT_SEND;
    if (e.hwnd == H(HWND_BROADCAST)) {
        if (e.msg < FIRST_REGISTERED_MESSAGE || e.msg > 0xFFFF) {
            out.U32(ERROR_ACCESS_DENIED).U64(0);
            return true;
        }
        for (uint32_t pid : ProcessesWithWindows(peer.Pid())) {
            Waiting answer;
            HandOver(pid, e, &answer);
        }
        out.U32(0).U64(0);
        return true;
    }
    const uint32_t pid = OwnerOf(e.hwnd);
    Waiting answer;
    if (!pid || !HandOver(pid, std::move(e), &answer)) {
        out.U32(ERROR_INVALID_WINDOW).U64(0);
        return true;
    }
    out.U32(0).U64(answer.result);
    return true;
}

// The answer of a send `sender` began: on its event connection when it has one, else (one
// clock) on its own connection.
void AnswerBegun(uint32_t sender, uint32_t call, uint32_t error, uint64_t result) {
    Board& b = B();
    {
        std::lock_guard<std::mutex> lock(b.mu);
        if (b.listening.count(sender)) {
            Event answer;
            answer.what = EVENT_ANSWER;
            answer.call = call;
            answer.wParam = error;
            answer.lParam = result;
            // Never refused for a full queue: a thread of the sender waits for each.
            b.events[sender].push_back(std::move(answer));
            b.changed.notify_all();
            return;
        }
    }
    Writer w;
    w.U32(call).U32(error).U64(result);
    if (const std::shared_ptr<qxserver::Peer> to = MainPeer(sender))
        to->Post(qxserver::KIND_WINDOW_ANSWER, w);
}

// The send is handed over by a thread of its own, so that the sender's connection stays open
// for what it does meanwhile (answering a send back to it); its answer comes as an event. On
// real time a sender with no event connection has nowhere to take it, and sends the plain way.
bool ServeSendBegin(qxserver::Peer& peer, Reader& in, Writer& out) {
    Event e;
    if (!ReadMessage(in, &e))
        return false;
    e.what = EVENT_SEND;
    const uint32_t sender = peer.Pid();
    uint32_t call = 0;
    {
        Board& b = B();
        std::lock_guard<std::mutex> lock(b.mu);
        if (!qxserver::OneClock() && !b.listening.count(sender)) {
            out.U32(ERROR_INVALID_FUNCTION).U32(0);
            return true;
        }
    }
    std::vector<uint32_t> owners;
    const bool broadcast = e.hwnd == H(HWND_BROADCAST);
    if (broadcast) {
        if (e.msg < FIRST_REGISTERED_MESSAGE || e.msg > 0xFFFF) {
            out.U32(ERROR_ACCESS_DENIED).U32(0);
            return true;
        }
        owners = ProcessesWithWindows(sender);
    } else if (const uint32_t pid = OwnerOf(e.hwnd)) {
        owners.push_back(pid);
    } else {
        out.U32(ERROR_INVALID_WINDOW).U32(0);
        return true;
    }
    {
        Board& b = B();
        std::lock_guard<std::mutex> lock(b.mu);
        call = b.nextBegun++;
        if (!b.nextBegun)
            b.nextBegun = 1;
    }
    qxsched::StartThread(
        [owners, sender, call, broadcast, e = std::move(e)] {
            Waiting answer;
            bool ok = true;
            for (uint32_t pid : owners)
                ok = HandOver(pid, e, &answer);
            if (broadcast)
                AnswerBegun(sender, call, 0, 0); // each process has answered, or gone
            else
                AnswerBegun(sender, call, ok ? 0 : ERROR_INVALID_WINDOW, ok ? answer.result : 0);
        },
        "window send");
    out.U32(0).U32(call);
    return true;
}

bool ServeEvents(qxserver::Peer& peer, Reader& in, Writer& out) {
    uint32_t ms = 0;
    if (!in.U32(&ms))
        return false;
    ms = std::min(ms, EVENT_WAIT_MAX_MS);
    const uint32_t pid = peer.Pid();
    Board& b = B();
    std::unique_lock<std::mutex> lock(b.mu);
    if (b.listening.insert(pid).second) {
        lock.unlock();
        // When this connection ends, the process answers nothing more: its callers stop waiting.
        peer.Own(qxserver::HandleKind::Listener, 0, [pid] {
            Board& board = B();
            std::lock_guard<std::mutex> g(board.mu);
            board.listening.erase(pid);
            board.events.erase(pid);
            board.changed.notify_all();
        });
        lock.lock();
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (b.events[pid].empty() && !qxserver::Stopping() &&
           std::chrono::steady_clock::now() < until)
        b.changed.wait_until(lock, until);
    std::deque<Event> taken;
    taken.swap(b.events[pid]);
    out.U32(static_cast<uint32_t>(taken.size()));
    for (const Event& e : taken)
        PutEvent(out, e);
    return true;
}

bool ServeReply(qxserver::Peer& peer, Reader& in, Writer&) {
    uint32_t call = 0, ok = 0;
    uint64_t result = 0;
    std::string data;
    if (!in.U32(&call) || !in.U32(&ok) || !in.U64(&result) || !in.Bytes(&data, DATA_MAX))
        return false;
    Board& b = B();
    std::lock_guard<std::mutex> lock(b.mu);
    auto it = b.calls.find(call);
    // Only the process that was asked answers.
    if (it == b.calls.end() || it->second->answer.pid != peer.Pid())
        return false;
    Waiting& answer = it->second->answer;
    answer.done = true;
    answer.ok = ok != 0;
    answer.result = result;
    answer.data = std::move(data);
    it->second->answered.Set();
    b.changed.notify_all();
    return true;
}

// An ask of the window's owner answered with data: rendering, a script.
bool AskOwner(uint32_t what, Reader& in, Writer& out, bool script) {
    Event e;
    e.what = what;
    if (!in.U64(&e.hwnd))
        return false;
    // A rendering names what is asked for, and the version the asker holds.
    if (script ? !in.Text(&e.data, DATA_MAX) : !in.U32(&e.msg) || !in.U64(&e.wParam))
        return false;
    const uint32_t pid = OwnerOf(e.hwnd);
    Waiting answer;
    const bool ok = pid && HandOver(pid, std::move(e), &answer);
    if (!pid && script) {
        out.U32(ERROR_INVALID_WINDOW).Text("no process of the machine holds that window");
        return true;
    }
    out.U32(ok ? 0 : ERROR_INVALID_WINDOW).Bytes(answer.data.data(), answer.data.size());
    return true;
}

bool ServeRender(qxserver::Peer&, Reader& in, Writer& out) {
    return AskOwner(EVENT_RENDER, in, out, false);
}

bool ServeScript(qxserver::Peer&, Reader& in, Writer& out) {
    return AskOwner(EVENT_SCRIPT, in, out, true);
}

bool ServeInput(qxserver::Peer&, Reader& in, Writer& out) {
    Event e;
    if (!ReadMessage(in, &e))
        return false;
    e.what = EVENT_INPUT;
    const uint32_t pid = OwnerOf(e.hwnd);
    Waiting answer;
    out.U32(pid && HandOver(pid, std::move(e), &answer) ? 0 : ERROR_INVALID_WINDOW);
    return true;
}

bool ServeDesktopChanged(qxserver::Peer&, Reader&, Writer& out) {
    out.U64(NoteChange());
    return true;
}

// A view's wait for the desktop to change: on the machine's clock (on one clock the baton goes
// on meanwhile), in steps, so that a server that is stopping answers soon.
bool ServeDesktopWait(qxserver::Peer&, Reader& in, Writer& out) {
    uint64_t seen = 0;
    uint32_t ms = 0;
    if (!in.U64(&seen) || !in.U32(&ms))
        return false;
    ms = std::min(ms, DESKTOP_WAIT_MAX_MS);
    DesktopChanges& c = Changes();
    auto moved = std::make_shared<qxsched::Event>(true, false, "desktop change");
    {
        std::lock_guard<std::mutex> g(c.mu);
        if (c.count != seen || ms == 0) {
            out.U64(c.count);
            return true;
        }
        c.waiting.insert(moved);
    }
    const uint64_t until = qxsched::NowNs() + ms * 1000000ull;
    for (uint64_t now = qxsched::NowNs(); now < until && !qxserver::Stopping();
         now = qxsched::NowNs())
        if (qxsched::Wait(*moved, std::min<uint64_t>(until - now, 200'000'000)) == 0)
            break;
    std::lock_guard<std::mutex> g(c.mu);
    c.waiting.erase(moved);
    out.U64(c.count);
    return true;
}

[[maybe_unused]] const bool g_served = [] {
    qxserver::AddHandler(qxserver::KIND_DESKTOP_CHANGED, ServeDesktopChanged);
    qxserver::AddHandler(qxserver::KIND_DESKTOP_WAIT, ServeDesktopWait);
    qxserver::AddHandler(qxserver::KIND_WINDOW_BLOCK, ServeBlock);
    qxserver::AddHandler(qxserver::KIND_WINDOW_SET, ServeSet);
    qxserver::AddHandler(qxserver::KIND_WINDOW_DROP, ServeDrop);
    qxserver::AddHandler(qxserver::KIND_WINDOW_LIST, ServeList);
    qxserver::AddHandler(qxserver::KIND_WINDOW_POST, ServePost);
    qxserver::AddHandler(qxserver::KIND_WINDOW_SEND, ServeSend);
    qxserver::AddHandler(qxserver::KIND_WINDOW_SEND_BEGIN, ServeSendBegin);
    qxserver::AddHandler(qxserver::KIND_WINDOW_EVENTS, ServeEvents);
    qxserver::AddHandler(qxserver::KIND_WINDOW_REPLY, ServeReply);
    qxserver::AddHandler(qxserver::KIND_WINDOW_RENDER, ServeRender);
    qxserver::AddHandler(qxserver::KIND_WINDOW_SCRIPT, ServeScript);
    qxserver::AddHandler(qxserver::KIND_WINDOW_INPUT, ServeInput);
    qxserver::AddHandler(qxserver::KIND_WINDOW_SET_CHILD, ServeSetChild);
    qxserver::AddHandler(qxserver::KIND_WINDOW_FIND, ServeFind);
    qxserver::AddHandler(qxserver::KIND_WINDOW_CHILDREN, ServeChildren);
    return true;
}();

} // namespace

void qxhost::remote::NoteMachineDesktopChange() {
    NoteChange();
}
