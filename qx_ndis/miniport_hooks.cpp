// Where the miniport core hands over to the operating system's OIDs, the 802.11 state and the
// data path: each hook is one call into the part that serves it, so the core needs none of their
// headers' details.
#include "adapter.h"
#include "datapath.h"
#include "os_oids.h"
#include "wlan.h"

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

// The 802.11 code's side of the OID workers, the WPA gate, the deferred set and the library's
// scan.
BOOLEAN Ieee80211QueryOid(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                          PULONG bytesWritten, PULONG bytesNeeded, NDIS_STATUS* status) {
    return WlanAdapterQueryOid(adapter, oid, buffer, length, bytesWritten, bytesNeeded, status);
}

BOOLEAN Ieee80211SetOid(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                        PULONG bytesRead, PULONG bytesNeeded, NDIS_STATUS* status) {
    return WlanAdapterSetOid(adapter, oid, buffer, length, bytesRead, bytesNeeded, status);
}

BOOLEAN Ieee80211KeyInstalled(AdapterContext* adapter) {
    return WlanAdapterKeyInstalled(adapter);
}

void Ieee80211AbortDeferred(AdapterContext* adapter) {
    WlanAdapterAbortDeferred(adapter);
}

int LibraryScan(AdapterContext* adapter) {
    return WlanAdapterLibraryScan(adapter);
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
    WlanAdapterClearLinkState(adapter);
}

void ClearScanTable(AdapterContext* adapter) {
    WlanAdapterClearScanTable(adapter);
}
