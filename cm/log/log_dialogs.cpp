// The overwrite-or-append question and the comment dialog.
#include "log/log_dialogs.h"

namespace {
// Shows two modal dialogs that leave their answer in a public member, to be read after DoModal.
// CMessageDlg must have its texts, button states and icon set beforehand, because OnInitDialog
// copies them to the controls once. AskLogComment wraps CLogInfoDlg in a plain function, so that a
// log can call it through a pointer.
constexpr int BUTTON_IDS[3] = {1041, 1047, 1048};
constexpr int COMMENT_CHARS = 40;
} // namespace

CMessageDlg::CMessageDlg(CWnd* parent) : CDialog(165, parent) {}

BOOL CMessageDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    ::SetWindowTextA(m_hWnd, caption.c_str());
    ::SetDlgItemTextA(m_hWnd, 1173, text.c_str());
    for (int i = 0; i < 3; ++i) {
        ::SetDlgItemTextA(m_hWnd, BUTTON_IDS[i], buttons[i].c_str());
        ::EnableWindow(::GetDlgItem(m_hWnd, BUTTON_IDS[i]), enabled[i]);
    }
    HICON icon = ::LoadIconA(nullptr, iconKind == 0 ? IDI_EXCLAMATION : IDI_HAND);
    ::SendDlgItemMessageA(m_hWnd, 1170, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    return TRUE;
}

BOOL CMessageDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const int id = LOWORD(wParam);
    for (int i = 0; i < 3; ++i) {
        if (id == BUTTON_IDS[i] && HIWORD(wParam) == BN_CLICKED) {
            result = i + 1;
            EndDialog(result);
            return TRUE;
        }
    }
    return CDialog::OnCommand(wParam, lParam);
}

CLogInfoDlg::CLogInfoDlg(CWnd* parent) : CDialog(171, parent) {}

BOOL CLogInfoDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    ::SendDlgItemMessageA(m_hWnd, 1212, EM_LIMITTEXT, COMMENT_CHARS, 0);
    ::SetDlgItemTextA(m_hWnd, 1212, "");
    return TRUE;
}

void CLogInfoDlg::OnOK() {
    // The edit field is limited to 40 characters, and the extra one holds the closing zero. The
    // text is copied before the base class ends the dialog, while the control can still be read.
    char text[COMMENT_CHARS + 1] = "";
    ::GetDlgItemTextA(m_hWnd, 1212, text, sizeof text);
    comment = text;
    CDialog::OnOK();
}

std::string AskLogComment(void* parent) {
    CLogInfoDlg dialog(static_cast<CWnd*>(parent));
    dialog.DoModal();
    return dialog.comment;
}
