// The bridge side of the transport: framing, sequence and acknowledgement rules, retransmission
// requests, keep-alives, and what reaches the card.
#include "test_bus.h"

namespace qxsim::test {
namespace {

// The header is ten bytes: eight that the check covers, then the two check bytes. One filler byte
// is added when header plus payload is a multiple of 64. Payload 54 makes 64 and goes out as 65,
// while 55 makes 65 with no filler; the payload length in the header tells the two apart.
TEST(Framing, HeaderCheckAndTransferLength) {
    const uint8_t header[8] = {0x10, 0x02, 0x05, 0x00, 0x02, 0x00, 0x06, 0x00};
    EXPECT_EQ(FrameCheck(header), 0x093C);
    // payload -> bytes on the wire: no transfer ends on a 64-byte packet boundary.
    const std::pair<size_t, size_t> lengths[] = {{0, 10},  {4, 14},    {53, 63},     {54, 65},
                                                 {55, 65}, {118, 129}, {2038, 2049}, {2037, 2047}};
    for (auto [payload, wire] : lengths)
        EXPECT_EQ(TransferLength(payload), wire) << payload;
    // Zero is skipped on the wrap because a sequence of 0 means that the host starts its numbering
    // afresh.
    EXPECT_EQ(NextSequence(0x7E), 0x7F);
    EXPECT_EQ(NextSequence(0x7F), 1);
    EXPECT_EQ(NextSequence(0), 1);
}

TEST(Framing, ParseRefusesWhatTheHostWouldNotSend) {
    const Record r{0xFD02, {}};
    const std::vector<uint8_t> payload = EncodeRecord(r);
    const std::vector<uint8_t> good =
        BuildFrame(3, 0, KIND_SEQUENCED, payload.data(), payload.size());
    Frame f;
    ASSERT_EQ(ParseFrame(good.data(), good.size(), &f), FrameError::None);
    EXPECT_EQ(f.seq, 3);
    EXPECT_EQ(f.payloadLength, 4u);

    struct Case {
        const char* name;
        // Edits the finished frame, so the stored check is not recomputed. Changing the sequence
        // byte from 3 to 4 therefore fails the check, which does cover that byte.
        std::function<void(std::vector<uint8_t>&)> spoil;
        FrameError error;
    } cases[] = {
        {"short", [](auto& m) { m.resize(9); }, FrameError::TooShort},
        {"magic", [](auto& m) { m[1] = 0x03; }, FrameError::BadMagic},
        {"check", [](auto& m) { m[9] ^= 1; }, FrameError::BadCheck},
        {"seq not in check", [](auto& m) { m[2] = 4; }, FrameError::BadCheck},
        {"one filler byte is fine", [](auto& m) { m.push_back(0); }, FrameError::None},
        {"two are not",
         [](auto& m) {
             // The header declares 4 payload bytes, so 14 are due. 15 pass, since one filler byte
             // is allowed even where no padding was called for, but 16 do not.
             m.insert(m.end(), {0, 0});
         },
         FrameError::BadLength},
        {"truncated payload", [](auto& m) { m.pop_back(); }, FrameError::BadLength},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> m = good;
        c.spoil(m);
        EXPECT_EQ(ParseFrame(m.data(), m.size(), &f), c.error) << c.name;
    }
    Record out;
    // L counts the 16-bit words after itself, the type included, so 3 means 2 + 3 * 2 = 8 bytes.
    // The smallest valid L is 1, a type with no value.
    const uint8_t tooLong[] = {3, 0, 0x02, 0xFD, 0, 0}; // L = 3 needs 8 bytes
    EXPECT_FALSE(DecodeRecord(tooLong, sizeof tooLong, &out));
    const uint8_t zero[] = {0, 0, 0x02, 0xFD};
    EXPECT_FALSE(DecodeRecord(zero, sizeof zero, &out));
}

// The cases share one card and one sequence, so their order matters: "get what was put" reads the
// record that the "put" case stored.
TEST_F(RunningTest, RequestsReachTheCardAndAnswersCarryTheAcknowledgement) {
    card_.SetRecord({0xFD02, {21, 1, 4, 2}});
    // Six words are stored, but the request {0, 4, 0} must get back only the first four.
    card_.SetRecord({REC_PDA_ANSWER, {3, 0x0101, 7, 2, 0, 0xBEEF}});

    struct Case {
        const char* name;
        Record request;
        Record answer;
    } cases[] = {
        {"get", {0xFD02, {}}, {0xFD02, {21, 1, 4, 2}}},
        {"get unknown", {0xFD99, {}}, {0xFD99, {}}},
        {"put", {0xFC02, {4, 0x4241, 0x4443}}, {REC_PUT_DONE, {0xFC02}}},
        {"get what was put", {0xFC02, {}}, {0xFC02, {4, 0x4241, 0x4443}}},
        {"production data", {CFG_PDA, {0, 4, 0}}, {REC_PDA_ANSWER, {3, 0x0101, 7, 2}}},
        {"card command",
         {CFG_CMD_NIC, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
         {CFG_CMD_NIC, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
        {"controller command",
         {CFG_CMD_DONGLE, {DONGLE_LED_TEST, 5}},
         {CFG_CMD_DONGLE, {DONGLE_LED_TEST, 5}}},
        {"download end is a put", {CFG_DOWNLOAD_END, {}}, {REC_PUT_DONE, {CFG_DOWNLOAD_END}}},
    };
    uint8_t seq = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(SendSequenced(seq, c.request), TransferResult::Ok) << c.name;
        const auto m = Read();
        ASSERT_TRUE(m) << c.name;
        EXPECT_EQ(m->kind, KIND_DATA) << c.name;
        // An acknowledgement names the next number the bridge expects, not the last one it took:
        // request 0 is answered with 1.
        EXPECT_EQ(m->ack, NextSequence(seq)) << c.name;
        EXPECT_EQ(m->record, c.answer) << c.name;
        seq = NextSequence(seq);
    }
    EXPECT_FALSE(Read()) << "one answer per request";
    EXPECT_EQ(device_->DongleCommands(), (std::vector<uint16_t>{DONGLE_LED_TEST}));
    EXPECT_EQ(card_.Commands().size(), 1u);
}

TEST_F(RunningTest, AnswerOfFiftyFourBytesGetsAFillerByte) {
    card_.SetRecord({0xFD13, std::vector<uint16_t>(25, 0x1111)}); // payload 4 + 50 = 0x36
    SendSequenced(0, {0xFD13, {}});
    const auto m = Read();
    ASSERT_TRUE(m);
    // 10 + 54 = 64 would fill a packet exactly, and a bulk transfer needs a short packet to end
    // before the host's 2048-byte buffer is full. The filler provides it.
    EXPECT_EQ(m->transferLength, 65u);
}

TEST_F(RunningTest, SequenceWrapsFrom7FTo1) {
    uint8_t seq = 0x7D;
    std::vector<HostMessage> all;
    for (int i = 0; i < 4; ++i) {
        SendSequenced(seq, {0xFD02, {}});
        seq = NextSequence(seq);
        // Read inside the loop, because the acknowledgement is filled in when a message leaves.
        // Reading after the loop would give all four answers the same value, 2.
        const std::vector<HostMessage> one = ReadAll();
        all.insert(all.end(), one.begin(), one.end());
    }
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].ack, 0x7E);
    EXPECT_EQ(all[1].ack, 0x7F);
    EXPECT_EQ(all[2].ack, 1); // 0x7F was taken; next is 1
    EXPECT_EQ(all[3].ack, 2);
    // The acknowledgement is that of the moment a message leaves, not when it was queued.
    SendSequenced(2, {0xFD02, {}});
    SendSequenced(3, {0xFD02, {}});
    const std::vector<HostMessage> late = ReadAll();
    ASSERT_EQ(late.size(), 2u);
    EXPECT_EQ(late[0].ack, 4);
    // The bridge numbers its own data messages the same way.
    EXPECT_EQ(all[0].seq, 1);
    EXPECT_EQ(all[3].seq, 4);
    EXPECT_EQ(device_->Stats().outOfOrder, 0u);
}

TEST_F(RunningTest, KeepAliveIsAnsweredWithTheAcknowledgement) {
    SendKeepAlive(0);
    auto m = Read();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, KIND_KEEPALIVE);
    EXPECT_EQ(m->ack, 0);
    EXPECT_EQ(m->transferLength, 10u);

