// Window classes, creation and destruction order, queues across threads, timers on the
// machine clock, and the desktop refusing a timer.
#include <algorithm>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32/user32/answers.h"
#include "sched/sched.h"
#include "win32/user32/user.h"

namespace {

// Drives the window calls end to end and checks what the window procedure saw, what each call
// returned and which last error it left. LogProc writes to the shared g_log, so a test clears the
// log before the part it examines. The tests that need a window class each register their own
// names, because registering a name twice for one module fails. Tests with a second thread wait
// until that thread has stored its window handle, then make it quit and join it before their
// locals go out of scope.
constexpr uint64_t MS = 1000000;

std::vector<std::string> g_log;

// Returns null for a message not listed here, and LogProc then leaves it out of the log. Listing
// another message therefore changes the exact sequence that CreationAndDestructionOrder compares.
const char* Name(UINT m) {
    switch (m) {
    case WM_GETMINMAXINFO:
        return "getminmaxinfo";
    case WM_NCCREATE:
        return "nccreate";
    case WM_NCCALCSIZE:
        return "nccalcsize";
    case WM_CREATE:
        return "create";
    case WM_SIZE:
        return "size";
    case WM_MOVE:
        return "move";
    case WM_SHOWWINDOW:
        return "showwindow";
    case WM_WINDOWPOSCHANGING:
        return "poschanging";
    case WM_WINDOWPOSCHANGED:
        return "poschanged";
    case WM_DESTROY:
        return "destroy";
    case WM_NCDESTROY:
        return "ncdestroy";
    case WM_PARENTNOTIFY:
        return "parentnotify";
    case WM_TIMER:
        return "timer";
    case WM_USER:
        return "user";
    }
    return nullptr;
}

// Logs "text:message" with the window text as it stands when the message arrives, before the
// default procedure acts on it. That is why WM_NCCREATE appears with nothing before the colon. The
// rest must go on to DefWindowProcA, which accepts WM_NCCREATE and stores the text; without that
// no window would be created.
LRESULT CALLBACK LogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (const char* n = Name(msg)) {
        char text[32] = {};
        GetWindowTextA(hwnd, text, sizeof text);
        g_log.push_back(std::string(text) + ":" + n);
    }
    // The answer joins the argument and the thread that ran this procedure: 21 handled on thread 3
    // gives 42 + 3000 = 3042.
    if (msg == WM_USER)
        return static_cast<LRESULT>(wParam * 2 + GetCurrentThreadId() * 1000);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Returns the class atom, or 0 when registration fails. The structure starts zeroed, so style,
// icon, cursor and background stay unset unless a line below fills them.
ATOM Register(const char* name, HINSTANCE inst = nullptr, WNDPROC proc = LogProc) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = inst;
    wc.lpszClassName = name;
    return RegisterClassA(&wc);
}

} // namespace

