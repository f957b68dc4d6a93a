// Property sheets and pages: pages added and removed while the sheet is open, Apply reaching
// the active page only, OK refused by a page, wizard Next and Back with skipped pages, and
// the frame a sheet's OnInitDialog finds.
#include <qxui.h>

#include <functional>
#include <optional>

#include "ui_test_support.h"

namespace {

using uitest::CallLog;
using uitest::DialogTemplate;

// A page that writes what the sheet asks of it to the shared log as "name:event".
class CLogPage : public CPropertyPage {
public:
    CLogPage(CallLog& log, const char* name, LPCDLGTEMPLATEA tmpl)
        : CPropertyPage(tmpl, name), m_log(log), m_name(name) {}

    // The tests change these four while the sheet is open. Each is read when its event comes, so a
    // new value counts from the next event on.
    bool bSkip = false;        // OnSetActive refuses the page
    bool bApply = true;        // OnApply's answer
    LRESULT nNext = 0;         // OnWizardNext's answer
    DWORD dwWizardButtons = 0; // set on activation when not 0

    BOOL OnInitDialog() override {
        Note("init");
        return CPropertyPage::OnInitDialog();
    }
    // The note is written before the refusal, so a skipped page still shows in the log: with W2
    // skipped, Next from W1 gives "W2:setactive W3:setactive".
    BOOL OnSetActive() override {
        Note("setactive");
        if (bSkip)
            return FALSE;
        if (dwWizardButtons != 0)
            GetSheet()->SetWizardButtons(dwWizardButtons);
        return CPropertyPage::OnSetActive();
    }
    BOOL OnKillActive() override {
        Note("killactive");
        return CPropertyPage::OnKillActive();
    }
    BOOL OnApply() override {
        Note("apply");
        return bApply;
    }
    // 0 lets the wizard go on, -1 holds it on this page. The event is logged either way, so a held
    // page can be told from a press that never arrived.
    LRESULT OnWizardNext() override {
        Note("wiznext");
        return nNext;
    }
    LRESULT OnWizardBack() override {
        Note("wizback");
        return 0;
    }
    BOOL OnWizardFinish() override {
        Note("wizfinish");
        return TRUE;
    }
    // Answering TRUE for ID_HELP keeps the command from CWnd::OnCommand, whose fallback would call
    // WinHelp on the application object when there is one.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        if (LOWORD(wParam) == ID_HELP) {
            Note("help");
            return TRUE;
        }
        return CPropertyPage::OnCommand(wParam, lParam);
    }

private:
    void Note(const char* event) { m_log.Add(m_name + ":" + event); }
    CallLog& m_log;
    std::string m_name;
};

// A sheet that runs one step of its script per tick of its own timer, inside its modal loop.
class CScriptSheet : public CPropertySheet {
public:
    typedef std::function<void(CScriptSheet&)> Step;
    std::vector<Step> steps;
    std::vector<std::string> frameSeen; // what OnInitDialog found
    // Counts the steps started. Tests compare it with steps.size() after DoModal, because
    // expectations inside a step that never ran would go unnoticed.
    size_t nDone = 0;

    CScriptSheet() : CPropertySheet("Probe sheet") {}

    BOOL OnInitDialog() override {
        BOOL bResult = CPropertySheet::OnInitDialog();
        const struct {
            int id;
            const char* name;
        } controls[] = {{0x3020, "tab"}, {IDOK, "ok"}, {IDCANCEL, "cancel"}, {0x3021, "apply"}};
        for (const auto& c : controls)
            if (GetDlgItem(c.id) != nullptr)
                frameSeen.push_back(c.name);
        // GetDlgItem hands out one object per handle, so equal pointers mean that both calls name
        // the same window.
        if (GetTabControl() != nullptr && GetTabControl() == GetDlgItem(0x3020))
            frameSeen.push_back("tab-is-the-tab-control");
        // The loop inside DoModal dispatches the ticks, which lets a script drive the sheet while
        // DoModal blocks the test. Nothing stops the timer: it ends with the window, and ticks
        // after the last step do nothing.
        SetTimer(1, 100);
        return bResult;
    }
    void OnTimer(UINT_PTR) {
        if (nDone < steps.size()) {
            // nDone moves on before the call, so a tick that comes while a step is still running
            // takes the next step, not the same one again. The copy stays whole even if the step
            // changes the vector.
            Step step = steps[nDone++];
            step(*this);
        }
    }

