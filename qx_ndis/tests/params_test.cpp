// Registry parameters as the card sees them after a start: defaults, clamps, the values the
// driver fixes, "any network", the stored key text, the radio switch, and the firmware download
// decision.
#include "miniport_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

#include "qx_keytext.h"

namespace {

using namespace minitest;

// Writes registry values, starts the miniport on an emulated card and compares what the card, the
// adapter's shadow and its status then hold. Values have to be set before the start, because they
// are checked as the outcome of that start; a test that tries several values therefore stops the
// adapter between rounds. The later tests plug in a card that logs its configuration records,
// which makes their order and absence visible as well as their final values. One test needs no
// adapter and compares the parameter table itself, row by row, with a literal copy.
class ParamsTest : public MiniportTest {};

TEST_F(ParamsTest, ValuesAreClampedFixedOrDefaultedBeforeTheCardGetsThem) {
    SetDword("DLT", 0);
    // 100 lies below the table's minimum of 500 and 99 (TxRateControl) above its maximum of 7, so
    // the card is expected to hold 500 and 7. MaxDataLength 1000 is different: it lies inside 256
    // to 2304 and still becomes 1508, a value the driver fixes. OwnChannel 0 is also inside its
    // range, yet the card gets 10.
    SetDword("RTSThreshold", 100);
    SetDword("MaxDataLength", 1000);
    SetDword("OwnChannel", 0);
    SetDword("CreateIBSS", 1);
    SetDword("TxRateControl", 99);
    SetText("SystemScale", "2"); // text as the older systems' tools write it
    SetText("OwnName", "Station-7");
    Start();
    struct Case {
        USHORT type;
        std::vector<uint16_t> value;
    } cases[] = {
        {CFG_CNF_RTS_THRESHOLD, {500}},
        {CFG_CNF_MAX_DATA_LENGTH, {1508}},
        {CFG_CNF_OWN_CHANNEL, {10}},
        {CFG_CNF_TX_RATE_CONTROL, {7}},
        {CFG_CNF_SYSTEM_SCALE, {2}},
        {CFG_CNF_PORT_TYPE, {1}},            // default
        {CFG_CNF_MAX_SLEEP_DURATION, {100}}, // default
        {CFG_CNF_OWN_NAME,
         {9, 'S' | 't' << 8, 'a' | 't' << 8, 'i' | 'o' << 8, 'n' | '-' << 8, '7'}},
    };
    // CardRecord gives the value words without length or type. The name record starts with its
    // character count, here 9 for "Station-7", followed by two characters per word with the first
    // in the low byte; the odd last character leaves its high byte 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type);
        EXPECT_EQ(CardRecord(c.type), c.value);
    }
    EXPECT_TRUE(CardRecord(CFG_CNF_OWN_SSID).empty()); // not configured: not written
    // The fixed value has to replace the registry's 1000 in the shadow too, not only on its way to
    // the card.
    EXPECT_EQ(Adapter()->Shadow.MaxDataLength.Value[0], 1508);
}

