// The tray window and its one-second status loop.
#include "tray/tray_dlg.h"

#include "core/api_binding.h"
#include "tray/applet_call.h"
#include "core/bs_names.h"
#include "core/card_status.h"
#include "diag/diag_engine.h"
#include "tray/network_status_dlg.h"
#include "tray/version_info_dlg.h"
#include "core/help.h"
#include "core/oem_settings.h"
#include "resource.h"
#include "core/status_refresh.h"
#include "core/text_functions.h"

#include "qxui/app.h"

#include <shellapi.h>

#include <cstring>

namespace {

// Set by the constructor and cleared by the destructor. The timer hooks look it up when they run
// instead of keeping a pointer of their own, so a hook called without a tray window does nothing.
CTrayDlg* g_tray = nullptr;

// The resource for icon indexes 0 to 9; 4 and 5 share one picture. Index 10 is filled separately
// in OnInitDialog with the system's exclamation icon.
const UINT ICON_IDS[10] = {3001, 3002, 3003, 3004, 3005, 3005, 3006, 3007, 3008, 3009};

} // namespace

CTrayDlg* TheTrayDlg() {
    return g_tray;
}

CTrayDlg::CTrayDlg() : CDialog(IDD_TRAY) {
    g_tray = this;
    SetStatusWindowOwner(this);
    SetTrayTimerHooks({[] {
                           if (g_tray != nullptr)
                               g_tray->StopTrayTimer();
                       },
                       [](UINT ms) {
                           if (g_tray != nullptr)
                               g_tray->StartTrayTimer(ms);
                       }});
}

// Frees the slots that OnDestroy has not already removed through UpdateTrayIcon. The global
// pointer, the owner and the hooks are withdrawn only while they still belong to this object, so a
// later tray window would keep its own registration.
CTrayDlg::~CTrayDlg() {
    for (TraySlot*& slot : m_slots) {
        delete slot;
        slot = nullptr;
    }
    if (g_tray == this) {
        g_tray = nullptr;
        SetStatusWindowOwner(nullptr);
        SetTrayTimerHooks({});
    }
}

BOOL CTrayDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    for (int i = 0; i < 10; ++i)
        m_icons[i] = ::LoadIconA(QxGetResourceHandle(), MAKEINTRESOURCEA(ICON_IDS[i]));
    m_icons[10] = ::LoadIconA(nullptr, IDI_EXCLAMATION);
    // The first tick comes after a tenth of a second; the ticks then follow at 1000 ms.
    StartTrayTimer(100);
    if (m_openStatusAtStart) {
        // Opening does not wait for the first tick: SelectWindowSlot chooses the library and
        // creates slot 0 itself when they are still lacking.
        m_openStatusAtStart = false;
        OpenStatusWindow(0);
    }
    return TRUE;
}

// SetTimer with the same window and id replaces the running timer, so two calls in a row, as after
// two resume events, still leave one timer. Without a timer no status would be refreshed, so a
// failure is reported and ends the program with exit code 1.
void CTrayDlg::StartTrayTimer(UINT ms) {
    m_timerId = ::SetTimer(m_hWnd, TRAY_TIMER_ID, ms, nullptr);
    if (m_timerId == 0) {
        const std::string text = ResString(IDS_RESOURCES_ERROR);
        ::MessageBoxA(m_hWnd, text.c_str(), Oem().title.c_str(), MB_OK | MB_ICONSTOP);
        ::PostQuitMessage(1);
    }
}

void CTrayDlg::StopTrayTimer() {
    if (m_timerId != 0)
        ::KillTimer(m_hWnd, TRAY_TIMER_ID);
    m_timerId = 0;
}

