// The scheduler: one lock over all of its state, a baton that names the one thread allowed to
// run (deterministic and seeded modes), a FIFO of runnable threads, and one ordered table of
// deadlines (timed waits, sleeps, timers) that the virtual clock jumps through.
#include "sched/sched.h"
#include "sched/pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <pthread.h>

namespace qxsched {

struct WaitBlock {
    Thread* thread = nullptr;
    // A copy of the caller's list: an object destroyed during the wait becomes null here.
    Waitable** objects = nullptr;
    Waitable* fewObjects[4];
    std::vector<Waitable*> manyObjects;
    size_t count = 0;
    bool all = false;
    uint64_t deadline = INFINITE_NS;
    uint64_t key = 0; // position in the deadline table when timed
    bool registered = false;
    bool done = false;
    int result = TIMED_OUT;
};

namespace {

using SteadyClock = std::chrono::steady_clock;

// 2006-03-15 09:00:00 UTC.
constexpr int64_t DEFAULT_WALL_START_NS = 1142413200LL * 1000000000LL;
constexpr uint64_t DEFAULT_SPIN_LIMIT = 10000000;
constexpr uint64_t DEFAULT_WATCHDOG_NS = 60ULL * 1000000000ULL;
// Clock jumps in one hand-over that wake nobody before we call it a deadlock: only timers
// that nobody waits for are left.
constexpr uint64_t IDLE_JUMP_LIMIT = 1000000;

struct Deadline {
    WaitBlock* wait = nullptr;
    Timer* timer = nullptr;
};

using DeadlineKey = std::pair<uint64_t, uint64_t>;
using DeadlineTable = std::map<DeadlineKey, Deadline, std::less<DeadlineKey>,
                               PoolAllocator<std::pair<const DeadlineKey, Deadline>>>;

struct TimerCall {
    Timer* timer;
    uint64_t generation;
};

struct State {
    std::mutex lock;
    std::atomic<Mode> mode{Mode::Deterministic};
    std::atomic<uint64_t> clock{0};   // virtual ns
    SteadyClock::time_point liveBase; // live: NowNs = liveOffset + (now - liveBase)
    uint64_t liveOffset = 0;
    std::atomic<int64_t> wallStart{DEFAULT_WALL_START_NS};

    Thread* baton = nullptr;
    SteadyClock::time_point batonSince;
    std::deque<Thread*> runnable;
    std::vector<ThreadHandle> threads; // registered and not ended
    uint32_t nextId = 1;

    // Deadlines by (time, order set): the key's high part is never compared, we keep a
    // sequence per entry so equal times stay in the order they were set.
    // The deadline table adds and drops an entry at nearly every wait and timer.
    BlockPool deadlineNodes;
    DeadlineTable deadlines{DeadlineTable::allocator_type(&deadlineNodes)};
    uint64_t sequence = 0;

    uint64_t rng = 0;
    std::atomic<unsigned> preemptPercent{25};
    std::atomic<uint64_t> spinLimit{DEFAULT_SPIN_LIMIT};
    std::atomic<uint64_t> watchdogNs{DEFAULT_WATCHDOG_NS};

    // The timer thread runs timer callbacks.
    ThreadHandle timerThread;
    Event* timerWake = nullptr;
    std::deque<TimerCall> timerCalls;

    bool serviceStarted = false; // live mode: the thread that fires deadlines on real time
    std::condition_variable serviceCv;
    bool watchdogStarted = false;
    std::condition_variable watchdogCv;

    // Every Waitable that exists, so that a wait can tell a destroyed object from a living one
    // without touching its memory. Its own lock: objects are made while `lock` is held (a
    // thread's object in Start and Adopt, the timer thread's event), and taken after it.
    std::mutex aliveLock;
    std::unordered_set<const Waitable*> alive;

    // The machine server's clock (SetIdleHandler), and its holds on the clock (HoldClock).
    IdleHandler idleHandler = nullptr;
    unsigned holds = 0;
    std::condition_variable holdCv;

    // Kept at the pace of real time (KeepPaceWithRealTime): the clock and the real time it
    // started from; a hand-over waiting for real time to catch up waits on holdCv.
    bool paced = false;
    uint64_t paceClock = 0;
    SteadyClock::time_point paceBase;
    bool paceWaiting = false;

