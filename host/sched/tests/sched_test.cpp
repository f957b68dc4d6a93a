// The scheduler's contract: who runs when, what the clock reads afterwards, and what each
// primitive releases. Times are checked relative to the test's start, so the tests also hold
// when several run in one process.
#include "sched/sched.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace qxsched;

namespace {

constexpr uint64_t MS = 1000000;
constexpr uint64_t SEC = 1000 * MS;

// Runs `fn` in `n` threads (argument: 0..n-1), lets them all start, then runs `then`.
void JoinAll(std::vector<ThreadHandle>& threads) {
    for (auto& t : threads)
        t->Join();
    threads.clear();
}

} // namespace

TEST(Sched, TimedWaitExpiresExactlyOnTimeWhileAnotherThreadBlocksUntimed) {
    Event release(true, false, "release");
    Event never(false, false, "never");
    const uint64_t start = NowNs();
    bool released = false;
    ThreadHandle blocked = StartThread(
        [&] {
            EXPECT_EQ(Wait(release, INFINITE_NS), 0);
            released = true;
            EXPECT_EQ(NowNs() - start, 1500 * MS);
        },
        "blocked");

    EXPECT_EQ(Wait(never, 1500 * MS), TIMED_OUT);
    EXPECT_EQ(NowNs() - start, 1500 * MS); // exactly, not "at least"
    EXPECT_FALSE(released);
    release.Set();
    blocked->Join();
    EXPECT_TRUE(released);
    EXPECT_EQ(NowNs() - start, 1500 * MS); // joining took no time
}

TEST(Sched, SleepAndYieldMoveTheClockOnlyBySleeping) {
    const uint64_t start = NowNs();
    Yield();
    SleepNs(0);
    EXPECT_EQ(NowNs(), start);
    SleepNs(250 * MS);
    SleepNs(1);
    EXPECT_EQ(NowNs() - start, 250 * MS + 1);
}

// Each case: event kind, Set or Pulse, the released count and the state left behind.
TEST(Sched, EventReleasesWaitersByKind) {
    struct Case {
        bool manual;
        bool pulse;
        int released;
        bool setAfter;
    } cases[] = {
        {true, false, 6, true},   // manual Set: every waiter, stays set
        {true, true, 6, false},   // manual Pulse: every waiter, left reset
        {false, false, 1, false}, // auto Set: exactly one, consumed
        {false, true, 1, false},  // auto Pulse: exactly one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.manual ? "manual" : "auto") + (c.pulse ? " pulse" : " set"));
        Event ev(c.manual, false, "ev");
        std::vector<int> woken;
        std::vector<ThreadHandle> threads;
        for (int i = 0; i < 6; ++i) {
            threads.push_back(StartThread(
                [&, i] {
                    if (Wait(ev, 1 * SEC) == 0)
                        woken.push_back(i);
                },
                "waiter"));
            // The clock moves only once every thread has blocked, whatever the order: so the
            // waiters queue on the event in the order 0..5.
            SleepNs(1 * MS);
        }
        if (c.pulse) {
            ev.Pulse();
        } else {
            ev.Set();
        }
        JoinAll(threads);
        ASSERT_EQ(int(woken.size()), c.released);
        if (!c.manual) {
            EXPECT_EQ(woken.front(), 0); // the first to wait is the one released
        }
        EXPECT_EQ(ev.IsSet(), c.setAfter);
    }
}

TEST(Sched, AutoResetSetWithoutWaiterStaysSetForOne) {
    Event ev(false, false);
    ev.Set();
    EXPECT_TRUE(ev.IsSet());
    EXPECT_EQ(Wait(ev, 0), 0);
    EXPECT_EQ(Wait(ev, 0), TIMED_OUT);
}

TEST(Sched, DeterministicModeRunsThreadsInFifoOrder) {
    ModePin pin(Mode::Deterministic);
    ASSERT_TRUE(pin.Pinned());
    std::string log;
    std::vector<ThreadHandle> threads;
    for (char name : std::string("ABC")) {
        threads.push_back(StartThread(
            [&log, name] {
                for (int i = 0; i < 3; ++i) {
                    log += name;
                    Yield();
                }
            },
            "worker"));
    }
    log += 'm'; // the starter keeps the baton until it blocks
    JoinAll(threads);
    EXPECT_EQ(log, "mABCABCABC");
}

