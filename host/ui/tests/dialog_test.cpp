// Dialogs: modal with timers firing inside its loop, the IDOK / IDCANCEL defaults, the quit
// message ending a modal dialog, and a modeless dialog's life.
#include <qxui.h>

#include <memory>

#include "ui_test_support.h"

namespace {

using uitest::CallLog;
using uitest::DialogTemplate;

const UINT_PTR TIMER_TICK = 1;

// Ticks on a timer from OnInitDialog. Each tick sends the next command of its script to
// itself (as a click would); a tick after the script ends the dialog or posts a quit.
class CTickDlg : public CDialog {
public:
    CallLog log;
    int nTicks = 0;
    UINT nPeriod = 250;
    std::vector<WORD> script;
    bool bQuitAtEnd = false;
    bool bSelfDelete = false;
    DWORD dwStarted = 0;
    DWORD dwEnded = 0;

    BOOL OnInitDialog() override {
        log.Add("init");
        CDialog::OnInitDialog();
        dwStarted = ::GetTickCount();
        if (nPeriod != 0 && SetTimer(TIMER_TICK, nPeriod) == 0)
            log.Add("no-timer");
        return TRUE;
    }
    void OnTimer(UINT_PTR id) {
        if (id != TIMER_TICK)
            return;
        ++nTicks;
        if (static_cast<size_t>(nTicks) <= script.size()) {
            PostMessage(WM_COMMAND, script[static_cast<size_t>(nTicks) - 1], 0);
            return;
        }
        KillTimer(TIMER_TICK);
        dwEnded = ::GetTickCount();
        if (bQuitAtEnd)
            ::PostQuitMessage(9);
        else
            EndDialog(70 + nTicks);
    }
    void OnDestroy() {
        log.Add("destroy");
        CDialog::OnDestroy();
    }
    void PostNcDestroy() override {
        log.Add("postncdestroy");
        if (bSelfDelete)
            delete this;
    }