    QX_DECLARE_MESSAGE_MAP()
};

QX_BEGIN_MESSAGE_MAP(CScriptSheet, CPropertySheet)
QX_ON_WM_TIMER()
QX_END_MESSAGE_MAP()

std::string Only(const CallLog& log, const std::string& event) {
    // Picks the calls that end in event and keeps their order: from "C:killactive A:init C:apply",
    // ":apply" gives "C:apply". No match gives an empty string.
    CallLog picked;
    for (const std::string& call : log.calls)
        if (call.size() > event.size() &&
            call.compare(call.size() - event.size(), event.size(), event) == 0)
            picked.Add(call);
    return picked.Joined();
}

class PropertySheetTest : public qxtest::MachineTest {
protected:
    DialogTemplate tmpl{WS_CHILD | WS_CAPTION | DS_CONTROL, 200, 100, "page"};
    CallLog log;
    void SetUp() override {
        qxtest::MachineTest::SetUp();
        // Added before a test calls Get, whose pointer is good only until the next Item. The pages
        // of a test can then share this one template.
        tmpl.Static(1000, "content");
    }
};

// A pressed button is posted, as a click is, so each step checks what the previous step's
// press did before it acts.
TEST_F(PropertySheetTest, PagesComeAndGoWhileOpenAndApplyReachesTheActivePageOnly) {
    // The pages are declared before the sheet and so are destroyed after it, as the sheet refers
    // to them by pointer.
    CLogPage a(log, "A", tmpl.Get()), b(log, "B", tmpl.Get()), c(log, "C", tmpl.Get());
    CScriptSheet sheet;
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    EXPECT_EQ(sheet.GetActivePage(), &a) << "before it opens: the start page";
    sheet.steps = {
        [&](CScriptSheet& s) {
            EXPECT_EQ(s.GetActivePage(), &a);
            EXPECT_EQ(log.Joined(), "A:init A:setactive") << "B is not built before it is shown";
            s.AddPage(&c);
            EXPECT_EQ(s.GetPageCount(), 3);
            EXPECT_EQ(c.GetSheet(), &s);
            log.calls.clear();
            // SetActivePage does its work before it returns, so its events can be compared at
            // once, unlike those of a pressed button.
            EXPECT_TRUE(s.SetActivePage(&c));
            EXPECT_EQ(log.Joined(), "A:killactive C:init C:setactive");
            EXPECT_EQ(s.GetActiveIndex(), 2);
            // In a Windows property sheet Apply stays disabled until a page reports a change, so
            // the page is marked before the button is pressed.
            c.SetModified();
            log.calls.clear();
            s.PressButton(PSBTN_APPLYNOW);
        },
        [&](CScriptSheet& s) {
            EXPECT_EQ(Only(log, ":apply"), "C:apply");
            s.RemovePage(&a); // built, not active
            EXPECT_EQ(a.m_hWnd, nullptr) << "the sheet destroyed the removed page";
            EXPECT_EQ(a.GetSheet(), nullptr);
            EXPECT_EQ(s.GetPageCount(), 2);
            EXPECT_EQ(s.GetActivePage(), &c);
            // The pages were A, B, C with C at index 2. With A gone they are B, C, so the same
            // page is now at 1.
            EXPECT_EQ(s.GetActiveIndex(), 1);
            log.calls.clear();
            EXPECT_TRUE(s.SetActivePage(&b));
            EXPECT_EQ(log.Joined(), "C:killactive B:init B:setactive");
            b.SetModified();
            log.calls.clear();
            s.PressButton(PSBTN_APPLYNOW);
        },
        [&](CScriptSheet& s) {
            EXPECT_EQ(Only(log, ":apply"), "B:apply");
            log.calls.clear();
            s.RemovePage(&b); // the active one: another page takes its place
            EXPECT_EQ(s.GetPageCount(), 1);
            EXPECT_EQ(s.GetActivePage(), &c);
            EXPECT_EQ(Only(log, ":setactive"), "C:setactive");
            s.AddPage(&a); // a removed page can come back
            log.calls.clear();
            EXPECT_TRUE(s.SetActivePage(&a));
            // A logs init a second time: its window was destroyed on removal, so showing it again
            // builds a new one for the same object.
            EXPECT_EQ(log.Joined(), "C:killactive A:init A:setactive");
            a.SetModified();
            log.calls.clear();
            s.PressButton(PSBTN_APPLYNOW);
        },
        [&](CScriptSheet& s) {
            EXPECT_EQ(Only(log, ":apply"), "A:apply");
            s.PressButton(PSBTN_CANCEL);
        },
    };
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(sheet.nDone, sheet.steps.size());
    EXPECT_EQ(sheet.m_hWnd, nullptr);
    EXPECT_EQ(a.m_hWnd, nullptr);
    EXPECT_EQ(c.m_hWnd, nullptr);
}

