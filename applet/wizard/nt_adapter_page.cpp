// The NT adapter page: see nt_adapter_page.h.
#include "nt_adapter_page.h"

#include <iterator>

#include "applet_state.h"
#include "os.h"
#include "resources.h"
#include "sequence.h"

namespace {

// Offers fixed lists of I/O bases and interrupts, and keeps the record's two values and the
// restart flag in line with the choice. Tables and string resources run in parallel: entry i of a
// table is entry i of its combo and the string at the first id plus i. They must therefore change
// together, and the combos must keep the order in which entries are added. OnInitDialog notes the
// starting values that OnKillActive later compares with.
const DWORD IO_BASES[] = {
    0x180,  0x1C0,  0x200,  0x280,  0x300,  0x380,  0x400,  0x440,  0x480,  0x4C0,  0x500,  0x540,
    0x580,  0x5C0,  0x600,  0x640,  0x680,  0x6C0,  0x700,  0x740,  0x780,  0x7C0,  0x800,  0x900,
    0xA00,  0xB00,  0xC00,  0xD00,  0xE00,  0xF00,  0x1000, 0x1400, 0x1800, 0x1C00, 0x2000, 0x3000,
    0x4000, 0x5000, 0x6000, 0x7000, 0x8000, 0x9000, 0xA000, 0xB000, 0xC000, 0xD000, 0xE000, 0xF000};
const DWORD INTERRUPTS[] = {3, 4, 5, 7, 9, 10, 11, 12, 15};

const DWORD NT_HELP[] = {IDC_NT_HELP_TEXT,
                         HelpContext(IDD_NT_ADAPTER_PAGE, IDC_NT_HELP_TEXT),
                         IDC_INTERRUPT_COMBO,
                         HelpContext(IDD_NT_ADAPTER_PAGE, IDC_INTERRUPT_COMBO),
                         IDC_IO_BASE_COMBO,
                         HelpContext(IDD_NT_ADAPTER_PAGE, IDC_IO_BASE_COMBO),
                         0,
                         0};

void FillList(HWND w, int control, UINT firstString, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        char text[16];
        LoadPageText(firstString + static_cast<UINT>(i), text, sizeof(text));
        SendDlgItemMessageA(w, control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
}

int IndexOf(const DWORD* values, size_t count, DWORD value, int fallback) {
    for (size_t i = 0; i < count; ++i)
        if (values[i] == value)
            return static_cast<int>(i);
    return fallback;
}

} // namespace

void NtAdapterPage::OnInitDialog() {
    FillList(window, IDC_IO_BASE_COMBO, IDS_IO_BASE_FIRST, std::size(IO_BASES));
    FillList(window, IDC_INTERRUPT_COMBO, IDS_INTERRUPT_FIRST, std::size(INTERRUPTS));
    SetPageHelpText(window, IDC_NT_HELP_TEXT, IDS_HELP_NT);
    startIoBase = WizardRecord()->IoBaseAddress;
    startInterrupt = WizardRecord()->InterruptNumber;
}

LRESULT NtAdapterPage::OnSetActive() {
    AppletProfile* r = WizardRecord();
    if (!WizardPageShown(index, *r, ProfileOSType()))
        return -1;
    // A value outside the tables selects index 6, which is 0x400, or index 3, which is interrupt
    // 7: the same defaults OnKillActive uses when nothing is selected.
    SendDlgItemMessageA(window, IDC_IO_BASE_COMBO, CB_SETCURSEL,
                        IndexOf(IO_BASES, std::size(IO_BASES), r->IoBaseAddress, 6), 0);
    SendDlgItemMessageA(window, IDC_INTERRUPT_COMBO, CB_SETCURSEL,
                        IndexOf(INTERRUPTS, std::size(INTERRUPTS), r->InterruptNumber, 3), 0);
    SetPageButtons(*this);
    return 0;
}

LRESULT NtAdapterPage::OnKillActive() {
    AppletProfile* r = WizardRecord();
    int io = static_cast<int>(SendDlgItemMessageA(window, IDC_IO_BASE_COMBO, CB_GETCURSEL, 0, 0));
    int irq =
        static_cast<int>(SendDlgItemMessageA(window, IDC_INTERRUPT_COMBO, CB_GETCURSEL, 0, 0));
    r->IoBaseAddress = io >= 0 && io < static_cast<int>(std::size(IO_BASES)) ? IO_BASES[io] : 0x400;
    r->InterruptNumber =
        irq >= 0 && irq < static_cast<int>(std::size(INTERRUPTS)) ? INTERRUPTS[irq] : 7;
    // Compared with the values from when the page was made, not from the last visit, so coming
    // back and restoring them clears the flag. A starting base of 0 is shown as 0x400 and so
    // counts as a change even if nobody touched the combo.
    SetAppletRestartNeeded(r->IoBaseAddress != startIoBase || r->InterruptNumber != startInterrupt);
    return 0;
}

const DWORD* NtAdapterPage::HelpTable() const {
    return NT_HELP;
}
