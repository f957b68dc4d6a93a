// Window positions: rectangles, the non-client frame, z-order, placement, the mapping of
// points between windows and the screen, and the window under a point.
#include "user.h"

#include "window_state.h"

#include <algorithm>

namespace qxhost {

// The border styles exclude one another and the widest wins, while the two edge styles add on top
// of it. The caption and the menu bar then enlarge the top alone. WS_CAPTION with WS_THICKFRAME
// and a menu gives 4 at the left, right and bottom, and 4 + 18 + 19 = 41 at the top. SetWindowPos
// stores the result as the window's frame and AdjustWindowRectEx adds it to a client rectangle, so
// both agree on the sizes.
RECT FrameInsets(DWORD style, DWORD exStyle, bool menu) {
    int edge = 0;
    if (style & WS_THICKFRAME)
        edge = 4;
    else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
        edge = 3;
    else if (style & WS_BORDER)
        edge = 1;
    if (exStyle & WS_EX_CLIENTEDGE)
        edge += 2;
    if (exStyle & WS_EX_STATICEDGE)
        edge += 1;
    RECT r{edge, edge, edge, edge};
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so the whole mask must match. A
    // test for a nonzero result would give a title bar to a window that has just a border.
    if ((style & WS_CAPTION) == WS_CAPTION)
        r.top += (exStyle & WS_EX_TOOLWINDOW) ? 15 : 18;
    if (menu)
        r.top += 19;
    return r;
}

namespace {

// Screen position of a window's client origin.
POINT ClientOriginLocked(const Window* w) {
    POINT p{0, 0};
    // Each rectangle is relative to the client area of its parent, so the offsets add up on the
    // way to the top-level window. With a top-level window at 100,50 and insets of 4 and 22, a
    // frameless child at 10,10 has its client origin at 114,82. Expects the user lock to be held
    // already.
    for (const Window* cur = w; cur; cur = FindWindowLocked(cur->parent)) {
        p.x += cur->rect.left + cur->frame.left;
        p.y += cur->rect.top + cur->frame.top;
    }
    return p;
}

// The handler receives a pointer to the caller's own structure and may change it before it is
// applied. Must be called without the user lock, as the window procedure may call back into
// functions here that take it.
void SendWindowPosChange(HWND hwnd, WINDOWPOS* pos) {
    Send(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(pos));
}

} // namespace

} // namespace qxhost

using namespace qxhost;

extern "C" BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect) {
    if (!rect)
        return FALSE;
    return WithWindow(
        hwnd,
        [&](Window* w) -> BOOL {
            // Stays zero for a top-level window, whose rectangle is already in screen coordinates.
            POINT o{0, 0};
            if (Window* p = FindWindowLocked(w->parent))
                o = ClientOriginLocked(p);
            *rect = RECT{w->rect.left + o.x, w->rect.top + o.y, w->rect.right + o.x,
                         w->rect.bottom + o.y};
            return TRUE;
        },
        FALSE);
}

extern "C" BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect) {
    if (!rect)
        return FALSE;
    return WithWindow(
        hwnd,
        [&](Window* w) -> BOOL {
            // The client area is the window less its insets, with its origin at 0,0. A window 6
            // wide with insets of 4 on both sides would come to -2, so the size is cut off at
            // zero.
            LONG cx = w->rect.right - w->rect.left - w->frame.left - w->frame.right;
            LONG cy = w->rect.bottom - w->rect.top - w->frame.top - w->frame.bottom;
            *rect = RECT{0, 0, std::max<LONG>(cx, 0), std::max<LONG>(cy, 0)};
            return TRUE;
        },
        FALSE);
}