TEST_F(PropertySheetTest, OkAppliesTheActivePageOnlyAndARefusalKeepsTheSheetOpen) {
    CLogPage a(log, "A", tmpl.Get()), b(log, "B", tmpl.Get());
    CScriptSheet sheet;
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    b.bApply = false;
    // A copy of the handle, because the sheet's own m_hWnd is null once the window is gone and
    // IsWindow is still to be asked after DoModal.
    HWND hSheet = nullptr;
    sheet.steps = {
        [&](CScriptSheet& s) {
            hSheet = s.m_hWnd;
            s.SetActivePage(&b); // A keeps its window, inactive
            log.calls.clear();
            s.PressButton(PSBTN_OK);
        },
        [&](CScriptSheet& s) {
            EXPECT_EQ(Only(log, ":apply"), "B:apply");
            EXPECT_TRUE(::IsWindow(hSheet)) << "B refused: the sheet stays";
            b.bApply = true;
            // Cleared again so that the check after DoModal sees the events of the second OK
            // alone.
            log.calls.clear();
            s.PressButton(PSBTN_OK);
        },
    };
    EXPECT_EQ(sheet.DoModal(), IDOK);
    EXPECT_FALSE(::IsWindow(hSheet));
    EXPECT_EQ(Only(log, ":apply"), "B:apply") << "A, built but not shown, was not applied";
}

TEST_F(PropertySheetTest, WizardGoesNextAndBackOverSkippedPagesToFinish) {
    CLogPage w1(log, "W1", tmpl.Get()), w2(log, "W2", tmpl.Get()), w3(log, "W3", tmpl.Get());
    w1.dwWizardButtons = PSWIZB_NEXT;
    w2.dwWizardButtons = PSWIZB_BACK | PSWIZB_NEXT;
    w2.bSkip = true;
    w3.dwWizardButtons = PSWIZB_BACK | PSWIZB_FINISH;
    CScriptSheet sheet;
    sheet.SetWizardMode();
    EXPECT_TRUE(sheet.IsWizard());
    sheet.AddPage(&w1);
    sheet.AddPage(&w2);
    sheet.AddPage(&w3);
    // A missing Back button counts as disabled, since GetDlgItem returns null for a control that
    // is not there.
    auto backEnabled = [](CScriptSheet& s) {
        CWnd* pBack = s.GetDlgItem(ID_WIZBACK);
        return pBack != nullptr && pBack->IsWindowEnabled();
    };
    sheet.steps = {
        [&](CScriptSheet& s) {
            EXPECT_EQ(s.GetActivePage(), &w1);
            EXPECT_FALSE(backEnabled(s)) << "first page: Next only";
            log.calls.clear();
            s.PressButton(PSBTN_NEXT);
        },
        [&](CScriptSheet& s) {
            EXPECT_EQ(Only(log, ":wiznext"), "W1:wiznext");
            // One press, two activations: W2 is asked first and refuses, and the wizard goes on to
            // W3 without a second Next.
            EXPECT_EQ(Only(log, ":setactive"), "W2:setactive W3:setactive") << "W2 skipped";
            EXPECT_EQ(s.GetActivePage(), &w3);
            EXPECT_TRUE(backEnabled(s));
            log.calls.clear();
            s.PressButton(PSBTN_BACK);
        },
        [&](CScriptSheet& s) {
            EXPECT_EQ(Only(log, ":wizback"), "W3:wizback");
            EXPECT_EQ(Only(log, ":setactive"), "W2:setactive W1:setactive");
            EXPECT_EQ(s.GetActivePage(), &w1);
            w1.nNext = -1; // the page keeps the wizard where it is
            log.calls.clear();
            s.PressButton(PSBTN_NEXT);
        },
        [&](CScriptSheet& s) {
            EXPECT_EQ(Only(log, ":wiznext"), "W1:wiznext");
            EXPECT_EQ(Only(log, ":setactive"), "");
            EXPECT_EQ(s.GetActivePage(), &w1);
            // With both obstacles lifted, the same press now stops at W2 instead of staying on W1
            // or passing over W2.
            w1.nNext = 0;
            w2.bSkip = false;
            s.PressButton(PSBTN_NEXT);
        },
        [&](CScriptSheet& s) {
            EXPECT_EQ(s.GetActivePage(), &w2);
            s.PressButton(PSBTN_NEXT);
        },
        [&](CScriptSheet& s) {
            EXPECT_EQ(s.GetActivePage(), &w3);
            log.calls.clear();
            s.PressButton(PSBTN_FINISH);
        },
    };
    EXPECT_EQ(sheet.DoModal(), ID_WIZFINISH);
    EXPECT_EQ(sheet.nDone, sheet.steps.size());
    EXPECT_EQ(Only(log, ":wizfinish"), "W3:wizfinish");
}

