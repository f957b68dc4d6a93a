// The kernel services a WDM driver calls: IRQL, spin locks, lists and interlocked operations,
// events and timers with waits, DPCs, work items, tagged pool, device objects and IRPs.
// Declarations follow the public driver interface (names, types, constants, layouts); the
// behaviour lives in libqxhost (host/kernel) on the machine's one clock.
//
// windows.h and ndis.h may be included in the same translation unit, so every type that the
// Win32 headers may also declare is guarded by a QX_..._DEFINED macro.
#pragma once
#include "winnt.h"

// ---------------------------------------------------------------------------------------------
// Status values.

#define NT_SUCCESS(s) (((NTSTATUS)(s)) >= 0)
// The top two bits give the severity: 0 success, 1 information, 2 warning, 3 error. NT_SUCCESS is
// a sign test and accepts the first two, so a warning such as STATUS_BUFFER_OVERFLOW (0x80000005)
// fails NT_SUCCESS without being an NT_ERROR.
#define NT_INFORMATION(s) ((((ULONG)(s)) >> 30) == 1)
#define NT_WARNING(s) ((((ULONG)(s)) >> 30) == 2)
#define NT_ERROR(s) ((((ULONG)(s)) >> 30) == 3)

// The same text as the Win32 headers' definition, so that either header may come first.
#ifndef STATUS_WAIT_0
#define STATUS_WAIT_0 ((DWORD)0x00000000L)
#endif
#ifndef STATUS_SUCCESS
#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#endif
#ifndef STATUS_USER_APC
#define STATUS_USER_APC ((NTSTATUS)0x000000C0L)
#endif
#ifndef STATUS_ALERTED
#define STATUS_ALERTED ((NTSTATUS)0x00000101L)
#endif
#ifndef STATUS_TIMEOUT
// Positive, so NT_SUCCESS is true for a wait that ran out; compare with this value to find a
// timeout.
#define STATUS_TIMEOUT ((NTSTATUS)0x00000102L)
#endif
#ifndef STATUS_PENDING
// Also passes NT_SUCCESS, though the request is not finished and its results are not there yet.
#define STATUS_PENDING ((NTSTATUS)0x00000103L)
#endif
#define STATUS_BUFFER_OVERFLOW ((NTSTATUS)0x80000005L)
#define STATUS_DEVICE_BUSY ((NTSTATUS)0x80000011L)
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001L)
#define STATUS_NOT_IMPLEMENTED ((NTSTATUS)0xC0000002L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#define STATUS_NO_SUCH_DEVICE ((NTSTATUS)0xC000000EL)
#define STATUS_INVALID_DEVICE_REQUEST ((NTSTATUS)0xC0000010L)
// Returned by a completion routine, it stops the completion there and leaves the IRP with that
// driver, which can then reuse or free it.
#define STATUS_MORE_PROCESSING_REQUIRED ((NTSTATUS)0xC0000016L)
#define STATUS_NO_MEMORY ((NTSTATUS)0xC0000017L)
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023L)
#define STATUS_INSUFFICIENT_RESOURCES ((NTSTATUS)0xC000009AL)
#define STATUS_DEVICE_DATA_ERROR ((NTSTATUS)0xC000009CL)
#define STATUS_DEVICE_NOT_CONNECTED ((NTSTATUS)0xC000009DL)
#define STATUS_DEVICE_NOT_READY ((NTSTATUS)0xC00000A3L)
#define STATUS_PIPE_NOT_AVAILABLE ((NTSTATUS)0xC00000ACL)
#define STATUS_IO_TIMEOUT ((NTSTATUS)0xC00000B5L)
#define STATUS_NOT_SUPPORTED ((NTSTATUS)0xC00000BBL)
#define STATUS_CANCELLED ((NTSTATUS)0xC0000120L)
#define STATUS_INVALID_DEVICE_STATE ((NTSTATUS)0xC0000184L)
#define STATUS_CONNECTION_DISCONNECTED ((NTSTATUS)0xC000020CL)
#define STATUS_DEVICE_REMOVED ((NTSTATUS)0xC00002B6L)

