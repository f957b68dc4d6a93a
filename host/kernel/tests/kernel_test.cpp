// The kernel services on the machine clock: timer and DPC order, waits and their time-outs,
// work items at PASSIVE_LEVEL, IRPs with completion routines and cancellation, pool accounting
// and failures injected at the Nth call.
#include <gtest/gtest.h>

#include <kernel/kernel.h>
#include <sched/sched.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Nanoseconds in a millisecond, the scale of NowNs and SleepNs. Kernel due times count in 100 ns
// units instead, so the two must not be mixed: 5 ms is 5 * MS here but 50000 units there.
constexpr uint64_t MS = 1000000;

// A negative QuadPart means a time relative to now, in 100 ns units: 5 ms becomes -50000. Zero
// stays zero and so is already due.
LARGE_INTEGER RelativeMs(LONGLONG ms) {
    LARGE_INTEGER t;
    t.QuadPart = -ms * 10000;
    return t;
}

bool Live() {
    return qxsched::CurrentMode() == qxsched::Mode::Live;
}

// Times are exact on the virtual clock; on real time (live mode) they are lower bounds.
#define EXPECT_TIME(actual, expected)                                                              \
    do {                                                                                           \
        if (Live()) {                                                                              \
            EXPECT_GE(actual, expected);                                                           \
        } else {                                                                                   \
            EXPECT_EQ(actual, expected);                                                           \
        }                                                                                          \
    } while (0)

class KernelTest : public ::testing::Test {
protected:
    // Takes the clock and the pool count before the test body, so that later checks compare
    // differences and don't depend on what ran earlier on the same clock.
    void SetUp() override {
        t0_ = qxsched::NowNs();
        before_ = qxkernel::CurrentPoolUsage();
    }
    // Failures are cleared first because a test may end with one still armed, as the "registry"
    // point is below, and the next test must not inherit it. A block that the test did not free
    // then fails the comparison, and the pool report is printed with it.
    void TearDown() override {
        qxkernel::ClearFailures();
        EXPECT_EQ(qxkernel::CurrentPoolUsage().blocks, before_.blocks) << qxkernel::PoolReport();
    }
    uint64_t Elapsed() const { return qxsched::NowNs() - t0_; }
    uint64_t t0_ = 0;
    qxkernel::PoolUsage before_;
};

// ---- Timers and DPCs --------------------------------------------------------------------------

struct Fired {
    std::string name;
    // Nanoseconds since g_base, not an absolute clock reading.
    uint64_t at;
    KIRQL irql;
};
// A DPC routine is a plain function, so its records reach the test through globals. Each test that
// uses them clears the list and sets g_base before it queues anything.
std::vector<Fired> g_fired;
uint64_t g_base;

// The context is the name to record. It is read only when the DPC runs, so the string must live
// until then; the callers pass literals.
void RecordDpc(PKDPC, PVOID context, PVOID, PVOID) {
    g_fired.push_back(
        {static_cast<const char*>(context), qxsched::NowNs() - g_base, KeGetCurrentIrql()});
}

TEST_F(KernelTest, TimersFireInDueOrderAtDispatchOnTheVirtualClock) {
    g_fired.clear();
    g_base = t0_;
    struct {
        const char* name;
        LONGLONG dueMs;
    } table[] = {{"c", 30}, {"a", 10}, {"b", 20}, {"a2", 10}, {"zero", 0}};
    // Timers and DPCs stay in the caller's stack frame while they are queued, so the test must not
    // return before the last has fired. The 100 ms sleep leaves room after the latest due time of
    // 30 ms.
    KTIMER timers[5];
    KDPC dpcs[5];
    for (int i = 0; i < 5; ++i) {
        KeInitializeTimer(&timers[i]);
        KeInitializeDpc(&dpcs[i], RecordDpc, (PVOID)table[i].name);
        // KeSetTimer reports whether the timer was already queued, which a newly initialized one
        // is not.
        EXPECT_FALSE(KeSetTimer(&timers[i], RelativeMs(table[i].dueMs), &dpcs[i]));
    }
    qxsched::SleepNs(100 * MS);
    ASSERT_EQ(g_fired.size(), 5u);
    // "a" and "a2" are both due at 10 ms, so this also checks that equal due times keep the order
    // in which the timers were set.
    const char* order[] = {"zero", "a", "a2", "b", "c"};
    const uint64_t at[] = {0, 10 * MS, 10 * MS, 20 * MS, 30 * MS};
    if (Live()) {
        // On real time the timers were set one after another at different moments: only
        // the virtual clock gives them a common start, and so an order to check.
        std::sort(g_fired.begin(), g_fired.end(), [&](const Fired& x, const Fired& y) {
            // Gives a name its index in the expected order, "zero" 0 up to "c" 4. After sorting by
            // it, the loop below still proves that each name came once and not before its time.
            auto rank = [&](const std::string& n) {
                return std::find(std::begin(order), std::end(order), n) - std::begin(order);
            };
            return rank(x.name) < rank(y.name);
        });
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(g_fired[i].name, order[i]);
        EXPECT_TIME(g_fired[i].at, at[i]);
        EXPECT_EQ(g_fired[i].irql, DISPATCH_LEVEL);
    }
    // These are notification timers, which stay signaled after they expire until they are set
    // again.
    for (auto& t : timers)
        EXPECT_TRUE(KeReadStateTimer(&t));
}

