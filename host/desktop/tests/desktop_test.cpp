// The desktop's text rendering (windows with their controls' state, menus, the tray), its
// snapshot in the machine folder, and acting on a dialog from outside.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <shellapi.h>

#include "desktop/desktop.h"
#include "machine_test.h"
#include "sched/sched.h"
#include "win32/user32/user.h"

namespace {

// Drives the desktop through ordinary Win32 calls and the qxhost functions, then checks the
// rendered text, return values and the machine clock. Most tests queue a step with a delay first
// and then make a call that lets time pass (GetMessageA, MessageBoxA, Sleep, DesktopRunFor),
// inside which the step runs; the queuing therefore has to come before the blocking call. Clock
// checks take a start from qxsched::NowNs, which counts nanoseconds, and divide the difference by
// MS, so a remainder under one millisecond is dropped.
constexpr uint64_t MS = 1000000;

// Keeps the control's on/off state in GWLP_USERDATA, where the describer set in SetUp reads it. It
// sends nothing to the parent, so the WM_COMMAND that FrameProc waits for has to come from whoever
// does the clicking.
LRESULT CALLBACK ToggleProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == BM_CLICK) {
        // The `!` keeps the value at 0 or 1, which is why the click test can compare it with
        // exactly 1 after one click.
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, !GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The low word is the control id; the notification code in the high word is not looked at. Id
    // 2 is the "Close" control of MakeFrame.
    if (msg == WM_COMMAND && LOWORD(wParam) == 2)
        PostQuitMessage(0);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class DesktopTest : public qxtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        WNDCLASSA wc{};
        wc.lpfnWndProc = ToggleProc;
        wc.lpszClassName = "QxToggle";
        RegisterClassA(&wc);
        wc.lpfnWndProc = FrameProc;
        wc.lpszClassName = "QxFrame";
        RegisterClassA(&wc);
        // Given in lower case although the class is QxToggle; the rendering test still expects its
        // word. An empty string adds nothing to the control's line, as control 2 shows there.
        qxhost::DesktopSetDescriber("qxtoggle", [](HWND h) {
            return GetWindowLongPtrA(h, GWLP_USERDATA) ? std::string("checked") : std::string();
        });
    }

    // The frame has no caption or border, so its client area starts at the window's own corner
    // until a menu bar is set. The child ids travel in the HMENU parameter, as Win32 does for
    // WS_CHILD windows.
    HWND MakeFrame() {
        HWND f = CreateWindowExA(0, "QxFrame", "Status", WS_POPUP | WS_VISIBLE, 10, 10, 200, 100,
                                 nullptr, nullptr, nullptr, nullptr);
        CreateWindowExA(0, "QxToggle", "Radio on", WS_CHILD | WS_VISIBLE, 5, 5, 80, 20, f,
                        reinterpret_cast<HMENU>(1), nullptr, nullptr);
        HWND off = CreateWindowExA(0, "QxToggle", "Close", WS_CHILD | WS_VISIBLE | WS_DISABLED, 5,
                                   30, 80, 20, f, reinterpret_cast<HMENU>(2), nullptr, nullptr);
        // Leaves control 2 enabled, so the "disabled" in the rendering test comes from that test's
        // own EnableWindow call and not from the creation style.
        EnableWindow(off, TRUE);
        return f;
    }
};

} // namespace

TEST_F(DesktopTest, RendersWindowsWithTheirControlsState) {
    HWND f = MakeFrame();
    // SendMessageA returns only after ToggleProc has run, so the state is already 1 when the text
    // is taken.
    SendMessageA(GetDlgItem(f, 1), BM_CLICK, 0, 0);
    EnableWindow(GetDlgItem(f, 2), FALSE);
    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    AppendMenuA(file, MF_STRING | MF_CHECKED, 10, "Verbose");
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "File");
    // From here the window owns the bar and, through it, the popup; DestroyWindow frees both. The
    // bar also pushes the client area down by 19: control 1 at y 5 is rendered at 10 + 19 + 5 =
    // 34.
    SetMenu(f, bar);
    EXPECT_EQ(qxhost::DesktopWindowText(f),
              "QxFrame (10,10)-(210,110) focused \"Status\"\n"
              "  menu\n"
              "    File >\n"
              "      [x] Verbose (10)\n"
              "  QxToggle #1 (15,34)-(95,54) \"Radio on\" checked\n" // below the menu bar
              "  QxToggle #2 (15,59)-(95,79) disabled \"Close\"\n");
    EXPECT_NE(qxhost::DesktopText().find("windows:\n  QxFrame"), std::string::npos);
    ASSERT_TRUE(qxhost::DesktopSave());
    EXPECT_EQ(ReadFile("desktop.txt"), qxhost::DesktopText());
    DestroyWindow(f);
    EXPECT_EQ(qxhost::DesktopWindowText(f), "");
}

