// The tray menu, built anew for every right click from menu 212, and the commands of the tray
// window (from the menu, the status window's menu and the single-instance message).
#include "tray/tray_dlg.h"

#include "tray/network_status_dlg.h"

#include "core/api_binding.h"
#include "diag/cert_test.h"
#include "tray/applet_call.h"
#include "core/card_status.h"
#include "diag/diag_engine.h"
#include "core/help.h"
#include "core/oem_settings.h"
#include "core/registry_settings.h"
#include "resource.h"
#include "core/text_functions.h"
#include "tray/xp_wireless.h"

#include "qxui/app.h"

#include <objbase.h>
#include <shlobj.h>

namespace {

constexpr UINT PROFILE_LAST = 32999;
// Also ends the walk in BuildProfileList if the library's handles never come to 0.
constexpr int PROFILE_LIMIT = 100;

// Reads at most 259 characters; an item without text, such as a separator, gives an empty string.
std::string MenuText(HMENU menu, UINT position) {
    char text[260] = "";
    ::GetMenuStringA(menu, position, text, sizeof text, MF_BYPOSITION);
    return text;
}

bool HasItem(HMENU menu, UINT id) {
    return ::GetMenuState(menu, id, MF_BYCOMMAND) != static_cast<UINT>(-1);
}

} // namespace

// Leaves at least one entry in the list. The placeholder is put in first, so the early return,
// taken when the library is not usable or Windows manages the adapter, still gives the menu
// something to show.
void CTrayDlg::BuildProfileList() {
    m_profiles.assign(1, ProfileEntry{ResString(IDS_EMPTY), 0, 0});
    m_activeProfile = 0;
    const int status = CardStatus().apiLibraryStatus;
    if ((status != PROBE_USABLE && status != PROBE_NO_CONNECTION) || IsXpManagingAdapter())
        return;
    CM_CALL(QXInitializeProfiles);
    m_activeProfile = GetActiveProfileNumber();
    m_profiles.clear();
    int handle = 0;
    if (CM_CALL(QXFirstProfileHandleGet, &handle) != QX_SUCCESS)
        handle = 0;
    int taken = 0;
    while (handle != 0 && taken < PROFILE_LIMIT) {
        char name[257] = "";
        unsigned size = sizeof name;
        if (CM_CALL(QXConfigNameGet, handle, name, &size) != QX_SUCCESS)
            name[0] = '\0';
        name[sizeof name - 1] = '\0';
        // The command id carries the handle: OnCommand subtracts ID_PROFILE_FIRST to get it back.
        // A profile whose name cannot be read stays in the list with an empty name.
        m_profiles.push_back({name, ID_PROFILE_FIRST + static_cast<UINT>(handle), handle});
        ++taken;
        int next = 0;
        // A failed call counts as the end of the list, so the profiles read so far are kept.
        handle = CM_CALL(QXNextProfileHandleGet, handle, &next) == QX_SUCCESS ? next : 0;
    }
    if (m_profiles.empty())
        m_profiles.assign(1, ProfileEntry{ResString(IDS_EMPTY), 0, 0});
}

// Gives the position in the list, not the handle: with handles 4, 7, 9 and 7 active the result is
// 1. Without a match it is 0, the first entry.
int CTrayDlg::ActiveProfilePosition() const {
    for (size_t i = 0; i < m_profiles.size(); ++i)
        if (m_profiles[i].handle == m_activeProfile)
            return static_cast<int>(i);
    return 0;
}

// Must run before m_shortcutName or m_shortcutTarget is used; ShowTrayMenu and OnCommand both call
// it first.
void CTrayDlg::PrepareShortcutNames() {
    char path[MAX_PATH] = "";
    const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string program(path, n < MAX_PATH ? n : 0);
    // Both separators end a folder, as they do in Windows paths.
    const size_t cut = program.find_last_of("\\/");
    m_shortcutFolder = cut == std::string::npos ? std::string() : program.substr(0, cut + 1);
    CWinApp* app = QxGetApp();
    const std::string name =
        app != nullptr && app->m_pszExeName != nullptr ? app->m_pszExeName : "";
    m_shortcutTarget = m_shortcutFolder + name + ".exe";
    m_shortcutName = Oem().brand + " " + Oem().title;
}

