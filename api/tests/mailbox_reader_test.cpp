// The mailbox reader: what a read asks for, which answers end it, how it waits on the machine
// clock, and what it logs of the entries it drops.
#include "mailbox.h"
#include "mailbox_fixture.h"

#include <functional>

namespace qxtest {
namespace {

using MailboxReaderTest = MailboxTest;

const std::vector<WORD> LINK_UP = {2, CFG_LINK_STATUS, 1};
const std::vector<WORD> ASSOCIATED = {
    8, CFG_ASSOCIATION_STATUS, 2, 0x6000, 0x111D, 0x3322, 0x0A0B, 0x0C0D, 0x0E0F};
const std::vector<WORD> SECURITY = {6, CFG_SECURITY_STATUS, 3, 0x0201, 0x0403, 0x0605, 7};

TEST_F(MailboxReaderTest, DrainReadsEveryEntryWithoutPausingAndLogsWhatItDrops) {
    ASSERT_EQ(QXConnect(), QX_SUCCESS);
    for (const auto& e :
         {LINK_UP, ASSOCIATED, SECURITY, std::vector<WORD>{3, CFG_SCAN_RESULT_IE, 1, 2}})
        driver->PushMailbox(e);
    Forget();
    DWORD before = GetTickCount();
    EXPECT_EQ(QXEmptyMailbox(), QX_SUCCESS);
    EXPECT_EQ(driver->MailboxEntries(), 0u);
    auto gets = MailboxGets();
    ASSERT_EQ(gets.size(), 5u); // four entries and the empty answer
    for (const ScriptedRequest* g : gets) {
        EXPECT_EQ(g->L(), 1153); // the 2308-byte work record
        EXPECT_EQ(g->Tick, before) << "a drain must not pause between waiting entries";
    }
    const std::string log = Log();
    for (const char* line :
         {"mailbox received type 0xF200\nF200\nLinkStatus 1\n",
          "mailbox received type 0xF201\nF201\nAssociationStatus 2\nMAC10 0x6000\nMAC32 0x111D\n"
          "MAC54 0x3322\nOld10 0x0A0B\nOld32 0x0C0D\nOld54 0x0E0F\n",
          "mailbox received type 0xF202\nF202\nSecurityStatus 3\nMAC10 0x0201\nMAC32 0x0403\n"
          "MAC54 0x0605\nReason 7\n",
          "mailbox received type 0xF102\nF102\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// A driver that never runs dry must not hold a drain past its time limit on a clock that only
// moves when the reader pauses: after a run of entries the reader pauses once all the same.
TEST_F(MailboxReaderTest, ALongRunOfEntriesStillPausesNowAndThen) {
    ASSERT_EQ(QXConnect(), QX_SUCCESS);
    for (int i = 0; i < 70; ++i)
        driver->PushMailbox(LINK_UP);
    Forget();
    const DWORD start = GetTickCount();
    EXPECT_EQ(QXEmptyMailbox(), QX_SUCCESS);
    auto gets = MailboxGets();
    ASSERT_EQ(gets.size(), 71u);
    for (size_t i = 0; i < gets.size(); ++i)
        EXPECT_EQ(gets[i]->Tick - start, i / MAILBOX_BURST_ENTRIES * MAILBOX_POLL_MS) << i;
}

TEST_F(MailboxReaderTest, WaitingPollsEveryFiftyMillisecondsWhileTheMailboxIsEmpty) {
    ASSERT_EQ(QXConnect(), QX_SUCCESS);
    Forget();
    const DWORD start = GetTickCount();
    driver->PushMailbox(LINK_UP, start + 120); // dropped on the way, without a pause of its own
    driver->PushMailbox(ReceivedFrame({1, 2, 3, 4}), start + 120);
    LtvBuffer<100> rx{};
    unsigned len = sizeof(rx);
    EXPECT_EQ(QXReceiveQMPData(&rx.Record, &len, 1), QX_SUCCESS);
    EXPECT_EQ(rx.Record.T, CFG_QMP_FRAME);
    EXPECT_EQ(len, QMP_REC_DESCRIPTOR_BYTES + 4);
    auto gets = MailboxGets();
    ASSERT_EQ(gets.size(), 5u);
    const DWORD expected[] = {0, 50, 100, 150, 150};
    for (size_t i = 0; i < gets.size(); ++i)
        EXPECT_EQ(gets[i]->Tick - start, expected[i]) << i;
}

TEST_F(MailboxReaderTest, AWaitEndsAfterMoreThanEightWholeSeconds) {
    ASSERT_EQ(QXConnect(), QX_SUCCESS);
    // Start on a second boundary so that the limit falls at a known tick.
    Sleep(1000 - GetTickCount() % 1000);
    Forget();
    const DWORD start = GetTickCount();
    LtvBuffer<100> rx{};
    EXPECT_EQ(QXReadMailbox(&rx.Record, sizeof(rx), CFG_SCAN_RESULT, 1), QX_DATA_NOT_AVAILABLE);
    EXPECT_EQ(GetTickCount() - start, 9000u);
    EXPECT_EQ(MailboxGets().size(), 180u);
}

TEST_F(MailboxReaderTest, WithoutWaitingAnyAnswerEndsTheRead) {
    ASSERT_EQ(QXConnect(), QX_SUCCESS);
    struct Case {
        std::vector<WORD> entry; // empty: the mailbox is empty
        WORD wanted;
        int result;
    } cases[] = {
        {{}, CFG_QMP_FRAME, QX_DATA_NOT_AVAILABLE},
        {{}, CFG_MAILBOX, QX_SUCCESS},
        {LINK_UP, CFG_QMP_FRAME, QX_SUCCESS}, // any type is taken
        {ReceivedFrame({9}), CFG_QMP_FRAME, QX_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        if (!c.entry.empty())
            driver->PushMailbox(c.entry);
        Forget();
        LtvBuffer<100> rx{};
        EXPECT_EQ(QXReadMailbox(&rx.Record, sizeof(rx), c.wanted, 0), c.result);
        EXPECT_EQ(MailboxGets().size(), 1u);
        EXPECT_EQ(rx.Record.T, c.entry.empty() ? CFG_MAILBOX : c.entry[1]);
        EXPECT_EQ(driver->MailboxEntries(), 0u);
    }
}

// A read asks for the largest record its buffer holds: an odd capacity leaves its last byte
// alone, and a capacity that cannot hold a word record is refused before anything is sent.
TEST_F(MailboxReaderTest, TheCapacityBoundsTheRequestAndTheCopy) {
    ASSERT_EQ(QXConnect(), QX_SUCCESS);
    struct Case {
        unsigned capacity;
        int result;
        int l; // L of the request, -1: none sent
    } cases[] = {
        {0, QX_INVALID_PARAMETER, -1}, {1, QX_INVALID_PARAMETER, -1},
        {5, QX_INVALID_PARAMETER, -1}, {6, QX_DATA_NOT_AVAILABLE, 2},
        {7, QX_DATA_NOT_AVAILABLE, 2}, {41, QX_DATA_NOT_AVAILABLE, 19},
        {42, QX_SUCCESS, 20},          {200000, QX_SUCCESS, 4097},
    };
    // An entry of 40 value bytes: cut (and lost) for any smaller buffer.
    const std::vector<WORD> entry = RecordOf(CFG_QMP_FRAME, std::vector<BYTE>(38, 0x5A));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        driver->ClearMailbox();
        driver->PushMailbox(entry);
        Forget();
        std::vector<BYTE> buffer(c.capacity + 8, 0xC5);
        unsigned len = c.capacity;
        EXPECT_EQ(QXReceiveQMPData(reinterpret_cast<Ltv*>(buffer.data()), &len, 0), c.result);
        auto gets = MailboxGets();
        if (c.l < 0) {
            EXPECT_TRUE(gets.empty());
            EXPECT_EQ(ReturnOf("QXReadMailbox"), "capacity < MAILBOX_MIN_CAPACITY");
            EXPECT_EQ(len, 0u);
        } else {
            ASSERT_EQ(gets.size(), 1u);
            EXPECT_EQ(gets[0]->L(), c.l);
        }
        for (size_t i = c.capacity; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], 0xC5) << "byte " << i << " is beyond the capacity";
        }
        if (c.result == QX_SUCCESS) {
            EXPECT_EQ(len, 38u);
        }
    }
}

TEST_F(MailboxReaderTest, ReadsNeedAnOpenConnectionAndTheirArguments) {
    LtvBuffer<10> rx{};
    unsigned len = sizeof(rx);
    Ltv* rec = &rx.Record; // lambdas cannot capture a buffer with an open array
    EXPECT_EQ(QXReadMailbox(rec, sizeof(rx), CFG_MAILBOX, 1), QX_DATA_NOT_AVAILABLE);
    EXPECT_EQ(Wire(), ""); // no connection of its own
    struct Case {
        std::function<int()> call;
        const char* function;
        const char* condition;
    } cases[] = {
        {[&] { return QXReadMailbox(nullptr, 10, CFG_MAILBOX, 0); }, "QXReadMailbox", "rx == NULL"},
        {[&] { return QXReceiveXData(nullptr, &len, CFG_MAILBOX, 0); }, "QXReceiveXData",
         "rx == NULL"},
        {[&] { return QXReceiveXData(rec, nullptr, CFG_MAILBOX, 0); }, "QXReceiveXData",
         "rx_len == NULL"},
        {[&] { return QXReceiveScanData(nullptr, &len); }, "QXReceiveScanData", "buf == NULL"},
        {[&] { return QXReceiveScanData(rec, nullptr); }, "QXReceiveScanData", "len == NULL"},
        {[&] { return QXReceiveQMPData(nullptr, &len, 0); }, "QXReceiveQMPData", "buf == NULL"},
        {[&] { return QXReceiveQMPData(rec, nullptr, 0); }, "QXReceiveQMPData", "len == NULL"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), QX_INVALID_PARAMETER) << c.function;
        EXPECT_EQ(ReturnOf(c.function), c.condition);
    }
}

} // namespace
} // namespace qxtest
