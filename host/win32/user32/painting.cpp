// The update state of windows and their device contexts; the drawing is gdi32's.
#include "user.h"

#include "window_state.h"

#include "win32/gdi32/gdi_surface.h"

#include <cstring>

namespace qxhost {

// Needs UserLock held. Hidden windows are passed over but keep their flag, so one invalidated
// while hidden is painted once it is shown.
HWND FindInvalidWindowLocked(DWORD threadId, HWND filter) {
    for (auto& [h, w] : State().windows) {
        if (w->invalid && w->threadId == threadId && !w->destroying && (!filter || h == filter) &&
            (w->style & WS_VISIBLE))
            return h;
    }
    return nullptr;
}

} // namespace qxhost

using namespace qxhost;

// The rectangle is ignored: the whole window becomes invalid.
extern "C" BOOL WINAPI InvalidateRect(HWND hwnd, const RECT*, BOOL erase) {
    const ChangeNote note;
    if (!hwnd)
        return TRUE; // the whole desktop: nothing of ours to repaint
    DWORD thread = 0;
    {
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        w->invalid = true;
        // An erase request sticks until painting or validation, even if a later call passes FALSE.
        w->erase = w->erase || erase;
        thread = w->threadId;
    }
    // Must stay outside the block above, since WakeThreadQueue takes the same lock.
    WakeThreadQueue(thread);
    return TRUE;
}

// Clears the whole window's state. As WM_PAINT is made from the flag, a pending one vanishes with
// it.
extern "C" BOOL WINAPI ValidateRect(HWND hwnd, const RECT*) {
    return WithWindow(
        hwnd,
        [](Window* w) -> BOOL {
            w->invalid = w->erase = false;
            return TRUE;
        },
        FALSE);
}

// The answer is the full client area or an empty rectangle; a null `rect` just asks whether there
// is anything to paint.
extern "C" BOOL WINAPI GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
    BOOL invalid = WithWindow(
        hwnd, [](Window* w) -> BOOL { return w->invalid; }, FALSE);
    if (rect) {
        if (invalid)
            GetClientRect(hwnd, rect);
        else
            *rect = RECT{0, 0, 0, 0};
    }
    return invalid;
}

extern "C" BOOL WINAPI RedrawWindow(HWND hwnd, const RECT* rect, HANDLE, UINT flags) {
    // Invalidation comes first, so combined with RDW_UPDATENOW the window is painted before this
    // returns.
    if (flags & RDW_INVALIDATE)
        InvalidateRect(hwnd, rect, (flags & RDW_ERASE) != 0);
    if (flags & RDW_VALIDATE)
        ValidateRect(hwnd, rect);
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW))
        UpdateWindow(hwnd);
    return TRUE;
}

extern "C" BOOL WINAPI UpdateWindow(HWND hwnd) {
    bool invalid = WithWindow(
        hwnd, [](Window* w) { return w->invalid; }, false);
    if (!IsWindow(hwnd))
        return FALSE;
    // Sent straight to the procedure, ahead of anything queued.
    if (invalid)
        Send(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

extern "C" HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
    if (!ps)
        return nullptr;
    memset(ps, 0, sizeof *ps);
    bool erase = false;
    {
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        erase = w->erase;
        // Cleared before any drawing, so an invalidation made while painting leads to another
        // WM_PAINT.
        w->invalid = w->erase = false;
    }
    GetClientRect(hwnd, &ps->rcPaint);
    ps->hdc = GdiOpenWindowDC(hwnd, true);
    // Sent with the lock released, as the procedure may call back in. An answer of 0 means the
    // background was not erased, and fErase then tells the program to do it.
    if (erase)
        ps->fErase = Send(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(ps->hdc), 0) == 0;
    return ps->hdc;
}

extern "C" BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT* ps) {
    const ChangeNote note;
    if (ps && ps->hdc)
        GdiCloseWindowDC(ps->hdc);
    return TRUE;
}

extern "C" HDC WINAPI GetDC(HWND hwnd) {
    if (hwnd && !IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return GdiOpenWindowDC(hwnd, false);
}

extern "C" HDC WINAPI GetWindowDC(HWND hwnd) {
    return GetDC(hwnd);
}

// Gives 1 only if a context was really closed; null gives 0.
extern "C" int WINAPI ReleaseDC(HWND, HDC hdc) {
    const ChangeNote note;
    return hdc && GdiCloseWindowDC(hdc) ? 1 : 0;
}
