// The driver with its adapter associated to a base station on the emulated air, a wired host
// behind it, and a protocol that records what NDIS passes up (and copies indicated frames with
// TransferData, as a protocol that needs more than the lookahead does).
#pragma once
#include "air.h"
#include "datapath.h"
#include "miniport_fixture.h"

#include <ndis/ndis_host.h>

namespace datatest {

using Bytes = std::vector<uint8_t>;
inline const qxsim::MacAddress BSSID = {0x00, 0x60, 0x1D, 0x0A, 0x0B, 0x0C};
inline const qxsim::MacAddress HOST = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50};

// An Ethernet frame: destination, source, type (or length), `payload` bytes counting up.
inline Bytes EthernetFrame(const qxsim::MacAddress& to, const qxsim::MacAddress& from,
                           uint16_t type, size_t payload) {
    Bytes f(to.begin(), to.end());
    f.insert(f.end(), from.begin(), from.end());
    f.push_back(static_cast<uint8_t>(type >> 8));
    f.push_back(static_cast<uint8_t>(type));
    for (size_t i = 0; i < payload; ++i)
        f.push_back(static_cast<uint8_t>(i * 7 + 1));
    return f;
}

struct Received {
    Bytes header, lookahead, transferred;
    UINT packetSize = 0;
    NDIS_STATUS transferStatus = NDIS_STATUS_SUCCESS;
};

struct RecordingProtocol : minitest::Protocol {
    NDIS_HANDLE adapter = nullptr;
    std::vector<Received> received;
    int receiveCompletes = 0;
    // Buffers TransferData copies into (empty: no transfer), and the offset it starts at.
    std::vector<size_t> transferBuffers;
    UINT transferOffset = 0;
    UINT transferBytes = 0; // 0: the rest of the frame after the offset

    void Receive(NDIS_HANDLE context, const void* header, UINT headerSize, const void* lookahead,
                 UINT lookaheadSize, UINT packetSize) override {
        Received r;
        r.header.assign(static_cast<const uint8_t*>(header),
                        static_cast<const uint8_t*>(header) + headerSize);
        r.lookahead.assign(static_cast<const uint8_t*>(lookahead),
                           static_cast<const uint8_t*>(lookahead) + lookaheadSize);
        r.packetSize = packetSize;
        if (!transferBuffers.empty()) {
            std::vector<Bytes> buffers;
            for (size_t n : transferBuffers)
                buffers.emplace_back(n, 0xEE);
            PNDIS_PACKET packet = qxndis::AllocatePacket(buffers);
            UINT done = 0;
            UINT want = transferBytes != 0 ? transferBytes : packetSize - transferOffset;
            r.transferStatus =
                qxndis::TransferData(adapter, context, transferOffset, want, packet, &done);
            r.transferred = qxndis::PacketBytes(packet);
            r.transferred.resize(done);
            qxndis::FreePacket(packet);
        }
        received.push_back(std::move(r));
    }
    void ReceiveComplete() override { ++receiveCompletes; }
};

class DataPathTest : public minitest::MiniportTest {
protected:
    void SetUp() override {
        MiniportTest::SetUp();
        if (HasFatalFailure())
            return;
        SetDword("NDT", 1);
    }
    void TearDown() override {
        for (PNDIS_PACKET p : packets_)
            qxndis::FreePacket(p);
        packets_.clear();
        Stop();
        if (card_ != nullptr)
            air_.Detach(*card_);
        MiniportTest::TearDown();
    }

    // Starts the driver with the card on an air of one base station and its wired host, and
    // waits for the link.
    void StartAssociated() {
        Plug();
        air_.AddBaseStation("net", BSSID, 6, 0x60, 0x1B);
        qxsim::Station host;
        host.kind = qxsim::StationKind::Wired;
        host.mac = HOST;
        host.name = "host";
        host_ = air_.Add(host);
        air_.Attach(*card_);
        ASSERT_EQ(Add(), NDIS_STATUS_SUCCESS);
        proto_ = std::make_shared<RecordingProtocol>();
        proto_->adapter = adapter_;
        protocol_ = proto_;
        qxndis::SetProtocolSink(adapter_, proto_);
        for (int i = 0; i < 100 && !Connected(); ++i)
            minitest::SleepMs(20);
        ASSERT_TRUE(Connected());
        SetFilter(NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_BROADCAST |
                  NDIS_PACKET_TYPE_MULTICAST);
        air_.ClearLog();
    }
    bool Connected() const {
        return Adapter() != nullptr &&
               Adapter()->MediaState == static_cast<ULONG>(NDIS_STATUS_MEDIA_CONNECT);
    }
    void SetFilter(ULONG filter) {
        auto r = qxndis::Set(adapter_, OID_GEN_CURRENT_PACKET_FILTER, &filter, 4);
        ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    }
    qxsim::MacAddress Own() const {
        qxsim::MacAddress a{};
        memcpy(a.data(), Adapter()->CurrentAddress, 6);
        return a;
    }

    // Sends a packet of these buffers; answers what the send handler returned.
    NDIS_STATUS SendPacket(const std::vector<Bytes>& buffers, PNDIS_PACKET* out = nullptr) {
        PNDIS_PACKET p = qxndis::AllocatePacket(buffers);
        packets_.push_back(p);
        if (out != nullptr)
            *out = p;
        return qxndis::Send(adapter_, p);
    }
    // The completion status of a packet (nullopt while it is not completed).
    std::optional<NDIS_STATUS> Completion(PNDIS_PACKET p) const {
        for (auto& [packet, status] : proto_->sendsDone)
            if (packet == p)
                return status;
        return std::nullopt;
    }
    // Frames from the card that reached the air, as Ethernet frames.
    std::vector<Bytes> FromCard() const {
        std::vector<Bytes> frames;
        for (const qxsim::AirFrame& f : air_.Log())
            if (f.fromCard)
                frames.push_back(f.ethernet);
        return frames;
    }

    ULONGLONG QueryCounter(NDIS_OID oid, ULONG size) {
        ULONGLONG value = 0;
        auto r = qxndis::Query(adapter_, oid, &value, size);
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS) << std::hex << oid;
        EXPECT_EQ(r.bytes, size) << std::hex << oid;
        return value;
    }

    qxsim::Air air_;
    size_t host_ = 0;
    std::shared_ptr<RecordingProtocol> proto_;
    std::vector<PNDIS_PACKET> packets_;
};

} // namespace datatest
