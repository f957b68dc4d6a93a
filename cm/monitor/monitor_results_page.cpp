// The site monitor's results grid.
#include "monitor/monitor_results_page.h"

#include "core/bs_names.h"
#include "core/card_status.h"
#include "core/help.h"
#include "core/oem_settings.h"
#include "core/registry_settings.h"
#include "core/text_functions.h"

#include "qxui/app.h"

#include <cstdio>
#include <cstring>

namespace {

// Shows the monitored stations in a grid of static cells whose columns the user picks with a row
// of combo boxes. The combos hold the choice: LayoutMonitorColumns reads them into m_kinds, closes
// gaps and places the columns, and RefreshMonitorResults then filters the shown table and fills
// the visible rows from m_topRow on. Freezing swaps the live table for a private copy, while
// sorting works on whichever of the two is in use. The column kinds are read from the registry at
// construction and written back when the window is destroyed.
constexpr int FIRST_COMBO = 1044;
constexpr int SCROLL = 1024;
constexpr int SORT_BUTTON = 1041;
constexpr int RESET_BUTTON = 1042;
constexpr int FREEZE_BUTTON = 1058;
constexpr int LEARNED_NOTE = 1220;
constexpr int ID_HELP_COMMAND = 57670;
// These spellings are the registry value names that the constructor reads and SaveKinds writes, so
// changing one abandons the choice already stored under it.
constexpr const char* COLUMN_VALUES[MONITOR_COLUMNS] = {"Colomn1", "Colomn2", "Colomn3", "Colomn4",
                                                        "Colomn5", "Colomn6", "Colomn7"};

// Levels are limited to 47 at the bottom and 139 at the top, then shifted by 149. Level 30 counts
// as 47 and gives -102, 100 gives -49, and 139 or more gives -10.
int LevelDbm(unsigned level) {
    if (level > 138)
        return -10;
    return static_cast<int>(level < 47 ? 47 : level) - 149;
}

} // namespace

Cmontst::Cmontst() : CPropertyPage(151) {
    const char* key = Oem().registryKey.c_str();
    // Each kind as stored, its default when it cannot be read; one past the last kind (all ones
    // among them) switches the column off.
    for (int i = 0; i < MONITOR_COLUMNS; ++i) {
        // The member's initial value is passed in as the default, which stays when the registry
        // has no value to give.
        DWORD kind = static_cast<DWORD>(m_kinds[i]);
        RegReadDword(key, COLUMN_VALUES[i], &kind);
        // The kind later indexes m_labels and m_widths, so a stored number beyond the last kind
        // must not get through.
        m_kinds[i] = kind > 9 ? 0 : static_cast<int>(kind);
    }
    // Gives the frozen table a valid empty state before the first freeze fills it.
    InitMonitorTable(m_frozenTable);
}

