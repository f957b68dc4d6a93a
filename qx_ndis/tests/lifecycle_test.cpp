// The adapter's life through NDIS: initialize failing at each step and at the Nth allocation,
// URB and registry read (with its error-log entries and nothing left in pool), reset pending and
// completing exactly once, halt with sends queued and timers due.
#include "miniport_fixture.h"

#include <set>

namespace {

using namespace minitest;

class LifecycleTest : public MiniportTest {
protected:
    void SetUp() override {
        MiniportTest::SetUp();
        SetDword("DLT", 0);
    }
    std::string Log() const { return ReadFile("log.txt"); }
    // Initialize with the Nth call at `point` failing; the adapter is halted again after a
    // success, and the device unplugged either way.
    NDIS_STATUS AddFailing(const char* point, uint64_t n) {
        Plug();
        qxkernel::FailNthCall(point, n);
        NDIS_STATUS status = Add();
        qxkernel::ClearFailures();
        Stop();
        EXPECT_EQ(qxkernel::PoolBlocksWithTag(TAG_ADAPTER), 0u) << point << " " << n;
        EXPECT_EQ(qxkernel::PoolBlocksWithTag(TAG_QUEUES), 0u) << point << " " << n;
        return status;
    }
    uint64_t CallsOfAGoodStart(const char* point) {
        Plug();
        qxkernel::ClearFailures(point);
        EXPECT_EQ(Add(), NDIS_STATUS_SUCCESS);
        uint64_t calls = qxkernel::CallsCounted(point);
        Stop();
        return calls;
    }
};

TEST_F(LifecycleTest, AMediumArrayWithoutEthernetFailsAndLeavesNothing) {
    Plug();
    EXPECT_EQ(Add({NdisMedium802_5, NdisMediumFddi}), NDIS_STATUS_UNSUPPORTED_MEDIA);
    EXPECT_EQ(Log().find(" error "), std::string::npos);
}

TEST_F(LifecycleTest, EveryFailedAllocationIsCleanedUpAndTheStepsLogTheirEntries) {
    const uint64_t calls = CallsOfAGoodStart("pool");
    ASSERT_GT(calls, 3u);
    std::set<NDIS_STATUS> statuses;
    for (uint64_t n = 1; n <= calls; ++n)
        statuses.insert(AddFailing("pool", n));
    // The adapter block itself fails silently with the pool's status; the queue block, the
    // USB start and the interface block each say where.
    EXPECT_TRUE(statuses.count(NDIS_STATUS_FAILURE));
    EXPECT_TRUE(statuses.count(NDIS_STATUS_ADAPTER_NOT_FOUND));
    const std::string log = Log();
    for (const char* line : {
             " error 0xC0001389: 0xC0000001 0x00000001 0x0000021D",
             " error 0xC0001389:\n",
             " error 0xC0001391: 0x00000001 0x0000031F 0xC0000001",
         }) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_NE(log.find("0x00000001 0x0000023D"), std::string::npos) << log; // the USB start
}

TEST_F(LifecycleTest, FailedUrbsAndRegistryReadsLeaveNothingBehind) {
    const uint64_t urbs = CallsOfAGoodStart("urb");
    ASSERT_GT(urbs, 0u);
    int failed = 0;
    for (uint64_t n = 1; n <= urbs; n += (n < 40 ? 1 : 7))
        failed += AddFailing("urb", n) != NDIS_STATUS_SUCCESS;
    EXPECT_GT(failed, 0);

    const uint64_t reads = CallsOfAGoodStart(qxndis::FAULT_REGISTRY);
    ASSERT_GT(reads, static_cast<uint64_t>(REGISTRY_PARAMETER_ROWS));
    int refused = 0;
    for (uint64_t n = 1; n <= reads; ++n) {
        NDIS_STATUS s = AddFailing(qxndis::FAULT_REGISTRY, n);
        // A value that cannot be read takes its default: only the configuration's own open
        // fails the start.
        EXPECT_TRUE(s == NDIS_STATUS_SUCCESS || s == NDIS_STATUS_FAILURE) << n;
        refused += s != NDIS_STATUS_SUCCESS;
    }
    EXPECT_EQ(refused, 1);
    EXPECT_NE(Log().find(" error 0xC0001391: 0xC0000001 0x00000001 0x000001F6"), std::string::npos)
        << Log();
}

TEST_F(LifecycleTest, ResetWhileStoppedSucceedsAtOnce) {
    SetDword("DriverEnable", 0);
    Start();
    ASSERT_EQ(Adapter()->HardwareStatus, HW_NOT_READY);
    qxndis::RequestResult r = qxndis::Reset(adapter_);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(r.addressingReset);
}

TEST_F(LifecycleTest, ResetPendsUntilTheLinkOrTwentyOneTicksAndCompletesOnce) {
    Start();
    ASSERT_EQ(Adapter()->HardwareStatus, HW_READY);
    ULONG h = Connect();
    for (bool linkComes : {false, true}) {
        SCOPED_TRACE(linkComes);
        int done = 0;
        uint64_t doneAt = 0;
        const uint64_t start = qxsched::NowNs();
        qxndis::QueueReset(adapter_, [&](const qxndis::RequestResult& r) {
            EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
            EXPECT_TRUE(r.addressingReset);
            ++done;
            doneAt = qxsched::NowNs();
        });
        SleepMs(1000);
        ASSERT_TRUE(Adapter()->ResetPending);
        // A request of the tools mid-reset waits for its end and then reads the card: never
        // an answer from a card being restarted.
        UilRequest r = Block(UIL_FUN_GET_INFO, 4, CFG_CNF_OWN_MAC_ADDR, h);
        r.Record.Value[0] = 0x5555;
        int doneWhenAnswered = -1;
        qxndis::QueueQuery(adapter_, OID_UIL_REQUEST, &r, sizeof(r),
                           [&](const qxndis::RequestResult&) { doneWhenAnswered = done; });
        // Served by the driver itself while the reset is pending (as a companion module of
        // the older systems would): busy.
        UilRequest direct = Block(UIL_FUN_GET_INFO, 4, CFG_CNF_OWN_MAC_ADDR, h);
        ULONG written = 0, needed = 0;
        EXPECT_EQ(MiniportQueryInformation(Adapter(), OID_UIL_REQUEST, &direct, sizeof(direct),
                                           &written, &needed),
                  NDIS_STATUS_SUCCESS);
        EXPECT_EQ(direct.Result, UIL_ERR_BUSY);
        if (linkComes) {
            card_->IndicateLinkStatus(1);
            SleepMs(600);
            EXPECT_EQ(done, 1);
            EXPECT_LT(doneAt - start, 2000000000ULL);
        } else {
            SleepMs(3000);
            EXPECT_EQ(done, 0);
            SleepMs(3000);
            EXPECT_EQ(done, 1);
            // 21 ticks of 250 ms after the worker's start.
            EXPECT_GE(doneAt - start, 5000000000ULL);
        }
        SleepMs(100);
        EXPECT_EQ(doneWhenAnswered, 1);
        EXPECT_EQ(r.Result, UIL_SUCCESS);
        EXPECT_EQ(r.Record.Value[0], 0x7A02); // the card's address
        SleepMs(2000);
        EXPECT_EQ(done, 1);
        EXPECT_FALSE(Adapter()->ResetPending);
        EXPECT_EQ(Get(h, CFG_CNF_OWN_MAC_ADDR, 4), UIL_SUCCESS);
    }
}

// While a reset is pending, what the driver answers from its own values is answered; an OID
// that would need the card being restarted is refused as a reset in progress, never answered
// with success and nothing in it.
TEST_F(LifecycleTest, OidsWhileAResetIsPending) {
    Start();
    qxndis::QueueReset(adapter_, [](const qxndis::RequestResult&) {});
    SleepMs(1000);
    ASSERT_TRUE(Adapter()->ResetPending);
    struct Case {
        bool query;
        NDIS_OID oid;
        NDIS_STATUS status;
        ULONG bytes;
    } cases[] = {
        {true, OID_GEN_MAXIMUM_FRAME_SIZE, NDIS_STATUS_SUCCESS, 4},
        {true, OID_802_11_SSID, NDIS_STATUS_RESET_IN_PROGRESS, 0},
        {true, OID_802_11_BSSID, NDIS_STATUS_RESET_IN_PROGRESS, 0},
        {false, OID_GEN_CURRENT_LOOKAHEAD, NDIS_STATUS_SUCCESS, 4},
        {false, OID_802_11_SSID, NDIS_STATUS_RESET_IN_PROGRESS, 0},
        {false, OID_802_11_DISASSOCIATE, NDIS_STATUS_RESET_IN_PROGRESS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.query ? "query " : "set ") << std::hex << c.oid);
        UCHAR buffer[64] = {};
        buffer[0] = 4; // an SSID of four characters, or a lookahead of 4
        ULONG bytes = 99, needed = 99;
        const NDIS_STATUS status =
            c.query
                ? MiniportQueryInformation(Adapter(), c.oid, buffer, sizeof(buffer), &bytes,
                                           &needed)
                : MiniportSetInformation(Adapter(), c.oid, buffer, sizeof(buffer), &bytes, &needed);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(bytes, c.bytes);
    }
    EXPECT_TRUE(Adapter()->ResetPending) << "nothing of it touched the reset";
    card_->IndicateLinkStatus(1);
    SleepMs(600);
    EXPECT_FALSE(Adapter()->ResetPending);
}

