// Property sheets and pages over the common controls' property sheet.
#include "qxui/propsheet.h"

#include "qxui/app.h"
#include "wnd_internal.h"

using namespace qxui;

namespace {

// The sheet DoModal or Create is building on this thread; the sheet callback binds it.
thread_local CPropertySheet* t_pSheetCreating = nullptr;

// Returns a copy, so the result doesn't depend on the stack buffer. The buffer holds 255
// characters plus the terminator, so a 300-character resource string comes back cut to 255. A
// string that can't be loaded gives an empty text.
std::string LoadResourceString(UINT nID) {
    char text[256] = {};
    int nLength = ::LoadStringA(QxGetResourceHandle(), nID, text, static_cast<int>(sizeof(text)));
    return std::string(text, nLength > 0 ? static_cast<size_t>(nLength) : 0);
}

} // namespace

// ---- CPropertyPage

// The dialog procedure of every page: the page object comes with WM_INITDIALOG, whose
// lParam is the page description with the object in its lParam.
INT_PTR CALLBACK CPropertyPage::PageDialogProc(HWND hWnd, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
    // Stays null for every message but the binding one; DialogProcFor is then called without a new
    // object to bind.
    CPropertyPage* pNew = nullptr;
    // The last test keeps a window that already has its object from being bound a second time.
    if (message == WM_INITDIALOG && lParam != 0 && CWnd::FromHandlePermanent(hWnd) == nullptr) {
        pNew = reinterpret_cast<CPropertyPage*>(
            reinterpret_cast<const PROPSHEETPAGEA*>(lParam)->lParam);
        // The first page comes before the sheet reports itself initialised: the sheet object
        // takes its window now, so that the page's first activation can already use it.
        if (pNew != nullptr && pNew->GetSheet() != nullptr)
            pNew->GetSheet()->AttachWhileCreating(::GetParent(hWnd));
    }
    return DialogProcFor(pNew, hWnd, message, wParam, lParam);
}

// InitPage has to come first: it assigns dwFlags outright, so a PSP_USETITLE set before it would
// be lost.
CPropertyPage::CPropertyPage(UINT nIDTemplate, UINT nIDCaption)
    : CDialog(nIDTemplate), m_psp(), m_pSheet(nullptr) {
    InitPage(nullptr);
    m_psp.pszTemplate = MAKEINTRESOURCEA(nIDTemplate);
    if (nIDCaption != 0) {
        m_strCaption = LoadResourceString(nIDCaption);
        m_psp.dwFlags |= PSP_USETITLE;
        // The description borrows the text of m_strCaption, so that member must not change or go
        // away while m_psp is still to be used.
        m_psp.pszTitle = m_strCaption.c_str();
    }
}

// The template is recorded twice: in m_lpDialogTemplate for the dialog base and in pResource for
// the sheet. Only the pointer is kept, and PSP_DLGINDIRECT tells the sheet to read it as a
// template in memory rather than a resource name.
CPropertyPage::CPropertyPage(LPCDLGTEMPLATEA lpTemplate, LPCSTR lpszCaption)
    : m_psp(), m_pSheet(nullptr) {
    m_lpDialogTemplate = lpTemplate;
    InitPage(lpszCaption);
    m_psp.dwFlags |= PSP_DLGINDIRECT;
    m_psp.pResource = lpTemplate;
}

// Takes the page out of its sheet so that the sheet's list never holds a dangling pointer.
// RemovePage also makes an open sheet drop the page's window.
CPropertyPage::~CPropertyPage() {
    if (m_pSheet != nullptr)
        m_pSheet->RemovePage(this);
}