// ---------------------------------------------------------------------------------------------
// Basic kernel types.

typedef UCHAR KIRQL, *PKIRQL;
typedef CCHAR KPROCESSOR_MODE;
typedef LONG KPRIORITY;
typedef SHORT CSHORT;
typedef ULONG_PTR KSPIN_LOCK, *PKSPIN_LOCK;
typedef ULONG DEVICE_TYPE;

#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
// Code at this level must not block or touch paged memory; KeWaitForSingleObject is then allowed
// just with a zero timeout.
#define DISPATCH_LEVEL 2
#define HIGH_LEVEL 31

#define KernelMode 0
#define UserMode 1

#define IO_NO_INCREMENT 0
#define EVENT_INCREMENT 1

#ifndef FIELD_OFFSET
#define FIELD_OFFSET(type, field) ((LONG)offsetof(type, field))
#endif
#ifndef CONTAINING_RECORD
// Steps back from a member to the structure around it. With 8-byte pointers DpcListEntry lies 8
// bytes into KDPC, so an entry at 0x1008 gives the KDPC at 0x1000.
#define CONTAINING_RECORD(address, type, field)                                                    \
    ((type*)((PCHAR)(address) - (ULONG_PTR)offsetof(type, field)))
#endif

#ifndef QX_UNICODE_STRING_DEFINED
#define QX_UNICODE_STRING_DEFINED
// The text "abc" has Length 6, and MaximumLength 8 if room for a terminator is counted. Buffer
// need not end in a zero, so go by Length.
typedef struct _UNICODE_STRING {
    USHORT Length;        // bytes, without a terminator
    USHORT MaximumLength; // bytes
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;
#endif

// ---------------------------------------------------------------------------------------------
// Lists.

#ifndef QX_LIST_ENTRY_DEFINED
#define QX_LIST_ENTRY_DEFINED
// Serves both as list head and as the link inside an item. The list is a ring: the last item's
// Flink and the first one's Blink lead to the head, so no link is NULL.
typedef struct _LIST_ENTRY {
    struct _LIST_ENTRY* Flink;
    struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

typedef struct _SINGLE_LIST_ENTRY {
    struct _SINGLE_LIST_ENTRY* Next;
} SINGLE_LIST_ENTRY, *PSINGLE_LIST_ENTRY;

typedef SINGLE_LIST_ENTRY SLIST_ENTRY, *PSLIST_ENTRY;

typedef union DECLSPEC_ALIGN(16) _SLIST_HEADER {
    ULONGLONG Alignment[2];
    struct {
        SLIST_ENTRY Next;
        USHORT Depth;
        USHORT Sequence;
    };
} SLIST_HEADER, *PSLIST_HEADER;

#ifdef __cplusplus
#define QX_INLINE inline
#else
#define QX_INLINE static inline
#endif

// Must run before the other list calls: a zeroed head has a NULL Flink, which IsListEmpty does not
// take for empty.
QX_INLINE void InitializeListHead(PLIST_ENTRY head) {
    head->Flink = head->Blink = head;
}
QX_INLINE BOOLEAN IsListEmpty(const LIST_ENTRY* head) {
    return (BOOLEAN)(head->Flink == head);
}
// Needs no head, as the neighbours are joined directly. TRUE means the list is now empty: with one
// item, both its neighbours are the head. The entry's own links stay as they were, so removing it
// twice would write into nodes that may have moved on.
QX_INLINE BOOLEAN RemoveEntryList(PLIST_ENTRY entry) {
    PLIST_ENTRY flink = entry->Flink;
    PLIST_ENTRY blink = entry->Blink;
    blink->Flink = flink;
    flink->Blink = blink;
    return (BOOLEAN)(flink == blink);
}
// On an empty list this returns the head itself, not NULL, so test IsListEmpty first;
// CONTAINING_RECORD on the head would give a record that does not exist.
QX_INLINE PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head) {
    PLIST_ENTRY entry = head->Flink;
    RemoveEntryList(entry);
    return entry;
}
QX_INLINE PLIST_ENTRY RemoveTailList(PLIST_ENTRY head) {
    PLIST_ENTRY entry = head->Blink;
    RemoveEntryList(entry);
    return entry;
}
// With RemoveHeadList this makes a first-in, first-out queue. On an empty list blink is the head
// itself, so the same four writes set both of its links.
QX_INLINE void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry) {
    PLIST_ENTRY blink = head->Blink;
    entry->Flink = head;
    entry->Blink = blink;
    blink->Flink = entry;
    head->Blink = entry;
}
// The old first item is read before head->Flink changes; losing it would cut off the rest of the
// list.
QX_INLINE void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry) {
    PLIST_ENTRY flink = head->Flink;
    entry->Flink = flink;
    entry->Blink = head;
    flink->Blink = entry;
    head->Flink = entry;
}
QX_INLINE void PushEntryList(PSINGLE_LIST_ENTRY head, PSINGLE_LIST_ENTRY entry) {
    entry->Next = head->Next;
    head->Next = entry;
}
QX_INLINE PSINGLE_LIST_ENTRY PopEntryList(PSINGLE_LIST_ENTRY head) {
    PSINGLE_LIST_ENTRY first = head->Next;
    if (first != NULL)
        head->Next = first->Next;
    return first;
}
#endif // QX_LIST_ENTRY_DEFINED

