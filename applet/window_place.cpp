// The applet's windows kept on the desktop: see window_place.h.
#include "window_place.h"

void PlaceInsideDesktop(HWND window, LONG x, LONG y) {
    RECT rc;
    GetWindowRect(window, &rc);
    const RECT desk{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    const LONG w = rc.right - rc.left, h = rc.bottom - rc.top;
    if (x < desk.left || y < desk.top || x + w > desk.right || y + h > desk.bottom) {
        // Both axes are centred even when just one passes an edge. A window 300 wide on a desktop
        // 1024 wide starts at 362; one wider than the desktop overhangs both sides equally.
        x = desk.left + (desk.right - desk.left - w) / 2;
        y = desk.top + (desk.bottom - desk.top - h) / 2;
    }
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void KeepInsideDesktop(HWND window) {
    RECT rc;
    GetWindowRect(window, &rc);
    PlaceInsideDesktop(window, rc.left, rc.top);
}