void CPropertyPage::InitPage(LPCSTR lpszCaption) {
    m_psp.dwSize = sizeof(m_psp);
    m_psp.dwFlags = PSP_DEFAULT;
    // A module with help gives every page its help, as it gives its sheets their Help button.
    if (QxHelpEnabled())
        m_psp.dwFlags |= PSP_HASHELP;
    m_psp.pfnDlgProc = PageDialogProc;
    // This pointer is how PageDialogProc finds the C++ object again when the page window is
    // created.
    m_psp.lParam = reinterpret_cast<LPARAM>(this);
    if (lpszCaption != nullptr) {
        m_strCaption = lpszCaption;
        m_psp.dwFlags |= PSP_USETITLE;
        m_psp.pszTitle = m_strCaption.c_str();
    }
}

// Makes a fresh handle for one use of the page; BuildHeader calls it on each run and AddPage when
// the sheet is open. The procedure and object pointer are set again because m_psp is public and
// binding depends on both. The caller owns the handle until a sheet accepts it.
HPROPSHEETPAGE CPropertyPage::CreateSheetPage() {
    m_psp.hInstance =
        (m_psp.dwFlags & PSP_DLGINDIRECT) ? QxGetInstanceHandle() : QxGetResourceHandle();
    m_psp.pfnDlgProc = PageDialogProc;
    m_psp.lParam = reinterpret_cast<LPARAM>(this);
    return ::CreatePropertySheetPageA(&m_psp);
}

// Asks the sheet itself instead of keeping a flag. When there is no parent or the sheet names no
// current page, the answer is true, so an Apply is carried out rather than silently dropped.
bool CPropertyPage::IsActivePage() const {
    HWND hSheet = ::GetParent(m_hWnd);
    if (hSheet == nullptr)
        return true;
    HWND hCurrent = reinterpret_cast<HWND>(::SendMessageA(hSheet, PSM_GETCURRENTPAGEHWND, 0, 0));
    return hCurrent == nullptr || hCurrent == m_hWnd;
}

// Does nothing before the page window exists. Pages are created when first shown, so a page the
// user has not visited can't mark itself as changed.
void CPropertyPage::SetModified(BOOL bChanged) {
    HWND hSheet = m_hWnd != nullptr ? ::GetParent(m_hWnd) : nullptr;
    if (hSheet != nullptr)
        ::SendMessageA(hSheet, bChanged ? PSM_CHANGED : PSM_UNCHANGED,
                       reinterpret_cast<WPARAM>(m_hWnd), 0);
}

void CPropertyPage::CancelToClose() {
    HWND hSheet = m_hWnd != nullptr ? ::GetParent(m_hWnd) : nullptr;
    if (hSheet != nullptr)
        ::SendMessageA(hSheet, PSM_CANCELTOCLOSE, 0, 0);
}

// The answer is that of the first page that returns nonzero, or 0 when none does or this page has
// no window.
LRESULT CPropertyPage::QuerySiblings(WPARAM wParam, LPARAM lParam) {
    HWND hSheet = m_hWnd != nullptr ? ::GetParent(m_hWnd) : nullptr;
    return hSheet != nullptr ? ::SendMessageA(hSheet, PSM_QUERYSIBLINGS, wParam, lParam) : 0;
}

BOOL CPropertyPage::OnSetActive() {
    return TRUE;
}
BOOL CPropertyPage::OnKillActive() {
    return TRUE;
}
// A page that overrides only OnOK therefore still saves its data on Apply, and this runs on every
// Apply, not just when the sheet closes.
BOOL CPropertyPage::OnApply() {
    OnOK();
    return TRUE;
}
void CPropertyPage::OnReset() {
    OnCancel();
}
BOOL CPropertyPage::OnQueryCancel() {
    return TRUE;
}
LRESULT CPropertyPage::OnWizardBack() {
    return 0;
}
LRESULT CPropertyPage::OnWizardNext() {
    return 0;
}
BOOL CPropertyPage::OnWizardFinish() {
    return TRUE;
}
// Both are deliberately empty overrides: the CDialog versions would destroy a modeless dialog, but
// this window belongs to the sheet, which closes it together with the others.
void CPropertyPage::OnOK() {}
void CPropertyPage::OnCancel() {}