// ---------------------------------------------------------------------------------------------
// Interlocked operations (full barriers).

#ifndef QX_INTERLOCKED_DEFINED
#define QX_INTERLOCKED_DEFINED
// Returns the new value, as InterlockedDecrement does, so when a reference count falls to 0
// exactly one caller sees the 0.
QX_INLINE LONG InterlockedIncrement(LONG volatile* addend) {
    return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
QX_INLINE LONG InterlockedDecrement(LONG volatile* addend) {
    return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
QX_INLINE LONG InterlockedExchange(LONG volatile* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
// Returns the value before the addition: with 5 in place, adding 3 returns 5 and leaves 8.
QX_INLINE LONG InterlockedExchangeAdd(LONG volatile* addend, LONG value) {
    return __atomic_fetch_add(addend, value, __ATOMIC_SEQ_CST);
}
QX_INLINE LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange,
                                          LONG comparand) {
    // On a mismatch the builtin writes the value it found into comparand, and on a match comparand
    // equals it already, so either way the old value is returned. With 7 stored, comparand 5 and
    // exchange 9 leave 7 and return 7; the swap took place just when the result equals the
    // comparand passed in.
    __atomic_compare_exchange_n(destination, &comparand, exchange, 0, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}
QX_INLINE LONG InterlockedOr(LONG volatile* destination, LONG value) {
    return __atomic_fetch_or(destination, value, __ATOMIC_SEQ_CST);
}
QX_INLINE LONG InterlockedAnd(LONG volatile* destination, LONG value) {
    return __atomic_fetch_and(destination, value, __ATOMIC_SEQ_CST);
}
QX_INLINE PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
QX_INLINE PVOID InterlockedCompareExchangePointer(PVOID volatile* destination, PVOID exchange,
                                                  PVOID comparand) {
    __atomic_compare_exchange_n(destination, &comparand, exchange, 0, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}
#endif // QX_INTERLOCKED_DEFINED

// ---------------------------------------------------------------------------------------------
// Dispatcher objects: events and timers.

typedef struct _DISPATCHER_HEADER {
    UCHAR Type; // one of the dispatcher object types below
    UCHAR Absolute;
    UCHAR Size;
    UCHAR Inserted;
    LONG SignalState;
    LIST_ENTRY WaitListHead;
} DISPATCHER_HEADER, *PDISPATCHER_HEADER;

// A notification event stays signalled until reset and lets every waiter go; a synchronization
// event lets one go and resets itself. Timers split the same way.
typedef enum _EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 } EVENT_TYPE;
typedef enum _TIMER_TYPE { NotificationTimer = 0, SynchronizationTimer = 1 } TIMER_TYPE;

// Dispatcher header types the host knows.
#define QX_DISPATCHER_NOTIFICATION_EVENT 0
#define QX_DISPATCHER_SYNCHRONIZATION_EVENT 1
// 8 plus the TIMER_TYPE value, as the event types above are the EVENT_TYPE values themselves.
#define QX_DISPATCHER_NOTIFICATION_TIMER 8
#define QX_DISPATCHER_SYNCHRONIZATION_TIMER 9

typedef enum _KWAIT_REASON {
    Executive = 0,
    FreePage,
    PageIn,
    PoolAllocation,
    DelayExecution,
    Suspended,
    UserRequest
} KWAIT_REASON;

// Header must stay first here and in KTIMER: KeWaitForSingleObject takes an untyped pointer, and
// the type byte at its start is what can tell the kinds apart.
typedef struct _KEVENT {
    DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

struct _KDPC;
typedef void (*PKDEFERRED_ROUTINE)(struct _KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                                   PVOID SystemArgument2);
typedef void KDEFERRED_ROUTINE(struct _KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                               PVOID SystemArgument2);

typedef struct _KDPC {
    UCHAR Type;
    UCHAR Importance;
    USHORT Number;
    LIST_ENTRY DpcListEntry;
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    PVOID DpcData; // nonzero while the DPC is queued
} KDPC, *PKDPC, *PRKDPC;

typedef struct _KTIMER {
    DISPATCHER_HEADER Header; // Inserted: armed
    // Not in the units of KeSetTimer, which takes 100 ns steps: a relative due time of -10000 is 1
    // ms, or 1000000 here added to the clock.
    ULARGE_INTEGER DueTime;   // machine clock, ns
    LIST_ENTRY TimerListEntry;
    struct _KDPC* Dpc;
    LONG Period; // ms, 0 for a one-shot timer
} KTIMER, *PKTIMER, *PRKTIMER;

// ---------------------------------------------------------------------------------------------
// Pool.

typedef enum _POOL_TYPE {
    // Stays resident, so it may be used at DISPATCH_LEVEL; PagedPool may not.
    NonPagedPool = 0,
    PagedPool = 1,
    NonPagedPoolMustSucceed = 2,
    NonPagedPoolCacheAligned = 4,
    PagedPoolCacheAligned = 5,
} POOL_TYPE;

// ---------------------------------------------------------------------------------------------
// I/O: device and driver objects, IRPs, work items.

struct _IRP;
struct _DEVICE_OBJECT;
struct _DRIVER_OBJECT;
struct _MDL;
typedef struct _MDL MDL, *PMDL;
typedef struct _FILE_OBJECT* PFILE_OBJECT;
typedef struct _IO_WORKITEM IO_WORKITEM, *PIO_WORKITEM;

typedef struct _IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

typedef NTSTATUS (*PDRIVER_DISPATCH)(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp);
typedef NTSTATUS DRIVER_DISPATCH(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp);
typedef void (*PDRIVER_CANCEL)(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp);
typedef void DRIVER_CANCEL(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp);
typedef NTSTATUS (*PIO_COMPLETION_ROUTINE)(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp,
                                           PVOID Context);
typedef NTSTATUS IO_COMPLETION_ROUTINE(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp,
                                       PVOID Context);
typedef void (*PDRIVER_UNLOAD)(struct _DRIVER_OBJECT* DriverObject);
typedef NTSTATUS (*PDRIVER_INITIALIZE)(struct _DRIVER_OBJECT* DriverObject,
                                       PUNICODE_STRING RegistryPath);
typedef void (*PIO_WORKITEM_ROUTINE)(struct _DEVICE_OBJECT* DeviceObject, PVOID Context);
typedef void IO_WORKITEM_ROUTINE(struct _DEVICE_OBJECT* DeviceObject, PVOID Context);

#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_READ 0x03
#define IRP_MJ_WRITE 0x04
#define IRP_MJ_DEVICE_CONTROL 0x0e
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0f
#define IRP_MJ_SHUTDOWN 0x10
#define IRP_MJ_CLEANUP 0x12
#define IRP_MJ_POWER 0x16
#define IRP_MJ_SYSTEM_CONTROL 0x17
#define IRP_MJ_PNP 0x1b
// The highest code, not a count; MajorFunction therefore has one more entry, 0x1c or 28.
#define IRP_MJ_MAXIMUM_FUNCTION 0x1b

// IO_STACK_LOCATION.Control
#define SL_PENDING_RETURNED 0x01
#define SL_INVOKE_ON_CANCEL 0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR 0x80

#define FILE_DEVICE_UNKNOWN 0x00000022
#define FILE_DEVICE_USB FILE_DEVICE_UNKNOWN
#define DO_BUFFERED_IO 0x00000004
#define DO_DIRECT_IO 0x00000010
#define DO_POWER_PAGABLE 0x00002000
#define DO_DEVICE_INITIALIZING 0x00000080

// The same definitions as winioctl.h, so that either may come first.
#define CTL_CODE(DeviceType, Function, Method, Access)                                             \
    (((DeviceType) << 16) | ((Access) << 14) | ((Function) << 2) | (Method))
// The method fills bits 0 and 1 of a control code, the function starts at bit 2, the access at 14
// and the device type at 16. IOCTL_INTERNAL_USB_RESET_PORT is 0x220000 | 1 << 2 | 3 = 0x220007.
#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002

typedef struct _DRIVER_OBJECT {
    CSHORT Type;
    CSHORT Size;
    struct _DEVICE_OBJECT* DeviceObject;
    ULONG Flags;
    PVOID DriverStart;
    ULONG DriverSize;
    PVOID DriverSection;
    PVOID DriverExtension;
    UNICODE_STRING DriverName;
    PUNICODE_STRING HardwareDatabase;
    PVOID FastIoDispatch;
    PDRIVER_INITIALIZE DriverInit;
    PVOID DriverStartIo;
    PDRIVER_UNLOAD DriverUnload;
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
} DRIVER_OBJECT, *PDRIVER_OBJECT;

typedef struct _DEVICE_OBJECT {
    CSHORT Type;
    USHORT Size;
    LONG ReferenceCount;
    struct _DRIVER_OBJECT* DriverObject;
    struct _DEVICE_OBJECT* NextDevice;
    // The device layered on top of this one; NextDevice instead links the devices of one driver.
    struct _DEVICE_OBJECT* AttachedDevice;
    struct _IRP* CurrentIrp;
    PVOID Timer;
    ULONG Flags;
    ULONG Characteristics;
    PVOID Vpb;
    PVOID DeviceExtension;
    DEVICE_TYPE DeviceType;
    CCHAR StackSize; // stack locations an IRP sent to this device needs
    ULONG AlignmentRequirement;
} DEVICE_OBJECT, *PDEVICE_OBJECT;

// One layer's share of an IRP. The order of members matters: IoCopyCurrentIrpStackLocationToNext
// copies what comes before CompletionRoutine, so a member added after it would not be handed down.
typedef struct _IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    union {
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            ULONG Length;
            ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Read;
        struct {
            ULONG Length;
            ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Write;
        // With IOCTL_INTERNAL_USB_SUBMIT_URB, Argument1 holds the URB. It lies over the buffer
        // lengths and clear of IoControlCode, so both can be set; with 8-byte pointers Argument2
        // starts at offset 8, on top of IoControlCode.
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;

typedef struct _IRP {
    CSHORT Type;
    USHORT Size;
    PMDL MdlAddress;
    ULONG Flags;
    union {
        struct _IRP* MasterIrp;
        LONG IrpCount;
        PVOID SystemBuffer;
    } AssociatedIrp;
    LIST_ENTRY ThreadListEntry;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    BOOLEAN PendingReturned;
    CHAR StackCount;
    CHAR CurrentLocation; // StackCount + 1 when the IRP is with its allocator
    BOOLEAN Cancel;
    KIRQL CancelIrql;
    CCHAR ApcEnvironment;
    UCHAR AllocationFlags;
    PIO_STATUS_BLOCK UserIosb;
    PKEVENT UserEvent;
    union {
        struct {
            PVOID UserApcRoutine;
            PVOID UserApcContext;
        } AsynchronousParameters;
        LARGE_INTEGER AllocationSize;
    } Overlay;
    volatile PDRIVER_CANCEL CancelRoutine;
    PVOID UserBuffer;
    union {
        struct {
            PVOID DriverContext[4];
            PVOID Thread;
            PCHAR AuxiliaryBuffer;
            // Free for the driver that holds the IRP, to put it in its own queue;
            // CONTAINING_RECORD with Tail.Overlay.ListEntry leads back to the IRP.
            LIST_ENTRY ListEntry;
            struct _IO_STACK_LOCATION* CurrentStackLocation;
            PFILE_OBJECT OriginalFileObject;
        } Overlay;
    } Tail;
    // Host bookkeeping (where the IRP is: with its owner, sent down, completed). Not part of
    // the driver interface; drivers never touch it.
    ULONG QxState;
    ULONG QxFlags;
    // The stack locations follow the IRP in the same allocation.
} IRP, *PIRP;

// With 8-byte pointers a stack location is 72 bytes, so three add 216 to the IRP itself. The
// result is cut to a USHORT, the type of IRP.Size and of IoInitializeIrp's PacketSize.
#define IoSizeOfIrp(stackSize) ((USHORT)(sizeof(IRP) + ((stackSize) * sizeof(IO_STACK_LOCATION))))

typedef enum _WORK_QUEUE_TYPE {
    CriticalWorkQueue = 0,
    DelayedWorkQueue = 1,
    HyperCriticalWorkQueue = 2,
} WORK_QUEUE_TYPE;

typedef void (*PWORKER_THREAD_ROUTINE)(PVOID Parameter);

typedef struct _WORK_QUEUE_ITEM {
    LIST_ENTRY List;
    PWORKER_THREAD_ROUTINE WorkerRoutine;
    PVOID Parameter;
} WORK_QUEUE_ITEM, *PWORK_QUEUE_ITEM;

// A NULL Flink marks the item as not queued. It is no list head, so IsListEmpty does not apply.
#define ExInitializeWorkItem(item, routine, context)                                               \
    do {                                                                                           \
        (item)->WorkerRoutine = (routine);                                                         \
        (item)->Parameter = (context);                                                             \
        (item)->List.Flink = NULL;                                                                 \
    } while (0)

// ---------------------------------------------------------------------------------------------
// Functions.

QX_EXTERN_C_BEGIN

// IRQL
KIRQL KeGetCurrentIrql(void);
void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
void KeLowerIrql(KIRQL NewIrql);
KIRQL KeRaiseIrqlToDpcLevel(void);

// Spin locks
void KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
// Raises to DISPATCH_LEVEL and stores the former level in OldIrql, which must go back in through
// KeReleaseSpinLock. The lock is not recursive: taking it twice on one path hangs.
void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
// For code already at DISPATCH_LEVEL, such as a DPC: the level is neither saved nor changed. Pair
// it with KeReleaseSpinLockFromDpcLevel.
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);

// Lists guarded by a spin lock
PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY ListEntry,
                                        PKSPIN_LOCK Lock);
PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY ListEntry,
                                        PKSPIN_LOCK Lock);
// Returns NULL on an empty list, where RemoveHeadList would return the head.
PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY ListHead, PKSPIN_LOCK Lock);
void ExInitializeSListHead(PSLIST_HEADER SListHead);
PSLIST_ENTRY ExInterlockedPushEntrySList(PSLIST_HEADER ListHead, PSLIST_ENTRY ListEntry,
                                         PKSPIN_LOCK Lock);
PSLIST_ENTRY ExInterlockedPopEntrySList(PSLIST_HEADER ListHead, PKSPIN_LOCK Lock);
PSLIST_ENTRY InterlockedPushEntrySList(PSLIST_HEADER ListHead, PSLIST_ENTRY ListEntry);
PSLIST_ENTRY InterlockedPopEntrySList(PSLIST_HEADER ListHead);
USHORT ExQueryDepthSList(PSLIST_HEADER SListHead);

// Events and waits
void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
LONG KeResetEvent(PRKEVENT Event);
void KeClearEvent(PRKEVENT Event);
LONG KeReadStateEvent(PRKEVENT Event);
// Timeout: negative = relative, positive = absolute (100 ns units), NULL = for ever.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout);
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                PLARGE_INTEGER Interval);
void KeStallExecutionProcessor(ULONG MicroSeconds);

// DPCs and timers
void KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
// FALSE means the DPC was queued already; the new arguments are then dropped, so several requests
// may lead to one run.
BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc);
void KeInitializeTimer(PKTIMER Timer);
void KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type);
BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
// DueTime is in 100 ns units but Period in milliseconds. Setting a timer that is armed replaces
// its due time and returns TRUE.
BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc);
// Stops the timer but not a DPC it has already queued; teardown needs KeRemoveQueueDpc as well.
BOOLEAN KeCancelTimer(PKTIMER Timer);
BOOLEAN KeReadStateTimer(PKTIMER Timer);

