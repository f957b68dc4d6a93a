// Message queues, one per thread: posted messages, messages sent from other threads (the sender
// waits, and handles messages sent to it meanwhile), WM_QUIT, WM_PAINT and WM_TIMER made when
// the queue is empty, and the modal loop the dialog manager, message boxes and menus share.
#include "user.h"

#include "win32/kernel32/handles.h"
#include "answers.h"
#include "sched/sched.h"
#include "server/client.h"
#include "window_remote.h"

#include <algorithm>
#include <deque>

namespace qxhost {

namespace {

// Nanoseconds in a millisecond: the scheduler's clock and waits use the first, message times and
// timer periods the second.
constexpr uint64_t MS = 1000000;

// One send in flight. The sender and the target's queue share ownership, so the entry outlives
// whichever of them lets go first, for example a sender that does not wait or whose wait timed
// out.
struct SentMessage {
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool wait = true;           // false for SendNotifyMessage: nobody waits for the result
    std::function<void()> call; // the desktop's work on the window's thread, instead of a message
    qxsched::Event done{true, false, "sent message"};
};

// One thread's queue. UserLock guards the fields, while `wake` is set after the lock is released.
// Any thread may add entries, but they are read and handled on the owning thread.
struct Queue {
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    qxsched::Event wake{true, false, "message queue"};
    bool quit = false;
    int quitCode = 0;
    // Fetch sets this from posted messages and keys, which carry the time they were queued.
    // WM_QUIT, WM_PAINT and WM_TIMER leave it alone.
    LONG lastTime = 0;
    // A depth rather than a flag, because a procedure that is handling a send can itself be sent
    // further messages.
    int inSend = 0;
    // Keyboard input, read after the posted messages (so a WM_CHAR that TranslateMessage posts
    // comes before the next key); each goes to the window that has the focus when it is read.
    std::deque<MSG> input;
    // The keys as of the last keyboard message this thread read (GetKeyState): bit 0x80 down.
    BYTE keys[256] = {};
};

bool IsKeyMessage(UINT msg) {
    return msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP;
}

// The map is allocated once and never deleted, so threads still running while the process exits do
// not meet a destroyed one.
std::map<DWORD, std::shared_ptr<Queue>>& Queues() // under UserLock
{
    static auto* q = new std::map<DWORD, std::shared_ptr<Queue>>;
    return *q;
}

// Makes the queue on first use, so messages can be left for a thread before it first asks for one.
std::shared_ptr<Queue> QueueLocked(DWORD thread) {
    auto& q = Queues()[thread];
    if (!q)
        q = std::make_shared<Queue>();
    return q;
}

// Takes UserLock itself, so a caller must not hold it already: the mutex is not recursive. The
// shared pointer stays valid after the lock is released.
std::shared_ptr<Queue> MyQueue() {
    std::lock_guard<std::mutex> g(UserLock());
    return QueueLocked(qxsched::CurrentThreadId());
}

// Milliseconds cut to 32 bits: 2,500,000 ns gives 2, and the count starts again from 0 after about
// 49.7 days.
DWORD Tick() {
    return static_cast<DWORD>(qxsched::NowNs() / MS);
}

// Handles the messages other threads sent to this one.
void ProcessSent(Queue& q) {
    for (;;) {
        std::shared_ptr<SentMessage> s;
        {
            // The entry leaves the queue before it runs, so a nested call of ProcessSent made by
            // its procedure cannot run it twice. The lock is dropped for the call itself, because
            // procedures post, send and look up windows, which all take it.
            std::lock_guard<std::mutex> g(UserLock());
            if (q.sent.empty())
                return;
            s = q.sent.front();
            q.sent.pop_front();
            q.inSend++;
        }
        if (s->call)
            s->call();
        else
            s->result = CallWindowProcedure(s->hwnd, s->msg, s->wParam, s->lParam);
        {
            std::lock_guard<std::mutex> g(UserLock());
            q.inSend--;
        }
        // Set last: the sender reads `result` as soon as this wakes it.
        s->done.Set();
    }
}

// 0 means there is no such window; callers rely on that, as a thread id of 0 is never used as a
// target.
DWORD WindowThreadLocked(HWND hwnd) {
    Window* w = FindWindowLocked(hwnd);
    return w ? w->threadId : 0;
}

// Both ends are included, and 0, 0 lets everything through. With 0x100 to 0x109, message 0x102
// passes and 0x113 does not.
bool InRange(UINT msg, UINT lo, UINT hi) {
    return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi);
}

// Under the lock: whether a posted message is for the filter (a window and its children, the
// thread's own messages for (HWND)-1, or anything for null).
bool ForFilterLocked(HWND msgHwnd, HWND filter) {
    if (!filter)
        return true;
    if (filter == reinterpret_cast<HWND>(-1))
        return msgHwnd == nullptr;
    // Climbs from the message's window towards the filter, so grandchildren match too. It stops at
    // the first window without WS_CHILD, so a popup does not match through its parent.
    for (Window* w = FindWindowLocked(msgHwnd); w; w = FindWindowLocked(w->parent)) {
        if (w->hwnd == filter)
            return true;
        if (!(w->style & WS_CHILD))
            break;
    }
    return false;
}

// Takes the first source that has something: sends are handled first without being returned, then
// come posted messages, keys, WM_QUIT, WM_PAINT and timers. A steady flow of posts therefore holds
// back painting and timers. With `wait` it returns only once it has a message, so false is
// possible only without it.
bool Fetch(MSG* out, HWND filter, UINT lo, UINT hi, UINT remove, bool wait) {
    EnsureUserInit();
    std::shared_ptr<Queue> q = MyQueue();
    const DWORD me = qxsched::CurrentThreadId();
    for (;;) {
        ProcessSent(*q);
        {
            std::lock_guard<std::mutex> g(UserLock());
            q->wake.Reset(); // anything added from here on sets it again
            // A send can arrive between ProcessSent and this lock. It is handled by going round
            // again, since ProcessSent needs the lock released.
            if (!q->sent.empty())
                continue;
            // The first match need not be the front one. Messages that fail the filter keep their
            // places for a later read.
            for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
                if (!InRange(it->message, lo, hi) || !ForFilterLocked(it->hwnd, filter))
                    continue;
                *out = *it;
                if (remove & PM_REMOVE)
                    q->posted.erase(it);
                q->lastTime = static_cast<LONG>(out->time);
                return true;
            }
            // Input in order: a key that does not pass the filter holds back the ones after it.
            while (!q->input.empty()) {
                MSG& m = q->input.front();
                m.hwnd = KeyboardTargetLocked();
                if (!m.hwnd || WindowThreadLocked(m.hwnd) != me) {
                    q->input.pop_front(); // nobody here to type into: the key is lost
                    continue;
                }
                if (!InRange(m.message, lo, hi) || !ForFilterLocked(m.hwnd, filter))
                    break;
                *out = m;
                // Key state moves only when the key is really taken, so peeking without PM_REMOVE
                // does not change what GetKeyState reports. Taking WM_KEYDOWN for 0x41 sets bit
                // 0x80 of keys[0x41], and its WM_KEYUP clears it.
                if (remove & PM_REMOVE) {
                    q->input.pop_front();
                    if (IsKeyMessage(out->message) && out->wParam < 256) {
                        BYTE& key = q->keys[out->wParam];
                        key = (out->message == WM_KEYDOWN || out->message == WM_SYSKEYDOWN)
                                  ? static_cast<BYTE>(key | 0x80)
                                  : static_cast<BYTE>(key & ~0x80);
                    }
                }
                q->lastTime = static_cast<LONG>(out->time);
                return true;
            }
            // WM_QUIT is a flag and not a queue entry, so it appears only when no posted message
            // or key was returned, and two PostQuitMessage calls give one WM_QUIT with the later
            // code. The range applies to it, the window filter does not.
            if (q->quit && InRange(WM_QUIT, lo, hi)) {
                *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, Tick(), POINT{}};
                if (remove & PM_REMOVE)
                    q->quit = false;
                return true;
            }
            // Nothing is removed here, whatever `remove` says: the message is made from the
            // window's invalid flag and comes back on each read until BeginPaint or ValidateRect
            // clears that flag. Thread-only reads, with (HWND)-1, get none.
            if (InRange(WM_PAINT, lo, hi)) {
                if (HWND h = FindInvalidWindowLocked(
                        me, filter == reinterpret_cast<HWND>(-1) ? nullptr : filter)) {
                    if (filter != reinterpret_cast<HWND>(-1)) {
                        *out = MSG{h, WM_PAINT, 0, 0, Tick(), POINT{}};
                        return true;
                    }
                }
            }
        }
        if (InRange(WM_TIMER, lo, hi) && filter != reinterpret_cast<HWND>(-1) &&
            TakeDueTimer(me, filter, out))
            return true;
        if (!wait)
            return false;
        uint64_t due = NextTimerDueNs(me);
        uint64_t now = qxsched::NowNs();
        // UINT64_MAX from NextTimerDueNs means no timer is running. With a timer due at 5,000,000
        // ns and the clock at 3,000,000, the wait lasts at most 2 ms.
        uint64_t timeout = due == UINT64_MAX ? qxsched::INFINITE_NS : (due > now ? due - now : 0);
        if (timeout == 0)
            continue;
        // Why the wait ended does not matter, as the loop looks at every source again.
        qxsched::Wait(q->wake, timeout);
    }
}

