// The data path: sends, receives, transfer data, diagnostic frames and the flow control.
#include "datapath.h"

#include "queues.h"
#include "wlan.h"

#include <string.h>

#include "qx_status.h"

namespace {

// The transmit frame's encapsulated type: after the control word, the addresses, the length
// and the SNAP header.
constexpr ULONG TX_TYPE_OFFSET = 22;
// A descriptor's payload: the record's L and T words, then the transmit frame.
constexpr ULONG DATA_RECORD_HEADER = 4;
// A frame needs room for the transmit format's additions and the odd byte the L rounds up.
constexpr ULONG DescriptorPayloadFor(ULONG frameBytes) {
    return DATA_RECORD_HEADER + frameBytes + KTL_TX_OVERHEAD + 1;
}
constexpr ULONG DIAG_FRAME_MAX = USBMSG_PAYLOAD_CAPACITY - DATA_RECORD_HEADER - KTL_TX_OVERHEAD - 1;

bool Connected(const AdapterContext* adapter) {
    return adapter->MediaState == static_cast<ULONG>(NDIS_STATUS_MEDIA_CONNECT);
}

USHORT BigEndian16(const UCHAR* p) {
    return static_cast<USHORT>(p[0] << 8 | p[1]);
}

void CountDiscard(AdapterQueues* queues) {
    NdisAcquireSpinLock(&queues->Lock);
    queues->TxDiscards++;
    NdisReleaseSpinLock(&queues->Lock);
}

// Writes the L and T words around a transmit frame of `frameBytes` bytes built at payload + 4.
void SealTransmitRecord(UsbMessageDescriptor* d, ULONG frameBytes) {
    const USHORT l = static_cast<USHORT>((frameBytes + 3) / 2);
    LeWrite16(d->Payload, l);
    LeWrite16(d->Payload + 2, DATA_TRANSMIT_TYPE);
    d->PayloadLength = 2u * l + 2u;
}

// The NDIS packet's buffers as fragments of the transmit builder. A chain longer than the
// fragment array is gathered into `gather` first. Answers the fragment count (0: no buffer).
ULONG PacketFragments(PNDIS_PACKET packet, ULONG total, KtlFragment* fragments, UCHAR* gather) {
    PNDIS_BUFFER buffer = nullptr;
    UINT physical = 0, count = 0, length = 0;
    NdisQueryPacket(packet, &physical, &count, &buffer, &length);
    ULONG n = 0;
    ULONG left = total;
    for (; buffer != nullptr && left != 0; NdisGetNextBuffer(buffer, &buffer)) {
        PVOID va = nullptr;
        UINT bytes = 0;
        NdisQueryBufferSafe(buffer, &va, &bytes, NormalPagePriority);
        if (va == nullptr || bytes == 0)
            continue;
        if (bytes > left)
            bytes = left;
        if (n == SEND_FRAGMENTS_MAX) {
            // A long chain: gather what was collected and the rest into one piece.
            ULONG at = 0;
            for (ULONG i = 0; i < n; ++i) {
                memcpy(gather + at, fragments[i].Data, fragments[i].Length);
                at += fragments[i].Length;
            }
            for (; buffer != nullptr && left != 0; NdisGetNextBuffer(buffer, &buffer)) {
                NdisQueryBufferSafe(buffer, &va, &bytes, NormalPagePriority);
                if (va == nullptr)
                    continue;
                if (bytes > left)
                    bytes = left;
                memcpy(gather + at, va, bytes);
                at += bytes;
                left -= bytes;
            }
            fragments[0] = {gather, at};
            return 1;
        }
        fragments[n++] = {static_cast<const UCHAR*>(va), bytes};
        left -= bytes;
    }
    return n;
}

} // namespace