// Time
void KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
void KeQueryTickCount(PLARGE_INTEGER TickCount);
ULONG KeQueryTimeIncrement(void);
ULONGLONG KeQueryInterruptTime(void);

// Pool
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes);
void ExFreePoolWithTag(PVOID P, ULONG Tag);
void ExFreePool(PVOID P);

// Lookaside lists: fixed-size entries kept for reuse. Callers use the functions only.
typedef PVOID (*PALLOCATE_FUNCTION)(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
typedef void (*PFREE_FUNCTION)(PVOID Buffer);
typedef struct _NPAGED_LOOKASIDE_LIST {
    PVOID ListHead; // the free entries, linked through their first pointer
    USHORT Depth;   // the most entries kept
    USHORT CurrentDepth;
    ULONG Size;
    ULONG Tag;
    PALLOCATE_FUNCTION Allocate;
    PFREE_FUNCTION Free;
    ULONG TotalAllocates;
    ULONG AllocateMisses;
} NPAGED_LOOKASIDE_LIST, *PNPAGED_LOOKASIDE_LIST;

// Work items
PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject);
void IoFreeWorkItem(PIO_WORKITEM IoWorkItem);
void IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine,
                     WORK_QUEUE_TYPE QueueType, PVOID Context);
void ExQueueWorkItem(PWORK_QUEUE_ITEM WorkItem, WORK_QUEUE_TYPE QueueType);