TEST(UserWindow, ClassRegistrationCases) {
    // These handles name no loaded module. The test uses them only as keys that keep one module's
    // classes apart from another's.
    HINSTANCE a = reinterpret_cast<HINSTANCE>(0x1000);
    HINSTANCE b = reinterpret_cast<HINSTANCE>(0x2000);
    ASSERT_NE(Register("QxPlain", a), 0);
    // The cases run against the class just registered for module a, so their outcome depends on
    // that call having come first. The error is compared only where registration should fail.
    struct Case {
        const char* what;
        const char* name;
        HINSTANCE inst;
        bool ok;
        DWORD error;
    } cases[] = {
        {"same name and module", "QxPlain", a, false, ERROR_CLASS_ALREADY_EXISTS},
        {"names are case-insensitive", "QXPLAIN", a, false, ERROR_CLASS_ALREADY_EXISTS},
        {"another module has its own", "qxplain", b, true, 0},
        {"empty name", "", a, false, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // Cleared so that an error left by an earlier case cannot satisfy the check below.
        SetLastError(0);
        ATOM atom = Register(c.name, c.inst);
        EXPECT_EQ(atom != 0, c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), c.error) << c.what;
        }
    }
    WNDCLASSA info{};
    EXPECT_TRUE(GetClassInfoA(a, "qXpLaIn", &info));
    // The lookup ignores case, but the name comes back as it was registered, not as it was asked
    // for.
    EXPECT_STREQ(info.lpszClassName, "QxPlain");
    // A module that registered nothing does not find the class of a or b.
    EXPECT_FALSE(GetClassInfoA(reinterpret_cast<HINSTANCE>(0x3000), "QxPlain", &info));

    // The class is found by its lower-case name under module a. While this window lives it holds
    // the class, so the three unregister calls below must come in this order: refused, done after
    // the window is destroyed, then refused because the class is gone.
    HWND w =
        CreateWindowExA(0, "qxplain", "w", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, a, nullptr);
    ASSERT_TRUE(w);
    EXPECT_FALSE(UnregisterClassA("QxPlain", a));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
    DestroyWindow(w);
    EXPECT_TRUE(UnregisterClassA("QxPlain", a));
    EXPECT_FALSE(UnregisterClassA("QxPlain", a));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
    EXPECT_FALSE(
        CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 1, 1, nullptr, nullptr, a, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST(UserWindow, CreationAndDestructionOrder) {
    ASSERT_NE(Register("QxLog"), 0);
    // Drops whatever earlier tests logged, since the whole log is compared below.
    g_log.clear();
    // WS_VISIBLE makes creation go on to WM_SHOWWINDOW and the position pair. The child lacks the
    // flag, so its own entries stop at the move.
    HWND top = CreateWindowExA(0, "QxLog", "top", WS_POPUP | WS_VISIBLE, 10, 20, 200, 100, nullptr,
                               nullptr, nullptr, nullptr);
    HWND child = CreateWindowExA(0, "QxLog", "kid", WS_CHILD, 5, 5, 50, 20, top,
                                 reinterpret_cast<HMENU>(7), nullptr, nullptr);
    ASSERT_TRUE(top && child);
    // Only the parent is destroyed by hand; the child must go down with it, which the last entries
    // and the two IsWindow checks confirm.
    DestroyWindow(top);
    const std::vector<std::string> expected = {
        ":getminmaxinfo", ":nccreate", "top:nccalcsize", "top:create", "top:size", "top:move",
        "top:showwindow", "top:poschanging", "top:poschanged",
        // (the text is set during WM_NCCREATE)
        // the child: created, then its parent hears of it
        ":nccreate", "kid:nccalcsize", "kid:create", "kid:size", "kid:move", "top:parentnotify",
        // destruction: hidden, the parent told of the child, WM_DESTROY parent first,
        // WM_NCDESTROY children first
        "top:poschanging", "top:poschanged", "top:destroy", "kid:destroy", "kid:ncdestroy",
        "top:ncdestroy"};
    // Comparing whole vectors makes an extra, missing or swapped message fail alike.
    EXPECT_EQ(g_log, expected);
    EXPECT_FALSE(IsWindow(top));
    EXPECT_FALSE(IsWindow(child));
}

TEST(UserWindow, PositionsAndMapping) {
    ASSERT_NE(Register("QxPos"), 0);
    HWND top = CreateWindowExA(0, "QxPos", "t", WS_POPUP | WS_BORDER, 100, 50, 300, 200, nullptr,
                               nullptr, nullptr, nullptr);
    HWND child =
        CreateWindowExA(0, "QxPos", "c", WS_CHILD, 10, 20, 40, 30, top, nullptr, nullptr, nullptr);
    // The window starts at 100,50 and its one pixel border puts the client area at 101,51. The
    // child lies 10,20 inside that, so its screen position is 111,71. The border is taken off both
    // sides of the client size: 300 - 2 = 298 and 200 - 2 = 198.
    RECT r{};
    GetWindowRect(child, &r);
    EXPECT_EQ(r.left, 100 + 1 + 10); // the border is one pixel
    EXPECT_EQ(r.top, 50 + 1 + 20);
    GetClientRect(top, &r);
    EXPECT_EQ(r.right, 298);
    EXPECT_EQ(r.bottom, 198);
    // The child's own origin, seen from the parent's client area, is just its creation offset. The
    // parent's border and screen position play no part.
    POINT p{0, 0};
    MapWindowPoints(child, top, &p, 1);
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 20);
    // Child positions are relative to the parent, so moving only the parent to 0,0 carries the
    // child along: 0 + 1 + 10 = 11.
    MoveWindow(top, 0, 0, 300, 200, TRUE);
    GetWindowRect(child, &r);
    EXPECT_EQ(r.left, 11);
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
    // The work area spans the full width but ends above the bottom of the screen.
    EXPECT_EQ(work.right, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_LT(work.bottom, GetSystemMetrics(SM_CYSCREEN));
    // The class name matches whatever its case. In the next call a null class leaves the title as
    // the only condition, so the null result comes from "c" being a child.
    EXPECT_EQ(FindWindowA("qxpos", "t"), top);
    EXPECT_EQ(FindWindowA(nullptr, "c"), nullptr); // only top-level windows
    DestroyWindow(top);
}

// Minimising and restoring a shown window tell it its size state; showing it again as it is
// tells it nothing.
TEST(UserWindow, MinimisingAndRestoringSendTheSizeState) {
    ASSERT_NE(Register("QxMin"), 0);
    HWND w = CreateWindowExA(0, "QxMin", "m", WS_POPUP | WS_VISIBLE, 0, 0, 100, 80, nullptr,
                             nullptr, nullptr, nullptr);
    struct Case {
        int cmd;
        bool iconic;
        bool sized;
    };
    // The cases act on one window in turn, each starting from the state the one before left. The
    // second SW_MINIMIZE finds the window already iconic and SW_SHOW finds it visible and
    // restored, so neither may send WM_SIZE.
    const Case cases[] = {{SW_MINIMIZE, true, true},
                          {SW_MINIMIZE, true, false},
                          {SW_RESTORE, false, true},
                          {SW_SHOW, false, false}};
    for (const Case& c : cases) {
        // Cleared for each command, so the WM_SIZE from creation or from an earlier case is not
        // counted.
        g_log.clear();
        ShowWindow(w, c.cmd);
        EXPECT_EQ(IsIconic(w) != FALSE, c.iconic) << c.cmd;
        EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "m:size"), c.sized ? 1 : 0) << c.cmd;
    }
    DestroyWindow(w);
}

