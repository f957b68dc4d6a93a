// The frame builder and parser on the global frames: what each setter stores, what each getter
// reads, and an echo request and its reply through them over the scripted driver.
#include "mailbox_fixture.h"

namespace qxtest {
namespace {

using FrameBuffersTest = MailboxTest;

// The station the frames are addressed to, and so the source of the scripted reply.
const Mac AP = {0x00, 0x60, 0x1D, 0xA1, 0xB2, 0xC3};

// Values outside a field's range are clamped, not wrapped: 300 becomes 0xFF in a byte, 70000
// becomes 0xFFFF in a word, and negatives become 0. The length is passed with its bytes exchanged:
// 0x4200 is stored as 00 42, which the frame reads as 66.
TEST_F(FrameBuffersTest, SettersNarrowTheirValuesIntoTheSendFrame) {
    struct Case {
        int(WINAPI* set)(int);
        int value;
        size_t offset;
        std::vector<BYTE> stored;
    } cases[] = {
        {QXXHeaderLengthSet, 0x4200, QMP_OFF_LENGTH, {0x00, 0x42}}, // stored low byte first
        {QXXHeaderLengthSet, 70000, QMP_OFF_LENGTH, {0xFF, 0xFF}},
        {QXXVersionSet, 300, QMP_OFF_VERSION, {0xFF}},
        {QXXVersionSet, 7, QMP_OFF_VERSION, {0x07}},
        {QXXTypeSet, -5, QMP_OFF_TYPE, {0x00}},
        {QXXIDSet, -1, QMP_OFF_ID, {0x00, 0x00}},
        {QXXIDSet, 0x1234, QMP_OFF_ID, {0x34, 0x12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The 0xAB filling exposes a setter that writes too much. The bytes on both sides of the
        // field are checked, so every offset in the table must be above 0.
        memset(FrameSendBytes(), 0xAB, QMP_SEND_FRAME_BYTES);
        EXPECT_EQ(c.set(c.value), QX_SUCCESS);
        EXPECT_EQ(std::vector<BYTE>(FrameSendBytes() + c.offset,
                                    FrameSendBytes() + c.offset + c.stored.size()),
                  c.stored);
        EXPECT_EQ(FrameSendBytes()[c.offset + c.stored.size()], 0xAB);
        EXPECT_EQ(FrameSendBytes()[c.offset - 1], 0xAB);
    }
    EXPECT_EQ(QXXInitSendData(), QX_SUCCESS);
    EXPECT_EQ(std::vector<BYTE>(FrameSendBytes(), FrameSendBytes() + QMP_SEND_FRAME_BYTES),
              std::vector<BYTE>(QMP_SEND_FRAME_BYTES, 0));
}

// A size above the send frame's 2258 bytes is cut before the length field is compared. 0xC408 is
// stored as 08 C4, that is 2244, which fits the cut size. 0x4200 describes 66 + 14 = 80 bytes, so
// it passes only with size 80.
TEST_F(FrameBuffersTest, SendDataSendsAtMostTheWholeSendFrame) {
    ASSERT_EQ(QXConnect(), QX_SUCCESS);
    struct Case {
        int lengthField; // as the caller passes it: its two bytes exchanged
        unsigned size;
        int result;
        int sent; // bytes of the frame request, -1: none
    } cases[] = {
        {0xC408, 5000, QX_SUCCESS, 2258},         // 2244 = 2258 - 14
        {0x4200, 5000, QX_INVALID_PARAMETER, -1}, // cut to 2258, which 66 does not describe
        {0x4200, 80, QX_SUCCESS, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Clearing the frame keeps one case's fields out of the next.
        QXXInitSendData();
        QXXHeaderDestAddrSet(AP.data());
        QXXHeaderSrcAddrSet(OWN_MAC.data());
        QXXHeaderLengthSet(c.lengthField);
        Forget();
        EXPECT_EQ(QXXSendData(c.size), c.result);
        auto frames = Frames();
        if (c.sent < 0) {
            EXPECT_TRUE(frames.empty());
        } else {
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0]->L(), c.sent);
        }
    }
}

// What a link test does with the raw exports: build an echo request, send it, and read the
// station's reply back field by field.
TEST_F(FrameBuffersTest, AnEchoRequestAndItsReplyThroughTheAccessors) {
    // The scripted station answers during the send, after the sender has drained the mailbox, so
    // the reply is not thrown away. It swaps the request's two addresses, copies its id and is due
    // 5 ms later.
    driver->OnFrame([this](const ScriptedRequest& r) {
        std::vector<BYTE> f = FrameOf(r);
        EchoReply reply = {Mac(f.begin() + 6, f.begin() + 12), Mac(f.begin(), f.begin() + 6),
                           "Estacion-7"};
        reply.Id = QmpId(f.data());
        driver->PushMailbox(ReceivedFrame(EchoReplyFrame(reply), {0x2F, 0x61, 110, 0x03}),
                            r.Tick + 5);
    });
    ASSERT_EQ(QXConnect(), QX_SUCCESS);
    // Until a mode announces a length, a receive is refused for its capacity.
    ASSERT_EQ(QXReceiveModeSet(3, QMP_RECEIVE_RECORD_BYTES), QX_SUCCESS);
    QXXInitSendData();
    // Source and SNAP stay zero on purpose; the sender fills them, as the expected frame below
    // shows.
    QXXHeaderDestAddrSet(AP.data());
    QXXHeaderLengthSet(0x4200);
    QXXTypeSet(QMP_TYPE_ECHO_REQUEST);
    QXXIDSet(0x0203);
    // The payload is written straight into the buffer and must equal the pattern
    // QmpBuildEchoRequest produces: 0, 1, 2 and so on.
    for (size_t i = 0; i < QMP_ECHO_PATTERN_BYTES; ++i)
        FrameSendBytes()[QMP_OFF_PAYLOAD + i] = static_cast<BYTE>(i);
    ASSERT_EQ(QXXSendData(80), QX_SUCCESS);
    std::vector<BYTE> want(80);
    QmpBuildEchoRequest(want.data(), AP.data(), OWN_MAC.data(), QMP_OUI_SNAP, 0x0203);
    ASSERT_EQ(Frames().size(), 1u);
    EXPECT_EQ(FrameOf(*Frames()[0]), want);

    // A receive does not wait for an entry that is not yet due, so the reply's 5 ms must pass
    // first.
    Sleep(10);
    QXXInitReceiveData();
    unsigned size = 5000;
    ASSERT_EQ(QXXReceiveData(&size), QX_SUCCESS);
    EXPECT_EQ(size, QMP_REC_DESCRIPTOR_BYTES + QMP_ECHO_RESPONSE_BYTES);
    // The record starts with its length word, so the type is at byte 2, low byte first.
    EXPECT_EQ(LeRead16(FrameReceiveBytes() + 2), CFG_QMP_FRAME);

    // The first four values come from the descriptor pushed with the reply, the others from the
    // reply frame itself. The length again has its bytes exchanged: 0x3200 stands for 50.
    struct Field {
        int(WINAPI* get)(int*);
        int value;
    } fields[] = {
        {QXXRXHeaderSilenceGet, 0x2F},
        {QXXRXHeaderSignalGet, 0x61},
        {QXXRXHeaderRateGet, 110},
        {QXXRXHeaderRxFlowGet, 0x03},
        {QXXHeaderLengthGet, 0x3200},
        {QXXVersionGet, 0},
        {QXXTypeGet, 1},
        {QXXIDGet, 0x0203},
        {QXXSignalGet, 0x70},
        {QXXSilenceGet, 0x31},
        {QXXRxFlowGet, 0x05},
        {QXXRateGet, 20},
        {QXXInfoGet, 0xBEEF},
    };
    const size_t logSize = Log().size();
    for (const Field& f : fields) {
        // None of the expected values is -1, so a getter that stores nothing is noticed.
        int v = -1;
        EXPECT_EQ(f.get(&v), QX_SUCCESS);
        EXPECT_EQ(v, f.value);
    }
    BYTE dest[6], src[6];
    EXPECT_EQ(QXXHeaderDestAddrGet(dest), QX_SUCCESS);
    EXPECT_EQ(QXXHeaderSrcAddrGet(src), QX_SUCCESS);
    EXPECT_EQ(Mac(dest, dest + 6), OWN_MAC);
    EXPECT_EQ(Mac(src, src + 6), AP);
    char name[40];
    // The getter copies the whole 32-byte name field, ten characters and 22 zeros, and must leave
    // the last eight '#' alone.
    memset(name, '#', sizeof(name));
    unsigned nameSize = 40;
    EXPECT_EQ(QXXNameGet(name, &nameSize), QX_SUCCESS);
    EXPECT_EQ(nameSize, 32u);
    EXPECT_EQ(std::string(name, 40), "Estacion-7" + std::string(22, '\0') + "########");
    EXPECT_EQ(Log().size(), logSize) << "the accessors write no trace";

    // The receive record's capacity is its 2308 bytes whatever the caller says.
    Forget();
    size = 4000;
    EXPECT_EQ(QXXReceiveData(&size), QX_DATA_NOT_AVAILABLE);
    ASSERT_EQ(MailboxGets().size(), 1u);
    // The request's length word counts the words after itself: 2308 / 2 - 1 = 1153.
    EXPECT_EQ(MailboxGets()[0]->L(), 1153);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(QXReceiveModeSet(0, 0), QX_SUCCESS);
}

} // namespace
} // namespace qxtest