// The time is stamped here, when the message is queued, not when it is read. The event is set
// after the push, so the woken thread finds the message.
bool PostTo(DWORD thread, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<Queue> q;
    {
        std::lock_guard<std::mutex> g(UserLock());
        q = QueueLocked(thread);
        POINT pt{};
        q->posted.push_back(MSG{hwnd, msg, wParam, lParam, Tick(), pt});
    }
    q->wake.Set();
    return true;
}

// Gives `s` to the queue of thread `target` and wakes it.
void PushSent(DWORD target, const std::shared_ptr<SentMessage>& s) {
    std::shared_ptr<Queue> tq;
    {
        std::lock_guard<std::mutex> g(UserLock());
        tq = QueueLocked(target);
        tq->sent.push_back(s);
    }
    tq->wake.Set();
}

LRESULT SendToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool wait) {
    const DWORD target = WindowThread(hwnd);
    if (!target) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // On the window's own thread a send is a plain nested call that overtakes everything queued.
    // The lock covers only the counter, never the procedure.
    if (target == qxsched::CurrentThreadId()) {
        std::shared_ptr<Queue> q = MyQueue();
        {
            std::lock_guard<std::mutex> g(UserLock());
            q->inSend++;
        }
        LRESULT r = CallWindowProcedure(hwnd, msg, wParam, lParam);
        std::lock_guard<std::mutex> g(UserLock());
        q->inSend--;
        return r;
    }
    auto s = std::make_shared<SentMessage>();
    s->hwnd = hwnd;
    s->msg = msg;
    s->wParam = wParam;
    s->lParam = lParam;
    s->wait = wait;
    PushSent(target, s);
    if (!wait)
        return 0;
    // Only after `done` is set may `result` be read, as the other thread writes it without the
    // lock.
    WaitAnsweringSends(s->done);
    return s->result;
}

} // namespace