TEST_F(DesktopTest, ClicksAControlOnTheMachineClock) {
    HWND f = MakeFrame();
    const uint64_t start = qxsched::NowNs();
    qxhost::DesktopClickControl(f, 1, 2000 * MS); // toggles the control, tells its parent
    // Both delays count from the moment of queuing, not from each other: the clicks come at 2000
    // and 3000 ms, so the loop ends at 3000 and not 5000.
    qxhost::DesktopClickControl(f, 2, 3000 * MS); // "Close": the program quits
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0)
        DispatchMessageA(&m);
    EXPECT_EQ((qxsched::NowNs() - start) / MS, 3000u);
    EXPECT_EQ(GetWindowLongPtrA(GetDlgItem(f, 1), GWLP_USERDATA), 1);
    DestroyWindow(f);
}

TEST(DesktopScript, StepsAreCheckedBeforeAnyIsQueued) {
    struct Case {
        const char* script;
        const char* error; // nullptr: accepted
    } cases[] = {
        {"messagebox yes after 2s\n# a comment\n\nmenu 301\nmenu dismiss after 500ms", nullptr},
        {"click \"Qx Settings\" 1 after 1s\npower suspend\ntimers refuse\ntimers accept", nullptr},
        {"filedialog ok C:\\log.txt\nfiledialog cancel", nullptr},
        {"messagebox maybe", "line 1: no such button: maybe"},
        {"menu 301\nmenu open", "line 2: a menu command is a number or dismiss: open"},
        {"messagebox ok after 2 s", "line 1: not a step: messagebox"},
        {"messagebox ok after 2h", "line 1: a duration is a number with ms or s: 2h"},
        {"click \"Unclosed 1", "line 1: a quoted text has no end"},
        {"power nap", "line 1: no such power event: nap"},
        {"menu 99999999999999", "line 1: a menu command is a number or dismiss: 99999999999999"},
        {"choose \"Qx Settings\" 1003 2 after 1s\nchoose \"Qx Settings\" 1003 cancel", nullptr},
        {"tray 1 right\ntray 1 double after 20ms\nwait 2s", nullptr},
        {"choose \"Qx Settings\" 1003 first", "line 1: choose takes a control id and an item "
                                              "number or cancel"},
        {"tray 1 middle", "line 1: tray takes an icon id and left, right or double"},
        {"wait 1s after 1s", "line 1: not a step: wait"},
        {"launch notepad", "line 1: not a step: launch"},
        {"focus \"Qx Settings\" 1004\ntype \"Casa 1\" after 1s\nkey tab\nkey F1\nkey 46", nullptr},
        {"focus \"Qx Settings\" name", "line 1: a control id is a number: name"},
        {"key windows", "line 1: no such key: windows"},
        {"key 300", "line 1: no such key: 300"},
        {"type Casa Oficina", "line 1: not a step: type"},
    };
    // An accepted script leaves its steps queued, so the reset after each case keeps them from
    // reaching the next one. The error text must stay empty on success.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(qxhost::DesktopRunScript(c.script, &error), c.error == nullptr) << c.script;
        EXPECT_EQ(error, c.error ? c.error : "") << c.script;
        qxhost::DesktopReset();
    }
    // A bad line anywhere queues nothing: the box below finds no answer.
    EXPECT_FALSE(qxhost::DesktopRunScript("messagebox no\nbogus", nullptr));
    // 99 is no button's id, so getting it back proves that this handler was asked and that the
    // "no" from the rejected script was not waiting.
    qxhost::DesktopSetUnansweredBox(
        [](const std::string&, const std::string&, UINT) { return 99; });
    EXPECT_EQ(MessageBoxA(nullptr, "Q", "T", MB_YESNO), 99);
}

