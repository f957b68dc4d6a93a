// The card diagnostics sheet.
#include "diag/diagnostics_sheet.h"

#include "diag/diagnostics_report.h"
#include "core/help.h"
#include "core/oem_settings.h"
#include "resource.h"
#include "core/text_functions.h"

#include "qxui/app.h"
#include "diag/diag_engine.h"

namespace {

// Shows the adapter's state in a modal one-page sheet and turns the card's status code into
// verdicts and a help topic. The sheet's constructor connects, refreshes the shared card record
// and disconnects, and the header is then built from that record. The page arms a one-second timer
// when it opens; when it fires, the page refreshes the record again, passes it to
// EvaluateDiagnostics and writes the outcome into its controls. The advice button later opens
// whichever topic the last check stored. UpdateCardStatus is called between ApiConnect and
// ApiDisconnect both times.
constexpr int ID_HELP_COMMAND = 57670;
constexpr UINT NOT_TESTED = IDS_NOT_TESTED, NOT_CORRECT = IDS_NOT_CORRECT, CORRECT = IDS_OK;

struct HeaderControl {
    int id, x, y, w, h;
} const HEADER[] = {
    {2000, 10, 3, 120, 15},
    {2003, 120, 3, 200, 15},
    {2001, 10, 18, 120, 15},
    {2004, 120, 18, 200, 15},
};

// The verdicts by status code; the codes of the last row (14, 15 and above 16) are decided by
// the name query.
struct VerdictRow {
    // Status codes that share the row; -1 fills the unused places.
    int codes[3];
    // String ids in the order of VERDICT_CONTROLS; a changed order in one must be followed in the
    // other.
    UINT verdicts[5];
    // A null topic makes RunDiagnosticChecks leave the advice button's topic as it was.
    const char* topic;
    DWORD context;
} const VERDICTS[] = {
    {{0, 3, -1}, {NOT_CORRECT, NOT_TESTED, NOT_TESTED, NOT_TESTED, NOT_TESTED}, nullptr, 0},
    {{1, -1, -1}, {NOT_TESTED, NOT_TESTED, NOT_TESTED, NOT_TESTED, NOT_TESTED}, nullptr, 0},
    {{2, -1, -1}, {CORRECT, NOT_CORRECT, NOT_TESTED, NOT_TESTED, NOT_TESTED}, nullptr, 0},
    {{4, 12, 13}, {CORRECT, CORRECT, CORRECT, CORRECT, NOT_CORRECT}, nullptr, 0},
    {{5, 6, -1}, {CORRECT, CORRECT, CORRECT, NOT_CORRECT, NOT_TESTED}, "ER_mmc.htm", 0x21404},
    {{7, -1, -1}, {CORRECT, CORRECT, CORRECT, NOT_CORRECT, NOT_TESTED}, nullptr, 0},
    {{8, -1, -1}, {CORRECT, CORRECT, CORRECT, NOT_CORRECT, NOT_TESTED}, "ER_mmc.htm", 0x21405},
    {{9, -1, -1}, {CORRECT, CORRECT, NOT_CORRECT, NOT_TESTED, NOT_TESTED}, "ER_mmc.htm", 0x2140B},
    {{10, -1, -1}, {CORRECT, CORRECT, NOT_CORRECT, NOT_TESTED, NOT_TESTED}, "ER_mmc.htm", 0x2140C},
    {{11, -1, -1}, {CORRECT, CORRECT, NOT_CORRECT, NOT_TESTED, NOT_TESTED}, "ER_mmc.htm", 0x2140D},
    {{16, -1, -1}, {NOT_CORRECT, CORRECT, CORRECT, CORRECT, CORRECT}, "ER_mmc.htm", 0x21406},
};

// The controls in the verdicts' order.
constexpr int VERDICT_CONTROLS[5] = {DIAG_DRIVER, DIAG_DRIVER_UTILITY, DIAG_DRIVER_HARDWARE,
                                     DIAG_DRIVER_FIRMWARE, DIAG_UTILITY_FIRMWARE};

// PostQuitMessage only queues the end of the message loop, so this returns and the caller must
// stop by itself, as StartTimer does.
void ResourceFailure(HWND owner) {
    ::MessageBoxA(owner, ResString(IDS_RESOURCES_ERROR).c_str(), Oem().title.c_str(),
                  MB_OK | MB_ICONSTOP);
    ::PostQuitMessage(1);
}

} // namespace

