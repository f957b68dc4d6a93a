// The message transport: descriptor pool and lists, the event queues, reads and writes,
// acknowledgement and retransmission, keep-alive, the link tick, record requests and the
// dispatch of received messages.
#include "usb_internal.h"

#include <usbdlib.h>

#include "qx_records.h"
#include "qx_status.h"

namespace {

// Moves messages between the adapter seam and the bulk pipes by passing descriptors from list to
// list. A message to send goes from Free through ToSend to InFlight; a sequenced one then waits in
// AwaitAck, and Done holds finished ones until the send pump returns them to the pool. A read goes
// through Reads and Received to the dispatcher. PostUsbEvent sets event bits and starts one of two
// queues, a work item or a DPC, which run these steps. StateLock orders the sequence decisions,
// and SlotLock guards the single outstanding record request.
constexpr LONG EventBit(int event) {
    return 1L << event;
}
// These events need PASSIVE_LEVEL: a pipe reset submits a synchronous URB, and the tick's deferred
// work may wait for a record request. An event outside this mask runs in the DPC, so its handler
// must not wait.
constexpr LONG QUEUE0_EVENTS =
    EventBit(USB_EVENT_LINK_TICK) | EventBit(USB_EVENT_RESET_IN) | EventBit(USB_EVENT_RESET_OUT);

// ---- Lists ----------------------------------------------------------------------------------

void ListInit(UsbList* list) {
    InitializeListHead(&list->Head);
    list->Count = 0;
    KeInitializeSpinLock(&list->Lock);
}

// The *Locked forms run with the list's lock held (or under StateLock for the lists only the
// sequence logic reorders, which also takes the list lock: see below).
void ListPushTailLocked(UsbList* list, UsbMessageDescriptor* d, UCHAR id) {
    InsertTailList(&list->Head, &d->Link);
    list->Count++;
    d->List = id;
}

void ListPushHeadLocked(UsbList* list, UsbMessageDescriptor* d, UCHAR id) {
    InsertHeadList(&list->Head, &d->Link);
    list->Count++;
    d->List = id;
}

// Returns null on an empty list. The popped descriptor is marked as being in no list, and the
// caller owns it until it is pushed or released.
UsbMessageDescriptor* ListPopHeadLocked(UsbList* list) {
    if (IsListEmpty(&list->Head))
        return nullptr;
    UsbMessageDescriptor* d =
        CONTAINING_RECORD(RemoveHeadList(&list->Head), UsbMessageDescriptor, Link);
    list->Count--;
    d->List = USB_LIST_NONE;
    return d;
}

void ListRemoveLocked(UsbList* list, UsbMessageDescriptor* d) {
    RemoveEntryList(&d->Link);
    list->Count--;
    d->List = USB_LIST_NONE;
}

// The id must match the list: nothing here checks it, and ListRemove relies on the field being
// anything but USB_LIST_NONE while the descriptor is linked.
void ListPushTail(UsbList* list, UsbMessageDescriptor* d, UCHAR id) {
    KIRQL irql;
    KeAcquireSpinLock(&list->Lock, &irql);
    ListPushTailLocked(list, d, id);
    KeReleaseSpinLock(&list->Lock, irql);
}

UsbMessageDescriptor* ListPopHead(UsbList* list) {
    KIRQL irql;
    KeAcquireSpinLock(&list->Lock, &irql);
    UsbMessageDescriptor* d = ListPopHeadLocked(list);
    KeReleaseSpinLock(&list->Lock, irql);
    return d;
}

void ListRemove(UsbList* list, UsbMessageDescriptor* d) {
    KIRQL irql;
    KeAcquireSpinLock(&list->Lock, &irql);
    // A descriptor may reach here without being linked: UsbFeedReceived hands OnRead one that was
    // popped from the pool and never put on Reads. Unlinking it would follow stale links and drive
    // the count below zero.
    if (d->List != USB_LIST_NONE)
        ListRemoveLocked(list, d);
    KeReleaseSpinLock(&list->Lock, irql);
}

// Holds a list's lock for a scope.
class ListLock {
public:
    explicit ListLock(UsbList* list) : list_(list) { KeAcquireSpinLock(&list->Lock, &irql_); }
    ~ListLock() { KeReleaseSpinLock(&list_->Lock, irql_); }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

private:
    UsbList* list_;
    KIRQL irql_;
};

// Guards may nest, as when ApplyAcknowledgement holds StateLock and takes a list lock inside it.
// Scopes end in reverse order, so each guard puts back the IRQL that it saved itself.
class SpinGuard {
public:
    explicit SpinGuard(PKSPIN_LOCK lock) : lock_(lock) { KeAcquireSpinLock(lock, &irql_); }
    ~SpinGuard() { KeReleaseSpinLock(lock_, irql_); }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;

private:
    PKSPIN_LOCK lock_;
    KIRQL irql_;
};

void Count(ULONG* counter) {
    InterlockedIncrement((volatile LONG*)counter);
}

// ---- Descriptors ----------------------------------------------------------------------------

void WriteTimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* d = static_cast<UsbMessageDescriptor*>(context);
    // The flag is set just before the IRP goes down and cleared on completion, so a timer that
    // fires outside that span cancels nothing.
    if (d->Flags & USBMSG_F_IN_PROGRESS) {
        // Marked before the cancel, because completion may run inside IoCancelIrp and OnWrite
        // tells a time-out from other failures by this flag alone.
        InterlockedOr(&d->Flags, USBMSG_F_TIMED_OUT);
        IoCancelIrp(d->Irp);
    }
}

// Allocates a descriptor together with its IRP, and returns null with nothing left behind if
// either fails. The capacity counts payload bytes only; the header lies before Payload, and one
// byte is added so that SendPump can append its filler even to a full payload.
UsbMessageDescriptor* AllocateDescriptor(UsbDeviceContext* usb, ULONG capacity, LONG flags) {
    SIZE_T bytes = offsetof(UsbMessageDescriptor, Payload) + capacity + 1; // + filler byte
    auto* d = static_cast<UsbMessageDescriptor*>(
        ExAllocatePoolWithTag(NonPagedPool, bytes, USB_POOL_TAG));
    if (d == nullptr)
        return nullptr;
    // Only the part before Payload is zeroed; the payload bytes stay undefined until a sender or a
    // transfer fills them.
    RtlZeroMemory(d, offsetof(UsbMessageDescriptor, Payload));
    // The IRP needs a stack location for each driver below. A detached context has no next device
    // to ask and never sends the IRP, so one location will do.
    d->Irp = IoAllocateIrp(usb->Detached ? 1 : usb->NextDevice->StackSize, FALSE);
    if (d->Irp == nullptr) {
        ExFreePoolWithTag(d, USB_POOL_TAG);
        return nullptr;
    }
    d->Context = usb;
    d->Flags = flags;
    d->Capacity = capacity;
    KeInitializeTimer(&d->Timer);
    KeInitializeDpc(&d->TimerDpc, WriteTimerDpc, d);
    return d;
}

void FreeDescriptor(UsbMessageDescriptor* d) {
    KeCancelTimer(&d->Timer);
    KeRemoveQueueDpc(&d->TimerDpc);
    IoFreeIrp(d->Irp);
    ExFreePoolWithTag(d, USB_POOL_TAG);
}

// ---- Event queues ---------------------------------------------------------------------------

void RunEvents(UsbDeviceContext* usb, LONG bits);

// Takes all pending bits in one exchange, so events posted several times before a pass are handled
// once. It goes round until a pass finds none; Armed stays 1 meanwhile, which keeps PostUsbEvent
// from queueing a second run of the same queue.
void RunQueue(UsbDeviceContext* usb, UsbEventQueue* queue) {
    for (;;) {
        LONG bits = InterlockedExchange(&queue->Pending, 0);
        if (bits == 0) {
            // Disarming comes before the second look at Pending. A poster sets its bit first and
            // tests Armed second, so either it finds the queue disarmed and starts it, or this run
            // sees the bit. The exchange back to 1 lets just one of the two carry on.
            InterlockedExchange(&queue->Armed, 0);
            // An event posted between the exchange and the disarm must not be lost.
            if (queue->Pending != 0 && InterlockedExchange(&queue->Armed, 1) == 0)
                continue;
            return;
        }
        RunEvents(usb, bits);
    }
}

