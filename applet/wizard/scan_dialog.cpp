// The scan dialog: see scan_dialog.h.
#include "scan_dialog.h"

#include "res/resource.h"
#include "resources.h"

namespace {

// Shows scanned network names in a modal list box that can go on filling while it is open.
// RunScanDialog publishes its caller's ScanDialog through g_Scan, which the dialog procedure and
// ScanDialogSetList both use, so one dialog can be open at a time. New lists are merged into the
// box, and a selection is copied to chosen at once. The caller must look at the result as well,
// since Cancel does not clear chosen.
ScanDialog* g_Scan = nullptr; // while the dialog is open

// Adds only names the box lacks. Names missing from a newer list stay, and the selected index is
// put back at the end.
void FillScanList(ScanDialog& scan) {
    if (scan.window == nullptr || !scan.list)
        return;
    HWND box = GetDlgItem(scan.window, IDC_SCAN_LIST);
    const LRESULT selected = SendMessageA(box, LB_GETCURSEL, 0, 0);
    ScanNetworkGroup* group = nullptr;
    for (HRESULT hr = scan.list->Reset(&group); hr == S_OK && group != nullptr;
         hr = scan.list->Next(&group)) {
        char name[35] = "";
        group->GetName(name, sizeof(name));
        group->Release();
        group = nullptr;
        // Starts true, so an empty name is skipped like one made of blanks.
        bool blank = true;
        for (const char* c = name; *c != '\0'; ++c)
            blank = blank && *c == ' ';
        if (blank || SendMessageA(box, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                  reinterpret_cast<LPARAM>(name)) != LB_ERR)
            continue;
        SendMessageA(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    }
    SendMessageA(box, LB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

void TakeScanChoice(ScanDialog& scan) {
    HWND box = GetDlgItem(scan.window, IDC_SCAN_LIST);
    const LRESULT i = SendMessageA(box, LB_GETCURSEL, 0, 0);
    // LB_GETTEXT takes no buffer size, so the length is checked first: chosen has room for
    // PROFILE_SSID_CHARS and the terminator. A longer name leaves chosen as it was.
    if (i == LB_ERR ||
        SendMessageA(box, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0) > PROFILE_SSID_CHARS)
        return;
    SendMessageA(box, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(scan.chosen));
}

INT_PTR CALLBACK ScanDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ScanDialog* scan = g_Scan;
    switch (message) {
    case WM_INITDIALOG:
        if (scan != nullptr) {
            scan->window = window;
            FillScanList(*scan);
        }
        return TRUE;
    case WM_COMMAND:
        if (scan == nullptr)
            return FALSE;
        switch (LOWORD(wParam)) {
        case IDC_SCAN_LIST:
            if (HIWORD(wParam) == LBN_SELCHANGE) {
                TakeScanChoice(*scan);
            } else if (HIWORD(wParam) == LBN_DBLCLK) {
                TakeScanChoice(*scan);
                EndDialog(window, IDOK);
            }
            return TRUE;
        case IDOK:
        case IDCANCEL:
            EndDialog(window, LOWORD(wParam));
            return TRUE;
        case IDC_HELP_BUTTON:
            ShowAppletHelp(window, HELP_TOPIC_SCAN_DIALOG);
            return TRUE;
        default:
            return FALSE;
        }
    case WM_DESTROY:
        // g_Scan stays set until DialogBoxParamA returns; the null window makes FillScanList do
        // nothing in between.
        if (scan != nullptr)
            scan->window = nullptr;
        return FALSE;
    default:
        (void)lParam;
        return FALSE;
    }
}

} // namespace

INT_PTR RunScanDialog(ScanDialog* scan) {
    g_Scan = scan;
    const INT_PTR result = DialogBoxParamA(ResourceInstance(), MAKEINTRESOURCEA(IDD_SCAN_DIALOG),
                                           GetActiveWindow(), ScanDialogProc, 0);
    g_Scan = nullptr;
    return result;
}

void ScanDialogSetList(ScanResultList* list) {
    if (g_Scan == nullptr)
        return;
    g_Scan->list.Reset(list);
    FillScanList(*g_Scan);
}
