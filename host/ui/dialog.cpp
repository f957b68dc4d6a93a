// Dialogs: the dialog procedure that binds the object on the first message, modal and
// modeless creation, and the IDOK / IDCANCEL defaults.
#include "qxui/dialog.h"

#include "qxui/app.h"
#include "wnd_internal.h"

using namespace qxui;

namespace qxui {

// The first message for a window binds pNew to it and is then dispatched like any later one.
// Without an object to bind, or when binding fails, FALSE leaves the message to the dialog
// manager.
INT_PTR DialogProcFor(CWnd* pNew, HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
    if (pWnd == nullptr) {
        if (pNew == nullptr || !BindHandle(pNew, hWnd))
            return FALSE;
        HookProcedure(pNew, hWnd);
        pWnd = pNew;
    } else if (InDefaultFor(hWnd)) {
        return FALSE;
    }
    LRESULT lResult = DispatchToObject(pWnd, hWnd, message, wParam, lParam);
    return DialogAnswer(hWnd, message, lResult);
}

namespace {

INT_PTR CALLBACK LibraryDialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* pNew = nullptr;
    if (CWnd::FromHandlePermanent(hWnd) == nullptr) {
        // The object comes from PendingDialog() because messages such as WM_SETFONT can arrive
        // before WM_INITDIALOG brings its lParam. The slot is emptied before dispatch, so a dialog
        // opened by a handler cannot pick up this object.
        pNew = PendingDialog();
        PendingDialog() = nullptr;
    }
    return DialogProcFor(pNew, hWnd, message, wParam, lParam);
}

} // namespace

} // namespace qxui

CDialog::CDialog()
    : m_nIDHelp(0), m_lpszTemplateName(nullptr), m_lpDialogTemplate(nullptr), m_pParentWnd(nullptr),
      m_bModal(false) {}

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : CDialog() {
    m_lpszTemplateName = MAKEINTRESOURCEA(nIDTemplate);
    m_nIDHelp = nIDTemplate;
    m_pParentWnd = pParentWnd;
}

CDialog::CDialog(LPCSTR lpszTemplateName, CWnd* pParentWnd) : CDialog() {
    m_lpszTemplateName = lpszTemplateName;
    // Only a numeric template supplies a help id: MAKEINTRESOURCE(130) gives 130, while a string
    // name leaves it 0.
    if (IS_INTRESOURCE(lpszTemplateName))
        m_nIDHelp = LOWORD(reinterpret_cast<ULONG_PTR>(lpszTemplateName));
    m_pParentWnd = pParentWnd;
}

// The derived part is already destroyed here, so virtual calls made while the window goes down
// reach CDialog's versions, not a derived class's overrides. The map check keeps it from
// destroying a window this object is no longer bound to.
CDialog::~CDialog() {
    if (m_hWnd != nullptr && FromHandlePermanent(m_hWnd) == this)
        DestroyWindow();
}

// Clears the name, leaving the memory template as the only source. The template must stay valid
// until DoModal has used it. A null one gives FALSE here and -1 from DoModal.
BOOL CDialog::InitModalIndirect(LPCDLGTEMPLATEA lpDialogTemplate, CWnd* pParentWnd) {
    m_lpDialogTemplate = lpDialogTemplate;
    m_lpszTemplateName = nullptr;
    m_pParentWnd = pParentWnd;
    return lpDialogTemplate != nullptr;
}

// Returns the value given to EndDialog, or -1 at once when a window already exists or no template
// is set.
INT_PTR CDialog::DoModal() {
    if (m_hWnd != nullptr || (m_lpszTemplateName == nullptr && m_lpDialogTemplate == nullptr))
        return -1;
    HWND hParent = m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr;
    // The previous pending object is put back afterwards, so creation can nest, and a failed
    // creation leaves no pointer to this object behind.
    CWnd* pSaved = PendingDialog();
    PendingDialog() = this;
    // Set before the call because OnOK and OnCancel can run inside it and choose how to close by
    // this flag.
    m_bModal = true;
    INT_PTR nResult =
        m_lpDialogTemplate != nullptr
            ? ::DialogBoxIndirectParamA(QxGetInstanceHandle(), m_lpDialogTemplate, hParent,
                                        LibraryDialogProc, reinterpret_cast<LPARAM>(this))
            : ::DialogBoxParamA(QxGetResourceHandle(), m_lpszTemplateName, hParent,
                                LibraryDialogProc, reinterpret_cast<LPARAM>(this));
    m_bModal = false;
    PendingDialog() = pSaved;
    return nResult;
}