TEST(UserWindow, SendToAnotherThreadWaitsForItsAnswer) {
    ASSERT_NE(Register("QxRemote"), 0);
    // Both variables are written by the other thread through references, so this test must not
    // return before that thread is joined.
    HWND remote = nullptr;
    DWORD remoteThread = 0;
    auto t = qxsched::StartThread(
        [&] {
            // A window belongs to the thread that creates it, so it has to be created inside the
            // new thread for the send below to cross threads.
            remote = CreateWindowExA(0, "QxRemote", "r", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                     nullptr, nullptr);
            remoteThread = GetCurrentThreadId();
            MSG m;
            // While the thread waits in GetMessageA, messages sent from other threads are handed
            // to its window procedure. The comparison with 0 ends the loop on WM_QUIT, which
            // returns 0, and on an error, which returns -1.
            while (GetMessageA(&m, nullptr, 0, 0) > 0)
                DispatchMessageA(&m);
            // Has to happen here, as a window can be destroyed only by the thread that owns it.
            DestroyWindow(remote);
        },
        "ui");
    // Gives the other thread its turn until the handle is stored; sending earlier would address a
    // null window.
    while (!remote)
        qxsched::Yield();
    // The window procedure runs on its own thread: its answer carries that thread's id.
    EXPECT_EQ(SendMessageA(remote, WM_USER, 21, 0), 42 + LRESULT(remoteThread) * 1000);
    EXPECT_EQ(GetWindowThreadProcessId(remote, nullptr), remoteThread);
    // WM_QUIT ends the message loop of the other thread, without which Join would not return.
    PostThreadMessageA(remoteThread, WM_QUIT, 0, 0);
    PostMessageA(remote, WM_CLOSE, 0, 0);
    t->Join();
}

