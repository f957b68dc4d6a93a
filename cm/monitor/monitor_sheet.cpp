// The site monitor sheet.
#include "monitor/monitor_sheet.h"

#include "core/card_status.h"
#include "diag/cert_test.h"
#include "diag/diag_engine.h"
#include "core/help.h"
#include "log/log_dialogs.h"
#include "core/oem_settings.h"
#include "core/registry_settings.h"
#include "monitor/site_monitor.h"
#include "core/text_functions.h"

#include "qxui/app.h"

namespace {

constexpr int LOG_INDICATOR = 2018;

// The pages hold a plain function pointer, so the object comes back through context, which must be
// the Cmonsheet that the constructor stored there.
void ToggleThunk(void* context) {
    static_cast<Cmonsheet*>(context)->ToggleLoggingFromPage();
}

// One row per static control, placed in client pixels. 2003 receives the network name, 2018 the
// log indicator icon, and 2015 to 2017 are handed to the connection animation.
struct HeaderControl {
    int id, x, y, w, h;
    DWORD style;
} const HEADER[] = {
    {2000, 10, 3, 120, 15, SS_LEFT},  {2003, 140, 3, 220, 15, SS_LEFT},
    {2002, 10, 18, 120, 15, SS_LEFT}, {2005, 140, 18, 220, 15, SS_LEFT},
    {2018, 475, 11, 32, 32, SS_ICON}, {2015, 525, 11, 32, 32, SS_ICON},
    {2016, 557, 11, 32, 32, SS_ICON}, {2017, 589, 11, 32, 32, SS_ICON},
};

} // namespace

// m_log is declared before m_logPage and so is already constructed when its settings are passed
// on. The select page gets the sheet as its host while the sheet is still under construction.
Cmonsheet::Cmonsheet(CWnd* parent)
    : CRvcSheet(IDS_MONITOR_SHEET, parent), m_select(this), m_logPage(m_log.settings, 12, 65) {
    InitMonitorLogSettings(m_log.settings, ReadStoredLogInterval("Loginterval_M"));
    m_log.askComment = AskLogComment;
    m_log.askContext = this;
    // Both pages share one thunk, so Apply on either of them toggles the same log session.
    m_select.onApply = ToggleThunk;
    m_select.applyContext = this;
    m_results.onApply = ToggleThunk;
    m_results.applyContext = this;
    MonitorState& m = Monitor();
    m.scanCountdown = SCAN_AFTER_OPEN_TICKS;
    // The reset flag takes effect only with the next scan result, while ClearMonitorList ends the
    // list of shown stations at once.
    RequestMonitorReset();
    ClearMonitorList();
    CardStatusRecord& card = CardStatus();
    // The card status is brought up to date inside a connect and disconnect pair before the
    // connection state and SSID below are read from it.
    ApiConnect(card.selectedAdapterId);
    UpdateCardStatus();
    ApiDisconnect();
    m_peerToPeer = card.connectionState == CONN_PEER_TO_PEER;
    if (!m_peerToPeer)
        m.selectedSsid = card.currentSsid;
    AddPage(&m_select);
    AddPage(&m_results);
    AddPage(&m_logPage);
    AddPage(&m_names);
    // Indexes follow the AddPage order: 0 is the network list, 1 the grid. A peer-to-peer
    // connection opens on the list, any other on the grid of the current network.
    SetActivePage(m_peerToPeer ? 0 : 1);
}

Cmonsheet::~Cmonsheet() = default;

// The settings change first, because the button is then updated from them.
void Cmonsheet::ToggleLoggingFromPage() {
    ToggleLogging(m_log.settings);
    UpdateStartButton(m_log.settings);
}

