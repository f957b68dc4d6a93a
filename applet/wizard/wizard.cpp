// The profile wizard: its six pages in a property sheet, see wizard.h.
#include "wizard.h"

#include <commctrl.h>
#include <prsht.h>

#include "adapter_node.h"
#include "encryption_page.h"
#include "frame.h"
#include "network_name_page.h"
#include "nt_adapter_page.h"
#include "power_management_page.h"
#include "profile_model.h"
#include "resources.h"
#include "select_profile_page.h"
#include "sequence.h"
#include "tcpip_behavior_page.h"

// Runs the wizard modally: it selects the adapter's current profile, builds the page objects on
// the stack and passes each one's address through lParam, where WizardPageProc picks it up. The
// constructor numbers are the indexes that sequence.cpp switches on. Pages write to the shared
// record as they are left, and nothing here undoes that on Cancel. With no adapter selected it
// returns false at once.
bool RunProfileWizard(HWND owner) {
    AdapterNode* node = SelectedAdapter();
    if (node == nullptr)
        return false;
    SelectProfile(node, AdapterCurrentProfile(node));
    SelectProfilePage select(0);
    NetworkNamePage name(1);
    EncryptionPage encryption(2);
    PowerManagementPage power(3);
    TcpIpBehaviorPage tcpip(4);
    NtAdapterPage nt(5);
    ProfileWizardPage* const pages[WIZARD_PAGE_COUNT] = {&select, &name,  &encryption,
                                                         &power,  &tcpip, &nt};
    PROPSHEETPAGEA psp[WIZARD_PAGE_COUNT] = {};
    for (int i = 0; i < WIZARD_PAGE_COUNT; ++i) {
        psp[i].dwSize = sizeof(PROPSHEETPAGEA);
        psp[i].dwFlags = PSP_USETITLE | PSP_HASHELP | PSP_HIDEHEADER;
        psp[i].hInstance = ResourceInstance();
        psp[i].pszTemplate = MAKEINTRESOURCEA(pages[i]->GetDialogId());
        psp[i].pszTitle = MAKEINTRESOURCEA(pages[i]->GetTitleId());
        psp[i].pfnDlgProc = WizardPageProc;
        psp[i].lParam = reinterpret_cast<LPARAM>(pages[i]);
    }
    PROPSHEETHEADERA header{};
    header.dwSize = sizeof(header);
    header.dwFlags = PSH_WIZARD | PSH_USEICONID | PSH_NOAPPLYNOW | PSH_USECALLBACK | PSH_HASHELP |
                     PSH_WIZARDCONTEXTHELP | PSH_PROPSHEETPAGE;
    header.hwndParent = owner;
    header.hInstance = ResourceInstance();
    header.pszIcon = MAKEINTRESOURCEA(APPLET_ICON);
    header.pszCaption = MAKEINTRESOURCEA(IDS_WIZARD_CAPTION);
    header.nPages = WIZARD_PAGE_COUNT;
    header.nStartPage = 0;
    header.ppsp = psp;
    header.pfnCallback = WizardSheetCallback;
    const INT_PTR result = PropertySheetA(&header);
    // The monitor points at name, which is about to go out of scope. This does nothing if
    // WM_DESTROY has already stopped it.
    name.StopMonitor();
    // PropertySheetA gives 0 for Cancel and -1 on failure; both count as not finished.
    return result > 0;
}
