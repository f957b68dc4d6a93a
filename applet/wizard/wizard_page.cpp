// What the wizard's pages share, and the page procedure that hands them the wizard's
// notifications: see wizard_page.h.
#include "wizard_page.h"

#include <commctrl.h>
#include <prsht.h>

#include "adapter_node.h"
#include "frame.h"
#include "resources.h"
#include "sequence.h"

// Connects the property sheet's notifications to the page objects and gives the pages their shared
// helpers. WizardPageProc ties an object to its dialog window in WM_INITDIALOG, then turns
// activation, leaving, Finish, commands and help into calls on it until WM_DESTROY. The record
// returned here is the selected adapter's and is shared by the pages, so what one stores the next
// can read.
AppletProfile* WizardRecord() {
    return AdapterRecord(SelectedAdapter());
}

HWND PageFrame(const ProfileWizardPage& page) {
    return GetParent(page.window);
}

void SetPageButtons(const ProfileWizardPage& page) {
    AdapterNode* node = SelectedAdapter();
    PropSheet_SetWizButtons(PageFrame(page),
                            WizardPageButtons(page.index, *WizardRecord(), ProfileOSType(),
                                              node != nullptr ? node->BusKind : 0));
}

// A string that cannot be loaded leaves text empty, so callers use it unchecked.
void LoadPageText(UINT id, char* text, int size) {
    if (LoadStringA(ResourceInstance(), id, text, size) <= 0)
        text[0] = '\0';
}

void SetPageHelpText(HWND window, int control, UINT id) {
    char text[512];
    LoadPageText(id, text, sizeof(text));
    SetDlgItemTextA(window, control, text);
}

void ShowControl(HWND window, int control, bool shown) {
    ShowWindow(GetDlgItem(window, control), shown ? SW_SHOW : SW_HIDE);
}

void ReadPageEdit(HWND window, int control, char* field, size_t size, int limit) {
    char text[PROFILE_FIELD_SIZE] = "";
    // The count includes the terminator, so limit + 1 reads up to limit characters; limit must
    // stay below PROFILE_FIELD_SIZE to fit the buffer.
    GetDlgItemTextA(window, control, text, limit + 1);
    ProfileCopyText(field, size, text);
}
INT_PTR CALLBACK WizardPageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has stored it, which is why the other messages test it.
    ProfileWizardPage* page =
        reinterpret_cast<ProfileWizardPage*>(GetWindowLongPtrA(window, DWLP_USER));
    // A dialog procedure hands back a notification's result through DWLP_MSGRESULT; returning TRUE
    // tells the sheet to use it.
    auto reply = [window](LRESULT value) {
        SetWindowLongPtrA(window, DWLP_MSGRESULT, value);
        return TRUE;
    };
    switch (message) {
    case WM_INITDIALOG: {
        page =
            reinterpret_cast<ProfileWizardPage*>(reinterpret_cast<PROPSHEETPAGEA*>(lParam)->lParam);
        SetWindowLongPtrA(window, DWLP_USER, reinterpret_cast<LONG_PTR>(page));
        page->SubclassWindow(window);
        FitPage(window, page->GetDialogId());
        page->OnInitDialog();
        return TRUE;
    }
    case WM_NOTIFY: {
        if (page == nullptr)
            return FALSE;
        const NMHDR* n = reinterpret_cast<const NMHDR*>(lParam);
        switch (n->code) {
        case PSN_SETACTIVE:
            // A result of -1 makes the sheet pass over the page, forwards or backwards.
            return reply(page->OnSetActive());
        // Finish runs the same checks and saving as a page change, so the last page's values reach
        // the record too.
        case PSN_KILLACTIVE:
        case PSN_WIZFINISH:
            // Non-zero keeps the wizard on the page.
            return reply(page->OnKillActive());
        case PSN_HELP:
            ShowAppletHelp(window, page->HelpTopic());
            return TRUE;
        default:
            return FALSE;
        }
    }
    case WM_COMMAND:
        return page != nullptr && page->OnCommand(LOWORD(wParam), HIWORD(wParam));
    case WM_HELP: {
        const HELPINFO* info = reinterpret_cast<const HELPINFO*>(lParam);
        if (page != nullptr && info != nullptr && info->iContextType == HELPINFO_WINDOW)
            ShowControlHelp(static_cast<HWND>(info->hItemHandle), page->HelpTable());
        return TRUE;
    }
    case WM_DESTROY:
        if (page != nullptr) {
            // Called while page->window is still set, so the page can shut down whatever uses it.
            page->OnDestroy();
            page->window = nullptr;
        }
        return FALSE;
    default:
        return FALSE;
    }
}
