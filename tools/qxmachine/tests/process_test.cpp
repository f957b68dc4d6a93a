// What a process of the machine finds when it starts: its Windows current directory.
#include <windows.h>

#include "machine_test.h"
#include "win32/kernel32/paths.h"

#include <cstring>
#include <filesystem>
#include <string>

namespace {

class ProcessStartTest : public qxtest::MachineTest {
protected:
    // The current directory a process starts with, when started in `where`.
    std::string StartedIn(const std::filesystem::path& where) {
        qxhost::ForgetCurrentWindowsDirectory();
        const std::filesystem::path before = std::filesystem::current_path();
        std::filesystem::current_path(where);
        char text[MAX_PATH] = "";
        const DWORD n = GetCurrentDirectoryA(sizeof text, text);
        std::filesystem::current_path(before);
        EXPECT_EQ(n, std::strlen(text));
        return text;
    }
};

// Inside the machine it starts where it was started, so a "qxlog.txt" made there is the one
// the library's trace looks for.
TEST_F(ProcessStartTest, InsideTheMachineItStartsWhereItWasStarted) {
    std::filesystem::create_directories(Path("Program Files/Lab"));
    EXPECT_EQ(StartedIn(Path("Program Files/Lab")), "C:\\Program Files\\Lab");
    std::string full;
    ASSERT_TRUE(qxhost::FullWindowsPath("qxlog.txt", &full));
    EXPECT_EQ(full, "C:\\Program Files\\Lab\\qxlog.txt");
}

TEST_F(ProcessStartTest, OutsideTheMachineItStartsAtTheRoot) {
    EXPECT_EQ(StartedIn("/"), "C:\\");
}

} // namespace
