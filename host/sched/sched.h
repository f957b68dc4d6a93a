// The one clock and scheduler of a machine process.
//
// Every thread that runs package or host code is a real thread registered here. In the
// deterministic mode exactly one of them runs at a time: a thread hands the baton on at every
// wait, sleep, lock and message-loop point, and when all threads are blocked the virtual clock
// jumps to the nearest deadline. The seeded mode picks the next thread in an order drawn from a
// seed; the live mode lets threads run freely on real time.
//
// How to use it (for the kernel, USB bus, window system and everything else in the host):
//
// Modes. QX_SCHED = "deterministic" (default), "seeded:N" or "live", read at first use;
// SetMode() changes it while the calling thread is the only registered one (tests).
//
// Threads. Start every thread with StartThread(); the thread that first calls into the
// scheduler (normally main) is registered as "main". A thread the scheduler did not start and
// that calls in later is adopted: it queues for the baton like a new thread and is forgotten
// when it ends; prefer StartThread. A new thread is runnable but does not run until it gets the
// baton (deterministic, seeded) — the starter keeps running until it blocks.
//
// Hand-over points (deterministic and seeded). A thread keeps the baton until it
//   - waits (Wait, WaitAny, WaitAll, Thread::Join) and the wait cannot be satisfied at once,
//   - sleeps (SleepNs with a nonzero time), calls Yield() (SleepNs(0) is Yield), or
//   - locks a Mutex another thread owns, or ends.
// Setting an event, unlocking, starting a thread or arming a timer never hands over: woken
// threads queue behind the ones already runnable (FIFO). In the seeded mode the next thread is
// drawn at random from the runnable ones, and at every lock and wait call the caller may be
// made to hand over even when it need not block.
//
// Time. NowNs() is the machine clock. In the deterministic and seeded modes it moves only when
// no thread can run: it jumps to the earliest pending deadline (timed wait, sleep, timer) and
// wakes what is due then, ties in the order the deadlines were set. So code must never wait for
// time by reading the clock in a loop; it must sleep or wait with a timeout.
//
// Locks. A Mutex here is baton-aware and may be held across waits. A plain std::mutex is fine
// for host-internal data held briefly, but never across a call that can hand over (wait, sleep,
// Yield, Mutex::Lock, anything that ends in one): the next thread would block on it for real
// while holding the baton. Likewise never block for real (std::thread::join, a blocking read,
// a condition variable) in a registered thread in the deterministic or seeded mode.
//
// Timers. A Timer becomes signalled at its due time (and again every period); optionally it
// also runs a callback on the scheduler's own "timer" thread, one callback at a time, without
// any scheduler lock held — the callback may wait or lock, but delays the callbacks behind it.
// Kernel timers and DPCs, SetTimer and message-loop time-outs are meant to sit on this.
//
// Fatal (report on stderr naming every thread and what it waits on, then abort()):
//   - deadlock: no thread can run and no deadline is pending (or only timers nobody waits for
//     keep firing);
//   - a thread that keeps the baton while "spinning": more than SetSpinLimit() clock reads,
//     zero-timeout polls that fail, and Yields that found nobody to yield to, in a row without
//     blocking — it would wait for ever in virtual time;
//   - the watchdog: one thread held the baton for SetWatchdogLimitNs() of real time (default
//     60 s) while other registered threads exist (besides the idle timer thread).
// None of these exist in the live mode. Destroying a Waitable that threads wait on is allowed
// (statics go while blocked threads wait at process exit): those waits can never take it, and
// a deadlock report shows them waiting for "a destroyed object". A wait that begins on an
// object already destroyed is the same defined case, not a use of freed memory: the scheduler
// keeps the set of living objects and treats a pointer outside it as a destroyed object (as a
// closed handle on Windows; an address reused by a new object is that new object).
//
// Ending. A thread that ends while owning Mutexes abandons them (the next wait on one returns
// with ABANDONED). Exiting the process while other registered threads are blocked is clean: the
// scheduler's state is left allocated on purpose (reachable from a static) and, in the
// deterministic and seeded modes, they never run again; in the live mode they keep running
// while statics are destroyed, so what they touch must outlive that (leak it from a static).
// In a child of fork() only the forking thread carries on; the others are forgotten.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qxsched {

enum class Mode { Deterministic, Seeded, Live };

