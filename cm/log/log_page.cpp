// The log settings page.
#include "log/log_page.h"

#include <commdlg.h>

#include "core/help.h"
#include "log/log_dialogs.h"
#include "core/oem_settings.h"
#include "qxui/app.h"

#include <cstdio>
#include <string>

namespace {

// Lets the user set up a log and start or stop it, working on a LogSettings object that the owning
// sheet passes in. Mode, comment flag and interval are stored as their controls change; ApplyPage
// takes over the file name and the per-minute choice when the page is left or the apply button
// pressed. ApplyLogSettings is given PrepareThunk, which leads back to PrepareLogFile to try the
// file and ask about its content. The sheet's tick refreshes the apply button and the indicator,
// whichever page is in front.
constexpr int FILE_BOX = 1040;
constexpr int BROWSE = 1041;
constexpr int INTERVAL = 1004;
constexpr int COMMENT = 1205;
constexpr int PER_SECOND = 1243;
constexpr int PER_MINUTE = 1244;
constexpr int ID_HELP_COMMAND = 57670;

struct ModeButton {
    int id, mode;
} const MODE_BUTTONS[] = {
    {1239, LOG_NONE}, {1240, LOG_AUTOMATIC}, {1241, LOG_MANUAL}, {1242, LOG_CONTINUOUS}};

void Enable(HWND page, int id, bool on) {
    ::EnableWindow(::GetDlgItem(page, id), on ? TRUE : FALSE);
}

bool PrepareThunk(LogSettings&, void* context) {
    return static_cast<CPgLog*>(context)->PrepareLogFile();
}

} // namespace

CPgLog::CPgLog(LogSettings& settings, int x, int y)
    : CPropertyPage(154), m_settings(settings), m_x(x), m_y(y) {}

BOOL CPgLog::OnInitDialog() {
    const BOOL result = CPropertyPage::OnInitDialog();
    // The order off, on, written must match the indices UpdateLogIndicator uses.
    for (int i = 0; i < 3; ++i) {
        static const UINT ids[3] = {LOG_ICON_OFF, LOG_ICON_ON, LOG_ICON_WRITTEN};
        m_icons[i] = ::LoadIconA(QxGetResourceHandle(), MAKEINTRESOURCEA(ids[i]));
    }
    CheckMode();
    ::CheckRadioButton(m_hWnd, PER_SECOND, PER_MINUTE,
                       m_settings.perMinute != 0 ? PER_MINUTE : PER_SECOND);
    ::CheckDlgButton(m_hWnd, COMMENT, m_settings.commentFlag != 0 ? BST_CHECKED : BST_UNCHECKED);
    UpdateStartButton(m_settings);
    UpdateLogControls();
    return result;
}

void CPgLog::CheckMode() {
    for (const ModeButton& b : MODE_BUTTONS)
        ::CheckDlgButton(m_hWnd, b.id, b.mode == m_settings.mode ? BST_CHECKED : BST_UNCHECKED);
}

