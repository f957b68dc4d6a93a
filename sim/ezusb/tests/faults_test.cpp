// The fault switches: each does what it says, per direction and message kind, at any state.
#include "test_bus.h"

#include <ostream>

namespace qxsim::test {
namespace {

// Declared ahead because a case holds a function taking the fixture, while the fixture takes the
// case as its parameter type.
class FaultTest;
struct BulkFaultCase {
    const char* name;
    Fault fault;
    std::function<void(FaultTest&)> check; // runs after the fault is armed
};
// GoogleTest finds this overload by the argument's namespace and shows the case name in its
// messages; without it the struct would be printed as raw bytes.
void PrintTo(const BulkFaultCase& c, std::ostream* os) {
    *os << c.name;
}

// Runs each case on a controller that has already made one exchange. The check functions are
// lambdas outside the class, so the members they use are made public here by the
// using-declarations.
class FaultTest : public RunningTest, public ::testing::WithParamInterface<BulkFaultCase> {
public:
    void SetUp() override {
        RunningTest::SetUp();
        card_.SetRecord({0xFD02, {21, 1, 4, 2}});
        // A first exchange, so that the bridge knows the host's numbering.
        ASSERT_EQ(SendSequenced(0, {0xFD02, {}}), TransferResult::Ok);
        // The answer is taken out before any fault is armed; left queued, it would be the first
        // message a case reads.
        ASSERT_TRUE(Read());
        // Cases count the requests that reach the card, so the one made above must not be among
        // them.
        card_.ClearHistory();
    }
    using RunningTest::bus_;
    using RunningTest::card_;
    using RunningTest::device_;
    using RunningTest::Read;
    using RunningTest::SendKeepAlive;
    using RunningTest::SendSequenced;

