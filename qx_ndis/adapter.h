// The adapter context and the miniport core (miniport.cpp): everything the miniport keeps per
// adapter, and the core's functions the other parts call. The parts have headers of their own:
// params.h (registry parameters, shadow records), queues.h (the queue block and the request
// for a deferred-completion run), server.h (the request channel), requests.h (pended requests
// and the deferred-completion timer), os_oids.h, wlan.h (the 802.11 state), datapath.h.
//
// Who owns what:
//   - AdapterContext ("WLAN") and AdapterQueues ("QX51") are allocated at initialization and
//     freed at halt (or by initialization's one clean-up path).
//   - The hardware control layer's context (KtlContext, with the interface block inside) is
//     allocated by the registry step ("WLAN") and freed at halt.
//   - The 802.11 state (WlanState, "WLAN") is attached right after the context and detached
//     last at halt, once the transport and the timers have stopped.
//   - A work record ("QX51") per pended request, freed by its work item.
//
// Levels: NDIS handlers at DISPATCH_LEVEL or below; the request workers, the reset worker and
// everything that waits for the card's answer at PASSIVE_LEVEL; the three timers at DISPATCH.
// Each routine that sends to the card states its level and asserts it.
#pragma once
#include <ndis.h>

#include <stddef.h>

#include "ktl.h"
#include "usb_transport.h"

#include "params.h"

// ---- Pool tags ------------------------------------------------------------------------------

// Four characters as the kernel stores a tag: the first character in the low byte.
constexpr ULONG DriverPoolTag(const char (&text)[5]) {
    return static_cast<ULONG>(static_cast<UCHAR>(text[0])) |
           static_cast<ULONG>(static_cast<UCHAR>(text[1])) << 8 |
           static_cast<ULONG>(static_cast<UCHAR>(text[2])) << 16 |
           static_cast<ULONG>(static_cast<UCHAR>(text[3])) << 24;
}
inline constexpr ULONG TAG_ADAPTER = DriverPoolTag("WLAN");
inline constexpr ULONG TAG_QUEUES = DriverPoolTag("QX51");

// ---- Constants ------------------------------------------------------------------------------

inline constexpr ULONG HW_READY = NdisHardwareStatusReady;
inline constexpr ULONG HW_INITIALIZING = NdisHardwareStatusInitializing;
inline constexpr ULONG HW_NOT_READY = NdisHardwareStatusNotReady;

inline constexpr UINT T2_FIRST_MS = 1500;
inline constexpr UINT TICK_MS = 250;
inline constexpr LONG PENDING_SEND_LIMIT = 15;
inline constexpr ULONG INITIAL_LINK_SPEED = 110000; // 100 bit/s units
inline constexpr ULONG INITIAL_LOOKAHEAD = 242;
inline constexpr USHORT KEY_INDEX_NONE = 0xFFFF;

// Reset: the countdown in watchdog ticks after which a pending reset completes without a
// connect, and the sends' drain (steps of 200 ms, at most 20).
inline constexpr LONG RESET_COUNTDOWN = 20;
inline constexpr ULONG SEND_DRAIN_STEP_US = 200000;
inline constexpr int SEND_DRAIN_STEPS = 20;

// Link watchdog counts (the 802.11 state sets them; the watchdog runs them down).
inline constexpr LONG RATE_TALLIES_ON_CONNECT = 16;
inline constexpr LONG RATE_TALLIES_RELOAD = 24;
inline constexpr LONG RATE_TALLIES_LINK_SPEED_AT = 12;
inline constexpr LONG OUT_OF_RANGE_COUNTDOWN = 40;

// Error-log call sites (the third value of each entry says where it was written).
inline constexpr ULONG ERRLOG_SITE_CONFIGURATION = 502;
inline constexpr ULONG ERRLOG_SITE_QUEUES = 541;
inline constexpr ULONG ERRLOG_SITE_USB = 573;
inline constexpr ULONG ERRLOG_SITE_PARAMETERS = 799;

// ---- The adapter context --------------------------------------------------------------------

struct AdapterQueues;
struct WlanState;

struct AdapterContext {
    ULONG HardwareStatus;
    NDIS_MINIPORT_TIMER LinkWatchdogTimer; // T1
    NDIS_HANDLE MiniportHandle;
    KtlContext* Ktl;                   // the interface block lives inside
    NDIS_MINIPORT_TIMER TickTimer;     // T2
    NDIS_MINIPORT_TIMER DeferredTimer; // T3
    AdapterQueues* Queues;
    UsbDeviceContext* Usb;
    UsbAdapterSeam Seam;

