// The select profile page: see select_profile_page.h.
#include "select_profile_page.h"

#include <string.h>

#include "resources.h"

namespace {

// Edits the profile's name and its network type, the choice that helps decide which later pages
// appear. OnInitDialog fills the type combo with texts from consecutive string ids, and
// OnKillActive turns the selected text back into a type by comparing it with those same strings.
// The record is written only once the name has passed its check.
const DWORD SELECT_HELP[] = {IDC_NAME_EDIT,
                             HelpContext(IDD_SELECT_PROFILE_PAGE, IDC_NAME_EDIT),
                             IDC_TYPE_COMBO,
                             HelpContext(IDD_SELECT_PROFILE_PAGE, IDC_TYPE_COMBO),
                             0,
                             0};

} // namespace

void SelectProfilePage::OnInitDialog() {
    HWND w = window;
    SetPageHelpText(w, IDC_SELECT_HELP_TEXT, IDS_HELP_SELECT);
    SendDlgItemMessageA(w, IDC_NAME_EDIT, EM_LIMITTEXT, PROFILE_OWN_NAME_CHARS, 0);
    HWND combo = GetDlgItem(w, IDC_TYPE_COMBO);
    const DWORD type = WizardRecord()->NetworkType;
    for (DWORD t = 0; t < 3; ++t) {
        char text[64];
        LoadPageText(IDS_NETWORK_TYPE_FIRST + t, text, sizeof(text));
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    // A profile of another type keeps it: editing must not turn it into one of the three.
    if (type >= 3 && type <= 7) {
        char text[64];
        LoadPageText(IDS_NETWORK_TYPE_FIRST + type, text, sizeof(text));
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    // A type above 7 has no text of its own and shows as type 0. CB_SELECTSTRING matches the start
    // of an entry, so no type's text may begin another's.
    char current[64];
    LoadPageText(IDS_NETWORK_TYPE_FIRST + (type <= 7 ? type : 0), current, sizeof(current));
    if (SendMessageA(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                     reinterpret_cast<LPARAM>(current)) == CB_ERR)
        SendMessageA(combo, CB_SETCURSEL, 0, 0);
    ShowControl(w, IDC_COUNTRY_LABEL, false);
    ShowControl(w, IDC_COUNTRY_COMBO, false);
}

LRESULT SelectProfilePage::OnSetActive() {
    SetPageButtons(*this);
    SetDlgItemTextA(window, IDC_NAME_EDIT, WizardRecord()->ConfigName);
    return 0;
}

LRESULT SelectProfilePage::OnKillActive() {
    AppletProfile* r = WizardRecord();
    char name[PROFILE_FIELD_SIZE] = "";
    ReadPageEdit(window, IDC_NAME_EDIT, name, sizeof(name), PROFILE_OWN_NAME_CHARS);
    char typeText[64] = "";
    GetDlgItemTextA(window, IDC_TYPE_COMBO, typeText, sizeof(typeText));
    DWORD type = 0;
    // Searched by text because the index can differ from the type: type 5 is added after the usual
    // three, as the fourth entry, but must be stored as 5. Text that matches nothing gives type 0.
    for (DWORD t = 0; t <= 7; ++t) {
        char text[64];
        LoadPageText(IDS_NETWORK_TYPE_FIRST + t, text, sizeof(text));
        if (strcmp(text, typeText) == 0) {
            type = t;
            break;
        }
    }
    // Refused before anything is stored, so the record keeps its old name and type.
    if (name[0] == '\0') {
        DialogWarning(window, IDS_NAME_EMPTY, IDS_NAME_CAPTION);
        return 1;
    }
    // Kept in the record: the store gets the name when the wizard finishes, so a cancelled
    // wizard renames nothing.
    ProfileCopyText(r->ConfigName, sizeof(r->ConfigName), name);
    r->NetworkType = type;
    return 0;
}

const DWORD* SelectProfilePage::HelpTable() const {
    return SELECT_HELP;
}
