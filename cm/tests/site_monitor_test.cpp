// The site monitor's scan table: merging scan entries, the sort orders over the chain, and end
// to end the scans the monitor asks for through the built library, the driver and the emulated
// card in an air with base stations and a peer, on the machine clock.
#include "cm_fixture.h"
#include "stand_ins.h"
#include "diag/diag_engine.h"
#include "monitor_air.h"
#include "monitor/site_monitor.h"

#include "core/bs_names.h"
#include "qx_uil.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace cmtest;

// One 50-byte scan entry a test plans for the card to report.
struct PlannedScanEntry {
    uint16_t channel = 6;
    uint16_t noise = 0x1C, signal = 0x60;
    uint8_t last = 1; // the BSSID's last byte
    std::string ssid = "Oficina";
    uint16_t capability = CAP_INFRASTRUCTURE;
    int ssidLength = -1; // -1: the SSID's own length
    bool zeroBssid = false;
};

void Put16(std::vector<uint8_t>& v, size_t at, uint16_t w) {
    v[at] = static_cast<uint8_t>(w);
    v[at + 1] = static_cast<uint8_t>(w >> 8);
}

std::vector<uint8_t> Entry(const PlannedScanEntry& s) {
    std::vector<uint8_t> e(SCAN_ENTRY_SIZE, 0);
    Put16(e, 0, s.channel);
    Put16(e, 2, s.noise);
    Put16(e, 4, s.signal);
    if (!s.zeroBssid) {
        const uint8_t mac[6] = {0x02, 0x7A, 0x66, 0x10, 0x00, s.last};
        std::memcpy(e.data() + 6, mac, 6);
    }
    Put16(e, 12, 100);
    Put16(e, 14, s.capability);
    Put16(e, 16, static_cast<uint16_t>(s.ssidLength < 0 ? s.ssid.size() : s.ssidLength));
    std::memcpy(e.data() + 18, s.ssid.data(), s.ssid.size() < 32 ? s.ssid.size() : 32);
    return e;
}

std::vector<uint8_t> Result(const std::vector<PlannedScanEntry>& entries) {
    std::vector<uint8_t> value;
    for (const PlannedScanEntry& s : entries) {
        const std::vector<uint8_t> e = Entry(s);
        value.insert(value.end(), e.begin(), e.end());
    }
    return value;
}

void Take(const std::vector<PlannedScanEntry>& entries) {
    const std::vector<uint8_t> v = Result(entries);
    TakeScanResult(v.data(), v.size());
}

int FindEntry(const MonitorTable& t, uint8_t last) {
    for (int i = 0; i < MONITOR_ENTRIES; ++i)
        if (MonitorEntryUsed(t.entries[i]) && t.entries[i].bssid[5] == last &&
            t.entries[i].bssid[3] == 0x10)
            return i;
    return -1;
}

class SiteMonitorTable : public CmTest {
protected:
    void SetUp() override {
        CmTest::SetUp();
        Monitor() = MonitorState{};
        SetScanResultSink(&TakeScanResult);
    }
};

TEST_F(SiteMonitorTable, ScanEntriesMergeIntoOneEntryPerStation) {
    Take({{.channel = 6, .noise = 0x20, .signal = 0x60, .last = 1},
          {.channel = 6, .noise = 0x22, .signal = 0x70, .last = 1}, // same BSSID: its levels win
          {.channel = 0, .last = 2},                                // channel 0: never enters
          {.zeroBssid = true},                                      // no address: never enters
          {.last = 3, .ssid = std::string(40, 'x'), .ssidLength = 40},
          {.last = 4, .ssid = " "},
          {.channel = 255, .last = 5, .capability = CAP_INFRASTRUCTURE | CAP_PEER_TO_PEER}});
    const MonitorTable& t = Monitor().live;
    EXPECT_FALSE(Monitor().resetPending);
    EXPECT_EQ(Monitor().scanCountdown, SCAN_AFTER_RESULT_TICKS);
    const int a = FindEntry(t, 1);
    ASSERT_EQ(a, 0);
    EXPECT_EQ(t.entries[a].signal, 0x70);
    EXPECT_EQ(t.entries[a].noise, 0x22);
    EXPECT_EQ(t.entries[a].snr, 0x4E);
    EXPECT_STREQ(t.entries[a].ssid, "Oficina");
    EXPECT_EQ(W("Desconocido"), t.entries[a].displayName);
    EXPECT_EQ(FindEntry(t, 2), -1);
    EXPECT_EQ(std::string(t.entries[FindEntry(t, 3)].ssid), std::string(32, 'x'));
    EXPECT_STREQ(t.entries[FindEntry(t, 4)].ssid, "");
    EXPECT_EQ(t.entries[FindEntry(t, 5)].channel, 255);
    int used = 0;
    for (const MonitorBssEntry& e : t.entries)
        used += MonitorEntryUsed(e);
    EXPECT_EQ(used, 4);

    // Heard again: new levels, the rest as first heard, even when the name table changed.
    BsNameRecord r{};
    std::memcpy(r.address, t.entries[a].bssid, 6);
    std::strcpy(r.name, "Sala-3");
    BsNames().SetBsRecord(r, 0);
    Take({{.channel = 11, .noise = 0x10, .signal = 0x50, .last = 1, .ssid = "Otra"}});
    EXPECT_EQ(t.entries[a].channel, 6);
    EXPECT_EQ(t.entries[a].signal, 0x50);
    EXPECT_STREQ(t.entries[a].ssid, "Oficina");
    EXPECT_EQ(W("Desconocido"), t.entries[a].displayName);
    EXPECT_EQ(t.entries[FindEntry(t, 3)].age, 1u);
}

