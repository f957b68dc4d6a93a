// The card's link status words (handled at DISPATCH_LEVEL), the scans, and the link work a
// passive tick does.
#include <string.h>

#include <vector>

#include "wlan_fixture.h"

namespace {

using wlantest::ScanRecord;
using wlantest::WlanFixture;

// Feeds link status words and scan results in at DISPATCH_LEVEL, then runs the tick's link work at
// passive level, and checks what happens at once and what waits. A status word indicates media
// changes and clears cached state straight away, while the BSSID, the channel and the removal of a
// key on the card are left to the tick. A test therefore fills card_.Records, calls Status, looks
// at media_, calls Tick and then looks at the cached values. card_.RefusedAtRaisedIrql must stay
// 0, as the card cannot be waited for at a raised IRQL.
const std::vector<UCHAR> AP1 = {0x02, 0x7A, 0x65, 0x00, 0x00, 0x01};
const std::vector<UCHAR> AP2 = {0x02, 0x7A, 0x65, 0x00, 0x00, 0x02};

class Link : public WlanFixture {
protected:
    // Raises the IRQL around the call, so a card read made directly in the handler would be
    // refused and counted.
    void Status(USHORT word) {
        AtDispatch([&] { WlanLinkStatus(wlan_, word); });
    }
    // Runs at the caller's IRQL, which is passive unless the test wraps it in AtDispatch.
    void Tick() { WlanLinkTickWork(wlan_); }
    // Passes the record's bytes as an Ltv with their size in bytes, at DISPATCH_LEVEL like the
    // status words.
    void Result(const std::vector<UCHAR>& record) {
        AtDispatch([&] {
            WlanScanResultArrived(wlan_, reinterpret_cast<const Ltv*>(record.data()),
                                  static_cast<ULONG>(record.size()));
        });
    }
    // Connected to AP1 on channel 6, the link work done.
    void Associate() {
        // The card's answers must be in place before the tick, which reads the BSSID and the
        // channel. Clearing media_ at the end leaves a test with its own indications only.
        CardBssid(AP1);
        card_.Records[CFG_CURRENT_CHANNEL] = {6};
        Status(LINK_CONNECTED);
        Tick();
        media_.clear();
    }
};

TEST_F(Link, ConnectIndicatesOnceAndLearnsTheLinkInAPassiveTick) {
    // A name record holds the byte count in its first word and the characters from the second word
    // on.
    A()->Shadow.DesiredSsid.Value[0] = 3;
    memcpy(&A()->Shadow.DesiredSsid.Value[1], "lab", 3);
    CardBssid(AP1);
    card_.Records[CFG_CURRENT_CHANNEL] = {6};
    Status(LINK_CONNECTED);
    // The repeated word finds the link already connected, so media_ keeps a single connect.
    Status(LINK_CONNECTED);
    EXPECT_EQ(media_, (std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_CONNECT}));
    EXPECT_EQ(A()->RateTalliesCountdown, RATE_TALLIES_ON_CONNECT);
    EXPECT_EQ(wlan_->CurrentName.Value[0], 3) << "the desired name is the current one";
    Tick();
    EXPECT_EQ(Bssid(), AP1);
    EXPECT_EQ(wlan_->Channel, 6);
    EXPECT_EQ(card_.RefusedAtRaisedIrql, 0);
}

