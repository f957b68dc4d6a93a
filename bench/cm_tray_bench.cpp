// The Client Manager's tray loop through the built library, the real driver and the emulated
// adapter in an air, in machine time.
//
//   BM_TrayTicks/N        N ticks of the tray window (the per-slot read and the tray icon, the
//                         maintenance every sixth), for instruction counts:
//                             valgrind --tool=callgrind bench/cm_tray_bench
//                                 --benchmark_filter=BM_TrayTicks/100   (and /300)
//                         instructions per tick = (Ir of 300 - Ir of 100) / 200.
//   BM_VirtualHour        the whole program for one hour of machine time: real seconds per
//                         virtual hour.
//   BM_Soak24h            24 hours of machine time with the air fading, roaming and losing
//                         frames: the process's memory, handles, windows and desktop actions
//                         after the first hour and at the end (they must stay flat).
#include <benchmark/benchmark.h>

#include "bench_machine.h"
#include "emulated_adapter.h"

#include "core/api_binding.h"
#include "core/card_status.h"
#include "client_manager_app.h"
#include "core/oem_settings.h"
#include "resource.h"
#include "tray/tray_dlg.h"

#include "desktop/desktop.h"
#include "machine/machine.h"
#include "pnp/pnp.h"
#include "qx_settings.h"
#include "qxui/app.h"
#include "win32/kernel32/handles.h"
#include "win32/user32/user.h"

#include <sched/sched.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr uint64_t S_NS = 1'000'000'000;

std::string ProgramName() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string name = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
    return name.substr(name.rfind('/') + 1);
}

// Resident memory of the process, in KiB.
long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One machine for the process: the package installed, the resource module under the name this
// program looks for, the adapter plugged in with the demo's air.
class Rig {
public:
    static Rig& Get() { return qxbench::ProcessRig<Rig>::Get(); }
    bool Ready() const { return ready_; }
    const std::string& Error() const { return error_; }
    qxsim::Air& Air() { return *air_; }

private:
    friend class qxbench::ProcessRig<Rig>;
    Rig() {
        if (!machine_.Open("cm-bench", &error_))
            return;
        std::error_code ec;
        std::filesystem::copy_file(
            std::string(QX_BENCH_PACKAGE) + "/" + QX_CMRES_FILE,
            machine_.Dir() + "/Windows/System32/" + ProgramName() + "nls.dll", ec);
        air_ = std::make_shared<qxsim::Air>();
        qxdemo::AddDefaultAir(*air_, qxsched::NowNs());
        qxdemo::UseEmulatedAdapters(air_);
        ready_ = !ec && qxhost::PnpPlug(1, &error_);
        Sleep(300);
    }
    // The adapters down and the machine gone before the air.
    ~Rig() { machine_.Close(); }
    qxbench::PackageMachine machine_;
    std::string error_;
    std::shared_ptr<qxsim::Air> air_;
    bool ready_ = false;
};

// Runs the program for `seconds` of machine time; `sample` runs at each whole hour.
int RunProgram(uint64_t seconds, std::function<void(int hour)> sample = {}) {
    for (uint64_t hour = 1; sample && hour * 3600 <= seconds; ++hour)
        qxhost::DesktopAt(hour * 3600 * S_NS - S_NS / 2, [sample, hour] { sample(int(hour)); });
    const std::string name = SingleInstanceName();
    qxhost::DesktopAt(seconds * S_NS, [name] {
        PostMessageA(HWND_BROADCAST, RegisterWindowMessageA(name.c_str()), SINGLE_INSTANCE_TAG, 3);
    });
    CardStatus() = CardStatusRecord{};
    CClientManagerApp app;
    char line[1] = "";
    return QxWinMain(nullptr, nullptr, line, SW_SHOWNORMAL);
}

void BM_TrayTicks(benchmark::State& state) {
    Rig& rig = Rig::Get();
    if (!rig.Ready()) {
        state.SkipWithError(("no machine: " + rig.Error()).c_str());
        return;
    }
    HMODULE resources = LoadLibraryA((ProgramName() + "nls.dll").c_str());
    QxSetResourceHandle(resources);
    LoadOemSettings();
    CardStatus() = CardStatusRecord{};
    CTrayDlg tray;
    if (!tray.Create(IDD_TRAY)) {
        state.SkipWithError("the tray window is not created");
        return;
    }
    for (auto _ : state) {
        for (int64_t i = 0; i < state.range(0); ++i)
            tray.OnTimer(TRAY_TIMER_ID);
    }
    state.counters["ticks"] = static_cast<double>(tray.TickCount());
    tray.DestroyWindow();
    QxSetResourceHandle(nullptr);
    FreeLibrary(resources);
}
BENCHMARK(BM_TrayTicks)->Arg(100)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_VirtualHour(benchmark::State& state) {
    Rig& rig = Rig::Get();
    if (!rig.Ready()) {
        state.SkipWithError(("no machine: " + rig.Error()).c_str());
        return;
    }
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        RunProgram(3600);
        state.counters["real_s_per_virtual_hour"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
}
BENCHMARK(BM_VirtualHour)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Soak24h(benchmark::State& state) {
    Rig& rig = Rig::Get();
    if (!rig.Ready()) {
        state.SkipWithError(("no machine: " + rig.Error()).c_str());
        return;
    }
    // Frames lost on the air all day; the stations fade and the card roams as the demo's air
    // does, again every hour.
    rig.Air().Faults().lossPercent = 5;
    long rss1 = 0, rss24 = 0;
    size_t handles1 = 0, handles24 = 0, windows1 = 0, windows24 = 0, actions1 = 0, actions24 = 0;
    for (auto _ : state) {
        RunProgram(24 * 3600, [&](int hour) {
            // The hour's stations go; two new ones come, the first fading so that the card roams.
            for (size_t i = 0; i < rig.Air().StationCount(); ++i)
                rig.Air().Remove(i);
            qxdemo::AddDefaultAir(rig.Air(), qxsched::NowNs());
            const long rss = ResidentKiB();
            const size_t handles = qxhost::OpenHandleCount();
            const size_t windows = qxhost::TopLevelWindows().size();
            const size_t actions = qxhost::DesktopKeptActions();
            if (hour == 1) {
                rss1 = rss, handles1 = handles, windows1 = windows, actions1 = actions;
            }
            if (hour == 24) {
                rss24 = rss, handles24 = handles, windows24 = windows, actions24 = actions;
            }
        });
    }
    rig.Air().Faults().lossPercent = 0;
    state.counters["rss_kib_hour1"] = static_cast<double>(rss1);
    state.counters["rss_kib_hour24"] = static_cast<double>(rss24);
    state.counters["handles_hour1"] = static_cast<double>(handles1);
    state.counters["handles_hour24"] = static_cast<double>(handles24);
    state.counters["windows_hour1"] = static_cast<double>(windows1);
    state.counters["windows_hour24"] = static_cast<double>(windows24);
    state.counters["desktop_actions_hour1"] = static_cast<double>(actions1);
    state.counters["desktop_actions_hour24"] = static_cast<double>(actions24);
}
BENCHMARK(BM_Soak24h)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    return qxbench::RunBenchmarks(argc, argv, qxbench::ProcessRig<Rig>::End);
}
