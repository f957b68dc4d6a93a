// The data path: NDIS packets out to the card as transmit data messages, the card's received
// data messages classified against the packet filter and indicated up, the transfer-data copy,
// the request channel's diagnostic frames, and the send flow control with the transport.
//
// Levels: DataPathSend at DISPATCH_LEVEL or below, and it only queues; sending, indicating and
// completing run in the deferred-completion timer (one run at a time); DataPathAccept and
// DataPathAdjustPendingSends run in the transport's DPC. Nothing is allocated per frame: every
// frame travels in a transport descriptor, pooled unless the sends in flight run past the limit.
#pragma once
#include "adapter.h"

// The Ethernet frames the adapter carries.
inline constexpr ULONG ETH_HEADER_BYTES = 14;
inline constexpr ULONG ETH_MAX_FRAME_BYTES = 1514;
inline constexpr ULONG ETH_MAX_PAYLOAD_BYTES = 1500;
inline constexpr USHORT ETHERTYPE_EAPOL = 0x888E;

// The card's data messages.
inline constexpr USHORT DATA_TRANSMIT_TYPE = 0x0700;
inline constexpr USHORT DATA_RECEIVE_TYPE = USB_RX_DATA;
// The record value from the destination address on (offset 46 of the value).
inline constexpr ULONG RX_FRAME_OFFSET = 46;
// Received messages the receive list holds at most before it drops: the transport's pool is
// shared with transmits, and a flood must not starve them.
inline constexpr LONG RECEIVE_LIST_MAX = 20;
// Buffers of one packet passed to the transmit builder as they are; a longer chain is gathered
// into one piece first.
inline constexpr ULONG SEND_FRAGMENTS_MAX = 8;

// Frame classes by the destination's first byte, as the counters index them.
enum FrameClass : int { FRAME_DIRECTED = 0, FRAME_MULTICAST = 1, FRAME_BROADCAST = 2 };
inline FrameClass ClassOfFrame(const UCHAR* destination) {
    if ((destination[0] & 1) == 0)
        return FRAME_DIRECTED;
    return destination[0] == 0xFF ? FRAME_BROADCAST : FRAME_MULTICAST;
}
// Whether the packet filter takes a received frame of that class.
BOOLEAN FilterAccepts(ULONG filter, FrameClass frameClass);

// MiniportSend: queues the packet (NDIS_STATUS_PENDING), or NDIS_STATUS_FAILURE at once while
// the hardware is not ready.
NDIS_STATUS DataPathSend(AdapterContext* adapter, PNDIS_PACKET packet);
// T3: sends queued packets until the queue is empty or the descriptors run out.
void DataPathSendQueued(AdapterContext* adapter);
// One packet to the card; the status the packet completes with, or NDIS_STATUS_RESOURCES when
// it has to wait.
NDIS_STATUS DataPathSendOne(AdapterContext* adapter, PNDIS_PACKET packet);
// The transport's received data frame (status below 0x6000): TRUE when kept on the receive list.
BOOLEAN DataPathAccept(AdapterContext* adapter, UsbMessageDescriptor* message, const Ltv* record);
// Checks a message taken from the receive list and rebuilds its Ethernet frame in place: TRUE
// with the frame (from its destination address) and the bytes after its header to indicate
// (at most 1500). A frame that fails its Michael check or whose lengths disagree with what the
// card delivered is counted and FALSE answered.
BOOLEAN DataPathReceivedFrame(AdapterContext* adapter, UsbMessageDescriptor* message, UCHAR** frame,
                              ULONG* size);
// T3: indicates and releases every message on the receive list.
void DataPathIndicateReceived(AdapterContext* adapter);
// Releases every message on the receive list without indicating it (power-down).
void DataPathDropReceived(AdapterContext* adapter);
// MiniportTransferData.
NDIS_STATUS DataPathTransferData(AdapterContext* adapter, PNDIS_PACKET packet,
                                 PUINT bytesTransferred, NDIS_HANDLE receiveContext,
                                 UINT byteOffset, UINT bytesToTransfer);
// Send flow control: -1 when a pending-send descriptor is released, else the transport's count.
void DataPathAdjustPendingSends(AdapterContext* adapter, LONG count);
// A diagnostic frame of the request channel: 0, UIL_ERR_BUSY (no transport, no descriptor, the
// WPA gate or a failed queue) or UIL_ERR_LEN (shorter than a header or too long for a
// descriptor).
int DataPathSendDiagFrame(AdapterContext* adapter, const UCHAR* frame, ULONG bytes);

// The WPA gate: with authentication WPA or WPA-PSK, only EAPOL frames go out until the
// pairwise key is in. `type` is the frame's encapsulated type.
BOOLEAN WpaGateAllows(AdapterContext* adapter, USHORT type);
