// The site monitor's network list.
#include "monitor/monitor_select_page.h"

#include "core/card_status.h"
#include "core/help.h"
#include "core/oem_settings.h"
#include "monitor/site_monitor.h"

#include <commctrl.h>

#include <cstdio>
#include <string>

namespace {

constexpr int SCAN_BUTTON = 1122;
constexpr int ID_HELP_COMMAND = 57670;

// The row travels in wParam and the message always sets text, so only the sub-item and the pointer
// are filled in; the cast drops const because the structure has no const text member, and the
// control only reads the string.
void SetItemText(HWND list, int item, int column, const char* text) {
    LVITEMA it{};
    it.iSubItem = column;
    it.pszText = const_cast<char*>(text);
    ::SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(item),
                   reinterpret_cast<LPARAM>(&it));
}

} // namespace

// titles and widths are parallel arrays and must each hold at least count values; inserting at
// index i keeps the columns in array order and ties column i to sub-item i.
void InsertReportColumns(HWND list, const UINT* titles, const int* widths, int count) {
    for (int i = 0; i < count; ++i) {
        // The string has to outlive the send below, which is synchronous, so a local for each
        // column is enough.
        const std::string title = ResString(titles[i]);
        LVCOLUMNA c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
        c.fmt = LVCFMT_LEFT;
        c.pszText = const_cast<char*>(title.c_str());
        c.cx = widths[i];
        c.iSubItem = i;
        ::SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(i),
                       reinterpret_cast<LPARAM>(&c));
    }
}

Cmondet::Cmondet(MonitorSelectionHost* sheet) : CPropertyPage(150), m_sheet(sheet) {}

// The base call comes first and the columns follow, since List() finds the control by its id
// inside m_hWnd.
BOOL Cmondet::OnInitDialog() {
    const BOOL result = CPropertyPage::OnInitDialog();
    const UINT titles[4] = {IDS_COLUMN_NETWORKS, IDS_COLUMN_NETWORK_KIND, IDS_COLUMN_STATION_COUNT,
                            IDS_COLUMN_CHANNELS};
    // Widths pair with the titles by position, and RefreshNetworkList fills the same order: name
    // in sub-item 0, then kind 1, station count 2 and channels 3.
    const int widths[4] = {200, 80, 70, 120};
    InsertReportColumns(List(), titles, widths, 4);
    return result;
}

