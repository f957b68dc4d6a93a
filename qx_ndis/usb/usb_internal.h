// The USB device context and the helpers the device start and the transport share.
#pragma once
#include "usb_transport.h"

#include <stddef.h>

constexpr ULONG USB_POOL_TAG = 'Q' | 'X' << 8 | '5' << 16 | '1' << 24; // "QX51"
constexpr ULONG USB_POOL_DESCRIPTORS = 35;
constexpr LONG USB_READ_LIMIT = 1;
constexpr LONG USB_WRITE_LIMIT = 1;
constexpr LONG USB_WINDOW_LIMIT = 50;      // awaiting acknowledgement + in flight
constexpr LONG USB_RESET_AFTER_TICKS = 40; // ticks without acknowledgement
constexpr LONG USB_REQUEST_TICKS = 6;      // ticks before a record request times out
constexpr ULONG USB_TICK_MS = 250;
constexpr USHORT USB_NO_TYPE = 0xFFFF;
constexpr ULONG USB_MAX_RECORD_WORDS = 1020;

static_assert(offsetof(UsbMessageDescriptor, Payload) ==
              offsetof(UsbMessageDescriptor, Buffer) + USBMSG_HEADER_BYTES);

enum UsbListId : UCHAR {
    USB_LIST_NONE = 0,
    USB_LIST_FREE,
    USB_LIST_TO_SEND,
    USB_LIST_IN_FLIGHT,
    USB_LIST_AWAIT_ACK,
    USB_LIST_DONE,
    USB_LIST_READS,
    USB_LIST_RECEIVED,
};

struct UsbList {
    LIST_ENTRY Head;
    LONG Count; // under Lock (read without it only as a hint)
    KSPIN_LOCK Lock;
};

struct UsbEventQueue {
    volatile LONG Pending;    // event bits
    volatile LONG Armed;      // worker queued or running
    WORK_QUEUE_ITEM WorkItem; // queue 0
    KDPC Dpc;                 // queue 1
};

// Device information kept in the context: the device descriptor, its ids, and the controller's
// identity and range records from vendor descriptor 0x42.
struct UsbDeviceInfo {
    USB_DEVICE_DESCRIPTOR Device;
    USHORT VendorId;
    USHORT ProductId;
    USHORT Release;
    USHORT RecordBytes;
    UCHAR Records[252];
    UCHAR Reserved[420 - 18 - 8 - 252];
};
static_assert(sizeof(UsbDeviceInfo) == 420);

struct UsbDeviceContext {
    PDEVICE_OBJECT PhysicalDevice;
    PDEVICE_OBJECT NextDevice;
    void* Adapter;
    UsbAdapterSeam Seam;
    volatile LONG SeamAttached;

    KEVENT NotifyEvent;   // notification: outstanding vendor requests done
    KEVENT ResponseEvent; // synchronization: the record request's answer (or its failure)
    KEVENT SlotFreeEvent; // synchronization: the record-request slot became free

    UsbDeviceInfo Info;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_PIPE_HANDLE InPipe;
    USBD_PIPE_HANDLE OutPipe;

    volatile LONG Running;
    volatile LONG Usable;
    volatile LONG Stopping;
    volatile LONG ReEvaluate; // a send or read found the transport unusable
    volatile LONG Detached;   // no device: the fuzzing and test context
    NTSTATUS StartFailure;

    UsbList Free, ToSend, InFlight, AwaitAck, Done, Reads, Received;
    LONG ReadLimit;
    LONG WriteLimit;

    // Sequence state, under StateLock.
    KSPIN_LOCK StateLock;
    UCHAR NextSequence;
    UCHAR LastSequence; // of the last sequenced message sent
    UCHAR Marker;       // a retransmission ends when it reaches this sequence
    BOOLEAN Retransmitting;
    BOOLEAN AckWait; // retransmit from AckWaitSequence when the write in flight completes
    UCHAR AckWaitSequence;
    BOOLEAN FirstTransfer;
    LONG TicksWithoutAck;
    LONG ConsecutiveTimeouts;
    volatile LONG OutResetRequested;
    volatile LONG NoExtraRead; // the next read that finds the pool empty allocates none

    // The record-request slot, under SlotLock (SlotBusy also by interlocked exchange).
    KSPIN_LOCK SlotLock;
    volatile LONG SlotBusy;
    BOOLEAN Waiter;
    BOOLEAN AnswerWanted;
    LONG Result;
    USHORT ExpectedType;
    UsbMessageDescriptor* Response;
    LONG TimeoutTicks;
    volatile LONG RetryCounter;

    USHORT LinkStatusWord;
    UsbEventQueue Queue[2];
    volatile LONG Ticks;
    UsbTransportCounters Counters;
    volatile LONG OutstandingVendor;
    volatile LONG ExtraOutstanding;
};

// Points the IRP's next stack location at the bus with `urb`, completing to `routine`.
inline void UsbPrepareUrbIrp(PIRP irp, PURB urb, PIO_COMPLETION_ROUTINE routine, PVOID context) {
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, routine, context, TRUE, TRUE, TRUE);
}

// Synchronous URB to the next device (PASSIVE_LEVEL); the IRP is allocated for the call.
NTSTATUS UsbSubmitUrbSync(UsbDeviceContext* usb, PURB urb);

// Transport internals the device start and stop use.
NTSTATUS UsbAllocatePool(UsbDeviceContext* usb);
void UsbFreePool(UsbDeviceContext* usb);
void UsbInitializeTransport(UsbDeviceContext* usb);
void UsbSequenceReset(UsbDeviceContext* usb);
void UsbQueueKeepAlive(UsbDeviceContext* usb);
void UsbStopTransport(UsbDeviceContext* usb);
void UsbWaitQueuesIdle(UsbDeviceContext* usb);
void UsbDelayMs(ULONG ms);
// Clears a halt on both bulk pipes (PASSIVE_LEVEL).
void UsbResetPipes(UsbDeviceContext* usb);
