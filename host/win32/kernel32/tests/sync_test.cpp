// The kernel32 synchronisation, thread and time contract, on the deterministic machine clock.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sched/sched.h"

namespace {

// Nanoseconds in a millisecond: qxsched::NowNs() counts the former, the Win32 timeouts the latter.
constexpr uint64_t MS = 1000000;

// Handles closed at the end of a test.
struct Handles {
    std::vector<HANDLE> list;
    HANDLE Add(HANDLE h) {
        list.push_back(h);
        return h;
    }
    // Declared inside a loop, this closes a row's handles before the next row begins, also when
    // the body leaves early.
    ~Handles() {
        for (HANDLE h : list)
            CloseHandle(h);
    }
};

} // namespace

namespace {

HANDLE g_hold; // manual-reset: holders of 'X' mutexes keep them until it is set

// The first wait takes the mutex and the second keeps it taken. It is released before the thread
// returns, since a thread that ends as owner leaves the mutex abandoned.
DWORD WINAPI HoldMutex(LPVOID mutex) {
    WaitForSingleObject(mutex, INFINITE);
    WaitForSingleObject(g_hold, INFINITE);
    ReleaseMutex(mutex);
    return 0;
}

} // namespace

// Objects by letter: 'a'/'A' auto-reset event set/reset, 'm'/'M' manual-reset event set/reset,
// 'x' a free mutex, 'X' a mutex another thread holds. `after` says per event whether it is
// still signalled after the wait.
TEST(Sync, WaitForMultipleObjectsCases) {
    struct Case {
        const char* objects;
        BOOL all;
        DWORD timeoutMs;
        DWORD expected;
        const char* after;
    } cases[] = {
        {"Am", FALSE, 0, WAIT_OBJECT_0 + 1, "01"},
        {"am", FALSE, 0, WAIT_OBJECT_0, "01"}, // lowest index wins, only it is taken
        {"aa", FALSE, 0, WAIT_OBJECT_0, "01"},
        {"aA", TRUE, 0, WAIT_TIMEOUT, "10"}, // all: nothing is taken unless all can be
        {"am", TRUE, 0, WAIT_OBJECT_0, "01"},
        {"ax", TRUE, 0, WAIT_OBJECT_0, "0-"}, // and the mutex is now ours
        {"AM", FALSE, 1500, WAIT_TIMEOUT, "00"},
        {"aX", TRUE, 10, WAIT_TIMEOUT, "1-"},
        {"AXx", FALSE, 10, WAIT_OBJECT_0 + 2, "0--"},
    };
    g_hold = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.objects) + (c.all ? " all" : " any"));
        Handles h;
        std::vector<HANDLE> list, holders;
        for (const char* p = c.objects; *p; ++p) {
            bool manual = *p == 'm' || *p == 'M';
            if (*p == 'x' || *p == 'X') {
                list.push_back(h.Add(CreateMutexA(nullptr, FALSE, nullptr)));
                if (*p == 'X') {
                    holders.push_back(
                        h.Add(CreateThread(nullptr, 0, HoldMutex, list.back(), 0, nullptr)));
                }
            } else {
                // Lower case starts signalled. Only 'm' and 'M' are manual-reset, so a wait that
                // succeeds on 'a' also clears it.
                list.push_back(
                    h.Add(CreateEventA(nullptr, manual, *p == 'a' || *p == 'm', nullptr)));
            }
        }
        Sleep(1); // holders take their mutexes and block
        const uint64_t start = qxsched::NowNs();
        EXPECT_EQ(WaitForMultipleObjects(DWORD(list.size()), list.data(), c.all, c.timeoutMs),
                  c.expected);
        if (c.expected == WAIT_TIMEOUT) {
            // The machine clock moves only with the waits, so the time can be compared exactly:
            // 1500 ms must be 1,500,000,000 ns, with no tolerance.
            EXPECT_EQ(qxsched::NowNs() - start, c.timeoutMs * MS);
        }
        for (size_t i = 0; i < list.size(); ++i) {
            if (c.after[i] == '-')
                continue; // a mutex
            // A zero wait is the only way to read an event here, and it clears an auto-reset one,
            // so each object is asked once. In row "Am" the manual event satisfied the wait and
            // still reads '1'.
            bool set = WaitForSingleObject(list[i], 0) == WAIT_OBJECT_0;
            EXPECT_EQ(set ? '1' : '0', c.after[i]) << "object " << i;
        }
        for (size_t i = 0; i < list.size(); ++i) {
            if (c.objects[i] == 'x') {
                // Only the owner can release a mutex, so the result tells whether the wait took
                // it: yes in "ax" and "AXx", whose waits succeed. The 'X' mutexes are left to
                // their holders.
                EXPECT_EQ(ReleaseMutex(list[i]), c.expected != WAIT_TIMEOUT);
            }
        }
        SetEvent(g_hold);
        if (!holders.empty()) {
            // The holders must have ended before the reset below. Resetting first could leave one
            // blocked on g_hold for good, and the next row needs the event clear so that its own
            // holders block.
            EXPECT_EQ(WaitForMultipleObjects(DWORD(holders.size()), holders.data(), TRUE, INFINITE),
                      WAIT_OBJECT_0);
        }
        ResetEvent(g_hold);
    }
    CloseHandle(g_hold);
}

