// The tool sheets' common look, measured against the class library's own sheet with the same
// page: the band above the tabs, the tab control's place, the buttons moved down with their
// captions from the resource module, and a widened button that keeps its right edge. The Help
// button is the class library's, which a program with help (an application object; the test
// program has one, as the Client Manager has) gives every sheet.
#include "cm_fixture.h"

#include "core/oem_settings.h"
#include "core/rvc_sheet.h"
#include "diag/diagnostics_sheet.h"
#include "link/link_sheet.h"
#include "monitor/monitor_sheet.h"
#include "resource.h"

#include "qxui/app.h"

#include "desktop/desktop.h"

#include <functional>

namespace {

using namespace cmtest;

constexpr uint64_t MS = 1'000'000;

// What a sheet looks like: its window, and each control's rectangle in the sheet's client
// area, caption and visibility.
struct Control {
    RECT rect{};
    std::string text;
    bool shown = false;
};
struct Look {
    RECT window{};
    Control tab, ok, cancel, apply, help;
};

Control ControlOf(HWND sheet, int id) {
    Control c;
    HWND w = ::GetDlgItem(sheet, id);
    if (w == nullptr)
        return c;
    RECT r;
    ::GetWindowRect(w, &r);
    POINT tl = {r.left, r.top}, br = {r.right, r.bottom};
    ::ScreenToClient(sheet, &tl);
    ::ScreenToClient(sheet, &br);
    c.rect = {tl.x, tl.y, br.x, br.y};
    char text[128] = "";
    ::GetWindowTextA(w, text, sizeof text);
    c.text = text;
    c.shown = ::IsWindowVisible(w) != FALSE;
    return c;
}

Look LookOf(HWND sheet) {
    Look l;
    ::GetWindowRect(sheet, &l.window);
    l.tab = ControlOf(sheet, SHEET_TAB_CONTROL);
    l.ok = ControlOf(sheet, IDOK);
    l.cancel = ControlOf(sheet, IDCANCEL);
    l.apply = ControlOf(sheet, SHEET_APPLY);
    l.help = ControlOf(sheet, SHEET_HELP);
    return l;
}

// The class library's sheet with the same buttons asked for.
class CPlainSheet : public CPropertySheet {
public:
    explicit CPlainSheet(DWORD flags) : CPropertySheet(IDS_LINK_TEST_SHEET) {
        m_psh.dwFlags |= flags;
    }
};
class CToolSheet : public CRvcSheet {
public:
    explicit CToolSheet(DWORD flags) : CRvcSheet(IDS_LINK_TEST_SHEET, nullptr) {
        m_psh.dwFlags |= flags;
    }
};

// Runs the sheet (with one page when it has none of its own) and looks at it once it is open;
// `then` acts on it after.
template <class Sheet> Look Open(Sheet& sheet, const std::function<void(Sheet&)>& then = {}) {
    CPropertyPage page(IDD_DIAGNOSTICS);
    if (sheet.GetPageCount() == 0)
        sheet.AddPage(&page);
    Look look;
    qxhost::DesktopAt(100 * MS, [&] {
        look = LookOf(sheet.m_hWnd);
        if (then)
            then(sheet);
        sheet.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    return look;
}

int Width(const RECT& r) {
    return r.right - r.left;
}
int Height(const RECT& r) {
    return r.bottom - r.top;
}

using Sheets = CmTest;

// With all four buttons the sheet is 35 pixels taller, the tab control sits at (6, 41) in its
// own size, and each button is 35 pixels lower in its own size with the module's caption;
// without one of them (no Apply button) the tab control still moves but the buttons stay where
// the plain sheet has them, with its captions. Widening Apply to 130 keeps its right edge, top
// and height, and moves nothing else.
TEST_F(Sheets, TheBandMovesTheTabsAndTheButtonsDown) {
    struct Case {
        const char* what;
        DWORD flags;
        int buttonsDown;
        bool captions;
    } const cases[] = {
        {"all four buttons", 0, SHEET_BAND, true},
        {"no Apply button", PSH_NOAPPLYNOW, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPlainSheet plain(c.flags);
        const Look base = Open(plain);
        CToolSheet tool(c.flags);
        Look widened;
        const Look look = Open<CToolSheet>(tool, [&](CToolSheet& s) {
            s.SetSheetItemWidth(SHEET_APPLY, 130);
            widened = LookOf(s.m_hWnd);
        });

        EXPECT_EQ(Width(look.window), Width(base.window));
        EXPECT_EQ(Height(look.window), Height(base.window) + SHEET_BAND);
        EXPECT_EQ(look.tab.rect.left, 6);
        EXPECT_EQ(look.tab.rect.top, 41);
        EXPECT_EQ(Width(look.tab.rect), Width(base.tab.rect));
        EXPECT_EQ(Height(look.tab.rect), Height(base.tab.rect));
        EXPECT_TRUE(look.tab.shown);

        const struct {
            const char* name;
            const Control Look::*control;
            UINT caption;
        } buttons[] = {{"OK", &Look::ok, IDS_OK},
                       {"Cancel", &Look::cancel, IDS_CANCEL},
                       {"Apply", &Look::apply, IDS_START_CONNECTION},
                       {"Help", &Look::help, IDS_HELP}};
        for (const auto& b : buttons) {
            SCOPED_TRACE(b.name);
            const Control& before = base.*b.control;
            const Control& after = look.*b.control;
            if (c.flags == PSH_NOAPPLYNOW && b.caption == IDS_START_CONNECTION) {
                EXPECT_TRUE(after.text.empty()) << "no such button";
                continue;
            }
            EXPECT_TRUE(after.shown);
            EXPECT_EQ(after.rect.left, before.rect.left);
            EXPECT_EQ(after.rect.top, before.rect.top + c.buttonsDown);
            EXPECT_EQ(Width(after.rect), Width(before.rect));
            EXPECT_EQ(Height(after.rect), Height(before.rect));
            EXPECT_EQ(after.text, c.captions ? ResString(b.caption) : before.text);
        }

        if (c.flags == PSH_NOAPPLYNOW)
            continue;
        EXPECT_EQ(widened.apply.rect.right, look.apply.rect.right);
        EXPECT_EQ(widened.apply.rect.top, look.apply.rect.top);
        EXPECT_EQ(Height(widened.apply.rect), Height(look.apply.rect));
        EXPECT_EQ(Width(widened.apply.rect), 130);
        for (const Control Look::*other : {&Look::ok, &Look::cancel, &Look::help}) {
            EXPECT_EQ((widened.*other).rect.left, (look.*other).rect.left);
            EXPECT_EQ((widened.*other).rect.top, (look.*other).rect.top);
            EXPECT_EQ(Width((widened.*other).rect), Width((look.*other).rect));
        }
    }
}

// The three tool sheets as the program opens them: each has the class library's Help button,
// moved into the band's row with the module's caption as Cancel is, the tab control at (6, 41),
// and OK hidden.
TEST_F(Sheets, EachToolSheetHasItsHelpButtonInTheBandsRow) {
    ASSERT_TRUE(QxHelpEnabled());
    const auto check = [](const char* what, const Look& look) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(look.help.shown);
        EXPECT_EQ(look.help.text, ResString(IDS_HELP));
        EXPECT_EQ(look.cancel.text, ResString(IDS_CANCEL));
        EXPECT_EQ(look.help.rect.top, look.cancel.rect.top);
        EXPECT_GT(look.help.rect.left, look.apply.rect.left);
        EXPECT_EQ(look.tab.rect.left, 6);
        EXPECT_EQ(look.tab.rect.top, 41);
        EXPECT_FALSE(look.ok.shown);
    };
    {
        Cdiagsheet sheet;
        check("diagnostics", Open(sheet));
    }
    {
        Clinksheet sheet;
        check("link test", Open(sheet));
    }
    {
        Cmonsheet sheet;
        check("site monitor", Open(sheet));
    }
}

} // namespace