TEST(Sched, EqualDeadlinesWakeInTheOrderTheWaitsBegan) {
    ModePin pin(Mode::Deterministic); // the seeded mode draws among threads due together
    ASSERT_TRUE(pin.Pinned());
    std::string log;
    const uint64_t start = NowNs();
    ThreadHandle early = StartThread(
        [&] {
            SleepNs(200 * MS); // begins at start, due at start + 200
            log += "early ";
        },
        "early");
    ThreadHandle late = StartThread(
        [&] {
            SleepNs(100 * MS);
            log += "late ";
            // Blocks after `early`, due at the same time; must run second.
            Event never(true);
            Wait(never, 100 * MS);
            log += "late";
        },
        "late");
    early->Join();
    late->Join();
    EXPECT_EQ(log, "late early late");
    EXPECT_EQ(NowNs() - start, 200 * MS);
}

TEST(Sched, MutexContentionHandsOverAndOwnershipIsRecursive) {
    Mutex m("m");
    std::string log;
    m.Lock();
    m.Lock();
    ThreadHandle other = StartThread(
        [&] {
            EXPECT_FALSE(m.Unlock()); // not the owner
            m.Lock();
            log += "other";
            m.Unlock();
        },
        "other");
    SleepNs(10 * MS); // `other` runs and blocks on the mutex
    log += "main ";
    EXPECT_TRUE(m.Unlock());
    SleepNs(10 * MS);
    EXPECT_EQ(log, "main "); // still owned once
    EXPECT_TRUE(m.Unlock());
    other->Join();
    EXPECT_EQ(log, "main other");
    EXPECT_FALSE(m.Unlock());
}

TEST(Sched, MutexOfAnEndedOwnerIsAbandoned) {
    Mutex m("m");
    ThreadHandle owner = StartThread([&] { m.Lock(); }, "owner");
    owner->Join();
    EXPECT_EQ(Wait(m, 0), 0 | ABANDONED);
    EXPECT_TRUE(m.OwnedByCurrentThread());
    EXPECT_TRUE(m.Unlock());
    EXPECT_EQ(Wait(m, 0), 0); // abandoned only once
    m.Unlock();
}

TEST(Sched, WaitAnyAndWaitAll) {
    Event a(false, false, "a"), b(true, false, "b");
    Waitable* both[] = {&a, &b};
    EXPECT_EQ(WaitAny(both, 0), TIMED_OUT);
    b.Set();
    EXPECT_EQ(WaitAny(both, 0), 1);
    EXPECT_EQ(WaitAll(both, 0), TIMED_OUT);
    a.Set();
    EXPECT_EQ(WaitAny(both, 0), 0); // lowest index wins, and takes only that one
    EXPECT_FALSE(a.IsSet());
    a.Set();
    EXPECT_EQ(WaitAll(both, 0), 0);
    EXPECT_FALSE(a.IsSet());
    EXPECT_TRUE(b.IsSet());

    // A blocked WaitAll is satisfied only when both can be taken at the same moment.
    b.Reset();
    int result = -2;
    ThreadHandle t = StartThread([&] { result = WaitAll(both, INFINITE_NS); }, "all");
    Yield();
    a.Set();
    Yield();
    EXPECT_EQ(result, -2);
    EXPECT_TRUE(a.IsSet()); // not taken while b is reset
    b.Set();
    t->Join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(a.IsSet());
}

TEST(Sched, ThreadIsSignalledWhenItEnds) {
    ThreadHandle t = StartThread([] { SleepNs(5 * MS); }, "short");
    EXPECT_EQ(Wait(*t, 1 * MS), TIMED_OUT);
    EXPECT_FALSE(t->Finished());
    EXPECT_EQ(Wait(*t, INFINITE_NS), 0);
    EXPECT_TRUE(t->Finished());
    EXPECT_NE(t->Id(), CurrentThreadId());
}