TEST(Sync, WaitableTimerDueTimesAndPeriod) {
    HANDLE t = CreateWaitableTimerA(nullptr, TRUE, nullptr);
    LARGE_INTEGER due;
    due.QuadPart = -15000000; // 1.5 s relative
    uint64_t start = qxsched::NowNs();
    ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
    // A timeout one millisecond early shows that the timer does not fire before its time. The
    // endless wait then adds only the last millisecond, and the total from start is 1500.
    EXPECT_EQ(WaitForSingleObject(t, 1499), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(qxsched::NowNs() - start, 1500 * MS);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0); // manual: stays signalled

    // Absolute: two seconds from the current system time, as a FILETIME.
    due.QuadPart = qxsched::WallTimeNs() / 100 + 116444736000000000LL + 20000000;
    // The due time above is the wall clock in units of 100 ns, moved from the 1970 epoch to the
    // 1601 epoch of a FILETIME, plus 20,000,000 units for two seconds. Being positive, it is read
    // as absolute; a negative one is relative.
    start = qxsched::NowNs();
    ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT); // setting resets it
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(qxsched::NowNs() - start, 2000 * MS);

    // Long past: at once; the far future and the farthest relative time: not within a day.
    struct Case {
        LONGLONG due;
        DWORD waitMs;
        DWORD expected;
    } cases[] = {
        {1, 0, WAIT_OBJECT_0},
        {116444736000000000LL, 0, WAIT_OBJECT_0},
        {INT64_MAX, 86400000, WAIT_TIMEOUT},
        {INT64_MIN, 86400000, WAIT_TIMEOUT},
    };
    // INT64_MIN cannot be negated in 64 bits, so that row catches a relative time that overflows
    // into one already past. Each new setting clears the signal left by the row before.
    for (const Case& c : cases) {
        due.QuadPart = c.due;
        ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
        EXPECT_EQ(WaitForSingleObject(t, c.waitMs), c.expected) << c.due;
    }
    CloseHandle(t);

    // A synchronisation timer with a period: one minute of one-second ticks.
    t = CreateWaitableTimerA(nullptr, FALSE, nullptr);
    due.QuadPart = -10000000;
    start = qxsched::NowNs();
    ASSERT_TRUE(SetWaitableTimer(t, &due, 1000, nullptr, nullptr, FALSE));
    int ticks = 0;
    // The wait allows 1500 ms for a tick due every 1000, so a late tick shows in the total instead
    // of ending the loop. The count is tested after a successful wait, so the loop stops at 60
    // without waiting for another.
    while (WaitForSingleObject(t, 1500) == WAIT_OBJECT_0 && ++ticks < 60) {
    }
    EXPECT_EQ(ticks, 60);
    EXPECT_EQ(qxsched::NowNs() - start, 60000 * MS);
    EXPECT_TRUE(CancelWaitableTimer(t));
    // Five periods pass without a tick once the timer is cancelled.
    EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_TIMEOUT);
    CloseHandle(t);
}

