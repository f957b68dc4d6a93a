// The adapter context: everything the miniport keeps per adapter, and the functions its parts
// (miniport core, registry parameters and configuration records, request channel server) call
// across files.
//
// Who owns what:
//   - AdapterContext ("WLAN") and AdapterQueues ("QX51") are allocated at initialization and
//     freed at halt (or by initialization's one clean-up path).
//   - The hardware control layer's context (KtlContext, with the interface block inside) is
//     allocated by the registry step ("WLAN") and freed at halt.
//   - A work record ("QX51") per pended request, freed by its work item.
//
// Levels: NDIS handlers at DISPATCH_LEVEL or below; the request workers, the reset worker and
// everything that sends a record to the card at PASSIVE_LEVEL; the three timers at DISPATCH.
#pragma once
#include <ndis.h>

#include <stddef.h>

#include "ktl.h"
#include "usb_transport.h"

#include "qx_keytext.h"
#include "qx_ltv.h"
#include "qx_records.h"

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

// Link watchdog counts (Part of the 802.11 state sets them; the watchdog runs them down).
inline constexpr LONG RATE_TALLIES_ON_CONNECT = 16;
inline constexpr LONG RATE_TALLIES_RELOAD = 24;
inline constexpr LONG RATE_TALLIES_LINK_SPEED_AT = 12;
inline constexpr LONG OUT_OF_RANGE_COUNTDOWN = 40;

// A connect takes over a connection whose holder has sent nothing for this long (100 ns units).
inline constexpr ULONGLONG CHANNEL_IDLE_TAKEOVER = 10ULL * 10000000ULL;

// Error-log call sites (the third value of each entry says where it was written).
inline constexpr ULONG ERRLOG_SITE_CONFIGURATION = 502;
inline constexpr ULONG ERRLOG_SITE_QUEUES = 541;
inline constexpr ULONG ERRLOG_SITE_USB = 573;
inline constexpr ULONG ERRLOG_SITE_PARAMETERS = 799;

// ---- Records the driver keeps ---------------------------------------------------------------

// The room of the shadow records, in value words.
inline constexpr size_t NAME_RECORD_WORDS = 17;     // count word + 32 characters: L = 18
inline constexpr size_t KEY_TEXT_RECORD_WORDS = 51; // 102 characters: L = 52
inline constexpr size_t GROUP_ADDRESS_MAX = 32;
inline constexpr USHORT MAX_DATA_LENGTH_WRITTEN = 1508;
inline constexpr USHORT IBSS_DEFAULT_CHANNEL = 10;

using WordRecord = LtvRecord<1>;
using NameRecord = LtvRecord<NAME_RECORD_WORDS>;

struct ShadowRecords {
    // Group A
    WordRecord PortType;                             // 0xFC00
    WordRecord TxRateControl;                        // 0xFC84
    WordRecord SystemScale;                          // 0xFC06
    WordRecord OwnChannel;                           // 0xFC03
    WordRecord RtsThreshold;                         // 0xFC83
    WordRecord PmEnabled;                            // 0xFC09
    WordRecord MulticastReceive;                     // 0xFC0B
    WordRecord MaxSleepDuration;                     // 0xFC0C
    WordRecord MaxDataLength;                        // 0xFC07 (always 1508 to the card)
    WordRecord CreateIbss;                           // 0xFC81
    WordRecord MicrowaveRobustness;                  // 0xFC25
    WordRecord MulticastRate;                        // 0xFC23
    NameRecord DesiredSsid;                          // 0xFC02, L = 18
    NameRecord OwnName;                              // 0xFC0E, L = 0 while not configured
    NameRecord OwnSsid;                              // 0xFC04, L = 0 while not configured
    LtvRecord<3> OwnMacAddress;                      // 0xFC01, set only by an address override
    LtvRecord<3 * GROUP_ADDRESS_MAX> GroupAddresses; // 0xFC80, L = 3n + 1
    // Group B
    WordRecord OwnAtimWindow;        // 0xFC05
    WordRecord PmHoldoverDuration;   // 0xFC0D
    WordRecord OwnDtimPeriod;        // 0xFC10
    WordRecord MulticastPmBuffering; // 0xFC17
    WordRecord RejectAny;            // 0xFC18
    WordRecord Authentication;       // 0xFC21
    WordRecord WpaAuthentication;    // 0xFCB5
    WordRecord ExcludeUnencrypted;   // 0xFC22
    WordRecord IntraBssRelay;        // 0xFC24
    // The stored key text and the radio switch.
    LtvRecord<KEY_TEXT_RECORD_WORDS> KeyText; // 0x0900, L = 52
    char SavedKeyText[KEY_TEXT_LENGTH + 1];   // the text at initialization
    WordRecord RadioEnable;                   // 0x0902: DriverEnable
};

