// The driver's 802.11 side: the OID_802_11_ requests with their admission and deferral rules,
// WEP keys (kept in the key text) and TKIP keys (kept only on the card), the scan table and the
// BSSID list, association information, the card's link status and the link work that has to
// wait for a passive context.
//
// The state lives in a WlanState the miniport core creates with the adapter (WlanCreate) and
// frees at halt (WlanFree), all of it: the registry step, the request channel and the data path
// read and set what they share of it (authentication mode, encryption status, the WEP transmit
// key, the disassociated and scan flags, the in-progress flag) in adapter->Wlan.
// Only the scan-result buffer stays in AdapterContext: the hardware control layer is given its
// address at card start and may write it until the transport stops, which is after the state
// can be gone.
//
// Where the rest of the driver calls in (each at the level given), with adapter->Wlan:
//   - WlanQueryOid / WlanSetOid from the operating system's OID workers for every OID_802_11_
//     (PASSIVE; at DISPATCH they answer from what is cached and never wait for the card);
//   - WlanLinkStatus from the deferred-completion timer with the card's status word (DISPATCH);
//   - WlanScanResultArrived from the transport's seam with each 0xF102 record (DISPATCH);
//   - WlanLinkTickWork from the transport's link tick (PASSIVE): the deferred request, the
//     card reads the link changes asked for, and the watchdog's tallies and link speed;
//   - WlanClearLinkState on every media disconnect (any level up to DISPATCH);
//   - WlanAbortDeferred at reset and power-down;
//   - WlanScanStart for the library's scan (action 6) and the operating system's.
// Where it calls out: through WlanCallbacks (media indications, the 802.11 status indication,
// the completion of a pended set, the configuration's re-apply).
#pragma once
#include "adapter.h"
#include "scan_table.h"

inline constexpr NDIS_STATUS WLAN_STATUS_BUSY = NDIS_STATUS_RESOURCES; // 0xC000009A

// Authentication modes and encryption status as NDIS numbers them.
inline constexpr ULONG AUTH_OPEN = 0;
inline constexpr ULONG AUTH_SHARED = 1;
inline constexpr ULONG AUTH_AUTO = 2;
inline constexpr ULONG AUTH_WPA = 3;
inline constexpr ULONG AUTH_WPA_PSK = 4;
inline constexpr ULONG AUTH_WPA_NONE = 5;
inline constexpr LONG ENC_WEP_ENABLED = 0;
inline constexpr LONG ENC_DISABLED = 1;
inline constexpr LONG ENC_WEP_KEY_ABSENT = 2;
inline constexpr LONG ENC_TKIP_ENABLED = 4;
inline constexpr LONG ENC_TKIP_KEY_ABSENT = 5;
inline constexpr LONG ENC_AES_ENABLED = 6;

// Card link status words.
inline constexpr USHORT LINK_CONNECTED = 1;
inline constexpr USHORT LINK_DISCONNECTED = 2;
inline constexpr USHORT LINK_AP_CHANGED = 3;
inline constexpr USHORT LINK_OUT_OF_RANGE = 4;
inline constexpr USHORT LINK_BACK_IN_RANGE = 5;

// The TKIP key record as the card takes it (L = 22) and its removal (L = 2).
inline constexpr USHORT TKIP_KEY_L = 22;
inline constexpr USHORT TKIP_KEY_TRANSMIT = 0x8000;
inline constexpr ULONG TKIP_KEY_BYTES = 32;

inline constexpr ULONG VENDOR_ELEMENT_MAX = 32;
inline constexpr ULONG ASSOCIATION_INFO_BYTES = sizeof(NDIS_802_11_ASSOCIATION_INFORMATION);

// The longest information buffer a deferred set keeps a copy of: a TKIP key request.
inline constexpr ULONG WLAN_DEFERRED_BYTES = offsetof(NDIS_802_11_KEY, KeyMaterial) + 32;

struct WlanCallbacks {
    void (*IndicateMedia)(AdapterContext* adapter, NDIS_STATUS status);
    // NDIS_STATUS_MEDIA_SPECIFIC_INDICATION with its buffer.
    void (*IndicateStatus)(AdapterContext* adapter, NDIS_STATUS status, PVOID buffer, ULONG bytes);
    // A set that answered NDIS_STATUS_PENDING is done.
    void (*CompleteSet)(AdapterContext* adapter, NDIS_STATUS status);
    void (*ReApply)(AdapterContext* adapter);
};
// The core's own: IndicateMediaStatus (which clears the link state on a disconnect), the NDIS
// status indication, the set completion through the deferred-completion timer, ReApply.
WlanCallbacks WlanCoreCallbacks();

