// The resource tests' modules, put into a machine's system folder where LoadLibraryA and the
// version functions find them by their bare names.
#pragma once
#include <filesystem>
#include <string>

namespace qxtest {

inline void InstallResourceModules(const std::string& machineDir) {
    namespace fs = std::filesystem;
    fs::path system = fs::path(machineDir) / "Windows" / "System32";
    fs::create_directories(system);
    for (const char* name : {"qxrfull.dll", "qxrbare.dll"})
        fs::copy_file(fs::path(QXR_MODULE_DIR) / name, system / name,
                      fs::copy_options::overwrite_existing);
}

} // namespace qxtest
