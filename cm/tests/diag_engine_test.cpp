// The diagnostic frame engine without the air: the request bytes, the loss bookkeeping on both
// sides, the mailbox entries it takes and the ones it must not trust, discovery and the test
// states. Entries are handed to the dispatch as the driver's mailbox gives them.
#include "cm_fixture.h"
#include "diag/diag_engine.h"
#include "diag_records.h"
#include "link/link_results_page.h"

#include "core/bs_names.h"
#include "desktop/desktop.h"
#include "core/oem_settings.h"

#include <cstring>
#include <vector>

namespace {

using namespace cmtest;

// The same addresses as OFFICE and WORKSHOP in the fixture's header: AP is the base station in
// use, OTHER one that is not.
const qxsim::MacAddress AP = {0x02, 0x7A, 0x66, 0x0A, 0x00, 0x06};
const qxsim::MacAddress OTHER = {0x02, 0x7A, 0x66, 0x0B, 0x00, 0x0B};

// Starts each test as a station associated with AP, with a link test running and partner 0 holding
// AP's address. Tests that need another situation change the global records after this SetUp.
class DiagEngine : public CmTest {
protected:
    void SetUp() override {
        CmTest::SetUp();
        DiagState() = DiagEngineState{};
        ResetPartnerTable();
        CardStatusRecord& card = CardStatus();
        // Replies are accounted to the partner at this index. Slot 0 is the access point's;
        // discovered stations start at slot 1.
        DiagState().partnerIndex = 0;
        card.connectionState = CONN_ASSOCIATED;
        std::memcpy(card.currentBssid, AP.data(), 6);
        std::memcpy(GetPartnerTable()[0].address, AP.data(), 6);
        // Written straight into the state, because SetTestState(TEST_LINK) would also reset the
        // counters, sequence numbers and name query.
        DiagState().testState = TEST_LINK;
    }
    // The size passed is the number of bytes the driver answered, apart from the length word
    // inside the record, so a test can make the two disagree. True means the caller should go on
    // reading, even if the entry was skipped; false means the mailbox is empty.
    static bool Dispatch(const std::vector<uint8_t>& record) {
        return DispatchMailboxEntry(record.data(), record.size());
    }
    // A live reference into the table, so tests both seed the counters through it and read the
    // results.
    static LinkTestPartner& Partner0() { return GetPartnerTable()[0]; }
};

TEST_F(DiagEngine, RequestFramesHaveTheirExactBytes) {
    const uint8_t me[6] = {0x02, 0x7A, 0x55, 0x00, 0x00, 0x01};
    uint8_t echo[80];
    ASSERT_EQ(BuildEchoRequest(echo, 0x1234, AP.data(), me), 80u);
    // Destination, source, a length of 0x0042 with the high byte first (66 = 80 - 14 bytes of
    // Ethernet header), the SNAP header, then the sequence number with the low byte first: 0x1234
    // goes out as 34 12.
    std::vector<uint8_t> expected = {0x02, 0x7A, 0x66, 0x0A, 0x00, 0x06, 0x02, 0x7A, 0x55,
                                     0x00, 0x00, 0x01, 0x00, 0x42, 0xAA, 0xAA, 0x03, 0x00,
                                     0x60, 0x1D, 0x00, 0x01, 0x00, 0x00, 0x34, 0x12};
    // The 54 bytes after the 26 of headers and sequence number count up from 0, which fills the
    // frame to 80.
    for (uint8_t i = 0; i < 54; ++i)
        expected.push_back(i);
    EXPECT_EQ(std::vector<uint8_t>(echo, echo + 80), expected);

    uint8_t names[24];
    ASSERT_EQ(BuildNameListRequest(names, AP.data(), me), 24u);
    // The same layout without a payload: the length is 0x000A = 24 - 14, and the last two bytes
    // are 00 02 where the echo has 00 00.
    const std::vector<uint8_t> list = {0x02, 0x7A, 0x66, 0x0A, 0x00, 0x06, 0x02, 0x7A,
                                       0x55, 0x00, 0x00, 0x01, 0x00, 0x0A, 0xAA, 0xAA,
                                       0x03, 0x00, 0x60, 0x1D, 0x00, 0x01, 0x00, 0x02};
    EXPECT_EQ(std::vector<uint8_t>(names, names + 24), list);
}

// A request counts as lost once the next sequence number runs more than the window of 5 ahead of
// the expected reply. From 1, five sends give 6 - 1 = 5 and no loss; the sixth gives 7 - 1 = 6, so
// one is lost and the expected reply moves to 2.
TEST_F(DiagEngine, UnansweredRequestsCountLostOutsideTheReplyWindow) {
    struct Case {
        const char* what;
        uint16_t start, expected; // sequence numbers before the first send
        int sends;
        uint32_t lost;
        uint16_t expectedAfter;
    } cases[] = {
        {"five within the window", 1, 1, 5, 0, 1},
        {"the sixth counts the first", 1, 1, 6, 1, 2},
        {"one more per send", 1, 1, 9, 4, 5},
        {"across the wrap", 65533, 65533, 7, 2, 65535},
        {"a reply from another run ahead", 10, 3000, 8, 0, 3000},
    };
    // The distance is taken in 16 bits. From 65533, seven sends wrap to 4; with two counted lost
    // the expected reply is 65535, and 4 - 65535 is 5 again. With 3000 expected and 18 next, the
    // distance is 62554, which is taken as another run and not as loss.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetPartnerTable();
        DiagState().txSequence = c.start;
        DiagState().expectedReply = c.expected;
        DiagState().replyFlag = 1;
        for (int i = 0; i < c.sends; ++i)
            AccountEchoSent();
        EXPECT_EQ(Partner0().sent, static_cast<uint32_t>(c.sends));
        EXPECT_EQ(Partner0().lost, c.lost);
        EXPECT_EQ(DiagState().expectedReply, c.expectedAfter);
        EXPECT_EQ(DiagState().txSequence, static_cast<uint16_t>(c.start + c.sends));
        // Counting a loss also clears the reply flag; sends inside the window leave it set.
        EXPECT_EQ(DiagState().replyFlag, c.lost > 0 ? 0 : 1);
    }
}

