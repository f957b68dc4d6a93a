// The cost of a registry value read: the package reads its parameters one value at a time,
// opening and closing the key around each read.
#include <windows.h>

#include "machine/machine.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The constructor cuts off the last four characters and numbers the sibling keys in their place,
// so this path must end in a four-digit number below 12 for the benchmarks to find their key.
const char KEY_PATH[] =
    "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0007";

// A machine with a driver key among siblings, holding a few dozen values.
struct BenchMachine {
    std::string dir;
    BenchMachine() {
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qxmachine-bench-XXXXXX";
        // mkdtemp replaces the X's in place, so dir then holds the real name, which the destructor
        // removes.
        if (!mkdtemp(dir.data()))
            std::abort();
        std::string error;
        if (!qxhost::MachineOpen(dir, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        for (int i = 0; i < 12; ++i) {
            char path[160];
            // The 5 is the four digits and the terminating null: i = 7 gives KEY_PATH again, i =
            // 11 the sibling ending in 0011.
            std::snprintf(path, sizeof path, "%.*s%04d", static_cast<int>(sizeof KEY_PATH - 5),
                          KEY_PATH, i);
            HKEY k;
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                            nullptr);
            for (int v = 0; v < 40; ++v) {
                char name[32];
                std::snprintf(name, sizeof name, "Parameter%02d", v);
                DWORD value = static_cast<DWORD>(v);
                RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&value),
                               sizeof value);
            }
            RegCloseKey(k);
        }
    }
    ~BenchMachine() {
        // The machine is closed before its directory is deleted; the error_code overload keeps a
        // failed delete from throwing out of the destructor.
        qxhost::MachineClose();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

BenchMachine& Machine() {
    // Built on the first call and shared by both benchmarks, which call this ahead of their loops
    // to keep the set-up out of the timing.
    static BenchMachine m;
    return m;
}

void OpenQueryClose(benchmark::State& state) {
    Machine();
    for (auto _ : state) {
        HKEY k;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KEY_PATH, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
            state.SkipWithError("open failed");
        DWORD value = 0, size = sizeof value, type = 0;
        // Stored as "Parameter33" with the value 33; registry value names match without regard to
        // case.
        RegQueryValueExA(k, "parameter33", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(k);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(OpenQueryClose);

// The key is opened once outside the timed loop, so the difference from OpenQueryClose is the cost
// of opening and closing.
void QueryOpenKey(benchmark::State& state) {
    Machine();
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KEY_PATH, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
        state.SkipWithError("open failed");
    for (auto _ : state) {
        // The query overwrites size with the length it returns, so it is set again for each read.
        DWORD value = 0, size = sizeof value, type = 0;
        RegQueryValueExA(k, "parameter33", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        benchmark::DoNotOptimize(value);
    }
    RegCloseKey(k);
}
BENCHMARK(QueryOpenKey);

} // namespace

BENCHMARK_MAIN();