BOOL CPgLog::OnSetActive() {
    ::SetWindowPos(m_hWnd, nullptr, m_x, m_y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    char interval[16];
    // The fields are filled from the settings at each showing, so the user sees the interval as
    // ParseLogInterval stored it, not as it was typed.
    std::snprintf(interval, sizeof interval, "%d", m_settings.interval);
    ::SetDlgItemTextA(m_hWnd, INTERVAL, interval);
    HWND box = ::GetDlgItem(m_hWnd, FILE_BOX);
    ::SetWindowTextA(box, m_settings.fileName.c_str());
    // Starting at -1 searches the whole list, so a file name already in it is not added a second
    // time.
    if (::SendMessageA(box, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                       reinterpret_cast<LPARAM>(m_settings.fileName.c_str())) == CB_ERR)
        ::SendMessageA(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(m_settings.fileName.c_str()));
    UpdateLogControls();
    return CPropertyPage::OnSetActive();
}

void CPgLog::UpdateLogControls() {
    // The per-second and per-minute buttons belong to the continuous mode and are hidden with it:
    // a sheet that offers 3 modes shows none of the three.
    const bool continuous = m_settings.offeredModes >= 4;
    for (int id : {1242, PER_SECOND, PER_MINUTE})
        ::ShowWindow(::GetDlgItem(m_hWnd, id), continuous ? SW_SHOW : SW_HIDE);
    const int mode = m_settings.mode;
    Enable(m_hWnd, FILE_BOX, true);
    Enable(m_hWnd, INTERVAL, mode == LOG_AUTOMATIC);
    Enable(m_hWnd, COMMENT, mode == LOG_MANUAL);
    Enable(m_hWnd, PER_SECOND, mode == LOG_CONTINUOUS);
    Enable(m_hWnd, PER_MINUTE, mode == LOG_CONTINUOUS);
}

// Used both for leaving the page and for the start button. On false the caller stops, and the
// focus is already on the file name for the user to correct.
bool CPgLog::ApplyPage() {
    const int perMinute = ::IsDlgButtonChecked(m_hWnd, PER_MINUTE) == BST_CHECKED ? 1 : 0;
    char interval[16] = "";
    ::GetDlgItemTextA(m_hWnd, INTERVAL, interval, sizeof interval);
    char file[MAX_PATH] = "";
    ::GetDlgItemTextA(m_hWnd, FILE_BOX, file, sizeof file);
    if (!ApplyLogSettings(m_settings, file, perMinute, ParseLogInterval(interval), PrepareThunk,
                          this)) {
        ::SetFocus(::GetDlgItem(m_hWnd, FILE_BOX));
        return false;
    }
    return true;
}

bool CPgLog::PrepareLogFile() {
    // A running log has its file already, and asking again could empty it in the middle of the
    // session.
    if (m_settings.running != 0)
        return true;
    const int opened = m_file.OpenLogFile(m_settings.fileName);
    if (opened == LOG_OPEN_FAILED) {
        ::MessageBoxA(m_hWnd, ResString(IDS_FILE_OPEN_FAILED).c_str(), Oem().title.c_str(),
                      MB_OK | MB_ICONSTOP);
        return false;
    }
    // The file was opened only to see whether it can be and whether it holds anything. A missing
    // one has been created by this, and existing text is untouched. It is closed before
    // TruncateLogFile may open it again.
    m_file.CloseLogFile();
    if (opened == LOG_OPEN_APPEND) {
        CMessageDlg question(this);
        question.caption = ResString(IDS_LOG_FILE);
        question.text = ResString(IDS_OVERWRITE_OR_APPEND);
        question.iconKind = 0;
        // The order fixes the answers tested below: 1 cancels, 2 empties the file, and 3 needs no
        // step, as the log is written at the file's end.
        question.buttons[0] = ResString(IDS_CANCEL);
        question.buttons[1] = ResString(IDS_OVERWRITE);
        question.buttons[2] = ResString(IDS_APPEND);
        question.DoModal();
        if (question.result == 1)
            return false;
        if (question.result == 2)
            CLogFile::TruncateLogFile(m_settings.fileName);
    }
    return true;
}

BOOL CPgLog::OnKillActive() {
    // FALSE holds the sheet on this page until the settings are accepted or the question is
    // answered otherwise.
    if (!ApplyPage())
        return FALSE;
    return CPropertyPage::OnKillActive();
}

BOOL CPgLog::OnApply() {
    if (ApplyPage()) {
        ToggleLogging(m_settings);
        UpdateStartButton(m_settings);
    }
    // The button is a start and stop switch here, so FALSE is the answer in both cases and does
    // not report a failure.
    return FALSE;
}

BOOL CPgLog::OnCommand(WPARAM wParam, LPARAM lParam) {
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    for (const ModeButton& b : MODE_BUTTONS) {
        if (id == b.id && code == BN_CLICKED) {
            SelectLogMode(m_settings, b.mode);
            UpdateStartButton(m_settings);
            UpdateLogControls();
            return TRUE;
        }
    }
    if (id == COMMENT && code == BN_CLICKED) {
        // The flag is flipped, not read from the box. The two agree because OnInitDialog set the
        // box from this flag.
        m_settings.commentFlag = m_settings.commentFlag != 0 ? 0 : 1;
        return TRUE;
    }
    // Taken when the focus leaves the field, not at each key, so that on the way to 15 a 1 is
    // never stored.
    if (id == INTERVAL && code == EN_KILLFOCUS) {
        char interval[16] = "";
        ::GetDlgItemTextA(m_hWnd, INTERVAL, interval, sizeof interval);
        m_settings.interval = ParseLogInterval(interval);
        return TRUE;
    }
    if (id == BROWSE && code == BN_CLICKED) {
        char path[MAX_PATH] = "*.log";
        const std::string filter = ResString(IDS_LOG_FILES) + " (*.log) | *.log | " +
                                   ResString(IDS_ALL_FILES) + " (*.*) | *.* ||";
        std::string filters = filter;
        // The file dialog expects names and patterns separated by zero bytes, with an empty string
        // as the end. The closing || becomes two zeros and gives that end.
        for (char& c : filters)
            if (c == '|')
                c = '\0';
        const std::string title = ResString(IDS_LOG_FILE_CHOICE);
        OPENFILENAMEA ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = m_hWnd;
        ofn.lpstrFilter = filters.c_str();
        ofn.lpstrFile = path;
        ofn.nMaxFile = sizeof path;
        ofn.lpstrDefExt = "log";
        ofn.lpstrTitle = title.c_str();
        ofn.Flags = OFN_OVERWRITEPROMPT | OFN_LONGNAMES;
        if (::GetSaveFileNameA(&ofn)) {
            std::string chosen = path;
            // A name that received the extension twice is shortened: trace.log.log becomes
            // trace.log, 8 characters replaced by 4. The result goes only into the box; the
            // settings take it in ApplyPage.
            const size_t twice = chosen.find(".log.log");
            if (twice != std::string::npos)
                chosen.replace(twice, 8, ".log");
            ::SetDlgItemTextA(m_hWnd, FILE_BOX, chosen.c_str());
        }
        return TRUE;
    }
    if (id == ID_HELP_COMMAND) {
        ShowHelpTopic("CM_LG.htm", 0x21100);
        return TRUE;
    }
    return CPropertyPage::OnCommand(wParam, lParam);
}

void CPgLog::UpdateApplyButton(HWND button, bool withText) {
    if (button == nullptr)
        return;
    ::EnableWindow(button, m_settings.startButtonEnabled != 0 ? TRUE : FALSE);
    // The sheet passes false outside TEST_LINK, so the button then keeps its label and only its
    // enabled state follows the settings.
    if (withText)
        ::SetWindowTextA(button, m_settings.startButtonText.c_str());
}

void CPgLog::UpdateLogIndicator(HWND icon) {
    const int id = NextLogIndicatorIcon(m_settings);
    // An id other than off and on shows the written icon.
    const HICON h = id == LOG_ICON_OFF ? m_icons[0] : id == LOG_ICON_ON ? m_icons[1] : m_icons[2];
    if (icon != nullptr)
        ::SendMessageA(icon, STM_SETICON, reinterpret_cast<WPARAM>(h), 0);
}
