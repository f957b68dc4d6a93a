// The 802.11 state's calls into the miniport core, as the running driver makes them. Kept apart
// so that the unit tests, which give their own, link none of the core.
#include "wlan.h"

#include "queues.h"
#include "requests.h"

#include <string.h>

#include "qx_status.h"

namespace {

void CoreIndicateMedia(AdapterContext* adapter, NDIS_STATUS status) {
    IndicateMediaStatus(adapter, status);
}

void CoreIndicateStatus(AdapterContext* adapter, NDIS_STATUS status, PVOID buffer, ULONG bytes) {
    if (adapter->Halting)
        return;
    NdisMIndicateStatus(adapter->MiniportHandle, status, buffer, bytes);
    NdisMIndicateStatusComplete(adapter->MiniportHandle);
}

void CoreCompleteSet(AdapterContext* adapter, NDIS_STATUS status) {
    AdapterQueues* queues = adapter->Queues;
    if (queues == nullptr)
        return;
    // Completed by the deferred-completion timer, as every pended set is.
    NdisAcquireSpinLock(&queues->Lock);
    queues->SetStatus = status;
    queues->SetCompletePending = TRUE;
    NdisReleaseSpinLock(&queues->Lock);
    RequestDeferredCompletion(adapter);
}

void CoreReApply(AdapterContext* adapter) {
    ReApply(adapter);
}

} // namespace

WlanCallbacks WlanCoreCallbacks() {
    WlanCallbacks callbacks{};
    callbacks.IndicateMedia = CoreIndicateMedia;
    callbacks.IndicateStatus = CoreIndicateStatus;
    callbacks.CompleteSet = CoreCompleteSet;
    callbacks.ReApply = CoreReApply;
    return callbacks;
}

// ---- The adapter's view -------------------------------------------------------------------
// The state hangs off the adapter context. It is attached at initialization and detached at
// halt, which NDIS does not run alongside the adapter's requests, timers or receive path.

WlanState* WlanOf(const AdapterContext* adapter) {
    return adapter != nullptr ? adapter->Wlan : nullptr;
}

BOOLEAN WlanAttach(AdapterContext* adapter) {
    if (adapter->Wlan != nullptr)
        return TRUE;
    const WlanCallbacks callbacks = WlanCoreCallbacks();
    adapter->Wlan = WlanCreate(adapter, &callbacks);
    return adapter->Wlan != nullptr;
}

void WlanDetach(AdapterContext* adapter) {
    WlanState* wlan = adapter->Wlan;
    adapter->Wlan = nullptr;
    WlanFree(wlan);
}

BOOLEAN WlanAdapterQueryOid(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                            PULONG bytesWritten, PULONG bytesNeeded, NDIS_STATUS* status) {
    WlanState* wlan = WlanOf(adapter);
    if (wlan == nullptr || !WlanHandlesOid(oid))
        return FALSE;
    *status = WlanQueryOid(wlan, oid, buffer, length, bytesWritten, bytesNeeded);
    return TRUE;
}

BOOLEAN WlanAdapterSetOid(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                          PULONG bytesRead, PULONG bytesNeeded, NDIS_STATUS* status) {
    WlanState* wlan = WlanOf(adapter);
    if (wlan == nullptr || !WlanHandlesOid(oid))
        return FALSE;
    *status = WlanSetOid(wlan, oid, buffer, length, bytesRead, bytesNeeded);
    return TRUE;
}

BOOLEAN WlanAdapterKeyInstalled(AdapterContext* adapter) {
    WlanState* wlan = WlanOf(adapter);
    return wlan != nullptr ? WlanKeyInstalled(wlan) : FALSE;
}

void WlanAdapterAbortDeferred(AdapterContext* adapter) {
    if (WlanState* wlan = WlanOf(adapter))
        WlanAbortDeferred(wlan);
}

void WlanAdapterLinkStatus(AdapterContext* adapter, USHORT status) {
    if (WlanState* wlan = WlanOf(adapter))
        WlanLinkStatus(wlan, status);
}

void WlanAdapterClearLinkState(AdapterContext* adapter) {
    // Without the state there is no link state left to clear: the BSSID went with it.
    if (WlanState* wlan = WlanOf(adapter))
        WlanClearLinkState(wlan);
}

void WlanAdapterClearScanTable(AdapterContext* adapter) {
    if (WlanState* wlan = WlanOf(adapter))
        WlanClearScanTable(wlan);
}

void WlanAdapterScanResult(AdapterContext* adapter, const Ltv* record, ULONG bytes) {
    if (WlanState* wlan = WlanOf(adapter))
        WlanScanResultArrived(wlan, record, bytes);
}

void WlanAdapterLinkTick(AdapterContext* adapter) {
    if (WlanState* wlan = WlanOf(adapter))
        WlanLinkTickWork(wlan);
}

int WlanAdapterLibraryScan(AdapterContext* adapter) {
    WlanState* wlan = WlanOf(adapter);
    if (wlan == nullptr)
        return adapter->Ktl != nullptr ? KtlAction(adapter->Ktl, 6) : KTL_ERR_NO_NIC;
    return WlanScanStart(wlan, FALSE, 6);
}

ULONG WlanAdapterAuthenticationMode(const AdapterContext* adapter) {
    const WlanState* wlan = WlanOf(adapter);
    return wlan != nullptr ? wlan->AuthenticationMode : AUTH_OPEN;
}

void WlanAdapterSetAuthenticationMode(AdapterContext* adapter, ULONG mode) {
    if (WlanState* wlan = WlanOf(adapter))
        wlan->AuthenticationMode = mode;
}

LONG WlanAdapterEncryptionStatus(const AdapterContext* adapter) {
    const WlanState* wlan = WlanOf(adapter);
    return wlan != nullptr ? wlan->EncryptionStatus : ENC_DISABLED;
}

void WlanAdapterSetEncryptionStatus(AdapterContext* adapter, LONG status) {
    if (WlanState* wlan = WlanOf(adapter))
        wlan->EncryptionStatus = status;
}

void WlanAdapterSetDefaultKeyIndex(AdapterContext* adapter, USHORT index) {
    if (WlanState* wlan = WlanOf(adapter))
        wlan->DefaultKeyIndex = index;
}

void WlanAdapterClearBssid(AdapterContext* adapter) {
    if (WlanState* wlan = WlanOf(adapter))
        memset(wlan->Bssid, 0, sizeof(wlan->Bssid));
}

BOOLEAN WlanAdapterDisassociated(const AdapterContext* adapter) {
    const WlanState* wlan = WlanOf(adapter);
    return wlan != nullptr ? wlan->Disassociated : FALSE;
}

void WlanAdapterScanEnded(AdapterContext* adapter) {
    if (WlanState* wlan = WlanOf(adapter))
        wlan->ScanRequested = FALSE;
}

BOOLEAN WlanAdapterRequestInProgress(const AdapterContext* adapter) {
    const WlanState* wlan = WlanOf(adapter);
    return wlan != nullptr && wlan->RequestInProgress != 0;
}
