// Pended requests and the deferred-completion timer T3 (requests.cpp).
//
// A request the handlers do not answer at once is pended: a work record ("QX51") and a work
// item serve it at PASSIVE_LEVEL (QueryOidWorker / SetOidWorker, or the power transition) and
// T3 completes it. T3 runs whatever was asked of it since its last run, one run at a time, at
// DISPATCH_LEVEL: the card's link status word, the queued sends, the received frames, and the
// query and set completions.
#pragma once
#include <ndis.h>

struct AdapterContext;

NDIS_STATUS PendRequest(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                        PULONG bytesOut, PULONG bytesNeeded, BOOLEAN isQuery);
// The lookaside list PendRequest takes its records from: made with the adapter, deleted when
// no work item is left (deleting a list never made does nothing).
void InitializeRequestLookaside(AdapterContext* adapter);
void DeleteRequestLookaside(AdapterContext* adapter);
// RequestDeferredCompletion, which asks T3 for a run, is declared with the queue block it
// serves (queues.h).
// T3's routine.
void DeferredCompletionTimer(PVOID, PVOID context, PVOID, PVOID);
// The workers: OID_UIL_REQUEST to the request channel, every other OID to the operating
// system's OIDs (which hand the 802.11 ones on to the 802.11 state).
NDIS_STATUS QueryOidWorker(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                           PULONG bytesWritten, PULONG bytesNeeded);
NDIS_STATUS SetOidWorker(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                         PULONG bytesRead, PULONG bytesNeeded);