TEST_F(KernelTest, PeriodicTimerRearmAndCancel) {
    g_fired.clear();
    g_base = t0_;
    KTIMER periodic, oneShot;
    KDPC dpcP, dpcO;
    KeInitializeTimer(&periodic);
    KeInitializeTimer(&oneShot);
    KeInitializeDpc(&dpcP, RecordDpc, (PVOID) "tick");
    KeInitializeDpc(&dpcO, RecordDpc, (PVOID) "once");
    // The due time is in 100 ns units but the period is in milliseconds: the first tick comes at
    // 250 ms and the next ones at 500 and 750 ms.
    KeSetTimerEx(&periodic, RelativeMs(250), 250, &dpcP);
    KeSetTimer(&oneShot, RelativeMs(100), &dpcO);
    // Re-arming replaces the due time and reports that the timer was armed.
    EXPECT_TRUE(KeSetTimer(&oneShot, RelativeMs(600), &dpcO));
    qxsched::SleepNs(800 * MS);
    // A periodic timer goes back into the queue after each tick, so it still counts as armed here;
    // the second cancel finds nothing to remove.
    EXPECT_TRUE(KeCancelTimer(&periodic));
    EXPECT_FALSE(KeCancelTimer(&periodic));
    EXPECT_FALSE(KeCancelTimer(&oneShot)); // already fired
    // Without the cancel, ticks at 1000, 1250, 1500 and 1750 ms would fall into this second and
    // break the size check below.
    qxsched::SleepNs(1000 * MS);
    // "once" appears at 600 ms and not at 100 ms, because the second KeSetTimer replaced the first
    // due time. That puts it between the second and third ticks.
    std::vector<std::pair<std::string, uint64_t>> want = {
        {"tick", 250 * MS}, {"tick", 500 * MS}, {"once", 600 * MS}, {"tick", 750 * MS}};
    ASSERT_EQ(g_fired.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(g_fired[i].name, want[i].first);
        EXPECT_TIME(g_fired[i].at, want[i].second);
    }
}

TEST_F(KernelTest, DpcQueuedTwiceRunsOnceAndRunsBeforePassiveCallerGoesOn) {
    g_fired.clear();
    g_base = t0_;
    KDPC dpc;
    KeInitializeDpc(&dpc, RecordDpc, (PVOID) "dpc");
    KIRQL old;
    // At DISPATCH_LEVEL a DPC can't interrupt this thread, so off real time the first queueing is
    // still outstanding when the second is tried, and the second returns FALSE.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    // On real time the DPC thread runs beside this one, as another processor would, and may
    // already have taken the first queueing; then the second one queues it again.
    const bool queuedAgain = KeInsertQueueDpc(&dpc, nullptr, nullptr);
    if (!Live()) {
        EXPECT_FALSE(queuedAgain);
    }
    if (!Live()) {
        EXPECT_TRUE(g_fired.empty()); // not while this thread is at DISPATCH_LEVEL
    }
    KeLowerIrql(old);
    // Only in this mode must the DPC have run by the time KeLowerIrql returns. In the others the
    // polling loop below waits for it, for at most 1000 sleeps of 1 ms.
    if (qxsched::CurrentMode() == qxsched::Mode::Deterministic) {
        EXPECT_EQ(g_fired.size(), 1u);
    }
    const size_t runs = queuedAgain ? 2u : 1u;
    for (int i = 0; i < 1000 && g_fired.size() < runs; ++i) // on real time the DPC thread may lag
        qxsched::SleepNs(MS);
    // One more millisecond lets a surplus run show itself, since the loop stops as soon as the
    // expected number is reached.
    qxsched::SleepNs(MS);
    ASSERT_EQ(g_fired.size(), runs);
    EXPECT_TIME(g_fired[0].at, 0u);
}