extern "C" BOOL WINAPI SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy,
                                    UINT flags) {
    const ChangeNote note;
    WINDOWPOS pos{hwnd, after, x, y, cx, cy, flags};
    {
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // Fills in the current values for whatever the flags leave alone. The handler then sees
        // real numbers, and the rectangle can be written below without looking at these flags
        // again.
        if (flags & SWP_NOMOVE) {
            pos.x = w->rect.left;
            pos.y = w->rect.top;
        }
        if (flags & SWP_NOSIZE) {
            pos.cx = w->rect.right - w->rect.left;
            pos.cy = w->rect.bottom - w->rect.top;
        }
    }
    if (!(flags & SWP_NOSENDCHANGING))
        SendWindowPosChange(hwnd, &pos);
    {
        // The lock was released for the message, and its handler may have destroyed the window, so
        // the handle is looked up again instead of keeping the earlier pointer.
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        if (!w)
            return FALSE;
        RECT old = w->rect;
        // Takes the position from pos and not from the arguments, so that changes made by the
        // WM_WINDOWPOSCHANGING handler count. A negative size becomes zero.
        w->rect = RECT{pos.x, pos.y, pos.x + std::max(pos.cx, 0), pos.y + std::max(pos.cy, 0)};
        // Tells the WM_WINDOWPOSCHANGED handler what really changed: a move to the place where the
        // window already is gets SWP_NOMOVE even if the caller did not pass it.
        if (old.left == w->rect.left && old.top == w->rect.top)
            pos.flags |= SWP_NOMOVE;
        if (old.right - old.left == w->rect.right - w->rect.left &&
            old.bottom - old.top == w->rect.bottom - w->rect.top)
            pos.flags |= SWP_NOSIZE;
        if (pos.flags & SWP_SHOWWINDOW)
            w->style |= WS_VISIBLE;
        if (pos.flags & SWP_HIDEWINDOW)
            w->style &= ~WS_VISIBLE;
        if (pos.flags & SWP_FRAMECHANGED)
            w->frame = FrameInsets(w->style, w->exStyle, !(w->style & WS_CHILD) && w->menu);
        if (!(pos.flags & SWP_NOZORDER)) {
            std::vector<HWND>& sib = *SiblingsLocked(w);
            // Taken out first, so the window is listed once and the search for its new neighbour
            // runs on the others. In A, B, C, placing A after B leaves B, C and then gives B, A,
            // C.
            sib.erase(std::remove(sib.begin(), sib.end(), hwnd), sib.end());
            if (after == HWND_BOTTOM)
                sib.push_back(hwnd);
            else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST ||
                     !after)
                sib.insert(sib.begin(), hwnd);
            else {
                auto it = std::find(sib.begin(), sib.end(), after);
                // A window that is not among the siblings cannot serve as a neighbour; the front
                // of the list is used then.
                sib.insert(it == sib.end() ? sib.begin() : it + 1, hwnd);
            }
            if (after == HWND_TOPMOST)
                w->exStyle |= WS_EX_TOPMOST;
            if (after == HWND_NOTOPMOST)
                w->exStyle &= ~WS_EX_TOPMOST;
        }
        if ((pos.flags & SWP_SHOWWINDOW) && !(pos.flags & SWP_NOREDRAW)) {
            w->invalid = true;
            w->erase = true;
        }
    }
    // Sent after the lock is released, for the same reason as the first message.
    Send(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    if (pos.flags & SWP_SHOWWINDOW)
        WakeThreadQueue(WindowThread(hwnd));
    return TRUE;
}

extern "C" BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint) {
    // The null neighbour has no effect, because SWP_NOZORDER skips the z-order step.
    return SetWindowPos(hwnd, nullptr, x, y, cx, cy,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

extern "C" BOOL WINAPI GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* wp) {
    if (!wp)
        return FALSE;
    return WithWindow(
        hwnd,
        [&](Window* w) -> BOOL {
            wp->length = sizeof(WINDOWPLACEMENT);
            wp->flags = 0;
            // Visibility is tested first, so a hidden window reports SW_HIDE even while it is
            // minimized or maximized.
            wp->showCmd = !(w->style & WS_VISIBLE)   ? SW_HIDE
                          : (w->style & WS_MINIMIZE) ? SW_SHOWMINIMIZED
                          : (w->style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED
                                                     : SW_SHOWNORMAL;
            wp->ptMinPosition = POINT{-1, -1};
            wp->ptMaxPosition = POINT{-1, -1};
            wp->rcNormalPosition = w->rect;
            return TRUE;
        },
        FALSE);
}

extern "C" BOOL WINAPI SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* wp) {
    if (!wp)
        return FALSE;
    const RECT& r = wp->rcNormalPosition;
    if (!SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                      SWP_NOZORDER | SWP_NOACTIVATE))
        return FALSE;
    // Runs after the move, so the window is shown at its new place. The result is ignored because
    // ShowWindow reports the earlier visibility, not success.
    ShowWindow(hwnd, static_cast<int>(wp->showCmd));
    return TRUE;
}

