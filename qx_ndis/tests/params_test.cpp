// Registry parameters as the card sees them after a start: defaults, clamps, the values the
// driver fixes, "any network", the stored key text, the radio switch, and the firmware download
// decision.
#include "miniport_fixture.h"

#include "qx_keytext.h"

namespace {

using namespace minitest;

class ParamsTest : public MiniportTest {};

TEST_F(ParamsTest, ValuesAreClampedFixedOrDefaultedBeforeTheCardGetsThem) {
    SetDword("DLT", 0);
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
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type);
        EXPECT_EQ(CardRecord(c.type), c.value);
    }
    EXPECT_TRUE(CardRecord(CFG_CNF_OWN_SSID).empty()); // not configured: not written
    EXPECT_EQ(Adapter()->Shadow.MaxDataLength.Value[0], 1508);
}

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
        ASSERT_EQ(v.size(), 17u); // L = 18 always
        EXPECT_EQ(v[0], c.count);
        Stop();
    }
}

TEST_F(ParamsTest, AStoredKeyTextOfTheWrongLengthOrFormGivesTheDefaultText) {
    SetDword("DLT", 0);
    KeyRecord key = KeyRecordEmpty();
    key.Enabled = 1;
    key.Keys[0].Count = 5;
    memcpy(key.Keys[0].Bytes, "12345", 5);
    char text[KEY_TEXT_LENGTH + 1];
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
        LtvGetBytes(&Adapter()->Shadow.KeyText, 0, reinterpret_cast<uint8_t*>(kept),
                    KEY_TEXT_LENGTH);
        kept[KEY_TEXT_LENGTH] = '\0';
        EXPECT_EQ(std::string(kept), c.isDefault ? std::string(KEY_TEXT_DEFAULT) : c.stored);
        EXPECT_EQ(std::string(Adapter()->Shadow.SavedKeyText), std::string(kept));
        Stop();
    }
}

TEST_F(ParamsTest, WithTheRadioOffTheCardGetsNoConfigurationAndStaysDisabled) {
    SetDword("DLT", 0);
    SetDword("DriverEnable", 0);
    SetDword("RTSThreshold", 1000);
    Start();
    EXPECT_EQ(Adapter()->HardwareStatus, HW_NOT_READY);
    EXPECT_FALSE(card_->PortEnabled());
    EXPECT_TRUE(CardRecord(CFG_CNF_RTS_THRESHOLD).empty());
    EXPECT_EQ(Adapter()->Ktl->Ifb.CardStatus, KTL_CARD_STATUS_DISABLED);
}

TEST_F(ParamsTest, DownloadPolicyOneReplacesOnlyFirmwareUpTo918) {
    struct Case {
        uint16_t major, minor;
        bool downloads;
        ULONG dltAfter;
    } cases[] = {{9, 4, true, 1}, {9, 18, true, 1}, {9, 20, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.major * 100 + c.minor);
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
            EXPECT_EQ(Adapter()->StationIdentity.Minor, 18);
        }
        Stop();
    }
}

TEST_F(ParamsTest, AFirstFailedDownloadFallsBackToTheCardsOwnFirmware) {
    cardSettings_.corruptPdaCrc = true;
    Start();
    EXPECT_FALSE(card_->LastDownload().booted);
    EXPECT_EQ(Adapter()->Registry.Dlt, 0u);
    EXPECT_EQ(Adapter()->HardwareStatus, HW_READY);
    EXPECT_TRUE(card_->PortEnabled());
    EXPECT_EQ(CardRecord(CFG_CNF_RTS_THRESHOLD), (std::vector<uint16_t>{2347}));
}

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

} // namespace
