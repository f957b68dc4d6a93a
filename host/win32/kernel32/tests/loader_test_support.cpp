/*
 * Gives each test a temporary host folder that plays the machine's disk, and records what the test
 * modules' DllMain reports. SetUp makes the folder and publishes it through MachineDir, from which
 * Windows paths are resolved, so it has to run before files are installed or read. A loaded module
 * calls LoaderTestTrace, which adds to the list in DllMainCalls; SetUp clears that list for the
 * next test. The folder and clock values are plain globals shared by the process.
 */
#include "loader_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "win32/kernel32/paths.h"

namespace fs = std::filesystem;

namespace {
std::string g_machineDir;
int64_t g_wallNs = 0;
} // namespace

// Until the machine and the clock come with the host, the tests stand in for them.
namespace qxhost {
const std::string& MachineDir() {
    return g_machineDir;
}
} // namespace qxhost
namespace qxsched {
int64_t WallTimeNs() {
    return g_wallNs;
}
} // namespace qxsched

// The test modules' DllMain finds this through GetProcAddress(GetModuleHandleA(NULL), ...).
extern "C" __attribute__((visibility("default"))) void LoaderTestTrace(const char* module,
                                                                       DWORD reason) {
    const char* what = reason == DLL_PROCESS_ATTACH   ? "attach"
                       : reason == DLL_PROCESS_DETACH ? "detach"
                                                      : "other";
    qxtest::DllMainCalls().push_back(std::string(module) + ":" + what);
}

namespace qxtest {

std::vector<std::string>& DllMainCalls() {
    static std::vector<std::string> calls;
    return calls;
}

void SetWallTimeNs(int64_t ns) {
    g_wallNs = ns;
}

void MachineFolder::SetUp() {
    // mkdtemp replaces the X's in place, so it needs a writable string, which afterwards holds the
    // real folder name.
    std::string pattern = (fs::temp_directory_path() / "qxloader-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    g_machineDir = dir_;
    fs::create_directories(dir_ + "/Windows/System32");
    // The current folder outlasts a test, so it is set back, and only once the new machine folder
    // is in place.
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
    DllMainCalls().clear();
}

void MachineFolder::TearDown() {
    std::error_code ec;
    // Taking an error code keeps a failed clean-up from throwing.
    fs::remove_all(dir_, ec);
}

void MachineFolder::Install(const std::string& module, const std::string& windowsFolder,
                            const std::string& asName) {
    std::string folder;
    // A failure here leaves only Install; the calling test runs on.
    ASSERT_TRUE(qxhost::WindowsToHostPath(windowsFolder, &folder));
    fs::create_directories(folder);
    fs::copy_file(fs::path(QXT_MODULE_DIR) / module,
                  fs::path(folder) / (asName.empty() ? module : asName),
                  fs::copy_options::overwrite_existing);
}

void MachineFolder::WriteFile(const std::string& relative, const std::string& bytes) {
    fs::create_directories(fs::path(Host(relative)).parent_path());
    std::ofstream(Host(relative), std::ios::binary) << bytes;
}

std::string MachineFolder::ReadFile(const std::string& relative) {
    std::ifstream in(Host(relative), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

} // namespace qxtest
