// The machine a benchmark runs in: a fresh folder in the temporary directory with the built
// package installed, open for the process. Closing it unplugs every adapter, closes the machine
// and removes its folder.
#pragma once
#include "machine/machine.h"
#include "pnp/pnp.h"

#include <filesystem>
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

} // namespace qxbench