// The order matters: the combos need their labels and stored selections before
// LayoutMonitorColumns reads them back, and the cells must exist before it moves them.
BOOL Cmontst::OnInitDialog() {
    const BOOL result = CPropertyPage::OnInitDialog();
    const std::string snr = ResString(IDS_SNR), signal = ResString(IDS_SIGNAL),
                      noise = ResString(IDS_NOISE);
    std::string db = "(", dbm = "(";
    db += ResString(IDS_DB) + ")";
    dbm += ResString(IDS_DBM) + ")";
    // The position in this array is the kind, and also the combo index, so the order must agree
    // with the kinds FillMonitorCell switches on. The combos must keep insertion order for the
    // same reason. The plain SNR, signal and noise labels name the bars; those with a unit name
    // the numbers.
    const std::string labels[MONITOR_KINDS] = {ResString(IDS_OFF),
                                               ResString(IDS_MAC_ADDRESS),
                                               ResString(IDS_BS_NAME),
                                               snr,
                                               signal,
                                               noise,
                                               snr + db,
                                               signal + dbm,
                                               noise + dbm,
                                               ResString(IDS_CHANNEL)};
    for (int k = 0; k < MONITOR_KINDS; ++k)
        m_labels[k] = labels[k];
    char caption[64] = "";
    ::GetDlgItemTextA(m_hWnd, SORT_BUTTON, caption, sizeof caption);
    // The bare caption is kept because LayoutMonitorColumns rebuilds the button text from it each
    // time. Reading the button again later would pile up column names.
    m_sortCaption = caption;
    for (int i = 0; i < MONITOR_COLUMNS; ++i) {
        HWND combo = ::GetDlgItem(m_hWnd, FIRST_COMBO + i);
        for (const std::string& label : m_labels)
            ::SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label.c_str()));
        ::SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(m_kinds[i]), 0);
    }
    const HFONT font = reinterpret_cast<HFONT>(::SendMessageA(m_hWnd, WM_GETFONT, 0, 0));
    for (int c = 0; c < MONITOR_COLUMNS; ++c) {
        for (int r = 0; r < MONITOR_ROWS; ++r) {
            // Cells are created without WS_VISIBLE and with a dummy size. LayoutMonitorColumns
            // gives them their place and FillMonitorCell shows them once there is something to
            // show. The id 3000 + c * MONITOR_ROWS + r is different for each cell.
            m_cells[c][r] = ::CreateWindowExA(
                WS_EX_STATICEDGE, "STATIC", "", WS_CHILD | SS_LEFT, 0, 0, 10, 10, m_hWnd,
                reinterpret_cast<HMENU>(static_cast<INT_PTR>(3000 + c * MONITOR_ROWS + r)),
                QxGetResourceHandle(), nullptr);
            if (font != nullptr)
                ::SendMessageA(m_cells[c][r], WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        }
    }
    m_topRow = 0;
    ::SetScrollRange(::GetDlgItem(m_hWnd, SCROLL), SB_CTL, 0, MONITOR_ROWS, FALSE);
    ::SetScrollPos(::GetDlgItem(m_hWnd, SCROLL), SB_CTL, 0, FALSE);
    ::ShowWindow(::GetDlgItem(m_hWnd, SCROLL), SW_HIDE);
    LayoutMonitorColumns();
    RefreshMonitorResults();
    return result;
}