// Loads a fresh menu, fits it to the settings, profiles and radio state, shows it at the cursor
// and destroys it. Items are removed or changed in this copy alone, so nothing has to be restored
// for the next click.
void CTrayDlg::ShowTrayMenu() {
    HMENU menu = ::LoadMenuA(QxGetResourceHandle(), MAKEINTRESOURCEA(IDR_TRAY_MENU));
    if (menu == nullptr)
        return;
    BuildProfileList();
    HMENU popup = ::GetSubMenu(menu, 0);
    const DWORD switches = Oem().switches;
    if ((switches & OEM_CERTIFICATION) == 0)
        ::DeleteMenu(popup, ID_TRAY_CERTIFICATION, MF_BYCOMMAND);
    if ((switches & OEM_NO_STARTUP_ITEM) != 0) {
        ::DeleteMenu(popup, ID_TRAY_STARTUP, MF_BYCOMMAND);
    } else {
        PrepareShortcutNames();
        char folder[259] = "";
        // The startup item is offered just while the shortcut is absent. The path is put together
        // from the same folder and name that CreateStartupShortcut uses.
        if (RegReadString(Oem().registryKey.c_str(), "StartupFolder", folder, sizeof folder) &&
            FileExists((std::string(folder) + "\\" + m_shortcutName + ".lnk").c_str()))
            ::DeleteMenu(popup, ID_TRAY_STARTUP, MF_BYCOMMAND);
    }
    // The profile popup: the second submenu of the popup, found by its text.
    std::vector<std::string> submenuTexts;
    const int count = ::GetMenuItemCount(popup);
    for (int i = 0; i < count; ++i)
        if (::GetMenuItemID(popup, i) == static_cast<UINT>(-1))
            submenuTexts.push_back(MenuText(popup, static_cast<UINT>(i)));
    int profilePosition = -1;
    for (int i = 0; i < count && submenuTexts.size() >= 2; ++i)
        if (MenuText(popup, static_cast<UINT>(i)) == submenuTexts[1])
            profilePosition = i;
    HMENU profiles = profilePosition >= 0 ? ::GetSubMenu(popup, profilePosition) : nullptr;
    if (profiles != nullptr) {
        // With Windows managing the adapter there are no profiles to choose. Position 1 goes
        // before position 0, as deleting 0 first would move the other item up.
        if (IsXpManagingAdapter()) {
            ::DeleteMenu(profiles, 1, MF_BYPOSITION);
            ::DeleteMenu(profiles, 0, MF_BYPOSITION);
        } else {
            // The entries go where "Vacío" stood, before the separator, in list order.
            ::DeleteMenu(profiles, 0, MF_BYPOSITION);
            UINT position = 0;
            for (const ProfileEntry& p : m_profiles)
                ::InsertMenuA(profiles, position++, MF_BYPOSITION | MF_STRING, p.commandId,
                              p.name.c_str());
            const UINT listed = static_cast<UINT>(m_profiles.size());
            // Command id 0 marks the placeholder, which is greyed and gets no radio mark.
            if (!m_profiles.empty() && m_profiles[0].commandId != 0) {
                ::EnableMenuItem(profiles, 0, MF_BYPOSITION | MF_ENABLED);
                ::CheckMenuRadioItem(profiles, 0, listed,
                                     static_cast<UINT>(ActiveProfilePosition()), MF_BYPOSITION);
            } else {
                ::EnableMenuItem(profiles, 0, MF_BYPOSITION | MF_GRAYED);
            }
        }
        if (!CardStatus().profilesAllowed)
            ::EnableMenuItem(popup, static_cast<UINT>(profilePosition), MF_BYPOSITION | MF_GRAYED);
    }
    ::ModifyMenuA(popup, ID_TRAY_STATUS, MF_BYCOMMAND | MF_STRING, ID_TRAY_STATUS,
                  ReplaceAll(ResString(IDS_START_PROGRAM), "$x$", Oem().title).c_str());
    const CardStatusRecord& card = CardStatus();
    // The radio state can be read only over a connection; without one both radio items are greyed.
    // ApiDisconnect pairs with the successful connect.
    if (ApiConnect(card.selectedAdapterId) != QX_SUCCESS) {
        ::EnableMenuItem(popup, ID_TRAY_RADIO_OFF, MF_BYCOMMAND | MF_GRAYED);
        ::EnableMenuItem(popup, ID_TRAY_RADIO_ON, MF_BYCOMMAND | MF_GRAYED);
    } else {
        // The menu offers the opposite of the present state: with the radio off, the "off" item is
        // turned into the "on" item, changing both its text and its command id.
        if (!RadioEnabled()) {
            if (HasItem(popup, ID_TRAY_RADIO_OFF))
                ::ModifyMenuA(popup, ID_TRAY_RADIO_OFF, MF_BYCOMMAND | MF_STRING | MF_ENABLED,
                              ID_TRAY_RADIO_ON, ResString(IDS_RADIO_ON).c_str());
        } else if (HasItem(popup, ID_TRAY_RADIO_ON)) {
            ::ModifyMenuA(popup, ID_TRAY_RADIO_ON, MF_BYCOMMAND | MF_STRING | MF_ENABLED,
                          ID_TRAY_RADIO_OFF, ResString(IDS_RADIO_OFF).c_str());
        }
        ApiDisconnect();
    }
    if (card.osType == 32) {
        // Looked up after the swap above, which may have changed the radio item's id. The new item
        // is inserted in front of whichever one is there.
        const UINT radio = HasItem(popup, ID_TRAY_RADIO_ON) ? ID_TRAY_RADIO_ON : ID_TRAY_RADIO_OFF;
        const bool managed = IsXpManagingAdapter();
        ::InsertMenuA(popup, radio, MF_BYCOMMAND | MF_STRING,
                      managed ? ID_ZEROCONF_OFF : ID_ZEROCONF_ON,
                      ResString(managed ? IDS_ZEROCONF_OFF : IDS_ZEROCONF_ON).c_str());
    }
    ::DrawMenuBar(m_hWnd);
    // The window must be in the foreground before the menu opens, or a click elsewhere would not
    // close it. TrackPopupMenu returns once the menu is closed and the choice arrives as a posted
    // WM_COMMAND, so the menu can be destroyed right after.
    POINT cursor = {0, 0};
    ::GetCursorPos(&cursor);
    ::SetForegroundWindow(m_hWnd);
    ::TrackPopupMenu(popup, TPM_RIGHTALIGN, cursor.x, cursor.y, 0, m_hWnd, nullptr);
    ::DestroyMenu(menu);
}