// The desired network record is written even when no name is wanted, with a count of 0 meaning any
// network. The word "any" matches in either case but only as the whole name, so "Anyplace" stays
// an ordinary name of 8 characters.
TEST_F(ParamsTest, TheDesiredNetworkFollowsTheSharedAnyNetworkRule) {
    SetDword("DLT", 0);
    struct Case {
        const char* name;
        uint16_t count;
    } cases[] = {{"any", 0}, {"ANY", 0}, {"", 0}, {"Anyplace", 8}, {"Cafe", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetText("DesiredSSID", c.name);
        Start();
        std::vector<uint16_t> v = CardRecord(CFG_CNF_DESIRED_SSID);
        // The record has a fixed size whatever the name: one count word and 16 words of name room
        // make 17, and L adds the type word to reach 18. The check is fatal because the next line
        // reads the first element.
        ASSERT_EQ(v.size(), 17u); // L = 18 always
        EXPECT_EQ(v[0], c.count);
        Stop();
    }
}

// A stored text is judged by its length and by whether it decodes to a key record. A rejected text
// does not fail the start: the driver puts the default text in its place and the card runs with
// encryption 0.
TEST_F(ParamsTest, AStoredKeyTextOfTheWrongLengthOrFormGivesTheDefaultText) {
    SetDword("DLT", 0);
    KeyRecord key = KeyRecordEmpty();
    key.Enabled = 1;
    key.Keys[0].Count = 5;
    memcpy(key.Keys[0].Bytes, "12345", 5);
    char text[KEY_TEXT_LENGTH + 1];
    // The good text is made by the encoder, so the cut, lengthened and accepted cases all derive
    // from one valid record with key 0 set and encryption enabled.
    ASSERT_EQ(KeyTextEncode(key, text, sizeof(text)), KEY_TEXT_LENGTH);
    struct Case {
        std::string stored;
        uint16_t encryption;
        bool isDefault;
    } cases[] = {
        {text, 1, false},
        {std::string(text).substr(0, 101), 0, true},
        {std::string(text) + "0", 0, true},
        {std::string(KEY_TEXT_LENGTH, '0'), 0, true}, // the right length, not a record of ours
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.size());
        SetText("Encryption", c.stored);
        Start();
        EXPECT_EQ(CardRecord(CFG_CNF_ENCRYPTION), (std::vector<uint16_t>{c.encryption}));
        char kept[KEY_TEXT_LENGTH + 1];
        // The bytes are copied without a terminator, which is why the buffer has one byte more and
        // the next line ends the string by hand.
        LtvGetBytes(&Adapter()->Shadow.KeyText, 0, reinterpret_cast<uint8_t*>(kept),
                    KEY_TEXT_LENGTH);
        kept[KEY_TEXT_LENGTH] = '\0';
        EXPECT_EQ(std::string(kept), c.isDefault ? std::string(KEY_TEXT_DEFAULT) : c.stored);
        // Both copies of the text must agree after a start, also when the default has replaced the
        // stored one.
        EXPECT_EQ(std::string(Adapter()->Shadow.SavedKeyText), std::string(kept));
        Stop();
    }
}

TEST_F(ParamsTest, WithTheRadioOffTheCardGetsNoConfigurationAndStaysDisabled) {
    SetDword("DLT", 0);
    SetDword("DriverEnable", 0);
    // A valid threshold that differs from the default is stored, so the empty record further down
    // shows that no configuration was written rather than that there was nothing to write.
    SetDword("RTSThreshold", 1000);
    Start();
    EXPECT_EQ(Adapter()->HardwareStatus, HW_NOT_READY);
    EXPECT_FALSE(card_->PortEnabled());
    EXPECT_TRUE(CardRecord(CFG_CNF_RTS_THRESHOLD).empty());
    EXPECT_EQ(Adapter()->Ktl->Ifb.CardStatus, KTL_CARD_STATUS_DISABLED);
}

// DLT is left unset here, so the table's default of 1 applies. The card's version is the major and
// minor number together: 9.04 and 9.18 are replaced, 9.20 is kept. When nothing is downloaded the
// policy in the adapter drops to 0, and the card still becomes ready on its own firmware.
TEST_F(ParamsTest, DownloadPolicyOneReplacesOnlyFirmwareUpTo918) {
    struct Case {
        uint16_t major, minor;
        bool downloads;
        ULONG dltAfter;
    } cases[] = {{9, 4, true, 1}, {9, 18, true, 1}, {9, 20, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.major * 100 + c.minor);
        // Each round begins from fresh settings, so the version patched in below is the only
        // difference between the cards.
        cardSettings_ = qxsim::CardSettings{};
        ASSERT_TRUE(cardSettings_.flash.has_value());
        cardSettings_.flash->identity.value[2] = c.major;
        cardSettings_.flash->identity.value[3] = c.minor;
        Start();
        EXPECT_EQ(card_->LastDownload().booted, c.downloads);
        EXPECT_EQ(Adapter()->FirmwareDownloaded, c.downloads);
        EXPECT_EQ(Adapter()->Registry.Dlt, c.dltAfter);
        EXPECT_EQ(Adapter()->HardwareStatus, HW_READY);
        if (c.downloads) { // the card now runs our image, and the driver knows it
            // For 9.04 this shows that the identity was read again after the download; the old
            // minor number would be 4.
            EXPECT_EQ(Adapter()->StationIdentity.Minor, 18);
        }
        Stop();
    }
}

