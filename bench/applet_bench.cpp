// The Control Panel applet's model end to end: the built driver loaded by Plug and Play for an
// emulated adapter in an air of 40 base stations, the applet's adapter list with its own
// connection, on the virtual clock.
//
//   BM_MonitorTick/N   N ticks of the wizard network page's monitor (poll timer, link status,
//                      scan): driver information, port state, the mailbox drained and the scan
//                      results of 40 stations merged, a new scan started. For instruction counts:
//                          valgrind --tool=callgrind bench/applet_bench
//                              --benchmark_filter=BM_MonitorTick/20  (and /60)
//                      instructions per tick = (Ir of 60 - Ir of 20) / 40. The count is the whole
//                      process's: the applet, the driver, the bus and the card model together.
//   BM_ProfileApply    one apply of the selected profile (13 records, the reset, the driver
//                      keys), in virtual time.
//   BM_DoubleClickToDialog  the Control Panel's double click to the profile dialog shown, in
//                      virtual time.
//   BM_FinishToAssociated  a new profile for another network of the air: from the wizard's
//                      Finish (then the profile dialog's OK) to the card associated with that
//                      network, in virtual time (the figure) and real time (counter real_ms).
#include <benchmark/benchmark.h>

#include "adapter_list.h"
#include "adapter_node.h"
#include "profile_model.h"
#include "air.h"
#include "bench_machine.h"
#include "desktop/desktop.h"
#include "emulated_adapter.h"
#include "machine/machine.h"
#include "pnp/pnp.h"
#include "providers.h"
#include "qx_settings.h"
#include "res/resource.h"
#include "tests/wizard_windows.h"

#include <sched/sched.h>

#include <prsht.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int STATIONS = 40;
constexpr DWORD TICK_MS = 1500;

class Rig {
public:
    static Rig& Get() { return qxbench::ProcessRig<Rig>::Get(); }
    bool Ready() const { return ready_; }
    const std::string& Error() const { return error_; }
    qxsim::Air& Air() { return *air_; }
    qxsim::RadioCard& Card() { return *card_; }

private:
    friend class qxbench::ProcessRig<Rig>;
    Rig() {
        if (!machine_.Open("applet-bench", &error_))
            return;
        air_ = std::make_shared<qxsim::Air>();
        for (int i = 0; i < STATIONS; ++i) {
            char ssid[16];
            std::snprintf(ssid, sizeof(ssid), "Red%02d", i);
            qxsim::MacAddress bssid = {0x02, 0x7A, 0x66, 0x20, 0x00, static_cast<uint8_t>(i)};
            air_->AddBaseStation(ssid, bssid, static_cast<uint16_t>(1 + i % 11),
                                 static_cast<uint8_t>(0x60 + i), 0x20);
        }
        qxdemo::UseEmulatedAdapters(air_);
        if (!qxhost::PnpPlug(1, &error_))
            return;
        card_ = qxdemo::LastEmulatedAdapter().card;
        Sleep(300); // associated
        if (BuildAdapterList(APPLET_PROFILE_ROOT, QX_PRODUCT_CODE) != 1 ||
            !AdapterPresent(SelectedAdapter())) {
            error_ = "the applet finds no present adapter";
            return;
        }
        ready_ = true;
    }
    ~Rig() {
        FreeAdapterList();
        machine_.Close();
    }
    qxbench::PackageMachine machine_;
    std::string error_;
    std::shared_ptr<qxsim::Air> air_;
    qxsim::RadioCard* card_ = nullptr;
    bool ready_ = false;
};

// The built applet, loaded as the Control Panel or the Client Manager loads it (kept loaded to
// the process's end); null when it cannot be loaded.
FARPROC AppletEntry(const char* name) {
    static HMODULE applet = [] {
        char folder[MAX_PATH] = "";
        GetSystemDirectoryA(folder, sizeof(folder));
        return LoadLibraryA((std::string(folder) + "\\" + QX_APPLET_FILE).c_str());
    }();
    return applet != nullptr ? GetProcAddress(applet, name) : nullptr;
}

size_t Stations(ScanResultList* list) {
    size_t n = 0;
    ScanNetworkGroup* group = nullptr;
    for (HRESULT hr = list->Reset(&group); hr == S_OK; hr = list->Next(&group)) {
        n += group->Count();
        group->Release();
    }
    return n;
}