// Looks the status up in the table first and falls back to the name query only for codes without a
// row. Status 5, for example, finds the row {5, 6}: the first three verdicts are correct,
// driver/firmware is not, utility/firmware stays untested, and the topic is ER_mmc.htm with
// 0x21404. It touches no window; besides the record it reads only DiagState.
DiagOutcome EvaluateDiagnostics(const CardStatusRecord& card) {
    DiagOutcome out;
    out.detail = card.detailText;
    for (const VerdictRow& row : VERDICTS) {
        for (int code : row.codes) {
            if (code == card.statusCode) {
                for (int i = 0; i < 5; ++i)
                    out.verdicts[i] = row.verdicts[i];
                out.topic = row.topic;
                out.context = row.context;
                return out;
            }
        }
    }
    // The rows take every code from 0 to 13, so only a value below zero can end here.
    if (card.statusCode < 14)
        return out; // no row: every verdict stays untested
    for (UINT& v : out.verdicts)
        v = CORRECT;
    // All five verdicts are correct at this point, yet an unanswered name query still replaces the
    // card's own detail text and points the advice at the base station topic. With CS_BASE_STATION
    // the query's result is not considered.
    if (!DiagState().nameAnswered && card.statusCode != CS_BASE_STATION) {
        out.detail = DiagState().nameQueryMessage;
        out.topic = "ER_BSn.htm";
        out.context = 0x2140A;
    } else {
        out.topic = "CM_CDok.htm";
        out.context = 0x21401;
    }
    return out;
}

// ---- CPgDiag ----

CPgDiag::CPgDiag() : CPropertyPage(IDD_DIAGNOSTICS) {}

BOOL CPgDiag::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // The check waits for the timer message, so the dialog is set up before the adapter is
    // queried.
    StartTimer(DIAG_CHECK_TIMER, DIAG_CHECK_DELAY_MS);
    return TRUE;
}

void CPgDiag::StartTimer(UINT_PTR id, UINT ms) {
    if (::SetTimer(m_hWnd, id, ms, nullptr) == 0) {
        ResourceFailure(m_hWnd);
        return;
    }
    // Set only once the timer runs, so 0 means there is nothing to kill. For a timer tied to a
    // window, KillTimer takes this same id.
    m_timer = id;
}

// The topic is copied into a string and must not be null. Only the context number is merged below:
// 0x21404 becomes 0x21409 while the topic name stays, and 0x2140A passes unchanged.
void CPgDiag::SetAdviceTopic(const char* topic, DWORD context) {
    m_adviceTopic = topic;
    // WinHelp's file has one topic for the firmware mismatches.
    if (context == 0x21404 || context == 0x21405 || context == 0x21407 || context == 0x21408)
        context = 0x21409;
    m_adviceContext = context;
}

void CPgDiag::RunDiagnosticChecks() {
    for (int id : VERDICT_CONTROLS)
        ::SetDlgItemTextA(m_hWnd, id, ResString(NOT_TESTED).c_str());
    ::SetDlgItemTextA(m_hWnd, DIAG_DETAIL, "");
    // A reference and not a copy, because it is taken before the update and evaluated after it.
    CardStatusRecord& card = CardStatus();
    // A missing connection is recorded by the update itself (status 0).
    ApiConnect(card.selectedAdapterId);
    UpdateCardStatus();
    ApiDisconnect();
    const DiagOutcome outcome = EvaluateDiagnostics(card);
    if (outcome.topic != nullptr)
        SetAdviceTopic(outcome.topic, outcome.context);
    for (int i = 0; i < 5; ++i)
        ::SetDlgItemTextA(m_hWnd, VERDICT_CONTROLS[i], ResString(outcome.verdicts[i]).c_str());
    // The detail and its label appear or vanish together, so no label stands beside an empty text.
    const int show = outcome.detail.empty() ? SW_HIDE : SW_SHOW;
    ::ShowWindow(::GetDlgItem(m_hWnd, DIAG_DETAIL), show);
    ::ShowWindow(::GetDlgItem(m_hWnd, DIAG_DETAIL_LABEL), show);
    if (!outcome.detail.empty())
        ::SetDlgItemTextA(m_hWnd, DIAG_DETAIL, outcome.detail.c_str());
}

void CPgDiag::OnTimer(UINT_PTR id) {
    ::KillTimer(m_hWnd, m_timer);
    // A window timer repeats until killed. It is killed and forgotten before the check runs, so a
    // slow check cannot be started a second time by its own timer.
    m_timer = 0;
    // Once per opening: the timer is not armed again. Nothing arms a self-test wait here.
    if (id == DIAG_CHECK_TIMER)
        RunDiagnosticChecks();
}

BOOL CPgDiag::OnCommand(WPARAM wParam, LPARAM lParam) {
    const int id = LOWORD(wParam);
    if (id == ID_HELP_COMMAND) {
        ShowHelpTopic("CM_CD.htm", 0x21400);
        return TRUE;
    }
    if (id == DIAG_ADVICE && HIWORD(wParam) == BN_CLICKED) {
        ShowHelpTopic(m_adviceTopic.c_str(), m_adviceContext);
        return TRUE;
    }
    return CPropertyPage::OnCommand(wParam, lParam);
}