void CTrayDlg::ResetLinkInfo() {
    DiagState().nameAnswered = true;
    StartLinkTest();
    ClearPartnerName();
}

// While Windows manages the adapter its own wireless properties are opened instead, and a message
// appears if that returns 0. The profile list is then left alone. Otherwise the link data and
// profile list are renewed after the applet call.
void CTrayDlg::OpenConfiguration() {
    if (IsXpManagingAdapter()) {
        if (OpenXpWirelessProperties(m_hWnd) == 0) {
            const std::string text =
                ReplaceAll(ResString(IDS_XP_MANAGES_ADAPTER), "$x$", Oem().title);
            ::MessageBoxA(m_hWnd, text.c_str(), Oem().title.c_str(), MB_OK);
        }
        return;
    }
    CallControlPanelApplet(CM_COMMAND_DIALOG);
    ResetLinkInfo();
    BuildProfileList();
    RefillStatusWindowProfiles();
}

void CTrayDlg::RefillStatusWindowProfiles() const {
    CNetworkStatusDlg* window = OpenStatusWindowOrNull();
    if (window == nullptr)
        return;
    int count = 0; // the placeholder entry is no profile
    // Adds 1 for each entry with a command id: three profiles give 3, the lone placeholder gives
    // 0.
    for (const ProfileEntry& p : m_profiles)
        count += p.commandId != 0;
    window->FillProfileCombo(count);
}

void CTrayDlg::RunCertificationTest() {
    // The status loop pauses during the test. The call below needs its leading colons: without
    // them the method would call itself without end.
    StopTrayTimer();
    ::RunCertificationTest();
    StartTrayTimer(1000);
}

