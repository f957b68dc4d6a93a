// Frames through NDIS, the driver and the emulated adapter to the air and back.
#include "datapath_fixture.h"
#include "wlan.h"

namespace datatest {
namespace {

using minitest::SleepMs;

// Sends each frame alone, then compares what reached the air byte for byte, so wrong header
// handling, lost bytes and a wrong order of buffers all show. The counters are read once at the
// end and have to agree with the sum of all cases.
TEST_F(DataPathTest, FramesSentThroughNdisArriveOnTheAirWhole) {
    StartAssociated();
    const Bytes ipv4 = EthernetFrame(HOST, Own(), 0x0800, 100);
    // The type field holds 46 and 46 payload bytes follow, so the length is true. The other frames
    // carry values above 1500, which are types.
    const Bytes lengthFrame = EthernetFrame(HOST, Own(), 46, 46); // 802.3 with a length field
    const Bytes tunnel = EthernetFrame(HOST, Own(), 0x8137, 60);
    const Bytes largest = EthernetFrame(HOST, Own(), 0x0800, 1500);
    struct Case {
        const char* name;
        Bytes frame;
        std::vector<size_t> split; // buffer sizes, the last takes the rest
    } cases[] = {
        {"ipv4 in one buffer", ipv4, {}},
        {"length field", lengthFrame, {}},
        {"tunnel type", tunnel, {}},
        {"1514 bytes", largest, {}},
        {"header split from payload", ipv4, {14}},
        {"twelve small buffers", largest, {1, 13, 2, 100, 7, 7, 7, 7, 50, 3, 300}},
    };
    // The split of the last case adds up to 497 bytes in eleven buffers, and the remaining 1017
    // bytes make the twelfth. That is more than SEND_FRAGMENTS_MAX (8), while the two-buffer case
    // stays below it, so both ways of handing a packet to the transmit builder are covered.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        air_.ClearLog();
        std::vector<Bytes> buffers;
        size_t at = 0;
        for (size_t n : c.split) {
            buffers.emplace_back(c.frame.begin() + at, c.frame.begin() + at + n);
            at += n;
        }
        // With an empty split `at` is still 0, so this one buffer is the whole frame.
        buffers.emplace_back(c.frame.begin() + at, c.frame.end());
        PNDIS_PACKET p = nullptr;
        EXPECT_EQ(SendPacket(buffers, &p), NDIS_STATUS_PENDING);
        // The send handler only queues, and the packet goes out and completes in the
        // deferred-completion timer. Without the wait the checks below would run ahead of it.
        SleepMs(50);
        EXPECT_EQ(Completion(p), std::optional<NDIS_STATUS>(NDIS_STATUS_SUCCESS));
        std::vector<Bytes> sent = FromCard();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], c.frame);
    }
    // HOST begins with 0x00, whose group bit is clear, so all six frames count as directed.
    EXPECT_EQ(QueryCounter(OID_GEN_DIRECTED_FRAMES_XMIT, 4), 6u);
    EXPECT_EQ(QueryCounter(OID_GEN_XMIT_OK, 4), 6u);
    // The IPv4 frame and the largest frame each go out twice, whole and split: 2 * 114 + 60 + 74 +
    // 2 * 1514 = 3390 bytes, Ethernet headers included.
    const size_t bytes = 2 * ipv4.size() + lengthFrame.size() + tunnel.size() + 2 * largest.size();
    EXPECT_EQ(QueryCounter(OID_GEN_DIRECTED_BYTES_XMIT, 8), bytes);
    EXPECT_EQ(qxndis::PendingSends(adapter_), 0u);
}

