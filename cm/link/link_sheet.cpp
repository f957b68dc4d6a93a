// The link-test sheet.
#include "link/link_sheet.h"

#include "diag/cert_test.h"

#include "core/card_status.h"
#include "diag/diag_engine.h"
#include "core/help.h"
#include "log/log_dialogs.h"
#include "core/oem_settings.h"
#include "qxui/app.h"
#include "core/registry_settings.h"
#include "core/text_functions.h"

#include <cstdio>
#include <cstring>

namespace {

// Runs the link test from opening to closing the sheet. The constructor reads the card in one
// driver session and either offers the partner selection or goes straight to TEST_LINK with the
// access point as partner. From then on a timer drives it: OnTick lets RunLinkTestTick do the
// radio and log work and then shows the outcome on the active page, the status line and the apply
// button. The log belongs to the sheet; the log page holds a reference to its settings, while the
// results and history pages reach it through callbacks with the sheet as context.
constexpr int LOG_INDICATOR = 2018;

// One static control of the status line. The numbers go to CreateWindowExA unscaled, so they are
// pixels in the sheet's client area, not dialog units.
struct StatusControl {
    int id, x, y, w, h;
    DWORD style;
} const STATUS_LINE[] = {
    {2000, 10, 3, 60, 15, SS_LEFT},
    {2003, 60, 3, 30, 15, SS_LEFT},
    {2001, 100, 3, 100, 15, SS_LEFT},
    {2004, 200, 3, 200, 15, SS_LEFT},
    {2002, 100, 18, 100, 15, SS_LEFT},
    {2005, 200, 18, 200, 15, SS_LEFT},
    {2006, 525, 43, 100, 15, SS_CENTER},
    {2015, 525, 11, 32, 32, SS_ICON},
    {2016, 557, 11, 32, 32, SS_ICON},
    {2017, 589, 11, 32, 32, SS_ICON},
    {LOG_INDICATOR, 485, 11, 31, 29, SS_ICON},
};

void ToggleThunk(void* context) {
    static_cast<Clinksheet*>(context)->ToggleLoggingFromPage();
}

// Called from within RunLinkTestTick when a discovery has finished, while the state is still
// TEST_DISCOVERED. The list is filled only if the selection page is in front.
void RefreshThunk(void* context) {
    Clinksheet* sheet = static_cast<Clinksheet*>(context);
    if (sheet->GetActivePage() == &sheet->Selection())
        sheet->Selection().RefreshPartnerList();
}

} // namespace

// m_log is declared before m_logPage in the class, so the settings exist before the page takes its
// reference to them and are destroyed after it.
Clinksheet::Clinksheet(CWnd* parent)
    : CRvcSheet(IDS_LINK_TEST_SHEET, parent), m_logPage(m_log.settings, 12, 65), m_select(this) {
    InitLinkLogSettings(m_log.settings, ReadStoredLogInterval("Loginterval_L"));
    m_log.askComment = AskLogComment;
    m_log.askContext = this;
    m_tick.onDiscovered = RefreshThunk;
    m_tick.context = this;
    m_results.onApply = ToggleThunk;
    m_results.applyContext = this;
    m_history.onApply = ToggleThunk;
    m_history.applyContext = this;
    LinkHistoryTicks() = 0;
    // The counter lives outside the sheet and would carry over from an earlier one: left at 3, it
    // would end the first second after a single tick instead of four.
    LinkSecondTicks() = 0;

    CardStatusRecord& card = CardStatus();
    ApiConnect(card.selectedAdapterId);
    // ReadLinkTestBssid decides by the connection state and depth in the card record, so the
    // status update goes first; both need the open session.
    UpdateCardStatus();
    ReadLinkTestBssid();
    ReadStationSettings();
    ApiDisconnect();
    const int port = card.connectionState;
    // A card that is still searching also gets the selection page; partner 0 is filled only in the
    // other states.
    m_peerToPeer = port == CONN_PEER_TO_PEER || port == CONN_SEARCHING;
    if (m_peerToPeer) {
        AddPage(&m_select);
        SetTestState(TEST_IDLE);
    } else {
        AddTestPages();
        DiagState().partnerIndex = 0;
        // Entry 0 stands for the access point. Its address is set before TEST_LINK is entered, so
        // that the first echo already has its target; later the tick replaces it when the card
        // roams.
        std::memcpy(GetPartnerTable()[0].address, card.currentBssid, 6);
        SetTestState(TEST_LINK);
    }
}

