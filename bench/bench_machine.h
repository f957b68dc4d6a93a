// The machine a benchmark runs in: a fresh folder in the temporary directory with the built
// package installed, open for the process. Closing it unplugs every adapter, closes the machine
// and removes its folder.
#pragma once
#include "machine/machine.h"
#include "pnp/pnp.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

namespace qxbench {

class PackageMachine {
public:
    // "NAME-<pid>" made, opened and the package of QX_BENCH_PACKAGE installed; false with
    // `error` set.
    bool Open(const std::string& name, std::string* error) {
        dir_ = (std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid())))
                   .string();
        bool created = false;
        return qxhost::MachineCreate(dir_, &created, error) && qxhost::MachineOpen(dir_, error) &&
               qxhost::PnpInstall(QX_BENCH_PACKAGE, error);
    }
    void Close() {
        if (dir_.empty())
            return;
        qxhost::PnpUnplugAll();
        qxhost::MachineClose();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        dir_.clear();
    }
    ~PackageMachine() { Close(); }
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
};

// A bench's one rig of a machine (T, whose constructor may be private to this class), made on
// first use and ended by End. It is no function-local static: those are destroyed after the
// main thread's thread-local objects, and taking a machine's adapters down sends synchronous
// USB requests that wait on one of them.
template <class T> class ProcessRig {
public:
    static T& Get() {
        if (held_ == nullptr)
            held_ = new T;
        return *held_;
    }
    static void End() {
        delete held_;
        held_ = nullptr;
    }

private:
    static inline T* held_ = nullptr;
};

// A bench's main: runs the benchmarks the command line names, then `end` (the rig's teardown)
// on the main thread, before the process exits.
inline int RunBenchmarks(int argc, char** argv, const std::function<void()>& end) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    end();
    return 0;
}

} // namespace qxbench
