// The wizard's frame and the sizing of its pages: see frame.h.
#include "frame.h"

#include <commctrl.h>
#include <prsht.h>
#include <stdint.h>
#include <string.h>

#include "resources.h"
#include "sequence.h"
#include "window_place.h"

namespace {

// ---- the frame ----

WNDPROC g_FrameProc = nullptr;
// The wizard frame's Next button.
constexpr int WIZARD_NEXT_BUTTON = 0x3024;

LRESULT CALLBACK FrameProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        SendMessageA(frame, WM_COMMAND, IDCANCEL, 0);
        return 0;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        // Enter on a page: the wizard's own default, Next while there is one, else Finish; it
        // never ends the wizard as cancelled with the page's edits lost.
        HWND next = GetDlgItem(frame, WIZARD_NEXT_BUTTON);
        const bool hasNext = next != nullptr && IsWindowVisible(next) && IsWindowEnabled(next);
        PropSheet_PressButton(frame, hasNext ? PSBTN_NEXT : PSBTN_FINISH);
        return 0;
    }
    return CallWindowProcA(g_FrameProc, frame, message, wParam, lParam);
}

// ---- frame and page sizing ----

// The frame size found first stays in use while the applet is loaded.
SIZE g_FrameSize{0, 0};

// The size page template `dialogId` asks for, in pixels of `window`'s font (MapDialogRect).
bool PageTemplateSize(HWND window, int dialogId, SIZE* size) {
    HINSTANCE module = ResourceInstance();
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(dialogId), RT_DIALOG);
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const BYTE* p = loaded != nullptr ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    const DWORD n = found != nullptr ? SizeofResource(module, found) : 0;
    if (p == nullptr)
        return false;
    // The extended template has its width at byte 22, the classic one at byte 14.
    const bool extended = n >= 4 && p[0] == 1 && p[1] == 0 && p[2] == 0xFF && p[3] == 0xFF;
    const DWORD at = extended ? 22 : 14;
    if (n < at + 4)
        return false;
    RECT r{0, 0, static_cast<int16_t>(p[at] | (p[at + 1] << 8)),
           static_cast<int16_t>(p[at + 2] | (p[at + 3] << 8))};
    if (r.right <= 0 || r.bottom <= 0 || !MapDialogRect(window, &r))
        return false;
    size->cx = r.right;
    size->cy = r.bottom;
    return true;
}

bool IsPage(HWND child) {
    char cls[16] = "";
    GetClassNameA(child, cls, sizeof(cls));
    return strcmp(cls, "#32770") == 0;
}

// Grows the frame by (dx, dy); the buttons below the pages move down with its bottom.
void GrowFrame(HWND frame, LONG dx, LONG dy) {
    if (dx <= 0 && dy <= 0)
        return;
    dx = dx > 0 ? dx : 0;
    dy = dy > 0 ? dy : 0;
    RECT rc;
    GetWindowRect(frame, &rc);
    SetWindowPos(frame, nullptr, 0, 0, rc.right - rc.left + dx, rc.bottom - rc.top + dy,
                 SWP_NOMOVE | SWP_NOZORDER);
    if (dy == 0)
        return;
    for (HWND c = GetWindow(frame, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        if (IsPage(c))
            continue;
        RECT b;
        GetWindowRect(c, &b);
        POINT at{b.left, b.top};
        ScreenToClient(frame, &at);
        SetWindowPos(c, nullptr, at.x, at.y + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
}

// What the frame lacks (in each direction) to hold a page of `size` at the page's place, with
// the page's left margin on its right, above the buttons.
SIZE FrameShortfall(HWND frame, HWND page, SIZE size) {
    RECT client, at;
    GetClientRect(frame, &client);
    GetWindowRect(page, &at);
    POINT topLeft{at.left, at.top};
    ScreenToClient(frame, &topLeft);
    LONG buttonsTop = client.bottom;
    for (HWND c = GetWindow(frame, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        RECT b;
        if (IsPage(c) || !GetWindowRect(c, &b))
            continue;
        POINT p{b.left, b.top};
        ScreenToClient(frame, &p);
        buttonsTop = p.y < buttonsTop ? p.y : buttonsTop;
    }
    return SIZE{topLeft.x + size.cx + topLeft.x - client.right,
                topLeft.y + size.cy + topLeft.x - buttonsTop};
}

} // namespace

// A page takes its template's size in its own font, and the frame grows to hold it.
void FitPage(HWND page, int dialogId) {
    SIZE size;
    if (!PageTemplateSize(page, dialogId, &size))
        return;
    SetWindowPos(page, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
    const SIZE lack = FrameShortfall(GetParent(page), page, size);
    GrowFrame(GetParent(page), lack.cx, lack.cy);
}

int CALLBACK WizardSheetCallback(HWND frame, UINT message, LPARAM lParam) {
    (void)lParam;
    if (message != PSCB_INITIALIZED)
        return 0;
    g_FrameProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FrameProc)));
    HWND cancel = GetDlgItem(frame, IDCANCEL);
    HWND help = GetDlgItem(frame, IDHELP);
    LONG cancelWidth = 0;
    if (cancel != nullptr) {
        // Help takes the hidden Cancel button's place; the frame loses the width Cancel took.
        RECT rc;
        GetWindowRect(cancel, &rc);
        cancelWidth = rc.right - rc.left;
        ShowWindow(cancel, SW_HIDE);
        if (help != nullptr) {
            POINT at{rc.left, rc.top};
            ScreenToClient(frame, &at);
            SetWindowPos(help, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        }
    }
    RECT rc;
    GetWindowRect(frame, &rc);
    if (g_FrameSize.cx == 0) {
        SetWindowPos(frame, nullptr, 0, 0, rc.right - rc.left - cancelWidth, rc.bottom - rc.top,
                     SWP_NOMOVE | SWP_NOZORDER);
        // Large enough for every page in the font in use (the first page's).
        HWND page = PropSheet_GetCurrentPageHwnd(frame);
        for (int i = 0; page != nullptr && i < WIZARD_PAGE_COUNT; ++i) {
            SIZE size;
            if (!PageTemplateSize(page, WizardPageDialogs[i], &size))
                continue;
            const SIZE lack = FrameShortfall(frame, page, size);
            GrowFrame(frame, lack.cx, lack.cy);
        }
        GetWindowRect(frame, &rc);
        g_FrameSize = SIZE{rc.right - rc.left, rc.bottom - rc.top};
    } else {
        GrowFrame(frame, g_FrameSize.cx - (rc.right - rc.left),
                  g_FrameSize.cy - (rc.bottom - rc.top));
    }
    KeepInsideDesktop(frame);
    return 0;
}
