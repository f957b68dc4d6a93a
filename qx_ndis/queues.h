// The queue block ("QX51"): the send queue, the receive list, the completions the
// deferred-completion timer hands to NDIS and the data path's counters. Allocated with the
// adapter context at initialization and freed at halt.
#pragma once
#include <ndis.h>

#include <stddef.h>

#include "usb_transport.h"

// A packet on the send queue is linked through its MiniportReserved area.
inline PLIST_ENTRY PacketLink(PNDIS_PACKET packet) {
    static_assert(sizeof(packet->MiniportReserved) >= sizeof(LIST_ENTRY));
    return reinterpret_cast<PLIST_ENTRY>(packet->MiniportReserved);
}
inline PNDIS_PACKET PacketOf(PLIST_ENTRY link) {
    return reinterpret_cast<PNDIS_PACKET>(reinterpret_cast<UCHAR*>(link) -
                                          offsetof(NDIS_PACKET, MiniportReserved));
}

struct AdapterContext;

// Asks the deferred-completion timer T3 for a run: it arms T3 unless T3 is armed already or the
// adapter halts (requests.cpp). The data path, the operating system's OIDs and the 802.11
// state hand their completions over through it; any level up to DISPATCH_LEVEL.
void RequestDeferredCompletion(AdapterContext* adapter);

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

// The packet at the head of the send queue, taken off it under the queue's lock; NULL when the
// queue is empty. Every drain of the queue (the deferred-completion timer's sends, and the
// completions at reset, halt and power-down) takes its packets through here.
inline PNDIS_PACKET TakeQueuedSend(AdapterQueues* queues) {
    NdisAcquireSpinLock(&queues->Lock);
    PLIST_ENTRY link =
        IsListEmpty(&queues->SendQueue) ? nullptr : RemoveHeadList(&queues->SendQueue);
    NdisReleaseSpinLock(&queues->Lock);
    return link != nullptr ? PacketOf(link) : nullptr;
}