BOOL Cmontst::OnSetActive() {
    const BOOL result = CPropertyPage::OnSetActive();
    ::SetWindowPos(m_hWnd, nullptr, 12, 65, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    return result;
}

// Goes through the combo because LayoutMonitorColumns takes its kinds from there; setting m_kinds
// alone would be overwritten. If an earlier position is off, the kind moves forward into it.
void Cmontst::SetKind(int position, int kind) {
    ::SendDlgItemMessageA(m_hWnd, FIRST_COMBO + position, CB_SETCURSEL, static_cast<WPARAM>(kind),
                          0);
    LayoutMonitorColumns();
}

// Places the columns for the current combo selections. It positions the cells of used columns
// without showing them or changing their content; that is left to the next RefreshMonitorResults.
void Cmontst::LayoutMonitorColumns() {
    for (int i = 0; i < MONITOR_COLUMNS; ++i) {
        const LRESULT sel = ::SendDlgItemMessageA(m_hWnd, FIRST_COMBO + i, CB_GETCURSEL, 0, 0);
        // A combo without a selection reports a negative index, which counts as switched off.
        m_kinds[i] = sel >= 0 && sel < MONITOR_KINDS ? static_cast<int>(sel) : 0;
    }
    // Switched-off positions are closed up from behind.
    for (int i = 0; i < MONITOR_COLUMNS - 1; ++i) {
        // Each empty position takes the nearest used kind behind it, so the order is kept: 4, 0,
        // 0, 6 becomes 4, 6, 0, 0.
        if (m_kinds[i] != 0)
            continue;
        for (int j = i + 1; j < MONITOR_COLUMNS; ++j) {
            if (m_kinds[j] != 0) {
                m_kinds[i] = m_kinds[j];
                m_kinds[j] = 0;
                break;
            }
        }
    }
    // The combos follow the closed-up kinds. Setting a selection by message sends no
    // CBN_SELCHANGE, so this does not call the layout again.
    for (int i = 0; i < MONITOR_COLUMNS; ++i)
        ::SendDlgItemMessageA(m_hWnd, FIRST_COMBO + i, CB_SETCURSEL,
                              static_cast<WPARAM>(m_kinds[i]), 0);
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    int x = 5;
    bool firstOff = true;
    for (int i = 0; i < MONITOR_COLUMNS; ++i) {
        HWND combo = ::GetDlgItem(m_hWnd, FIRST_COMBO + i);
        const int kind = m_kinds[i];
        const int width = m_widths[kind];
        // A column needs its width plus a gap of 10 and must end 10 before the right edge. With a
        // client width of 400 and columns 100 wide, x runs 5, 115, 225; the fourth at 335 would
        // need 445, more than 390, and does not fit.
        const bool fits = x + width + 10 <= client.right - 10;
        if (kind > 0 && fits) {
            ::SetWindowPos(combo, nullptr, x, 5, width, 300, SWP_NOZORDER);
            ::ShowWindow(combo, SW_SHOW);
            for (int r = 0; r < MONITOR_ROWS; ++r)
                ::SetWindowPos(m_cells[i][r], nullptr, x, 30 + 25 * r, width, 15, SWP_NOZORDER);
            x += width + 10;
            continue;
        }
        if (kind > 0) {
            // Cleared before the message box opens, because its message loop can run other
            // handlers of this page, and those should already see the column as off.
            m_kinds[i] = 0;
            ::SendMessageA(combo, CB_SETCURSEL, 0, 0);
            ::ShowWindow(combo, SW_HIDE);
            ::MessageBoxA(m_hWnd, ResString(IDS_ITEM_OFF_SCREEN).c_str(), Oem().title.c_str(),
                          MB_OK);
        } else if (firstOff && fits) {
            ::SetWindowPos(combo, nullptr, x, 5, width, 300, SWP_NOZORDER);
            ::ShowWindow(combo, SW_SHOW);
            firstOff = false;
        } else {
            firstOff = false;
            ::ShowWindow(combo, SW_HIDE);
        }
        for (int r = 0; r < MONITOR_ROWS; ++r)
            ::ShowWindow(m_cells[i][r], SW_HIDE);
    }
    // The leftmost column is the sort key, so the button names it, and the caption changes with
    // the layout.
    const std::string caption = m_sortCaption + " " + m_labels[m_kinds[0]];
    ::SetDlgItemTextA(m_hWnd, SORT_BUTTON, caption.c_str());
}

// Reorders the table itself. The grid shows the new order at the next RefreshMonitorResults, which
// filters the table again.
void Cmontst::Sort() {
    SortMonitorTable(m_kinds[0], m_frozen ? m_frozenTable : Monitor().live);
}

void Cmontst::ToggleFreeze() {
    if (!m_frozen) {
        // A full copy, so later changes to the live table do not reach the frozen view. The list
        // links are indices, not pointers, and stay valid inside the copy.
        m_frozenTable = Monitor().live;
        m_frozen = true;
        ::SetDlgItemTextA(m_hWnd, FREEZE_BUTTON, ResString(IDS_UNFREEZE).c_str());
    } else {
        m_frozen = false;
        ::SetDlgItemTextA(m_hWnd, FREEZE_BUTTON, ResString(IDS_FREEZE).c_str());
    }
}

// Moves m_topRow and the thumb; the cells follow at the next refresh. Page and end codes leave the
// position as it is.
void Cmontst::Scroll(int code, int position) {
    const int count = Monitor().filteredCount;
    switch (code) {
    case SB_LINEUP:
        if (m_topRow >= 1)
            --m_topRow;
        break;
    case SB_LINEDOWN:
        if (m_topRow < count - MONITOR_ROWS)
            ++m_topRow;
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        // With fewer stations than rows this goes negative; the check after the switch brings it
        // back to 0.
        m_topRow = position < count - MONITOR_ROWS ? position : count - MONITOR_ROWS;
        break;
    default:
        break;
    }
    if (m_topRow < 0)
        m_topRow = 0;
    ::SetScrollPos(::GetDlgItem(m_hWnd, SCROLL), SB_CTL, m_topRow, TRUE);
}

void Cmontst::RefreshMonitorResults() {
    // Without a window there are no controls to fill.
    if (m_hWnd == nullptr)
        return;
    const MonitorTable& table = ShownTable();
    // The filtered indices refer to the table passed here, so the entries below must be taken from
    // that same table.
    FilterMonitorTable(table);
    const MonitorState& m = Monitor();
    const int count = m.filteredCount;
    HWND scroll = ::GetDlgItem(m_hWnd, SCROLL);
    if (count > MONITOR_ROWS) {
        ::SetScrollRange(scroll, SB_CTL, 0, count - MONITOR_ROWS, FALSE);
        ::ShowWindow(scroll, SW_SHOW);
    } else {
        ::ShowWindow(scroll, SW_HIDE);
        m_topRow = 0;
    }
    // A list that shrank while scrolled: the top row comes back so the last rows stay filled.
    if (m_topRow > count - MONITOR_ROWS)
        m_topRow = count - MONITOR_ROWS > 0 ? count - MONITOR_ROWS : 0;
    ::SetScrollPos(scroll, SB_CTL, m_topRow, TRUE);
    // Reset before the cells are filled: FillMonitorCell sets it when a name it displays starts
    // with '*', and the note below is shown or hidden accordingly.
    m_learnedName = false;
    for (int r = 0; r < MONITOR_ROWS; ++r) {
        const int at = m_topRow + r;
        // Rows past the last station get -1 and so no entry, which makes FillMonitorCell hide
        // their cells.
        const int index = at < count ? m.filtered[at] : -1;
        const MonitorBssEntry* entry =
            index >= 0 && index < MONITOR_ENTRIES ? &table.entries[index] : nullptr;
        for (int c = 0; c < MONITOR_COLUMNS; ++c)
            FillMonitorCell(c, r, m_kinds[c], entry);
    }
    ::ShowWindow(::GetDlgItem(m_hWnd, LEARNED_NOTE), m_learnedName ? SW_SHOW : SW_HIDE);
}

// A missing entry or one without a display name is treated as a switched-off column, so the cell
// is hidden before the entry is read any further.
void Cmontst::FillMonitorCell(int column, int row, int kind, const MonitorBssEntry* entry) {
    HWND cell = m_cells[column][row];
    if (entry == nullptr || entry->displayName[0] == '\0')
        kind = 0;
    if (kind == 0) {
        ::ShowWindow(cell, SW_HIDE);
        return;
    }
    ::ShowWindow(cell, SW_SHOW);
    // When a cell changes its kind, the old content is erased and repainted at once, so that no
    // part of a former bar stays behind the new text or bar.
    if (m_cellKinds[column][row] != kind) {
        m_cellKinds[column][row] = kind;
        ::SetWindowTextA(cell, "");
        ::InvalidateRect(cell, nullptr, TRUE);
        ::UpdateWindow(cell);
    }
    const CardStatusRecord& card = CardStatus();
    const int snr = MonitorEntrySnr(*entry);
    // Set before SnrClass is asked for the bar's colour, with the card's current thresholds.
    SetSnrThresholds(card.scaleThresholds[0], card.scaleThresholds[1]);
    char text[48] = "";
    switch (kind) {
    case SORT_BSSID:
        // As on the names page, the real address appears just for stations of the network the card
        // is on.
        if (card.currentSsid == entry->ssid)
            std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", entry->bssid[0],
                          entry->bssid[1], entry->bssid[2], entry->bssid[3], entry->bssid[4],
                          entry->bssid[5]);
        else
            std::strcpy(text, "xxxxxxxxxxxx");
        break;
    case SORT_NAME: {
        const std::string name =
            BsNames().LookupBsName(entry->bssid, ResString(IDS_UNKNOWN).c_str());
        if (!name.empty() && name[0] == '*')
            m_learnedName = true;
        std::snprintf(text, sizeof text, "%s", name.c_str());
        break;
    }
    case SORT_SNR_BAR:
        ::SetWindowTextA(cell, "");
        // An SNR of 48 or more fills the bar; the colour is still chosen from the uncapped value.
        DrawLevelBar(cell, snr < 48 ? snr : 48, 48, ClassColour(SnrClass(snr)), 1);
        return;
    case SORT_SIGNAL_BAR:
    case SORT_NOISE_BAR: {
        const int level = (kind == SORT_SIGNAL_BAR ? entry->signal : entry->noise) & 0xFF;
        // Maps levels 47 to 102 onto the bar's 0 to 55: level 80 gives 33, 40 gives 0 and 120
        // gives 55. The bar thus tops out at a lower level than the dBm number does.
        const int value = level - 47 < 0 ? 0 : level - 47 > 55 ? 55 : level - 47;
        ::SetWindowTextA(cell, "");
        DrawLevelBar(cell, value, 55, 0, 1);
        return;
    }
    case SORT_SNR:
        std::snprintf(text, sizeof text, "%d", snr);
        break;
    case SORT_SIGNAL_DBM:
        std::snprintf(text, sizeof text, "%d", LevelDbm(entry->signal));
        break;
    case SORT_NOISE_DBM:
        std::snprintf(text, sizeof text, "%d", LevelDbm(entry->noise));
        break;
    // The remaining kind is the channel. Off never gets here, having returned above.
    default:
        std::snprintf(text, sizeof text, "%d", entry->channel);
        break;
    }
    SetWindowTextIfChanged(cell, text);
}

