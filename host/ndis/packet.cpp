// Packets and buffers: the chain queries miniports make, and the protocol side's packets.
#include "ndis_internal.h"

#include "kernel/kernel.h"

#include <map>

namespace qxndis {

namespace {

// Turns host-owned byte vectors into NDIS packets and answers the queries made on their buffer
// chains. AllocatePacket copies the bytes, describes each vector with one linked MDL and records
// the packet in a map shared under a mutex. FreePacket uses that map to get from the packet
// pointer back to the owning block. The queries walk the chain without the mutex, so the packet
// must stay allocated while they run.
constexpr ULONG_PTR PAGE = 4096;

// A packet of the protocol side: the packet with room for protocol data, its out-of-band
// block, and its buffers.
struct HostPacket {
    // The packet pointer given out is the address of this array, so it stays valid exactly as long
    // as its HostPacket.
    alignas(16) uint8_t packet[sizeof(NDIS_PACKET) + 16];
    NDIS_PACKET_OOB_DATA oob;
    std::vector<std::vector<uint8_t>> data;
    std::vector<MDL> buffers;
};

std::mutex g_packetsMu;
std::map<PNDIS_PACKET, HostPacket*> g_packets;

ULONG PagesSpanned(const MDL* b) {
    if (b->ByteCount == 0)
        return 0;
    // Rounds up over the offset within the first page: offset 4090 with 14 bytes gives (4090 + 14
    // + 4095) / 4096 = 2 pages.
    return static_cast<ULONG>((b->ByteOffset + b->ByteCount + PAGE - 1) / PAGE);
}

} // namespace

PNDIS_PACKET AllocatePacket(const std::vector<std::vector<uint8_t>>& buffers) {
    auto* hp = new HostPacket{};
    hp->data = buffers;
    // Sized once, before any address is taken: growing the vector later would move the MDLs and
    // break the Next, Head and Tail pointers.
    hp->buffers.resize(buffers.size());
    for (size_t i = 0; i < buffers.size(); ++i) {
        MDL& b = hp->buffers[i];
        auto va = reinterpret_cast<ULONG_PTR>(hp->data[i].data());
        b.Next = i + 1 < buffers.size() ? &hp->buffers[i + 1] : nullptr;
        b.Size = sizeof(MDL);
        b.MappedSystemVa = hp->data[i].data();
        b.StartVa = reinterpret_cast<PVOID>(va & ~(PAGE - 1));
        b.ByteOffset = static_cast<ULONG>(va & (PAGE - 1));
        b.ByteCount = static_cast<ULONG>(hp->data[i].size());
    }
    auto* p = reinterpret_cast<PNDIS_PACKET>(hp->packet);
    p->Private.Head = buffers.empty() ? nullptr : &hp->buffers.front();
    p->Private.Tail = buffers.empty() ? nullptr : &hp->buffers.back();
    p->Private.ValidCounts = FALSE;
    // The out-of-band block is found by its distance from the packet, so both must live in the
    // same HostPacket.
    p->Private.NdisPacketOobOffset =
        static_cast<USHORT>(reinterpret_cast<uint8_t*>(&hp->oob) - hp->packet);
    std::lock_guard<std::mutex> guard(g_packetsMu);
    g_packets[p] = hp;
    return p;
}

void FreePacket(PNDIS_PACKET packet) {
    HostPacket* hp = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_packetsMu);
        auto it = g_packets.find(packet);
        if (it == g_packets.end())
            qxkernel::Fail("FreePacket of unknown packet %p", (void*)packet);
        hp = it->second;
        // Erased under the lock, so a second free of the same packet finds no entry and fails
        // instead of deleting twice.
        g_packets.erase(it);
    }
    delete hp;
}

std::vector<uint8_t> PacketBytes(PNDIS_PACKET packet) {
    std::vector<uint8_t> out;
    for (PNDIS_BUFFER b = packet->Private.Head; b != nullptr; b = b->Next) {
        auto* va = static_cast<const uint8_t*>(b->MappedSystemVa);
        out.insert(out.end(), va, va + b->ByteCount);
    }
    return out;
}

} // namespace qxndis

extern "C" void NdisQueryPacket(PNDIS_PACKET Packet, PUINT PhysicalBufferCount, PUINT BufferCount,
                                PNDIS_BUFFER* FirstBuffer, PUINT TotalPacketLength) {
    NDIS_PACKET_PRIVATE& p = Packet->Private;
    // The totals are computed once and kept. Code that changes the chain after a query must clear
    // ValidCounts, or later queries return the old numbers.
    if (!p.ValidCounts) {
        UINT pages = 0, count = 0, total = 0;
        for (PNDIS_BUFFER b = p.Head; b != nullptr; b = b->Next) {
            pages += qxndis::PagesSpanned(b);
            ++count;
            total += b->ByteCount;
        }
        p.PhysicalCount = pages;
        p.Count = count;
        p.TotalLength = total;
        p.ValidCounts = TRUE;
    }
    if (PhysicalBufferCount)
        *PhysicalBufferCount = p.PhysicalCount;
    if (BufferCount)
        *BufferCount = p.Count;
    if (FirstBuffer)
        *FirstBuffer = p.Head;
    if (TotalPacketLength)
        *TotalPacketLength = p.TotalLength;
}

extern "C" void NdisQueryBuffer(PNDIS_BUFFER Buffer, PVOID* VirtualAddress, PUINT Length) {
    if (VirtualAddress)
        *VirtualAddress = Buffer->MappedSystemVa;
    if (Length)
        *Length = Buffer->ByteCount;
}

extern "C" void NdisQueryBufferSafe(PNDIS_BUFFER Buffer, PVOID* VirtualAddress, PUINT Length,
                                    UINT Priority) {
    (void)Priority;
    NdisQueryBuffer(Buffer, VirtualAddress, Length);
}

extern "C" void NdisGetNextBuffer(PNDIS_BUFFER CurrentBuffer, PNDIS_BUFFER* NextBuffer) {
    *NextBuffer = CurrentBuffer->Next;
}
