// The machine server's costs, in real time: a registry read and a driver-channel round trip
// from a program to the server of its running machine (against the same calls in the program's
// own machine: bench/registry_bench, bench/channel_bench), a bare request's round trip, the
// wireless configuration service's state and the adapters' addresses as the package reads them
// from the server, a change of a program's desktop told to a view waiting for one, and a
// machine's start-up with its adapter plugged in (the driver loaded and the card's firmware
// downloaded on the emulated bus, which the live mode runs at the bus's own speed).
#include <iphlpapi.h>
#include <windows.h>
#include <winsvc.h>

#include "machine/machine.h"
#include "server/client.h"
#include "win32/iphlpapi/iphlp.h"
#include "win32/user32/window_remote.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char DEVICE_KEY[] =
    "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000";

int Tool(const std::string& dir, const std::string& command) {
    const std::string line =
        std::string(QX_BENCH_QXMACHINE) + " --machine " + dir + " " + command + " >/dev/null 2>&1";
    return std::system(line.c_str());
}

// A machine with the package installed and its adapter plugged in; its server runs while the
// benchmarks that need it run.
struct BenchMachine {
    std::string dir;
    BenchMachine() {
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qxmachine-server-bench-XXXXXX";
        if (!mkdtemp(dir.data()))
            std::abort();
        std::ofstream(dir + "/machine.ini")
            << "[adapter]\nplugged = 0\nmac = 02:7A:65:00:00:B1\n"
               "[air]\nbss.1 = Lab, 02:00:00:00:10:01, 6, 100, 20\n";
        if (Tool(dir, "install") != 0 || Tool(dir, "plug") != 0)
            std::abort();
    }
    ~BenchMachine() {
        Stop();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // The server runs and this process is its client.
    void Serve() {
        if (qxserver::IsClient())
            return;
        std::string error;
        if (Tool(dir, "start") != 0 || !qxhost::MachineOpen(dir, &error) || !qxserver::IsClient()) {
            std::fprintf(stderr, "no server: %s\n", error.c_str());
            std::abort();
        }
    }
    void Stop() {
        qxhost::MachineClose();
        Tool(dir, "stop");
    }
};

BenchMachine& Machine() {
    static BenchMachine m;
    return m;
}

void ClientRequestRoundTrip(benchmark::State& state) {
    Machine().Serve();
    std::string answer;
    for (auto _ : state) {
        uint32_t error = 0;
        if (!qxserver::Call(qxserver::KIND_PING, qxserver::Writer(), &answer, &error))
            state.SkipWithError("no answer");
    }
}
BENCHMARK(ClientRequestRoundTrip)->UseRealTime();

// A process tells the server its desktop changed; a view's wait for the machine's change count
// (on its own connection, on another thread) returns with the new count: from the tell to the
// waiting thread running again.
void DesktopChangeToWaitingView(benchmark::State& state) {
    Machine().Serve();
    std::mutex mu;
    std::condition_variable moved;
    uint64_t latest = 0;
    bool done = false;
    if (!qxhost::remote::WaitForMachineDesktop(0, 0, &latest)) {
        state.SkipWithError("no wait");
        return;
    }
    std::thread view([&] {
        uint64_t seen = latest, now = 0;
        for (;;) {
            {
                std::lock_guard<std::mutex> g(mu);
                if (done)
                    return;
            }
            if (!qxhost::remote::WaitForMachineDesktop(seen, 2000, &now))
                return;
            std::lock_guard<std::mutex> g(mu);
            seen = latest = now;
            moved.notify_all();
        }
    });
    for (auto _ : state) {
        uint64_t before = 0;
        {
            std::lock_guard<std::mutex> g(mu);
            before = latest;
        }
        qxhost::remote::TellDesktopChange();
        std::unique_lock<std::mutex> g(mu);
        moved.wait(g, [&] { return latest != before; });
    }
    {
        std::lock_guard<std::mutex> g(mu);
        done = true;
    }
    qxhost::remote::TellDesktopChange();
    view.join();
}
BENCHMARK(DesktopChangeToWaitingView)->UseRealTime();

// As bench/registry_bench's QueryOpenKey: one value of an open key.
void ClientRegistryRead(benchmark::State& state) {
    Machine().Serve();
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, DEVICE_KEY, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    char id[64];
    for (auto _ : state) {
        DWORD size = sizeof id, type = 0;
        if (RegQueryValueExA(k, "NetCfgInstanceId", nullptr, &type, reinterpret_cast<BYTE*>(id),
                             &size) != ERROR_SUCCESS)
            state.SkipWithError("query failed");
        benchmark::DoNotOptimize(id);
    }
    RegCloseKey(k);
}
BENCHMARK(ClientRegistryRead)->UseRealTime();

// As bench/registry_bench's OpenQueryClose: the package's way, key opened and closed around it.
void ClientRegistryOpenQueryClose(benchmark::State& state) {
    Machine().Serve();
    char id[64];
    for (auto _ : state) {
        HKEY k;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, DEVICE_KEY, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
            state.SkipWithError("open failed");
        DWORD size = sizeof id, type = 0;
        RegQueryValueExA(k, "NetCfgInstanceId", nullptr, &type, reinterpret_cast<BYTE*>(id), &size);
        RegCloseKey(k);
        benchmark::DoNotOptimize(id);
    }
}
BENCHMARK(ClientRegistryOpenQueryClose)->UseRealTime();

// One DeviceIoControl on the driver's device, from this program through the server to the
// driver and back: an operating-system query the driver answers at once.
void ClientDeviceIoControl(benchmark::State& state) {
    Machine().Serve();
    char id[64] = {};
    DWORD size = sizeof id;
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, DEVICE_KEY, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS ||
        RegQueryValueExA(k, "NetCfgInstanceId", nullptr, nullptr, reinterpret_cast<BYTE*>(id),
                         &size) != ERROR_SUCCESS) {
        state.SkipWithError("no device key");
        return;
    }
    RegCloseKey(k);
    const std::string path = std::string("\\\\.\\") + id;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        state.SkipWithError("no device");
        return;
    }
    DWORD oid = 0x00010102; // OID_GEN_HARDWARE_STATUS
    for (auto _ : state) {
        DWORD status = 0, got = 0;
        if (!DeviceIoControl(h, 0x00170002, &oid, sizeof oid, &status, sizeof status, &got,
                             nullptr))
            state.SkipWithError("DeviceIoControl failed");
        benchmark::DoNotOptimize(status);
    }
    CloseHandle(h);
}
BENCHMARK(ClientDeviceIoControl)->UseRealTime();

