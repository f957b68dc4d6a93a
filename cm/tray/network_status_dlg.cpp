// The network status window.
#include "tray/network_status_dlg.h"

#include "core/api_binding.h"
#include "tray/applet_call.h"
#include "core/card_status.h"
#include "diag/diag_engine.h"
#include "core/help.h"
#include "link/link_sheet.h"
#include "diag/diagnostics_sheet.h"
#include "monitor/monitor_sheet.h"
#include "core/oem_settings.h"
#include "core/registry_settings.h"
#include "resource.h"

#include "qxui/app.h"

#include <cstring>

namespace {

// Shows the card status record in a modeless window, as text, animation and signal icon, with
// menus and a profile list whose commands go on to the tray window, registered here as owner. Open
// creates the window, and OnInitDialog resets the caches and fills the controls. RefreshStatus
// then compares the record with those caches and updates what differs, while each menu is also
// brought up to date as it opens. Closing means destroying the window: WM_DESTROY saves the
// position and marks the window closed in the shared record. The C++ object outlives its windows,
// so anything belonging to one window must be reset at the next opening.
StatusWindowOwner* g_owner = nullptr;

constexpr int OS_WINDOWS_XP = 32;
constexpr int STATUS_ICON_FIRST = 3001;
constexpr int BIG_ICON_SIZE = 32;
// Bounds the loop that empties the profile popup, so it ends even if a deletion fails.
constexpr int PROFILE_POPUP_LIMIT = 100;
// The first id past the profile commands, so range checks use "less than".
constexpr UINT PROFILE_COMMAND_END = 33000;

struct HelpEntry {
    int code;
    const char* topic;
    DWORD context;
};
// Code 17 has no row and, like any unknown code, gets an empty topic with context 0x21000. Several
// codes share a page and differ in the context.
constexpr HelpEntry HELP_TOPICS[] = {
    {0, "CM_STnod.htm", 0x21001},  {1, "ER-diu.htm", 0x21002},    {2, "ER_mmdt.htm", 0x21005},
    {3, "CM_STnoc.htm", 0x21013},  {4, "ER_intHW.htm", 0x21011},  {5, "ER_mmc.htm", 0x21008},
    {6, "ER_mmc.htm", 0x21009},    {7, "ER_intnFW.htm", 0x21012}, {8, "ER_mmc.htm", 0x21010},
    {9, "ER_mmc.htm", 0x21030},    {10, "ER_mmc.htm", 0x21031},   {11, "ER_mmc.htm", 0x21030},
    {12, "ER_mmc.htm", 0x21006},   {13, "ER_mmc.htm", 0x21007},   {14, "CM_STcdi.htm", 0x21015},
    {15, "ER_nohlp.htm", 0x21014}, {16, "CM_STrcn.htm", 0x21016}, {18, "CM_STcbs.htm", 0x21017},
    {19, "CM_STcdi.htm", 0x21018}, {20, "CM_STcsr.htm", 0x21019}, {21, "CM_STcpr.htm", 0x21020},
    {22, "CM_Strco.htm", 0x21021}, {23, "CM_STrcm.htm", 0x21022}, {24, "CM_STrcm.htm", 0x21023},
    {25, "CM_STrcg.htm", 0x21024}, {26, "CM_Strce.htm", 0x21025},
};

HICON ResourceIcon(int id) {
    return ::LoadIconA(QxGetResourceHandle(), MAKEINTRESOURCEA(id));
}

// Levels 4 and 5 share icon 3005, so higher levels move down by one: 3 gives 3004, 6 gives 3006.
// RefreshStatus asks for levels from 4 up.
int BigIconOf(int level) {
    if (level <= 3)
        return STATUS_ICON_FIRST + level;
    if (level <= 5)
        return 3005;
    return STATUS_ICON_FIRST + level - 1;
}

bool WindowsXp() {
    return CardStatus().osType == OS_WINDOWS_XP;
}

// The tray's real profiles (its list holds one placeholder without a command when there are
// none).
int TrayProfileCount() {
    StatusWindowOwner* tray = g_owner;
    if (tray == nullptr)
        return 0;
    int count = 0;
    for (const ProfileEntry& p : tray->Profiles())
        count += p.commandId != 0;
    return count;
}

int TrayActiveProfile() {
    StatusWindowOwner* tray = g_owner;
    return tray != nullptr ? tray->ActiveProfile() : 0;
}

} // namespace

