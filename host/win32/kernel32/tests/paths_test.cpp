// Windows paths onto the machine folder. The current folder and the calls that hand out Windows
// folders as Windows has them are in paths_contract.cpp, which also runs under Wine.
#include <cstring>
#include <filesystem>

#include "loader_test_support.h"
#include "win32/kernel32/paths.h"

namespace {

class Paths : public qxtest::MachineFolder {};

TEST_F(Paths, FullPathsResolveAgainstTheCurrentFolder) {
    // The folder is "Work" on disk but is entered as "c:\\work". The relative rows expect
    // "C:\\work\\...", so the result keeps the spelling the current folder was set with and only
    // the drive letter is raised.
    std::filesystem::create_directories(Host("Work"));
    ASSERT_TRUE(SetCurrentDirectoryA("c:\\work"));
    struct Case {
        const char* path;
        const char* full; // nullptr: not on the machine's drive
    } cases[] = {
        {"C:\\", "C:\\"},
        {"c:/Windows/System32", "C:\\Windows\\System32"},
        {"C:\\a\\\\b\\", "C:\\a\\b"},
        {"C:\\a\\..\\..\\b", "C:\\b"},
        {"\\x\\y", "C:\\x\\y"},
        {"log\\link.log", "C:\\work\\log\\link.log"},
        {"C:log", "C:\\work\\log"},
        {"..\\up", "C:\\up"},
        {".\\a.\\b. ", "C:\\work\\a\\b"},
        {"C:", "C:\\work"},
        {"D:\\x", nullptr},
        {"\\\\server\\share\\x", nullptr},
        {"\\\\?\\C:\\x", nullptr},
        {"", nullptr},
    };
    // Dots are resolved on the text alone, since the folders a, b and x do not exist.
    // "C:\\a\\..\\..\\b" stops climbing at the root and gives "C:\\b", and ".\\a.\\b. " loses the
    // dots and the space that end its components.
    for (const Case& c : cases) {
        std::string full;
        EXPECT_EQ(qxhost::FullWindowsPath(c.path, &full), c.full != nullptr) << c.path;
        if (c.full) {
            EXPECT_EQ(full, c.full) << c.path;
        }
    }
}

// A component that exists takes its spelling from the disk, one that does not keeps the caller's.
// In the New\\Sub\\File.TXT row only "Windows" is found.
TEST_F(Paths, ComponentsMatchWhatExistsInAnyCase) {
    WriteFile("Windows/System32/QAZEB51.DLL", "x");
    WriteFile("Program Files/Cm/log/Link.log", "x");
    struct Case {
        const char* path;
        const char* host; // relative to the machine folder
    } cases[] = {
        {"c:\\WINDOWS\\system32\\qazeb51.dll", "Windows/System32/QAZEB51.DLL"},
        {"C:/windows/SYSTEM32/", "Windows/System32"},
        {"C:\\program files\\CM\\LOG\\link.LOG", "Program Files/Cm/log/Link.log"},
        {"C:\\Windows\\New\\Sub\\File.TXT", "Windows/New/Sub/File.TXT"},
        {"C:\\", ""},
    };
    for (const Case& c : cases) {
        std::string host;
        ASSERT_TRUE(qxhost::WindowsToHostPath(c.path, &host)) << c.path;
        // The root row compares with dir_ itself, because Host("") would end in a slash.
        std::string expected = *c.host ? Host(c.host) : dir_;
        EXPECT_EQ(std::filesystem::path(host).lexically_normal(),
                  std::filesystem::weakly_canonical(expected))
            << c.path;
    }
}

TEST_F(Paths, HostPathsBackToWindows) {
    // The root is resolved first, so that a link in the temporary folder's own path cannot make
    // the comparison fail.
    std::string root = std::filesystem::weakly_canonical(dir_).string();
    struct Case {
        std::string host;
        const char* windows;
    } cases[] = {
        {root + "/Windows/System32/qazeb51.dll", "C:\\Windows\\System32\\qazeb51.dll"},
        {root, "C:\\"},
        {root + "/", "C:\\"},
        {root + "-other/x", nullptr},
        {"/etc/hosts", nullptr},
    };
    // The "-other" row starts with the root's text but lies outside it, so a match has to end at a
    // separator.
    for (const Case& c : cases) {
        std::string windows;
        EXPECT_EQ(qxhost::HostToWindowsPath(c.host, &windows), c.windows != nullptr) << c.host;
        if (c.windows) {
            EXPECT_EQ(windows, c.windows) << c.host;
        }
    }
}

} // namespace
