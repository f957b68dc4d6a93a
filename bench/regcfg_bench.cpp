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
//
//   BM_UtilityProcess/C  the command C (as above) as installers run it: `qxmachine run
//       qczeb51.exe ...` in a machine of its own whose settings mark the adapter plugged, so the
//       utility's process starts, brings the adapter up (driver loaded, firmware downloaded),
//       runs the command and exits. Real time is the Linux processes' (qxmachine and the
//       program); virtual_ms is the program's process in machine time from the machine's open
//       to its close, command_virtual_ms the part after the adapter is up (the machine's log,
//       1 ms steps). Instructions of the whole, both processes:
//         valgrind --tool=callgrind --trace-children=yes --callgrind-out-file=cg.%p
//           build/qxmachine --machine M run qczeb51.exe M
//       (one line; machine M made with create and install, [adapter] plugged = 1), and the sum
//       of the two files' "totals:" lines.
#include <benchmark/benchmark.h>

#include "bench_machine.h"
#include "qxmachine_process.h"
#include "emulated_adapter.h"
#include "machine/machine.h"
#include "pnp/pnp.h"
#include "qx_settings.h"
#include "regcfg.h"

#include <sched/sched.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using qxbench::Qxmachine;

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

// The machine time of a log line ("YYYY-MM-DD HH:MM:SS.mmm source: text"), in ms; -1 if none.
double LogMs(const std::string& line) {
    struct tm tm {};
    const char* rest = strptime(line.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    if (rest == nullptr || *rest != '.')
        return -1;
    return static_cast<double>(timegm(&tm)) * 1000.0 + std::atof(rest + 1);
}

// The machine time the last process of the log spent: from its open to its close, and from its
// adapter being up to its close.
bool LastProcessTimes(const std::string& dir, double* wholeMs, double* commandMs) {
    std::ifstream in(dir + "/log.txt");
    double opened = -1, up = -1, closed = -1;
    for (std::string line; std::getline(in, line);) {
        if (line.find(" machine: opened ") != std::string::npos) {
            opened = LogMs(line);
            up = closed = -1;
        } else if (line.find(" pnp: adapter 1 plugged in") != std::string::npos) {
            up = LogMs(line);
        } else if (line.find(" machine: closed") != std::string::npos) {
            closed = LogMs(line);
        }
    }
    if (opened < 0 || up < 0 || closed < 0)
        return false;
    *wholeMs = closed - opened;
    *commandMs = closed - up;
    return true;
}

void BM_UtilityProcess(benchmark::State& state) {
    const std::string dir = (std::filesystem::temp_directory_path() /
                             ("regcfg-process-bench-" + std::to_string(getpid())))
                                .string();
    std::filesystem::remove_all(dir);
    if (Qxmachine(dir, {"create"}) != 0 || Qxmachine(dir, {"install"}) != 0) {
        state.SkipWithError("qxmachine create or install failed");
        return;
    }
    std::ofstream(dir + "/machine.ini", std::ios::app) << "[adapter]\nplugged = 1\n";
    const std::vector<std::string> commands[] = {{"R", "1"}, {"M"}, {"#"}};
    const int expected[] = {EXIT_OK, EXIT_OK, EXIT_ONE_INSTALLED % 256};
    std::vector<std::string> args = {"run", QX_REGCFG_FILE};
    for (const std::string& a : commands[state.range(0)])
        args.push_back(a);
    double whole = 0, command = 0;
    for (auto _ : state) {
        const int code = Qxmachine(dir, args);
        double w = 0, c = 0;
        if (code != expected[state.range(0)] || !LastProcessTimes(dir, &w, &c)) {
            state.SkipWithError(("exit status " + std::to_string(code)).c_str());
            break;
        }
        whole += w;
        command += c;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["virtual_ms"] = benchmark::Counter(whole / n);
    state.counters["command_virtual_ms"] = benchmark::Counter(command / n);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_UtilityProcess)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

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