// Runs one tick. The timer is used as a one-shot: stopped on entry and started again at the end,
// so the next tick comes a second after this one has finished, however long its calls took.
void CTrayDlg::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != TRAY_TIMER_ID)
        return;
    StopTrayTimer();
    // A tick shown a message box runs a nested loop; a timer message left over from before
    // must not start a second tick inside the first.
    if (m_inTick)
        return;
    m_inTick = true;
    // Cleared at the start so that the test at the end sees just a suspend query that arrived
    // during this tick, for example in a message box's nested loop. In that case the timer stays
    // off until a resume event starts it.
    m_suspended = false;
    ++m_ticks;
    // Maintenance runs on the first tick and then on every sixth: tick 1 sets the counter to 5,
    // ticks 2 to 6 count it down to 0, tick 7 runs it again. It precedes the refresh because it
    // creates slot 0, which the refresh needs.
    if (m_maintenanceCounter == 0) {
        m_maintenanceCounter = 5;
        RunMaintenance();
    } else {
        --m_maintenanceCounter;
    }
    RefreshTraySlots();
    // The configure-and-quit start needs one pass of maintenance and refresh before the applet is
    // called. The timer is left stopped, as the quit message is already posted.
    if (m_configureAndQuit) {
        CallControlPanelApplet(CM_COMMAND_DIALOG);
        ::PostQuitMessage(0);
        m_inTick = false;
        return;
    }
    if (!CardStatus().statusWindowClosed)
        RunStatusWindowPart();
    m_inTick = false;
    if (!m_suspended)
        StartTrayTimer(1000);
}

void CTrayDlg::RunMaintenance() {
    CardStatusRecord& card = CardStatus();
    const int id = card.selectedAdapterId;
    // An id outside 0 to 9, such as -1, falls back to entry 0 of the connection results.
    // RefreshTraySlots stored those on the previous tick, so a failed connection leads to a new
    // choice of library here.
    const int slot = id >= 0 && id < TRAY_SLOTS ? id : 0;
    // A session open as the tick begins is a tool sheet's, whose tick shows a message box inside
    // it. The tray's connections nest in that session; a new choice of library would unload the
    // library that holds it, so the choice waits for a maintenance tick with no session open.
    const bool inSession = card.connectionDepth > 0;
    if (!inSession &&
        (card.apiLibraryStatus != PROBE_USABLE || m_lastConnect[slot] != QX_SUCCESS)) {
        UnloadApiLibrary();
        SelectApiLibrary();
    }
    EnsureTraySlot();
    // Asked once per run, as soon as both the library and the driver are known. The flag is
    // cleared with a single card too, so a second card plugged in later brings no message.
    if (!card.libraryFileName.empty() && !card.driverName.empty() && m_adapterCountWarning) {
        if (GetAdapterCount() > 1) {
            const std::string text = ResString(IDS_SEVERAL_CARDS);
            ::MessageBoxA(m_hWnd, text.c_str(), Oem().title.c_str(), MB_OK);
        }
        m_adapterCountWarning = false;
    }
}