extern "C" BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT p) {
    if (!p)
        return FALSE;
    return WithWindow(
        hwnd,
        [&](Window* w) -> BOOL {
            POINT o = ClientOriginLocked(w);
            p->x += o.x;
            p->y += o.y;
            return TRUE;
        },
        FALSE);
}

extern "C" BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT p) {
    if (!p)
        return FALSE;
    return WithWindow(
        hwnd,
        [&](Window* w) -> BOOL {
            POINT o = ClientOriginLocked(w);
            p->x -= o.x;
            p->y -= o.y;
            return TRUE;
        },
        FALSE);
}

extern "C" int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
    std::lock_guard<std::mutex> g(UserLock());
    POINT a{0, 0};
    POINT b{0, 0};
    // A null handle or the desktop stands for the screen, whose origin is 0,0.
    if (from && from != GetDesktopWindow()) {
        Window* w = FindWindowLocked(from);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        a = ClientOriginLocked(w);
    }
    if (to && to != GetDesktopWindow()) {
        Window* w = FindWindowLocked(to);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        b = ClientOriginLocked(w);
    }
    // One shift serves all the points: from a client origin at 114,82 to one at 104,72 it is
    // 10,10.
    LONG dx = a.x - b.x;
    LONG dy = a.y - b.y;
    for (UINT i = 0; points && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    // A return of 0 can also mean that no shift was needed. Clearing the error lets the caller
    // tell this from an invalid handle.
    SetLastError(ERROR_SUCCESS);
    return MAKELONG(LOWORD(dx), LOWORD(dy));
}

namespace {
// The first visible child that contains the point decides, and later siblings are not tried. With
// deep set the search goes on inside that child, which is itself the answer if nothing in it
// matches.
HWND ChildAtLocked(Window* w, POINT screen, bool deep) {
    for (HWND c : w->children) {
        Window* cw = FindWindowLocked(c);
        if (!cw || !(cw->style & WS_VISIBLE))
            continue;
        POINT o = ClientOriginLocked(w);
        RECT r{cw->rect.left + o.x, cw->rect.top + o.y, cw->rect.right + o.x,
               cw->rect.bottom + o.y};
        // The right and bottom edges are outside, so two children that share an edge never both
        // match on it.
        if (screen.x >= r.left && screen.x < r.right && screen.y >= r.top && screen.y < r.bottom)
            return deep ? (ChildAtLocked(cw, screen, true) ? ChildAtLocked(cw, screen, true) : c)
                        : c;
    }
    return nullptr;
}
} // namespace

extern "C" HWND WINAPI WindowFromPoint(POINT p) {
    std::lock_guard<std::mutex> g(UserLock());
    for (HWND t : State().tops) {
        Window* w = FindWindowLocked(t);
        if (!w || !(w->style & WS_VISIBLE))
            continue;
        if (p.x >= w->rect.left && p.x < w->rect.right && p.y >= w->rect.top &&
            p.y < w->rect.bottom) {
            HWND c = ChildAtLocked(w, p, true);
            // A point on the frame or on bare client area belongs to the top-level window itself.
            return c ? c : t;
        }
    }
    return nullptr;
}

extern "C" HWND WINAPI ChildWindowFromPoint(HWND parent, POINT p) {
    std::lock_guard<std::mutex> g(UserLock());
    Window* w = FindWindowLocked(parent);
    if (!w)
        return nullptr;
    POINT o = ClientOriginLocked(w);
    // ChildAtLocked compares in screen coordinates, so the client point is converted first.
    POINT screen{p.x + o.x, p.y + o.y};
    HWND c = ChildAtLocked(w, screen, false);
    return c ? c : parent;
}

extern "C" BOOL WINAPI AdjustWindowRectEx(LPRECT r, DWORD style, BOOL menu, DWORD exStyle) {
    if (!r)
        return FALSE;
    RECT f = FrameInsets(style, exStyle, menu);
    // The reverse of GetClientRect: a client area of 200 by 100 with WS_CAPTION becomes
    // -3,-21,203,103, and taking the same insets off again leaves 200 by 100.
    r->left -= f.left;
    r->top -= f.top;
    r->right += f.right;
    r->bottom += f.bottom;
    return TRUE;
}

extern "C" BOOL WINAPI AdjustWindowRect(LPRECT r, DWORD style, BOOL menu) {
    return AdjustWindowRectEx(r, style, menu, 0);
}