// The pointer is kept, not owned. Null is allowed and every use checks for it, so an owner that
// goes away must be taken out here first.
void SetStatusWindowOwner(StatusWindowOwner* owner) {
    g_owner = owner;
}

// One object for the whole program, made at first use. Windows come and go inside it, one at a
// time.
CNetworkStatusDlg& StatusWindow() {
    static CNetworkStatusDlg window;
    return window;
}

CNetworkStatusDlg* OpenStatusWindowOrNull() {
    CNetworkStatusDlg& w = StatusWindow();
    return w.IsOpen() ? &w : nullptr;
}

CNetworkStatusDlg::CNetworkStatusDlg() : CDialog(IDD_NETWORK_STATUS) {}

// Destroying the window here, while the object is still a CNetworkStatusDlg, lets WM_DESTROY reach
// this class's WindowProc and save the position.
CNetworkStatusDlg::~CNetworkStatusDlg() {
    if (m_hWnd != nullptr)
        DestroyWindow();
}

// When the window is already open it is brought to the front, and the adapter name passed in is
// not taken over.
void CNetworkStatusDlg::Open(const std::string& adapterName) {
    if (IsOpen()) {
        ::SetForegroundWindow(m_hWnd);
        return;
    }
    // Set before Create, which runs OnInitDialog before it returns.
    m_adapterName = adapterName;
    Create(IDD_NETWORK_STATUS, nullptr);
    if (m_hWnd != nullptr)
        ::ShowWindow(m_hWnd, SW_SHOW);
}

BOOL CNetworkStatusDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CardStatusRecord& card = CardStatus();
    // Tells the tray's tick that the window is open, so that it also asks the base station for its
    // name. WM_DESTROY sets it back.
    card.statusWindowClosed = false;
    // Every cache starts afresh with the window: the last window's values say nothing of this
    // one's controls and menu.
    m_shownText.clear();
    // -1 matches no real state, so the first RefreshStatus finds a difference and brings the File
    // and Advanced menus up to date.
    m_iconLevel = m_linkAllowed = m_monitorAllowed = m_activeProfile = m_radio = -1;
    m_dropped = m_applyOnClose = m_revertOnClose = false;
    // The old handle belonged to the last window's menu. UpdateActionsMenu takes the new one when
    // it first finds the menu.
    m_profilePopup = nullptr;
    m_profilePopupText.clear();
    m_profilePopupKept = false;
    m_rectKept = false;
    ::SetWindowTextA(m_hWnd, (Oem().brand + " " + Oem().title).c_str());

    // The saved position, signed, as it is stored, even partly off the screen; a window that
    // would lie wholly outside the work area (saved on a larger screen) is brought onto it, so
    // that it never opens where nobody can see it.
    const char* key = Oem().registryKey.c_str();
    // The cast brings back positions left of or above the main screen: a stored 0xFFFFFFF6 is read
    // as -10.
    int x = static_cast<int>(RegReadDwordOr(key, "Pos_x", 0));
    int y = static_cast<int>(RegReadDwordOr(key, "Pos_y", 0));
    RECT work{}, rect{};
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    ::GetWindowRect(m_hWnd, &rect);
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    // In 64 bits: a stored position near the largest number would overflow with the size.
    const long long right = static_cast<long long>(x) + width;
    const long long bottom = static_cast<long long>(y) + height;
    // True when no part of the window overlaps the work area. A window 400 wide saved at x = 1500
    // moves to 624 on a work area 1024 wide. Both axes are then fitted, even if just one was
    // outside.
    if (!(x < work.right && right > work.left && y < work.bottom && bottom > work.top)) {
        if (x > work.right - width)
            x = work.right - width;
        if (y > work.bottom - height)
            y = work.bottom - height;
        // Left and top come after right and bottom, so a window larger than the work area keeps
        // its upper left corner in view.
        if (x < work.left)
            x = work.left;
        if (y < work.top)
            y = work.top;
    }
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Called directly because no WM_MOVE comes if the window already stood at this place.
    KeepPosition();

    ::SendDlgItemMessageA(m_hWnd, STATUS_BIG_ICON, STM_SETICON,
                          reinterpret_cast<WPARAM>(ResourceIcon(3000)), 0);
    m_anim.Attach(m_hWnd, 1025, 1214, 1215, 2);

    HMENU menu = ::GetMenu(m_hWnd);
    const DWORD switches = Oem().switches;
    if (menu != nullptr) {
        // The menu bar is still as loaded here, so a position is enough. The titles TopMenu
        // searches by are read further down.
        HMENU advanced = ::GetSubMenu(menu, 2);
        if ((switches & OEM_NO_LINK_TEST) != 0)
            ::DeleteMenu(advanced, ID_STATUS_LINK_TEST, MF_BYCOMMAND);
        if ((switches & OEM_NO_SITE_MONITOR) != 0)
            ::DeleteMenu(advanced, ID_STATUS_SITE_MONITOR, MF_BYCOMMAND);
    }
    UpdateProfileArea(0);
    // Titles are read from a fresh copy of the menu resource and must be in place before
    // RefreshStatus, whose menu updates find their menus by them.
    HMENU fresh = ::LoadMenuA(QxGetResourceHandle(), MAKEINTRESOURCEA(IDR_STATUS_MENU));
    for (int i = 0; i < 4; ++i) {
        char text[128] = "";
        if (fresh != nullptr)
            ::GetMenuStringA(fresh, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
        m_menuTitles[i] = text;
    }
    if (fresh != nullptr)
        ::DestroyMenu(fresh);
    if (StatusWindowOwner* tray = g_owner)
        tray->BuildProfileList();
    // Also records the active profile, so that RefreshStatus below does not fill the list a second
    // time.
    FillProfileCombo(TrayProfileCount());
    RefreshStatus();
    return TRUE;
}

