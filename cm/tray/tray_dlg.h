// CTrayDlg: the program's main window, a hidden dialog run modally by the application object.
// It owns the tray icons, the one-second status loop, the single-instance message, the power
// and full-screen notifications and the tray menu with its commands.
#pragma once
#include <windows.h>

#include "tray/network_status_dlg.h"

#include "qxui/dialog.h"

#include <string>
#include <vector>

inline constexpr int TRAY_SLOTS = 10;
inline constexpr UINT TRAY_CALLBACK_FIRST = 1125; // slot k: 1125 + k
inline constexpr UINT APPBAR_CALLBACK = 1954;
inline constexpr WPARAM SINGLE_INSTANCE_TAG = 0x1954;
inline constexpr UINT_PTR TRAY_TIMER_ID = 1;
inline constexpr int TRAY_TIP_CHARS = 63;

struct TraySlot {
    std::string adapterName;
    int adapterId = -1;
    bool shown = true;
    int iconIndex = 0;
    std::string tip; // the status text, without the brand
};

class CTrayDlg : public CDialog, public StatusWindowOwner {
public:
    CTrayDlg();
    ~CTrayDlg() override;

    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnInitDialog() override;
    // Escape never ends the program.
    void OnCancel() override {}

    void OnDestroy();
    void OnTimer(UINT_PTR nIDEvent);

    void StartTrayTimer(UINT ms);
    void StopTrayTimer();
    void UpdateTrayIcon(int action, int slot, int iconIndex, const std::string& text);
    void RefreshTraySlots();
    void EnsureTraySlot();
    void OpenStatusWindow(int slot);
    void OpenVersionWindow(int slot);
    // Makes slot k the one the windows show; false when it has no adapter.
    bool SelectWindowSlot(int slot);

    // The tray menu and the commands.
    void ShowTrayMenu();
    void BuildProfileList() override;
    int ActiveProfilePosition() const;
    int ActiveProfile() const override { return m_activeProfile; }
    void OpenConfiguration();
    // The open status window's profile list, after the profiles may have changed.
    void RefillStatusWindowProfiles() const;
    void ResetLinkInfo();
    void PrepareShortcutNames();

    // Set by the application object before the dialog runs.
    bool m_openStatusAtStart = false;
    bool m_configureAndQuit = false;
    UINT m_singleInstanceMessage = 0;

    // What a look from outside needs (tests, the desktop's pictures).
    const TraySlot* Slot(int k) const { return k >= 0 && k < TRAY_SLOTS ? m_slots[k] : nullptr; }
    const std::vector<ProfileEntry>& Profiles() const override { return m_profiles; }
    BOOL RunCommand(WPARAM wParam, LPARAM lParam) override { return OnCommand(wParam, lParam); }
    int TickCount() const { return m_ticks; }

private:
    void RunMaintenance();
    void RunStatusWindowPart();
    void RunNameQuery();
    void OnPowerBroadcast(WPARAM event);
    void RunCertificationTest();
    void CreateStartupShortcut();

    std::vector<ProfileEntry> m_profiles;
    int m_activeProfile = 0;
    UINT_PTR m_timerId = 0;
    bool m_suspended = false;
    bool m_fullScreen = false;
    bool m_inTick = false;
    int m_menuSlot = 0;
    bool m_adapterCountWarning = true;
    int m_maintenanceCounter = 0;
    int m_ticks = 0;
    int m_nameQueryCounter = 0;
    HICON m_icons[11] = {};
    TraySlot* m_slots[TRAY_SLOTS] = {};
    int m_lastConnect[TRAY_SLOTS] = {};
    std::string m_shortcutFolder, m_shortcutTarget, m_shortcutName;

    QX_DECLARE_MESSAGE_MAP()
};

// The tray window while it exists (null otherwise).
CTrayDlg* TheTrayDlg();

// The tray slot the windows show (-1 none) and its adapter's name; the adapter's id is the card
// status record's, for the tool sheets connect to it.
struct TraySelectionRecord {
    int slot = -1;
    std::string adapterName;
};
TraySelectionRecord& TraySelection();

// The card status record, the name query and the tray selection as at start, and the
// base-station names loaded again from their file.
void ResetCardStatus();
