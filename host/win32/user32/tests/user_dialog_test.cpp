// Dialogs from templates: message order of creation and destruction, modal loops that keep
// dispatching timers (inside a message box, inside a nested dialog), PostQuitMessage unwinding
// nested loops, message boxes answered by the desktop, the control helpers.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/desktop.h"
#include "sched/sched.h"
#include "win32/user32/user.h"

namespace {

// Nanoseconds in a millisecond, the unit of the desktop's delays: 1000 * MS is one second.
constexpr uint64_t MS = 1000000;

// Builds a DLGTEMPLATE in its binary form; items of a class given by name.
struct TemplateBuilder {
    // The template as 16-bit words. Growing it may move the storage, so a pointer from Get holds
    // only until the next Item call.
    std::vector<WORD> w;
    // Index of the item count in the header, which Item raises for each control it appends.
    size_t countAt = 0;
    // Low word first, as a little-endian DWORD lies in memory.
    void Dword(DWORD d) {
        w.push_back(LOWORD(d));
        w.push_back(HIWORD(d));
    }
    // Template strings are UTF-16 even for the A functions, so each byte becomes one word. The
    // cast keeps bytes above 127 from being sign-extended.
    void Str(const char* s) {
        for (; *s; ++s)
            w.push_back(static_cast<unsigned char>(*s));
        w.push_back(0);
    }
    // Writes the header in the order in which it is read: style, extended style, item count,
    // position and size, menu, class, title. The fields have no tags, so a word too many or too
    // few would shift everything after it.
    TemplateBuilder(DWORD style, const char* title, short cx, short cy) {
        Dword(style);
        Dword(0);
        countAt = w.size();
        w.push_back(0);
        w.insert(w.end(), {10, 10, static_cast<WORD>(cx), static_cast<WORD>(cy)});
        w.push_back(0); // menu
        w.push_back(0); // class
        Str(title);
        // The point size and face name may be present only with this style bit; without it the
        // reader takes the next words for the first item.
        if (style & DS_SETFONT) {
            w.push_back(8);
            Str("MS Shell Dlg");
        }
    }
    void Item(const char* cls, WORD id, DWORD style, short x, short y, short cx, short cy,
              const char* text) {
        // The words are counted from the start of the template. The header titled "Order" with its
        // font takes 31 words, so one word of padding puts the first item at word 32.
        if (w.size() % 2)
            w.push_back(0); // DWORD alignment
        Dword(style);
        Dword(0);
        w.insert(w.end(), {static_cast<WORD>(x), static_cast<WORD>(y), static_cast<WORD>(cx),
                           static_cast<WORD>(cy), id});
        // A class given by name is a plain string here; the predefined classes could also be given
        // as 0xFFFF and a number.
        Str(cls);
        Str(text);
        w.push_back(0); // no creation data
        w[countAt]++;
    }
    LPCDLGTEMPLATEA Get() const { return reinterpret_cast<LPCDLGTEMPLATEA>(w.data()); }
};

// Filled by the control and dialog procedures alike, so it shows how their messages interleave. A
// test that compares it clears it first.
std::vector<std::string> g_log;

// Null for messages that the tests do not compare, which keeps them out of the log.
const char* Name(UINT m) {
    switch (m) {
    case WM_SETFONT:
        return "setfont";
    case WM_INITDIALOG:
        return "initdialog";
    case WM_CREATE:
        return "create";
    case WM_SHOWWINDOW:
        return "showwindow";
    case WM_COMMAND:
        return "command";
    case WM_DESTROY:
        return "destroy";
    case WM_NCDESTROY:
        return "ncdestroy";
    case WM_TIMER:
        return "timer";
    case WM_SETFOCUS:
        return "setfocus";
    }
    return nullptr;
}

// A child window is logged under its control id, so control 10 gives "10:create". Other windows,
// and a null handle, are logged under the name passed in.
void Log(HWND hwnd, UINT msg, const char* who) {
    if (const char* n = Name(msg)) {
        std::string s = std::string(who) + ":" + n;
        if (hwnd && (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD))
            s = std::to_string(GetDlgCtrlID(hwnd)) + ":" + n;
        g_log.push_back(s);
    }
}

// A minimal checkable control for the tests.
LRESULT CALLBACK CheckProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Log(hwnd, msg, "ctl");
    // The check state lives in the window's user data. This is enough for CheckRadioButton,
    // CheckDlgButton and IsDlgButtonChecked, which work by sending these two messages.
    if (msg == BM_SETCHECK) {
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(wParam));
        return 0;
    }
    if (msg == BM_GETCHECK)
        return GetWindowLongPtrA(hwnd, GWLP_USERDATA);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Called by each test that uses the class. The result is ignored, as registering the same name