// A DPC that wakes a waiting thread before it has itself returned, as a completion routine
// wakes the halt that goes on to unload its driver. On real time it is kept running until the
// woken thread has gone on to the flush.
std::atomic<bool> g_flushing{false};
// Stored as the last act of the DPC, so finding it true after the flush shows that the flush
// waited for the routine to end and not just for the queue to empty.
std::atomic<bool> g_returned{false};

// On real time this spins until the test sets g_flushing, so a test that queues it must set that
// flag or the DPC never ends.
void WakeThenReturn(PKDPC, PVOID context, PVOID, PVOID) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    while (Live() && !g_flushing.load()) {
    }
    g_returned.store(true);
}

TEST_F(KernelTest, FlushQueuedDpcsReturnsOnceTheRunningDpcHasReturned) {
    g_flushing.store(false);
    g_returned.store(false);
    KEVENT woken;
    KeInitializeEvent(&woken, NotificationEvent, FALSE);
    KDPC dpc;
    KeInitializeDpc(&dpc, WakeThenReturn, &woken);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    KeLowerIrql(old);
    // The wait can end while the DPC is still inside its routine, which is the state that the
    // flush has to handle.
    const NTSTATUS wait = KeWaitForSingleObject(&woken, Executive, KernelMode, FALSE, nullptr);
    // This has to come before the flush: on real time the DPC spins until it sees the flag, and a
    // flush that waits for the DPC would then never return.
    g_flushing.store(true);
    qxkernel::FlushQueuedDpcs();
    EXPECT_EQ(wait, STATUS_SUCCESS);
    EXPECT_TRUE(g_returned.load());
}

// ---- Events and waits -------------------------------------------------------------------------

TEST_F(KernelTest, WaitTimesOutExactlyOnTime) {
    KEVENT e;
    KeInitializeEvent(&e, NotificationEvent, FALSE);
    LARGE_INTEGER t = RelativeMs(1500);
    EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t), STATUS_TIMEOUT);
    EXPECT_TIME(Elapsed(), 1500 * MS);
    // A zero time-out only tests the object and returns at once, so the elapsed time below is
    // still 1500 ms.
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    EXPECT_TIME(Elapsed(), 1500 * MS);
    // Absolute due time in system time.
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    LARGE_INTEGER absolute;
    // A positive value is an absolute system time. 200 * 10000 units of 100 ns are 200 ms, which
    // takes the total from 1500 to 1700 ms.
    absolute.QuadPart = now.QuadPart + 200 * 10000;
    EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &absolute), STATUS_TIMEOUT);
    EXPECT_TIME(Elapsed(), 1700 * MS);
}

// A global because SetEventDpc ignores its context; the test initializes it again before use.
KEVENT g_timerEvent;
void SetEventDpc(PKDPC, PVOID, PVOID, PVOID) {
    KeSetEvent(&g_timerEvent, IO_NO_INCREMENT, FALSE);
}

TEST_F(KernelTest, WaitSatisfiedByATimerDpcWakesAtItsTime) {
    KeInitializeEvent(&g_timerEvent, SynchronizationEvent, FALSE);
    KTIMER timer;
    KDPC dpc;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, SetEventDpc, nullptr);
    KeSetTimer(&timer, RelativeMs(100), &dpc);
    // The time-out lies far behind the timer's 100 ms, so STATUS_SUCCESS together with the time
    // check shows that the DPC ended the wait.
    LARGE_INTEGER t = RelativeMs(1000);
    EXPECT_EQ(KeWaitForSingleObject(&g_timerEvent, Executive, KernelMode, FALSE, &t),
              STATUS_SUCCESS);
    EXPECT_TIME(Elapsed(), 100 * MS);
    // A synchronization event is taken by the wait that it satisfied.
    EXPECT_EQ(KeReadStateEvent(&g_timerEvent), 0);
    // A timer object is itself waitable.
    KeSetTimer(&timer, RelativeMs(50), nullptr);
    // The timer has no DPC this time and the wait has no limit, so only the timer's own signal can
    // end it: 100 ms already gone plus 50 gives 150.
    EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_TIME(Elapsed(), 150 * MS);
}

