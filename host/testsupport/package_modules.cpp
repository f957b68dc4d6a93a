/*
 * Finds modules in the build's package folder and copies them into a machine's system folder,
 * creating that folder when needed. The destination depends on whether the machine is open at the
 * time of the call, so the state of the machine matters before an install.
 */
#include "package_modules.h"

#include <gtest/gtest.h>

#include "machine/machine.h"
#include "win32/kernel32/paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace qxtest {

std::string BuiltPackageDir() {
    const char* build = std::getenv("QX_BUILD_DIR");
    // Without QX_BUILD_DIR the path is relative to the current directory; with "/b" it is
    // "/b/package".
    return (build != nullptr ? fs::path(build) / "package" : fs::path("package")).string();
}

std::string BuiltModulePath(const char* fileName) {
    return (fs::path(BuiltPackageDir()) / fileName).string();
}

std::string SystemFolderOf(const std::string& machineDir) {
    std::error_code ec;
    std::string open;
    // The open check comes first, so the machine's folder is asked for only when there is one.
    // equivalent compares the folders themselves, not their spelling, and answers false on an
    // error.
    if (qxhost::MachineIsOpen() && fs::equivalent(qxhost::MachineDir(), machineDir, ec) &&
        qxhost::WindowsToHostPath(qxhost::SystemDirectory(), &open))
        return open;
    return (fs::path(machineDir) / "Windows" / "System32").string();
}

bool InstallBuiltModule(const std::string& machineDir, const char* fileName) {
    std::error_code ec;
    fs::path built = BuiltModulePath(fileName);
    if (!fs::exists(built)) {
        ADD_FAILURE() << built << " is not built";
        return false;
    }
    const fs::path system = SystemFolderOf(machineDir);
    // The error is not looked at here: if the folder could not be made, the copy below fails and
    // reports its own.
    fs::create_directories(system, ec);
    if (!fs::copy_file(built, system / fileName, fs::copy_options::overwrite_existing, ec)) {
        ADD_FAILURE() << "cannot copy " << built << ": " << ec.message();
        return false;
    }
    return true;
}

} // namespace qxtest
