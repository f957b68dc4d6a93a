// The site monitor's names page.
#include "monitor/monitor_names_page.h"

#include "core/bs_names.h"
#include "core/card_status.h"
#include "core/help.h"
#include "monitor/monitor_select_page.h"
#include "core/oem_settings.h"
#include "monitor/site_monitor.h"

#include "qx_hex.h"

#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Lists the selected network's base stations by address and name and lets the user give an address
// a name of their own. The list is rebuilt from the monitor's filtered indices on each activation
// and after each stored name. A double-click copies a row into the two edits; the add button
// checks the address, stores the pair in the shared name table, saves that table and refills the
// list.
constexpr int ADDRESS_EDIT = 1213;
constexpr int NAME_EDIT = 1014;
constexpr int ADD_BUTTON = 1041;
constexpr int ID_HELP_COMMAND = 57670;

// Text longer than 63 characters is cut to the local buffer, and an item without text gives an
// empty string.
std::string ItemText(HWND list, int item, int column) {
    char text[64] = "";
    LVITEMA it{};
    it.iSubItem = column;
    it.pszText = text;
    it.cchTextMax = sizeof text;
    ::SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(item),
                   reinterpret_cast<LPARAM>(&it));
    text[sizeof text - 1] = '\0';
    return text;
}

} // namespace

// The length test comes first, so the loop's highest index, 11, stays inside the text. Each pair
// of digits makes one byte: "2D" gives 2 * 16 + 13 = 45. Separators such as colons or blanks are
// refused.
bool ParseAddressText(const char* text, uint8_t* address) {
    if (text == nullptr || std::strlen(text) != 12)
        return false;
    // A refused text leaves the caller's address as it was.
    uint8_t parsed[6];
    for (int i = 0; i < 6; ++i) {
        const int high = HexDigitValue(text[2 * i]), low = HexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        parsed[i] = static_cast<uint8_t>(high * 16 + low);
    }
    std::memcpy(address, parsed, sizeof parsed);
    return true;
}

Cmonatb::Cmonatb() : CPropertyPage(172) {}

// The edit limits of 12 and 32 characters match the 13 and 33 byte buffers in AddToTable,
// terminator included; change them together.
BOOL Cmonatb::OnInitDialog() {
    const BOOL result = CPropertyPage::OnInitDialog();
    ::EnableWindow(::GetDlgItem(m_hWnd, ADDRESS_EDIT), TRUE);
    ::EnableWindow(::GetDlgItem(m_hWnd, NAME_EDIT), TRUE);
    ::EnableWindow(::GetDlgItem(m_hWnd, ADD_BUTTON), TRUE);
    ::SendDlgItemMessageA(m_hWnd, ADDRESS_EDIT, EM_LIMITTEXT, 12, 0);
    ::SendDlgItemMessageA(m_hWnd, NAME_EDIT, EM_LIMITTEXT, 32, 0);
    const UINT titles[2] = {IDS_COLUMN_MAC_ADDRESSES, IDS_COLUMN_BS_NAMES};
    const int widths[2] = {140, 200};
    InsertReportColumns(List(), titles, widths, 2);
    return result;
}