TEST_F(LifecycleTest, HaltCompletesQueuedSendsAndStopsTimersThatAreDue) {
    Start();
    // The tick timer's first run is still ahead (1.5 s after initialize): halt now.
    std::vector<PNDIS_PACKET> packets;
    for (int i = 0; i < 3; ++i) {
        packets.push_back(
            qxndis::AllocatePacket({std::vector<uint8_t>(60, static_cast<uint8_t>(i))}));
        EXPECT_EQ(qxndis::Send(adapter_, packets.back()), NDIS_STATUS_PENDING);
    }
    EXPECT_EQ(qxndis::PendingSends(adapter_), 3u);
    // A reset completes what is queued as well; then queue again for the halt.
    auto protocol = protocol_;
    Halt();
    ASSERT_EQ(protocol->sendsDone.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(protocol->sendsDone[i].first, packets[i]);
        EXPECT_EQ(protocol->sendsDone[i].second, NDIS_STATUS_SUCCESS);
    }
    for (PNDIS_PACKET p : packets)
        qxndis::FreePacket(p);
    // Time goes on: no timer of the halted adapter may run.
    SleepMs(3000);
}

// The wrapper ends with the halt of the last adapter the driver runs; a failed initialize
// leaves it to the driver's next adapter.
TEST_F(LifecycleTest, TheHaltOfTheLastAdapterEndsTheWrapper) {
    Plug();
    const NDIS_HANDLE wrapper = g_Driver.WrapperHandle;
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(Add({NdisMedium802_5}), NDIS_STATUS_UNSUPPORTED_MEDIA);
    EXPECT_EQ(g_Driver.WrapperHandle, wrapper);
    ASSERT_EQ(Add(), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(g_Driver.AdaptersRunning, 1u);
    Halt();
    EXPECT_EQ(g_Driver.AdaptersRunning, 0u);
    EXPECT_EQ(g_Driver.WrapperHandle, nullptr);
}

} // namespace