    card_.SetMute(true); // the card takes requests but says nothing
    SendSequenced(0, {0xFC00, {1}});
    SendSequenced(1, {0xFC00, {3}});
    EXPECT_FALSE(Read());
    SendKeepAlive(2);
    m = Read();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, KIND_KEEPALIVE);
    // Requests 0 and 1 were taken. The keep-alive itself carried number 2 but is not sequenced, so
    // the expected number stays at 2.
    EXPECT_EQ(m->ack, 2);
    EXPECT_EQ(card_.Requests().size(), 2u);
}

// The repeated message does not go to the card again, but it still gets a keep-alive, so a host
// that missed the first acknowledgement can move on. The two real answers were queued first.
TEST_F(RunningTest, DuplicateIsDroppedAndAcknowledged) {
    SendSequenced(0, {0xFD02, {}});
    SendSequenced(1, {0xFC00, {1}});
    SendSequenced(1, {0xFC00, {1}});
    const std::vector<HostMessage> all = ReadAll();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].kind, KIND_KEEPALIVE);
    EXPECT_EQ(all[2].ack, 2);
    EXPECT_EQ(card_.Requests().size(), 2u);
    EXPECT_EQ(device_->Stats().duplicates, 1u);
}

// The bridge keeps nothing that arrives past a gap: 2 and 3 are dropped and must be sent again
// after 1.
TEST_F(RunningTest, GapAsksForRetransmissionUntilTheMissingMessageComes) {
    SendSequenced(0, {0xFD02, {}});
    ASSERT_TRUE(Read());
    // 1 is lost; 2 and 3 arrive.
    SendSequenced(2, {0xFC00, {2}});
    SendSequenced(3, {0xFC00, {3}});
    auto m = Read();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, KIND_KEEPALIVE);
    EXPECT_EQ(m->ack, ACK_RETRANSMIT | 1);
    EXPECT_FALSE(Read()) << "one request per gap";
    EXPECT_EQ(card_.Requests().size(), 1u) << "nothing past the gap reaches the card";

    // No answer for a while: the request is repeated.
    bus_.Advance(*device_, UsbController::RETRANSMIT_REPEAT_NS);
    m = Read();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->ack, ACK_RETRANSMIT | 1);

    // The host sends again from 1.
    SendSequenced(1, {0xFC00, {1}});
    SendSequenced(2, {0xFC00, {2}});
    SendSequenced(3, {0xFC00, {3}});
    const std::vector<HostMessage> all = ReadAll();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].ack, 4);
    // 0, 1, 2 and 3, once each. The resent 2 and 3 are not duplicates, because their first copies
    // were never accepted.
    EXPECT_EQ(card_.Requests().size(), 4u);
    EXPECT_EQ(device_->Stats().retransmitRequests, 2u);
    // A repeat timer still pending on the bus comes due here and has to find the gap closed.
    bus_.Advance(*device_, 10 * UsbController::RETRANSMIT_REPEAT_NS);
    EXPECT_FALSE(Read()) << "no more requests once the gap is closed";
}