TEST_F(ParamsTest, AFirstFailedDownloadFallsBackToTheCardsOwnFirmware) {
    // A bad checksum in the card's data area makes the download fail before the image boots. The
    // start must then go on without it, with DLT changed from its default 1 to 0, and write the
    // configuration as usual; the threshold 2347 is simply the table's default.
    cardSettings_.corruptPdaCrc = true;
    Start();
    EXPECT_FALSE(card_->LastDownload().booted);
    EXPECT_EQ(Adapter()->Registry.Dlt, 0u);
    EXPECT_EQ(Adapter()->HardwareStatus, HW_READY);
    EXPECT_TRUE(card_->PortEnabled());
    EXPECT_EQ(CardRecord(CFG_CNF_RTS_THRESHOLD), (std::vector<uint16_t>{2347}));
}

// The override changes only the current address; the permanent one remains what the card reports.
// In the card's record the six bytes form three words with the low byte first, so 02 AA becomes
// 0xAA02.
TEST_F(ParamsTest, AnAddressOverrideBecomesTheCurrentAddressAndReachesTheCard) {
    SetDword("DLT", 0);
    SetText("NetworkAddress", "02AABBCCDDEE");
    Start();
    EXPECT_EQ(memcmp(Adapter()->CurrentAddress, "\x02\xAA\xBB\xCC\xDD\xEE", 6), 0);
    EXPECT_EQ(memcmp(Adapter()->PermanentAddress, cardSettings_.mac.data(), 6), 0);
    EXPECT_EQ(CardRecord(CFG_CNF_OWN_MAC_ADDR), (std::vector<uint16_t>{0xAA02, 0xCCBB, 0xEEDD}));
    Stop();
    SetText("NetworkAddress", "02AABBCCDD"); // five bytes: ignored
    Start();
    EXPECT_EQ(memcmp(Adapter()->CurrentAddress, cardSettings_.mac.data(), 6), 0);
}