// A registry string as the driver keeps it: a count, the characters and a terminating zero, in
// a field of BYTES bytes.
template <size_t BYTES> struct CountedText {
    USHORT Count;
    char Text[BYTES - 2];
    static constexpr size_t MAX_CHARS = BYTES - 3;
};

// The values of the registry table that feed no shadow record directly.
struct RegistryValues {
    ULONG BusNumber;
    ULONG BusType;
    ULONG LoadVxD;
    ULONG InterruptNumber;
    ULONG IoBaseAddress;
    ULONG OsType;
    ULONG MiniPci;
    ULONG Dlt;
    ULONG Ndt;
    ULONG ApMode;
    ULONG Configured;
    UCHAR PciBm;
    UCHAR PciWol;
    UCHAR PciWolas;
    ULONG UsbFlags;
    ULONG UsbOptions;
    CountedText<36> DesiredSsid;
    CountedText<36> OwnSsid;
    CountedText<36> OwnName;
    CountedText<132> Encryption;
    CountedText<16> NetworkAddress;
    CountedText<16> WdsAddress;
    CountedText<130> VendorDescription;
};

// The driver information record 0x0825 as the tools read it: L = 15 and 14 value words.
struct DriverInfoImage {
    USHORT Words[16];
};
inline constexpr int DRV_INFO_VERSION = 4 + 2; // word indexes counting L and T
inline constexpr int DRV_INFO_IO_BASE = 7 + 2;
inline constexpr int DRV_INFO_IFB_WORD = 8 + 2;
inline constexpr int DRV_INFO_INTERRUPT = 9 + 2;
inline constexpr int DRV_INFO_FLAGS = 10 + 2;
inline constexpr USHORT DRV_INFO_FLAG_PRESENT = 0x8000;
inline constexpr USHORT DRV_INFO_FLAG_RADIO_ON = 0x4000;
inline constexpr USHORT DRV_INFO_FLAG_AP = 0x0200;

// ---- The queue block ------------------------------------------------------------------------

struct AdapterQueues {
    NDIS_SPIN_LOCK Lock; // the send queue and the completion fields
    PDEVICE_OBJECT PhysicalDevice;
    PDEVICE_OBJECT FunctionalDevice;
    PDEVICE_OBJECT NextDevice;
    USHORT AdapterIndex;
    BOOLEAN QueryCompletePending;
    NDIS_STATUS QueryStatus;
    BOOLEAN SetCompletePending;
    NDIS_STATUS SetStatus;
    BOOLEAN SendResourcesExhausted;
    volatile LONG T3Armed;
    volatile LONG WorkRequested;
    volatile LONG PendingSends;
    LONG PendingSendLimit;
    LIST_ENTRY SendQueue;   // NDIS packets, linked through their MiniportReserved
    LIST_ENTRY ReceiveList; // UsbMessageDescriptor.Link
    NDIS_SPIN_LOCK ReceiveLock;
    LONG ReceiveCount;
    ULONGLONG FramesTransmitted;
    ULONGLONG TxBytes[3], TxFrames[3]; // directed, multicast, broadcast
    ULONGLONG RxBytes[3], RxFrames[3];
    ULONG RxCrcErrors;
    // Kept by the data path beyond what the operating system asks for.
    ULONGLONG TxDiscards;
    ULONG RxLengthErrors;  // frames whose lengths disagree with what the card delivered
    ULONG RxMichaelErrors; // frames whose Michael check failed
    ULONG RxListFull;      // frames dropped while the receive list held its most
    // The frame being indicated (TransferData copies only from it), NULL between indications.
    const UCHAR* IndicatedFrame;
    ULONG IndicatedBytes; // after its 14-byte header
};

// ---- The adapter context --------------------------------------------------------------------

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

    // 802.11 state (kept by the 802.11 code; the core clears it).
    ULONG AuthenticationMode;
    LONG EncryptionStatus; // 0 enabled, 1 disabled, 4/5 TKIP
    USHORT DefaultKeyIndex;
    USHORT PairwiseKeyIndex;
    ULONG PendingOid;
    BOOLEAN ScanRequested;
    BOOLEAN Disassociated;
    UCHAR Bssid[6];
    WlanState* Wlan;              // the rest of the 802.11 state, from initialization to halt
    volatile LONG LinkStatusWord; // stored by the transport, handled by T3; 0 = none

    UCHAR PermanentAddress[6];
    UCHAR CurrentAddress[6];
    BOOLEAN AddressOverride;
    UCHAR OverrideAddress[6];

    // Flags and counters.
    BOOLEAN Blocked;
    BOOLEAN Ieee80211RequestInProgress;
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
// The card's link status word, as the 802.11 state takes it (run by T3).
void HandleLinkStatus(AdapterContext* adapter, USHORT status);