    // In a child of fork(): the threads that did not come along.
    std::vector<ThreadHandle> forkOrphans;
    std::vector<Event*> forkOrphanEvents;
};

thread_local Thread* t_self = nullptr;
thread_local uint64_t t_spin = 0;

uint64_t SplitMix(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

void RegisterForkHandlers();

State* Create() {
    // Left allocated for good: threads may still be blocked on it while the process exits.
    State* s = new State;
    RegisterForkHandlers();
    s->liveBase = SteadyClock::now();
    const char* env = std::getenv("QX_SCHED");
    if (env && std::strcmp(env, "live") == 0) {
        s->mode = Mode::Live;
    } else if (env && std::strncmp(env, "seeded:", 7) == 0) {
        s->mode = Mode::Seeded;
        s->rng = std::strtoull(env + 7, nullptr, 0);
    } else if (env && *env && std::strcmp(env, "deterministic") != 0) {
        std::fprintf(stderr,
                     "qxsched: QX_SCHED=%s is not deterministic, seeded:N or live; "
                     "using deterministic\n",
                     env);
    }
    return s;
}

State* G() {
    static State* s = Create();
    return s;
}

bool IsLive(State* s) {
    return s->mode.load(std::memory_order_relaxed) == Mode::Live;
}

uint64_t LiveNow(State* s) {
    auto d = SteadyClock::now() - s->liveBase;
    return s->liveOffset +
           uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

std::string FormatNs(uint64_t ns) {
    if (ns == INFINITE_NS)
        return "never";
    char buf[48];
    const uint64_t second = 1000000000;
    std::snprintf(buf, sizeof buf, "%" PRIu64 ".%09" PRIu64 " s", ns / second, ns % second);
    return buf;
}

} // namespace

// Everything that touches the private parts of the objects, always under G()->lock.
struct Internal {
    using Lock = std::unique_lock<std::mutex>;

    // An object going away leaves the waits on it: they can never take it now (a deadlock
    // report shows them waiting for a destroyed object). Process exit destroys statics that
    // blocked threads still wait on, which must not be fatal.
    static void DetachWaiters(Waitable& w) {
        State* s = G();
        Lock lk(s->lock);
        {
            std::lock_guard<std::mutex> alive(s->aliveLock);
            s->alive.erase(&w);
        }
        for (WaitBlock* b : w.waiters_) {
            for (size_t i = 0; i < b->count; ++i) {
                if (b->objects[i] == &w)
                    b->objects[i] = nullptr;
            }
        }
        w.waiters_.clear();
    }

    // Callbacks of `t` queued for the timer thread and not started are dropped.
    static bool DropQueuedCalls(State* s, Timer& t) {
        if (!t.queued_)
            return false;
        auto& q = s->timerCalls;
        q.erase(
            std::remove_if(q.begin(), q.end(), [&t](const TimerCall& c) { return c.timer == &t; }),
            q.end());
        t.queued_ = 0;
        return true;
    }

    // Whether a thread other than the baton holder (and the idle timer thread) exists.
    static bool OthersWait(State* s) {
        for (const ThreadHandle& t : s->threads) {
            if (t.get() != s->baton && !IsIdleTimerThread(s, t))
                return true;
        }
        return false;
    }

    static bool IsIdleTimerThread(State* s, const ThreadHandle& t) {
        return t == s->timerThread && t->state_ == Thread::State::Blocked && s->timerCalls.empty();
    }

    static std::string ThreadLabel(const Thread* t) {
        return "thread " + std::to_string(t->id_) + " '" + t->Name() + "'";
    }

    static std::string DescribeWait(const WaitBlock& w) {
        std::string s;
        if (w.count == 0) {
            s = "sleeps";
        } else {
            s = w.count == 1 ? "waits for " : (w.all ? "waits for all of " : "waits for any of ");
            for (size_t i = 0; i < w.count; ++i) {
                if (i)
                    s += ", ";
                s += w.objects[i] ? w.objects[i]->DescribeLocked() : "a destroyed object";
            }
        }
        s += w.deadline == INFINITE_NS ? " without timeout" : " until " + FormatNs(w.deadline);
        return s;
    }

    [[noreturn]] static void Fatal(State* s, const std::string& what) {
        std::string r = "qxsched: " + what + "\n";
        r += "  machine clock " + FormatNs(NowLocked(s)) + "\n";
        for (const ThreadHandle& t : s->threads) {
            r += "  " + ThreadLabel(t.get()) + ": ";
            if (t->wait_)
                r += DescribeWait(*t->wait_);
            else if (s->baton == t.get() && !IsLive(s))
                r += "holds the baton";
            else if (t->state_ == Thread::State::Runnable)
                r += "runnable";
            else
                r += "running";
            r += "\n";
        }
        for (const auto& [key, d] : s->deadlines) {
            if (d.timer)
                r += "  pending: " + d.timer->DescribeLocked() + "\n";
        }
        std::fputs(r.c_str(), stderr);
        std::fflush(stderr);
        std::abort();
    }

    static uint64_t NowLocked(State* s) { return IsLive(s) ? LiveNow(s) : s->clock.load(); }

    // --- Registration ---

    static Thread* Current() {
        if (t_self)
            return t_self;
        return Adopt();
    }

    // A thread that calls in without StartThread: main (the first) or a foreign thread.
    static Thread* Adopt() {
        State* s = G();
        Lock lk(s->lock);
        bool first = s->nextId == 1;
        uint32_t id = s->nextId++;
        auto t = std::make_shared<Thread>(id, first ? "main" : "thread-" + std::to_string(id));
        s->threads.push_back(t);
        t_self = t.get();
        if (!first) {
            // Forget it when it ends, handing the baton on; main is never forgotten since it
            // ends only with the process.
            struct Guard {
                ~Guard() { Internal::End(); }
            };
            thread_local Guard guard;
            (void)guard;
        }
        if (IsLive(s) || s->baton == nullptr) {
            t->state_ = Thread::State::Running;
            if (!IsLive(s))
                Grant(s, t.get());
        } else {
            MakeRunnable(s, t.get());
            WaitForBaton(s, lk, t.get());
        }
        return t.get();
    }

    static void AbandonOwned(Thread* t) {
        std::vector<Mutex*> owned = std::move(t->owned_);
        t->owned_.clear();
        for (Mutex* m : owned) {
            m->owner_ = nullptr;
            m->count_ = 0;
            m->abandoned_ = true;
            m->WakeWaitersLocked();
        }
    }

    // In the child of fork() only the forking thread lives on: forget the others (their
    // waits, their place in the queue, their mutexes) and let helper threads start afresh.
    static void AfterForkInChild(State* s) {
        Thread* self = t_self;
        // Kept, not destroyed: destroying them here would take the lock we hold.
        std::vector<ThreadHandle>* gone = &s->forkOrphans;
        std::vector<ThreadHandle> kept;
        for (ThreadHandle& t : s->threads) {
            if (t.get() == self) {
                kept.push_back(std::move(t));
                continue;
            }
            if (WaitBlock* w = t->wait_) {
                for (size_t i = 0; i < w->count; ++i) {
                    if (!w->objects[i])
                        continue;
                    auto& list = w->objects[i]->waiters_;
                    list.erase(std::remove(list.begin(), list.end(), w), list.end());
                }
                if (w->key)
                    s->deadlines.erase(std::make_pair(w->deadline, w->key));
                t->wait_ = nullptr;
            }
            AbandonOwned(t.get());
            gone->push_back(std::move(t));
        }
        s->threads = std::move(kept);
        s->runnable.clear();
        s->baton = IsLive(s) ? nullptr : self;
        s->batonSince = SteadyClock::now();
        gone->push_back(std::move(s->timerThread));
        s->timerThread.reset();
        if (s->timerWake)
            s->forkOrphanEvents.push_back(s->timerWake);
        s->timerWake = nullptr;
        s->timerCalls.clear();
        s->serviceStarted = false;
        s->watchdogStarted = false;
        if (self && !IsLive(s))
            EnsureWatchdog(s);
    }

    static void End() {
        State* s = G();
        Thread* self = t_self;
        if (!self)
            return;
        ThreadHandle keep; // dropped after the lock is released
        {
            Lock lk(s->lock);
            self->state_ = Thread::State::Finished;
            AbandonOwned(self);
            self->WakeWaitersLocked();
            auto it = std::find_if(s->threads.begin(), s->threads.end(),
                                   [self](const ThreadHandle& h) { return h.get() == self; });
            if (it != s->threads.end()) {
                keep = std::move(*it);
                s->threads.erase(it);
            }
            if (!IsLive(s) && s->baton == self)
                PassBaton(s, lk);
        }
        t_self = nullptr;
    }

    // --- The baton ---

    static void Grant(State* s, Thread* t) {
        s->baton = t;
        s->batonSince = SteadyClock::now();
        t->state_ = Thread::State::Running;
        t->cv_.notify_one();
    }

    static void MakeRunnable(State* s, Thread* t) {
        t->wait_ = nullptr;
        if (IsLive(s)) {
            t->state_ = Thread::State::Running;
            t->cv_.notify_one();
        } else {
            t->state_ = Thread::State::Runnable;
            s->runnable.push_back(t);
            if (s->holds || s->paceWaiting)
                s->holdCv.notify_all(); // a hand-over that waits for one may go on
        }
    }

    static Thread* PickNext(State* s) {
        size_t i = 0;
        if (s->mode == Mode::Seeded && s->runnable.size() > 1) {
            i = size_t(SplitMix(s->rng) % s->runnable.size());
        }
        Thread* t = s->runnable[i];
        s->runnable.erase(s->runnable.begin() + std::ptrdiff_t(i));
        return t;
    }

    // The baton holder gives the baton away (it has blocked, yielded or ended). When nobody can
    // run, the clock jumps to the next deadline; with no deadline that is a deadlock.
    static void PassBaton(State* s, Lock& lk) {
        uint64_t idleJumps = 0;
        for (;;) {
            if (!s->runnable.empty()) {
                Grant(s, PickNext(s));
                return;
            }
            if (s->threads.empty()) {
                s->baton = nullptr;
                return;
            }
            if (s->holds) {
                // The clock is held: only a thread that becomes runnable goes on.
                s->holdCv.wait(lk);
                continue;
            }
            if (IdleHandler idle = s->idleHandler) {
                // A served process: the machine's server says when it may run again, and what
                // time it is then. Its calls are made without the lock (they block for real).
                const uint64_t deadline =
                    s->deadlines.empty() ? INFINITE_NS : s->deadlines.begin()->first.first;
                const uint64_t before = s->clock.load();
                lk.unlock();
                const uint64_t now = idle(before, deadline);
                lk.lock();
                s->batonSince = SteadyClock::now();
                if (now > s->clock.load())
                    s->clock.store(now);
                FireDue(s, s->clock.load());
                continue;
            }
            if (s->deadlines.empty()) {
                Fatal(s, "deadlock: no thread can run and no deadline is pending");
            }
            if (++idleJumps > IDLE_JUMP_LIMIT) {
                Fatal(s, "deadlock: no thread can run; only timers that nobody waits for "
                         "are still firing");
            }
            uint64_t next = s->deadlines.begin()->first.first;
            if (s->paced && next > s->clock.load() && WaitForRealTime(s, lk, next))
                continue; // something may have become runnable, or a deadline come before
            if (next > s->clock.load())
                s->clock.store(next);
            FireDue(s, s->clock.load());
        }
    }

    // Kept at pace: waits until real time has caught up with the clock at `next`, or until a
    // thread becomes runnable or an earlier deadline is set. False when real time is there.
    static bool WaitForRealTime(State* s, Lock& lk, uint64_t next) {
        const auto due = s->paceBase + std::chrono::nanoseconds(next - s->paceClock);
        if (SteadyClock::now() >= due)
            return false;
        s->paceWaiting = true;
        s->holdCv.wait_until(lk, due);
        s->paceWaiting = false;
        // Waiting for real time is not holding the baton.
        s->batonSince = SteadyClock::now();
        return true;
    }

    static void WaitForBaton(State* s, Lock& lk, Thread* self) {
        while (s->baton != self && !IsLive(s))
            self->cv_.wait(lk);
        t_spin = 0;
    }

    // Seeded mode: at a lock or wait call, sometimes let another thread go first.
    static void MaybePreempt(State* s, Lock& lk, Thread* self) {
        if (s->mode != Mode::Seeded || s->runnable.empty())
            return;
        if (SplitMix(s->rng) % 100 >= s->preemptPercent.load())
            return;
        MakeRunnable(s, self);
        PassBaton(s, lk);
        WaitForBaton(s, lk, self);
    }

    static void SpinTick(State* s) {
        uint64_t limit = s->spinLimit.load(std::memory_order_relaxed);
        if (limit && ++t_spin > limit && !IsLive(s)) {
            Lock lk(s->lock);
            Fatal(s, ThreadLabel(t_self) +
                         " keeps the baton while reading the clock or polling "
                         "(" +
                         std::to_string(limit) +
                         " times without blocking): it would wait "
                         "for ever on the virtual clock");
        }
    }

    // --- Deadlines ---

    static uint64_t AddDeadline(State* s, uint64_t when, Deadline d) {
        uint64_t key = ++s->sequence;
        s->deadlines.emplace(std::make_pair(when, key), d);
        if (s->paceWaiting)
            s->holdCv.notify_all(); // set from outside: it may come before the one waited for
        if (IsLive(s)) {
            EnsureService(s);
            s->serviceCv.notify_one();
        }
        return key;
    }

    static void FireDue(State* s, uint64_t now) {
        while (!s->deadlines.empty() && s->deadlines.begin()->first.first <= now) {
            auto it = s->deadlines.begin();
            Deadline d = it->second;
            s->deadlines.erase(it);
            if (d.wait) {
                d.wait->key = 0;
                Complete(s, *d.wait, TIMED_OUT);
            } else {
                Fire(s, *d.timer);
            }
        }
    }

    static void Fire(State* s, Timer& t) {
        t.armed_ = false;
        t.key_ = 0;
        t.signaled_ = true;
        if (t.callback_) {
            s->timerCalls.push_back({&t, t.generation_});
            ++t.queued_;
            s->timerWake->SetLocked();
        }
        if (t.period_) {
            // A live timer that fell behind starts a fresh period rather than firing in a burst.
            uint64_t now = NowLocked(s);
            t.due_ = t.due_ + t.period_ > now ? t.due_ + t.period_ : now + t.period_;
            t.armed_ = true;
            t.key_ = AddDeadline(s, t.due_, Deadline{nullptr, &t});
        }
        t.WakeWaitersLocked();
    }

    // --- Waits ---

    // Takes what the wait asks for if it can be had now.
    static bool TryTake(WaitBlock& w) {
        if (w.all) {
            for (size_t i = 0; i < w.count; ++i) {
                if (!w.objects[i] || !w.objects[i]->CanTakeLocked(w.thread))
                    return false;
            }
            bool abandoned = false;
            for (size_t i = 0; i < w.count; ++i)
                abandoned |= w.objects[i]->TakeLocked(w.thread);
            w.result = abandoned ? ABANDONED : 0;
            return w.count > 0;
        }
        for (size_t i = 0; i < w.count; ++i) {
            if (w.objects[i] && w.objects[i]->CanTakeLocked(w.thread)) {
                bool abandoned = w.objects[i]->TakeLocked(w.thread);
                w.result = int(i) | (abandoned ? ABANDONED : 0);
                return true;
            }
        }
        return false;
    }

    static void Complete(State* s, WaitBlock& w, int result) {
        if (w.registered) {
            for (size_t i = 0; i < w.count; ++i) {
                if (!w.objects[i])
                    continue;
                auto& list = w.objects[i]->waiters_;
                auto it = std::find(list.begin(), list.end(), &w);
                if (it != list.end())
                    list.erase(it);
            }
            w.registered = false;
        }
        if (w.key) {
            s->deadlines.erase(std::make_pair(w.deadline, w.key));
            w.key = 0;
        }
        w.result = result;
        w.done = true;
        MakeRunnable(s, w.thread);
    }

    static void WakeWaiters(Waitable& obj) {
        if (obj.waiters_.empty())
            return;
        State* s = G();
        // The waiters as they stand now (completing one changes the list); a few are copied on
        // the stack, as a wake is on every signal.
        WaitBlock* few[16];
        std::vector<WaitBlock*> many;
        WaitBlock** snapshot = few;
        size_t n = obj.waiters_.size();
        if (n <= std::size(few)) {
            std::copy(obj.waiters_.begin(), obj.waiters_.end(), few);
        } else {
            many = obj.waiters_;
            snapshot = many.data();
        }
        for (size_t i = 0; i < n; ++i) {
            WaitBlock* w = snapshot[i];
            if (!w->done && TryTake(*w))
                Complete(s, *w, w->result);
        }
    }

    static int WaitOn(Waitable* const* objects, size_t count, bool all, uint64_t timeoutNs) {
        State* s = G();
        Thread* self = Current();
        Lock lk(s->lock);
        MaybePreempt(s, lk, self);
        WaitBlock w;
        w.thread = self;
        // The wait's own copy of the list, in which an object destroyed before or during the
        // wait is null: it can never be taken, and is never touched.
        if (count <= std::size(w.fewObjects)) {
            std::copy(objects, objects + count, w.fewObjects);
            w.objects = w.fewObjects;
        } else {
            w.manyObjects.assign(objects, objects + count);
            w.objects = w.manyObjects.data();
        }
        w.count = count;
        w.all = all;
        {
            std::lock_guard<std::mutex> alive(s->aliveLock);
            for (size_t i = 0; i < count; ++i) {
                if (!s->alive.contains(w.objects[i]))
                    w.objects[i] = nullptr;
            }
        }
        if (TryTake(w))
            return w.result;
        if (timeoutNs == 0) {
            lk.unlock();
            SpinTick(s);
            return TIMED_OUT;
        }
        uint64_t now = NowLocked(s);
        w.deadline = timeoutNs >= INFINITE_NS - now ? INFINITE_NS : now + timeoutNs;
        for (size_t i = 0; i < count; ++i) {
            if (w.objects[i])
                w.objects[i]->waiters_.push_back(&w);
        }
        w.registered = true;
        if (w.deadline != INFINITE_NS)
            w.key = AddDeadline(s, w.deadline, Deadline{&w, nullptr});
        Block(s, lk, self, w);
        return w.result;
    }

    static void Block(State* s, Lock& lk, Thread* self, WaitBlock& w) {
        self->wait_ = &w;
        self->state_ = Thread::State::Blocked;
        if (IsLive(s)) {
            while (!w.done && IsLive(s))
                self->cv_.wait(lk);
            // The mode changed while it slept (only the idle timer thread can see this): it
            // has been queued as runnable and now waits for the baton like any other.
            if (!IsLive(s))
                WaitForBaton(s, lk, self);
            return;
        }
        PassBaton(s, lk);
        WaitForBaton(s, lk, self);
    }

    static void YieldNow() {
        State* s = G();
        Thread* self = Current();
        if (IsLive(s)) {
            std::this_thread::yield();
            return;
        }
        Lock lk(s->lock);
        if (s->runnable.empty()) {
            lk.unlock();
            SpinTick(s);
            return;
        }
        MakeRunnable(s, self);
        PassBaton(s, lk);
        WaitForBaton(s, lk, self);
    }

    // --- Helper threads ---

    static void EnsureService(State* s) {
        if (s->serviceStarted)
            return;
        s->serviceStarted = true;
        std::thread([s] {
            Lock lk(s->lock);
            for (;;) {
                if (!IsLive(s) || s->deadlines.empty()) {
                    s->serviceCv.wait(lk);
                    continue;
                }
                uint64_t due = s->deadlines.begin()->first.first;
                uint64_t now = LiveNow(s);
                if (due <= now)
                    FireDue(s, now);
                else
                    s->serviceCv.wait_for(lk, std::chrono::nanoseconds(due - now));
            }
        }).detach();
    }

    static void EnsureWatchdog(State* s) {
        if (s->watchdogStarted)
            return;
        s->watchdogStarted = true;
        std::thread([s] {
            Lock lk(s->lock);
            for (;;) {
                uint64_t limit = s->watchdogNs.load();
                auto step = std::chrono::milliseconds(250);
                if (limit && std::chrono::nanoseconds(limit / 4) < step) {
                    step = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::nanoseconds(limit / 4));
                    if (step.count() == 0)
                        step = std::chrono::milliseconds(1);
                }
                s->watchdogCv.wait_for(lk, step);
                if (!limit || IsLive(s) || !s->baton || s->paceWaiting || !OthersWait(s))
                    continue;
                auto held = SteadyClock::now() - s->batonSince;
                if (uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(held).count()) >
                    limit) {
                    Fatal(s, ThreadLabel(s->baton) + " has held the baton for " + FormatNs(limit) +
                                 " of real time while other threads wait");
                }
            }
        }).detach();
    }

