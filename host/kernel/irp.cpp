// IRPs: allocation, IoCallDriver down the stack, completion up it with the completion
// routines, cancellation. The host tracks where each IRP is so that a double completion, a
// completion with nothing pending or freeing an IRP that a lower driver still holds is caught.
#include "kinternal.h"

#include <unordered_set>

namespace qxkernel {
namespace {

// Moves I/O request packets down a driver stack and back up. Sending takes the next stack location
// and calls that driver's dispatch routine; completion walks the locations upward and runs the
// completion routines. A set of live packets, guarded by KernelLock, exposes stale pointers, and
// QxState in each packet records who holds it, so reuse, free and completion check both. Misuse
// ends in Fail, which aborts, whereas a failed allocation comes back as null.
enum IrpState : ULONG {
    IRP_WITH_OWNER = 0x51490001, // allocated or back with its owner, not sent
    IRP_SENT = 0x51490002,       // owned by a driver below
    IRP_COMPLETED = 0x51490003,  // completed; a completion routine kept it
};

enum IrpFlags : ULONG {
    IRP_HOST_THREADED = 1, // built by IoBuildDeviceIoControlRequest: freed at completion
};

constexpr ULONG IRP_TAG = PoolTag("Irp ");

// Callers must hold KernelLock. The set is never destroyed, so it stays usable while static
// objects are torn down at exit.
std::unordered_set<PIRP>& LiveIrps() {
    static auto* irps = new std::unordered_set<PIRP>;
    return *irps;
}

// Compares the address without reading the packet, so it works on a freed pointer. It takes
// KernelLock, which is not recursive, so never call it with that lock held.
bool IsLive(PIRP irp) {
    std::lock_guard<std::mutex> guard(KernelLock());
    return LiveIrps().count(irp) != 0;
}

void CheckLive(PIRP irp, const char* who) {
    if (irp == nullptr || !IsLive(irp))
        Fail("%s of %p, which is not an allocated IRP", who, (void*)irp);
}

KSPIN_LOCK g_cancelLock;

} // namespace
} // namespace qxkernel

using namespace qxkernel;

extern "C" {

void IoInitializeIrp(PIRP irp, USHORT packetSize, CCHAR stackSize) {
    memset(irp, 0, packetSize);
    irp->Type = 6;
    irp->Size = packetSize;
    irp->StackCount = stackSize;
    // Locations count from 1, so stackSize + 1 means that no driver has one yet. With two
    // locations this starts at 3, and two sends bring it to 2 and then 1.
    irp->CurrentLocation = CHAR(stackSize + 1);
    // The locations lie directly behind the header. This points one past the last of them and must
    // not be read until a send has stepped it down.
    irp->Tail.Overlay.CurrentStackLocation =
        reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
    InitializeListHead(&irp->ThreadListEntry);
    irp->QxState = IRP_WITH_OWNER;
}

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
    if (stackSize < 1)
        Fail("IoAllocateIrp with %d stack locations", int(stackSize));
    USHORT size = IoSizeOfIrp(stackSize);
    auto irp = static_cast<PIRP>(PoolAllocate(NonPagedPool, size, IRP_TAG));
    if (irp == nullptr)
        return nullptr;
    IoInitializeIrp(irp, size, stackSize);
    std::lock_guard<std::mutex> guard(KernelLock());
    LiveIrps().insert(irp);
    return irp;
}

void IoReuseIrp(PIRP irp, NTSTATUS status) {
    CheckLive(irp, "IoReuseIrp");
    if (irp->QxState == IRP_SENT)
        Fail("IoReuseIrp of an IRP that is still pending in a lower driver");
    // IoInitializeIrp zeroes the whole packet, so the flags have to be carried across by hand.
    ULONG flags = irp->QxFlags;
    IoInitializeIrp(irp, irp->Size, irp->StackCount);
    irp->QxFlags = flags;
    irp->IoStatus.Status = status;
}