// Waits for `done` and for this thread's own queue together. If A sends to B and B's procedure
// sends back to A, A must run that second message here, or both would wait for ever. Returns false
// only when the time runs out.
bool WaitAnsweringSends(qxsched::Event& done, uint64_t timeoutNs) {
    // While waiting, this thread answers what others send to it, as on Windows.
    std::shared_ptr<Queue> mine = MyQueue();
    const uint64_t start = qxsched::NowNs();
    for (;;) {
        uint64_t left = qxsched::INFINITE_NS;
        // The time left is worked out afresh on each round, so incoming sends do not stretch the
        // limit: with 10 ms allowed and 4 spent, the next wait is 6.
        if (timeoutNs != qxsched::INFINITE_NS) {
            const uint64_t spent = qxsched::NowNs() - start;
            left = spent < timeoutNs ? timeoutNs - spent : 0;
        }
        qxsched::Waitable* objs[] = {&done, &mine->wake};
        const int woke = qxsched::WaitAny(objs, left);
        if (woke == 0)
            return true;
        if (woke == qxsched::TIMED_OUT)
            return false;
        ProcessSent(*mine);
        std::lock_guard<std::mutex> g(UserLock());
        // The event stays set if another send arrived meanwhile, so the next round handles it.
        // Clearing it while posted messages remain loses nothing, because Fetch looks through the
        // queue before it waits.
        if (mine->sent.empty())
            mine->wake.Reset();
    }
}