BOOL CPropertyPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    // *pResult is read below only when the notification was handled, since otherwise it may not
    // have been set.
    BOOL bHandled = OnSheetNotify(wParam, lParam, pResult);
    // The answer also goes where a dialog procedure leaves it, for a sheet that reads it there.
    if (bHandled && m_hWnd != nullptr)
        ::SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, static_cast<LONG_PTR>(*pResult));
    return bHandled;
}

// Translates between the virtuals, where TRUE means go ahead, and the sheet's codes, where nonzero
// mostly means refuse. That is why several answers are inverted: OnKillActive returning FALSE
// becomes TRUE, which keeps the page. The wizard Back and Next results pass through unchanged.
BOOL CPropertyPage::OnSheetNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    const NMHDR* pHdr = reinterpret_cast<const NMHDR*>(lParam);
    switch (pHdr->code) {
    case PSN_SETACTIVE:
        *pResult = OnSetActive() ? 0 : -1;
        return TRUE;
    case PSN_KILLACTIVE:
        *pResult = OnKillActive() ? FALSE : TRUE;
        return TRUE;
    case PSN_APPLY:
        // Apply belongs to the page the user sees; any other page lets it pass untouched.
        if (!IsActivePage())
            *pResult = PSNRET_NOERROR;
        else
            *pResult = OnApply() ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE;
        return TRUE;
    case PSN_RESET:
        OnReset();
        *pResult = 0;
        return TRUE;
    case PSN_QUERYCANCEL:
        *pResult = OnQueryCancel() ? FALSE : TRUE;
        return TRUE;
    case PSN_WIZBACK:
        *pResult = OnWizardBack();
        return TRUE;
    case PSN_WIZNEXT:
        *pResult = OnWizardNext();
        return TRUE;
    case PSN_WIZFINISH:
        *pResult = OnWizardFinish() ? FALSE : TRUE;
        return TRUE;
    case PSN_HELP:
        ::SendMessageA(m_hWnd, WM_COMMAND, ID_HELP, 0);
        *pResult = 0;
        return TRUE;
    default:
        // Other codes, such as those from controls on the page, go on to the message maps.
        return CDialog::OnNotify(wParam, lParam, pResult);
    }
}

// ---- CPropertySheet

CPropertySheet::CPropertySheet(UINT nIDCaption, CWnd* pParentWnd, UINT iSelectPage)
    : m_psh(), m_pParentWnd(nullptr) {
    m_strCaption = LoadResourceString(nIDCaption);
    CommonConstruct(pParentWnd, iSelectPage);
}

CPropertySheet::CPropertySheet(LPCSTR pszCaption, CWnd* pParentWnd, UINT iSelectPage)
    : m_psh(), m_pParentWnd(nullptr) {
    m_strCaption = pszCaption != nullptr ? pszCaption : "";
    CommonConstruct(pParentWnd, iSelectPage);
}

// The window is destroyed here, while m_pages and the caption still exist for messages sent during
// destruction. The pages are not deleted, as the sheet doesn't own them; clearing their back
// pointers keeps a page that outlives the sheet from calling RemovePage on it.
CPropertySheet::~CPropertySheet() {
    if (m_hWnd != nullptr && FromHandlePermanent(m_hWnd) == this)
        DestroyWindow();
    for (CPropertyPage* pPage : m_pages)
        pPage->m_pSheet = nullptr;
}

// The caption must already be in m_strCaption, because its buffer is handed to the header here.
// The start page can't be checked yet, as no pages have been added; BuildHeader does that.
void CPropertySheet::CommonConstruct(CWnd* pParentWnd, UINT iSelectPage) {
    m_pParentWnd = pParentWnd;
    m_psh.dwSize = sizeof(m_psh);
    m_psh.dwFlags = PSH_USECALLBACK;
    // The Help button comes with help: the Help command then has the application to go to.
    if (QxHelpEnabled())
        m_psh.dwFlags |= PSH_HASHELP;
    m_psh.pszCaption = m_strCaption.c_str();
    m_psh.nStartPage = iSelectPage;
    m_psh.pfnCallback = SheetCallback;
}