// Works on a copy, so longText keeps its placeholders for the next call. With SSID Oficina and
// channel 6, "%N (%C)" becomes "Oficina (6)".
std::string CNetworkStatusDlg::StatusText() {
    const CardStatusRecord& card = CardStatus();
    std::string text = card.longText;
    text = ReplaceAll(text, "%N", card.currentSsid);
    text = ReplaceAll(text, "%D", card.desiredSsid);
    text = ReplaceAll(text, "%Q", card.qualityText);
    text = ReplaceAll(text, "%A", card.baseStationName);
    text = ReplaceAll(text, "%C", std::to_string(card.currentChannel));
    text = ReplaceAll(text, "%E", card.encryptionText);
    return text;
}

void CNetworkStatusDlg::RefreshStatus() {
    if (m_hWnd == nullptr)
        return;
    const CardStatusRecord& card = CardStatus();
    const std::string text = StatusText();
    // Setting the same text again would redraw the control at every refresh and make it flicker.
    if (text != m_shownText) {
        m_shownText = text;
        ::SetDlgItemTextA(m_hWnd, STATUS_TEXT, text.c_str());
    }
    m_anim.Update(card.iconLevel, card.qualityLevel);
    HWND icon = ::GetDlgItem(m_hWnd, STATUS_BIG_ICON);
    HWND label = ::GetDlgItem(m_hWnd, STATUS_BIG_ICON_LABEL);
    // Hiding leaves m_iconLevel alone, since the control keeps its picture: going from level 6 to
    // 2 and back to 6 just shows it again.
    if (card.iconLevel < 4) {
        ::ShowWindow(icon, SW_HIDE);
        ::ShowWindow(label, SW_HIDE);
    } else {
        if (card.iconLevel != m_iconLevel) {
            m_iconLevel = card.iconLevel;
            ::SetWindowPos(icon, nullptr, 0, 0, BIG_ICON_SIZE, BIG_ICON_SIZE,
                           SWP_NOMOVE | SWP_NOZORDER);
            ::SendMessageA(icon, STM_SETICON,
                           reinterpret_cast<WPARAM>(ResourceIcon(BigIconOf(m_iconLevel))), 0);
            ::SetWindowPos(icon, nullptr, 0, 0, 37, 64, SWP_NOMOVE | SWP_NOZORDER);
            ::InvalidateRect(icon, nullptr, TRUE);
        }
        ::ShowWindow(icon, SW_SHOW);
        ::ShowWindow(label, SW_SHOW);
    }
    // The link test item also depends on whether the base station's name is known; the tray's
    // name query updates the menu whenever that changes.
    if (static_cast<int>(card.linkTestAllowed) != m_linkAllowed ||
        static_cast<int>(card.siteMonitorAllowed) != m_monitorAllowed)
        UpdateAdvancedMenu();
    // Filling empties the list first, so it is done on a change of profile and not at every
    // refresh, which would disturb a choice being made.
    if (TrayActiveProfile() != m_activeProfile)
        FillProfileCombo(TrayProfileCount());
    if (static_cast<int>(RadioEnabled()) != m_radio)
        UpdateFileMenu();
}