BOOLEAN FilterAccepts(ULONG filter, FrameClass frameClass) {
    if (filter & NDIS_PACKET_TYPE_PROMISCUOUS)
        return TRUE;
    switch (frameClass) {
    case FRAME_DIRECTED:
        return (filter & NDIS_PACKET_TYPE_DIRECTED) != 0;
    case FRAME_BROADCAST:
        return (filter & NDIS_PACKET_TYPE_BROADCAST) != 0;
    default:
        return (filter & (NDIS_PACKET_TYPE_MULTICAST | NDIS_PACKET_TYPE_ALL_MULTICAST)) != 0;
    }
}

BOOLEAN WpaGateAllows(AdapterContext* adapter, USHORT type) {
    const ULONG mode = adapter->Wlan->AuthenticationMode;
    if (mode != AUTH_WPA && mode != AUTH_WPA_PSK)
        return TRUE;
    return type == ETHERTYPE_EAPOL || WlanKeyInstalled(adapter->Wlan);
}

// ---- Sending ---------------------------------------------------------------------------------

NDIS_STATUS DataPathSend(AdapterContext* adapter, PNDIS_PACKET packet) {
    if (adapter->HardwareStatus != HW_READY)
        return NDIS_STATUS_FAILURE;
    AdapterQueues* queues = adapter->Queues;
    NdisAcquireSpinLock(&queues->Lock);
    InsertTailList(&queues->SendQueue, PacketLink(packet));
    NdisReleaseSpinLock(&queues->Lock);
    RequestDeferredCompletion(adapter);
    return NDIS_STATUS_PENDING;
}

// DISPATCH_LEVEL, in the deferred-completion timer: the frame is queued to the transport and
// nothing waits for the card.
NDIS_STATUS DataPathSendOne(AdapterContext* adapter, PNDIS_PACKET packet) {
    ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL);
    AdapterQueues* queues = adapter->Queues;
    if (adapter->Blocked || !Connected(adapter) || queues->NextDevice == nullptr ||
        adapter->Usb == nullptr) {
        CountDiscard(queues);
        return NDIS_STATUS_SUCCESS; // dropped
    }
    PNDIS_BUFFER first = nullptr;
    UINT physical = 0, count = 0, total = 0;
    NdisQueryPacket(packet, &physical, &count, &first, &total);
    if (first == nullptr || count == 0)
        return NDIS_STATUS_SUCCESS; // nothing to send
    if (total < ETH_HEADER_BYTES || total > ETH_MAX_FRAME_BYTES) {
        CountDiscard(queues);
        return NDIS_STATUS_FAILURE;
    }

    // Below the limit a send takes a pooled descriptor. From the limit up to three times it, a
    // send goes on an extra descriptor allocated for it, so that sends never hold more of the
    // pool than the limit and the rest stays for the card's records, the reads and the
    // diagnostic frames; at three times the limit it waits.
    UsbMessageDescriptor* d = nullptr;
    const LONG pending = queues->PendingSends;
    const ULONG payload = DescriptorPayloadFor(total);
    if (pending < queues->PendingSendLimit)
        d = UsbTakeDescriptor(adapter->Usb, payload, FALSE);
    else if (pending < 3 * queues->PendingSendLimit)
        d = UsbAllocateDescriptor(adapter->Usb, payload);
    if (d == nullptr) {
        queues->SendResourcesExhausted = TRUE;
        return NDIS_STATUS_RESOURCES;
    }
    InterlockedIncrement(&queues->PendingSends);
    InterlockedOr(&d->Flags, USBMSG_F_PENDING_SEND);

    KtlFragment fragments[SEND_FRAGMENTS_MAX];
    UCHAR gather[ETH_MAX_FRAME_BYTES];
    const ULONG n = PacketFragments(packet, total, fragments, gather);
    UCHAR* frame = d->Payload + DATA_RECORD_HEADER;
    const ULONG frameBytes = n == 0 ? 0
                                    : KtlBuildTransmitFrame(adapter->Ktl, fragments, n, frame,
                                                            d->Capacity - DATA_RECORD_HEADER);
    if (frameBytes < TX_TYPE_OFFSET + 2) {
        // Buffers without addresses: the packet's bytes are not all there.
        UsbReleaseDescriptor(d);
        CountDiscard(queues);
        return NDIS_STATUS_FAILURE;
    }
    if (!WpaGateAllows(adapter, BigEndian16(frame + TX_TYPE_OFFSET))) {
        UsbReleaseDescriptor(d);
        return NDIS_STATUS_SUCCESS; // waits for no one: dropped until the key is in
    }
    const FrameClass frameClass = ClassOfFrame(frame + 2);
    SealTransmitRecord(d, frameBytes);
    const NTSTATUS queued = UsbQueueMessage(d, USBMSG_KIND_DATA);
    if (queued == STATUS_PENDING || queued == STATUS_SUCCESS) {
        NdisAcquireSpinLock(&queues->Lock);
        queues->FramesTransmitted++;
        queues->TxBytes[frameClass] += total;
        queues->TxFrames[frameClass]++;
        NdisReleaseSpinLock(&queues->Lock);
        if (queued == STATUS_SUCCESS)
            DataPathAdjustPendingSends(adapter, -1);
        return NDIS_STATUS_SUCCESS;
    }
    // The transport released the descriptor (and its pending count).
    CountDiscard(queues);
    return NDIS_STATUS_SUCCESS;
}