TEST_F(RunningTest, GivesUpAskingAndTakesTheNextSequence) {
    SendSequenced(0, {0xFD02, {}});
    SendSequenced(5, {0xFC00, {5}});
    // The first request goes out as soon as 5 arrives, and each period brings a repeat until the
    // limit is reached. The last period finds the limit used up, and the bridge gives up instead
    // of asking again.
    bus_.Advance(*device_,
                 UsbController::RETRANSMIT_REQUEST_LIMIT * UsbController::RETRANSMIT_REPEAT_NS);
    const std::vector<HostMessage> all = ReadAll();
    EXPECT_EQ(device_->Stats().retransmitRequests,
              static_cast<uint32_t>(UsbController::RETRANSMIT_REQUEST_LIMIT));
    ASSERT_FALSE(all.empty());
    // With 0 here, the next sequenced message sets the numbering, so 9 is taken and acknowledged
    // with 10.
    EXPECT_EQ(device_->ExpectedSequence(), 0);
    SendSequenced(9, {0xFC00, {9}});
    const auto m = Read();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->ack, 10);
}

TEST_F(RunningTest, SequenceZeroIsAHostThatRestarted) {
    SendSequenced(0, {0xFD02, {}});
    SendSequenced(1, {0xFD02, {}});
    SendSequenced(0, {0xFD02, {}}); // not a duplicate: the host reset its numbering
    const std::vector<HostMessage> all = ReadAll();
    ASSERT_EQ(all.size(), 3u);
    // The bridge expected 2 before this message; taking 0 as a restart makes it expect 1. As a
    // duplicate, the request would have got only a keep-alive and never reached the card.
    EXPECT_EQ(all[2].ack, 1);
    EXPECT_EQ(card_.Requests().size(), 3u);
}