CPropertyPage* CPropertySheet::GetPage(int nPage) const {
    if (nPage < 0 || nPage >= GetPageCount())
        return nullptr;
    return m_pages[static_cast<size_t>(nPage)];
}

int CPropertySheet::GetPageIndex(CPropertyPage* pPage) const {
    for (size_t i = 0; i < m_pages.size(); ++i)
        if (m_pages[i] == pPage)
            return static_cast<int>(i);
    return -1;
}

// Null and a page already in this sheet are ignored. A page in another sheet is taken out of that
// one first, so it belongs to one sheet at most; if joining the open sheet then fails, it is left
// in none.
void CPropertySheet::AddPage(CPropertyPage* pPage) {
    if (pPage == nullptr || GetPageIndex(pPage) >= 0)
        return;
    if (pPage->m_pSheet != nullptr)
        pPage->m_pSheet->RemovePage(pPage);
    if (m_hWnd != nullptr) {
        HPROPSHEETPAGE hPage = pPage->CreateSheetPage();
        if (hPage == nullptr)
            return;
        // An accepted handle belongs to the sheet; a refused one is still ours and has to be
        // freed.
        if (!::SendMessageA(m_hWnd, PSM_ADDPAGE, 0, reinterpret_cast<LPARAM>(hPage))) {
            ::DestroyPropertySheetPage(hPage);
            return;
        }
    }
    pPage->m_pSheet = this;
    m_pages.push_back(pPage);
}

// A page that isn't here gives index -1, which the overload below ignores.
void CPropertySheet::RemovePage(CPropertyPage* pPage) {
    RemovePage(GetPageIndex(pPage));
}

void CPropertySheet::RemovePage(int nPage) {
    CPropertyPage* pPage = GetPage(nPage);
    if (pPage == nullptr)
        return;
    // The sheet destroys the page's window; the object stays usable for a later AddPage.
    if (m_hWnd != nullptr)
        ::SendMessageA(m_hWnd, PSM_REMOVEPAGE, static_cast<WPARAM>(nPage), 0);
    // The list and the open sheet use the same indexes, so the entry goes from both at the same
    // position.
    m_pages.erase(m_pages.begin() + nPage);
    pPage->m_pSheet = nullptr;
    // Keeps the start index on the same page when an earlier one goes: with start page 2, removing
    // page 0 makes it 1. Removing the start page itself selects the one before it, or leaves 0.
    if (m_hWnd == nullptr && m_psh.nStartPage > 0 && static_cast<int>(m_psh.nStartPage) >= nPage)
        --m_psh.nStartPage;
}

CPropertyPage* CPropertySheet::GetActivePage() const {
    if (m_hWnd == nullptr)
        return GetPage(static_cast<int>(m_psh.nStartPage));
    HWND hCurrent = reinterpret_cast<HWND>(::SendMessageA(m_hWnd, PSM_GETCURRENTPAGEHWND, 0, 0));
    if (hCurrent == nullptr)
        return nullptr;
    // Pages whose window has not been created have a null handle and can't match, since hCurrent
    // is not null here.
    for (CPropertyPage* pPage : m_pages)
        if (pPage->m_hWnd == hCurrent)
            return pPage;
    return nullptr;
}

int CPropertySheet::GetActiveIndex() const {
    if (m_hWnd == nullptr)
        return static_cast<int>(m_psh.nStartPage);
    return GetPageIndex(GetActivePage());
}

// Before the sheet opens this only records the start page; afterwards the sheet is asked to
// switch, and the current page can refuse through OnKillActive.
BOOL CPropertySheet::SetActivePage(int nPage) {
    if (nPage < 0 || nPage >= GetPageCount())
        return FALSE;
    if (m_hWnd == nullptr) {
        m_psh.nStartPage = static_cast<UINT>(nPage);
        return TRUE;
    }
    return static_cast<BOOL>(::SendMessageA(m_hWnd, PSM_SETCURSEL, static_cast<WPARAM>(nPage), 0));
}

