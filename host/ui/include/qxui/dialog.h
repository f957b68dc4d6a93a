// CDialog: a dialog from a template, modal (DoModal, ended by EndDialog) or modeless (Create,
// ended by DestroyWindow). The dialog's window is subclassed when its dialog procedure gets
// its first message, so the object sees WM_INITDIALOG (OnInitDialog) and everything after it,
// with the dialog manager's own handling as the default. A property page is bound on its
// WM_INITDIALOG, so it never sees the WM_CREATE before it.
#pragma once
#include "qxui/wnd.h"

class CDialog : public CWnd {
public:
    CDialog();
    // A template of the resource module (QxGetResourceHandle) by id or by name.
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    explicit CDialog(LPCSTR lpszTemplateName, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // A modal dialog from a template in memory (kept by the caller until DoModal returns).
    BOOL InitModalIndirect(LPCDLGTEMPLATEA lpDialogTemplate, CWnd* pParentWnd = nullptr);

    // Runs the dialog modally: the answer is the value given to EndDialog, or -1 when the
    // dialog could not be created.
    virtual INT_PTR DoModal();
    // Creates the dialog modeless (visible when its template says WS_VISIBLE).
    BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    BOOL Create(LPCSTR lpszTemplateName, CWnd* pParentWnd = nullptr);
    BOOL CreateIndirect(LPCDLGTEMPLATEA lpDialogTemplate, CWnd* pParentWnd = nullptr);

    void EndDialog(int nResult);
    // TRUE while DoModal runs this dialog.
    BOOL IsModal() const { return m_bModal; }

    // WM_INITDIALOG; TRUE lets the dialog manager set the focus. The base answers TRUE.
    virtual BOOL OnInitDialog();
    // IDOK and IDCANCEL: a modal dialog ends with that id, a modeless one destroys itself.
    virtual void OnOK();
    virtual void OnCancel();

    BOOL PreTranslateMessage(MSG* pMsg) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    UINT m_nIDHelp;

protected:
    LPCSTR m_lpszTemplateName;
    LPCDLGTEMPLATEA m_lpDialogTemplate;
    CWnd* m_pParentWnd;

private:
    BOOL CreateModeless(LPCSTR lpszTemplateName, LPCDLGTEMPLATEA lpTemplate, CWnd* pParentWnd);
    bool m_bModal;

    QX_DECLARE_MESSAGE_MAP()
};