// A reply adds the gap between its id and the expected one to the losses, then expects id + 1.
// Expected 5 and id 8 give 3 lost and 9 next. The gap counts only from the second reply on and
// only below 1200, so an id behind the expected one, which wraps to a huge gap, adds nothing.
TEST_F(DiagEngine, RepliesCountTheGapAsLostWithinLimits) {
    struct Case {
        const char* what;
        uint32_t sent, receivedBefore, lostBefore;
        uint16_t expected, id;
        uint32_t lost;
        uint16_t expectedAfter;
    } cases[] = {
        {"the first reply adds no gap", 10, 0, 0, 1, 8, 0, 9},
        {"a gap of three", 10, 1, 0, 5, 8, 3, 9},
        {"capped at sent - received", 3, 1, 0, 5, 8, 1, 9},
        {"never below none", 0, 1, 0, 2, 5, 0, 6},
        {"an old reply counts nothing and moves back", 10, 3, 1, 5, 3, 1, 4},
        {"a gap of 1200 is another run", 2000, 1, 0, 5, 1205, 0, 1206},
        {"a gap of 1199 is loss", 2000, 1, 0, 5, 1204, 1199, 1205},
        {"across the wrap", 100, 1, 0, 65535, 2, 3, 3},
    };
    // Losses are capped by what can still be missing after this reply is counted: with 3 sent and
    // received going from 1 to 2, a gap of 3 adds only 1. With 0 sent the difference would be
    // negative, and the cap holds it at 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetPartnerTable();
        std::memcpy(Partner0().address, AP.data(), 6);
        Partner0().sent = c.sent;
        Partner0().received = c.receivedBefore;
        Partner0().lost = c.lostBefore;
        DiagState().expectedReply = c.expected;
        EXPECT_TRUE(Dispatch(EchoReply(AP, c.id)));
        EXPECT_EQ(Partner0().received, c.receivedBefore + 1);
        EXPECT_EQ(Partner0().lost, c.lost);
        EXPECT_EQ(DiagState().expectedReply, c.expectedAfter);
    }
}