void Queue0Worker(PVOID context) {
    auto* usb = static_cast<UsbDeviceContext*>(context);
    RunQueue(usb, &usb->Queue[0]);
}

void Queue1Dpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* usb = static_cast<UsbDeviceContext*>(context);
    RunQueue(usb, &usb->Queue[1]);
}

// ---- Record-request slot --------------------------------------------------------------------

// Under SlotLock.
void ReleaseSlotLocked(UsbDeviceContext* usb) {
    usb->Waiter = FALSE;
    usb->AnswerWanted = FALSE;
    usb->ExpectedType = USB_NO_TYPE;
    usb->Result = KTL_ERR_BUSY;
    usb->TimeoutTicks = 0;
    // The slot is given up after its fields are back to idle values, because a new requester
    // claims SlotBusy by an interlocked exchange without holding SlotLock.
    InterlockedExchange(&usb->SlotBusy, 0);
    KeSetEvent(&usb->SlotFreeEvent, IO_NO_INCREMENT, FALSE);
}

// An outstanding request ends with `result` (a time-out, the device gone): its waiter wakes, or
// the slot is released when nobody waits.
void FailWaitingRequest(UsbDeviceContext* usb, LONG result) {
    SpinGuard guard(&usb->SlotLock);
    // ExpectedType serves as the mark of an unanswered request. Once an answer or a failure has
    // set it to USB_NO_TYPE, later failures change nothing, so the first outcome stands even if
    // the waiter has not run yet.
    if (!usb->SlotBusy || usb->ExpectedType == USB_NO_TYPE)
        return;
    usb->Result = result;
    usb->ExpectedType = USB_NO_TYPE;
    // With a waiter the slot stays busy: RecordRequestOnce still has to read Result, and it
    // releases the slot itself. Without one, nobody else would release it.
    if (usb->Waiter)
        KeSetEvent(&usb->ResponseEvent, IO_NO_INCREMENT, FALSE);
    else
        ReleaseSlotLocked(usb);
}

// ---- Sequence state -------------------------------------------------------------------------

// Under StateLock.
void SequenceResetLocked(UsbDeviceContext* usb) {
    Count(&usb->Counters.SequenceResets);
    // The next writes use the short first-transfer time-out until a good message arrives.
    usb->FirstTransfer = TRUE;
    usb->TicksWithoutAck = 0;
    usb->ConsecutiveTimeouts = 0;
    usb->NextSequence = 0;
    usb->LastSequence = 0;
    usb->Marker = 0;
    usb->AckWait = FALSE;
    usb->Retransmitting = FALSE;
    // Messages not yet sent are dropped, not renumbered. Their release may call the seam's
    // AdjustPendingSends, which therefore can run with StateLock held.
    for (;;) {
        UsbMessageDescriptor* d = ListPopHead(&usb->ToSend);
        if (d == nullptr)
            break;
        UsbReleaseDescriptor(d);
    }
    {
        // The bus still owns these, so they are only marked. OnWrite sees the mark and moves them
        // to Done instead of AwaitAck, where their old sequence numbers would mix with the new
        // numbering.
        ListLock lock(&usb->InFlight);
        for (PLIST_ENTRY e = usb->InFlight.Head.Flink; e != &usb->InFlight.Head; e = e->Flink)
            InterlockedOr(&CONTAINING_RECORD(e, UsbMessageDescriptor, Link)->Flags,
                          USBMSG_F_CANCELLED);
    }
    for (;;) {
        UsbMessageDescriptor* d = ListPopHead(&usb->AwaitAck);
        if (d == nullptr)
            break;
        ListPushTail(&usb->Done, d, USB_LIST_DONE);
    }
}

// Under StateLock: send again from sequence b. The ones before it count as acknowledged; it and
// all after it go back to the front of the to-send list in their order.
void RetransmitFromLocked(UsbDeviceContext* usb, UCHAR b) {
    Count(&usb->Counters.Retransmissions);
    UsbMessageDescriptor* found = nullptr;
    {
        ListLock lock(&usb->AwaitAck);
        for (PLIST_ENTRY e = usb->AwaitAck.Head.Flink; e != &usb->AwaitAck.Head; e = e->Flink) {
            auto* d = CONTAINING_RECORD(e, UsbMessageDescriptor, Link);
            if (d->Sequence == b) {
                found = d;
                break;
            }
        }
    }
    if (found == nullptr) {
        // The adapter asks for a message we no longer hold: restart the numbering (the adapter
        // takes sequence 0 as a restart) and send again whatever still waits for its
        // acknowledgement.
        usb->NextSequence = 0;
        usb->Retransmitting = FALSE;
    } else {
        // LastSequence is the newest number given out, so sending it again ends the
        // retransmission. If 5 to 8 wait and the adapter asks for 6, then 5 goes to Done, the
        // marker is 8, and 6, 7 and 8 are sent again under their old numbers.
        usb->Marker = usb->LastSequence;
        usb->NextSequence = b;
        usb->Retransmitting = TRUE;
    }
    // Move: acknowledged ones (before `found`) to done, the rest to the front of to-send.
    UsbMessageDescriptor* resend[USB_WINDOW_LIMIT + USB_POOL_DESCRIPTORS];
    ULONG count = 0;
    // Without a match every waiting message counts as reached, so all of them are sent again and
    // none is taken as acknowledged.
    BOOLEAN reached = found == nullptr;
    for (;;) {
        UsbMessageDescriptor* d = ListPopHead(&usb->AwaitAck);
        if (d == nullptr)
            break;
        if (d == found)
            reached = TRUE;
        if (!reached) {
            ListPushTail(&usb->Done, d, USB_LIST_DONE);
        } else if (count < sizeof(resend) / sizeof(resend[0])) {
            resend[count++] = d;
        } else {
            UsbReleaseDescriptor(d); // cannot happen: the window is bounded
        }
    }
    // Pushing to the head from the last to the first keeps the original order, ahead of messages
    // that have not been sent yet.
    ListLock lock(&usb->ToSend);
    while (count > 0)
        ListPushHeadLocked(&usb->ToSend, resend[--count], USB_LIST_TO_SEND);
}

// Applies the acknowledge byte of a message from the adapter.
void ApplyAcknowledgement(UsbDeviceContext* usb, UCHAR ack) {
    UCHAR b = ack & USBMSG_ACK_MASK;
    BOOLEAN movedToDone = FALSE;
    {
        SpinGuard state(&usb->StateLock);
        UCHAR n = usb->NextSequence;
        for (;;) {
            UsbMessageDescriptor* d;
            {
                ListLock lock(&usb->AwaitAck);
                // Both breaks leave the outer loop, and the list lock is released on the way out.
                if (IsListEmpty(&usb->AwaitAck.Head))
                    break;
                d = CONTAINING_RECORD(usb->AwaitAck.Head.Flink, UsbMessageDescriptor, Link);
                if (UsbSequenceUnacknowledged(d->Sequence, b, n))
                    break;
                ListRemoveLocked(&usb->AwaitAck, d);
            }
            ListPushTail(&usb->Done, d, USB_LIST_DONE);
            movedToDone = TRUE;
        }
        // While a retransmission runs, further requests are ignored; otherwise each message the
        // adapter sends before it sees the repeated ones could start the run again.
        if ((ack & USBMSG_ACK_RETRANSMIT) && !usb->Retransmitting) {
            // The message in flight is not in AwaitAck yet, so a retransmission now would leave it
            // out and then reuse its number. The request is stored, SendPump holds back new
            // writes, and OnWrite starts the retransmission once nothing is in flight.
            if (usb->InFlight.Count > 0) {
                usb->AckWait = TRUE;
                usb->AckWaitSequence = b;
            } else {
                RetransmitFromLocked(usb, b);
            }
        }
    }
    if (movedToDone)
        PostUsbEvent(usb, USB_EVENT_DONE);
}

// ---- Transfers ------------------------------------------------------------------------------