// The base-station name: from the table at once, then asked of the station itself by echo
// requests about 1, 3, 10, 30, ... 210 ticks after the start, given up after 212.
void CTrayDlg::RunNameQuery() {
    CardStatusRecord& card = CardStatus();
    DiagEngineState& query = DiagState();
    // The link test item of the status window depends on the name being known: the window's
    // menu follows each start, answer and give-up of the query.
    const auto updateMenu = [] {
        if (CNetworkStatusDlg* window = OpenStatusWindowOrNull())
            window->UpdateAdvancedMenu();
    };
    // State 1 is a fresh start, 2 waits for an answer, 3 has one and 0 is idle. A name found in
    // the table counts as known and answered at once, but the station is still asked.
    if (query.nameQueryState == 1) {
        card.baseStationName = BsNames().LookupBsName(card.currentBssid, "");
        query.nameKnown = query.nameAnswered = !card.baseStationName.empty();
        m_nameQueryCounter = 0;
        query.nameQueryState = 2;
        updateMenu();
    }
    if (query.nameQueryState == 2 || query.nameQueryState == 3)
        PollDiagFrames();
    // Tested after the poll, so a state that changes to 3 while frames are polled is handled in
    // the same tick.
    if (query.nameQueryState == 3) {
        card.baseStationName = query.receivedName;
        query.nameQueryMessage.clear();
        query.nameKnown = query.nameAnswered = true;
        query.nameQueryState = 0;
        updateMenu();
    } else if (query.nameQueryState == 2) {
        static const int sendAt[] = {1, 3, 10, 30, 60, 90, 120, 150, 180, 210};
        bool send = false;
        // The counter is 0 on the starting tick and goes up at the end of each waiting tick, so
        // the first request leaves one tick after the start.
        for (int at : sendAt)
            send = send || m_nameQueryCounter == at;
        if (send) {
            // The question is for the base station the card is with. The link test compares
            // the first partner's address with the BSSID to see the card roam, so while it runs
            // it keeps that address itself; otherwise the partner is aimed at the station here.
            if (GetTestState() != TEST_LINK)
                std::memcpy(GetPartnerTable()[0].address, card.currentBssid, 6);
            SendPartnerEcho();
            ::OutputDebugStringA("DEBUG ApInfo - Update - send");
        } else {
            ::OutputDebugStringA("DEBUG ApInfo - Update - Receive");
        }
        ++m_nameQueryCounter;
        if (m_nameQueryCounter >= 212) {
            query.nameQueryState = 0;
            ::OutputDebugStringA("DEBUG ApInfo - Update - Timeout");
            query.nameQueryMessage = ResString(IDS_NAME_NOT_RETRIEVED);
            updateMenu();
        } else if (m_nameQueryCounter < 5) {
            // The counter has already been raised here. At 1 to 4 the table's name, possibly
            // empty, is shown; from 5 on the address stands in for the name, in the form
            // [00-11-22-33-44-55], until an answer replaces it.
            card.baseStationName = BsNames().LookupBsName(card.currentBssid, "");
        } else {
            query.nameAnswered = false;
            card.baseStationName = MacText("[%02X-%02X-%02X-%02X-%02X-%02X]", card.currentBssid);
        }
    }
}

// While the status window is open: its detailed status and the base-station name. The window
// itself comes with the network status window; the record is kept current for it.
void CTrayDlg::RunStatusWindowPart() {
    CardStatusRecord& card = CardStatus();
    ApiConnect(card.selectedAdapterId);
    UpdateCardStatus();
    if (card.connectionState == CONN_ASSOCIATED || card.connectionState == CONN_OUT_OF_RANGE)
        RunNameQuery();
    ApiDisconnect();
    // The quality goes in last, after UpdateCardStatus and the name query. RefreshStatus follows
    // at the end, so the window reads the finished texts.
    card.longText = ReplaceAll(card.longText, "%Q", card.qualityText);
    card.shortText = ReplaceAll(card.shortText, "%Q", card.qualityText);
    const int slot =
        TraySelection().slot >= 0 && TraySelection().slot < TRAY_SLOTS ? TraySelection().slot : 0;
    if (m_slots[slot] != nullptr)
        UpdateTrayIcon(1, slot, card.iconLevel, card.shortText);
    if (CNetworkStatusDlg* window = OpenStatusWindowOrNull())
        window->RefreshStatus();
}

// Creates slot 0 with an empty tip and adapter id -1; the next RefreshTraySlots supplies the real
// icon and text. Does nothing once the slot exists.
void CTrayDlg::EnsureTraySlot() {
    if (m_slots[0] != nullptr)
        return;
    m_slots[0] = new TraySlot;
    UpdateTrayIcon(0, 0, 1, std::string());
}

void CTrayDlg::RefreshTraySlots() {
    for (int k = 0; k < TRAY_SLOTS; ++k) {
        TraySlot* slot = m_slots[k];
        if (slot == nullptr)
            continue;
        const RefreshResult r = RunStatusRefresh(slot->adapterId);
        // Kept even for a slot that is not shown, because RunMaintenance judges the library by it.
        m_lastConnect[k] = r.connect;
        if (slot->shown)
            UpdateTrayIcon(1, k, r.icon, r.text);
    }
}

