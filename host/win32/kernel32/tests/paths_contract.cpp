// The current folder and the Windows folders as the package uses them (its logs and the
// library's trace file are named relative to the current folder; the Client Manager looks for
// the library in the system folder): one table for our host (CTest) and for Wine.
#include <windows.h>

#include <stdio.h>

#include <direct.h>
#include <io.h>

#include <cctype>
#include <cstring>
#include <string>

#include "qxcheck.h"

namespace {

// Windows folder names compare without letter case (Windows itself answers "C:\WINDOWS" on some
// versions and "C:\Windows" on others).
std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct PathsFolder {
    char previous[MAX_PATH] = {};
    void SetUp() {
        GetCurrentDirectoryA(sizeof previous, previous);
        _mkdir("C:\\qxcheck");
        _mkdir("C:\\qxcheck\\paths");
        _mkdir("C:\\qxcheck\\paths\\sub");
        FILE* f = fopen("C:\\qxcheck\\paths\\file.txt", "w");
        REQUIRE(f != nullptr);
        fclose(f);
    }
    void TearDown() {
        SetCurrentDirectoryA(previous);
        _unlink("C:\\qxcheck\\paths\\file.txt");
        _rmdir("C:\\qxcheck\\paths\\sub");
        _rmdir("C:\\qxcheck\\paths");
    }
};

QXCASE_F(paths, PathsFolder, SetCurrentDirectoryChecksWhatItNames) {
    struct Case {
        const char* path;
        DWORD error; // 0: accepted
        const char* current;
    } cases[] = {
        {"C:\\qxcheck\\paths", 0, "C:\\qxcheck\\paths"},
        {"sub", 0, "C:\\qxcheck\\paths\\sub"},
        {"..", 0, "C:\\qxcheck\\paths"},
        {"nothere", ERROR_FILE_NOT_FOUND, "C:\\qxcheck\\paths"},
        {"C:\\no\\where", ERROR_PATH_NOT_FOUND, "C:\\qxcheck\\paths"},
        {"file.txt", ERROR_DIRECTORY, "C:\\qxcheck\\paths"},
        {"", ERROR_INVALID_PARAMETER, "C:\\qxcheck\\paths"},
        {"\\", 0, "C:\\"},
    };
    for (const Case& c : cases) {
        CONTEXT(c.path);
        SetLastError(0);
        CHECK_EQ(SetCurrentDirectoryA(c.path) != FALSE, c.error == 0);
        if (c.path[0] == '\0') {
            CHECK_EQ_WINE(GetLastError(), c.error, DWORD(ERROR_INVALID_NAME),
                          "Wine calls an empty name an invalid name; the package never sets an "
                          "empty current folder");
        } else if (c.error) {
            CHECK_EQ(GetLastError(), c.error);
        }
        char buffer[MAX_PATH];
        REQUIRE_GT(GetCurrentDirectoryA(sizeof(buffer), buffer), 0u);
        CHECK_STREQ(buffer, c.current);
    }
}

// With room the text and its length; without, the buffer untouched and the size needed.
QXCASE_F(paths, PathsFolder, FoldersHandedOutWithTheWin32SizeRule) {
    char buffer[64];
    UINT n = GetSystemDirectoryA(buffer, sizeof(buffer));
    const std::string system = buffer;
    CHECK_EQ(Lower(system), "c:\\windows\\system32");
    CHECK_EQ(n, system.size());
    CHECK_EQ(GetWindowsDirectoryA(buffer, sizeof(buffer)), 10u);
    CHECK_EQ(Lower(buffer), "c:\\windows");

    std::memset(buffer, 'x', sizeof(buffer));
    CHECK_EQ(GetSystemDirectoryA(buffer, UINT(system.size())), system.size() + 1);
    CHECK_EQ(buffer[0], 'x');
    CHECK_EQ(GetSystemDirectoryA(nullptr, 0), system.size() + 1);
    CHECK_EQ(GetSystemDirectoryA(buffer, UINT(system.size() + 1)), system.size());
    REQUIRE(SetCurrentDirectoryA("C:\\"));
    CHECK_EQ(GetCurrentDirectoryA(0, nullptr), 4u);
    CHECK_EQ(GetCurrentDirectoryA(3, buffer), 4u);
    CHECK_EQ(GetCurrentDirectoryA(4, buffer), 3u);
    CHECK_STREQ(buffer, "C:\\");
}

} // namespace
