// The control layer's records, writes, card control and range rule against a card without a bus.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>

#include "fake_card.h"
#include "ktl.h"
#include "qx_records.h"
#include "qx_settings.h"
#include "qx_status.h"

namespace {

using ktltest::FakeCard;

// The transport made from card_ carries a pointer to it, so the card has to stay in place for as
// long as ktl_ is used. Each test starts with an empty card and a newly initialised context.
class KtlTest : public ::testing::Test {
protected:
    void SetUp() override {
        KtlTransport t = card_.Transport();
        KtlInitialize(&ktl_, &t);
    }
    // Reads `type` with capacity `l`; the answer's words (L, type, value) come back.
    std::vector<USHORT> Get(USHORT type, USHORT l, int* result = nullptr) {
        // The buffer is zeroed first, so a word the layer did not write reads as 0 and not as
        // leftover stack contents.
        LtvBuffer<1600> b{};
        b.Record.L = l;
        b.Record.T = type;
        int r = KtlGetInfo(&ktl_, &b.Record);
        if (result != nullptr)
            *result = r;
        // L counts the type word and the value but not itself, so a record takes L + 1 words: an
        // answer with L = 5 comes back as six words, four of them value.
        return std::vector<USHORT>(b.Words, b.Words + 1 + (b.Record.L ? b.Record.L : 0));
    }
    // Writes a record either as the driver itself or, with channel set, through the entry that
    // refuses some types. The value has to fit the 64-word buffer; it is copied without a check.
    int Put(USHORT type, const std::vector<USHORT>& value, bool channel = false) {
        LtvBuffer<64> b{};
        b.Record.L = static_cast<USHORT>(value.size() + 1);
        b.Record.T = type;
        std::copy(value.begin(), value.end(), b.Record.Value);
        return channel ? KtlChannelPutInfo(&ktl_, &b.Record) : KtlPutInfo(&ktl_, &b.Record);
    }
    // Prepares a controller and a card that a start accepts, with the five card records that
    // KtlConnect caches in the IFB.
    void GiveCardIdentities() {
        ktltest::AddCompatibleController(&card_);
        card_.Records[0xFD09] = {0, 6, 1, 1, 1};
        card_.Records[0xFD02] = {21, 1, 4, 2};
        card_.Records[0xFD03] = {0, 3, 1, 1, 1};
        card_.Records[0xFD20] = {31, 2, 9, 18};
        card_.Records[0xFD21] = {0, 4, 1, 16, 16};
    }
    // Copies a structure out as 16-bit words so that a cached record can be compared whole, L and
    // type included; bytes should be even.
    std::vector<USHORT> Words(const void* p, size_t bytes) {
        std::vector<USHORT> w(bytes / 2);
        memcpy(w.data(), p, bytes);
        return w;
    }

