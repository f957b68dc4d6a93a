// Menus: edits by command (found through popups) and by position, checks and radio checks,
// enable state, a template, and TrackPopupMenu answered by the desktop.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "win32/user32/answers.h"
#include "win32/user32/user.h"

namespace {

// File(100) | Tools > [Scan(201), Log > [Verbose(301)]] | ---- | Exit(999)
HMENU MakeMenu() {
    // Built from the inside out, because a popup must exist before it can be attached to its
    // parent.
    HMENU log = CreatePopupMenu();
    AppendMenuA(log, MF_STRING, 301, "Verbose");
    HMENU tools = CreatePopupMenu();
    AppendMenuA(tools, MF_STRING, 201, "Scan");
    // With MF_POPUP the id argument carries the handle of the submenu. The parent owns it from
    // then on, so destroying the outer menu is enough.
    AppendMenuA(tools, MF_POPUP, reinterpret_cast<UINT_PTR>(log), "Log");
    HMENU m = CreatePopupMenu();
    AppendMenuA(m, MF_STRING, 100, "File");
    AppendMenuA(m, MF_POPUP, reinterpret_cast<UINT_PTR>(tools), "Tools");
    AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(m, MF_STRING, 999, "Exit");
    return m;
}

// Joins the lines into one string, so a single comparison covers order, nesting and states.
std::string Lines(HMENU m) {
    std::string s;
    for (auto& l : qxhost::DesktopMenuText(m))
        s += l + "\n";
    return s;
}

} // namespace

TEST(UserMenu, EditsByCommandAndPosition) {
    struct Case {
        const char* what;
        // Each edit gets a fresh menu, so the cases do not affect one another.
        std::function<BOOL(HMENU)> edit;
        BOOL result;
        // Null where the edit is expected to fail; the text is not compared then.
        const char* text;
    } cases[] = {
        {"modify a nested item by command",
         [](HMENU m) { return ModifyMenuA(m, 301, MF_BYCOMMAND | MF_STRING, 302, "Quiet"); }, TRUE,
         "File (100)\nTools >\n  Scan (201)\n  Log >\n    Quiet (302)\n----\nExit (999)\n"},
        {"delete a nested item by command",
         [](HMENU m) { return DeleteMenu(m, 201, MF_BYCOMMAND); }, TRUE,
         "File (100)\nTools >\n  Log >\n    Verbose (301)\n----\nExit (999)\n"},
        {"delete a popup by position", [](HMENU m) { return DeleteMenu(m, 1, MF_BYPOSITION); },
         TRUE, "File (100)\n----\nExit (999)\n"},
        {"insert before a command",
         [](HMENU m) { return InsertMenuA(m, 999, MF_BYCOMMAND | MF_STRING, 500, "About"); }, TRUE,
         "File (100)\nTools >\n  Scan (201)\n  Log >\n    Verbose (301)\n----\nAbout (500)\nExit "
         "(999)\n"},
        {"a command that is not there", [](HMENU m) { return DeleteMenu(m, 4242, MF_BYCOMMAND); },
         FALSE, nullptr},
        {"a position past the end", [](HMENU m) { return RemoveMenu(m, 9, MF_BYPOSITION); }, FALSE,
         nullptr},
        {"check, gray and radio",
         [](HMENU m) {
             // Both items are found by command, and 301 lies two popups down. The results are not
             // kept, as the text shows the marks.
             CheckMenuItem(m, 301, MF_BYCOMMAND | MF_CHECKED);
             EnableMenuItem(m, 999, MF_BYCOMMAND | MF_GRAYED);
             // The group 200 to 210 contains only item 201 in this menu, and that one gets the
             // radio mark.
             return CheckMenuRadioItem(m, 200, 210, 201, MF_BYCOMMAND);
         },
         TRUE,
         "File (100)\nTools >\n  (o) Scan (201)\n  Log >\n    [x] Verbose (301)\n----\nExit (999, "
         "grayed)\n"},
    };
    for (const Case& c : cases) {
        HMENU m = MakeMenu();
        EXPECT_EQ(c.edit(m), c.result) << c.what;
        if (c.text) {
            EXPECT_EQ(Lines(m), c.text) << c.what;
        }
        DestroyMenu(m);
    }
}

