// The Client Manager's status refresh end to end on the machine clock: the built library's typed
// exports (QXConnect, QXDriverInfoGet, QXPortStatusGet, QXCommunicationsQualityGet, QXDisconnect)
// through the NDIS host and the real driver to the emulated controller and radio card, with the
// card in an air of base stations whose levels the tests move.
#include "miniport_fixture.h"

#include "air.h"
#include "package_modules.h"
#include "core/api_binding.h"
#include "narration.h"
#include "core/status_refresh.h"

namespace {

using namespace minitest;

constexpr qxsim::MacAddress OFFICE = {0x02, 0x7A, 0x66, 0x0A, 0x00, 0x06};
constexpr qxsim::MacAddress WORKSHOP = {0x02, 0x7A, 0x66, 0x0B, 0x00, 0x0B};

class RefreshTest : public MiniportTest {
protected:
    void SetUp() override {
        MiniportTest::SetUp();
        SetDword("DLT", 0); // the card's own firmware: no download to wait for
        ASSERT_TRUE(qxtest::InstallBuiltModule(Dir(), QX_LIBRARY_FILE));
    }
    // Plugs the adapter in with its card in the air and lets the driver bring it up.
    void StartInAir() {
        Plug();
        air_.Attach(*card_);
        ASSERT_EQ(Add(), NDIS_STATUS_SUCCESS);
        // The Client Manager's search: the library in the system folder, probed and bound.
        SleepMs(300); // association follows the port's enable
        SelectApiLibrary();
        ASSERT_EQ(CardStatus().apiLibraryStatus, PROBE_USABLE);
    }
    void TearDown() override {
        ApiDisconnectAll();
        UnloadApiLibrary();
        CardStatus() = CardStatusRecord{};
        MiniportTest::TearDown();
    }
    RefreshResult Refresh() { return RunStatusRefresh(); }
    // A base station at one level from now on.
    void Hold(size_t station, uint8_t signal, uint8_t noise) {
        qxsim::Level l;
        l.atNs = 0;
        l.signal = signal;
        l.noise = noise;
        air_.SetLevels(station, {l});
    }

    qxsim::Air air_;
};

// Quality is signal over noise in the card's units; the library turns both levels into dBm
// (floor -102 below 48) and the quality and noise into the level the tray shows.
TEST_F(RefreshTest, AnAssociatedRefreshReportsSignalAndNoiseInDbmAndTheQualityLevel) {
    const size_t office = air_.AddBaseStation("Oficina", OFFICE, 6, 110, 58);
    StartInAir();
    struct Case {
        uint8_t signal, noise;
        int quality, signalDbm, noiseDbm, level;
    };
    const Case cases[] = {
        {110, 58, 52, -39, -91, 5}, // well above 25: excellent
        {84, 58, 26, -65, -91, 5},  // 26: the first excellent
        {83, 58, 25, -66, -91, 4},  // 25: good
        {74, 58, 16, -75, -91, 4},  // 16: the last good
        {74, 59, 15, -75, -90, 3},  // marginal on a quiet channel (noise -90 dBm or lower)
        {74, 60, 14, -75, -89, 2},  // marginal with interference (noise above -90 dBm)
        {57, 40, 17, -92, -102, 4}, // noise under the card's floor reads -102 dBm
        {62, 60, 2, -87, -89, 2},   // 2: still marginal
        {61, 60, 1, -88, -89, 1},   // 1: poor
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "signal " << int(c.signal) << ", noise " << int(c.noise));
        Hold(office, c.signal, c.noise);
        const RefreshResult r = Refresh();
        ASSERT_EQ(r.connect, QX_SUCCESS);
        EXPECT_EQ(r.driverInfo, QX_SUCCESS);
        EXPECT_STREQ(r.info.Name, QX_DRIVER_NAME);
        EXPECT_EQ(r.info.Flags & (DRIVER_INFO_VALID | DRIVER_INFO_RADIO_ON | DRIVER_INFO_AP_MODE),
                  int(DRIVER_INFO_VALID | DRIVER_INFO_RADIO_ON));
        EXPECT_EQ(r.portStatusResult, QX_SUCCESS);
        EXPECT_EQ(r.portStatus, CONN_ASSOCIATED);
        ASSERT_EQ(r.quality, QX_SUCCESS);
        EXPECT_EQ(r.comms.TS.Type, CommunicationsQualityBufferType);
        EXPECT_EQ(r.comms.TS.Size, 32);
        EXPECT_EQ(r.comms.Quality, c.quality);
        EXPECT_EQ(r.comms.Signal, c.signalDbm);
        EXPECT_EQ(r.comms.Noise, c.noiseDbm);
        EXPECT_EQ(r.comms.Level, c.level);
        EXPECT_EQ(r.comms.RawSignal, c.signal);
        EXPECT_EQ(r.comms.RawNoise, c.noise);
        EXPECT_EQ(r.disconnect, QX_SUCCESS);
        EXPECT_FALSE(Adapter()->ChannelConnected); // each refresh lets the driver go
    }
}