// The driver's parameter table as installers and the tools rely on it: every keyword, in this
// order, with its kind, destination width, default and bounds.
TEST(ParameterTable, RowsAreTheDriversRegistryParameters) {
    // The bounds and default are compared for integer rows only; the zeros in the string rows are
    // fillers. A default need not lie within its own bounds: OSType has 0 with a range of 1 to 32.
    struct Row {
        const char* keyword;
        USHORT type, width;
        ULONG def, min, max;
    };
    const USHORT I = PARAM_INTEGER, S = PARAM_STRING;
    const Row rows[] = {
        {"BusNumber", I, 4, 0, 0, 16},
        {"BusType", I, 4, 8, 1, 8},
        {"LoadVxD", I, 4, 0, 0, 1},
        {"InterruptNumber", I, 4, 3, 0, 31},
        {"IoBaseAddress", I, 4, 0x300, 0, 65535},
        {"PortType", I, 2, 1, 1, 3},
        {"OSType", I, 4, 0, 1, 32},
        {"miniPCI", I, 4, 0, 0, 1},
        {"DLT", I, 4, 1, 0, 2},
        {"TxRateControl", I, 2, 3, 1, 7},
        {"SystemScale", I, 2, 1, 1, 3},
        {"OwnChannel", I, 2, 0, 0, 14},
        {"RTSThreshold", I, 2, 2347, 500, 2347},
        {"PMEnabled", I, 2, 0, 0, 2},
        {"NDT", I, 4, 0, 0, 1},
        {"MulticastReceive", I, 2, 1, 0, 1},
        {"MaxSleepDuration", I, 2, 100, 0, 65535},
        {"CreateIBSS", I, 2, 0, 0, 1},
        {"MicroWaveRobustness", I, 2, 0, 0, 1},
        {"MulticastRate", I, 2, 2, 1, 4},
        {"DesiredSSID", S, 36, 0, 0, 0},
        {"OwnSSID", S, 36, 0, 0, 0},
        {"OwnName", S, 36, 0, 0, 0},
        {"Encryption", S, 132, 0, 0, 0},
        {"NetworkAddress", S, 16, 0, 0, 0},
        {"WDSAddress", S, 16, 0, 0, 0},
        {"VendorDescription", S, 130, 0, 0, 0},
        {"APMode", I, 4, 0, 0, 1},
        {"Configured", I, 4, 0, 0, 1},
        {"DriverEnable", I, 2, 1, 0, 1},
        {"OwnATIMWindow", I, 2, 0, 0, 100},
        {"MaxDataLength", I, 2, 1500, 256, 2304},
        {"PMHoldoverDuration", I, 2, 100, 1, 1000},
        {"OwnDTIMPeriod", I, 2, 1, 1, 65535},
        {"MulticastPMBuffering", I, 2, 0, 0, 1},
        {"RejectANY", I, 2, 0, 0, 1},
        {"Authentication", I, 2, 1, 1, 2},
        {"ExcludeUnencrypted", I, 2, 1, 0, 1},
        {"IntraBSSRelay", I, 2, 1, 0, 1},
        {"PCI_BM", I, 1, 0, 0, 1},
        {"PCI_WOL", I, 1, 0, 0, 1},
        {"PCI_WOLAS", I, 1, 0, 0, 1},
        {"UsbFlags", I, 4, 0, 0, 3},
        {"UsbOptions", I, 4, 0, 0, 0xFFFFFFFF},
    };
    // A row added to or removed from this list stops the build here, so the count has to be
    // changed on purpose.
    static_assert(std::size(rows) == 44);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const RegistryParameter& t = RegistryParameterTable[i];
        const Row& r = rows[i];
        std::string keyword;
        // The keyword is a counted wide string whose Length is in bytes, hence the division by 2.
        // Its characters are plain ASCII, so narrowing each one loses nothing.
        for (USHORT c = 0; c < t.Keyword.Length / 2; ++c)
            keyword += static_cast<char>(t.Keyword.Buffer[c]);
        SCOPED_TRACE(std::to_string(i + 1) + " " + r.keyword);
        EXPECT_EQ(keyword, r.keyword);
        EXPECT_EQ(t.Type, r.type);
        EXPECT_EQ(t.Width, r.width);
        EXPECT_EQ(t.Required, 0);
        EXPECT_EQ(t.NoCopy, 0);
        if (r.type == I) {
            EXPECT_EQ(t.Default, r.def);
            EXPECT_EQ(t.Minimum, r.min);
            EXPECT_EQ(t.Maximum, r.max);
        }
    }
    // The table carries no count of its own here: a row with an empty keyword ends it. Checking
    // the row after the last expected one also catches an extra row appended to the driver's
    // table.
    EXPECT_EQ(RegistryParameterTable[std::size(rows)].Keyword.Length, 0) << "the terminating row";
}

// A card that remembers the order of the configuration records it is given.
class RecordingCard : public qxsim::RadioCard {
public:
    using RadioCard::RadioCard;
    // Only types with the high byte 0xFC are logged, so other records do not disturb the expected
    // lists. The type is noted before the base class handles the record, so a refused put would be
    // listed too.
    bool PutRecord(const qxsim::Record& record, qxsim::Record* answer) override {
        if ((record.type >> 8) == 0xFC)
            puts.push_back(record.type);
        return RadioCard::PutRecord(record, answer);
    }
    std::vector<uint16_t> puts;
};

class WriteOrderTest : public ParamsTest {
protected:
    void PlugRecording() {
        auto card = std::make_unique<RecordingCard>(cardSettings_);
        // The plain pointer is taken before the card is moved away, since the local owner is empty
        // afterwards. It only observes and must not be used once the card is gone.
        recording_ = card.get();
        Plug(std::move(card));
        ASSERT_EQ(Add(), NDIS_STATUS_SUCCESS);
    }
    RecordingCard* recording_ = nullptr;
};

