// The request channel server through NDIS, with the real transport and the emulated card
// behind it: connections, the records the driver answers or keeps, bounds of the block, and
// the actions.
#include "miniport_fixture.h"
#include "wlan.h"

#include "qx_settings.h"

namespace {

using namespace minitest;

// Sends request blocks through the NDIS query path and checks both the answer and its side effects
// on the adapter, the shadow and the emulated card. A caller connects first, and the handle it
// gets goes into each later block until it disconnects. Gets are answered by the driver or by the
// card; puts take effect at once or wait in the driver until an apply or reset action. Tests of
// the bounds send raw buffers with guard bytes instead of whole blocks, so that a write past the
// given length shows.
class ServerTest : public MiniportTest {};

TEST_F(ServerTest, StartsTheCardAndAnswersItsOwnRecords) {
    Start();
    EXPECT_EQ(Adapter()->HardwareStatus, HW_READY);
    ULONG h = Connect();
    ASSERT_NE(h, 0u);
    // The handle must not be the low 32 bits of a driver pointer, which would show callers a
    // kernel address.
    EXPECT_NE(h, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(Adapter()->Ktl)));

    UilRequest r{};
    ASSERT_EQ(Get(h, CFG_DRV_INFO, 15, &r), UIL_SUCCESS);
    // L counts the type word along with the value, so 15 stands for the type and 14 value words.
    // The same holds for the 5 and 4 in the requests below.
    EXPECT_EQ(r.Record.L, 15);
    EXPECT_EQ(r.Record.T, CFG_DRV_INFO);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.Record.Value)), QX_DRIVER_NAME);
    // The version packed into one word: high byte 7, low byte 0x56, which is 86. The identity
    // record below gives the same 7 and 86 as separate words.
    EXPECT_EQ(r.Record.Value[4], 0x0756);
    EXPECT_EQ(r.Record.Value[8], 64);      // the interface block's word after connect
    EXPECT_EQ(r.Record.Value[9], 0xFFFF);  // no interrupt
    EXPECT_EQ(r.Record.Value[10], 0xC000); // present, radio on

    ASSERT_EQ(Get(h, CFG_DRV_IDENTITY, 5, &r), UIL_SUCCESS);
    EXPECT_EQ((std::vector<USHORT>{r.Record.Value, r.Record.Value + 4}),
              (std::vector<USHORT>{51, QX_VARIANT, 7, 86}));
    // A record of the card's: its own address.
    ASSERT_EQ(Get(h, CFG_CNF_OWN_MAC_ADDR, 4, &r), UIL_SUCCESS);
    EXPECT_EQ(r.Record.L, 4);
    EXPECT_EQ(r.Record.Value[0], 0x7A02);
    EXPECT_EQ(Disconnect(h), UIL_SUCCESS);
}

} // namespace