BOOL CPropertySheet::SetActivePage(CPropertyPage* pPage) {
    return SetActivePage(GetPageIndex(pPage));
}

CWnd* CPropertySheet::GetTabControl() const {
    if (m_hWnd == nullptr)
        return nullptr;
    return FromHandle(reinterpret_cast<HWND>(::SendMessageA(m_hWnd, PSM_GETTABCONTROL, 0, 0)));
}

void CPropertySheet::SetTitle(LPCSTR lpszText, UINT nStyle) {
    m_strCaption = lpszText != nullptr ? lpszText : "";
    // Assigning the string may have moved its buffer, so the header's pointer is renewed even when
    // no window is open.
    m_psh.pszCaption = m_strCaption.c_str();
    m_psh.dwFlags = (m_psh.dwFlags & ~static_cast<DWORD>(PSH_PROPTITLE)) | (nStyle & PSH_PROPTITLE);
    if (m_hWnd != nullptr)
        ::SendMessageA(m_hWnd, PSM_SETTITLEA, nStyle,
                       reinterpret_cast<LPARAM>(m_strCaption.c_str()));
}

// Only sets the flag, which the sheet reads when it is created, so call it before DoModal or
// Create. DoModal also uses it to choose its result.
void CPropertySheet::SetWizardMode() {
    m_psh.dwFlags |= PSH_WIZARD;
}
BOOL CPropertySheet::IsWizard() const {
    return (m_psh.dwFlags & PSH_WIZARD) != 0;
}

void CPropertySheet::SetWizardButtons(DWORD dwFlags) {
    if (m_hWnd != nullptr)
        ::SendMessageA(m_hWnd, PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(dwFlags));
}

void CPropertySheet::SetFinishText(LPCSTR lpszText) {
    if (m_hWnd != nullptr)
        ::SendMessageA(m_hWnd, PSM_SETFINISHTEXTA, 0, reinterpret_cast<LPARAM>(lpszText));
}

void CPropertySheet::PressButton(int nButton) {
    if (m_hWnd != nullptr)
        ::SendMessageA(m_hWnd, PSM_PRESSBUTTON, static_cast<WPARAM>(nButton), 0);
}

// Every id but IDOK and ID_WIZFINISH cancels. Since this acts as a button press, the pages are
// still asked and may keep the sheet open.
void CPropertySheet::EndDialog(int nEndID) {
    switch (nEndID) {
    case IDOK:
        PressButton(PSBTN_OK);
        break;
    case ID_WIZFINISH:
        PressButton(PSBTN_FINISH);
        break;
    default:
        PressButton(PSBTN_CANCEL);
        break;
    }
}

// Prepares m_psh for one run, with new page handles in list order. The caller's vector must
// outlive the PropertySheetA call, because phpage points into it.
BOOL CPropertySheet::BuildHeader(std::vector<HPROPSHEETPAGE>& pages) {
    pages.clear();
    for (CPropertyPage* pPage : m_pages) {
        HPROPSHEETPAGE hPage = pPage->CreateSheetPage();
        if (hPage == nullptr) {
            // No sheet has taken these handles yet, so the ones already made are freed before
            // giving up.
            for (HPROPSHEETPAGE h : pages)
                ::DestroyPropertySheetPage(h);
            pages.clear();
            return FALSE;
        }
        pages.push_back(hPage);
    }
    // With this flag set the sheet would read the page array as descriptions instead of handles.
    m_psh.dwFlags &= ~static_cast<DWORD>(PSH_PROPSHEETPAGE);
    m_psh.dwFlags |= PSH_USECALLBACK;
    m_psh.pfnCallback = SheetCallback;
    m_psh.hwndParent = m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr;
    m_psh.hInstance = QxGetResourceHandle();
    m_psh.pszCaption = m_strCaption.c_str();
    m_psh.nPages = static_cast<UINT>(pages.size());
    m_psh.phpage = pages.data();
    // An index past the end falls back to the first page: with 3 pages, a start of 5 becomes 0.
    if (m_psh.nStartPage >= m_psh.nPages)
        m_psh.nStartPage = 0;
    return TRUE;
}