namespace {

using namespace minitest;

class TimersTest : public LifecycleTest {};

TEST_F(TimersTest, ACancelledCompletionTimerDoesNotSwallowTheNextRequest) {
    Start();
    ULONG h = Connect();
    AdapterContext* a = Adapter();
    // Work asked for and the completion timer cancelled before it ran, as at power-down.
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    RequestDeferredCompletion(a);
    BOOLEAN cancelled = FALSE;
    NdisMCancelTimer(&a->DeferredTimer, &cancelled);
    KeLowerIrql(irql);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(a->Queues->T3Armed, 1); // armed, and nothing will run it
    StopAdapterTimers(a);
    EXPECT_EQ(a->Queues->T3Armed, 0);

    // Resumed: the next request completes.
    NdisMSetTimer(&a->TickTimer, TICK_MS);
    InterlockedExchange(&a->T2Armed, 1);
    UilRequest r = Block(UIL_FUN_GET_INFO, 15, CFG_DRV_INFO, h);
    int answered = 0;
    qxndis::QueueQuery(adapter_, OID_UIL_REQUEST, &r, sizeof(r),
                       [&](const qxndis::RequestResult& result) {
                           EXPECT_EQ(result.status, NDIS_STATUS_SUCCESS);
                           ++answered;
                       });
    SleepMs(100);
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(r.Record.Value[4], 0x0756);
}

} // namespace
