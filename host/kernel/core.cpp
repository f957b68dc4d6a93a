// IRQL, spin locks, interlocked lists, fault points and the kernel assertion.
#include "kinternal.h"

#include <sched/sched.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace qxkernel {
namespace {

// Keeps each thread's IRQL and spin lock count, and aborts the process through Fail when a caller
// breaks the rules on levels or locks. The interlocked lists are built on the spin locks, which in
// turn raise and lower the IRQL. Dropping below DISPATCH_LEVEL gives waiting DPCs a chance to run.
// Separately, named fault points count calls and tell the asker when to fail; their table and the
// debug print sink share one mutex, FaultLock.
thread_local KIRQL t_irql = PASSIVE_LEVEL;
thread_local int t_spinLocksHeld = 0;
// Its address identifies the thread as a spin lock's owner.
thread_local char t_ownerToken;

ULONG_PTR OwnerToken() {
    return reinterpret_cast<ULONG_PTR>(&t_ownerToken);
}

struct FaultPoint {
    uint64_t calls = 0;
    uint64_t first = 0; // 0: never fails
    uint64_t count = 0;
};

std::mutex& FaultLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::map<std::string, FaultPoint>& FaultPoints() {
    static auto* points = new std::map<std::string, FaultPoint>;
    return *points;
}

} // namespace

std::mutex& KernelLock() {
    // Left allocated on purpose: threads blocked at exit may still hold references.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

void Fail(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fprintf(stderr, "kernel assertion failed: %s (thread '%s', IRQL %u)\n", text,
            qxsched::CurrentThreadName().c_str(), unsigned(t_irql));
    fflush(stderr);
    abort();
}

namespace {
std::function<void(const char*)>& DebugSink() {
    static auto* sink = new std::function<void(const char*)>;
    return *sink;
}
} // namespace

void SetDebugPrintSink(std::function<void(const char*)> sink) {
    std::lock_guard<std::mutex> guard(FaultLock());
    DebugSink() = std::move(sink);
}

// Arms a point and restarts its count: n = 3, count = 2 lets two calls pass, fails calls 3 and 4,
// and passes from 5 on. With n = 0 it only counts.
void FailNthCall(const char* point, uint64_t n, uint64_t count) {
    std::lock_guard<std::mutex> guard(FaultLock());
    FaultPoints()[point] = FaultPoint{0, n, count};
}

void ClearFailures(const char* point) {
    std::lock_guard<std::mutex> guard(FaultLock());
    // Clearing drops the call counts together with the armed failures.
    if (point == nullptr)
        FaultPoints().clear();
    else
        FaultPoints().erase(point);
}

bool ShouldFail(const char* point) {
    std::lock_guard<std::mutex> guard(FaultLock());
    // operator[] creates the entry for an unknown point, so calls are counted even where no
    // failure was armed.
    FaultPoint& p = FaultPoints()[point];
    uint64_t call = ++p.calls;
    // Subtracting instead of comparing with first + count keeps a huge count from overflowing.
    return p.first != 0 && call >= p.first && call - p.first < p.count;
}

uint64_t CallsCounted(const char* point) {
    std::lock_guard<std::mutex> guard(FaultLock());
    auto it = FaultPoints().find(point);
    return it == FaultPoints().end() ? 0 : it->second.calls;
}

// Used by the DPC and worker threads to enter and check their level.
void SetThreadIrql(KIRQL irql) {
    // Sets the level directly, without the order checks and the yield of KeRaiseIrql and
    // KeLowerIrql.
    t_irql = irql;
}
int SpinLocksHeld() {
    return t_spinLocksHeld;
}

} // namespace qxkernel

using namespace qxkernel;

extern "C" {

ULONG DbgPrint(PCSTR format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::function<void(const char*)> sink;
    {
        std::lock_guard<std::mutex> guard(FaultLock());
        // Copied so that the sink runs outside FaultLock; a sink that prints or asks a fault point
        // would otherwise deadlock on the non-recursive mutex.
        sink = DebugSink();
    }
    if (sink)
        sink(text);
    else if (getenv("QX_DBGPRINT") != nullptr)
        fputs(text, stderr);
    return 0; // STATUS_SUCCESS
}

void QxKernelAssertFailed(PCSTR expression, PCSTR file, ULONG line) {
    Fail("ASSERT(%s) at %s:%lu", expression, file, (unsigned long)line);
}

KIRQL KeGetCurrentIrql(void) {
    return t_irql;
}

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
    // Raising to the current level is allowed, which lets a thread take a second spin lock while
    // it holds one.
    if (newIrql < t_irql)
        Fail("KeRaiseIrql to %u below the current IRQL", unsigned(newIrql));
    *oldIrql = t_irql;
    t_irql = newIrql;
}

// DpcsPending takes KernelLock, so a caller going below DISPATCH_LEVEL must not hold that lock.
void KeLowerIrql(KIRQL newIrql) {
    if (newIrql > t_irql)
        Fail("KeLowerIrql to %u above the current IRQL", unsigned(newIrql));
    if (newIrql < DISPATCH_LEVEL && t_spinLocksHeld > 0)
        Fail("IRQL lowered below DISPATCH_LEVEL with a spin lock held");
    // Set before the yield, so that the thread is already at its new level while DPCs run.
    t_irql = newIrql;
    // On a real uniprocessor the DPCs queued at raised IRQL run as soon as it drops.
    if (newIrql < DISPATCH_LEVEL && DpcsPending())
        qxsched::Yield();
}

