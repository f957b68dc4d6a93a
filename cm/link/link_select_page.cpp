// The link test's partner selection.
#include "link/link_select_page.h"

#include "core/card_status.h"
#include "diag/diag_engine.h"
#include "core/help.h"
#include "core/oem_settings.h"

#include <commctrl.h>

#include <cstdio>
#include <string>

namespace {

// Finds possible test partners and turns the user's choice into a running link test. StartScan
// empties the list, takes the test pages off the sheet and enters TEST_DISCOVER; the sheet's timer
// later leads to RefreshPartnerList, which fills the list and brings the pages back. A double
// click on a row, or leaving the page, then sets the partner and enters TEST_LINK. Each row
// carries its index in the partner table as item data, and that index, not the row position, goes
// to DiagState.
constexpr int LIST = 1033;
constexpr int SCAN = 1021;
constexpr int ID_HELP_COMMAND = 57670;

int g_lastSelected = -1; // the last selected position, for the whole run

void SetItemText(HWND list, int item, int column, const char* text) {
    LVITEMA it{};
    it.iSubItem = column;
    it.pszText = const_cast<char*>(text);
    ::SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(item),
                   reinterpret_cast<LPARAM>(&it));
}

void Select(HWND list, int item) {
    LVITEMA it{};
    it.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    it.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(item),
                   reinterpret_cast<LPARAM>(&it));
}

// Both values become int first, so that the difference can go negative and be cut to 0: 40 and 25
// give 15, 20 and 25 give 0.
int SnrOf(const StatSeries& signal, const StatSeries& noise) {
    const int d = static_cast<int>(signal.current) - static_cast<int>(noise.current);
    return d > 0 ? d : 0;
}

} // namespace

Clinksel::Clinksel(LinkTestPageHost* sheet) : CPropertyPage(153), m_sheet(sheet) {}

BOOL Clinksel::OnInitDialog() {
    const BOOL result = CPropertyPage::OnInitDialog();
    const std::string here = ResString(IDS_THIS_STATION), partner = ResString(IDS_TEST_PARTNER);
    const std::string columns[4] = {ResString(IDS_NAME), ResString(IDS_MAC_ADDRESS),
                                    ResString(IDS_SNR) + " " + here, "SNR " + partner};
    const int widths[4] = {140, 90, 90, 95};
    for (int i = 0; i < 4; ++i) {
        LVCOLUMNA c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        c.pszText = const_cast<char*>(columns[i].c_str());
        c.cx = widths[i];
        c.iSubItem = i;
        ::SendMessageA(List(), LVM_INSERTCOLUMNA, static_cast<WPARAM>(i),
                       reinterpret_cast<LPARAM>(&c));
    }
    return result;
}

BOOL Clinksel::OnSetActive() {
    const BOOL result = CPropertyPage::OnSetActive();
    ::SetWindowPos(m_hWnd, nullptr, 12, 65, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // Rows from an earlier discovery are kept, and the sheet's next tick moves the focus to them;
    // an empty list starts a discovery at once.
    if (::SendMessageA(List(), LVM_GETITEMCOUNT, 0, 0) > 0)
        focusPending = true;
    else
        StartScan();
    return result;
}

void Clinksel::StartScan() {
    ::SendMessageA(List(), LVM_DELETEALLITEMS, 0, 0);
    ::EnableWindow(List(), FALSE);
    ::EnableWindow(::GetDlgItem(m_hWnd, SCAN), FALSE);
    if (m_sheet != nullptr)
        m_sheet->RemoveTestPages();
    SetTestState(TEST_DISCOVER);
}

void Clinksel::RefreshPartnerList() {
    HWND list = List();
    const int count = GetPartnerCount();
    const LinkTestPartner* table = GetPartnerTable();
    if (count > 0)
        ::EnableWindow(list, TRUE);
    // Entry 0 of the table is the access point's place, so stations run from 1 to count and
    // station n is asked for at row n - 1.
    for (int n = 1; n <= count; ++n) {
        const LinkTestPartner& p = table[n];
        LVITEMA it{};
        it.mask = LVIF_TEXT | LVIF_PARAM;
        it.iItem = n - 1;
        it.pszText = const_cast<char*>(p.name);
        it.lParam = n;
        // The other columns use the row the control reports, since a sorting list view may not put
        // it where it was asked to.
        const int item = static_cast<int>(
            ::SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it)));
        char text[24];
        std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", p.address[0], p.address[1],
                      p.address[2], p.address[3], p.address[4], p.address[5]);
        SetItemText(list, item, 1, text);
        std::snprintf(text, sizeof text, "%3d", SnrOf(p.localSignal, p.localNoise));
        SetItemText(list, item, 2, text);
        std::snprintf(text, sizeof text, "%3d", SnrOf(p.remoteSignal, p.remoteNoise));
        SetItemText(list, item, 3, text);
    }
    // Nobody answered: the list stays disabled, the test pages stay out, and only a new scan is
    // open to the user.
    if (::SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) <= 0) {
        ::EnableWindow(list, FALSE);
        ::EnableWindow(::GetDlgItem(m_hWnd, SCAN), TRUE);
        return;
    }
    // The first row is preselected so that a partner is set before the test pages join. The test
    // does not start here: the tick that leads to this call puts the state to TEST_IDLE
    // afterwards.
    Select(list, 0);
    DiagState().partnerIndex = 1;
    ::EnableWindow(list, TRUE);
    ::SetFocus(list);
    ::EnableWindow(::GetDlgItem(m_hWnd, SCAN), TRUE);
    if (m_sheet != nullptr)
        m_sheet->AddTestPages();
}

