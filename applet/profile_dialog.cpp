// The profile dialog: the adapter's profiles, and the wizard that adds and edits them.
#include "command.h"

namespace {

HWND g_ProfileDialog = nullptr;

} // namespace

HWND ProfileDialogWindow() {
    return g_ProfileDialog;
}

INT_PTR CALLBACK ProfileDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    switch (message) {
    case WM_INITDIALOG:
        g_ProfileDialog = dialog;
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        if (g_ProfileDialog == dialog)
            g_ProfileDialog = nullptr;
        return FALSE;
    default:
        return FALSE;
    }
}