// Takes the same way through WM_DESTROY as any other closing, so the position is saved here too.
void CNetworkStatusDlg::CloseForAdapterChange() {
    if (m_hWnd != nullptr)
        DestroyWindow();
}

// The position is the menu's place in the resource; its title is looked up on the bar, wherever it
// now stands. Null when the window, its menu or the title is not there, and the update methods
// then do nothing more.
HMENU CNetworkStatusDlg::TopMenu(int position) const {
    HMENU menu = m_hWnd != nullptr ? ::GetMenu(m_hWnd) : nullptr;
    if (menu == nullptr)
        return nullptr;
    const int count = ::GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        char text[128] = "";
        ::GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
        if (m_menuTitles[position] == text)
            return ::GetSubMenu(menu, i);
    }
    return nullptr;
}

void CNetworkStatusDlg::UpdateFileMenu() {
    // Recorded before the menu lookup, so that a missing menu is not tried again at every refresh.
    m_radio = RadioEnabled();
    HMENU file = TopMenu(0);
    if (file == nullptr)
        return;
    // The first item changes its id with the radio's state, so it is addressed by position and its
    // id read back.
    const UINT radioId = ::GetMenuItemID(file, 0);
    CardStatusRecord& card = CardStatus();
    if (ApiConnect(card.selectedAdapterId) != QX_SUCCESS) {
        // Without a connection the item is greyed but keeps its present id and wording, "on" or
        // "off".
        const bool off = radioId == ID_STATUS_RADIO_ON;
        ::ModifyMenuA(file, 0, MF_BYPOSITION | MF_STRING | MF_GRAYED, radioId,
                      ResString(off ? IDS_RADIO_ON : IDS_RADIO_OFF).c_str());
    } else {
        // The item names the action, not the state: with the radio on it offers to switch it off.
        const bool on = RadioEnabled();
        ::ModifyMenuA(file, 0, MF_BYPOSITION | MF_STRING | MF_ENABLED,
                      on ? ID_STATUS_RADIO_OFF : ID_STATUS_RADIO_ON,
                      ResString(on ? IDS_RADIO_OFF : IDS_RADIO_ON).c_str());
        ApiDisconnect();
    }
    // On other systems UpdateProfileArea deletes the zero configuration item, so position 1 must
    // not be touched there.
    if (WindowsXp()) {
        const bool managed = IsXpManagingAdapter();
        ::ModifyMenuA(file, 1, MF_BYPOSITION | MF_STRING,
                      managed ? ID_ZEROCONF_OFF : ID_ZEROCONF_ON,
                      ResString(managed ? IDS_ZEROCONF_OFF : IDS_ZEROCONF_ON).c_str());
    }
    ::DrawMenuBar(m_hWnd);
}