// Tries both sides of each bound: 13 and 14 bytes around the header size, 1514 and 1515 around the
// largest frame. A bad size is not refused by the send handler, which still answers pending; the
// failure comes with the completion.
TEST_F(DataPathTest, FramesOutsideTheEthernetSizesAreRefusedAndCounted) {
    StartAssociated();
    struct Case {
        size_t bytes;
        NDIS_STATUS completion;
        bool onAir;
    } cases[] = {
        {13, NDIS_STATUS_FAILURE, false},
        {14, NDIS_STATUS_SUCCESS, true},
        {1514, NDIS_STATUS_SUCCESS, true},
        {1515, NDIS_STATUS_FAILURE, false},
    };
    // The count expected so far, raised by one for each refused size, so a good frame that was
    // counted as a discard would show as well.
    ULONGLONG discards = Adapter()->Queues->TxDiscards;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        air_.ClearLog();
        // Builds 1614 bytes, more than any case needs, so that the resize only ever cuts and never
        // pads.
        Bytes frame = EthernetFrame(HOST, Own(), 0x0800, 1600);
        frame.resize(c.bytes);
        PNDIS_PACKET p = nullptr;
        EXPECT_EQ(SendPacket({frame}, &p), NDIS_STATUS_PENDING);
        SleepMs(50);
        EXPECT_EQ(Completion(p), std::optional<NDIS_STATUS>(c.completion));
        EXPECT_EQ(air_.Log().size(), c.onAir ? 1u : 0u);
        if (c.completion != NDIS_STATUS_SUCCESS)
            ++discards;
        EXPECT_EQ(Adapter()->Queues->TxDiscards, discards);
    }
    // A packet without buffers has nothing to send: done, not counted.
    PNDIS_PACKET empty = nullptr;
    EXPECT_EQ(SendPacket({}, &empty), NDIS_STATUS_PENDING);
    SleepMs(20);
    EXPECT_EQ(Completion(empty), std::optional<NDIS_STATUS>(NDIS_STATUS_SUCCESS));
    EXPECT_EQ(Adapter()->Queues->TxDiscards, discards);
}

// A status other than pending gives the packet back to the protocol at once. A later completion
// would hand it back a second time, so the test waits and checks that none comes.
TEST_F(DataPathTest, ASendWhileTheCardIsStoppedFailsAtOnce) {
    StartAssociated();
    Adapter()->HardwareStatus = HW_NOT_READY;
    PNDIS_PACKET p = nullptr;
    EXPECT_EQ(SendPacket({EthernetFrame(HOST, Own(), 0x0800, 64)}, &p), NDIS_STATUS_FAILURE);
    SleepMs(20);
    EXPECT_FALSE(Completion(p).has_value()); // answered, never completed as well
    EXPECT_TRUE(air_.Log().empty());
    Adapter()->HardwareStatus = HW_READY;
}