// Action 0 adds the icon of an existing slot, 1 changes it, 2 removes it and frees the slot. An
// icon index outside 0 to 10 becomes 0. The slot number serves as the icon's id and picks its
// callback message: slot 2 reports with 1125 + 2 = 1127.
void CTrayDlg::UpdateTrayIcon(int action, int k, int iconIndex, const std::string& text) {
    if (k < 0 || k >= TRAY_SLOTS)
        return;
    if (iconIndex < 0 || iconIndex > 10)
        iconIndex = 0;
    TraySlot* slot = m_slots[k];
    NOTIFYICONDATAA data;
    std::memset(&data, 0, sizeof data);
    data.cbSize = sizeof data;
    data.hWnd = m_hWnd;
    data.uID = static_cast<UINT>(k);
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = TRAY_CALLBACK_FIRST + static_cast<UINT>(k);
    // The window is registered as an application bar too, because the shell sends its full-screen
    // notice to such bars; WindowProc receives it as APPBAR_CALLBACK.
    APPBARDATA bar;
    std::memset(&bar, 0, sizeof bar);
    bar.cbSize = sizeof bar;
    bar.hWnd = m_hWnd;
    bar.uCallbackMessage = APPBAR_CALLBACK;
    auto fill = [&](int index, const std::string& status) {
        data.hIcon = m_icons[index];
        // Cut to 63 characters, so the copy with its terminating zero takes at most 64 bytes. With
        // a brand of 10 characters and the separator of 3, 50 remain for the status.
        const std::string tip = (Oem().brand + " - " + status).substr(0, TRAY_TIP_CHARS);
        std::memcpy(data.szTip, tip.c_str(), tip.size() + 1);
    };
    switch (action) {
    case 0:
        if (slot == nullptr)
            return;
        slot->iconIndex = iconIndex;
        slot->tip = text;
        fill(iconIndex, text);
        ::Shell_NotifyIconA(NIM_ADD, &data);
        ::SHAppBarMessage(ABM_NEW, &bar);
        break;
    case 1:
        // While a full-screen program runs, the slot's remembered icon and text stay as they are
        // too. The first tick afterwards therefore sees the difference and brings the icon up to
        // date.
        if (slot == nullptr || m_fullScreen)
            return;
        if (slot->iconIndex == iconIndex && slot->tip == text)
            return;
        slot->iconIndex = iconIndex;
        slot->tip = text;
        fill(iconIndex, text);
        ::Shell_NotifyIconA(NIM_MODIFY, &data);
        break;
    case 2:
        delete slot;
        m_slots[k] = nullptr;
        ::Shell_NotifyIconA(NIM_DELETE, &data);
        ::SHAppBarMessage(ABM_REMOVE, &bar);
        break;
    default:
        break;
    }
}

bool CTrayDlg::SelectWindowSlot(int k) {
    CardStatusRecord& card = CardStatus();
    if (card.libraryFileName.empty())
        SelectApiLibrary();
    if (!card.libraryFileName.empty()) {
        EnsureTraySlot();
        RefreshTraySlots();
    }
    // A slot that does not exist has no adapter to show.
    if (k < 0 || k >= TRAY_SLOTS || m_slots[k] == nullptr)
        return false;
    // The order matters: ResetCardStatus sets the selection back to no slot and an empty name, so
    // the new slot, adapter id and name must be written after it. Choosing the current slot again
    // keeps the record and the open window.
    if (k != TraySelection().slot) {
        ResetCardStatus();
        TraySelection().slot = k;
        card.selectedAdapterId = m_slots[k]->adapterId;
        TraySelection().adapterName = m_slots[k]->adapterName;
        StatusWindow().CloseForAdapterChange();
    }
    return true;
}