TEST(DesktopScript, AScriptAnswersTheProgram) {
    ASSERT_TRUE(qxhost::DesktopRunScript("messagebox no after 3s\nmenu 7", nullptr));
    const uint64_t start = qxsched::NowNs();
    // Blocks until the scripted answer falls due at 3000 ms. The "menu 7" step stays queued
    // meanwhile and is used by TrackPopupMenu below.
    EXPECT_EQ(MessageBoxA(nullptr, "Delete the profile?", "Qx", MB_YESNO), IDNO);
    EXPECT_EQ((qxsched::NowNs() - start) / MS, 3000u);
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "QxMenuOwner";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, "QxMenuOwner", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                             nullptr);
    HMENU m = CreatePopupMenu();
    AppendMenuA(m, MF_STRING, 7, "Seven");
    EXPECT_EQ(TrackPopupMenu(m, TPM_RETURNCMD, 0, 0, 0, w, nullptr), 7);
    EXPECT_TRUE(qxhost::DesktopRunFor(250 * MS));
    // 3000 for the box plus the 250 just run: the menu choice had no delay and added no time.
    EXPECT_EQ((qxsched::NowNs() - start) / MS, 3250u);
    DestroyMenu(m);
    DestroyWindow(w);
}

// In a machine of its own: a missed click is written to the machine's log.
TEST_F(DesktopTest, TheTrayIsClickedByAScriptAndTheClockWaitedOn) {
    // Static because the window procedure below is a lambda turned into a plain function pointer,
    // which cannot capture locals.
    static std::vector<std::pair<WPARAM, LPARAM>> calls;
    static std::vector<uint64_t> times;
    WNDCLASSA wc{};
    wc.lpfnWndProc = [](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
        if (msg == WM_APP + 1) {
            // The icon's id arrives in wParam and the mouse message in lParam.
            calls.emplace_back(wp, lp);
            times.push_back(qxsched::NowNs());
            return 0;
        }
        return DefWindowProcA(h, msg, wp, lp);
    };
    wc.lpszClassName = "QxTrayOwner";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, "QxTrayOwner", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                             nullptr);
    NOTIFYICONDATAA nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = w;
    nid.uID = 4;
    // Only the callback message is declared valid, so the icon has neither image nor tip.
    nid.uFlags = NIF_MESSAGE;
    nid.uCallbackMessage = WM_APP + 1;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &nid));
    const uint64_t start = qxsched::NowNs();
    // The wait comes first: the click is queued a second later than the script began.
    ASSERT_TRUE(
        qxhost::DesktopRunScript("wait 1s\ntray 4 right after 500ms\ntray 9 left", nullptr));
    // The wait is spent inside DesktopRunScript itself. The click is queued at 1000 and due 500
    // later, at 1500, well within the 1000 ms run that follows.
    EXPECT_EQ((qxsched::NowNs() - start) / MS, 1000u);
    EXPECT_TRUE(qxhost::DesktopRunFor(1000 * MS));
    ASSERT_EQ(calls.size(), 1u); // icon 9 does not exist: logged, nothing posted
    EXPECT_EQ(calls[0].first, 4u);
    EXPECT_EQ(calls[0].second, WM_RBUTTONUP);
    EXPECT_EQ((times[0] - start) / MS, 1500u);
    Shell_NotifyIconA(NIM_DELETE, &nid);
    DestroyWindow(w);
}

TEST_F(DesktopTest, AMessageBoxIsShownWithItsTextWhileItIsUp) {
    std::string shown;
    qxhost::DesktopAnswerMessageBox(IDRETRY, 1000 * MS);
    // Runs at 500 ms, inside MessageBoxA and before the answer at 1000, so the text is taken while
    // the box is up.
    qxhost::DesktopAt(500 * MS, [&] { shown = qxhost::DesktopText(); });
    EXPECT_EQ(MessageBoxA(nullptr, "No card found", "Qx Manager", MB_RETRYCANCEL | MB_ICONHAND),
              IDRETRY);
    EXPECT_NE(shown.find("\"Qx Manager\" message \"No card found\" icon error"), std::string::npos)
        << shown;
    // The record outlives the box: it keeps the answer, while its window is null once the box has
    // closed.
    auto boxes = qxhost::DesktopMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].answer, IDRETRY);
    EXPECT_EQ(boxes[0].window, nullptr);
    EXPECT_EQ(qxhost::DesktopText().find("Qx Manager"), std::string::npos); // gone
}

