// The card in the air: association, roaming and fading, scans, data and diagnostic frames with
// their airtime, and the fault switches.
#include "air_fixture.h"

namespace qxsim {
namespace {

// ---- association -----------------------------------------------------------------------------

TEST_F(AirTest, TheCardJoinsTheStrongestStationOfTheDesiredNetwork) {
    // The index in expected follows the order of the Add calls in the loop: 0 and 1 are the two
    // "office" stations, 2 is "lab", 3 "cellar" and 4 "vault". With any network allowed the answer
    // is 2 at signal 0x70, although "vault" is stronger at 0x7F, because a private network does
    // not count while encryption is off.
    struct {
        const char* what;
        std::string desired;
        int expected; // station index, -1 none
    } cases[] = {
        {"exact name: the stronger of its two", "office", 1},
        {"empty name: any network, the strongest", "", 2},
        {"the word any in any case", "aNy", 2},
        {"names are compared exactly", "Office", -1},
        {"a network too weak to hear", "cellar", -1},
        {"a private network while encryption is off", "vault", -1},
        {"\"Anyplace\" is a network name", "Anyplace", -1},
    };
    // Each case builds its own card, clock and air, so neither a link nor a setting carries over
    // from the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RadioCard card;
        ClockPort port;
        card.PowerOn(&port);
        Air air;
        air.AddBaseStation("office", Mac(1), 1, 0x50, 0x1B);
        air.AddBaseStation("office", Mac(2), 6, 0x60, 0x1B);
        air.AddBaseStation("lab", Mac(3), 11, 0x70, 0x1B);
        air.AddBaseStation("cellar", Mac(4), 11, 40, 20);
        Station vault;
        vault.ssid = "vault";
        vault.mac = Mac(5);
        vault.privacy = true;
        vault.levels = {{0, 0x7F, 0x1B}};
        air.Add(vault);
        air.Attach(card);
        Record answer;
        card.PutRecord({CFG_CNF_DESIRED_SSID, NameRecord(c.desired)}, &answer);
        card.Command({CFG_CMD_NIC, {CMD_ENABLE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, &answer);

        // Stops one nanosecond short of the association time. The port must still be searching
        // then, even in the cases where a suitable station is on the air from the start.
        port.RunUntil(card, AirSettings{}.associateNs - 1);
        EXPECT_EQ(air.PortStatus(card), PORT_SEARCHING) << "associating takes its time";
        port.RunUntil(card, SECOND);
        EXPECT_EQ(air.LinkedStation(card), c.expected);
        const std::vector<uint16_t> words = air.LinkStatusHistory(card);
        if (c.expected < 0) {
            EXPECT_TRUE(words.empty());
            EXPECT_EQ(air.PortStatus(card), PORT_SEARCHING);
            // The checks below look the station up by its index. With -1 the cast to size_t would
            // give a huge index, so the cases without a link have to stop here.
            continue;
        }
        EXPECT_EQ(words, std::vector<uint16_t>{LINK_CONNECTED});
        ASSERT_EQ(port.sent.size(), 1u);
        EXPECT_EQ(port.sent[0].second, (Record{CFG_LINK_STATUS, {LINK_CONNECTED}}));
        const Station& s = air.At(static_cast<size_t>(c.expected));
        card.GetRecord(CFG_CURRENT_BSSID, {}, &answer);
        EXPECT_EQ(Bytes(answer.value), std::vector<uint8_t>(s.mac.begin(), s.mac.end()));
        card.GetRecord(CFG_CNF_CURRENT_SSID, {}, &answer);
        // One length word and 32 bytes of name make 17 words however short the name is, so the
        // length word, not the size of the record, tells where the name ends. The characters start
        // at byte 2.
        EXPECT_EQ(answer.value.size(), 17u);
        EXPECT_EQ(answer.value[0], s.ssid.size());
        // The vector returned by Bytes is a temporary that lives until the end of this full
        // expression. The string copies its characters within that time; keeping the pointer for a
        // later statement would leave it dangling.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(Bytes(answer.value).data() + 2),
                              s.ssid.size()),
                  s.ssid);
        card.GetRecord(CFG_CURRENT_CHANNEL, {}, &answer);
        EXPECT_EQ(answer.value, std::vector<uint16_t>{s.channel});
        card.GetRecord(CFG_PORT_STAT, {}, &answer);
        EXPECT_EQ(answer.value, std::vector<uint16_t>{PORT_CONNECTED});
        const Level l = s.levels[0];
        card.GetRecord(CFG_COMMS_QUALITY, {}, &answer);
        // The first word is the signal less the noise, for station 1 0x60 - 0x1B = 0x45. The
        // subtraction is done in int, so the braces need the cast back to 16 bits.
        EXPECT_EQ(answer.value, (std::vector<uint16_t>{static_cast<uint16_t>(l.signal - l.noise),
                                                       l.signal, l.noise}));
        card.GetRecord(CFG_CURRENT_TX_RATE, {}, &answer);
        EXPECT_EQ(answer.value, std::vector<uint16_t>{11});
    }
}

// In the channel mask bit 0 stands for channel 1, so channel 12 is bit 11: clear in 0x07FF, set in
// 0x3FFF. The two attempts differ in that mask alone, which pins the first failure on the channel
// and not on privacy or the name.
TEST_F(AirTest, APrivateNetworkIsJoinedWithEncryptionOnAndTheScanChannelsAreKept) {
    Station vault;
    vault.ssid = "vault";
    vault.mac = Mac(5);
    vault.channel = 12;
    vault.privacy = true;
    air_.Add(vault);
    Put(CFG_CNF_ENCRYPTION, {1});
    Put(REC_SCAN_CHANNELS, {0x07FF}); // channels 1-11
    Join("vault");
    EXPECT_EQ(air_.LinkedStation(card_), -1) << "channel 12 is not in the card's set";
    Command(CMD_DISABLE);
    Put(REC_SCAN_CHANNELS, {0x3FFF});
    Join("vault");
    EXPECT_EQ(air_.LinkedStation(card_), 0);
    // The association request as the card reports it: frame control, capability with privacy,
    // listen interval, then the SSID and rates elements.
    const auto assoc = Bytes(Get(REC_ASSOCIATION_INFO).value);
    // The 13 bytes are three 2-byte fields, the SSID element's number and length, and the five
    // letters of "vault". The size is checked first because the range below would otherwise run
    // past the end. Capability 0x11 is the infrastructure bit 0x01 with the privacy bit 0x10.
    ASSERT_GE(assoc.size(), 13u);
    EXPECT_EQ(std::vector<uint8_t>(assoc.begin(), assoc.begin() + 13),
              (std::vector<uint8_t>{0x00, 0, 0x11, 0, 10, 0, 0, 5, 'v', 'a', 'u', 'l', 't'}));
}

// Goes through the port's states in order: disabled from the start, linked, disabled again, and
// disabled in the middle of associating. Without an association the report is two zero words, not
// a missing record.
TEST_F(AirTest, NoLinkRecordsWhileThePortIsDisabledAndTheLinkGoesWithIt) {
    air_.AddBaseStation("office", Mac(1), 3, 0x60, 0x1B);
    EXPECT_EQ(Get(CFG_PORT_STAT).value, std::vector<uint16_t>{PORT_DISABLED});
    EXPECT_EQ(Get(REC_ASSOCIATION_INFO).value, (std::vector<uint16_t>{0, 0}));
    Join("office");
    EXPECT_EQ(LinkWords(), std::vector<uint16_t>{LINK_CONNECTED});
    Command(CMD_DISABLE);
    EXPECT_EQ(Get(CFG_PORT_STAT).value, std::vector<uint16_t>{PORT_DISABLED});
    EXPECT_EQ(CurrentBssid(), MacAddress{});
    EXPECT_EQ(Get(CFG_CURRENT_CHANNEL).value, std::vector<uint16_t>{0});
    // The card was told to associate, then disabled before it could: nothing comes.
    Command(CMD_ENABLE);
    // One millisecond is shorter than the association takes after an enable, so the disable comes
    // while it is still pending.
    Run(MS);
    Command(CMD_DISABLE);
    // A full second is ample time for an association, so one left pending by the disable would
    // show up as a second LINK_CONNECTED below.
    Run(SECOND);
    EXPECT_EQ(LinkWords(), std::vector<uint16_t>{LINK_CONNECTED});
}

// Port type 3 joins an existing ad hoc network; port type 1 with CreateIBSS set starts one when no
// station carries the name. Neither way is there an access point to associate with, which is why
// the association report stays at its two zero words.
TEST_F(AirTest, AdHocJoinsAPeerOfTheNetworkOrStartsItsOwn) {
    Station peer = AdHocPeer("party", Mac(7), 4);
    peer.name = "laptop";
    air_.Add(peer);
    Join("party", 3);
    EXPECT_EQ(air_.LinkedStation(card_), 0);
    EXPECT_EQ(Get(CFG_PORT_STAT).value, std::vector<uint16_t>{PORT_AD_HOC});
    EXPECT_EQ(CurrentBssid(), Mac(7, 0x02)) << "the peer's locally administered address";
    EXPECT_EQ(Get(CFG_CURRENT_CHANNEL).value, std::vector<uint16_t>{4});
    EXPECT_EQ(Get(REC_ASSOCIATION_INFO).value, (std::vector<uint16_t>{0, 0}));
    Command(CMD_DISABLE);

    // Nobody of "solo" around: with CreateIBSS the card starts it on its own channel.
    Put(CFG_CNF_CREATE_IBSS, {1});
    Put(CFG_CNF_OWN_CHANNEL, {9});
    Join("solo", 1);
    EXPECT_EQ(air_.PortStatus(card_), PORT_AD_HOC);
    // A network the card started itself has no station behind it, so the index is -1 although the
    // port is up. To tell this from having no link at all, read PortStatus.
    EXPECT_EQ(air_.LinkedStation(card_), -1);
    // The identifier of the card's own network is its MAC address with bit 0x02, the locally
    // administered bit, set in the first byte.
    MacAddress own = CARD_MAC;
    own[0] |= 0x02;
    EXPECT_EQ(CurrentBssid(), own);
    EXPECT_EQ(Get(CFG_CURRENT_CHANNEL).value, std::vector<uint16_t>{9});
    // One record for each network joined or started. The disable between them adds none.
    EXPECT_EQ(LinkWords(), (std::vector<uint16_t>{LINK_CONNECTED, LINK_CONNECTED}));
}

// ---- roaming and fading ----------------------------------------------------------------------

TEST_F(AirTest, AFadingStationIsLeftForAStrongerOneOrReportedOutOfRangeAndBack) {
    // A leads by 0x60 - 0x45 = 27 at first and trails by 0x45 - 0x30 = 21 once it has faded. The
    // roam expected below therefore needs ROAM_MARGIN to be no more than 21; a larger margin calls
    // for other levels here.
    const size_t a = air_.AddBaseStation("office", Mac(1), 1, 0x60, 0x1B);
    const size_t b = air_.AddBaseStation("office", Mac(2), 6, 0x45, 0x1B);
    Join("office");
    ASSERT_EQ(air_.LinkedStation(card_), static_cast<int>(a));
    // A fades from 0x60 to 0x30 over 4 s: once B is ROAM_MARGIN stronger the card roams.
    air_.SetLevels(a, {{0, 0x60, 0x1B}, {4 * SECOND, 0x30, 0x1B}});
    Run(4 * SECOND);
    EXPECT_EQ(air_.LinkedStation(card_), static_cast<int>(b));
    EXPECT_EQ(LinkWords(), (std::vector<uint16_t>{LINK_CONNECTED, LINK_AP_CHANGED}));
    EXPECT_EQ(CurrentBssid(), Mac(2));
    EXPECT_EQ(Get(CFG_CURRENT_CHANNEL).value, std::vector<uint16_t>{6});
    // A reassociation: frame control 0x20 and the AP it left.
    const auto assoc = Bytes(Get(REC_ASSOCIATION_INFO).value);
    // Frame control, capability and listen interval take bytes 0 to 5, and the address of the
    // former access point bytes 6 to 11, hence at least 12 bytes.
    ASSERT_GE(assoc.size(), 12u);
    EXPECT_EQ(assoc[0], 0x20);
    EXPECT_EQ(MacAddress({assoc[6], assoc[7], assoc[8], assoc[9], assoc[10], assoc[11]}), Mac(1));
    // The signal the card reports follows the level as it changes.
    air_.SetLevels(b, {{0, 0x45, 0x1B}, {2 * SECOND, 0x65, 0x1B}});
    // The times given to SetLevels count from the call, not from the start of the clock: more than
    // two seconds have already passed, yet one second into this ramp the signal reads 0x55,
    // halfway from 0x45 to 0x65.
    Run(SECOND);
    EXPECT_EQ(Get(CFG_COMMS_QUALITY).value.at(1), 0x55);

    // B goes; nothing else is heard: out of range. It comes back: in range.
    air_.Remove(a);
    air_.SetLevels(b, {{0, 0x65, 0x1B},
                       {SECOND, 0x30, 0x1B},
                       {3 * SECOND, 0x30, 0x1B},
                       {4 * SECOND, 0x65, 0x1B}});
    // Two seconds in, B is on its plateau at 0x30, which lasts from second 1 to second 3. The next
    // run ends at second 5, after B is back at 0x65. The gap has to stay shorter than GIVE_UP_NS,
    // or the card would report a disconnect and a new connection instead of LINK_IN_RANGE.
    Run(2 * SECOND);
    EXPECT_EQ(air_.PortStatus(card_), PORT_OUT_OF_RANGE);
    EXPECT_EQ(Get(CFG_PORT_STAT).value, std::vector<uint16_t>{PORT_OUT_OF_RANGE});
    Run(3 * SECOND);
    EXPECT_EQ(air_.PortStatus(card_), PORT_CONNECTED);
    EXPECT_EQ(LinkWords(), (std::vector<uint16_t>{LINK_CONNECTED, LINK_AP_CHANGED,
                                                  LINK_OUT_OF_RANGE, LINK_IN_RANGE}));
}

// Follows one link through loss, giving up, a new station and a return to the first one. The link
// words pile up over the whole test, so each check lists the full history up to that point.
TEST_F(AirTest, OutOfRangeTooLongIsADisconnectAndANewStationIsJoined) {
    const size_t a = air_.AddBaseStation("office", Mac(1), 1, 0x60, 0x1B);
    Join("office");
    air_.Remove(a);
    Run(MS);
    EXPECT_EQ(LinkWords(), (std::vector<uint16_t>{LINK_CONNECTED, LINK_OUT_OF_RANGE}));
    // With the millisecond already run, this ends 1 ms before the give-up time; the next 2 ms end
    // 1 ms after it. The two checks thus bracket the limit from both sides.
    Run(GIVE_UP_NS - 2 * MS);
    EXPECT_EQ(air_.PortStatus(card_), PORT_OUT_OF_RANGE);
    Run(2 * MS);
    EXPECT_EQ(air_.PortStatus(card_), PORT_SEARCHING);
    EXPECT_EQ(LinkWords().back(), LINK_DISCONNECTED);
    // A station of the network is switched on: the card joins it.
    air_.AddBaseStation("office", Mac(9), 11, 0x58, 0x1B);
    // A millisecond is enough here because the card is already searching and takes the new station
    // as soon as it hears it. After an enable the same millisecond is too short for a join.
    Run(MS);
    EXPECT_EQ(LinkWords(), (std::vector<uint16_t>{LINK_CONNECTED, LINK_OUT_OF_RANGE,
                                                  LINK_DISCONNECTED, LINK_CONNECTED}));
    EXPECT_EQ(CurrentBssid(), Mac(9));
    // The first is switched on again and the second off: the card finds the first.
    air_.SwitchOn(a);
    EXPECT_TRUE(air_.Present(a));
    // The station with Mac(9) was added last, so its index is the count less one. Removing a
    // station does not shift the others: index a is still good after its own removal.
    air_.Remove(air_.StationCount() - 1);
    // The wait is longer than the whole give-up time, so the outcome holds whether the card moves
    // to the first station at once or only after it has given up the lost one.
    Run(GIVE_UP_NS + 2 * MS);
    EXPECT_EQ(air_.PortStatus(card_), PORT_CONNECTED);
    EXPECT_EQ(CurrentBssid(), Mac(1));
}

// The signal stays at 0x60 and the noise rises, so the margins are 20, 12, 6 and 2. The first
// three are the lowest margins that still give 11, 5.5 and 2 Mb/s. Each case checks the rate the
// card reports for itself and the one noted in a frame it receives, which use different units.
TEST_F(AirTest, TheCardsRateFollowsTheSignalOverTheNoise) {
    const size_t a = air_.AddBaseStation("office", Mac(1), 1, 0x60, 0x1B);
    Join("office");
    const struct {
        uint8_t noise;
        uint16_t word; // of 0xFD44: 11, 5.5 (as 6), 2, 1 Mb/s
        uint8_t code;  // in a received frame, 100 kb/s units
    } cases[] = {{0x4C, 11, 110}, {0x54, 6, 55}, {0x5A, 2, 20}, {0x5E, 1, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        air_.SetLevels(a, {{0, 0x60, c.noise}});
        Run(MS);
        EXPECT_EQ(Get(CFG_CURRENT_TX_RATE).value, std::vector<uint16_t>{c.word});
        // Drops the records of earlier cases, so that the one received frame counted below belongs
        // to this case.
        port_.sent.clear();
        ASSERT_TRUE(
            air_.Spoof(card_, Ethernet(CARD_MAC, Mac(1), 0x0800, 20), false, 0x60, c.noise));
        Run(SECOND);
        ASSERT_EQ(Received().size(), 1u);
        // Byte 8 of a received record is the frame's rate in units of 100 kb/s, so 5.5 Mb/s
        // appears as 55 here and as the rounded word 6 in the card's own record.
        EXPECT_EQ(Received()[0][8], c.code);
    }
}

// Tests the margin on both sides: one unit short of it the card stays for a whole second, exactly
// at it the card moves within a millisecond.
TEST_F(AirTest, ANewStationIsRoamedToOnlyWhenClearlyStronger) {
    air_.AddBaseStation("office", Mac(1), 1, 0x50, 0x1B);
    Join("office");
    air_.AddBaseStation("office", Mac(2), 1, 0x50 + ROAM_MARGIN - 1, 0x1B);
    // By far the strongest signal, but of another network. Roaming considers stations of the
    // joined network, so this one must not draw the card away.
    air_.AddBaseStation("lab", Mac(3), 1, 0x7F, 0x1B);
    Run(SECOND);
    EXPECT_EQ(CurrentBssid(), Mac(1));
    air_.AddBaseStation("office", Mac(4), 1, 0x50 + ROAM_MARGIN, 0x1B);
    Run(MS);
    EXPECT_EQ(CurrentBssid(), Mac(4));
    EXPECT_EQ(LinkWords(), (std::vector<uint16_t>{LINK_CONNECTED, LINK_AP_CHANGED}));
}

TEST(LevelTest, LevelsRunStraightBetweenTheirPointsAndHoldOutside) {
    Station s;
    s.levels = {{SECOND, 100, 20}, {3 * SECOND, 60, 40}};
    const struct {
        uint64_t at;
        uint8_t signal, noise;
    } cases[] = {{0, 100, 20},        {SECOND, 100, 20},    {2 * SECOND, 80, 30},
                 {2500 * MS, 70, 35}, {3 * SECOND, 60, 40}, {9 * SECOND, 60, 40}};
    for (const auto& c : cases) {
        const Level l = LevelAt(s, c.at);
        EXPECT_EQ(l.signal, c.signal) << c.at;
        EXPECT_EQ(l.noise, c.noise) << c.at;
    }
}

// ---- scans -----------------------------------------------------------------------------------

TEST_F(AirTest, ScanResultsListTheHeardNetworksInFiftyByteEntries) {
    // Three of the five stations make it into the results: the weak one and the peer without a
    // network are left out. The entries come in the order the stations were added, and the fixed
    // offsets below rely on that.
    air_.AddBaseStation("office", Mac(1), 1, 0x60, 0x1B);
    air_.AddBaseStation("lab", Mac(2), 13, 0x50, 0x20);
    air_.AddBaseStation("cellar", Mac(3), 6, 40, 20); // too weak
    air_.Add(AdHocPeer("party", Mac(4), 6));
    air_.AddPeer("walker", Mac(5), 0x60, 0x1B); // no network of its own

    // The port has not been enabled in this test, so the scan has to work without a link.
    Command(CMD_INQUIRE, CFG_SCAN_RESULT);
    Run(RadioCard::SCAN_DELAY_NS);
    auto results = Sent(CFG_SCAN_RESULT);
    ASSERT_EQ(results.size(), 1u);
    const auto v = Bytes(results[0].value);
    ASSERT_EQ(v.size(), 3 * SCAN_ENTRY_BYTES);
    // channel, noise, signal, BSSID, beacon interval, capability, SSID length, SSID
    std::vector<uint8_t> office = {1, 0, 0x1B, 0, 0x60, 0};
    const MacAddress bssid = Mac(1);
    office.insert(office.end(), bssid.begin(), bssid.end());
    // The interval, capability and name length end at byte 18, and 32 bytes are kept for the name,
    // which gives 50 bytes for each entry. The resize fills the rest with zeros, so the comparison
    // also catches stray bytes after a short name.
    office.insert(office.end(), {100, 0, 0x01, 0, 6, 0, 'o', 'f', 'f', 'i', 'c', 'e'});
    office.resize(SCAN_ENTRY_BYTES, 0);
    EXPECT_EQ(std::vector<uint8_t>(v.begin(), v.begin() + 50), office);
    // Entries are 50 bytes apart, so byte 50 is the second one's channel, and bytes 106 and 114
    // are the address and capability of the third.
    EXPECT_EQ(v[50], 13);
    EXPECT_EQ(v[100 + 14], 0x02) << "the ad hoc network's capability";
    EXPECT_EQ(MacAddress({v[106], v[107], v[108], v[109], v[110], v[111]}), Mac(4, 0x02));

    // A scan for one name, and a channel mask without channel 1.
    Put(CFG_CNF_SCAN_SSID, NameRecord("office"));
    Command(CMD_INQUIRE, CFG_SCAN_RESULT);
    Run(RadioCard::SCAN_DELAY_NS);
    results = Sent(CFG_SCAN_RESULT);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].value.size(), SCAN_ENTRY_BYTES / 2);
    // Bit 0 of the mask is channel 1, the channel of "office". The name filter is still set, so
    // nothing passes both conditions, yet a record must come: the empty one tells the host that
    // the scan is over.
    Put(REC_SCAN_CHANNELS, {0x3FFE});
    Command(CMD_INQUIRE, CFG_SCAN_RESULT);
    Run(RadioCard::SCAN_DELAY_NS);
    results = Sent(CFG_SCAN_RESULT);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[2].value.empty()) << "found nothing";
}