// again in one process is refused and the first registration goes on serving.
void RegisterCheck() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = CheckProc;
    wc.lpszClassName = "QxCheck";
    RegisterClassA(&wc);
}

INT_PTR CALLBACK LogDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    // The null handle makes Log use the name "dlg".
    Log(nullptr, msg, "dlg");
    // TRUE asks the dialog manager to set the focus itself, to the first tab stop.
    if (msg == WM_INITDIALOG)
        return TRUE;
    if (msg == WM_COMMAND) {
        // The control id becomes the result of the modal call, so a command from control 11 makes
        // it return 11.
        EndDialog(hwnd, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

} // namespace

TEST(UserDialog, CreationAndDestructionMessageOrder) {
    RegisterCheck();
    TemplateBuilder t(WS_POPUP | WS_CAPTION | DS_SETFONT | DS_MODALFRAME, "Order", 100, 50);
    // Has no WS_TABSTOP, unlike the second control, so the expected focus on 11 shows that the tab
    // stop counts and not the order of the items.
    t.Item("QxCheck", 10, WS_CHILD | WS_VISIBLE, 5, 5, 40, 10, "first");
    t.Item("QxCheck", 11, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 5, 20, 40, 10, "second");
    g_log.clear();
    qxhost::DesktopClickControl(nullptr, 0, 0); // no effect: a click on nothing
    HWND owner = nullptr;
    // The desktop clicks control 11 a second after the dialog is up.
    qxhost::DesktopAt(1000 * MS, [&] {
        // Looked up by class and title, because the modal call has not returned and the test has
        // no handle yet. #32770 is the system's dialog class.
        HWND dlg = FindWindowA("#32770", "Order");
        ASSERT_TRUE(dlg);
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(11, BN_CLICKED), 0);
    });
    // Blocks until the scheduled click ends the dialog, so the click has to be arranged
    // beforehand.
    INT_PTR r = DialogBoxIndirectParamA(nullptr, t.Get(), owner, LogDlgProc, 0);
    EXPECT_EQ(r, 11);
    const std::vector<std::string> expected = {
        "dlg:setfont",                                   // the template names a font
        "10:create",      "10:showwindow", "10:setfont", // each control, shown and given the font
        "11:create",      "11:showwindow", "11:setfont",
        "dlg:initdialog",                                  // then the dialog procedure
        "11:setfocus",                                     // the first tab stop takes the focus
        "dlg:showwindow",                                  // the modal loop shows it
        "dlg:command",                                     // the click
        "dlg:destroy",    "10:destroy",    "11:destroy",   // parent first
        "10:ncdestroy",   "11:ncdestroy",  "dlg:ncdestroy" // children first
    };
    // Compares the whole sequence, so an extra or repeated message fails as well as a missing one.
    EXPECT_EQ(g_log, expected);
}