// Builds the header in code from the HEADER table. It needs the sheet's window, and must run
// before UpdateMonitorHeader and OnTick look the controls up by id.
void Cmonsheet::CreateHeader() {
    const HFONT font = reinterpret_cast<HFONT>(::SendMessageA(m_hWnd, WM_GETFONT, 0, 0));
    for (const HeaderControl& c : HEADER) {
        HWND w = ::CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE | c.style, c.x, c.y, c.w,
                                   c.h, m_hWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)),
                                   QxGetResourceHandle(), nullptr);
        // A control made with CreateWindowEx starts in the system font, so the sheet's own font is
        // sent to it; WM_GETFONT gives null when the sheet uses the system font itself.
        if (w != nullptr && font != nullptr)
            ::SendMessageA(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    ::SetDlgItemTextA(m_hWnd, 2000, (ResString(IDS_NETWORK_NAME) + " :").c_str());
    if (HICON off = ::LoadIconA(QxGetResourceHandle(), MAKEINTRESOURCEA(3016)))
        ::SendDlgItemMessageA(m_hWnd, 2018, STM_SETICON, reinterpret_cast<WPARAM>(off), 0);
    m_anim.Attach(m_hWnd, 2015, 2016, 2017, 2);
}

// May be called before the window exists and then does nothing; OnInitDialog calls it again once
// the header is there. An empty selection never counts as the own network, even if the card's SSID
// is empty as well.
void Cmonsheet::UpdateMonitorHeader() {
    if (m_hWnd == nullptr)
        return;
    const std::string& selected = Monitor().selectedSsid;
    const bool own = !selected.empty() && selected == CardStatus().currentSsid;
    SetWindowTextIfChanged(::GetDlgItem(m_hWnd, 2003),
                           own ? selected.c_str() : ResString(IDS_OTHER_NETWORKS).c_str());
}

BOOL Cmonsheet::OnInitDialog() {
    const BOOL result = CRvcSheet::OnInitDialog();
    ShowSheetButton(IDOK, FALSE);
    SetSheetItemWidth(SHEET_APPLY, 130);
    if (HICON big = ::LoadIconA(QxGetResourceHandle(), MAKEINTRESOURCEA(3000)))
        ::SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    ::SetWindowTextA(
        m_hWnd,
        (Oem().brand + " " + Oem().title + " - " + ResString(IDS_SITE_MONITOR_TITLE)).c_str());
    CreateHeader();
    RequestMonitorReset();
    // Empties the table now and links its chain, so the first ticks walk a valid table; the
    // pending reset does the same again when the first result arrives.
    InitMonitorTable(Monitor().live);
    CardStatusRecord& card = CardStatus();
    ApiConnect(card.selectedAdapterId);
    UpdateCardStatus();
    ReadStationSettings();
    SendNameListRequest();
    ApiDisconnect();
    SetSnrThresholds(card.scaleThresholds[0], card.scaleThresholds[1]);
    SetGraphThresholds(card.scaleThresholds[0], card.scaleThresholds[1]);
    UpdateMonitorHeader();
    // The timer starts last, when the header and table are ready. Scans, page updates and the log
    // all hang on it, so a failure to start it ends the program's message loop with exit code 1.
    if (::SetTimer(m_hWnd, MONITOR_TIMER_ID, MONITOR_TIMER_MS, nullptr) == 0) {
        ::MessageBoxA(m_hWnd, ResString(IDS_RESOURCES_ERROR).c_str(), Oem().title.c_str(),
                      MB_OK | MB_ICONSTOP);
        ::PostQuitMessage(1);
    } else {
        m_timer = true;
    }
    return result;
}