    // Raw bulk IN.
    TransferResult ReadRaw(std::vector<uint8_t>* bytes) {
        // The buffer is cut to the length received, so two reads can be compared as whole vectors
        // and a frame can be parsed with its true length.
        bytes->assign(2048, 0);
        size_t actual = 0;
        const TransferResult r = device_->BulkIn(EP_BULK_IN, bytes->data(), bytes->size(), &actual);
        bytes->resize(actual);
        return r;
    }
    // The caller picks the sequence number. SetUp used 0, so 1 is next in order, and a case that
    // starts with 2 leaves a gap.
    TransferResult Get(uint8_t seq) { return SendSequenced(seq, {0xFD02, {}}); }
};

// `skip` and `times` keep their defaults of 0 and 1, so the fault hits the first matching message
// and is then used up. `corruptOffset` stays at 8, the header check.
Fault Make(FaultAction action, Direction direction, MessageClass messages, uint64_t delayNs = 0) {
    Fault f;
    f.action = action;
    f.direction = direction;
    f.messages = messages;
    f.delayNs = delayNs;
    return f;
}

// The fault is armed after SetUp has finished, so the first exchange cannot use up its single
// count.
TEST_P(FaultTest, DoesWhatItSays) {
    device_->AddFault(GetParam().fault);
    GetParam().check(*this);
}

// Must stay equal to the record SetUp stores in the card; the cases compare type and values with
// it.
const Record ANSWER{0xFD02, {21, 1, 4, 2}};

INSTANTIATE_TEST_SUITE_P(
    Bulk, FaultTest,
    ::testing::Values(
        // ---- controller to host ----
        BulkFaultCase{"DropToHost", Make(FaultAction::Drop, Direction::ToHost, MessageClass::Data),
                      [](FaultTest& t) {
                          // The request itself gets through; what is lost is the answer, so the
                          // endpoint has nothing to send and the read ends in Nak.
                          t.Get(1);
                          TransferResult r;
                          EXPECT_FALSE(t.Read(&r));
                          EXPECT_EQ(r, TransferResult::Nak);
                          t.Get(2); // only the first is lost
                          EXPECT_EQ(t.Read()->record, ANSWER);
                      }},
        BulkFaultCase{"DuplicateToHost",
                      Make(FaultAction::Duplicate, Direction::ToHost, MessageClass::Data),
                      [](FaultTest& t) {
                          t.Get(1);
                          std::vector<uint8_t> a, b, c;
                          // Raw bytes are compared because equal records alone would not show
                          // whether the second copy had been given a new sequence number.
                          EXPECT_EQ(t.ReadRaw(&a), TransferResult::Ok);
                          EXPECT_EQ(t.ReadRaw(&b), TransferResult::Ok);
                          EXPECT_EQ(a, b) << "the same bytes, sequence included";
                          EXPECT_EQ(t.ReadRaw(&c), TransferResult::Nak);
                      }},
        BulkFaultCase{"DelayToHost",
                      Make(FaultAction::Delay, Direction::ToHost, MessageClass::Data, 100 * MS),
                      [](FaultTest& t) {
                          t.Get(1);
                          // The answer has used up the fault, so this record is not delayed in its
                          // own right. It is held by the one ahead of it, which is what keeps the
                          // order.
                          t.card_.Indicate({0xF200, {1}});
                          EXPECT_FALSE(t.Read());
                          // 99 ms and then 1 ms more pin the due time: still nothing just before
                          // 100 ms, and both messages at 100 ms.
                          t.bus_.Advance(*t.device_, 99 * MS);
                          EXPECT_FALSE(t.Read());
                          // Taken just before the last step, so a higher count afterwards can come
                          // from that step alone.
                          const int ready = t.bus_.inReady;
                          t.bus_.Advance(*t.device_, 1 * MS);
                          EXPECT_GT(t.bus_.inReady, ready) << "the bus is told when it is due";
                          EXPECT_EQ(t.Read()->record, ANSWER);
                          EXPECT_EQ(t.Read()->record->type, 0xF200) << "order kept";
                      }},
        BulkFaultCase{
            "CorruptToHost", Make(FaultAction::Corrupt, Direction::ToHost, MessageClass::Data),
            [](FaultTest& t) {
                t.Get(1);
                std::vector<uint8_t> bytes;
                ASSERT_EQ(t.ReadRaw(&bytes), TransferResult::Ok);
                Frame f;
                // Inverting byte 8 changes the low byte of the stored check, while the magic and
                // bytes 0-7 stay intact. ParseFrame therefore gets past the magic and fails at the
                // check.
                EXPECT_EQ(ParseFrame(bytes.data(), bytes.size(), &f), FrameError::BadCheck);
            }},
        BulkFaultCase{"StallToHost",
                      Make(FaultAction::Stall, Direction::ToHost, MessageClass::Data),
                      [](FaultTest& t) {
                          t.Get(1);
                          TransferResult r;
                          EXPECT_FALSE(t.Read(&r));
                          EXPECT_EQ(r, TransferResult::Stall);
                          // The fault was for one message and is used up by now; this second stall
                          // comes from the endpoint being halted. ResetPipe ends the halt, and the
                          // answer is still queued.
                          EXPECT_FALSE(t.Read(&r));
                          EXPECT_EQ(r, TransferResult::Stall) << "halted until reset";
                          t.device_->ResetPipe(EP_BULK_IN);
                          EXPECT_EQ(t.Read()->record, ANSWER) << "nothing lost";
                      }},
        BulkFaultCase{"SilentToHost",
                      Make(FaultAction::Silent, Direction::ToHost, MessageClass::Data),
                      [](FaultTest& t) {
                          t.Get(1);
                          TransferResult r;
                          EXPECT_FALSE(t.Read(&r));
                          EXPECT_EQ(r, TransferResult::NoResponse);
                          // Unlike a drop, silence leaves the message queued, and unlike a stall
                          // it does not halt the endpoint: the next read gets the answer with no
                          // reset.
                          EXPECT_EQ(t.Read()->record, ANSWER);
                      }},
        BulkFaultCase{"DropRetransmissionRequest",
                      Make(FaultAction::Drop, Direction::ToHost, MessageClass::KeepAlive),
                      [](FaultTest& t) {
                          // Sequence 2 straight after 0 makes the bridge ask for 1 again. That
                          // request travels as a keep-alive, which the fault drops, so the first
                          // read finds nothing.
                          t.Get(2); // 1 never came
                          EXPECT_FALSE(t.Read());
                          t.bus_.Advance(*t.device_, UsbController::RETRANSMIT_REPEAT_NS);
                          // After the repeat interval the bridge asks once more. The ack byte is
                          // 0x80 | 1 = 0x81: the retransmission bit with the wanted sequence in
                          // the low bits.
                          EXPECT_EQ(t.Read()->ack, ACK_RETRANSMIT | 1) << "asked again";
                      }},
        // ---- host to controller ----
        BulkFaultCase{"DropToDevice",
                      Make(FaultAction::Drop, Direction::ToDevice, MessageClass::Sequenced),
                      [](FaultTest& t) {
                          EXPECT_EQ(t.Get(1), TransferResult::Ok) << "looks delivered";
                          EXPECT_TRUE(t.card_.Requests().empty());
                          // The host saw Ok for 1, so the loss shows up when 2 arrives out of turn
                          // and the bridge asks for 1.
                          t.Get(2);
                          EXPECT_EQ(t.Read()->ack, ACK_RETRANSMIT | 1);
                      }},
        BulkFaultCase{"DuplicateToDevice",
                      Make(FaultAction::Duplicate, Direction::ToDevice, MessageClass::Sequenced),
                      [](FaultTest& t) {
                          t.Get(1);
                          // Both copies carry sequence 1. The second is counted as a duplicate and
                          // not passed on, so the card sees a single request.
                          EXPECT_EQ(t.card_.Requests().size(), 1u);
                          EXPECT_EQ(t.device_->Stats().duplicates, 1u);
                      }},
        BulkFaultCase{
            "DelayToDevice",
            Make(FaultAction::Delay, Direction::ToDevice, MessageClass::Sequenced, 50 * MS),
            [](FaultTest& t) {
                t.Get(1);
                t.Get(2); // waits behind the delayed one
                EXPECT_TRUE(t.card_.Requests().empty());
                // Only the first message has the 50 ms delay, but the second may not overtake it.
                // Both reach the card in one step, and in order, or the bridge would have counted
                // 2 as out of order.
                t.bus_.Advance(*t.device_, 50 * MS);
                EXPECT_EQ(t.card_.Requests().size(), 2u);
                EXPECT_EQ(t.device_->Stats().outOfOrder, 0u);
            }},
        BulkFaultCase{"CorruptToDevice",
                      Make(FaultAction::Corrupt, Direction::ToDevice, MessageClass::Sequenced),
                      [](FaultTest& t) {
                          t.Get(1);
                          EXPECT_TRUE(t.card_.Requests().empty());
                          // The header check no longer matches, so the bridge counts a framing
                          // error and the card hears nothing of the request.
                          EXPECT_EQ(t.device_->Stats().framingErrors, 1u);
                      }},
        BulkFaultCase{"StallToDevice",
                      Make(FaultAction::Stall, Direction::ToDevice, MessageClass::Sequenced),
                      [](FaultTest& t) {
                          EXPECT_EQ(t.Get(1), TransferResult::Stall);
                          EXPECT_EQ(t.Get(1), TransferResult::Stall);
                          t.device_->ResetPipe(EP_BULK_OUT);
                          // The stalled attempts delivered nothing, so sequence 1 is still the one
                          // expected and can be sent again after the reset. The card must then
                          // have exactly one request.
                          EXPECT_EQ(t.Get(1), TransferResult::Ok);
                          EXPECT_EQ(t.card_.Requests().size(), 1u);
                      }},
        BulkFaultCase{"SilentToDevice",
                      Make(FaultAction::Silent, Direction::ToDevice, MessageClass::Sequenced),
                      [](FaultTest& t) {
                          EXPECT_EQ(t.Get(1), TransferResult::NoResponse);
                          EXPECT_TRUE(t.card_.Requests().empty());
                          // No ResetPipe is needed here: a transfer without an answer does not
                          // halt the endpoint, and the same sequence goes through on the next try.
                          EXPECT_EQ(t.Get(1), TransferResult::Ok);
                      }},
        BulkFaultCase{"DropKeepAliveToDevice",
                      Make(FaultAction::Drop, Direction::ToDevice, MessageClass::KeepAlive),
                      [](FaultTest& t) {
                          t.SendKeepAlive(1);
                          EXPECT_FALSE(t.Read());
                          t.Get(1); // sequenced messages are not matched
                          EXPECT_EQ(t.card_.Requests().size(), 1u);
                      }},
        // ---- pulled out at a message, either way ----
        BulkFaultCase{"UnplugAtARequest",
                      Make(FaultAction::Unplug, Direction::ToDevice, MessageClass::Sequenced),
                      [](FaultTest& t) {
                          EXPECT_EQ(t.Get(1), TransferResult::Disconnected);
                          // The device goes at the message itself, so the request is not handed to
                          // the card, and the card loses its power. Later transfers of another
                          // kind report the device gone too.
                          EXPECT_TRUE(t.card_.Requests().empty());
                          EXPECT_TRUE(t.device_->Unplugged());
                          EXPECT_FALSE(t.card_.Powered());
                          EXPECT_EQ(t.SendKeepAlive(), TransferResult::Disconnected);
                      }},
        BulkFaultCase{"UnplugAtAnAnswer",
                      Make(FaultAction::Unplug, Direction::ToHost, MessageClass::Data),
                      [](FaultTest& t) {
                          t.Get(1);
                          // Read once the answer is already waiting, so the rise checked below
                          // comes from the unplugging and not from the answer.
                          const int ready = t.bus_.inReady;
                          TransferResult r;
                          EXPECT_FALSE(t.Read(&r));
                          EXPECT_EQ(r, TransferResult::Disconnected);
                          EXPECT_GT(t.bus_.inReady, ready) << "a held-back read is woken";
                          EXPECT_EQ(t.Get(2), TransferResult::Disconnected);
                      }}),
    [](const auto& info) { return info.param.name; });

// Four gets go out with skip = 1 and no upper count. The first 0xFD02 is let through, the second
// is dropped, 0xFD20 does not match the type, and the last 0xFD02 is dropped as well.
TEST_F(RunningTest, FaultsMatchByTypeSkipAndCount) {
    card_.SetRecord({0xFD02, {1}});
    card_.SetRecord({0xFD20, {2}});
    Fault f;
    f.action = FaultAction::Drop;
    f.direction = Direction::ToHost;
    f.messages = MessageClass::Data;
    f.type = 0xFD02;
    f.skip = 1;
    f.times = 0; // until cleared
    device_->AddFault(f);
    std::vector<uint16_t> got;
    const uint16_t asked[] = {0xFD02, 0xFD02, 0xFD20, 0xFD02};
    uint8_t seq = 0;
    for (uint16_t type : asked) {
        SendSequenced(seq, {type, {}});
        seq = NextSequence(seq);
        // Reads until nothing is left, so a dropped answer shows as a missing entry instead of
        // ending the test.
        while (auto m = Read())
            got.push_back(m->record->type);
    }
    EXPECT_EQ(got, (std::vector<uint16_t>{0xFD02, 0xFD20}));
    // With `times` = 0 the fault would go on dropping answers; clearing it is the one way this
    // test ends it. `seq` has reached 4 by now, so the numbering carries on without a gap.
    device_->ClearFaults();
    SendSequenced(seq, {0xFD02, {}});
    EXPECT_EQ(Read()->record->type, 0xFD02);
}

// A fault covers one direction, so full silence takes two. `messages` keeps its default, Any,
// which takes in control transfers as well as bulk messages.
TEST_F(RunningTest, FallingSilentAndComingBack) {
    for (Direction d : {Direction::ToDevice, Direction::ToHost}) {
        Fault f;
        f.action = FaultAction::Silent;
        f.direction = d;
        f.times = 0;
        device_->AddFault(f);
    }
    // Queued while the device is silent, to show at the end that silence holds a message back
    // without losing it.
    card_.Indicate({0xF200, {1}});
    size_t actual = 0;
    std::vector<uint8_t> buffer(18);
    // A standard GET_DESCRIPTOR (request 6) for the device descriptor, type 1 in the high byte of
    // 0x0100, 18 bytes long.
    EXPECT_EQ(device_->Control({0x80, 6, 0x0100, 0, 18}, buffer.data(), &actual),
              TransferResult::NoResponse);
    // This would hold the CPU if it got through; the Running state checked below shows that it did
    // not.
    EXPECT_EQ(Cpucs(1), TransferResult::NoResponse);
    EXPECT_EQ(SendKeepAlive(), TransferResult::NoResponse);
    TransferResult r;
    EXPECT_FALSE(Read(&r));
    EXPECT_EQ(r, TransferResult::NoResponse);
    EXPECT_EQ(device_->State(), ControllerState::Running) << "silence changes no state";

    device_->ClearFaults();
    EXPECT_EQ(Read()->record, (Record{0xF200, {1}}));
}

TEST_F(RunningTest, UnplugAndReplug) {
    device_->Unplug();
    size_t actual = 0;
    std::vector<uint8_t> buffer(18);
    EXPECT_EQ(device_->Control({0x80, 6, 0x0100, 0, 18}, buffer.data(), &actual),
              TransferResult::Disconnected);
    EXPECT_EQ(SendKeepAlive(), TransferResult::Disconnected);
    TransferResult r;
    EXPECT_FALSE(Read(&r));
    EXPECT_EQ(r, TransferResult::Disconnected);
    EXPECT_FALSE(card_.Powered());

    device_->Replug(); // a power-on: the loader again, memory gone
    EXPECT_EQ(device_->State(), ControllerState::Held);
    // Nak, not Disconnected: the device is back on the bus, but no firmware is running to serve
    // the bulk pipes.
    EXPECT_EQ(SendKeepAlive(), TransferResult::Nak);
    EXPECT_EQ(Descriptor(1, 18).size(), 18u);
    // Replugging alone does not bring the bridge or the card back; it takes a whole new load.
    Load(true);
    EXPECT_EQ(device_->State(), ControllerState::Running);
    EXPECT_TRUE(card_.Powered());
}

TEST_F(ControllerTest, UnplugBeforeTheLoad) {
    device_->Unplug();
    EXPECT_EQ(Cpucs(1), TransferResult::Disconnected);
    // The request fails before it is recorded, so the log holds what reached the controller and
    // not what the host tried.
    EXPECT_TRUE(device_->Log().cpucs.empty());
}

// Control transfer faults during the load: a chunk that goes wrong on the wire is refused when
// the CPU is let go, as a wrong image is.
struct LoadFaultCase {
    const char* name;
    FaultAction action;
    uint32_t skip; // chunks that pass first (the first control transfer is the CPU hold)
    ControllerState state;
};
void PrintTo(const LoadFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class LoadFaultTest : public ControllerTest, public ::testing::WithParamInterface<LoadFaultCase> {};

// Load goes through to the end whatever the fault did, and the state it leaves the controller in
// is the result.
TEST_P(LoadFaultTest, Load) {
    Fault f;
    f.action = GetParam().action;
    f.direction = Direction::ToDevice;
    f.messages = MessageClass::Control;
    // The CPU hold and release use this request code as well as the chunks, so `skip` has to count
    // them too.
    f.type = VREQ_MEMORY;
    f.skip = GetParam().skip;
    device_->AddFault(f);
    Load(true);
    EXPECT_EQ(device_->State(), GetParam().state);
}

// A partial load is the hold, 101 chunks and the release. Skip 20 lets the hold and 19 chunks pass
// and hits the 20th; skip 102 passes the hold and all chunks and hits the release. A chunk written
// twice puts the same bytes in the same place, so the image stays good.
INSTANTIATE_TEST_SUITE_P(
    Chunks, LoadFaultTest,
    ::testing::Values(
        LoadFaultCase{"CorruptChunk", FaultAction::Corrupt, 20, ControllerState::Refused},
        LoadFaultCase{"DroppedChunk", FaultAction::Drop, 50, ControllerState::Refused},
        LoadFaultCase{"DuplicatedChunk", FaultAction::Duplicate, 50, ControllerState::Running},
        // The release itself lost: the CPU stays held.
        LoadFaultCase{"DroppedRelease", FaultAction::Drop, 102, ControllerState::Held},
        LoadFaultCase{"DelayIgnored", FaultAction::Delay, 30, ControllerState::Running}),
    [](const auto& info) { return info.param.name; });

TEST_F(ControllerTest, ControlFaultsOnDescriptors) {
    Fault corrupt;
    corrupt.action = FaultAction::Corrupt;
    corrupt.direction = Direction::ToHost;
    corrupt.messages = MessageClass::Control;
    corrupt.corruptOffset = 8; // the vendor id's low byte
    device_->AddFault(corrupt);
    const std::vector<uint8_t> bad = Descriptor(1, 18);
    // The fault applied to one transfer and is used up, so this second read gives the true bytes
    // to compare with.
    const std::vector<uint8_t> good = Descriptor(1, 18);
    ASSERT_EQ(bad.size(), 18u);
    EXPECT_EQ(bad[8], good[8] ^ 0xFF);

    Fault stall = corrupt;
    stall.action = FaultAction::Stall;
    device_->AddFault(stall);
    EXPECT_EQ(ControlIn(0x80, 6, 0x4100, 20, nullptr), TransferResult::Stall);
    // A stalled control transfer does not halt the control endpoint as it would a bulk one, so the
    // next request works without a reset.
    EXPECT_EQ(ControlIn(0x80, 6, 0x4100, 20, nullptr), TransferResult::Ok);
}

} // namespace
} // namespace qxsim::test
