// The message transport end to end against the emulated controller on the virtual clock:
// record round trips, the framing edge cases, each fault switch and its recovery, bad input
// from the device, stop and resume.
#include "usb_fixture.h"
#include "usb_internal.h"

#include <usbdlib.h>

namespace {

using namespace usbtest;

class UsbTransport : public UsbDeviceTest {
protected:
    void SetUp() override {
        card_.SetRecord({0xFC01, {0x1100, 0x3322, 0x5544}});
        Start();
    }
    qxsim::Fault MakeFault(qxsim::FaultAction action, qxsim::Direction direction,
                           qxsim::MessageClass messages, uint32_t times = 1) {
        qxsim::Fault f;
        f.action = action;
        f.direction = direction;
        f.messages = messages;
        f.times = times;
        return f;
    }
};

TEST_F(UsbTransport, RecordGetAndPutRoundTrips) {
    qxkernel::ClearFailures(qxkernel::FAULT_POOL); // restarts the count of allocations
    std::vector<USHORT> value;
    EXPECT_EQ(Get(0xFC01, &value), KTL_SUCCESS);
    // The start's keep-alive went ahead of the first request.
    EXPECT_EQ(controller_->Stats().keepAlivesAnswered, 1u);
    EXPECT_EQ(value, (std::vector<USHORT>{0x1100, 0x3322, 0x5544}));

    // Payloads of 54 and 118 bytes go with a filler byte (65 and 129 bytes on the wire).
    for (size_t words : {3u, 25u, 57u, 1020u}) {
        std::vector<USHORT> put(words);
        for (size_t i = 0; i < words; i++)
            put[i] = (USHORT)(i * 7 + words);
        EXPECT_EQ(Put(0xFC80, put), KTL_SUCCESS) << words;
        // An answer must fit one 2048-byte read: 1017 value words at most.
        if (words > 1017)
            continue;
        std::vector<USHORT> back;
        EXPECT_EQ(Get(0xFC80, &back, 1100), KTL_SUCCESS) << words;
        EXPECT_EQ(back, put) << words;
    }
    EXPECT_EQ(controller_->Stats().framingErrors, 0u);
    EXPECT_EQ(State().Counters.DataErrors, 0u);
    // Nothing was allocated per message: the pool and each descriptor's IRP carry it all.
    EXPECT_EQ(State().Counters.ExtraAllocations, 0u);
    EXPECT_EQ(qxkernel::CallsCounted(qxkernel::FAULT_POOL), 0u);
}

TEST_F(UsbTransport, AnswerLongerThanTheCallerIsCutWithLen) {
    std::vector<USHORT> value;
    EXPECT_EQ(Get(0xFC01, &value, 3), KTL_ERR_LEN);
    EXPECT_EQ(value, (std::vector<USHORT>{0x1100, 0x3322}));
}

TEST_F(UsbTransport, PdaAnswerAndRequestsThatNeverGo) {
    card_.SetRecord({0x0800, {1, 2, 3}}); // answered as 0x0801
    std::vector<USHORT> value;
    USHORT args[3] = {0, 10, 0};
    std::vector<USHORT> buffer(12);
    auto* ltv = reinterpret_cast<Ltv*>(buffer.data());
    ltv->L = 11;
    ltv->T = 0x0800;
    EXPECT_EQ(UsbRecordRequest(usb_, 0x0800, args, 3, ltv), KTL_SUCCESS);
    EXPECT_EQ(ltv->T, 0x0801);

    size_t before = card_.Requests().size();
    EXPECT_EQ(Get(0x0903, &value), KTL_ERR_NO_NIC);
    EXPECT_EQ(UsbRecordRequest(usb_, 0xFC80, buffer.data(), 1021, nullptr), KTL_ERR_LEN);
    EXPECT_EQ(card_.Requests().size(), before);
}

TEST_F(UsbTransport, SequenceWrapsAfter7F) {
    for (int i = 0; i < 130; i++)
        ASSERT_EQ(Put(0xFC80, {(USHORT)i}), KTL_SUCCESS) << i;
    // 0, 1 .. 0x7F, then 1, 2: 130 messages.
    EXPECT_EQ(State().NextSequence, 3);
    EXPECT_EQ(card_.Requests().size(), 130u);
    EXPECT_EQ(controller_->Stats().duplicates + controller_->Stats().outOfOrder, 0u);
}

TEST_F(UsbTransport, LostAnswerTimesOutAfterSixTicksThenRetries) {
    controller_->AddFault(
        MakeFault(qxsim::FaultAction::Drop, qxsim::Direction::ToHost, qxsim::MessageClass::Data));
    uint64_t start = qxsched::NowNs();
    std::vector<USHORT> value;
    EXPECT_EQ(Get(0xFC01, &value), KTL_SUCCESS);
    uint64_t took = qxsched::NowNs() - start;
    EXPECT_GE(took, 1250 * MS);
    EXPECT_LE(took, 1600 * MS);
    EXPECT_EQ(State().Counters.RequestTimeouts, 1u);
    EXPECT_EQ(State().RetryCounter, 0);
}

TEST_F(UsbTransport, MuteCardTimesOutSixTimesInAboutNineSeconds) {
    card_.SetMute(true);
    uint64_t start = qxsched::NowNs();
    EXPECT_EQ(Get(0xFC01, nullptr), KTL_ERR_TIME_OUT);
    uint64_t took = qxsched::NowNs() - start;
    EXPECT_GE(took, 6 * 1250 * MS);
    EXPECT_LE(took, 6 * 1600 * MS);
    // Past the limit, a further time-out returns at once; another result clears the counter.
    start = qxsched::NowNs();
    EXPECT_EQ(Get(0xFC01, nullptr), KTL_ERR_TIME_OUT);
    EXPECT_LE(qxsched::NowNs() - start, 1600 * MS);
    card_.SetMute(false);
    EXPECT_EQ(Get(0xFC01, nullptr), KTL_SUCCESS);
    EXPECT_EQ(State().RetryCounter, 0);
}

TEST_F(UsbTransport, FaultSwitchesAreRecoveredFrom) {
    using A = qxsim::FaultAction;
    using D = qxsim::Direction;
    using M = qxsim::MessageClass;
    struct Case {
        const char* name;
        A action;
        D direction;
        M messages;
    } cases[] = {
        {"request lost", A::Drop, D::ToDevice, M::Sequenced},
        {"request twice", A::Duplicate, D::ToDevice, M::Sequenced},
        {"request corrupt", A::Corrupt, D::ToDevice, M::Sequenced},
        {"request delayed", A::Delay, D::ToDevice, M::Sequenced},
        {"answer twice", A::Duplicate, D::ToHost, M::Data},
        {"answer corrupt", A::Corrupt, D::ToHost, M::Data},
        {"answer delayed", A::Delay, D::ToHost, M::Data},
        {"keep-alive lost", A::Drop, D::ToHost, M::KeepAlive},
        {"out endpoint stalls", A::Stall, D::ToDevice, M::Sequenced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qxsim::Fault f = MakeFault(c.action, c.direction, c.messages);
        f.delayNs = 300 * MS;
        controller_->AddFault(f);
        std::vector<USHORT> value;
        int r = Get(0xFC01, &value);
        if (r != KTL_SUCCESS) // a stall may cost the transport a read; the next request goes
            r = Get(0xFC01, &value);
        EXPECT_EQ(r, KTL_SUCCESS);
        EXPECT_EQ(value, (std::vector<USHORT>{0x1100, 0x3322, 0x5544}));
        // The transport carries on.
        EXPECT_EQ(Put(0xFC80, {7}), KTL_SUCCESS);
        controller_->ClearFaults();
        SleepMs(600);
    }
}

// A lost request shows as a gap when the next one (its repeat after the time-out) arrives: the
// controller asks for the missing number and both go again, in their order.
TEST_F(UsbTransport, LostRequestIsRetransmittedInOrder) {
    ASSERT_EQ(Put(0xFC7F, {0}), KTL_SUCCESS); // the controller has taken a first number
    controller_->AddFault(MakeFault(qxsim::FaultAction::Drop, qxsim::Direction::ToDevice,
                                    qxsim::MessageClass::Sequenced));
    EXPECT_EQ(Put(0xFC80, {1}), KTL_SUCCESS);
    EXPECT_EQ(Put(0xFC81, {2}), KTL_SUCCESS);
    EXPECT_EQ(Put(0xFC82, {3}), KTL_SUCCESS);
    SleepMs(100);
    std::vector<USHORT> order;
    for (const qxsim::Record& r : card_.Requests())
        if (order.empty() || order.back() != r.type)
            order.push_back(r.type);
    EXPECT_EQ(order, (std::vector<USHORT>{0xFC7F, 0xFC80, 0xFC81, 0xFC82}));
    EXPECT_GE(State().Counters.Retransmissions, 1u);
    EXPECT_GE(controller_->Stats().retransmitRequests, 1u);
    EXPECT_EQ(State().AwaitingAck, 0);
}

TEST_F(UsbTransport, SilenceResetsTheSequenceAfterFortyTicks) {
    controller_->AddFault(
        MakeFault(qxsim::FaultAction::Drop, qxsim::Direction::ToHost, qxsim::MessageClass::Any, 0));
    uint64_t start = qxsched::NowNs();
    EXPECT_EQ(Get(0xFC01, nullptr), KTL_ERR_TIME_OUT);
    while (State().Counters.SequenceResets == 0 && qxsched::NowNs() - start < 20000 * MS)
        SleepMs(250);
    EXPECT_GE(State().Counters.SequenceResets, 1u);
    EXPECT_GE(qxsched::NowNs() - start, 40 * 250 * MS);
    // While the acknowledgements were missing a keep-alive went every fourth tick.
    EXPECT_GE(State().Counters.KeepAlives, 1u + 9u);
    controller_->ClearFaults();
    std::vector<USHORT> value;
    EXPECT_EQ(Get(0xFC01, &value), KTL_SUCCESS);
    EXPECT_EQ(value.size(), 3u);
}

TEST_F(UsbTransport, DeviceNotRespondingUntilResume) {
    controller_->AddFault(MakeFault(qxsim::FaultAction::Silent, qxsim::Direction::ToDevice,
                                    qxsim::MessageClass::Sequenced, 0));
    EXPECT_NE(Get(0xFC01, nullptr), KTL_SUCCESS);
    SleepMs(3000);
    EXPECT_FALSE(State().Running);
    EXPECT_EQ(Get(0xFC01, nullptr), KTL_ERR_NO_NIC);
    controller_->ClearFaults();
    EXPECT_EQ(Get(0xFC01, nullptr), KTL_ERR_NO_NIC);

    controller_->ClearLog();
    EXPECT_EQ(ResumeUsbDevice(usb_), STATUS_SUCCESS);
    EXPECT_EQ(controller_->Log().cpucs, (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(seamLog_.TickTimerArmed, 1);
    std::vector<USHORT> value;
    EXPECT_EQ(Get(0xFC01, &value), KTL_SUCCESS);
}

// A controller whose CPU is held takes no bulk transfer: each write waits on the bus until its
// own time-out (250 ms for the one in flight + 2000 ms) cancels it, and the second time-out in
// a row starts the sequence state afresh.
TEST_F(UsbTransport, BulkWritesThatHangAreCancelledAtTheirTimeOut) {
    ASSERT_EQ(Get(0xFC01, nullptr), KTL_SUCCESS); // a good read: no first-transfer allowance
    const ULONG resets = State().Counters.SequenceResets;
    UCHAR hold = 1;
    URB urb;
    RtlZeroMemory(&urb, sizeof(urb));
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE,
                          (USHORT)sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          USBD_TRANSFER_DIRECTION_OUT, 0, qxsim::VREQ_MEMORY, qxsim::CPUCS_ADDRESS,
                          0, &hold, nullptr, 1, nullptr);
    ASSERT_EQ(UsbSubmitUrbSync(usb_, &urb), STATUS_SUCCESS);
    for (int i = 0; i < 2; ++i) {
        UsbMessageDescriptor* d = UsbTakeDescriptor(usb_, 8, FALSE);
        ASSERT_NE(d, nullptr);
        RtlZeroMemory(d->Payload, 8);
        ASSERT_TRUE(NT_SUCCESS(UsbQueueMessage(d, USBMSG_KIND_DATA)));
    }
    SleepMs(2200);
    EXPECT_EQ(State().Counters.WriteTimeouts, 0u);
    EXPECT_EQ(State().InFlight, 1);
    SleepMs(100);
    EXPECT_EQ(State().Counters.WriteTimeouts, 1u);
    EXPECT_EQ(State().Counters.SequenceResets, resets);
    SleepMs(2250);
    EXPECT_EQ(State().Counters.WriteTimeouts, 2u);
    EXPECT_EQ(State().Counters.SequenceResets, resets + 1);
    EXPECT_EQ(State().NextSequence, 0);
    EXPECT_TRUE(State().Running) << "a time-out is no lost device";
}

// A halted IN endpoint is told apart from a lost device by its status: the pipe is reset and
// the answer it held back still comes. A device that is gone or does not answer stops the
// transport until resume.
TEST_F(UsbTransport, StalledInEndpointIsResetWhileALostDeviceStopsUntilResume) {
    controller_->AddFault(
        MakeFault(qxsim::FaultAction::Stall, qxsim::Direction::ToHost, qxsim::MessageClass::Data));
    EXPECT_EQ(Get(0xFC01, nullptr), KTL_SUCCESS);
    EXPECT_TRUE(State().Running);

    controller_->AddFault(
        MakeFault(qxsim::FaultAction::Silent, qxsim::Direction::ToHost, qxsim::MessageClass::Data));
    EXPECT_NE(Get(0xFC01, nullptr), KTL_SUCCESS);
    EXPECT_FALSE(State().Running);
    EXPECT_EQ(Get(0xFC01, nullptr), KTL_ERR_NO_NIC);
    EXPECT_EQ(ResumeUsbDevice(usb_), STATUS_SUCCESS);
    EXPECT_EQ(Get(0xFC01, nullptr), KTL_SUCCESS);
}

TEST_F(UsbTransport, UnpluggedDeviceStopsTheTransportAndFreesCleanly) {
    controller_->Unplug();
    EXPECT_NE(Get(0xFC01, nullptr), KTL_SUCCESS);
    SleepMs(300);
    EXPECT_FALSE(State().Running);
    EXPECT_EQ(Get(0xFC01, nullptr), KTL_ERR_NO_NIC);
    // TearDown frees it: the stop request fails, nothing is left.
}

TEST_F(UsbTransport, StopThenResume) {
    StopUsbDevice(usb_);
    EXPECT_EQ(controller_->Log().requests.back(), 0xAF);
    EXPECT_EQ(Get(0xFC01, nullptr), KTL_ERR_NO_NIC);
    EXPECT_EQ(State().Free, 35);
    EXPECT_EQ(ResumeUsbDevice(usb_), STATUS_SUCCESS);
    EXPECT_EQ(Get(0xFC01, nullptr), KTL_SUCCESS);
}

TEST_F(UsbTransport, BadDeviceMessagesAreDroppedAndTheTransportCarriesOn) {
    auto message = [](uint8_t kind, uint16_t payloadLength, size_t actual) {
        std::vector<uint8_t> m(10 + actual, 0);
        UsbBuildHeader(m.data(), 1, kind, payloadLength);
        if (actual >= 4) {
            UsbWrite16(m.data() + 10, (uint16_t)(actual / 2 - 1));
            UsbWrite16(m.data() + 12, 0xF1AA);
        }
        return m;
    };
    std::vector<uint8_t> badCheck = message(1, 4, 4);
    badCheck[9] ^= 0x40;
    std::vector<uint8_t> bigL = message(1, 4, 4);
    UsbWrite16(bigL.data() + 10, 900); // a record longer than its message
    std::vector<std::vector<uint8_t>> inputs = {
        {0x7F},                           // filler
        {0x10, 0x02, 0x01},               // truncated header
        message(1, 40, 8),                // payload cut short
        message(1, 4, 12),                // more than it says
        badCheck,                         // wrong check
        message(9, 4, 4),                 // unknown kind
        message(2, 4, 4),                 // sequenced from the device
        bigL,                             // record longer than the message
        message(1, 0, 0),                 // nothing in it, no request outstanding
        std::vector<uint8_t>(3000, 0x10), // oversized
    };
    for (auto& bytes : inputs)
        controller_->InjectToHost(bytes);
    SleepMs(100);
    UsbTransportState s = State();
    EXPECT_GE(s.Counters.DataErrors, 4u);
    EXPECT_EQ(s.Counters.Fillers, 1u);
    EXPECT_EQ(s.Counters.DroppedRecords, 1u);
    EXPECT_TRUE(seamLog_.Mailbox.empty());
    std::vector<USHORT> value;
    EXPECT_EQ(Get(0xFC01, &value), KTL_SUCCESS);
    EXPECT_EQ(value.size(), 3u);
}

TEST_F(UsbTransport, ReceivedMessagesReachTheAdapter) {
    card_.Indicate({0xF200, {0x0001}});
    std::vector<USHORT> tallies(23);
    for (size_t i = 0; i < tallies.size(); i++)
        tallies[i] = (USHORT)i;
    card_.Indicate({0xF100, tallies});
    card_.Indicate({0x0701, {0x0000, 0xAAAA}}); // a data frame
    card_.Indicate({0x0701, {0x0001, 0xAAAA}}); // an errored frame: dropped
    card_.Indicate({0x0701, {0x6000, 0xBBBB}}); // a test frame: mailbox
    card_.Indicate({0xF201, {0x0004}});         // an information frame for the tools
    SleepMs(50);
    EXPECT_EQ(seamLog_.LinkStatus, (std::vector<USHORT>{1}));
    ASSERT_EQ(seamLog_.Tallies.size(), 1u);
    EXPECT_EQ(seamLog_.Tallies[0], tallies);
    ASSERT_EQ(seamLog_.Frames.size(), 1u);
    EXPECT_EQ(seamLog_.Frames[0], (std::vector<USHORT>{0x0000, 0xAAAA}));
    ASSERT_EQ(seamLog_.Mailbox.size(), 3u); // link status, test frame, information frame
    EXPECT_EQ(seamLog_.Mailbox[0].Type, 0xF200);
    EXPECT_EQ(seamLog_.Mailbox[1].Type, 0x0822);
    EXPECT_EQ(seamLog_.Mailbox[2].Type, 0xF201);
}

// The adapter block does not exist yet while the device starts: what comes then is dropped,
// not handed to an adapter that is not there; answers to record requests are served.
TEST_F(UsbTransport, DispatchBeforeTheAdapterExistsDropsFrames) {
    UsbAttachAdapter(usb_, nullptr);
    card_.Indicate({0xF200, {0x0001}});
    card_.Indicate({0xF100, std::vector<USHORT>(23, 1)});
    card_.Indicate({0x0701, {0x0000, 0xAAAA}});
    SleepMs(50);
    EXPECT_EQ(State().Counters.DroppedNoAdapter, 3u);
    std::vector<USHORT> value;
    EXPECT_EQ(Get(0xFC01, &value), KTL_SUCCESS);
    EXPECT_TRUE(seamLog_.LinkStatus.empty() && seamLog_.Tallies.empty() &&
                seamLog_.Frames.empty() && seamLog_.Mailbox.empty());
    UsbAttachAdapter(usb_, &seam_);
    card_.Indicate({0xF200, {0x0002}});
    SleepMs(50);
    EXPECT_EQ(seamLog_.LinkStatus, (std::vector<USHORT>{2}));
}

// The link tick's deferred work makes record requests from the worker that counts request
// time-outs: an answer that never comes must still time out on time, and nothing deadlocks.
TEST_F(UsbTransport, RequestFromTheLinkTickTimesOutOnTime) {
    int results = 0;
    int lastResult = -1;
    uint64_t took = 0;
    bool inside = false;
    seamLog_.OnLinkTick = [&] {
        if (inside || results > 0)
            return;
        inside = true;
        card_.SetMute(true);
        uint64_t start = qxsched::NowNs();
        lastResult = UsbRecordRequest(usb_, 0xFC01, nullptr, 0, nullptr);
        took = qxsched::NowNs() - start;
        results++;
        inside = false;
    };
    uint64_t start = qxsched::NowNs();
    while (results == 0 && qxsched::NowNs() - start < 15000 * MS)
        SleepMs(250);
    ASSERT_EQ(results, 1);
    EXPECT_EQ(lastResult, KTL_ERR_TIME_OUT);
    EXPECT_LE(took, 6 * 1600 * MS);
    seamLog_.OnLinkTick = nullptr;
    card_.SetMute(false);
    EXPECT_EQ(Get(0xFC01, nullptr), KTL_SUCCESS);
}

TEST_F(UsbTransport, RaisedIrqlRequestsGoWithoutAWaiter) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    int withAnswer = Get(0xFC01, nullptr);
    int put = Put(0xFC80, {5});
    int busy = Put(0xFC81, {6});
    KeLowerIrql(old);
    EXPECT_EQ(withAnswer, KTL_ERR_BUSY);
    EXPECT_EQ(put, KTL_SUCCESS);
    EXPECT_EQ(busy, KTL_ERR_BUSY); // the slot is taken until the answer comes
    SleepMs(20);
    std::vector<USHORT> value;
    EXPECT_EQ(Get(0xFC80, &value), KTL_SUCCESS);
    EXPECT_EQ(value, (std::vector<USHORT>{5}));
}

} // namespace