NTSTATUS SubmitBulk(UsbDeviceContext* usb, UsbMessageDescriptor* d, USBD_PIPE_HANDLE pipe,
                    ULONG length, BOOLEAN in, PIO_COMPLETION_ROUTINE routine) {
    IoReuseIrp(d->Irp, STATUS_SUCCESS);
    RtlZeroMemory(&d->Urb, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER));
    UsbBuildInterruptOrBulkTransferRequest(
        &d->Urb, (USHORT)sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), pipe, d->Buffer, nullptr,
        length,
        in ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK) : USBD_TRANSFER_DIRECTION_OUT,
        nullptr);
    UsbPrepareUrbIrp(d->Irp, &d->Urb, routine, d);
    InterlockedOr(&d->Flags, USBMSG_F_IN_PROGRESS);
    return IoCallDriver(usb->NextDevice, d->Irp);
}

// Ends traffic without waiting, so it may run in a completion routine. The outstanding request is
// failed last, when a woken requester already finds the transport down and does not retry.
void StopOnDeviceGone(UsbDeviceContext* usb) {
    InterlockedExchange(&usb->Running, 0);
    InterlockedExchange(&usb->Usable, 0);
    FailWaitingRequest(usb, KTL_ERR_TIME_OUT);
}

NTSTATUS ReadComplete(PDEVICE_OBJECT, PIRP irp, PVOID context);
NTSTATUS WriteComplete(PDEVICE_OBJECT, PIRP irp, PVOID context);

// Keeps ReadLimit reads posted. The limit test and the push to Reads share one hold of StateLock,
// since the work item and the DPC may both be here and could otherwise post one read too many.
void PostReads(UsbDeviceContext* usb) {
    if (usb->Detached)
        return;
    for (;;) {
        UsbMessageDescriptor* d;
        {
            SpinGuard state(&usb->StateLock);
            if (usb->Stopping || usb->Reads.Count >= usb->ReadLimit)
                return;
            if (!usb->Usable) {
                // The next link tick works out Usable again from Running and Stopping.
                InterlockedExchange(&usb->ReEvaluate, 1);
                return;
            }
            d = ListPopHead(&usb->Free);
            if (d == nullptr) {
                // A one-time brake: after a failed allocation or a failed extra read, one attempt
                // that finds the pool empty gives up and clears the flag. The tick tries again as
                // long as no read is posted.
                if (InterlockedExchange(&usb->NoExtraRead, 0))
                    return;
                d = AllocateDescriptor(usb, USBMSG_READ_BYTES, USBMSG_F_EXTRA);
                if (d == nullptr) {
                    InterlockedExchange(&usb->NoExtraRead, 1);
                    return;
                }
                Count(&usb->Counters.ExtraAllocations);
                InterlockedIncrement(&usb->ExtraOutstanding);
            }
            InterlockedAnd(&d->Flags, USBMSG_F_EXTRA);
            // Linked before it is submitted, because completion may come at once and OnRead takes
            // it off Reads.
            ListPushTail(&usb->Reads, d, USB_LIST_READS);
        }
        SubmitBulk(usb, d, usb->InPipe, USBMSG_READ_BYTES, TRUE, ReadComplete);
    }
}

// Handles one finished read, whether from the bus or from UsbFeedReceived. The descriptor either
// moves to Received or is released, so it must not be used after this call. The outcomes that keep
// the device going post an event for the next read, except those that leave it to the link tick.
void OnRead(UsbMessageDescriptor* d) {
    UsbDeviceContext* usb = d->Context;
    ListRemove(&usb->Reads, d);
    // Tested before the error branches, so a read cancelled by a stop is not taken for a lost
    // device.
    if ((d->Flags & USBMSG_F_CANCELLED) || d->Status == STATUS_CANCELLED) {
        Count(&usb->Counters.ReadsCancelled);
        UsbReleaseDescriptor(d);
        return;
    }
    if (!NT_SUCCESS(d->Status)) {
        Count(&usb->Counters.ReadErrors);
        // The IRP failed while the URB reports success, so the pipe is not blamed and another read
        // is simply posted.
        if (d->UrbStatus == USBD_STATUS_SUCCESS) {
            PostUsbEvent(usb, USB_EVENT_READ);
        } else if (((ULONG)d->UrbStatus & 0xC0000000u) == 0x80000000u &&
                   (d->Flags & USBMSG_F_EXTRA)) {
            // No read event is posted here. The tick finds Reads empty and starts the next read,
            // which slows down repeated failures of reads that needed extra memory.
            InterlockedExchange(&usb->NoExtraRead, 1);
        } else if ((d->UrbStatus == USBD_STATUS_STALL_PID ||
                    d->UrbStatus == USBD_STATUS_ENDPOINT_HALTED) &&
                   usb->Running) {
            // A halted IN endpoint is reset, as a halted OUT one is, and the reads go on after
            // it: giving the device up for one stall left the adapter deaf until it was
            // plugged in again.
            PostUsbEvent(usb, USB_EVENT_RESET_IN);
        } else {
            StopOnDeviceGone(usb);
        }
        UsbReleaseDescriptor(d);
        return;
    }
    if (!usb->Running) {
        UsbReleaseDescriptor(d);
        return;
    }
    UsbReceiveVerdict verdict = UsbJudgeReceived(d->Buffer, d->Transferred, USBMSG_READ_BYTES);
    if (verdict == UsbReceiveVerdict::Good) {
        // The verdict guarantees that this length plus the 10 header bytes fits the 2048-byte read
        // and was really received, so at most 2038 payload bytes are claimed.
        d->PayloadLength = UsbRead16(d->Buffer + 6);
        Count(&usb->Counters.MessagesReceived);
        ListPushTail(&usb->Received, d, USB_LIST_RECEIVED);
        usb->FirstTransfer = FALSE;
        PostUsbEvent(usb, USB_EVENT_READ);
        PostUsbEvent(usb, USB_EVENT_RECEIVED);
        return;
    }
    UsbReleaseDescriptor(d);
    if (verdict == UsbReceiveVerdict::Filler) {
        Count(&usb->Counters.Fillers);
    } else {
        Count(&usb->Counters.DataErrors);
        // A damaged message may have been the awaited answer. Ending the request as timed out lets
        // UsbRecordRequest retry at once instead of waiting out the deadline; download records
        // return the time-out to their caller.
        FailWaitingRequest(usb, KTL_ERR_TIME_OUT);
    }
    PostUsbEvent(usb, USB_EVENT_READ);
}

// The results are copied out of the IRP and URB first, because OnRead may free the descriptor
// together with both. STATUS_MORE_PROCESSING_REQUIRED keeps the I/O manager from finishing an IRP
// that the driver owns and reuses.
NTSTATUS ReadComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* d = static_cast<UsbMessageDescriptor*>(context);
    d->Status = irp->IoStatus.Status;
    d->UrbStatus = d->Urb.UrbHeader.Status;
    d->Transferred = d->Urb.UrbBulkOrInterruptTransfer.TransferBufferLength;
    InterlockedAnd(&d->Flags, ~USBMSG_F_IN_PROGRESS);
    OnRead(d);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Decides where a finished write goes. Under StateLock it is taken off InFlight and, by flags,