TEST(UserDialog, ControlHelpers) {
    RegisterCheck();
    TemplateBuilder t(WS_POPUP, "Helpers", 100, 80);
    // The controls stand at y 0, 12, 24 and 36 in dialog units, which the position check at the
    // end relies on.
    for (WORD id = 20; id <= 23; ++id)
        t.Item("QxCheck", id, WS_CHILD, 0, static_cast<short>((id - 20) * 12), 30, 10, "r");
    HWND dlg = CreateDialogIndirectParamA(nullptr, t.Get(), nullptr, LogDlgProc, 0);
    ASSERT_TRUE(dlg);
    // The group runs from 20 to 22. Control 23 lies outside it and must stay as it was.
    EXPECT_TRUE(CheckRadioButton(dlg, 20, 22, 21));
    struct Case {
        int id;
        UINT checked;
    } cases[] = {{20, 0}, {21, 1}, {22, 0}, {23, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(IsDlgButtonChecked(dlg, c.id), c.checked) << c.id;
    CheckDlgButton(dlg, 23, BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dlg, 23), 1u);
    EXPECT_TRUE(SetDlgItemTextA(dlg, 22, "-12"));
    BOOL ok = FALSE;
    EXPECT_EQ(static_cast<int>(GetDlgItemInt(dlg, 22, &ok, TRUE)), -12);
    EXPECT_TRUE(ok);
    // Only the flag matters here. It is still TRUE from the call before, so the call has to clear
    // it.
    GetDlgItemInt(dlg, 22, &ok, FALSE);
    EXPECT_FALSE(ok); // a sign is not a number when unsigned
    // Exactly enough for "-12" and its terminator; the returned lengths leave the terminator out.
    char buf[4];
    EXPECT_EQ(GetDlgItemTextA(dlg, 22, buf, sizeof buf), 3u);
    EXPECT_EQ(GetDlgItemTextA(dlg, 22, buf, 2), 1u); // cut to the buffer
    EXPECT_STREQ(buf, "-");
    EXPECT_EQ(GetDlgItem(dlg, 99), nullptr);
    // Dialog units: x * 6 / 4, y * 13 / 8.
    RECT r{};
    GetWindowRect(GetDlgItem(dlg, 21), &r);
    RECT c{};
    GetWindowRect(dlg, &c);
    // Integer division: 12 * 13 / 8 is 19, and the width below is 30 * 6 / 4 = 45. The window
    // rectangle of the dialog can serve as the origin because a plain WS_POPUP has no frame.
    EXPECT_EQ(r.top - c.top, 12 * 13 / 8);
    EXPECT_EQ(r.right - r.left, 30 * 6 / 4);
    DestroyWindow(dlg);
}

namespace {
// Counts the WM_TIMER messages that reach the main window; set back to zero for each case.
int g_ticks = 0;
LRESULT CALLBACK TickProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_TIMER)
        ++g_ticks;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}
HWND TickWindow() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = TickProc;
    wc.lpszClassName = "QxTick";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "QxTick", "main", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                           nullptr);
}

INT_PTR CALLBACK BoxInsideDlgProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_INITDIALOG) {
        // Posted rather than acted on at once, so the box opens when the dialog's own loop is
        // already dispatching.
        PostMessageA(hwnd, WM_APP, 0, 0);
        return TRUE;
    }
    if (msg == WM_APP) {
        // A message box inside the dialog's loop: a third loop deep.
        int r = MessageBoxA(hwnd, "Nested", "Qx", MB_YESNO | MB_ICONQUESTION);
        // Passes the answer of the box on as the dialog's result, so both cases of the test can
        // compare the same value.
        EndDialog(hwnd, r);
        return TRUE;
    }
    return FALSE;
}
} // namespace

TEST(UserDialog, TimersKeepFiringInModalLoops) {
    HWND main = TickWindow();
    ASSERT_TRUE(main);
    // One timer runs through both cases and is not restarted between them.
    ASSERT_NE(SetTimer(main, 1, 1000, nullptr), 0u);
    struct Case {
        const char* what;
        bool nested;
        int answer;
        uint64_t afterNs;
        // Ticks expected at one per second. In the first case the tick due at the very end of the
        // 5 s counts too; in the second, 3.5 s leaves room for three.
        int ticks;
    } cases[] = {
        {"a message box up for 5 s", false, IDOK, 5000 * MS, 5},
        {"a box inside a modal dialog, up for 3.5 s", true, IDNO, 3500 * MS, 3},
    };
    for (const Case& c : cases) {
        g_ticks = 0;
        // Arranged before the box opens, because the call that opens it does not return until it
        // is answered.
        qxhost::DesktopAnswerMessageBox(c.answer, c.afterNs);
        int r;
        if (c.nested) {
            TemplateBuilder t(WS_POPUP, "Outer", 50, 50);
            r = static_cast<int>(
                DialogBoxIndirectParamA(nullptr, t.Get(), main, BoxInsideDlgProc, 0));
        } else {
            r = MessageBoxA(main, "Link lost", "Qx", MB_OK | MB_ICONWARNING);
        }
        EXPECT_EQ(r, c.answer) << c.what;
        EXPECT_EQ(g_ticks, c.ticks) << c.what;
        EXPECT_TRUE(IsWindowEnabled(main)) << c.what; // the owner is enabled again
    }
    auto boxes = qxhost::DesktopMessageBoxes();
    // Counts every box recorded so far, so the list must be empty when this test starts.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Link lost");
    EXPECT_EQ(boxes[0].icon, "warning");
    EXPECT_EQ(boxes[1].icon, "question");
    EXPECT_EQ(boxes[1].answer, IDNO);
    DestroyWindow(main);
}