void CTrayDlg::OpenStatusWindow(int k) {
    if (SelectWindowSlot(k))
        StatusWindow().Open(m_slots[k]->adapterName);
}

void CTrayDlg::OpenVersionWindow(int k) {
    if (SelectWindowSlot(k))
        VersionWindow().Open(m_slots[k]->adapterName);
}

void CTrayDlg::OnPowerBroadcast(WPARAM event) {
    switch (event) {
    // The connections are given up before the machine sleeps. The flag keeps a tick that is still
    // under way from starting the timer again at its end.
    case PBT_APMQUERYSUSPEND:
        m_suspended = true;
        StopTrayTimer();
        ApiDisconnectAll();
        break;
    case PBT_APMQUERYSUSPENDFAILED:
    case PBT_APMRESUMECRITICAL:
    case PBT_APMRESUMEAUTOMATIC:
        m_suspended = false;
        StartTrayTimer(1000);
        break;
    case PBT_APMRESUMESUSPEND:
        m_suspended = false;
        ::Sleep(3000);
        StartTrayTimer(1000);
        break;
    default:
        break;
    }
}

LRESULT CTrayDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The registered message number is 0 until the application object sets it, and 0 is also a
    // valid message, hence the first test. The commands are posted, so the sender does not wait
    // while a window opens.
    if (m_singleInstanceMessage != 0 && message == m_singleInstanceMessage &&
        wParam == SINGLE_INSTANCE_TAG) {
        if (lParam == 1)
            ::PostMessageA(m_hWnd, WM_COMMAND, ID_TRAY_STATUS, 0);
        else if (lParam == 2)
            ::PostMessageA(m_hWnd, WM_COMMAND, ID_TRAY_PROFILES, 0);
        else if (lParam == 3)
            ::PostQuitMessage(0);
    }
    if (message >= TRAY_CALLBACK_FIRST && message < TRAY_CALLBACK_FIRST + TRAY_SLOTS) {
        const int slot = static_cast<int>(message - TRAY_CALLBACK_FIRST);
        if (lParam == WM_LBUTTONUP) {
            OpenStatusWindow(slot);
        } else if (lParam == WM_RBUTTONUP) {
            // Remembered for OnCommand: the status and version commands carry no slot of their
            // own.
            m_menuSlot = slot;
            ShowTrayMenu();
        }
        return 0;
    }
    if (message == WM_POWERBROADCAST)
        OnPowerBroadcast(wParam);
    if (message == APPBAR_CALLBACK && wParam == ABN_FULLSCREENAPP)
        m_fullScreen = lParam == 1;
    return CDialog::WindowProc(message, wParam, lParam);
}

// Icons are removed while the window still exists, since the shell knows them by window handle and
// id. Connections are closed before the library that provides them is unloaded.
void CTrayDlg::OnDestroy() {
    StopTrayTimer();
    StatusWindow().CloseForAdapterChange();
    VersionWindow().Close();
    for (int k = 0; k < TRAY_SLOTS; ++k)
        if (m_slots[k] != nullptr)
            UpdateTrayIcon(2, k, 0, std::string());
    for (HICON& icon : m_icons) {
        if (icon != nullptr)
            ::DestroyIcon(icon);
        icon = nullptr;
    }
    ApiDisconnectAll();
    UnloadApiLibrary();
    CloseHelp();
    Default();
}

QX_BEGIN_MESSAGE_MAP(CTrayDlg, CDialog)
QX_ON_WM_DESTROY()
QX_ON_WM_TIMER()
QX_END_MESSAGE_MAP()

TraySelectionRecord& TraySelection() {
    static TraySelectionRecord selection;
    return selection;
}

// A caller that goes on with an adapter must set the slot, name and adapter id again afterwards,
// as SelectWindowSlot does.
void ResetCardStatus() {
    ResetCardRecord();
    ResetNameQuery();
    TraySelection() = TraySelectionRecord{};
    BsNames().LoadBsNames();
}