TEST(Sched, OneMinuteOfOneSecondTicks) {
    const uint64_t start = NowNs();
    int callbacks = 0;
    std::vector<uint64_t> at;
    Timer cb(false, "tick");
    cb.Set(start + 1 * SEC, 1 * SEC, [&] {
        ++callbacks;
        at.push_back(NowNs() - start);
    });
    Timer waited(false, "waited");
    waited.Set(start + 250 * MS, 250 * MS);
    int waits = 0;
    while (NowNs() - start < 60 * SEC) {
        ASSERT_EQ(Wait(waited, 2 * SEC), 0);
        ++waits;
    }
    SleepNs(1); // the callback due at the same moment as the last wait may not have run yet
    EXPECT_EQ(waits, 240);
    EXPECT_EQ(callbacks, 60);
    EXPECT_EQ(at.front(), 1 * SEC);
    EXPECT_EQ(at.back(), 60 * SEC);
    EXPECT_TRUE(cb.Cancel());
    EXPECT_TRUE(waited.Cancel());
    SleepNs(5 * SEC);
    EXPECT_EQ(callbacks, 60);
}

TEST(Sched, TimerArmingAndCancel) {
    const uint64_t start = NowNs();
    Timer t(true, "t");
    t.Set(start); // due already: signalled at once
    EXPECT_EQ(Wait(t, 0), 0);
    EXPECT_EQ(Wait(t, 0), 0); // manual: stays signalled
    EXPECT_FALSE(t.IsArmed());

    t.Set(start + 10 * MS); // re-arming resets it
    EXPECT_EQ(Wait(t, 0), TIMED_OUT);
    EXPECT_TRUE(t.Cancel());
    EXPECT_FALSE(t.Cancel());
    EXPECT_EQ(Wait(t, 50 * MS), TIMED_OUT);

    int calls = 0;
    t.Set(start + 100 * MS, 0, [&] { ++calls; });
    t.Set(start + 200 * MS, 0, [&] { calls += 10; }); // replaces the first arming
    SleepNs(300 * MS);
    EXPECT_EQ(calls, 10);
}

TEST(Sched, WallClockFollowsTheMachineClock) {
    SetWallClockStart(1142413200LL * 1000000000LL);
    const int64_t wall = WallTimeNs();
    const uint64_t now = NowNs();
    EXPECT_EQ(wall - int64_t(now), 1142413200LL * 1000000000LL);
    SleepNs(3 * SEC);
    EXPECT_EQ(WallTimeNs() - wall, int64_t(3 * SEC));
}

namespace {

// Four threads taking turns on a mutex; the log is the interleaving.
std::string Interleaving(Mode mode, uint64_t seed) {
    EXPECT_TRUE(SetMode(mode, seed));
    std::string log;
    Mutex m;
    std::vector<ThreadHandle> threads;
    for (char name : std::string("ABCD")) {
        threads.push_back(StartThread(
            [&, name] {
                for (int i = 0; i < 4; ++i) {
                    m.Lock();
                    log += name;
                    m.Unlock();
                    Yield();
                }
            },
            "worker"));
    }
    JoinAll(threads);
    EXPECT_TRUE(SetMode(Mode::Deterministic));
    return log;
}

} // namespace

TEST(Sched, SeededModeIsReproducibleAndVariesWithTheSeed) {
    std::set<std::string> seen;
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        std::string first = Interleaving(Mode::Seeded, seed);
        EXPECT_EQ(first, Interleaving(Mode::Seeded, seed)) << "seed " << seed;
        EXPECT_EQ(first.size(), 16u);
        seen.insert(first);
    }
    EXPECT_GE(seen.size(), 3u);
    EXPECT_EQ(Interleaving(Mode::Deterministic, 0), "ABCDABCDABCDABCD");
}

