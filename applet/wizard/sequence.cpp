// The wizard's skip table: see sequence.h.
#include "sequence.h"

#include <prsht.h>

#include "adapters.h"
#include "os.h"
#include "res/resource.h"

// Decides from the network type, the system and the card which pages appear and where Finish
// replaces Next. Both functions switch on the index into this table, which must match the numbers
// RunProfileWizard gives its pages.
const int WizardPageDialogs[WIZARD_PAGE_COUNT] = {IDD_SELECT_PROFILE_PAGE, IDD_NETWORK_NAME_PAGE,
                                                  IDD_ENCRYPTION_PAGE,     IDD_POWER_PAGE,
                                                  IDD_TCPIP_PAGE,          IDD_NT_ADAPTER_PAGE};

// A type such as 5 fails the tests for pages 1, 2 and 3, so page 4 is the next one shown after
// page 0.
bool WizardPageShown(int index, const AppletProfile& record, int osType) {
    const DWORD type = record.NetworkType;
    switch (index) {
    case 1:
    case 2:
        return type <= 3 || type == 6;
    case 3:
        return type <= 1;
    case 5:
        return osType == OS_WINNT && record.SoftexPcmcia == 0;
    default:
        return true;
    }
}

DWORD WizardPageButtons(int index, const AppletProfile& record, int osType, DWORD busKind) {
    const bool win2000Up = osType >= OS_WIN2000;
    switch (index) {
    case 0:
        return PSWIZB_NEXT;
    case 1:
        return PSWIZB_BACK | PSWIZB_NEXT;
    case 2:
        // Types 0 and 1 still have the power page ahead; the other types end here from Windows
        // 2000 on.
        return record.NetworkType <= 1 || !win2000Up ? PSWIZB_BACK | PSWIZB_NEXT
                                                     : PSWIZB_BACK | PSWIZB_FINISH;
    case 3:
        return win2000Up ? PSWIZB_BACK | PSWIZB_FINISH : PSWIZB_BACK | PSWIZB_NEXT;
    case 4:
        // A card on the PCI bus has its resources set by the system, not by the NT adapter page.
        return osType == OS_WINNT && record.SoftexPcmcia == 0 && busKind != ADAPTER_BUS_PCI
                   ? PSWIZB_BACK | PSWIZB_NEXT
                   : PSWIZB_BACK | PSWIZB_FINISH;
    default:
        return PSWIZB_BACK | PSWIZB_FINISH;
    }
}