TEST_F(SiteMonitorTable, AStationLeavesTenResultsAfterItWasLastHeard) {
    Take({{.last = 1}, {.last = 2}});
    for (int i = 1; i <= 9; ++i)
        Take({{.last = 1}});
    EXPECT_EQ(Monitor().live.entries[FindEntry(Monitor().live, 2)].age, 9u);
    Take({{.last = 1}});
    EXPECT_EQ(FindEntry(Monitor().live, 2), -1);
    EXPECT_EQ(FindEntry(Monitor().live, 1), 0);
    // Its place is the first free one for the next newcomer.
    Take({{.last = 7}});
    EXPECT_EQ(FindEntry(Monitor().live, 7), 1);
    // A reset empties the table at the next result.
    RequestMonitorReset();
    Take({{.last = 9}});
    EXPECT_EQ(FindEntry(Monitor().live, 1), -1);
    EXPECT_EQ(FindEntry(Monitor().live, 9), 0);
}

TEST_F(SiteMonitorTable, AFullTableDropsNewcomersAndStillUpdatesKnownStations) {
    std::vector<PlannedScanEntry> specs;
    for (int i = 0; i < MONITOR_ENTRIES; ++i)
        specs.push_back({.last = static_cast<uint8_t>(i)});
    Take(specs);
    Take({{.signal = 0x77, .last = 5}, {.last = 200}});
    EXPECT_EQ(FindEntry(Monitor().live, 200), -1);
    EXPECT_EQ(Monitor().live.entries[FindEntry(Monitor().live, 5)].signal, 0x77);
}