TEST_F(AirTest, ManyNetworksSpreadOverRecordsOfThirtyTwoEntries) {
    // Forty networks need 32 entries in one record and 8 in the next. The channels run through 1
    // to 14 and every name is different. Sizes are in 16-bit words, hence the doubling before they
    // are compared with bytes.
    for (uint8_t i = 0; i < 40; ++i)
        air_.AddBaseStation("net" + std::to_string(i), Mac(i), 1 + i % 14, 0x60, 0x1B);
    Command(CMD_INQUIRE, CFG_SCAN_RESULT);
    Run(RadioCard::SCAN_DELAY_NS);
    const auto results = Sent(CFG_SCAN_RESULT);
    // Exactly two records: in this layout no empty one follows when networks were found, unlike in
    // the layout with elements.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(2 * results[0].value.size(), 32 * SCAN_ENTRY_BYTES);
    EXPECT_EQ(2 * results[1].value.size(), 8 * SCAN_ENTRY_BYTES);
}

TEST_F(AirTest, ScanResultsWithElementsFollowTheScanTableLayoutAndEndTheScan) {
    Station s;
    s.ssid = "office";
    s.mac = Mac(1);
    s.channel = 7;
    s.beaconInterval = 200;
    s.privacy = true;
    s.levels = {{0, 0x66, 0x1C}};
    // A vendor element that fits, one that does not fit what is left, and a cut one.
    s.elements = {0xDD, 4, 1, 2, 3, 4};
    // This element takes 102 bytes with its header, more than the record has left, and must be
    // left out whole. The next one announces three bytes but carries two, so copying by its length
    // would read past the end of the list.
    s.elements.insert(s.elements.end(), {0xDD, 100});
    s.elements.insert(s.elements.end(), 100, 0xEE);
    s.elements.insert(s.elements.end(), {0x07, 3, 'D', 'E'});
    air_.Add(s);
    // Moves the clock on before the scan, so that the time stamp checked below is well away from
    // zero.
    Run(3 * SECOND);
    Command(CMD_INQUIRE, CFG_SCAN_RESULT_IE);
    Run(RadioCard::SCAN_DELAY_NS);
    const auto results = Sent(CFG_SCAN_RESULT_IE);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[1].value.empty()) << "the record that ends the scan";
    // Offsets of the whole record (its L and type words at 0 and 2).
    std::vector<uint8_t> r = {static_cast<uint8_t>(results[0].value.size() + 1), 0, 0x02, 0xF1};
    const auto value = Bytes(results[0].value);
    r.insert(r.end(), value.begin(), value.end());
    ASSERT_LE(r.size(), SCAN_IE_RECORD_BYTES);
    EXPECT_EQ(r[4], 7);
    EXPECT_EQ(r[6], 0x66);
    EXPECT_EQ(MacAddress({r[30], r[31], r[32], r[33], r[34], r[35]}), Mac(1));
    uint64_t stamp = 0;
    // The stamp is eight bytes from offset 60, low byte first, so the loop starts at the highest
    // byte and shifts down to the lowest.
    for (int b = 7; b >= 0; --b)
        stamp = (stamp << 8) | r[60 + static_cast<size_t>(b)];
    // The clock is in nanoseconds and the stamp in microseconds. Taking off the scan delay gives
    // the moment the scan was ordered, not the moment its results were delivered.
    EXPECT_EQ(stamp, port_.now / 1000 - RadioCard::SCAN_DELAY_NS / 1000);
    EXPECT_EQ(r[68] | (r[69] << 8), 200);
    EXPECT_EQ(r[70] | (r[71] << 8), 0x0011);
    // In order: the SSID, the four supported rates, the channel, and the one vendor element that
    // fits, 23 bytes in all. The rates are in units of 500 kb/s with the top bit marking a basic
    // rate, so 0x8B is 11 units, or 5.5 Mb/s.
    std::vector<uint8_t> elements = {0,    6,    'o', 'f', 'f', 'i',  'c', 'e', 1, 4, 0x82, 0x84,
                                     0x8B, 0x96, 3,   1,   7,   0xDD, 4,   1,   2, 3, 4};
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 72, r.begin() + 72 + elements.size()), elements);
    // 72 + 23 = 95 bytes is odd, so one byte of padding makes 48 whole words. Anything longer
    // would mean that one of the bad elements got in.
    EXPECT_LE(r.size(), 72 + elements.size() + 1) << "nothing but padding after them";
}