namespace {
// One line for each modal call as it returns, so the order of the lines is the order of unwinding.
std::vector<std::string> g_unwind;
INT_PTR CALLBACK QuitInnerProc(HWND hwnd, UINT msg, WPARAM, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        // Each dialog keeps its own depth in its own slot, so one procedure can serve every level.
        SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
        PostMessageA(hwnd, WM_APP, 0, 0);
        return TRUE;
    }
    if (msg == WM_APP) {
        int depth = static_cast<int>(GetWindowLongPtrA(hwnd, DWLP_USER));
        // Depth 0 opens depth 1, which opens depth 2, and that one posts the quit. Three modal
        // loops are then running inside one another.
        if (depth < 2) {
            TemplateBuilder t(WS_POPUP, "Inner", 50, 50);
            INT_PTR r = DialogBoxIndirectParamA(nullptr, t.Get(), hwnd, QuitInnerProc, depth + 1);
            // Reached only when the inner loop has ended, so the deepest level writes its line
            // first.
            g_unwind.push_back("inner loop " + std::to_string(depth + 1) + " ended " +
                               std::to_string(r));
        } else {
            // Returns at once; the loops end when they come to fetch the quit.
            PostQuitMessage(7);
        }
        return TRUE;
    }
    return FALSE;
}
} // namespace

TEST(UserDialog, PostQuitMessageUnwindsNestedLoops) {
    g_unwind.clear();
    TemplateBuilder t(WS_POPUP, "Outer", 50, 50);
    INT_PTR r = DialogBoxIndirectParamA(nullptr, t.Get(), nullptr, QuitInnerProc, 0);
    g_unwind.push_back("outer loop ended " + std::to_string(r));
    MSG m{};
    // The quit reaches the program's own loop, with its code.
    EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
    // Each modal loop takes the quit out and has to post it again for the loop around it. The code
    // must still be 7 after three such steps.
    EXPECT_EQ(m.wParam, 7u);
    // Nothing calls EndDialog here, so a loop that is ended by the quit returns 0.
    const std::vector<std::string> expected = {"inner loop 2 ended 0", "inner loop 1 ended 0",
                                               "outer loop ended 0"};
    EXPECT_EQ(g_unwind, expected);
    EXPECT_EQ(FindWindowA("#32770", nullptr), nullptr); // every dialog is gone
}

TEST(UserDialog, UnansweredMessageBoxFailsWithItsText) {
    // Clears the earlier boxes, since the end of the test counts them.
    qxhost::DesktopReset();
    // The statement runs in a child process, so this box does not show up in the parent's list and
    // only "Again" is counted there.
    EXPECT_DEATH(MessageBoxA(nullptr, "Card removed", "Qx Manager", MB_OK),
                 "nobody answered: \"Qx Manager\": \"Card removed\"");
    std::string seen;
    // Its return value becomes the result of the message box, in place of the failure above.
    qxhost::DesktopSetUnansweredBox([&](const std::string&, const std::string& text, UINT) {
        seen = text;
        return IDCANCEL;
    });
    EXPECT_EQ(MessageBoxA(nullptr, "Again", "Qx", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(seen, "Again");
    ASSERT_EQ(qxhost::DesktopMessageBoxes().size(), 1u);
    // A result from this handler does not count as an answer given by the desktop.
    EXPECT_FALSE(qxhost::DesktopMessageBoxes()[0].answered);
}

TEST(UserDialog, PowerEventReachesTopLevelWindows) {
    // Static because a window procedure can be made only from a lambda without captures.
    static std::vector<WPARAM> events;
    WNDCLASSA wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_POWERBROADCAST)
            events.push_back(w);
        return DefWindowProcA(h, m, w, l);
    };
    wc.lpszClassName = "QxPower";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, "QxPower", "p", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                             nullptr);
    qxhost::DesktopPowerEvent(PBT_APMSUSPEND, 0, 10 * MS);
    qxhost::DesktopPowerEvent(PBT_APMRESUMESUSPEND, 0, 20 * MS);
    // Due after both events, at 10 and 20 ms, so its message ends the loop once they have been
    // delivered.
    SetTimer(w, 1, 50, nullptr);
    MSG m;
    // Comparing with zero also ends the loop on a quit (0) and on an error (-1).
    while (GetMessageA(&m, nullptr, 0, 0) > 0 && m.message != WM_TIMER)
        DispatchMessageA(&m);
    EXPECT_EQ(events, (std::vector<WPARAM>{PBT_APMSUSPEND, PBT_APMRESUMESUSPEND}));
    DestroyWindow(w);
}