// 4 then 5 with the same AP: the countdown is stopped and nothing is indicated.
TEST_F(Link, OutOfRangeThenBackWithTheSameApIndicatesNothing) {
    Associate();
    Status(LINK_OUT_OF_RANGE);
    EXPECT_EQ(A()->OutOfRangeCountdown, OUT_OF_RANGE_COUNTDOWN);
    Status(LINK_BACK_IN_RANGE);
    EXPECT_EQ(A()->OutOfRangeCountdown, 0);
    Tick();
    EXPECT_TRUE(media_.empty());
    EXPECT_EQ(card_.RefusedAtRaisedIrql, 0) << "the BSSID is read at passive level";

    // Back in range with another AP: the connect is indicated and the new BSSID kept.
    Status(LINK_OUT_OF_RANGE);
    // The card has the new address before the status word comes, but the handler cannot read it
    // there. The comparison with the old BSSID waits for the tick.
    CardBssid(AP2);
    Status(LINK_BACK_IN_RANGE);
    EXPECT_TRUE(media_.empty()) << "not before the BSSID is known";
    Tick();
    EXPECT_EQ(media_, (std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_CONNECT}));
    EXPECT_EQ(Bssid(), AP2);

    // Back in range while the watchdog already disconnected: a connect at once.
    A()->MediaState = static_cast<ULONG>(NDIS_STATUS_MEDIA_DISCONNECT);
    media_.clear();
    Status(LINK_BACK_IN_RANGE);
    EXPECT_EQ(media_, (std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_CONNECT}));
}

// A roam: BSSID and channel were read at DISPATCH_LEVEL, where the transport refuses to wait,
// so the cache kept the old AP. They are read by the next tick now.
TEST_F(Link, RoamUpdatesBssidAndChannel) {
    for (ULONG mode : {AUTH_OPEN, AUTH_WPA}) {
        SCOPED_TRACE(mode);
        TearDown();
        SetUp();
        Associate();
        wlan_->AuthenticationMode = mode;
        // Key state set by hand, so that the roam has something to drop. Index 1 comes back below
        // as the id in the removal record.
        wlan_->PairwiseKeyIndex = 1;
        wlan_->KeyInstalled = TRUE;
        std::vector<UCHAR> r = ScanRecord(AP1, "lab", 6);
        ScanTableEnter(&wlan_->Scan, r.data(), r.size());

        CardBssid(AP2);
        card_.Records[CFG_CURRENT_CHANNEL] = {17};
        // In WPA mode the roam shows as a disconnect and a connect, in open mode as a connect
        // alone.
        Status(LINK_AP_CHANGED);
        if (mode == AUTH_WPA)
            EXPECT_EQ(media_, (std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_DISCONNECT,
                                                        NDIS_STATUS_MEDIA_CONNECT}));
        else
            EXPECT_EQ(media_, (std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_CONNECT}));
        EXPECT_FALSE(WlanKeyInstalled(wlan_)) << "the send gate closes with the old AP";
        EXPECT_EQ(wlan_->Scan.Count, 0u);
        Tick();
        EXPECT_EQ(Bssid(), AP2);
        EXPECT_EQ(wlan_->Channel, 14) << "channels above 14 count as 14";
        EXPECT_EQ(card_.Writes(CFG_CNF_REMOVE_TKIP_KEY), (std::vector<std::vector<USHORT>>{{1}}));
        EXPECT_EQ(card_.RefusedAtRaisedIrql, 0);
    }
}

TEST_F(Link, DisconnectClearsTheLinkAndCompletesADeferredSet) {
    Associate();
    wlan_->PairwiseKeyIndex = 0;
    wlan_->Rssi = -40;
    std::vector<UCHAR> r = ScanRecord(AP1, "lab", 6);
    ScanTableEnter(&wlan_->Scan, r.data(), r.size());
    // Holding the flag makes the scan wait as a deferred set. It is released without a tick, so
    // the set is still waiting when the disconnect arrives.
    InterlockedExchange(&wlan_->RequestInProgress, 1);
    ASSERT_EQ(Set(OID_802_11_BSSID_LIST_SCAN, nullptr, 0), NDIS_STATUS_PENDING);
    InterlockedExchange(&wlan_->RequestInProgress, 0);
    // A running countdown, to show that the disconnect stops it.
    A()->OutOfRangeCountdown = 7;

    Status(LINK_DISCONNECTED);
    EXPECT_EQ(media_, (std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_DISCONNECT}));
    EXPECT_EQ(completed_, (std::vector<NDIS_STATUS>{NDIS_STATUS_REQUEST_ABORTED}));
    EXPECT_EQ(A()->OutOfRangeCountdown, 0);
    EXPECT_EQ(wlan_->Scan.Count, 0u);
    EXPECT_EQ(wlan_->Rssi, 0);
    EXPECT_EQ(wlan_->PairwiseKeyIndex, KEY_INDEX_NONE);
    EXPECT_TRUE(card_.Writes(CFG_CNF_REMOVE_TKIP_KEY).empty()) << "not written at DISPATCH";
    Tick();
    EXPECT_EQ(card_.Writes(CFG_CNF_REMOVE_TKIP_KEY), (std::vector<std::vector<USHORT>>{{0}}));
    // The tick finds no deferred set left, so NDIS does not get a second completion.
    EXPECT_EQ(completed_.size(), 1u);
}