TEST_F(DiagEngine, AReplyFillsBothSidesStatistics) {
    Reception rx;
    rx.noise = 0x1B;
    rx.signal = 0x60;
    rx.rate = 55;
    // The last three arguments are the partner's own reception of the request: signal 0x70, noise
    // 0x20, rate 20. The Reception in rx is this side's.
    auto record = QmpRecord(qxsim::EchoReplyFrame({}, AP, "Sala-3", 1, 0x70, 0x20, 20), rx);
    ASSERT_TRUE(Dispatch(record));
    const LinkTestPartner& p = Partner0();
    EXPECT_STREQ(p.name, "Sala-3");
    EXPECT_EQ(p.localSignal.current, 0x60);
    EXPECT_EQ(p.localNoise.current, 47); // 0x1B clamped
    // The SNR uses the clamped noise: 0x60 is 96, and 96 - 47 = 49. With the raw 0x1B (27) it
    // would be 69.
    EXPECT_EQ(p.localSnr.current, 0x60 - 47);
    EXPECT_EQ(p.remoteSignal.current, 0x70);
    EXPECT_EQ(p.remoteNoise.current, 47); // 0x20 clamped
    EXPECT_EQ(p.localRates[3], 1u);       // 5.5 Mbit/s here
    EXPECT_EQ(p.remoteRates[1], 1u);      // 2 Mbit/s at the partner
    EXPECT_EQ(p.localClass, 1);           // SNR 49
    EXPECT_EQ(p.remoteClass, 1);
    EXPECT_EQ(p.worstClass, 1);
    EXPECT_EQ(DiagState().replyFlag, 1);
    const LastReplyRecord& last = DiagState().lastReply;
    // The last reply keeps the values as received, so the noise here is 0x1B and not the clamped
    // 47.
    EXPECT_EQ(last.localNoise, 0x1B);
    EXPECT_EQ(last.remoteSignal, 0x70);
    EXPECT_EQ(last.remoteRate, 20);
}