// ---- airtime and data ------------------------------------------------------------------------

TEST(AirtimeTest, FrameExchangesCostTheirPartsAtTheirRates) {
    // 1500 bytes of IP at 11 Mb/s: DIFS 50 + backoff 310 + PLCP 192 + 1536 bytes 1117.1 +
    // SIFS 10 + ACK (PLCP 192 + 14 bytes at 2 Mb/s 56) microseconds.
    EXPECT_EQ(ExchangeNs(1508, 110, true),
              50'000 + 310'000 + 192'000 + 1'117'091 + 10'000 + 192'000 + 56'000);
    // Without an acknowledgement the last three parts, 10 + 192 + 56 = 258 microseconds, fall
    // away.
    EXPECT_EQ(ExchangeNs(1508, 110, false), 50'000 + 310'000 + 192'000 + 1'117'091);
    // An empty frame still carries 28 bytes of header and checksum: 224 microseconds at 1 Mb/s.
    // The acknowledgement also drops to 1 Mb/s here, so its 14 bytes take 112 microseconds instead
    // of 56.
    EXPECT_EQ(ExchangeNs(0, 10, true),
              50'000 + 310'000 + 192'000 + 224'000 + 10'000 + 192'000 + 112'000);
    // 12,000 bits in the 1927.1 microseconds worked out above give about 6.23 Mbit/s, a little
    // over half the nominal rate.
    const double ceiling = MacCeilingMbps(1500, 110);
    EXPECT_GT(ceiling, 6.0);
    EXPECT_LT(ceiling, 7.0);
    std::printf("MAC ceiling for 1500-byte frames at 11 Mb/s: %.2f Mbit/s\n", ceiling);
    EXPECT_LT(MacCeilingMbps(1500, 20), 2.0);

    // The pairs sit on both sides of each limit: a margin of 20 gives 110 and 19 gives 55, 12
    // gives 55 and 11 gives 20, 6 gives 20 and 5 gives 10. A signal below the noise gets the
    // lowest rate. A maximum between two rates takes the lower one, 30 giving 20, and one below
    // the lowest still gives 10.
    const struct {
        uint8_t signal, noise;
        uint16_t max, rate;
    } rates[] = {{0x60, 0x1B, 110, 110}, {50, 30, 110, 110}, {50, 31, 110, 55},
                 {50, 38, 110, 55},      {50, 39, 110, 20},  {50, 44, 110, 20},
                 {50, 45, 110, 10},      {20, 30, 110, 10},  {0x60, 0x1B, 55, 55},
                 {0x60, 0x1B, 30, 20},   {0x60, 0x1B, 5, 10}};
    for (const auto& c : rates)
        EXPECT_EQ(RateFor(c.signal, c.noise, c.max), c.rate)
            << int(c.signal) << "/" << int(c.noise) << " max " << c.max;
}

// A linked card with three stations around it: its base station, a wired host that answers each
// frame it hears, and a peer that is weaker than the base station. The tests tell by the levels in
// a record which of them the card heard.
class DataTest : public AirTest {
protected:
    void SetUp() override {
        AirTest::SetUp();
        bs_ = air_.AddBaseStation("office", Mac(1), 6, 0x60, 0x1B);
        Station host;
        host.kind = StationKind::Wired;
        host.mac = Mac(0x20);
        host.name = "server";
        // The host answers every frame with its own frame of the same size.
        host.onFrame = [this](const std::vector<uint8_t>& e) {
            ++heardByHost_;
            // The last argument of Ethernet is the payload length, so the 14 bytes of header come
            // off to make the answer as long as the question.
            return std::vector<std::vector<uint8_t>>{
                Ethernet(CARD_MAC, Mac(0x20), 0x0800, e.size() - 14)};
        };
        host_ = air_.Add(host);
        peer_ = air_.AddPeer("walker", Mac(0x30), 0x50, 0x1B);
        Join("office");
        // Removes the records made by joining, among them LINK_CONNECTED, so that the tests see
        // just what they cause themselves.
        port_.sent.clear();
    }
    size_t bs_ = 0, host_ = 0, peer_ = 0;
    // Counts what reaches the host, which happens during the transmit call, before the clock is
    // moved on.
    int heardByHost_ = 0;
};

TEST_F(DataTest, ABurstQueuesOnTheAirAtTheMacCeiling) {
    const uint64_t start = port_.now;
    // No station has this address, so nobody answers and the medium carries the card's frames
    // alone. All twenty are sent at the same moment of the clock.
    for (int i = 0; i < 20; ++i)
        Transmit(Ethernet(Mac(0x99), CARD_MAC, 0x0800, 1500));
    const auto& log = air_.Log();
    ASSERT_EQ(log.size(), 20u);
    const uint64_t each = ExchangeNs(1508, 110, true);
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_TRUE(log[i].fromCard);
        EXPECT_EQ(log[i].fate, Fate::Delivered);
        // The log is complete although the clock has not moved: times are fixed when a frame is
        // queued, each one starting where the one before it ends.
        EXPECT_EQ(log[i].startNs, start + i * each);
        EXPECT_EQ(log[i].endNs, start + (i + 1) * each);
        EXPECT_EQ(log[i].station, -1) << "to the distribution system";
    }
    // Bits per nanosecond are gigabits per second, hence the factor of 1000 to get megabits.
    const double mbps = 1000.0 * 20 * 1500 * 8 / static_cast<double>(log.back().endNs - start);
    EXPECT_NEAR(mbps, MacCeilingMbps(1500, 110), 0.01);

    // The card holds AirSettings::transmitQueue frames; beyond that they are dropped.
    air_.ClearLog();
    for (int i = 0; i < 40; ++i)
        Transmit(Ethernet(Mac(0x99), CARD_MAC, 0x0800, 100));
    size_t full = 0;
    for (const auto& f : air_.Log())
        full += f.fate == Fate::QueueFull;
    // The 20 frames of the burst are still waiting because the clock stands still, so only
    // transmitQueue - 20 places are free. Of the 40 new frames, 40 - (transmitQueue - 20) are
    // dropped.
    EXPECT_EQ(full, 40 - AirSettings{}.transmitQueue + 20);
    // A broadcast is not acknowledged, so it is shorter on the air.
    Run(SECOND);
    air_.ClearLog();
    Transmit(Ethernet({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, CARD_MAC, 0x0806, 28));
    ASSERT_FALSE(air_.Log().empty());
    // The length is the 28 bytes of payload and the 8 bytes that are added to each Ethernet
    // payload on the air.
    EXPECT_EQ(air_.Log()[0].endNs - air_.Log()[0].startNs, ExchangeNs(36, 110, false));
    // With encryption on every frame carries the IV and ICV as well.
    Put(CFG_CNF_ENCRYPTION, {1});
    Run(SECOND);
    air_.ClearLog();
    Transmit(Ethernet(Mac(0x99), CARD_MAC, 0x0800, 1500));
    EXPECT_EQ(air_.Log().at(0).endNs - air_.Log()[0].startNs,
              ExchangeNs(1508 + WEP_BYTES, 110, true));
}

TEST_F(DataTest, FramesGoBothWaysBetweenTheCardAndAHostBehindTheBaseStation) {
    const std::vector<uint8_t> out = Ethernet(Mac(0x20), CARD_MAC, 0x0800, 200);
    Transmit(out);
    ASSERT_FALSE(air_.Log().empty());
    EXPECT_EQ(air_.Log()[0].ethernet, out) << "the transmit format read back";
    EXPECT_EQ(air_.Log()[0].station, static_cast<int>(host_));
    EXPECT_EQ(heardByHost_, 1);
    Run(SECOND);
    ASSERT_EQ(Received().size(), 1u);
    // The answer reaches the host as the card received it, with the base station's levels.
    const auto back = Ethernet(CARD_MAC, Mac(0x20), 0x0800, 200);
    // The record carries the base station's 0x60 and 0x1B, because the wired host has no radio of
    // its own that the card could hear.
    EXPECT_EQ(Sent(REC_RX_DATA)[0], BuildReceiveRecord({back, 0x60, 0x1B, 110, false, false}));
    // It arrived after both exchanges and the host's turnaround.
    const auto& log = air_.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(log[1].fromCard);
    // Two entries in all: the wire between base station and host costs no airtime. The turnaround
    // is the gap between the end of the question and the start of the answer.
    EXPECT_EQ(log[1].startNs, log[0].endNs + TURNAROUND_NS);
    EXPECT_EQ(log[1].endNs, log[1].startNs + ExchangeNs(8 + 200, 110, true));
    EXPECT_EQ(card_.Tallies()[TALLY_RX_UNICAST_FRAMES], 1u);

    // An 802.3 frame keeps its length field.
    air_.ClearLog();
    // A value of 46 in the type field is too small for an Ethernet type, so it is the length of
    // the payload and has to come back unchanged.
    const std::vector<uint8_t> raw = Ethernet(Mac(0x20), CARD_MAC, 46, 46);
    Transmit(raw);
    EXPECT_EQ(air_.Log().at(0).ethernet, raw);
}

TEST_F(DataTest, APeerInTheNetworkIsReachedThroughTheBaseStationAtTwiceTheAirtime) {
    const uint64_t start = port_.now;
    ASSERT_TRUE(air_.SendToCard(card_, peer_, Ethernet(CARD_MAC, Mac(0x30), 0x0800, 100)));
    Run(SECOND);
    ASSERT_EQ(Received().size(), 1u);
    const auto& f = air_.Log().at(0);
    // The first hop runs at the rate the peer's own levels allow, the second at the base
    // station's. Measured from the send, the entry's end covers both. Here the peer's margin is
    // 0x50 - 0x1B = 53, so both hops go at 11 Mb/s.
    EXPECT_EQ(f.endNs - start,
              ExchangeNs(108, RateFor(0x50, 0x1B), true) + ExchangeNs(108, 110, true));
    EXPECT_EQ(Received()[0][7], 0x60) << "the card hears the base station";
}

TEST_F(DataTest, WithoutALinkNothingIsSentOrReceived) {
    Command(CMD_DISABLE);
    Transmit(Ethernet(Mac(0x20), CARD_MAC, 0x0800, 64));
    // A refused frame returns false, but it is logged all the same, so both attempts show up below
    // with their fate.
    EXPECT_FALSE(air_.SendToCard(card_, host_, Ethernet(CARD_MAC, Mac(0x20), 0x0800, 64)));
    const auto& log = air_.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].fate, Fate::NoLink);
    EXPECT_EQ(log[1].fate, Fate::NoLink);
    EXPECT_EQ(heardByHost_, 0);
    // Frames on their way when the port goes are not handed over.
    Command(CMD_ENABLE);
    Run(SECOND);
    // True means that the frame was put on the air, not that it arrived: the disable in the next
    // step comes before its arrival.
    ASSERT_TRUE(air_.SendToCard(card_, host_, Ethernet(CARD_MAC, Mac(0x20), 0x0800, 64)));
    Command(CMD_DISABLE);
    Run(SECOND);
    EXPECT_TRUE(Received().empty());
    // A transmit frame whose length runs past its end is not read.
    Command(CMD_ENABLE);
    Run(SECOND);
    air_.ClearLog();
    std::vector<uint8_t> bad = TransmitFormat(Ethernet(Mac(0x20), CARD_MAC, 0x0800, 64));
    bad[14] = 0x08;
    card_.TransmitFrame(bad);
    // Ten bytes are too few for a transmit header. Like the frame before, it is logged as
    // malformed, not passed over silently.
    card_.TransmitFrame(std::vector<uint8_t>(10, 0));
    ASSERT_EQ(air_.Log().size(), 2u);
    EXPECT_EQ(air_.Log()[0].fate, Fate::Malformed);
    EXPECT_EQ(air_.Log()[1].fate, Fate::Malformed);
}