// Timeouts are in nanoseconds; INFINITE_NS waits for ever.
constexpr uint64_t INFINITE_NS = UINT64_MAX;
// Result of a wait that timed out; a satisfied wait returns the index of the object.
constexpr int TIMED_OUT = -1;
// Or'ed into the index when the object was a Mutex whose owner ended while owning it.
constexpr int ABANDONED = 0x1000;

// The current mode. SetMode succeeds (true) only while the calling thread is the only
// registered thread; the clock carries on from where it stands. `seed` seeds the seeded mode.
Mode CurrentMode();
bool SetMode(Mode mode, uint64_t seed = 0);

// Nanoseconds on the machine clock since the process's clock started.
uint64_t NowNs();

// The wall-clock time the machine clock stands for, in nanoseconds since 1970-01-01 UTC; the
// C runtime's time functions, GetLocalTime and GetSystemTime read it. In the deterministic and
// seeded modes it is SetWallClockStart() (default 2006-03-15 09:00:00 UTC) plus NowNs(); in the
// live mode the real time.
int64_t WallTimeNs();
void SetWallClockStart(int64_t unixNs);

// Sleeps for `ns` on the machine clock (INFINITE_NS: for ever). SleepNs(0) is Yield().
void SleepNs(uint64_t ns);
// Lets the other runnable threads run first (FIFO: behind every thread already runnable).
void Yield();

// The calling thread's id (1 for main, then 2, 3, ... in order of registration) and name.
uint32_t CurrentThreadId();
std::string CurrentThreadName();

// One clock across processes (the machine server, host/server). A process the server serves
// hands its idle moments to it: when no thread can run, the scheduler calls `handler` (without
// its lock) with the clock and the next deadline (INFINITE_NS: none) instead of moving the clock
// itself, and takes the time it answers once the process may run again (it then wakes what is
// due). Null gives the process its own clock back. Deterministic and seeded modes only.
using IdleHandler = uint64_t (*)(uint64_t nowNs, uint64_t deadlineNs);
void SetIdleHandler(IdleHandler handler);
// Moves the clock forward to `ns` (never back) and wakes what is due then.
void AdvanceClockTo(uint64_t ns);
// While the clock is held, no thread being able to run does not move it: the hand-over waits,
// for real, until a thread becomes runnable (an event set from a thread outside the scheduler).
// The server holds it while it serves no process. Holds count; each HoldClock is released once.
void HoldClock();
void ReleaseClock();

// A run a person watches, with no end set (deterministic and seeded modes): while kept at pace,
// the clock never runs ahead of real time. When no thread can run, the jump to the next
// deadline first waits, for real, until as much real time has passed since pacing began as the
// clock will then have moved since; a thread made runnable meanwhile (an event set from outside
// the scheduler) runs at once, at the clock's time. What runs, in which order and at which
// machine time stays as it is without pacing: only the real time between the jumps changes, so
// an idle program sleeps until its next timer instead of spinning through its timers.
void KeepPaceWithRealTime(bool on);
bool KeepsPaceWithRealTime();

// Limits of the fatal checks; 0 turns a check off. Defaults: 10 000 000 and 60 s.
void SetSpinLimit(uint64_t count);
void SetWatchdogLimitNs(uint64_t realNs);
// Seeded mode: the chance, in percent, that a lock or wait call hands over (default 25).
void SetPreemptPercent(unsigned percent);

// For a test whose point is one particular order (FIFO hand-over, tie-breaking, a thread that
// must be starved): switches to `mode` for its lifetime and then back to the mode, and the
// seeded mode's position in its sequence, it found. Like SetMode it works only while the
// calling thread is the only registered one, at both ends; Pinned() says whether it took.
class ModePin {
public:
    explicit ModePin(Mode mode = Mode::Deterministic, uint64_t seed = 0);
    ~ModePin();
    ModePin(const ModePin&) = delete;
    ModePin& operator=(const ModePin&) = delete;
    bool Pinned() const { return pinned_; }

private:
    Mode previous_;
    uint64_t previousRng_ = 0;
    bool pinned_ = false;
};

class Thread;
struct WaitBlock;

// Something a thread can wait for. All state changes happen under the scheduler's lock.
class Waitable {
public:
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;
    virtual ~Waitable();

    // A name for reports ("event 'Name'").
    void SetName(std::string name);
    const std::string& Name() const { return name_; }

protected:
    explicit Waitable(std::string name = {});
    // Under the scheduler lock: whether `t` could take the object now, and taking it (an
    // auto-reset event resets, a mutex becomes owned). TakeLocked returns true when the
    // object was an abandoned mutex.
    virtual bool CanTakeLocked(const Thread* t) const = 0;
    virtual bool TakeLocked(Thread* t) { return false; }
    virtual std::string DescribeLocked() const = 0;
    // Under the scheduler lock, after the object became signalled: satisfy waiters (FIFO).
    void WakeWaitersLocked();

private:
    friend struct Internal;
    std::string name_;
    std::vector<WaitBlock*> waiters_;
};