void DataPathSendQueued(AdapterContext* adapter) {
    AdapterQueues* queues = adapter->Queues;
    while (PNDIS_PACKET packet = TakeQueuedSend(queues)) {
        const NDIS_STATUS status = DataPathSendOne(adapter, packet);
        if (status == NDIS_STATUS_RESOURCES) {
            NdisAcquireSpinLock(&queues->Lock);
            InsertHeadList(&queues->SendQueue, PacketLink(packet));
            queues->SendResourcesExhausted = TRUE;
            NdisReleaseSpinLock(&queues->Lock);
            return;
        }
        NDIS_SET_PACKET_STATUS(packet, status);
        queues->SendResourcesExhausted = FALSE;
        NdisMSendComplete(adapter->MiniportHandle, packet, status);
    }
}

void DataPathAdjustPendingSends(AdapterContext* adapter, LONG count) {
    AdapterQueues* queues = adapter->Queues;
    if (queues == nullptr)
        return;
    if (count < 0) {
        LONG now = queues->PendingSends;
        while (now > 0) {
            LONG seen = InterlockedCompareExchange(&queues->PendingSends, now - 1, now);
            if (seen == now)
                break;
            now = seen;
        }
    } else {
        InterlockedExchange(&queues->PendingSends, count);
    }
    NdisAcquireSpinLock(&queues->Lock);
    queues->PendingSendLimit = PENDING_SEND_LIMIT;
    const bool waiting = queues->SendResourcesExhausted || !IsListEmpty(&queues->SendQueue);
    const bool resume = waiting && queues->PendingSends < PENDING_SEND_LIMIT;
    if (resume)
        queues->SendResourcesExhausted = FALSE;
    NdisReleaseSpinLock(&queues->Lock);
    if (resume)
        RequestDeferredCompletion(adapter);
}