// Five stations in index order A..E; D has no name. The chain order after each sort kind.
TEST_F(SiteMonitorTable, EachSortKindOrdersTheChainKeepingTiesAndPuttingNamelessLast) {
    struct Station {
        uint8_t last;
        const char* name;
        uint16_t channel, signal, noise;
    };
    const Station five[] = {
        {0x01, "Norte", 11, 0x60, 0x20}, // A: SNR 64
        {0x05, "Este", 1, 0x70, 0x40},   // B: SNR 48
        {0x03, "Sur", 6, 0x60, 0x30},    // C: SNR 48, signal as A's
        {0x02, "", 3, 0x80, 0x10},       // D: no name, the strongest
        {0x04, "Oeste", 6, 0x50, 0x10},  // E: SNR 64, channel as C's
    };
    struct Case {
        int kind;
        const char* order;
    };
    const Case cases[] = {
        {SORT_NONE, "ABCED"},
        {SORT_BSSID, "ACEBD"},
        {SORT_NAME, "BAECD"},
        {SORT_SNR_BAR, "AEBCD"},
        {SORT_SIGNAL_BAR, "BACED"},
        {SORT_NOISE_BAR, "BACED"},
        {SORT_SNR, "AEBCD"},
        {SORT_SIGNAL_DBM, "BACED"},
        {SORT_NOISE_DBM, "BACED"},
        {SORT_CHANNEL, "BCEAD"},
        {12, "AEBCD"},
    };
    for (const Case& c : cases) {
        MonitorTable t;
        InitMonitorTable(t);
        for (int i = 0; i < 5; ++i) {
            MonitorBssEntry& e = t.entries[i];
            e.bssid[0] = 0x02;
            e.bssid[5] = five[i].last;
            std::strcpy(e.displayName, five[i].name);
            std::strcpy(e.ssid, "Oficina");
            e.channel = five[i].channel;
            e.signal = five[i].signal;
            e.noise = five[i].noise;
        }
        // A free entry with stale levels must not overtake the named ones.
        t.entries[7].signal = 0xFF;
        Monitor().selectedSsid = "Oficina";
        SortMonitorTable(c.kind, t);
        std::string order;
        int index = t.head;
        for (int k = 0; k < 5; ++k, index = t.entries[index].next)
            order += static_cast<char>(index >= 0 && index < 5 ? 'A' + index : '?');
        EXPECT_EQ(order, c.order) << "kind " << c.kind;
        // The chain still holds every entry once, linked both ways.
        std::vector<int> seen(MONITOR_ENTRIES, 0);
        int prev = -1;
        index = t.head;
        for (int k = 0; k < MONITOR_ENTRIES; ++k) {
            ASSERT_TRUE(index >= 0 && index < MONITOR_ENTRIES) << "kind " << c.kind;
            EXPECT_EQ(t.entries[index].previous, prev);
            ++seen[index];
            prev = index;
            index = t.entries[index].next;
        }
        EXPECT_EQ(index, MONITOR_CHAIN_END);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), MONITOR_ENTRIES);
        // The selected network's list follows the chain and leaves out the nameless.
        EXPECT_EQ(Monitor().filteredCount, 4);
        EXPECT_EQ(Monitor().filtered[0], c.order[0] - 'A');
        EXPECT_EQ(Monitor().filtered[4], -1);
    }
}

// ---- end to end ---------------------------------------------------------------------------------

int g_results = 0;
void CountingSink(const uint8_t* value, size_t bytes) {
    ++g_results;
    TakeScanResult(value, bytes);
}

class SiteMonitorInAir : public CmTest {
protected:
    void Open() {
        const MonitorAir a = AddMonitorAir(*air_);
        office_ = a.office;
        workshop_ = a.workshop;
        store_ = a.store;
        ASSERT_TRUE(PlugAdapter());
        SelectApiLibrary();
        ASSERT_EQ(CardStatus().apiLibraryStatus, PROBE_USABLE);
        Monitor() = MonitorState{};
        g_results = 0;
        SetScanResultSink(&CountingSink);
    }
    void TearDown() override {
        SetScanResultSink(&TakeScanResult);
        CmTest::TearDown();
    }
    // Ticks until `done` holds; answers the ticks run (or -1 after `limit`).
    template <typename F> int TickUntil(F done, int limit = 400) {
        for (int i = 0; i < limit; ++i) {
            if (done())
                return i;
            RunMonitorTick();
            Wait(250);
        }
        return done() ? limit : -1;
    }
    const MonitorBssEntry* Find(const qxsim::MacAddress& mac) const {
        for (const MonitorBssEntry& e : Monitor().live.entries)
            if (MonitorEntryUsed(e) && std::memcmp(e.bssid, mac.data(), 6) == 0)
                return &e;
        return nullptr;
    }
    const MonitorBssEntry* FindPeer() const {
        for (const MonitorBssEntry& e : Monitor().live.entries)
            if (MonitorEntryUsed(e) && (e.capability & CAP_PEER_TO_PEER) != 0)
                return &e;
        return nullptr;
    }
    size_t office_ = 0, workshop_ = 0, store_ = 0;
};