int Clinksel::SelectedItem() const {
    return static_cast<int>(
        ::SendMessageA(List(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void Clinksel::SelectPartnerFromList() {
    const int item = SelectedItem();
    if (item < 0)
        return;
    LVITEMA it{};
    it.mask = LVIF_PARAM;
    it.iItem = item;
    ::SendMessageA(List(), LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
    const int n = static_cast<int>(it.lParam);
    // If the item cannot be read, lParam is still 0 and is turned away here too.
    if (n < 1 || n > GetPartnerCount())
        return;
    // The index changes while the test is idle, so that TEST_LINK is entered anew for the new
    // partner even when a test was running with another one.
    SetTestState(TEST_IDLE);
    DiagState().partnerIndex = n;
    SetTestState(TEST_LINK);
}

bool Clinksel::KeepSelection() {
    const int item = SelectedItem();
    if (item >= 0) {
        g_lastSelected = item;
        return true;
    }
    // A click beside the rows clears a list view's selection. The remembered row is selected
    // again, and the false answer keeps a double click there from starting a test.
    if (g_lastSelected >= 0)
        Select(List(), g_lastSelected);
    return false;
}

BOOL Clinksel::OnKillActive() {
    const int item = SelectedItem();
    bool keep = false;
    // A test already running with the selected partner goes on untouched. Otherwise leaving the
    // page starts one, or changes nothing when no row is selected.
    if (item >= 0 && GetTestState() == TEST_LINK) {
        LVITEMA it{};
        it.mask = LVIF_PARAM;
        it.iItem = item;
        ::SendMessageA(List(), LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
        keep = static_cast<int>(it.lParam) == DiagState().partnerIndex;
    }
    if (!keep)
        SelectPartnerFromList();
    return CPropertyPage::OnKillActive();
}

BOOL Clinksel::OnCommand(WPARAM wParam, LPARAM lParam) {
    const int id = LOWORD(wParam);
    if (id == SCAN && HIWORD(wParam) == BN_CLICKED) {
        StartScan();
        return TRUE;
    }
    if (id == ID_HELP_COMMAND) {
        ShowHelpTopic("CM_Ltsp.htm", 0x20099);
        return TRUE;
    }
    return CPropertyPage::OnCommand(wParam, lParam);
}

BOOL Clinksel::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    const NMHDR* hdr = reinterpret_cast<const NMHDR*>(lParam);
    if (hdr != nullptr && hdr->idFrom == LIST &&
        (hdr->code == NM_CLICK || hdr->code == NM_DBLCLK)) {
        // KeepSelection stands first so that a single click also records or restores the row.
        if (KeepSelection() && hdr->code == NM_DBLCLK)
            SelectPartnerFromList();
        *pResult = 0;
        return TRUE;
    }
    return CPropertyPage::OnNotify(wParam, lParam, pResult);
}
