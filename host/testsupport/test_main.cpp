#include <gtest/gtest.h>

#include "desktop/desktop.h"
#include "win32/advapi32/token.h"
#include "win32/shell32/shell_records.h"
#include "win32/user32/answers.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

// Every test begins with what the desktop and the shell hold for a process that has just
// started: no message box, menu, tray icon, shell request, file dialog or started program on
// record, and none of the answers and rules a test before it queued; and the desktop's steps a
// test queued that had not come when it ended are dropped, so they never act in the next one
// (on objects of the test before). The program's tests then pass as well one after another in
// one process as each in a process of its own.
class FreshProcessRecords : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        qxhost::DesktopReset();
        qxhost::ResetShellRecords();
        qxhost::SetProcessTokenRules({});
    }
    void OnTestEnd(const testing::TestInfo&) override { qxhost::DesktopDropWaitingActions(); }
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new FreshProcessRecords);
    // A test that uses the machine without a fixture of its own gets one for this process, so
    // that tests run side by side never share (and wait on) one machine folder.
    std::string own;
    if (std::getenv("QX_MACHINE") == nullptr) {
        const char* tmp = std::getenv("TMPDIR");
        own = std::string(tmp != nullptr ? tmp : "/tmp") + "/qxtest-machine-" +
              std::to_string(getpid());
        setenv("QX_MACHINE", own.c_str(), 1);
    }
    int result = RUN_ALL_TESTS();
    if (!own.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(own, ec);
    }
    return result;
}