void CNetworkStatusDlg::UpdateActionsMenu() {
    HMENU actions = TopMenu(1);
    if (actions == nullptr)
        return;
    // Handle and title are taken once per window, while the popup is still at position 1. They are
    // what puts it back after it has been removed.
    if (!m_profilePopupKept) {
        char text[128] = "";
        ::GetMenuStringA(actions, 1, text, sizeof text, MF_BYPOSITION);
        m_profilePopupText = text;
        m_profilePopup = ::GetSubMenu(actions, 1);
        m_profilePopupKept = true;
    }
    StatusWindowOwner* tray = g_owner;
    if (tray != nullptr)
        tray->BuildProfileList();
    // After a removal position 1 holds another item or none. The null test keeps a missing popup
    // from matching a missing submenu.
    const bool inMenu = ::GetSubMenu(actions, 1) == m_profilePopup && m_profilePopup != nullptr;
    if (IsXpManagingAdapter()) {
        // RemoveMenu, unlike DeleteMenu, leaves the popup alive, so the same handle can be
        // inserted again once Windows XP stops managing the adapter.
        if (inMenu)
            ::RemoveMenu(actions, 1, MF_BYPOSITION);
    } else if (m_profilePopup != nullptr) {
        if (!inMenu)
            ::InsertMenuA(actions, 1, MF_BYPOSITION | MF_POPUP | MF_STRING,
                          reinterpret_cast<UINT_PTR>(m_profilePopup), m_profilePopupText.c_str());
        const int profiles = TrayProfileCount();
        if (profiles > 0 && tray != nullptr) {
            ::EnableMenuItem(actions, 1, MF_BYPOSITION | MF_ENABLED);
            for (int i = 0; i<PROFILE_POPUP_LIMIT&& ::GetMenuItemCount(m_profilePopup)> 0; ++i)
                ::DeleteMenu(m_profilePopup, 0, MF_BYPOSITION);
            // 0 means no active profile found; a real profile has a command id other than 0.
            UINT active = 0;
            for (const ProfileEntry& p : tray->Profiles()) {
                ::AppendMenuA(m_profilePopup, MF_STRING, p.commandId, p.name.c_str());
                if (p.handle == tray->ActiveProfile())
                    active = p.commandId;
            }
            // GetMenuItemID gives -1 when there is no such item, and 0 is the id of the
            // placeholder, so neither counts as a profile to choose.
            const UINT first = ::GetMenuItemID(m_profilePopup, 0);
            if (first != 0 && first != static_cast<UINT>(-1)) {
                ::EnableMenuItem(m_profilePopup, 0, MF_BYPOSITION | MF_ENABLED);
                if (active != 0)
                    ::CheckMenuRadioItem(m_profilePopup, ID_PROFILE_FIRST, PROFILE_COMMAND_END - 1,
                                         active, MF_BYCOMMAND);
            } else {
                ::EnableMenuItem(m_profilePopup, 0, MF_BYPOSITION | MF_GRAYED);
            }
        } else {
            ::EnableMenuItem(actions, 1, MF_BYPOSITION | MF_GRAYED);
        }
    }
    // Comes last so that it overrides the enabling above.
    if (!CardStatus().profilesAllowed) {
        ::EnableMenuItem(actions, 0, MF_BYPOSITION | MF_GRAYED);
        ::EnableMenuItem(actions, 1, MF_BYPOSITION | MF_GRAYED);
    }
    ::DrawMenuBar(m_hWnd);
}

void CNetworkStatusDlg::UpdateAdvancedMenu() {
    const CardStatusRecord& card = CardStatus();
    // Both caches are set before the lookup, so RefreshStatus calls this once per change even when
    // the menu is not found.
    m_linkAllowed = card.linkTestAllowed;
    m_monitorAllowed = card.siteMonitorAllowed;
    HMENU advanced = TopMenu(2);
    if (advanced == nullptr)
        return;
    // The test needs a partner: a base station whose name is known, or a peer-to-peer network,
    // where no base station name is to be had.
    const bool link =
        card.linkTestAllowed && (DiagState().nameKnown || card.statusCode == CS_PEER_TO_PEER);
    ::EnableMenuItem(advanced, ID_STATUS_LINK_TEST, MF_BYCOMMAND | (link ? MF_ENABLED : MF_GRAYED));
    ::EnableMenuItem(advanced, ID_STATUS_SITE_MONITOR,
                     MF_BYCOMMAND | (card.siteMonitorAllowed ? MF_ENABLED : MF_GRAYED));
    ::DrawMenuBar(m_hWnd);
}

// On Windows XP mode -1 shows the profile label and list, 0 shows them unless XP manages the
// adapter, and other values hide them. Mode 1 also leaves the list's content as it is. On other
// systems the mode has no effect and both are shown.
void CNetworkStatusDlg::UpdateProfileArea(int mode) {
    if (m_hWnd == nullptr)
        return;
    bool shown = true;
    if (WindowsXp()) {
        shown = mode == -1 ? true : mode == 0 ? !IsXpManagingAdapter() : false;
        if (mode != 1) {
            if (StatusWindowOwner* tray = g_owner)
                tray->BuildProfileList();
            FillProfileCombo(TrayProfileCount());
        }
    } else if (HMENU file = ::GetSubMenu(::GetMenu(m_hWnd), 0); file != nullptr) {
        ::DeleteMenu(file, ID_ZEROCONF_OFF, MF_BYCOMMAND);
    }
    const int show = shown ? SW_SHOW : SW_HIDE;
    ::ShowWindow(::GetDlgItem(m_hWnd, STATUS_PROFILE_LABEL), show);
    ::ShowWindow(::GetDlgItem(m_hWnd, STATUS_PROFILE_COMBO), show);
}