// A set kept until the in-progress flag is free again (ADD_WEP, ADD_KEY, BSSID_LIST_SCAN). The
// information buffer is copied: the card work does not depend on the caller's memory.
struct WlanDeferredSet {
    NDIS_OID Oid; // 0 = none
    UCHAR Buffer[WLAN_DEFERRED_BYTES];
    ULONG Length;
    PULONG BytesRead;
    PULONG BytesNeeded;
};

// Link work that needs a passive context (card reads wait for the answer).
inline constexpr LONG LINKWORK_READ_BSSID_CHANNEL = 0x01; // the AP changed
inline constexpr LONG LINKWORK_CHECK_BSSID = 0x02;        // back in range: a new AP connects
inline constexpr LONG LINKWORK_READ_RSSI = 0x04;
inline constexpr LONG LINKWORK_READ_RATES = 0x08;
inline constexpr LONG LINKWORK_REMOVE_PAIRWISE = 0x10; // a disconnect at raised IRQL

struct WlanState {
    AdapterContext* Adapter;
    WlanCallbacks Callbacks;
    NDIS_SPIN_LOCK Lock; // the scan table, the deferred set and the link work

    ULONG AuthenticationMode; // AUTH_
    LONG EncryptionStatus;    // ENC_
    USHORT DefaultKeyIndex;   // the WEP transmit key; KEY_INDEX_NONE for none
    USHORT PairwiseKeyIndex;  // the TKIP transmit key; KEY_INDEX_NONE for none
    BOOLEAN ScanRequested;    // a scan of ours runs until the card's empty result ends it
    BOOLEAN Disassociated;    // asked to leave the network: a re-apply keeps the radio off
    UCHAR Bssid[6];           // the current base station's, all zero while not connected

    volatile LONG RequestInProgress; // one 802.11 request (or the deferred work) holds the card
    WlanDeferredSet Deferred;
    volatile LONG LinkWork;
    USHORT PairwiseToRemove;

    BOOLEAN KeyInstalled;  // opens the send path in the WPA modes
    BOOLEAN GroupTransmit; // a group key was added as transmit key
    USHORT Channel;        // 0 until the card reported one
    LONG Rssi;             // dBm, 0 = none yet
    ULONG RssiTrigger;
    ULONG PowerMode;
    NameRecord CurrentName; // 0xFC02-shaped; L = 0 while empty
    UCHAR SupportedRates[8];
    BOOLEAN RatesKnown;

    NDIS_802_11_ASSOCIATION_INFORMATION AssociationTemplate;
    UCHAR VendorElement[VENDOR_ELEMENT_MAX];
    ULONG VendorElementLength;

    ScanTable Scan;
};

WlanState* WlanCreate(AdapterContext* adapter, const WlanCallbacks* callbacks);
void WlanFree(WlanState* wlan);

NDIS_STATUS WlanQueryOid(WlanState* wlan, NDIS_OID oid, PVOID buffer, ULONG length,
                         PULONG bytesWritten, PULONG bytesNeeded);
NDIS_STATUS WlanSetOid(WlanState* wlan, NDIS_OID oid, PVOID buffer, ULONG length, PULONG bytesRead,
                       PULONG bytesNeeded);
// TRUE for the OIDs WlanQueryOid / WlanSetOid serve.
BOOLEAN WlanHandlesOid(NDIS_OID oid);

// The scan: with clearScanName an empty scan name is written first; inquiry 6 asks for the
// library's results (mailbox), 7 for the scan table's. Returns the KTL result of the inquiry.
int WlanScanStart(WlanState* wlan, BOOLEAN clearScanName, ULONG inquiry);
void WlanScanResultArrived(WlanState* wlan, const Ltv* record, ULONG bytes);

void WlanLinkStatus(WlanState* wlan, USHORT status);
void WlanClearLinkState(WlanState* wlan);
// The scan table and its count emptied; the scan-result buffer keeps its empty marker.
void WlanClearScanTable(WlanState* wlan);
void WlanLinkTickWork(WlanState* wlan);
// Completes a deferred set with NDIS_STATUS_REQUEST_ABORTED (reset, power-down, disconnect):
// NDIS never waits for a request the driver forgot.
void WlanAbortDeferred(WlanState* wlan);

// The data path's gate: in the WPA modes only EAPOL frames go out until a pairwise key is in.
BOOLEAN WlanKeyInstalled(const WlanState* wlan);

// ---- Attaching it to the adapter ------------------------------------------------------------
// WlanAttach creates the state with the core's callbacks at initialization, before anything
// that reaches it can run (FALSE when it cannot be allocated, which fails the initialization);
// WlanDetach frees it at halt, after the transport, the timers and the work items have stopped.
// In between adapter->Wlan is never NULL, and the rest of the driver calls the functions above
// with it.

BOOLEAN WlanAttach(AdapterContext* adapter);
void WlanDetach(AdapterContext* adapter);
