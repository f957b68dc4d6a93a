// The link test end to end: the engine's echo requests through the built library, the driver and
// the emulated card to a base station of the air and back, one request per 250 ms tick on the
// machine clock.
#include "cm_fixture.h"
#include "diag/diag_engine.h"
#include "diag_records.h"
#include "link/link_tick.h"

#include "core/bs_names.h"
#include "qx_diagframe.h"

#include <cstring>
#include <map>
#include <set>

namespace {

using namespace cmtest;

class LinkTestInAir : public CmTest {
protected:
    // The sheet's opening in infrastructure mode: the status, the partner at the BSSID, the test
    // started.
    void OpenTest() {
        ASSERT_TRUE(SetDriverOwnName("PORTATIL-7"));
        ASSERT_TRUE(PlugAdapter());
        SelectApiLibrary();
        ASSERT_EQ(CardStatus().apiLibraryStatus, PROBE_USABLE);
        ResetPartnerTable();
        DiagState() = DiagEngineState{};
        LinkHistoryTicks() = LinkSecondTicks() = 0;
        ASSERT_EQ(ApiConnect(-1), QX_SUCCESS);
        UpdateCardStatus();
        ReadStationSettings();
        ReadLinkTestBssid();
        ApiDisconnect();
        ASSERT_EQ(CardStatus().connectionState, CONN_ASSOCIATED);
        ASSERT_EQ(CardStatus().ownStationName, "PORTATIL-7");
        DiagState().partnerIndex = 0;
        std::memcpy(GetPartnerTable()[0].address, CardStatus().currentBssid, 6);
        SetTestState(TEST_LINK);
        InitLinkLogSettings(log_.settings, 25);
        air_->ClearLog();
    }
    LinkTickOutcome Tick() {
        const LinkTickOutcome out = RunLinkTestTick(log_, tick_);
        Wait(250);
        return out;
    }
    void Ticks(int n) {
        for (int i = 0; i < n; ++i)
            Tick();
    }
    // Echo requests from the card and replies to it on the air, by ID.
    struct RoundTrips {
        std::map<uint16_t, qxsim::Fate> requests, replies;
    };
    RoundTrips Trips() const {
        RoundTrips t;
        for (const qxsim::AirFrame& f : air_->Log()) {
            if (!f.diagnostic || f.ethernet.size() < QMP_OFF_PAYLOAD)
                continue;
            const uint16_t id = QmpId(f.ethernet.data());
            const uint8_t type = f.ethernet[QMP_OFF_TYPE];
            if (f.fromCard && type == QMP_TYPE_ECHO_REQUEST)
                t.requests[id] = f.fate;
            else if (!f.fromCard && type == QMP_TYPE_ECHO_RESPONSE)
                t.replies[id] = f.fate;
        }
        return t;
    }