// IRPs
PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota);
void IoInitializeIrp(PIRP Irp, USHORT PacketSize, CCHAR StackSize);
void IoReuseIrp(PIRP Irp, NTSTATUS Status);
void IoFreeIrp(PIRP Irp);
// The IRP belongs to the lower driver from here on; the caller must not touch it again unless its
// completion routine took it back.
NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
void IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost);
BOOLEAN IoCancelIrp(PIRP Irp);
void IoAcquireCancelSpinLock(PKIRQL Irql);
// A cancel routine starts with the cancel lock held and releases it with the IRP's CancelIrql.
void IoReleaseCancelSpinLock(KIRQL Irql);
// The IRP is freed by the system at completion, so the caller waits on Event and does not call
// IoFreeIrp; Event and IoStatusBlock must outlive the request.
PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject,
                                   PVOID InputBuffer, ULONG InputBufferLength, PVOID OutputBuffer,
                                   ULONG OutputBufferLength, BOOLEAN InternalDeviceIoControl,
                                   PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock);
BOOLEAN IoIsWdmVersionAvailable(UCHAR MajorVersion, UCHAR MinorVersion);

// Debug output (to the host's debug sink) and checks.
ULONG DbgPrint(PCSTR Format, ...) __attribute__((format(printf, 1, 2)));
void QxKernelAssertFailed(PCSTR Expression, PCSTR File, ULONG Line) __attribute__((noreturn));