// Reached from the first page's WM_INITDIALOG and again from the sheet callback; whichever comes
// first binds the window and the other finds m_hWnd set. The thread's current sheet must be this
// one, so binding happens only during its own creation.
void CPropertySheet::AttachWhileCreating(HWND hWnd) {
    if (m_hWnd == nullptr && hWnd != nullptr && t_pSheetCreating == this)
        SubclassWindow(hWnd);
}

int CALLBACK CPropertySheet::SheetCallback(HWND hWnd, UINT message, LPARAM) {
    if (message != PSCB_INITIALIZED)
        return 0;
    CPropertySheet* pSheet = t_pSheetCreating;
    if (pSheet == nullptr)
        return 0;
    pSheet->AttachWhileCreating(hWnd);
    // Cleared before OnInitDialog, so a later callback on this thread can't take this sheet for
    // one still being created.
    t_pSheetCreating = nullptr;
    if (pSheet->m_hWnd == hWnd)
        pSheet->OnInitDialog();
    return 0;
}

INT_PTR CPropertySheet::DoModal() {
    if (m_hWnd != nullptr)
        return -1;
    std::vector<HPROPSHEETPAGE> pages;
    if (!BuildHeader(pages))
        return -1;
    m_psh.dwFlags &= ~static_cast<DWORD>(PSH_MODELESS);
    // Saved and restored so that a sheet opened while another is being created, for instance from
    // a page's OnInitDialog, hands the outer one its place back.
    CPropertySheet* pSaved = t_pSheetCreating;
    t_pSheetCreating = this;
    INT_PTR nResult = ::PropertySheetA(&m_psh);
    t_pSheetCreating = pSaved;
    // The handle array is local to this call, so the public header must not keep pointing to it.
    m_psh.phpage = nullptr;
    if (nResult < 0)
        return -1;
    if (nResult == 0)
        return IDCANCEL;
    // Any positive result counts as success, and the mode decides which id reports it.
    return IsWizard() ? ID_WIZFINISH : IDOK;
}

BOOL CPropertySheet::Create(CWnd* pParentWnd, DWORD dwStyle, DWORD dwExStyle) {
    (void)dwStyle;
    (void)dwExStyle;
    if (m_hWnd != nullptr)
        return FALSE;
    // A null argument keeps the parent given to the constructor.
    if (pParentWnd != nullptr)
        m_pParentWnd = pParentWnd;
    std::vector<HPROPSHEETPAGE> pages;
    if (!BuildHeader(pages))
        return FALSE;
    m_psh.dwFlags |= PSH_MODELESS;
    CPropertySheet* pSaved = t_pSheetCreating;
    t_pSheetCreating = this;
    INT_PTR nResult = ::PropertySheetA(&m_psh);
    t_pSheetCreating = pSaved;
    m_psh.phpage = nullptr;
    HWND hWnd = reinterpret_cast<HWND>(nResult);
    if (nResult <= 0 || hWnd == nullptr)
        return FALSE;
    // Covers a sheet that no page or callback has bound; when m_hWnd is already set, this step is
    // skipped so the window isn't subclassed twice.
    if (m_hWnd == nullptr && ::IsWindow(hWnd) && SubclassWindow(hWnd))
        OnInitDialog(); // the sheet never reported itself initialised
    // TRUE only when this object is really bound to the new window, not merely when a window was
    // created.
    return m_hWnd == hWnd;
}

BOOL CPropertySheet::OnInitDialog() {
    return TRUE;
}
