// The 802.11 state's calls into the miniport core, as the running driver makes them. Kept apart
// so that the unit tests, which give their own, link none of the core.
#include "wlan.h"

#include "queues.h"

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

// ---- Attaching the state -------------------------------------------------------------------
// The state hangs off the adapter context. It is attached at initialization and detached at
// halt, which NDIS does not run alongside the adapter's requests, timers or receive path.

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