// The rows are a snapshot taken here, so stations found while the page stays open appear at its
// next activation or after a name is added.
BOOL Cmonatb::OnSetActive() {
    ::SetWindowPos(m_hWnd, nullptr, 12, 65, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    RefreshObservedAddresses();
    return CPropertyPage::OnSetActive();
}

void Cmonatb::RefreshObservedAddresses() {
    HWND list = List();
    ::SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
    const MonitorState& m = Monitor();
    const std::string unknown = ResString(IDS_UNKNOWN);
    // A negative index ends the list early, before it could be used on the entries array.
    for (int i = 0; i < m.filteredCount && m.filtered[i] >= 0; ++i) {
        const MonitorBssEntry& e = m.live.entries[m.filtered[i]];
        // Address and name are shown just for stations of the network the card is on. Others get
        // the x placeholder and an empty name, and ParseAddressText refuses that placeholder if it
        // is copied into the edit.
        const bool own = CardStatus().currentSsid == e.ssid;
        char address[16] = "xxxxxxxxxxxx";
        if (own)
            std::snprintf(address, sizeof address, "%02X%02X%02X%02X%02X%02X", e.bssid[0],
                          e.bssid[1], e.bssid[2], e.bssid[3], e.bssid[4], e.bssid[5]);
        LVITEMA it{};
        it.mask = LVIF_TEXT | LVIF_PARAM;
        // Inserting at row 0 pushes earlier rows down, so the list ends up in reverse of the
        // filtered order. The row's name must therefore be set through the index the insertion
        // returned, not through i.
        it.iItem = 0;
        it.pszText = address;
        it.lParam = i + 1;
        const int item = static_cast<int>(
            ::SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it)));
        const std::string name = own ? BsNames().LookupBsName(e.bssid, unknown.c_str()) : "";
        LVITEMA sub{};
        sub.iSubItem = 1;
        sub.pszText = const_cast<char*>(name.c_str());
        ::SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(item),
                       reinterpret_cast<LPARAM>(&sub));
    }
}

// With no row selected the last remembered one is used again; before any selection m_remembered is
// -1 and nothing happens.
void Cmonatb::TakeListItem() {
    const int item = static_cast<int>(
        ::SendMessageA(List(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (item >= 0)
        m_remembered = item;
    if (m_remembered < 0)
        return;
    const std::string address = ItemText(List(), m_remembered, 0).substr(0, 12);
    std::string name = ItemText(List(), m_remembered, 1).substr(0, 32);
    // The "unknown" text is a display substitute. Emptying it keeps the add button from storing it
    // as the station's real name.
    if (name == ResString(IDS_UNKNOWN))
        name.clear();
    ::SetDlgItemTextA(m_hWnd, ADDRESS_EDIT, address.c_str());
    ::SetDlgItemTextA(m_hWnd, NAME_EDIT, name.c_str());
}

// Both buffers start zero-filled, so the bytes after a short name are zeros when the whole field
// is copied.
bool Cmonatb::AddToTable() {
    char address[13] = "", name[33] = "";
    ::GetDlgItemTextA(m_hWnd, ADDRESS_EDIT, address, sizeof address);
    ::GetDlgItemTextA(m_hWnd, NAME_EDIT, name, sizeof name);
    BsNameRecord record{};
    if (!ParseAddressText(address, record.address)) {
        ::MessageBeep(MB_ICONEXCLAMATION);
        return false;
    }
    // This reads one byte fewer than record.name holds, whatever the text length. If that field
    // grows beyond the 33-byte source buffer, the buffer must grow with it.
    std::memcpy(record.name, name, sizeof record.name - 1);
    record.name[sizeof record.name - 1] = '\0';
    BsNames().SetBsRecord(record, 0);
    // Saved at once, so the name does not depend on the page being closed in an orderly way.
    BsNames().SaveBsNames();
    RefreshObservedAddresses();
    ::SetDlgItemTextA(m_hWnd, ADDRESS_EDIT, "");
    ::SetDlgItemTextA(m_hWnd, NAME_EDIT, "");
    return true;
}

BOOL Cmonatb::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(wParam)) {
    case ADD_BUTTON:
        AddToTable();
        return TRUE;
    case ID_HELP_COMMAND:
        ShowHelpTopic("CM_SMBSn.htm", 0x21320);
        return TRUE;
    default:
        return CPropertyPage::OnCommand(wParam, lParam);
    }
}

// 1036 is the list that List() returns; notifications from other controls and other codes go to
// the base class.
BOOL Cmonatb::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header != nullptr && header->idFrom == 1036 && header->code == NM_DBLCLK) {
        TakeListItem();
        return TRUE;
    }
    return CPropertyPage::OnNotify(wParam, lParam, pResult);
}