// status and kind, sent to Done, to AwaitAck or back to the pool. Setting d to null marks it as
// already placed, so the common step by kind further down skips it.
void OnWrite(UsbMessageDescriptor* d) {
    UsbDeviceContext* usb = d->Context;
    BOOLEAN failed = !NT_SUCCESS(d->Status);
    if (failed)
        FailWaitingRequest(usb, KTL_ERR_TIME_OUT);
    BOOLEAN moreToSend = TRUE;
    {
        SpinGuard state(&usb->StateLock);
        ListRemove(&usb->InFlight, d);
        LONG flags = d->Flags;
        // Cancelled comes before timed out: the sequence reset that set this flag has already
        // restarted the numbering, so the message must not wait for an acknowledgement or count as
        // another time-out.
        if (flags & USBMSG_F_CANCELLED) {
            Count(&usb->Counters.WritesCancelled);
            ListPushTail(&usb->Done, d, USB_LIST_DONE);
            d = nullptr;
        } else if (flags & USBMSG_F_TIMED_OUT) {
            Count(&usb->Counters.WriteTimeouts);
            // The first time-out in a row lets the message go on by its kind, so a sequenced one
            // can still be acknowledged or asked for again. The second puts it in Done and
            // restarts the numbering, which also sets this count back to zero.
            if (++usb->ConsecutiveTimeouts % 2 == 0) {
                ListPushTail(&usb->Done, d, USB_LIST_DONE);
                d = nullptr;
                SequenceResetLocked(usb);
            }
        } else if (failed) {
            Count(&usb->Counters.WriteErrors);
            usb->ConsecutiveTimeouts = 0;
            if (d->UrbStatus == USBD_STATUS_DEV_NOT_RESPONDING ||
                d->UrbStatus == USBD_STATUS_DEVICE_GONE) {
                InterlockedExchange(&usb->Running, 0);
                InterlockedExchange(&usb->Usable, 0);
                ListPushTail(&usb->Done, d, USB_LIST_DONE);
                d = nullptr;
                moreToSend = FALSE;
            } else if (usb->Running && InterlockedExchange(&usb->OutResetRequested, 1) == 0) {
                PostUsbEvent(usb, USB_EVENT_RESET_OUT);
            }
        } else {
            usb->ConsecutiveTimeouts = 0;
            Count(&usb->Counters.MessagesSent);
        }
        if (d != nullptr) {
            if (d->Kind == USBMSG_KIND_SEQUENCED)
                ListPushTail(&usb->AwaitAck, d, USB_LIST_AWAIT_ACK);
            else if (d->Kind == USBMSG_KIND_DATA)
                ListPushTail(&usb->Done, d, USB_LIST_DONE);
            else
                UsbReleaseDescriptor(d);
        }
        // This follows the push to AwaitAck, so the write that has just finished is part of the
        // deferred retransmission.
        if (usb->AckWait && usb->InFlight.Count == 0) {
            usb->AckWait = FALSE;
            RetransmitFromLocked(usb, usb->AckWaitSequence);
        }
    }
    if (moreToSend)
        PostUsbEvent(usb, USB_EVENT_SEND);
}

NTSTATUS WriteComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* d = static_cast<UsbMessageDescriptor*>(context);
    KeCancelTimer(&d->Timer);
    KeRemoveQueueDpc(&d->TimerDpc);
    d->Status = irp->IoStatus.Status;
    d->UrbStatus = d->Urb.UrbHeader.Status;
    InterlockedAnd(&d->Flags, ~USBMSG_F_IN_PROGRESS);
    OnWrite(d);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Gives finished messages back outside StateLock. ListPopHead holds the list lock for one entry at
// a time, so the seam's AdjustPendingSends is not called under it.
void ReleaseDone(UsbDeviceContext* usb) {
    for (;;) {
        UsbMessageDescriptor* d = ListPopHead(&usb->Done);
        if (d == nullptr)
            return;
        UsbReleaseDescriptor(d);
    }
}

// Runs from either event queue: PASSIVE_LEVEL in its work item, DISPATCH_LEVEL in its DPC.
// It submits the bulk OUT transfers and never waits.
void SendPump(UsbDeviceContext* usb) {
    ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL);
    ReleaseDone(usb);
    for (;;) {
        UsbMessageDescriptor* d = nullptr;
        ULONG length = 0;
        LONG timeoutMs = 0;
        {
            SpinGuard state(&usb->StateLock);
            // With a write limit of 1, each completion posts the next send event. A waiting
            // retransmission also stops new writes, which would use up numbers it is about to hand
            // out again.
            if (usb->InFlight.Count >= usb->WriteLimit || usb->AckWait || usb->Stopping)
                return;
            // A full window holds back data messages but lets sequenced and keep-alive ones pass,
            // so the search below may take a message from behind older data.
            BOOLEAN windowFull = usb->AwaitAck.Count + usb->InFlight.Count >= USB_WINDOW_LIMIT;
            {
                ListLock lock(&usb->ToSend);
                for (PLIST_ENTRY e = usb->ToSend.Head.Flink; e != &usb->ToSend.Head; e = e->Flink) {
                    auto* candidate = CONTAINING_RECORD(e, UsbMessageDescriptor, Link);
                    if (!windowFull || candidate->Kind == USBMSG_KIND_SEQUENCED ||
                        candidate->Kind == USBMSG_KIND_KEEPALIVE) {
                        d = candidate;
                        ListRemoveLocked(&usb->ToSend, d);
                        break;
                    }
                }
            }
            if (d == nullptr)
                return;
            if (!usb->Usable) {
                // Nothing can go: this one and every following message are done.
                ListPushTail(&usb->Done, d, USB_LIST_DONE);
                for (;;) {
                    UsbMessageDescriptor* rest = ListPopHead(&usb->ToSend);
                    if (rest == nullptr)
                        break;
                    ListPushTail(&usb->Done, rest, USB_LIST_DONE);
                }
                InterlockedExchange(&usb->ReEvaluate, 1);
                d = nullptr;
            } else {
                // Only sequenced messages use up a number; others carry the current one. With
                // NextSequence at 5, a data message carries 5, the next sequenced one also carries
                // 5 and moves the counter to 6. After 0x7F the counter goes to 1.
                UCHAR sequence = usb->NextSequence;
                if (d->Kind == USBMSG_KIND_SEQUENCED) {
                    usb->LastSequence = sequence;
                    usb->NextSequence = UsbNextSequence(sequence);
                    if (usb->Retransmitting && sequence == usb->Marker)
                        usb->Retransmitting = FALSE;
                }
                d->Sequence = sequence;
                // The header is built at sending, not at queueing, because the sequence is known
                // only now and a message sent again may get a different one.
                UsbBuildHeader(d->Buffer, sequence, d->Kind, (uint16_t)d->PayloadLength);
                length = (ULONG)UsbTransferLength(d->PayloadLength);
                // A payload of 54 bytes makes 64 with its header, exactly one packet, so the
                // length becomes 65 and the extra byte is set to zero. AllocateDescriptor reserves
                // room for it.
                if (length > d->PayloadLength + USBMSG_HEADER_BYTES)
                    d->Payload[d->PayloadLength] = 0;
                // Clears the marks of an earlier sending, such as a time-out, but keeps those that
                // UsbReleaseDescriptor needs.
                InterlockedAnd(&d->Flags, USBMSG_F_EXTRA | USBMSG_F_PENDING_SEND);
                ListPushTail(&usb->InFlight, d, USB_LIST_IN_FLIGHT);
                // The count includes this write. With one in flight, the limit is 1250 ms before
                // the first good message after a start or sequence reset, and 2250 ms after it.
                timeoutMs = 250 * usb->InFlight.Count + (usb->FirstTransfer ? 1000 : 2000);
            }
        }
        if (d == nullptr) {
            ReleaseDone(usb);
            // Called once StateLock has been released. A requester whose message was just given up
            // wakes now instead of at its deadline.
            FailWaitingRequest(usb, KTL_ERR_NO_NIC);
            return;
        }
        if (usb->Detached) {
            d->Status = STATUS_SUCCESS;
            d->UrbStatus = USBD_STATUS_SUCCESS;
            OnWrite(d);
            continue;
        }
        LARGE_INTEGER due;
        // Negative means relative, in units of 100 ns: 1250 ms becomes -12,500,000. The timer
        // starts before the transfer, so completion, however early, finds it set and can cancel
        // it.
        due.QuadPart = -(LONGLONG)timeoutMs * 10000;
        KeSetTimer(&d->Timer, due, &d->TimerDpc);
        SubmitBulk(usb, d, usb->OutPipe, length, FALSE, WriteComplete);
    }
}

// Waits for the bus, so it must run at PASSIVE_LEVEL; the URB can live on the stack because the
// call returns only when it is finished. Without a device or a pipe it reports success and does
// nothing.
NTSTATUS ResetPipe(UsbDeviceContext* usb, USBD_PIPE_HANDLE pipe) {
    if (usb->Detached || pipe == nullptr)
        return STATUS_SUCCESS;
    URB urb;
    RtlZeroMemory(&urb, sizeof(urb));
    urb.UrbHeader.Length = (USHORT)sizeof(struct _URB_PIPE_REQUEST);
    urb.UrbHeader.Function = URB_FUNCTION_RESET_PIPE;
    urb.UrbPipeRequest.PipeHandle = pipe;
    return UsbSubmitUrbSync(usb, &urb);
}

// ---- Received messages ----------------------------------------------------------------------

