// The driver's USB side: device start and the controller firmware load, and the framed,
// acknowledged message transport to the adapter over bulk endpoints 0x02 (OUT) and 0x82 (IN).
//
// Who calls what:
//   - The miniport core starts the device (StartUsbDevice) from its initialization, attaches its
//     adapter block once it exists (UsbAttachAdapter), drives the 250 ms link tick by posting
//     USB_EVENT_LINK_TICK from its tick timer, and stops and frees the device at power-down and
//     halt (StopUsbDevice, FreeUsbDevice). ResumeUsbDevice runs at the return to D0.
//   - The hardware control layer reaches the card's records only through UsbRecordRequest.
//   - The data path takes descriptors (UsbTakeDescriptor, or UsbAllocateDescriptor for a send
//     past its pending-send limit), fills a transmit data record and queues it as a data message
//     (UsbQueueMessage); received data frames reach it through the adapter seam below.
//
// Execution: queue 0 (link tick, pipe resets) runs in a system work item at PASSIVE_LEVEL,
// queue 1 (reads, received messages, the send pump) in a DPC. Transfers complete at
// DISPATCH_LEVEL. Nothing is allocated per message after the start unless the pool of 35
// descriptors runs dry, when a transmit or keep-alive may take an extra one that is freed after
// use.
#pragma once
#include <wdm.h>
#include <usbdi.h>

#include "qx_ltv.h"
#include "usb_frame.h"

struct UsbDeviceContext;

// ---- What the receive dispatch tells apart ---------------------------------------------------

// A received frame: its status word, then the frame. A status from USB_RX_STATUS_DIAG_FIRST on
// marks a diagnostic frame, which goes to the tools' mailbox; below it, a data frame for the
// protocol stack.
inline constexpr USHORT USB_RX_DATA = 0x0701;
inline constexpr USHORT USB_RX_STATUS_DIAG_FIRST = 0x6000;
// The card's answer to a put (it ends the put's request), and to a get of the production data
// area (CFG_PDA answers under a type of its own).
inline constexpr USHORT USB_RX_PUT_ANSWER = 0x0710;
inline constexpr USHORT USB_RX_PDA_ANSWER = 0x0801;
// The most of a scan result record the adapter takes, and of the card's tallies.
inline constexpr ULONG USB_SCAN_RESULT_MAX_BYTES = 174;
inline constexpr ULONG USB_TALLY_MAX_WORDS = 23;

// ---- The seam to the adapter ----------------------------------------------------------------
// The miniport core fills this in when its adapter block (and the interface block the tallies
// and the mailbox live in) exists. Until then received data frames and information frames are
// dropped and counted; record responses are served all the same. Every hook runs at
// DISPATCH_LEVEL unless said otherwise and may be NULL.
struct UsbAdapterSeam {
    void* Adapter;
    // A received data frame for the protocol stack (USB_RX_DATA, status below 0x6000). TRUE:
    // the adapter keeps the descriptor and hands it back with UsbReleaseDescriptor.
    BOOLEAN(*AcceptReceivedFrame)
    (void* adapter, struct UsbMessageDescriptor* message, const Ltv* record);
    // An entry for the tools' mailbox: {L, type, L - 1 value words}.
    void (*MailboxPut)(void* adapter, USHORT type, const USHORT* value, USHORT l);
    // The card's link status word (0xF200): stored, deferred completion asked for.
    void (*LinkStatus)(void* adapter, USHORT status);
    // A scan result record (0xF102), at most 174 bytes of it.
    void (*ScanResult)(void* adapter, const Ltv* record, ULONG bytes);
    // The card's tallies (0xF100): `count` 16-bit counts to add to the counters of the same
    // index.
    void (*AddTallies)(void* adapter, const USHORT* counts, ULONG count);
    // Send flow control: -1 when a descriptor counted as a pending send is released, else the
    // number of descriptors the transport holds (every fourth tick).
    void (*AdjustPendingSends)(void* adapter, LONG count);
    // The adapter's deferred 802.11 work and refresh requests, at the end of each link tick,
    // at PASSIVE_LEVEL: it may make record requests.
    void (*LinkTickWork)(void* adapter);
    // At resume: arm the tick timer for 250 ms (and set its armed flag).
    void (*ArmTickTimer)(void* adapter);
};

// ---- Descriptors ----------------------------------------------------------------------------

// UsbMessageDescriptor.Flags
constexpr LONG USBMSG_F_CANCELLED = 0x01;
constexpr LONG USBMSG_F_TIMED_OUT = 0x02;
constexpr LONG USBMSG_F_EXTRA = 0x04;        // allocated beyond the pool: freed after use
constexpr LONG USBMSG_F_IN_PROGRESS = 0x08;  // a transfer is with the bus
constexpr LONG USBMSG_F_PENDING_SEND = 0x10; // counted as one of the adapter's pending sends

struct UsbMessageDescriptor {
    LIST_ENTRY Link;
    UsbDeviceContext* Context;
    volatile LONG Flags;
    PIRP Irp;
    KTIMER Timer; // the transfer time-out of writes
    KDPC TimerDpc;
    URB Urb;
    NTSTATUS Status;
    USBD_STATUS UrbStatus;
    ULONG Transferred;
    PIO_COMPLETION_ROUTINE Completion;
    UCHAR Kind;
    UCHAR Sequence;
    UCHAR List; // which list it is on (UsbListId), for checks
    UCHAR Reserved;
    ULONG Capacity;      // payload bytes
    ULONG PayloadLength; // of the message it holds
    // The header, the payload and room for the filler byte, contiguous: one transfer.
    UCHAR Buffer[USBMSG_HEADER_BYTES];
    UCHAR Payload[1];

