// The default window procedure: what a window does with the messages its own procedure leaves
// (text, closing, moves and sizes, painting, focus, help, icons and font).
#include "user.h"

#include "window_state.h"

#include <algorithm>
#include <cstring>

using namespace qxhost;

extern "C" LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam,
                                          LPARAM lParam) {
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

extern "C" LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_NCCREATE: {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        // The name may be an ordinal instead of text, as with an icon static, and then there is no
        // string to copy.
        if (cs && cs->lpszName && !IsAtomName(cs->lpszName)) {
            std::lock_guard<std::mutex> g(UserLock());
            if (Window* w = FindWindowLocked(hwnd))
                w->text = cs->lpszName;
        }
        // Zero from WM_NCCREATE would make window creation fail.
        return TRUE;
    }
    case WM_SETTEXT: {
        // Declared before the guard, so it is destroyed after the lock has been let go; swapping
        // the two lines would reverse that.
        const ChangeNote note;
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        if (!w)
            return FALSE;
        const char* s = reinterpret_cast<const char*>(lParam);
        w->text = s ? s : "";
        return TRUE;
    }
    case WM_GETTEXT: {
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        char* buf = reinterpret_cast<char*>(lParam);
        // `wParam` is the buffer size with the terminator. Zero must be caught here, since `wParam
        // - 1` would wrap to a huge count.
        if (!w || !buf || wParam == 0)
            return 0;
        // With the text "Hello" and a size of 4, this copies "Hel" and returns 3.
        size_t n = std::min(w->text.size(), static_cast<size_t>(wParam - 1));
        memcpy(buf, w->text.data(), n);
        buf[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of the command itself, so they are masked off: 0xF062
        // still counts as SC_CLOSE, 0xF060.
        if ((wParam & 0xFFF0) == SC_CLOSE)
            Send(hwnd, WM_CLOSE, 0, 0);
        return 0;
    case WM_WINDOWPOSCHANGED: {
        auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
        if (!pos)
            return 0;
        // WM_SIZE and WM_MOVE come from here, size first. A window procedure that keeps
        // WM_WINDOWPOSCHANGED to itself does not get them from this code.
        if (!(pos->flags & SWP_NOSIZE)) {
            RECT rc{};
            GetClientRect(hwnd, &rc);
            Send(hwnd, WM_SIZE, IsIconic(hwnd) ? SIZE_MINIMIZED : SIZE_RESTORED,
                 MAKELPARAM(rc.right, rc.bottom));
        }
        if (!(pos->flags & SWP_NOMOVE)) {
            POINT p{};
            {
                // The lock covers only the reading of the position. Send has to run without it,
                // because the receiver may come back into code that takes the same mutex. The
                // point is the client corner: a window at left 100 with a frame of 3 reports 103.
                std::lock_guard<std::mutex> g(UserLock());
                if (Window* w = FindWindowLocked(hwnd))
                    p = POINT{w->rect.left + w->frame.left, w->rect.top + w->frame.top};
            }
            Send(hwnd, WM_MOVE, 0, MAKELPARAM(p.x, p.y));
        }
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // The empty pair marks the window as painted; without it the update region would stay and
        // WM_PAINT would keep coming.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_ACTIVATE:
        // A minimized window is activated without being given the focus.
        if (LOWORD(wParam) != WA_INACTIVE && !IsIconic(hwnd))
            SetFocus(hwnd);
        return 0;
    // GetKeyState is negative while a key is held, so F1 counts only with Shift and Control both
    // up.
    case WM_KEYDOWN:
        // F1 asks for help on the window that has the focus; the request climbs from there
        // (below) to whoever answers it.
        if (wParam == VK_F1 && GetKeyState(VK_SHIFT) >= 0 && GetKeyState(VK_CONTROL) >= 0)
            SendHelpRequest(hwnd);
        return 0;
    case WM_HELP:
    case WM_CONTEXTMENU: {
        // Children pass these to their parent, top-level windows to their owner.
        HWND up = nullptr;
        {
            std::lock_guard<std::mutex> g(UserLock());
            if (Window* w = FindWindowLocked(hwnd))
                up = (w->style & WS_CHILD) ? w->parent : w->owner;
        }
        // Sent after the lock is released. Each level that leaves the message to this procedure
        // passes it one step up, until a window has no parent or owner and the answer is 0.
        if (up)
            return Send(up, msg, wParam, lParam);
        return 0;
    }
    case WM_SETICON: {
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        if (!w)
            return 0;
        // ICON_SMALL picks the small icon and any other value the big one. The former handle is
        // returned and not destroyed, so it stays the caller's concern.
        HICON& slot = wParam == ICON_SMALL ? w->iconSmall : w->iconBig;
        HICON old = slot;
        slot = reinterpret_cast<HICON>(lParam);
        return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: {
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        if (!w)
            return 0;
        return reinterpret_cast<LRESULT>(wParam == ICON_SMALL ? w->iconSmall : w->iconBig);
    }
    case WM_SETFONT: {
        std::lock_guard<std::mutex> g(UserLock());
        // Only the handle is stored, so whoever made the font must keep it alive while the window
        // uses it.
        if (Window* w = FindWindowLocked(hwnd))
            w->font = reinterpret_cast<HFONT>(wParam);
        return 0;
    }
    case WM_GETFONT: {
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        return w ? reinterpret_cast<LRESULT>(w->font) : 0;
    }
    case WM_NCHITTEST:
        return 1; // HTCLIENT
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_NOTIFYFORMAT:
        return 1; // NFR_ANSI
    case WM_MOUSEACTIVATE:
        return 1; // MA_ACTIVATE
    }
    return 0;
}