TEST(Sync, WaitableTimerRefusals) {
    HANDLE t = CreateWaitableTimerA(nullptr, FALSE, nullptr);
    LARGE_INTEGER due;
    due.QuadPart = -1;
    // A lambda without captures converts to the plain function pointer the call takes. Each
    // refused call has one bad argument among good ones, so the error can come from that one
    // alone.
    auto apc = [](LPVOID, DWORD, DWORD) {};
    EXPECT_FALSE(SetWaitableTimer(t, &due, 0, apc, nullptr, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(SetWaitableTimer(t, &due, -1, nullptr, nullptr, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_FALSE(SetWaitableTimer(ev, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    CloseHandle(ev);
    CloseHandle(t);
}

namespace {

struct ThreadProbe {
    DWORD seenId = 0;
    bool ran = false;
};

DWORD WINAPI Probe(LPVOID p) {
    auto* probe = static_cast<ThreadProbe*>(p);
    // Both fields are written before the sleep, so the test can read them while the thread is
    // still alive.
    probe->seenId = GetCurrentThreadId();
    probe->ran = true;
    Sleep(100);
    return 42;
}

DWORD WINAPI Exiter(LPVOID) {
    // Does not return, so no return value is needed; 9 becomes the thread's exit code.
    ExitThread(9);
}

} // namespace

TEST(Sync, ThreadsStartSuspendedExitAndAreWaitable) {
    ThreadProbe probe;
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, Probe, &probe, CREATE_SUSPENDED, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, GetCurrentThreadId());
    Sleep(10);
    // The sleep gave the thread its chance to run, so it is the suspension that holds it back.
    EXPECT_FALSE(probe.ran);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, DWORD(STILL_ACTIVE));
    // ResumeThread returns the suspend count from before the call: 1 here, 0 for the ended thread
    // further down, and -1 once the handle is closed.
    EXPECT_EQ(ResumeThread(t), 1u);
    Sleep(1); // the thread runs up to its sleep, in whatever order the scheduler picks
    EXPECT_TRUE(probe.ran);
    EXPECT_EQ(probe.seenId, id);
    // 1 ms slept and 50 waited leave the thread inside its 100 ms sleep.
    EXPECT_EQ(WaitForSingleObject(t, 50), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(ResumeThread(t), 0u);
    CloseHandle(t);

    t = CreateThread(nullptr, 0, Exiter, nullptr, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 9u);
    CloseHandle(t);
    EXPECT_EQ(ResumeThread(t), DWORD(-1));
    EXPECT_NE(GetCurrentProcessId(), 0u);
}

namespace {

// The counters are plain ints because the threads touch them only while inside cs, and the test
// reads them after all threads have ended.
struct Shared {
    CRITICAL_SECTION cs;
    int inside = 0;
    int maxInside = 0;
    int done = 0;
};

DWORD WINAPI Contend(LPVOID p) {
    auto* s = static_cast<Shared*>(p);
    for (int i = 0; i < 5; ++i) {
        EnterCriticalSection(&s->cs);
        EnterCriticalSection(&s->cs); // recursive
        // A second thread in here would raise inside to 2, and maxInside keeps that even after
        // both have left.
        s->maxInside = std::max(s->maxInside, ++s->inside);
        Sleep(3); // hand over while holding it
        --s->inside;
        ++s->done;
        LeaveCriticalSection(&s->cs);
        // The section is free only after this second leave, which matches the second enter.
        LeaveCriticalSection(&s->cs);
    }
    return 0;
}

} // namespace

TEST(Sync, CriticalSectionExcludesAcrossHandOvers) {
    Shared s;
    InitializeCriticalSection(&s.cs);
    HANDLE t[3];
    for (HANDLE& h : t)
        h = CreateThread(nullptr, 0, Contend, &s, 0, nullptr);
    // s lives on this stack, so every thread has to end before the test does. Three threads with
    // five rounds each make the 15.
    EXPECT_EQ(WaitForMultipleObjects(3, t, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(s.done, 15);
    EXPECT_EQ(s.maxInside, 1);
    for (HANDLE h : t)
        CloseHandle(h);
    DeleteCriticalSection(&s.cs);
}

TEST(Sync, TickCountStartsAtOneMinuteAndWraps) {
    const uint64_t now = qxsched::NowNs();
    // Computed from the current reading, since tests run earlier have already moved the clock on.
    EXPECT_EQ(GetTickCount(), DWORD(60000 + now / MS));
    LARGE_INTEGER f, c;
    EXPECT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 10000000);
    EXPECT_TRUE(QueryPerformanceCounter(&c));
    // Ten million counts a second make one count 100 ns.
    EXPECT_EQ(uint64_t(c.QuadPart), now / 100);

    // Stops 5 ms short of 2^32, at 0xFFFFFFFB; ten more milliseconds wrap the counter to 5. The
    // 64-bit constant is needed because 2^32 itself does not fit a DWORD.
    Sleep(DWORD(0x100000000ULL - GetTickCount() - 5));
    EXPECT_EQ(GetTickCount(), 0xFFFFFFFBu);
    Sleep(10);
    EXPECT_EQ(GetTickCount(), 5u);
}

TEST(Sync, SystemTimeIsTheMachineWallClockInUtc) {
    // 2006-03-15 09:00:00 UTC, a Wednesday, when the machine clock reads zero.
    qxsched::SetWallClockStart(1142413200LL * 1000000000LL - int64_t(qxsched::NowNs()));
    // With the machine time so far subtracted from the start, the wall clock reads exactly
    // 09:00:00 here, and 1234 ms later it is one second and 234 milliseconds past.
    Sleep(1234);
    SYSTEMTIME st, lt;
    GetSystemTime(&st);
    GetLocalTime(&lt);
    EXPECT_EQ(st.wYear, 2006);
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wDay, 15);
    EXPECT_EQ(st.wDayOfWeek, 3);
    EXPECT_EQ(st.wHour, 9);
    EXPECT_EQ(st.wMinute, 0);
    EXPECT_EQ(st.wSecond, 1);
    EXPECT_EQ(st.wMilliseconds, 234);
    // Local time equals UTC on this machine. SYSTEMTIME is eight WORDs without padding, so
    // comparing bytes is enough.
    EXPECT_EQ(memcmp(&st, &lt, sizeof st), 0);

    // Across a leap day and a year end.
    qxsched::SetWallClockStart(951868799LL * 1000000000LL -
                               int64_t(qxsched::NowNs())); // 2000-02-29 23:59:59
    // 2000 is divisible by 400 and so a leap year: the second after 29 February 23:59:59 belongs
    // to 1 March, a Wednesday.
    Sleep(1000);
    GetSystemTime(&st);
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wDay, 1);
    EXPECT_EQ(st.wDayOfWeek, 3);
    // Moves the start away from 2000 so that later code does not inherit the leap-day date.
    qxsched::SetWallClockStart(1142413200LL * 1000000000LL);
}