    UCHAR* Header() { return Buffer; }
};

// Takes a descriptor for a payload of `payloadLength` bytes: a pooled one, or with
// `mayAllocate` an extra one when the pool is empty. NULL when there is none. The data path
// marks a transmit it counts as pending with InterlockedOr(&Flags, USBMSG_F_PENDING_SEND); its
// release then reports AdjustPendingSends(-1) through the seam.
UsbMessageDescriptor* UsbTakeDescriptor(UsbDeviceContext* usb, ULONG payloadLength,
                                        BOOLEAN mayAllocate);
// An extra descriptor for such a payload, allocated whatever the pool holds (freed at its
// release); NULL when the allocation fails.
UsbMessageDescriptor* UsbAllocateDescriptor(UsbDeviceContext* usb, ULONG payloadLength);
void UsbReleaseDescriptor(UsbMessageDescriptor* message);

// Queues a message of `kind` whose payload (PayloadLength bytes) is filled in. Returns
// STATUS_PENDING (queued), STATUS_DEVICE_NOT_CONNECTED (device gone) or
// STATUS_CONNECTION_DISCONNECTED (transport not usable); on failure the descriptor is released.
NTSTATUS UsbQueueMessage(UsbMessageDescriptor* message, UCHAR kind);

// ---- Record requests ------------------------------------------------------------------------

// The only way to the card's records: a get (count 0, no value) or a put of `count` value words
// of record `type`. With `answer` (its L = the capacity in words, counting the type) the
// response is copied into it. Returns a KTL_ result code.
int UsbRecordRequest(UsbDeviceContext* usb, USHORT type, const USHORT* value, ULONG count,
                     Ltv* answer);

// Fails an outstanding record request with a time-out (halt, stop).
void UsbFailOutstandingRequest(UsbDeviceContext* usb);

// ---- Events ---------------------------------------------------------------------------------

enum UsbEvent {
    USB_EVENT_LINK_TICK = 0,
    USB_EVENT_RECEIVED = 2,
    USB_EVENT_DONE = 3,
    USB_EVENT_READ = 4,
    USB_EVENT_SEND = 5,
    USB_EVENT_RESET_IN = 7,
    USB_EVENT_RESET_OUT = 8,
};
void PostUsbEvent(UsbDeviceContext* usb, int event);

// ---- Device ---------------------------------------------------------------------------------

// Start: the context, the descriptor pool, the descriptors, the configuration and pipes, and
// the controller firmware load; *usbOut holds the running context on success, and nothing is
// left allocated on failure.
NTSTATUS StartUsbDevice(void* adapter, PDEVICE_OBJECT physicalDevice, PDEVICE_OBJECT nextDevice,
                        UsbDeviceContext** usbOut);
NTSTATUS LoadUsbControllerFirmware(UsbDeviceContext* usb);
// D0: load the firmware again and restart the transport.
NTSTATUS ResumeUsbDevice(UsbDeviceContext* usb);
// Power-down and halt: stop the transport and the controller, release every descriptor.
void StopUsbDevice(UsbDeviceContext* usb);
// Halt: the pool and the context are freed (stops first when still running). The caller has
// cancelled its tick timer and handed back every descriptor it kept (received frames) first.
void FreeUsbDevice(UsbDeviceContext* usb);

// The adapter block exists: received frames and information frames may reach it.
void UsbAttachAdapter(UsbDeviceContext* usb, const UsbAdapterSeam* seam);

// The LTV list the controller reports in its vendor descriptor 0x42 (identity and range records
// of the bridge and its boot loader), and its length in bytes.
const UCHAR* UsbControllerRecords(UsbDeviceContext* usb, ULONG* bytes);
// The device descriptor read at start.
const USB_DEVICE_DESCRIPTOR* UsbDeviceDescriptor(UsbDeviceContext* usb);

// ---- State for tests, benchmarks and the tools' diagnostics --------------------------------

struct UsbTransportCounters {
    ULONG ReadErrors;
    ULONG ReadsCancelled;
    ULONG DataErrors; // received messages that failed the framing checks
    ULONG Fillers;
    ULONG WriteErrors;
    ULONG WriteTimeouts;
    ULONG WritesCancelled;
    ULONG SequenceResets;
    ULONG Retransmissions;  // retransmissions started
    ULONG KeepAlives;       // keep-alives queued
    ULONG DroppedNoAdapter; // frames that came before the adapter block
    ULONG DroppedRecords;   // records whose length did not fit their message
    ULONG ExtraAllocations;
    ULONG MessagesSent;
    ULONG MessagesReceived;
    ULONG RequestTimeouts;
};

struct UsbTransportState {
    BOOLEAN Running;
    BOOLEAN Usable;
    BOOLEAN Stopping;
    UCHAR NextSequence;
    LONG Free, ToSend, InFlight, AwaitingAck, Done, ReadsPosted, Received;
    LONG TicksWithoutAck;
    LONG RetryCounter;
    ULONG Ticks;
    UsbTransportCounters Counters;
};
void UsbQueryTransportState(UsbDeviceContext* usb, UsbTransportState* state);

// ---- The receive path without a bus (fuzzing) -----------------------------------------------

// A context with its pool but no device: the transport runs, nothing is sent.
UsbDeviceContext* UsbCreateDetachedContext(void* adapter);
void UsbFreeDetachedContext(UsbDeviceContext* usb);
// Feeds `length` bytes as one completed bulk IN transfer and processes what was received, on
// the calling thread. Returns the verdict of the framing checks.
UsbReceiveVerdict UsbFeedReceived(UsbDeviceContext* usb, const UCHAR* data, ULONG length);
