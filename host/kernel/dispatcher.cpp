// Events and timers with waits, DPCs and the DPC thread, work items and their workers, delays
// and the kernel's view of time, all on the machine clock.
#include "kinternal.h"

#include <sched/pool.h>
#include <sched/sched.h>

#include <deque>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace qxkernel {

void SetThreadIrql(KIRQL irql);
int SpinLocksHeld();

namespace {

// ---- Waits ------------------------------------------------------------------------------------

struct Waiter {
    qxsched::Event* wake;
    bool satisfied = false;
    Waiter* next = nullptr; // the next waiter on the same object
};

// The waiters on one object in the order they came, linked through themselves (each lives on
// its waiting thread's stack), so that a wait allocates nothing.
struct WaiterQueue {
    Waiter* head = nullptr;
    Waiter* tail = nullptr;
    bool empty() const { return head == nullptr; }
    void push_back(Waiter* w) {
        w->next = nullptr;
        (tail != nullptr ? tail->next : head) = w;
        tail = w;
    }
    Waiter* pop_front() {
        Waiter* w = head;
        head = w->next;
        if (head == nullptr)
            tail = nullptr;
        return w;
    }
    void erase(Waiter* w) {
        Waiter* before = nullptr;
        for (Waiter* at = head; at != nullptr; before = at, at = at->next) {
            if (at != w)
                continue;
            (before != nullptr ? before->next : head) = at->next;
            if (tail == at)
                tail = before;
            return;
        }
    }
};

// The per-thread event a thread sleeps on while it waits for a dispatcher object.
qxsched::Event& ThreadWakeEvent() {
    thread_local std::unique_ptr<qxsched::Event> event;
    if (!event)
        event = std::make_unique<qxsched::Event>(false, false, "kernel wait");
    return *event;
}

using WaitTable =
    std::unordered_map<DISPATCHER_HEADER*, WaiterQueue, std::hash<DISPATCHER_HEADER*>,
                       std::equal_to<DISPATCHER_HEADER*>,
                       qxsched::PoolAllocator<std::pair<DISPATCHER_HEADER* const, WaiterQueue>>>;

// The objects waited on, each with its waiters. An entry comes and goes with nearly every wait:
// its block is recycled.
WaitTable& WaitLists() {
    static auto* pool = new qxsched::BlockPool;
    static auto* lists = new WaitTable(WaitTable::allocator_type(pool));
    return *lists;
}

bool IsSynchronization(const DISPATCHER_HEADER* h) {
    return h->Type == QX_DISPATCHER_SYNCHRONIZATION_EVENT ||
           h->Type == QX_DISPATCHER_SYNCHRONIZATION_TIMER;
}

// Under the lock: hands a signalled object to its waiters (all of them for a notification
// object, the first for a synchronization object, which resets). Returns the events to set
// once the lock is released.
// The events to set once the kernel lock is released: a few are kept inline, as a set of an
// event or a timer's expiry wakes one waiter or none.
class WakeList {
public:
    void push_back(qxsched::Event* e) {
        if (count_ < std::size(few_))
            few_[count_++] = e;
        else
            more_.push_back(e);
    }
    template <class F> void ForEach(F f) const {
        for (size_t i = 0; i < count_; ++i)
            f(few_[i]);
        for (qxsched::Event* e : more_)
            f(e);
    }

private:
    qxsched::Event* few_[8];
    size_t count_ = 0;
    std::vector<qxsched::Event*> more_;
};

void SatisfyWaitersLocked(DISPATCHER_HEADER* h, WakeList* wake) {
    auto it = WaitLists().find(h);
    if (it == WaitLists().end())
        return;
    auto& waiters = it->second;
    while (h->SignalState > 0 && !waiters.empty()) {
        Waiter* w = waiters.pop_front();
        w->satisfied = true;
        wake->push_back(w->wake);
        if (IsSynchronization(h))
            h->SignalState = 0;
    }
    if (waiters.empty())
        WaitLists().erase(it);
}

void SetAll(const WakeList& wake) {
    wake.ForEach([](qxsched::Event* e) { e->Set(); });
}

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr int64_t EPOCH_1601_TO_1970 = 116444736000000000LL;

int64_t SystemTime100ns() {
    return qxsched::WallTimeNs() / 100 + EPOCH_1601_TO_1970;
}

// A kernel due time (negative: relative, 100 ns units; positive: absolute system time) as a
// machine-clock deadline.
uint64_t DeadlineNs(LONGLONG dueTime) {
    uint64_t now = qxsched::NowNs();
    if (dueTime <= 0)
        return now + uint64_t(-dueTime) * 100;
    LONGLONG ahead = dueTime - SystemTime100ns();
    return ahead <= 0 ? now : now + uint64_t(ahead) * 100;
}

// ---- DPC queue and timers ---------------------------------------------------------------------

struct DpcItem {
    KDPC* dpc = nullptr;              // a driver DPC, or
    std::function<void()> call;       // a host call at DISPATCH, or
    void (*routine)(void*) = nullptr; // a host routine with its context
    void* context = nullptr;
};

using TimerKey = std::pair<uint64_t, uint64_t>;
using TimerTable = std::map<TimerKey, KTIMER*, std::less<TimerKey>,
                            qxsched::PoolAllocator<std::pair<const TimerKey, KTIMER*>>>;
using TimerKeys = std::unordered_map<KTIMER*, TimerKey, std::hash<KTIMER*>, std::equal_to<KTIMER*>,
                                     qxsched::PoolAllocator<std::pair<KTIMER* const, TimerKey>>>;

struct DpcState {
    // A timer is set again on nearly every turn of a driver's timer routine and a DPC queued on
    // every transfer: the tables' and the queue's blocks are recycled. Declared first, so that
    // it outlives them.
    qxsched::BlockPool pool;
    std::deque<DpcItem, qxsched::PoolAllocator<DpcItem>> queue{
        qxsched::PoolAllocator<DpcItem>(&pool)};
    // Armed timers by (due time, arming order).
    TimerTable timers{TimerTable::allocator_type(&pool)};
    TimerKeys timerKeys{TimerKeys::allocator_type(&pool)};
    uint64_t armings = 0;
    qxsched::Event* wake = nullptr;
    qxsched::ThreadHandle thread;
};

DpcState& Dpc() {
    static auto* state = new DpcState;
    return *state;
}

void DpcThreadMain();

// Under the lock: the DPC thread exists and will look at its queue and timers again.
qxsched::Event* DpcWakeLocked() {
    DpcState& s = Dpc();
    if (s.wake == nullptr)
        s.wake = new qxsched::Event(false, false, "dpc queue");
    return s.wake;
}

void StartDpcThreadOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        {
            std::lock_guard<std::mutex> guard(KernelLock());
            DpcWakeLocked();
        }
        Dpc().thread = qxsched::StartThread(DpcThreadMain, "dpc");
    });
}