// A pin switches the mode for its lifetime and back, leaving the seeded mode's generator where
// it stood; it refuses, as SetMode does, while other threads exist.
TEST(Sched, ModePinRestoresTheModeAndTheSeedsPlace) {
    auto log = [] {
        std::string out;
        Mutex m;
        std::vector<ThreadHandle> threads;
        for (char name : std::string("ABC")) {
            threads.push_back(StartThread(
                [&, name] {
                    for (int i = 0; i < 4; ++i) {
                        m.Lock();
                        out += name;
                        m.Unlock();
                        Yield();
                    }
                },
                "worker"));
        }
        JoinAll(threads);
        return out;
    };
    ASSERT_TRUE(SetMode(Mode::Seeded, 5));
    const std::string unpinned = log();
    ASSERT_TRUE(SetMode(Mode::Seeded, 5));
    {
        ModePin pin;
        ASSERT_TRUE(pin.Pinned());
        EXPECT_EQ(CurrentMode(), Mode::Deterministic);
        EXPECT_EQ(log(), "ABCABCABCABC");
    }
    EXPECT_EQ(CurrentMode(), Mode::Seeded);
    EXPECT_EQ(log(), unpinned) << "the seeded sequence goes on as if nothing had been pinned";

    Event go(true);
    ThreadHandle t = StartThread([&] { Wait(go, INFINITE_NS); }, "other");
    {
        ModePin refused;
        EXPECT_FALSE(refused.Pinned());
        EXPECT_EQ(CurrentMode(), Mode::Seeded);
    }
    go.Set();
    t->Join();
    EXPECT_TRUE(SetMode(Mode::Deterministic));
}

TEST(Sched, SetModeRefusedWhileOtherThreadsExist) {
    Event go(true);
    ThreadHandle t = StartThread([&] { Wait(go, INFINITE_NS); }, "other");
    EXPECT_FALSE(SetMode(Mode::Seeded, 1));
    go.Set();
    t->Join();
    EXPECT_TRUE(SetMode(Mode::Deterministic));
}

TEST(Sched, LiveModeRunsOnRealTime) {
    ASSERT_TRUE(SetMode(Mode::Live));
    const uint64_t start = NowNs();
    SleepNs(20 * MS);
    EXPECT_GE(NowNs() - start, 20 * MS);

    Event ev(false);
    std::atomic<int> got{-2};
    ThreadHandle t = StartThread([&] { got = Wait(ev, 5 * SEC); }, "live");
    SleepNs(5 * MS);
    ev.Set();
    t->Join();
    EXPECT_EQ(got.load(), 0);

    Event never(false);
    const uint64_t before = NowNs();
    EXPECT_EQ(Wait(never, 10 * MS), TIMED_OUT);
    EXPECT_GE(NowNs() - before, 10 * MS);

    Timer tick(false);
    std::atomic<int> ticks{0};
    tick.Set(NowNs() + 2 * MS, 2 * MS, [&] { ++ticks; });
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Wait(tick, 5 * SEC), 0);
    tick.Cancel();
    EXPECT_TRUE(SetMode(Mode::Deterministic));
    EXPECT_GE(NowNs(), before + 10 * MS); // the clock carries on
}

namespace {

// What the idle handler was asked, and what it answers: the deadline plus a lag, as a server
// whose machine's clock has moved on further answers.
std::vector<uint64_t> g_asked;
uint64_t g_lag = 0;
uint64_t Served(uint64_t, uint64_t deadline) {
    g_asked.push_back(deadline);
    return deadline + g_lag;
}

} // namespace

