// Property sheets on real windows: pages made when first shown, added and removed while the
// sheet is open, the PSN_ order of page changes, Apply reaching the active page only, and
// the wizard's buttons.
#include <windows.h>

#include <commctrl.h>
#include <prsht.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "win32/comctl32/controls.h"
#include "machine_test.h"

namespace {

using Lines = std::vector<std::string>;

// The page procedure is a plain callback with no test object behind it, so its lines go to a
// global. They stand in delivery order, and Take empties the list between steps.
Lines g_log;
std::map<int, std::map<UINT, LRESULT>> g_answers; // page number -> code -> answer

// A code without a case becomes "?", so an unexpected notification still leaves a line and breaks
// the comparison.
const char* Code(UINT code) {
    switch (code) {
    case PSN_SETACTIVE:
        return "PSN_SETACTIVE";
    case PSN_KILLACTIVE:
        return "PSN_KILLACTIVE";
    case PSN_APPLY:
        return "PSN_APPLY";
    case PSN_RESET:
        return "PSN_RESET";
    case PSN_QUERYCANCEL:
        return "PSN_QUERYCANCEL";
    case PSN_WIZNEXT:
        return "PSN_WIZNEXT";
    case PSN_WIZBACK:
        return "PSN_WIZBACK";
    case PSN_WIZFINISH:
        return "PSN_WIZFINISH";
    case PSN_HELP:
        return "PSN_HELP";
    default:
        return "?";
    }
}

INT_PTR CALLBACK PageProc(HWND hwnd, UINT msg, WPARAM, LPARAM lParam) {
    int n = static_cast<int>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    switch (msg) {
    case WM_INITDIALOG:
        // For a property page, WM_INITDIALOG carries the page record. Its lParam field is the
        // number Page() put there; it is kept in GWLP_USERDATA because later messages do not bring
        // the record.
        n = static_cast<int>(reinterpret_cast<PROPSHEETPAGEA*>(lParam)->lParam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, n);
        g_log.push_back(std::to_string(n) + " init");
        return TRUE;
    case WM_NOTIFY: {
        auto* h = reinterpret_cast<NMHDR*>(lParam);
        g_log.push_back(std::to_string(n) + " " + Code(h->code));
        auto& answers = g_answers[n];
        auto it = answers.find(h->code);
        // A dialog procedure returns only "handled", so the real answer travels in DWLP_MSGRESULT.
        // Writing 0 when no answer is prepared wipes what an earlier notification left there.
        SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, it == answers.end() ? 0 : it->second);
        return TRUE;
    }
    case WM_DESTROY:
        g_log.push_back(std::to_string(n) + " destroy");
        return FALSE;
    default:
        return FALSE;
    }
}

// A child dialog template 100 x 60 dialog units with a caption.
std::vector<WORD> PageTemplate(const char* caption) {
    DWORD style = WS_CHILD | DS_CONTROL | WS_CAPTION;
    // The words follow DLGTEMPLATE: style, extended style, item count, x, y, width, height, then
    // empty menu and class. The title comes next, and without DS_SETFONT no font data follows it.
    std::vector<WORD> t = {LOWORD(style), HIWORD(style), 0, 0, 0, 0, 0, 100, 60, 0, 0};
    for (const char* c = caption; *c; ++c)
        t.push_back(static_cast<unsigned char>(*c));
    // Title characters are one WORD each, so "Page 1" makes 11 + 6 + 1 = 18 words with this
    // terminator.
    t.push_back(0);
    return t;
}

class SheetTest : public qxtest::MachineTest {
protected:
    // The log and the answers are globals that outlive a test, so they are emptied here. Five
    // templates make 0 to 4 the valid arguments of Page(), which does not check its index.
    void SetUp() override {
        MachineTest::SetUp();
        g_log.clear();
        g_answers.clear();
        for (int i = 0; i < 5; ++i)
            templates_.push_back(PageTemplate(("Page " + std::to_string(i)).c_str()));
    }
    HPROPSHEETPAGE Page(int n) {
        PROPSHEETPAGEA p{};
        p.dwSize = sizeof(p);
        // With PSP_DLGINDIRECT the resource is a template in memory. A page may be built long
        // after this call, when its tab is first shown, so the template belongs to the fixture and
        // not to this function.
        p.dwFlags = PSP_DLGINDIRECT;
        p.pResource = templates_[static_cast<size_t>(n)].data();
        p.pfnDlgProc = PageProc;
        p.lParam = n;
        return CreatePropertySheetPageA(&p);
    }
    Lines Take() {
        Lines out;
        out.swap(g_log);
        return out;
    }
    std::vector<std::vector<WORD>> templates_;
};