void KickDpcThread() {
    StartDpcThreadOnce();
    qxsched::Event* wake;
    {
        std::lock_guard<std::mutex> guard(KernelLock());
        wake = DpcWakeLocked();
    }
    wake->Set();
}

bool QueueDpcLocked(KDPC* dpc, PVOID arg1, PVOID arg2) {
    if (dpc->DpcData != nullptr)
        return false;
    dpc->DpcData = dpc;
    dpc->SystemArgument1 = arg1;
    dpc->SystemArgument2 = arg2;
    Dpc().queue.push_back(DpcItem{dpc, {}, nullptr, nullptr});
    return true;
}

void RemoveTimerLocked(KTIMER* timer) {
    DpcState& s = Dpc();
    auto it = s.timerKeys.find(timer);
    if (it != s.timerKeys.end()) {
        s.timers.erase(it->second);
        s.timerKeys.erase(it);
    }
    timer->Header.Inserted = FALSE;
}

void InsertTimerLocked(KTIMER* timer, uint64_t dueNs) {
    DpcState& s = Dpc();
    auto key = std::make_pair(dueNs, ++s.armings);
    s.timers[key] = timer;
    s.timerKeys[timer] = key;
    timer->DueTime.QuadPart = dueNs;
    timer->Header.Inserted = TRUE;
}