void Mailbox(UsbDeviceContext* usb, USHORT type, const USHORT* value, USHORT l) {
    if (usb->Seam.MailboxPut != nullptr)
        usb->Seam.MailboxPut(usb->Seam.Adapter, type, value, l);
}

// Returns TRUE when the descriptor was kept (by the waiter or the adapter).
BOOLEAN RxDispatch(UsbDeviceContext* usb, UsbMessageDescriptor* d) {
    // A record is a word L, a type word and L - 1 value words. Receive data goes to the adapter
    // and returns early, so it cannot answer a request. Other records first reach their own seam
    // call, then are matched with the outstanding request, and go to the mailbox unless the waiter
    // keeps them or they are tallies.
    ULONG payloadLength = d->PayloadLength;
    const UCHAR* payload = d->Payload;
    USHORT l = 1;
    USHORT type = USB_NO_TYPE;
    if (payloadLength >= 4) {
        l = UsbRead16(payload);
        type = UsbRead16(payload + 2);
        // Believe L only as far as the message carries it.
        ULONG carried = (payloadLength - 2) / 2;
        if (l > carried) {
            Count(&usb->Counters.DroppedRecords);
            return FALSE;
        }
        // An L of 0 is read as 1, a record without a value, so that the subtraction for valueWords
        // cannot wrap around.
        if (l == 0)
            l = 1;
    } else {
        // No record: it answers the outstanding request, if any, as an empty record.
        SpinGuard guard(&usb->SlotLock);
        if (!usb->SlotBusy || usb->ExpectedType == USB_NO_TYPE)
            return FALSE;
        type = usb->ExpectedType;
    }
    // The record as a word-aligned view: the payload starts at an even offset of the buffer.
    const Ltv* record = reinterpret_cast<const Ltv*>(payload);
    const USHORT* value = record->Value;
    USHORT valueWords = (USHORT)(l - 1);
    BOOLEAN attached = usb->SeamAttached != 0;

    if (type == USB_RX_DATA) {
        if (!attached) {
            Count(&usb->Counters.DroppedNoAdapter);
            return FALSE;
        }
        if (valueWords < 1 || (value[0] & 1))
            return FALSE;
        if (value[0] < USB_RX_STATUS_DIAG_FIRST) {
            // The adapter's return value decides ownership: TRUE means it keeps the descriptor and
            // must release it later.
            if (usb->Seam.AcceptReceivedFrame != nullptr)
                return usb->Seam.AcceptReceivedFrame(usb->Seam.Adapter, d, record);
            return FALSE;
        }
        Mailbox(usb, CFG_QMP_FRAME, value, l);
        return FALSE;
    }

    if (attached) {
        if (type == CFG_LINK_STATUS && valueWords >= 1) {
            usb->LinkStatusWord = value[0];
            if (usb->Seam.LinkStatus != nullptr)
                usb->Seam.LinkStatus(usb->Seam.Adapter, value[0]);
        } else if (type == CFG_SCAN_RESULT_IE) {
            // Covers L, the type and the value: L = 5 gives 12 bytes, two words in front and four
            // value words. The cap bounds what the seam is told to take.
            ULONG bytes = 2u * l + 2u;
            if (usb->Seam.ScanResult != nullptr)
                usb->Seam.ScanResult(usb->Seam.Adapter, record,
                                     bytes < USB_SCAN_RESULT_MAX_BYTES ? bytes
                                                                       : USB_SCAN_RESULT_MAX_BYTES);
        } else if (type == CFG_TALLIES) {
            if (usb->Seam.AddTallies != nullptr)
                usb->Seam.AddTallies(usb->Seam.Adapter, value,
                                     valueWords < USB_TALLY_MAX_WORDS ? valueWords
                                                                      : USB_TALLY_MAX_WORDS);
        }
    }

    BOOLEAN kept = FALSE;
    BOOLEAN response = FALSE;
    {
        SpinGuard guard(&usb->SlotLock);
        USHORT expected = usb->ExpectedType;
        // A put answer matches whatever type is expected. Clearing ExpectedType makes a second
        // answer or a late time-out miss the request.
        if (usb->SlotBusy && expected != USB_NO_TYPE &&
            (type == expected || type == USB_RX_PUT_ANSWER ||
             (expected == CFG_PDA && type == USB_RX_PDA_ANSWER))) {
            response = TRUE;
            usb->Result = KTL_SUCCESS;
            usb->ExpectedType = USB_NO_TYPE;
            if (usb->Waiter) {
                if (usb->AnswerWanted) {
                    // Stored before the event is set, under the same lock, so the woken waiter
                    // finds it. The waiter then owns the descriptor and releases it in
                    // RecordRequestOnce.
                    usb->Response = d;
                    kept = TRUE;
                }
                KeSetEvent(&usb->ResponseEvent, IO_NO_INCREMENT, FALSE);
            } else {
                ReleaseSlotLocked(usb);
            }
        }
    }
    if (kept)
        return TRUE;
    if (!attached) {
        if (!response)
            Count(&usb->Counters.DroppedNoAdapter);
        return FALSE;
    }
    if (type != CFG_TALLIES)
        Mailbox(usb, type, value, l);
    return FALSE;
}

void ProcessReceived(UsbDeviceContext* usb) {
    for (;;) {
        UsbMessageDescriptor* d = ListPopHead(&usb->Received);
        if (d == nullptr)
            return;
        {
            SpinGuard state(&usb->StateLock);
            // A good message of whatever kind shows that the adapter is alive, so the count
            // towards a sequence reset starts again even if nothing is acknowledged.
            usb->TicksWithoutAck = 0;
        }
        // The acknowledgement is applied before dispatch and for each message, keep-alives
        // included. Only data kinds carry records to dispatch. Good messages alone reach this
        // list, so the header bytes are there.
        ApplyAcknowledgement(usb, d->Buffer[3]);
        BOOLEAN kept = FALSE;
        if (d->Buffer[4] == USBMSG_KIND_DATA)
            kept = RxDispatch(usb, d);
        if (!kept)
            UsbReleaseDescriptor(d);
    }
}

// ---- The link tick --------------------------------------------------------------------------

void RequestTimeoutTick(UsbDeviceContext* usb) {
    SpinGuard guard(&usb->SlotLock);
    // A count of zero means that no tick deadline is running. From 6, the request fails on the
    // sixth tick; this is the only deadline for requests sent above PASSIVE_LEVEL, which have no
    // waiter.
    if (!usb->SlotBusy || usb->ExpectedType == USB_NO_TYPE || usb->TimeoutTicks <= 0)
        return;
    if (--usb->TimeoutTicks > 0)
        return;
    Count(&usb->Counters.RequestTimeouts);
    usb->Result = KTL_ERR_TIME_OUT;
    usb->ExpectedType = USB_NO_TYPE;
    if (usb->Waiter)
        KeSetEvent(&usb->ResponseEvent, IO_NO_INCREMENT, FALSE);
    else
        ReleaseSlotLocked(usb);
}

// Runs in the work item at PASSIVE_LEVEL. It restores Usable if asked, restarts reads that have
// stopped, watches for missing acknowledgements and counts down the request deadline. The
// adapter's own work comes last, since it may block on requests.
void LinkTick(UsbDeviceContext* usb) {
    LONG tick = InterlockedIncrement(&usb->Ticks);
    if (InterlockedExchange(&usb->ReEvaluate, 0))
        InterlockedExchange(&usb->Usable, usb->Running && !usb->Stopping);
    // Every fourth tick the total length of four lists is passed, read without their locks and so
    // only a hint. UsbReleaseDescriptor uses the same callback with -1 for one finished message.
    if (tick % 4 == 0 && usb->Seam.AdjustPendingSends != nullptr && usb->SeamAttached)
        usb->Seam.AdjustPendingSends(usb->Seam.Adapter, usb->Done.Count + usb->AwaitAck.Count +
                                                            usb->InFlight.Count +
                                                            usb->ToSend.Count);
    if (usb->Reads.Count == 0 && !usb->Stopping)
        PostUsbEvent(usb, USB_EVENT_READ);
    BOOLEAN keepAlive = FALSE;
    {
        SpinGuard state(&usb->StateLock);
        // Silence counts only while something waits for acknowledgement. Ticks 4, 8 and so on up
        // to 36 ask for a keep-alive, and tick 40, after 10 seconds at 250 ms each, restarts the
        // numbering.
        if (usb->AwaitAck.Count > 0) {
            usb->TicksWithoutAck++;
            if (usb->TicksWithoutAck >= USB_RESET_AFTER_TICKS)
                SequenceResetLocked(usb);
            else if (usb->TicksWithoutAck % 4 == 0)
                keepAlive = TRUE;
        }
    }
    // Queued after StateLock is released; only the decision needs the lock.
    if (keepAlive)
        UsbQueueKeepAlive(usb);
    RequestTimeoutTick(usb);
    if (usb->SeamAttached && usb->Seam.LinkTickWork != nullptr)
        usb->Seam.LinkTickWork(usb->Seam.Adapter);
}

