// What the adapter answers where the operating system's OIDs, the 802.11 state and the data
// path plug in. Each body is the behaviour of an adapter without that part: those parts replace
// them, keeping the signatures.
#include "adapter.h"

#include <string.h>

#include "qx_status.h"

NDIS_STATUS OsQueryOid(AdapterContext*, NDIS_OID, PVOID, ULONG, PULONG bytesWritten,
                       PULONG bytesNeeded) {
    *bytesWritten = 0;
    *bytesNeeded = 0;
    return NDIS_STATUS_NOT_SUPPORTED;
}

NDIS_STATUS OsSetOid(AdapterContext*, NDIS_OID, PVOID, ULONG, PULONG bytesRead,
                     PULONG bytesNeeded) {
    *bytesRead = 0;
    *bytesNeeded = 0;
    return NDIS_STATUS_NOT_SUPPORTED;
}

NDIS_STATUS SetPowerState(AdapterContext*, PVOID, ULONG) {
    return NDIS_STATUS_NOT_SUPPORTED;
}

int LibraryScan(AdapterContext* adapter) {
    // The card's scan inquiry; its results arrive as information frames.
    return adapter->Ktl != nullptr ? KtlAction(adapter->Ktl, 6) : KTL_ERR_NO_NIC;
}

int SendDiagFrameToCard(AdapterContext*, const UCHAR*, ULONG) {
    return UIL_ERR_BUSY; // no transmit path yet: the frame is refused
}

void SendQueuedPackets(AdapterContext*) {
    // Queued sends wait for the transmit path; reset and halt complete them.
}

void IndicateReceivedMessages(AdapterContext*) {}

void ClearLinkState(AdapterContext* adapter) {
    memset(adapter->Bssid, 0, sizeof(adapter->Bssid));
}