TEST_F(AirTest, InAnAdHocNetworkFramesGoStraightToThePeer) {
    Station peer = AdHocPeer("party", Mac(7), 4);
    peer.levels = {{0, 0x48, 0x1B}};
    int heard = 0;
    // The counter is a local held by reference, so no frame may reach the peer after the test body
    // has ended.
    peer.onFrame = [&](const std::vector<uint8_t>&) {
        ++heard;
        return std::vector<std::vector<uint8_t>>{Ethernet(CARD_MAC, Mac(7), 0x0800, 10)};
    };
    air_.Add(peer);
    // It shares the network's name and is stronger than the peer, so a card that went by name and
    // signal alone would pick it.
    air_.AddBaseStation("party", Mac(1), 4, 0x70, 0x1B); // not a peer: not reached
    Join("party", 3);
    port_.sent.clear();
    Transmit(Ethernet(Mac(7), CARD_MAC, 0x0800, 100));
    Run(SECOND);
    EXPECT_EQ(heard, 1);
    ASSERT_EQ(Received().size(), 1u);
    EXPECT_EQ(Received()[0][7], 0x48) << "the peer's own level";
    // One hop of 100 + 8 bytes and no relay. The margin 0x48 - 0x1B = 45 allows 11 Mb/s.
    EXPECT_EQ(air_.Log()[0].endNs - air_.Log()[0].startNs, ExchangeNs(108, 110, true));
}