    // Scan-result receive buffer (0xF102 information frames) and the mailbox ring.
    USHORT ScanResult[174];
    KtlInfoFrameDescriptor InfoFrames[1];
    USHORT MailboxRing[1024];

    ShadowRecords Shadow;
    RegistryValues Registry;
    DriverInfoImage DriverInfo;
    KtlIdentityRecord StationIdentity; // 0xFD20 as read at card start

    ULONG IoBaseForKtl;
    ULONG MediaState; // NDIS_STATUS_MEDIA_CONNECT or _DISCONNECT
    ULONG LinkSpeed;
    ULONG PacketFilter;
    ULONG Lookahead;
    USHORT MulticastRecordL;

    // The 802.11 state, from initialization to halt; NULL before and after. The other parts
    // reach what they share of it through wlan.h's adapter view, which answers for an adapter
    // without one.
    WlanState* Wlan;
    volatile LONG LinkStatusWord; // stored by the transport, handled by T3; 0 = none

    UCHAR PermanentAddress[6];
    UCHAR CurrentAddress[6];
    BOOLEAN AddressOverride;
    UCHAR OverrideAddress[6];

    // Flags and counters.
    BOOLEAN Blocked;
    BOOLEAN Halting;
    BOOLEAN FirmwareDownloaded;
    BOOLEAN DownloadSucceededOnce;
    BOOLEAN EnableFailed;
    BOOLEAN Sleeping;
    BOOLEAN Awake;
    volatile LONG T2Armed;
    volatile LONG ResetPending;
    LONG ResetCountdown;
    LONG OutOfRangeCountdown;
    LONG RateTalliesCountdown;
    BOOLEAN TalliesRequested;
    BOOLEAN LinkSpeedRequested;
    BOOLEAN WakeOnLanAfterShutdown;

    // Timer routines and work items in flight: halt waits for both to reach 0 before it frees.
    volatile LONG TimerRoutinesRunning;
    volatile LONG WorkItemsOutstanding;
    // The pended requests' records, one per query or set the handlers do not answer at once.
    NPAGED_LOOKASIDE_LIST RequestLookaside;
    BOOLEAN RequestLookasideReady;

    // The request channel.
    BOOLEAN ChannelConnected;
    ULONG ChannelHandle;           // opaque, nonzero, fixed for the adapter's life
    ULONGLONG ChannelLastActivity; // interrupt time of the holder's last request
};

// ---- Driver-wide values ---------------------------------------------------------------------

struct DriverGlobals {
    NDIS_HANDLE WrapperHandle;
    ULONG OsLevel; // 50, 49, 34 or 33
    ULONG AdapterCount;
    ULONG AdaptersRunning; // initialized and not yet halted: the wrapper ends with the last
    AdapterContext* CurrentAdapter;
    ULONG HandleSerial; // makes each adapter life's channel handle differ
};
extern DriverGlobals g_Driver;

// ---- Miniport core (miniport.cpp) ------------------------------------------------------------

NDIS_STATUS MiniportInitialize(PNDIS_STATUS openErrorStatus, PUINT selectedMediumIndex,
                               PNDIS_MEDIUM mediumArray, UINT mediumArraySize,
                               NDIS_HANDLE adapterHandle, NDIS_HANDLE configurationContext);
void MiniportHalt(NDIS_HANDLE context);
NDIS_STATUS MiniportReset(PBOOLEAN addressingReset, NDIS_HANDLE context);
NDIS_STATUS MiniportQueryInformation(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length,
                                     PULONG bytesWritten, PULONG bytesNeeded);
NDIS_STATUS MiniportSetInformation(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length,
                                   PULONG bytesRead, PULONG bytesNeeded);
NDIS_STATUS MiniportSend(NDIS_HANDLE context, PNDIS_PACKET packet, UINT flags);
NDIS_STATUS MiniportTransferData(PNDIS_PACKET packet, PUINT bytesTransferred, NDIS_HANDLE context,
                                 NDIS_HANDLE receiveContext, UINT byteOffset, UINT bytesToTransfer);

void IndicateMediaStatus(AdapterContext* adapter, NDIS_STATUS status);
BOOLEAN SynchronizeWithCard(AdapterContext* adapter, PVOID routine, PVOID context);
// Completes every queued send with success.
void CompleteQueuedSends(AdapterContext* adapter);
// Cancels T1, T2 and T3 and waits until none of their routines is still running: after it, no
// timer of the adapter is armed or running. Used at halt and at power-down.
void StopAdapterTimers(AdapterContext* adapter);
void LinkWatchdog(AdapterContext* adapter);
