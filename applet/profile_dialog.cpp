// The profile dialog and the about box.
#include "profile_dialog.h"

#include <stdio.h>
#include <string.h>

#include "applet_state.h"
#include "ip_renew.h"
#include "profile_model.h"
#include "resources.h"
#include "window_place.h"
#include "wizard/wizard.h"

namespace {

// Shows the selected adapter's profiles in a combo box and turns the buttons into calls on the
// profile model. The handlers fetch the adapter afresh and work on its one record in memory; after
// an add, edit or delete, FillProfileCombo rebuilds the list from the registry. Combo entries
// carry their profile number as item data, which ties the list to the model. Add, edit and delete
// reach the store at once, while the driver waits for OK, so Cancel undoes no stored change.
HWND g_ProfileDialog = nullptr;

const DWORD PROFILE_HELP_TABLE[] = {IDC_PROFILE_EDIT,
                                    HelpContext(IDD_PROFILE_DIALOG, IDC_PROFILE_EDIT),
                                    IDC_PROFILE_ADD,
                                    HelpContext(IDD_PROFILE_DIALOG, IDC_PROFILE_ADD),
                                    IDC_PROFILE_DELETE,
                                    HelpContext(IDD_PROFILE_DIALOG, IDC_PROFILE_DELETE),
                                    IDC_PROFILE_COMBO,
                                    HelpContext(IDD_PROFILE_DIALOG, IDC_PROFILE_COMBO),
                                    IDC_PROFILE_HELP_TEXT,
                                    HelpContext(IDD_PROFILE_DIALOG, IDC_PROFILE_HELP_TEXT),
                                    0,
                                    0};

void NoRights(HWND dialog) {
    ResourceMessageBox(ResourceInstance(), IDS_NO_RIGHTS, dialog, IDS_NO_RIGHTS_CAPTION,
                       MB_ICONWARNING);
}

// Both values must be present as REG_DWORD before either output is written, so a caller that
// preloads x and y keeps its own position when one is missing. The cast back to LONG restores
// negative coordinates: -8 is stored as 0xFFFFFFF8 and returns as -8.
bool ReadPosition(LONG* x, LONG* y) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, APPLET_PROFILE_ROOT, 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return false;
    DWORD vx = 0, vy = 0, size = sizeof(DWORD), type = 0;
    bool ok = RegQueryValueExA(key, "X_POS", nullptr, &type, reinterpret_cast<BYTE*>(&vx), &size) ==
                  ERROR_SUCCESS &&
              type == REG_DWORD;
    // The first query overwrote size with the byte count it found, so it is set again.
    size = sizeof(DWORD);
    ok = ok &&
         RegQueryValueExA(key, "Y_POS", nullptr, &type, reinterpret_cast<BYTE*>(&vy), &size) ==
             ERROR_SUCCESS &&
         type == REG_DWORD;
    RegCloseKey(key);
    if (ok) {
        *x = static_cast<LONG>(vx);
        *y = static_cast<LONG>(vy);
    }
    return ok;
}

// Called before EndDialog in both closing paths, while the window still has its place. If the key
// cannot be opened for writing, the old position stays.
void SavePosition(HWND dialog) {
    RECT rc;
    GetWindowRect(dialog, &rc);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, APPLET_PROFILE_ROOT, 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    DWORD x = static_cast<DWORD>(rc.left), y = static_cast<DWORD>(rc.top);
    RegSetValueExA(key, "X_POS", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&x), sizeof(x));
    RegSetValueExA(key, "Y_POS", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&y), sizeof(y));
    RegCloseKey(key);
}

// Searches by item data because profile numbers may have gaps, so an index does not give the
// number. Returns -1 for a number not in the list, which CB_SETCURSEL takes as no selection.
int ComboIndexOfProfile(HWND combo, int n) {
    const int count = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i)
        if (static_cast<int>(SendMessageA(combo, CB_GETITEMDATA, i, 0)) == n)
            return i;
    return -1;
}

// Rebuilds the list from the store, then reloads the record for the entry shown. Unsaved changes
// in the record are lost here, so callers save first.
void FillProfileCombo(HWND dialog) {
    AdapterNode* node = SelectedAdapter();
    HWND combo = GetDlgItem(dialog, IDC_PROFILE_COMBO);
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    if (node == nullptr)
        return;
    if (FirstProfileNumber(node) == PROFILE_NONE) {
        // An empty store: one profile with the defaults, named "Default".
        int n = NewProfileNumber(node);
        if (n != PROFILE_NONE) {
            SelectProfile(node, n);
            SaveProfile(node);
        }
    }
    int last = -1;
    for (int n = FirstProfileNumber(node); n != PROFILE_NONE; n = NextProfileNumber(node, n)) {
        char name[PROFILE_FIELD_SIZE] = "";
        ProfileNameOf(node, n, name);
        last =
            static_cast<int>(SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name)));
        SendMessageA(combo, CB_SETITEMDATA, last, n);
    }
    int current = AdapterCurrentProfile(node);
    // The current profile may be unset or no longer stored; the entry added last is then shown
    // instead. With nothing added, last is still -1 and the selection is cleared.
    int index = current == PROFILE_NONE ? last : ComboIndexOfProfile(combo, current);
    if (index < 0)
        index = last;
    SendMessageA(combo, CB_SETCURSEL, index, 0);
    // The number is read back from the entry, so the record follows the list even when the
    // fallback chose another profile.
    if (index >= 0)
        current = static_cast<int>(SendMessageA(combo, CB_GETITEMDATA, index, 0));
    SelectProfile(node, current);
    // Delete needs at least two entries, so that one profile remains.
    EnableWindow(GetDlgItem(dialog, IDC_PROFILE_DELETE),
                 SendMessageA(combo, CB_GETCOUNT, 0, 0) > 1);
}