BOOL Cmondet::OnSetActive() {
    ::SetWindowPos(m_hWnd, nullptr, 12, 65, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // RefreshNetworkList clears this flag after one rebuild, so without setting it here the page
    // would come back with the rows of its last visit.
    m_updateNeeded = true;
    return CPropertyPage::OnSetActive();
}

// Returns the row's present position, found by a linear search on the item data; the result is
// good only until the list is rebuilt or reordered. The value -1 finds nothing, because rows carry
// table indexes from 0 up.
int Cmondet::FindItemByData(LPARAM data) const {
    const int count = static_cast<int>(::SendMessageA(List(), LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        LVITEMA it{};
        // Without this mask the control would not fill in lParam, and its initial 0 would pass for
        // table entry 0.
        it.mask = LVIF_PARAM;
        it.iItem = i;
        ::SendMessageA(List(), LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
        if (it.lParam == data)
            return i;
    }
    return -1;
}

// When the remembered network has no row, the list's selection is left untouched.
void Cmondet::SelectRemembered() {
    const int item = FindItemByData(m_selectedData);
    if (item < 0)
        return;
    LVITEMA it{};
    it.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    it.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageA(List(), LVM_SETITEMSTATE, static_cast<WPARAM>(item),
                   reinterpret_cast<LPARAM>(&it));
}

// Works in two passes: the used table entries are first gathered into one group per SSID, then
// each group becomes a row. It does nothing unless m_updateNeeded is set, so the timer can call it
// on every tick without rebuilding the list.
void Cmondet::RefreshNetworkList() {
    if (!m_updateNeeded || m_hWnd == nullptr)
        return;
    m_updateNeeded = false;
    HWND list = List();
    ::SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
    // first is the table index of the network's first used entry and becomes the row's item data;
    // bit n of mask stands for channel n.
    struct Group {
        int first;
        int count;
        unsigned mask;
    };
    // In the worst case each entry has an SSID of its own, so one group per entry is always enough
    // room.
    Group groups[MONITOR_ENTRIES];
    int groupCount = 0;
    const MonitorTable& table = Monitor().live;
    for (int i = 0; i < MONITOR_ENTRIES; ++i) {
        const MonitorBssEntry& e = table.entries[i];
        // The address decides, not the SSID: ClearMonitorEntry leaves the old SSID in a freed
        // entry, which would otherwise show up as a network.
        if (!MonitorEntryUsed(e))
            continue;
        // A channel outside 1..14 is no bit of the mask (and no shift past its width).
        const unsigned bit = ShowableChannel(e.channel) ? 1u << e.channel : 0u;
        // Finds the group by comparing SSID text. Entries 0, 1, 2 with SSIDs A, B, A on channels
        // 1, 6, 11 give A {first 0, count 2, mask 0x802} and B {first 1, count 1, mask 0x40}.
        int g = 0;
        while (g < groupCount && std::string(table.entries[groups[g].first].ssid) != e.ssid)
            ++g;
        if (g == groupCount)
            groups[groupCount++] = {i, 1, bit};
        else {
            ++groups[g].count;
            groups[g].mask |= bit;
        }
    }
    const CardStatusRecord& card = CardStatus();
    // The network the user chose stays chosen across refreshes and page changes; the own
    // network is taken only when nothing is chosen yet (or the chosen network has gone).
    bool chosen = false;
    for (int g = 0; g < groupCount; ++g)
        chosen = chosen || groups[g].first == m_selectedData;
    bool selected = false;
    for (int g = 0; g < groupCount; ++g) {
        const MonitorBssEntry& e = table.entries[groups[g].first];
        // An empty SSID never counts as the own network, even while the card's current SSID is
        // empty too.
        const bool own = e.ssid[0] != '\0' && card.currentSsid == e.ssid;
        const std::string text = own ? std::string(e.ssid) : ResString(IDS_OTHER_NETWORKS);
        LVITEMA it{};
        it.mask = LVIF_TEXT | LVIF_PARAM;
        it.iItem = 0;
        it.pszText = const_cast<char*>(text.c_str());
        it.lParam = groups[g].first;
        // The returned position is used for the other columns, because a sorting list may place
        // the row elsewhere than at 0.
        const int item = static_cast<int>(
            ::SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it)));
        if (own && !chosen && !selected) {
            // The selection must come before the header update, which reads the selected SSID back
            // from Monitor().
            SelectMonitorNetwork(groups[g].first);
            if (m_sheet != nullptr)
                m_sheet->UpdateMonitorHeader();
            m_selectedData = groups[g].first;
            selected = true;
        }
        char count[16] = "";
        std::string kind;
        if ((e.capability & CAP_INFRASTRUCTURE) != 0) {
            kind = ResString(IDS_INFRASTRUCTURE);
            std::snprintf(count, sizeof count, "%d", groups[g].count);
        }
        std::string countText = count;
        // Tested after the infrastructure bit, so peer-to-peer wins if both are set; with neither
        // bit, kind and count stay blank.
        if ((e.capability & CAP_PEER_TO_PEER) != 0) {
            kind = ResString(IDS_PEER_TO_PEER);
            countText = ResString(IDS_NOT_APPLICABLE);
        }
        SetItemText(list, item, 1, kind.c_str());
        SetItemText(list, item, 2, countText.c_str());
        std::string channels;
        for (int ch = 1; ch <= 14; ++ch) {
            // Walking upwards lists the channels in ascending order: mask 0x802 becomes "1,11".
            if ((groups[g].mask & (1u << ch)) == 0)
                continue;
            if (!channels.empty())
                channels += ',';
            channels += std::to_string(ch);
        }
        SetItemText(list, item, 3, channels.c_str());
    }
    ::EnableWindow(::GetDlgItem(m_hWnd, SCAN_BUTTON), TRUE);
    if (groupCount == 0) {
        SelectMonitorNetwork(-1);
        return;
    }
    SelectRemembered();
    // The keyboard focus waits for FocusStep, which the sheet calls before the refresh in its
    // tick, so it moves one tick after the rebuild.
    m_focusPending = true;
}

void Cmondet::FocusStep() {
    if (!m_focusPending || m_hWnd == nullptr)
        return;
    SelectRemembered();
    ::SetFocus(List());
    m_focusPending = false;
}

// Returning FALSE keeps this page in front. That happens with no row selected, with item data
// outside the table, and for a peer-to-peer network.
BOOL Cmondet::OnKillActive() {
    const int item = static_cast<int>(
        ::SendMessageA(List(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (item < 0)
        return FALSE;
    LVITEMA it{};
    it.mask = LVIF_PARAM;
    it.iItem = item;
    ::SendMessageA(List(), LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
    const int index = static_cast<int>(it.lParam);
    // The index must be checked before it is used on the live table below.
    if (index < 0 || index >= MONITOR_ENTRIES)
        return FALSE;
    SelectMonitorNetwork(index);
    if (m_sheet != nullptr)
        m_sheet->UpdateMonitorHeader();
    // Stored ahead of the peer-to-peer test, so the network stays selected, and the header shows
    // it, even when leaving the page is refused.
    m_selectedData = it.lParam;
    if ((Monitor().live.entries[index].capability & CAP_PEER_TO_PEER) != 0) {
        ::MessageBoxA(m_hWnd, ResString(IDS_MONITOR_NO_PEER_TO_PEER).c_str(),
                      ResString(IDS_WARNING).c_str(), MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    return CPropertyPage::OnKillActive();
}

BOOL Cmondet::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(wParam)) {
    case SCAN_BUTTON:
        ::EnableWindow(::GetDlgItem(m_hWnd, SCAN_BUTTON), FALSE);
        // This only raises a flag; the table itself is emptied when the next scan result arrives
        // in TakeScanResult.
        RequestMonitorReset();
        // Forgetting the choice lets the next rebuild pick the own network again, if it is in the
        // table.
        m_selectedData = -1;
        m_updateNeeded = true;
        return TRUE;
    case ID_HELP_COMMAND:
        ShowHelpTopic("CM_SMsn.htm", 0x21310);
        return TRUE;
    default:
        return CPropertyPage::OnCommand(wParam, lParam);
    }
}

BOOL Cmondet::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header != nullptr && header->idFrom == 1093) {
        // The click adopts no network itself; OnKillActive reads the highlighted row when the page
        // is left.
        if ((header->code == NM_CLICK || header->code == NM_DBLCLK) && m_sheet != nullptr) {
            m_sheet->ShowResultsPage();
            return TRUE;
        }
        if (header->code == NM_SETFOCUS)
            SelectRemembered();
    }
    return CPropertyPage::OnNotify(wParam, lParam, pResult);
}

// The page has nothing of its own to store; the button is passed on to the callback, which the
// sheet sets to start or stop logging.
BOOL Cmondet::OnApply() {
    if (onApply != nullptr)
        onApply(applyContext);
    return FALSE;
}
