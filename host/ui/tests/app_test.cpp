// The application object: the program entry, the message loop and how the program ends.
#include <qxui.h>

#include "ui_test_support.h"

namespace {

using uitest::CallLog;
using uitest::DialogTemplate;

// The main window: ticks, and on its last tick either destroys itself or posts a quit.
class CMainWnd : public CWnd {
public:
    CallLog& log;
    int nTicks = 0;
    int nQuitCode = -1; // -1: destroy the window instead
    explicit CMainWnd(CallLog& l) : log(l) {}
    void OnTimer(UINT_PTR) {
        if (++nTicks < 3)
            return;
        KillTimer(1);
        if (nQuitCode >= 0)
            ::PostQuitMessage(nQuitCode);
        else
            DestroyWindow();
    }
    QX_DECLARE_MESSAGE_MAP()
};

QX_BEGIN_MESSAGE_MAP(CMainWnd, CWnd)
QX_ON_WM_TIMER()
QX_END_MESSAGE_MAP()

// InitInstance runs the main window either through Run (a window) or modally (a dialog,
// answering FALSE as the tray program does).
class CTestApp : public CWinApp {
public:
    CallLog log;
    CMainWnd wnd{log};
    bool bModal = false;
    int nQuitCode = -1;
    DialogTemplate tmpl{WS_POPUP, 40, 20, "main"};

    BOOL InitInstance() override {
        log.Add(std::string("init:") + m_lpCmdLine);
        if (bModal) {
            struct CQuitDlg : CDialog {
                BOOL OnInitDialog() override {
                    ::PostQuitMessage(1); // the timer could not be armed
                    return TRUE;
                }
            } dlg;
            dlg.InitModalIndirect(tmpl.Get());
            m_pMainWnd = &dlg;
            dlg.DoModal();
            log.Add(m_pMainWnd == nullptr ? "main-gone" : "main-kept");
            m_pMainWnd = nullptr;
            return FALSE;
        }
        if (!wnd.CreateEx(0, nullptr, "main", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr))
            return FALSE;
        wnd.nQuitCode = nQuitCode;
        wnd.SetTimer(1, 500);
        m_pMainWnd = &wnd;
        ::SendMessageA(wnd.m_hWnd, WM_COMMAND, ID_HELP, 0);
        return TRUE;
    }
    int ExitInstance() override {
        log.Add("exit:" + std::to_string(m_nExitCode));
        return CWinApp::ExitInstance();
    }
    void WinHelp(DWORD_PTR dwData, UINT nCmd) override {
        log.Add("winhelp:" + std::to_string(dwData) + "," + std::to_string(nCmd));
    }
};

class AppTest : public qxtest::MachineTest {};

TEST_F(AppTest, TheApplicationIsTheModulesAndKnowsItsProgram) {
    EXPECT_EQ(QxGetApp(), nullptr);
    {
        CTestApp app;
        EXPECT_EQ(QxGetApp(), &app);
        char cmdLine[] = "/m";
        app.nQuitCode = 0;
        QxWinMain(::GetModuleHandleA(nullptr), nullptr, cmdLine, SW_SHOWNORMAL);
        std::string exe = app.m_pszExeName;
        EXPECT_FALSE(exe.empty());
        EXPECT_EQ(exe.find_first_of("./\\"), std::string::npos) << exe;
        EXPECT_STREQ(app.m_pszAppName, app.m_pszExeName) << "no name given: the program's";
        EXPECT_EQ(QxGetInstanceHandle(), ::GetModuleHandleA(nullptr));
        EXPECT_EQ(QxGetResourceHandle(), QxGetInstanceHandle());
        {
            // A second one (a test running the program under its own) stands in for the first
            // until it goes.
            CWinApp inner;
            EXPECT_EQ(QxGetApp(), &inner);
        }
        EXPECT_EQ(QxGetApp(), &app);
    }
    EXPECT_EQ(QxGetApp(), nullptr);
}

TEST_F(AppTest, HowTheProgramEndsGivesItsExitCode) {
    struct Case {
        const char* name;
        bool bModal;
        int nQuitCode;
        int nExit;
        const char* calls;
    } cases[] = {
        {"the main window goes: quit 0", false, -1, 0, "init:/q winhelp:0,1 exit:0"},
        {"a quit with a code", false, 5, 5, "init:/q winhelp:0,1 exit:5"},
        {"modal main window ended by quit 1, InitInstance FALSE", true, -1, 1,
         "init:/q main-gone exit:1"},
    };
    for (const Case& c : cases) {
        CTestApp app;
        app.bModal = c.bModal;
        app.nQuitCode = c.nQuitCode;
        char cmdLine[] = "/q";
        EXPECT_EQ(QxWinMain(::GetModuleHandleA(nullptr), nullptr, cmdLine, SW_SHOWNORMAL), c.nExit)
            << c.name;
        EXPECT_EQ(app.log.Joined(), c.calls) << c.name;
        EXPECT_EQ(app.m_pMainWnd == nullptr, c.nQuitCode < 0) << c.name << ": main window gone";
        MSG msg = {};
        EXPECT_FALSE(::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << c.name;
    }
}

TEST_F(AppTest, ResourceHandleFollowsTheProgramsChoice) {
    CTestApp app;
    HINSTANCE hOther = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(0x1000));
    QxSetResourceHandle(hOther);
    EXPECT_EQ(QxGetResourceHandle(), hOther);
    EXPECT_NE(QxGetInstanceHandle(), hOther);
    QxSetResourceHandle(nullptr);
    EXPECT_EQ(QxGetResourceHandle(), QxGetInstanceHandle());
}

// Keyboard navigation of a modeless dialog needs the program's loop to offer it the keys:
// Escape on one of its buttons cancels it, which destroys a modeless dialog, and the main
// window going with it ends the program.
class CKeyApp : public CWinApp {
public:
    DialogTemplate tmpl{WS_POPUP | WS_VISIBLE, 80, 40, "keys"};
    CDialog dlg;
    bool bSawEscape = false;

    BOOL InitInstance() override {
        tmpl.Button(IDOK, "OK").Button(IDCANCEL, "Cancel", 50, 4);
        if (!dlg.CreateIndirect(tmpl.Get()))
            return FALSE;
        m_pMainWnd = &dlg;
        ::PostMessageA(::GetDlgItem(dlg.m_hWnd, IDOK), WM_KEYDOWN, VK_ESCAPE, 0);
        return TRUE;
    }
    BOOL PreTranslateMessage(MSG* pMsg) override {
        if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_ESCAPE)
            bSawEscape = true;
        return CWinApp::PreTranslateMessage(pMsg);
    }
};

TEST_F(AppTest, TheLoopOffersKeysToModelessDialogs) {
    CKeyApp app;
    char cmdLine[] = "";
    EXPECT_EQ(QxWinMain(::GetModuleHandleA(nullptr), nullptr, cmdLine, SW_SHOWNORMAL), 0)
        << "the main window went first: quit 0";
    EXPECT_TRUE(app.bSawEscape);
    EXPECT_EQ(app.dlg.m_hWnd, nullptr) << "Escape reached the dialog as Cancel";
}

} // namespace
