// The process's access token as far as a restart needs it: the shutdown privilege, held and
// disabled until the program enables it, as for an interactive user on the NT family. Tests
// can refuse the token (OpenProcessToken fails with ERROR_ACCESS_DENIED) or take the privilege
// away (AdjustTokenPrivileges then succeeds with ERROR_NOT_ALL_ASSIGNED, as Windows does).
#pragma once
#include <windows.h>

namespace qxhost {

struct TokenRules {
    bool openable = true;      // OpenProcessToken succeeds
    bool holdsShutdown = true; // the user holds the shutdown privilege
};
// Sets the rules and disables the privilege again (tests).
void SetProcessTokenRules(const TokenRules& rules);
// Whether the shutdown privilege is enabled now (ExitWindowsEx's check).
bool ShutdownPrivilegeEnabled();

} // namespace qxhost