// Always queues, even when called on the window's own thread, so `f` runs later, when that thread
// next handles its sends. True means queued, not done.
bool QueueOnWindowThread(HWND hwnd, std::function<void()> f) {
    const DWORD target = WindowThread(hwnd);
    if (!target || !f)
        return false;
    auto s = std::make_shared<SentMessage>();
    s->hwnd = hwnd;
    s->call = std::move(f);
    s->wait = false;
    PushSent(target, s);
    return true;
}

// Runs `f` at once on the window's own thread and otherwise queues it. A timeout of 0 means do not
// wait, and then true says only that it was queued.
bool DesktopOnWindowThread(HWND hwnd, std::function<void()> f, uint64_t timeoutNs) {
    const DWORD target = WindowThread(hwnd);
    if (!target || !f)
        return false;
    if (target == qxsched::CurrentThreadId()) {
        f();
        return true;
    }
    auto s = std::make_shared<SentMessage>();
    s->hwnd = hwnd;
    s->call = std::move(f);
    s->wait = timeoutNs != 0;
    PushSent(target, s);
    // This wait does not answer sends to the calling thread. After a timeout the entry is still
    // queued and `f` may run later, so whatever it captures must stay valid until then.
    return timeoutNs == 0 || qxsched::Wait(s->done, timeoutNs) == 0;
}

// Only posted messages are dropped. Sends stay queued because their senders may be waiting for
// `done`, and keys have no fixed window until they are read.
void ForgetWindowMessages(HWND hwnd) {
    std::lock_guard<std::mutex> g(UserLock());
    for (auto& [t, q] : Queues())
        q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(),
                                       [&](const MSG& m) { return m.hwnd == hwnd; }),
                        q->posted.end());
}

// Adds nothing; it makes a waiting Fetch look again, for instance after InvalidateRect has marked
// a window. Call it without UserLock, which it takes itself.
void WakeThreadQueue(DWORD thread) {
    if (!thread)
        return;
    std::shared_ptr<Queue> q;
    {
        std::lock_guard<std::mutex> g(UserLock());
        q = QueueLocked(thread);
    }
    q->wake.Set();
}

// The focus window decides only which thread's queue gets the key. The window is left null here,
// because Fetch looks up the focus again. Returns false when no window can take the key.
bool PostKeyboardInput(UINT msg, WPARAM wParam, LPARAM lParam) {
    DWORD thread = 0;
    {
        std::lock_guard<std::mutex> g(UserLock());
        HWND target = KeyboardTargetLocked();
        thread = target ? WindowThreadLocked(target) : 0;
        if (thread)
            QueueLocked(thread)->input.push_back(
                MSG{nullptr, msg, wParam, lParam, Tick(), POINT{}});
    }
    if (thread)
        WakeThreadQueue(thread);
    return thread != 0;
}