namespace {

using namespace minitest;

class ChannelTest : public MiniportTest {
protected:
    // The base set-up has to run first, as it prepares the fixture the registry value is written
    // for.
    void SetUp() override {
        MiniportTest::SetUp();
        SetDword("DLT", 0); // the card keeps the firmware it has: quicker starts
    }
};

// A second connect is refused with handle 0 and does not disturb the holder. Every other function
// is checked against the handle before it does anything, and the handle stays the same across
// connections of one adapter.
TEST_F(ChannelTest, OneHolderAtATimeAndRequestsNeedItsHandle) {
    Start();
    ULONG h = Connect();
    ASSERT_NE(h, 0u);
    UilRequest second = Block(UIL_FUN_CONNECT, 2, 0, 0);
    Send(second);
    EXPECT_EQ(second.Result, UIL_ERR_IN_USE);
    EXPECT_EQ(second.Handle, 0u);
    EXPECT_EQ(Get(h, CFG_DRV_IDENTITY, 5), UIL_SUCCESS); // the first keeps working

    for (USHORT function : {UIL_FUN_DISCONNECT, UIL_FUN_ACTION, UIL_FUN_SEND_DIAG_MSG,
                            UIL_FUN_GET_INFO, UIL_FUN_PUT_INFO}) {
        SCOPED_TRACE(function);
        // Flipping one bit gives a handle that is not 0 but still wrong, so the refusal cannot
        // come from a mere test for 0.
        UilRequest r = Block(function, 2, CFG_CNF_OWN_CHANNEL, h ^ 0x10);
        r.Record.Value[0] = 5;
        Send(r);
        EXPECT_EQ(r.Result, UIL_ERR_WRONG_IFB);
    }
    // The refused put carried channel 5; the shadow still holding 0 shows that it was turned away
    // before anything was stored.
    EXPECT_EQ(Adapter()->Shadow.OwnChannel.Value[0], 0);

    EXPECT_EQ(Disconnect(h), UIL_SUCCESS);
    EXPECT_EQ(Connect(), h); // the handle names the adapter, not the connection
}

// A holder loses the channel after 10000 ms without a request. Twelve polls one second apart pass
// that limit in total, yet each one restarts the time, so the holder keeps its place.
TEST_F(ChannelTest, AQuietHolderIsTakenOverAndAPollingOneIsNot) {
    Start();
    ULONG h = Connect();
    ASSERT_NE(h, 0u);
    for (int i = 0; i < 12; ++i) {
        SleepMs(1000);
        ASSERT_EQ(Get(h, CFG_DRV_INFO, 15), UIL_SUCCESS);
    }
    EXPECT_EQ(Connect(), 0u);
    // The last poll was 9900 ms ago, just short of the limit. The refused connect itself does not
    // restart the time, since another 100 ms is enough for the takeover.
    SleepMs(9900);
    EXPECT_EQ(Connect(), 0u);
    SleepMs(100);
    EXPECT_EQ(Connect(), h);
}

// A block in a buffer of `length` bytes, with guard bytes behind it.
struct Guarded {
    // 4200 words are 8400 bytes, more than the largest length used, 8204, so there is always some
    // guard left to check.
    std::vector<USHORT> words = std::vector<USHORT>(4200, 0xEEEE);
    UCHAR* Bytes() { return reinterpret_cast<UCHAR*>(words.data()); }
    bool GuardIntact(ULONG length) {
        for (size_t i = length; i < words.size() * 2; ++i)
            if (Bytes()[i] != 0xEE)
                return false;
        return true;
    }
};

// A word record needs 8 + 2 + 2 * L bytes: L 6 needs 22, so 21 is refused and 22 is served. Below
// 12 bytes the fixed words themselves are incomplete, and 12 is reported. The diagnostic message
// counts L in bytes, giving 12 + 9 = 21. With L 0xFFFF the sum is 131080, which does not fit 16
// bits and would look small if it were cut.
TEST_F(ChannelTest, ABlockIsServedOnlyWhenTheBufferHoldsAllOfIt) {
    Start();
    ULONG h = Connect();
    struct Case {
        ULONG length;
        USHORT function, l, t;
        NDIS_STATUS status;
        ULONG needed;
    } cases[] = {
        {11, UIL_FUN_GET_INFO, 5, CFG_DRV_IDENTITY, NDIS_STATUS_INVALID_LENGTH, 12},
        {13, UIL_FUN_CONNECT, 2, 0, NDIS_STATUS_INVALID_LENGTH, 14},
        {21, UIL_FUN_GET_INFO, 6, CFG_DRV_IDENTITY, NDIS_STATUS_INVALID_LENGTH, 22},
        {22, UIL_FUN_GET_INFO, 6, CFG_DRV_IDENTITY, NDIS_STATUS_SUCCESS, 0},
        {20, UIL_FUN_SEND_DIAG_MSG, 9, 0, NDIS_STATUS_INVALID_LENGTH, 21},
        {100, UIL_FUN_PUT_INFO, 0xFFFF, CFG_CNF_OWN_CHANNEL, NDIS_STATUS_INVALID_LENGTH,
         8 + 2 * 0xFFFFu + 2},
        {8204, UIL_FUN_GET_INFO, 4097, CFG_DRV_IDENTITY, NDIS_STATUS_SUCCESS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " L " << c.l);
        Guarded g;
        UilRequest r = Block(c.function, c.l, c.t, h);
        // Only as much of the block as the stated length covers is copied in; copying more would
        // overwrite the guard bytes before the driver runs.
        memcpy(g.Bytes(), &r, c.length < sizeof(r) ? c.length : sizeof(r));
        qxndis::RequestResult result =
            qxndis::Query(adapter_, OID_UIL_REQUEST, g.Bytes(), c.length);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.needed, c.needed);
        EXPECT_LE(result.bytes, c.length);
        EXPECT_TRUE(g.GuardIntact(c.length));
    }
}