TEST_F(KernelTest, NotificationEventReleasesAllWaitersSynchronizationEventOne) {
    struct Case {
        EVENT_TYPE type;
        int released;
    } cases[] = {{NotificationEvent, 3}, {SynchronizationEvent, 1}};
    for (const Case& c : cases) {
        KEVENT e;
        KeInitializeEvent(&e, c.type, FALSE);
        int released = 0;
        std::vector<qxsched::ThreadHandle> threads;
        for (int i = 0; i < 3; ++i)
            threads.push_back(qxsched::StartThread(
                [&] {
                    // Waiters that are not released give up after 500 ms. With the synchronization
                    // event two of the three end this way, which lets Join return and leaves the
                    // count at 1.
                    LARGE_INTEGER t = RelativeMs(500);
                    if (KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t) ==
                        STATUS_SUCCESS)
                        ++released;
                },
                "waiter"));
        // Gives the three threads time to reach their waits, so that the set finds them waiting.
        qxsched::SleepNs(10 * MS);
        // KeSetEvent returns the previous signal state, here 0 for not signaled.
        EXPECT_EQ(KeSetEvent(&e, IO_NO_INCREMENT, FALSE), 0);
        for (auto& th : threads)
            th->Join();
        EXPECT_EQ(released, c.released) << c.type;
        // A notification event stays signaled until it is cleared, while the one released waiter
        // has used up the synchronization event's signal.
        EXPECT_EQ(KeReadStateEvent(&e), c.type == NotificationEvent ? 1 : 0);
    }
}

// ---- Work items -------------------------------------------------------------------------------

struct WorkContext {
    KEVENT gate;
    KEVENT firstDone;
    // Set by the second item after it has freed itself: on real time it may still be on its
    // way out when the first has finished, and the test must not end (freeing `this` and
    // counting pool) before both have.
    KEVENT secondDone;
    // On real time the two items run on two workers at once.
    std::mutex mu;
    std::vector<std::string> log;
    // The lock is held just for the append. A caller must not hold mu already, since std::mutex
    // can't be taken twice by one thread.
    void Log(std::string line) {
        std::lock_guard<std::mutex> hold(mu);
        log.push_back(std::move(line));
    }
    // The items are kept in the context because each callback frees its own item and needs the
    // pointer to do so.
    PIO_WORKITEM first = nullptr;
    PIO_WORKITEM second = nullptr;
};

TEST_F(KernelTest, WorkItemsRunAtPassiveAndAWaitingItemDoesNotHoldUpTheNext) {
    WorkContext ctx;
    KeInitializeEvent(&ctx.gate, NotificationEvent, FALSE);
    KeInitializeEvent(&ctx.firstDone, NotificationEvent, FALSE);
    KeInitializeEvent(&ctx.secondDone, NotificationEvent, FALSE);
    DEVICE_OBJECT device{};
    ctx.first = IoAllocateWorkItem(&device);
    ctx.second = IoAllocateWorkItem(&device);
    ASSERT_NE(ctx.first, nullptr);
    // The first waits for the gate that only the second opens.
    IoQueueWorkItem(
        ctx.first,
        [](PDEVICE_OBJECT dev, PVOID p) {
            auto* c = static_cast<WorkContext*>(p);
            c->Log("first irql " + std::to_string(KeGetCurrentIrql()));
            // This blocks the worker that runs the first item. If items ran strictly one after
            // another, the second would never start, the gate would stay shut and the wait on
            // firstDone would time out.
            KeWaitForSingleObject(&c->gate, Executive, KernelMode, FALSE, nullptr);
            c->Log("first done");
            IoFreeWorkItem(c->first);
            // The signal comes last, after the item is freed. Once both events are set the test
            // may return and destroy the context, so the callback touches nothing of it
            // afterwards.
            KeSetEvent(&c->firstDone, IO_NO_INCREMENT, FALSE);
        },
        DelayedWorkQueue, &ctx);
    IoQueueWorkItem(
        ctx.second,
        [](PDEVICE_OBJECT dev, PVOID p) {
            auto* c = static_cast<WorkContext*>(p);
            c->Log("second irql " + std::to_string(KeGetCurrentIrql()));
            KeSetEvent(&c->gate, IO_NO_INCREMENT, FALSE);
            IoFreeWorkItem(c->second);
            KeSetEvent(&c->secondDone, IO_NO_INCREMENT, FALSE);
        },
        DelayedWorkQueue, &ctx);
    // Being relative, the limit starts afresh for each of the two waits. It turns an item that
    // never finishes into a failed assertion instead of an endless wait.
    LARGE_INTEGER t = RelativeMs(1000);
    ASSERT_EQ(KeWaitForSingleObject(&ctx.firstDone, Executive, KernelMode, FALSE, &t),
              STATUS_SUCCESS);
    ASSERT_EQ(KeWaitForSingleObject(&ctx.secondDone, Executive, KernelMode, FALSE, &t),
              STATUS_SUCCESS);
    // IRQL 0 is PASSIVE_LEVEL. "first done" has to be last, because the first item gets there only
    // after the second has opened the gate.
    std::vector<std::string> want = {"first irql 0", "second irql 0", "first done"};
    std::lock_guard<std::mutex> hold(ctx.mu);
    if (Live() && ctx.log.size() == 3 && ctx.log[0] == want[1])
        std::swap(ctx.log[0], ctx.log[1]); // on real time the second may start first
    EXPECT_EQ(ctx.log, want);
}