    static void EnsureTimerThread(State* s) {
        {
            Lock lk(s->lock);
            if (s->timerWake)
                return;
            s->timerWake = new Event(false, false, "timer callbacks");
        }
        ThreadHandle t = StartThread(
            [s] {
                for (;;) {
                    Wait(*s->timerWake, INFINITE_NS);
                    for (;;) {
                        std::function<void()> call;
                        {
                            Lock lk(s->lock);
                            if (s->timerCalls.empty())
                                break;
                            TimerCall c = s->timerCalls.front();
                            s->timerCalls.pop_front();
                            --c.timer->queued_;
                            if (c.timer->generation_ != c.generation)
                                continue;
                            call = c.timer->callback_;
                        }
                        call();
                    }
                }
            },
            "timer");
        Lock lk(s->lock);
        s->timerThread = std::move(t);
    }

    static ThreadHandle Start(std::function<void()> fn, const char* name) {
        State* s = G();
        Current();
        ThreadHandle t;
        {
            Lock lk(s->lock);
            uint32_t id = s->nextId++;
            t = std::make_shared<Thread>(id, name && *name ? name : "thread-" + std::to_string(id));
            s->threads.push_back(t);
            if (!IsLive(s)) {
                MakeRunnable(s, t.get());
                EnsureWatchdog(s);
            } else {
                t->state_ = Thread::State::Running;
            }
        }
        std::thread([s, t, fn = std::move(fn)] {
            t_self = t.get();
            {
                Lock lk(s->lock);
                if (!IsLive(s))
                    WaitForBaton(s, lk, t.get());
            }
            fn();
            End();
        }).detach();
        return t;
    }
};

namespace {

// fork() with the lock held by another thread would leave the child's copy locked for good.
void ForkPrepare() {
    G()->lock.lock();
    G()->aliveLock.lock();
}
void ForkParent() {
    G()->aliveLock.unlock();
    G()->lock.unlock();
}
void ForkChild() {
    State* s = G();
    s->aliveLock.unlock();
    Internal::AfterForkInChild(s);
    s->lock.unlock();
}

void RegisterForkHandlers() {
    pthread_atfork(ForkPrepare, ForkParent, ForkChild);
}

} // namespace

// --- Waitable ---

Waitable::Waitable(std::string name) : name_(std::move(name)) {
    State* s = G();
    std::lock_guard<std::mutex> alive(s->aliveLock);
    s->alive.insert(this);
}

Waitable::~Waitable() {
    Internal::DetachWaiters(*this);
}

void Waitable::SetName(std::string name) {
    std::lock_guard<std::mutex> lk(G()->lock);
    name_ = std::move(name);
}

void Waitable::WakeWaitersLocked() {
    Internal::WakeWaiters(*this);
}

// --- Event ---

Event::Event(bool manualReset, bool initialState, std::string name)
    : Waitable(std::move(name)), manual_(manualReset), signaled_(initialState) {}

void Event::SetLocked() {
    signaled_ = true;
    WakeWaitersLocked();
}

void Event::Set() {
    std::lock_guard<std::mutex> lk(G()->lock);
    SetLocked();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lk(G()->lock);
    signaled_ = false;
}

void Event::Pulse() {
    std::lock_guard<std::mutex> lk(G()->lock);
    SetLocked();
    signaled_ = false;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> lk(G()->lock);
    return signaled_;
}

bool Event::CanTakeLocked(const Thread*) const {
    return signaled_;
}

bool Event::TakeLocked(Thread*) {
    if (!manual_)
        signaled_ = false;
    return false;
}

std::string Event::DescribeLocked() const {
    return std::string(manual_ ? "manual-reset" : "auto-reset") + " event '" + Name() + "' (" +
           (signaled_ ? "set" : "reset") + ")";
}

// --- Mutex ---

Mutex::Mutex(std::string name) : Waitable(std::move(name)) {}

Mutex::~Mutex() {
    std::lock_guard<std::mutex> lk(G()->lock);
    if (owner_) {
        auto& v = owner_->owned_;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
}

void Mutex::Lock() {
    Wait(*this, INFINITE_NS);
}

bool Mutex::TryLock() {
    return Wait(*this, 0) != TIMED_OUT;
}

bool Mutex::Unlock() {
    Thread* self = Internal::Current();
    std::lock_guard<std::mutex> lk(G()->lock);
    if (owner_ != self || count_ == 0)
        return false;
    if (--count_ == 0) {
        owner_ = nullptr;
        auto& v = self->owned_;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
        WakeWaitersLocked();
    }
    return true;
}

bool Mutex::OwnedByCurrentThread() const {
    Thread* self = Internal::Current();
    std::lock_guard<std::mutex> lk(G()->lock);
    return owner_ == self;
}

bool Mutex::CanTakeLocked(const Thread* t) const {
    return owner_ == nullptr || owner_ == t;
}

bool Mutex::TakeLocked(Thread* t) {
    if (!owner_) {
        owner_ = t;
        t->owned_.push_back(this);
    }
    ++count_;
    bool abandoned = abandoned_;
    abandoned_ = false;
    return abandoned;
}

std::string Mutex::DescribeLocked() const {
    return "mutex '" + Name() + "' (" +
           (owner_ ? "owned by " + Internal::ThreadLabel(owner_) : std::string("free")) + ")";
}

// --- Timer ---

Timer::Timer(bool manualReset, std::string name)
    : Waitable(std::move(name)), manual_(manualReset) {}

Timer::~Timer() {
    State* s = G();
    std::lock_guard<std::mutex> lk(s->lock);
    if (armed_)
        s->deadlines.erase(std::make_pair(due_, key_));
    armed_ = false;
    Internal::DropQueuedCalls(s, *this);
}

void Timer::Set(uint64_t dueNs, uint64_t periodNs, std::function<void()> callback) {
    State* s = G();
    if (callback)
        Internal::EnsureTimerThread(s);
    std::lock_guard<std::mutex> lk(s->lock);
    if (armed_)
        s->deadlines.erase(std::make_pair(due_, key_));
    Internal::DropQueuedCalls(s, *this);
    ++generation_;
    signaled_ = false;
    due_ = dueNs;
    period_ = periodNs;
    callback_ = std::move(callback);
    armed_ = true;
    if (dueNs <= Internal::NowLocked(s)) {
        key_ = 0;
        Internal::Fire(s, *this);
    } else {
        key_ = Internal::AddDeadline(s, dueNs, Deadline{nullptr, this});
    }
}

bool Timer::Cancel() {
    State* s = G();
    std::lock_guard<std::mutex> lk(s->lock);
    bool was = armed_;
    if (armed_)
        s->deadlines.erase(std::make_pair(due_, key_));
    armed_ = false;
    was |= Internal::DropQueuedCalls(s, *this);
    ++generation_;
    return was;
}

bool Timer::IsArmed() const {
    std::lock_guard<std::mutex> lk(G()->lock);
    return armed_;
}

void Timer::Reset() {
    std::lock_guard<std::mutex> lk(G()->lock);
    signaled_ = false;
}

bool Timer::CanTakeLocked(const Thread*) const {
    return signaled_;
}

bool Timer::TakeLocked(Thread*) {
    if (!manual_)
        signaled_ = false;
    return false;
}

std::string Timer::DescribeLocked() const {
    std::string s = std::string(manual_ ? "manual-reset" : "auto-reset") + " timer '" + Name() +
                    "' (" + (signaled_ ? "signalled" : "not signalled");
    if (armed_)
        s += ", due " + FormatNs(due_);
    return s + ")";
}

// --- Thread ---

Thread::Thread(uint32_t id, std::string name) : Waitable(std::move(name)), id_(id) {}

bool Thread::Finished() const {
    std::lock_guard<std::mutex> lk(G()->lock);
    return state_ == State::Finished;
}

void Thread::Join() {
    Wait(*this, INFINITE_NS);
}

bool Thread::CanTakeLocked(const Thread*) const {
    return state_ == State::Finished;
}

std::string Thread::DescribeLocked() const {
    return Internal::ThreadLabel(this) + (state_ == State::Finished ? " (ended)" : "");
}

// --- Free functions ---

Mode CurrentMode() {
    return G()->mode.load();
}

bool SetMode(Mode mode, uint64_t seed) {
    State* s = G();
    Thread* self = Internal::Current();
    std::unique_lock<std::mutex> lk(s->lock);
    // The scheduler's own timer thread may stay, once it has run what it was given.
    for (int attempt = 0;; ++attempt) {
        bool others = false, busyTimer = false;
        for (const ThreadHandle& t : s->threads) {
            if (t.get() == self)
                continue;
            if (t == s->timerThread)
                busyTimer |= !Internal::IsIdleTimerThread(s, t);
            else
                others = true;
        }
        if (others || (busyTimer && attempt == 1000))
            return false;
        if (!busyTimer)
            break;
        lk.unlock();
        if (IsLive(s))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else
            Yield();
        lk.lock();
    }
    Mode old = s->mode.load();
    if (old == Mode::Live && mode != Mode::Live) {
        s->clock.store(LiveNow(s));
    } else if (old != Mode::Live && mode == Mode::Live) {
        s->liveOffset = s->clock.load();
        s->liveBase = SteadyClock::now();
    }
    s->mode.store(mode);
    s->rng = seed;
    if (mode == Mode::Live && !s->deadlines.empty()) {
        Internal::EnsureService(s);
        s->serviceCv.notify_one();
    }
    if (mode != Mode::Live) {
        s->baton = self;
        s->batonSince = SteadyClock::now();
        Internal::EnsureWatchdog(s);
    }
    return true;
}

ModePin::ModePin(Mode mode, uint64_t seed) {
    State* s = G();
    {
        std::lock_guard<std::mutex> lk(s->lock);
        previous_ = s->mode.load();
        previousRng_ = s->rng;
    }
    pinned_ = SetMode(mode, seed);
}

ModePin::~ModePin() {
    // The seed is the generator's whole state, so the sequence goes on where it stood.
    if (pinned_)
        SetMode(previous_, previousRng_);
}

uint64_t NowNs() {
    State* s = G();
    Internal::Current();
    if (IsLive(s)) {
        std::lock_guard<std::mutex> lk(s->lock);
        return LiveNow(s);
    }
    Internal::SpinTick(s);
    return s->clock.load();
}

int64_t WallTimeNs() {
    State* s = G();
    if (IsLive(s)) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    return s->wallStart.load() + int64_t(NowNs());
}

void SetWallClockStart(int64_t unixNs) {
    G()->wallStart.store(unixNs);
}

void SleepNs(uint64_t ns) {
    if (ns == 0) {
        Yield();
        return;
    }
    Internal::WaitOn(nullptr, 0, false, ns);
}

void Yield() {
    Internal::YieldNow();
}

uint32_t CurrentThreadId() {
    return Internal::Current()->Id();
}

std::string CurrentThreadName() {
    Thread* t = Internal::Current();
    std::lock_guard<std::mutex> lk(G()->lock);
    return t->Name();
}

void SetSpinLimit(uint64_t count) {
    G()->spinLimit.store(count);
}
void SetIdleHandler(IdleHandler handler) {
    State* s = G();
    std::lock_guard<std::mutex> lk(s->lock);
    s->idleHandler = handler;
}

void AdvanceClockTo(uint64_t ns) {
    State* s = G();
    Internal::Current();
    std::lock_guard<std::mutex> lk(s->lock);
    if (IsLive(s) || ns <= s->clock.load())
        return;
    s->clock.store(ns);
    Internal::FireDue(s, ns);
}

void HoldClock() {
    State* s = G();
    std::lock_guard<std::mutex> lk(s->lock);
    ++s->holds;
}

void ReleaseClock() {
    State* s = G();
    std::lock_guard<std::mutex> lk(s->lock);
    if (s->holds > 0 && --s->holds == 0)
        s->holdCv.notify_all();
}

void KeepPaceWithRealTime(bool on) {
    State* s = G();
    std::lock_guard<std::mutex> lk(s->lock);
    if (on && !s->paced) {
        s->paceClock = s->clock.load();
        s->paceBase = SteadyClock::now();
    }
    s->paced = on;
    if (s->paceWaiting)
        s->holdCv.notify_all();
}

bool KeepsPaceWithRealTime() {
    State* s = G();
    std::lock_guard<std::mutex> lk(s->lock);
    return s->paced;
}

void SetWatchdogLimitNs(uint64_t realNs) {
    State* s = G();
    s->watchdogNs.store(realNs);
    std::lock_guard<std::mutex> lk(s->lock);
    s->watchdogCv.notify_one();
}
void SetPreemptPercent(unsigned percent) {
    G()->preemptPercent.store(std::min(percent, 100u));
}

ThreadHandle StartThread(std::function<void()> fn, const char* name) {
    return Internal::Start(std::move(fn), name);
}

int Wait(Waitable& object, uint64_t timeoutNs) {
    Waitable* p = &object;
    return Internal::WaitOn(&p, 1, false, timeoutNs);
}

int WaitAny(std::span<Waitable* const> objects, uint64_t timeoutNs) {
    return Internal::WaitOn(objects.data(), objects.size(), false, timeoutNs);
}

int WaitAll(std::span<Waitable* const> objects, uint64_t timeoutNs) {
    return Internal::WaitOn(objects.data(), objects.size(), true, timeoutNs);
}

} // namespace qxsched
