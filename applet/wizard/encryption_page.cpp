// The encryption page: see encryption_page.h.
#include "encryption_page.h"

#include <prsht.h>

#include <string.h>

#include <initializer_list>

#include "os.h"
#include "resources.h"
#include "sequence.h"

namespace {

// Position in this array is the key index used everywhere else: entry i belongs to keys[i] and to
// Keys.Keys[i] in the record, so the order must not change.
const int KEY_EDITS[MAX_NUM_KEYS] = {IDC_KEY1_EDIT, IDC_KEY2_EDIT, IDC_KEY3_EDIT, IDC_KEY4_EDIT};
const char KEY_MASK[] = "***********************************"; // 35
// A residential gateway's network name of this length gives the gateway's first key.
constexpr size_t GATEWAY_NAME_CHARS = 6;

// Pairs of control ID and help context, ended by a pair of zeros; a new pair must go before that
// end mark.
const DWORD KEY_HELP[] = {IDC_TX_KEY_COMBO,
                          HelpContext(IDD_ENCRYPTION_PAGE, IDC_TX_KEY_COMBO),
                          IDC_KEY1_EDIT,
                          HelpContext(IDD_ENCRYPTION_PAGE, IDC_KEY1_EDIT),
                          IDC_KEY2_EDIT,
                          HelpContext(IDD_ENCRYPTION_PAGE, IDC_KEY2_EDIT),
                          IDC_KEY3_EDIT,
                          HelpContext(IDD_ENCRYPTION_PAGE, IDC_KEY3_EDIT),
                          IDC_KEY4_EDIT,
                          HelpContext(IDD_ENCRYPTION_PAGE, IDC_KEY4_EDIT),
                          IDC_ALPHA_RADIO,
                          HelpContext(IDD_ENCRYPTION_PAGE, IDC_ALPHA_RADIO),
                          IDC_HEX_RADIO,
                          HelpContext(IDD_ENCRYPTION_PAGE, IDC_HEX_RADIO),
                          0,
                          0};

// The encryption check box itself is left out, since disabling it would leave no way to turn
// encryption back on.
void EnableKeyControls(HWND w, bool on) {
    for (int id : KEY_EDITS)
        EnableWindow(GetDlgItem(w, id), on);
    for (int id : {IDC_TX_KEY_COMBO, IDC_ALPHA_RADIO, IDC_HEX_RADIO, IDC_SHARED_KEY_CHECK})
        EnableWindow(GetDlgItem(w, id), on);
}

void SetKeyLimits(EncryptionPage& page) {
    for (KeyEdit& key : page.keys)
        key.SetHexMode(page.hexMode);
}

} // namespace

void EncryptionPage::OnInitDialog() {
    for (int i = 0; i < MAX_NUM_KEYS; ++i)
        keys[i].Attach(GetDlgItem(window, KEY_EDITS[i]));
    // Entries go in by key order because the combo's selection index is stored directly as
    // TxKeyIndex.
    for (int i = 0; i < MAX_NUM_KEYS; ++i) {
        char text[32];
        LoadPageText(IDS_TX_KEY_FIRST + i, text, sizeof(text));
        SendDlgItemMessageA(window, IDC_TX_KEY_COMBO, CB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(text));
    }
    hexMode = false;
    SetKeyLimits(*this);
}

