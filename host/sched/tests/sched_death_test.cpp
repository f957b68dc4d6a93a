// What the scheduler refuses to let hang: each case must end in a report naming the threads.
#include "sched/sched.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace qxsched;

namespace {

constexpr uint64_t MS = 1000000;

class SchedDeath : public testing::Test {
protected:
    // A fresh process per death test: the scheduler in the child starts clean.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void TwoThreadsWaitOnEachOther() {
    Event a(false, false, "a"), b(false, false, "b");
    ThreadHandle worker = StartThread(
        [&] {
            Wait(b, INFINITE_NS);
            a.Set();
        },
        "worker");
    Wait(a, INFINITE_NS);
    b.Set();
    worker->Join();
}

} // namespace

TEST_F(SchedDeath, DeadlockIsReportedWithEveryThread) {
    EXPECT_DEATH(TwoThreadsWaitOnEachOther(),
                 "deadlock: no thread can run.*thread 1 'main': waits for auto-reset event 'a'"
                 ".*'worker': waits for auto-reset event 'b' \\(reset\\) without timeout");
}

TEST_F(SchedDeath, LastThreadEndingLeavesADeadlock) {
    EXPECT_DEATH(
        {
            Event never(true, false, "never");
            StartThread([] {}, "quick");
            Wait(never, INFINITE_NS);
        },
        "deadlock.*'main': waits for manual-reset event 'never'");
}

TEST_F(SchedDeath, ClockSpinningThreadIsCaught) {
    EXPECT_DEATH(
        {
            SetSpinLimit(100000);
            const uint64_t end = NowNs() + 1 * MS;
            while (NowNs() < end) {
            }
        },
        "'main' keeps the baton while reading the clock or polling");
}

TEST_F(SchedDeath, PollingWithoutWaitingIsCaught) {
    EXPECT_DEATH(
        {
            ModePin pin(Mode::Deterministic); // the seeded mode would let the setter in
            SetSpinLimit(100000);
            Event ev(true);
            ThreadHandle setter = StartThread([&] { ev.Set(); }, "setter");
            while (Wait(ev, 0) != 0) {
            } // never lets the setter run
        },
        "keeps the baton.*'setter': runnable");
}

TEST_F(SchedDeath, YieldingWithNobodyToYieldToIsCaught) {
    EXPECT_DEATH(
        {
            SetSpinLimit(100000);
            for (;;)
                Yield();
        },
        "keeps the baton");
}

TEST_F(SchedDeath, WatchdogCatchesABatonHeldInRealTime) {
    EXPECT_DEATH(
        {
            SetWatchdogLimitNs(200 * MS);
            Event never(true);
            ThreadHandle waiting = StartThread([&] { Wait(never, INFINITE_NS); }, "waiting");
            // Blocks for real without handing over, as a stray blocking call would.
            std::this_thread::sleep_for(std::chrono::seconds(30));
        },
        "'main' has held the baton for 0.200000000 s of real time");
}

TEST_F(SchedDeath, OnlyUnwaitedTimersLeftIsADeadlock) {
    EXPECT_DEATH(
        {
            Timer idle(false, "idle");
            idle.Set(NowNs() + 1 * MS, 1 * MS);
            Event never(true);
            Wait(never, INFINITE_NS);
        },
        "only timers that nobody waits for.*pending: auto-reset timer 'idle'");
}

// Whether the object goes while the wait blocks or before the wait begins, the wait can never
// take it, and nothing reads its memory (the sanitizer build checks that).
TEST_F(SchedDeath, WaitOnADestroyedObjectShowsInTheDeadlock) {
    for (bool destroyFirst : {false, true}) {
        EXPECT_DEATH(
            {
                auto* ev = new Event(true, false, "doomed");
                Event other(true, false, "other");
                if (destroyFirst)
                    delete ev;
                ThreadHandle t = StartThread(
                    [&] {
                        Waitable* both[] = {ev, &other};
                        WaitAny(both, INFINITE_NS);
                    },
                    "victim");
                SleepNs(1 * MS); // the victim blocks
                if (!destroyFirst)
                    delete ev;
                t->Join();
            },
            "deadlock.*'victim': waits for any of a destroyed object, manual-reset event 'other'")
            << (destroyFirst ? "destroyed before the wait" : "destroyed during the wait");
    }
}

// Leaving while threads are blocked, sleeping, runnable or (live) running must neither crash
// nor hang nor leak.
TEST_F(SchedDeath, ExitWithThreadsStillAroundIsClean) {
    for (Mode mode : {Mode::Deterministic, Mode::Live}) {
        EXPECT_EXIT(
            {
                SetMode(mode);
                static Event never(true, false, "never");
                StartThread([] { Wait(never, INFINITE_NS); }, "blocked");
                StartThread(
                    [] {
                        for (;;)
                            SleepNs(1 * MS);
                    },
                    "sleeper");
                Timer tick(false);
                tick.Set(NowNs() + 1 * MS, 1 * MS, [] {});
                SleepNs(5 * MS);
                StartThread([] {}, "never started");
                std::exit(0);
            },
            testing::ExitedWithCode(0), "");
    }
}

// QX_SCHED is read when the scheduler is first used; each case runs in a fresh child.
TEST_F(SchedDeath, ModeComesFromTheEnvironment) {
    struct Case {
        const char* value;
        Mode mode;
        const char* warning;
    } cases[] = {
        {"deterministic", Mode::Deterministic, ""},
        {"seeded:17", Mode::Seeded, ""},
        {"live", Mode::Live, ""},
        {"fast", Mode::Deterministic, "QX_SCHED=fast is not deterministic, seeded:N or live"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                setenv("QX_SCHED", c.value, 1);
                std::exit(CurrentMode() == c.mode ? 0 : 1);
            },
            testing::ExitedWithCode(0), c.warning)
            << c.value;
    }
}

// A child of fork() keeps only the forking thread; the scheduler must not hand the baton to a
// thread that is not there.
TEST(SchedFork, ChildOfForkRunsOnWithoutTheOtherThreads) {
    GTEST_FLAG_SET(death_test_style, "fast");
    Event never(true, false, "never");
    Mutex held("held");
    ThreadHandle blocked = StartThread(
        [&] {
            held.Lock();
            Wait(never, INFINITE_NS);
            held.Unlock();
        },
        "blocked");
    SleepNs(1 * MS); // `blocked` takes the mutex and waits
    ThreadHandle runnable = StartThread([] {}, "runnable");
    EXPECT_EXIT(
        {
            Yield(); // nobody else is here
            SleepNs(1 * MS);
            int r = Wait(held, 0); // abandoned by the thread that did not come along
            std::fprintf(stderr, "child ran on: %d\n", r);
            std::exit(r == ABANDONED ? 0 : 1);
        },
        testing::ExitedWithCode(0), "child ran on");
    never.Set();
    blocked->Join();
    runnable->Join();
}