// The state of the wireless configuration service, as the applet and the library ask for it, of a
// manager and service handle opened once.
void ClientServiceQuery(benchmark::State& state) {
    Machine().Serve();
    SC_HANDLE manager = OpenSCManagerA(nullptr, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = manager ? OpenServiceA(manager, "WZCSVC", SERVICE_ALL_ACCESS) : nullptr;
    if (service == nullptr) {
        state.SkipWithError("no service");
        return;
    }
    for (auto _ : state) {
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(service, &status))
            state.SkipWithError("query failed");
        benchmark::DoNotOptimize(status);
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}
BENCHMARK(ClientServiceQuery)->UseRealTime();

// GetAdaptersInfo of a machine with two adapters, in a buffer of the size it asks for.
void ClientAdaptersInfo(benchmark::State& state) {
    Machine().Serve();
    qxhost::IpAdapter lan, wlan;
    lan.name = "{11111111-2222-3333-4444-555555555555}";
    lan.index = 2;
    lan.address = "10.0.0.5";
    wlan.name = "{7E1A0C55-3B2D-4F60-8A19-0D4C6B2E9F31}";
    wlan.index = 3;
    wlan.address = "192.168.1.33";
    qxhost::IpConfigSetAdapters({lan, wlan});
    std::vector<IP_ADAPTER_INFO> list(2);
    for (auto _ : state) {
        ULONG size = static_cast<ULONG>(list.size() * sizeof(IP_ADAPTER_INFO));
        if (GetAdaptersInfo(list.data(), &size) != NO_ERROR)
            state.SkipWithError("GetAdaptersInfo failed");
        benchmark::DoNotOptimize(list.data());
    }
    qxhost::IpConfigSetAdapters({});
}
BENCHMARK(ClientAdaptersInfo)->UseRealTime();

// `qxmachine start` until the server serves: the machine opened, the driver loaded, the adapter
// brought up with both firmware downloads; then stopped, outside the timing.
void MachineStartUpWithAdapter(benchmark::State& state) {
    Machine().Stop();
    for (auto _ : state) {
        if (Tool(Machine().dir, "start") != 0)
            state.SkipWithError("start failed");
        state.PauseTiming();
        Tool(Machine().dir, "stop");
        state.ResumeTiming();
    }
}
BENCHMARK(MachineStartUpWithAdapter)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
