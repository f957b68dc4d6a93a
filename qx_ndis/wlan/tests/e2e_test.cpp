// The 802.11 state on the running driver, over the real control layer and USB transport, with
// the emulated card in an air of its own: the records it writes and reads are the ones the
// card knows. The miniport core attaches the state at initialize; the test's attach finds it
// there and keeps it.
#include <string.h>

#include <memory>
#include <vector>

#include "air.h"
#include "miniport_fixture.h"
#include "qx_records.h"
#include "wlan.h"

namespace {

const qxsim::MacAddress AP1 = {0x02, 0x7A, 0x65, 0x0A, 0x00, 0x01};
const qxsim::MacAddress AP2 = {0x02, 0x7A, 0x65, 0x0A, 0x00, 0x02};

class WlanEndToEnd : public minitest::MiniportTest {
protected:
    void TearDown() override {
        MiniportTest::TearDown();
        air_.reset();
    }
    void StartInAir() {
        air_ = std::make_unique<qxsim::Air>();
        home_ = air_->AddBaseStation("lab", AP1, 6, 0x70, 0x1B);
        Plug();
        air_->Attach(*card_);
        ASSERT_EQ(Add(), NDIS_STATUS_SUCCESS);
        minitest::SleepMs(1000);
        ASSERT_EQ(Adapter()->MediaState, static_cast<ULONG>(NDIS_STATUS_MEDIA_CONNECT));
        ASSERT_TRUE(WlanAttach(Adapter()));
        wlan_ = Adapter()->Wlan;
        ASSERT_NE(wlan_, nullptr);
    }
    std::vector<UCHAR> Bssid() {
        UCHAR out[6] = {};
        ULONG written = 0, needed = 0;
        EXPECT_EQ(WlanQueryOid(wlan_, OID_802_11_BSSID, out, 6, &written, &needed),
                  NDIS_STATUS_SUCCESS);
        return std::vector<UCHAR>(out, out + written);
    }

    std::unique_ptr<qxsim::Air> air_;
    size_t home_ = 0;
    WlanState* wlan_ = nullptr;
};

TEST_F(WlanEndToEnd, TheCardsBssidAndChannelAfterARoam) {
    StartInAir();
    EXPECT_EQ(Bssid(), std::vector<UCHAR>(AP1.begin(), AP1.end()));

    // A second, much stronger base station of the same network: the card roams (word 3).
    air_->AddBaseStation("lab", AP2, 11, 0xA0, 0x1B);
    minitest::SleepMs(1000);
    WlanLinkStatus(wlan_, LINK_AP_CHANGED);
    WlanLinkTickWork(wlan_);
    EXPECT_EQ(std::vector<UCHAR>(wlan_->Bssid, wlan_->Bssid + 6),
              std::vector<UCHAR>(AP2.begin(), AP2.end()));
    EXPECT_EQ(wlan_->Channel, 11);
    NDIS_802_11_CONFIGURATION configuration{};
    ULONG written = 0, needed = 0;
    EXPECT_EQ(WlanQueryOid(wlan_, OID_802_11_CONFIGURATION, &configuration, sizeof(configuration),
                           &written, &needed),
              NDIS_STATUS_SUCCESS);
    EXPECT_EQ(configuration.DSConfig, 2462000u);
}

TEST_F(WlanEndToEnd, TkipAndWepKeysReachTheCard) {
    StartInAir();
    wlan_->AuthenticationMode = AUTH_WPA_PSK;
    std::vector<UCHAR> key(64, 0);
    NDIS_802_11_KEY k{};
    k.Length = 64;
    k.KeyIndex = 0x20000001;
    k.KeyLength = 32;
    memset(k.BSSID, 0xFF, 6);
    memcpy(key.data(), &k, 32);
    for (int i = 0; i < 32; ++i)
        key[32 + i] = static_cast<UCHAR>(0xA0 + i);
    ULONG read = 0, needed = 0;
    ASSERT_EQ(WlanSetOid(wlan_, OID_802_11_ADD_KEY, key.data(), 64, &read, &needed),
              NDIS_STATUS_SUCCESS);
    const std::vector<uint16_t> tkip = CardRecord(CFG_CNF_TKIP_KEY);
    ASSERT_EQ(tkip.size(), 21u);
    EXPECT_EQ(tkip[0], 1);
    EXPECT_EQ(tkip[5], 0xA1A0);
    EXPECT_EQ(tkip[13], 0xB9B8) << "the transmit Michael key, material bytes 24-25";

    // A key id above 3 is the card's slot id & 3, where the frames' Michael keys are taken from.
    k.KeyIndex = 0xA0000006; // pairwise, transmit, id 6: slot 2
    memcpy(key.data(), &k, 32);
    ASSERT_EQ(WlanSetOid(wlan_, OID_802_11_ADD_KEY, key.data(), 64, &read, &needed),
              NDIS_STATUS_SUCCESS);
    EXPECT_EQ(CardRecord(CFG_CNF_TKIP_KEY)[0], 0x8006);
    EXPECT_EQ(wlan_->PairwiseKeyIndex, 6);
    const IFB& ifb = Adapter()->Ktl->Ifb;
    EXPECT_EQ(ifb.TxKeySelector, 8 * 2 + 1);
    EXPECT_EQ(ifb.MichaelKeys[2][0], 0xB8) << "its transmit Michael key, material byte 24";
    EXPECT_EQ(ifb.MichaelKeys[2][8], 0xB0) << "its receive Michael key, material byte 16";

    std::vector<UCHAR> wep(12 + 13, 0x5C);
    NDIS_802_11_WEP w{};
    w.Length = 25;
    w.KeyIndex = 0x80000003;
    w.KeyLength = 13;
    memcpy(wep.data(), &w, 12);
    ASSERT_EQ(WlanSetOid(wlan_, OID_802_11_ADD_WEP, wep.data(), 25, &read, &needed),
              NDIS_STATUS_SUCCESS);
    EXPECT_EQ(CardRecord(CFG_CNF_TX_KEY_ID), (std::vector<uint16_t>{3}));
    const std::vector<uint16_t> keys = CardRecord(CFG_CNF_DEFAULT_KEYS);
    ASSERT_EQ(keys.size(), 32u);
    EXPECT_EQ(keys[3 * 8], 13);
    EXPECT_EQ(keys[3 * 8 + 1], 0x5C5C);
}

TEST_F(WlanEndToEnd, SsidFromTheCardAndRatesAnsweredWhole) {
    StartInAir();
    NDIS_802_11_SSID ssid{};
    ULONG written = 0, needed = 0;
    ASSERT_EQ(WlanQueryOid(wlan_, OID_802_11_SSID, &ssid, sizeof(ssid), &written, &needed),
              NDIS_STATUS_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ssid.Ssid), ssid.SsidLength), "lab");
    UCHAR rates[8] = {};
    ASSERT_EQ(WlanQueryOid(wlan_, OID_802_11_SUPPORTED_RATES, rates, 8, &written, &needed),
              NDIS_STATUS_SUCCESS);
    EXPECT_EQ(written, 8u);
    // (The emulated card answers its supported-rates record with no value yet: the answer is
    // the eight bytes of what is known, zeros until then.)
}