// A get with L 0 asks for the whole record, and an L beyond the record is cut to its real size:
// 300 becomes 218. A short buffer limits the answer further, so 40 bytes yield L 14 and 10 + 28 =
// 38 bytes written. The driver information differs in that its L word says 15 even when less was
// asked for or fits.
TEST_F(ChannelTest, RecordsTheDriverAnswersStayInsideTheBlock) {
    Start();
    ULONG h = Connect();
    struct Case {
        USHORT type, l;
        ULONG length;
        USHORT answerL; // the L word of the answer
        ULONG written;
    } cases[] = {
        {CFG_IFB, 0, 8204, 218, 10 + 436},
        {CFG_IFB, 10, 8204, 10, 10 + 20},
        {CFG_IFB, 300, 8204, 218, 10 + 436},
        {CFG_IFB, 0, 40, 14, 10 + 28}, // as many words as the buffer holds
        {CFG_DRV_INFO, 4, 8204, 15, 10 + 8},
        {CFG_DRV_INFO, 0, 8204, 15, 10 + 32},
        {CFG_DRV_INFO, 0, 16, 15, 16},
        {CFG_AP_MODE, 2, 8204, 2, 10 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.type << std::dec << " L " << c.l << " length " << c.length);
        Guarded g;
        UilRequest r = Block(UIL_FUN_GET_INFO, c.l, c.type, h);
        memcpy(g.Bytes(), &r, c.length < sizeof(r) ? c.length : sizeof(r));
        qxndis::RequestResult result =
            qxndis::Query(adapter_, OID_UIL_REQUEST, g.Bytes(), c.length);
        ASSERT_EQ(result.status, NDIS_STATUS_SUCCESS);
        // The answer is read by byte offset, the result at 4 and L at 8, because a short buffer
        // does not hold a whole request structure.
        EXPECT_EQ(LeRead16(g.Bytes() + 4), UIL_SUCCESS);
        EXPECT_EQ(LeRead16(g.Bytes() + 8), c.answerL);
        EXPECT_EQ(result.bytes, c.written);
        EXPECT_TRUE(g.GuardIntact(c.length));
    }
    // The short driver information: its first four words, the rest of the block as it was.
    UilRequest r{};
    r = Block(UIL_FUN_GET_INFO, 4, CFG_DRV_INFO, h);
    // A marker in the third value word: it must survive, as a request with L 4 may not touch the
    // block that far.
    r.Record.Value[2] = 0x1234;
    Send(r);
    EXPECT_EQ(r.Record.Value[0], 'Q' | 'X' << 8);
    EXPECT_EQ(r.Record.Value[1], 'Z' | 'E' << 8);
    EXPECT_EQ(r.Record.Value[2], 0x1234);
    // The interface block dump carries no keys.
    ASSERT_EQ(Get(h, CFG_IFB, 218, &r), UIL_SUCCESS);
    for (size_t i = offsetof(IFB, MichaelKeys); i < offsetof(IFB, MichaelKeys) + 64; ++i)
        EXPECT_EQ(reinterpret_cast<const UCHAR*>(r.Record.Value)[i], 0);
}

