// The NDIS host with the test miniport linked in, on the virtual clock.
#include <gtest/gtest.h>

#include <windows.h>

#include "test_miniport.h"

#include "kernel/kernel.h"
#include "machine_test.h"
#include "ndis/ndis_host.h"
#include "sched/sched.h"

#include <string>
#include <vector>

namespace {

// Drives the NDIS host through a fixture that gives each test a registry key, a registered driver
// and, once Start succeeds, an adapter. Tests script the miniport by setting fields of
// TestMiniport() before Start, and afterwards read what its handlers recorded there. Protocol-side
// traffic is caught by SinkLog, which pulls received data with TransferData while the indication
// is still running. A test that halts the adapter itself sets adapter_ to null, so that TearDown
// does not halt it again. The misuse tests reuse the fixture and expect the process to die with a
// given message.
constexpr uint64_t MS = 1000000;
// The first letter sits in the lowest byte, so the tag reads T, N, D, S in little-endian memory.
// TearDown counts the pool blocks still carrying it.
constexpr ULONG TEST_TAG = 'T' | 'N' << 8 | 'D' << 16 | 'S' << 24;
// SetUp creates this key and Start passes the same path as the adapter's driver key, so values
// written through key_ are the ones the miniport's configuration reads find.
const char DRIVER_KEY[] =
    "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000";

// With 4-byte pointers this is 8 + 22 * 4 = 96. The registration cases cut whole pointers off this
// size, so they depend on the layout.
static_assert(sizeof(NDIS_MINIPORT_CHARACTERISTICS) == 8 + 22 * sizeof(void*),
              "5.0 characteristics: 96 bytes with 32-bit handler pointers");

// Records what the host reports to the protocol. The adapter field must be set before a receive is
// indicated, because Receive passes it to TransferData.
struct SinkLog : qxndis::ProtocolSink {
    std::vector<NDIS_STATUS> statuses;
    int statusCompletes = 0;
    std::vector<std::vector<uint8_t>> transferred;
    int receiveCompletes = 0;
    std::vector<std::pair<PNDIS_PACKET, NDIS_STATUS>> sendsDone;
    NDIS_HANDLE adapter = nullptr;

