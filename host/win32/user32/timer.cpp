// SetTimer and KillTimer on the machine clock. A timer belongs to the thread of its window
// (or the calling thread for a thread timer); as on Windows, WM_TIMER is not queued but made
// when that thread looks for a message, finds its queue empty and a timer due — so a busy
// thread sees at most one WM_TIMER per timer, however late it is.
#include "user.h"

#include "answers.h"
#include "sched/sched.h"

#include <algorithm>

namespace qxhost {

namespace {

// Keeps one list of running timers for all threads and turns a due entry into a WM_TIMER message
// when its thread asks. Arm adds or resets an entry and wakes the owning thread. NextTimerDueNs
// gives that thread's earliest due time, and TakeDueTimer builds the message and starts the next
// period. UserLock guards the list, so a pointer or iterator into it holds only while the lock is
// held.
constexpr uint64_t MS = 1000000;

// Window, id and thread together identify a timer. dueNs is a point on the machine clock, not a
// time left.
struct UserTimer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    uint64_t elapseNs = 0;
    uint64_t dueNs = 0;
    TIMERPROC proc = nullptr;
    DWORD thread = 0;
};

std::vector<UserTimer>& Timers() // under UserLock
{
    static auto* t = new std::vector<UserTimer>;
    return *t;
}

UINT_PTR g_nextThreadTimerId = 0x7F00;

// Takes the lock twice, so that the desktop's rule is asked without it: first to find the owning
// thread, then to change the list. System timers skip the rule.
UINT_PTR Arm(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc, bool system) {
    elapseMs = std::clamp<UINT>(elapseMs, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    DWORD thread = 0;
    {
        std::lock_guard<std::mutex> g(UserLock());
        if (hwnd) {
            Window* w = FindWindowLocked(hwnd);
            if (!w) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            thread = w->threadId;
        } else {
            thread = qxsched::CurrentThreadId();
        }
    }
    if (!system && !DesktopAllowsTimer(hwnd, id, elapseMs)) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return 0;
    }
    UINT_PTR result;
    {
        std::lock_guard<std::mutex> g(UserLock());
        auto& list = Timers();
        auto it = list.end();
        // With neither window nor id there is nothing to match, so each such call makes a new
        // timer with a fresh id.
        if (hwnd || id)
            it = std::find_if(list.begin(), list.end(), [&](const UserTimer& t) {
                return t.hwnd == hwnd && t.id == id && t.thread == thread;
            });
        if (it == list.end()) {
            UserTimer t;
            t.hwnd = hwnd;
            t.id = hwnd ? id : (id ? id : g_nextThreadTimerId++);
            t.thread = thread;
            list.push_back(t);
            it = list.end() - 1;
        }
        it->elapseNs = uint64_t(elapseMs) * MS;
        // Setting a timer again restarts the period from now and drops the old due time.
        it->dueNs = qxsched::NowNs() + it->elapseNs;
        it->proc = proc;
        // A window timer with id 0 reports 1, since 0 would mean failure.
        result = hwnd ? (id ? id : 1) : it->id;
    }
    // The thread may be waiting for a later time than the new one, so it has to look again.
    WakeThreadQueue(thread);
    return result;
}

} // namespace

UINT_PTR SetSystemTimer(HWND hwnd, UINT_PTR id, UINT elapseMs) {
    return Arm(hwnd, id, elapseMs, nullptr, true);
}

void ForgetWindowTimers(HWND hwnd) {
    std::lock_guard<std::mutex> g(UserLock());
    auto& list = Timers();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const UserTimer& t) { return t.hwnd == hwnd; }),
               list.end());
}

// UINT64_MAX means the thread has no timer.
uint64_t NextTimerDueNs(DWORD thread) {
    std::lock_guard<std::mutex> g(UserLock());
    uint64_t next = UINT64_MAX;
    for (const UserTimer& t : Timers())
        if (t.thread == thread)
            next = std::min(next, t.dueNs);
    return next;
}

bool TakeDueTimer(DWORD thread, HWND filter, MSG* msg) {
    std::lock_guard<std::mutex> g(UserLock());
    const uint64_t now = qxsched::NowNs();
    UserTimer* best = nullptr;
    for (UserTimer& t : Timers()) {
        if (t.thread != thread || t.dueNs > now || (filter && t.hwnd != filter))
            continue;
        // The longest overdue timer wins; on a tie the one earlier in the list does.
        if (!best || t.dueNs < best->dueNs)
            best = &t;
    }
    if (!best)
        return false;
    // Counted from now, so missed periods are dropped: due at 100 with a period of 100 but taken
    // at 350, it comes next at 450.
    best->dueNs = now + best->elapseNs;
    *msg = MSG{best->hwnd,
               WM_TIMER,
               best->id,
               reinterpret_cast<LPARAM>(best->proc),
               static_cast<DWORD>(now / MS),
               POINT{}};
    return true;
}

} // namespace qxhost

using namespace qxhost;

extern "C" UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    return Arm(hwnd, id, elapse, proc, false);
}

extern "C" BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id) {
    std::lock_guard<std::mutex> g(UserLock());
    auto& list = Timers();
    const DWORD me = qxsched::CurrentThreadId();
    auto it = std::find_if(list.begin(), list.end(), [&](const UserTimer& t) {
        // A window's timer can be killed from any thread, a thread timer only from its own.
        return t.hwnd == hwnd && t.id == id && (hwnd || t.thread == me);
    });
    if (it == list.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    list.erase(it);
    return TRUE;
}