void CNetworkStatusDlg::FillProfileCombo(int count) {
    // Recorded before the window check and whatever the count, since RefreshStatus compares
    // against it to decide on the next fill.
    m_activeProfile = TrayActiveProfile();
    if (m_hWnd == nullptr)
        return;
    HWND combo = ::GetDlgItem(m_hWnd, STATUS_PROFILE_COMBO);
    // Emptied whatever the count: a list left filled after the last profile went would offer
    // profiles that are gone.
    ::SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    ::EnableWindow(combo, count >= 1);
    StatusWindowOwner* tray = g_owner;
    if (count >= 1 && tray != nullptr) {
        // Stays -1 when the active profile is not in the list, and CB_SETCURSEL with -1 clears the
        // selection.
        int selected = -1;
        for (const ProfileEntry& p : tray->Profiles()) {
            if (p.commandId == 0)
                continue;
            // The returned index is used because a sorted list may put the name anywhere. The
            // command id goes along as item data, so a choice is never read from its position.
            const LRESULT at =
                ::SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p.name.c_str()));
            ::SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), p.commandId);
            if (p.handle == m_activeProfile)
                selected = static_cast<int>(at);
        }
        ::SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
    }
    // Last, so that it overrides the enabling by count.
    if (!CardStatus().profilesAllowed)
        ::EnableWindow(combo, FALSE);
}