namespace {

// The keyboard layout: a character's key and whether it takes Shift (United States layout).
struct LayoutKey {
    BYTE vk;
    char plain;
    char shifted;
};
// Searched both ways: by key in CharacterOfKey, by character in VkKeyScanA. Letters are absent
// because both functions work them out.
constexpr LayoutKey LAYOUT[] = {
    {'0', '0', ')'},           {'1', '1', '!'},          {'2', '2', '@'},
    {'3', '3', '#'},           {'4', '4', '$'},          {'5', '5', '%'},
    {'6', '6', '^'},           {'7', '7', '&'},          {'8', '8', '*'},
    {'9', '9', '('},           {VK_SPACE, ' ', ' '},     {VK_OEM_1, ';', ':'},
    {VK_OEM_PLUS, '=', '+'},   {VK_OEM_COMMA, ',', '<'}, {VK_OEM_MINUS, '-', '_'},
    {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},     {VK_OEM_3, '`', '~'},
    {VK_OEM_4, '[', '{'},      {VK_OEM_5, '\\', '|'},    {VK_OEM_6, ']', '}'},
    {VK_OEM_7, '\'', '"'},     {VK_BACK, '\b', '\b'},    {VK_TAB, '\t', '\t'},
    {VK_RETURN, '\r', '\r'},   {VK_ESCAPE, 27, 27},
};

// The character a key gives, 0 for none (function and cursor keys).
char CharacterOfKey(WPARAM vk, bool shift, bool control) {
    // Letter keys have the codes of the capitals, so 0x43 gives 'c', 'C' with Shift and 3 with
    // Ctrl. Ctrl wins over Shift, and with any key other than a letter it gives no character.
    if (vk >= 'A' && vk <= 'Z') {
        if (control)
            return static_cast<char>(vk - 'A' + 1); // Ctrl+A is 1
        return static_cast<char>(shift ? vk : vk - 'A' + 'a');
    }
    if (control)
        return 0;
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9)
        return static_cast<char>('0' + (vk - VK_NUMPAD0));
    for (const LayoutKey& k : LAYOUT)
        if (k.vk == vk)
            return shift ? k.shifted : k.plain;
    return 0;
}

} // namespace

// Returns true once `done` holds and false if WM_QUIT ended the loop first. `done` is asked only
// between messages, so it should become true through the handling of a message, as the timer in
// RunMessagesFor does.
bool RunModalLoop(HWND dialog, const std::function<bool()>& done) {
    MSG msg;
    while (!done()) {
        if (!Fetch(&msg, nullptr, 0, 0, PM_REMOVE, true))
            continue;
        if (msg.message == WM_QUIT) {
            // Fetch has already cleared the quit flag, so without this the outer loop would never
            // learn of it.
            PostQuitMessage(static_cast<int>(msg.wParam)); // for the loop outside this one
            return false;
        }
        // The dialog can be destroyed by a message this loop dispatched, so it is checked each
        // time.
        if (dialog && IsWindow(dialog) && IsDialogMessageA(dialog, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return true;
}

namespace {

// The hidden window whose timer ends RunMessagesFor: its user data points at the flag.
constexpr char WAIT_CLASS[] = "#32768";
constexpr UINT_PTR WAIT_TIMER = 1;

LRESULT CALLBACK WaitOwnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_TIMER && wParam == WAIT_TIMER) {
        KillTimer(hwnd, WAIT_TIMER);
        // The user data is null until RunMessagesFor has set it.
        if (auto* done = reinterpret_cast<bool*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)))
            *done = true;
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

} // namespace

// Keeps the thread's messages flowing for the given time. Returns false if WM_QUIT cut it short;
// for 0 it returns at once and handles nothing.
bool RunMessagesFor(uint64_t ns) {
    if (!ns)
        return true;
    WNDCLASSEXA have{};
    if (!GetClassInfoExA(nullptr, WAIT_CLASS, &have)) {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = WaitOwnerProc;
        wc.lpszClassName = WAIT_CLASS;
        RegisterSystemClass(wc);
    }
    HWND w = CreateWindowExA(0, WAIT_CLASS, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                             nullptr);
    bool done = false;
    SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&done));
    // Rounds down to whole milliseconds but never to 0: 2,700,000 ns becomes 2 and 400,000 ns
    // becomes 1.
    SetSystemTimer(w, WAIT_TIMER, static_cast<UINT>(std::max<uint64_t>(ns / MS, 1)));
    bool ok = RunModalLoop(nullptr, [&] { return done; });
    // The window holds a pointer to the local `done`, so it must be gone before this function
    // returns, also when WM_QUIT ended the loop before the timer fired.
    DestroyWindow(w);
    return ok;
}

} // namespace qxhost