TEST_F(RunningTest, DataMessagesCarryFramesBothWays) {
    // Host to card: a transmit frame (not sequenced; the header carries the host's next number).
    const Record tx{REC_TX_DATA, {0x0000, 0x2211, 0x4433, 0xCAFE}};
    ASSERT_EQ(SendRaw(Message(7, KIND_DATA, &tx)), TransferResult::Ok);
    ASSERT_EQ(card_.Frames().size(), 1u);
    EXPECT_EQ(card_.Frames()[0], (std::vector<uint8_t>{0, 0, 0x11, 0x22, 0x33, 0x44, 0xFE, 0xCA}));
    EXPECT_EQ(device_->ExpectedSequence(), 0) << "data messages do not move the sequence";

    // Card to host: a received frame and an information frame, in order.
    EXPECT_TRUE(card_.Indicate({REC_RX_DATA, {0x0000, 1, 2}}));
    EXPECT_TRUE(card_.Indicate({0xF200, {1}}));
    const std::vector<HostMessage> all = ReadAll();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].record->type, REC_RX_DATA);
    EXPECT_EQ(all[1].record, (Record{0xF200, {1}}));

    // Other data messages, bad frames and unknown kinds are counted and dropped.
    const Record other{0xFC00, {1}};
    SendRaw(Message(0, KIND_DATA, &other));
    SendRaw(Message(0, 9, &other));
    std::vector<uint8_t> bad = Message(0, KIND_SEQUENCED, &other);
    bad[8] ^= 1;
    SendRaw(bad);
    // The put sent as a data message is well framed but has the wrong record type, so it counts as
    // malformed. Kind 9 and the flipped check byte are the two framing errors.
    EXPECT_EQ(device_->Stats().malformedRecords, 1u);
    EXPECT_EQ(device_->Stats().framingErrors, 2u);
    EXPECT_TRUE(card_.Requests().empty());
    EXPECT_FALSE(Read());
}

TEST_F(RunningTest, HostThatStopsReadingLosesTheOldestMessages) {
    for (uint16_t i = 0; i < 70; ++i)
        card_.Indicate({0xF100, {i}});
    // The queue holds 64 messages. Of the values 0 to 69, newer ones push out 0 to 5, so the
    // oldest left is 6.
    EXPECT_EQ(device_->QueuedForHost(), 64u);
    EXPECT_EQ(device_->Stats().hostQueueDrops, 6u);
    const auto m = Read();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->record->value[0], 6);
}

TEST_F(RunningTest, BabbleGivesTheFirstBytesOnly) {
    card_.SetRecord({0xFD13, std::vector<uint16_t>(100, 0x5555)});
    SendSequenced(0, {0xFD13, {}});
    std::vector<uint8_t> buffer(64);
    size_t actual = 0;
    EXPECT_EQ(device_->BulkIn(EP_BULK_IN, buffer.data(), buffer.size(), &actual),
              TransferResult::Ok);
    // The whole message is 10 + 4 + 200 = 214 bytes. A read takes it off the queue whatever the
    // buffer size, so the other 150 bytes never follow.
    EXPECT_EQ(actual, 64u);
    EXPECT_FALSE(Read()) << "the rest is lost";
}

