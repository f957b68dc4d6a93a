// Process tokens: see token.h.
#include "token.h"

#include <strings.h>

#include <memory>
#include <mutex>

#include "win32/kernel32/handles.h"

namespace {

// The shutdown privilege's locally unique id as this machine numbers it.
constexpr DWORD SHUTDOWN_LUID = 19;

// Keeps one shutdown privilege for the whole process and lets a program enable it through the
// usual token calls. A token handle carries only the access it was opened with; whether the
// privilege is enabled lives in a single shared state, so a change through one handle is seen by
// all. That state is read and written under its lock, and ShutdownPrivilegeEnabled reports it to
// the restart check.
struct TokenState {
    std::mutex lock;
    qxhost::TokenRules rules;
    bool shutdownEnabled = false;
};

// Allocated once and never deleted, so it can still be used while static objects are being
// destroyed at exit.
TokenState& S() {
    static TokenState* s = new TokenState;
    return *s;
}

class TokenObject : public qxhost::KernelObject {
public:
    explicit TokenObject(DWORD access) : access(access) {}
    DWORD access;
};

// The value GetCurrentProcess answers: a pseudo handle, never in the handle table.
HANDLE const CURRENT_PROCESS = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

} // namespace

namespace qxhost {

void SetProcessTokenRules(const TokenRules& rules) {
    std::lock_guard<std::mutex> g(S().lock);
    S().rules = rules;
    // Reset under the same lock as the rules, so no caller sees new rules together with the old
    // enabled state.
    S().shutdownEnabled = false;
}

bool ShutdownPrivilegeEnabled() {
    std::lock_guard<std::mutex> g(S().lock);
    return S().shutdownEnabled;
}

} // namespace qxhost

extern "C" HANDLE WINAPI GetCurrentProcess(void) {
    return CURRENT_PROCESS;
}

extern "C" BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess,
                                        PHANDLE TokenHandle) {
    if (TokenHandle == nullptr || ProcessHandle != CURRENT_PROCESS) {
        // A wrong process handle takes precedence: with both arguments bad the error is
        // ERROR_INVALID_HANDLE.
        SetLastError(ProcessHandle != CURRENT_PROCESS ? ERROR_INVALID_HANDLE
                                                      : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *TokenHandle = nullptr;
    {
        // The lock covers only the rule check and is released before the handle is inserted.
        std::lock_guard<std::mutex> g(S().lock);
        if (!S().rules.openable) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    *TokenHandle = qxhost::InsertHandle(std::make_shared<TokenObject>(DesiredAccess));
    return TRUE;
}

extern "C" BOOL WINAPI LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid) {
    if (lpName == nullptr || lpLuid == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    (void)lpSystemName; // the local machine: the only one there is
    // The shutdown privilege is the one name known here; every other is answered as nonexistent.
    if (strcasecmp(lpName, SE_SHUTDOWN_NAME) != 0) {
        SetLastError(ERROR_NO_SUCH_PRIVILEGE);
        return FALSE;
    }
    lpLuid->LowPart = SHUTDOWN_LUID;
    lpLuid->HighPart = 0;
    return TRUE;
}

extern "C" BOOL WINAPI AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges,
                                             PTOKEN_PRIVILEGES NewState, DWORD BufferLength,
                                             PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength) {
    (void)BufferLength;
    (void)PreviousState;
    (void)ReturnLength;
    auto token = qxhost::LookupHandleAs<TokenObject>(TokenHandle);
    if (!token)
        return FALSE;
    if ((token->access & TOKEN_ADJUST_PRIVILEGES) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(S().lock);
    // Handled before NewState is looked at, so null is accepted with this flag.
    if (DisableAllPrivileges) {
        S().shutdownEnabled = false;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    if (NewState == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool allAssigned = true;
    for (DWORD i = 0; i < NewState->PrivilegeCount && i < 1; ++i) {
        const LUID_AND_ATTRIBUTES& p = NewState->Privileges[i];
        // Holding the privilege is checked here and not at opening, so a user without it still
        // gets a token and learns of it from the last error.
        if (p.Luid.LowPart != SHUTDOWN_LUID || p.Luid.HighPart != 0 || !S().rules.holdsShutdown) {
            allAssigned = false;
            continue;
        }
        // An entry without SE_PRIVILEGE_ENABLED, such as attributes of 0, disables the privilege.
        S().shutdownEnabled = (p.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
    // Success even when a privilege the user does not hold was asked for: the last error says.
    SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}