TEST(UserMenu, QueriesAndTemplate) {
    HMENU m = MakeMenu();
    // Counts the separator and counts a popup as one item, whatever it contains.
    EXPECT_EQ(GetMenuItemCount(m), 4);
    EXPECT_EQ(GetMenuItemID(m, 0), 100u);
    EXPECT_EQ(GetMenuItemID(m, 1), static_cast<UINT>(-1)); // a popup has no command
    HMENU tools = GetSubMenu(m, 1);
    ASSERT_TRUE(tools);
    char buf[8];
    // The length leaves out the terminator, so "Verbose" gives 7 and just fills the buffer of 8.
    EXPECT_EQ(GetMenuStringA(m, 301, buf, sizeof buf, MF_BYCOMMAND), 7);
    EXPECT_STREQ(buf, "Verbose");
    // The return value is the state before the call: first unchecked, then checked by the previous
    // line, and -1 for a command that does not exist.
    EXPECT_EQ(CheckMenuItem(m, 100, MF_CHECKED), 0u);
    EXPECT_EQ(CheckMenuItem(m, 100, MF_UNCHECKED), static_cast<DWORD>(MF_CHECKED));
    EXPECT_EQ(CheckMenuItem(m, 4242, MF_CHECKED), static_cast<DWORD>(-1));
    EXPECT_EQ(EnableMenuItem(m, 201, MF_GRAYED), MF_ENABLED);
    EXPECT_EQ(GetMenuState(m, 201, MF_BYCOMMAND) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
    DestroyMenu(m);
    EXPECT_FALSE(IsMenu(tools)); // popups go with their menu

    // A standard template: "Open" (1), popup "More" with "Help" (2, last), then "Quit" (3, last).
    std::vector<WORD> t = {0,   0,   0,      1,   'O', 'p',    'e', 'n', 0,   MF_POPUP,
                           'M', 'o', 'r',    'e', 0,   MF_END, 2,   'H', 'e', 'l',
                           'p', 0,   MF_END, 3,   'Q', 'u',    'i', 't', 0};
    // Two header words come first. An ordinary item is flags, id and text; a popup has no id, and
    // its items follow it up to the one marked MF_END. The second MF_END closes the outer level.
    HMENU loaded = LoadMenuIndirectA(t.data());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(Lines(loaded), "Open (1)\nMore >\n  Help (2)\nQuit (3)\n");
    DestroyMenu(loaded);
}

namespace {
std::vector<std::string> g_seen;
LRESULT CALLBACK OwnerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_INITMENUPOPUP) {
        // The low word is the position of the popup in its parent. Zero is logged without a
        // number, which is how the outermost menu appears.
        g_seen.push_back(LOWORD(l) ? "initmenupopup " + std::to_string(LOWORD(l))
                                   : "initmenupopup");
        // Has an effect only for the outermost menu, as the submenus do not contain 999.
        EnableMenuItem(reinterpret_cast<HMENU>(w), 999, MF_GRAYED); // the owner updates states
    }
    if (m == WM_COMMAND)
        g_seen.push_back("command " + std::to_string(LOWORD(w)));
    return DefWindowProcA(h, m, w, l);
}
} // namespace

TEST(UserMenu, TrackPopupMenuIsAnsweredByTheDesktop) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = OwnerProc;
    wc.lpszClassName = "QxTray";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, "QxTray", "tray", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                             nullptr);
    HMENU m = MakeMenu();
    struct Case {
        UINT choice;
        UINT posted; // 0: nothing
    } cases[] = {{301, 301}, {999, 0} /* grayed on WM_INITMENUPOPUP */, {0, 0}};
    for (const Case& c : cases) {
        g_seen.clear();
        // Set beforehand, because TrackPopupMenu returns only after the choice has been made.
        qxhost::DesktopChooseMenuItem(c.choice);
        // Without TPM_RETURNCMD the result does not tell whether anything was chosen, so it is
        // TRUE in all three cases.
        EXPECT_TRUE(TrackPopupMenu(m, TPM_RIGHTBUTTON, 0, 0, 0, w, nullptr));
        MSG msg;
        // The command is posted, not sent, so it reaches the owner only when the queue is emptied
        // here.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        std::vector<std::string> expected = {"initmenupopup"};
        // Tools is at position 1 of the menu and Log at position 1 of Tools, hence the same line
        // twice.
        if (c.choice == 301) { // Tools, then Log, open on the way to it
            expected.push_back("initmenupopup 1");
            expected.push_back("initmenupopup 1");
        }
        if (c.posted)
            expected.push_back("command " + std::to_string(c.posted));
        EXPECT_EQ(g_seen, expected) << c.choice;
    }
    auto shown = qxhost::DesktopMenus();
    // One record for each case, so no menu may have been shown before this test in the same
    // process.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].lines.back(), "Exit (999, grayed)"); // as shown, after the owner's update
    EXPECT_EQ(shown[0].chosen, 301u);
    // The grayed item was asked for but counts as no choice.
    EXPECT_EQ(shown[1].chosen, 0u);
    qxhost::DesktopChooseMenuItem(100);
    // TPM_RETURNCMD makes the call return the chosen command itself instead of posting it.
    EXPECT_EQ(TrackPopupMenu(m, TPM_RETURNCMD | TPM_NONOTIFY, 0, 0, 0, w, nullptr), 100);
    DestroyMenu(m);
    DestroyWindow(w);
}
