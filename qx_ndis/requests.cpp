// Requests NDIS hands the miniport that the handlers do not answer at once: each is pended to a
// work item, served there at PASSIVE_LEVEL (the request channel, the operating system's and the
// 802.11 OIDs, the power transitions) and completed from the deferred-completion timer T3.
// T3 is also where the card's link status word is taken, queued sends go out and received
// frames are indicated: one run at a time, at DISPATCH_LEVEL.
#include "requests.h"

#include "datapath.h"
#include "os_oids.h"
#include "queues.h"
#include "server.h"
#include "wlan.h"

#include <string.h>

#include "qx_uil.h"

NDIS_STATUS QueryOidWorker(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                           PULONG bytesWritten, PULONG bytesNeeded) {
    if (oid == OID_UIL_REQUEST) {
        // Mid-reset the card's records are not to be trusted; never answer from them.
        if (adapter->ResetPending)
            return AnswerUilBusy(buffer, length, bytesWritten, bytesNeeded);
        return ServeUilRequest(adapter, buffer, length, bytesWritten, bytesNeeded);
    }
    return OsQueryWorker(adapter, oid, buffer, length, bytesWritten, bytesNeeded);
}

NDIS_STATUS SetOidWorker(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                         PULONG bytesRead, PULONG bytesNeeded) {
    return OsSetWorker(adapter, oid, buffer, length, bytesRead, bytesNeeded);
}

namespace {

struct PendedRequest {
    NDIS_WORK_ITEM Item;
    AdapterContext* Adapter;
    NDIS_OID Oid;
    PVOID Buffer;
    ULONG Length;
    PULONG BytesOut;
    PULONG BytesNeeded;
    BOOLEAN IsQuery;
};

void RequestWorkItem(PNDIS_WORK_ITEM, PVOID context) {
    PendedRequest* request = static_cast<PendedRequest*>(context);
    AdapterContext* adapter = request->Adapter;
    AdapterQueues* queues = adapter->Queues;
    if (request->IsQuery) {
        NDIS_STATUS status = QueryOidWorker(adapter, request->Oid, request->Buffer, request->Length,
                                            request->BytesOut, request->BytesNeeded);
        NdisAcquireSpinLock(&queues->Lock);
        queues->QueryStatus = status;
        queues->QueryCompletePending = TRUE;
        NdisReleaseSpinLock(&queues->Lock);
    } else {
        NDIS_STATUS status =
            request->Oid == OID_PNP_SET_POWER
                ? OsSetPower(adapter, request->Buffer, request->Length)
                : SetOidWorker(adapter, request->Oid, request->Buffer, request->Length,
                               request->BytesOut, request->BytesNeeded);
        if (status != NDIS_STATUS_PENDING) {
            NdisAcquireSpinLock(&queues->Lock);
            queues->SetStatus = status;
            queues->SetCompletePending = TRUE;
            NdisReleaseSpinLock(&queues->Lock);
        }
    }
    RequestDeferredCompletion(adapter);
    volatile LONG* outstanding = &adapter->WorkItemsOutstanding;
    NdisFreeToNPagedLookasideList(&adapter->RequestLookaside, request);
    InterlockedDecrement(outstanding);
}

} // namespace

void InitializeRequestLookaside(AdapterContext* adapter) {
    NdisInitializeNPagedLookasideList(&adapter->RequestLookaside, nullptr, nullptr, 0,
                                      sizeof(PendedRequest), TAG_QUEUES, 0);
    adapter->RequestLookasideReady = TRUE;
}

void DeleteRequestLookaside(AdapterContext* adapter) {
    if (!adapter->RequestLookasideReady)
        return;
    NdisDeleteNPagedLookasideList(&adapter->RequestLookaside);
    adapter->RequestLookasideReady = FALSE;
}

NDIS_STATUS PendRequest(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                        PULONG bytesOut, PULONG bytesNeeded, BOOLEAN isQuery) {
    PVOID block = NdisAllocateFromNPagedLookasideList(&adapter->RequestLookaside);
    if (block == nullptr)
        return NDIS_STATUS_RESOURCES;
    PendedRequest* request = static_cast<PendedRequest*>(block);
    memset(request, 0, sizeof(*request));
    request->Adapter = adapter;
    request->Oid = oid;
    request->Buffer = buffer;
    request->Length = length;
    request->BytesOut = bytesOut;
    request->BytesNeeded = bytesNeeded;
    request->IsQuery = isQuery;
    InterlockedIncrement(&adapter->WorkItemsOutstanding);
    NdisInitializeWorkItem(&request->Item, RequestWorkItem, request);
    if (NdisScheduleWorkItem(&request->Item) != NDIS_STATUS_SUCCESS) {
        NdisFreeToNPagedLookasideList(&adapter->RequestLookaside, request);
        InterlockedDecrement(&adapter->WorkItemsOutstanding);
        return NDIS_STATUS_RESOURCES;
    }
    return NDIS_STATUS_PENDING;
}

void RequestDeferredCompletion(AdapterContext* adapter) {
    AdapterQueues* queues = adapter->Queues;
    if (queues == nullptr)
        return;
    InterlockedIncrement(&queues->WorkRequested);
    if (adapter->Halting)
        return;
    if (InterlockedExchange(&queues->T3Armed, 1) == 0)
        NdisMSetTimer(&adapter->DeferredTimer, 0);
}

void DeferredCompletionTimer(PVOID, PVOID context, PVOID, PVOID) {
    AdapterContext* adapter = static_cast<AdapterContext*>(context);
    AdapterQueues* queues = adapter->Queues;
    InterlockedIncrement(&adapter->TimerRoutinesRunning);
    // Disarmed before the work is taken: whatever is asked for from here on arms the next run,
    // so no request can fall between this run's look and its end.
    InterlockedExchange(&queues->T3Armed, 0);

    LONG link = InterlockedExchange(&adapter->LinkStatusWord, 0);
    if (link != 0)
        WlanLinkStatus(adapter->Wlan, static_cast<USHORT>(link));

    if (InterlockedExchange(&queues->WorkRequested, 0) != 0) {
        if (!adapter->ResetPending)
            DataPathSendQueued(adapter);
        DataPathIndicateReceived(adapter);
        NdisAcquireSpinLock(&queues->Lock);
        const BOOLEAN query = queues->QueryCompletePending;
        const NDIS_STATUS queryStatus = queues->QueryStatus;
        const BOOLEAN set = queues->SetCompletePending;
        const NDIS_STATUS setStatus = queues->SetStatus;
        queues->QueryCompletePending = FALSE;
        queues->SetCompletePending = FALSE;
        NdisReleaseSpinLock(&queues->Lock);
        if (query)
            NdisMQueryInformationComplete(adapter->MiniportHandle, queryStatus);
        if (set)
            NdisMSetInformationComplete(adapter->MiniportHandle, setStatus);
    }
    InterlockedDecrement(&adapter->TimerRoutinesRunning);
}
