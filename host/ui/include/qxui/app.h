// CWinApp: the program's one application object. A program defines one global object of a
// class derived from CWinApp; the program's entry (QxWinMain, which the qxui_main object's
// WinMain calls) gives it the instance and the command line, calls InitInstance and, when
// that answers TRUE, Run (the message loop until WM_QUIT), then ExitInstance.
#pragma once
#include "qxui/wnd.h"

class CWinApp {
public:
    explicit CWinApp(LPCSTR lpszAppName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // The start of the program; FALSE ends it without running the message loop.
    virtual BOOL InitInstance();
    // The message loop; its answer is ExitInstance's.
    virtual int Run();
    // The program's exit code: the WM_QUIT code that ended it (0 by default).
    virtual int ExitInstance();
    // Offers a message to the window objects from its window up to the top before it is
    // dispatched; TRUE when one consumed it.
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    // The Help command (ID_HELP) that no window handled comes here.
    virtual void WinHelp(DWORD_PTR dwData, UINT nCmd = HELP_CONTEXT);

    // Kept for programs that ask for three-dimensional controls; they always are.
    BOOL Enable3dControls() { return TRUE; }
    // An icon of the resource module, and one of the system's (IDI_...).
    HICON LoadIcon(UINT nIDResource) const;
    HICON LoadStandardIcon(LPCSTR lpszIconName) const;

    // The program's name as given to the constructor, else the program file's name.
    LPCSTR m_pszAppName;
    // The program file's name without folder and extension ("cmzeb").
    LPCSTR m_pszExeName;
    HINSTANCE m_hInstance;
    LPSTR m_lpCmdLine;
    int m_nCmdShow;
    CWnd* m_pMainWnd;
    // The exit code the last WM_QUIT carried.
    int m_nExitCode;
    // TRUE while Run's message loop runs; ending the main window then ends the loop.
    BOOL m_bRunning;

private:
    friend int QxWinMain(HINSTANCE, HINSTANCE, LPSTR, int);
    void SetStartup(HINSTANCE hInstance, LPSTR lpCmdLine, int nCmdShow);
    CWinApp* m_pPreviousApp;
    std::string m_strAppName;
    std::string m_strExeName;
};

// The module's application object (NULL before it is constructed). One made while another
// exists stands in for it until it goes, when the earlier one is the module's again.
CWinApp* QxGetApp();
// Whether the module has help: TRUE while it has an application object, which takes the Help
// command (ID_HELP) that no window handled (WinHelp). Sheets and pages made then have their
// Help button (PSH_HASHELP, PSP_HASHELP).
BOOL QxHelpEnabled();
// The module's instance, and the module its dialogs, strings and icons come from (the
// instance unless SetResourceHandle chose another, as a program with a separate resource
// module does).
HINSTANCE QxGetInstanceHandle();
HINSTANCE QxGetResourceHandle();
void QxSetResourceHandle(HINSTANCE hResource);
// A module without an application object (a library, an applet) names its own instance.
void QxSetInstanceHandle(HINSTANCE hInstance);

// The program's entry: runs the application object as described above.
int QxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);