    FakeCard card_;
    KtlContext ktl_;
};

// ---- records the layer answers itself --------------------------------------------------------

TEST_F(KtlTest, DriverKeptRecords) {
    ktltest::AddCompatibleController(&card_);
    KtlConnect(&ktl_, 0); // an IFB with its constants, without card traffic for a start
    // What the connect call itself sends is dropped, so the empty log expected after the loop
    // speaks for the reads alone.
    card_.Log.clear();
    struct Case {
        USHORT Type;
        USHORT LIn;
        USHORT LOut;
        int Result;
        std::vector<USHORT> First; // the first value words
    };
    // LIn is the capacity the caller offers and LOut the L that comes back. When the record does
    // not fit, the part that does is still delivered along with KTL_ERR_LEN: with L = 3, 0x0826
    // gives its first two value words.
    const Case cases[] = {
        {0x0826, 5, 5, KTL_SUCCESS, {51, QX_VARIANT, 7, 86}},
        {0x0826, 3, 3, KTL_ERR_LEN, {51, QX_VARIANT}},
        {0x0827, 63, 6, KTL_SUCCESS, {0, 5, 51, 8, 8}},
        {0x0828, 63, 12, KTL_SUCCESS, {1, 3, 1, 1, 2, 2, 1, 1, 0, 0, 0}},
        {0x0829, 63, 9, KTL_SUCCESS, {1, 4, 1, 16, 16, 0, 0, 0}},
        {0x082A, 63, 18, KTL_SUCCESS, {1, 6, 0, 0, 0, 1, 1, 2, 2, 1, 1, 3, 1, 1, 0, 0, 0}},
        {0x082B, 63, 9, KTL_SUCCESS, {1, 8, 1, 1, 1, 0, 0, 0}},
        {0x082C, 63, 20, KTL_SUCCESS, {8, 1, 0, 0x23, 0x1001, 1514, 0, 0, 0x100}},
        {0x0885, 63, 6, KTL_SUCCESS, {1, 26, 1, 1, 1}},
        {0x0886, 63, 9, KTL_SUCCESS, {1, 25, 1, 1, 1, 2, 1, 1}},
        {0x0880, 63, 5, KTL_SUCCESS, {87, 1, 1, 2}},
        {0x0883, 63, 6, KTL_SUCCESS, {0, 26, 1, 1, 1}},
        {0x0884, 4, 4, KTL_ERR_LEN, {1, 26, 1}},
        {0x0824, 219, 219, KTL_SUCCESS, {0, 0, 64, 10}},
        {0x0824, 10, 10, KTL_ERR_LEN, {0, 0, 64, 10}},
        {0x0820, 63, 1, KTL_SUCCESS, {}}, // empty ring: {1, 0x0820}
    };
    for (const Case& c : cases) {
        int r = -1;
        std::vector<USHORT> a = Get(c.Type, c.LIn, &r);
        SCOPED_TRACE(testing::Message() << std::hex << c.Type << " L " << std::dec << c.LIn);
        EXPECT_EQ(r, c.Result);
        EXPECT_EQ(a[0], c.LOut);
        EXPECT_EQ(a[1], c.Type);
        // Only the words listed in First are compared, so longer records such as 0x0824 are
        // checked at their start and by their length.
        EXPECT_EQ(std::vector<USHORT>(a.begin() + 2, a.begin() + 2 + c.First.size()), c.First);
    }
    EXPECT_TRUE(card_.Log.empty()) << "the driver's own records never reach the card";

    // The build information ends in the revision text.
    std::vector<USHORT> info = Get(0x082C, 63);
    // The text follows L, the type and nine value words. Its 19 characters and closing zero fill
    // ten words, which agrees with the L of 20 in the table: 1 + 9 + 10.
    std::string text(reinterpret_cast<const char*>(&info[2 + 9]));
    EXPECT_EQ(text, "KTL$Revision: 1.2 $");

    // L below 2: nothing read; a controller record it does not carry: the caller's stays.
    LtvBuffer<8> b{};
    b.Record.L = 1;
    b.Record.T = 0x0826;
    EXPECT_EQ(KtlGetInfo(&ktl_, &b.Record), KTL_ERR_LEN);
    EXPECT_EQ(b.Record.Value[0], 0);
    card_.ControllerList.clear();
    b.Record.L = 7;
    b.Record.T = 0x0880;
    b.Record.Value[0] = 0x1234;
    // Success alone does not tell the caller that a controller record was found: with an empty
    // list the call succeeds and leaves L and the value as they were.
    EXPECT_EQ(KtlGetInfo(&ktl_, &b.Record), KTL_SUCCESS);
    EXPECT_EQ(b.Record.L, 7);
    EXPECT_EQ(b.Record.Value[0], 0x1234);
}

TEST_F(KtlTest, CardRecordsGoToTheCardAndThePdaReadCarriesItsLength) {
    card_.Records[0xFD20] = {31, 2, 9, 18};
    card_.Records[0x0800] = {3, 1, 7, 7};
    int r = -1;
    EXPECT_EQ(Get(0xFD20, 5, &r), (std::vector<USHORT>{5, 0xFD20, 31, 2, 9, 18}));
    EXPECT_EQ(r, KTL_SUCCESS);
    Get(0xFD20, 3, &r);
    EXPECT_EQ(r, KTL_ERR_LEN);
    // The result is not looked at here; the read is made for the request it leaves in the log.
    Get(0x0800, 999);
    ASSERT_EQ(card_.Log.size(), 3u);
    EXPECT_TRUE(card_.Log[0].Value.empty());
    // A read of 0x0800 sends three value words, the middle one being the words wanted without the
    // type: 999 - 1 = 998. Log entry 2 is this read, after the two of 0xFD20.
    EXPECT_EQ(card_.Log[2].Value, (std::vector<USHORT>{0, 998, 0}));
    // Reads are clamped to 1514 words.
    Get(0x0800, 1600);
    EXPECT_EQ(card_.Log[3].Value, (std::vector<USHORT>{0, 1513, 0}));
}

// Dumps never carry key material or the handles of the driver's buffers.
TEST_F(KtlTest, InterfaceBlockAndTalliesDumpsCarryNoKeysOrAddresses) {
    GiveCardIdentities();
    ASSERT_EQ(KtlConnect(&ktl_, KTL_IO_BASE_USB), KTL_SUCCESS);
    // Ring and frame list are registered so that both handles are set in the IFB; otherwise
    // finding zeros in the dumps would prove nothing.
    USHORT ring[64];
    KtlRegisterMailbox(&ktl_, ring, 64);
    KtlInfoFrameDescriptor list[] = {{174, 0xF102, ring}, {0, 0, nullptr}};
    KtlRegisterInfoFrames(&ktl_, list, 2);
    std::vector<USHORT> key(21, 0);
    // The top bit makes this the transmit key and the low bits name slot 1, hence the selector 8 *
    // 1 + 1 = 9 expected in the dump.
    key[0] = 0x8001;
    // Words 13 to 20 are the 16 bytes that end up in MichaelKeys; a nonzero pattern is needed for
    // the comparison with zeros to mean something.
    for (int i = 13; i <= 20; ++i)
        key[i] = 0xA5A5;
    ASSERT_EQ(Put(CFG_CNF_TKIP_KEY, key), KTL_SUCCESS);
    const USHORT counts[3] = {5, 6, 7};
    KtlAddTallies(&ktl_, counts, 3);
    // Confirms that the live block really holds a handle, so the zero seen in the dump comes from
    // the dump and not from a failed registration.
    ASSERT_NE(ktl_.Ifb.RingHandle, 0u);

    std::vector<USHORT> dump = Get(0x0824, 219);
    ASSERT_EQ(dump.size(), 220u);
    // The 218 value words are copied over an IFB so that fields can be checked by name. Only keys
    // and handles are blanked; the selector, RingWords and the tallies keep their values.
    IFB seen;
    memcpy(&seen, &dump[2], sizeof(seen));
    EXPECT_EQ(seen.IoBase, KTL_IO_BASE_USB);
    EXPECT_EQ(seen.Magic, KTL_IFB_MAGIC);
    EXPECT_EQ(seen.Word40000, 0x40000u);
    EXPECT_EQ(seen.Tallies[2], 7u);
    EXPECT_EQ(seen.TxKeySelector, 9);
    EXPECT_EQ(seen.RingHandle, 0u);
    EXPECT_EQ(seen.FrameListHandle, 0u);
    EXPECT_EQ(seen.RingWords, 64);
    EXPECT_EQ(seen.StaIdentity.Major, 9);
    const UCHAR zeros[sizeof(seen.MichaelKeys)] = {};
    EXPECT_EQ(memcmp(seen.MichaelKeys, zeros, sizeof(zeros)), 0);

    card_.Log.clear();
    std::vector<USHORT> tallies = Get(CFG_TALLIES, 66);
    ASSERT_EQ(tallies[0], 66);
    // Each tally takes two words, low word first, so tally 2 starts four words into the value.
    EXPECT_EQ(tallies[2 + 4], 7); // tally 2, low word
    // The tallies record starts at byte 8 of the IFB, so a field's place in the value is its
    // offset less 8, divided by 2. A field moved within the IFB moves here too.
    EXPECT_EQ(tallies[2 + (offsetof(IFB, RingHandle) - 8) / 2], 0);
    EXPECT_EQ(tallies[2 + (offsetof(IFB, FrameListHandle) - 8) / 2], 0);
    EXPECT_EQ(tallies[2 + 64], KTL_IFB_MAGIC);
    // Reading the tallies also sends the card the same command as KtlAction with 5; the answer
    // itself comes from the IFB.
    EXPECT_EQ(card_.Commands(), (std::vector<std::vector<USHORT>>{{17, 0xF100, 0x3FFF}}));
}

// ---- writes ----------------------------------------------------------------------------------

TEST_F(KtlTest, ChannelMayNotRegisterBuffersOrLoadCode) {
    USHORT ring[64];
    // A ring is registered beforehand to show that refused writes leave it as it was.
    KtlRegisterMailbox(&ktl_, ring, 64);
    struct Case {
        USHORT Type;
        std::vector<USHORT> Value;
    };
    // Even the all-zero ring record, which the driver may use to drop its ring, is refused here,
    // as it would take the ring away from the driver.
    const Case refused[] = {
        {CFG_MAILBOX_RING, {0x5678, 0x1234, 1024}},
        {CFG_MAILBOX_RING, {0, 0, 0}},
        {CFG_INFO_FRAME_LIST, {0x5678, 0x1234}},
        {0x0850, {}},
        {CFG_DOWNLOAD_START_ADDRESS, {0, 0x0F}},
        {CFG_DOWNLOAD_DATA, {1, 2, 3}},
        {CFG_DOWNLOAD_END, {}},
        {0x0857, {}},
    };
    for (const Case& c : refused)
        EXPECT_EQ(Put(c.Type, c.Value, true), KTL_ERR_REFUSED) << std::hex << c.Type;
    EXPECT_TRUE(card_.Log.empty());
    EXPECT_EQ(ktl_.Ring, ring);
    EXPECT_EQ(ktl_.Ifb.RingWords, 64);

    // Other records pass, and the driver itself cannot name a buffer by address either.
    EXPECT_EQ(Put(CFG_CNF_OWN_CHANNEL, {3}, true), KTL_SUCCESS);
    EXPECT_EQ(card_.Records[CFG_CNF_OWN_CHANNEL], (std::vector<USHORT>{3}));
    EXPECT_EQ(Put(CFG_MAILBOX_RING, {0x5678, 0x1234, 1024}), KTL_ERR_REFUSED);
    EXPECT_EQ(ktl_.Ring, ring);
    // Through KtlPutInfo the ring record is accepted with all words zero, and it clears both the
    // pointer and the handle.
    EXPECT_EQ(Put(CFG_MAILBOX_RING, {0, 0, 0}), KTL_SUCCESS);
    EXPECT_EQ(ktl_.Ring, nullptr);
    EXPECT_EQ(ktl_.Ifb.RingHandle, 0u);
}

TEST_F(KtlTest, KeysAndReceiveModeAreKept) {
    std::vector<USHORT> key(21, 0);
    key[0] = 0x8002; // slot 2, transmit key
    // Two key bytes go into a word, the lower one first: i = 1 gives 0x0302. The stored key then
    // counts from 0 to 15, which shows a swapped byte at once.
    for (int i = 0; i < 8; ++i)
        key[13 + i] = static_cast<USHORT>((2 * i + 1) << 8 | (2 * i));
    ASSERT_EQ(Put(CFG_CNF_TKIP_KEY, key), KTL_SUCCESS);
    EXPECT_EQ(ktl_.Ifb.TxKeySelector, 17);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(ktl_.Ifb.MichaelKeys[2][i], i);
    EXPECT_EQ(card_.Records[CFG_CNF_TKIP_KEY], key) << "the card gets the key too";

    // A key without the top bit is stored for receiving and must not move the transmit selector
    // away from slot 2.
    key[0] = 0x0001; // slot 1, receive only
    Put(CFG_CNF_TKIP_KEY, key);
    EXPECT_EQ(ktl_.Ifb.TxKeySelector, 17);
    // Removing a slot clears the selector only if it points to that slot: slot 1 leaves 17 in
    // place, slot 2 sets it to 0 and wipes the stored key.
    Put(CFG_CNF_REMOVE_TKIP_KEY, {1});
    EXPECT_EQ(ktl_.Ifb.TxKeySelector, 17);
    Put(CFG_CNF_REMOVE_TKIP_KEY, {2});
    EXPECT_EQ(ktl_.Ifb.TxKeySelector, 0);
    EXPECT_EQ(ktl_.Ifb.MichaelKeys[2][5], 0);
    EXPECT_EQ(Put(CFG_CNF_TKIP_KEY, {0x8000, 1, 2}), KTL_ERR_LEN) << "short key record";

    // After the leading 1 come the mode and the size, low word first, so 0x5678 and 0x0001 make
    // 0x15678.
    Put(CFG_CMD_KTL, {1, 7, 0x5678, 0x0001});
    EXPECT_EQ(ktl_.Ifb.ReceiveMode, 7);
    EXPECT_EQ(ktl_.Ifb.ReceiveSize, 0x15678u);
    // A size of zero changes the mode but keeps the last size, and a record that starts with 0
    // changes neither.
    Put(CFG_CMD_KTL, {1, 8, 0, 0});
    Put(CFG_CMD_KTL, {0, 9});
    EXPECT_EQ(ktl_.Ifb.ReceiveMode, 8);
    EXPECT_EQ(ktl_.Ifb.ReceiveSize, 0x15678u);
    // The record is handled in the driver: the fake card would have stored it had it been passed
    // on.
    EXPECT_EQ(card_.Records.count(CFG_CMD_KTL), 0u);
}

// ---- card control ----------------------------------------------------------------------------

TEST_F(KtlTest, CommandsOfEnableActionAndCommand) {
    using Cmds = std::vector<std::vector<USHORT>>;
    struct Case {
        const char* Name;
        int (*Run)(KtlContext*);
        Cmds Sent;
    };
    // An enable sends the disable command first. Command 3 carries the complement of its parameter
    // as second parameter, 0x1234 with 0xEDCB, while command 9 sends 0 there. Action 4 succeeds
    // without sending a command.
    const Case cases[] = {
        {"enable", [](KtlContext* k) { return KtlEnable(k, 1); }, {{2, 0, 0}, {1, 0, 0}}},
        {"disable", [](KtlContext* k) { return KtlEnable(k, 2); }, {{2, 0, 0}}},
        {"tallies", [](KtlContext* k) { return KtlAction(k, 5); }, {{17, 0xF100, 0x3FFF}}},
        {"scan", [](KtlContext* k) { return KtlAction(k, 6); }, {{17, 0xF101, 0x3FFF}}},
        {"scan ie", [](KtlContext* k) { return KtlAction(k, 7); }, {{17, 0xF102, 0x3FFF}}},
        {"action 4", [](KtlContext* k) { return KtlAction(k, 4); }, {}},
        {"command 3",
         [](KtlContext* k) { return KtlCommand(k, 3, 0x1234); },
         {{3, 0x1234, 0xEDCB}}},
        {"command 9", [](KtlContext* k) { return KtlCommand(k, 9, 0x1234); }, {{9, 0x1234, 0}}},
    };
    for (const Case& c : cases) {
        card_.Log.clear();
        EXPECT_EQ(c.Run(&ktl_), KTL_SUCCESS) << c.Name;
        EXPECT_EQ(card_.Commands(), c.Sent) << c.Name;
        for (const auto& r : card_.Log)
            EXPECT_EQ(r.Value.size(), 11u) << "L = 12";
    }
    // The fake card logs a request before failing it, so the failed disable is the one entry
    // expected.
    card_.Failing.insert(CFG_CMD_NIC);
    card_.Log.clear();
    EXPECT_EQ(KtlEnable(&ktl_, 1), KTL_ERR_TIME_OUT);
    EXPECT_EQ(card_.Log.size(), 1u) << "no enable after a failed disable";
}

TEST_F(KtlTest, ConnectStartsAndCachesTheCardsIdentities) {
    GiveCardIdentities();
    ASSERT_EQ(KtlConnect(&ktl_, KTL_IO_BASE_USB), KTL_SUCCESS);
    const IFB& ifb = ktl_.Ifb;
    // A start sends command 0 twice, first with 0x100 and then with 0; the order is part of the
    // check.
    EXPECT_EQ(card_.Commands(), (std::vector<std::vector<USHORT>>{{0, 0x100, 0}, {0, 0, 0}}));
    EXPECT_EQ(ifb.IoBase, KTL_IO_BASE_USB);
    EXPECT_EQ(ifb.Word64, 64);
    EXPECT_EQ(ifb.Word10, 10);
    EXPECT_EQ(ifb.CardStatus, 0);
    EXPECT_EQ(ifb.BridgeSummary, 0x0101);
    EXPECT_EQ(ifb.BootLoaderSummary, 0x0101);
    // Cached records keep their L and type in front of the value, so five value words take 14
    // bytes with an L of 6.
    EXPECT_EQ(Words(&ifb.HsiSupRange, 14), (std::vector<USHORT>{6, 0xFD09, 0, 6, 1, 1, 1}));
    EXPECT_EQ(Words(&ifb.PriIdentity, 12), (std::vector<USHORT>{5, 0xFD02, 21, 1, 4, 2}));
    EXPECT_EQ(Words(&ifb.PriSupRange, 14), (std::vector<USHORT>{6, 0xFD03, 0, 3, 1, 1, 1}));
    EXPECT_EQ(Words(&ifb.StaIdentity, 12), (std::vector<USHORT>{5, 0xFD20, 31, 2, 9, 18}));
    EXPECT_EQ(Words(&ifb.StaSupRange, 14), (std::vector<USHORT>{6, 0xFD21, 0, 4, 1, 16, 16}));

    // A card without station firmware: the default station range.
    card_.Records.erase(0xFD20);
    ASSERT_EQ(KtlStart(&ktl_), KTL_SUCCESS);
    EXPECT_EQ(Words(&ifb.StaSupRange, 14), (std::vector<USHORT>{6, 0xFD21, 0, 8, 1, 1, 1}));

    // An identity that cannot be read is not the one of an earlier start.
    card_.Records[0xFD20] = {31, 2, 9, 18};
    ASSERT_EQ(KtlStart(&ktl_), KTL_SUCCESS);
    // The start still succeeds when the identity cannot be read. The L of 0 is what tells a reader
    // of the IFB that no identity is held, in place of the one cached by the start before.
    card_.Failing.insert(0xFD20);
    ASSERT_EQ(KtlStart(&ktl_), KTL_SUCCESS);
    EXPECT_EQ(ifb.StaIdentity.L, 0);

    // Disconnect: the port is disabled first, and nothing is started.
    card_.Log.clear();
    // An I/O base of 0 means disconnect. The cached identities are emptied, but the constants of
    // the block, such as Magic, are there again afterwards.
    EXPECT_EQ(KtlConnect(&ktl_, 0), KTL_SUCCESS);
    EXPECT_EQ(card_.Commands(), (std::vector<std::vector<USHORT>>{{2, 0, 0}}));
    EXPECT_EQ(ifb.IoBase, 0u);
    EXPECT_EQ(ifb.Magic, KTL_IFB_MAGIC);
    EXPECT_EQ(ifb.PriIdentity.L, 0);
}

TEST_F(KtlTest, IncompatibleUsbSideStopsTheStart) {
    struct Case {
        const char* Name;
        std::vector<USHORT> Bridge;     // 0x0881
        std::vector<USHORT> BootLoader; // 0x0883
    };
    // The driver accepts bridge variants 1 and 2 and boot loader variant 1, each from 1 to 1.
    // Variant 3 is therefore unknown and a range starting at 2 lies above it. In the third case
    // the bridge fits by its second variant, so the boot loader alone causes the failure.
    const Case cases[] = {
        {"bridge variant", {0, 25, 3, 1, 1}, {0, 26, 1, 1, 1}},
        {"bridge too new", {0, 25, 1, 2, 2}, {0, 26, 1, 1, 1}},
        {"boot loader", {0, 25, 2, 1, 1}, {0, 26, 1, 2, 3}},
        {"boot loader missing", {0, 25, 1, 1, 1}, {}},
    };
    for (const Case& c : cases) {
        // Every case builds its own card and context, so nothing cached by one case can affect the
        // next; the fixture's card is not used.
        FakeCard card;
        card.Records = {{0xFD02, {21, 1, 4, 2}}, {0xFD20, {31, 2, 9, 18}}};
        card.AddControllerRecord(0x0881, c.Bridge);
        if (!c.BootLoader.empty())
            card.AddControllerRecord(0x0883, c.BootLoader);
        KtlTransport t = card.Transport();
        KtlContext ktl;
        KtlInitialize(&ktl, &t);
        EXPECT_EQ(KtlConnect(&ktl, KTL_IO_BASE_USB), KTL_ERR_INCOMP_PRI) << c.Name;
        EXPECT_EQ(ktl.Ifb.CardStatus, KTL_CARD_STATUS_INCOMPATIBLE) << c.Name;
        // The primary identity stays empty although the card could supply it, while the station
        // identity is still read.
        EXPECT_EQ(ktl.Ifb.PriIdentity.L, 0) << c.Name;
        EXPECT_EQ(ktl.Ifb.StaIdentity.Comp, 31) << c.Name << ": the station identity is read";
    }
}

// ---- the range rule --------------------------------------------------------------------------

TEST(KtlRange, CompareTable) {
    struct Case {
        const char* Name;
        std::vector<USHORT> Supplier; // role, id, triples
        std::vector<USHORT> Actor;
        int Expected;
    };
    // Where a variant matches and the ranges overlap, the result compares the tops: 1 to 3 against
    // 1 to 2 gives 1, and 1 to 1 against 1 to 2 gives -1. No common variant, no overlap or a
    // missing triple gives -2. Words holding their number in the high byte, 0x0200 for 2, compare
    // like plain ones.
    const Case cases[] = {
        {"equal top", {0, 4, 1, 16, 16}, {1, 4, 1, 16, 16, 0, 0, 0}, 0},
        {"supplier above", {0, 3, 1, 1, 3}, {1, 3, 1, 1, 2, 2, 1, 1, 0, 0, 0}, 1},
        {"supplier below", {0, 3, 1, 1, 1}, {1, 3, 1, 1, 2}, -1},
        {"second triple", {0, 3, 2, 1, 1}, {1, 3, 1, 1, 2, 2, 1, 1}, 0},
        {"no variant", {0, 3, 3, 1, 1}, {1, 3, 1, 1, 2, 2, 1, 1}, -2},
        {"supplier too old", {0, 1, 4, 2, 5}, {1, 1, 4, 6, 6}, -2},
        {"image triple met", {0, 1, 4, 6, 6}, {1, 1, 1, 1, 4, 2, 1, 4, 4, 6, 6}, 0},
        {"supplier too new", {0, 1, 1, 5, 7}, {1, 1, 1, 1, 4}, -2},
        {"high bytes of supplier", {0, 2, 0x0100, 0x0100, 0x0200}, {1, 2, 1, 1, 2}, 0},
        {"high bytes of non-actor", {0, 2, 1, 1, 1}, {0, 2, 0x0100, 0x0100, 0x0100}, 0},
        {"empty actor", {0, 2, 1, 1, 1}, {1, 2}, -2},
        {"empty supplier", {0, 2}, {1, 2, 1, 1, 1}, -2},
    };
    for (const Case& c : cases) {
        // The type words stay zero, so the outcome rests on L, role, id and the triples. L also
        // ends the list of triples, which is how the empty cases are made.
        LtvBuffer<32> s{}, a{};
        s.Record.L = static_cast<USHORT>(c.Supplier.size() + 1);
        a.Record.L = static_cast<USHORT>(c.Actor.size() + 1);
        std::copy(c.Supplier.begin(), c.Supplier.end(), s.Record.Value);
        std::copy(c.Actor.begin(), c.Actor.end(), a.Record.Value);
        EXPECT_EQ(KtlRangeCompare(&s.Record, &a.Record), c.Expected) << c.Name;
        // Anything but -2 counts as compatible, so a supplier whose top is above or below the
        // actor's is still accepted.
        EXPECT_EQ(KtlRangeCompatible(&s.Record, &a.Record), c.Expected != -2) << c.Name;
    }
}

} // namespace
