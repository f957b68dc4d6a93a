// The link through the whole driver: the card's link status words as an air of base stations
// makes them, turned into media indications by the 802.11 state and the link watchdog, and the
// roam, the BSSID and the configuration as NDIS asks for them; the library's scan through the
// built library, the request channel and the card.
#include <string.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "air.h"
#include "miniport_fixture.h"
#include "package_modules.h"
#include "qx_typed.h"

namespace {

using namespace minitest;
using qxtest::Proc;

const qxsim::MacAddress LAB = {0x02, 0x7A, 0x67, 0x0A, 0x00, 0x01};
const qxsim::MacAddress HALL = {0x02, 0x7A, 0x67, 0x0A, 0x00, 0x02};
const qxsim::MacAddress YARD = {0x02, 0x7A, 0x67, 0x0B, 0x00, 0x03};

constexpr uint8_t STRONG = 0x70;
constexpr uint8_t UNHEARD = 30; // under the air's range level
constexpr uint8_t NOISE = 0x1B;

// The driver's countdown: 40 watchdog ticks of 250 ms after the card's out-of-range word.
constexpr uint64_t OUT_OF_RANGE_MS = 10000;

typedef int(WINAPI* ScanFn)(int*);
typedef int(WINAPI* ScanResultFn)(ScanResultBuffer*, int);

class LinkEndToEnd : public MiniportTest {
protected:
    void SetUp() override {
        MiniportTest::SetUp();
        SetDword("DLT", 0); // the card's own firmware: no download to wait for
        ASSERT_TRUE(qxtest::InstallBuiltModule(Dir(), QX_LIBRARY_FILE));
    }
    void TearDown() override {
        MiniportTest::TearDown();
        air_.reset(); // after the card it serves
    }
    // Plugs the adapter in with its card in an air where `lab` is heard, and waits for the link
    // and for the first transport ticks, which read the card's view of it.
    void StartInAir() {
        air_ = std::make_unique<qxsim::Air>();
        lab_ = air_->AddBaseStation("lab", LAB, 6, STRONG, NOISE);
        Plug();
        air_->Attach(*card_);
        ASSERT_EQ(Add(), NDIS_STATUS_SUCCESS);
        SleepMs(2000);
        ASSERT_EQ(Adapter()->MediaState, static_cast<ULONG>(NDIS_STATUS_MEDIA_CONNECT));
        mark_ = protocol_->statuses.size();
    }
    void Restart() {
        Stop();
        air_.reset();
        StartInAir();
    }
    void Hold(size_t station, uint8_t signal) {
        qxsim::Level l;
        l.atNs = 0;
        l.signal = signal;
        l.noise = NOISE;
        air_->SetLevels(station, {l});
    }
    // The media indications NDIS passed up since the adapter connected.
    std::vector<NDIS_STATUS> MediaIndications() const {
        std::vector<NDIS_STATUS> out;
        for (size_t i = mark_; i < protocol_->statuses.size(); ++i) {
            const NDIS_STATUS s = protocol_->statuses[i];
            if (s == NDIS_STATUS_MEDIA_CONNECT || s == NDIS_STATUS_MEDIA_DISCONNECT)
                out.push_back(s);
        }
        return out;
    }
    std::vector<uint16_t> Words() const { return air_->LinkStatusHistory(*card_); }
    static bool HasInOrder(const std::vector<uint16_t>& words, std::vector<uint16_t> wanted) {
        auto at = words.begin();
        for (uint16_t w : wanted) {
            at = std::find(at, words.end(), w);
            if (at == words.end())
                return false;
            ++at;
        }
        return true;
    }
    std::vector<UCHAR> QueryBssid() {
        UCHAR out[6] = {};
        qxndis::RequestResult r = qxndis::Query(adapter_, OID_802_11_BSSID, out, sizeof(out));
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
        return std::vector<UCHAR>(out, out + std::min<ULONG>(r.bytes, sizeof(out)));
    }
    ULONG QueryFrequency() {
        NDIS_802_11_CONFIGURATION c{};
        qxndis::RequestResult r = qxndis::Query(adapter_, OID_802_11_CONFIGURATION, &c, sizeof(c));
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(r.bytes, sizeof(c));
        return c.DSConfig;
    }
    static std::vector<UCHAR> Mac(const qxsim::MacAddress& m) {
        return std::vector<UCHAR>(m.begin(), m.end());
    }