void BM_MonitorTick(benchmark::State& state) {
    Rig& rig = Rig::Get();
    if (!rig.Ready()) {
        state.SkipWithError(("no machine: " + rig.Error()).c_str());
        return;
    }
    MonitorRef<StatusMonitor> hub(new StatusMonitor(SelectedAdapter()));
    MonitorRef<PollTimer> timer(new PollTimer(TICK_MS));
    MonitorRef<LinkStatusProvider> link(new LinkStatusProvider);
    MonitorRef<ScanProvider> scan(new ScanProvider);
    hub->AddProvider(timer.Get());
    hub->AddProvider(link.Get());
    hub->AddProvider(scan.Get());
    hub->Start();
    // Until the scans have heard every station (a scan's results come in records of 32
    // entries; the new scan each record starts may stand in for the rest of the old one).
    for (int i = 0; i < 40 && Stations(scan->List()) < STATIONS; ++i) {
        Sleep(TICK_MS);
        timer->OnTimer();
    }
    uint64_t virtualNs = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < state.range(0); ++i) {
            Sleep(TICK_MS);
            const uint64_t t0 = qxsched::NowNs();
            timer->OnTimer();
            virtualNs += qxsched::NowNs() - t0;
        }
    }
    state.counters["stations"] = static_cast<double>(Stations(scan->List()));
    state.counters["virtual_ms_per_tick"] =
        static_cast<double>(virtualNs) / 1e6 /
        static_cast<double>(state.iterations() * static_cast<uint64_t>(state.range(0)));
    hub->Stop();
}
BENCHMARK(BM_MonitorTick)->Arg(20)->Arg(60)->Iterations(1);

void BM_ProfileApply(benchmark::State& state) {
    Rig& rig = Rig::Get();
    if (!rig.Ready()) {
        state.SkipWithError(("no machine: " + rig.Error()).c_str());
        return;
    }
    AdapterNode* node = SelectedAdapter();
    SelectProfile(node, 1);
    uint64_t virtualNs = 0;
    for (auto _ : state) {
        const uint64_t t0 = qxsched::NowNs();
        if (!ApplyProfile(node)) {
            state.SkipWithError("the driver did not take the profile");
            return;
        }
        const uint64_t took = qxsched::NowNs() - t0;
        virtualNs += took;
        state.SetIterationTime(static_cast<double>(took) / 1e9);
        Sleep(2000); // the card back from its reset before the next apply
    }
    state.counters["virtual_ms"] =
        static_cast<double>(virtualNs) / 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ProfileApply)->UseManualTime()->Iterations(10);

// From the Control Panel's double click to the profile dialog on the screen, in virtual time:
// the applet module's own adapter list (its connection to the driver, the driver's status
// read), the import check and the dialog's creation. Seen by the desktop polling each 1 ms.
void BM_DoubleClickToDialog(benchmark::State& state) {
    Rig& rig = Rig::Get();
    if (!rig.Ready()) {
        state.SkipWithError(("no machine: " + rig.Error()).c_str());
        return;
    }
    auto cpl = reinterpret_cast<LONG (*)(HWND, UINT, LPARAM, LPARAM)>(
        reinterpret_cast<void (*)()>(AppletEntry("CPlApplet")));
    if (cpl == nullptr) {
        state.SkipWithError("the applet has no CPlApplet");
        return;
    }
    uint64_t virtualNs = 0;
    for (auto _ : state) {
        const uint64_t t0 = qxsched::NowNs();
        // Owned by the actions themselves: the desktop keeps the last one after it ran.
        auto shown = std::make_shared<uint64_t>(0);
        auto poll = std::make_shared<std::function<void()>>();
        std::weak_ptr<std::function<void()>> self = poll;
        *poll = [shown, self] {
            HWND dialog = FindWindowA(nullptr, "Add/Edit Configuration Profile");
            if (dialog == nullptr) {
                if (auto again = self.lock())
                    qxhost::DesktopAt(1'000'000, [again] { (*again)(); });
                return;
            }
            *shown = qxsched::NowNs();
            qxhost::DesktopClickControl(dialog, IDCANCEL);
        };
        qxhost::DesktopAt(0, [poll] { (*poll)(); });
        cpl(nullptr, 5 /* CPL_DBLCLK */, 0, 0);
        const uint64_t took = *shown - t0;
        virtualNs += took;
        state.SetIterationTime(static_cast<double>(took) / 1e9);
    }
    state.counters["virtual_ms"] =
        static_cast<double>(virtualNs) / 1e6 / static_cast<double>(state.iterations());
    // Kept loaded to the process's end, as the Control Panel keeps it while its window is open.
}
BENCHMARK(BM_DoubleClickToDialog)->UseManualTime()->Iterations(5);