void OnInit(HWND dialog) {
    g_ProfileDialog = dialog;
    RECT rc;
    GetWindowRect(dialog, &rc);
    LONG x = rc.left, y = rc.top;
    ReadPosition(&x, &y);
    PlaceInsideDesktop(dialog, x, y);
    FillProfileCombo(dialog);
    char text[512] = "";
    LoadStringA(ResourceInstance(), IDS_HELP_PROFILE, text, sizeof(text));
    SetDlgItemTextA(dialog, IDC_PROFILE_HELP_TEXT, text);
    // With FALSE this is the window's own copy of the system menu, so the added item appears in
    // this dialog alone. Its click comes back as WM_SYSCOMMAND with IDM_ABOUT.
    HMENU system = GetSystemMenu(dialog, FALSE);
    if (system != nullptr) {
        MENUITEMINFOA item{};
        item.cbSize = sizeof(item);
        item.fMask = MIIM_ID | MIIM_STRING | MIIM_STATE | MIIM_DATA;
        item.wID = IDM_ABOUT;
        item.fState = MFS_DEFAULT | MFS_HILITE;
        item.dwItemData = 1234;
        char about[] = " &About";
        item.dwTypeData = about;
        InsertMenuItemA(system, 2, TRUE, &item);
    }
    HICON icon = static_cast<HICON>(
        LoadImageA(ResourceInstance(), MAKEINTRESOURCEA(APPLET_ICON), IMAGE_ICON, 16, 16, 0));
    if (icon != nullptr)
        SendMessageA(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

void OnAdd(HWND dialog) {
    AdapterNode* node = SelectedAdapter();
    if (AppletNoRights()) {
        NoRights(dialog);
        return;
    }
    if (node == nullptr)
        return;
    // Noted before NewProfileNumber, which changes the node's current profile; a cancelled wizard
    // returns to it.
    const int previous = AdapterCurrentProfile(node);
    // The new profile takes over the record, so a current profile not yet marked Configured is
    // stored first.
    if (AdapterRecord(node)->Configured == 0)
        SaveProfile(node);
    const int n = NewProfileNumber(node);
    if (n == PROFILE_NONE) {
        DialogWarning(dialog, IDS_STORE_FULL, IDS_STORE_FULL_CAPTION);
        return;
    }
    SelectProfile(node, n);
    if (RunProfileWizard(dialog)) {
        SaveProfile(node);
    } else {
        // Nothing of the new profile stays: the store had no entry for it yet.
        char name[PROFILE_FIELD_SIZE] = "";
        if (ProfileNameOf(node, n, name))
            DeleteProfile(node, n);
        SelectProfile(node, previous);
    }
    FillProfileCombo(dialog);
    KeepInsideDesktop(dialog);
}

// If the wizard is accepted the record is stored; otherwise the current profile is loaded again
// over whatever was changed. The list is refilled either way, since the name may be a new one.
void OnEdit(HWND dialog) {
    AdapterNode* node = SelectedAdapter();
    if (AppletNoRights()) {
        NoRights(dialog);
        return;
    }
    if (node == nullptr)
        return;
    const int current = AdapterCurrentProfile(node);
    if (RunProfileWizard(dialog))
        SaveProfile(node);
    else
        SelectProfile(node, current);
    FillProfileCombo(dialog);
    KeepInsideDesktop(dialog);
}

void OnDelete(HWND dialog) {
    AdapterNode* node = SelectedAdapter();
    if (node == nullptr || AdapterCurrentProfile(node) == PROFILE_NONE)
        return;
    if (AppletNoRights()) {
        NoRights(dialog);
        return;
    }
    char name[PROFILE_FIELD_SIZE] = "";
    // The question quotes the name shown in the combo, but the deletion below goes by the node's
    // current number.
    GetDlgItemTextA(dialog, IDC_PROFILE_COMBO, name, sizeof(name));
    if (ResourceMessageBox(ResourceInstance(), IDS_DELETE_ASK, dialog, IDS_DELETE_CAPTION,
                           MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND, name) != IDYES)
        return;
    DeleteProfile(node, AdapterCurrentProfile(node));
    FillProfileCombo(dialog);
}

void OnSelectionChange(HWND dialog) {
    AdapterNode* node = SelectedAdapter();
    HWND combo = GetDlgItem(dialog, IDC_PROFILE_COMBO);
    if (node == nullptr)
        return;
    // The combo has already moved when CBN_SELCHANGE arrives, so without rights it is set back to
    // the record's profile. CB_SETCURSEL sends no CBN_SELCHANGE, so this does not call itself
    // again.
    if (AppletNoRights()) {
        NoRights(dialog);
        SendMessageA(combo, CB_SETCURSEL, ComboIndexOfProfile(combo, AdapterCurrentProfile(node)),
                     0);
        return;
    }
    const int index = static_cast<int>(SendMessageA(combo, CB_GETCURSEL, 0, 0));
    if (index >= 0)
        SelectProfile(node, static_cast<int>(SendMessageA(combo, CB_GETITEMDATA, index, 0)));
}

void OnOk(HWND dialog) {
    AdapterNode* node = SelectedAdapter();
    if (node != nullptr && AdapterCurrentProfile(node) != PROFILE_NONE) {
        SelectProfile(node, AdapterCurrentProfile(node));
        // ApplyProfile reads the profile from the store, so one not marked Configured has to be
        // saved before.
        if (AdapterRecord(node)->Configured == 0)
            SaveProfile(node);
        // The address is renewed when all present adapters took the profile; the dialog closes in
        // either case.
        if (ApplyProfile(node))
            RenewIpAddress();
    }
    SavePosition(dialog);
    EndDialog(dialog, IDOK);
}

void OnCancel(HWND dialog) {
    SavePosition(dialog);
    EndDialog(dialog, IDCANCEL);
}

} // namespace

HWND ProfileDialogWindow() {
    return g_ProfileDialog;
}

INT_PTR CALLBACK ProfileDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        OnInit(dialog);
        return TRUE;
    case WM_COMMAND:
        // Buttons act on their click alone, not on their other notifications.
        if (LOWORD(wParam) != IDC_PROFILE_COMBO && HIWORD(wParam) != BN_CLICKED)
            return FALSE;
        switch (LOWORD(wParam)) {
        case IDC_PROFILE_COMBO:
            if (HIWORD(wParam) == CBN_SELCHANGE)
                OnSelectionChange(dialog);
            return TRUE;
        case IDC_PROFILE_ADD:
            OnAdd(dialog);
            return TRUE;
        case IDC_PROFILE_EDIT:
            if (AppletNoRights())
                NoRights(dialog);
            else
                OnEdit(dialog);
            return TRUE;
        case IDC_PROFILE_DELETE:
            OnDelete(dialog);
            return TRUE;
        // BN_CLICKED is zero, which the dialog manager's Enter and Esc commands carry too, so they
        // pass the filter above and end up here and in IDCANCEL.
        case IDOK:
            OnOk(dialog);
            return TRUE;
        case IDCANCEL:
            OnCancel(dialog);
            return TRUE;
        case IDC_HELP_BUTTON:
            ShowAppletHelp(dialog, HELP_TOPIC_PROFILE_DIALOG);
            return TRUE;
        default:
            return FALSE;
        }
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of a system command itself: SC_CLOSE, 0xF060, may arrive
        // as 0xF063 and must still match.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            OnCancel(dialog);
            return TRUE;
        }
        if (LOWORD(wParam) == IDM_ABOUT) {
            DialogBoxParamA(ResourceInstance(), MAKEINTRESOURCEA(IDD_ABOUT), GetActiveWindow(),
                            AboutDialogProc, 0);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        OnCancel(dialog);
        return TRUE;
    case WM_HELP: {
        // WM_HELP can also concern a menu item, whose handle is no window, so the context type is
        // tested before the handle is used.
        const HELPINFO* info = reinterpret_cast<const HELPINFO*>(lParam);
        if (info != nullptr && info->iContextType == HELPINFO_WINDOW)
            ShowControlHelp(static_cast<HWND>(info->hItemHandle), PROFILE_HELP_TABLE);
        return TRUE;
    }
    case WM_DESTROY:
        // Cleared as the window goes, so ProfileDialogWindow does not hand out a dead handle.
        if (g_ProfileDialog == dialog)
            g_ProfileDialog = nullptr;
        return FALSE;
    default:
        return FALSE;
    }
}

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    if (message == WM_INITDIALOG) {
        char text[96];
        // The minor version is padded to two digits: 7 and 4 give 7.04. Longer text is cut to fit
        // the buffer.
        snprintf(text, sizeof(text), "QN%s%d%s.CPL Variant %d, Version %d.%02d", QX_PRODUCT_CODE,
                 QX_COMPONENT_ID, QX_VARIANT_SUFFIX, QX_VARIANT, QX_DRIVER_VERSION_MAJOR,
                 QX_DRIVER_VERSION_MINOR);
        SetDlgItemTextA(dialog, IDC_ABOUT_TEXT, text);
        return TRUE;
    }
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, IDOK);
        return TRUE;
    }
    return FALSE;
}