TEST_F(DiagEngine, EntriesOfBothLayoutsAreReadAndOthersSkipped) {
    const std::vector<uint8_t> frame = qxsim::EchoReplyFrame({}, AP, "Sala-3", 1, 0x70, 0x20, 110);
    // A record of exactly 48 words: the frame is cut before the partner's reception values.
    std::vector<uint8_t> cut = QmpRecord(std::vector<uint8_t>(frame.begin(), frame.begin() + 48));
    ASSERT_EQ(cut[0], 48);
    std::vector<uint8_t> noSnap = EchoReply(AP, 1);
    // 4 bytes of length and type, 46 of descriptor and 14 of Ethernet header come before the SNAP
    // header.
    noSnap[4 + 46 + 14] = 0; // the SNAP header is at neither place
    std::vector<uint8_t> shortRecord = EchoReply(AP, 1);
    // Only the length word changes; the bytes behind it are all still there. The record is refused
    // for what it says of itself.
    shortRecord[0] = 47;
    // L says more than the bytes the driver answered.
    std::vector<uint8_t> lying = EchoReply(AP, 1);
    // The length now says 0x7FFF words. The entry still counts, because reading is bounded by the
    // bytes actually handed over.
    lying[0] = 0xFF;
    lying[1] = 0x7F;
    std::vector<uint8_t> otherType = EchoReply(AP, 1);
    otherType[2] = 0x00;
    otherType[3] = 0xF2;
    struct Case {
        const char* what;
        std::vector<uint8_t> record;
        uint32_t received;
    } cases[] = {
        {"the short descriptor", QmpRecord(frame), 1},
        {"the long descriptor", QmpRecord(frame, {}, 12), 1},
        {"a frame cut inside the record", cut, 0},
        {"no SNAP header", noSnap, 0},
        {"shorter than 48 words", shortRecord, 0},
        {"a length past the answer", lying, 1},
        {"a link status entry", otherType, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetPartnerTable();
        std::memcpy(Partner0().address, AP.data(), 6);
        // Skipped entries return true as well; a false here would leave the entries behind them in
        // the mailbox unread.
        EXPECT_TRUE(Dispatch(c.record));
        EXPECT_EQ(Partner0().received, c.received);
    }
    // The empty mailbox ends the dispatch.
    const std::vector<uint8_t> empty = {1, 0, 0x20, 0x08};
    EXPECT_FALSE(Dispatch(empty));
    // Two bytes hold a length but no type, and this ends the dispatch too.
    EXPECT_FALSE(Dispatch(std::vector<uint8_t>{1, 0}));
}

// After roaming, partner 0 may still hold the previous base station's address. A reply from
// another address is taken only when it comes from the current BSSID while associated, and the
// partner's address is then replaced by the sender's.
TEST_F(DiagEngine, OnlyTheAccessPointInUseIsAdopted) {
    CardStatusRecord& card = CardStatus();
    std::memcpy(Partner0().address, OTHER.data(), 6); // the partner still has the old address
    // A stranger answering in its place is not taken.
    const qxsim::MacAddress stranger = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_TRUE(Dispatch(EchoReply(stranger, 1, "impostor")));
    EXPECT_EQ(Partner0().received, 0u);
    EXPECT_EQ(DiagState().adoptedFlag, 0);
    EXPECT_EQ(std::memcmp(Partner0().address, OTHER.data(), 6), 0);
    // The base station of the current BSSID is.
    EXPECT_TRUE(Dispatch(EchoReply(AP, 1)));
    EXPECT_EQ(Partner0().received, 1u);
    EXPECT_EQ(DiagState().adoptedFlag, 1);
    EXPECT_EQ(std::memcmp(Partner0().address, AP.data(), 6), 0);
    // Outside infrastructure nobody is adopted.
    card.connectionState = CONN_PEER_TO_PEER;
    // The adoption above wrote AP here, so the old address is put back; otherwise the reply would
    // match the partner without any adoption.
    std::memcpy(Partner0().address, OTHER.data(), 6);
    EXPECT_TRUE(Dispatch(EchoReply(AP, 2)));
    EXPECT_EQ(Partner0().received, 1u);
}

// A reply accounted to partner 0 also carries the station's name: it goes to receivedName and into
// the file table, and the name query moves from 1 to 3.
TEST_F(DiagEngine, TheAccessPointsNameGoesToTheFileTable) {
    DiagState().nameQueryState = 1;
    EXPECT_TRUE(Dispatch(EchoReply(AP, 1, "Sala-3")));
    EXPECT_EQ(DiagState().receivedName, "Sala-3");
    EXPECT_EQ(DiagState().nameQueryState, 3);
    EXPECT_EQ(BsNames().LookupBsName(AP.data(), ""), "Sala-3");
    EXPECT_EQ(std::memcmp(BsNames().FileRecord(0).address, AP.data(), 6), 0);
    EXPECT_STREQ(BsNames().FileRecord(0).name, "Sala-3");
    EXPECT_TRUE(BsNames().Changed()) << "so that the exit saves it";
    // The same name again stores nothing; a name the table holds only as learned from a
    // station's list (shown with its "*") does not stand in for the one the station sends.
    BsNames().SaveBsNames();
    EXPECT_TRUE(Dispatch(EchoReply(AP, 2, "Sala-3")));
    EXPECT_FALSE(BsNames().Changed());
    const qxsim::MacAddress hall = {0x02, 0x7A, 0x66, 0x0C, 0x00, 0x01};
    BsNameRecord learned{};
    std::memcpy(learned.address, hall.data(), 6);
    std::strcpy(learned.name, "Hall");
    // With 1 the record goes among the learned names. The reply that follows must still add Hall
    // to the file table, where it takes the second place.
    BsNames().SetBsRecord(learned, 1);
    std::memcpy(Partner0().address, hall.data(), 6);
    EXPECT_TRUE(Dispatch(EchoReply(hall, 1, "Hall")));
    EXPECT_EQ(std::memcmp(BsNames().FileRecord(1).address, hall.data(), 6), 0);
    EXPECT_STREQ(BsNames().FileRecord(1).name, "Hall");

    // A reply accounted to a discovered partner leaves the name step alone.
    ResetPartnerTable();
    GetPartnerTable()[3] = LinkTestPartner{};
    std::memcpy(GetPartnerTable()[3].address, OTHER.data(), 6);
    // Replies now belong to slot 3, a discovered partner. Its counters move, but its name must not
    // be taken for the access point's.
    DiagState().partnerIndex = 3;
    DiagState().receivedName.clear();
    DiagState().nameQueryState = 1;
    EXPECT_TRUE(Dispatch(EchoReply(OTHER, 1, "portatil")));
    EXPECT_EQ(GetPartnerTable()[3].received, 1u);
    EXPECT_EQ(DiagState().receivedName, "");
    EXPECT_EQ(DiagState().nameQueryState, 1);
    EXPECT_EQ(BsNames().LookupBsName(OTHER.data(), "none"), "none");
}

// A name list is taken only if one was requested, it comes from the address in nameRequestTo, and
// it arrives within NAME_LIST_ANSWER_MS of nameRequestAt. Accepted names are learned ones, so the
// lookup shows them with a "*".
TEST_F(DiagEngine, NameListsCountOnlyFromTheStationAskedWhileDue) {
    const qxsim::MacAddress hall = {0x02, 0x7A, 0x66, 0x0C, 0x00, 0x01};
    auto list = [&](const qxsim::MacAddress& from, const char* name) {
        return QmpRecord(qxsim::NameListFrame({}, from, {{from, 0, name}, {hall, 0, "Hall"}}));
    };
    DiagEngineState& st = DiagState();
    // Nothing asked: nothing taken.
    EXPECT_TRUE(Dispatch(list(AP, "Sala-3")));
    EXPECT_EQ(BsNames().LookupBsName(AP.data(), "-"), "-");
    st.nameRequested = true;
    std::memcpy(st.nameRequestTo, AP.data(), 6);
    st.nameRequestAt = GetTickCount();
    // Another station answering is not taken.
    EXPECT_TRUE(Dispatch(list(OTHER, "Falsa")));
    EXPECT_EQ(BsNames().LookupBsName(OTHER.data(), "-"), "-");
    // A refused list is dropped whole: hall's entry in it is not learned either.
    EXPECT_EQ(BsNames().LookupBsName(hall.data(), "-"), "-");
    // The station asked is, with every entry of its list.
    EXPECT_TRUE(Dispatch(list(AP, "Sala-3")));
    EXPECT_EQ(BsNames().LookupBsName(AP.data(), "-"), "*Sala-3");
    EXPECT_EQ(BsNames().LookupBsName(hall.data(), "-"), "*Hall");
    // Too late.
    Wait(NAME_LIST_ANSWER_MS + 250);
    EXPECT_TRUE(Dispatch(list(AP, "Sala-9")));
    // The late list leaves the earlier name in place.
    EXPECT_EQ(BsNames().LookupBsName(AP.data(), "-"), "*Sala-3");
}

TEST_F(DiagEngine, ANameListWithALyingCountStopsAtTheRecordsEnd) {
    DiagEngineState& st = DiagState();
    st.nameRequested = true;
    std::memcpy(st.nameRequestTo, AP.data(), 6);
    st.nameRequestAt = GetTickCount();
    std::vector<qxsim::NameEntry> entries;
    for (uint8_t i = 0; i < 3; ++i)
        entries.push_back({{0x02, 0, 0, 0, 0, static_cast<uint8_t>(i + 1)}, 0, "AP"});
    std::vector<uint8_t> frame = qxsim::NameListFrame({}, AP, entries);
    // The count claims 255 entries where the frame holds two whole ones and a part. Reading must
    // stop at the last entry that fits, so the third learned record keeps its zero address.
    frame[QMP_OFF_LIST_COUNT] = 255;
    frame.resize(frame.size() - 1); // the third entry is one byte short
    EXPECT_TRUE(Dispatch(QmpRecord(frame)));
    EXPECT_EQ(BsNames().LearnedRecord(0).address[5], 1);
    EXPECT_EQ(BsNames().LearnedRecord(1).address[5], 2);
    EXPECT_EQ(BsNames().LearnedRecord(2).address[5], 0);
}

TEST_F(DiagEngine, ADiscoveryKeepsTheFirst49AndEndsAfterASecond) {
    CardStatusRecord& card = CardStatus();
    card.connectionState = CONN_PEER_TO_PEER;
    // A partner that an earlier discovery found keeps its counters.
    GetPartnerTable()[1].sent = 7;
    // Starting a discovery sets the partner count to 0 but does not wipe the table, so the 7 sent
    // in slot 1 survives when a station takes that slot again.
    SetTestState(TEST_DISCOVER);
    EXPECT_EQ(GetPartnerCount(), 0);
    // Sixty stations answer and the table takes the first 49, in slots 1 to 49. Replies from the
    // others are still consumed, so the dispatch returns true for them.
    for (uint8_t n = 1; n <= 60; ++n)
        EXPECT_TRUE(Dispatch(EchoReply({0x02, 0x50, 0, 0, 0, n}, 1, "peer")));
    EXPECT_EQ(GetPartnerCount(), MAX_DISCOVERED_PARTNERS);
    EXPECT_EQ(GetPartnerTable()[49].address[5], 49);
    EXPECT_EQ(GetPartnerTable()[1].sent, 7u);
    EXPECT_EQ(GetPartnerTable()[1].received, 1u);
    // A known partner is still accounted, a fiftieth is not.
    EXPECT_TRUE(Dispatch(EchoReply({0x02, 0x50, 0, 0, 0, 2}, 2, "peer")));
    EXPECT_EQ(GetPartnerTable()[2].received, 2u);
    EXPECT_EQ(DiagState().partnerIndex, 2);
    // Without a session the poll reads nothing but the discovery still ends on time.
    Wait(DISCOVERY_MS - 10);
    PollDiagFrames();
    EXPECT_EQ(GetTestState(), TEST_DISCOVER);
    Wait(10);
    PollDiagFrames();
    EXPECT_EQ(GetTestState(), TEST_DISCOVERED);
}

TEST_F(DiagEngine, StartingATestClearsTheCurrentPartnerOnly) {
    CardStatusRecord& card = CardStatus();
    ASSERT_TRUE(Dispatch(EchoReply(AP, 1)));
    GetPartnerTable()[2].sent = 5;
    Partner0().sent = 9;
    DiagState().nameQueryState = 2;
    card.baseStationName = "Sala-3";
    // Clears the record of the current partner, here slot 0, and restarts the sequence numbers at
    // 1, the window at 5 and the name query at 1. Slot 2 must keep its 5 sent.
    SetTestState(TEST_LINK);
    const LinkTestPartner& p = Partner0();
    EXPECT_EQ(p.sent + p.received + p.lost, 0u);
    EXPECT_EQ(p.worstClass, 0);
    EXPECT_EQ(p.localRates[5], 0u);
    // An empty history holds HISTORY_NO_DATA and not zero, so that a missing sample differs from a
    // measured 0.
    EXPECT_EQ(p.localSnr.history[0][HIST_AVERAGE][0], HISTORY_NO_DATA);
    EXPECT_STREQ(p.name, "");
    EXPECT_EQ(card.baseStationName, "");
    EXPECT_EQ(DiagState().nameQueryState, 1);
    EXPECT_EQ(GetPartnerTable()[2].sent, 5u);
    EXPECT_EQ(DiagState().txSequence, 1);
    EXPECT_EQ(DiagState().expectedReply, 1);
    EXPECT_EQ(DiagState().replyFlag, 0);
    EXPECT_EQ(DiagState().replyWindow, 5);
}

// With power management on, the window is 5 plus one for each whole 250 ms of sleep: 3000 / 250 +
// 5 = 17, and 100 ms adds nothing. Negative durations count as 0 and long ones are cut to 65535,
// which gives 262 + 5 = 267.
TEST_F(DiagEngine, PowerManagementWidensTheReplyWindowAndWarns) {
    CardStatusRecord& card = CardStatus();
    card.pmEnabled = 1;
    struct Case {
        int sleep, window;
        bool warned;
    } cases[] = {{3000, 17, true},
                 {2000, 13, false},
                 {100, 5, false},
                 {-40, 5, false},
                 {1 << 30, 65535 / 250 + 5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sleep);
        // Boxes pile up over the cases, so each case compares with the count before it.
        const size_t before = Boxes().size();
        card.maxSleepDuration = c.sleep;
        if (c.warned)
            qxhost::DesktopAnswerMessageBox(IDOK);
        StartLinkTest();
        EXPECT_EQ(DiagState().replyWindow, c.window);
        ASSERT_EQ(Boxes().size(), before + (c.warned ? 1 : 0));
        if (c.warned) {
            EXPECT_NE(Boxes().back().find(ResString(IDS_POWER_MANAGEMENT_DELAY)),
                      std::string::npos);
        }
    }
}

// With no session both calls report success but change nothing. The sequence number stays at the 1
// of a fresh state, and nameRequested stays false, so a name list arriving later would not be
// taken.
TEST_F(DiagEngine, NothingIsSentOrCountedWithoutASession) {
    EXPECT_EQ(SendPartnerEcho(), QX_SUCCESS);
    EXPECT_EQ(SendNameListRequest(), QX_SUCCESS);
    EXPECT_EQ(Partner0().sent, 0u);
    EXPECT_EQ(DiagState().txSequence, 1);
    EXPECT_FALSE(DiagState().nameRequested);
}

// The results page's advice: no reply, then a loss share of 3 % or more, then the worst class.
TEST_F(DiagEngine, TheAdviceFollowsRepliesLossAndClass) {
    struct Case {
        int replyFlag;
        uint32_t sent, lost;
        uint16_t worstClass;
        const char* topic;
        DWORD context;
    } cases[] = {
        {0, 100, 0, 1, "CM_Strco.htm", 0x21205},
        {1, 100, 3, 1, "CM_STlm.htm", 0x21206},
        {1, 100, 2, 1, "CM_Strce.htm", 0x21201},
        {1, 100, 2, 2, "CM_Strcg.htm", 0x21202},
        {1, 0, 0, 3, "CM_Strcm.htm", 0x21203},
        {1, 100, 0, 4, "CM_Strcn.htm", 0x21204},
        {1, 100, 0, 0, "", 0},
    };
    // The order decides: without a reply the class does not matter, and 3 lost of 100 wins over
    // class 1 while 2 of 100 does not. With 0 sent there is no loss share to work out, so the
    // class decides; class 0 gives no topic.
    for (const Case& c : cases) {
        Partner0().sent = c.sent;
        Partner0().lost = c.lost;
        Partner0().worstClass = c.worstClass;
        DWORD context = 0;
        EXPECT_STREQ(Clinkres::AdviceTopic(c.replyFlag, &context), c.topic) << c.sent << c.lost;
        EXPECT_EQ(context, c.context) << c.topic;
    }
}

// Scan results go to the site monitor's sink with their value, L bounded by the bytes the
// driver answered before the entry count can be taken from it.
size_t g_scanBytes = 0;
// The sink leaves its results in these two globals: the length of the last value and the number of
// calls.
int g_scans = 0;

TEST_F(DiagEngine, ScanResultsReachTheSinkWithinTheirRecord) {
    SetScanResultSink([](const uint8_t*, size_t bytes) {
        g_scanBytes = bytes;
        ++g_scans;
    });
    struct Case {
        uint16_t l;
        size_t valueBytes; // the record carries 100 value bytes (two entries)
    } cases[] = {{51, 100}, {0xFFFF, 100}, {26, 50}, {1, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> record(4 + 100, 0x5A);
        record[0] = static_cast<uint8_t>(c.l);
        record[1] = static_cast<uint8_t>(c.l >> 8);
        record[2] = static_cast<uint8_t>(CFG_SCAN_RESULT);
        record[3] = static_cast<uint8_t>(CFG_SCAN_RESULT >> 8);
        // A length that no case expects, so a sink that was not called cannot pass with the
        // previous case's value.
        g_scanBytes = 12345;
        EXPECT_TRUE(Dispatch(record)) << "the dispatch goes on after a scan";
        EXPECT_EQ(g_scanBytes, c.valueBytes) << c.l;
    }
    EXPECT_EQ(g_scans, 4);
    // Without a site monitor the entry is dropped.
    SetScanResultSink(nullptr);
    std::vector<uint8_t> record(104, 0);
    record[0] = 51;
    record[2] = static_cast<uint8_t>(CFG_SCAN_RESULT);
    record[3] = static_cast<uint8_t>(CFG_SCAN_RESULT >> 8);
    EXPECT_TRUE(Dispatch(record));
    EXPECT_EQ(g_scans, 4);
}

} // namespace