// A frame that cannot leave in these states is neither kept for later nor reported as failed: the
// protocol sees success and only TxDiscards tells of the drop.
TEST_F(DataPathTest, FramesWhileBlockedOrDisconnectedCompleteWithSuccessAndAreDropped) {
    StartAssociated();
    const ULONG h = Connect();
    ASSERT_NE(h, 0u);
    struct Case {
        const char* name;
        // Each state is entered just before its send and left right after the checks, so the
        // second case does not run while the adapter is still blocked. An ASSERT inside these
        // lambdas ends only the lambda, not the test.
        std::function<void()> enter, leave;
    } cases[] = {
        {"blocked by the tools", [&] { ASSERT_EQ(Action(h, UIL_ACT_BLOCK), UIL_SUCCESS); },
         [&] { ASSERT_EQ(Action(h, UIL_ACT_UNBLOCK), UIL_SUCCESS); }},
        {"media disconnected",
         [&] { Adapter()->MediaState = static_cast<ULONG>(NDIS_STATUS_MEDIA_DISCONNECT); },
         [&] { Adapter()->MediaState = static_cast<ULONG>(NDIS_STATUS_MEDIA_CONNECT); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.enter();
        const ULONGLONG discards = Adapter()->Queues->TxDiscards;
        PNDIS_PACKET p = nullptr;
        EXPECT_EQ(SendPacket({EthernetFrame(HOST, Own(), 0x0800, 64)}, &p), NDIS_STATUS_PENDING);
        SleepMs(20);
        EXPECT_EQ(Completion(p), std::optional<NDIS_STATUS>(NDIS_STATUS_SUCCESS));
        EXPECT_TRUE(FromCard().empty());
        EXPECT_EQ(Adapter()->Queues->TxDiscards, discards + 1);
        c.leave();
    }
    // Both packets completed with success, yet neither counts as transmitted: the counter follows
    // frames given to the card, not completion statuses.
    EXPECT_EQ(QueryCounter(OID_GEN_XMIT_OK, 4), 0u);
}

TEST_F(DataPathTest, BeforeTheWpaKeyOnlyEapolLeaves) {
    StartAssociated();
    // 3 and 4 are the two authentication modes the gate applies to.
    for (ULONG mode : {3u, 4u}) {
        SCOPED_TRACE(mode);
        Adapter()->Wlan->AuthenticationMode = mode;
        air_.ClearLog();
        PNDIS_PACKET ip = nullptr, eapol = nullptr;
        const Bytes eapolFrame = EthernetFrame(HOST, Own(), ETHERTYPE_EAPOL, 95);
        // The IP packet is queued ahead of the EAPOL one on purpose: a gated packet has to be
        // dropped and completed, since one left waiting at the head of the queue would hold up the
        // key exchange behind it.
        EXPECT_EQ(SendPacket({EthernetFrame(HOST, Own(), 0x0800, 64)}, &ip), NDIS_STATUS_PENDING);
        EXPECT_EQ(SendPacket({eapolFrame}, &eapol), NDIS_STATUS_PENDING);
        SleepMs(50);
        EXPECT_EQ(Completion(ip), std::optional<NDIS_STATUS>(NDIS_STATUS_SUCCESS));
        EXPECT_EQ(Completion(eapol), std::optional<NDIS_STATUS>(NDIS_STATUS_SUCCESS));
        EXPECT_EQ(FromCard(), std::vector<Bytes>{eapolFrame});
        EXPECT_EQ(Adapter()->Queues->PendingSends, 0); // the held descriptor went back
    }
    // The pairwise key opens the gate.
    Adapter()->Wlan->KeyInstalled = TRUE;
    air_.ClearLog();
    EXPECT_EQ(SendPacket({EthernetFrame(HOST, Own(), 0x0800, 64)}), NDIS_STATUS_PENDING);
    SleepMs(50);
    EXPECT_EQ(FromCard().size(), 1u);
    // Taken out again so that the next frame passes because of the mode and not because of the
    // key.
    Adapter()->Wlan->KeyInstalled = FALSE;
    // Open and shared-key modes have no gate.
    Adapter()->Wlan->AuthenticationMode = 0;
    air_.ClearLog();
    EXPECT_EQ(SendPacket({EthernetFrame(HOST, Own(), 0x0800, 64)}), NDIS_STATUS_PENDING);
    SleepMs(50);
    EXPECT_EQ(FromCard().size(), 1u);
}

// PENDING_SEND_LIMIT is 15, so sending stops at 45 in flight and resumes only below 15. The test
// writes the count itself instead of filling the transport, then lowers it in steps: 45, 44, 20,
// 14.
TEST_F(DataPathTest, SendsBeyondThreeTimesTheLimitWaitUntilTheCountFalls) {
    StartAssociated();
    AdapterQueues* q = Adapter()->Queues;
    q->PendingSends = 3 * PENDING_SEND_LIMIT; // 45 in the transport
    PNDIS_PACKET first = nullptr, second = nullptr;
    EXPECT_EQ(SendPacket({EthernetFrame(HOST, Own(), 0x0800, 64)}, &first), NDIS_STATUS_PENDING);
    // One byte longer than the first. It waits behind it, and both must leave once sending
    // resumes.
    EXPECT_EQ(SendPacket({EthernetFrame(HOST, Own(), 0x0800, 65)}, &second), NDIS_STATUS_PENDING);
    SleepMs(2);
    EXPECT_FALSE(Completion(first).has_value());
    EXPECT_TRUE(q->SendResourcesExhausted);
    // These are the packets NDIS still waits for, a different count from the queue's PendingSends,
    // which stands at 45 here.
    EXPECT_EQ(qxndis::PendingSends(adapter_), 2u);
    // Below three times the limit a send would go on an extra descriptor, but sending resumes
    // only below the limit.
    DataPathAdjustPendingSends(Adapter(), -1); // 44: still at the limit or above, no resume
    SleepMs(2);
    EXPECT_FALSE(Completion(first).has_value());
    // A value other than -1 replaces the count instead of being added to it: it is now 20, not 64.
    // That is still not below 15, so the queue stays put.
    DataPathAdjustPendingSends(Adapter(), 20); // the transport's own count
    SleepMs(2);
    EXPECT_FALSE(Completion(first).has_value());
    // 14 is the first value below the limit. It clears SendResourcesExhausted and sets the queue
    // going again, without a new send to trigger it.
    DataPathAdjustPendingSends(Adapter(), 14);
    SleepMs(50);
    EXPECT_EQ(Completion(first), std::optional<NDIS_STATUS>(NDIS_STATUS_SUCCESS));
    EXPECT_EQ(Completion(second), std::optional<NDIS_STATUS>(NDIS_STATUS_SUCCESS));
    EXPECT_FALSE(q->SendResourcesExhausted);
    EXPECT_EQ(FromCard().size(), 2u);
    // The count never goes below zero.
    q->PendingSends = 0;
    DataPathAdjustPendingSends(Adapter(), -1);
    EXPECT_EQ(q->PendingSends, 0);
}

// Below the limit a send takes a pooled descriptor, and waits while the pool is empty; from the
// limit up to three times it a send goes on a descriptor allocated for it whether or not the
// pool has one free, so that sends never hold more of the pool than the limit.
TEST_F(DataPathTest, FromTheLimitOnASendGoesOnAnExtraDescriptorPoolOrNoPool) {
    StartAssociated();
    AdapterQueues* q = Adapter()->Queues;
    std::vector<UsbMessageDescriptor*> held;
    struct Case {
        bool poolTaken;
        LONG pending;
        bool goes;
        int extra; // descriptors allocated (-1: not counted, the reads may allocate too)
    } cases[] = {
        {false, PENDING_SEND_LIMIT - 1, true, 0},     {false, PENDING_SEND_LIMIT, true, 1},
        {false, 3 * PENDING_SEND_LIMIT - 1, true, 1}, {true, PENDING_SEND_LIMIT - 1, false, -1},
        {true, PENDING_SEND_LIMIT, true, -1},         {true, 3 * PENDING_SEND_LIMIT - 1, true, -1},
    };
    // The order of the table matters: the pool is emptied at the first case that needs it and
    // stays empty, so cases with a free pool have to come first. The counts tried are 14, 15 and
    // 44, the edges of the two ranges.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.poolTaken ? "pool taken, " : "") << c.pending);
        if (c.poolTaken && held.empty()) {
            // Ends when the transport answers null, which is when no pooled descriptor is left.
            while (UsbMessageDescriptor* d = UsbTakeDescriptor(Adapter()->Usb, 0, FALSE))
                held.push_back(d);
            ASSERT_FALSE(held.empty());
        }
        UsbTransportState before{}, after{};
        UsbQueryTransportState(Adapter()->Usb, &before);
        air_.ClearLog();
        // Set anew for each case, because the send before it has moved the count.
        q->PendingSends = c.pending;
        PNDIS_PACKET packet = nullptr;
        EXPECT_EQ(SendPacket({EthernetFrame(HOST, Own(), 0x0800, 64)}, &packet),
                  NDIS_STATUS_PENDING);
        SleepMs(50);
        UsbQueryTransportState(Adapter()->Usb, &after);
        EXPECT_EQ(Completion(packet).has_value(), c.goes);
        EXPECT_EQ(FromCard().size(), c.goes ? 1u : 0u);
        // The counter runs on from case to case, so only the difference between the two snapshots
        // belongs to this send.
        if (c.extra >= 0) {
            EXPECT_EQ(after.Counters.ExtraAllocations - before.Counters.ExtraAllocations,
                      static_cast<ULONG>(c.extra));
        }
        if (!c.goes) {
            EXPECT_TRUE(q->SendResourcesExhausted);
            CompleteQueuedSends(Adapter()); // out of the way of the next case
        }
    }
    for (UsbMessageDescriptor* d : held)
        UsbReleaseDescriptor(d);
}

// Sends one frame of each class under every filter. Promiscuous alone takes all three, and the
// multicast bit does not take broadcast, although a broadcast address has the group bit set too.
TEST_F(DataPathTest, ReceivedFramesFollowThePacketFilter) {
    StartAssociated();
    const qxsim::MacAddress broadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const qxsim::MacAddress multicast = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    const ULONG D = NDIS_PACKET_TYPE_DIRECTED, M = NDIS_PACKET_TYPE_MULTICAST,
                B = NDIS_PACKET_TYPE_BROADCAST, P = NDIS_PACKET_TYPE_PROMISCUOUS;
    struct Case {
        ULONG filter;
        bool directed, multicast, broadcast;
    } cases[] = {
        {D, true, false, false},    {M, false, true, false}, {B, false, false, true},
        {D | B, true, false, true}, {P, true, true, true},   {D | M | B, true, true, true},
        {0, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "filter " << c.filter);
        SetFilter(c.filter);
        proto_->received.clear();
        // The counters are never reset, so each case compares with its own starting values. A
        // frame the filter turns away must leave its counter unchanged.
        ULONGLONG before[3] = {QueryCounter(OID_GEN_DIRECTED_FRAMES_RCV, 4),
                               QueryCounter(OID_GEN_MULTICAST_FRAMES_RCV, 4),
                               QueryCounter(OID_GEN_BROADCAST_FRAMES_RCV, 4)};
        const qxsim::MacAddress to[3] = {Own(), multicast, broadcast};
        const bool want[3] = {c.directed, c.multicast, c.broadcast};
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(air_.SendToCard(*card_, host_, EthernetFrame(to[k], HOST, 0x0800, 80)));
        SleepMs(100);
        size_t expected = 0;
        for (int k = 0; k < 3; ++k)
            expected += want[k];
        EXPECT_EQ(proto_->received.size(), expected);
        const NDIS_OID frames[3] = {OID_GEN_DIRECTED_FRAMES_RCV, OID_GEN_MULTICAST_FRAMES_RCV,
                                    OID_GEN_BROADCAST_FRAMES_RCV};
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(QueryCounter(frames[k], 4), before[k] + want[k]) << k;
    }
    // Bytes count the frame as the card delivered it from the destination on: a type frame
    // arrives with its SNAP header and length field (8 bytes more than on the wire).
    EXPECT_EQ(QueryCounter(OID_GEN_BROADCAST_BYTES_RCV, 8), 4u * (94u + 8u));
    // Directed, multicast and broadcast frames taken over all the filters, 11 in all.
    EXPECT_EQ(QueryCounter(OID_GEN_RCV_OK, 4), 4u + 3u + 4u);
}

// The recording protocol calls TransferData from inside its receive handler, while the receive
// context is valid. Offsets count from the first byte after the Ethernet header: offset 100 leaves
// 1400 of the 1500 bytes, laid out as 10, 90 and 1300 over the three buffers. When space runs out,
// the 200 bytes that fit are still copied and reported along with the resources status.
TEST_F(DataPathTest, IndicationsCarryTheFrameAndTransferDataCopiesTheRest) {
    StartAssociated();
    const Bytes frame = EthernetFrame(Own(), HOST, 0x0800, 1500);
    struct Case {
        const char* name;
        std::vector<size_t> buffers;
        UINT offset, bytes;
        NDIS_STATUS status;
        size_t copied;
    } cases[] = {
        {"the whole payload in one buffer", {1500}, 0, 0, NDIS_STATUS_SUCCESS, 1500},
        {"from an offset across three buffers", {10, 90, 2000}, 100, 0, NDIS_STATUS_SUCCESS, 1400},
        {"a part only", {64}, 20, 40, NDIS_STATUS_SUCCESS, 40},
        {"too little buffer space", {100, 100}, 0, 0, NDIS_STATUS_RESOURCES, 200},
        {"more than the frame holds", {4000}, 1000, 1000, NDIS_STATUS_SUCCESS, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        proto_->received.clear();
        proto_->transferBuffers = c.buffers;
        proto_->transferOffset = c.offset;
        proto_->transferBytes = c.bytes;
        const int completes = proto_->receiveCompletes;
        ASSERT_TRUE(air_.SendToCard(*card_, host_, frame));
        SleepMs(100);
        ASSERT_EQ(proto_->received.size(), 1u);
        const Received& r = proto_->received[0];
        EXPECT_EQ(r.header, Bytes(frame.begin(), frame.begin() + 14));
        EXPECT_EQ(r.packetSize, 1500u);
        // The lookahead already holds the whole payload, not just its beginning.
        EXPECT_EQ(r.lookahead, Bytes(frame.begin() + 14, frame.end()));
        EXPECT_EQ(r.transferStatus, c.status);
        // Stops the test on a wrong size, since the comparison below runs for as many bytes as
        // were transferred and could otherwise read past the end of `frame`.
        ASSERT_EQ(r.transferred.size(), c.copied);
        EXPECT_TRUE(
            std::equal(r.transferred.begin(), r.transferred.end(), frame.begin() + 14 + c.offset));
        EXPECT_EQ(proto_->receiveCompletes, completes + 1);
    }
}

// Each fault is switched on for every frame, then off again, and a good frame must still get
// through: a bad one may not block the receive list or keep what it holds.
TEST_F(DataPathTest, FramesThatLieAboutTheirLengthsAreDroppedAndCounted) {
    StartAssociated();
    struct Case {
        const char* name;
        unsigned qxsim::AirFaults::*fault;
    } cases[] = {
        {"data length past the record", &qxsim::AirFaults::overlongPercent},
        {"cut inside the receive descriptor", &qxsim::AirFaults::truncatedPercent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        proto_->received.clear();
        const ULONG errors = Adapter()->Queues->RxLengthErrors;
        air_.Faults().*c.fault = 100;
        // The result of SendToCard is not checked here, as the frames are damaged on purpose; the
        // good frame below does assert it.
        for (size_t payload : {46u, 600u, 1500u})
            air_.SendToCard(*card_, host_, EthernetFrame(Own(), HOST, 0x0800, payload));
        SleepMs(100);
        air_.Faults().*c.fault = 0;
        EXPECT_TRUE(proto_->received.empty());
        EXPECT_GT(Adapter()->Queues->RxLengthErrors, errors);
        // A good frame after them goes up as ever.
        ASSERT_TRUE(air_.SendToCard(*card_, host_, EthernetFrame(Own(), HOST, 0x0800, 100)));
        SleepMs(100);
        EXPECT_EQ(proto_->received.size(), 1u);
    }
}

// Hands the card a record made by hand, as the check needs Michael bytes that do not match the
// data.
TEST_F(DataPathTest, AFrameWhoseMichaelCheckFailsIsDroppedAndCounted) {
    StartAssociated();
    qxsim::ReceivedFrame rx;
    rx.ethernet = EthernetFrame(Own(), HOST, 0x0800, 120);
    qxsim::Record record = qxsim::BuildReceiveRecord(rx);
    ASSERT_FALSE(record.value.empty());
    record.value[0] |= 0x0010; // Michael bytes follow the data
    // Four 16-bit words make the 8 bytes of a Michael value. They are made up, so the value
    // computed over the frame does not agree with them.
    for (uint16_t w : {0x1111, 0x2222, 0x3333, 0x4444})
        record.value.push_back(w);
    ASSERT_TRUE(card_->Indicate(record));
    SleepMs(50);
    EXPECT_TRUE(proto_->received.empty());
    EXPECT_EQ(Adapter()->Queues->RxMichaelErrors, 1u);
    // Counted as received when it was taken from the card, before the check.
    EXPECT_EQ(QueryCounter(OID_GEN_DIRECTED_FRAMES_RCV, 4), 1u);
}

// Diagnostic frames skip the packet queue, and the caller gets the result straight from the
// request. Their upper bound is the descriptor and not the Ethernet maximum: 2014 bytes go out
// although 1514 is the most a protocol may send.
TEST_F(DataPathTest, DiagnosticFramesGoToTheCardWithinADescriptor) {
    StartAssociated();
    const ULONG h = Connect();
    ASSERT_NE(h, 0u);
    auto diag = [&](const Bytes& frame) {
        // The block is sized for the frame first, then the bytes are copied into its frame area,
        // and only then is the request sent.
        UilRequest r = Block(UIL_FUN_SEND_DIAG_MSG, static_cast<USHORT>(frame.size()), 0, h);
        memcpy(UilFrameBytes(&r), frame.data(), frame.size());
        Send(r);
        return static_cast<int>(r.Result);
    };
    const Bytes good = EthernetFrame(HOST, Own(), 0x0800, 200);
    const Bytes big = EthernetFrame(HOST, Own(), 0x0800, 8200);
    struct Case {
        const char* name;
        Bytes frame;
        int result;
        bool onAir;
    } cases[] = {
        {"a frame", good, UIL_SUCCESS, true},
        {"shorter than a header", Bytes(good.begin(), good.begin() + 13), UIL_ERR_LEN, false},
        {"the longest a descriptor holds", Bytes(big.begin(), big.begin() + 2014), UIL_SUCCESS,
         true},
        {"longer than a descriptor holds", Bytes(big.begin(), big.begin() + 2020), UIL_ERR_LEN,
         false},
        {"the request channel's largest", Bytes(big.begin(), big.begin() + 8192), UIL_ERR_LEN,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        air_.ClearLog();
        EXPECT_EQ(diag(c.frame), c.result);
        SleepMs(50);
        EXPECT_EQ(FromCard().size(), c.onAir ? 1u : 0u);
    }
    // Diagnostic frames are not the protocols' traffic: not counted, not pending.
    EXPECT_EQ(QueryCounter(OID_GEN_XMIT_OK, 4), 0u);
    EXPECT_EQ(Adapter()->Queues->PendingSends, 0);
    // The WPA gate holds them as well.
    Adapter()->Wlan->AuthenticationMode = 4;
    // Unlike a protocol's packet, which the gate drops with a success status, a gated diagnostic
    // frame is reported to its caller as busy.
    EXPECT_EQ(diag(good), UIL_ERR_BUSY);
    EXPECT_EQ(diag(EthernetFrame(HOST, Own(), ETHERTYPE_EAPOL, 50)), UIL_SUCCESS);
}

} // namespace
} // namespace datatest
