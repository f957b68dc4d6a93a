// WEP keys in the key text and TKIP keys on the card.
#include <string.h>

#include <vector>

#include "wlan_fixture.h"

namespace {

using wlantest::WlanFixture;

// Runs the WEP and TKIP key OIDs through the fixture and checks the places where a key leaves a
// trace: the records written to the card, the key text in the shadow, and fields of wlan_ such as
// DefaultKeyIndex and PairwiseKeyIndex. Wep and Key build the request as flat bytes, a test hands
// them to Set, then reads card_.Writes, KeyText and wlan_. The card's log grows over a test, so
// one that looks at a second request alone clears card_.Log first. The tests that expect a TKIP
// record put AuthenticationMode into a WPA mode before they add the key.
std::vector<UCHAR> Wep(ULONG index, std::vector<UCHAR> key, ULONG lengthField = ~0u) {
    // Three ULONG fields make a 12-byte header and the key follows at once, so a 13-byte key gives
    // a 25-byte buffer.
    std::vector<UCHAR> b(12 + key.size());
    NDIS_802_11_WEP w{};
    w.Length = static_cast<ULONG>(b.size());
    w.KeyIndex = index;
    // ~0u stands for "not given" and takes the real key size. Another value goes in as it is, so a
    // test can claim 13 bytes over a 5-byte key.
    w.KeyLength = lengthField == ~0u ? static_cast<ULONG>(key.size()) : lengthField;
    // Copies the three fields and not sizeof(w): the structure goes on with its key array and
    // padding, and a buffer with an empty key has room for 12 bytes only.
    memcpy(b.data(), &w, 12);
    // An empty vector may return a null data(), which memcpy must not get even for a length of 0.
    if (!key.empty())
        memcpy(b.data() + 12, key.data(), key.size());
    return b;
}

// Builds an ADD_KEY request: a 32-byte header, then the key material. KeyLength is the length
// asked for even where the buffer is longer, and bssid must hold at least six bytes.
std::vector<UCHAR> Key(ULONG index, ULONG length, const std::vector<UCHAR>& bssid,
                       ULONGLONG rsc = 0) {
    // Leaves room for at least 32 bytes of material, so a length of 14 still gives a 64-byte
    // buffer. A refusal is then due to KeyLength and not to a short buffer; a length of 33 gives
    // 65 bytes.
    std::vector<UCHAR> b(32 + (length < 32 ? 32 : length), 0);
    NDIS_802_11_KEY k{};
    k.Length = static_cast<ULONG>(b.size());
    k.KeyIndex = index;
    k.KeyLength = length;
    memcpy(k.BSSID, bssid.data(), 6);
    k.KeyRSC = rsc;
    // The fixed part ends at offset 32: three ULONGs, the six BSSID bytes padded up to offset 24,
    // and the eight-byte RSC.
    memcpy(b.data(), &k, 32);
    for (ULONG i = 0; i < length; ++i)
        b[32 + i] = static_cast<UCHAR>(i + 1); // key material 1, 2, 3, ...
    return b;
}

const std::vector<UCHAR> AP = {0x02, 0x7A, 0x65, 0x11, 0x22, 0x33};
// Shares its first three bytes with AP, so a comparison that stopped there would take one for the
// other.
const std::vector<UCHAR> OTHER = {0x02, 0x7A, 0x65, 0x44, 0x55, 0x66};
const std::vector<UCHAR> BROADCAST = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

class Keys : public WlanFixture {};

TEST_F(Keys, TransmitKeyWritesTheKeyIdBeforeTheKeysAndOnlyWhenItChanges) {
    const std::vector<UCHAR> key(13, 0x5A);
    // Bit 31 makes this the transmit key, and the low bits choose slot 2.
    std::vector<UCHAR> b = Wep(0x80000002, key);
    ULONG read = 0;
    EXPECT_EQ(Set(OID_802_11_ADD_WEP, b.data(), static_cast<ULONG>(b.size()), &read),
              NDIS_STATUS_SUCCESS);
    EXPECT_EQ(read, 13u);
    // WrittenTypes keeps the order of the writes, so this comparison fails if the keys go out
    // before the key id.
    EXPECT_EQ(card_.WrittenTypes(), (std::vector<USHORT>{CFG_CNF_TX_KEY_ID, CFG_CNF_DEFAULT_KEYS}));
    EXPECT_EQ(card_.Writes(CFG_CNF_TX_KEY_ID)[0], (std::vector<USHORT>{2}));
    EXPECT_EQ(wlan_->DefaultKeyIndex, 2);

    // The card's default-keys record is the key text's: slot 2 holds the 13 bytes.
    const std::vector<USHORT> keys = card_.Writes(CFG_CNF_DEFAULT_KEYS)[0];
    // Four slots of eight words: a count word and seven words that hold up to 14 key bytes. Slot 2
    // therefore starts at word 16.
    ASSERT_EQ(keys.size(), 32u);
    EXPECT_EQ(keys[2 * 8], 13);
    EXPECT_EQ(keys[2 * 8 + 1], 0x5A5A);
    const KeyRecord text = KeyText();
    EXPECT_EQ(text.TxKeyIndex, 2);
    EXPECT_EQ(text.Keys[2].Count, 13);
    EXPECT_EQ(memcmp(text.Keys[2].Bytes, key.data(), 13), 0);
    EXPECT_EQ(text.Enabled, 0) << "adding a key does not switch encryption on";

    // With the log emptied, the second set shows alone. The transmit key is already 2, so the id
    // is not written again, but the keys are.
    card_.Log.clear();
    EXPECT_EQ(Set(OID_802_11_ADD_WEP, b.data(), static_cast<ULONG>(b.size())), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(card_.WrittenTypes(), (std::vector<USHORT>{CFG_CNF_DEFAULT_KEYS}));
}

TEST_F(Keys, WepKeyLengthsAndIndexes) {
    struct Case {
        ULONG Index;
        size_t Bytes;
        NDIS_STATUS Status;
    };
    // Only 5 and 13 bytes pass here. Other lengths up to 13 are bad data, and 14 or more is a bad
    // length. Index 4 is past the last of the slots 0 to 3, and bit 31 does not count as part of
    // the index.
    const Case cases[] = {
        {0, 5, NDIS_STATUS_SUCCESS},          {3, 13, NDIS_STATUS_SUCCESS},
        {0x80000001, 5, NDIS_STATUS_SUCCESS}, {4, 5, NDIS_STATUS_NOT_SUPPORTED},
        {0, 0, NDIS_STATUS_INVALID_DATA},     {0, 1, NDIS_STATUS_INVALID_DATA},
        {0, 7, NDIS_STATUS_INVALID_DATA},     {0, 10, NDIS_STATUS_INVALID_DATA},
        {0, 14, NDIS_STATUS_INVALID_LENGTH},  {0, 16, NDIS_STATUS_INVALID_LENGTH},
    };
    for (const Case& c : cases) {
        // The cases share one fixture, so a record from an earlier accepted key would break the
        // check that a refused one writes nothing.
        card_.Log.clear();
        std::vector<UCHAR> b = Wep(c.Index, std::vector<UCHAR>(c.Bytes, 0x31));
        EXPECT_EQ(Set(OID_802_11_ADD_WEP, b.data(), static_cast<ULONG>(b.size())), c.Status)
            << c.Index << "/" << c.Bytes;
        if (c.Status != NDIS_STATUS_SUCCESS) {
            EXPECT_TRUE(card_.WrittenTypes().empty()) << c.Bytes;
        }
        KeyText(); // the text always decodes
    }
    // The length field may not claim more than the buffer holds.
    std::vector<UCHAR> b = Wep(0, std::vector<UCHAR>(5, 1), 13);
    ULONG needed = 0;
    EXPECT_EQ(Set(OID_802_11_ADD_WEP, b.data(), static_cast<ULONG>(b.size()), nullptr, &needed),
              NDIS_STATUS_INVALID_LENGTH);
    // The needed size follows the claimed key length, 12 + 13 = 25, although the buffer has 17
    // bytes.
    EXPECT_EQ(needed, 25u);
}

TEST_F(Keys, RemovingTheTransmitKeyLeavesAZeroShortKeyAndKeyAbsent) {
    // Adding a key leaves encryption off, so the test switches it on by hand, in the key text and
    // in EncryptionStatus. Otherwise the status queries below would have no enabled state to
    // report.
    KeyRecord key = KeyRecordEmpty();
    key.Enabled = 1;
    SetKeyText(key);
    wlan_->EncryptionStatus = ENC_WEP_ENABLED;
    std::vector<UCHAR> b = Wep(0x80000001, std::vector<UCHAR>(13, 0x77));
    ASSERT_EQ(Set(OID_802_11_ADD_WEP, b.data(), static_cast<ULONG>(b.size())), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(QueryUlong(OID_802_11_WEP_STATUS), static_cast<ULONG>(ENC_WEP_ENABLED));

    ULONG read = 0;
    ULONG index = 1;
    EXPECT_EQ(Set(OID_802_11_REMOVE_WEP, &index, 4, &read), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(wlan_->DefaultKeyIndex, KEY_INDEX_NONE);
    const KeyRecord after = KeyText();
    // The slot is not emptied: it keeps a count of 5 over zero bytes. All 14 bytes are compared,
    // so a rest of the 13-byte key of 0x77 would show.
    EXPECT_EQ(after.Keys[1].Count, 5);
    EXPECT_EQ(std::vector<UCHAR>(after.Keys[1].Bytes, after.Keys[1].Bytes + 14),
              std::vector<UCHAR>(14, 0));
    // Encryption was not switched off in between. The answer changes because no transmit key is
    // left.
    EXPECT_EQ(QueryUlong(OID_802_11_WEP_STATUS), static_cast<ULONG>(ENC_WEP_KEY_ABSENT));
    EXPECT_EQ(Set(OID_802_11_REMOVE_WEP, &index, 3), NDIS_STATUS_INVALID_LENGTH);
}

// The TKIP record: key id, the RSC in the card's order, the temporal key, then the transmit and
// receive Michael keys (material bytes 24-31 before 16-23).
TEST_F(Keys, TkipRecordLayout) {
    wlan_->AuthenticationMode = AUTH_WPA_PSK;
    // Bit 29 says that the RSC is valid, and without bit 31 this is a receive key with id 1. The
    // RSC bytes all differ, so each can be followed into its word.
    std::vector<UCHAR> b = Key(0x20000001, 32, BROADCAST, 0x8877665544332211ULL);
    ULONG read = 0;
    ASSERT_EQ(Set(OID_802_11_ADD_KEY, b.data(), static_cast<ULONG>(b.size()), &read),
              NDIS_STATUS_SUCCESS);
    // Counts the key material alone, not the 64 bytes of header and key.
    EXPECT_EQ(read, 32u);
    const auto writes = card_.Writes(CFG_CNF_TKIP_KEY);
    ASSERT_EQ(writes.size(), 1u);
    const std::vector<USHORT>& v = writes[0];
    // One word of key id, four of RSC, eight of temporal key and four for each Michael key: 1 + 4
    // + 8 + 4 + 4 = 21.
    ASSERT_EQ(v.size(), 21u);
    EXPECT_EQ(v[0], 1);
    // The RSC's lower three words come highest first, and its top word 0x8877 comes last, in v[4].
    EXPECT_EQ(v[1], 0x6655);
    EXPECT_EQ(v[2], 0x4433);
    EXPECT_EQ(v[3], 0x2211);
    EXPECT_EQ(v[4], 0x8877);
    EXPECT_EQ(v[5], 0x0201);  // material bytes 0, 1
    EXPECT_EQ(v[12], 0x100F); // bytes 14, 15
    EXPECT_EQ(v[13], 0x1A19); // bytes 24, 25
    EXPECT_EQ(v[16], 0x201F); // bytes 30, 31
    EXPECT_EQ(v[17], 0x1211); // bytes 16, 17
    EXPECT_EQ(v[20], 0x1817); // bytes 22, 23
    EXPECT_EQ(wlan_->EncryptionStatus, ENC_TKIP_ENABLED);
}

TEST_F(Keys, TkipKeyIndexBits) {
    struct Case {
        ULONG Index;
        const std::vector<UCHAR>* Bssid;
        NDIS_STATUS Status;
        // Whether a TKIP record reaches the card. A set can succeed without one, so Status alone
        // does not tell.
        bool Written;
        // First word of the record: the key id in the low byte and bit 15 for a transmit key.
        USHORT Word0;
        bool Installed;
        USHORT Pairwise;
    };
    // Bit 31 is transmit, bit 30 pairwise, bit 29 RSC valid. Without bit 29 only transmit and
    // pairwise together with id 0 pass, and they write nothing. The id is the low byte: 0xC0000100
    // counts as id 0, and 0xA00000FF gives 0x80FF. A transmit key for OTHER is skipped without the
    // pairwise bit. With it the key is written and its index kept, but it does not count as
    // installed.
    const Case cases[] = {
        {0x20000001, &BROADCAST, NDIS_STATUS_SUCCESS, true, 0x0001, true, KEY_INDEX_NONE},
        {0xA0000000, &AP, NDIS_STATUS_SUCCESS, true, 0x8000, true, 0},
        {0xA0000002, &BROADCAST, NDIS_STATUS_SUCCESS, true, 0x8002, true, 2},
        {0xA0000000, &OTHER, NDIS_STATUS_SUCCESS, false, 0, false, KEY_INDEX_NONE},
        {0xE0000001, &OTHER, NDIS_STATUS_SUCCESS, true, 0x8001, false, 1},
        {0xC0000000, &AP, NDIS_STATUS_SUCCESS, false, 0, false, KEY_INDEX_NONE},
        {0xC0000001, &AP, NDIS_STATUS_INVALID_DATA, false, 0, false, KEY_INDEX_NONE},
        {0x40000000, &AP, NDIS_STATUS_INVALID_DATA, false, 0, false, KEY_INDEX_NONE},
        {0x80000000, &AP, NDIS_STATUS_INVALID_DATA, false, 0, false, KEY_INDEX_NONE},
        {0x00000000, &AP, NDIS_STATUS_INVALID_DATA, false, 0, false, KEY_INDEX_NONE},
        {0x20000004, &AP, NDIS_STATUS_SUCCESS, true, 0x0004, true, KEY_INDEX_NONE},
        {0xA00000FF, &BROADCAST, NDIS_STATUS_SUCCESS, true, 0x80FF, true, 0xFF},
        {0xC0000100, &AP, NDIS_STATUS_SUCCESS, false, 0, false, KEY_INDEX_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.Index);
        // The installed flag, the pairwise index and the card's log outlast a set, so each case
        // starts from a new fixture. SetUp must come last, because the framework calls TearDown
        // once more at the end.
        TearDown();
        SetUp();
        wlan_->AuthenticationMode = AUTH_WPA_PSK;
        memcpy(wlan_->Bssid, AP.data(), 6);
        std::vector<UCHAR> b = Key(c.Index, 32, *c.Bssid);
        EXPECT_EQ(Set(OID_802_11_ADD_KEY, b.data(), static_cast<ULONG>(b.size())), c.Status);
        const auto writes = card_.Writes(CFG_CNF_TKIP_KEY);
        // Must stop the test on a mismatch, since writes[0] is read next.
        ASSERT_EQ(writes.size(), c.Written ? 1u : 0u);
        if (c.Written) {
            EXPECT_EQ(writes[0][0], c.Word0);
        }
        EXPECT_EQ(WlanKeyInstalled(wlan_), c.Installed);
        EXPECT_EQ(wlan_->PairwiseKeyIndex, c.Pairwise);
    }
}

// What a supplicant sends for WPA-PSK after the handshake, and what the card gets.
TEST_F(Keys, WpaPskSequence) {
    // The pairwise key is compared with this address. For another station's key the set would
    // succeed without a write, as in TkipKeyIndexBits.
    memcpy(wlan_->Bssid, AP.data(), 6);
    ASSERT_EQ(SetUlong(OID_802_11_AUTHENTICATION_MODE, AUTH_WPA_PSK), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(SetUlong(OID_802_11_WEP_STATUS, ENC_TKIP_ENABLED), NDIS_STATUS_SUCCESS);
    // TKIP was asked for, but with no key yet the query answers "key absent". It turns to enabled
    // further down, once the keys are in.
    EXPECT_EQ(QueryUlong(OID_802_11_WEP_STATUS), static_cast<ULONG>(ENC_TKIP_KEY_ABSENT));
    EXPECT_FALSE(WlanKeyInstalled(wlan_));

    // Pairwise key to the AP (transmit), then the group key with its RSC.
    std::vector<UCHAR> pairwise = Key(0xA0000000, 32, AP);
    std::vector<UCHAR> group = Key(0x20000001, 32, BROADCAST, 0x0000000000000005ULL);
    ASSERT_EQ(Set(OID_802_11_ADD_KEY, pairwise.data(), static_cast<ULONG>(pairwise.size())),
              NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Set(OID_802_11_ADD_KEY, group.data(), static_cast<ULONG>(group.size())),
              NDIS_STATUS_SUCCESS);
    const auto writes = card_.Writes(CFG_CNF_TKIP_KEY);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0][0], 0x8000);
    EXPECT_EQ(writes[1][0], 0x0001);
    EXPECT_EQ(writes[1][3], 0x0005) << "RSC bytes 0-1 in word 3";
    EXPECT_TRUE(WlanKeyInstalled(wlan_));
    EXPECT_EQ(wlan_->PairwiseKeyIndex, 0);
    EXPECT_EQ(QueryUlong(OID_802_11_WEP_STATUS), static_cast<ULONG>(ENC_TKIP_ENABLED));
    // The control layer keeps the transmit key's Michael key for the transmit path.
    EXPECT_EQ(ktl_.Ifb.TxKeySelector, 1);

    // The key goes away with the link.
    WlanClearLinkState(wlan_);
    // The state is cleared outside AtDispatch, so the removal of key 0 is written at once and
    // needs no tick.
    EXPECT_EQ(card_.Writes(CFG_CNF_REMOVE_TKIP_KEY), (std::vector<std::vector<USHORT>>{{0}}));
    EXPECT_FALSE(WlanKeyInstalled(wlan_));
    EXPECT_EQ(wlan_->PairwiseKeyIndex, KEY_INDEX_NONE);
}

// The same handshake from a supplicant that marks both keys with a receive sequence counter:
// the pairwise key (transmit, pairwise, RSC) goes to the card as the transmit key, and the
// group key after it is not taken for one.
TEST_F(Keys, WpaPskSequenceWithCountersOnBothKeys) {
    memcpy(wlan_->Bssid, AP.data(), 6);
    wlan_->AuthenticationMode = AUTH_WPA_PSK;
    // The last step has the index that gives 0x8002 in TkipKeyIndexBits. Here a pairwise key is
    // already in place, so bit 15 stays clear and the card gets 0x0002.
    const struct {
        ULONG Index;
        const std::vector<UCHAR>* Bssid;
        USHORT Word0;
    } steps[] = {{0xE0000000, &AP, 0x8000},
                 {0x20000001, &BROADCAST, 0x0001},
                 {0xA0000002, &BROADCAST, 0x0002}};
    for (const auto& step : steps) {
        std::vector<UCHAR> b = Key(step.Index, 32, *step.Bssid, 1);
        ASSERT_EQ(Set(OID_802_11_ADD_KEY, b.data(), static_cast<ULONG>(b.size())),
                  NDIS_STATUS_SUCCESS)
            << std::hex << step.Index;
        // The log is not cleared between steps, so back() is the record that this step added.
        EXPECT_EQ(card_.Writes(CFG_CNF_TKIP_KEY).back()[0], step.Word0) << std::hex << step.Index;
    }
    EXPECT_EQ(wlan_->PairwiseKeyIndex, 0) << "the transmit key stays the pairwise one";
    EXPECT_TRUE(WlanKeyInstalled(wlan_));
    EXPECT_EQ(ktl_.Ifb.TxKeySelector, 1);
}

TEST_F(Keys, TkipLengthsAndRemoveKey) {
    // A TKIP key has exactly 32 bytes: shorter is bad data, longer is a bad length. Key makes each
    // buffer large enough for its claim.
    const std::pair<ULONG, NDIS_STATUS> lengths[] = {{14, NDIS_STATUS_INVALID_DATA},
                                                     {31, NDIS_STATUS_INVALID_DATA},
                                                     {33, NDIS_STATUS_INVALID_LENGTH}};
    for (auto [length, status] : lengths) {
        std::vector<UCHAR> b = Key(0x20000001, length, BROADCAST);
        EXPECT_EQ(Set(OID_802_11_ADD_KEY, b.data(), static_cast<ULONG>(b.size())), status)
            << length;
    }
    std::vector<UCHAR> cut = Key(0x20000001, 32, BROADCAST);
    ULONG needed = 0;
    // The buffer holds all 64 bytes but is announced as 63, one less than the 32-byte header and
    // 32-byte key need.
    EXPECT_EQ(Set(OID_802_11_ADD_KEY, cut.data(), 63, nullptr, &needed),
              NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(needed, 64u);
    EXPECT_TRUE(card_.Writes(CFG_CNF_TKIP_KEY).empty());

    // Set by hand, so there is a key to remove without a TKIP record in the log.
    wlan_->PairwiseKeyIndex = 2;
    NDIS_802_11_REMOVE_KEY remove{};
    remove.Length = sizeof(remove);
    // Bit 30 names the pairwise key, and the low byte is id 2, which matches the index set above
    // and so clears it.
    remove.KeyIndex = 0x40000002;
    ULONG read = 0;
    EXPECT_EQ(Set(OID_802_11_REMOVE_KEY, &remove, sizeof(remove), &read), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(wlan_->PairwiseKeyIndex, KEY_INDEX_NONE);
    EXPECT_EQ(card_.Writes(CFG_CNF_REMOVE_TKIP_KEY), (std::vector<std::vector<USHORT>>{{2}}));
    // The transmit bit has no place in a removal and makes the index invalid.
    remove.KeyIndex = 0x80000001;
    EXPECT_EQ(Set(OID_802_11_REMOVE_KEY, &remove, sizeof(remove)), NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(Set(OID_802_11_REMOVE_KEY, &remove, 12, nullptr, &needed),
              NDIS_STATUS_INVALID_LENGTH);
    // Two ULONGs and six BSSID bytes, padded to 16.
    EXPECT_EQ(needed, 16u);
}

TEST_F(Keys, WepKeyThroughAddKeyInWpaModeMarksThePairwiseKey) {
    wlan_->AuthenticationMode = AUTH_WPA;
    // Bits 28-30 are not part of the index there; bit 29 installs the key.
    std::vector<UCHAR> b = Key(0x60000001, 5, AP);
    // Key pads a 5-byte key to 64 bytes, so the buffer is cut to its real 37. The header's Length
    // still says 64, and the set succeeds all the same.
    b.resize(32 + 5);
    EXPECT_EQ(Set(OID_802_11_ADD_KEY, b.data(), static_cast<ULONG>(b.size())), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(WlanKeyInstalled(wlan_));
    EXPECT_EQ(KeyText().Keys[1].Count, 5);
    // The same request without WPA is not supported, so the outcome hangs on the mode and not on
    // the buffer.
    wlan_->AuthenticationMode = AUTH_OPEN;
    EXPECT_EQ(Set(OID_802_11_ADD_KEY, b.data(), static_cast<ULONG>(b.size())),
              NDIS_STATUS_NOT_SUPPORTED);
}

TEST_F(Keys, ReloadDefaultsRestoresTheTextOfInitialization) {
    KeyRecord saved = KeyRecordEmpty();
    saved.Enabled = 1;
    saved.TxKeyIndex = 3;
    saved.Keys[3].Count = 5;
    memcpy(saved.Keys[3].Bytes, "abcde", 5);
    SetKeyText(saved);
    // Puts the text where the reload looks for the one kept at initialization. The current text is
    // then emptied, so slot 3 can only come back through the reload.
    memcpy(A()->Shadow.SavedKeyText, A()->Shadow.KeyText.Value, KEY_TEXT_LENGTH);
    SetKeyText(KeyRecordEmpty());

    ULONG zero = 0;
    EXPECT_EQ(Set(OID_802_11_RELOAD_DEFAULTS, &zero, 4), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(card_.WrittenTypes(),
              (std::vector<USHORT>{CFG_CNF_ENCRYPTION, CFG_CNF_TX_KEY_ID, CFG_CNF_DEFAULT_KEYS}));
    EXPECT_EQ(KeyText().Keys[3].Count, 5);
    // Both fields follow from the restored text: Enabled 1 gives WEP enabled, and TxKeyIndex 3
    // gives the default key.
    EXPECT_EQ(wlan_->EncryptionStatus, ENC_WEP_ENABLED);
    EXPECT_EQ(wlan_->DefaultKeyIndex, 3);
    card_.Log.clear();
    // A value other than 0 is accepted but reloads nothing, so the card sees no write.
    ULONG other = 1;
    EXPECT_EQ(Set(OID_802_11_RELOAD_DEFAULTS, &other, 4), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(card_.WrittenTypes().empty());
}

} // namespace