// ---- IRPs -------------------------------------------------------------------------------------

// A lower driver that pends every request and completes it from a DPC 5 ms later (or at once
// when cancelled), as a bus driver does.
struct LowerDriver {
    DRIVER_OBJECT driver{};
    DEVICE_OBJECT device{};
    KTIMER timer;
    KDPC dpc;
    // Holds a single request, so a sender must let one finish before it sends the next.
    PIRP pending = nullptr;
    NTSTATUS result = STATUS_SUCCESS;
    // Dispatch and Cancel receive no context of their own, so they find the driver here. The
    // constructor overwrites it, which allows one live instance at a time.
    static LowerDriver* self;

    LowerDriver() {
        self = this;
        for (auto& f : driver.MajorFunction)
            f = Dispatch;
        device.DriverObject = &driver;
        device.StackSize = 1;
        KeInitializeTimer(&timer);
        KeInitializeDpc(&dpc, Complete, this);
    }
    // The request is stored, marked pending and given its cancel routine before the timer is set,
    // because from then on Complete may run and needs all three. Marking the IRP pending must go
    // with returning STATUS_PENDING; it is also what PendingReturned shows to the completion
    // routine.
    static NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
        self->pending = irp;
        IoMarkIrpPending(irp);
        IoSetCancelRoutine(irp, Cancel);
        KeSetTimer(&self->timer, RelativeMs(5), &self->dpc);
        return STATUS_PENDING;
    }
    static void Complete(PKDPC, PVOID, PVOID, PVOID) {
        PIRP irp = self->pending;
        // Taking the cancel routine back decides who completes the IRP. A null result means that
        // cancellation has already claimed it, so this DPC must leave it alone; otherwise Cancel
        // can no longer be called for it.
        if (irp == nullptr || IoSetCancelRoutine(irp, nullptr) == nullptr)
            return;
        // Cleared before the completion, since the sender may go on and send its next request as
        // soon as the IRP is completed.
        self->pending = nullptr;
        irp->IoStatus.Status = self->result;
        // A recognizable value by which the tests see that Information travels back to the sender.
        irp->IoStatus.Information = 42;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
    // Runs from IoCancelIrp with the cancel spin lock held. The lock is released first, at the
    // IRQL saved in the IRP, because IoCompleteRequest must not be called while it is held.
    // Stopping the timer and clearing pending keeps Complete from acting on this IRP later.
    static void Cancel(PDEVICE_OBJECT, PIRP irp) {
        IoReleaseCancelSpinLock(irp->CancelIrql);
        KeCancelTimer(&self->timer);
        self->pending = nullptr;
        irp->IoStatus.Status = STATUS_CANCELLED;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
};
LowerDriver* LowerDriver::self;

struct CompletionSeen {
    int calls = 0;
    // Starts as a non-null marker, so that the later check for nullptr proves the routine really
    // stored the device it was given.
    PDEVICE_OBJECT device = reinterpret_cast<PDEVICE_OBJECT>(1);
    NTSTATUS status = 0;
    BOOLEAN pendingReturned = FALSE;
    KIRQL irql = 0;
    uint64_t at = 0;
    KEVENT done;
};

// Records what the routine was given, then sets the event last so that a woken waiter finds the
// record filled in. STATUS_MORE_PROCESSING_REQUIRED stops the completion there: the IRP stays with
// the test, which reuses or frees it.
NTSTATUS SeeCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    auto* seen = static_cast<CompletionSeen*>(context);
    seen->calls++;
    seen->device = device;
    seen->status = irp->IoStatus.Status;
    seen->pendingReturned = irp->PendingReturned;
    seen->irql = KeGetCurrentIrql();
    seen->at = qxsched::NowNs();
    KeSetEvent(&seen->done, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

TEST_F(KernelTest, CompletionRoutineRunsOnceAtDispatchAndKeepsTheIrp) {
    LowerDriver lower;
    CompletionSeen seen;
    KeInitializeEvent(&seen.done, NotificationEvent, FALSE);
    PIRP irp = IoAllocateIrp(lower.device.StackSize, FALSE);
    ASSERT_NE(irp, nullptr);
    // The second round uses an error status, to show that the routine is called for failures too.
    // The three TRUE flags below ask for the call on success, on error and on cancel.
    for (NTSTATUS result : {STATUS_SUCCESS, STATUS_DEVICE_NOT_CONNECTED}) {
        lower.result = result;
        KeClearEvent(&seen.done);
        seen.calls = 0;
        // Resets the IRP for another trip. It must come before the next stack location is filled
        // in, because it wipes the major function and the completion routine of the previous
        // round.
        IoReuseIrp(irp, STATUS_SUCCESS);
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        IoSetCompletionRoutine(irp, SeeCompletion, &seen, TRUE, TRUE, TRUE);
        uint64_t sent = qxsched::NowNs();
        EXPECT_EQ(IoCallDriver(&lower.device, irp), STATUS_PENDING);
        if (!Live()) {
            EXPECT_EQ(seen.calls, 0); // not before its 5 ms
        }
        KeWaitForSingleObject(&seen.done, Executive, KernelMode, FALSE, nullptr);
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.status, result);
        EXPECT_EQ(seen.device, nullptr); // the IRP's allocator has no stack location
        EXPECT_TRUE(seen.pendingReturned);
        EXPECT_EQ(seen.irql, DISPATCH_LEVEL);
        EXPECT_TIME(seen.at - sent, 5 * MS);
        EXPECT_EQ(irp->IoStatus.Information, 42u);
        // With its one stack location used up, the IRP stands at location 2, one past the top, as
        // it did before it was sent.
        EXPECT_EQ(irp->CurrentLocation, irp->StackCount + 1);
    }
    IoFreeIrp(irp);
}

TEST_F(KernelTest, CancelCompletesThePendingIrpWithCancelled) {
    LowerDriver lower;
    CompletionSeen seen;
    KeInitializeEvent(&seen.done, NotificationEvent, FALSE);
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoSetCompletionRoutine(irp, SeeCompletion, &seen, TRUE, TRUE, TRUE);
    IoCallDriver(&lower.device, irp);
    // IoCancelIrp calls the driver's cancel routine directly, and that completes the IRP, so the
    // record is already filled in when the call returns.
    EXPECT_TRUE(IoCancelIrp(irp));
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.status, STATUS_CANCELLED);
    EXPECT_TRUE(irp->Cancel);
    EXPECT_FALSE(IoCancelIrp(irp)); // nothing to call any more
    // 20 ms runs well past the driver's 5 ms timer. A DPC that still completed the IRP would raise
    // the count to 2.
    qxsched::SleepNs(20 * MS);
    EXPECT_EQ(seen.calls, 1);
    IoFreeIrp(irp);
}