Clinksheet::~Clinksheet() = default;

void Clinksheet::AddTestPages() {
    if (m_testPagesIn)
        return;
    AddPage(&m_results);
    AddPage(&m_history);
    AddPage(&m_logPage);
    m_testPagesIn = true;
}

// The flag makes a call with the pages already out do nothing, as happens when the first scan
// starts before they have ever joined.
void Clinksheet::RemoveTestPages() {
    if (!m_testPagesIn)
        return;
    RemovePage(&m_logPage);
    RemovePage(&m_history);
    RemovePage(&m_results);
    m_testPagesIn = false;
}

void Clinksheet::ToggleLoggingFromPage() {
    ToggleLogging(m_log.settings);
    UpdateStartButton(m_log.settings);
}

void Clinksheet::CreateStatusLine() {
    // Windows made with CreateWindowExA start with the system font, so each one is given the
    // sheet's own.
    const HFONT font = reinterpret_cast<HFONT>(::SendMessageA(m_hWnd, WM_GETFONT, 0, 0));
    for (const StatusControl& c : STATUS_LINE) {
        HWND w = ::CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE | c.style, c.x, c.y, c.w,
                                   c.h, m_hWnd, reinterpret_cast<HMENU>(c.id),
                                   QxGetResourceHandle(), nullptr);
        if (w != nullptr && font != nullptr)
            ::SendMessageA(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    const CardStatusRecord& card = CardStatus();
    SetStatus(2000, ResString(IDS_CHANNEL) + " :");
    char channel[16];
    std::snprintf(channel, sizeof channel, "%d", card.currentChannel);
    SetStatus(2003, channel);
    SetStatus(2001, ResString(IDS_THIS_STATION) + ":");
    SetStatus(2004, card.ownStationName);
    SetStatus(2002, ResString(IDS_TEST_PARTNER) + ":");
    SetStatus(2005, GetCurrentPartner().name);
    // The same three icons as the network status window, coloured by the partner's replies.
    m_anim.Attach(m_hWnd, 2015, 2016, 2017, 2);
}

void Clinksheet::SetStatus(int id, const std::string& text) {
    SetWindowTextIfChanged(::GetDlgItem(m_hWnd, id), text.c_str());
}

BOOL Clinksheet::OnInitDialog() {
    const BOOL result = CRvcSheet::OnInitDialog();
    ShowSheetButton(IDOK, FALSE);
    // This label stands until the first tick in TEST_LINK, when UpdateApplyButton puts the log's
    // start text in its place.
    SetSheetItemText(SHEET_APPLY, ResString(IDS_START_CONNECTION).c_str());
    SetSheetItemWidth(SHEET_APPLY, 130);
    if (HICON big = ::LoadIconA(QxGetResourceHandle(), MAKEINTRESOURCEA(3000)))
        ::SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    const std::string caption =
        Oem().brand + " " + Oem().title + " - " + ResString(IDS_LINK_TEST_TITLE);
    ::SetWindowTextA(m_hWnd, caption.c_str());
    CreateStatusLine();
    SetGraphThresholds(15, 25);
    StartLinkTimer();
    return result;
}

void Clinksheet::StartLinkTimer() {
    // Without its timer the test cannot go on, at the start or after any tick.
    if (::SetTimer(m_hWnd, LINK_TIMER_ID, LINK_TIMER_MS, nullptr) == 0) {
        ::MessageBoxA(m_hWnd, ResString(IDS_RESOURCES_ERROR).c_str(), Oem().title.c_str(),
                      MB_OK | MB_ICONSTOP);
        ::PostQuitMessage(1);
        return;
    }
    m_timer = true;
}

// The timer is stopped on entry and set again at the end, so a tick that takes long or runs a
// message loop cannot be entered a second time. The real period is therefore 250 ms plus the time
// of the work.
void Clinksheet::OnTick() {
    ::KillTimer(m_hWnd, LINK_TIMER_ID);
    m_timer = false;
    const LinkTickOutcome out = RunLinkTestTick(m_log, m_tick);
    CPropertyPage* active = GetActivePage();
    if (out.historyStepped && active == &m_history)
        m_history.DrawHistory();
    // Read after the tick, which may itself have moved the state from TEST_DISCOVERED to
    // TEST_IDLE.
    const int state = GetTestState();
    // Comes with every fourth echo that could be sent in TEST_LINK, so these fields stand still
    // during a discovery or while sending fails.
    if (out.secondElapsed) {
        const CardStatusRecord& card = CardStatus();
        const LinkTestPartner& p = GetCurrentPartner();
        SetStatus(2005, p.name);
        char channel[16];
        std::snprintf(channel, sizeof channel, "%ld", static_cast<long>(card.currentChannel));
        SetStatus(2003, channel);
        if (active == &m_results)
            m_results.UpdateResults(DiagState().replyFlag);
        static const UINT quality[] = {IDS_QUALITY_EXCELLENT, IDS_QUALITY_GOOD,
                                       IDS_QUALITY_MARGINAL, IDS_QUALITY_POOR};
        // Classes 1 to 4 pick the texts from excellent to poor, so 3 takes quality[2], marginal.
        // Without a reply, or with a class outside that range, the field is emptied and the array
        // is not read.
        const bool show = DiagState().replyFlag == 1 && p.worstClass >= 1 && p.worstClass <= 4;
        SetStatus(2006, show ? ResString(quality[p.worstClass - 1]) : std::string());
    }
    // After the session: the card's icon level says whether data flows, the partner's worst
    // class gives the colour.
    m_anim.Update(CardStatus().iconLevel, GetCurrentPartner().worstClass);
    m_logPage.UpdateApplyButton(::GetDlgItem(m_hWnd, SHEET_APPLY), state == TEST_LINK);
    m_logPage.UpdateLogIndicator(::GetDlgItem(m_hWnd, LOG_INDICATOR));
    if (active == &m_select && m_select.focusPending) {
        ::SetFocus(::GetDlgItem(m_select.m_hWnd, 1033));
        m_select.focusPending = false;
    }
    StartLinkTimer();
}

void Clinksheet::OnDestroySheet() {
    ::KillTimer(m_hWnd, LINK_TIMER_ID);
    m_timer = false;
    // A log still running gets its end record now. One stopped earlier has left a file name in
    // endFileName, and its end record goes there.
    if (m_log.settings.running != 0)
        WriteLinkLogEnd(m_log);
    else if (!m_log.settings.endFileName.empty())
        WriteLinkLogEnd(m_log, m_log.settings.endFileName); // a session ended on the page
    // The next sheet's constructor reads this value back as its starting interval.
    RegWriteDword(Oem().registryKey.c_str(), "Loginterval_L",
                  static_cast<DWORD>(m_log.settings.interval));
}

LRESULT Clinksheet::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        if (wParam == LINK_TIMER_ID) {
            OnTick();
            return 0;
        }
        break;
    // The end of the log is written before the base class handles the message, which is still
    // passed on.
    case WM_DESTROY:
        OnDestroySheet();
        break;
    // Answered here by the page in front and not passed on, so one key press opens at most one
    // topic.
    case WM_HELP: {
        CPropertyPage* active = GetActivePage();
        if (active == &m_results)
            ShowHelpTopic("CM_LTr.htm", 0x21200);
        else if (active == &m_history)
            ShowHelpTopic("CM_LTh.htm", 0x21210);
        else if (active == &m_select)
            ShowHelpTopic("CM_Ltsp.htm", 0x20099);
        else if (active == &m_logPage)
            ShowHelpTopic("CM_LG.htm", 0x21100);
        return TRUE;
    }
    default:
        break;
    }
    return CRvcSheet::WindowProc(message, wParam, lParam);
}

void RunLinkTest(CWnd* parent) {
    // The certification test and the site monitor drive the same radio; one at a time.
    if (!ClaimRadioTool(RadioTool::LinkTest))
        return;
    {
        // The inner block destroys the sheet before the radio is released, so another tool cannot
        // claim it while the sheet still exists.
        Clinksheet sheet(parent);
        sheet.DoModal();
    }
    ReleaseRadioTool(RadioTool::LinkTest);
}
