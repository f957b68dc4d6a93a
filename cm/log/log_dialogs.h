// The log pages' two small dialogs: the overwrite-or-append question (dialog 165) and the
// comment of a manual log row (dialog 171).
#pragma once
#include <windows.h>

#include "qxui/dialog.h"

#include <string>

class CMessageDlg : public CDialog {
public:
    explicit CMessageDlg(CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    std::string caption, text, buttons[3];
    BOOL enabled[3] = {TRUE, TRUE, TRUE};
    int iconKind = 0; // 0 warning, 1 error
    // 1, 2 or 3 for the button pressed, 0 when the dialog was closed otherwise.
    int result = 0;
};

class CLogInfoDlg : public CDialog {
public:
    explicit CLogInfoDlg(CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;

    // Empty when the dialog was cancelled.
    std::string comment;
};

// A log's comment question over the sheet `parent` (a CWnd*): the comment dialog, modally; the
// empty text when it was cancelled.
std::string AskLogComment(void* parent);