// A manual-reset or auto-reset event.
class Event : public Waitable {
public:
    explicit Event(bool manualReset, bool initialState = false, std::string name = {});
    void Set();
    void Reset();
    // Releases the threads waiting now (manual) or one of them (auto), and leaves it reset.
    void Pulse();
    bool IsSet() const;

private:
    friend struct Internal;
    bool CanTakeLocked(const Thread* t) const override;
    bool TakeLocked(Thread* t) override;
    std::string DescribeLocked() const override;
    void SetLocked();
    const bool manual_;
    bool signaled_;
};

// A recursive, owner-tracked lock; also waitable (a wait takes ownership). Contention is a
// hand-over point. The owner ending while owning abandons it: the next owner's wait returns
// with ABANDONED.
class Mutex : public Waitable {
public:
    explicit Mutex(std::string name = {});
    ~Mutex() override;
    void Lock();
    bool TryLock();
    // False (and nothing changes) when the calling thread does not own it.
    bool Unlock();
    bool OwnedByCurrentThread() const;
    // For std::lock_guard / std::unique_lock.
    void lock() { Lock(); }
    void unlock() { Unlock(); }
    bool try_lock() { return TryLock(); }

private:
    friend struct Internal;
    bool CanTakeLocked(const Thread* t) const override;
    bool TakeLocked(Thread* t) override;
    std::string DescribeLocked() const override;
    Thread* owner_ = nullptr;
    uint32_t count_ = 0;
    bool abandoned_ = false;
};

// A timer: signalled at its due time on the machine clock and, with a period, again every
// period after (a manual-reset timer stays signalled until set again; an auto-reset one is
// taken by one waiter). With a callback it also runs the callback on the timer thread.
class Timer : public Waitable {
public:
    explicit Timer(bool manualReset, std::string name = {});
    ~Timer() override;
    // Arms the timer for the absolute machine time `dueNs` (already past: at once), resetting
    // it; `periodNs` 0 fires once. Re-arming replaces the previous due time and callback, and
    // a callback of the previous arming that has not started yet does not run.
    void Set(uint64_t dueNs, uint64_t periodNs = 0, std::function<void()> callback = {});
    // Disarms it; true when it was armed or its callback was queued and has now been dropped.
    // Does not change whether it is signalled.
    bool Cancel();
    bool IsArmed() const;
    void Reset();

private:
    friend struct Internal;
    bool CanTakeLocked(const Thread* t) const override;
    bool TakeLocked(Thread* t) override;
    std::string DescribeLocked() const override;
    const bool manual_;
    bool signaled_ = false;
    bool armed_ = false;
    uint64_t due_ = 0;
    uint64_t period_ = 0;
    uint64_t key_ = 0;
    uint64_t generation_ = 0;
    uint32_t queued_ = 0;
    std::function<void()> callback_;
};

// A registered thread; waitable, signalled when it has ended.
class Thread : public Waitable {
public:
    Thread(uint32_t id, std::string name);
    uint32_t Id() const { return id_; }
    bool Finished() const;
    void Join();

private:
    friend struct Internal;
    friend class Mutex;
    bool CanTakeLocked(const Thread* t) const override;
    std::string DescribeLocked() const override;
    const uint32_t id_;
    enum class State { Running, Runnable, Blocked, Finished } state_ = State::Runnable;
    WaitBlock* wait_ = nullptr;
    std::vector<Mutex*> owned_;
    std::condition_variable cv_;
};

using ThreadHandle = std::shared_ptr<Thread>;

// Starts `fn` on a new registered thread named `name` (for reports).
ThreadHandle StartThread(std::function<void()> fn, const char* name);

// Waits for one object, for the first of several that can be taken (lowest index wins when
// several can), or for all of them at once (taken together; returns 0). Returns the index, or
// TIMED_OUT; a zero timeout polls without handing over.
int Wait(Waitable& object, uint64_t timeoutNs);
int WaitAny(std::span<Waitable* const> objects, uint64_t timeoutNs);
int WaitAll(std::span<Waitable* const> objects, uint64_t timeoutNs);

} // namespace qxsched
