// CPropertySheet and CPropertyPage over the common controls' property sheet.
//
// A page is a dialog template with a page object; the sheet builds one sheet page per object
// and binds the object to the page window when that window receives WM_INITDIALOG. The sheet
// object is bound to the sheet window when the first page arrives (so that page's first
// activation can set wizard buttons), and OnInitDialog runs when the sheet reports itself
// initialised, with the frame, its tab control, its buttons and the first page in place.
// Pressing a button (PressButton, EndDialog) is posted, as a click would be: it takes effect
// when the sheet's loop next runs.
//
// Pages can be added and removed while the sheet is open. Apply reaches the active page only:
// OnApply runs for the page that is current when the sheet sends PSN_APPLY, and another page
// that receives it answers without being called. The notifications map to virtuals:
//   PSN_SETACTIVE  -> OnSetActive   FALSE skips the page (answer -1)
//   PSN_KILLACTIVE -> OnKillActive  FALSE keeps the page (answer TRUE)
//   PSN_APPLY      -> OnApply       FALSE keeps the sheet open (PSNRET_INVALID_NOCHANGEPAGE)
//   PSN_RESET      -> OnReset
//   PSN_QUERYCANCEL-> OnQueryCancel FALSE refuses the cancel
//   PSN_WIZBACK    -> OnWizardBack  0 previous page, -1 stay, else a dialog id to go to
//   PSN_WIZNEXT    -> OnWizardNext  the same for the next page
//   PSN_WIZFINISH  -> OnWizardFinish FALSE keeps the wizard open
//   PSN_HELP       -> WM_COMMAND ID_HELP to the page
#pragma once
#include "qxui/dialog.h"

#include <prsht.h>

#include <vector>

// The wizard's buttons, which are also DoModal's answer for a finished wizard.
#ifndef ID_WIZBACK
#define ID_WIZBACK 0x3023
#define ID_WIZNEXT 0x3024
#define ID_WIZFINISH 0x3025
#endif

class CPropertySheet;

class CPropertyPage : public CDialog {
public:
    // A page from a template of the resource module, with the tab text from a string of the
    // resource module (0: the template's caption).
    explicit CPropertyPage(UINT nIDTemplate, UINT nIDCaption = 0);
    // A page from a template in memory (kept by the caller while the page exists).
    explicit CPropertyPage(LPCDLGTEMPLATEA lpTemplate, LPCSTR lpszCaption = nullptr);
    ~CPropertyPage() override;

    // The page's sheet description, filled by the constructor (PSP_HASHELP when the module has
    // help, QxHelpEnabled); flags may be added or taken away before the page is given to a
    // sheet.
    PROPSHEETPAGEA m_psp;

    // The sheet this page belongs to (NULL when it is in none).
    CPropertySheet* GetSheet() const { return m_pSheet; }

    // Tells the sheet this page has (TRUE) or has no (FALSE) changes to apply.
    void SetModified(BOOL bChanged = TRUE);
    void CancelToClose();
    LRESULT QuerySiblings(WPARAM wParam, LPARAM lParam);

    virtual BOOL OnSetActive();
    virtual BOOL OnKillActive();
    // The base calls OnOK and answers TRUE.
    virtual BOOL OnApply();
    // The base calls OnCancel.
    virtual void OnReset();
    virtual BOOL OnQueryCancel();
    virtual LRESULT OnWizardBack();
    virtual LRESULT OnWizardNext();
    virtual BOOL OnWizardFinish();
    // A page does not end anything itself: OK and Cancel are the sheet's.
    void OnOK() override;
    void OnCancel() override;

    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
    // Pages do not run alone.
    INT_PTR DoModal() override { return -1; }

private:
    friend class CPropertySheet;
    void InitPage(LPCSTR lpszCaption);
    BOOL OnSheetNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    static INT_PTR CALLBACK PageDialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    HPROPSHEETPAGE CreateSheetPage();
    bool IsActivePage() const;

    CPropertySheet* m_pSheet;
    std::string m_strCaption;
};

class CPropertySheet : public CWnd {
public:
    // The caption from a string of the resource module, or a text.
    explicit CPropertySheet(UINT nIDCaption, CWnd* pParentWnd = nullptr, UINT iSelectPage = 0);
    explicit CPropertySheet(LPCSTR pszCaption, CWnd* pParentWnd = nullptr, UINT iSelectPage = 0);
    ~CPropertySheet() override;

    // The sheet's description, filled by the constructor (PSH_HASHELP, the Help button, when the
    // module has help, QxHelpEnabled); flags (PSH_NOAPPLYNOW, ...) may be added or taken away
    // before DoModal or Create.
    PROPSHEETHEADERA m_psh;

    // Adds a page at the end; while the sheet is open the page joins it at once.
    void AddPage(CPropertyPage* pPage);
    // Removes a page (by object or index); while the sheet is open it leaves it at once.
    void RemovePage(CPropertyPage* pPage);
    void RemovePage(int nPage);

    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int nPage) const;
    int GetPageIndex(CPropertyPage* pPage) const;
    // The page shown now: while open as the sheet reports it, before as the one to start with.
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const;
    BOOL SetActivePage(int nPage);
    BOOL SetActivePage(CPropertyPage* pPage);
    CWnd* GetTabControl() const;
    void SetTitle(LPCSTR lpszText, UINT nStyle = 0);

    // Wizard mode: Back/Next/Finish instead of OK/Cancel/Apply.
    void SetWizardMode();
    BOOL IsWizard() const;
    void SetWizardButtons(DWORD dwFlags);
    void SetFinishText(LPCSTR lpszText);
    // Presses one of the sheet's buttons (PSBTN_...).
    void PressButton(int nButton);
    // Ends a modal sheet with the result (IDOK, IDCANCEL, ID_WIZFINISH).
    void EndDialog(int nEndID);

    // Runs the sheet modally: IDOK (ID_WIZFINISH for a wizard) when it ended with OK or
    // Finish, IDCANCEL when cancelled, -1 when it could not be created.
    virtual INT_PTR DoModal();
    // Creates the sheet modeless.
    BOOL Create(CWnd* pParentWnd = nullptr, DWORD dwStyle = (DWORD)-1, DWORD dwExStyle = 0);

    // Runs once the sheet window, its tab control, buttons and first page exist. The base
    // answers TRUE.
    virtual BOOL OnInitDialog();

protected:
    CWnd* m_pParentWnd;

private:
    friend class CPropertyPage;
    void CommonConstruct(CWnd* pParentWnd, UINT iSelectPage);
    BOOL BuildHeader(std::vector<HPROPSHEETPAGE>& pages);
    void AttachWhileCreating(HWND hWnd);
    static int CALLBACK SheetCallback(HWND hWnd, UINT message, LPARAM lParam);

    std::vector<CPropertyPage*> m_pages;
    std::string m_strCaption;
};