using namespace qxhost;

// Gives 0 for WM_QUIT, 1 for other messages and -1 for a null pointer or an unknown window, so a
// loop that tests only for nonzero keeps going on an error.
extern "C" BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT lo, UINT hi) {
    if (!msg)
        return -1;
    if (hwnd && hwnd != reinterpret_cast<HWND>(-1) && !IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    Fetch(msg, hwnd, lo, hi, PM_REMOVE, true);
    return msg->message != WM_QUIT;
}

extern "C" BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT lo, UINT hi, UINT remove) {
    if (!msg)
        return FALSE;
    bool got = Fetch(msg, hwnd, lo, hi, remove, false);
    if (!got)
        qxsched::Yield(); // a polling loop lets the others run
    return got;
}

extern "C" BOOL WINAPI WaitMessage(void) {
    MSG msg;
    if (!Fetch(&msg, nullptr, 0, 0, PM_NOREMOVE, true))
        return FALSE;
    return TRUE;
}

extern "C" SHORT WINAPI GetKeyState(int vk) {
    if (vk < 0 || vk > 255)
        return 0;
    std::shared_ptr<Queue> q = MyQueue();
    std::lock_guard<std::mutex> g(UserLock());
    // 0xFF80 is negative as a SHORT, which is why callers test for less than 0. The toggle bit is
    // not reported.
    return (q->keys[vk] & 0x80) ? static_cast<SHORT>(0xFF80) : 0;
}

extern "C" SHORT WINAPI GetAsyncKeyState(int vk) {
    return GetKeyState(vk);
}

// The low byte is the key and 0x100 means Shift: 'a' gives 0x41, 'A' 0x141 and '!' 0x131. The
// plain column is tested first, so space and Tab, equal in both columns, come back without Shift.
extern "C" SHORT WINAPI VkKeyScanA(CHAR ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 'a' && c <= 'z')
        return static_cast<SHORT>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z')
        return static_cast<SHORT>(0x100 | c);
    for (const LayoutKey& k : LAYOUT) {
        if (k.plain == static_cast<char>(c))
            return k.vk;
        if (k.shifted == static_cast<char>(c))
            return static_cast<SHORT>(0x100 | k.vk);
    }
    return -1; // no key of the layout gives it
}

extern "C" BOOL WINAPI TranslateMessage(const MSG* msg) {
    if (!msg || msg->message != WM_KEYDOWN)
        return FALSE;
    // The modifier state is the one as of this message, which the thread has just read.
    const char c =
        CharacterOfKey(msg->wParam, GetKeyState(VK_SHIFT) < 0, GetKeyState(VK_CONTROL) < 0);
    if (!c)
        return FALSE;
    PostMessageA(msg->hwnd, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(c)),
                 msg->lParam);
    return TRUE;
}