    LinkLog log_;
    LinkTickState tick_;
};

TEST_F(LinkTestInAir, OneEchoPerTickAndEveryReplyCarriesItsRequestsId) {
    air_->Add(NamedOffice(OFFICE));
    OpenTest();
    Ticks(40);
    const LinkTestPartner& p = GetPartnerCounters();
    const RoundTrips trips = Trips();
    EXPECT_EQ(trips.requests.size(), 40u);
    EXPECT_EQ(p.sent, 40u);
    // Each request's reply is read by the next tick's poll.
    EXPECT_EQ(p.received, 39u);
    EXPECT_EQ(p.lost, 0u);
    for (const auto& [id, fate] : trips.requests) {
        EXPECT_EQ(fate, qxsim::Fate::Delivered) << id;
        EXPECT_EQ(trips.replies.count(id), 1u) << "the reply to request " << id;
    }
    EXPECT_STREQ(p.name, "Sala-3");
    EXPECT_EQ(p.localSignal.average[0], 0x70);
    EXPECT_EQ(p.localNoise.average[0], 47);
    EXPECT_EQ(p.worstClass, 1);
    EXPECT_EQ(DiagState().replyFlag, 1);
    EXPECT_EQ(p.localSnr.history[0][HIST_AVERAGE][0], 0x70 - 47);
    EXPECT_EQ(p.localSnr.stepCounter, 10u);
    EXPECT_EQ(BsNames().LookupBsName(OFFICE.data(), ""), "Sala-3");
    EXPECT_EQ(DiagState().receivedName, "Sala-3");
}

// Frames the air drops on either way show as the same requests lost, once later replies tell.
TEST_F(LinkTestInAir, FramesTheAirDropsShowAsLost) {
    air_->AddBaseStation("Oficina", OFFICE, 6, 0x70, 0x1C);
    OpenTest();
    air_->Faults().lossPercent = 15;
    air_->Faults().seed = 7;
    Ticks(200);
    const LinkTestPartner& p = GetPartnerCounters();
    const RoundTrips trips = Trips();
    // Round trips that failed between the first reply (which counts no gap) and the last reply
    // the engine took.
    const uint16_t lastAnswered = static_cast<uint16_t>(DiagState().expectedReply - 1);
    uint32_t failed = 0, answered = 0;
    for (const auto& [id, fate] : trips.requests) {
        if (id > lastAnswered)
            continue;
        const auto reply = trips.replies.find(id);
        const bool ok = fate == qxsim::Fate::Delivered && reply != trips.replies.end() &&
                        reply->second == qxsim::Fate::Delivered;
        if (ok)
            ++answered;
        else if (answered > 0)
            ++failed;
    }
    EXPECT_GT(failed, 20u);
    EXPECT_EQ(p.received, answered);
    EXPECT_EQ(p.lost, failed);
    EXPECT_EQ(p.sent, 200u);
}

// A fading base station shows in the averages and the history; when the card roams to another
// one, the running log gets the old station's row and the partner follows the new BSSID.
TEST_F(LinkTestInAir, AFadingStationAndARoam) {
    const size_t office = air_->AddBaseStation("Oficina", OFFICE, 6, 0x78, 0x1C);
    const size_t workshop = air_->AddBaseStation("Oficina", WORKSHOP, 11, 0x40, 0x1C);
    OpenTest();
    SelectLogMode(log_.settings, LOG_AUTOMATIC);
    ASSERT_TRUE(ApplyLogSettings(log_.settings, "link.log", 0, 600, nullptr, nullptr));
    ToggleLogging(log_.settings);
    Ticks(8);
    const uint8_t strong = GetPartnerCounters().localSignal.average[0];
    // Down by 0x20 over ten seconds.
    air_->SetLevels(office, {{0, 0x78, 0x1C}, {10'000'000'000, 0x58, 0x1C}});
    Ticks(40);
    const LinkTestPartner& p = GetPartnerCounters();
    EXPECT_LT(p.localSignal.average[0], strong - 0x18);
    EXPECT_LT(p.localSignal.history[0][HIST_AVERAGE][0], p.localSignal.history[0][HIST_AVERAGE][8]);
    EXPECT_LE(p.localSignal.minimum[0], p.localSignal.average[0]);
    EXPECT_EQ(p.localSignal.maximum[0], strong);
    // The other station comes up strong: the card roams.
    air_->SetLevels(workshop, {{0, 0x7C, 0x1C}});
    bool roamed = false;
    for (int i = 0; i < 40 && !roamed; ++i)
        roamed = Tick().roamed;
    ASSERT_TRUE(roamed);
    EXPECT_EQ(std::memcmp(GetCurrentPartner().address, WORKSHOP.data(), 6), 0);
    // The row of the old station (its echo replies carry its network's name), the only row of
    // an automatic log of ten minutes.
    const std::string text = MachineFileText("link.log");
    EXPECT_NE(text.find(",Oficina                         ,"), std::string::npos);
    EXPECT_EQ(text.find(",,2006/"), text.rfind(",,2006/"));
    Ticks(8);
    EXPECT_GT(GetPartnerCounters().received, 0u);
    EXPECT_EQ(CardStatus().currentChannel, 11);
}

} // namespace