// The removal queued by a disconnect must not take away a key the supplicant installed since.
TEST_F(Link, QueuedKeyRemovalSparesANewKeyWithTheSameId) {
    wlan_->AuthenticationMode = AUTH_WPA_PSK;
    wlan_->PairwiseKeyIndex = 0;
    // At DISPATCH_LEVEL the removal of key 0 can only be queued for the tick.
    AtDispatch([&] { WlanClearLinkState(wlan_); });
    std::vector<UCHAR> key(64, 0x33);
    NDIS_802_11_KEY k{};
    // Transmit key with id 0, the same id as in the queued removal. If the removal still went out
    // at the tick, it would take this new key off the card.
    k.KeyIndex = 0xA0000000;
    k.KeyLength = 32;
    memset(k.BSSID, 0xFF, 6);
    memcpy(key.data(), &k, 32);
    ASSERT_EQ(Set(OID_802_11_ADD_KEY, key.data(), 64), NDIS_STATUS_SUCCESS);
    Tick();
    EXPECT_TRUE(card_.Writes(CFG_CNF_REMOVE_TKIP_KEY).empty());
    EXPECT_EQ(wlan_->PairwiseKeyIndex, 0);
}

TEST_F(Link, TickRefreshesTalliesLinkSpeedAndRssi) {
    struct Case {
        bool Answer;
        USHORT Rate;
        ULONG Speed;
    };
    // Speeds are in units of 100 bit/s, so rate 1 gives 10000. Rate 6 stands for 5.5 Mbit/s and
    // gives 55000. With no answer from the card the initial speed is used.
    const Case cases[] = {{true, 1, 10000},
                          {true, 2, 20000},
                          {true, 6, 55000},
                          {true, 11, 110000},
                          {false, 0, INITIAL_LINK_SPEED}};
    for (const Case& c : cases) {
        if (c.Answer)
            card_.Records[CFG_CURRENT_TX_RATE] = {c.Rate};
        else
            card_.Records.erase(CFG_CURRENT_TX_RATE);
        // No case expects 1, so a speed that was left alone would fail the check.
        A()->LinkSpeed = 1;
        A()->LinkSpeedRequested = TRUE;
        Tick();
        EXPECT_EQ(A()->LinkSpeed, c.Speed) << c.Rate;
        EXPECT_FALSE(A()->LinkSpeedRequested);
    }
    A()->TalliesRequested = TRUE;
    Tick();
    EXPECT_FALSE(A()->TalliesRequested);
    bool asked = false;
    // The log also holds the rate reads from above, so it is searched as a whole. The size test
    // keeps Value[1] within short requests.
    for (const auto& request : card_.Log)
        asked |= request.Type == 0x0860 && request.Value.size() >= 2 && request.Value[1] == 0xF100;
    EXPECT_TRUE(asked) << "the card is asked for its tallies";

    // The level is held between 47 and 139, and 149 is taken off: 100 gives -49, 46 counts as 47
    // and gives -102, 140 counts as 139 and gives -10. Level 0 is not raised to 47: it ends as
    // -10.
    const std::pair<USHORT, LONG> levels[] = {{0, -10},   {140, -10}, {139, -10},
                                              {46, -102}, {47, -102}, {100, -49}};
    for (auto [level, dbm] : levels) {
        card_.Records[CFG_COMMS_QUALITY] = {0, level, 0};
        LONG rssi = 0;
        // The query asks for a new reading, and the tick then fetches it from the card.
        Query(OID_802_11_RSSI, &rssi, 4);
        Tick();
        // An Rssi of 0 means no reading, which a query answers as -10, so both count as the same
        // here.
        EXPECT_EQ(wlan_->Rssi == 0 ? -10 : wlan_->Rssi, dbm) << level;
    }
    // Nothing waits for the card from a raised IRQL.
    AtDispatch([&] { Tick(); });
    EXPECT_EQ(card_.RefusedAtRaisedIrql, 0);
}