extern "C" LRESULT WINAPI DispatchMessageA(const MSG* msg) {
    if (!msg)
        return 0;
    // A timer with a callback carries it in lParam, and it replaces the window procedure. This
    // comes before the window test because such a timer may have no window.
    if (msg->message == WM_TIMER && msg->lParam) {
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    if (!msg->hwnd)
        return 0;
    // The window may have been destroyed after the message was read.
    if (!IsWindow(msg->hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return CallWindowProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

namespace {
// Whether a message for `hwnd` goes to another process of a served machine (a broadcast of a
// registered message goes there as well as to this process's windows).
bool ForMachine(HWND hwnd) {
    return hwnd && hwnd != HWND_BROADCAST && qxserver::IsClient() && !remote::Delivering() &&
           !remote::IsLocalWindow(hwnd);
}

void BroadcastBeyond(UINT msg, WPARAM wParam, LPARAM lParam, bool send) {
    if (qxserver::IsClient() && !remote::Delivering())
        remote::BroadcastToMachine(msg, wParam, lParam, send);
}
} // namespace

extern "C" BOOL WINAPI PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (ForMachine(hwnd))
        return remote::PostToMachine(hwnd, msg, wParam, lParam);
    if (hwnd == HWND_BROADCAST) {
        BroadcastBeyond(msg, wParam, lParam, false);
        // Each window gets its own copy in its own thread's queue. One destroyed since the list
        // was made has thread 0 and is skipped.
        for (HWND h : TopLevelWindows())
            if (DWORD t = WindowThread(h))
                PostTo(t, h, msg, wParam, lParam);
        return TRUE;
    }
    if (!hwnd)
        return PostTo(qxsched::CurrentThreadId(), nullptr, msg, wParam, lParam);
    DWORD t = WindowThread(hwnd);
    if (!t) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return PostTo(t, hwnd, msg, wParam, lParam);
}

// The message has no window, so DispatchMessageA drops it: the receiving loop must act on it
// before dispatching.
extern "C" BOOL WINAPI PostThreadMessageA(DWORD thread, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!thread) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return PostTo(thread, nullptr, msg, wParam, lParam);
}

extern "C" LRESULT WINAPI SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (ForMachine(hwnd))
        return remote::SendToMachine(hwnd, msg, wParam, lParam);
    if (hwnd == HWND_BROADCAST) {
        BroadcastBeyond(msg, wParam, lParam, true);
        // Windows are sent to one after another, each answered before the next, so a handler may
        // destroy one further down the list; hence the IsWindow test.
        for (HWND h : TopLevelWindows())
            if (IsWindow(h))
                SendToWindow(h, msg, wParam, lParam, true);
        return 0;
    }
    return SendToWindow(hwnd, msg, wParam, lParam, true);
}

extern "C" LRESULT WINAPI SendMessageTimeoutA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                              UINT, UINT timeoutMs, PDWORD_PTR result) {
    if (hwnd != HWND_BROADCAST && !IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Another program's window may be busy for longer than the caller will wait.
    if (ForMachine(hwnd)) {
        LRESULT r = 0;
        if (!remote::SendToMachineTimeout(hwnd, msg, wParam, lParam, timeoutMs, &r))
            return 0;
        if (result)
            *result = static_cast<DWORD_PTR>(r);
        return 1;
    }
    // This process's windows never hang: every send is answered.
    LRESULT r = SendMessageA(hwnd, msg, wParam, lParam);
    if (result)
        *result = static_cast<DWORD_PTR>(r);
    return 1;
}

extern "C" BOOL WINAPI SendNotifyMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Another process's window: nobody waits for its answer, as with a post.
    if (ForMachine(hwnd))
        return remote::PostToMachine(hwnd, msg, wParam, lParam);
    if (hwnd == HWND_BROADCAST) {
        BroadcastBeyond(msg, wParam, lParam, false);
        for (HWND h : TopLevelWindows())
            if (IsWindow(h))
                SendToWindow(h, msg, wParam, lParam, false);
        return TRUE;
    }
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // If the window belongs to the calling thread, its procedure still runs before this returns;
    // only other threads get the message queued.
    SendToWindow(hwnd, msg, wParam, lParam, false);
    return TRUE;
}

extern "C" VOID WINAPI PostQuitMessage(int code) {
    std::shared_ptr<Queue> q = MyQueue();
    {
        std::lock_guard<std::mutex> g(UserLock());
        q->quit = true;
        q->quitCode = code;
    }
    q->wake.Set();
}

extern "C" DWORD WINAPI GetQueueStatus(UINT flags) {
    std::shared_ptr<Queue> q = MyQueue();
    DWORD status = 0;
    {
        std::lock_guard<std::mutex> g(UserLock());
        if (!q->posted.empty() || q->quit)
            status |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
        if (!q->input.empty())
            status |= QS_KEY;
        if (!q->sent.empty())
            status |= QS_SENDMESSAGE;
        if (FindInvalidWindowLocked(qxsched::CurrentThreadId(), nullptr))
            status |= QS_PAINT;
    }
    if (NextTimerDueNs(qxsched::CurrentThreadId()) <= qxsched::NowNs())
        status |= QS_TIMER;
    status &= flags;
    // Both words carry the same bits, the state right now; reading it clears nothing.
    return MAKELONG(status, status);
}

