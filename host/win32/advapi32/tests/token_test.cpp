// The process token's shutdown privilege and the restart it guards: what OpenProcessToken,
// LookupPrivilegeValueA, AdjustTokenPrivileges and ExitWindowsEx answer per system and rule.
#include <windows.h>

#include "machine_test.h"
#include "win32/advapi32/token.h"
#include "win32/kernel32/handles.h"
#include "win32/user32/answers.h"

namespace {

// Checks the path a program takes to restart the machine: open the process token, look up the
// shutdown privilege, enable it, call ExitWindowsEx. The token rules and the desktop's record of
// exit requests live outside the fixture, so TearDown puts both back before the base tears down.
// EnableShutdown performs the first three steps and returns the adjustment's answer with its last
// error.
class TokenTest : public qxtest::MachineTest {
protected:
    void TearDown() override {
        qxhost::SetProcessTokenRules({});
        qxhost::DesktopReset();
        MachineTest::TearDown();
    }
    // Enables the shutdown privilege as a program does: the answer and the last error.
    static std::pair<BOOL, DWORD> EnableShutdown(DWORD access) {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), access, &token))
            return {FALSE, GetLastError()};
        TOKEN_PRIVILEGES p{};
        p.PrivilegeCount = 1;
        EXPECT_TRUE(LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &p.Privileges[0].Luid));
        p.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        BOOL ok = AdjustTokenPrivileges(token, FALSE, &p, 0, nullptr, nullptr);
        // Read even on success, since ERROR_NOT_ALL_ASSIGNED comes with TRUE, and before
        // CloseHandle, which could change it.
        DWORD error = GetLastError();
        EXPECT_TRUE(CloseHandle(token));
        return {ok, error};
    }
};

TEST_F(TokenTest, ARestartNeedsTheEnabledShutdownPrivilegeOnTheNtFamily) {
    // The rules list openable first, then holdsShutdown. With {true, false} the adjustment
    // succeeds but assigns nothing; with {false, true} EnableShutdown already fails at opening the
    // token.
    struct Case {
        const char* windows;
        qxhost::TokenRules rules;
        bool enable;
        std::pair<BOOL, DWORD> adjusted; // when enabling
        BOOL restarted;
        DWORD error = ERROR_PRIVILEGE_NOT_HELD; // when refused
    } cases[] = {
        {"platform = 2", {}, true, {TRUE, ERROR_SUCCESS}, TRUE},
        {"platform = 2", {}, false, {}, FALSE}, // held but never enabled
        {"platform = 2", {true, false}, true, {TRUE, ERROR_NOT_ALL_ASSIGNED}, FALSE},
        {"platform = 2", {false, true}, true, {FALSE, ERROR_ACCESS_DENIED}, FALSE},
        {"platform = 1\nmajor = 4\nminor = 10", {false, false}, false, {}, TRUE}, // no tokens
        // A machine that refuses the restart although the privilege is enabled, and on 98.
        {"platform = 2\n[shutdown]\nerror = 1115", {}, true, {TRUE, ERROR_SUCCESS}, FALSE, 1115},
        {"platform = 1\nmajor = 4\nminor = 10\n[shutdown]\nerror = 21",
         {false, false},
         false,
         {},
         FALSE,
         ERROR_NOT_READY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.windows) + (c.enable ? " enabled" : ""));
        SetMachineIni(std::string("[windows]\n") + c.windows + "\n");
        // Setting the rules also disables the privilege, so a case does not inherit what the one
        // before enabled.
        qxhost::SetProcessTokenRules(c.rules);
        qxhost::DesktopReset();
        // Taken before enabling, so the comparison below shows that the token handle was given
        // back.
        const size_t handles = qxhost::OpenHandleCount();
        if (c.enable) {
            EXPECT_EQ(EnableShutdown(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY), c.adjusted);
        }
        EXPECT_EQ(qxhost::OpenHandleCount(), handles);
        EXPECT_EQ(ExitWindowsEx(EWX_REBOOT, 0), c.restarted);
        if (!c.restarted) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        // A refused restart is recorded too, with `accepted` false. The reset above makes this
        // case's request the only one.
        auto requests = qxhost::DesktopExitRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].flags, static_cast<UINT>(EWX_REBOOT));
        EXPECT_EQ(requests[0].accepted, c.restarted == TRUE);
    }
}

TEST_F(TokenTest, ArgumentsTheTokenFunctionsRefuse) {
    LUID luid{};
    EXPECT_FALSE(LookupPrivilegeValueA(nullptr, "SeNoSuchPrivilege", &luid));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));
    HANDLE token = nullptr;
    // Only the pseudo handle from GetCurrentProcess is accepted as a process.
    EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(0x1234), TOKEN_QUERY, &token));
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    TOKEN_PRIVILEGES p{};
    p.PrivilegeCount = 1;
    // Lower case on purpose: privilege names are matched without regard to case.
    ASSERT_TRUE(LookupPrivilegeValueA(nullptr, "seshutdownprivilege", &p.Privileges[0].Luid));
    p.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // A token opened for querying only cannot be adjusted.
    EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &p, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The refused adjustment must not have enabled the privilege on its way out.
    EXPECT_FALSE(qxhost::ShutdownPrivilegeEnabled());
    CloseHandle(token);
}

} // namespace