// A long run of steps, each queuing the next (as a narration every second does, for hours):
// the desktop lets each step's timer go once it has run, so what it keeps stays flat.
TEST_F(DesktopTest, StepsThatRanAreLetGo) {
    // Static so that Chain::Step, a member of a local class, can reach them; they are set again
    // below because the initialisers run only once.
    static int ran = 0;
    static size_t most = 0;
    ran = 0;
    most = 0;
    struct Chain {
        static void Step() {
            ++ran;
            // Measured within each step, so the peak is seen while the chain is running and not
            // only at the end.
            most = std::max(most, qxhost::DesktopKeptActions());
            if (ran < 2000)
                qxhost::DesktopAt(1000 * MS, Step);
        }
    };
    qxhost::DesktopAt(1000 * MS, Chain::Step);
    qxhost::DesktopAt(500 * MS, [] {}); // one that runs between the chain's steps
    // The last of the 2000 steps is due at 2000 seconds; the extra second leaves room for it to
    // finish.
    Sleep(2001 * 1000);
    EXPECT_EQ(ran, 2000);
    EXPECT_LE(most, 3u);
    EXPECT_LE(qxhost::DesktopKeptActions(), 1u);
}

// The steps still waiting can be dropped (as each test's are at its end): they never run, the
// desktop lets their timers go, and steps queued after it run as before.
TEST_F(DesktopTest, WaitingStepsCanBeDropped) {
    static int ran = 0;
    ran = 0;
    for (uint64_t ms : {100, 200, 300})
        qxhost::DesktopAt(ms * MS, [] { ++ran; });
    // Stops at 150 ms, after the step at 100 and before those at 200 and 300. The later
    // Sleep(1000) passes both of their times, so a step that survived the drop would raise the
    // count.
    Sleep(150);
    qxhost::DesktopDropWaitingActions();
    Sleep(1000);
    EXPECT_EQ(ran, 1);
    EXPECT_LE(qxhost::DesktopKeptActions(), 1u);
    qxhost::DesktopAt(100 * MS, [] { ++ran; });
    Sleep(200);
    EXPECT_EQ(ran, 2);
}

TEST(DesktopIcons, IconsFromPixelsAndMasks) {
    // 8 x 2: the mask makes the left half transparent; the colour bits are 32-bit BGRA.
    const BYTE andBits[] = {0xF0, 0, 0xF0, 0};
    // The fourth byte of each pixel, alpha, stays 0. The checks below still expect 0xFF there, so
    // opacity comes from the mask.
    std::vector<BYTE> xorBits(8 * 2 * 4);
    for (size_t i = 0; i < 16; ++i) {
        xorBits[i * 4 + 0] = 0x30; // blue
        xorBits[i * 4 + 1] = 0x20; // green
        xorBits[i * 4 + 2] = 0x10; // red
    }
    HICON icon = CreateIcon(nullptr, 8, 2, 1, 32, andBits, xorBits.data());
    ASSERT_TRUE(icon);
    qxhost::IconImage img;
    ASSERT_TRUE(qxhost::GetIconImage(icon, &img));
    // Mask byte 0xF0 sets the bits of columns 0 to 3, so pixel 0 is transparent and pixel 4 is the
    // first opaque one. Pixel 15 is the last of the second row, which checks that each mask row
    // takes two bytes.
    EXPECT_EQ(img.pixels[0], 0u);
    EXPECT_EQ(img.pixels[4], 0xFF102030u);
    EXPECT_EQ(img.pixels[15], 0xFF102030u);
    EXPECT_TRUE(DestroyIcon(icon));
    // The handle is no longer valid after the first call, so destroying it again must fail.
    EXPECT_FALSE(DestroyIcon(icon));
    EXPECT_EQ(CreateIcon(nullptr, 0, 2, 1, 32, andBits, xorBits.data()), nullptr);
    // A colour depth of 24 is refused, as is the zero width above.
    EXPECT_EQ(CreateIcon(nullptr, 8, 2, 1, 24, andBits, xorBits.data()), nullptr);
    HICON warn = LoadIconA(nullptr, IDI_WARNING);
    ASSERT_TRUE(qxhost::GetIconImage(warn, &img));
    EXPECT_EQ(img.name, "warning");
    EXPECT_EQ(LoadIconA(nullptr, IDI_WARNING), warn); // the standard icons are shared
}