extern "C" DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all,
                                                  DWORD ms, DWORD mask) {
    std::vector<std::shared_ptr<KernelObject>> keep;
    std::vector<qxsched::Waitable*> objs;
    for (DWORD i = 0; i < count; ++i) {
        auto o = LookupHandle(handles ? handles[i] : nullptr);
        qxsched::Waitable* w = o ? o->WaitTarget() : nullptr;
        if (!w) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Holds a reference to the object, so closing the handle elsewhere during the wait does
        // not free what is being waited on.
        keep.push_back(o);
        objs.push_back(w);
    }
    std::shared_ptr<Queue> q = MyQueue();
    // A fixed end time, so being woken by messages that do not match the mask does not lengthen
    // the wait.
    const uint64_t deadline = ms == INFINITE ? UINT64_MAX : qxsched::NowNs() + uint64_t(ms) * MS;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(UserLock());
            // Cleared before the queue is examined: a message that arrives after the check sets it
            // again and ends the wait below.
            q->wake.Reset();
        }
        // Input is reported as the index after the last handle: with two handles, WAIT_OBJECT_0 +
        // 2.
        if (HIWORD(GetQueueStatus(mask)) & mask)
            return WAIT_OBJECT_0 + count;
        if (all && count) {
            int r = qxsched::WaitAll(objs, 0);
            if (r >= 0)
                return WAIT_OBJECT_0;
        }
        std::vector<qxsched::Waitable*> any = all ? std::vector<qxsched::Waitable*>() : objs;
        any.push_back(&q->wake);
        uint64_t now = qxsched::NowNs();
        uint64_t timer =
            (mask & QS_TIMER) ? NextTimerDueNs(qxsched::CurrentThreadId()) : UINT64_MAX;
        // Wakes for whichever comes first. With a limit of 100 ms and a timer due in 30, the wait
        // ends after 30 and the next round finds QS_TIMER, which is why a timeout is checked
        // against the deadline below.
        uint64_t until = std::min(deadline, timer);
        uint64_t timeout =
            until == UINT64_MAX ? qxsched::INFINITE_NS : (until > now ? until - now : 0);
        int r = qxsched::WaitAny(any, timeout);
        if (r >= 0 && static_cast<size_t>(r & 0xFFF) < any.size() - 1)
            return WAIT_OBJECT_0 + static_cast<DWORD>(r & 0xFFF);
        if (r == qxsched::TIMED_OUT && qxsched::NowNs() >= deadline)
            return WAIT_TIMEOUT;
        // When the mask asks for QS_SENDMESSAGE, the send is left queued and reported to the
        // caller instead.
        if (r != qxsched::TIMED_OUT && !(mask & QS_SENDMESSAGE))
            ProcessSent(*q); // sent messages are always answered while waiting
    }
}

extern "C" BOOL WINAPI InSendMessage(void) {
    std::shared_ptr<Queue> q = MyQueue();
    std::lock_guard<std::mutex> g(UserLock());
    return q->inSend > 0;
}

extern "C" BOOL WINAPI ReplyMessage(LRESULT) {
    return FALSE;
}

extern "C" LONG WINAPI GetMessageTime(void) {
    std::shared_ptr<Queue> q = MyQueue();
    std::lock_guard<std::mutex> g(UserLock());
    return q->lastTime;
}

extern "C" DWORD WINAPI GetMessagePos(void) {
    POINT p{};
    GetCursorPos(&p);
    return MAKELONG(LOWORD(p.x), LOWORD(p.y));
}

extern "C" UINT WINAPI RegisterWindowMessageA(LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (qxserver::IsClient())
        return remote::RegisterWindowMessage(name);
    return DesktopRegisterWindowMessage(name);
}