// Under the lock: signals the timers due by now and queues their DPCs.
void ExpireTimersLocked(WakeList* wake) {
    DpcState& s = Dpc();
    uint64_t now = qxsched::NowNs();
    while (!s.timers.empty() && s.timers.begin()->first.first <= now) {
        KTIMER* timer = s.timers.begin()->second;
        uint64_t due = s.timers.begin()->first.first;
        RemoveTimerLocked(timer);
        if (timer->Period > 0)
            InsertTimerLocked(timer, due + uint64_t(timer->Period) * 1000000);
        timer->Header.SignalState = 1;
        SatisfyWaitersLocked(&timer->Header, wake);
        if (timer->Dpc != nullptr) {
            LARGE_INTEGER t;
            t.QuadPart = SystemTime100ns();
            QueueDpcLocked(timer->Dpc, (PVOID)(ULONG_PTR)t.LowPart,
                           (PVOID)(ULONG_PTR)(ULONG)t.HighPart);
        }
    }
}

void DpcThreadMain() {
    SetThreadIrql(DISPATCH_LEVEL);
    DpcState& s = Dpc();
    for (;;) {
        DpcItem item;
        uint64_t timeout = qxsched::INFINITE_NS;
        bool have = false;
        WakeList wake;
        {
            std::lock_guard<std::mutex> guard(KernelLock());
            ExpireTimersLocked(&wake);
            if (!s.queue.empty()) {
                item = std::move(s.queue.front());
                s.queue.pop_front();
                if (item.dpc != nullptr)
                    item.dpc->DpcData = nullptr;
                have = true;
            } else if (!s.timers.empty()) {
                timeout = s.timers.begin()->first.first - qxsched::NowNs();
            }
        }
        SetAll(wake);
        if (!have) {
            qxsched::Wait(*s.wake, timeout);
            continue;
        }
        if (item.dpc != nullptr)
            item.dpc->DeferredRoutine(item.dpc, item.dpc->DeferredContext,
                                      item.dpc->SystemArgument1, item.dpc->SystemArgument2);
        else if (item.routine != nullptr)
            item.routine(item.context);
        else
            item.call();
        if (KeGetCurrentIrql() != DISPATCH_LEVEL || SpinLocksHeld() != 0)
            Fail("a DPC returned at IRQL %u with %d spin locks held", unsigned(KeGetCurrentIrql()),
                 SpinLocksHeld());
    }
}

// ---- Work items -------------------------------------------------------------------------------

struct WorkItem {
    std::function<void()> run;
    const void* marker = nullptr; // the driver's work item while it is queued
};

struct Worker {
    qxsched::Event wake{false, false, "work queue"};
};

struct WorkState {
    // The queue's blocks are recycled, as a work item is queued for nearly every request.
    qxsched::BlockPool pool;
    std::deque<WorkItem, qxsched::PoolAllocator<WorkItem>> queue{
        qxsched::PoolAllocator<WorkItem>(&pool)};
    std::vector<Worker*> idle;
    std::vector<qxsched::ThreadHandle> threads;
    int started = 0;
};

WorkState& Work() {
    static auto* state = new WorkState;
    return *state;
}

void WorkerMain(Worker* self) {
    WorkState& s = Work();
    for (;;) {
        WorkItem item;
        {
            std::lock_guard<std::mutex> guard(KernelLock());
            if (s.queue.empty()) {
                s.idle.push_back(self);
                item.marker = self;
            } else {
                item = std::move(s.queue.front());
                s.queue.pop_front();
            }
        }
        if (item.marker == self) {
            qxsched::Wait(self->wake, qxsched::INFINITE_NS);
            continue;
        }
        item.run();
        if (KeGetCurrentIrql() != PASSIVE_LEVEL || SpinLocksHeld() != 0)
            Fail("a work item returned at IRQL %u with %d spin locks held",
                 unsigned(KeGetCurrentIrql()), SpinLocksHeld());
    }
}

// Queues work; an idle worker takes it, or a new worker is started for it.
void QueueWork(WorkItem item) {
    WorkState& s = Work();
    Worker* idle = nullptr;
    bool start = false;
    std::string name;
    {
        std::lock_guard<std::mutex> guard(KernelLock());
        s.queue.push_back(std::move(item));
        if (!s.idle.empty()) {
            idle = s.idle.back();
            s.idle.pop_back();
        } else {
            start = true;
            name = "worker " + std::to_string(++s.started);
        }
    }
    if (idle != nullptr) {
        idle->wake.Set();
    } else if (start) {
        Worker* w = new Worker; // lives as long as its thread, which never ends
        auto thread = qxsched::StartThread([w] { WorkerMain(w); }, name.c_str());
        std::lock_guard<std::mutex> guard(KernelLock());
        s.threads.push_back(thread);
    }
}

