// The status monitor fed by the real driver: an emulated adapter in an air of two base
// stations, the wizard's network page graph (timer, link status, scan) with the IP-renewal
// dialog's network provider beside it, on the virtual clock; and the adapter pulled out and
// plugged in again under a running monitor.
#include "applet_fixture.h"

#include "air.h"
#include "monitor_support.h"
#include "providers.h"

namespace {

using namespace applettest;
using monitortest::Pump;
using monitortest::Sink;

// Each test runs against a complete graph. SetUp puts two base stations in the air, plugs in card
// 1, builds the adapter list and hands the selected adapter to a hub with four providers and one
// recording sink. The hub is left unstarted, so a test calls Start itself and then moves the
// virtual clock with Pump. Results are read from the sink's event log or straight from the
// providers' items, which the fixture keeps references to.
class MonitorDriverTest : public AppletMachineTest {
protected:
    void SetUp() override {
        AppletMachineTest::SetUp();
        Install(1, XP);
        air_ = std::make_shared<qxsim::Air>();
        air_->AddBaseStation("Oficina", {0x02, 0x7A, 0x66, 0x0A, 0x00, 0x06}, 6, 0x70, 0x20);
        air_->AddBaseStation("Taller", {0x02, 0x7A, 0x66, 0x0B, 0x00, 0x0B}, 11, 0x50, 0x20);
        qxdemo::UseEmulatedAdapters(air_);
        Plug(1);
        ASSERT_EQ(BuildAdapterList(APPLET_PROFILE_ROOT, QX_PRODUCT_CODE), 1);
        hub_.Reset(new StatusMonitor(SelectedAdapter()));
        // The providers are of four different classes, and a braced list needs a single element
        // type, hence the casts to the common base.
        for (MonitorProvider* p : {static_cast<MonitorProvider*>(timer_.Get()),
                                   static_cast<MonitorProvider*>(link_.Get()),
                                   static_cast<MonitorProvider*>(scan_.Get()),
                                   static_cast<MonitorProvider*>(network_.Get())})
            hub_->AddProvider(p);
        for (int type :
             {MONITOR_LINK_STATUS, MONITOR_PORT_INFO, MONITOR_SCAN_LIST, MONITOR_CURRENT_SSID})
            hub_->Subscribe(&sink_, type);
    }
    // The sink is not reference counted and is declared last, so it is destroyed before hub_. The
    // hub is therefore stopped and dropped here, while the sink and the adapter are still there.
    void TearDown() override {
        hub_->Stop();
        hub_.Reset(nullptr);
        AppletMachineTest::TearDown();
    }
    // Reset hands out the first group and Next the following ones, each with a reference that is
    // released here. The names are sorted so that the comparison does not depend on which station
    // was heard first.
    std::vector<std::string> Networks() {
        std::vector<std::string> names;
        ScanNetworkGroup* group = nullptr;
        for (HRESULT hr = scan_->List()->Reset(&group); hr == S_OK;
             hr = scan_->List()->Next(&group)) {
            char name[40];
            group->GetName(name, sizeof(name));
            names.push_back(name);
            group->Release();
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::shared_ptr<qxsim::Air> air_;
    MonitorRef<StatusMonitor> hub_;
    MonitorRef<PollTimer> timer_{new PollTimer(1500)};
    MonitorRef<LinkStatusProvider> link_{new LinkStatusProvider};
    MonitorRef<ScanProvider> scan_{new ScanProvider};
    MonitorRef<NetworkProvider> network_{new NetworkProvider};
    Sink sink_;
};

TEST_F(MonitorDriverTest, TheLinkThePortTheScanAndTheNetworkComeFromTheDriver) {
    ASSERT_EQ(hub_->Start(), S_OK);
    // Six ticks, at 1500 to 9000 ms, with 100 ms to spare for the last one.
    Pump(6 * 1500 + 100);
    // The link is polled on each tick but published only when it changes, so six good polls leave
    // one event.
    EXPECT_EQ(sink_.StatesOf(MONITOR_LINK_STATUS), std::vector<int>{ITEM_VALID});
    ASSERT_FALSE(sink_.StatesOf(MONITOR_PORT_INFO).empty());
    EXPECT_EQ(sink_.StatesOf(MONITOR_PORT_INFO).back(), ITEM_VALID);
    EXPECT_EQ(link_->Port()->PortStatus(), 4); // associated through a base station
    EXPECT_EQ(link_->Port()->Channel(), 6);
    EXPECT_EQ(link_->Link()->DriverMajor(), QX_DRIVER_VERSION_MAJOR);
    char driver[9];
    EXPECT_EQ(link_->Link()->DriverName(driver, sizeof(driver)), S_OK);
    EXPECT_EQ(link_->Link()->DriverName(driver, 8), E_INVALIDARG);

    EXPECT_FALSE(sink_.StatesOf(MONITOR_SCAN_LIST).empty());
    EXPECT_EQ(Networks(), (std::vector<std::string>{"Oficina", "Taller"}));

    char name[40];
    ASSERT_EQ(network_->Name()->Name(name, sizeof(name)), S_OK);
    EXPECT_STREQ(name, "Oficina");
    BYTE bssid[6];
    ASSERT_EQ(network_->Bssid()->Bssid(bssid, sizeof(bssid)), S_OK);
    EXPECT_EQ(bssid[5], 0x06);
}

TEST_F(MonitorDriverTest, APulledAdapterIsRetriedOnEveryTickUntilItIsBack) {
    ASSERT_EQ(hub_->Start(), S_OK);
    Pump(1600);
    ASSERT_EQ(sink_.StatesOf(MONITOR_LINK_STATUS), std::vector<int>{ITEM_VALID});
    qxhost::PnpUnplug(1);
    Pump(3 * 1500);
    std::vector<int> states = sink_.StatesOf(MONITOR_LINK_STATUS);
    // Three ticks fail while the card is out, yet only the first adds an event: one valid state,
    // then one other.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_NE(states.back(), ITEM_VALID);
    EXPECT_EQ(AdapterConnection(SelectedAdapter()), nullptr);
    Plug(1);
    Pump(2 * 1500);
    EXPECT_EQ(sink_.StatesOf(MONITOR_LINK_STATUS).back(), ITEM_VALID);
    EXPECT_NE(AdapterConnection(SelectedAdapter()), nullptr);
}

} // namespace