// IRQL <= DISPATCH_LEVEL (the request channel's work item): queued, never waited for.
int DataPathSendDiagFrame(AdapterContext* adapter, const UCHAR* frame, ULONG bytes) {
    ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL);
    if (adapter->Usb == nullptr)
        return UIL_ERR_BUSY;
    // The frame must have a whole Ethernet header and, with the transmit format's additions,
    // fit one pooled descriptor: diagnostic frames never allocate.
    if (frame == nullptr || bytes < ETH_HEADER_BYTES || bytes > DIAG_FRAME_MAX)
        return UIL_ERR_LEN;
    UsbMessageDescriptor* d = UsbTakeDescriptor(adapter->Usb, DescriptorPayloadFor(bytes), FALSE);
    if (d == nullptr)
        return UIL_ERR_BUSY;
    const KtlFragment piece = {frame, bytes};
    UCHAR* out = d->Payload + DATA_RECORD_HEADER;
    const ULONG frameBytes =
        KtlBuildTransmitFrame(adapter->Ktl, &piece, 1, out, d->Capacity - DATA_RECORD_HEADER);
    if (frameBytes < TX_TYPE_OFFSET + 2 ||
        !WpaGateAllows(adapter, BigEndian16(out + TX_TYPE_OFFSET))) {
        UsbReleaseDescriptor(d);
        return UIL_ERR_BUSY;
    }
    SealTransmitRecord(d, frameBytes);
    const NTSTATUS queued = UsbQueueMessage(d, USBMSG_KIND_DATA);
    return queued == STATUS_PENDING || queued == STATUS_SUCCESS ? 0 : UIL_ERR_BUSY;
}

// ---- Receiving -------------------------------------------------------------------------------

BOOLEAN DataPathAccept(AdapterContext* adapter, UsbMessageDescriptor* message, const Ltv* record) {
    AdapterQueues* queues = adapter->Queues;
    if (queues == nullptr || message == nullptr || record == nullptr)
        return FALSE;
    // The frame from the destination on: the value's bytes past the card's receive header.
    const LONG frameBytes = 2 * static_cast<LONG>(record->L) - 48;
    if (frameBytes < static_cast<LONG>(ETH_HEADER_BYTES)) {
        // Cut inside the card's receive header: nothing of it can be believed.
        InterlockedIncrement(reinterpret_cast<volatile LONG*>(&queues->RxLengthErrors));
        return FALSE;
    }
    const UCHAR* value = reinterpret_cast<const UCHAR*>(record->Value);
    const FrameClass frameClass = ClassOfFrame(value + RX_FRAME_OFFSET);
    if (!FilterAccepts(adapter->PacketFilter, frameClass))
        return FALSE;
    if (queues->ReceiveCount >= RECEIVE_LIST_MAX) {
        InterlockedIncrement(reinterpret_cast<volatile LONG*>(&queues->RxListFull));
        return FALSE;
    }
    NdisAcquireSpinLock(&queues->Lock);
    queues->RxBytes[frameClass] += static_cast<ULONG>(frameBytes);
    queues->RxFrames[frameClass]++;
    NdisReleaseSpinLock(&queues->Lock);
    InterlockedIncrement(&queues->ReceiveCount);
    NdisInterlockedInsertTailList(&queues->ReceiveList, &message->Link, &queues->ReceiveLock);
    RequestDeferredCompletion(adapter);
    return TRUE;
}

BOOLEAN DataPathReceivedFrame(AdapterContext* adapter, UsbMessageDescriptor* message, UCHAR** frame,
                              ULONG* size) {
    AdapterQueues* queues = adapter->Queues;
    // The record was checked against the message when it was accepted: L words follow the L
    // word inside the payload, and L is at least the card's receive header.
    Ltv* record = reinterpret_cast<Ltv*>(message->Payload);
    UCHAR* value = reinterpret_cast<UCHAR*>(record->Value);
    const ULONG valueBytes = 2u * (record->L - 1u);
    ULONG frameLength = 0;
    const int check = KtlCheckReceivedFrame(adapter->Ktl, value, valueBytes, &frameLength);
    if (check == KTL_RX_MICHAEL_MISMATCH) {
        InterlockedIncrement(reinterpret_cast<volatile LONG*>(&queues->RxMichaelErrors));
        return FALSE;
    }
    if (check != KTL_SUCCESS || frameLength < ETH_HEADER_BYTES ||
        RX_FRAME_OFFSET + frameLength > valueBytes) {
        // A frame whose own length says more than the card delivered.
        InterlockedIncrement(reinterpret_cast<volatile LONG*>(&queues->RxLengthErrors));
        return FALSE;
    }
    *frame = value + RX_FRAME_OFFSET;
    *size = frameLength - ETH_HEADER_BYTES;
    if (*size > ETH_MAX_PAYLOAD_BYTES)
        *size = ETH_MAX_PAYLOAD_BYTES;
    return TRUE;
}

