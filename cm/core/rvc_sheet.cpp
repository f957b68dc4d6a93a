// The tool sheets' common look.
#include "core/rvc_sheet.h"

#include "core/oem_settings.h"

namespace {

// Rearranges a property sheet after the base class has initialised it, making room above the tabs
// and setting the button captions. Windows reports control positions in screen coordinates but
// places children in client coordinates of their parent, so positions are converted before a
// control is moved. The helpers for single controls need the sheet's window to exist and ignore an
// id it does not have.
RECT ChildRect(HWND parent, HWND child) {
    RECT r;
    ::GetWindowRect(child, &r);
    POINT tl = {r.left, r.top}, br = {r.right, r.bottom};
    ::ScreenToClient(parent, &tl);
    ::ScreenToClient(parent, &br);
    return {tl.x, tl.y, br.x, br.y};
}

} // namespace

CRvcSheet::CRvcSheet(UINT captionId, CWnd* parent, UINT firstPage)
    : CPropertySheet(captionId, parent, firstPage) {}

BOOL CRvcSheet::OnInitDialog() {
    const BOOL result = CPropertySheet::OnInitDialog();
    RECT window;
    ::GetWindowRect(m_hWnd, &window);
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, window.right - window.left,
                   window.bottom - window.top + SHEET_BAND,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Centred only now, because the window has just grown taller.
    CenterWindow();
    if (HWND tab = ::GetDlgItem(m_hWnd, SHEET_TAB_CONTROL)) {
        ::SetWindowPos(tab, nullptr, 6, 41, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        ::ShowWindow(tab, SW_SHOW);
    }
    const struct {
        int id;
        UINT caption;
    } buttons[] = {{IDOK, IDS_OK},
                   {IDCANCEL, IDS_CANCEL},
                   {SHEET_APPLY, IDS_START_CONNECTION},
                   {SHEET_HELP, IDS_HELP}};
    // All four buttons are looked up before the first one moves, so a sheet lacking one keeps them
    // all in place; the taller window and the moved tab remain.
    for (const auto& b : buttons)
        if (::GetDlgItem(m_hWnd, b.id) == nullptr)
            return TRUE;
    for (const auto& b : buttons) {
        HWND button = ::GetDlgItem(m_hWnd, b.id);
        // Read afresh for each button, so the shift is relative: a top of 300 becomes 335.
        const RECT r = ChildRect(m_hWnd, button);
        ::SetWindowPos(button, nullptr, r.left, r.top + SHEET_BAND, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER);
        ::SetWindowTextA(button, ResString(b.caption).c_str());
        ::InvalidateRect(button, nullptr, TRUE);
    }
    return result;
}

void CRvcSheet::ShowSheetButton(int id, BOOL show) {
    HWND control = ::GetDlgItem(m_hWnd, id);
    if (control == nullptr)
        return;
    ::ShowWindow(control, show ? SW_SHOW : SW_HIDE);
    ::EnableWindow(control, TRUE);
}

void CRvcSheet::SetSheetItemText(int id, const char* text) {
    if (HWND control = ::GetDlgItem(m_hWnd, id))
        ::SetWindowTextA(control, text);
}

void CRvcSheet::SetSheetItemWidth(int id, int width) {
    HWND control = ::GetDlgItem(m_hWnd, id);
    if (control == nullptr)
        return;
    // The left edge is derived from the right one: a control from 100 to 180 given a width of 100
    // then starts at 80.
    const RECT r = ChildRect(m_hWnd, control);
    ::SetWindowPos(control, nullptr, r.right - width, r.top, width, r.bottom - r.top, SWP_NOZORDER);
}
