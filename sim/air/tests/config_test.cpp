// The air of a machine from its [air] lines.
#include "air_fixture.h"
#include "machine_test.h"

#include <map>
#include <string>
#include <vector>

namespace qxsim {
namespace {

// Hands the map to LoadAir as a lookup by key, where an absent key reads as an empty string, and a
// list of the keys present. The keys go in sorted as text, whatever order a test writes its lines
// in, so any other order of stations or errors that a test expects is LoadAir's own doing.
bool Load(const std::map<std::string, std::string>& lines, Air* air, std::string* error) {
    std::vector<std::string> keys;
    for (const auto& [key, line] : lines)
        keys.push_back(key);
    return LoadAir(
        [&](const std::string& key) {
            auto it = lines.find(key);
            return it == lines.end() ? std::string{} : it->second;
        },
        air, error, keys);
}

// The lines mix the accepted spellings: spaces around fields, colons or hyphens in the address,
// levels in hex or decimal. The last field is optional: a name for a base station, an SSID for a
// peer.
TEST(AirConfigTest, StationLinesBuildTheAir) {
    Air air;
    std::string error;
    ASSERT_TRUE(Load({{"bss.1", " office , 02:7a:66:00:00:01, 6, 0x60, 27 "},
                      {"bss.2", "lab, 02-7a-66-00-00-02, 11, 80, 30, lab-north"},
                      {"peer.0", "walker, 02:00:00:00:00:07, 70, 27"},
                      {"peer.7", "laptop, 02:00:00:00:00:08, 70, 27, party"}},
                     &air, &error))
        << error;
    // Fatal when it fails, because the lines below index stations 0 to 3.
    ASSERT_EQ(air.StationCount(), 4u);
    // In key order: N first, then base stations before peers of the same N.
    const Station& walker = air.At(0);
    // peer.0, bss.1, bss.2 and peer.7 become stations 0 to 3. Sorting the keys as text would put
    // both base stations ahead of peer.0.
    EXPECT_EQ(walker.kind, StationKind::Peer);
    EXPECT_EQ(walker.name, "walker");
    EXPECT_TRUE(walker.ssid.empty());
    const Station& office = air.At(1);
    EXPECT_EQ(office.kind, StationKind::BaseStation);
    EXPECT_EQ(office.ssid, "office");
    // bss.1 gives no sixth field, so its SSID serves as the name too, while bss.2 below takes the
    // name from its own.
    EXPECT_EQ(office.name, "office");
    EXPECT_EQ(office.mac, Mac(1));
    EXPECT_EQ(office.channel, 6);
    EXPECT_EQ(office.levels.at(0).signal, 0x60);
    EXPECT_EQ(office.levels.at(0).noise, 27);
    EXPECT_EQ(air.At(2).name, "lab-north");
    EXPECT_EQ(air.At(3).ssid, "party");

    // Having no lines is a valid setting: the load succeeds with no stations.
    Air empty;
    EXPECT_TRUE(Load({}, &empty, &error));
    EXPECT_EQ(empty.StationCount(), 0u);
}

TEST(AirConfigTest, AWrongLineIsNamedWithWhatIsWrong) {
    // Each row holds one wrong line and a part of the message it must give. The long SSID has 33
    // characters, one over the limit, and bss.01 shows that a leading zero is refused, so each N
    // has just one spelling.
    const struct {
        const char* key;
        const char* line;
        const char* message;
    } cases[] = {
        {"bss.1", "office, 02:7a:66:00:00:01, 6, 96", "expected ssid, bssid"},
        {"bss.1", "office, 02:7a:66:00:00, 6, 96, 27", "bssid '02:7a:66:00:00'"},
        {"bss.1", "office, 02:7a:66:00:00:0g, 6, 96, 27", "not six hex bytes"},
        {"bss.1", "office, 02:7a:66:00:00:01, 15, 96, 27", "channel '15' is not 1-14"},
        {"bss.1", "office, 02:7a:66:00:00:01, 0, 96, 27", "channel '0'"},
        {"bss.1", "office, 02:7a:66:00:00:01, 6, 256, 27", "card levels"},
        {"bss.1", "office, 02:7a:66:00:00:01, 6, -1, 27", "card levels"},
        {"bss.1", "office, 02:7a:66:00:00:01, 6, 96, 27x", "card levels"},
        {"bss.1", "123456789012345678901234567890123, 02:7a:66:00:00:01, 6, 96, 27", "32"},
        {"peer.3", "walker, 02:00:00:00:00:07, 70", "expected name, mac"},
        {"peer.3", "walker, 02:00:00:00:00:07:08, 70, 27", "mac '02:00:00:00:00:07:08'"},
        {"peer.3", "walker, 02:00:00:00:00:07, 70, 0x", "card levels"},
        {"bss.1", "office, 02:7a:66:00:00:01, 6, -150 dBm, 27", "or dBm with the unit"},
        {"bss.1", "office, 02:7a:66:00:00:01, 6, -50 dB, 27", "card levels"},
        {"bss.1", "office, 02:7a:66:00:00:01, 6, dBm, 27", "card levels"},
        {"station.1", "office, 02:7a:66:00:00:01, 6, 96, 27", "not a station line"},
        {"bss.100", "office, 02:7a:66:00:00:01, 6, 96, 27", "N from 0 to 99"},
        {"bss.01", "office, 02:7a:66:00:00:01, 6, 96, 27", "not a station line"},
    };
    for (const auto& c : cases) {
        // All rows fail at the same source lines, so the trace tells which row it was.
        SCOPED_TRACE(c.line);
        Air air;
        std::string error;
        EXPECT_FALSE(Load({{c.key, c.line}}, &air, &error));
        // A reverse search from position 0 can match only at the start, so this asks that the
        // message begins with the section and key.
        EXPECT_EQ(error.rfind(std::string("[air] ") + c.key + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(air.StationCount(), 0u);
    }
}

// Levels as people read them, in dBm with the unit, beside the card's own levels.
TEST(AirConfigTest, LevelsInDbmCarryTheirUnit) {
    Air air;
    std::string error;
    ASSERT_TRUE(Load({{"bss.1", "office, 02:7a:66:00:00:01, 6, -50 dBm, -91dbm"},
                      {"peer.1", "walker, 02:00:00:00:00:07, -149 DBM, 106 dBm"}},
                     &air, &error))
        << error;
    // The card level is the dBm value plus 149: -50 gives 99 and -91 gives 58. The unit may be in
    // either case, with or without a space before it.
    EXPECT_EQ(air.At(0).levels.at(0).signal, 99);
    EXPECT_EQ(air.At(0).levels.at(0).noise, 58);
    // These are the two ends of the range: -149 dBm is level 0 and 106 dBm is level 255. One step
    // lower, -150 dBm, is refused in the test above.
    EXPECT_EQ(air.At(1).levels.at(0).signal, 0);
    EXPECT_EQ(air.At(1).levels.at(0).noise, 255);
}

// Every wrong line is named at once, and a wrong air changes nothing.
TEST(AirConfigTest, EveryWrongLineIsNamedAndNothingIsKept) {
    // bss.1 is right on its own, yet it must not be kept when other lines fail.
    Air air;
    std::string error;
    EXPECT_FALSE(Load({{"bss.1", "office, 02:7a:66:00:00:01, 6, 96, 27"},
                       {"bss.2", "lab, 02:7a:66:00:00:02, 16, 96, 27"},
                       {"peer.4", "walker, 02:00:00:00:00:07, 70"},
                       {"bss3", "x"}},
                      &air, &error));
    // The key that is no station line comes first, though bss3 sorts after bss.2 as text; the
    // wrong fields follow in station order. Messages are joined by line breaks, with none after
    // the last.
    EXPECT_EQ(error, "[air] bss3: not a station line (bss.N or peer.N, N from 0 to 99)\n"
                     "[air] bss.2: channel '16' is not 1-14\n"
                     "[air] peer.4: expected name, mac, signal, noise[, ssid]");
    EXPECT_EQ(air.StationCount(), 0u);

    // A line wrong in several fields names each.
    EXPECT_FALSE(Load({{"bss.1", "office, 02:7a:66:00:00, 15, 300, 27"},
                       {"peer.2", "walker, 02:00, 70, 0x, 123456789012345678901234567890123"}},
                      &air, &error));
    // Within a line the messages follow the order of its fields. The same error string is used
    // again, so the exact match also shows that the earlier messages were replaced and not added
    // to.
    EXPECT_EQ(error, "[air] bss.1: bssid '02:7a:66:00:00' is not six hex bytes\n"
                     "[air] bss.1: channel '15' is not 1-14\n"
                     "[air] bss.1: signal and noise are card levels 0-255 or dBm with the unit "
                     "(-50 dBm)\n"
                     "[air] peer.2: mac '02:00' is not six hex bytes\n"
                     "[air] peer.2: signal and noise are card levels 0-255 or dBm with the unit "
                     "(-50 dBm)\n"
                     "[air] peer.2: the SSID is longer than 32 characters");
}

TEST(AirConfigTest, AMachineAirIsJoinedLikeOneBuiltInCode) {
    Air air;
    std::string error;
    ASSERT_TRUE(Load({{"bss.0", "office, 02:7a:66:00:00:01, 6, 96, 27"}}, &air, &error));
    // Declared after the air, so it is destroyed first: the card's destructor calls the air it is
    // attached to.
    RadioCard card;
    ClockPort port;
    card.PowerOn(&port);
    air.Attach(card);
    Record answer;
    card.Command({CFG_CMD_NIC, {CMD_ENABLE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, &answer);
    // Joining takes simulated time, so the clock runs for a second before the link is looked at.
    port.RunUntil(card, SECOND);
    EXPECT_EQ(air.LinkedStation(card), 0);
    // Exactly one status is expected, so a link that dropped and came back would fail here.
    EXPECT_EQ(air.LinkStatusHistory(card), std::vector<uint16_t>{LINK_CONNECTED});
}

class MachineAirTest : public qxtest::MachineTest {};

// The same kinds of line, now read from the machine's settings text. Each part loads into a fresh
// Air, so no station is carried over from the part before.
TEST_F(MachineAirTest, TheMachineSettingsDescribeItsAir) {
    SetMachineIni("[air]\n"
                  "bss.1 = office, 02:7a:66:00:00:01, 6, 96, 27\n"
                  "peer.1 = walker, 02:00:00:00:00:07, 70, 27\n");
    Air air;
    std::string error;
    ASSERT_TRUE(LoadAirFromMachine(&air, &error)) << error;
    ASSERT_EQ(air.StationCount(), 2u);
    EXPECT_EQ(air.At(0).ssid, "office");
    EXPECT_EQ(air.At(1).name, "walker");

    SetMachineIni("[air]\nbss.1 = office, 02:7a:66:00:00:01, 16, 96, 27\n");
    Air bad;
    EXPECT_FALSE(LoadAirFromMachine(&bad, &error));
    EXPECT_EQ(error, "[air] bss.1: channel '16' is not 1-14");

    // Settings without an [air] section are no error and give an air without stations.
    SetMachineIni("[windows]\nbuild = 2600\n");
    Air none;
    EXPECT_TRUE(LoadAirFromMachine(&none, &error));
    EXPECT_EQ(none.StationCount(), 0u) << "an empty air";
}

} // namespace
} // namespace qxsim