TEST_F(KernelTest, BuiltIoControlRequestSignalsItsEventAndFreesItself) {
    LowerDriver lower;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    // The TRUE asks for an internal device control, hence the major function checked below. No
    // completion routine is set, so the I/O manager finishes the request itself: it fills iosb,
    // sets the event and frees the IRP, which the test must therefore not free.
    PIRP irp = IoBuildDeviceIoControlRequest(0x220003, &lower.device, nullptr, 0, nullptr, 0, TRUE,
                                             &event, &iosb);
    ASSERT_NE(irp, nullptr);
    EXPECT_EQ(IoGetNextIrpStackLocation(irp)->MajorFunction, IRP_MJ_INTERNAL_DEVICE_CONTROL);
    EXPECT_EQ(IoGetNextIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode, 0x220003u);
    EXPECT_EQ(IoCallDriver(&lower.device, irp), STATUS_PENDING);
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, 42u);
    EXPECT_TIME(Elapsed(), 5 * MS);
    // The fixture checks that the IRP went back to pool.
}

// ---- Pool and injected failures ---------------------------------------------------------------

TEST_F(KernelTest, PoolCountsBlocksByTagAndReportsThem) {
    constexpr ULONG tag = qxkernel::PoolTag("QX51");
    void* a = ExAllocatePoolWithTag(NonPagedPool, 100, tag);
    void* b = ExAllocatePoolWithTag(NonPagedPool, 28, tag);
    void* c = ExAllocatePool(NonPagedPool, 4);
    EXPECT_EQ(qxkernel::PoolBlocksWithTag(tag), 2u);
    // Usage is compared with the fixture's starting values: three more blocks, and 100 + 28 + 4 =
    // 132 more bytes, which are the sizes asked for without rounding. The third block has another
    // tag, so the count by tag stays at 2.
    auto usage = qxkernel::CurrentPoolUsage();
    EXPECT_EQ(usage.blocks - before_.blocks, 3u);
    EXPECT_EQ(usage.bytes - before_.bytes, 132u);
    EXPECT_NE(qxkernel::PoolReport().find("'QX51' 100 bytes"), std::string::npos);
    ExFreePoolWithTag(a, tag);
    ExFreePool(b);
    ExFreePool(c);
    EXPECT_EQ(qxkernel::PoolBlocksWithTag(tag), 0u);
}

