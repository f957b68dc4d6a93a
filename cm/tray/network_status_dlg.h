// CNetworkStatusDlg: the network status window, the detailed view of the selected adapter: its
// status text with the network's names, quality, channel and encryption filled in, the big
// signal icon, the connection animation, the active configuration profile (which the user may
// change) and the menu of the tools. Modeless and without parent; the tray window opens it and
// refreshes it every second while it is open.
#pragma once
#include <windows.h>

#include "diag/connection_anim.h"

#include "qxui/dialog.h"

#include <string>

#include <vector>

// One configuration profile of the tray's list: its name, its menu command (0: the placeholder of
// an empty list) and its handle.
struct ProfileEntry {
    std::string name;
    UINT commandId = 0;
    int handle = 0;
};

// What the status window asks of the tray window it belongs to: the profile list built afresh
// and read, and the commands it passes on.
class StatusWindowOwner {
public:
    virtual void BuildProfileList() = 0;
    virtual const std::vector<ProfileEntry>& Profiles() const = 0;
    virtual int ActiveProfile() const = 0;
    virtual BOOL RunCommand(WPARAM wParam, LPARAM lParam) = 0;

protected:
    ~StatusWindowOwner() = default;
};
// The tray window sets itself while it exists.
void SetStatusWindowOwner(StatusWindowOwner* owner);

inline constexpr int STATUS_TEXT = 1004;
inline constexpr int STATUS_BIG_ICON = 1015;
inline constexpr int STATUS_BIG_ICON_LABEL = 1017;
inline constexpr int STATUS_PROFILE_LABEL = 1035;
inline constexpr int STATUS_PROFILE_COMBO = 1019;
inline constexpr int STATUS_HELP_BUTTON = 1033;

class CNetworkStatusDlg : public CDialog {
public:
    CNetworkStatusDlg();
    ~CNetworkStatusDlg() override;

    // Creates the window for the adapter (or brings it to the front when it is open).
    void Open(const std::string& adapterName);
    bool IsOpen() const { return m_hWnd != nullptr; }

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;
    void OnCancel() override;

    void RefreshStatus();
    void CloseForAdapterChange();
    // -1: shown, 0: shown unless Windows manages the adapter, 1: hidden.
    void UpdateProfileArea(int mode);
    void UpdateFileMenu();
    void UpdateActionsMenu();
    void UpdateAdvancedMenu();
    void FillProfileCombo(int count);

    // The status text with its placeholders filled in.
    static std::string StatusText();
    static void HelpTopicOf(int statusCode, std::string* topic, DWORD* context);

    const CConnectionAnimWnd& Animation() const { return m_anim; }
    int ShownIconLevel() const { return m_iconLevel; }

private:
    HMENU TopMenu(int position) const;
    void OnProfileNotify(int code);
    void ApplyProfile();
    void RevertProfile();
    void KeepPosition();

    std::string m_adapterName;
    std::string m_shownText;
    CConnectionAnimWnd m_anim;
    std::string m_menuTitles[4];
    RECT m_lastRect{};
    bool m_rectKept = false;
    bool m_dropped = false, m_applyOnClose = false, m_revertOnClose = false;
    int m_iconLevel = -1;
    int m_linkAllowed = -1, m_monitorAllowed = -1, m_activeProfile = -1, m_radio = -1;
    // The profile popup of "Actions" while it is out of the menu, per window.
    HMENU m_profilePopup = nullptr;
    std::string m_profilePopupText;
    bool m_profilePopupKept = false;
};

// The process's status window (open or not).
CNetworkStatusDlg& StatusWindow();
// The open status window, else null.
CNetworkStatusDlg* OpenStatusWindowOrNull();
