// The registry utility's commands from start to exit in the machine: the built driver loaded by
// Plug and Play for the emulated adapter, the utility's whole program run in this process (its
// OS detection, adapter search, registry and the request channel), on the virtual clock.
//
//   BM_UtilityCommand/0  "R 1": the switch written, the channel opened and the driver's
//                        identity read, the record put, apply, disconnect.
//   BM_UtilityCommand/1  "M": the channel opened, the identity and the MAC address read.
//   BM_UtilityCommand/2  "#": the adapter search and the atoms only.
// Each reports the machine time one command took (virtual_ms).
//   BM_UtilityCommands/C/N  N commands C (as above) in one iteration, for instruction counts:
//       valgrind --tool=callgrind bench/regcfg_bench --benchmark_filter='BM_UtilityCommands/0/5/'
//       (and /0/25); instructions per command = (Ir of 25 - Ir of 5) / 20. The count is the
//       whole process's: the utility, the driver, the bus and the card model together.
#include <benchmark/benchmark.h>

#include "bench_machine.h"
#include "emulated_adapter.h"
#include "machine/machine.h"
#include "pnp/pnp.h"
#include "qx_settings.h"
#include "regcfg.h"

#include <sched/sched.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class Rig {
public:
    static Rig& Get() {
        static Rig* rig = new Rig; // ended by Shutdown, before the host's own objects go
        return *rig;
    }
    bool Ready() const { return ready_; }
    const std::string& Error() const { return error_; }

    void Shutdown() { machine_.Close(); }

private:
    Rig() {
        if (!machine_.Open("regcfg-bench", &error_))
            return;
        qxdemo::UseEmulatedAdapters(nullptr);
        if (!qxhost::PnpPlug(1, &error_))
            return;
        ready_ = true;
    }
    qxbench::PackageMachine machine_;
    std::string error_;
    bool ready_ = false;
};

int Run(std::vector<std::string> args) {
    args.insert(args.begin(), QX_REGCFG_FILE);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The printed answer is not what is measured.
    FILE* saved = stdout;
    stdout = std::fopen("/dev/null", "w");
    int code = RegcfgMain(static_cast<int>(args.size()), argv.data());
    std::fclose(stdout);
    stdout = saved;
    return code;
}

void BM_UtilityCommand(benchmark::State& state) {
    Rig& rig = Rig::Get();
    if (!rig.Ready()) {
        state.SkipWithError(("no machine: " + rig.Error()).c_str());
        return;
    }
    const std::vector<std::string> commands[] = {{"R", "1"}, {"M"}, {"#"}};
    const int expected[] = {EXIT_OK, EXIT_OK, EXIT_ONE_INSTALLED};
    const auto& command = commands[state.range(0)];
    uint64_t virtualNs = 0;
    for (auto _ : state) {
        const uint64_t t0 = qxsched::NowNs();
        int code = Run(command);
        virtualNs += qxsched::NowNs() - t0;
        if (code != expected[state.range(0)]) {
            state.SkipWithError(("exit code " + std::to_string(code)).c_str());
            return;
        }
    }
    state.counters["virtual_ms"] = benchmark::Counter(static_cast<double>(virtualNs) / 1e6 /
                                                      static_cast<double>(state.iterations()));
}
BENCHMARK(BM_UtilityCommand)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_UtilityCommands(benchmark::State& state) {
    Rig& rig = Rig::Get();
    if (!rig.Ready()) {
        state.SkipWithError(("no machine: " + rig.Error()).c_str());
        return;
    }
    const std::vector<std::string> commands[] = {{"R", "1"}, {"M"}, {"#"}};
    for (auto _ : state)
        for (int64_t i = 0; i < state.range(1); ++i)
            benchmark::DoNotOptimize(Run(commands[state.range(0)]));
}
BENCHMARK(BM_UtilityCommands)
    ->ArgsProduct({{0, 1, 2}, {5, 25}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Rig::Get().Shutdown();
    // The driver's and the emulated adapter's threads are still about: the process ends here,
    // as a program's does in the machine, without tearing the host down under them.
    std::fflush(stdout);
    std::_Exit(0);
}