using applettest::PageWith;
using applettest::Wizard;

// A person adds a profile for a network of the air other than the card's (by turns "Red05" and
// "Red17"): names it, types the network's name, goes on to the last page and presses Finish,
// then OK. Measured from Finish to the card associated with that network, seen by the desktop
// polling each 1 ms; the apply (the driver's reset and the records) and the card's join are most
// of it.
void BM_FinishToAssociated(benchmark::State& state) {
    Rig& rig = Rig::Get();
    if (!rig.Ready()) {
        state.SkipWithError(("no machine: " + rig.Error()).c_str());
        return;
    }
    auto configure = reinterpret_cast<DWORD(__cdecl*)(DWORD)>(
        reinterpret_cast<void (*)()>(AppletEntry("CMConfigure")));
    if (configure == nullptr) {
        state.SkipWithError("the applet has no CMConfigure");
        return;
    }
    qxhost::DesktopSetUnansweredBox(
        [](const std::string&, const std::string&, UINT) { return IDOK; });
    constexpr uint64_t MS = 1'000'000;
    uint64_t virtualNs = 0;
    double realMs = 0;
    int round = 0;
    for (auto _ : state) {
        const int target = round++ % 2 == 0 ? 5 : 17;
        char ssid[16];
        std::snprintf(ssid, sizeof(ssid), "Red%02d", target);
        const std::string network = ssid;
        struct Times {
            uint64_t finish = 0, associated = 0;
            std::chrono::steady_clock::time_point finishReal, associatedReal;
            bool ok = false;
        };
        auto times = std::make_shared<Times>();
        qxhost::DesktopAt(200 * MS, [] {
            PostMessageA(applettest::TheProfileDialog(), WM_COMMAND, IDC_PROFILE_ADD, 0);
        });
        qxhost::DesktopAt(400 * MS, [round] {
            SetDlgItemTextA(PageWith(IDC_NAME_EDIT), IDC_NAME_EDIT,
                            ("Prueba" + std::to_string(round)).c_str());
            PropSheet_PressButton(Wizard(), PSBTN_NEXT);
        });
        qxhost::DesktopAt(600 * MS, [network] {
            SetDlgItemTextA(PageWith(IDC_SSID_EDIT), IDC_SSID_EDIT, network.c_str());
            PropSheet_PressButton(Wizard(), PSBTN_NEXT);
        });
        qxhost::DesktopAt(800 * MS, [] { PropSheet_PressButton(Wizard(), PSBTN_NEXT); });
        auto poll = std::make_shared<std::function<void()>>();
        std::weak_ptr<std::function<void()>> self = poll;
        Rig* r = &rig;
        *poll = [times, self, r, target] {
            if (Wizard() == nullptr && !times->ok) {
                times->ok = true; // the wizard has finished: the person presses OK
                PostMessageA(applettest::TheProfileDialog(), WM_COMMAND, IDOK, 0);
            }
            if (r->Air().LinkedStation(r->Card()) == target) {
                times->associated = qxsched::NowNs();
                times->associatedReal = std::chrono::steady_clock::now();
                return;
            }
            if (auto again = self.lock())
                qxhost::DesktopAt(MS, [again] { (*again)(); });
        };
        qxhost::DesktopAt(1000 * MS, [times, poll] {
            times->finish = qxsched::NowNs();
            times->finishReal = std::chrono::steady_clock::now();
            PropSheet_PressButton(Wizard(), PSBTN_FINISH);
            qxhost::DesktopAt(MS, [poll] { (*poll)(); });
        });
        configure(0x0100);
        Sleep(100); // what the last poll saw is in
        if (times->associated == 0) {
            state.SkipWithError(("the card did not join " + network).c_str());
            return;
        }
        const uint64_t took = times->associated - times->finish;
        virtualNs += took;
        realMs +=
            std::chrono::duration<double, std::milli>(times->associatedReal - times->finishReal)
                .count();
        state.SetIterationTime(static_cast<double>(took) / 1e9);
    }
    state.counters["virtual_ms"] =
        static_cast<double>(virtualNs) / 1e6 / static_cast<double>(state.iterations());
    state.counters["real_ms"] = realMs / static_cast<double>(state.iterations());
    qxhost::DesktopSetUnansweredBox(nullptr);
}
BENCHMARK(BM_FinishToAssociated)->UseManualTime()->Iterations(4);

} // namespace

int main(int argc, char** argv) {
    return qxbench::RunBenchmarks(argc, argv, qxbench::ProcessRig<Rig>::End);
}
