// GetVersionExA and GetComputerNameA report what the machine's settings say.
#include <windows.h>

#include "machine_test.h"

#include <cstring>
#include <string>

namespace {

// Drives GetVersionExA and GetComputerNameA through tables of machine settings and compares what
// they return. Each table row is written with SetMachineIni before the calls, so the queries are
// expected to pick up new settings within one process. The remaining checks cover the size rules:
// which version record sizes are accepted, and how the computer name call reports the room it
// needs.
class SysinfoTest : public qxtest::MachineTest {};

// On the 9x rows the expected build packs three numbers: major in the top byte, minor in the next,
// build in the low word. For 4.10 build 2222 that is 0x04, 0x0A and 0x08AE, giving 0x040A08AE.
TEST_F(SysinfoTest, VersionFollowsMachineSettings) {
    struct Case {
        const char* ini;
        DWORD platform, major, minor, build;
        const char* csd;
        WORD servicePack;
    } cases[] = {
        // Nothing set: Windows XP with Service Pack 2.
        {"", VER_PLATFORM_WIN32_NT, 5, 1, 2600, "Service Pack 2", 2},
        {"[windows]\nplatform=1\nmajor=4\nminor=0\nbuild=950\ncsd=\n", VER_PLATFORM_WIN32_WINDOWS,
         4, 0, 0x040003B6, "", 0},
        // The 9x family carries major and minor in the build's high word.
        {"[windows]\nplatform=1\nmajor=4\nminor=10\nbuild=2222\ncsd= A \n",
         VER_PLATFORM_WIN32_WINDOWS, 4, 10, 0x040A08AE, "A", 0},
        {"[Windows]\nPlatform = 2\nMajor = 4\nMinor = 0\nBuild = 1381\nCSD = Service Pack 6\n",
         VER_PLATFORM_WIN32_NT, 4, 0, 1381, "Service Pack 6", 6},
        {"[windows]\nmajor=5\nminor=0\nbuild=2195\ncsd=Service Pack 4\n", VER_PLATFORM_WIN32_NT, 5,
         0, 2195, "Service Pack 4", 4},
        // Unreadable numbers take the default.
        {"[windows]\nmajor=five\nbuild=0x0A28\n", VER_PLATFORM_WIN32_NT, 5, 1, 2600,
         "Service Pack 2", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        SetMachineIni(c.ini);
        OSVERSIONINFOEXA ex;
        // The 0xCC fill makes a field that the call leaves unwritten show up, even where the
        // expected value is 0 or an empty string. The size has to be set after it.
        std::memset(&ex, 0xCC, sizeof ex);
        ex.dwOSVersionInfoSize = sizeof ex;
        ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
        EXPECT_EQ(ex.dwPlatformId, c.platform);
        EXPECT_EQ(ex.dwMajorVersion, c.major);
        EXPECT_EQ(ex.dwMinorVersion, c.minor);
        EXPECT_EQ(ex.dwBuildNumber, c.build);
        EXPECT_STREQ(ex.szCSDVersion, c.csd);
        EXPECT_EQ(ex.wServicePackMajor, c.servicePack);

        OSVERSIONINFOA plain;
        std::memset(&plain, 0, sizeof plain);
        plain.dwOSVersionInfoSize = sizeof plain;
        ASSERT_TRUE(GetVersionExA(&plain));
        EXPECT_EQ(plain.dwBuildNumber, c.build);
    }
}

TEST_F(SysinfoTest, VersionRecordSizeIsChecked) {
    static_assert(sizeof(OSVERSIONINFOA) == 148, "the version record the package passes");
    static_assert(sizeof(OSVERSIONINFOEXA) == 156, "the extended record");
    // The sizes sit one byte either side of the two accepted values, 148 and 156, so a check that
    // merely tests for "at least" would fail here.
    for (DWORD size : {0u, 147u, 149u, 155u, 157u, 1000u}) {
        SCOPED_TRACE(size);
        OSVERSIONINFOEXA ex{};
        ex.dwOSVersionInfoSize = size;
        SetLastError(0);
        EXPECT_FALSE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(ex.dwMajorVersion, 0u);
    }
}

TEST_F(SysinfoTest, ComputerName) {
    struct Case {
        const char* ini;
        const char* name;
    } cases[] = {
        {"[computer]\nname = office-pc\n", "OFFICE-PC"},
        {"[computer]\nname = a-name-longer-than-fifteen\n", "A-NAME-LONGER-T"},
        {"", "QXMACHINE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        SetMachineIni(c.ini);
        const DWORD len = static_cast<DWORD>(std::strlen(c.name));
        char buf[MAX_COMPUTERNAME_LENGTH + 1];
        // A size equal to the name's length is still too small, because the terminator needs room:
        // OFFICE-PC has 9 characters, so 9 fails and reports 10, while 10 succeeds and reports 9.
        for (DWORD size : {0u, len}) {
            DWORD n = size;
            SetLastError(0);
            EXPECT_FALSE(GetComputerNameA(buf, &n));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
            EXPECT_EQ(n, len + 1) << "the size needed, with the terminator";
        }
        DWORD n = len + 1;
        ASSERT_TRUE(GetComputerNameA(buf, &n));
        EXPECT_EQ(n, len);
        EXPECT_STREQ(buf, c.name);
    }
    SetLastError(0);
    EXPECT_FALSE(GetComputerNameA(nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace
