// Received data frames from the card, whatever they claim, must be dropped and counted or
// indicated inside what the card delivered: each input is the packet filter, then records fed
// to the driver's USB receive path as data messages (type 0x0701) with the data path's
// acceptance behind it; every accepted frame is checked and rebuilt as for an indication, its
// bytes touched, and a transfer-data copy made from it. Input: [filter] then records, each
// [byte count low, high, L low, L high, value bytes...] (a count past the end takes the rest).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "adapter.h"
#include "datapath.h"
#include "queues.h"

#include <ndis/ndis_host.h>

namespace {

struct Rig {
    AdapterContext adapter{};
    AdapterQueues queues{};
    std::unique_ptr<KtlContext> ktl = std::make_unique<KtlContext>();
    UsbAdapterSeam seam{};
    uint64_t touched = 0;

    explicit Rig(ULONG filter) {
        memset(ktl.get(), 0, sizeof(KtlContext));
        adapter.Queues = &queues;
        adapter.Ktl = ktl.get();
        adapter.PacketFilter = filter;
        adapter.MediaState = static_cast<ULONG>(NDIS_STATUS_MEDIA_CONNECT);
        adapter.Halting = TRUE; // no deferred-completion timer: the harness drains the list
        InitializeListHead(&queues.SendQueue);
        InitializeListHead(&queues.ReceiveList);
        NdisAllocateSpinLock(&queues.Lock);
        NdisAllocateSpinLock(&queues.ReceiveLock);
        seam.Adapter = &adapter;
        seam.AcceptReceivedFrame = [](void* a, UsbMessageDescriptor* d,
                                      const Ltv* record) -> BOOLEAN {
            return DataPathAccept(static_cast<AdapterContext*>(a), d, record);
        };
    }
    ~Rig() {
        NdisFreeSpinLock(&queues.Lock);
        NdisFreeSpinLock(&queues.ReceiveLock);
    }

    // What the deferred-completion timer does with the list, with a copy in place of NDIS.
    void Drain() {
        for (;;) {
            PLIST_ENTRY link =
                NdisInterlockedRemoveHeadList(&queues.ReceiveList, &queues.ReceiveLock);
            if (link == nullptr)
                return;
            queues.ReceiveCount--;
            UsbMessageDescriptor* d = CONTAINING_RECORD(link, UsbMessageDescriptor, Link);
            UCHAR* frame = nullptr;
            ULONG size = 0;
            if (DataPathReceivedFrame(&adapter, d, &frame, &size)) {
                for (ULONG i = 0; i < ETH_HEADER_BYTES + size; ++i)
                    touched += frame[i];
                queues.IndicatedFrame = frame;
                queues.IndicatedBytes = size;
                PNDIS_PACKET packet =
                    qxndis::AllocatePacket({std::vector<uint8_t>(700), std::vector<uint8_t>(900)});
                UINT copied = 0;
                DataPathTransferData(&adapter, packet, &copied, frame, size / 3, size);
                qxndis::FreePacket(packet);
                queues.IndicatedFrame = nullptr;
            }
            UsbReleaseDescriptor(d);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    auto owned = std::make_unique<Rig>(data[0] & 0x2Fu);
    Rig& rig = *owned;
    UsbDeviceContext* usb = UsbCreateDetachedContext(&rig.adapter);
    if (usb == nullptr)
        return 0;
    UsbAttachAdapter(usb, &rig.seam);
    std::vector<uint8_t> message(USBMSG_HEADER_BYTES + USBMSG_READ_BYTES + 1); // and a filler
    size_t at = 1;
    while (at + 4 <= size) {
        size_t count = static_cast<size_t>(data[at] | data[at + 1] << 8);
        const uint8_t l0 = data[at + 2], l1 = data[at + 3];
        at += 4;
        if (count > size - at)
            count = size - at;
        const size_t room = USBMSG_READ_BYTES - 4;
        const size_t value = count < room ? count : room;
        const uint16_t payload = static_cast<uint16_t>(4 + value);
        UsbBuildHeader(message.data(), 0, USBMSG_KIND_DATA, payload);
        uint8_t* p = message.data() + USBMSG_HEADER_BYTES;
        p[0] = l0;
        p[1] = l1;
        p[2] = 0x01;
        p[3] = 0x07;
        memcpy(p + 4, data + at, value);
        UsbFeedReceived(usb, message.data(), static_cast<ULONG>(UsbTransferLength(payload)));
        at += count;
        rig.Drain();
    }
    rig.Drain();
    UsbFreeDetachedContext(usb);
    return 0;
}