// Loads the profile's key record into the controls. Returning -1 tells the property sheet to skip
// this page; 0 accepts the activation.
LRESULT EncryptionPage::OnSetActive() {
    AppletProfile* r = WizardRecord();
    HWND w = window;
    if (!WizardPageShown(index, *r, ProfileOSType()))
        return -1;
    // A record that fails to decode or carries another tag is replaced whole, so the controls
    // never show values from it.
    if (!ProfileKeysDecode(r) || r->Keys.Tag != KEY_RECORD_TAG)
        r->Keys = KeyRecordEmpty();
    r->Keys.Tag = KEY_RECORD_TAG;
    r->Keys.L = 33;
    r->Keys.T = 0xFCB0;
    // Type 0 offers all four keys and the transmit choice. Other types keep just the first edit,
    // which is not in the list below, under its own single label.
    const bool all = r->NetworkType == 0;
    for (int id :
         {IDC_KEY1_LABEL, IDC_KEY2_LABEL, IDC_KEY3_LABEL, IDC_KEY4_LABEL, IDC_KEY2_EDIT,
          IDC_KEY3_EDIT, IDC_KEY4_EDIT, IDC_TX_KEY_LABEL, IDC_TX_KEY_COMBO, IDC_SHARED_KEY_CHECK})
        ShowControl(w, id, all);
    ShowControl(w, IDC_KEY_LABEL, !all);
    ShowControl(w, IDC_SECURITY_HELP_TEXT, false);
    // A new profile for a residential gateway (type 1) starts with encryption on. Such a
    // gateway named by 6 characters keys its network with the last 5 of them, so key 1 is made
    // from the name, and is shown in clear so that the person sees what it became.
    bool keyOneInClear = false;
    if (r->NetworkType == 1 && r->NewProfile != 0 && r->DesiredSSID[0] != '\0') {
        r->Keys.Enabled = 1;
        if (strlen(r->DesiredSSID) == GATEWAY_NAME_CHARS) {
            // For example, the name "1a2b3c" gives the key bytes "a2b3c": the copy starts at
            // offset 1. The slot is reset first so that nothing of an earlier key remains.
            KeyRecordKey& key = r->Keys.Keys[0];
            key = KeyRecordKey{};
            key.Count = KEY_SHORT_BYTES;
            memcpy(key.Bytes, r->DesiredSSID + 1, KEY_SHORT_BYTES);
        }
        // Only an accepted key is encoded into the profile and shown in clear; otherwise slot 0 is
        // emptied and its edit comes up blank.
        if (keys[0].GetKey(0, &r->Keys)) {
            ProfileKeysEncode(r);
            keyOneInClear = true;
        } else {
            r->Keys.Keys[0] = KeyRecordKey{};
        }
    }
    // Cleared so that coming back to this page does not turn encryption on again or rebuild key 1
    // over the person's changes.
    r->NewProfile = 0;
    CheckDlgButton(w, IDC_SECURITY_CHECK, r->Keys.Enabled ? BST_CHECKED : BST_UNCHECKED);
    EnableKeyControls(w, r->Keys.Enabled != 0);
    // The index must stay within 0 to 3 because it later subscripts Keys; a stored 7, say, becomes
    // 0.
    if (r->Keys.TxKeyIndex > 3)
        r->Keys.TxKeyIndex = 0;
    SendDlgItemMessageA(w, IDC_TX_KEY_COMBO, CB_SETCURSEL, r->Keys.TxKeyIndex, 0);
    CheckRadioButton(w, IDC_ALPHA_RADIO, IDC_HEX_RADIO, hexMode ? IDC_HEX_RADIO : IDC_ALPHA_RADIO);
    for (int i = 0; i < MAX_NUM_KEYS; ++i) {
        if (i == 0 && keyOneInClear) {
            // The extra zeroed byte keeps the text terminated even when a key fills all
            // KEY_MAX_BYTES.
            char clear[KEY_MAX_BYTES + 1] = "";
            KeyRecordRenderKey(r->Keys, 0, false, clear, KEY_MAX_BYTES);
            keys[i].SetText(clear);
        } else {
            // The mask has a fixed length, so it shows that a key is stored but neither its text
            // nor its size.
            keys[i].SetText(r->Keys.Keys[i].Count != 0 ? KEY_MASK : "");
        }
    }
    CheckDlgButton(w, IDC_SHARED_KEY_CHECK, r->Authentication == 2 ? BST_CHECKED : BST_UNCHECKED);
    SetPageButtons(*this);
    return 0;
}

LRESULT EncryptionPage::OnKillActive() {
    AppletProfile* r = WizardRecord();
    HWND w = window;
    r->Authentication = IsDlgButtonChecked(w, IDC_SHARED_KEY_CHECK) == BST_CHECKED ? 2 : 1;
    const bool enabled = IsDlgButtonChecked(w, IDC_SECURITY_CHECK) == BST_CHECKED;
    int tx = static_cast<int>(SendDlgItemMessageA(w, IDC_TX_KEY_COMBO, CB_GETCURSEL, 0, 0));
    // Edits are gathered in a copy, so a refused page leaves the profile's key record as it was.
    // Returning 1 keeps the person on the page.
    KeyRecord entered = r->Keys;
    entered.Enabled = enabled ? 1 : 0;
    // CB_GETCURSEL gives -1 when nothing is selected, which becomes the first key.
    entered.TxKeyIndex = static_cast<uint16_t>(tx >= 0 ? tx : 0);
    bool valid = true;
    // GetKey stands before the && so that every edit is read even after an earlier one has failed.
    for (int i = 0; i < MAX_NUM_KEYS; ++i)
        valid = keys[i].GetKey(i, &entered) && valid;
    // With encryption off these checks are skipped, so an unfinished key does not hold the person
    // here.
    if (enabled) {
        if (!valid) {
            DialogWarning(w, hexMode ? IDS_KEY_FORM_HEX : IDS_KEY_FORM_TEXT, IDS_KEY_CAPTION);
            return 1;
        }
        bool any = false;
        for (const KeyRecordKey& k : entered.Keys)
            any = any || k.Count != 0;
        if (!any) {
            DialogWarning(w, IDS_NO_KEY, IDS_KEY_CAPTION);
            return 1;
        }
        // With only key 1 filled and the third entry chosen, the index is 2 and Keys[2].Count is
        // 0, so the page is refused although a key exists.
        if (entered.Keys[entered.TxKeyIndex].Count == 0) {
            DialogWarning(w, IDS_TX_KEY_EMPTY, IDS_KEY_CAPTION);
            return 1;
        }
    }
    r->Keys = entered;
    // Counterpart of the decode in OnSetActive; it must follow the assignment so that it encodes
    // the new keys.
    ProfileKeysEncode(r);
    return 0;
}

bool EncryptionPage::OnCommand(WORD id, WORD code) {
    HWND w = window;
    if (id == IDC_SECURITY_CHECK && code == BN_CLICKED) {
        EnableKeyControls(w, IsDlgButtonChecked(w, IDC_SECURITY_CHECK) == BST_CHECKED);
        PropSheet_Changed(PageFrame(*this), w);
        return true;
    }
    if ((id == IDC_ALPHA_RADIO || id == IDC_HEX_RADIO) && code == BN_CLICKED) {
        // Both radio buttons arrive here, so the mode is read from the hex button's state. It sets
        // the edits' limits now and picks the warning text in OnKillActive.
        hexMode = IsDlgButtonChecked(w, IDC_HEX_RADIO) == BST_CHECKED;
        SetKeyLimits(*this);
        return true;
    }
    return false;
}

const DWORD* EncryptionPage::HelpTable() const {
    return KEY_HELP;
}