// A process served by the machine's server: its idle moments go to the handler, whose time the
// clock takes; what is due by then wakes. Without the handler the process keeps its own clock.
TEST(Sched, AServedProcessTakesTheMachinesTimeAtItsIdleMoments) {
    ModePin pin(Mode::Deterministic);
    ASSERT_TRUE(pin.Pinned());
    const uint64_t start = NowNs();
    g_asked.clear();
    g_lag = 5 * MS;
    SetIdleHandler(Served);
    std::vector<uint64_t> woke;
    ThreadHandle early = StartThread(
        [&] {
            SleepNs(10 * MS);
            woke.push_back(NowNs() - start);
        },
        "early");
    SleepNs(12 * MS); // due before the handler's answer for the first deadline
    woke.push_back(NowNs() - start);
    early->Join();
    SetIdleHandler(nullptr);
    // Asked once, for the early thread's deadline; the answer 15 ms covers both sleepers.
    ASSERT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(g_asked[0] - start, 10 * MS);
    EXPECT_EQ(woke, (std::vector<uint64_t>{15 * MS, 15 * MS}));
    // A server's time moves the clock forward, never back.
    AdvanceClockTo(NowNs() + 7 * MS);
    EXPECT_EQ(NowNs() - start, 22 * MS);
    AdvanceClockTo(start);
    EXPECT_EQ(NowNs() - start, 22 * MS);
    SleepNs(MS); // its own clock again
    EXPECT_EQ(NowNs() - start, 23 * MS);
    EXPECT_EQ(g_asked.size(), 1u);
}

// While the clock is held, a hand-over with nobody to run waits for a thread to become runnable
// (an event set from outside the scheduler) instead of moving the clock.
TEST(Sched, AHeldClockWaitsForAThreadInsteadOfMoving) {
    ModePin pin(Mode::Deterministic);
    ASSERT_TRUE(pin.Pinned());
    const uint64_t start = NowNs();
    Event outside(false, false, "outside");
    HoldClock();
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        outside.Set();
    });
    // A deadline is pending, yet the clock stands until the event comes.
    EXPECT_EQ(Wait(outside, 50 * MS), 0);
    EXPECT_EQ(NowNs() - start, 0u);
    ReleaseClock();
    setter.join();
    EXPECT_EQ(Wait(outside, 50 * MS), TIMED_OUT);
    EXPECT_EQ(NowNs() - start, 50 * MS);
}

// Kept at the pace of real time, a run does what it does without pacing, at the same machine
// times, but a jump of the clock waits for real time to catch up; something set from outside
// the scheduler meanwhile runs at once, and a long wait for real time is no held baton.
TEST(Sched, KeptAtPaceTheClockWaitsForRealTimeAndNothingElseChanges) {
    ModePin pin(Mode::Deterministic);
    ASSERT_TRUE(pin.Pinned());
    auto run = [] {
        const uint64_t start = NowNs();
        std::vector<std::pair<char, uint64_t>> seen;
        Timer tick(false, "tick");
        tick.Set(start + 20 * MS, 20 * MS, [&] { seen.emplace_back('t', NowNs() - start); });
        ThreadHandle sleeper = StartThread(
            [&] {
                SleepNs(30 * MS);
                seen.emplace_back('s', NowNs() - start);
            },
            "sleeper");
        SleepNs(70 * MS);
        seen.emplace_back('m', NowNs() - start);
        tick.Cancel();
        sleeper->Join();
        return seen;
    };
    const auto unpaced = run();
    KeepPaceWithRealTime(true);
    EXPECT_TRUE(KeepsPaceWithRealTime());
    const auto realStart = std::chrono::steady_clock::now();
    const auto paced = run();
    EXPECT_GE(std::chrono::steady_clock::now() - realStart, std::chrono::milliseconds(70));
    EXPECT_EQ(paced, unpaced);

    // An event from outside ends a wait for real time at once, the clock where it stood.
    Event outside(false, false, "outside");
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        outside.Set();
    });
    const uint64_t before = NowNs();
    EXPECT_EQ(Wait(outside, 3600 * SEC), 0);
    EXPECT_EQ(NowNs(), before);
    setter.join();

    // Waiting for real time longer than the watchdog allows, while another thread waits.
    SetWatchdogLimitNs(20 * MS);
    Event never(false, false, "never");
    ThreadHandle waiter = StartThread([&] { Wait(never, 200 * MS); }, "waiter");
    SleepNs(100 * MS);
    waiter->Join();
    SetWatchdogLimitNs(60 * SEC);
    KeepPaceWithRealTime(false);
    EXPECT_FALSE(KeepsPaceWithRealTime());
}