TEST_F(RunningTest, StopAndReloadStartAFreshTransport) {
    SendSequenced(0, {0xFD02, {}});
    SendSequenced(1, {0xFD02, {}});
    EXPECT_EQ(device_->ExpectedSequence(), 2);
    EXPECT_EQ(VendorOut(VREQ_STOP, 0), TransferResult::Ok);
    // Two answers were still unread. If they stayed queued, the host would read them as answers
    // from the reloaded firmware.
    EXPECT_EQ(device_->QueuedForHost(), 0u) << "what was not read is gone";
    Load(true);
    EXPECT_EQ(device_->ExpectedSequence(), 0);
    SendSequenced(5, {0xFD02, {}}); // the first message after a start sets the numbering
    const auto m = Read();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->ack, 6);
}

} // namespace
} // namespace qxsim::test

namespace qxsim::test {
namespace {

// Injected bytes skip the framing, so the test calls BulkIn directly: Read expects a frame that
// parses. Each injection stays a transfer of its own.
TEST_F(RunningTest, InjectedBytesReachTheHostAsTheyAre) {
    device_->InjectToHost({FILLER_BYTE});
    device_->InjectToHost({0x10, 0x02, 0, 0, 1, 0, 4, 0, 0, 0}); // wrong check, no payload
    std::vector<uint8_t> buffer(2048);
    size_t actual = 0;
    ASSERT_EQ(device_->BulkIn(EP_BULK_IN, buffer.data(), buffer.size(), &actual),
              TransferResult::Ok);
    EXPECT_EQ(actual, 1u);
    EXPECT_EQ(buffer[0], FILLER_BYTE);
    ASSERT_EQ(device_->BulkIn(EP_BULK_IN, buffer.data(), buffer.size(), &actual),
              TransferResult::Ok);
    EXPECT_EQ(actual, 10u);
    EXPECT_EQ(buffer[9], 0);
}

// A card that keeps time: its timers come back through the bridge, but not once it is off.
class TimedCard : public StoredRecordCard {
public:
    void PowerOn(CardPort* port) override {
        StoredRecordCard::PowerOn(port);
        port->CallAt(port->NowNs() + 10 * MS, 42);
    }
    void OnTimer(uint64_t cookie) override { fired.push_back(cookie); }
    std::vector<uint64_t> fired;
};

// Builds its own device because the fixture holds a plain StoredRecordCard. The bus cannot cancel
// a timer, so each one set still reaches the device, which has to decide whether it belongs to the
// card's current run.
TEST(CardTimers, ComeBackUntilTheBridgeStops) {
    TimedCard card;
    FakeBus bus;
    UsbController device({}, card);
    device.Attach(&bus);
    const std::vector<uint8_t> image = usbfw::BuildImage();
    auto vendor = [&](uint8_t request, uint16_t value, const uint8_t* data, uint16_t length) {
        size_t actual = 0;
        return device.Control({0x40, request, value, 0, length}, const_cast<uint8_t*>(data),
                              &actual);
    };
    const uint8_t hold = 1, run = 0;
    vendor(VREQ_MEMORY, CPUCS_ADDRESS, &hold, 1);
    for (size_t at = 0; at < image.size(); at += 64)
        vendor(VREQ_MEMORY, static_cast<uint16_t>(at), image.data() + at, 64);
    vendor(VREQ_MEMORY, CPUCS_ADDRESS, &run, 1);
    ASSERT_EQ(vendor(VREQ_START, 0, nullptr, 0), TransferResult::Ok);
    bus.Advance(device, 10 * MS);
    EXPECT_EQ(card.fired, (std::vector<uint64_t>{42}));

    // Started twice: only the second start's timer fires.
    vendor(VREQ_START, 0, nullptr, 0);
    // Both timers are due at 20 ms, so the due time cannot tell them apart. The count must go from
    // 1 to 2, not to 3.
    vendor(VREQ_START, 0, nullptr, 0);
    bus.Advance(device, 10 * MS);
    EXPECT_EQ(card.fired.size(), 2u);
    // Stopped: its timer is forgotten.
    vendor(VREQ_START, 0, nullptr, 0);
    vendor(VREQ_STOP, 0, nullptr, 0);
    bus.Advance(device, 10 * MS);
    EXPECT_EQ(card.fired.size(), 2u);
}

} // namespace
} // namespace qxsim::test
