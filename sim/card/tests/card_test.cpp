// The card on its own: records, production data, commands and their response words, the
// information frames that follow an inquiry, and the range rule.
#include "production_data.h"
#include "radio_card.h"

#include <gtest/gtest.h>

namespace qxsim {
namespace {

// The bridge as the card sees it: a clock, timers fired on demand, and what went to the host.
class FakePort : public CardPort {
public:
    uint64_t now = 0;
    // Pairs of due time and cookie, in that order, so a plain sort puts the earliest first and
    // breaks ties by the lower cookie.
    std::vector<std::pair<uint64_t, uint64_t>> timers;
    std::vector<Record> sent;
    uint64_t NowNs() const override { return now; }
    void SendRecord(const Record& record) override { sent.push_back(record); }
    // Only notes the request. Nothing fires until a test calls RunUntil, which lets a test look at
    // the state between an answer and the frame that follows it.
    void CallAt(uint64_t whenNs, uint64_t cookie) override { timers.emplace_back(whenNs, cookie); }
    // Plays the bridge's timer loop: due timers fire earliest first, with the clock set to each
    // one's own time before the card is called. The limit is inclusive, so a timer due exactly at
    // `until` fires too; RunUntil(card, 0) delivers frames queued without delay at time 0.
    void RunUntil(CardModel& card, uint64_t until) {
        std::sort(timers.begin(), timers.end());
        while (!timers.empty() && timers.front().first <= until) {
            // The pair is copied and erased before OnTimer runs, because the card may call CallAt
            // from there and grow the vector, which would leave a reference into it dangling.
            const auto [when, cookie] = timers.front();
            timers.erase(timers.begin());
            now = when;
            card.OnTimer(cookie);
        }
        // The clock ends at `until` even when no timer was due, so later tests of a delay must
        // count from `now`, not from 0.
        now = until;
    }
};

// A card with default settings (station firmware in flash), powered on against the fake port. The
// helpers check that the card took the call, then hand back its answer for the test to judge.
class CardTest : public ::testing::Test {
protected:
    explicit CardTest(CardSettings settings = {}) : card_(std::move(settings)) {}
    void SetUp() override { card_.PowerOn(&port_); }

    // The card must return true even for a type it has no record for: absence shows as an empty
    // value, not as a failed call.
    Record Get(uint16_t type, std::vector<uint16_t> args = {}) {
        Record answer;
        EXPECT_TRUE(card_.GetRecord(type, args, &answer));
        return answer;
    }
    Record Put(const Record& record) {
        Record answer;
        EXPECT_TRUE(card_.PutRecord(record, &answer));
        return answer;
    }
    // Sends a command; returns {status, resp0, resp1, resp2}.
    std::array<uint16_t, 4> Cmd(uint16_t word, uint16_t p0 = 0, uint16_t p1 = 0) {
        // The record length L = 12 counts the type word, so the value has 11 words. `word` is the
        // whole command word: the low byte is the command, and the high byte holds the device or
        // test mode where the command has one.
        Record command{CFG_CMD_NIC, {word, p0, p1, 0, 0, 0, 0, 0, 0, 0, 0}}, answer;
        EXPECT_TRUE(card_.Command(command, &answer));
        EXPECT_EQ(answer.type, CFG_CMD_NIC);
        EXPECT_EQ(answer.value.size(), 11u);
        EXPECT_EQ(answer.value[0], word);
        return {answer.value[4], answer.value[5], answer.value[6], answer.value[7]};
    }

