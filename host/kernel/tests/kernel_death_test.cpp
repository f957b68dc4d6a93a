// The misuses a real kernel would crash on fail here at once with a kernel assertion.
#include <gtest/gtest.h>

#include <kernel/kernel.h>
#include <sched/sched.h>

#include <functional>

namespace {

// Runs a table of kernel misuses, each in a child process that must die with the expected
// assertion text. The test is instantiated once per row: it switches the scheduler to
// deterministic mode, calls the row's lambda and matches stderr against the common prefix plus the
// row's pattern. The small dispatch routines and helpers before the table bring an IRP, a thread
// or a DPC into the state that a row needs.
struct MisuseCase {
    const char* name;
    std::function<void()> misuse;
    const char* report; // regular expression the report must match
};

// Completes inside the dispatch call, so the IRP is already completed when IoCallDriver returns.
NTSTATUS CompleteAtOnce(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Stops the walk up the stack, which keeps the IRP allocated and in the completed state for the
// test to misuse.
NTSTATUS KeepIrp(PDEVICE_OBJECT, PIRP, PVOID) {
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Leaves the IRP in the sent state, as nothing ever completes it.
NTSTATUS PendForever(PDEVICE_OBJECT, PIRP irp) {
    IoMarkIrpPending(irp);
    return STATUS_PENDING;
}

// A device whose driver handles every request with `dispatch`.
struct TestDevice {
    DRIVER_OBJECT driver{};
    DEVICE_OBJECT device{};
    explicit TestDevice(PDRIVER_DISPATCH dispatch) {
        for (auto& f : driver.MajorFunction)
            f = dispatch;
        // Points into the same object, so a copy of a TestDevice would still refer to the
        // original's driver.
        device.DriverObject = &driver;
        device.StackSize = 1;
    }
};

// The IRP is still valid on return whichever way the driver acts: KeepIrp holds a completed one
// back from the top, and a pending one stays with the driver.
PIRP SendIrp(TestDevice& dev) {
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    IoSetCompletionRoutine(irp, KeepIrp, nullptr, TRUE, TRUE, TRUE);
    IoCallDriver(&dev.device, irp);
    return irp;
}

// The old IRQL is dropped because the thread is meant to stay raised until the process dies or the
// caller's check fires.
void RaiseToDispatch() {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
}

void RunDpc(PKDEFERRED_ROUTINE routine) {
    static KDPC dpc;
    KeInitializeDpc(&dpc, routine, nullptr);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    // Sleeps for 1 ms so that the DPC thread can run the routine and check its state on return;
    // the assertion is raised on that thread, not here.
    qxsched::SleepNs(1000000);
}

// Each name becomes part of a test name, so it must be unique and free of spaces and punctuation.
// Each report is a regular expression, hence the escaped parentheses.
const MisuseCase MISUSES[] = {
    {"WaitAtDispatch",
     [] {
         static KEVENT e;
         KeInitializeEvent(&e, NotificationEvent, FALSE);
         RaiseToDispatch();
         // The event is never signalled and the null timeout means no limit, so the wait would
         // have to block.
         KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, nullptr);
     },
     "KeWaitForSingleObject blocks at DISPATCH_LEVEL"},
    {"DelayAtDispatch",
     [] {
         RaiseToDispatch();
         LARGE_INTEGER t;
         // Negative times are relative, in units of 100 ns: -10000 is 1 ms from now.
         t.QuadPart = -10000;
         KeDelayExecutionThread(KernelMode, FALSE, &t);
     },
     "KeDelayExecutionThread at DISPATCH_LEVEL"},
    {"WaitInDpc",
     [] {
         RunDpc([](PKDPC, PVOID, PVOID, PVOID) {
             LARGE_INTEGER t;
             t.QuadPart = -10000;
             KeDelayExecutionThread(KernelMode, FALSE, &t);
         });
     },
     "KeDelayExecutionThread at DISPATCH_LEVEL.*thread 'dpc'"},
    {"SpinLockTakenTwice",
     [] {
         static KSPIN_LOCK lock;
         KeInitializeSpinLock(&lock);
         KIRQL a, b;
         KeAcquireSpinLock(&lock, &a);
         KeAcquireSpinLock(&lock, &b);
     },
     "taken twice by the same thread"},
    {"SpinLockReleasedByNonOwner",
     [] {
         static KSPIN_LOCK lock;
         KeInitializeSpinLock(&lock);
         KeReleaseSpinLock(&lock, PASSIVE_LEVEL);
     },
     "released by a thread that does not hold it"},
    {"LowerAboveCurrent", [] { KeLowerIrql(DISPATCH_LEVEL); }, "KeLowerIrql to 2 above"},
    {"RaiseBelowCurrent",
     [] {
         RaiseToDispatch();
         KIRQL old;
         KeRaiseIrql(PASSIVE_LEVEL, &old);
     },
     "KeRaiseIrql to 0 below"},
    {"LowerWithSpinLockHeld",
     [] {
         static KSPIN_LOCK lock;
         KeInitializeSpinLock(&lock);
         RaiseToDispatch();
         // This variant leaves the IRQL alone, hence the raise before it. The lowering that
         // follows then goes from 2 to 0 with the lock still held.
         KeAcquireSpinLockAtDpcLevel(&lock);
         KeLowerIrql(PASSIVE_LEVEL);
     },
     "lowered below DISPATCH_LEVEL with a spin lock held"},
    {"DpcReturnsHoldingSpinLock",
     [] {
         RunDpc([](PKDPC, PVOID, PVOID, PVOID) {
             static KSPIN_LOCK lock;
             KeAcquireSpinLockAtDpcLevel(&lock);
         });
     },
     "a DPC returned at IRQL 2 with 1 spin locks held"},
    {"WorkItemReturnsAtDispatch",
     [] {
         qxkernel::QueueWorkCall([] { RaiseToDispatch(); });
         qxsched::SleepNs(1000000);
     },
     "a work item returned at IRQL 2"},
    {"DoubleCompletion",
     [] {
         TestDevice dev(CompleteAtOnce);
         PIRP irp = SendIrp(dev);
         // KeepIrp left the IRP live, so this call passes the live check and fails on the
         // completed state instead.
         IoCompleteRequest(irp, IO_NO_INCREMENT);
     },
     "double completion of IRP"},
    {"CompletionWithNothingPending",
     [] {
         PIRP irp = IoAllocateIrp(1, FALSE);
         IoCompleteRequest(irp, IO_NO_INCREMENT);
     },
     "which is not pending"},
    {"AllocatedIrpCompletedToTheTop",
     [] {
         TestDevice dev(CompleteAtOnce);
         // No completion routine is set, so nothing stops the walk, and an IRP without the host's
         // flag reaches the top.
         PIRP irp = IoAllocateIrp(1, FALSE);
         IoCallDriver(&dev.device, irp);
     },
     "must return STATUS_MORE_PROCESSING_REQUIRED"},
    {"FreeIrpStillPending",
     [] {
         TestDevice dev(PendForever);
         IoFreeIrp(SendIrp(dev));
     },
     "IoFreeIrp of an IRP that is still pending"},
    {"TimerInFreedPool",
     [] {
         auto* timer = static_cast<PKTIMER>(
             ExAllocatePoolWithTag(NonPagedPool, 64, qxkernel::PoolTag("Tmr ")));
         KeInitializeTimer(timer);
         LARGE_INTEGER due;
         // One second ahead, so the timer is still armed when its memory is freed.
         due.QuadPart = -10000000;
         KeSetTimer(timer, due, nullptr);
         ExFreePool(timer);
     },
     "armed timer: its routine would run on freed memory"},
    {"QueuedWorkItemFreed",
     [] {
         DEVICE_OBJECT device{};
         PIO_WORKITEM item = IoAllocateWorkItem(&device);
         IoQueueWorkItem(
             item, [](PDEVICE_OBJECT, PVOID) {}, DelayedWorkQueue, nullptr);
         IoFreeWorkItem(item);
     },
     "IoFreeWorkItem of a work item that is queued"},
    {"PoolFreedTwice",
     [] {
         void* p = ExAllocatePoolWithTag(NonPagedPool, 8, qxkernel::PoolTag("Test"));
         ExFreePool(p);
         // The first free removed the block from the pool table, so the lookup fails before the
         // memory could be released again.
         ExFreePool(p);
     },
     "not allocated pool"},
    {"PagedPoolAtDispatch",
     [] {
         RaiseToDispatch();
         ExAllocatePoolWithTag(PagedPool, 8, qxkernel::PoolTag("Test"));
     },
     "paged pool allocated at DISPATCH_LEVEL"},
    {"FailedAssert",
     [] {
         int pending = 2;
         ASSERT(pending == 0);
     },
     "ASSERT\\(pending == 0\\) at .*kernel_death_test.cpp"},
    {"PoolLeftAtUnload",
     [] {
         ExAllocatePoolWithTag(NonPagedPool, 24, qxkernel::PoolTag("QX51"));
         qxkernel::PoolCheckEmpty("at unload");
     },
     "1 pool blocks \\(24 bytes\\) left at unload:.*'QX51' 24 bytes"},
};

// Found by googletest through the argument's namespace; without it a failing case would be shown
// as raw bytes.
void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

class KernelMisuse : public ::testing::TestWithParam<MisuseCase> {
protected:
    // The threadsafe style starts the test binary afresh for the child instead of going on from a
    // bare fork, which would carry over only the calling thread.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The statement runs in the child alone, so the raised IRQL, held locks and leaked pool of one
// case cannot reach the next.
TEST_P(KernelMisuse, IsAKernelAssertion) {
    // The misuse itself runs one thread at a time, so that what it races with stays put.
    EXPECT_DEATH(
        {
            qxsched::SetMode(qxsched::Mode::Deterministic);
            GetParam().misuse();
        },
        std::string("kernel assertion failed: .*") + GetParam().report);
}

INSTANTIATE_TEST_SUITE_P(Table, KernelMisuse, ::testing::ValuesIn(MISUSES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