    QX_DECLARE_MESSAGE_MAP()
};

QX_BEGIN_MESSAGE_MAP(CTickDlg, CDialog)
QX_ON_WM_TIMER()
QX_ON_WM_DESTROY()
QX_END_MESSAGE_MAP()

// Cancel does nothing (Escape must not end it); OK is logged and then ends it as usual.
class CStubbornDlg : public CTickDlg {
public:
    void OnCancel() override { log.Add("cancel-ignored"); }
    void OnOK() override {
        log.Add("ok");
        CTickDlg::OnOK();
    }
};

class DialogTest : public qxtest::MachineTest {
protected:
    DialogTemplate tmpl{DS_MODALFRAME | WS_POPUP | WS_CAPTION, 120, 60, "Probe"};
    void SetUp() override {
        qxtest::MachineTest::SetUp();
        tmpl.Button(IDOK, "OK", 4, 40).Button(IDCANCEL, "Cancel", 50, 40).Static(1217, "status");
    }
};

TEST_F(DialogTest, ModalDialogKeepsItsTimerRunningUntilEndDialog) {
    CTickDlg dlg;
    dlg.InitModalIndirect(tmpl.Get());
    dlg.script = {0xFFF0, 0xFFF1, 0xFFF2}; // commands no one maps: ticks go on
    EXPECT_EQ(dlg.DoModal(), 74);
    EXPECT_EQ(dlg.nTicks, 4);
    // Four 250 ms ticks: exactly 1000 ms on the virtual clock, a little more on real time.
    EXPECT_GE(dlg.dwEnded - dlg.dwStarted, 1000u);
    EXPECT_LT(dlg.dwEnded - dlg.dwStarted, 1250u);
    EXPECT_EQ(dlg.log.Joined(), "init destroy postncdestroy");
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_FALSE(dlg.IsModal());
}

TEST_F(DialogTest, OkAndCancelEndAModalDialogUnlessOverridden) {
    struct Case {
        const char* name;
        bool bStubborn;
        std::vector<WORD> script;
        INT_PTR result;
        const char* calls;
    } cases[] = {
        {"OK ends with IDOK", false, {IDOK}, IDOK, "init destroy postncdestroy"},
        {"Cancel ends with IDCANCEL", false, {IDCANCEL}, IDCANCEL, "init destroy postncdestroy"},
        {"an ignored Cancel keeps it until OK",
         true,
         {IDCANCEL, IDOK},
         IDOK,
         "init cancel-ignored ok destroy postncdestroy"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CTickDlg> dlg(c.bStubborn ? new CStubbornDlg : new CTickDlg);
        dlg->InitModalIndirect(tmpl.Get());
        dlg->nPeriod = 100;
        dlg->script = c.script;
        EXPECT_EQ(dlg->DoModal(), c.result) << c.name;
        EXPECT_EQ(dlg->log.Joined(), c.calls) << c.name;
    }
}

TEST_F(DialogTest, QuitMessageEndsTheModalDialogAndStaysForTheCaller) {
    CStubbornDlg dlg;
    dlg.InitModalIndirect(tmpl.Get());
    dlg.script = {IDCANCEL};
    dlg.bQuitAtEnd = true;
    dlg.DoModal();
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(dlg.log.Joined(), "init cancel-ignored destroy postncdestroy");
    MSG msg = {};
    ASSERT_TRUE(::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 9u);
}

TEST_F(DialogTest, ModelessDialogLivesUntilItIsDestroyedAndCanOpenAgain) {
    CTickDlg dlg;
    dlg.nPeriod = 0;
    ASSERT_TRUE(dlg.CreateIndirect(tmpl.Get()));
    HWND hFirst = dlg.m_hWnd;
    EXPECT_TRUE(::IsWindow(hFirst));
    EXPECT_FALSE(dlg.IsModal());
    EXPECT_EQ(CWnd::FromHandlePermanent(hFirst), &dlg);
    EXPECT_EQ(dlg.GetDlgItemText(1217), "status");
    EXPECT_EQ(dlg.log.Joined(), "init");
    EXPECT_FALSE(dlg.CreateIndirect(tmpl.Get())) << "one window at a time";

    // Cancel of a modeless dialog destroys it.
    ::SendMessageA(hFirst, WM_COMMAND, IDCANCEL, 0);
    EXPECT_FALSE(::IsWindow(hFirst));
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(dlg.log.Joined(), "init destroy postncdestroy");

    ASSERT_TRUE(dlg.CreateIndirect(tmpl.Get()));
    EXPECT_TRUE(::IsWindow(dlg.m_hWnd));
    EXPECT_EQ(dlg.log.calls.back(), "init");
    EXPECT_TRUE(dlg.DestroyWindow());
    EXPECT_EQ(dlg.log.calls.back(), "postncdestroy");
}

TEST_F(DialogTest, ModelessDialogMayDeleteItselfWhenItsWindowGoes) {
    auto* pDlg = new CTickDlg;
    pDlg->nPeriod = 0;
    pDlg->bSelfDelete = true;
    ASSERT_TRUE(pDlg->CreateIndirect(tmpl.Get()));
    HWND hWnd = pDlg->m_hWnd;
    ::SendMessageA(hWnd, WM_COMMAND, IDOK, 0); // the object is gone after this
    EXPECT_FALSE(::IsWindow(hWnd));
    EXPECT_EQ(CWnd::FromHandlePermanent(hWnd), nullptr);
}

TEST_F(DialogTest, ModelessDialogGoesWithItsObject) {
    HWND hWnd = nullptr;
    {
        CTickDlg dlg;
        ASSERT_TRUE(dlg.CreateIndirect(tmpl.Get()));
        hWnd = dlg.m_hWnd;
    }
    EXPECT_FALSE(::IsWindow(hWnd));
}

TEST_F(DialogTest, ModelessDialogTicksInsideAnotherDialogsModalLoop) {
    CTickDlg status; // like a status window refreshed while the main dialog runs modally
    status.nPeriod = 100;
    status.script.assign(20, 0xFFF0);
    ASSERT_TRUE(status.CreateIndirect(tmpl.Get()));
    CTickDlg main;
    main.InitModalIndirect(tmpl.Get());
    main.nPeriod = 1000;
    EXPECT_EQ(main.DoModal(), 71);
    EXPECT_GE(status.nTicks, 9) << "ten 100 ms periods in the main dialog's second";
    status.DestroyWindow();
}

} // namespace