QX_EXTERN_C_END

#define KdPrint(args) DbgPrint args
#ifndef ASSERT
// Checked as a kernel assertion in the hosted build.
#define ASSERT(e) ((e) ? (void)0 : QxKernelAssertFailed(#e, __FILE__, __LINE__))
#endif

#define IoCallDriver(a, b) IofCallDriver(a, b)
#define IoCompleteRequest(a, b) IofCompleteRequest(a, b)

#define RtlCopyMemory(d, s, n) memcpy((d), (s), (n))
#define RtlMoveMemory(d, s, n) memmove((d), (s), (n))
#define RtlFillMemory(d, n, f) memset((d), (f), (n))
#define RtlZeroMemory(d, n) memset((d), 0, (n))
#define RtlEqualMemory(a, b, n) (!memcmp((a), (b), (n)))
#ifdef __cplusplus
#include <cstring>
#else
#include <string.h>
#endif

QX_INLINE PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) {
    return irp->Tail.Overlay.CurrentStackLocation;
}
// Locations are used from the highest address down, hence the minus one. With StackCount 3 a new
// IRP has CurrentLocation 4, its first driver works at 3 and the lowest at 1; there is no bounds
// check here.
QX_INLINE PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) {
    return irp->Tail.Overlay.CurrentStackLocation - 1;
}
QX_INLINE void IoSetNextIrpStackLocation(PIRP irp) {
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
}
// Steps back up, so that the step down in IoCallDriver gives the next driver this same location.
// Do not call IoSetCompletionRoutine afterwards: the next location is now the driver's own, and
// the write would replace the routine of the driver above.
QX_INLINE void IoSkipCurrentIrpStackLocation(PIRP irp) {
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
}
QX_INLINE void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
    PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(irp);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    // Stops before CompletionRoutine and Context, which belong to the driver above; copied down,
    // they would make its routine run twice.
    memcpy(next, current, offsetof(IO_STACK_LOCATION, CompletionRoutine));
    // Clears the copied invoke and pending flags. IoSetCompletionRoutine must therefore come after
    // the copy, or its flags are lost.
    next->Control = 0;
}
// The routine goes in the next location, not the caller's own, so the IRP must have a lower
// location left. With all three conditions TRUE, Control is 0x40 | 0x80 | 0x20 = 0xE0; with all
// FALSE the routine is stored but not called.
QX_INLINE void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                                      BOOLEAN onSuccess, BOOLEAN onError, BOOLEAN onCancel) {
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control = 0;
    if (onSuccess)
        next->Control |= SL_INVOKE_ON_SUCCESS;
    if (onError)
        next->Control |= SL_INVOKE_ON_ERROR;
    if (onCancel)
        next->Control |= SL_INVOKE_ON_CANCEL;
}
// Call it before queueing the IRP or handing it on, while the location is still the caller's; the
// dispatch routine then returns STATUS_PENDING.
QX_INLINE void IoMarkIrpPending(PIRP irp) {
    IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED;
}
// Swaps atomically and returns the former routine. When a driver clears it with NULL and gets NULL
// back from an IRP that had one, cancellation has taken the routine and will finish the IRP, so
// the driver must leave it alone.
QX_INLINE PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine) {
    return (PDRIVER_CANCEL)InterlockedExchangePointer((PVOID volatile*)&irp->CancelRoutine,
                                                      (PVOID)routine);
}
