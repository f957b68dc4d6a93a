// The frame sender and the raw receive exports with the receive mode, over the scripted driver.
#include "mailbox_fixture.h"

namespace qxtest {
namespace {

using DiagFramesTest = MailboxTest;

// Destination of the echo requests built in these tests.
const Mac PEER = {0x00, 0x60, 0x1D, 0x99, 0x99, 0x99};

// A null source or SNAP leaves that area zero, which is what makes the sender fill it in. The
// tests send the result as 80 bytes.
std::vector<BYTE> EchoRequest(const BYTE* source, const BYTE* snap) {
    std::vector<BYTE> f(QMP_ECHO_REQUEST_BYTES);
    QmpBuildEchoRequest(f.data(), PEER.data(), source, snap, 0x0102);
    return f;
}

// The length field counts what follows the 14-byte transmit header, so 80 bytes need 80 - 14 = 66
// = 0x0042. The whole size, 0x0050, is refused, and so is 79 with a field of 66, because 79 - 14
// is 65.
TEST_F(DiagFramesTest, TheLengthFieldMustMatchBeforeAnythingIsTouched) {
    ASSERT_EQ(QXConnect(), QX_SUCCESS);
    // This entry shows whether the drain ran: it must survive the refused sends and be gone after
    // the accepted one.
    driver->PushMailbox({2, CFG_LINK_STATUS, 1});
    struct Case {
        WORD field;
        unsigned size;
        int result;
    } cases[] = {
        {0x0050, 80, QX_INVALID_PARAMETER},
        {0x0042, 79, QX_INVALID_PARAMETER},
        {0x0000, 13, QX_INVALID_PARAMETER}, // shorter than the transmit header
        {0x0042, 80, QX_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<BYTE> f = EchoRequest(nullptr, nullptr);
        QmpSetLengthField(f.data(), c.field);
        // The copy is taken before the call because the sender may write into the caller's frame.
        // Source and SNAP are zero here, so filling them too early would show up as a difference.
        const std::vector<BYTE> sent = f;
        Forget();
        EXPECT_EQ(QXSendSet(f.data(), c.size), c.result);
        if (c.result != QX_SUCCESS) {
            EXPECT_EQ(ReturnOf("QXSendQMPData"),
                      "len - sizeof (QMP_TX_HEADER) != SwapBytes (buf->TXHeader.Length)");
            EXPECT_EQ(Wire(), "");
            EXPECT_EQ(f, sent) << "a refused frame is left as it was";
            EXPECT_EQ(driver->MailboxEntries(), 1u);
        } else {
            // The mailbox is drained first, so that the answer is not taken for an older entry.
            EXPECT_EQ(Wire(), "get FC01, get 0820, get 0820, frame 80");
            // The first get 0820 took the pushed entry and the second found the mailbox empty,
            // which ended the drain.
            EXPECT_EQ(driver->MailboxEntries(), 0u);
        }
    }
    EXPECT_EQ(QXSendSet(nullptr, 80), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "Val == NULL");
}

// A zero source address becomes the adapter's own and a zero SNAP area the protocol's header,
// in the caller's frame too; anything else in them is sent as it is.
TEST_F(DiagFramesTest, TheSenderFillsAZeroSourceAndAZeroSnapHeader) {
    ASSERT_EQ(QXConnect(), QX_SUCCESS);
    const BYTE mine[6] = {0x02, 0, 0, 0, 0, 0x01};
    const BYTE otherSnap[8] = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0x8E};
    // The adapter's address is read with get FC01 only in the rows without a source. The mailbox
    // is empty, so a single get 0820 ends the drain.
    struct Case {
        const BYTE* source;
        const BYTE* snap;
        const BYTE* sentSource;
        const BYTE* sentSnap;
        const char* wire;
    } cases[] = {
        {nullptr, nullptr, OWN_MAC.data(), QMP_OUI_SNAP, "get FC01, get 0820, frame 80"},
        {mine, nullptr, mine, QMP_OUI_SNAP, "get 0820, frame 80"},
        {nullptr, otherSnap, OWN_MAC.data(), otherSnap, "get FC01, get 0820, frame 80"},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> f = EchoRequest(c.source, c.snap);
        Forget();
        ASSERT_EQ(QXSendSet(f.data(), 80), QX_SUCCESS);
        EXPECT_EQ(Wire(), c.wire);
        std::vector<BYTE> want(80);
        QmpBuildEchoRequest(want.data(), PEER.data(), c.sentSource, c.sentSnap, 0x0102);
        ASSERT_EQ(Frames().size(), 1u);
        EXPECT_EQ(FrameOf(*Frames()[0]), want);
        EXPECT_EQ(Frames()[0]->T(), 0); // the frame type word of the request
        EXPECT_EQ(f, want);
    }
}

// Source and SNAP are both given, so the adapter's address need not be read and the drain is the
// first step that needs the connection.
TEST_F(DiagFramesTest, WithoutAConnectionTheMailboxCannotBeDrainedAndNothingIsSent) {
    std::vector<BYTE> f = EchoRequest(OWN_MAC.data(), QMP_OUI_SNAP);
    EXPECT_EQ(QXSendSet(f.data(), 80), QX_GENERAL_ERROR);
    EXPECT_EQ(ReturnOf("QXSendQMPData"), "QXEmptyMailbox () != QX_SUCCESS");
    EXPECT_EQ(Wire(), "");
}

TEST_F(DiagFramesTest, TheReceiveModeBlocksTrafficAndAnnouncesTheLargestLength) {
    ASSERT_EQ(QXConnect(), QX_SUCCESS);
    // No receive mode has been set, so the announced length RSize is still 0 and even a capacity
    // of 6 exceeds it.
    unsigned len = 6;
    LtvBuffer<10> rx{};
    EXPECT_EQ(QXReceiveGet(&rx.Record, &len), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "*Len > RSize");

    Forget();
    EXPECT_EQ(QXReceiveModeSet(4, 100), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "!INTERVAL (0, <=, Val, <=, 3)");
    EXPECT_EQ(QXReceiveModeSet(-1, 100), QX_INVALID_PARAMETER);
    EXPECT_EQ(Wire(), "");

    // A blocking mode sends action 11 before it writes the mode record. Mode 0 goes the other way
    // round: the record first, then action 12.
    EXPECT_EQ(QXReceiveModeSet(2, 1600), QX_SUCCESS);
    EXPECT_EQ(Wire(), "action 11, put 0863");
    // The leading 4 counts the words after it: the type, a 1, the mode and the announced length.
    EXPECT_EQ(driver->StoredRecord(CFG_CMD_KTL), (std::vector<WORD>{4, CFG_CMD_KTL, 1, 2, 1600}));
    EXPECT_EQ(RSize, 1600u);

    Forget();
    // 70000 does not fit the record's 16-bit word and is stored as 65535, where plain truncation
    // would give 4464.
    EXPECT_EQ(QXReceiveModeSet(0, 70000), QX_SUCCESS);
    EXPECT_EQ(Wire(), "put 0863, action 12");
    EXPECT_EQ(driver->StoredRecord(CFG_CMD_KTL), (std::vector<WORD>{4, CFG_CMD_KTL, 1, 0, 65535}));
    EXPECT_EQ(RSize, 1600u) << "mode 0 keeps the announced length";
}

// The scripted busy answer goes to the first request of each call. For mode 1 that is the block,
// so no record is written; for mode 0 it is the record, so action 12 is not sent. Neither failure
// may change RSize.
TEST_F(DiagFramesTest, AFailedBlockOrModeWriteIsAGeneralError) {
    ASSERT_EQ(QXConnect(), QX_SUCCESS);
    struct Case {
        int mode;
        const char* condition;
        const char* wire;
    } cases[] = {
        {1, "QXBlock () != QX_SUCCESS", "action 11"},
        {0, "QXReceiveModeSetX (Val, Size) != QX_SUCCESS", "put 0863"},
    };
    for (const Case& c : cases) {
        Forget();
        driver->Push(ScriptedAnswer::Result(UIL_ERR_BUSY));
        EXPECT_EQ(QXReceiveModeSet(c.mode, 500), QX_GENERAL_ERROR);
        EXPECT_EQ(LastCondition(), c.condition);
        EXPECT_EQ(Wire(), c.wire);
        EXPECT_EQ(RSize, 0u);
    }
}

TEST_F(DiagFramesTest, AReceiveTakesOneEntryOfAnyTypeWithoutWaiting) {
    ASSERT_EQ(QXConnect(), QX_SUCCESS);
    // This raises RSize to 2308. Without it the reads below would be refused for their capacity
    // before reaching the driver.
    ASSERT_EQ(QXReceiveModeSet(1, 2308), QX_SUCCESS);
    driver->PushMailbox({2, CFG_LINK_STATUS, 1});
    driver->PushMailbox(ReceivedFrame({1, 2, 3}), GetTickCount() + 10);
    LtvBuffer<200> rx{};
    // The length goes in as the buffer's capacity and comes back as the bytes of the value alone:
    // the link status record has one value word, so 2. An empty answer keeps the requested mailbox
    // type and gives 0.
    struct Step {
        int result;
        WORD type;
        unsigned len;
    } steps[] = {
        {QX_SUCCESS, CFG_LINK_STATUS, 2},
        {QX_DATA_NOT_AVAILABLE, CFG_MAILBOX, 0}, // the frame is not due yet: no waiting
    };
    for (const Step& s : steps) {
        Forget();
        unsigned len = sizeof(rx);
        EXPECT_EQ(QXReceiveGet(&rx.Record, &len), s.result);
        EXPECT_EQ(rx.Record.T, s.type);
        EXPECT_EQ(len, s.len);
        EXPECT_EQ(Wire(), "get 0820");
    }
    // A capacity too small for any record is refused even when the announced length allows it.
    unsigned len = 4;
    EXPECT_EQ(QXReceiveGet(&rx.Record, &len), QX_INVALID_PARAMETER);
    EXPECT_EQ(ReturnOf("QXReadMailbox"), "capacity < MAILBOX_MIN_CAPACITY");
}

} // namespace
} // namespace qxtest