TEST(UserDialog, MalformedTemplatesAreRefused) {
    TemplateBuilder good(WS_POPUP | DS_SETFONT, "Fine", 40, 20);
    good.Item("QxCheck", 1, WS_CHILD, 0, 0, 10, 10, "x");
    // Needed by the "whole" case, which really creates the control.
    RegisterCheck();
    const std::vector<BYTE> bytes(reinterpret_cast<const BYTE*>(good.w.data()),
                                  reinterpret_cast<const BYTE*>(good.w.data() + good.w.size()));
    struct Case {
        const char* what;
        // The number of bytes the parser is told about. The full data is still there behind it, so
        // it must go by this number. The fixed header has 18 bytes, so 10 ends inside it; the
        // title starts at 22, so 24 leaves one letter; 6 bytes less than the whole drops the
        // item's text and its creation data word.
        size_t size;
        bool ok;
    } cases[] = {
        {"whole", bytes.size(), true},
        {"cut inside the header", 10, false},
        {"cut inside the title", 24, false},
        {"cut inside the item", bytes.size() - 6, false},
        {"empty", 0, false},
    };
    for (const Case& c : cases) {
        // Cleared so that an error code left by an earlier case cannot satisfy the check.
        SetLastError(0);
        HWND dlg = qxhost::CreateDialogFromTemplate(nullptr, bytes.data(), c.size, nullptr,
                                                    LogDlgProc, 0, false);
        EXPECT_EQ(dlg != nullptr, c.ok) << c.what;
        if (dlg) {
            DestroyWindow(dlg);
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.what;
        }
    }
    // An unknown control class fails the dialog, unless the template says not to.
    TemplateBuilder bad(WS_POPUP, "Bad", 40, 20);
    bad.Item("NoSuchControl", 1, WS_CHILD, 0, 0, 10, 10, "x");
    EXPECT_EQ(CreateDialogIndirectParamA(nullptr, bad.Get(), nullptr, LogDlgProc, 0), nullptr);
    // With DS_NOFAILCREATE the dialog is created even though its control cannot be.
    TemplateBuilder lenient(WS_POPUP | DS_NOFAILCREATE, "Lenient", 40, 20);
    lenient.Item("NoSuchControl", 1, WS_CHILD, 0, 0, 10, 10, "x");
    HWND dlg = CreateDialogIndirectParamA(nullptr, lenient.Get(), nullptr, LogDlgProc, 0);
    EXPECT_NE(dlg, nullptr);
    DestroyWindow(dlg);
}