    // Declared before card_ so that it is destroyed after it: the card keeps a pointer to the port
    // from PowerOn on.
    FakePort port_;
    RadioCard card_;
};

TEST_F(CardTest, ProductionDataAnswersWithItsCrcAndIsCutToTheWordsAsked) {
    // The middle argument is the number of words wanted. 998 is more than this card's data, so the
    // area comes back whole.
    const Record whole = Get(CFG_PDA, {0, 998, 0});
    EXPECT_EQ(whole.type, 0x0801);
    EXPECT_EQ(whole.value, card_.Pda());
    EXPECT_TRUE(PdaCrcOk(whole.value));
    // The end record is last: {2, 0, crc}.
    ASSERT_GE(whole.value.size(), 3u);
    EXPECT_EQ(whole.value[whole.value.size() - 3], 2);
    EXPECT_EQ(whole.value[whole.value.size() - 2], 0);
    // Default address 02 7A 65 51 00 01, packed two bytes to a word with the first in the low
    // byte: 0x7A02, 0x5165, 0x0100.
    EXPECT_EQ(FindPdaRecord(whole.value, 0x0101), (std::vector<uint16_t>{0x7A02, 0x5165, 0x0100}));
    // A missing record gives nullopt, which keeps it apart from a record that is there with no
    // value.
    EXPECT_EQ(FindPdaRecord(whole.value, 0x0161), std::nullopt);

    const Record cut = Get(CFG_PDA, {0, 10, 0});
    EXPECT_EQ(cut.value, std::vector<uint16_t>(whole.value.begin(), whole.value.begin() + 10));
    // The cut drops the end record and the CRC in it, so a host that asks for too few words cannot
    // verify what it got.
    EXPECT_FALSE(PdaCrcOk(cut.value));

    CardSettings bad;
    bad.corruptPdaCrc = true;
    // This card is never powered on: production data is answered without a port.
    RadioCard corrupt(bad);
    Record answer;
    corrupt.GetRecord(CFG_PDA, std::vector<uint16_t>{0, 998, 0}, &answer);
    EXPECT_FALSE(PdaCrcOk(answer.value));
    // The fault must lie in the content alone. A changed length would make the check fail for
    // another reason.
    EXPECT_EQ(answer.value.size(), whole.value.size());
}

TEST_F(CardTest, PdaChecksFindTheEndRecordOnlyInAWholeList) {
    const std::vector<uint16_t> ok = BuildPda({{0x0003, {1, 2}}, {0x0101, {7}}});
    EXPECT_TRUE(PdaCrcOk(ok));
    // Each record is length, id, value, and the length counts the id: {1, 2} under id 3 becomes 3,
    // 3, 1, 2. The closing record is 2, 0, CRC. The CRC word is taken from the result itself,
    // since the check on the line above already vouches for it.
    EXPECT_EQ(ok, (std::vector<uint16_t>{3, 3, 1, 2, 2, 0x0101, 7, 2, 0, ok.back()}));
    const struct {
        const char* what;
        std::vector<uint16_t> pda;
        bool whole; // its records can be found
    } bad[] = {
        {"empty", {}, false},
        {"no end record", {3, 3, 1, 2}, false},
        {"record longer than the list", {9, 3, 1, 2}, false},
        {"zero length", {0, 3, 2, 0, 0}, false},
        {"end record without its CRC", {3, 3, 1, 2, 1, 0}, true},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(PdaCrcOk(c.pda));
        // Id 3 stands in each list but the empty one, yet it is found only when the walk reaches
        // an end record. A list without one, a length past the end or a zero length hides it. The
        // last row ends properly but has no CRC word, so lookup works while the check fails.
        EXPECT_EQ(FindPdaRecord(c.pda, 3).has_value(), c.whole);
    }
    std::vector<uint16_t> flipped = ok;
    // Word 2 is the first value word of record 3. Lengths and ids stay intact, so only the CRC can
    // reveal the change.
    flipped[2] ^= 1;
    EXPECT_FALSE(PdaCrcOk(flipped));
}

TEST_F(CardTest, PlugValuesPreferTheSubcodesAndFallBackToTheReleaseDefaults) {
    // 0x0110 has a companion 0x0111, whose value wins over its own; 0x0120 has none and gives its
    // own {3, 3}. The ids asked for below that are not in this list test the defaults.
    const std::vector<uint16_t> pda =
        BuildPda({{0x0110, {1, 1}}, {0x0111, {2, 2}}, {0x0120, {3, 3}}, {0x0005, {9, 9, 9, 9, 9}}});
    EXPECT_EQ(PlugValue(pda, 0x0110), (std::vector<uint16_t>{2, 2}));
    EXPECT_EQ(PlugValue(pda, 0x0120), (std::vector<uint16_t>{3, 3}));
    EXPECT_EQ(PlugValue(pda, 0x0005), (std::vector<uint16_t>{9, 9, 9, 9, 9}));
    EXPECT_EQ(PlugValue(pda, 0x0150), (std::vector<uint16_t>{0x3F00}));
    EXPECT_EQ(PlugValue(pda, 0x0160), std::vector<uint16_t>(14, 0));
    EXPECT_EQ(PlugValue(pda, 0x0108), (std::vector<uint16_t>{0, 0}));
    EXPECT_EQ(PlugValue(pda, 0x0161)->size(), 128u);
    // An id with neither a record nor a default gives nullopt, so a caller can tell it from a
    // default made of zeros, such as that of 0x0160.
    EXPECT_EQ(PlugValue(pda, 0x0130), std::nullopt);
    EXPECT_EQ(PlugValue(pda, 0xFFFFFFFF), std::nullopt);
}

TEST_F(CardTest, InformationAndFirmwareRecordsAnswerAndPutsAreStored) {
    // These are the answers before any put, so the loop must run ahead of the puts below: the own
    // channel is empty here and 10 later. 0x014B is empty because the image in flash is a
    // station's; only an access-point image supplies it.
    const struct {
        uint16_t type;
        std::vector<uint16_t> value;
    } answers[] = {
        {CFG_PRI_IDENTITY, {21, 1, 4, 1}},
        {CFG_PRI_SUP_RANGE, {0, 3, 1, 1, 1}},
        {CFG_NIC_IDENTITY, {11, 1, 1, 0}},
        {CFG_MFI_SUP_RANGE, {0, 1, 4, 6, 6}},
        {CFG_CFI_SUP_RANGE, {0, 2, 1, 4, 4}},
        {CFG_DOWNLOAD, {0, 0, 1024}},
        {CFG_CNF_OWN_MAC_ADDR, {0x7A02, 0x5165, 0x0100}},
        // The flash firmware: station 9.4 with our ranges.
        {CFG_STA_IDENTITY, {31, 2, 9, 4}},
        {CFG_STA_SUP_RANGE, {0, 4, 1, 16, 16}},
        {CFG_CFI_ACT_RANGES_STA, {1, 2, 1, 2, 6}},
        {0x014B, {}},
        {CFG_CNF_OWN_CHANNEL, {}},
        {0x1234, {}},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.type);
        const Record r = Get(a.type);
        EXPECT_EQ(r.type, a.type);
        EXPECT_EQ(r.value, a.value);
    }
    EXPECT_EQ(Put({CFG_CNF_OWN_CHANNEL, {10}}), (Record{0x0710, {CFG_CNF_OWN_CHANNEL, PUT_OK}}));
    EXPECT_EQ(Get(CFG_CNF_OWN_CHANNEL).value, std::vector<uint16_t>{10});
    // The first word is the length in bytes, then the characters follow low byte first: 3 bytes 61
    // 62 63 become 0x6261, 0x63. The card stores the words as given.
    EXPECT_EQ(Put({CFG_CNF_DESIRED_SSID, {3, 0x6261, 0x63}}).value[1], PUT_OK);
    EXPECT_EQ(Get(CFG_CNF_DESIRED_SSID).value, (std::vector<uint16_t>{3, 0x6261, 0x63}));
    // The card's own information cannot be written.
    EXPECT_EQ(Put({CFG_PRI_IDENTITY, {1, 1, 1, 1}}),
              (Record{0x0710, {CFG_PRI_IDENTITY, PUT_READ_ONLY}}));
    EXPECT_EQ(Get(CFG_PRI_IDENTITY).value, (std::vector<uint16_t>{21, 1, 4, 1}));
    // Answers to gets and puts come back through the `answer` pointer. SendRecord is for
    // information and received frames.
    EXPECT_TRUE(port_.sent.empty());
}

TEST_F(CardTest, CommandsAnswerWithTheirStatusAndResponseWords) {
    // The rows run in order on one card and build on each other: the register reads expect the
    // value that the write row left behind, and enable and disable rely on the firmware in flash.
    const struct {
        const char* what;
        // For register commands the high byte of `word` is device + 8 x endian. 0x0831 writes
        // device 0 unswapped, 0x0830 reads 0x1234 back, and 0x0030 reads the same register as
        // 0x3412. 0x1030 has 0x10 in the high byte, past the 15 that fits, and is refused. For
        // tests the high byte is the mode, as in 0x0838 for mode 8.
        uint16_t word, p0, p1;
        std::array<uint16_t, 4> answer; // status, resp0, resp1, resp2
    } cases[] = {
        {"initialise with reset", 0x0000, 0x0100, 0, {CMD_OK, 0, 0, 0}},
        {"initialise", 0x0000, 0, 0, {CMD_OK, 0, 0, 0}},
        {"enable", 0x0001, 0, 0, {CMD_OK, 0, 0, 0}},
        {"disable", 0x0002, 0, 0, {CMD_OK, 0, 0, 0}},
        {"check with the complement", 0x0003, 0x1234, 0xEDCB, {CMD_OK, 0x1234, 0, 0}},
        {"check without it", 0x0003, 0x1234, 0, {CMD_BAD_PARAMETER, 0, 0, 0}},
        {"inquire tallies", 0x0011, 0xF100, 0x3FFF, {CMD_OK, 0, 0, 0}},
        {"inquire something else", 0x0011, 0xF0FB, 0x3FFF, {CMD_BAD_PARAMETER, 0, 0, 0}},
        {"write register 0x10", 0x0831, 0x0010, 0x1234, {CMD_OK, 0, 0, 0}},
        {"read it back", 0x0830, 0x0010, 0, {CMD_OK, 0x1234, 0, 0}},
        {"read it big-endian", 0x0030, 0x0010, 0, {CMD_OK, 0x3412, 0, 0}},
        {"address taken modulo 256", 0x0830, 0x0110, 0, {CMD_OK, 0x1234, 0, 0}},
        {"another device", 0x0930, 0x0010, 0, {CMD_OK, 0, 0, 0}},
        {"device past 15", 0x1030, 0x0010, 0, {CMD_BAD_PARAMETER, 0, 0, 0}},
        {"test: reset PHY", 0x0038, 0, 0, {CMD_OK, 0, 0, 0}},
        {"test: init PHY", 0x0138, 0, 0, {CMD_OK, 0, 0, 0}},
        {"test: mode 4", 0x0438, 0, 0, {CMD_UNSUPPORTED, 0, 0, 0}},
        {"test: mode 7", 0x0738, 0, 0, {CMD_UNSUPPORTED, 0, 0, 0}},
        {"test: channel 11", 0x0838, 11, 0, {CMD_OK, 0, 0, 0}},
        {"test: channel 15", 0x0838, 15, 0, {CMD_BAD_PARAMETER, 0, 0, 0}},
        {"test: LED", 0x0C38, 3, 4, {CMD_OK, 0, 0, 0}},
        {"test: start", 0x0E38, 0, 0, {CMD_OK, 0, 0, 0}},
        {"test: stop", 0x0F38, 0, 0, {CMD_OK, 0, 0, 0x8013}},
        {"unknown command", 0x0021, 0, 0, {CMD_UNKNOWN, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Cmd(c.word, c.p0, c.p1), c.answer);
    }
    EXPECT_EQ(card_.Register(0, 0x10), 0x1234);
    // Channel 15 was refused after 11 was taken, and the later stop of the test does not clear the
    // channel either, so 11 remains.
    EXPECT_EQ(card_.TestChannel(), 11);
}

TEST_F(CardTest, PortAndTestStateFollowTheCommands) {
    EXPECT_FALSE(card_.PortEnabled());
    Cmd(0x0001);
    EXPECT_TRUE(card_.PortEnabled());
    // Initialise has to switch an enabled port off by itself, without a disable command first.
    Cmd(0x0000, 0x0100);
    EXPECT_FALSE(card_.PortEnabled());
    Cmd(0x0E38);
    EXPECT_TRUE(card_.InTest());
    Cmd(0x0F38);
    EXPECT_FALSE(card_.InTest());

    // Without firmware in flash only the primary functions run: the port stays off.
    CardSettings bare;
    bare.flash.reset();
    RadioCard primary(bare);
    EXPECT_EQ(primary.Running(), FirmwareKind::None);
    Record answer;
    primary.GetRecord(CFG_STA_IDENTITY, {}, &answer);
    EXPECT_TRUE(answer.value.empty());
    // The command is still answered, with a status that tells missing firmware from an unknown
    // command.
    primary.Command({CFG_CMD_NIC, {CMD_ENABLE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, &answer);
    EXPECT_EQ(answer.value[4], CMD_NO_FIRMWARE);
    EXPECT_FALSE(primary.PortEnabled());
}

TEST_F(CardTest, InformationFramesFollowTheAnswerAndCarryTalliesSinceTheLastReport) {
    // Two unicast and one multicast frame in the card's transmit format.
    std::vector<uint8_t> unicast(40, 0), multicast(60, 0);
    // In this format the destination starts at byte 2. The lowest bit of its first byte marks a
    // group address, so 0x00 counts as unicast and 0x01 as multicast.
    unicast[2] = 0x00;
    multicast[2] = 0x01;
    card_.TransmitFrame(unicast);
    card_.TransmitFrame(unicast);
    card_.TransmitFrame(multicast);

    EXPECT_EQ(Cmd(CMD_INQUIRE, CFG_TALLIES, 0x3FFF)[0], CMD_OK);
    EXPECT_TRUE(port_.sent.empty()); // the frame comes after the answer
    port_.RunUntil(card_, RadioCard::INFO_DELAY_NS);
    ASSERT_EQ(port_.sent.size(), 1u);
    const Record& t = port_.sent[0];
    EXPECT_EQ(t.type, CFG_TALLIES);
    ASSERT_EQ(t.value.size(), TALLY_COUNT);
    EXPECT_EQ(t.value[TALLY_TX_UNICAST_FRAMES], 2);
    EXPECT_EQ(t.value[TALLY_TX_MULTICAST_FRAMES], 1);
    // Octets count the whole buffer handed over, including what precedes the destination: 2 x 40 =
    // 80.
    EXPECT_EQ(t.value[TALLY_TX_UNICAST_OCTETS], 80);
    EXPECT_EQ(t.value[TALLY_TX_MULTICAST_OCTETS], 60);

    // The next report starts from zero; a count past 16 bits is reported as 0xFFFF.
    card_.Count(TALLY_RX_UNICAST_FRAMES, 70000);
    Cmd(CMD_INQUIRE, CFG_TALLIES, 0x3FFF);
    port_.RunUntil(card_, port_.now + RadioCard::INFO_DELAY_NS);
    ASSERT_EQ(port_.sent.size(), 2u);
    EXPECT_EQ(port_.sent[1].value[TALLY_TX_UNICAST_FRAMES], 0);
    EXPECT_EQ(port_.sent[1].value[TALLY_RX_UNICAST_FRAMES], 0xFFFF);

    // A scan with no air finds nothing: one empty 0xF101 result, no 0xF102 frames.
    Cmd(CMD_INQUIRE, CFG_SCAN_RESULT_IE, 0x3FFF);
    Cmd(CMD_INQUIRE, CFG_SCAN_RESULT, 0x3FFF);
    port_.RunUntil(card_, port_.now + RadioCard::SCAN_DELAY_NS);
    ASSERT_EQ(port_.sent.size(), 3u);
    EXPECT_EQ(port_.sent[2], (Record{CFG_SCAN_RESULT, {}}));

    // Frames still waiting when the bridge stops are forgotten.
    card_.IndicateLinkStatus(1);
    card_.PowerOff();
    // The fake port keeps the old timer and fires it into the card that is now off, which must
    // ignore a cookie it has forgotten.
    port_.RunUntil(card_, port_.now + RadioCard::SCAN_DELAY_NS);
    EXPECT_EQ(port_.sent.size(), 3u);
    EXPECT_FALSE(card_.IndicateLinkStatus(1));
}

// Logs what the card reports and plays a fixed scan: two records for 0xF102, none for another
// type.
class RecordingAir : public CardAir {
public:
    std::vector<bool> portChanges;
    size_t transmitted = 0;
    void OnPortChanged(RadioCard&, bool enabled) override { portChanges.push_back(enabled); }
    std::vector<Record> Scan(RadioCard&, uint16_t type) override {
        if (type != CFG_SCAN_RESULT_IE)
            return {};
        return {{CFG_SCAN_RESULT_IE, {1, 2, 3}}, {CFG_SCAN_RESULT_IE, {4, 5, 6}}};
    }
    void OnTransmit(RadioCard&, std::span<const uint8_t>) override { ++transmitted; }
};

TEST_F(CardTest, TheAirHearsThePortAndTransmitsAndAnswersScans) {
    RecordingAir air;
    card_.SetAir(&air);
    Cmd(CMD_ENABLE);
    Cmd(CMD_ENABLE);
    Cmd(CMD_DISABLE);
    Cmd(CMD_ENABLE);
    Cmd(CMD_INITIALISE);
    // Five commands give four reports: the second enable changes nothing and is not passed on,
    // while initialise on an enabled port is reported as a disable.
    EXPECT_EQ(air.portChanges, (std::vector<bool>{true, false, true, false}));
    // The port is off since the initialise. The card hands the frame to the air all the same.
    card_.TransmitFrame(std::vector<uint8_t>(20, 0));
    EXPECT_EQ(air.transmitted, 1u);
    Cmd(CMD_INQUIRE, CFG_SCAN_RESULT_IE);
    port_.RunUntil(card_, RadioCard::SCAN_DELAY_NS);
    ASSERT_EQ(port_.sent.size(), 2u);
    // Both results fall due at the same time and must keep the order in which the air returned
    // them.
    EXPECT_EQ(port_.sent[1].value, (std::vector<uint16_t>{4, 5, 6}));
}

// Unpacks words low byte first, 0x1234 into 34 12, so the byte offsets of the 0x0701 layout can be
// used as indices. The type word is not included.
std::vector<uint8_t> ValueBytes(const Record& r) {
    std::vector<uint8_t> b;
    for (uint16_t w : r.value) {
        b.push_back(static_cast<uint8_t>(w));
        b.push_back(static_cast<uint8_t>(w >> 8));
    }
    return b;
}

// Builds a 14-byte header plus payload. The type or length field is big-endian, as on the wire,
// and the first destination byte lets a caller choose a directed or a group address.
std::vector<uint8_t> Ethernet(uint8_t firstDestinationByte, uint16_t typeField, size_t payload) {
    std::vector<uint8_t> e = {firstDestinationByte,
                              2,
                              3,
                              4,
                              5,
                              6,
                              0x10,
                              0x11,
                              0x12,
                              0x13,
                              0x14,
                              0x15,
                              static_cast<uint8_t>(typeField >> 8),
                              static_cast<uint8_t>(typeField)};
    // Counting bytes make a shifted or cut payload show up in a comparison.
    for (size_t i = 0; i < payload; ++i)
        e.push_back(static_cast<uint8_t>(i));
    return e;
}

TEST(ReceiveRecordTest, FramesFromTheAirCarryTheirEncapsulation) {
    const std::vector<uint8_t> snap = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
    const std::vector<uint8_t> tunnel = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8};
    const struct {
        const char* what;
        uint16_t typeField;
        bool test;
        // The message type sits in bits 13-15, so the expected words are 0x2000, 0x4000, 0 and
        // 0x6000.
        uint16_t status;
        std::vector<uint8_t> header; // before the type field and payload
    } cases[] = {
        {"IPv4", 0x0800, false, 1 << 13, snap},
        {"IPX by the tunnel", 0x8137, false, 2 << 13, tunnel},
        {"AppleTalk ARP by the tunnel", 0x80F3, false, 2 << 13, tunnel},
        {"802.3 length 100", 100, false, 0, {}},
        {"a test frame", 0x0800, true, 3 << 13, snap},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> e = Ethernet(0x00, c.typeField, 100);
        const Record r = BuildReceiveRecord({e, 0x40, 0x10, 22, c.test, false});
        EXPECT_EQ(r.type, 0x0701);
        const std::vector<uint8_t> b = ValueBytes(r);
        EXPECT_EQ(r.value[0], c.status);
        // The tools' frames can be told by this one comparison, because the highest other type
        // here, the tunnel, gives only 0x4000.
        EXPECT_EQ(r.value[0] >= 0x6000, c.test);
        EXPECT_EQ(b[6], 0x10); // silence first, then the signal
        EXPECT_EQ(b[7], 0x40);
        std::vector<uint8_t> data = c.header;
        // Above 1500 the field is a protocol type and belongs to the data after the SNAP header,
        // so the copy starts at byte 12. Otherwise it is a length and the data starts at byte 14,
        // with no SNAP header.
        if (c.typeField > 1500)
            data.insert(data.end(), e.begin() + 12, e.end());
        else
            data.insert(data.end(), e.begin() + 14, e.end());
        // Word 22 is byte offset 44, the data length. For IPv4 it is 6 + 2 + 100 = 108; for the
        // 802.3 frame it is 100.
        EXPECT_EQ(r.value[22], data.size());
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + 46, b.begin() + 58),
                  std::vector<uint8_t>(e.begin(), e.begin() + 12));
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + 60, b.begin() + 60 + data.size()), data);
        // The host's length: 2L - 48 bytes from the destination on (an odd frame is padded).
        const size_t l = r.value.size() + 1;
        // For IPv4, 60 + 108 bytes are 84 words, so L = 85 and 2 x 85 - 48 = 122 = 14 + 108. The
        // division rounds an odd sum up to whole words.
        EXPECT_EQ(2 * l - 48, (14 + data.size() + 1) / 2 * 2);
    }
    // 13 bytes is one short of a header, while the next line shows that a bare 14-byte header is
    // enough.
    EXPECT_EQ(BuildReceiveRecord({std::vector<uint8_t>(13, 0)}).value.size(), 0u);
    EXPECT_EQ(BuildReceiveRecord({Ethernet(0, 0x0800, 0), 0, 0, 0, false, true}).value[0] & 1, 1);
}

