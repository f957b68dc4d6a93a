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
