// The TCP/IP behaviour page: see tcpip_behavior_page.h.
#include "tcpip_behavior_page.h"

#include "os.h"
#include "resources.h"
#include "sequence.h"

namespace {

// Shows the record's TCPIPBehavior as one check box and writes it back as 1 or 0 when the page is
// left.
const DWORD TCPIP_HELP[] = {IDC_RENEW_CHECK, HelpContext(IDD_TCPIP_PAGE, IDC_RENEW_CHECK), 0, 0};

} // namespace

void TcpIpBehaviorPage::OnInitDialog() {
    SetPageHelpText(window, IDC_TCPIP_HELP_TEXT, IDS_HELP_TCPIP);
}

LRESULT TcpIpBehaviorPage::OnSetActive() {
    // WizardPageShown says yes to index 4 for any record; it is a Finish button on an earlier page
    // that can end the wizard before this one.
    if (!WizardPageShown(index, *WizardRecord(), ProfileOSType()))
        return -1;
    CheckDlgButton(window, IDC_RENEW_CHECK,
                   WizardRecord()->TCPIPBehavior ? BST_CHECKED : BST_UNCHECKED);
    SetPageButtons(*this);
    return 0;
}

LRESULT TcpIpBehaviorPage::OnKillActive() {
    WizardRecord()->TCPIPBehavior =
        IsDlgButtonChecked(window, IDC_RENEW_CHECK) == BST_CHECKED ? 1 : 0;
    return 0;
}

const DWORD* TcpIpBehaviorPage::HelpTable() const {
    return TCPIP_HELP;
}