TEST_F(CardTest, ReceivedFramesReachTheHostOnlyWhileThePortIsEnabled) {
    const std::vector<uint8_t> directed = Ethernet(0x00, 0x0800, 50);
    const std::vector<uint8_t> broadcast = Ethernet(0xFF, 0x0806, 28);
    // The port is still disabled. The tally of 1 checked at the end shows that this refused frame
    // was not counted.
    EXPECT_FALSE(card_.Receive({directed}));
    Cmd(CMD_ENABLE);
    EXPECT_TRUE(card_.Receive({directed}));
    EXPECT_TRUE(card_.Receive({broadcast}));
    EXPECT_FALSE(card_.Receive({std::vector<uint8_t>(10, 0)}));
    port_.RunUntil(card_, 0);
    ASSERT_EQ(port_.sent.size(), 2u);
    EXPECT_EQ(port_.sent[0], BuildReceiveRecord({directed}));
    EXPECT_EQ(card_.Tallies()[TALLY_RX_UNICAST_FRAMES], 1u);
    EXPECT_EQ(card_.Tallies()[TALLY_RX_MULTICAST_FRAMES], 1u);
    // The octets cover the Ethernet frame with its header, 14 + 50 = 64, not the longer 0x0701
    // record.
    EXPECT_EQ(card_.Tallies()[TALLY_RX_UNICAST_OCTETS], directed.size());
}

