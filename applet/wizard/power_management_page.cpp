// The power management page: see power_management_page.h.
#include "power_management_page.h"

#include "resources.h"

namespace {

// Shows the record's PMEnabled as two radio buttons and writes the choice back when the page is
// left.
const DWORD POWER_HELP[] = {IDC_POWER_OFF,
                            HelpContext(IDD_POWER_PAGE, IDC_POWER_OFF),
                            IDC_POWER_ON,
                            HelpContext(IDD_POWER_PAGE, IDC_POWER_ON),
                            0,
                            0};

} // namespace

void PowerManagementPage::OnInitDialog() {
    SetPageHelpText(window, IDC_POWER_HELP_TEXT, IDS_HELP_POWER);
}

LRESULT PowerManagementPage::OnSetActive() {
    AppletProfile* r = WizardRecord();
    // The same limit as WizardPageShown has for index 3, tested here directly, so change both
    // together. -1 skips the page.
    if (r->NetworkType > 1)
        return -1;
    // Any non-zero value shows as on; leaving the page stores it as 1.
    CheckRadioButton(window, IDC_POWER_OFF, IDC_POWER_ON,
                     r->PMEnabled ? IDC_POWER_ON : IDC_POWER_OFF);
    SetPageButtons(*this);
    return 0;
}

LRESULT PowerManagementPage::OnKillActive() {
    WizardRecord()->PMEnabled = IsDlgButtonChecked(window, IDC_POWER_ON) == BST_CHECKED ? 1 : 0;
    return 0;
}

const DWORD* PowerManagementPage::HelpTable() const {
    return POWER_HELP;
}