TEST_F(KernelTest, NthCallFailsAtEachAllocatingService) {
    struct Case {
        // Calls n to n + count - 1 fail. With n = 2 and count = 2 these are calls 2 and 3;
        // UINT64_MAX makes every call from the fourth on fail.
        uint64_t n, count;
        std::vector<bool> fails; // for calls 1..6
    } cases[] = {
        {1, 1, {true, false, false, false, false, false}},
        {3, 1, {false, false, true, false, false, false}},
        {2, 2, {false, true, true, false, false, false}},
        {4, UINT64_MAX, {false, false, false, true, true, true}},
    };
    DEVICE_OBJECT device{};
    device.StackSize = 1;
    for (const Case& c : cases) {
        // Arming starts the count again at zero, so the calls of the previous case don't shift
        // this one.
        qxkernel::FailNthCall(qxkernel::FAULT_POOL, c.n, c.count);
        // Every way a driver allocates counts at the same point.
        for (int call = 0; call < 6; ++call) {
            bool failed;
            // Takes turns between pool block, IRP and work item, so the six calls use each service
            // twice. With n = 3 it is the work item that fails, although it is the first one asked
            // for.
            switch (call % 3) {
            case 0: {
                void* p = ExAllocatePoolWithTag(NonPagedPool, 16, qxkernel::PoolTag("Test"));
                failed = p == nullptr;
                if (p)
                    ExFreePool(p);
                break;
            }
            case 1: {
                PIRP irp = IoAllocateIrp(2, FALSE);
                failed = irp == nullptr;
                if (irp)
                    IoFreeIrp(irp);
                break;
            }
            default: {
                PIO_WORKITEM item = IoAllocateWorkItem(&device);
                failed = item == nullptr;
                if (item)
                    IoFreeWorkItem(item);
            }
            }
            EXPECT_EQ(failed, c.fails[call]) << "n=" << c.n << " call " << call + 1;
        }
        // Failed and successful calls both count, and freeing does not, so six attempts give six.
        EXPECT_EQ(qxkernel::CallsCounted(qxkernel::FAULT_POOL), 6u);
    }
    qxkernel::ClearFailures(qxkernel::FAULT_POOL);
    EXPECT_FALSE(qxkernel::ShouldFail(qxkernel::FAULT_POOL));
    // Points are independent and open to other layers.
    qxkernel::FailNthCall("registry", 1);
    EXPECT_FALSE(qxkernel::ShouldFail(qxkernel::FAULT_POOL));
    // The armed call is the first one at the "registry" point; the ShouldFail on the pool point
    // just before did not use it up.
    EXPECT_TRUE(qxkernel::ShouldFail("registry"));
}

// ---- Lists ------------------------------------------------------------------------------------

