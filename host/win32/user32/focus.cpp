// Showing, minimising and restoring windows; the focus, the active window and the capture.
#include "user.h"

#include "window_state.h"

using namespace qxhost;

// Tracks the focus, active and capture windows in the shared State() record and tells windows when
// showing, activation or focus changes. ShowWindow turns a command into style bits, then sends the
// size and visibility messages and passes commands that activate to SetActiveWindow, which
// SetForegroundWindow also uses. State is changed under UserLock, but messages go out after the
// lock is released, since a window procedure may call back into these functions and a std::mutex
// cannot be locked twice by one thread. Handlers may also destroy windows, hence the repeated
// IsWindow checks.
extern "C" BOOL WINAPI ShowWindow(HWND hwnd, int cmd) {
    const ChangeNote note;
    bool wasVisible = false;
    bool top = false;
    bool wasIconic = false, nowIconic = false;
    {
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasVisible = w->style & WS_VISIBLE;
        wasIconic = (w->style & WS_MINIMIZE) != 0;
        top = IsTopLevel(w);
        // Minimised and maximised exclude each other, so setting one bit clears the other.
        // Commands without a case, such as SW_HIDE and SW_SHOW, leave both as they were.
        switch (cmd) {
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
        case SW_SHOWMINNOACTIVE:
        case SW_FORCEMINIMIZE:
            w->style = (w->style | WS_MINIMIZE) & ~WS_MAXIMIZE;
            break;
        case SW_SHOWMAXIMIZED:
            w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
            break;
        case SW_RESTORE:
        case SW_SHOWNORMAL:
        case SW_SHOWDEFAULT:
            w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
            break;
        }
        nowIconic = (w->style & WS_MINIMIZE) != 0;
    }
    // Minimising and restoring tell the window its new size state, as Windows does.
    if (wasIconic != nowIconic) {
        RECT rc{};
        GetClientRect(hwnd, &rc);
        Send(hwnd, WM_SIZE, nowIconic ? SIZE_MINIMIZED : SIZE_RESTORED,
             MAKELPARAM(rc.right, rc.bottom));
        // The WM_SIZE handler may have destroyed the window, in which case nothing further can be
        // sent to it.
        if (!IsWindow(hwnd))
            return wasVisible;
    }
    // Only a real change of visibility is announced: minimising a visible window has show and
    // wasVisible both true, so it sends no WM_SHOWWINDOW.
    const bool show = cmd != SW_HIDE;
    if (show != wasVisible) {
        Send(hwnd, WM_SHOWWINDOW, show, 0);
        // With these flags the zero position and size are ignored, and activation is left to the
        // decision below.
        UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, flags | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
    }
    const bool activate = cmd != SW_HIDE && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE &&
                          cmd != SW_SHOWMINNOACTIVE && cmd != SW_MINIMIZE;
    if (top && activate && IsWindow(hwnd))
        SetActiveWindow(hwnd);
    // GetActiveWindow takes UserLock itself, so it has to be called before the guard in the body.
    if (!show && IsWindow(hwnd) && GetActiveWindow() == hwnd) {
        std::lock_guard<std::mutex> g(UserLock());
        State().active = nullptr;
    }
    return wasVisible;
}

extern "C" BOOL WINAPI OpenIcon(HWND hwnd) {
    // The comma drops ShowWindow's result, which is the earlier visibility, and reports whether
    // the window still exists.
    return ShowWindow(hwnd, SW_RESTORE), IsWindow(hwnd);
}
extern "C" BOOL WINAPI CloseWindow(HWND hwnd) {
    return ShowWindow(hwnd, SW_MINIMIZE), IsWindow(hwnd);
}
extern "C" BOOL WINAPI FlashWindow(HWND hwnd, BOOL) {
    return IsWindow(hwnd);
}

// The request is sent, not posted, because the HELPINFO lives on this stack frame and must outlast
// its handling.
void qxhost::SendHelpRequest(HWND hwnd) {
    HELPINFO hi{};
    hi.cbSize = sizeof hi;
    hi.iContextType = HELPINFO_WINDOW;
    hi.iCtrlId = GetDlgCtrlID(hwnd);
    hi.hItemHandle = hwnd;
    hi.dwContextId = GetWindowContextHelpId(hwnd);
    GetCursorPos(&hi.MousePos);
    SendMessageA(hwnd, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
}

// The caller holds UserLock. A focus handle that no longer names a window gives null; the active
// window is tried only when no focus is set.
HWND qxhost::KeyboardTargetLocked() {
    HWND h = State().focus ? State().focus : State().active;
    return h && FindWindowLocked(h) ? h : nullptr;
}

extern "C" HWND WINAPI GetFocus(void) {
    std::lock_guard<std::mutex> g(UserLock());
    return State().focus;
}

// Null is accepted and clears the focus, so only the old window hears of it. A null result without
// an error means that nothing had the focus before.
extern "C" HWND WINAPI SetFocus(HWND hwnd) {
    const ChangeNote note;
    HWND old;
    {
        std::lock_guard<std::mutex> g(UserLock());
        if (hwnd && !FindWindowLocked(hwnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        old = State().focus;
        if (old == hwnd)
            return old;
        // Stored before the messages go out, so a handler that calls GetFocus already sees the new
        // window.
        State().focus = hwnd;
    }
    if (old && IsWindow(old))
        Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (hwnd && IsWindow(hwnd))
        Send(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

extern "C" HWND WINAPI GetActiveWindow(void) {
    std::lock_guard<std::mutex> g(UserLock());
    return State().active;
}

// The old window is deactivated before the new one is activated, and each WM_ACTIVATE carries the
// other window's handle. Activating the window that is already active sends nothing.
extern "C" HWND WINAPI SetActiveWindow(HWND hwnd) {
    HWND old;
    {
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        old = State().active;
        if (old == hwnd)
            return old;
        State().active = hwnd;
    }
    if (old && IsWindow(old)) {
        Send(old, WM_NCACTIVATE, FALSE, 0);
        Send(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
    }
    Send(hwnd, WM_NCACTIVATE, TRUE, 0);
    Send(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
    return old;
}

// The active window doubles as the foreground window; no separate value is kept.
extern "C" HWND WINAPI GetForegroundWindow(void) {
    return GetActiveWindow();
}

extern "C" BOOL WINAPI SetForegroundWindow(HWND hwnd) {
    if (!IsWindow(hwnd))
        return FALSE;
    SetActiveWindow(hwnd);
    return TRUE;
}

extern "C" BOOL WINAPI BringWindowToTop(HWND hwnd) {
    return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

extern "C" HWND WINAPI GetCapture(void) {
    std::lock_guard<std::mutex> g(UserLock());
    return State().capture;
}

extern "C" HWND WINAPI SetCapture(HWND hwnd) {
    std::lock_guard<std::mutex> g(UserLock());
    HWND old = State().capture;
    State().capture = hwnd;
    return old;
}

extern "C" BOOL WINAPI ReleaseCapture(void) {
    std::lock_guard<std::mutex> g(UserLock());
    State().capture = nullptr;
    return TRUE;
}