void RunEvents(UsbDeviceContext* usb, LONG bits) {
    if (bits & EventBit(USB_EVENT_LINK_TICK))
        LinkTick(usb);
    if ((bits & EventBit(USB_EVENT_RESET_IN)) && usb->Running)
        ResetPipe(usb, usb->InPipe);
    if (bits & EventBit(USB_EVENT_RESET_OUT)) {
        if (usb->Running)
            ResetPipe(usb, usb->OutPipe);
        // Cleared after the reset and even when it is skipped. Left at 1, it would keep OnWrite
        // from ever asking for another reset.
        InterlockedExchange(&usb->OutResetRequested, 0);
    }
    // Any event other than the tick ends in the same steps, so resets need no event of their own
    // to resume traffic. Reads are posted before received messages are handled, which keeps the
    // pipe busy during dispatch.
    if (bits & ~EventBit(USB_EVENT_LINK_TICK)) {
        PostReads(usb);
        if (bits & EventBit(USB_EVENT_RECEIVED))
            ProcessReceived(usb);
        SendPump(usb);
    }
}

} // namespace

// ---- Public ---------------------------------------------------------------------------------

void PostUsbEvent(UsbDeviceContext* usb, int event) {
    int index = (EventBit(event) & QUEUE0_EVENTS) ? 0 : 1;
    UsbEventQueue* queue = &usb->Queue[index];
    // The bit is set before Armed is tested; RunQueue disarms and then looks at the bits again. In
    // the opposite order an event could fall between the two and wait for the next post.
    InterlockedOr(&queue->Pending, EventBit(event));
    if (usb->Detached)
        return; // run by the caller (UsbFeedReceived)
    if (InterlockedExchange(&queue->Armed, 1) != 0)
        return;
    if (index == 0)
        ExQueueWorkItem(&queue->WorkItem, DelayedWorkQueue);
    else
        KeInsertQueueDpc(&queue->Dpc, nullptr, nullptr);
}

namespace {

// Passes null through, so callers can wrap an allocation directly. Kind is zero until
// UsbQueueMessage or the keep-alive sets it.
UsbMessageDescriptor* Prepared(UsbMessageDescriptor* d, ULONG payloadLength) {
    if (d == nullptr)
        return nullptr;
    InterlockedAnd(&d->Flags, USBMSG_F_EXTRA);
    d->PayloadLength = payloadLength;
    d->Kind = 0;
    return d;
}

UsbMessageDescriptor* AllocateExtra(UsbDeviceContext* usb, ULONG payloadLength) {
    // The header stores the payload length in 16 bits, so a longer message could not be described.
    if (payloadLength > 0xFFFF)
        return nullptr;
    UsbMessageDescriptor* d = AllocateDescriptor(
        usb,
        payloadLength > USBMSG_PAYLOAD_CAPACITY ? payloadLength : (ULONG)USBMSG_PAYLOAD_CAPACITY,
        USBMSG_F_EXTRA);
    if (d == nullptr)
        return nullptr;
    Count(&usb->Counters.ExtraAllocations);
    InterlockedIncrement(&usb->ExtraOutstanding);
    return d;
}

} // namespace

// Tries the pool first and allocates only if allowed. Null means that the pool is empty, the
// payload exceeds 2048 bytes without leave to allocate, or memory ran out. The payload is not
// cleared.
UsbMessageDescriptor* UsbTakeDescriptor(UsbDeviceContext* usb, ULONG payloadLength,
                                        BOOLEAN mayAllocate) {
    if (usb == nullptr)
        return nullptr;
    UsbMessageDescriptor* d = nullptr;
    if (payloadLength <= USBMSG_PAYLOAD_CAPACITY)
        d = ListPopHead(&usb->Free);
    if (d == nullptr && mayAllocate)
        d = AllocateExtra(usb, payloadLength);
    return Prepared(d, payloadLength);
}

UsbMessageDescriptor* UsbAllocateDescriptor(UsbDeviceContext* usb, ULONG payloadLength) {
    if (usb == nullptr)
        return nullptr;
    return Prepared(AllocateExtra(usb, payloadLength), payloadLength);
}

void UsbReleaseDescriptor(UsbMessageDescriptor* d) {
    UsbDeviceContext* usb = d->Context;
    // The old flags come back from the same step that clears them, so a pending send is reported
    // once. The descriptor must be in no list here, and an extra one is freed at once.
    LONG flags = InterlockedAnd(&d->Flags, USBMSG_F_EXTRA);
    if ((flags & USBMSG_F_PENDING_SEND) && usb->SeamAttached &&
        usb->Seam.AdjustPendingSends != nullptr)
        usb->Seam.AdjustPendingSends(usb->Seam.Adapter, -1);
    if (flags & USBMSG_F_EXTRA) {
        InterlockedDecrement(&usb->ExtraOutstanding);
        FreeDescriptor(d);
        return;
    }
    ListPushTail(&usb->Free, d, USB_LIST_FREE);
}

// IRQL <= DISPATCH_LEVEL: the message is queued and the send pump posted, nothing waits.
NTSTATUS UsbQueueMessage(UsbMessageDescriptor* d, UCHAR kind) {
    ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL);
    UsbDeviceContext* usb = d->Context;
    if (!usb->Running) {
        UsbReleaseDescriptor(d);
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    if (!usb->Usable) {
        UsbReleaseDescriptor(d);
        return STATUS_CONNECTION_DISCONNECTED;
    }
    d->Kind = kind;
    ListPushTail(&usb->ToSend, d, USB_LIST_TO_SEND);
    PostUsbEvent(usb, USB_EVENT_SEND);
    return STATUS_PENDING;
}

void UsbQueueKeepAlive(UsbDeviceContext* usb) {
    if (!usb->Usable || !usb->Running)
        return;
    UsbMessageDescriptor* d = UsbTakeDescriptor(usb, 0, TRUE);
    if (d == nullptr)
        return;
    d->Kind = USBMSG_KIND_KEEPALIVE;
    {
        ListLock lock(&usb->ToSend);
        // Goes ahead of waiting messages and passes a full window, since its purpose is to draw
        // out an answer with an acknowledgement when traffic is stuck.
        ListPushHeadLocked(&usb->ToSend, d, USB_LIST_TO_SEND);
    }
    Count(&usb->Counters.KeepAlives);
    PostUsbEvent(usb, USB_EVENT_SEND);
}

void UsbSequenceReset(UsbDeviceContext* usb) {
    SpinGuard state(&usb->StateLock);
    SequenceResetLocked(usb);
}

void UsbFailOutstandingRequest(UsbDeviceContext* usb) {
    if (usb != nullptr)
        FailWaitingRequest(usb, KTL_ERR_TIME_OUT);
}