// ---- diagnostic frames -----------------------------------------------------------------------

uint16_t Status(const std::vector<uint8_t>& rx) {
    // The status is the first word of the record's value, low byte first.
    return static_cast<uint16_t>(rx[0] | (rx[1] << 8));
}

TEST_F(DataTest, EchoRequestsAreAnsweredByTheStationsTheyReach) {
    Station quiet;
    quiet.kind = StationKind::Peer;
    quiet.mac = Mac(0x40);
    quiet.answersEcho = false;
    air_.Add(quiet);
    air_.At(bs_); // the base station answers with its name, "office"
    // The repliers are listed in the order the stations were added, because the loop compares the
    // replies by position. The group case leaves out the quiet station.
    const struct {
        const char* what;
        MacAddress to;
        uint16_t id;
        std::vector<MacAddress> repliers;
    } cases[] = {
        {"the base station", Mac(1), 0, {Mac(1)}},
        {"a peer through it, the ID echoed", Mac(0x30), 0x1234, {Mac(0x30)}},
        {"the group: everybody who answers", QMP_GROUP_ADDRESS, 7, {Mac(1), Mac(0x20), Mac(0x30)}},
        {"a station that does not answer", Mac(0x40), 1, {}},
        {"nobody of that address", Mac(0x77), 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        port_.sent.clear();
        Transmit(QmpRequest(c.to, QMP_ECHO_REQUEST, c.id));
        Run(SECOND);
        const auto rx = Received();
        ASSERT_EQ(rx.size(), c.repliers.size());
        for (size_t i = 0; i < rx.size(); ++i) {
            const auto& r = rx[i];
            EXPECT_EQ(Status(r), 0x6000) << "a test frame for the tools";
            // The frame from value offset 46: to the card, from the replier, 66 bytes after
            // the header, the package's SNAP, version 0, type 1, the request's ID.
            ASSERT_EQ(r.size(), 46u + 80u);
            EXPECT_EQ(MacAddress({r[46], r[47], r[48], r[49], r[50], r[51]}), CARD_MAC);
            EXPECT_EQ(MacAddress({r[52], r[53], r[54], r[55], r[56], r[57]}), c.repliers[i]);
            // The length field is that of an 802.3 header, high byte first, and leaves out the
            // header itself: 80 - 14 = 66.
            EXPECT_EQ((r[58] << 8) | r[59], 66);
            EXPECT_TRUE(std::equal(QMP_SNAP.begin(), QMP_SNAP.end(), r.begin() + 60));
            EXPECT_EQ(r[68], 0);
            EXPECT_EQ(r[69], QMP_ECHO_REPLY);
            // Unlike the length field, the ID is stored low byte first. 0x1234 has two different
            // bytes and would show them swapped.
            EXPECT_EQ(r[70] | (r[71] << 8), c.id);
            const Station& s = air_.At(c.repliers[i] == Mac(1)      ? bs_
                                       : c.repliers[i] == Mac(0x20) ? host_
                                                                    : peer_);
            // The name is read up to its zero byte, so it has to be terminated inside its field,
            // which ends before offset 104.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[72])), s.name);
            // How the replier heard the request; the peer by its own level.
            const bool peer = c.repliers[i] == Mac(0x30);
            // The peer heard the request at its own level. The wired host has none and reports
            // that of the base station, 0x60.
            EXPECT_EQ(r[104], peer ? 0x50 : 0x60);
            EXPECT_EQ(r[105], 0x1B);
            EXPECT_EQ(r[107], 110);
            // The card's own view of the reply: the base station's levels.
            EXPECT_EQ(r[6], 0x1B); // silence, then signal
            EXPECT_EQ(r[7], 0x60);
            EXPECT_EQ(r[8], 110);
        }
    }
}

TEST_F(DataTest, ANameListRequestToABaseStationListsTheBaseStations) {
    Station other;
    other.ssid = "lab";
    other.mac = Mac(2);
    other.name = "lab-north";
    other.ipv4 = 0x0A000102;
    air_.Add(other);
    Transmit(QmpRequest(Mac(1), QMP_NAME_LIST_REQUEST, 0));
    Transmit(QmpRequest(Mac(0x30), QMP_NAME_LIST_REQUEST, 0)); // a peer keeps no list
    Run(SECOND);
    const auto rx = Received();
    ASSERT_EQ(rx.size(), 1u);
    const auto& r = rx[0];
    // The 25 bytes are the Ethernet header of 14, the 8-byte SNAP, the version, the kind and the
    // entry count. The entries follow at 46 + 25 = 71, an odd offset, which is where the byte of
    // padding comes from.
    ASSERT_EQ(r.size(), 46u + 25 + 2 * QMP_NAME_ENTRY_BYTES + 1) << "padded to whole words";
    // The data length counts what follows the Ethernet header and leaves the padding out, so a
    // reader can tell where the last entry ends.
    EXPECT_EQ(r[44] | (r[45] << 8), 25 - 14 + 2 * QMP_NAME_ENTRY_BYTES);
    EXPECT_EQ(r[69], QMP_NAME_LIST);
    EXPECT_EQ(r[70], 2);
    const uint8_t* e = &r[71];
    EXPECT_EQ(MacAddress({e[0], e[1], e[2], e[3], e[4], e[5]}), Mac(1));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 10)), "office");
    e += QMP_NAME_ENTRY_BYTES;
    EXPECT_EQ(MacAddress({e[0], e[1], e[2], e[3], e[4], e[5]}), Mac(2));
    // An entry holds the MAC address in bytes 0 to 5, the IPv4 address in bytes 6 to 9 with the
    // high byte first, and the name from byte 10.
    EXPECT_EQ(std::vector<uint8_t>(e + 6, e + 10), (std::vector<uint8_t>{10, 0, 1, 2}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 10)), "lab-north");
}