TEST(UserDialog, ExtendedTemplateWithCreationData) {
    static std::vector<BYTE> seen;
    WNDCLASSA wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_CREATE) {
            auto* cs = reinterpret_cast<CREATESTRUCTA*>(l);
            const BYTE* d = static_cast<const BYTE*>(cs->lpCreateParams);
            // The first word is the size in bytes, low byte first, and includes itself: 4 copies
            // the size word and the two bytes after it.
            if (d)
                seen.assign(d, d + (d[0] | (d[1] << 8)));
        }
        return DefWindowProcA(h, m, w, l);
    };
    wc.lpszClassName = "QxData";
    RegisterClassA(&wc);
    // DLGTEMPLATEEX: version 1, signature 0xFFFF, help id, styles, one item with a 32-bit id
    // and four bytes of creation data (its size word first).
    std::vector<WORD> t = {
        1,  0xFFFF, 0, 0,   0,   0, LOWORD(WS_POPUP), HIWORD(WS_POPUP), 1, 0, 0, 40,
        20, 0,      0, 'E', 'x', 0};
    // The header above has 18 words, so nothing is added now; the check matters once the length of
    // the title changes.
    if (t.size() % 2)
        t.push_back(0);
    // The extended form starts an item with the help id and the extended style, and the style
    // comes third; the standard form built by TemplateBuilder starts with the style.
    const std::vector<WORD> item = {0,
                                    0,
                                    0,
                                    0,
                                    LOWORD(WS_CHILD),
                                    HIWORD(WS_CHILD),
                                    2,
                                    3,
                                    30,
                                    10,
                                    0x1234,
                                    1,
                                    'Q',
                                    'x',
                                    'D',
                                    'a',
                                    't',
                                    'a',
                                    0,
                                    0,
                                    4,
                                    0xBEEF};
    t.insert(t.end(), item.begin(), item.end());
    HWND dlg = CreateDialogIndirectParamA(nullptr, reinterpret_cast<LPCDLGTEMPLATEA>(t.data()),
                                          nullptr, LogDlgProc, 0);
    ASSERT_TRUE(dlg);
    HWND c = GetDlgItem(dlg, 0x1234);
    ASSERT_TRUE(c);
    char text[8];
    GetWindowTextA(dlg, text, sizeof text);
    EXPECT_STREQ(text, "Ex");
    // 0xBEEF lies in memory low byte first, hence 0xEF before 0xBE.
    EXPECT_EQ(seen, (std::vector<BYTE>{4, 0, 0xEF, 0xBE}));
    DestroyWindow(dlg);
}

namespace {
std::vector<int> g_commands;
INT_PTR CALLBACK KeysProc(HWND, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_COMMAND)
        g_commands.push_back(LOWORD(wParam));
    // Commands are recorded but do not end the dialog, so it outlives the Escape case and stays
    // usable for the checks after it.
    return msg == WM_INITDIALOG;
}
} // namespace

TEST(UserDialog, DialogKeysGoToTheDefaultAndCancelButtons) {
    RegisterCheck();
    TemplateBuilder t(WS_POPUP | WS_VISIBLE, "Keys", 100, 50);
    t.Item("QxCheck", 30, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 20, 10, "a");
    t.Item("QxCheck", 31, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 12, 20, 10, "b");
    HWND dlg = CreateDialogIndirectParamA(nullptr, t.Get(), nullptr, KeysProc, 0);
    ASSERT_TRUE(dlg);
    // The table below starts from this focus.
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, 30));
    // The cases build on one another: each starts with the focus that the one before it left.
    struct Case {
        WPARAM key;
        int command; // 0: none
        int focus;
    } cases[] = {
        {VK_TAB, 0, 31},
        {VK_TAB, 0, 30}, // wraps around
        {VK_RETURN, IDOK, 30},
        {VK_ESCAPE, IDCANCEL, 30},
    };
    for (const Case& c : cases) {
        g_commands.clear();
        // Built by hand and passed straight to IsDialogMessageA, so no message loop is needed. The
        // focus is read anew, since Tab moves it.
        MSG m{GetFocus(), WM_KEYDOWN, c.key, 0, 0, POINT{}};
        EXPECT_TRUE(IsDialogMessageA(dlg, &m));
        EXPECT_EQ(g_commands, c.command ? std::vector<int>{c.command} : std::vector<int>{});
        EXPECT_EQ(GetDlgCtrlID(GetFocus()), c.focus);
    }
    // Until now no default button was set and Return gave IDOK; from here on it gives 31.
    SendMessageA(dlg, DM_SETDEFID, 31, 0);
    g_commands.clear();
    MSG m{GetFocus(), WM_KEYDOWN, VK_RETURN, 0, 0, POINT{}};
    IsDialogMessageA(dlg, &m);
    EXPECT_EQ(g_commands, std::vector<int>{31});
    // The same key as before, so only the window handle can make the difference.
    MSG other{nullptr, WM_KEYDOWN, VK_RETURN, 0, 0, POINT{}};
    EXPECT_FALSE(IsDialogMessageA(dlg, &other)); // not for this dialog
    DestroyWindow(dlg);
}