void UsbDelayMs(ULONG ms) {
    LARGE_INTEGER interval;
    interval.QuadPart = -(LONGLONG)ms * 10000;
    // The thread sleeps, so this must not be called at DISPATCH_LEVEL or with a spin lock held.
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

namespace {

// Queues the request record {L = count + 1, type, value} as a sequenced message.
void SendRequest(UsbDeviceContext* usb, UsbMessageDescriptor* d, USHORT type, const USHORT* value,
                 ULONG count) {
    // The descriptor must hold 4 + 2 * count bytes. The largest request, 1020 words, takes 2044
    // and so fits a pooled descriptor.
    UsbWrite16(d->Payload, (USHORT)(count + 1));
    UsbWrite16(d->Payload + 2, type);
    if (count > 0)
        RtlCopyMemory(d->Payload + 4, value, 2 * count);
    if (UsbQueueMessage(d, USBMSG_KIND_SEQUENCED) != STATUS_PENDING)
        FailWaitingRequest(usb, KTL_ERR_NO_NIC);
}

// One attempt of a record request at PASSIVE_LEVEL.
int RecordRequestOnce(UsbDeviceContext* usb, USHORT type, const USHORT* value, ULONG count,
                      Ltv* answer) {
    ULONG payloadLength = 2 * (count + 1) + 2;
    // Taken before the slot, so an empty pool fails without holding up other requesters.
    // UsbRecordRequest does not retry this busy result.
    UsbMessageDescriptor* d = UsbTakeDescriptor(usb, payloadLength, FALSE);
    if (d == nullptr)
        return KTL_ERR_BUSY;
    // The event wakes a single waiter and another thread may still win the exchange, so the loop
    // tries again. The 250 ms limit also lets it notice that the transport has gone down.
    while (InterlockedExchange(&usb->SlotBusy, 1) != 0) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -(LONGLONG)USB_TICK_MS * 10000;
        KeWaitForSingleObject(&usb->SlotFreeEvent, Executive, KernelMode, FALSE, &timeout);
        if (!usb->Usable || !usb->Running) {
            UsbReleaseDescriptor(d);
            return KTL_ERR_NO_NIC;
        }
    }
    {
        // The request is armed before the message is queued, as its answer may arrive before
        // SendRequest returns. Clearing the event removes a signal left by an earlier request
        // whose wait ran out just as its answer came.
        SpinGuard guard(&usb->SlotLock);
        usb->Waiter = TRUE;
        usb->AnswerWanted = answer != nullptr;
        usb->ExpectedType = type;
        usb->Result = KTL_ERR_BUSY;
        usb->TimeoutTicks = USB_REQUEST_TICKS;
        usb->Response = nullptr;
        KeClearEvent(&usb->ResponseEvent);
    }
    if (type >= CFG_DOWNLOAD_FIRST && type <= CFG_DOWNLOAD_LAST)
        UsbDelayMs(1);
    SendRequest(usb, d, type, value, count);

    // The answer is waited for with a deadline of its own: the link tick that counts request
    // time-outs may be the very worker that waits here (its deferred work makes requests), and
    // a lost answer must still time out after six ticks.
    LARGE_INTEGER timeout;
    timeout.QuadPart = -(LONGLONG)(USB_REQUEST_TICKS * USB_TICK_MS) * 10000;
    NTSTATUS wait =
        KeWaitForSingleObject(&usb->ResponseEvent, Executive, KernelMode, FALSE, &timeout);
    int result;
    UsbMessageDescriptor* response;
    {
        SpinGuard guard(&usb->SlotLock);
        // The wait may run out at the moment the answer arrives. If ExpectedType is already
        // cleared, an outcome has been recorded and stands instead of the time-out.
        if (wait == STATUS_TIMEOUT && usb->ExpectedType != USB_NO_TYPE) {
            Count(&usb->Counters.RequestTimeouts);
            usb->Result = KTL_ERR_TIME_OUT;
            usb->ExpectedType = USB_NO_TYPE;
        }
        result = usb->Result;
        response = usb->Response;
        usb->Response = nullptr;
    }
    // On entry answer->L is the caller's capacity in words, type included; on return it is the
    // length delivered. It is changed only after a successful exchange, so a retry after a
    // time-out still sees the capacity.
    if (result == KTL_SUCCESS && answer != nullptr && response != nullptr) {
        USHORT l = 1;
        ULONG carriedWords = 0;
        if (response->PayloadLength >= 4) {
            l = UsbRead16(response->Payload);
            carriedWords = (response->PayloadLength - 4) / 2;
            answer->T = UsbRead16(response->Payload + 2);
        } else {
            answer->T = type;
        }
        if (l < 1)
            l = 1;
        if (l - 1u > carriedWords)
            l = (USHORT)(carriedWords + 1);
        USHORT capacity = answer->L;
        // A short buffer gets the part that fits and KTL_ERR_LEN. With room for L = 3 and an
        // answer of L = 5, two value words are copied and L becomes 3.
        if (capacity < l) {
            result = KTL_ERR_LEN;
            l = capacity < 1 ? 1 : capacity;
        }
        answer->L = l;
        if (l > 1)
            RtlCopyMemory(answer->Value, response->Payload + 4, 2u * (l - 1));
    }
    if (response != nullptr)
        UsbReleaseDescriptor(response);
    {
        // Released last, after the response has been taken and copied, so the next request cannot
        // overwrite the slot's fields before they are read.
        SpinGuard guard(&usb->SlotLock);
        ReleaseSlotLocked(usb);
    }
    return result;
}

} // namespace

// IRQL <= DISPATCH_LEVEL. At PASSIVE_LEVEL it waits for the answer (and for the slot); above
// it only a request that wants no answer goes, and the slot is released by the response or the
// time-out.
int UsbRecordRequest(UsbDeviceContext* usb, USHORT type, const USHORT* value, ULONG count,
                     Ltv* answer) {
    ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL);
    if (usb == nullptr || !usb->Usable || !usb->Running || usb->Stopping)
        return KTL_ERR_NO_NIC;
    if (type == CFG_PCI_INFO_STRCT)
        return KTL_ERR_NO_NIC;
    if (count > USB_MAX_RECORD_WORDS)
        return KTL_ERR_LEN;
    // Above PASSIVE_LEVEL nothing may wait: a wanted answer, an empty pool or a busy slot returns
    // KTL_ERR_BUSY. KTL_SUCCESS says only that the request was handed on, not that the adapter
    // answered.
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        if (answer != nullptr)
            return KTL_ERR_BUSY;
        UsbMessageDescriptor* d = UsbTakeDescriptor(usb, 2 * (count + 1) + 2, FALSE);
        if (d == nullptr)
            return KTL_ERR_BUSY;
        if (InterlockedExchange(&usb->SlotBusy, 1) != 0) {
            UsbReleaseDescriptor(d);
            return KTL_ERR_BUSY;
        }
        {
            SpinGuard guard(&usb->SlotLock);
            usb->Waiter = FALSE;
            usb->AnswerWanted = FALSE;
            usb->ExpectedType = type;
            usb->Result = KTL_ERR_BUSY;
            usb->TimeoutTicks = USB_REQUEST_TICKS;
        }
        SendRequest(usb, d, type, value, count);
        return KTL_SUCCESS;
    }
    // Repeats a timed-out request with a new descriptor each time. Starting with the shared
    // counter at zero, five time-outs each lead to another attempt and the sixth returns; a result
    // other than a time-out sets the counter back.
    for (;;) {
        if (!usb->Usable || !usb->Running || usb->Stopping)
            return KTL_ERR_NO_NIC;
        int result = RecordRequestOnce(usb, type, value, count, answer);
        if (result != KTL_ERR_TIME_OUT) {
            InterlockedExchange(&usb->RetryCounter, 0);
            return result;
        }
        if (type >= CFG_DOWNLOAD_START_ADDRESS && type <= CFG_DOWNLOAD_END) {
            // An image record carries no offset: sent again, or retransmitted behind a new
            // message at the bridge's request, a block the card may already hold is written
            // twice. The download starts over instead; the sequence state is reset so the copy
            // still waiting for its acknowledgement never reaches the card behind that start.
            InterlockedIncrement(&usb->RetryCounter);
            if (usb->Running && !usb->Stopping)
                UsbSequenceReset(usb);
            return KTL_ERR_TIME_OUT;
        }
        // The counter is shared by all requests: once past its limit every further time-out
        // returns at once until some request gets another result.
        if (InterlockedIncrement(&usb->RetryCounter) - 1 > 4)
            return KTL_ERR_TIME_OUT;
    }
}

// ---- Pool, lifecycle helpers ----------------------------------------------------------------