// One round of work in a fixed order: status, scan request, mailbox, page in view, log,
// indicators. The timer is stopped first and set again at the end, so a tick cannot start inside
// another even if a call pumps messages, and the 250 ms count from the end of the work.
void Cmonsheet::OnTick() {
    ::KillTimer(m_hWnd, MONITOR_TIMER_ID);
    m_timer = false;
    CardStatusRecord& card = CardStatus();
    ApiConnect(card.selectedAdapterId);
    UpdateCardStatus();
    RunMonitorScanStep();
    CPropertyPage* active = GetActivePage();
    // Runs ahead of the refresh below, so a list rebuilt in this tick gets the focus in the next
    // one.
    if (active == &m_select)
        m_select.FocusStep();
    // Scan results enter the table through this poll, so it precedes the refresh and the page
    // shows what arrived in this tick.
    PollDiagFrames();
    if (active == &m_results)
        m_results.RefreshMonitorResults();
    else if (active == &m_select)
        m_select.RefreshNetworkList();
    ApiDisconnect();
    ServiceMonitorLog(m_log);
    m_logPage.UpdateApplyButton(::GetDlgItem(m_hWnd, SHEET_APPLY), true);
    m_logPage.UpdateLogIndicator(::GetDlgItem(m_hWnd, LOG_INDICATOR));
    m_anim.Update(card.iconLevel, 0);
    if (::SetTimer(m_hWnd, MONITOR_TIMER_ID, MONITOR_TIMER_MS, nullptr) == 0) {
        ::MessageBoxA(m_hWnd, ResString(IDS_RESOURCES_ERROR).c_str(), Oem().title.c_str(),
                      MB_OK | MB_ICONSTOP);
        ::PostQuitMessage(1);
        return;
    }
    m_timer = true;
}

LRESULT Cmonsheet::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        if (wParam == MONITOR_TIMER_ID) {
            OnTick();
            return 0;
        }
        break;
    // The last branch serves the names page, the only one not compared by address.
    case WM_HELP: {
        CPropertyPage* active = GetActivePage();
        if (active == &m_results)
            ShowHelpTopic("CM_SMr.htm", 0x21300);
        else if (active == &m_select)
            ShowHelpTopic("CM_SMsn.htm", 0x21310);
        else if (active == &m_logPage)
            ShowHelpTopic("CM_LG.htm", 0x21100);
        else
            ShowHelpTopic("CM_SMBSn.htm", 0x21320);
        return TRUE;
    }
    case WM_DESTROY:
        // Runs before the base class handles the message, while m_hWnd is still valid for stopping
        // the timer.
        OnDestroySheet();
        break;
    default:
        break;
    }
    return CRvcSheet::WindowProc(message, wParam, lParam);
}

// Closes the log in order: first the end line still owed to an ended session, then that of a
// session still open, and last the interval is saved.
void Cmonsheet::OnDestroySheet() {
    ::KillTimer(m_hWnd, MONITOR_TIMER_ID);
    m_timer = false;
    LogSettings& s = m_log.settings;
    // A session ended on the page whose end line no tick wrote yet goes to its own file.
    if ((s.pending & LOG_PENDING_END) != 0 && !s.endFileName.empty())
        WriteMonitorLogEnd(m_log, s.endFileName);
    // An open session ends with the sheet, also one whose mode was changed on the page since
    // (the file last applied); a file that never had one gets no end line.
    if (s.mode != LOG_NONE && !s.openFileName.empty())
        WriteMonitorLogEnd(m_log, s.openFileName);
    else if (s.mode != LOG_NONE && s.previousMode != LOG_NONE)
        WriteMonitorLogEnd(m_log, s.fileName);
    // Saved under the value name the constructor reads, so the next sheet starts with this
    // interval.
    RegWriteDword(Oem().registryKey.c_str(), "Loginterval_M", static_cast<DWORD>(s.interval));
}

void RunSiteMonitor(CWnd* parent) {
    // The link test and the certification test drive the same radio; one at a time.
    if (!ClaimRadioTool(RadioTool::SiteMonitor))
        return;
    {
        // The inner block destroys the sheet, and with it its pages and log, before the radio is
        // released to the other tools.
        Cmonsheet sheet(parent);
        sheet.DoModal();
    }
    ReleaseRadioTool(RadioTool::SiteMonitor);
}