void CNetworkStatusDlg::ApplyProfile() {
    HWND combo = ::GetDlgItem(m_hWnd, STATUS_PROFILE_COMBO);
    const LRESULT at = ::SendMessageA(combo, CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL gives a negative value when nothing is selected.
    if (at < 0)
        return;
    const LRESULT command = ::SendMessageA(combo, CB_GETITEMDATA, static_cast<WPARAM>(at), 0);
    // The lower bound also turns away CB_ERR, which is -1.
    if (StatusWindowOwner* tray = g_owner; tray != nullptr && command >= ID_PROFILE_FIRST)
        tray->RunCommand(static_cast<WPARAM>(command), 0);
}

// Puts the selection back on the profile really in use, asking the library first and taking the
// tray's number if that fails. With no matching entry the selection stays as it is.
void CNetworkStatusDlg::RevertProfile() {
    int active = 0;
    if (CM_CALL(QXActiveProfileNumberGet, &active) != QX_SUCCESS)
        active = TrayActiveProfile();
    HWND combo = ::GetDlgItem(m_hWnd, STATUS_PROFILE_COMBO);
    const LRESULT count = ::SendMessageA(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i)
        if (::SendMessageA(combo, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) ==
            static_cast<LRESULT>(ID_PROFILE_FIRST + active))
            ::SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
}

// Delays a choice made in the open list until the list closes. CBN_DROPDOWN, CBN_SELENDOK,
// CBN_CLOSEUP applies the profile once, at the end; with CBN_SELENDCANCEL in the middle it is
// reverted instead. Whichever of the two comes first wins.
void CNetworkStatusDlg::OnProfileNotify(int code) {
    switch (code) {
    case CBN_DROPDOWN:
        m_dropped = true;
        m_applyOnClose = m_revertOnClose = false;
        break;
    case CBN_SELENDOK:
        // With the list closed, a choice by keyboard brings no CBN_CLOSEUP to wait for, so it is
        // applied at once.
        if (!m_dropped)
            ApplyProfile();
        else if (!m_revertOnClose)
            m_applyOnClose = true;
        break;
    case CBN_SELENDCANCEL:
        if (m_dropped && !m_applyOnClose)
            m_revertOnClose = true;
        break;
    case CBN_CLOSEUP:
        if (m_applyOnClose)
            ApplyProfile();
        else if (m_revertOnClose)
            RevertProfile();
        // All three flags are cleared together, so nothing from this opening of the list affects
        // the next one.
        m_dropped = m_applyOnClose = m_revertOnClose = false;
        break;
    default:
        break;
    }
}

void CNetworkStatusDlg::HelpTopicOf(int statusCode, std::string* topic, DWORD* context) {
    for (const HelpEntry& e : HELP_TOPICS) {
        if (e.code == statusCode) {
            *topic = e.topic;
            *context = e.context;
            return;
        }
    }
    // Clears the caller's string, so an unknown code does not keep an earlier topic.
    topic->clear();
    *context = 0x21000;
}

BOOL CNetworkStatusDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const UINT id = LOWORD(wParam);
    // The combo box reports through WM_COMMAND too, with its notification code in the high word,
    // so it is sorted out before the menu commands.
    if (id == STATUS_PROFILE_COMBO) {
        OnProfileNotify(HIWORD(wParam));
        return TRUE;
    }
    StatusWindowOwner* tray = g_owner;
    switch (id) {
    case ID_STATUS_CLOSE:
    case IDCANCEL:
        DestroyWindow();
        return TRUE;
    case ID_STATUS_LINK_TEST:
        RunLinkTest(this);
        return TRUE;
    case ID_STATUS_SITE_MONITOR:
        RunSiteMonitor(this);
        return TRUE;
    case ID_STATUS_DIAGNOSTICS:
        RunCardDiagnostics(this);
        return TRUE;
    case STATUS_HELP_BUTTON: {
        std::string topic;
        DWORD context = 0;
        HelpTopicOf(CardStatus().statusCode, &topic, &context);
        ShowHelpTopic(topic.c_str(), context);
        return TRUE;
    }
    default:
        break;
    }
    // These commands are the tray's to carry out and are passed on unchanged. Without an owner
    // they fall through to the base class.
    const bool passed =
        id == ID_STATUS_HELP_INDEX || id == ID_STATUS_VERSION || id == ID_STATUS_PROFILES ||
        id == ID_STATUS_RADIO_ON || id == ID_STATUS_RADIO_OFF || id == ID_ZEROCONF_OFF ||
        id == ID_ZEROCONF_ON || (id >= ID_PROFILE_FIRST && id < PROFILE_COMMAND_END);
    if (passed && tray != nullptr) {
        tray->RunCommand(wParam, lParam);
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

// A modeless window is closed by destroying it; EndDialog is meant for modal ones.
void CNetworkStatusDlg::OnOK() {
    DestroyWindow();
}

void CNetworkStatusDlg::OnCancel() {
    DestroyWindow();
}

void CNetworkStatusDlg::KeepPosition() {
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    // A minimized window has no client area and its rectangle lies far off the screen, so the last
    // good rectangle is kept instead.
    if (client.right - client.left <= 0 || client.bottom - client.top <= 0)
        return;
    ::GetWindowRect(m_hWnd, &m_lastRect);
    m_rectKept = true;
}

LRESULT CNetworkStatusDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_HELP:
        ShowHelpTopic("CM_main.htm", 0x21000);
        return TRUE;
    case WM_SIZE:
        // Minimizing closes the window.
        if (wParam == SIZE_MINIMIZED) {
            DestroyWindow();
            return 0;
        }
        break;
    case WM_MOVE:
        if (!::IsIconic(m_hWnd))
            KeepPosition();
        break;
    case WM_INITMENUPOPUP:
        // A nonzero high word marks the system menu, which has nothing to update.
        if (HIWORD(lParam) == 0) {
            const HMENU popup = reinterpret_cast<HMENU>(wParam);
            if (popup == TopMenu(0))
                UpdateFileMenu();
            else if (popup == TopMenu(1))
                UpdateActionsMenu();
            else if (popup == TopMenu(2))
                UpdateAdvancedMenu();
        }
        break;
    case WM_DESTROY: {
        CardStatus().statusWindowClosed = true;
        // Writes the last rectangle measured while the window was visible, not the present one,
        // which may be that of a minimized window. Negative values survive the cast and are read
        // back signed.
        if (m_rectKept) {
            const char* key = Oem().registryKey.c_str();
            RegWriteDword(key, "Pos_x", static_cast<DWORD>(m_lastRect.left));
            RegWriteDword(key, "Pos_y", static_cast<DWORD>(m_lastRect.top));
        }
        // A profile popup taken out of the menu is not destroyed with it.
        HMENU actions = TopMenu(1);
        // While the popup hangs in the menu it is destroyed along with it, so destroying it here
        // as well would free it twice.
        if (m_profilePopup != nullptr &&
            (actions == nullptr || ::GetSubMenu(actions, 1) != m_profilePopup))
            ::DestroyMenu(m_profilePopup);
        m_profilePopup = nullptr;
        break;
    }
    default:
        break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}