void DataPathIndicateReceived(AdapterContext* adapter) {
    AdapterQueues* queues = adapter->Queues;
    bool indicated = false;
    for (;;) {
        PLIST_ENTRY link =
            NdisInterlockedRemoveHeadList(&queues->ReceiveList, &queues->ReceiveLock);
        if (link == nullptr)
            break;
        InterlockedDecrement(&queues->ReceiveCount);
        UsbMessageDescriptor* d = CONTAINING_RECORD(link, UsbMessageDescriptor, Link);
        UCHAR* frame = nullptr;
        ULONG size = 0;
        if (Connected(adapter) && adapter->PacketFilter != 0 && !adapter->Halting &&
            DataPathReceivedFrame(adapter, d, &frame, &size)) {
            queues->IndicatedFrame = frame;
            queues->IndicatedBytes = size;
            NdisMEthIndicateReceive(adapter->MiniportHandle, frame, frame, ETH_HEADER_BYTES,
                                    frame + ETH_HEADER_BYTES, size, size);
            queues->IndicatedFrame = nullptr;
            queues->IndicatedBytes = 0;
            indicated = true;
        }
        UsbReleaseDescriptor(d);
    }
    if (indicated)
        NdisMEthIndicateReceiveComplete(adapter->MiniportHandle);
}

void DataPathDropReceived(AdapterContext* adapter) {
    AdapterQueues* queues = adapter->Queues;
    for (;;) {
        PLIST_ENTRY link =
            NdisInterlockedRemoveHeadList(&queues->ReceiveList, &queues->ReceiveLock);
        if (link == nullptr)
            return;
        InterlockedDecrement(&queues->ReceiveCount);
        UsbReleaseDescriptor(CONTAINING_RECORD(link, UsbMessageDescriptor, Link));
    }
}

NDIS_STATUS DataPathTransferData(AdapterContext* adapter, PNDIS_PACKET packet,
                                 PUINT bytesTransferred, NDIS_HANDLE receiveContext,
                                 UINT byteOffset, UINT bytesToTransfer) {
    *bytesTransferred = 0;
    if (bytesToTransfer == 0)
        return NDIS_STATUS_SUCCESS;
    AdapterQueues* queues = adapter->Queues;
    // Only the frame being indicated, and only as far as it goes.
    if (queues == nullptr || receiveContext == nullptr || receiveContext != queues->IndicatedFrame)
        return NDIS_STATUS_FAILURE;
    const ULONG available = queues->IndicatedBytes;
    if (byteOffset >= available)
        return NDIS_STATUS_SUCCESS;
    ULONG want = bytesToTransfer;
    if (want > available - byteOffset)
        want = available - byteOffset;
    const UCHAR* from = queues->IndicatedFrame + ETH_HEADER_BYTES + byteOffset;

    PNDIS_BUFFER buffer = nullptr;
    UINT physical = 0, count = 0, total = 0;
    NdisQueryPacket(packet, &physical, &count, &buffer, &total);
    if (buffer == nullptr)
        return NDIS_STATUS_RESOURCES;
    ULONG copied = 0;
    for (; buffer != nullptr && copied < want; NdisGetNextBuffer(buffer, &buffer)) {
        PVOID va = nullptr;
        UINT bytes = 0;
        NdisQueryBufferSafe(buffer, &va, &bytes, NormalPagePriority);
        if (va == nullptr)
            return NDIS_STATUS_RESOURCES;
        ULONG take = bytes < want - copied ? bytes : want - copied;
        memcpy(va, from + copied, take);
        copied += take;
    }
    *bytesTransferred = copied;
    return copied < want ? NDIS_STATUS_RESOURCES : NDIS_STATUS_SUCCESS;
}
