// What the adapter answers where the operating system's OIDs, the 802.11 state and the data
// path plug in. Each body is the behaviour of an adapter without that part: those parts replace
// them, keeping the signatures.
#include "adapter.h"
#include "datapath.h"
#include "os_oids.h"

#include <string.h>

#include "qx_status.h"

NDIS_STATUS OsQueryOid(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                       PULONG bytesWritten, PULONG bytesNeeded) {
    return OsQueryWorker(adapter, oid, buffer, length, bytesWritten, bytesNeeded);
}

NDIS_STATUS OsSetOid(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                     PULONG bytesRead, PULONG bytesNeeded) {
    return OsSetWorker(adapter, oid, buffer, length, bytesRead, bytesNeeded);
}

NDIS_STATUS SetPowerState(AdapterContext* adapter, PVOID buffer, ULONG length) {
    return OsSetPower(adapter, buffer, length);
}

// The 802.11 code's side of the OID workers, the WPA gate and the deferred set: without it no
// 802.11 OID is served, the gate stays closed and nothing waits.
BOOLEAN Ieee80211QueryOid(AdapterContext*, NDIS_OID, PVOID, ULONG, PULONG, PULONG,
                          NDIS_STATUS*) {
    return FALSE;
}

BOOLEAN Ieee80211SetOid(AdapterContext*, NDIS_OID, PVOID, ULONG, PULONG, PULONG, NDIS_STATUS*) {
    return FALSE;
}

BOOLEAN Ieee80211KeyInstalled(AdapterContext*) {
    return FALSE;
}

void Ieee80211AbortDeferred(AdapterContext*) {}

int LibraryScan(AdapterContext* adapter) {
    // The card's scan inquiry; its results arrive as information frames.
    return adapter->Ktl != nullptr ? KtlAction(adapter->Ktl, 6) : KTL_ERR_NO_NIC;
}

int SendDiagFrameToCard(AdapterContext* adapter, const UCHAR* frame, ULONG bytes) {
    return DataPathSendDiagFrame(adapter, frame, bytes);
}

void SendQueuedPackets(AdapterContext* adapter) {
    DataPathSendQueued(adapter);
}

void IndicateReceivedMessages(AdapterContext* adapter) {
    DataPathIndicateReceived(adapter);
}

void ClearLinkState(AdapterContext* adapter) {
    memset(adapter->Bssid, 0, sizeof(adapter->Bssid));
}