TEST(UserWindow, TimersFireOnTheMachineClockAndAreRefusedByTheDesktop) {
    ASSERT_NE(Register("QxTimer"), 0);
    HWND w = CreateWindowExA(0, "QxTimer", "t", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_EQ(SetTimer(w, 5, 100, nullptr), 5u);
    // Times are measured from here and cut to whole milliseconds. Each period is counted from the
    // moment the previous message was taken, so a delay would carry over into the later values
    // instead of evening out.
    uint64_t start = qxsched::NowNs();
    std::vector<uint64_t> fired;
    MSG m;
    // Stops after three hits, since the timer keeps repeating until it is killed.
    while (fired.size() < 3 && GetMessageA(&m, nullptr, 0, 0) > 0) {
        if (m.message == WM_TIMER && m.hwnd == w && m.wParam == 5)
            fired.push_back((qxsched::NowNs() - start) / MS);
        DispatchMessageA(&m);
    }
    EXPECT_EQ(fired, (std::vector<uint64_t>{100, 200, 300}));
    EXPECT_TRUE(KillTimer(w, 5));
    // The first call removed the timer, so a second one finds nothing to kill.
    EXPECT_FALSE(KillTimer(w, 5));

    struct Case {
        UINT_PTR id;
        bool refused;
    } cases[] = {{1, true}, {2, false}};
    // The rule returns true to refuse a timer, so id 1 is turned down and id 2 goes through.
    qxhost::DesktopSetTimerRule([](HWND, UINT_PTR id, UINT) { return id == 1; });
    for (const Case& c : cases) {
        SetLastError(0);
        UINT_PTR r = SetTimer(w, c.id, 1000, nullptr);
        EXPECT_EQ(r == 0, c.refused) << c.id;
        if (c.refused) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES));
        }
    }
    // The rule outlives this test unless it is taken away. The next line shows that id 1, refused
    // a moment ago, is accepted again.
    qxhost::DesktopSetTimerRule(nullptr);
    EXPECT_NE(SetTimer(w, 1, 1000, nullptr), 0u);
    DestroyWindow(w);
}

namespace {
std::vector<std::string> g_timerLog;
// DispatchMessageA calls this with the tick stored in the WM_TIMER message. KillTimer with a null
// window finds only timers of the calling thread, which holds here because the callback runs on
// the thread that set the timer. Without that call the timer would come due again 50 ms later and
// spoil the single expected entry.
VOID CALLBACK ThreadTimerProc(HWND, UINT, UINT_PTR id, DWORD tick) {
    g_timerLog.push_back("proc " + std::to_string(tick));
    KillTimer(nullptr, id); // a timer may end itself from its own callback
}
} // namespace