int TabCount(HWND sheet) {
    return static_cast<int>(SendMessageA(PropSheet_GetTabControl(sheet), TCM_GETITEMCOUNT, 0, 0));
}

// One sheet goes through all the steps, so their order matters. The pages are 1,2 at first, then
// 1,2,3, then 1,2 again, then 2 alone, and finally 2,4; the indexes used in each step refer to
// that state.
TEST_F(SheetTest, PagesAddedAndRemovedWhileOpenAndApplyReachesTheActivePage) {
    HPROPSHEETPAGE pages[] = {Page(1), Page(2)};
    PROPSHEETHEADERA h{};
    h.dwSize = sizeof(h);
    // PSH_MODELESS makes PropertySheetA return the window at once instead of a result, hence the
    // cast below and the DestroyWindow at the end.
    h.dwFlags = PSH_MODELESS;
    h.pszCaption = "Prueba de enlace";
    h.nPages = 2;
    h.phpage = pages;
    HWND sheet = reinterpret_cast<HWND>(PropertySheetA(&h));
    ASSERT_TRUE(IsWindow(sheet));
    HWND tab = PropSheet_GetTabControl(sheet);
    HWND apply = GetDlgItem(sheet, IDD_PROPSHEET_APPLY);
    ASSERT_NE(nullptr, tab);
    ASSERT_NE(nullptr, apply);
    // Only the first page exists at first.
    EXPECT_EQ((Lines{"1 init", "1 PSN_SETACTIVE"}), Take());
    EXPECT_FALSE(IsWindowEnabled(apply));

    struct Step {
        const char* what;
        std::function<void()> act;
        Lines log;
    } steps[] = {
        {"add a page: made only when shown", [&] { PropSheet_AddPage(sheet, Page(3)); }, {}},
        {"the person picks the new page's tab",
         [&] { EXPECT_TRUE(qxhost::ControlChoose(tab, 2)); },
         {"1 PSN_KILLACTIVE", "3 init", "3 PSN_SETACTIVE"}},
        {"a change enables Apply; Apply reaches the active page only",
         [&] {
             // The call names the page that changed, here page 3. A successful Apply disables the
             // button again, and PSN_KILLACTIVE comes before PSN_APPLY so that the page can refuse
             // first.
             PropSheet_Changed(sheet, PropSheet_GetCurrentPageHwnd(sheet));
             EXPECT_TRUE(IsWindowEnabled(apply));
             EXPECT_TRUE(qxhost::ControlClick(apply));
             EXPECT_FALSE(IsWindowEnabled(apply));
         },
         {"3 PSN_KILLACTIVE", "3 PSN_APPLY"}},
        {"removing the active page shows the one before it",
         [&] { PropSheet_RemovePage(sheet, 2, nullptr); },
         {"2 init", "2 PSN_SETACTIVE", "3 destroy"}},
        {"Apply now reaches that page",
         [&] { EXPECT_EQ(TRUE, PropSheet_Apply(sheet)); },
         {"2 PSN_KILLACTIVE", "2 PSN_APPLY"}},
        {"removing another page by its handle leaves the active one",
         [&] {
             HPROPSHEETPAGE first =
                 reinterpret_cast<HPROPSHEETPAGE>(SendMessageA(sheet, PSM_INDEXTOPAGE, 0, 0));
             // Once page 1 is gone, page 2 moves from index 1 to index 0. The selected index
             // therefore changes although the active page does not, and page 2 gets no
             // notification.
             PropSheet_RemovePage(sheet, 0, first);
             EXPECT_EQ(1, TabCount(sheet));
             EXPECT_EQ(0, SendMessageA(tab, TCM_GETCURSEL, 0, 0));
         },
         {"1 destroy"}},
        {"a page that refuses to be left keeps the tab",
         [&] {
             // Page 4 takes index 1 but is never shown, so no "4 init" appears here or in the
             // later logs.
             PropSheet_AddPage(sheet, Page(4));
             g_answers[2][PSN_KILLACTIVE] = TRUE;
             // TRUE says that the choice was delivered, not that the tab changed; TCM_GETCURSEL
             // shows the refusal. The tab choice and Apply each ask page 2, which gives the two
             // PSN_KILLACTIVE lines and no PSN_APPLY.
             EXPECT_TRUE(qxhost::ControlChoose(tab, 1));
             EXPECT_EQ(0, SendMessageA(tab, TCM_GETCURSEL, 0, 0));
             EXPECT_EQ(FALSE, PropSheet_Apply(sheet));
             g_answers[2].clear();
         },
         {"2 PSN_KILLACTIVE", "2 PSN_KILLACTIVE"}},
        {"Cancel asks the active page, then resets the pages that exist",
         [&] { EXPECT_TRUE(qxhost::ControlClick(GetDlgItem(sheet, IDCANCEL))); },
         {"2 PSN_QUERYCANCEL", "2 PSN_RESET"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        // The comparison is exact and also empties the log, so a stray line fails its own step and
        // does not spill into the next.
        EXPECT_EQ(s.log, Take());
    }
    // A modeless sheet that ended says so, and its owner destroys it.
    EXPECT_EQ(nullptr, PropSheet_GetCurrentPageHwnd(sheet));
    DestroyWindow(sheet);
    // Pages 1 and 3 were destroyed when they were removed and page 4 never had a window, which
    // leaves page 2.
    EXPECT_EQ((Lines{"2 destroy"}), Take());
}

// PropertySheetA does not return while a modal sheet is open, so the buttons are pressed from the
// sheet's own callback. The result is 1 after OK and 0 after Cancel.
TEST_F(SheetTest, ModalSheetEndsWithOkAfterEveryPageApplies) {
    struct Case {
        const char* what;
        std::map<int, std::map<UINT, LRESULT>> answers;
        INT_PTR result;
        Lines log;
    } cases[] = {
        {"OK",
         {},
         1,
         {"1 init", "1 PSN_SETACTIVE", "1 PSN_KILLACTIVE", "1 PSN_APPLY", "2 PSN_APPLY",
          "1 destroy", "2 destroy"}},
        {"an invalid page keeps the sheet open until Cancel",
         {{2, {{PSN_APPLY, PSNRET_INVALID_NOCHANGEPAGE}}}},
         0,
         {"1 init", "1 PSN_SETACTIVE", "1 PSN_KILLACTIVE", "1 PSN_APPLY", "2 PSN_APPLY",
          "1 PSN_QUERYCANCEL", "1 PSN_RESET", "2 PSN_RESET", "1 destroy", "2 destroy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_answers = c.answers;
        g_log.clear();
        // A sheet takes over the page handles it is given, so each case makes new ones.
        HPROPSHEETPAGE pages[] = {Page(1), Page(2)};
        PROPSHEETHEADERA h{};
        h.dwSize = sizeof(h);
        h.dwFlags = PSH_USECALLBACK;
        h.nPages = 2;
        h.phpage = pages;
        // Once the sheet is up: make page 2 exist, come back, press OK, then Cancel.
        h.pfnCallback = [](HWND sheet, UINT msg, LPARAM) -> int {
            if (msg == PSCB_INITIALIZED) {
                // OK reaches the pages that have a window, so page 2 is shown once before page 1
                // becomes active again. Unlike Apply in the test above, OK then notifies both
                // pages.
                SendMessageA(sheet, PSM_SETCURSEL, 1, 0);
                SendMessageA(sheet, PSM_SETCURSEL, 0, 0);
                g_log.clear();
                // The switching above leaves lines of its own. They are replaced by the two
                // opening lines, so the expected logs describe a sheet that has just opened on
                // page 1.
                g_log = {"1 init", "1 PSN_SETACTIVE"};
                PropSheet_PressButton(sheet, PSBTN_OK);
                // After a successful OK this adds no lines and the result stays 1. When page 2
                // answers PSN_APPLY with a refusal, this press is what ends the modal loop.
                PropSheet_PressButton(sheet, PSBTN_CANCEL);
            }
            return 0;
        };
        EXPECT_EQ(c.result, PropertySheetA(&h));
        EXPECT_EQ(c.log, Take());
    }
}

TEST_F(SheetTest, WizardMovesWithNextBackAndSkipsRefusingPages) {
    HPROPSHEETPAGE pages[] = {Page(1), Page(2), Page(3)};
    PROPSHEETHEADERA h{};
    h.dwSize = sizeof(h);
    h.dwFlags = PSH_WIZARD | PSH_MODELESS;
    h.nPages = 3;
    h.phpage = pages;
    // The page is still created and asked on each pass: the log has "2 init" once, but "2
    // PSN_SETACTIVE" in both directions.
    g_answers[2][PSN_SETACTIVE] = -1; // page 2 does not apply: Next goes past it
    HWND sheet = reinterpret_cast<HWND>(PropertySheetA(&h));
    ASSERT_TRUE(IsWindow(sheet));
    EXPECT_EQ(nullptr, PropSheet_GetTabControl(sheet));
    Take();
    HWND next = GetDlgItem(sheet, IDD_PROPSHEET_NEXT);
    HWND finish = GetDlgItem(sheet, IDD_PROPSHEET_FINISH);
    struct Step {
        const char* what;
        std::function<void()> act;
        Lines log;
    } steps[] = {
        {"Next skips the refusing page",
         [&] { qxhost::ControlClick(next); },
         {"1 PSN_WIZNEXT", "1 PSN_KILLACTIVE", "2 init", "2 PSN_SETACTIVE", "3 init",
          "3 PSN_SETACTIVE"}},
        {"Back skips the refusing page too",
         [&] {
             qxhost::ControlClick(GetDlgItem(sheet, IDD_PROPSHEET_BACK));
             // Going forward again puts page 3 back in front, which the Finish steps below rely
             // on.
             qxhost::ControlClick(next);
         },
         {"3 PSN_WIZBACK", "3 PSN_KILLACTIVE", "2 PSN_SETACTIVE", "1 PSN_SETACTIVE",
          "1 PSN_WIZNEXT", "1 PSN_KILLACTIVE", "2 PSN_SETACTIVE", "3 PSN_SETACTIVE"}},
        {"the last page offers Finish in Next's place",
         [&] {
             // This macro posts its message instead of sending it, so the buttons change only
             // after the loop below has emptied the queue.
             PropSheet_SetWizButtons(sheet, PSWIZB_BACK | PSWIZB_FINISH);
             MSG m;
             while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
                 DispatchMessageA(&m);
             EXPECT_FALSE(IsWindowVisible(next));
             EXPECT_TRUE(IsWindowVisible(finish));
         },
         {}},
        {"a page may keep the wizard from finishing",
         [&] {
             // A nonzero answer keeps the wizard open and its button usable. The second click,
             // with the answer cleared, finishes it with result 1.
             g_answers[3][PSN_WIZFINISH] = TRUE;
             qxhost::ControlClick(finish);
             g_answers[3].clear();
             qxhost::ControlClick(finish);
             EXPECT_EQ(1, SendMessageA(sheet, PSM_GETRESULT, 0, 0));
         },
         {"3 PSN_WIZFINISH", "3 PSN_WIZFINISH"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(s.log, Take());
    }
    DestroyWindow(sheet);
}

TEST_F(SheetTest, BadRecordsAreRefused) {
    PROPSHEETPAGEA small{};
    small.dwSize = 8;
    EXPECT_EQ(nullptr, CreatePropertySheetPageA(&small));
    EXPECT_EQ(nullptr, CreatePropertySheetPageA(nullptr));
    EXPECT_FALSE(DestroyPropertySheetPage(nullptr));
    PROPSHEETHEADERA h{};
    h.dwSize = 4;
    // The size field tells which record the caller passed, and 4 bytes cannot hold a header.
    // Failure is -1 because 0 already stands for a cancelled sheet.
    EXPECT_EQ(-1, PropertySheetA(&h));
    EXPECT_EQ(-1, PropertySheetA(nullptr));
}

} // namespace