// ---- Registry parameters and configuration records (params.cpp) -----------------------------

enum RegistryParameterKind : USHORT {
    PARAM_INTEGER = 0,
    PARAM_HEX_INTEGER = 1,
    PARAM_STRING = 2,
    PARAM_MULTI_STRING = 3,
};

struct RegistryParameter {
    NDIS_STRING Keyword; // Length 0 ends the table
    USHORT Required;
    USHORT Type;
    USHORT NoCopy;
    USHORT Width;  // 1, 2 or 4 bytes for integers; the field's byte size for strings
    USHORT Offset; // of the destination in AdapterContext
    ULONG Default;
    ULONG Minimum;
    ULONG Maximum;
};
extern const RegistryParameter RegistryParameterTable[];
inline constexpr int REGISTRY_PARAMETER_ROWS = 44;

NDIS_STATUS ReadRegistryParameters(NDIS_HANDLE configuration, AdapterContext* adapter,
                                   const RegistryParameter* table);
NDIS_STATUS InitializeAdapterParameters(AdapterContext* adapter, NDIS_HANDLE configuration);
void BuildShadowRecords(AdapterContext* adapter);
int ApplyConfiguration(AdapterContext* adapter);
void InitializeCard(AdapterContext* adapter, int restart);
void ReApply(AdapterContext* adapter);
// Frees the hardware control layer's context.
void FreeAdapterParameters(AdapterContext* adapter);

// An integer row's value after the default and the clamp (unsigned comparisons, only when a
// bound is nonzero).
ULONG ClampParameter(const RegistryParameter& row, BOOLEAN found, ULONG value);
// A string as read from the registry into a counted 8-bit text field of `width` bytes, bounded
// by both the string's byte length and the field. Answers the character count.
USHORT ConvertRegistryString(const NDIS_STRING& source, void* field, USHORT width);

// How many download attempts one card start makes before it gives up.
inline constexpr int DOWNLOAD_ATTEMPTS = 5;

// ---- Request channel server and pended requests (server.cpp) --------------------------------

NDIS_STATUS PendRequest(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                        PULONG bytesOut, PULONG bytesNeeded, BOOLEAN isQuery);
void RequestDeferredCompletion(AdapterContext* adapter);
void DeferredCompletionTimer(PVOID, PVOID context, PVOID, PVOID);
NDIS_STATUS QueryOidWorker(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                           PULONG bytesWritten, PULONG bytesNeeded);
NDIS_STATUS SetOidWorker(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                         PULONG bytesRead, PULONG bytesNeeded);
// Serves one request block of `length` bytes in place.
NDIS_STATUS ServeUilRequest(AdapterContext* adapter, PVOID buffer, ULONG length,
                            PULONG bytesWritten, PULONG bytesNeeded);
// Answers a request block with UIL_ERR_BUSY without serving it (a reset is in progress).
NDIS_STATUS AnswerUilBusy(PVOID buffer, ULONG length, PULONG bytesWritten, PULONG bytesNeeded);
// A fresh opaque connection handle for an adapter.
ULONG MakeChannelHandle(USHORT adapterIndex);

// ---- Hooks of the later parts (OS OIDs, 802.11 state, data path) -----------------------------
// Each answers what an adapter without that part answers; the parts replace the bodies.

NDIS_STATUS OsQueryOid(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                       PULONG bytesWritten, PULONG bytesNeeded);
NDIS_STATUS OsSetOid(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                     PULONG bytesRead, PULONG bytesNeeded);
NDIS_STATUS SetPowerState(AdapterContext* adapter, PVOID buffer, ULONG length);
int LibraryScan(AdapterContext* adapter);
int SendDiagFrameToCard(AdapterContext* adapter, const UCHAR* frame, ULONG bytes);
void SendQueuedPackets(AdapterContext* adapter);
void IndicateReceivedMessages(AdapterContext* adapter);
void ClearLinkState(AdapterContext* adapter);
// Empties the scan table the BSSID list is answered from (a radio-off reset or apply).
void ClearScanTable(AdapterContext* adapter);