// A supplier range is role 0, id 1, then one triple of variant, bottom and top.
Ltv Sup(uint16_t v, uint16_t b, uint16_t t) {
    return {0xFD0C, {0, 1, v, b, t}};
}

TEST(RangeRuleTest, SupplierMeetsActorTriplesByTheChosenBytes) {
    // After role and id come six triples of variant, bottom and top: (1, 1, 4), (2, 1, 4), (3, 3,
    // 4), (4, 6, 6), (5, 6, 6), (6, 6, 6).
    const Ltv mfi = {0xFD22, {1, 1, 1, 1, 4, 2, 1, 4, 3, 3, 4, 4, 6, 6, 5, 6, 6, 6, 6, 6}};
    const struct {
        const char* what;
        Ltv supplier, actor;
        // -2 means no triple of the same variant overlaps. Otherwise the sign compares the tops:
        // supplier 2-3 against actor 1-4 gives -1 as 3 < 4, supplier 3-9 gives 1 as 9 > 4, and
        // equal tops give 0.
        int result;
    } cases[] = {
        {"(4, 6, 6) meets (4, 6, 6)", Sup(4, 6, 6), mfi, 0},
        {"(4, 2, 5) is below (4, 6, 6)", Sup(4, 2, 5), mfi, -2},
        {"(1, 2, 3) inside (1, 1, 4), top below", Sup(1, 2, 3), mfi, -1},
        {"(1, 3, 9) overlaps (1, 1, 4), top above", Sup(1, 3, 9), mfi, 1},
        {"variant 7 is in no triple", Sup(7, 1, 1), mfi, -2},
        {"no triples", Sup(1, 1, 1), {0xFD22, {1, 1}}, -2},
        {"short supplier", {0xFD0C, {0, 1, 1}}, mfi, -2},
        // A supplier whose bottom has a zero low byte is compared by its high bytes.
        {"supplier by high bytes", Sup(0x0100, 0x0200, 0x0300), {0xFD22, {1, 1, 1, 2, 3}}, 0},
        // An actor whose role is not 1 is compared by its high bytes.
        {"actor by high bytes", Sup(1, 2, 3), {0xFD22, {0, 1, 0x0100, 0x0200, 0x0400}}, -1},
        {"actor role 1 ignores high bytes",
         Sup(1, 2, 3),
         {0xFD22, {1, 1, 0x0501, 0x0502, 0x0503}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CompareRanges(c.supplier, c.actor), c.result);
        // An overlap is enough to be compatible, whichever side reaches higher; only -2 rules a
        // pair out.
        EXPECT_EQ(RangesCompatible(c.supplier, c.actor), c.result != -2);
    }
}

} // namespace
} // namespace qxsim