UCHAR g_wdmMajor = 1;
UCHAR g_wdmMinor = 0x20;

} // namespace

bool DpcsPending() {
    std::lock_guard<std::mutex> guard(KernelLock());
    return !Dpc().queue.empty();
}

void QueueDpcCall(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> guard(KernelLock());
        Dpc().queue.push_back(DpcItem{nullptr, std::move(fn), nullptr, nullptr});
    }
    KickDpcThread();
}

void QueueDpcCall(void (*routine)(void*), void* context) {
    {
        std::lock_guard<std::mutex> guard(KernelLock());
        Dpc().queue.push_back(DpcItem{nullptr, {}, routine, context});
    }
    KickDpcThread();
}

void FlushQueuedDpcs() {
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL)
        Fail("FlushQueuedDpcs at DISPATCH_LEVEL would wait for itself");
    {
        std::lock_guard<std::mutex> guard(KernelLock());
        if (Dpc().wake == nullptr)
            return; // the DPC thread has never been started: nothing was run
    }
    // The queue is run in order on its one thread: the marker runs once the earlier ones have
    // returned. The event is shared, as the DPC thread may still be in Set when this returns.
    auto ran = std::make_shared<qxsched::Event>(true, false, "dpc flush");
    QueueDpcCall([ran] { ran->Set(); });
    qxsched::Wait(*ran, qxsched::INFINITE_NS);
}

void QueueWorkCall(std::function<void()> fn) {
    QueueWork(WorkItem{std::move(fn), nullptr});
}

void SetWdmVersion(UCHAR major, UCHAR minor) {
    g_wdmMajor = major;
    g_wdmMinor = minor;
}

void CheckFreedRangeLocked(const void* begin, size_t size, ULONG tag) {
    auto inside = [&](const void* p) {
        return p >= begin && p < static_cast<const char*>(begin) + size;
    };
    for (auto& [timer, key] : Dpc().timerKeys)
        if (inside(timer))
            Fail("pool freed while it holds an armed timer: its routine would run on freed "
                 "memory");
    for (auto& item : Dpc().queue)
        if (item.dpc != nullptr && inside(item.dpc))
            Fail("pool freed while it holds a queued DPC");
    for (auto& [header, waiters] : WaitLists())
        if (inside(header))
            Fail("pool freed while a thread waits on an object in it");
    for (auto& item : Work().queue)
        if (item.marker != nullptr && inside(item.marker))
            Fail("pool freed while it holds a queued work item");
    (void)tag;
}

} // namespace qxkernel

using namespace qxkernel;

struct _IO_WORKITEM {
    PDEVICE_OBJECT device;
    bool queued;
};

extern "C" {

// ---- Events and waits -----------------------------------------------------------------------

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state) {
    memset(event, 0, sizeof *event);
    event->Header.Type = type == SynchronizationEvent ? QX_DISPATCHER_SYNCHRONIZATION_EVENT
                                                      : QX_DISPATCHER_NOTIFICATION_EVENT;
    event->Header.Size = sizeof(KEVENT) / sizeof(LONG);
    event->Header.SignalState = state ? 1 : 0;
    InitializeListHead(&event->Header.WaitListHead);
}

LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait) {
    WakeList wake;
    LONG previous;
    {
        std::lock_guard<std::mutex> guard(KernelLock());
        previous = event->Header.SignalState;
        event->Header.SignalState = 1;
        SatisfyWaitersLocked(&event->Header, &wake);
    }
    SetAll(wake);
    return previous;
}

LONG KeResetEvent(PRKEVENT event) {
    std::lock_guard<std::mutex> guard(KernelLock());
    LONG previous = event->Header.SignalState;
    event->Header.SignalState = 0;
    return previous;
}

void KeClearEvent(PRKEVENT event) {
    KeResetEvent(event);
}