// Stores the kinds as last laid out: gaps are closed, and a column dropped for lack of room is
// stored as off.
void Cmontst::SaveKinds() {
    for (int i = 0; i < MONITOR_COLUMNS; ++i)
        RegWriteDword(Oem().registryKey.c_str(), COLUMN_VALUES[i], static_cast<DWORD>(m_kinds[i]));
}

// The work is left to the callback, if one is set; the answer is FALSE either way.
BOOL Cmontst::OnApply() {
    if (onApply != nullptr)
        onApply(applyContext);
    return FALSE;
}

BOOL Cmontst::OnCommand(WPARAM wParam, LPARAM lParam) {
    const int id = LOWORD(wParam);
    if (id >= FIRST_COMBO && id < FIRST_COMBO + MONITOR_COLUMNS &&
        HIWORD(wParam) == CBN_SELCHANGE) {
        // Which combo changed does not matter, as the layout reads all of them again.
        LayoutMonitorColumns();
        return TRUE;
    }
    switch (id) {
    case SORT_BUTTON:
        Sort();
        return TRUE;
    case RESET_BUTTON:
        RequestMonitorReset();
        return TRUE;
    case FREEZE_BUTTON:
        ToggleFreeze();
        return TRUE;
    case ID_HELP_COMMAND:
        ShowHelpTopic("CM_SMr.htm", 0x21300);
        return TRUE;
    default:
        return CPropertyPage::OnCommand(wParam, lParam);
    }
}

LRESULT Cmontst::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_VSCROLL) {
        // The thumb position arrives as the high 16 bits; the cast keeps its sign, so a negative
        // one is limited to 0 by Scroll instead of turning into a large number.
        Scroll(LOWORD(wParam), static_cast<short>(HIWORD(wParam)));
        return 0;
    }
    // The kinds are saved before the base class handles the message, and the message is still
    // passed on.
    if (message == WM_DESTROY)
        SaveKinds();
    return CPropertyPage::WindowProc(message, wParam, lParam);
}