// The refresh reads the quality only while associated: searching with nothing heard, then
// associated when a station comes up, out of range when it goes, searching again once the card
// gives up on it.
TEST_F(RefreshTest, TheRefreshFollowsTheLinkThroughSearchingAssociatedAndOutOfRange) {
    StartInAir();
    RefreshResult r = Refresh();
    EXPECT_EQ(r.portStatus, CONN_SEARCHING);
    EXPECT_EQ(r.quality, NOT_RUN);
    EXPECT_EQ(r.disconnect, QX_SUCCESS);

    const size_t office = air_.AddBaseStation("Oficina", OFFICE, 6, 100, 50);
    SleepMs(300);
    r = Refresh();
    EXPECT_EQ(r.portStatus, CONN_ASSOCIATED);
    EXPECT_EQ(r.quality, QX_SUCCESS);
    EXPECT_EQ(r.comms.Signal, -49);

    air_.Remove(office);
    SleepMs(1000);
    r = Refresh();
    EXPECT_EQ(r.portStatus, CONN_OUT_OF_RANGE);
    EXPECT_EQ(r.quality, NOT_RUN);

    SleepMs(qxsim::GIVE_UP_NS / 1'000'000);
    r = Refresh();
    EXPECT_EQ(r.portStatus, CONN_SEARCHING);
    EXPECT_EQ(r.quality, NOT_RUN);
}

// The levels follow the station the card roams to, and a desired network keeps the card on its
// own station however strong another one is.
TEST_F(RefreshTest, TheQualityIsThatOfTheStationTheCardIsWith) {
    struct Case {
        const char* desired;
        uint8_t workshopSignal; // the office is at 100 over 50
        int signalDbm;
    };
    const Case cases[] = {
        {"", 80, -49},       // any network: the stronger office
        {"any", 80, -49},    // the word for any network, in any letter case
        {"Taller", 80, -69}, // the named network, though weaker
        {"", 120, -29},      // any network: the stronger workshop
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "desired \"" << c.desired << "\", workshop signal "
                                        << int(c.workshopSignal));
        SetText("DesiredSSID", c.desired);
        air_.AddBaseStation("Oficina", OFFICE, 6, 100, 50);
        air_.AddBaseStation("Taller", WORKSHOP, 11, c.workshopSignal, 50);
        StartInAir();
        const RefreshResult r = Refresh();
        EXPECT_EQ(r.portStatus, CONN_ASSOCIATED);
        EXPECT_EQ(r.quality, QX_SUCCESS);
        EXPECT_EQ(r.comms.Signal, c.signalDbm);
        UnloadApiLibrary();
        Stop();
        for (size_t i = 0; i < air_.StationCount(); ++i)
            air_.Remove(i);
    }
}

// With the radio switched off the driver says so, and the refresh stops after the driver
// information as the tick does: no port status, no quality.
TEST_F(RefreshTest, WithTheRadioOffTheRefreshStopsAtTheDriverInformation) {
    SetDword("DriverEnable", 0);
    air_.AddBaseStation("Oficina", OFFICE, 6, 100, 50);
    StartInAir();
    const RefreshResult r = Refresh();
    ASSERT_EQ(r.driverInfo, QX_SUCCESS);
    EXPECT_EQ(r.info.Flags & DRIVER_INFO_VALID, int(DRIVER_INFO_VALID));
    EXPECT_EQ(r.info.Flags & DRIVER_INFO_RADIO_ON, 0);
    EXPECT_EQ(r.portStatusResult, NOT_RUN);
    EXPECT_EQ(r.quality, NOT_RUN);
    EXPECT_EQ(r.disconnect, QX_SUCCESS);
    EXPECT_NE(qxdemo::NarrateRefresh(r).find("radio off"), std::string::npos)
        << qxdemo::NarrateRefresh(r);
}

} // namespace