KIRQL KeRaiseIrqlToDpcLevel(void) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

void KeInitializeSpinLock(PKSPIN_LOCK spinLock) {
    *spinLock = 0;
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock) {
    if (t_irql < DISPATCH_LEVEL)
        Fail("spin lock taken at DPC level while the IRQL is %u", unsigned(t_irql));
    ULONG_PTR me = OwnerToken();
    // Only this thread writes its own token, so a match proves it already holds the lock; in live
    // mode it would otherwise spin forever.
    if (__atomic_load_n(spinLock, __ATOMIC_ACQUIRE) == me)
        Fail("spin lock %p taken twice by the same thread", (void*)spinLock);
    for (;;) {
        // Reset on every turn, because a failed exchange overwrites it with the owner's token.
        ULONG_PTR expected = 0;
        if (__atomic_compare_exchange_n(spinLock, &expected, me, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED))
            break;
        // With one thread running at a time the owner can only be a thread that blocked
        // while holding it: it would never come back to release it.
        if (qxsched::CurrentMode() != qxsched::Mode::Live)
            Fail("spin lock %p is held by a thread that blocked while holding it", (void*)spinLock);
        // In live mode the owner can run at the same time, so trying again can succeed.
        std::this_thread::yield();
    }
    ++t_spinLocksHeld;
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK spinLock) {
    if (__atomic_load_n(spinLock, __ATOMIC_ACQUIRE) != OwnerToken())
        Fail("spin lock %p released by a thread that does not hold it", (void*)spinLock);
    --t_spinLocksHeld;
    __atomic_store_n(spinLock, 0, __ATOMIC_RELEASE);
}

void KeAcquireSpinLock(PKSPIN_LOCK spinLock, PKIRQL oldIrql) {
    KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
    KeAcquireSpinLockAtDpcLevel(spinLock);
}

void KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql) {
    // Released first: KeLowerIrql fails if it goes below DISPATCH_LEVEL while a lock is still
    // counted. When locks are nested, the inner release restores DISPATCH_LEVEL and the outer one
    // the original level.
    KeReleaseSpinLockFromDpcLevel(spinLock);
    KeLowerIrql(newIrql);
}

PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock) {
    KIRQL old;
    KeAcquireSpinLock(lock, &old);
    // Read before the insertion, when head->Flink is still the old first entry; null tells the
    // caller the list was empty.
    PLIST_ENTRY first = IsListEmpty(head) ? nullptr : head->Flink;
    InsertHeadList(head, entry);
    KeReleaseSpinLock(lock, old);
    return first;
}

PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock) {
    KIRQL old;
    KeAcquireSpinLock(lock, &old);
    PLIST_ENTRY last = IsListEmpty(head) ? nullptr : head->Blink;
    InsertTailList(head, entry);
    KeReleaseSpinLock(lock, old);
    return last;
}

PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY head, PKSPIN_LOCK lock) {
    KIRQL old;
    KeAcquireSpinLock(lock, &old);
    PLIST_ENTRY first = IsListEmpty(head) ? nullptr : RemoveHeadList(head);
    KeReleaseSpinLock(lock, old);
    return first;
}

void ExInitializeSListHead(PSLIST_HEADER head) {
    memset(head, 0, sizeof *head);
}

// The S-lists keep their depth beside the chain; one kernel-wide lock makes push and pop
// atomic against each other (they are never held long).
static KSPIN_LOCK g_slistLock;

// The caller's lock is ignored: both pairs of functions use g_slistLock, so they can be mixed on
// one list.
PSLIST_ENTRY ExInterlockedPushEntrySList(PSLIST_HEADER head, PSLIST_ENTRY entry, PKSPIN_LOCK) {
    return InterlockedPushEntrySList(head, entry);
}

PSLIST_ENTRY ExInterlockedPopEntrySList(PSLIST_HEADER head, PKSPIN_LOCK) {
    return InterlockedPopEntrySList(head);
}

PSLIST_ENTRY InterlockedPushEntrySList(PSLIST_HEADER head, PSLIST_ENTRY entry) {
    KIRQL old;
    KeAcquireSpinLock(&g_slistLock, &old);
    PSLIST_ENTRY first = head->Next.Next;
    entry->Next = first;
    head->Next.Next = entry;
    head->Depth++;
    head->Sequence++;
    KeReleaseSpinLock(&g_slistLock, old);
    return first;
}

PSLIST_ENTRY InterlockedPopEntrySList(PSLIST_HEADER head) {
    KIRQL old;
    KeAcquireSpinLock(&g_slistLock, &old);
    PSLIST_ENTRY first = head->Next.Next;
    // An empty list returns null and leaves Depth and Sequence untouched.
    if (first != nullptr) {
        head->Next.Next = first->Next;
        head->Depth--;
        head->Sequence++;
    }
    KeReleaseSpinLock(&g_slistLock, old);
    return first;
}

USHORT ExQueryDepthSList(PSLIST_HEADER head) {
    // Read without the lock: another thread may change the depth before the caller uses it.
    return head->Depth;
}

} // extern "C"