BOOL CDialog::CreateModeless(LPCSTR lpszTemplateName, LPCDLGTEMPLATEA lpTemplate,
                             CWnd* pParentWnd) {
    if (m_hWnd != nullptr)
        return FALSE;
    // A null parent keeps the one given to the constructor.
    if (pParentWnd != nullptr)
        m_pParentWnd = pParentWnd;
    HWND hParent = m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr;
    CWnd* pSaved = PendingDialog();
    PendingDialog() = this;
    m_bModal = false;
    HWND hWnd =
        lpTemplate != nullptr
            ? ::CreateDialogIndirectParamA(QxGetInstanceHandle(), lpTemplate, hParent,
                                           LibraryDialogProc, reinterpret_cast<LPARAM>(this))
            : ::CreateDialogParamA(QxGetResourceHandle(), lpszTemplateName, hParent,
                                   LibraryDialogProc, reinterpret_cast<LPARAM>(this));
    PendingDialog() = pSaved;
    if (hWnd == nullptr)
        return FALSE;
    // IsWindow guards against a window that was destroyed again during its own creation.
    if (m_hWnd == nullptr && ::IsWindow(hWnd)) {
        // The dialog manager never called the dialog procedure: take the window over now.
        SubclassWindow(hWnd);
    }
    // FALSE unless the object is bound to the very window just created.
    return m_hWnd == hWnd;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
    m_lpszTemplateName = MAKEINTRESOURCEA(nIDTemplate);
    // A help id set earlier, for instance by the constructor, is kept even when another template
    // is created.
    if (m_nIDHelp == 0)
        m_nIDHelp = nIDTemplate;
    return CreateModeless(m_lpszTemplateName, nullptr, pParentWnd);
}

BOOL CDialog::Create(LPCSTR lpszTemplateName, CWnd* pParentWnd) {
    m_lpszTemplateName = lpszTemplateName;
    return CreateModeless(lpszTemplateName, nullptr, pParentWnd);
}

BOOL CDialog::CreateIndirect(LPCDLGTEMPLATEA lpDialogTemplate, CWnd* pParentWnd) {
    if (lpDialogTemplate == nullptr)
        return FALSE;
    return CreateModeless(nullptr, lpDialogTemplate, pParentWnd);
}

void CDialog::EndDialog(int nResult) {
    if (m_hWnd != nullptr)
        ::EndDialog(m_hWnd, nResult);
}

// TRUE lets the dialog manager set the initial focus. An override that sets the focus itself
// returns FALSE.
BOOL CDialog::OnInitDialog() {
    return TRUE;
}

// The two kinds need different endings: EndDialog makes DoModal return, while on a modeless dialog
// it would only hide the window and leave it alive.
void CDialog::OnOK() {
    if (m_bModal)
        EndDialog(IDOK);
    else
        DestroyWindow();
}

// Closes like OnOK, but a modal caller gets IDCANCEL and can tell the two apart.
void CDialog::OnCancel() {
    if (m_bModal)
        EndDialog(IDCANCEL);
    else
        DestroyWindow();
}

BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
    // Keyboard navigation (Tab, Enter, Escape) for a modeless dialog; a modal dialog's own loop
    // does this already.
    if (m_bModal || m_hWnd == nullptr || pMsg->message < WM_KEYFIRST || pMsg->message > WM_KEYLAST)
        return FALSE;
    // Only keys meant for the dialog or a window inside it are taken, so typing in other windows
    // is unaffected.
    if (pMsg->hwnd != m_hWnd && !::IsChild(m_hWnd, pMsg->hwnd))
        return FALSE;
    // IsDialogMessage translates and dispatches what it accepts, so TRUE must keep the message
    // loop from sending it again.
    return ::IsDialogMessageA(m_hWnd, pMsg);
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_INITDIALOG goes straight to the virtual OnInitDialog, and its answer becomes the message
    // result. A message map entry for it is not consulted on this path.
    if (message == WM_INITDIALOG)
        return OnInitDialog();
    return CWnd::WindowProc(message, wParam, lParam);
}

// The dialog manager sends IDCANCEL for Escape, and IDOK for Enter when there is no default
// button, so these entries matter even for a template without such buttons.
QX_BEGIN_MESSAGE_MAP(CDialog, CWnd)
QX_ON_COMMAND(IDOK, OnOK)
QX_ON_COMMAND(IDCANCEL, OnCancel)
QX_END_MESSAGE_MAP()