    std::unique_ptr<qxsim::Air> air_;
    size_t lab_ = 0;
    size_t mark_ = 0;
};

// Out of range (word 4) starts the countdown; back in range (word 5) with the same base station
// inside it stops it with nothing indicated; out of range alone ends in a disconnect once the
// countdown runs out, before the card itself gives up.
TEST_F(LinkEndToEnd, OutOfRangeDisconnectsOnlyWhenTheLinkDoesNotComeBackInTime) {
    struct Case {
        const char* what;
        uint64_t outForMs; // then heard again, when shorter than the wait
        uint64_t waitMs;
        std::vector<uint16_t> words;
        std::vector<NDIS_STATUS> indications;
    };
    const Case cases[] = {
        {"back in range after 3 s",
         3000,
         OUT_OF_RANGE_MS + 1000,
         {qxsim::LINK_OUT_OF_RANGE, qxsim::LINK_IN_RANGE},
         {}},
        {"out of range alone",
         OUT_OF_RANGE_MS + 1000,
         OUT_OF_RANGE_MS + 1000,
         {qxsim::LINK_OUT_OF_RANGE},
         {NDIS_STATUS_MEDIA_DISCONNECT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        Hold(lab_, UNHEARD);
        SleepMs(c.outForMs);
        if (c.outForMs < c.waitMs) {
            Hold(lab_, STRONG);
            SleepMs(c.waitMs - c.outForMs);
        }
        ASSERT_TRUE(HasInOrder(Words(), c.words)) << "the air did not play the case";
        EXPECT_FALSE(HasInOrder(Words(), {qxsim::LINK_OUT_OF_RANGE, qxsim::LINK_DISCONNECTED}))
            << "the card gave up before the driver's countdown ended";
        EXPECT_EQ(MediaIndications(), c.indications);
        const NDIS_STATUS state =
            c.indications.empty() ? NDIS_STATUS_MEDIA_CONNECT : NDIS_STATUS_MEDIA_DISCONNECT;
        EXPECT_EQ(Adapter()->MediaState, static_cast<ULONG>(state));
    }
}

// A roam (word 3) keeps the link: NDIS sees one connect, the BSSID and the configuration follow
// the new base station, and no disconnect comes after the out-of-range countdown's time.
TEST_F(LinkEndToEnd, ARoamUpdatesTheBssidAndChannelAndKeepsTheLink) {
    StartInAir();
    EXPECT_EQ(QueryBssid(), Mac(LAB));
    EXPECT_EQ(QueryFrequency(), 2437000u); // channel 6

    air_->AddBaseStation("lab", HALL, 11, 0xA0, NOISE); // far stronger: the card roams
    SleepMs(1000);
    ASSERT_TRUE(HasInOrder(Words(), {qxsim::LINK_AP_CHANGED}));
    EXPECT_EQ(QueryBssid(), Mac(HALL));
    EXPECT_EQ(QueryFrequency(), 2462000u); // channel 11

    SleepMs(OUT_OF_RANGE_MS + 1000);
    EXPECT_EQ(MediaIndications(), std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_CONNECT});
    EXPECT_EQ(Adapter()->MediaState, static_cast<ULONG>(NDIS_STATUS_MEDIA_CONNECT));
    EXPECT_EQ(QueryBssid(), Mac(HALL));
}

// The library's scan runs through the driver's scan path and answers every base station the
// air has, with its name, address and channel.
TEST_F(LinkEndToEnd, TheLibrarysScanAnswersTheBaseStationsOfTheAir) {
    StartInAir();
    air_->AddBaseStation("hall", HALL, 1, 0x60, NOISE);
    air_->AddBaseStation("yard", YARD, 11, 0x50, NOISE);
    HMODULE library = LoadLibraryA(QX_LIBRARY_FILE);
    ASSERT_NE(library, nullptr);
    auto scan = Proc<ScanFn>(library, "QXScanNetworkGet");
    auto result = Proc<ScanResultFn>(library, "QXScanNetworkResultGet");
    ASSERT_TRUE(scan && result);

    int count = 0;
    EXPECT_EQ(scan(&count), QX_SUCCESS);
    struct Seen {
        std::string ssid;
        std::vector<UCHAR> bssid;
        int channel;
        bool operator<(const Seen& o) const { return bssid < o.bssid; }
    };
    std::set<Seen> seen;
    for (int n = 1; n <= count; ++n) {
        ScanResultBuffer entry{};
        entry.TS = TypedHeader<ScanResultBuffer>();
        ASSERT_EQ(result(&entry, n), QX_SUCCESS) << n;
        seen.insert({entry.Ssid, std::vector<UCHAR>(entry.Bssid, entry.Bssid + 6), entry.Channel});
    }
    FreeLibrary(library);
    ASSERT_EQ(count, 3);
    std::vector<Seen> expected = {
        {"lab", Mac(LAB), 6}, {"hall", Mac(HALL), 1}, {"yard", Mac(YARD), 11}};
    for (const Seen& e : expected) {
        SCOPED_TRACE(e.ssid);
        auto it = seen.find(e);
        ASSERT_NE(it, seen.end());
        EXPECT_EQ(it->ssid, e.ssid);
        EXPECT_EQ(it->channel, e.channel);
    }
}

} // namespace