    void Status(NDIS_STATUS s, const void*, UINT) override { statuses.push_back(s); }
    void StatusComplete() override { statusCompletes++; }
    void Receive(NDIS_HANDLE context, const void*, UINT, const void*, UINT, UINT size) override {
        // One zeroed buffer of the full packet size, so a transfer that copies too little shows up
        // in the recorded bytes.
        PNDIS_PACKET p = qxndis::AllocatePacket({std::vector<uint8_t>(size)});
        UINT n = 0;
        EXPECT_EQ(qxndis::TransferData(adapter, context, 0, size, p, &n), NDIS_STATUS_SUCCESS);
        // The bytes are copied out before the packet is freed, since FreePacket destroys the
        // buffers they come from.
        transferred.push_back(qxndis::PacketBytes(p));
        qxndis::FreePacket(p);
    }
    void ReceiveComplete() override { receiveCompletes++; }
    void SendComplete(PNDIS_PACKET p, NDIS_STATUS s) override { sendsDone.push_back({p, s}); }
};

class NdisTest : public qxtest::MachineTest {
protected:
    // The miniport's record is reset before DriverEntry runs, so that nothing from an earlier test
    // is mixed with what this driver records.
    void SetUp() override {
        MachineTest::SetUp();
        ResetTestMiniport();
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, DRIVER_KEY, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
        driver_ = qxndis::CreateDriverObject("QXTEST");
        ASSERT_EQ(qxndis::CallDriverEntry(driver_, TestDriverEntry), STATUS_SUCCESS);
    }
    // The order matters: the adapter is halted before its driver is deleted, and the pool is
    // checked only after both, when no block with the test tag may be left.
    void TearDown() override {
        if (adapter_ != nullptr)
            qxndis::HaltAdapter(adapter_);
        qxndis::DeleteDriverObject(driver_);
        RegCloseKey(key_);
        // Failures armed with FailNthCall are dropped here so that none carries over into the next
        // test.
        qxkernel::ClearFailures();
        EXPECT_EQ(qxkernel::PoolBlocksWithTag(TEST_TAG), 0u) << qxkernel::PoolReport();
        MachineTest::TearDown();
    }
    // Opens an adapter on the fixture's driver, offering the given media in order. The miniport's
    // initialization runs inside this call, so whatever a test wants it to read must be in place
    // before.
    NDIS_STATUS Start(std::vector<NDIS_MEDIUM> media = {NdisMedium802_3}) {
        qxndis::AdapterConfig config;
        config.name = "{TEST}";
        config.driverKey = DRIVER_KEY;
        config.media = std::move(media);
        NDIS_STATUS s = qxndis::AddAdapter(driver_, config, &adapter_);
        // A failed start leaves nothing to halt, and TearDown decides by this pointer.
        if (s != NDIS_STATUS_SUCCESS)
            adapter_ = nullptr;
        return s;
    }
    void SetDword(const char* name, DWORD v) {
        RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v);
    }
    // Stores the text with its terminating null, hence the + 1. The const char* conversion stops
    // at the first null, so multi-strings are written directly instead.
    void SetText(const char* name, const std::string& text, DWORD type = REG_SZ) {
        RegSetValueExA(key_, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    }
    ULONG QueryDword(NDIS_OID oid, NDIS_STATUS* status = nullptr) {
        // Starts at zero, so a query that writes nothing returns 0. Callers that must tell this
        // from a real zero pass a status pointer.
        ULONG v = 0;
        qxndis::RequestResult r = qxndis::Query(adapter_, oid, &v, sizeof v);
        if (status)
            *status = r.status;
        return v;
    }

    HKEY key_ = nullptr;
    PDRIVER_OBJECT driver_ = nullptr;
    NDIS_HANDLE adapter_ = nullptr;
};

TEST_F(NdisTest, InitializeAndHaltRunAtPassiveWithTheMiniportsAttributes) {
    EXPECT_TRUE(qxndis::MiniportRegistered(driver_));
    EXPECT_EQ(qxndis::RegisteredCharacteristics(driver_).MajorNdisVersion, 5);
    ASSERT_EQ(Start({NdisMedium802_5, NdisMediumFddi, NdisMedium802_3}), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(TestMiniport().initializeIrql, PASSIVE_LEVEL);
    // The result is an index into the offered list, not a medium value: 802.3 is the third entry,
    // so 2.
    EXPECT_EQ(qxndis::SelectedMedium(adapter_), 2u);
    qxndis::Attributes a = qxndis::AdapterAttributes(adapter_);
    EXPECT_TRUE(a.set);
    EXPECT_NE(a.context, nullptr);
    EXPECT_EQ(a.flags, ULONG(NDIS_ATTRIBUTE_DESERIALIZE));
    EXPECT_EQ(a.interfaceType, NdisInterfaceInternal);
    // No device below in this test: the functional device is NDIS's own.
    EXPECT_EQ(TestMiniport().physical, nullptr);
    EXPECT_NE(TestMiniport().functional, nullptr);

    NDIS_STATUS s;
    EXPECT_EQ(QueryDword(OID_GEN_HARDWARE_STATUS, &s), ULONG(NdisHardwareStatusReady));
    EXPECT_EQ(s, NDIS_STATUS_SUCCESS);
    // The query was made from the test's own thread, yet the miniport's handler must see
    // DISPATCH_LEVEL, while initialize and halt see PASSIVE_LEVEL.
    EXPECT_EQ(TestMiniport().calls.back().irql, DISPATCH_LEVEL);

    qxndis::HaltAdapter(adapter_);
    EXPECT_EQ(TestMiniport().halts, 1);
    EXPECT_EQ(TestMiniport().haltIrql, PASSIVE_LEVEL);
    EXPECT_FALSE(qxndis::AdapterRunning(adapter_));
    // The handle still works for requests after the halt: they are answered with a status and do
    // not reach the miniport's hardware state.
    QueryDword(OID_GEN_HARDWARE_STATUS, &s);
    EXPECT_EQ(s, NDIS_STATUS_ADAPTER_REMOVED);
    qxndis::HaltAdapter(adapter_); // a second halt is nothing
    EXPECT_EQ(TestMiniport().halts, 1);
    adapter_ = nullptr;
}

// The miniport finds no medium it supports in the list. Its halt handler must not run, because
// initialization never succeeded.
TEST_F(NdisTest, InitializeWithoutTheMediumFailsAndTheAdapterDoesNotRun) {
    EXPECT_EQ(Start({NdisMedium802_5}), NDIS_STATUS_UNSUPPORTED_MEDIA);
    EXPECT_EQ(TestMiniport().halts, 0);
}

TEST_F(NdisTest, RegistrationChecksVersionSizeAndHandlers) {
    struct Case {
        const char* what;
        UCHAR major, minor;
        // Passed as a smaller length while the structure itself stays whole. With 4-byte pointers,
        // one pointer off turns 96 into 92, and six pointers off leave 72, which is enough only
        // for version 4.0.
        int sizeCut; // bytes taken off the 5.0 size
        bool dropHalt;
        NDIS_STATUS expected;
    };
    const Case cases[] = {
        {"5.0", 5, 0, 0, false, NDIS_STATUS_SUCCESS},
        {"5.0 cut short", 5, 0, int(sizeof(void*)), false, NDIS_STATUS_BAD_CHARACTERISTICS},
        {"4.0 size is enough for 4.0", 4, 0, int(6 * sizeof(void*)), false, NDIS_STATUS_SUCCESS},
        {"unknown major", 6, 0, 0, false, NDIS_STATUS_BAD_VERSION},
        {"unknown minor", 5, 1, 0, false, NDIS_STATUS_BAD_VERSION},
        {"no halt handler", 5, 0, 0, true, NDIS_STATUS_BAD_CHARACTERISTICS},
    };
    // Each case starts from the characteristics the fixture's driver registered successfully, so a
    // refusal can only come from the one thing the case changes.
    NDIS_MINIPORT_CHARACTERISTICS good = qxndis::RegisteredCharacteristics(driver_);
    for (const Case& c : cases) {
        // A fresh driver object per case keeps one registration from influencing the next.
        // MiniportRegistered must then agree with the returned status.
        PDRIVER_OBJECT d = qxndis::CreateDriverObject("CASE");
        NDIS_HANDLE wrapper = nullptr;
        NdisMInitializeWrapper(&wrapper, d, nullptr, nullptr);
        NDIS_MINIPORT_CHARACTERISTICS chars = good;
        chars.MajorNdisVersion = c.major;
        chars.MinorNdisVersion = c.minor;
        if (c.dropHalt)
            chars.HaltHandler = nullptr;
        EXPECT_EQ(NdisMRegisterMiniport(wrapper, &chars, UINT(sizeof chars - c.sizeCut)),
                  c.expected)
            << c.what;
        EXPECT_EQ(qxndis::MiniportRegistered(d), c.expected == NDIS_STATUS_SUCCESS) << c.what;
        qxndis::DeleteDriverObject(d);
    }
}

TEST_F(NdisTest, ConfigurationReadsFollowTheStoredType) {
    SetDword("PortType", 3);
    // The leading space must be skipped by the number parser. The read below also asks for this
    // value in lower case, so names have to match without regard to case.
    SetText("RTSThreshold", " 2347");
    // Read twice below: as hexadecimal it gives 0x3E8, or 1000, and as decimal the parser stops at
    // the letter and gives 3.
    SetText("IoBaseAddress", "3e8");
    // Bytes of the Windows-1252 code page: 0xE9 becomes U+00E9 and 0x80 becomes U+20AC, the euro
    // sign. A plain widening of the bytes would get the second one wrong.
    SetText("DesiredSSID", "Caf\xE9 \x80");
    SetText("OwnName", "abc");
    // Has no leading digit, so the integer read must fail rather than return 0.
    SetText("NotANumber", "x12");
    // The literal adds its own null after the two written ones, which gives the double null that
    // ends a REG_MULTI_SZ: 9 bytes stored, 8 characters expected back.
    static const BYTE multi[] = "one\0two\0";
    RegSetValueExA(key_, "Names", 0, REG_MULTI_SZ, multi, sizeof multi);
    struct Case {
        const char16_t* keyword;
        NDIS_PARAMETER_TYPE asked;
        NDIS_STATUS status;
        NDIS_PARAMETER_TYPE type;
        ULONG integer;
        std::u16string text;
    };
    // The type column shows what the stored value decides: a REG_SZ asked for as a multi-string
    // comes back as a string, and a REG_MULTI_SZ asked for as a string comes back as a
    // multi-string. Hexadecimal reads also report the plain integer type.
    const std::vector<Case> cases = {
        {u"PortType", NdisParameterInteger, NDIS_STATUS_SUCCESS, NdisParameterInteger, 3, u""},
        // A REG_DWORD stays an integer whatever was asked.
        {u"PortType", NdisParameterString, NDIS_STATUS_SUCCESS, NdisParameterInteger, 3, u""},
        {u"rtsthreshold", NdisParameterInteger, NDIS_STATUS_SUCCESS, NdisParameterInteger, 2347,
         u""},
        {u"IoBaseAddress", NdisParameterHexInteger, NDIS_STATUS_SUCCESS, NdisParameterInteger,
         0x3E8, u""},
        {u"IoBaseAddress", NdisParameterInteger, NDIS_STATUS_SUCCESS, NdisParameterInteger, 3, u""},
        {u"DesiredSSID", NdisParameterString, NDIS_STATUS_SUCCESS, NdisParameterString, 0,
         u"Caf\u00E9 \u20AC"},
        {u"OwnName", NdisParameterMultiString, NDIS_STATUS_SUCCESS, NdisParameterString, 0, u"abc"},
        {u"Names", NdisParameterString, NDIS_STATUS_SUCCESS, NdisParameterMultiString, 0,
         std::u16string(u"one\0two\0", 8)},
        {u"NotANumber", NdisParameterInteger, NDIS_STATUS_FAILURE, NdisParameterInteger, 0, u""},
        {u"Missing", NdisParameterInteger, NDIS_STATUS_FAILURE, NdisParameterInteger, 0, u""},
        {u"Missing", NdisParameterString, NDIS_STATUS_FAILURE, NdisParameterInteger, 0, u""},
    };
    for (const Case& c : cases)
        TestMiniport().reads.push_back({c.keyword, c.asked});
    // The miniport performs the queued reads while it initializes, and leaves one result per read
    // in the same order, so index i matches case i.
    ASSERT_EQ(Start(), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(TestMiniport().results.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const TestConfigResult& r = TestMiniport().results[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(r.status, cases[i].status);
        // For a failed read only the status is checked. The type, integer and text given in those
        // rows are not compared.
        if (r.status != NDIS_STATUS_SUCCESS)
            continue;
        EXPECT_EQ(r.type, cases[i].type);
        EXPECT_EQ(r.integer, cases[i].integer);
        EXPECT_EQ(r.text, cases[i].text);
    }
}

// Digits are taken two at a time, in either case. Eight digits give a four-byte address, so the
// length is not held to six; an odd count, separators, spaces and an empty value all fail.
TEST_F(NdisTest, NetworkAddressIsPairsOfHexDigits) {
    struct Case {
        const char* value; // nullptr: no value
        NDIS_STATUS status;
        std::vector<UCHAR> address;
    };
    const Case cases[] = {
        {"02A0c9123456", NDIS_STATUS_SUCCESS, {0x02, 0xA0, 0xC9, 0x12, 0x34, 0x56}},
        {"0A0B0C0D", NDIS_STATUS_SUCCESS, {0x0A, 0x0B, 0x0C, 0x0D}},
        {"02A0C912345", NDIS_STATUS_FAILURE, {}},
        {"02-A0-C9-12-34-56", NDIS_STATUS_FAILURE, {}},
        {"02A0C91234 6", NDIS_STATUS_FAILURE, {}},
        {"", NDIS_STATUS_FAILURE, {}},
        {nullptr, NDIS_STATUS_FAILURE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        // Removes the previous case's value, so that the null case really finds no value. In the
        // first round there is nothing to delete, and the result is ignored.
        RegDeleteValueA(key_, "NetworkAddress");
        if (c.value)
            SetText("NetworkAddress", c.value);
        TestMiniport().readNetworkAddress = true;
        // The failing cases expect an empty address, which bytes left from an earlier success
        // would spoil.
        TestMiniport().networkAddress.clear();
        ASSERT_EQ(Start(), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(TestMiniport().networkAddressStatus, c.status);
        EXPECT_EQ(TestMiniport().networkAddress, c.address);
        qxndis::HaltAdapter(adapter_);
        adapter_ = nullptr;
    }
}

// Fails each registry call of the initialization in turn, then one beyond the last. Only a failed
// open stops the miniport; a failed value read costs that value alone and the later reads still
// happen.
TEST_F(NdisTest, RegistryReadsFailAtTheNthCall) {
    SetDword("PortType", 3);
    SetDword("PMEnabled", 1);
    TestMiniport().reads = {{u"PortType", NdisParameterInteger},
                            {u"PMEnabled", NdisParameterInteger}};
    TestMiniport().readNetworkAddress = true;
    SetText("NetworkAddress", "020000000001");
    // Call 1 opens the configuration, 2 and 3 read the values, 4 the network address.
    for (uint64_t n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        // The results pile up across starts, so they are cleared to keep indexes 0 and 1 meaning
        // this round's two reads.
        TestMiniport().results.clear();
        qxkernel::FailNthCall(qxndis::FAULT_REGISTRY, n);
        NDIS_STATUS s = Start();
        // With n = 1 the open fails and no further call is made. Every other round makes all four
        // calls, including n = 5, where the armed failure is never reached.
        EXPECT_EQ(qxkernel::CallsCounted(qxndis::FAULT_REGISTRY), n == 1 ? 1u : 4u);
        if (n == 1) {
            EXPECT_EQ(s, NDIS_STATUS_FAILURE);
            EXPECT_TRUE(TestMiniport().results.empty());
            // Start has already set adapter_ to null here, so this round has nothing to halt.
            continue;
        }
        ASSERT_EQ(s, NDIS_STATUS_SUCCESS);
        ASSERT_EQ(TestMiniport().results.size(), 2u);
        // With n = 3, for example, the first value and the network address succeed and only the
        // second value fails.
        EXPECT_EQ(TestMiniport().results[0].status == NDIS_STATUS_SUCCESS, n != 2);
        EXPECT_EQ(TestMiniport().results[1].status == NDIS_STATUS_SUCCESS, n != 3);
        EXPECT_EQ(TestMiniport().networkAddressStatus == NDIS_STATUS_SUCCESS, n != 4);
        qxndis::HaltAdapter(adapter_);
        adapter_ = nullptr;
    }
    // The open failure went to the machine's log as the miniport wrote it.
    EXPECT_NE(ReadFile("log.txt").find("{TEST} error 0xC0001391: 0xC0000001 0x00000001 0x000001F6"),
              std::string::npos)
        << ReadFile("log.txt");
}

TEST_F(NdisTest, ErrorLogEntryWithoutValues) {
    TestMiniport().failInitialize = true;
    EXPECT_EQ(Start(), NDIS_STATUS_FAILURE);
    std::string log = ReadFile("log.txt");
    EXPECT_NE(log.find("QXTEST"), std::string::npos) << log;
    // The newline directly after the colon shows that no value was written for this entry.
    EXPECT_NE(log.find("{TEST} error 0xC0001389:\n"), std::string::npos) << log;
}

TEST_F(NdisTest, TimersRunOnTheClockAndWorkItemsAtPassive) {
    ASSERT_EQ(Start(), NDIS_STATUS_SUCCESS);
    TestStartPeriodicTimer(250);
    // Ticks fall at 250, 500, 750 and 1000 ms. The extra nanosecond takes the sleep past the last
    // one, so that four have run when it returns.
    qxsched::SleepNs(1000 * MS + 1);
    EXPECT_EQ(TestMiniport().timerRuns, 4);

    UCHAR block[16] = {};
    uint64_t before = qxsched::NowNs();
    qxndis::RequestResult r = qxndis::Query(adapter_, OID_TEST_WORKER, block, sizeof block);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    // The block has room for 16 bytes, but the count reports the 8 that the miniport wrote.
    EXPECT_EQ(r.bytes, 8u);
    EXPECT_EQ(block[0], 0x51);
    EXPECT_EQ(TestMiniport().workIrql, PASSIVE_LEVEL);
    // The work item has to complete the query without a timer wait, so less than a millisecond of
    // clock time may pass.
    EXPECT_LT(qxsched::NowNs() - before, MS);

    before = qxsched::NowNs();
    r = qxndis::Query(adapter_, OID_TEST_PENDED, block, sizeof block);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    // An exact comparison is possible because the clock is virtual: only the miniport's 10 ms
    // delay moves it.
    EXPECT_EQ(qxsched::NowNs() - before, 10 * MS);
}

TEST_F(NdisTest, OneRequestAtATimeAndTheNextFromInsideTheCompletion) {
    ASSERT_EQ(Start(), NDIS_STATUS_SUCCESS);
    // The requests keep pointers to these variables and the callbacks capture them by reference,
    // so they must live until allDone is set.
    ULONG pended = 0, status = 0, filter = NDIS_PACKET_TYPE_DIRECTED, chained = 0;
    std::vector<std::string> ends;
    qxsched::Event allDone(true);
    qxndis::QueueQuery(adapter_, OID_TEST_PENDED, &pended, 4, [&](const qxndis::RequestResult& r) {
        ends.push_back("pended " + std::to_string(r.status));
        // A request issued by whoever learns of the completion queues behind the others.
        qxndis::QueueQuery(adapter_, OID_GEN_CURRENT_PACKET_FILTER, &chained, 4,
                           [&](const qxndis::RequestResult& c) {
                               ends.push_back("chained " + std::to_string(c.status));
                               allDone.Set();
                           });
    });
    qxndis::QueueQuery(adapter_, OID_GEN_HARDWARE_STATUS, &status, 4,
                       [&](const qxndis::RequestResult& r) {
                           ends.push_back("status " + std::to_string(r.bytes));
                       });
    qxndis::QueueSet(
        adapter_, OID_GEN_CURRENT_PACKET_FILTER, &filter, 4,
        [&](const qxndis::RequestResult& r) { ends.push_back("set " + std::to_string(r.bytes)); });
    // Only the first reached the miniport: it holds it.
    ASSERT_EQ(TestMiniport().calls.size(), 1u);
    // The chained request ends last and sets the event, so by then all four requests have ended.
    qxsched::Wait(allDone, qxsched::INFINITE_NS);

    // The first and last entries carry a status, where 0 is success; the middle two carry a byte
    // count, 4 for a ULONG.
    const std::vector<std::string> expectedEnds = {"pended 0", "status 4", "set 4", "chained 0"};
    EXPECT_EQ(ends, expectedEnds);
    // The chained query reads back the filter that the set before it stored, which also proves
    // that it ran after that set.
    EXPECT_EQ(chained, ULONG(NDIS_PACKET_TYPE_DIRECTED));
    const auto& calls = TestMiniport().calls;
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].oid, OID_TEST_PENDED);
    EXPECT_FALSE(calls[0].insideCompletion);
    // The ones behind it were issued from inside NdisMQueryInformationComplete.
    for (size_t i = 1; i < calls.size(); ++i) {
        EXPECT_TRUE(calls[i].insideCompletion) << i;
        EXPECT_EQ(calls[i].irql, DISPATCH_LEVEL) << i;
    }
    // Index 2 is the set, third in the queue, so the miniport received the requests in the order
    // they were queued.
    EXPECT_EQ(calls[2].kind, 's');
}

TEST_F(NdisTest, ResetPendsAndCompletesWithTheAddressingFlag) {
    ASSERT_EQ(Start(), NDIS_STATUS_SUCCESS);
    // Reset returns only when the miniport has completed it, so the clock difference is the whole
    // time it pended: 20 ms.
    uint64_t before = qxsched::NowNs();
    qxndis::RequestResult r = qxndis::Reset(adapter_);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(r.addressingReset);
    EXPECT_EQ(qxsched::NowNs() - before, 20 * MS);
}

// The queued request is aborted first, without reaching the miniport, and the held one is left to
// finish normally. That is why the abort comes first in the expected list although it was queued
// second.
TEST_F(NdisTest, HaltAbortsQueuedRequestsAndWaitsForTheHeldOne) {
    ASSERT_EQ(Start(), NDIS_STATUS_SUCCESS);
    ULONG a = 0, b = 0;
    std::vector<NDIS_STATUS> ends;
    qxndis::QueueQuery(adapter_, OID_TEST_PENDED, &a, 4,
                       [&](const qxndis::RequestResult& r) { ends.push_back(r.status); });
    qxndis::QueueQuery(adapter_, OID_GEN_HARDWARE_STATUS, &b, 4,
                       [&](const qxndis::RequestResult& r) { ends.push_back(r.status); });
    // Nothing waits after this call, so both callbacks must have run before it returns. They write
    // to locals of this test.
    qxndis::HaltAdapter(adapter_);
    adapter_ = nullptr;
    const std::vector<NDIS_STATUS> expected = {NDIS_STATUS_REQUEST_ABORTED, NDIS_STATUS_SUCCESS};
    EXPECT_EQ(ends, expected);
    EXPECT_EQ(TestMiniport().halts, 1);
}

TEST_F(NdisTest, IndicationsAndSendsReachTheProtocol) {
    ASSERT_EQ(Start(), NDIS_STATUS_SUCCESS);
    auto sink = std::make_shared<SinkLog>();
    // Must come before the first receive: SinkLog hands this handle to TransferData.
    sink->adapter = adapter_;
    qxndis::SetProtocolSink(adapter_, sink);

    NdisMIndicateStatus(adapter_, NDIS_STATUS_MEDIA_CONNECT, nullptr, 0);
    NdisMIndicateStatusComplete(adapter_);
    EXPECT_EQ(sink->statuses, std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_CONNECT});
    EXPECT_EQ(sink->statusCompletes, 1);

    std::vector<uint8_t> frame(60);
    // Each byte holds its own index, so the transferred data must begin with 14. A wrong offset
    // would show at once.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i);
    KIRQL old;
    // Miniports indicate receives at DISPATCH_LEVEL, so the test raises the level around the calls
    // and lowers it again after the completion.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // The 60-byte frame is split into a 14-byte header and 46 bytes of data, all of them offered
    // as lookahead. The sink gets the data without the header.
    NdisMEthIndicateReceive(adapter_, frame.data(), frame.data(), 14, frame.data() + 14, 46, 46);
    NdisMEthIndicateReceiveComplete(adapter_);
    KeLowerIrql(old);
    ASSERT_EQ(sink->transferred.size(), 1u);
    EXPECT_EQ(sink->transferred[0], std::vector<uint8_t>(frame.begin() + 14, frame.end()));
    EXPECT_EQ(sink->receiveCompletes, 1);

    PNDIS_PACKET small =
        qxndis::AllocatePacket({std::vector<uint8_t>(14, 1), std::vector<uint8_t>(50, 2)});
    // One byte more than the largest Ethernet frame without its checksum: 14 bytes of header and
    // 1500 of data make 1514.
    PNDIS_PACKET big = qxndis::AllocatePacket({std::vector<uint8_t>(1515)});
    EXPECT_EQ(qxndis::Send(adapter_, small), NDIS_STATUS_PENDING);
    // The refusal is final: the packet is not counted as pending, and no completion for it reaches
    // the sink later.
    EXPECT_EQ(qxndis::Send(adapter_, big), NDIS_STATUS_FAILURE);
    EXPECT_EQ(qxndis::PendingSends(adapter_), 1u);
    UINT pages = 0, count = 0, total = 0;
    NdisQueryPacket(small, &pages, &count, nullptr, &total);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(total, 64u);
    // Only a lower bound, since it depends on where the vectors lie in memory. Each buffer takes
    // one page, or two if it crosses a page boundary.
    EXPECT_GE(pages, 2u);
    TestCompleteSendsLater();
    qxsched::SleepNs(5 * MS + 1);
    ASSERT_EQ(sink->sendsDone.size(), 1u);
    EXPECT_EQ(sink->sendsDone[0].first, small);
    EXPECT_EQ(sink->sendsDone[0].second, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(qxndis::PendingSends(adapter_), 0u);
    // The sender still owns its packets after a send. The pending one may be freed only now that
    // its completion has arrived.
    qxndis::FreePacket(small);
    qxndis::FreePacket(big);
}

// A lookaside list hands a freed entry out again, keeps no more than its depth (the rest goes
// back to pool), uses the caller's routines when given, and its deletion frees what it kept.
int g_lookasideAllocs = 0;
int g_lookasideFrees = 0;
// Counts the call and passes it on with the caller's tag, so the pool counts come out the same
// with and without custom routines.
PVOID CountedAllocate(POOL_TYPE type, SIZE_T size, ULONG tag) {
    ++g_lookasideAllocs;
    return ExAllocatePoolWithTag(type, size, tag);
}
void CountedFree(PVOID p) {
    ++g_lookasideFrees;
    ExFreePool(p);
}

TEST_F(NdisTest, LookasideListsReuseEntriesUpToTheirDepth) {
    struct Case {
        PALLOCATE_FUNCTION allocate;
        PFREE_FUNCTION free;
    } cases[] = {{nullptr, nullptr}, {CountedAllocate, CountedFree}};
    for (const Case& c : cases) {
        // The counters are globals shared by both rounds and by the routines, so each round starts
        // them at zero.
        g_lookasideAllocs = g_lookasideFrees = 0;
        NPAGED_LOOKASIDE_LIST list;
        NdisInitializeNPagedLookasideList(&list, c.allocate, c.free, 0, 40, TEST_TAG, 2);
        PVOID a = NdisAllocateFromNPagedLookasideList(&list);
        PVOID b = NdisAllocateFromNPagedLookasideList(&list);
        PVOID d = NdisAllocateFromNPagedLookasideList(&list);
        ASSERT_TRUE(a && b && d);
        EXPECT_EQ(qxkernel::PoolBlocksWithTag(TEST_TAG), 3u);
        NdisFreeToNPagedLookasideList(&list, a);
        NdisFreeToNPagedLookasideList(&list, b);
        NdisFreeToNPagedLookasideList(&list, d); // beyond the depth of 2: back to pool
        // Entries kept by the list remain pool blocks: of the three, one went back to the pool and
        // two are held.
        EXPECT_EQ(qxkernel::PoolBlocksWithTag(TEST_TAG), 2u);
        PVOID again = NdisAllocateFromNPagedLookasideList(&list);
        // Either kept entry will do; the test does not fix the order in which they are handed out.
        EXPECT_TRUE(again == a || again == b);
        // Returned before the deletion, which frees only what the list holds. Otherwise this block
        // would still be counted below.
        NdisFreeToNPagedLookasideList(&list, again);
        NdisDeleteNPagedLookasideList(&list);
        EXPECT_EQ(qxkernel::PoolBlocksWithTag(TEST_TAG), 0u);
        if (c.allocate != nullptr) {
            // Three allocations although four were asked for, because the reused entry needed no
            // call. The three frees are the one beyond the depth and the two at deletion.
            EXPECT_EQ(g_lookasideAllocs, 3);
            EXPECT_EQ(g_lookasideFrees, 3);
        }
    }
}

TEST_F(NdisTest, AdapterDeviceAnswersTheQueryControlCode) {
    ASSERT_EQ(Start(), NDIS_STATUS_SUCCESS);
    // The endpoint's DOS name is what lets CreateFileA open the adapter by its name in the device
    // namespace.
    ASSERT_TRUE(qxhost::RegisterDeviceEndpoint("{TEST}", qxndis::MakeAdapterEndpoint(adapter_),
                                               qxhost::DEVICE_DOS_NAME));
    HANDLE h = CreateFileA("\\\\.\\{TEST}", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    struct Case {
        DWORD code;
        NDIS_OID oid;
        DWORD outSize;
        BOOL ok;
        DWORD error;
        DWORD returned;
    };
    // The input is the OID and the output is its value. The failing rows cover a 2-byte buffer for
    // a 4-byte value, an OID the miniport does not support, and a different control code with an
    // otherwise valid request.
    const Case cases[] = {
        {0x00170002, OID_UIL_REQUEST_TEST, 8204, TRUE, 0, 8},
        {0x00170002, OID_GEN_HARDWARE_STATUS, 4, TRUE, 0, 4},
        {0x00170002, OID_GEN_HARDWARE_STATUS, 2, FALSE, ERROR_INSUFFICIENT_BUFFER, 0},
        {0x00170002, OID_802_11_BSSID, 64, FALSE, ERROR_NOT_SUPPORTED, 0},
        {0x00170003, OID_GEN_HARDWARE_STATUS, 4, FALSE, ERROR_NOT_SUPPORTED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid);
        // The fill value makes untouched bytes visible: the first row returns 8 bytes, so byte 8
        // must still be 0xEE.
        std::vector<uint8_t> out(c.outSize, 0xEE);
        DWORD returned = 99;
        // Cleared so that an error code left by an earlier case cannot pass for this one's.
        SetLastError(0);
        BOOL ok = DeviceIoControl(h, c.code, const_cast<NDIS_OID*>(&c.oid), sizeof c.oid,
                                  out.data(), c.outSize, &returned, nullptr);
        EXPECT_EQ(ok, c.ok);
        if (!ok) {
            EXPECT_EQ(GetLastError(), c.error);
        } else {
            EXPECT_EQ(returned, c.returned);
        }
        if (c.oid == OID_UIL_REQUEST_TEST) {
            EXPECT_EQ(out[0], 0x51);
            EXPECT_EQ(out[8], 0xEE); // the rest of the caller's block is as it was
        }
    }
    // The handle is closed and the endpoint unregistered while the adapter still runs; TearDown
    // halts it afterwards.
    CloseHandle(h);
    qxhost::UnregisterDeviceEndpoint("{TEST}");
}

// ---- Misuse is a kernel assertion -------------------------------------------------------------

class NdisMisuse : public NdisTest {
protected:
    void SetUp() override {
        // In this style each death test runs the test binary again and executes the test up to the
        // fatal statement, instead of continuing in a bare fork. SetUp therefore runs in the child
        // process as well.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        NdisTest::SetUp();
    }
};

TEST_F(NdisMisuse, IndicationAfterHalt) {
    ASSERT_EQ(Start(), NDIS_STATUS_SUCCESS);
    // Kept because adapter_ is cleared below. The halted adapter must still be recognized by its
    // handle, since the expected message names it.
    NDIS_HANDLE a = adapter_;
    qxndis::HaltAdapter(a);
    adapter_ = nullptr;
    // The process that dies is a child, so this one goes on and can use the same handle for the
    // second check. The braces are escaped because the message is a regular expression.
    EXPECT_DEATH(NdisMIndicateStatus(a, NDIS_STATUS_MEDIA_DISCONNECT, nullptr, 0),
                 "kernel assertion failed: status indication on adapter \\{TEST\\} after halt");
    // 14 bytes of header and 6 of data, so the sizes are consistent and the halt is the only thing
    // wrong with the call.
    std::vector<uint8_t> frame(20);
    EXPECT_DEATH(
        NdisMEthIndicateReceive(a, frame.data(), frame.data(), 14, frame.data() + 14, 6, 6),
        "receive indication on adapter \\{TEST\\} after halt");
}

TEST_F(NdisMisuse, CompletionWithNothingPending) {
    ASSERT_EQ(Start(), NDIS_STATUS_SUCCESS);
    EXPECT_DEATH(NdisMQueryInformationComplete(adapter_, NDIS_STATUS_SUCCESS),
                 "NdisMQueryInformationComplete on adapter \\{TEST\\} with no query pending");
    EXPECT_DEATH(NdisMResetComplete(adapter_, NDIS_STATUS_SUCCESS, FALSE), "with no reset pending");
    // A valid packet that was never sent, so the assertion is about the pending set and not about
    // an unknown packet.
    PNDIS_PACKET p = qxndis::AllocatePacket({std::vector<uint8_t>(60)});
    EXPECT_DEATH(NdisMSendComplete(adapter_, p, NDIS_STATUS_SUCCESS), "which is not pending");
    qxndis::FreePacket(p);
}

TEST_F(NdisMisuse, TransferDataOutsideAReceive) {
    ASSERT_EQ(Start(), NDIS_STATUS_SUCCESS);
    PNDIS_PACKET p = qxndis::AllocatePacket({std::vector<uint8_t>(60)});
    UINT n = 0;
    // The adapter is running and the packet has room for the 10 bytes; all that is missing is a
    // receive indication in progress.
    EXPECT_DEATH(qxndis::TransferData(adapter_, nullptr, 0, 10, p, &n),
                 "outside a receive indication");
    qxndis::FreePacket(p);
}

} // namespace