// The radio switched off by the request channel (radio-status put, then apply or reset): the
// BSSID list forgets what the scans found, and the card's result buffer is left alone (its type
// word is what tells a result from an empty buffer).
TEST_F(WlanEndToEnd, RadioOffApplyOrResetEmptiesTheBssidList) {
    StartInAir();
    air_->AddBaseStation("hall", AP2, 11, 0x60, 0x1B);
    std::vector<UCHAR> list(8192);
    ULONG written = 0, needed = 0;
    auto scan = [&] {
        ULONG read = 0;
        ASSERT_EQ(WlanSetOid(wlan_, OID_802_11_BSSID_LIST_SCAN, nullptr, 0, &read, &needed),
                  NDIS_STATUS_SUCCESS);
        minitest::SleepMs(3000);
    };
    auto items = [&] {
        EXPECT_EQ(WlanQueryOid(wlan_, OID_802_11_BSSID_LIST, list.data(),
                               static_cast<ULONG>(list.size()), &written, &needed),
                  NDIS_STATUS_SUCCESS);
        return reinterpret_cast<NDIS_802_11_BSSID_LIST_EX*>(list.data())->NumberOfItems;
    };
    const ULONG h = Connect();
    ASSERT_NE(h, 0u);
    for (USHORT action : {UIL_ACT_APPLY, UIL_ACT_RESET}) {
        SCOPED_TRACE(action);
        ASSERT_EQ(Put(h, CFG_RADIO_STATUS, {1}), UIL_SUCCESS);
        ASSERT_EQ(Action(h, UIL_ACT_APPLY), UIL_SUCCESS);
        scan();
        ASSERT_GE(items(), 2u);

        const USHORT bufferType = Adapter()->ScanResult[1];
        ASSERT_EQ(Put(h, CFG_RADIO_STATUS, {0}), UIL_SUCCESS);
        ASSERT_EQ(Action(h, action), UIL_SUCCESS);
        EXPECT_EQ(items(), 0u);
        EXPECT_EQ(written, 4u);
        EXPECT_EQ(wlan_->Scan.Count, 0u);
        EXPECT_EQ(Adapter()->ScanResult[1], bufferType) << "the result buffer is left as it was";
        EXPECT_EQ(Adapter()->HardwareStatus, HW_NOT_READY);
    }
    EXPECT_EQ(Disconnect(h), UIL_SUCCESS);
}

} // namespace

namespace {

// What NDIS reaches of the state through the operating system's OIDs: the 802.11 OIDs only,
// served by the state the adapter was initialized with.
TEST_F(WlanEndToEnd, AdapterEntryPoints) {
    StartInAir();
    EXPECT_TRUE(WlanAttach(Adapter())) << "attaching again keeps the state";
    EXPECT_EQ(Adapter()->Wlan, wlan_);
    UCHAR bssid[6] = {};
    qxndis::RequestResult asked = qxndis::Query(adapter_, OID_802_11_BSSID, bssid, 6);
    EXPECT_EQ(asked.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(std::vector<UCHAR>(bssid, bssid + 6), std::vector<UCHAR>(AP1.begin(), AP1.end()));
    EXPECT_FALSE(WlanHandlesOid(OID_GEN_LINK_SPEED));
    EXPECT_FALSE(WlanHandlesOid(OID_802_11_STATISTICS));
    ULONG value = 0;
    asked = qxndis::Query(adapter_, OID_802_11_TX_POWER_LEVEL, &value, 4);
    EXPECT_EQ(asked.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(value, 100u);
    value = Ndis802_11PowerModeCAM;
    EXPECT_EQ(qxndis::Set(adapter_, OID_802_11_POWER_MODE, &value, 4).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(WlanScanStart(wlan_, FALSE, 6), KTL_SUCCESS);
    EXPECT_FALSE(WlanKeyInstalled(wlan_));
}

} // namespace