TEST_F(SiteMonitorInAir, AllStationsListedAndOneSwitchedOffLeavesAfterTenResults) {
    BsNameRecord r{};
    std::memcpy(r.address, WORKSHOP.data(), 6);
    std::strcpy(r.name, "Taller");
    BsNames().SetBsRecord(r, 0);
    Open();
    const DWORD opened = GetTickCount();
    ASSERT_GE(
        TickUntil([&] { return Find(OFFICE) && Find(WORKSHOP) && Find(STORE) && FindPeer(); }), 0);
    // The first full list comes with the first scan result.
    EXPECT_EQ(g_results, 1);
    EXPECT_LE(GetTickCount() - opened, 2000u);
    const MonitorBssEntry* office = Find(OFFICE);
    EXPECT_EQ(office->channel, 6);
    EXPECT_EQ(office->signal, 0x70);
    EXPECT_EQ(office->noise, 0x1C);
    EXPECT_STREQ(office->ssid, "Oficina");
    EXPECT_EQ(W("Desconocido"), office->displayName);
    EXPECT_STREQ(Find(WORKSHOP)->displayName, "Taller");
    EXPECT_EQ(Find(WORKSHOP)->channel, 11);
    EXPECT_STREQ(Find(STORE)->ssid, "Almacen");
    EXPECT_EQ(Find(STORE)->capability & CAP_INFRASTRUCTURE, CAP_INFRASTRUCTURE);
    EXPECT_STREQ(FindPeer()->ssid, "Grupo");
    EXPECT_EQ(FindPeer()->channel, 3);

    // Scans go on every second or so after each result.
    const int before = g_results;
    TickUntil([] { return false; }, 20);
    EXPECT_GE(g_results - before, 3);

    // The store switched off: still there nine results on, gone at the tenth.
    air_->Remove(store_);
    const int off = g_results;
    ASSERT_GE(TickUntil([&] { return Find(STORE) == nullptr; }), 0);
    EXPECT_EQ(g_results - off, 10);
    EXPECT_NE(Find(OFFICE), nullptr);
    EXPECT_NE(FindPeer(), nullptr);
}

TEST_F(SiteMonitorInAir, AStationOutOfHearingForAWhileKeepsItsEntryAndName) {
    Open();
    ASSERT_GE(TickUntil([&] { return Find(WORKSHOP) != nullptr; }), 0);
    const MonitorBssEntry* workshop = Find(WORKSHOP);
    const ptrdiff_t index = workshop - Monitor().live.entries;
    // Named only after it entered: the entry keeps the name it was given then.
    BsNameRecord r{};
    std::memcpy(r.address, WORKSHOP.data(), 6);
    std::strcpy(r.name, "Taller");
    BsNames().SetBsRecord(r, 0);
    air_->SetLevels(workshop_, {{0, 0x20, 0x1C}}); // below hearing
    const int faded = g_results;
    ASSERT_GE(TickUntil([&] { return Find(WORKSHOP)->age >= 5; }), 0);
    EXPECT_EQ(g_results - faded, 5);
    air_->SetLevels(workshop_, {{0, 0x5A, 0x21}});
    ASSERT_GE(TickUntil([&] { return Find(WORKSHOP)->age == 0; }), 0);
    workshop = Find(WORKSHOP);
    EXPECT_EQ(workshop - Monitor().live.entries, index);
    EXPECT_EQ(workshop->signal, 0x5A);
    EXPECT_EQ(workshop->channel, 11);
    EXPECT_EQ(W("Desconocido"), workshop->displayName);
}

// The scan requests as a stand-in for the library's action answers them: the tick of each,
// and how many of the first ones fail.
std::vector<int> g_scanTicks;
int g_tick = 0;
int g_failScans = 0;
int WINAPI FakeScanAction(int action) {
    if (action != UIL_ACT_SCAN)
        return QX_SUCCESS;
    g_scanTicks.push_back(g_tick);
    return g_failScans-- > 0 ? QX_DATA_NOT_AVAILABLE : QX_SUCCESS;
}

// The first request goes out on the second tick; a failed one is tried again two ticks later,
// and one that brings no result is repeated after 120 ticks (30 s).
TEST_F(SiteMonitorInAir, AFailedScanIsRetriedAfterTwoTicksAndAnUnansweredOneAfter120) {
    Open();
    BindApiForTest(API_QXGenericAction, Proc(FakeScanAction));
    g_scanTicks.clear();
    g_failScans = 2;
    for (g_tick = 1; g_tick <= 250; ++g_tick) {
        RunMonitorTick();
        Wait(250);
    }
    EXPECT_EQ(g_scanTicks, (std::vector<int>{2, 4, 6, 126, 246}));
    EXPECT_EQ(g_results, 0) << "nothing was asked of the card";
}

TEST_F(SiteMonitorInAir, OnWindowsXpTheScanAsksForTheDesiredNetworkOnly) {
    Open();
    ASSERT_EQ(CardStatus().osType, 32);
    CardStatus().desiredSsid = "Oficina";
    ASSERT_GE(TickUntil([&] { return Find(OFFICE) && Find(WORKSHOP); }), 0);
    TickUntil([] { return false; }, 8);
    EXPECT_EQ(Find(STORE), nullptr);
    EXPECT_EQ(FindPeer(), nullptr);
}

} // namespace
