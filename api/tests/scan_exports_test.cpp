// The scan exports over the scripted driver with its mailbox: a scan for every network, a scan
// by name, the base station's name, and what the result exports hand out.
#include "mailbox_fixture.h"

namespace qxtest {
namespace {

using A = ScriptedAnswer;
using ScanExportsTest = MailboxTest;

// Drives the scan exports against a scripted driver whose mailbox delivers prepared scan results.
// A test first queues what the driver will answer, then starts a scan that fills the library's
// list, and then reads entries from that list by numbers starting at 1. Requests, frames and log
// text recorded on the way show what was sent and which check refused. The last fixture adds the
// current base station and echo frames, because a name is asked for only when an entry of the base
// station scan is read.
const Mac AP1 = {0x00, 0x60, 0x1D, 0xA1, 0xA1, 0xA1};
const Mac AP2 = {0x00, 0x60, 0x1D, 0xB2, 0xB2, 0xB2};
const Mac AP3 = {0x02, 0x00, 0x00, 0xC3, 0xC3, 0xC3};
const Mac PEER = {0x00, 0x60, 0x1D, 0x99, 0x99, 0x99};

// The two numbers after the channel are the raw noise and raw signal. Two stations share a name,
// so a test can tell entries of one network from stations.
const std::vector<Station> THREE = {
    {1, 40, 100, AP1, "Oficina"},
    {6, 47, 48, AP2, "Oficina"},
    {11, 138, 139, AP3, "Almacen"},
};

ScanResultBuffer Buffer() {
    ScanResultBuffer b;
    // The fill makes bytes that a call did not write recognizable; the header has to be set after
    // it or it would be overwritten.
    memset(&b, 0x77, sizeof(b));
    b.TS = TypedHeader<ScanResultBuffer>();
    return b;
}

TEST_F(ScanExportsTest, ANetworkScanListsEveryBaseStationOfTheResult) {
    AnswerScansWith({ScanResult(THREE)});
    int num = -1;
    EXPECT_EQ(QXScanNetworkGet(&num), QX_SUCCESS);
    EXPECT_EQ(num, 3);
    EXPECT_EQ(ScanListCount(), 3u);
    // The empty scan name written, the mailbox drained, the scan asked for, then the wait.
    const std::string wire = Wire();
    // Searching backwards from position 0 can match only at the very start, so this tests a prefix
    // and leaves the length of the wait open.
    EXPECT_EQ(wire.rfind(std::string(CONNECT) + ", put FCB2, get 0820, action 6, get 0820", 0), 0u)
        << wire;
    EXPECT_EQ(wire.substr(wire.size() - 12), ", disconnect");
    // The first word counts the words after it: the record code and a name length of 0, which
    // makes 2.
    EXPECT_EQ(driver->StoredRecord(CFG_CNF_SCAN_SSID),
              (std::vector<WORD>{2, CFG_CNF_SCAN_SSID, 0}));
    EXPECT_FALSE(driver->Connected());

    // The levels are the raw values less 149, with -102 as the floor: 100 gives -49 and 48 gives
    // -101, while 40 would give -109 and is raised to -102.
    struct Expected {
        int channel, noise, signal, rawNoise, rawSignal;
        const Mac& bssid;
        const char* ssid;
    } expected[] = {
        {1, -102, -49, 40, 100, AP1, "Oficina"},
        {6, -102, -101, 47, 48, AP2, "Oficina"},
        {11, -11, -10, 138, 139, AP3, "Almacen"},
    };
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const Expected& e = expected[n - 1];
        ScanResultBuffer b = Buffer();
        EXPECT_EQ(QXScanNetworkResultGet(&b, n), QX_SUCCESS);
        EXPECT_EQ(b.Channel, e.channel);
        EXPECT_EQ(b.Noise, e.noise);
        EXPECT_EQ(b.Signal, e.signal);
        EXPECT_EQ(b.RawNoise, e.rawNoise);
        EXPECT_EQ(b.RawSignal, e.rawSignal);
        EXPECT_EQ(Mac(b.Bssid, b.Bssid + 6), e.bssid);
        EXPECT_EQ(b.BeaconInterval, 100);
        EXPECT_EQ(b.Capability, 1);
        EXPECT_STREQ(b.Ssid, e.ssid);
        // A network scan sends no request for station names, so the preset text stays.
        EXPECT_STREQ(b.ApName, "u n k n o w n");
    }
    // Entry 4 is refused before the buffer is looked at.
    EXPECT_EQ(QXScanNetworkResultGet(nullptr, 4), QX_DATA_NOT_AVAILABLE);
    // The inner function logs the real reason, and the export then logs only that the inner call
    // failed, so the two conditions are read separately.
    EXPECT_EQ(ReturnOf("QXScanResultGet"), "!INTERVAL (1, <=, Num, <=, APs.len)");
    EXPECT_EQ(LastCondition(), "QXScanResultGet (Val, Num) != QX_SUCCESS");
}

TEST_F(ScanExportsTest, ResultExportsCheckTheBufferAfterTheEntryNumber) {
    AnswerScansWith({ScanResult(THREE)});
    int num = 0;
    ASSERT_EQ(QXScanNetworkGet(&num), QX_SUCCESS);
    // Both buffers start out valid and then get one wrong header member each.
    ScanResultBuffer wrongType = Buffer(), wrongSize = Buffer();
    wrongType.TS.Type = 9;
    wrongSize.TS.Size = 111;
    // The last row has a null buffer and a bad number at once and must report the number, which
    // fixes the order of the checks.
    struct Case {
        ScanResultBuffer* val;
        int num;
        const char* condition;
    } cases[] = {
        {nullptr, 1, "Val == NULL"},
        {&wrongType, 1, "Val->TS.Type != ScanResultBufferType"},
        {&wrongSize, 3, "Val->TS.Size != sizeof (ScanResultBuffer)"},
        {nullptr, -1, "!INTERVAL (1, <=, Num, <=, APs.len)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        // This export passes the inner function's code on unchanged.
        EXPECT_EQ(QXScanAnyResultGet(c.val, c.num), QX_INVALID_PARAMETER);
        EXPECT_EQ(ReturnOf("QXScanResultGet"), c.condition);
        // The other two report the refusal as data not available.
        EXPECT_EQ(QXScanNetworkResultGet(c.val, c.num), QX_DATA_NOT_AVAILABLE);
        EXPECT_EQ(LastCondition(), "QXScanResultGet (Val, Num) != QX_SUCCESS");
        EXPECT_EQ(QXScanAPResultGet(c.val, c.num), QX_DATA_NOT_AVAILABLE);
    }
}

// A name is matched exactly: a result that also lists another network, or the name in other
// letter case, is passed over and the library waits for the next result of the same scan.
TEST_F(ScanExportsTest, AScanByNameWaitsForAResultOfThatNameOnly) {
    // The first result is dropped for "Casa" and the second for its small "o"; only the third
    // holds nothing but the wanted name, so the count is 2.
    AnswerScansWith({
        ScanResult({{1, 60, 90, AP1, "Oficina"}, {3, 60, 90, PEER, "Casa"}}),
        ScanResult({{1, 60, 90, AP1, "oficina"}}),
        ScanResult({{1, 60, 90, AP1, "Oficina"}, {6, 60, 80, AP2, "Oficina"}}),
    });
    int num = 0;
    EXPECT_EQ(QXScanAnyGet(&num, "Oficina", 7), QX_SUCCESS);
    EXPECT_EQ(num, 2);
    // The name follows its length, which is stored as a word with the low byte first: 7, 0, then
    // the seven letters.
    EXPECT_EQ(driver->StoredRecord(CFG_CNF_SCAN_SSID),
              RecordOf(CFG_CNF_SCAN_SSID, {7, 0, 'O', 'f', 'i', 'c', 'i', 'n', 'a'}));
    int actions = 0;
    for (const ScriptedRequest& r : driver->Requests())
        actions += r.Function() == UIL_FUN_ACTION;
    EXPECT_EQ(actions, 1) << "no new scan is started for the later results";
    ScanResultBuffer b = Buffer();
    ASSERT_EQ(QXScanAnyResultGet(&b, 2), QX_SUCCESS);
    EXPECT_EQ(Mac(b.Bssid, b.Bssid + 6), AP2);
}

TEST_F(ScanExportsTest, AScanWithNoResultEndsAfterTheWaitWithAnEmptyList) {
    AnswerScansWith({ScanResult(THREE)});
    int num = 0;
    // This first scan fills the list, so that the empty list after the second one proves that old
    // entries were dropped.
    ASSERT_EQ(QXScanNetworkGet(&num), QX_SUCCESS);
    // Without a handler the next scan request is sent but no result ever reaches the mailbox.
    driver->OnAction(nullptr);
    // A message of another kind must be taken out and logged without ending the wait for a scan
    // result.
    driver->PushMailbox({2, CFG_LINK_STATUS, 1}, GetTickCount() + 1); // comes during the wait
    const DWORD start = GetTickCount();
    num = -1;
    EXPECT_EQ(QXScanNetworkGet(&num), QX_DATA_NOT_AVAILABLE);
    EXPECT_EQ(num, 0);
    EXPECT_EQ(ScanListCount(), 0u);
    // The wait has to last more than 8 seconds; the upper bound leaves some room for the last
    // polling step.
    EXPECT_GT(GetTickCount() - start, 8000u);
    EXPECT_LE(GetTickCount() - start, 9050u);
    EXPECT_NE(Log().find("mailbox received type 0xF200\nF200\nLinkStatus 1\n"), std::string::npos);
    ScanResultBuffer b = Buffer();
    EXPECT_EQ(QXScanNetworkResultGet(&b, 1), QX_DATA_NOT_AVAILABLE);
}

TEST_F(ScanExportsTest, ScanArgumentsAreCheckedBeforeAnythingIsSent) {
    int num = 0;
    struct Case {
        int result;
        const char* function;
        const char* condition;
    };
    // The array is longer than 32 bytes, so a size of 33 breaks the limit while still lying inside
    // the array.
    const char name[40] = "x";
    // All the calls run while this list is built, before the loop body starts, so the loop
    // searches the whole log instead of asking for the last condition.
    for (const Case& c : {
             Case{QXScanNetworkGet(nullptr), "QXScanNetworkGet", "Num == NULL"},
             Case{QXScanAPGet(nullptr), "QXScanAPGet", "Num == NULL"},
             Case{QXScanAnyGet(nullptr, name, 1), "QXScanAnyGet", "Num == NULL"},
             Case{QXScanAnyGet(&num, nullptr, 1), "QXScanAnyGet", "SSID == NULL"},
             Case{QXScanAnyGet(&num, name, 33), "QXScanAnyGet", "Size > 32"},
             Case{QXScanGet(&num, name, 33), "QXScanGet", "sz > 32"},
             Case{QXSendScanData(nullptr, 0), "QXSendScanData", "ssid == NULL"},
         }) {
        EXPECT_EQ(c.result, QX_INVALID_PARAMETER) << c.function;
        EXPECT_NE(Log().find(std::string("function <") + c.function), std::string::npos);
        EXPECT_NE(Log().find(std::string("[") + c.condition + "]"), std::string::npos);
    }
    // No request reached the driver, not even one to connect.
    EXPECT_EQ(Wire(), "");
}

TEST_F(ScanExportsTest, AConnectionTheCallerHoldsStaysOpen) {
    AnswerScansWith({ScanResult(THREE)});
    ASSERT_EQ(QXConnect(), QX_SUCCESS);
    // Clears the traffic recorded by the test's own connect, which would otherwise satisfy the
    // search below.
    Forget();
    int num = 0;
    EXPECT_EQ(QXScanNetworkGet(&num), QX_SUCCESS);
    // "connect" is also part of "disconnect", so one search rules out both.
    EXPECT_EQ(Wire().find("connect"), std::string::npos);
    EXPECT_EQ(QXConnected(), QX_SUCCESS);
    EXPECT_TRUE(driver->Connected());
}

TEST_F(ScanExportsTest, AWriteOfTheScanNameThatFailsEndsTheScan) {
    // The queued answers are used up in order, so the four plain ones let the connect succeed and
    // the busy error falls on the write of the scan name.
    driver->Push({A(), A(), A(), A(), A::Result(UIL_ERR_BUSY)}); // the connect's four, then the put
    int num = -1;
    EXPECT_EQ(QXScanNetworkGet(&num), QX_DATA_NOT_WRITEABLE);
    EXPECT_NE(Log().find("[QXScanSSIDSet (ssid, sz) != QX_SUCCESS]"), std::string::npos);
    // The count is set to 0 on failure too, replacing the -1.
    EXPECT_EQ(num, 0);
    // The scan opened this connection itself, so it has to close it on the failing path as well.
    EXPECT_FALSE(driver->Connected());
}

// An entry's SSID holds 32 bytes: a larger length word must not carry the copy past them.
TEST_F(ScanExportsTest, AnSsidLengthAboveThirtyTwoIsCutToTheEntry) {
    Station s = {1, 60, 90, AP1, std::string(32, 'N')};
    // The length word claims 40 while the name field carries 32 characters, so a copy that trusted
    // it would run 8 bytes too far.
    s.SsidLength = 40;
    AnswerScansWith({ScanResult({s, {2, 60, 90, AP2, "after"}})});
    int num = 0;
    ASSERT_EQ(QXScanNetworkGet(&num), QX_SUCCESS);
    ScanResultBuffer b = Buffer();
    ASSERT_EQ(QXScanNetworkResultGet(&b, 1), QX_SUCCESS);
    EXPECT_EQ(std::string(b.Ssid), std::string(32, 'N'));
    // The name text and the reserved bytes act as guards: the first must still be the preset text
    // and the second still the 0x77 fill.
    EXPECT_STREQ(b.ApName, "u n k n o w n");
    EXPECT_EQ(b.Reserved2[0], 0x77);
}

// Adds what a base station scan needs: the BSSID in use, the desired network name and a result
// with two stations of that name. The helpers script the echo replies and read back the name that
// an entry reports.
class ApNameTest : public ScanExportsTest {
protected:
    void SetUp() override {
        ScanExportsTest::SetUp();
        // The address is held in words with the low byte first: 0x6000, 0xB21D and 0xB2B2 give the
        // bytes 00 60 1D B2 B2 B2.
        driver->SetRecord({4, CFG_CURRENT_BSSID, 0x6000, 0xB21D, 0xB2B2}); // AP2
        driver->SetRecord(
            RecordOf(CFG_CNF_DESIRED_SSID, {7, 0, 'O', 'f', 'i', 'c', 'i', 'n', 'a'}));
        AnswerScansWith({ScanResult({THREE[0], THREE[1]})});
    }
    // Each echo request is answered by these frames, 200 ms later.
    void AnswerEchoWith(std::vector<std::vector<BYTE>> frames) {
        // The frames are captured by value because the handler runs later, when the helper's
        // parameter no longer exists.
        driver->OnFrame([this, frames](const ScriptedRequest& r) {
            // Keeps the latest request sent, for a test to compare with the expected bytes.
            echo_ = FrameOf(r);
            for (const auto& f : frames)
                driver->PushMailbox(ReceivedFrame(f), r.Tick + 200);
        });
    }
    // The name member whole; an unknown name is the preset text, the rest left as it was.
    std::string ApName(int n) {
        ScanResultBuffer b = Buffer();
        EXPECT_EQ(QXScanAPResultGet(&b, n), QX_SUCCESS);
        if (strcmp(b.ApName, SCAN_UNKNOWN_NAME) == 0)
            return SCAN_UNKNOWN_NAME;
        // All 33 bytes are returned, zeros included, so leftovers behind the name's terminator
        // would make the comparison fail.
        return std::string(b.ApName, b.ApName + 33);
    }
    std::vector<BYTE> echo_;
};

// A name told by its station: its characters, then zero bytes to the member's end.
std::string Padded(const std::string& name) {
    // "Base" becomes 4 letters and 29 zero bytes, 33 in all; the preset text is passed through
    // without padding, as ApName returns it.
    return name == SCAN_UNKNOWN_NAME ? name : name + std::string(33 - name.size(), '\0');
}

TEST_F(ApNameTest, TheBaseStationInUseTellsItsNameInAnEchoReply) {
    AnswerEchoWith({EchoReplyFrame({OWN_MAC, AP2, "Base"})});
    int num = 0;
    ASSERT_EQ(QXScanAPGet(&num), QX_SUCCESS);
    EXPECT_EQ(num, 2);
    EXPECT_EQ(Mac(ScanCurrentBssid(), ScanCurrentBssid() + 6), AP2);
    // Drops what the scan itself recorded, so the frames counted below come only from reading the
    // entries.
    Forget();
    // Entry 1 is AP1 while the adapter uses AP2, so its name stays unknown.
    EXPECT_EQ(ApName(1), Padded("u n k n o w n"));
    EXPECT_TRUE(Frames().empty()) << "no frame for a station the adapter does not use";
    EXPECT_EQ(ApName(2), Padded("Base"));
    ASSERT_EQ(Frames().size(), 1u);
    // The echo request: to the BSSID, from the own address, length 66, the protocol's SNAP
    // header, version 0, type 0, ID 0 and the pattern.
    std::vector<BYTE> want(QMP_ECHO_REQUEST_BYTES);
    // The expected request is built with the library's own routine, from the same addresses and an
    // ID of 0.
    QmpBuildEchoRequest(want.data(), AP2.data(), OWN_MAC.data(), QMP_OUI_SNAP, 0);
    EXPECT_EQ(echo_, want);
    EXPECT_FALSE(driver->Connected());
}

TEST_F(ApNameTest, TheNameStaysUnknownUnlessTheStationItselfRepliesWithAValidHead) {
    EchoReply good = {OWN_MAC, AP2, "Base"};
    // Each variant is a copy of the good reply with its check broken in one place, so a failure
    // can be traced to that member.
    EchoReply otherStation = good, request = good, version = good, id = good;
    otherStation.From = PEER;
    otherStation.Name = "Intruso";
    request.Type = QMP_TYPE_ECHO_REQUEST;
    version.Version = 1;
    id.Id = 5;
    // In the first row the stranger's frame is skipped and the good one behind it still counts.
    // Where no frame from the station is accepted, the type never becomes 1, so the rows with a
    // stranger alone, no reply and a wrong type all report the type condition.
    struct Case {
        const char* what;
        std::vector<std::vector<BYTE>> frames;
        const char* name;
        const char* condition; // of the reply's test, null: none failed
    } cases[] = {
        {"another station first",
         {EchoReplyFrame(otherStation), EchoReplyFrame(good)},
         "Base",
         nullptr},
        {"only another station",
         {EchoReplyFrame(otherStation)},
         "u n k n o w n",
         "rx.data.LTRes.Type != 1"},
        {"no reply", {}, "u n k n o w n", "rx.data.LTRes.Type != 1"},
        {"not a reply", {EchoReplyFrame(request)}, "u n k n o w n", "rx.data.LTRes.Type != 1"},
        {"version", {EchoReplyFrame(version)}, "u n k n o w n", "rx.data.LTRes.Version != 0"},
        {"id", {EchoReplyFrame(id)}, "u n k n o w n", "rx.data.LTRes.ID != 0"},
    };
    int num = 0;
    ASSERT_EQ(QXScanAPGet(&num), QX_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnswerEchoWith(c.frames);
        // Only text logged after this point is searched, as earlier cases leave the same
        // conditions in the log.
        const size_t logAt = Log().size();
        const DWORD start = GetTickCount();
        EXPECT_EQ(ApName(2), Padded(c.name));
        const std::string log = Log().substr(logAt);
        if (c.condition != nullptr)
            EXPECT_NE(log.find(std::string("[") + c.condition + "]"), std::string::npos) << log;
        else
            EXPECT_LT(GetTickCount() - start, 1000u);
        // Frames that were not read must not answer the echo request of the next case.
        driver->ClearMailbox();
    }
}

TEST_F(ApNameTest, AFailedReadOfTheBssidOrTheDesiredNameEndsTheScan) {
    struct Case {
        WORD failing;
        const char* condition;
    } cases[] = {
        {CFG_CURRENT_BSSID, "QXCurrentBSSIDGet (ScanCurrentBSSID) != QX_SUCCESS"},
        {CFG_CNF_DESIRED_SSID, "QXDesiredSSIDGet (ssid, &sz) != QX_SUCCESS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        // The good record is put back at the end of the pass, so the second case gets past the
        // BSSID and fails only at the desired name.
        std::vector<WORD> kept = driver->StoredRecord(c.failing);
        // A length of 1 covers the record code alone, so the read is answered but carries no
        // value.
        driver->SetRecord({1, c.failing}); // answers with no value
        int num = 0;
        EXPECT_EQ(QXScanAPGet(&num), QX_DATA_NOT_AVAILABLE);
        EXPECT_EQ(LastCondition(), c.condition);
        driver->SetRecord(kept);
    }
}

} // namespace
} // namespace qxtest
