// Windows paths onto the machine folder, and the calls that hand out Windows folders.
#include <cstring>
#include <filesystem>

#include "loader_test_support.h"
#include "win32/kernel32/paths.h"

namespace {

class Paths : public qxtest::MachineFolder {};

TEST_F(Paths, FullPathsResolveAgainstTheCurrentFolder) {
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
    for (const Case& c : cases) {
        std::string full;
        EXPECT_EQ(qxhost::FullWindowsPath(c.path, &full), c.full != nullptr) << c.path;
        if (c.full) {
            EXPECT_EQ(full, c.full) << c.path;
        }
    }
}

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
        std::string expected = *c.host ? Host(c.host) : dir_;
        EXPECT_EQ(std::filesystem::path(host).lexically_normal(),
                  std::filesystem::weakly_canonical(expected))
            << c.path;
    }
}

TEST_F(Paths, HostPathsBackToWindows) {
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
    for (const Case& c : cases) {
        std::string windows;
        EXPECT_EQ(qxhost::HostToWindowsPath(c.host, &windows), c.windows != nullptr) << c.host;
        if (c.windows) {
            EXPECT_EQ(windows, c.windows) << c.host;
        }
    }
}

TEST_F(Paths, SetCurrentDirectoryChecksWhatItNames) {
    WriteFile("Windows/win.ini", "x");
    struct Case {
        const char* path;
        DWORD error; // 0: accepted
        const char* current;
    } cases[] = {
        {"c:\\windows", 0, "C:\\windows"},
        {"system32", 0, "C:\\windows\\system32"},
        {"..", 0, "C:\\windows"},
        {"nothere", ERROR_FILE_NOT_FOUND, "C:\\windows"},
        {"C:\\no\\where", ERROR_PATH_NOT_FOUND, "C:\\windows"},
        {"win.ini", ERROR_DIRECTORY, "C:\\windows"},
        {"D:\\", ERROR_PATH_NOT_FOUND, "C:\\windows"},
        {"", ERROR_INVALID_PARAMETER, "C:\\windows"},
        {"\\", 0, "C:\\"},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(SetCurrentDirectoryA(c.path), c.error == 0) << c.path;
        if (c.error) {
            EXPECT_EQ(GetLastError(), c.error) << c.path;
        }
        char buffer[MAX_PATH];
        ASSERT_GT(GetCurrentDirectoryA(sizeof(buffer), buffer), 0u);
        EXPECT_STREQ(buffer, c.current) << c.path;
    }
}

// With room the text and its length; without, the buffer untouched and the size needed.
TEST_F(Paths, FoldersHandedOutWithTheWin32SizeRule) {
    const std::string system = "C:\\Windows\\System32";
    char buffer[64];
    EXPECT_EQ(GetSystemDirectoryA(buffer, sizeof(buffer)), system.size());
    EXPECT_EQ(buffer, system);
    EXPECT_EQ(GetWindowsDirectoryA(buffer, sizeof(buffer)), 10u);
    EXPECT_STREQ(buffer, "C:\\Windows");

    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(GetSystemDirectoryA(buffer, UINT(system.size())), system.size() + 1);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(GetSystemDirectoryA(nullptr, 0), system.size() + 1);
    EXPECT_EQ(GetSystemDirectoryA(buffer, UINT(system.size() + 1)), system.size());
    EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), 4u);
    EXPECT_EQ(GetCurrentDirectoryA(3, buffer), 4u);
    EXPECT_EQ(GetCurrentDirectoryA(4, buffer), 3u);
    EXPECT_STREQ(buffer, "C:\\");
}

} // namespace