// A module with an application object has help: the sheets and pages it makes have the Help
// button, whose press reaches the page as the Help command. Without one they have none.
TEST_F(PropertySheetTest, InitDialogFindsTheFrameAndHelpComesWithTheApplication) {
    const struct {
        const char* what;
        bool app;
        bool help;
    } cases[] = {{"with an application object", true, true}, {"without one", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built before the page and the sheet, whose help flags are checked right after
        // construction, and destroyed at the end of each pass, so the second case runs with no
        // application object.
        std::optional<CWinApp> app;
        if (c.app)
            app.emplace();
        ASSERT_EQ(QxHelpEnabled(), c.help);
        CLogPage a(log, "A", tmpl.Get());
        CScriptSheet sheet;
        EXPECT_EQ((sheet.m_psh.dwFlags & PSH_HASHELP) != 0, c.help);
        EXPECT_EQ((a.m_psp.dwFlags & PSP_HASHELP) != 0, c.help);
        sheet.AddPage(&a);
        // Set by the first step and compared after DoModal. In the case with help, a step that
        // never ran would leave it false and fail there.
        bool helpButton = false;
        sheet.steps = {
            [&](CScriptSheet& s) {
                helpButton = s.GetDlgItem(IDHELP) != nullptr;
                log.calls.clear();
                if (helpButton)
                    s.PressButton(PSBTN_HELP);
            },
            [&](CScriptSheet& s) {
                EXPECT_EQ(log.Joined(), c.help ? "A:help" : "");
                s.EndDialog(IDCANCEL);
            },
        };
        EXPECT_EQ(sheet.DoModal(), IDCANCEL);
        EXPECT_EQ(helpButton, c.help);
        EXPECT_EQ(sheet.frameSeen, (std::vector<std::string>{"tab", "ok", "cancel", "apply",
                                                             "tab-is-the-tab-control"}));
    }
    EXPECT_EQ(QxGetApp(), nullptr);
}

TEST_F(PropertySheetTest, ModelessSheetOpensWithItsFirstPageAndGoesWhenDestroyed) {
    CLogPage a(log, "A", tmpl.Get()), b(log, "B", tmpl.Get());
    CScriptSheet sheet;
    sheet.AddPage(&a);
    // Create opens the window and returns without a modal loop, so this test needs no script and
    // calls the sheet directly.
    ASSERT_TRUE(sheet.Create());
    HWND hSheet = sheet.m_hWnd;
    EXPECT_TRUE(::IsWindow(hSheet));
    EXPECT_EQ(CWnd::FromHandlePermanent(hSheet), &sheet);
    EXPECT_EQ(log.Joined(), "A:init A:setactive");
    EXPECT_FALSE(sheet.frameSeen.empty()) << "OnInitDialog ran";
    EXPECT_FALSE(sheet.Create()) << "one window at a time";
    sheet.AddPage(&b);
    EXPECT_TRUE(sheet.SetActivePage(&b));
    EXPECT_EQ(sheet.GetActivePage(), &b);
    // Copied while the page has its window: b.m_hWnd is cleared on destruction, and IsWindow needs
    // the old value.
    HWND hPage = b.m_hWnd;
    EXPECT_TRUE(::IsChild(hSheet, hPage));
    EXPECT_TRUE(sheet.DestroyWindow());
    EXPECT_FALSE(::IsWindow(hSheet));
    EXPECT_FALSE(::IsWindow(hPage));
    EXPECT_EQ(sheet.m_hWnd, nullptr);
    EXPECT_EQ(a.m_hWnd, nullptr);
    EXPECT_EQ(b.m_hWnd, nullptr);
    EXPECT_EQ(sheet.GetPageCount(), 2) << "the pages stay the sheet's for its next opening";
}

// A sheet that makes room above its tabs in OnInitDialog, as the tool windows' sheets do: the
// frame is complete by then, and what it moves stays where it was put.
class CBandSheet : public CScriptSheet {
public:
    RECT rcSheetBefore = {};
    RECT rcOkBefore = {};

    // GetWindowRect answers in screen coordinates, and ScreenToClient turns both corners into the
    // parent's. The result does not depend on where the sheet stands, so it can be compared after
    // CenterWindow has moved it.
    static RECT ClientRectOf(CWnd* pParent, CWnd* pChild) {
        RECT rc = {};
        pChild->GetWindowRect(&rc);
        pParent->ScreenToClient(&rc);
        return rc;
    }
    BOOL OnInitDialog() override {
        BOOL bResult = CScriptSheet::OnInitDialog();
        GetWindowRect(&rcSheetBefore);
        SetWindowPos(nullptr, 0, 0, rcSheetBefore.right - rcSheetBefore.left,
                     rcSheetBefore.bottom - rcSheetBefore.top + 35,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // Comes after the resize, because centring works from the size the window has at that
        // moment.
        CenterWindow();
        GetTabControl()->SetWindowPos(nullptr, 6, 41, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        CWnd* pOk = GetDlgItem(IDOK);
        // Kept from before the move, as the new top is worked out from it: a button at 250 goes to
        // 285 with its left edge and size unchanged.
        rcOkBefore = ClientRectOf(this, pOk);
        pOk->MoveWindow(rcOkBefore.left, rcOkBefore.top + 35, rcOkBefore.right - rcOkBefore.left,
                        rcOkBefore.bottom - rcOkBefore.top);
        return bResult;
    }
};

TEST_F(PropertySheetTest, WhatInitDialogLaysOutStays) {
    CLogPage a(log, "A", tmpl.Get());
    CBandSheet sheet;
    sheet.AddPage(&a);
    // The step runs on a timer tick, after OnInitDialog has returned, so a layout pass by the
    // sheet in between would show up as a difference here.
    sheet.steps = {[&](CScriptSheet&) {
        RECT rc = {};
        sheet.GetWindowRect(&rc);
        EXPECT_EQ(rc.bottom - rc.top, sheet.rcSheetBefore.bottom - sheet.rcSheetBefore.top + 35);
        EXPECT_EQ(rc.right - rc.left, sheet.rcSheetBefore.right - sheet.rcSheetBefore.left);
        RECT rcTab = CBandSheet::ClientRectOf(&sheet, sheet.GetTabControl());
        EXPECT_EQ(rcTab.left, 6);
        EXPECT_EQ(rcTab.top, 41);
        RECT rcOk = CBandSheet::ClientRectOf(&sheet, sheet.GetDlgItem(IDOK));
        EXPECT_EQ(rcOk.top, sheet.rcOkBefore.top + 35);
        EXPECT_EQ(rcOk.left, sheet.rcOkBefore.left);
        sheet.EndDialog(IDCANCEL);
    }};
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(sheet.nDone, 1u);
}

} // namespace