TEST_F(KernelTest, InterlockedListsKeepOrderAndDepth) {
    struct Item {
        LIST_ENTRY link;
        SLIST_ENTRY slink;
        int value;
    } items[3] = {{{}, {}, 1}, {{}, {}, 2}, {{}, {}, 3}};
    LIST_ENTRY head;
    KSPIN_LOCK lock;
    InitializeListHead(&head);
    KeInitializeSpinLock(&lock);
    // Returns the entry that was last before the insertion, or null when the list was empty.
    EXPECT_EQ(ExInterlockedInsertTailList(&head, &items[0].link, &lock), nullptr);
    EXPECT_EQ(ExInterlockedInsertTailList(&head, &items[1].link, &lock), &items[0].link);
    // Going in at the head puts value 3 before 1 and 2. The loop then removes from the head until
    // it gets null for an empty list.
    ExInterlockedInsertHeadList(&head, &items[2].link, &lock);
    std::vector<int> order;
    while (PLIST_ENTRY e = ExInterlockedRemoveHeadList(&head, &lock))
        order.push_back(CONTAINING_RECORD(e, Item, link)->value);
    EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
    // The interlocked calls raise the IRQL while they hold the lock, so this checks that it was
    // brought back down.
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);

    SLIST_HEADER slist;
    ExInitializeSListHead(&slist);
    // A singly linked list works as a stack: pushed as 1, 2, 3, it gives back 3 first.
    for (auto& item : items)
        ExInterlockedPushEntrySList(&slist, &item.slink, &lock);
    EXPECT_EQ(ExQueryDepthSList(&slist), 3);
    EXPECT_EQ(CONTAINING_RECORD(ExInterlockedPopEntrySList(&slist, &lock), Item, slink)->value, 3);
    EXPECT_EQ(ExQueryDepthSList(&slist), 2);

    LONG v = 5;
    // The old value is returned whether or not the swap happens. Comparing with 4 leaves the 5 in
    // place, comparing with 5 stores 9, the exchange then returns 9 and stores 1, and the
    // increment returns the new value 2.
    EXPECT_EQ(InterlockedCompareExchange(&v, 9, 4), 5);
    EXPECT_EQ(InterlockedCompareExchange(&v, 9, 5), 5);
    EXPECT_EQ(InterlockedExchange(&v, 1), 9);
    EXPECT_EQ(InterlockedIncrement(&v), 2);
}

TEST_F(KernelTest, DebugPrintGoesToTheSink) {
    std::vector<std::string> got;
    // The sink refers to the local vector, so it has to be removed again before the test returns.
    qxkernel::SetDebugPrintSink([&](const char* text) { got.push_back(text); });
    DbgPrint("status %08lx\n", (unsigned long)STATUS_PENDING);
    // KdPrint takes the whole argument list as one macro argument, hence the double parentheses.
    KdPrint(("%s=%d\n", "count", 3));
    qxkernel::SetDebugPrintSink({});
    EXPECT_EQ(got, (std::vector<std::string>{"status 00000103\n", "count=3\n"}));
}

TEST_F(KernelTest, WdmVersionAndTime) {
    EXPECT_TRUE(IoIsWdmVersionAvailable(1, 0x20));
    EXPECT_FALSE(IoIsWdmVersionAvailable(1, 0x30));
    qxkernel::SetWdmVersion(1, 0x10);
    EXPECT_FALSE(IoIsWdmVersionAvailable(1, 0x20));
    EXPECT_TRUE(IoIsWdmVersionAvailable(1, 0x05));
    // The version is kept outside the test, so it is put back to 1.20 hex, which the first two
    // checks rely on, for whatever runs next.
    qxkernel::SetWdmVersion(1, 0x20);
    LARGE_INTEGER a, b;
    KeQuerySystemTime(&a);
    KeQueryTickCount(&b);
    // Saved because b is used again for the system time after the delay.
    LONGLONG ticks = b.QuadPart;
    LARGE_INTEGER d = RelativeMs(1000);
    KeDelayExecutionThread(KernelMode, FALSE, &d);
    KeQuerySystemTime(&b);
    // System time counts in 100 ns units, so 1000 ms are 10,000,000 of them.
    EXPECT_TIME(b.QuadPart - a.QuadPart, 1000 * 10000);
    KeQueryTickCount(&b);
    EXPECT_TIME(b.QuadPart - ticks, 64); // 1 s of 15.625 ms ticks
}

} // namespace