void IoFreeIrp(PIRP irp) {
    CheckLive(irp, "IoFreeIrp");
    if (irp->QxState == IRP_SENT)
        Fail("IoFreeIrp of an IRP that is still pending in a lower driver");
    if (irp->CancelRoutine != nullptr)
        Fail("IoFreeIrp of an IRP with a cancel routine set");
    {
        // The lock must be dropped before PoolFree, which takes it again. Erasing comes first
        // because, once the memory is free, another thread could get the same address and register
        // it, and a late erase would remove that new entry.
        std::lock_guard<std::mutex> guard(KernelLock());
        LiveIrps().erase(irp);
    }
    PoolFree(irp, "IoFreeIrp");
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp) {
    CheckLive(irp, "IoCallDriver");
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        Fail("IoCallDriver above DISPATCH_LEVEL");
    if (deviceObject == nullptr || deviceObject->DriverObject == nullptr)
        Fail("IoCallDriver to a device object without a driver");
    // A fresh IRP with one location stands at 2 and may be sent; after that it stands at 1 and
    // sending it further down fails here.
    if (irp->CurrentLocation <= 1)
        Fail("IoCallDriver with no stack location left (the IRP has %d)", int(irp->StackCount));
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->DeviceObject = deviceObject;
    // Set before the dispatch call because the driver may complete the IRP inside it, and
    // completion insists on IRP_SENT.
    irp->QxState = IRP_SENT;
    if (stack->MajorFunction > IRP_MJ_MAXIMUM_FUNCTION)
        Fail("IoCallDriver with major function %u", unsigned(stack->MajorFunction));
    PDRIVER_DISPATCH dispatch = deviceObject->DriverObject->MajorFunction[stack->MajorFunction];
    if (dispatch == nullptr) {
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        irp->IoStatus.Information = 0;
        // The IRP may be gone after this call, so the status is returned as a constant and not
        // read back from it.
        IofCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return dispatch(deviceObject, irp);
}

void IofCompleteRequest(PIRP irp, CCHAR) {
    CheckLive(irp, "IoCompleteRequest");
    if (irp->QxState == IRP_COMPLETED)
        Fail("double completion of IRP %p", (void*)irp);
    if (irp->QxState != IRP_SENT)
        Fail("completion of IRP %p, which is not pending (never sent)", (void*)irp);
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        Fail("IoCompleteRequest above DISPATCH_LEVEL");
    if (irp->IoStatus.Status == STATUS_PENDING)
        Fail("IoCompleteRequest with STATUS_PENDING");
    if (irp->CancelRoutine != nullptr)
        Fail("IoCompleteRequest of an IRP whose cancel routine is still set");

    // With two locations and the lowest driver completing, the passes handle locations 1 and 2,
    // and the loop ends at 3.
    while (irp->CurrentLocation <= irp->StackCount) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
        // Copied and cleared before the routine runs, since the routine may free the IRP, or
        // resend it and have this location filled again.
        PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        PVOID context = stack->Context;
        UCHAR control = stack->Control;
        stack->CompletionRoutine = nullptr;
        stack->Control = 0;
        IoSkipCurrentIrpStackLocation(irp);
        bool top = irp->CurrentLocation > irp->StackCount;
        // A completion routine is stored in the location below the driver that set it, so its
        // device comes from the location above. An allocator above the top has no location, and
        // its routine gets null.
        PDEVICE_OBJECT upper = top ? nullptr : IoGetCurrentIrpStackLocation(irp)->DeviceObject;
        NTSTATUS status = irp->IoStatus.Status;
        bool invoke =
            routine != nullptr && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                   (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                   (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            // The routine owns the IRP now: it may free, reuse or resend it.
            irp->QxState = IRP_COMPLETED;
            // After STATUS_MORE_PROCESSING_REQUIRED the IRP may already be freed or on its way
            // down again, so nothing here touches it.
            if (routine(upper, irp, context) == STATUS_MORE_PROCESSING_REQUIRED)
                return;
            // Must come before the QxState test, which reads the packet.
            if (!IsLive(irp))
                Fail("a completion routine freed its IRP without returning "
                     "STATUS_MORE_PROCESSING_REQUIRED");
            if (irp->QxState != IRP_COMPLETED)
                Fail("a completion routine resent its IRP without returning "
                     "STATUS_MORE_PROCESSING_REQUIRED");
        } else if (irp->PendingReturned && !top) {
            // With no routine called, the pending mark is passed up here; a routine that is called
            // has to do so itself. At the top there is no location left to mark.
            IoMarkIrpPending(irp);
        }
    }

    irp->QxState = IRP_COMPLETED;
    if (!(irp->QxFlags & IRP_HOST_THREADED))
        Fail("IRP %p from IoAllocateIrp completed to the top: its completion routine must "
             "return STATUS_MORE_PROCESSING_REQUIRED",
             (void*)irp);
    if (irp->UserIosb != nullptr)
        *irp->UserIosb = irp->IoStatus;
    // Read before the IRP is freed, and signalled last: the woken thread may use the status block
    // at once, so that must already be filled in.
    PKEVENT event = irp->UserEvent;
    irp->QxState = IRP_WITH_OWNER;
    IoFreeIrp(irp);
    if (event != nullptr)
        KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

void IoAcquireCancelSpinLock(PKIRQL irql) {
    KeAcquireSpinLock(&g_cancelLock, irql);
}

void IoReleaseCancelSpinLock(KIRQL irql) {
    KeReleaseSpinLock(&g_cancelLock, irql);
}

// TRUE means only that a cancel routine was called, not that the IRP has completed. On FALSE the
// Cancel flag stays set for the driver to notice.
BOOLEAN IoCancelIrp(PIRP irp) {
    CheckLive(irp, "IoCancelIrp");
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    irp->Cancel = TRUE;
    // Swapping in null hands the routine to one taker only, so it cannot be called twice, and
    // completion will find it cleared.
    PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    if (routine == nullptr) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    irp->CancelIrql = irql;
    // The routine releases the cancel spin lock with irp->CancelIrql.
    routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
    return TRUE;
}

// The IRP is returned unsent. Once sent, it is freed by its completion at the top, so the caller
// must not free it then.
PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject,
                                   PVOID inputBuffer, ULONG inputBufferLength, PVOID outputBuffer,
                                   ULONG outputBufferLength, BOOLEAN internalDeviceIoControl,
                                   PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock) {
    if (KeGetCurrentIrql() > PASSIVE_LEVEL)
        Fail("IoBuildDeviceIoControlRequest above PASSIVE_LEVEL");
    PIRP irp = IoAllocateIrp(deviceObject->StackSize, FALSE);
    if (irp == nullptr)
        return nullptr;
    irp->QxFlags |= IRP_HOST_THREADED;
    irp->UserEvent = event;
    irp->UserIosb = ioStatusBlock;
    irp->UserBuffer = outputBuffer;
    // Both buffers are passed on by pointer, uncopied, whatever transfer method the control code
    // names, so they must stay valid until completion.
    irp->AssociatedIrp.SystemBuffer = inputBuffer;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction =
        internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;
    next->Parameters.DeviceIoControl.Type3InputBuffer = inputBuffer;
    return irp;
}

} // extern "C"