TEST(UserWindow, TimerCases) {
    ASSERT_NE(Register("QxTimer2"), 0);
    HWND w = CreateWindowExA(0, "QxTimer2", "t", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                             nullptr);
    // Kept in milliseconds, the unit of the tick that the callback logs, so the expected entry is
    // start + 50.
    const DWORD start = GetTickCount();
    // A thread timer gets an id of its own and runs its callback from DispatchMessage.
    UINT_PTR id = SetTimer(nullptr, 0, 50, ThreadTimerProc);
    EXPECT_NE(id, 0u);
    // Setting a window timer again replaces it: only the second period counts.
    SetTimer(w, 9, 1000, nullptr);
    SetTimer(w, 9, 30, nullptr);
    // A period under the minimum is raised to it.
    SetTimer(w, 10, 1, nullptr);
    MSG m;
    int window9 = 0;
    int window10 = 0;
    // The time is tested before the wait, not after it. At 90 ms the test still passes,
    // GetMessageA then waits until 100, and that message is counted as the tenth of timer 10
    // before the loop ends.
    while (GetTickCount() - start < 100 && GetMessageA(&m, nullptr, 0, 0) > 0) {
        // The thread timer's message has a null window, so it is not counted here, yet it still
        // has to be dispatched for its callback to run.
        if (m.message == WM_TIMER && m.hwnd == w)
            (m.wParam == 9 ? window9 : window10)++;
        DispatchMessageA(&m);
    }
    EXPECT_EQ(g_timerLog, std::vector<std::string>{"proc " + std::to_string(start + 50)});
    EXPECT_EQ(window9, 3);   // at 30, 60, 90
    EXPECT_EQ(window10, 10); // every 10 ms
    // A destroyed window's timers go with it.
    DestroyWindow(w);
    // Timer 9 was still running when the window was destroyed, so a failure here means that
    // destruction removed it.
    EXPECT_FALSE(KillTimer(w, 9));
    EXPECT_EQ(SetTimer(w, 1, 10, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(UserWindow, QueueFiltersAndQuit) {
    ASSERT_NE(Register("QxQueue"), 0);
    HWND a = CreateWindowExA(0, "QxQueue", "a", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                             nullptr);
    HWND b = CreateWindowExA(0, "QxQueue", "b", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                             nullptr);
    // Four things now wait in a known order: one message for each window, one for the thread
    // alone, and the quit. The cases below take them out one by one, so neither these lines nor
    // the cases can be reordered freely.
    PostMessageA(a, WM_APP + 1, 0, 0);
    PostMessageA(b, WM_APP + 2, 0, 0);
    PostMessageA(nullptr, WM_APP + 3, 0, 0); // a thread message
    PostQuitMessage(3);
    MSG m;
    // The first case only looks, which leaves message 2 for the second case to remove by range. A
    // window filter of -1 selects messages without a window, here message 3. The fourth case then
    // finds nothing in its range although message 1 and the quit are still waiting. The last case
    // shows that the quit is delivered once.
    struct Case {
        HWND filter;
        UINT lo, hi, remove;
        BOOL got;
        UINT message;
    } cases[] = {
        {b, 0, 0, PM_NOREMOVE, TRUE, WM_APP + 2},
        {nullptr, WM_APP + 2, WM_APP + 3, PM_REMOVE, TRUE, WM_APP + 2},
        {reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE, TRUE, WM_APP + 3},
        {nullptr, WM_APP + 2, WM_APP + 3, PM_REMOVE, FALSE, 0},
        {nullptr, 0, 0, PM_REMOVE, TRUE, WM_APP + 1},
        {nullptr, 0, 0, PM_REMOVE, TRUE, WM_QUIT}, // the quit comes after the posted ones
        {nullptr, 0, 0, PM_REMOVE, FALSE, 0},
    };
    for (const Case& c : cases) {
        // Reset so that a message left from the previous case cannot pass for a new one.
        m = MSG{};
        EXPECT_EQ(PeekMessageA(&m, c.filter, c.lo, c.hi, c.remove), c.got) << c.message;
        if (c.got) {
            EXPECT_EQ(m.message, c.message);
        }
    }
    // A filter that is no window gives -1, which is neither a message nor a quit. Message loops
    // therefore test for > 0 rather than for nonzero.
    EXPECT_EQ(GetMessageA(&m, reinterpret_cast<HWND>(0x1234), 0, 0), -1);
    // A broadcast posts a copy to each top-level window, so a and b make two. A window left open
    // on this thread by an earlier test would raise the count.
    PostMessageA(HWND_BROADCAST, WM_APP + 4, 0, 0);
    int seen = 0;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
        seen += m.message == WM_APP + 4;
    EXPECT_EQ(seen, 2);
    DestroyWindow(a);
    DestroyWindow(b);
}

TEST(UserWindow, SendersAnswerWhatIsSentToThemWhileTheyWait) {
    // The main thread sends to the worker's window; the worker, handling it, sends back to
    // the main thread's window: the main thread answers while it waits, so nobody deadlocks.
    static HWND mainWindow;
    WNDCLASSA wc{};
    // A lambda converts to a plain function pointer only when it captures nothing, which is why
    // the main window's handle is static. Both windows share this procedure: WM_APP is the outer
    // request handled by the worker, WM_APP + 1 the inner one handled by the main thread.
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_APP)
            return SendMessageA(mainWindow, WM_APP + 1, w, 0) + 1;
        if (m == WM_APP + 1)
            return static_cast<LRESULT>(w * 10);
        return DefWindowProcA(h, m, w, l);
    };
    wc.lpszClassName = "QxPingPong";
    RegisterClassA(&wc);
    // Must exist before the worker gets WM_APP, since its handler sends to this handle.
    mainWindow = CreateWindowExA(0, "QxPingPong", "main", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                 nullptr, nullptr);
    HWND worker = nullptr;
    auto t = qxsched::StartThread(
        [&] {
            worker = CreateWindowExA(0, "QxPingPong", "worker", WS_POPUP, 0, 0, 1, 1, nullptr,
                                     nullptr, nullptr, nullptr);
            MSG m;
            while (GetMessageA(&m, nullptr, 0, 0) > 0)
                DispatchMessageA(&m);
            DestroyWindow(worker);
        },
        "worker");
    while (!worker)
        qxsched::Yield();
    // The worker passes the 4 back to the main window, which answers 4 * 10 = 40, and the worker
    // adds 1. Getting 41 proves that the inner message was handled while this call was still
    // waiting.
    EXPECT_EQ(SendMessageA(worker, WM_APP, 4, 0), 41);
    PostMessageA(worker, WM_QUIT, 0, 0);
    PostThreadMessageA(GetWindowThreadProcessId(worker, nullptr), WM_QUIT, 0, 0);
    // The worker thread writes to a local of this test, so it has to end before the test returns.
    t->Join();
    DestroyWindow(mainWindow);
}

namespace {

// Filled by HelpProc in the order the windows are asked, and cleared before each request.
std::vector<std::string> g_help;

// Logs the WM_HELP it gets; windows named "stop" answer it, the others leave it to the default.
LRESULT CALLBACK HelpProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_HELP) {
        char name[16] = "";
        GetWindowTextA(hwnd, name, sizeof(name));
        // The item handle names the window the request is about and stays the same during the
        // climb, while hwnd changes with each step. An entry such as "panel about field 1105"
        // shows both.
        auto* hi = reinterpret_cast<HELPINFO*>(lParam);
        char who[16] = "";
        GetWindowTextA(static_cast<HWND>(hi->hItemHandle), who, sizeof(who));
        g_help.push_back(std::string(name) + " about " + who + " " + std::to_string(hi->iCtrlId));
        // The default procedure is what passes the request upwards, so returning without calling
        // it ends the climb at this window.
        if (std::string(name) == "stop")
            return TRUE;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

} // namespace

// Help climbs from a child to its parent and from a top-level window to its owner, until a
// window answers it; F1 on a window makes the request about that window.
TEST(UserWindow, HelpClimbsToTheParentsAndOwner) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = HelpProc;
    wc.lpszClassName = "QxHelp";
    RegisterClassA(&wc);
    // For a child window the menu argument carries the control id, which later comes back as
    // iCtrlId. The popups keep the default 0, which means no menu.
    auto make = [](const char* name, HWND parent, bool child, int id = 0) {
        return CreateWindowExA(0, "QxHelp", name, child ? WS_CHILD : WS_POPUP, 0, 0, 10, 10, parent,
                               reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr,
                               nullptr);
    };
    HWND owner = make("owner", nullptr, false);
    // For a popup the parent argument names its owner, so this link is ownership, while the
    // windows below are real children.
    HWND top = make("top", owner, false);
    HWND panel = make("panel", top, true, 7);
    HWND field = make("field", panel, true, 1105);
    HWND stop = make("stop", top, true, 8);
    HWND inner = make("inner", stop, true, 2100);
    // From field the request passes four windows, because none of them answers. From inner it ends
    // at "stop", so neither top nor owner hears of it.
    struct Case {
        HWND from;
        std::vector<std::string> expected;
    } cases[] = {
        {field,
         {"field about field 1105", "panel about field 1105", "top about field 1105",
          "owner about field 1105"}},
        {inner, {"inner about inner 2100", "stop about inner 2100"}},
        {owner, {"owner about owner 0"}},
    };
    for (const Case& c : cases) {
        g_help.clear();
        // Only the key is sent; the default procedure turns F1 into WM_HELP for the window that
        // received it.
        SendMessageA(c.from, WM_KEYDOWN, VK_F1, 1);
        EXPECT_EQ(c.expected, g_help);
    }
    // Other keys ask nothing.
    g_help.clear();
    SendMessageA(field, WM_KEYDOWN, VK_F2, 1);
    EXPECT_TRUE(g_help.empty());
    // Destroying top takes its four descendants along. The owner is not one of them and needs its
    // own call.
    DestroyWindow(top);
    DestroyWindow(owner);
}

TEST(UserWindow, KeysOfTheLayout) {
    // The low byte is the virtual key and 0x100 stands for Shift. So 'a' and 'A' share one key and
    // differ only in that bit, and '&' is Shift with 7: 0x100 | 0x37 = 0x137. A character that the
    // layout has no key for gives -1.
    struct Case {
        char c;
        SHORT key;
    } cases[] = {
        {'a', 'A'},        {'A', 0x100 | 'A'}, {'7', '7'},          {'&', 0x100 | '7'},
        {' ', VK_SPACE},   {'\b', VK_BACK},    {'-', VK_OEM_MINUS}, {'_', 0x100 | VK_OEM_MINUS},
        {'\r', VK_RETURN}, {'\xE9', -1}};
    for (const Case& c : cases)
        EXPECT_EQ(c.key, VkKeyScanA(c.c)) << c.c;
}