void UsbInitializeTransport(UsbDeviceContext* usb) {
    KeInitializeEvent(&usb->NotifyEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&usb->ResponseEvent, SynchronizationEvent, FALSE);
    KeInitializeEvent(&usb->SlotFreeEvent, SynchronizationEvent, FALSE);
    ListInit(&usb->Free);
    ListInit(&usb->ToSend);
    ListInit(&usb->InFlight);
    ListInit(&usb->AwaitAck);
    ListInit(&usb->Done);
    ListInit(&usb->Reads);
    ListInit(&usb->Received);
    KeInitializeSpinLock(&usb->StateLock);
    KeInitializeSpinLock(&usb->SlotLock);
    usb->ReadLimit = USB_READ_LIMIT;
    usb->WriteLimit = USB_WRITE_LIMIT;
    usb->ExpectedType = USB_NO_TYPE;
    usb->Result = KTL_ERR_BUSY;
    usb->FirstTransfer = TRUE;
    ExInitializeWorkItem(&usb->Queue[0].WorkItem, Queue0Worker, usb);
    KeInitializeDpc(&usb->Queue[1].Dpc, Queue1Dpc, usb);
}

NTSTATUS UsbAllocatePool(UsbDeviceContext* usb) {
    for (ULONG i = 0; i < USB_POOL_DESCRIPTORS; i++) {
        UsbMessageDescriptor* d = AllocateDescriptor(usb, USBMSG_PAYLOAD_CAPACITY, 0);
        if (d == nullptr) {
            // Frees the descriptors made so far, so the caller has only the context to clean up.
            UsbFreePool(usb);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        ListPushTail(&usb->Free, d, USB_LIST_FREE);
    }
    return STATUS_SUCCESS;
}

void UsbFreePool(UsbDeviceContext* usb) {
    // InFlight and Reads are left out because the bus may still own their IRPs; UsbStopTransport
    // has to empty them before this. Descriptors are freed directly, without the seam's
    // AdjustPendingSends.
    UsbList* lists[] = {&usb->Free, &usb->ToSend, &usb->Done, &usb->AwaitAck, &usb->Received};
    for (UsbList* list : lists) {
        for (;;) {
            UsbMessageDescriptor* d = ListPopHead(list);
            if (d == nullptr)
                break;
            FreeDescriptor(d);
        }
    }
}

// Waits at most about 2 seconds, 200 rounds of 10 ms, and returns without saying whether the
// queues became idle.
void UsbWaitQueuesIdle(UsbDeviceContext* usb) {
    for (int i = 0; i < 200 && (usb->Queue[0].Armed || usb->Queue[1].Armed); i++)
        UsbDelayMs(10);
}

void UsbStopTransport(UsbDeviceContext* usb) {
    // Fail any outstanding request, again every 150 ms until none is outstanding.
    for (int i = 0; i < 20; i++) {
        FailWaitingRequest(usb, KTL_ERR_TIME_OUT);
        if (!usb->SlotBusy)
            break;
        UsbDelayMs(150);
    }
    // New messages are refused from here on, and Stopping keeps queue runs from posting reads or
    // writes, so the lists drained below do not fill again.
    InterlockedExchange(&usb->Usable, 0);
    InterlockedExchange(&usb->Running, 0);
    InterlockedExchange(&usb->Stopping, 1);
    UsbSequenceReset(usb);
    // Cancel the writes in flight and the posted reads, and wait for them.
    UsbList* lists[] = {&usb->InFlight, &usb->Reads};
    for (UsbList* list : lists) {
        {
            ListLock lock(list);
            for (PLIST_ENTRY e = list->Head.Flink; e != &list->Head; e = e->Flink) {
                auto* d = CONTAINING_RECORD(e, UsbMessageDescriptor, Link);
                InterlockedOr(&d->Flags, USBMSG_F_CANCELLED);
                IoCancelIrp(d->Irp);
            }
        }
        // Each list gets up to half a second for its completions, which take the descriptors off
        // as they run.
        for (int i = 0; i < 50 && list->Count > 0; i++)
            UsbDelayMs(10);
    }
    UsbWaitQueuesIdle(usb);
    // Cancelled writes and messages that were waiting for acknowledgement ended up in Done, and
    // this last pass returns them to the pool.
    ReleaseDone(usb);
}

void UsbResetPipes(UsbDeviceContext* usb) {
    ResetPipe(usb, usb->InPipe);
    ResetPipe(usb, usb->OutPipe);
}

void UsbAttachAdapter(UsbDeviceContext* usb, const UsbAdapterSeam* seam) {
    if (seam != nullptr) {
        // The copy is complete before the flag is set, because readers test the flag first.
        // Detaching clears only the flag and leaves the old pointers in place.
        usb->Seam = *seam;
        InterlockedExchange(&usb->SeamAttached, 1);
    } else {
        InterlockedExchange(&usb->SeamAttached, 0);
    }
}

// Takes no locks, so the values come from slightly different moments and their sum need not match
// the number of descriptors.
void UsbQueryTransportState(UsbDeviceContext* usb, UsbTransportState* state) {
    RtlZeroMemory(state, sizeof(*state));
    state->Running = usb->Running != 0;
    state->Usable = usb->Usable != 0;
    state->Stopping = usb->Stopping != 0;
    state->NextSequence = usb->NextSequence;
    state->Free = usb->Free.Count;
    state->ToSend = usb->ToSend.Count;
    state->InFlight = usb->InFlight.Count;
    state->AwaitingAck = usb->AwaitAck.Count;
    state->Done = usb->Done.Count;
    state->ReadsPosted = usb->Reads.Count;
    state->Received = usb->Received.Count;
    state->TicksWithoutAck = usb->TicksWithoutAck;
    state->RetryCounter = usb->RetryCounter;
    state->Ticks = (ULONG)usb->Ticks;
    state->Counters = usb->Counters;
}

// ---- Detached context -----------------------------------------------------------------------

UsbDeviceContext* UsbCreateDetachedContext(void* adapter) {
    auto* usb = static_cast<UsbDeviceContext*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(UsbDeviceContext), USB_POOL_TAG));
    if (usb == nullptr)
        return nullptr;
    RtlZeroMemory(usb, sizeof(*usb));
    usb->Adapter = adapter;
    usb->Detached = 1;
    UsbInitializeTransport(usb);
    if (!NT_SUCCESS(UsbAllocatePool(usb))) {
        ExFreePoolWithTag(usb, USB_POOL_TAG);
        return nullptr;
    }
    usb->Running = 1;
    usb->Usable = 1;
    return usb;
}

// Nothing has to be waited for, since a detached context queues no work item or DPC and sends no
// IRP. Descriptors the adapter kept must be released first, because they are in none of the lists
// and point back to this context.
void UsbFreeDetachedContext(UsbDeviceContext* usb) {
    usb->Running = 0;
    usb->Usable = 0;
    UsbFreePool(usb);
    ExFreePoolWithTag(usb, USB_POOL_TAG);
}

// Passes one message through the same checks and dispatch as a bus read, then runs the events it
// posted in the caller's thread. An empty pool also returns BadLength, before the data is looked
// at.
UsbReceiveVerdict UsbFeedReceived(UsbDeviceContext* usb, const UCHAR* data, ULONG length) {
    UsbMessageDescriptor* d = UsbTakeDescriptor(usb, USBMSG_READ_BYTES, FALSE);
    if (d == nullptr)
        return UsbReceiveVerdict::BadLength;
    ULONG copy = length < USBMSG_READ_BYTES ? length : (ULONG)USBMSG_READ_BYTES;
    RtlCopyMemory(d->Buffer, data, copy);
    // Judged here as well because OnRead may release the descriptor and does not report its
    // verdict.
    UsbReceiveVerdict verdict = UsbJudgeReceived(d->Buffer, length, USBMSG_READ_BYTES);
    d->Status = STATUS_SUCCESS;
    d->UrbStatus = USBD_STATUS_SUCCESS;
    d->Transferred = length; // may claim more than the buffer: the checks must refuse it
    OnRead(d);
    // Run what the read posted, as the queues would.
    for (int i = 0; i < 4; i++) {
        // Tick and pipe reset events are taken from queue 0 and dropped. Handling may post more
        // events, so there are up to four passes; what is left stays pending for the next call.
        LONG bits = InterlockedExchange(&usb->Queue[1].Pending, 0) |
                    (InterlockedExchange(&usb->Queue[0].Pending, 0) & ~QUEUE0_EVENTS);
        if (bits == 0)
            break;
        RunEvents(usb, bits);
    }
    return verdict;
}
