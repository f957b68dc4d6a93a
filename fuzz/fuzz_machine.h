// A machine for a fuzz target: a fresh folder on Windows XP, opened for the process and removed
// when the run ends.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "machine/machine.h"

namespace qxfuzz {

inline bool OpenFuzzMachine(const char* name) {
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qxfuzz-" + name + "-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr)
        return false;
    FILE* ini = fopen((dir + "/machine.ini").c_str(), "wb");
    if (ini == nullptr)
        return false;
    fputs("[windows]\nplatform = 2\nmajor = 5\nminor = 1\nbuild = 2600\n", ini);
    fclose(ini);
    std::string error;
    if (!qxhost::MachineOpen(dir, &error))
        return false;
    static std::string made;
    made = dir;
    atexit([] {
        qxhost::MachineClose();
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
    });
    return true;
}

} // namespace qxfuzz