// Every card start writes the configuration in one fixed order: the records common to both
// modes, the station's or the base station's own, the own network name, then the keys (the
// default key text names a transmit key, so its index and the keys follow the switch).
TEST_F(WriteOrderTest, TheCardGetsTheConfigurationInItsFixedOrder) {
    // The first seven and the last four records are the same in both modes. Between them a station
    // gets ten of its own and a base station five, which makes 21 and 16 records.
    struct Case {
        const char* what;
        DWORD apMode;
        std::vector<uint16_t> puts;
    } cases[] = {
        {"station", 0, {0xFC07, 0xFC06, 0xFC03, 0xFC83, 0xFC25, 0xFC23, 0xFC0E,
                        0xFC00, 0xFC84, 0xFC09, 0xFC0B, 0xFC0C, 0xFC81, 0xFC02,
                        0xFC05, 0xFC0D, 0xFC21, 0xFC04, 0xFC20, 0xFCB1, 0xFCB0}},
        {"base station",
         1,
         {0xFC07, 0xFC06, 0xFC03, 0xFC83, 0xFC25, 0xFC23, 0xFC0E, 0xFC10, 0xFC17, 0xFC18, 0xFC22,
          0xFC24, 0xFC04, 0xFC20, 0xFCB1, 0xFCB0}},
    };
    SetDword("DLT", 0);
    SetText("OwnName", "Station-7");
    // An own network name that is not configured is not written, so one is set here to give its
    // record a place in the list.
    SetText("OwnSSID", "Home");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetDword("APMode", c.apMode);
        // A new card is plugged in for each mode, so its log starts empty and holds the records of
        // one start only.
        PlugRecording();
        ASSERT_EQ(Adapter()->HardwareStatus, HW_READY);
        EXPECT_EQ(recording_->puts, c.puts);
        Stop();
    }
}

// A base station's card: its own address is what record 0xFD86 answers.
class BaseStationAddress : public qxsim::CardAir {
public:
    bool Answer(qxsim::RadioCard&, uint16_t type, qxsim::Record* answer) override {
        // Returning false leaves every other record to the card's usual handling.
        if (type != CFG_AP_MAC_ADDR)
            return false;
        answer->type = type;
        answer->value = {0x1100, 0x3322, 0x5544};
        return true;
    }
};

// As a base station the card keeps its own address: an override is not used, and the system
// is told the address record 0xFD86 gives.
TEST_F(WriteOrderTest, InApModeTheAddressIsTheBaseStationsAndAnOverrideIsNotUsed) {
    SetDword("DLT", 0);
    SetDword("APMode", 1);
    SetText("NetworkAddress", "02AABBCCDDEE");
    BaseStationAddress air;
    auto card = std::make_unique<RecordingCard>(cardSettings_);
    recording_ = card.get();
    card->SetAir(&air);
    Plug(std::move(card));
    ASSERT_EQ(Add(), NDIS_STATUS_SUCCESS);
    // The same address as the three words above, read low byte first: 0x1100 gives 00 11.
    const UCHAR own[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(memcmp(Adapter()->PermanentAddress, own, 6), 0);
    EXPECT_EQ(memcmp(Adapter()->CurrentAddress, own, 6), 0);
    UCHAR told[6] = {};
    EXPECT_EQ(qxndis::Query(adapter_, OID_802_3_CURRENT_ADDRESS, told, 6).status,
              NDIS_STATUS_SUCCESS);
    EXPECT_EQ(memcmp(told, own, 6), 0);
    EXPECT_EQ(std::count(recording_->puts.begin(), recording_->puts.end(), CFG_CNF_OWN_MAC_ADDR),
              0);
    // The card holds a pointer to the local air object, which is destroyed when the test returns,
    // before the fixture cleans up. The adapter therefore has to stop while that object still
    // exists.
    Stop(); // before the air goes
}

} // namespace