TEST_F(ChannelTest, StationIdentityComesFromTheDriverWhileTheRadioIsOff) {
    SetDword("DriverEnable", 0);
    Start();
    EXPECT_EQ(Adapter()->HardwareStatus, HW_NOT_READY);
    EXPECT_FALSE(card_->PortEnabled());
    ULONG h = Connect();
    UsbTransportState before{}, after{};
    // The transport's message counter tells who answered. It stays the same while the driver
    // answers from what it keeps, and it must grow once the card is asked again.
    UsbQueryTransportState(Adapter()->Usb, &before);
    UilRequest r{};
    ASSERT_EQ(Get(h, CFG_STA_IDENTITY, 5, &r), UIL_SUCCESS);
    UsbQueryTransportState(Adapter()->Usb, &after);
    EXPECT_EQ(after.Counters.MessagesSent, before.Counters.MessagesSent);
    EXPECT_EQ((std::vector<uint16_t>{r.Record.Value, r.Record.Value + 4}),
              CardRecord(CFG_STA_IDENTITY));

    // The radio switched on at a reset: the card answers again.
    ASSERT_EQ(Put(h, CFG_RADIO_STATUS, {1}), UIL_SUCCESS);
    // The put alone only stores the new switch position; the reset is what starts the card with
    // the radio on.
    ASSERT_EQ(Action(h, UIL_ACT_RESET), UIL_SUCCESS);
    EXPECT_EQ(Adapter()->HardwareStatus, HW_READY);
    EXPECT_TRUE(card_->PortEnabled());
    UsbQueryTransportState(Adapter()->Usb, &before);
    ASSERT_EQ(Get(h, CFG_STA_IDENTITY, 5, &r), UIL_SUCCESS);
    UsbQueryTransportState(Adapter()->Usb, &after);
    EXPECT_GT(after.Counters.MessagesSent, before.Counters.MessagesSent);
}

// Two kinds of put are compared. The threshold goes to the card at once, while the port type and
// the radio switch are kept until the apply action restarts the card with them. Switching the
// radio off is a successful apply that leaves the adapter not ready.
TEST_F(ChannelTest, PortTypeAndRadioPutsReachTheCardOnlyAtApply) {
    Start();
    ULONG h = Connect();
    ASSERT_EQ(CardRecord(CFG_CNF_PORT_TYPE), (std::vector<uint16_t>{1}));
    ASSERT_EQ(Put(h, CFG_CNF_PORT_TYPE, {3}), UIL_SUCCESS);
    ASSERT_EQ(Put(h, CFG_CNF_RTS_THRESHOLD, {1000}), UIL_SUCCESS);
    EXPECT_EQ(CardRecord(CFG_CNF_PORT_TYPE), (std::vector<uint16_t>{1}));
    EXPECT_EQ(CardRecord(CFG_CNF_RTS_THRESHOLD), (std::vector<uint16_t>{1000})); // at once
    ASSERT_EQ(Action(h, UIL_ACT_APPLY), UIL_SUCCESS);
    EXPECT_EQ(CardRecord(CFG_CNF_PORT_TYPE), (std::vector<uint16_t>{3}));
    EXPECT_EQ(Adapter()->HardwareStatus, HW_READY);

    ASSERT_EQ(Put(h, CFG_RADIO_STATUS, {0}), UIL_SUCCESS);
    EXPECT_TRUE(card_->PortEnabled());
    ASSERT_EQ(Action(h, UIL_ACT_APPLY), UIL_SUCCESS);
    EXPECT_FALSE(card_->PortEnabled());
    EXPECT_EQ(Adapter()->HardwareStatus, HW_NOT_READY);
}

TEST_F(ChannelTest, PutsLongerThanWhatTheDriverKeepsAreRefusedWhole) {
    Start();
    ULONG h = Connect();
    // This is a copy, not a reference, so the comparison at the end sees any change the refused
    // puts made to the shadow.
    const auto before = Adapter()->Shadow;
    struct Case {
        // The network name and the key text are each one word over what is accepted, 18 and 52.
        // The port type fails at the other end: L 1 covers only the type word and brings no value
        // at all.
        USHORT type, l;
    } cases[] = {
        {CFG_CNF_DESIRED_SSID, 19}, {CFG_CNF_OWN_NAME, 40}, {CFG_CNF_OWN_ATIM_WINDOW, 3},
        {CFG_RADIO_STATUS, 3},      {CFG_CNF_PORT_TYPE, 1}, {CFG_ENCRYPTION_TEXT, 53},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type);
        UilRequest r = Block(UIL_FUN_PUT_INFO, c.l, c.type, h);
        // All the words are filled with a value that is not zero, so that a put copied in part
        // before its refusal would show in the shadow.
        for (int i = 0; i < 60; ++i)
            r.Record.Value[i] = 0x4141;
        Send(r);
        EXPECT_EQ(r.Result, UIL_ERR_LEN);
    }
    EXPECT_EQ(memcmp(&before, &Adapter()->Shadow, sizeof(before)), 0);
}