LONG KeReadStateEvent(PRKEVENT event) {
    std::lock_guard<std::mutex> guard(KernelLock());
    return event->Header.SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                               PLARGE_INTEGER timeout) {
    bool poll = timeout != nullptr && timeout->QuadPart == 0;
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL && !poll)
        Fail("KeWaitForSingleObject blocks at DISPATCH_LEVEL");
    auto* h = static_cast<DISPATCHER_HEADER*>(object);
    if (h->Type != QX_DISPATCHER_NOTIFICATION_EVENT &&
        h->Type != QX_DISPATCHER_SYNCHRONIZATION_EVENT &&
        h->Type != QX_DISPATCHER_NOTIFICATION_TIMER &&
        h->Type != QX_DISPATCHER_SYNCHRONIZATION_TIMER)
        Fail("KeWaitForSingleObject on %p, which is not an initialized event or timer", object);
    uint64_t deadline = timeout == nullptr ? qxsched::INFINITE_NS : DeadlineNs(timeout->QuadPart);
    Waiter w{&ThreadWakeEvent()};
    {
        std::lock_guard<std::mutex> guard(KernelLock());
        if (h->SignalState > 0) {
            if (IsSynchronization(h))
                h->SignalState = 0;
            return STATUS_SUCCESS;
        }
        if (poll)
            return STATUS_TIMEOUT;
        WaitLists()[h].push_back(&w);
    }
    for (;;) {
        uint64_t now = qxsched::NowNs();
        uint64_t left = deadline == qxsched::INFINITE_NS ? qxsched::INFINITE_NS
                        : deadline > now                 ? deadline - now
                                                         : 0;
        qxsched::Wait(*w.wake, left);
        std::lock_guard<std::mutex> guard(KernelLock());
        if (w.satisfied)
            return STATUS_SUCCESS;
        if (deadline != qxsched::INFINITE_NS && qxsched::NowNs() >= deadline) {
            auto it = WaitLists().find(h);
            if (it != WaitLists().end()) {
                it->second.erase(&w);
                if (it->second.empty())
                    WaitLists().erase(it);
            }
            return STATUS_TIMEOUT;
        }
        // A wake left over from an earlier wait: wait on.
    }
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL)
        Fail("KeDelayExecutionThread at DISPATCH_LEVEL");
    uint64_t deadline = DeadlineNs(interval->QuadPart);
    uint64_t now = qxsched::NowNs();
    qxsched::SleepNs(deadline > now ? deadline - now : 0);
    return STATUS_SUCCESS;
}

void KeStallExecutionProcessor(ULONG microSeconds) {
    // A stall busy-waits without giving the processor away; on the machine clock it is only
    // honoured where waiting is allowed (below DISPATCH_LEVEL).
    if (KeGetCurrentIrql() < DISPATCH_LEVEL)
        qxsched::SleepNs(uint64_t(microSeconds) * 1000);
}

// ---- DPCs and timers --------------------------------------------------------------------------

void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
    memset(dpc, 0, sizeof *dpc);
    dpc->Type = 0x13;
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
}

BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID arg1, PVOID arg2) {
    if (dpc->DeferredRoutine == nullptr)
        Fail("KeInsertQueueDpc of a DPC that was not initialized");
    bool queued;
    {
        std::lock_guard<std::mutex> guard(KernelLock());
        queued = QueueDpcLocked(dpc, arg1, arg2);
    }
    if (queued) {
        KickDpcThread();
        // Below DISPATCH_LEVEL a queued DPC runs before the caller goes on.
        if (KeGetCurrentIrql() < DISPATCH_LEVEL)
            qxsched::Yield();
    }
    return queued;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC dpc) {
    std::lock_guard<std::mutex> guard(KernelLock());
    if (dpc->DpcData == nullptr)
        return FALSE;
    auto& q = Dpc().queue;
    for (auto it = q.begin(); it != q.end(); ++it)
        if (it->dpc == dpc) {
            q.erase(it);
            break;
        }
    dpc->DpcData = nullptr;
    return TRUE;
}