// Needs PrepareShortcutNames to have run. It ends quietly when the startup folder is not in the
// registry or the path does not fit.
void CTrayDlg::CreateStartupShortcut() {
    char folder[259] = "";
    if (!RegReadString(Oem().registryKey.c_str(), "StartupFolder", folder, sizeof folder))
        return;
    std::string path = std::string(folder) + "\\" + m_shortcutName;
    // The comparison is made in lower case, so a name that already contains .LNK gets no second
    // ending.
    if (Lower(path).find(".lnk") == std::string::npos)
        path += ".lnk";
    WCHAR widePath[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, widePath, MAX_PATH) <= 0)
        return;
    // A shortcut that cannot be written is not reported: the menu offers it again next time.
    const bool initialised = SUCCEEDED(::CoInitialize(nullptr));
    IShellLinkA* link = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IShellLinkA, reinterpret_cast<void**>(&link)))) {
        link->SetPath(m_shortcutTarget.c_str());
        link->SetArguments(m_shortcutFolder.c_str());
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            file->Save(widePath, TRUE);
            file->Release();
        }
        link->Release();
    }
    if (initialised)
        ::CoUninitialize();
}

// Takes commands from the tray menu, from the status window through RunCommand and from the posted
// single-instance message. The base class gets each command afterwards, handled here or not.
BOOL CTrayDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const UINT id = LOWORD(wParam);
    switch (id) {
    case ID_TRAY_CERTIFICATION:
        RunCertificationTest();
        break;
    case ID_TRAY_STARTUP:
        PrepareShortcutNames();
        CreateStartupShortcut();
        break;
    case ID_TRAY_EXIT:
    case ID_STATUS_CLOSE:
        // The base class is named explicitly because this class's own OnCancel is empty, which
        // keeps Escape from ending the program.
        CDialog::OnCancel();
        break;
    case ID_TRAY_STATUS:
        // The slot last clicked with the right button, or 0 if there was none; a command from the
        // single-instance message uses it too.
        OpenStatusWindow(m_menuSlot);
        break;
    case ID_STATUS_HELP_INDEX:
    case ID_TRAY_HELP_INDEX:
        ShowHelpTopic("", 0x21000);
        break;
    case ID_STATUS_VERSION:
    case ID_TRAY_VERSION:
        OpenVersionWindow(m_menuSlot);
        break;
    case ID_TRAY_RADIO_ON:
    case ID_STATUS_RADIO_ON:
        CM_CALL(QXRadioStatusSet, 1);
        break;
    case ID_TRAY_RADIO_OFF:
    case ID_STATUS_RADIO_OFF:
        CM_CALL(QXRadioStatusSet, 0);
        break;
    case ID_TRAY_PROFILES:
    case ID_STATUS_PROFILES:
        OpenConfiguration();
        break;
    case ID_ZEROCONF_OFF: {
        CM_CALL(QXZeroConfigStatusSet, 3);
        // Without an active profile there is nothing to activate again: 0x0200 - 1 would be the
        // applet's dialog command.
        const int active = GetActiveProfileNumber();
        // Profile 2, for example, is sent as 0x0200 + 2 = 0x0202. The open status window then
        // shows its profile area again; the opposite command below hides it.
        if (active >= 0)
            CallControlPanelApplet(CM_COMMAND_PROFILE + static_cast<DWORD>(active));
        if (CNetworkStatusDlg* window = OpenStatusWindowOrNull())
            window->UpdateProfileArea(-1);
        break;
    }
    case ID_ZEROCONF_ON:
        CM_CALL(QXZeroConfigStatusSet, 2);
        if (CNetworkStatusDlg* window = OpenStatusWindowOrNull())
            window->UpdateProfileArea(1);
        break;
    default:
        // The handle is recovered from the command id: ID_PROFILE_FIRST + 3 activates profile 3.
        // The list is built again before the status window is refilled, because the refill counts
        // the entries of m_profiles.
        if (id >= ID_PROFILE_FIRST && id <= PROFILE_LAST) {
            HCURSOR previous = ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
            CallControlPanelApplet(CM_COMMAND_PROFILE + (id - ID_PROFILE_FIRST));
            ::SetCursor(previous);
            ResetLinkInfo();
            BuildProfileList();
            RefillStatusWindowProfiles();
        }
        break;
    }
    return CDialog::OnCommand(wParam, lParam);
}