TEST_F(ChannelTest, AKeyTextIsKeptOnlyWhenItIsTheTextOfAKeyRecord) {
    Start();
    ULONG h = Connect();
    KeyRecord key = KeyRecordEmpty();
    key.Enabled = 1;
    key.TxKeyIndex = 1;
    key.Keys[1].Count = 5;
    memcpy(key.Keys[1].Bytes, "abcde", 5);
    char text[KEY_TEXT_LENGTH + 1];
    ASSERT_EQ(KeyTextEncode(key, text, sizeof(text)), KEY_TEXT_LENGTH);
    auto put = [&](const char* t) {
        // L 52 is the type word and 51 words of text, thus 102 characters without a terminator.
        UilRequest r = Block(UIL_FUN_PUT_INFO, 52, CFG_ENCRYPTION_TEXT, h);
        memcpy(r.Record.Value, t, KEY_TEXT_LENGTH);
        Send(r);
        return r.Result;
    };
    std::string garbage(KEY_TEXT_LENGTH, 'A');
    // The garbage has the right length, so it can only be refused for its form. The encryption
    // status staying at 1 shows that nothing was taken over.
    EXPECT_EQ(put(garbage.c_str()), UIL_FAILURE);
    EXPECT_EQ(Adapter()->Wlan->EncryptionStatus, 1);
    EXPECT_EQ(put(text), UIL_SUCCESS);
    EXPECT_EQ(Adapter()->Wlan->EncryptionStatus, 0);
    // The accepted text is only kept so far. The card may have no encryption record or one saying
    // 0, but it must not be encrypting before the apply.
    EXPECT_TRUE(CardRecord(CFG_CNF_ENCRYPTION).empty() ||
                CardRecord(CFG_CNF_ENCRYPTION) == std::vector<uint16_t>{0});
    ASSERT_EQ(Action(h, UIL_ACT_APPLY), UIL_SUCCESS);
    EXPECT_EQ(CardRecord(CFG_CNF_ENCRYPTION), (std::vector<uint16_t>{1}));
    EXPECT_EQ(CardRecord(CFG_CNF_TX_KEY_ID), (std::vector<uint16_t>{1}));
    std::vector<uint16_t> keys = CardRecord(CFG_CNF_DEFAULT_KEYS);
    // Four keys of 8 words each, so key 1 begins at word 8. Each starts with its byte count,
    // followed by the key's bytes, two to a word with the first in the low byte.
    ASSERT_EQ(keys.size(), 32u);
    EXPECT_EQ(keys[8], 5);              // key 1's byte count
    EXPECT_EQ(keys[9], 'a' | 'b' << 8); // and its first bytes
}

TEST_F(ChannelTest, BlockStopsCardStartsUntilUnblockOrAReset) {
    Start();
    ULONG h = Connect();
    ASSERT_EQ(Action(h, UIL_ACT_BLOCK), UIL_SUCCESS);
    EXPECT_TRUE(Adapter()->Blocked);
    ASSERT_EQ(Action(h, UIL_ACT_UNBLOCK), UIL_SUCCESS);
    EXPECT_FALSE(Adapter()->Blocked);
    // Blocked again on purpose, so that the reset below has a block to lift.
    ASSERT_EQ(Action(h, UIL_ACT_BLOCK), UIL_SUCCESS);
    // A reset with the radio on lifts the block and starts the card again.
    ASSERT_EQ(Action(h, UIL_ACT_RESET), UIL_SUCCESS);
    EXPECT_FALSE(Adapter()->Blocked);
    EXPECT_EQ(Adapter()->HardwareStatus, HW_READY);
    // Unknown actions and functions change nothing and succeed.
    EXPECT_EQ(Action(h, 77), UIL_SUCCESS);
    UilRequest r = Block(9, 2, 0, h);
    Send(r);
    EXPECT_EQ(r.Result, UIL_SUCCESS);
}

} // namespace