void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type) {
    {
        std::lock_guard<std::mutex> guard(KernelLock());
        if (Dpc().timerKeys.count(timer))
            Fail("KeInitializeTimer of an armed timer");
    }
    memset(timer, 0, sizeof *timer);
    timer->Header.Type = type == SynchronizationTimer ? QX_DISPATCHER_SYNCHRONIZATION_TIMER
                                                      : QX_DISPATCHER_NOTIFICATION_TIMER;
    InitializeListHead(&timer->Header.WaitListHead);
    InitializeListHead(&timer->TimerListEntry);
}

void KeInitializeTimer(PKTIMER timer) {
    KeInitializeTimerEx(timer, NotificationTimer);
}

BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc) {
    if (timer->Header.Type != QX_DISPATCHER_NOTIFICATION_TIMER &&
        timer->Header.Type != QX_DISPATCHER_SYNCHRONIZATION_TIMER)
        Fail("KeSetTimer of a timer that was not initialized");
    if (period < 0)
        Fail("KeSetTimerEx with a negative period");
    uint64_t due = DeadlineNs(dueTime.QuadPart);
    BOOLEAN wasArmed;
    {
        std::lock_guard<std::mutex> guard(KernelLock());
        wasArmed = Dpc().timerKeys.count(timer) != 0;
        RemoveTimerLocked(timer);
        timer->Header.SignalState = 0;
        timer->Dpc = dpc;
        timer->Period = period;
        InsertTimerLocked(timer, due);
    }
    KickDpcThread();
    return wasArmed;
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc) {
    return KeSetTimerEx(timer, dueTime, 0, dpc);
}

BOOLEAN KeCancelTimer(PKTIMER timer) {
    std::lock_guard<std::mutex> guard(KernelLock());
    bool wasArmed = Dpc().timerKeys.count(timer) != 0;
    RemoveTimerLocked(timer);
    return wasArmed;
}

BOOLEAN KeReadStateTimer(PKTIMER timer) {
    std::lock_guard<std::mutex> guard(KernelLock());
    return timer->Header.SignalState > 0;
}

// ---- Time ---------------------------------------------------------------------------------------

void KeQuerySystemTime(PLARGE_INTEGER currentTime) {
    currentTime->QuadPart = SystemTime100ns();
}

static constexpr ULONG TIME_INCREMENT_100NS = 156250; // 15.625 ms clock tick

void KeQueryTickCount(PLARGE_INTEGER tickCount) {
    tickCount->QuadPart = LONGLONG(qxsched::NowNs() / (TIME_INCREMENT_100NS * 100ULL));
}

ULONG KeQueryTimeIncrement(void) {
    return TIME_INCREMENT_100NS;
}

ULONGLONG KeQueryInterruptTime(void) {
    return qxsched::NowNs() / 100;
}

BOOLEAN IoIsWdmVersionAvailable(UCHAR major, UCHAR minor) {
    return major < g_wdmMajor || (major == g_wdmMajor && minor <= g_wdmMinor);
}

// ---- Work items -------------------------------------------------------------------------------

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT deviceObject) {
    auto* item =
        static_cast<PIO_WORKITEM>(PoolAllocate(NonPagedPool, sizeof(IO_WORKITEM), PoolTag("IoWk")));
    if (item != nullptr) {
        item->device = deviceObject;
        item->queued = false;
    }
    return item;
}

void IoFreeWorkItem(PIO_WORKITEM item) {
    {
        std::lock_guard<std::mutex> guard(KernelLock());
        if (item->queued)
            Fail("IoFreeWorkItem of a work item that is queued or running");
    }
    PoolFree(item, "IoFreeWorkItem");
}

void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE,
                     PVOID context) {
    {
        std::lock_guard<std::mutex> guard(KernelLock());
        if (item->queued)
            Fail("IoQueueWorkItem of a work item that is already queued");
        item->queued = true;
    }
    QueueWork(WorkItem{[item, routine, context] {
                           {
                               std::lock_guard<std::mutex> guard(KernelLock());
                               item->queued = false;
                           }
                           // The routine may free the item (the usual pattern), so nothing
                           // touches it afterwards.
                           routine(item->device, context);
                       },
                       item});
}

void ExQueueWorkItem(PWORK_QUEUE_ITEM item, WORK_QUEUE_TYPE) {
    QueueWork(WorkItem{[item] { item->WorkerRoutine(item->Parameter); }, item});
}

} // extern "C"
