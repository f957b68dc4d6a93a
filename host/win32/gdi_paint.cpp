// user32's device contexts of windows, on the retained surfaces of gdi.cpp.
#include <windows.h>

#include <cstring>

#include "gdi_surface.h"

using namespace qxhost;

// Device contexts of windows. A paint DC validates the window and starts its drawing anew.
extern "C" HDC WINAPI GetDC(HWND hWnd) {
    if (hWnd && !IsWindow(hWnd))
        return nullptr;
    return GdiOpenWindowDC(hWnd, false);
}

extern "C" HDC WINAPI GetWindowDC(HWND hWnd) {
    return GetDC(hWnd);
}

extern "C" int WINAPI ReleaseDC(HWND, HDC hDC) {
    return GdiCloseWindowDC(hDC) ? 1 : 0;
}

extern "C" HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
    if (!lpPaint || !IsWindow(hWnd))
        return nullptr;
    memset(lpPaint, 0, sizeof(*lpPaint));
    GetClientRect(hWnd, &lpPaint->rcPaint);
    ValidateRect(hWnd, nullptr);
    lpPaint->hdc = GdiOpenWindowDC(hWnd, true);
    return lpPaint->hdc;
}

extern "C" BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT* lpPaint) {
    if (lpPaint)
        GdiCloseWindowDC(lpPaint->hdc);
    return TRUE;
}