BOOL CPgDiag::OnApply() {
    // Reached through the sheet's Apply button, which Cdiagsheet relabels for the report.
    WriteDiagnosticsReport();
    return FALSE; // the sheet stays open
}

LRESULT CPgDiag::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        OnTimer(static_cast<UINT_PTR>(wParam));
        return 0;
    case WM_DESTROY: {
        const LRESULT result = CPropertyPage::WindowProc(message, wParam, lParam);
        // Closing the sheet before the first second is over leaves the timer armed, so it is
        // dropped here.
        if (m_timer != 0)
            ::KillTimer(m_hWnd, m_timer);
        m_timer = 0;
        return result;
    }
    default:
        return CPropertyPage::WindowProc(message, wParam, lParam);
    }
}

// ---- Cdiagsheet ----

Cdiagsheet::Cdiagsheet(CWnd* parent) : CRvcSheet(IDS_DIAGNOSTICS_SHEET, parent) {
    m_bigIcon = ::LoadIconA(QxGetResourceHandle(), MAKEINTRESOURCEA(3000));
    // The sheet opens with what the card says now.
    CardStatusRecord& card = CardStatus();
    ApiConnect(card.selectedAdapterId);
    UpdateCardStatus();
    ReadStationSettings();
    ApiDisconnect();
    // The page is a member of the sheet and so lives as long as the sheet that shows it.
    AddPage(&m_page);
}

Cdiagsheet::~Cdiagsheet() = default;

void Cdiagsheet::CreateHeader() {
    // New STATIC controls start with the system font, so the sheet's own font is handed to each.
    const HFONT font = reinterpret_cast<HFONT>(::SendMessageA(m_hWnd, WM_GETFONT, 0, 0));
    for (const HeaderControl& c : HEADER) {
        HWND w = ::CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, c.x, c.y, c.w, c.h,
                                   m_hWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)),
                                   QxGetResourceHandle(), nullptr);
        if (w != nullptr && font != nullptr)
            ::SendMessageA(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    ::SetDlgItemTextA(m_hWnd, 2000, (ResString(IDS_STATION_NAME) + " :").c_str());
    ::SetDlgItemTextA(m_hWnd, 2001, (ResString(IDS_MAC_ADDRESS) + " :").c_str());
    // Both values start as unavailable and are replaced only if the test below allows it.
    const std::string unavailable = ResString(IDS_NOT_AVAILABLE);
    ::SetDlgItemTextA(m_hWnd, 2003, unavailable.c_str());
    ::SetDlgItemTextA(m_hWnd, 2004, unavailable.c_str());
    const CardStatusRecord& card = CardStatus();
    const int code = card.statusCode;
    // Status 0, 1 or 3, or a disabled radio, keeps the unavailable texts; status 2 with the radio
    // on shows the name and the address.
    if (code != 0 && code != 1 && code != 3 && RadioEnabled()) {
        ::SetDlgItemTextA(m_hWnd, 2003, card.ownStationName.c_str());
        SetWindowTextMac(::GetDlgItem(m_hWnd, 2004), "%02X%02X%02X%02X%02X%02X", card.ownMac);
    }
}

BOOL Cdiagsheet::OnInitDialog() {
    const BOOL result = CRvcSheet::OnInitDialog();
    // A caption longer than 127 characters is cut before the brand and title are put in front of
    // it.
    char caption[128] = "";
    ::GetWindowTextA(m_hWnd, caption, sizeof caption);
    ::SetWindowTextA(m_hWnd, (Oem().brand + " " + Oem().title + " - " + caption).c_str());
    // OK is hidden and Apply becomes the report button, which leads to CPgDiag::OnApply.
    ShowSheetButton(IDOK, FALSE);
    ShowSheetButton(SHEET_APPLY, TRUE);
    SetSheetItemText(SHEET_APPLY, ResString(IDS_MAKE_REPORT).c_str());
    SetSheetItemWidth(SHEET_APPLY, 120);
    if (m_bigIcon != nullptr)
        ::SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_bigIcon));
    CreateHeader();
    return result;
}

LRESULT Cdiagsheet::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_HELP) {
        if (GetActivePage() == &m_page)
            ShowHelpTopic("CM_CD.htm", 0x21400);
        return TRUE;
    }
    return CRvcSheet::WindowProc(message, wParam, lParam);
}

void RunCardDiagnostics(CWnd* parent) {
    Cdiagsheet sheet(parent);
    sheet.DoModal();
}
