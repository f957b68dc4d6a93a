// CPgLog: the log settings page of the link test and the site monitor (dialog 154): the file,
// the mode, the interval and the comment flag, applied into the sheet's LogSettings; the check
// of a newly chosen file with the overwrite-or-append question.
#pragma once
#include <windows.h>

#include "log/log_file.h"
#include "log/log_settings.h"
#include "qxui/propsheet.h"

class CPgLog : public CPropertyPage {
public:
    CPgLog(LogSettings& settings, int x, int y);

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    BOOL OnApply() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    // The page's controls into the settings; false keeps the page.
    bool ApplyPage();
    // The Apply button of the sheet (12321) as the settings say, with its caption when asked.
    void UpdateApplyButton(HWND button, bool withText);
    // The log indicator (an icon static of the sheet).
    void UpdateLogIndicator(HWND icon);
    // A newly chosen file: it must open, and when it holds data the user says whether to
    // overwrite or append.
    bool PrepareLogFile();

    LogSettings& Settings() { return m_settings; }
    CLogFile& File() { return m_file; }

private:
    void UpdateLogControls();
    void CheckMode();

    LogSettings& m_settings;
    CLogFile m_file;
    int m_x, m_y;
    HICON m_icons[3] = {};
};