TEST_F(Link, OperatingSystemScanFillsTheTableUntilTheCardsEnd) {
    ASSERT_EQ(Set(OID_802_11_BSSID_LIST_SCAN, nullptr, 0), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(wlan_->ScanRequested);
    const auto names = card_.Writes(CFG_CNF_SCAN_SSID);
    ASSERT_EQ(names.size(), 1u);
    // A count word and 16 words for up to 32 name bytes, all zero, so the scan is not limited to
    // one network.
    EXPECT_EQ(names[0], std::vector<USHORT>(17, 0)) << "an empty scan name";
    EXPECT_EQ(card_.Writes(CFG_CNF_SCAN_CHANNELS), (std::vector<std::vector<USHORT>>{{0x3FFF}}));

    Result(ScanRecord(AP1, "lab", 1));
    Result(ScanRecord(AP2, "hall", 11));
    // A BSS heard twice keeps one entry, so the count stays at 2.
    Result(ScanRecord(AP1, "lab", 1));
    EXPECT_EQ(wlan_->Scan.Count, 2u);
    EXPECT_EQ(A()->ScanResult[1], SCAN_BUFFER_EMPTY) << "the buffer is marked empty again";
    // A second scan request while one runs changes nothing.
    card_.Log.clear();
    EXPECT_EQ(Set(OID_802_11_BSSID_LIST_SCAN, nullptr, 0), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(card_.Log.empty());

    // A record of length 1 with no value words ends the scan. Results are entered only while
    // ScanRequested is set.
    const std::vector<UCHAR> end = {1, 0, 0x02, 0xF1};
    Result(end);
    EXPECT_FALSE(wlan_->ScanRequested);
    Result(ScanRecord({9, 9, 9, 9, 9, 9}, "late", 1));
    EXPECT_EQ(wlan_->Scan.Count, 2u) << "results after the end are not entered";

    // Each scan ages the table: a BSS missing from three scans is gone.
    for (int scan = 0; scan < 3; ++scan) {
        // No end record comes in this loop, so the flag is cleared by hand. Otherwise the next
        // request would count as already running and would not age the table.
        wlan_->ScanRequested = FALSE;
        Set(OID_802_11_BSSID_LIST_SCAN, nullptr, 0);
        if (scan < 2)
            Result(ScanRecord(AP2, "hall", 11));
    }
    EXPECT_EQ(wlan_->Scan.Count, 1u);
    // AP2 was heard after the first two scans and stays. AP1 was heard in none of the three and is
    // gone, and AP2 keeps its slot 2 and does not move up.
    EXPECT_EQ(memcmp(ScanEntryBssid(wlan_->Scan.Entries[2]), AP2.data(), 6), 0);

    // The library's scan leaves the table alone.
    const ULONG count = wlan_->Scan.Count;
    card_.Log.clear();
    // With FALSE the scan neither ages the table nor writes a scan name.
    WlanScanStart(wlan_, FALSE, 6);
    EXPECT_EQ(wlan_->Scan.Count, count);
    EXPECT_TRUE(card_.Writes(CFG_CNF_SCAN_SSID).empty());
}

} // namespace