TEST_F(DataTest, MalformedDiagnosticFramesGetNoAnswer) {
    // Offsets count from the start of the Ethernet frame: 13 is the low byte of the length, 22 the
    // version and 23 the kind. The right length is 66; 0x50 is the size of the whole frame, 14
    // bytes too many.
    struct {
        const char* what;
        size_t at;
        uint8_t value;
    } cases[] = {
        {"length field 0x50 for an 80-byte frame", 13, 0x50},
        {"version 1", 22, 1},
        {"an unknown kind", 23, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = QmpRequest(Mac(1), QMP_ECHO_REQUEST, 0);
        f[c.at] = c.value;
        Transmit(f);
    }
    Run(SECOND);
    EXPECT_TRUE(Received().empty());
    // The lying length field runs the frame into its Michael bytes and trailer: not read.
    EXPECT_EQ(air_.Log().at(0).fate, Fate::Malformed);
    // A wrong version does not stop the frame on the air: it is delivered and uses its airtime,
    // and the station just does not answer.
    EXPECT_EQ(air_.Log().at(1).fate, Fate::Delivered);
}

// ---- faults ----------------------------------------------------------------------------------

TEST_F(DataTest, FaultSwitchesLoseDuplicateAndSpoilFrames) {
    const auto frame = Ethernet(CARD_MAC, Mac(0x20), 0x0800, 64);
    // A full record has 30 words of descriptor and header and 36 words of data, which are the 64
    // bytes of payload with the 8 added on the air. In the overlong case the length word reads 72
    // + 64 = 136 with 72 bytes present.
    const struct {
        const char* what;
        AirFaults faults;
        size_t records;
        uint16_t status;  // of the first record
        size_t words;     // its value words
        int lengthExcess; // data length word minus the bytes the record carries from offset 60
    } cases[] = {
        {"none", {}, 1, 0x2000, 30 + 36, 0},
        {"lost", {.lossPercent = 100}, 0, 0, 0, 0},
        {"the next one lost", {.dropNext = 1}, 0, 0, 0, 0},
        {"duplicated", {.duplicatePercent = 100}, 2, 0x2000, 30 + 36, 0},
        {"receive error", {.errorPercent = 100}, 1, 0x2001, 30 + 36, 0},
        {"data length past the end", {.overlongPercent = 100}, 1, 0x2000, 30 + 36, 64},
        {"cut inside the descriptor", {.truncatedPercent = 100}, 1, 0x2000, 20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        port_.sent.clear();
        // Replaces the whole set of switches, so nothing of the case before stays on.
        air_.Faults() = c.faults;
        // The send succeeds even when the frame will be lost: the loss happens on the air and
        // shows in the log, not in the result.
        ASSERT_TRUE(air_.SendToCard(card_, host_, frame));
        Run(SECOND);
        const auto rx = Received();
        ASSERT_EQ(rx.size(), c.records);
        if (rx.empty()) {
            EXPECT_EQ(air_.Log().back().fate, Fate::Lost);
            continue;
        }
        EXPECT_EQ(rx[0].size(), 2 * c.words);
        EXPECT_EQ(Status(rx[0]), c.status);
        // The cut record has 20 words, or 40 bytes, and ends before the length word at offset 44,
        // so there is nothing to compare in that case.
        if (rx[0].size() >= 60) {
            EXPECT_EQ(static_cast<int>(rx[0][44] | (rx[0][45] << 8)) -
                          static_cast<int>(rx[0].size() - 60),
                      c.lengthExcess);
        }
        if (c.records == 2) {
            EXPECT_EQ(rx[0], rx[1]);
        }
    }
    // A delay holds a frame back on its way to the host.
    air_.Faults() = {.delayNs = 300 * MS};
    port_.sent.clear();
    ASSERT_TRUE(air_.SendToCard(card_, host_, frame));
    // The delay is added after the end logged for the exchange, so it lengthens the way to the
    // host and not the airtime.
    const uint64_t arrives = air_.Log().back().endNs + 300 * MS;
    port_.RunUntil(card_, arrives - 1);
    EXPECT_TRUE(Received().empty());
    port_.RunUntil(card_, arrives);
    EXPECT_EQ(Received().size(), 1u);

    // Loss applies to frames from the card too, and the next frame gets through again.
    air_.Faults() = {.dropNext = 1};
    // The first frame uses up dropNext and is lost; the second reaches the host, which leaves the
    // count at one.
    Transmit(Ethernet(Mac(0x20), CARD_MAC, 0x0800, 64));
    Transmit(Ethernet(Mac(0x20), CARD_MAC, 0x0800, 64));
    EXPECT_EQ(heardByHost_, 1);
}

TEST(AirFaultTest, ALossRateLosesAboutItsShareAndRepeatsWithItsSeed) {
    // Every run builds a fresh air, card and clock, so the seed is the one thing that can make two
    // runs differ.
    auto run = [](uint64_t seed) {
        Air air;
        air.Faults() = {.lossPercent = 30, .seed = seed};
        RadioCard card;
        ClockPort port;
        card.PowerOn(&port);
        air.AddBaseStation("office", Mac(1), 6, 0x60, 0x1B);
        air.Attach(card);
        Record answer;
        card.Command({CFG_CMD_NIC, {CMD_ENABLE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, &answer);
        port.RunUntil(card, SECOND);
        std::vector<bool> lost;
        for (int i = 0; i < 400; ++i) {
            card.TransmitFrame(TransmitFormat(Ethernet(Mac(1), CARD_MAC, 0x0800, 64)));
            // The fate is decided when the frame is handed over, so the newest log entry belongs
            // to this frame.
            lost.push_back(air.Log().back().fate == Fate::Lost);
            // Ten milliseconds are far more than one short exchange takes, so the transmit queue
            // stays empty and no frame is dropped for lack of room.
            port.RunUntil(card, port.now + 10 * MS);
        }
        return lost;
    };
    const auto a = run(5);
    EXPECT_EQ(run(5), a);
    EXPECT_NE(run(6), a);
    const auto n = std::count(a.begin(), a.end(), true);
    // The mean is 400 x 0.30 = 120 with a standard deviation of about 9, so 40 either way is a
    // wide band. With a fixed seed the count is the same on each run.
    EXPECT_GT(n, 80);
    EXPECT_LT(n, 160);
}

TEST_F(DataTest, SpoofedFramesReachTheCardAndAForgedDeauthenticationDropsTheLink) {
    // A stranger claiming to be the base station answers an echo never asked for.
    const auto fake = EchoReplyFrame(CARD_MAC, Mac(1), "evil twin", 99, 1, 2, 10);
    // The third argument marks a test frame, which gives status 0x6000 below. The levels are those
    // passed in, not the base station's.
    ASSERT_TRUE(air_.Spoof(card_, fake, true, 0x40, 0x10));
    Run(SECOND);
    auto rx = Received();
    ASSERT_EQ(rx.size(), 1u);
    EXPECT_EQ(Status(rx[0]), 0x6000);
    EXPECT_EQ(rx[0][7], 0x40);
    EXPECT_EQ(std::vector<uint8_t>(rx[0].begin() + 46, rx[0].end()), fake);

    ASSERT_TRUE(air_.SpoofDeauthentication(card_));
    // The link falls within the call, before the clock moves. The card then searches and joins the
    // same station again during the next second.
    EXPECT_EQ(air_.PortStatus(card_), PORT_SEARCHING);
    Run(SECOND);
    EXPECT_EQ(LinkWords(), (std::vector<uint16_t>{LINK_DISCONNECTED, LINK_CONNECTED}));
    Command(CMD_DISABLE);
    // Without a link both calls are refused and return false.
    EXPECT_FALSE(air_.SpoofDeauthentication(card_));
    EXPECT_FALSE(air_.Spoof(card_, fake, true, 0x40, 0x10));
}

} // namespace
} // namespace qxsim

namespace qxsim {
namespace {

// ---- two cards in one air --------------------------------------------------------------------

class TwoCardTest : public AirTest {
protected:
    // Gives the second card an address of its own; with the default settings both cards would
    // answer to the same one.
    static CardSettings Second() {
        CardSettings s;
        s.mac = B_MAC;
        return s;
    }
    TwoCardTest() : other_(Second()) {}
    void SetUp() override {
        AirTest::SetUp();
        other_.PowerOn(&otherPort_);
        air_.Attach(other_);
    }
    // Advances the two cards in turn in steps of 10 microseconds, so neither clock gets further
    // ahead than one step. Running one card to the end first would let it pass the time at which
    // the other one's frames arrive. The last step is cut to end exactly at the target. Run moves
    // the first clock alone, and the first step here brings the second one level with it.
    void Both(uint64_t ns) {
        const uint64_t until = port_.now + ns;
        // Step both bridges on one clock.
        for (uint64_t t = port_.now; t < until;) {
            t = std::min(until, t + 10'000);
            port_.RunUntil(card_, t);
            otherPort_.RunUntil(other_, t);
        }
    }
    void OtherPut(uint16_t type, std::vector<uint16_t> value) {
        Record answer;
        // A failed ASSERT leaves just this helper, not the test that called it; the test is marked
        // as failed but goes on.
        ASSERT_TRUE(other_.PutRecord({type, std::move(value)}, &answer));
    }
    void OtherEnable() {
        Record answer;
        other_.Command({CFG_CMD_NIC, {CMD_ENABLE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, &answer);
    }
    std::vector<Record> OtherReceived() const {
        std::vector<Record> r;
        for (const auto& [when, record] : otherPort_.sent)
            if (record.type == REC_RX_DATA)
                r.push_back(record);
        return r;
    }

    static constexpr MacAddress B_MAC = {0x02, 0x7A, 0x65, 0x51, 0x00, 0x02};
    // Declared before the card that is given its address in SetUp, so it is destroyed after that
    // card.
    ClockPort otherPort_;
    RadioCard other_;
};

// The second card starts the network, and the first finds it by scanning, joins it and exchanges
// frames with it. The settings are put before the enable, since that is when the card starts
// looking.
TEST_F(TwoCardTest, ACardJoinsTheAdHocNetworkAnotherStartedAndTheyTalk) {
    OtherPut(CFG_CNF_CREATE_IBSS, {1});
    OtherPut(CFG_CNF_PORT_TYPE, {3});
    OtherPut(CFG_CNF_DESIRED_SSID, NameRecord("party"));
    OtherPut(CFG_CNF_OWN_CHANNEL, {3});
    OtherPut(CFG_CNF_OWN_NAME, NameRecord("bee"));
    OtherEnable();
    Both(100 * MS);
    ASSERT_EQ(air_.PortStatus(other_), PORT_AD_HOC);

    Command(CMD_INQUIRE, CFG_SCAN_RESULT);
    Both(RadioCard::SCAN_DELAY_NS);
    const auto scan = Sent(CFG_SCAN_RESULT);
    ASSERT_EQ(scan.size(), 1u);
    const auto entry = Bytes(scan[0].value);
    // The network of the other card shows up in the scan like that of any station, as a single
    // entry.
    ASSERT_EQ(entry.size(), SCAN_ENTRY_BYTES);
    MacAddress started = B_MAC;
    // The first byte of B_MAC already has bit 0x02 set, so the identifier of the network equals
    // the card's address here.
    started[0] |= 0x02;
    EXPECT_EQ(entry[0], 3);
    EXPECT_EQ(MacAddress({entry[6], entry[7], entry[8], entry[9], entry[10], entry[11]}), started);
    EXPECT_EQ(entry[14], 0x02);

    Put(CFG_CNF_DESIRED_SSID, NameRecord("party"));
    Put(CFG_CNF_PORT_TYPE, {3});
    Command(CMD_ENABLE);
    Both(100 * MS);
    EXPECT_EQ(air_.PortStatus(card_), PORT_AD_HOC);
    EXPECT_EQ(CurrentBssid(), started);
    EXPECT_EQ(Get(CFG_CURRENT_CHANNEL).value, std::vector<uint16_t>{3});

    port_.sent.clear();
    const auto data = Ethernet(B_MAC, CARD_MAC, 0x0800, 300);
    Transmit(data);
    Transmit(QmpRequest(B_MAC, QMP_ECHO_REQUEST, 5));
    Both(SECOND);
    // The data reach the other card's host; its firmware answers the echo with its name.
    const auto there = OtherReceived();
    // One record, not two: the echo request is answered inside the second card and is not passed
    // on to its host.
    ASSERT_EQ(there.size(), 1u);
    EXPECT_EQ(there[0], BuildReceiveRecord({data, 0x60, 0x1B, 110, false, false}));
    const auto back = Received();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(Status(back[0]), 0x6000);
    EXPECT_EQ(
        MacAddress({back[0][52], back[0][53], back[0][54], back[0][55], back[0][56], back[0][57]}),
        B_MAC);
    EXPECT_EQ(back[0][70], 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&back[0][72])), "bee");
}

// The base station relays between the two cards, and both hops share one medium with whatever else
// the first card has queued.
TEST_F(TwoCardTest, CardsOnBaseStationsReachEachOtherThroughThem) {
    air_.AddBaseStation("office", Mac(1), 6, 0x58, 0x1B);
    OtherEnable();
    Join("office");
    Both(100 * MS);
    ASSERT_EQ(air_.PortStatus(other_), PORT_CONNECTED);
    const auto data = Ethernet(B_MAC, CARD_MAC, 0x0800, 1500);
    Transmit(data);
    Transmit(Ethernet(Mac(0x55), CARD_MAC, 0x0800, 100)); // nobody of that address
    Both(SECOND);
    const auto there = OtherReceived();
    // The frame to the unknown address takes airtime but reaches nobody, so one record is all the
    // other card gets.
    ASSERT_EQ(there.size(), 1u);
    EXPECT_EQ(Bytes(there[0].value)[7], 0x58) << "the other card hears its base station";
    // Both hops on the air: the card to its base station, and on to the other card.
    const auto& log = air_.Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(log[0].fromCard);
    EXPECT_FALSE(log[1].fromCard);
    EXPECT_EQ(log[1].startNs, log[0].endNs);
    // The relay runs at the rate that the base station's margin of 0x58 - 0x1B = 61 allows, 11
    // Mb/s, so it takes as long as the first hop.
    EXPECT_EQ(log[1].endNs - log[1].startNs, ExchangeNs(1508, RateFor(0x58, 0x1B), true));
    EXPECT_TRUE(log[2].fromCard);
    EXPECT_EQ(log[2].startNs, log[1].endNs) << "the card's next frame waits for the medium";
}

} // namespace
} // namespace qxsim
