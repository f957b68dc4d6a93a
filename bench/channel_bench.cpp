// One request-channel round trip (a get of a word record) against the scripted driver: the
// client's block handling, DeviceIoControl through the host's handle table, and the endpoint.
#include <benchmark/benchmark.h>
#include <windows.h>

#include "channel.h"
#include "qx_records.h"
#include "qx_status.h"
#include "registry.h"
#include "scripted_endpoint.h"
#include "win32/kernel32/device.h"
#include "machine/machine.h"

#include <stdlib.h>
#include <string>

namespace {

constexpr char KEY[] =
    "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0007";

void BM_ChannelGetRoundTrip(benchmark::State& state) {
    // mkdtemp overwrites the X's in place, so this must be a writable array; the same buffer then
    // names the folder to open and later to remove.
    char dir[] = "/tmp/qx-channel-bench-XXXXXX";
    std::string error;
    if (mkdtemp(dir) == nullptr || !qxhost::MachineOpen(dir, &error)) {
        state.SkipWithError("no machine");
        return;
    }
    // The same instance name is registered for the endpoint below, which ties this adapter key to
    // the scripted driver.
    RegWriteStringValue(HKEY_LOCAL_MACHINE, KEY, "NetCfgInstanceId", "{BENCH}");
    auto driver = qxtest::ScriptedEndpoint::Register("{BENCH}", true);
    driver->SetRecording(false);
    UilContext* context = nullptr;
    if (UilSessionOpen(KEY, "ZEB", &context) != UIL_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    UilSessionAttach(context);
    LtvBuffer<1> rec{};
    for (auto _ : state) {
        // The header is filled in again on every pass because the get receives a pointer to this
        // same record.
        rec.Record.L = 2;
        rec.Record.T = CFG_CNF_OWN_CHANNEL;
        benchmark::DoNotOptimize(UilSessionGetInfo(context, &rec.Record));
    }
    // Teardown runs in reverse of the setup: session, endpoint, machine, and last the folder the
    // machine was opened on.
    UilSessionDisconnect(context);
    UilSessionClose(&context);
    qxhost::UnregisterDeviceEndpoint("{BENCH}");
    qxhost::MachineClose();
    std::string rm = std::string("rm -rf ") + dir;
    if (system(rm.c_str()) != 0)
        state.SkipWithError("machine folder left behind");
}
// With no fixed iteration count, the library may call the function several times, each with its
// own folder and session.
BENCHMARK(BM_ChannelGetRoundTrip);

} // namespace

BENCHMARK_MAIN();
