#include "package_modules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace qxtest {

std::string BuiltPackageDir() {
    const char* build = std::getenv("QX_BUILD_DIR");
    return (build != nullptr ? fs::path(build) / "package" : fs::path("package")).string();
}

std::string BuiltModulePath(const char* fileName) {
    return (fs::path(BuiltPackageDir()) / fileName).string();
}

bool InstallBuiltModule(const std::string& machineDir, const char* fileName) {
    fs::path built = BuiltModulePath(fileName);
    if (!fs::exists(built)) {
        ADD_FAILURE() << built << " is not built";
        return false;
    }
    fs::path system = fs::path(machineDir) / "Windows" / "System32";
    std::error_code ec;
    fs::create_directories(system, ec);
    if (!fs::copy_file(built, system / fileName, fs::copy_options::overwrite_existing, ec)) {
        ADD_FAILURE() << "cannot copy " << built << ": " << ec.message();
        return false;
    }
    return true;
}

} // namespace qxtest
