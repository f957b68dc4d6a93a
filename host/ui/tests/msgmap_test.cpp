// Message maps and window objects: which handler a message reaches, in which order, and
// what happens to the object when its window goes.
#include <qxui.h>

#include <memory>

#include "ui_test_support.h"

namespace {

using uitest::CallLog;

// WM_USER + 1 is 0x0401, in the range Windows leaves to each window class, so it cannot collide
// with a system message that the maps below also handle.
const UINT WM_APP_PING = WM_USER + 1;
// The unsigned subtraction wraps to 0xFFFFFFFE. Control notification codes are unsigned and count
// down from zero this way, which keeps them apart from the small positive codes that WM_COMMAND
// carries.
const UINT NM_TEST = 0U - 2U; // a notification code from a control
// Windows hands out the number at run time, so it cannot be a constant. It stays 0 until a test
// registers the message, which has to happen before that message is sent.
UINT g_nRegistered = 0;       // the registered message, once registered

class CBaseWnd : public CWnd {
public:
    CallLog log;

    // A null window name is logged as an empty one, because building a std::string from a null
    // pointer is undefined. The base result is returned as it is: -1 from WM_CREATE would make the
    // creation fail.
    int OnCreate(LPCREATESTRUCTA cs) {
        log.Add(std::string("create:") + (cs->lpszName ? cs->lpszName : ""));
        return CWnd::OnCreate(cs);
    }
    void OnDestroy() {
        log.Add("destroy");
        CWnd::OnDestroy();
    }
    // Nothing is deleted here, because the tests keep these objects on the stack and go on reading
    // the log after the window has gone.
    void PostNcDestroy() override { log.Add("postncdestroy"); }
    void OnTimer(UINT_PTR id) { log.Add("base-timer:" + std::to_string(id)); }
    void OnCommand100() { log.Add("base-100"); }
    void OnCommand101() { log.Add("base-101"); }
    void OnRange(UINT id) { log.Add("range:" + std::to_string(id)); }
    // The answer travels through the result pointer, not a return value. The 55 is what
    // SendMessage must give back for the notification from id 300.
    void OnTestNotify(NMHDR* hdr, LRESULT* result) {
        log.Add("notify:" + std::to_string(hdr->idFrom));
        *result = 55;
    }
    // The result depends on wParam, so one number shows both that the argument arrived and that
    // the return value got back: 3 gives 1003.
    LRESULT OnPing(WPARAM w, LPARAM l) {
        log.Add("ping:" + std::to_string(w) + "," + std::to_string(l));
        return 1000 + static_cast<LRESULT>(w);
    }
    LRESULT OnRegistered(WPARAM w, LPARAM l) {
        log.Add("registered:" + std::to_string(w) + "," + std::to_string(l));
        return 7;
    }

    QX_DECLARE_MESSAGE_MAP()
};

QX_BEGIN_MESSAGE_MAP(CBaseWnd, CWnd)
QX_ON_WM_CREATE()
QX_ON_WM_DESTROY()
QX_ON_WM_TIMER()
QX_ON_COMMAND(100, OnCommand100)
QX_ON_COMMAND(101, OnCommand101)
QX_ON_COMMAND_RANGE(200, 209, OnRange)
QX_ON_NOTIFY(NM_TEST, 300, OnTestNotify)
QX_ON_MESSAGE(WM_APP_PING, OnPing)
QX_ON_REGISTERED_MESSAGE(g_nRegistered, OnRegistered)
QX_END_MESSAGE_MAP()

// Hides two base entries, adds a control notification for an id the base maps as a command,
// sees every command first through OnCommand and every message first through WindowProc.
class CDerivedWnd : public CBaseWnd {
public:
    // Off by default, so that the log holds handler entries only and can be compared whole.
    // Switched on, it adds one entry for each message, handled or not.
    bool bTraceWindowProc = false;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (bTraceWindowProc)
            log.Add("wndproc:" + std::to_string(message));
        return CBaseWnd::WindowProc(message, wParam, lParam);
    }
    // Id 150 is in neither map, so only this override can log it. Returning TRUE reports the
    // command as handled and the base is not asked; other ids go on to the base, which is how they
    // reach the map entries.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        if (LOWORD(wParam) == 150) {
            log.Add("oncommand-150");
            return TRUE;
        }
        return CBaseWnd::OnCommand(wParam, lParam);
    }
    // A derived handler replaces the base one unless it calls it. Timer 1 therefore leaves one log
    // entry and timer 2 leaves two, the derived one first.
    void OnTimer(UINT_PTR id) {
        log.Add("derived-timer:" + std::to_string(id));
        if (id == 2)
            CBaseWnd::OnTimer(id);
    }
    void OnDerived100() { log.Add("derived-100"); }
    void OnChange100() { log.Add("change-100"); }
    void OnClicked400() { log.Add("clicked-400"); }
    void OnSelChange401() { log.Add("selchange-401"); }
    void OnDblClk402() { log.Add("dblclk-402"); }
    // The id passed in and the one in the header are logged side by side, since both must name the
    // same control: 505 gives "notify-range:505,505".
    void OnNotifyRange(UINT id, NMHDR* hdr, LRESULT* result) {
        log.Add("notify-range:" + std::to_string(id) + "," + std::to_string(hdr->idFrom));
        *result = 66;
    }
    void OnClose() { log.Add("close"); } // not passed on: the window stays
    // The base call matters: Windows keeps sending WM_PAINT for as long as the update region is
    // not validated.
    void OnPaint() {
        log.Add("paint");
        CBaseWnd::OnPaint();
    }
    // TRUE becomes the result of WM_HELP, which the table checks along with the control id.
    BOOL OnHelpInfo(HELPINFO* info) {
        log.Add("help:" + std::to_string(info->iCtrlId));
        return TRUE;
    }
    void OnSize(UINT type, int cx, int cy) {
        log.Add("size:" + std::to_string(type) + "," + std::to_string(cx) + "," +
                std::to_string(cy));
    }
    void OnSysCommand(UINT id, LPARAM) {
        log.Add("syscommand:" + std::to_string(id));
        if (id != SC_MINIMIZE)
            CBaseWnd::OnSysCommand(id, 0);
    }

    QX_DECLARE_MESSAGE_MAP()
};

// Lookup starts here and goes on to CBaseWnd's map when nothing matches. Id 100 appears twice, as
// a plain command and with EN_CHANGE, so an entry has to match on code as well as id.
QX_BEGIN_MESSAGE_MAP(CDerivedWnd, CBaseWnd)
QX_ON_WM_TIMER()
QX_ON_COMMAND(100, OnDerived100)
QX_ON_CONTROL(EN_CHANGE, 100, OnChange100)
QX_ON_BN_CLICKED(400, OnClicked400)
QX_ON_CBN_SELCHANGE(401, OnSelChange401)
QX_ON_LBN_DBLCLK(402, OnDblClk402)
QX_ON_NOTIFY_RANGE(NM_TEST, 500, 509, OnNotifyRange)
QX_ON_WM_CLOSE()
QX_ON_WM_PAINT()
QX_ON_WM_HELPINFO()
QX_ON_WM_SIZE()
QX_ON_WM_SYSCOMMAND()
QX_END_MESSAGE_MAP()

class MessageMapTest : public qxtest::MachineTest {};

// One window serves the whole table. The message must be registered before the window exists and
// before the table is built, since the table copies g_nRegistered by value.
TEST_F(MessageMapTest, EachMessageReachesTheMostDerivedMatchingEntry) {
    g_nRegistered = ::RegisterWindowMessageA("QxUiTestMessage");
    ASSERT_NE(g_nRegistered, 0u);
    CDerivedWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, nullptr, "probe", WS_POPUP, 0, 0, 100, 50, nullptr, nullptr));
    ASSERT_FALSE(wnd.log.calls.empty());
    // Only the first entry is checked, as creation may also send messages, such as WM_SIZE, that
    // this class logs.
    EXPECT_EQ(wnd.log.calls.front(), "create:probe");

    NMHDR hdr300 = {wnd.m_hWnd, 300, NM_TEST};
    NMHDR hdr301 = {wnd.m_hWnd, 301, NM_TEST};
    NMHDR hdr505 = {wnd.m_hWnd, 505, NM_TEST};
    // The id lies inside the mapped range 500 to 509 but the code is one lower than NM_TEST, so a
    // match on id alone would show up as an unexpected log entry.
    NMHDR hdr505Other = {wnd.m_hWnd, 505, NM_TEST - 1};
    // Control notifications come with the control's handle; any window stands for one here.
    LPARAM control = reinterpret_cast<LPARAM>(wnd.m_hWnd);
    // The third field, 1033, is the control id that the help handler logs.
    HELPINFO help = {sizeof(HELPINFO), HELPINFO_WINDOW, 1033, nullptr, 0, {0, 0}};
    // An empty calls string means that no handler may log anything. Where several run, their
    // entries are joined by spaces in the order of the calls.
    struct Case {
        const char* name;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        std::string calls;
        LRESULT result;
    } cases[] = {
        {"derived entry hides the base one", WM_COMMAND, 100, 0, "derived-100", 0},
        {"base entry when the derived has none", WM_COMMAND, 101, 0, "base-101", 0},
        {"accelerator counts as the command", WM_COMMAND, MAKEWPARAM(101, 1), 0, "base-101", 0},
        {"control code picks its own entry", WM_COMMAND, MAKEWPARAM(100, EN_CHANGE), control,
         "change-100", 0},
        {"unmapped control code is not the click", WM_COMMAND, MAKEWPARAM(101, EN_CHANGE), control,
         "", 0},
        {"range gets the id, low end", WM_COMMAND, 200, 0, "range:200", 0},
        {"range gets the id, high end", WM_COMMAND, 209, 0, "range:209", 0},
        {"past the range", WM_COMMAND, 210, 0, "", 0},
        {"OnCommand override comes before the maps", WM_COMMAND, 150, 0, "oncommand-150", 0},
        {"notify by code and id", WM_NOTIFY, 300, reinterpret_cast<LPARAM>(&hdr300), "notify:300",
         55},
        {"notify from another id", WM_NOTIFY, 301, reinterpret_cast<LPARAM>(&hdr301), "", 0},
        {"message with its result", WM_APP_PING, 3, 4, "ping:3,4", 1003},
        {"registered message", g_nRegistered, 5, 6, "registered:5,6", 7},
        {"derived timer, no chaining", WM_TIMER, 1, 0, "derived-timer:1", 0},
        {"derived timer calling the base", WM_TIMER, 2, 0, "derived-timer:2 base-timer:2", 0},
        {"button click", WM_COMMAND, MAKEWPARAM(400, BN_CLICKED), control, "clicked-400", 0},
        {"combo selection change (code 1 from a control)", WM_COMMAND,
         MAKEWPARAM(401, CBN_SELCHANGE), control, "selchange-401", 0},
        {"list double click", WM_COMMAND, MAKEWPARAM(402, LBN_DBLCLK), control, "dblclk-402", 0},
        {"notify range", WM_NOTIFY, 505, reinterpret_cast<LPARAM>(&hdr505), "notify-range:505,505",
         66},
        {"notify range, other code", WM_NOTIFY, 505, reinterpret_cast<LPARAM>(&hdr505Other), "", 0},
        {"close kept by the handler", WM_CLOSE, 0, 0, "close", 0},
        {"help with its info", WM_HELP, 0, reinterpret_cast<LPARAM>(&help), "help:1033", TRUE},
        {"size decoded", WM_SIZE, SIZE_RESTORED, MAKELPARAM(120, 45), "size:0,120,45", 0},
        {"minimise refused", WM_SYSCOMMAND, SC_MINIMIZE, 0,
         "syscommand:" + std::to_string(SC_MINIMIZE), 0},
    };
    // SendMessage returns only after the window has dealt with the message, so the log is complete
    // when it is compared. Clearing it first keeps one row's entries out of the next. The help,
    // size and minimise rows come after the close row and need the window to have survived it.
    for (const Case& c : cases) {
        wnd.log.calls.clear();
        LRESULT r = ::SendMessageA(wnd.m_hWnd, c.message, c.wParam, c.lParam);
        EXPECT_EQ(wnd.log.Joined(), c.calls) << c.name;
        EXPECT_EQ(r, c.result) << c.name;
    }
    EXPECT_TRUE(::IsWindow(wnd.m_hWnd)) << "WM_CLOSE was not passed on";
}

TEST_F(MessageMapTest, UnhandledMessagesGetTheDefaultProcedureAndWindowProcSeesAllFirst) {
    CDerivedWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, nullptr, "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    // Tracing starts after creation and the log is then cleared, so the first entry below belongs
    // to SetWindowText.
    wnd.bTraceWindowProc = true;
    wnd.log.calls.clear();
    wnd.SetWindowText("kept by the default procedure");
    EXPECT_EQ(wnd.GetWindowText(), "kept by the default procedure");
    // Only the front is compared, because reading the text back sends further messages that are
    // traced too.
    EXPECT_EQ(wnd.log.calls.front(), "wndproc:" + std::to_string(WM_SETTEXT));
    wnd.log.calls.clear();
    ::SendMessageA(wnd.m_hWnd, WM_COMMAND, 100, 0);
    // WM_COMMAND is 273, so the whole log reads "wndproc:273 derived-100": WindowProc first, then
    // the map entry.
    EXPECT_EQ(wnd.log.Joined(), "wndproc:" + std::to_string(WM_COMMAND) + " derived-100");
}

TEST_F(MessageMapTest, DestroyingTheWindowUnbindsTheObjectAfterItsLastMessages) {
    CBaseWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, nullptr, "w", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    // The handle is copied because m_hWnd is null once the window is destroyed, and the checks
    // after that still need the old value.
    HWND hWnd = wnd.m_hWnd;
    EXPECT_EQ(CWnd::FromHandlePermanent(hWnd), &wnd);
    EXPECT_EQ(CWnd::FromHandle(hWnd), &wnd);
    wnd.log.calls.clear();
    EXPECT_TRUE(wnd.DestroyWindow());
    // WM_DESTROY arrives while the window still exists; PostNcDestroy is the last call, which is
    // why an object may delete itself there but not in OnDestroy.
    EXPECT_EQ(wnd.log.Joined(), "destroy postncdestroy");
    EXPECT_EQ(wnd.m_hWnd, nullptr);
    EXPECT_FALSE(::IsWindow(hWnd));
    EXPECT_EQ(CWnd::FromHandlePermanent(hWnd), nullptr);
    // The object can have a window again.
    ASSERT_TRUE(wnd.CreateEx(0, nullptr, "again", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    EXPECT_EQ(wnd.log.calls.back(), "create:again");
}

// The handle is declared outside the inner scope so that it can be tested after the destructor has
// run. A window that outlived its object would send messages to freed memory.
TEST_F(MessageMapTest, ObjectGoingFirstTakesItsWindowAlong) {
    HWND hWnd = nullptr;
    {
        CBaseWnd wnd;
        ASSERT_TRUE(wnd.CreateEx(0, nullptr, "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
        hWnd = wnd.m_hWnd;
    }
    EXPECT_FALSE(::IsWindow(hWnd));
    EXPECT_EQ(CWnd::FromHandlePermanent(hWnd), nullptr);
}

// A control of a class not the library's: wrapped on demand, or subclassed so that its
// messages reach the object with the control's own procedure as the default.
class CTextWatcher : public CWnd {
public:
    std::vector<std::string> seen;
    // Default hands the current message to the control's own procedure. Without it the text would
    // be recorded here but never stored by the control.
    LRESULT OnSetText(WPARAM, LPARAM lParam) {
        seen.push_back(reinterpret_cast<LPCSTR>(lParam));
        return Default();
    }
    QX_DECLARE_MESSAGE_MAP()
};

QX_BEGIN_MESSAGE_MAP(CTextWatcher, CWnd)
QX_ON_MESSAGE(WM_SETTEXT, OnSetText)
QX_END_MESSAGE_MAP()

TEST_F(MessageMapTest, ForeignWindowsAreWrappedOrSubclassed) {
    CBaseWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, "", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr));
    // Created through the plain API, so no object is bound to it yet. For a child window the menu
    // argument carries the control id, here 7.
    HWND hStatic = ::CreateWindowExA(0, "STATIC", "first", WS_CHILD | WS_VISIBLE, 0, 0, 50, 10,
                                     parent.m_hWnd, reinterpret_cast<HMENU>(7), nullptr, nullptr);
    ASSERT_NE(hStatic, nullptr);

    CWnd* pWrapper = parent.GetDlgItem(7);
    ASSERT_NE(pWrapper, nullptr);
    EXPECT_EQ(pWrapper->m_hWnd, hStatic);
    EXPECT_EQ(parent.GetDlgItem(7), pWrapper) << "one wrapper per handle";
    // The wrapper is not a permanent binding, which leaves the handle free to be subclassed below.
    EXPECT_EQ(CWnd::FromHandlePermanent(hStatic), nullptr);
    EXPECT_EQ(pWrapper->GetWindowText(), "first");
    EXPECT_EQ(parent.GetDlgItem(8), nullptr);

    CTextWatcher watcher;
    ASSERT_TRUE(watcher.SubclassDlgItem(7, &parent));
    // Once bound, the watcher is found in place of the wrapper.
    EXPECT_EQ(CWnd::FromHandle(hStatic), &watcher);
    watcher.SetWindowText("second");
    EXPECT_EQ(watcher.seen, std::vector<std::string>{"second"});
    EXPECT_EQ(watcher.GetWindowText(), "second") << "the control's own procedure kept the text";

    // After unsubclassing, "third" goes straight to the control, so the watcher's list stays at
    // one entry.
    EXPECT_EQ(watcher.UnsubclassWindow(), hStatic);
    ::SetWindowTextA(hStatic, "third");
    EXPECT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(CWnd::FromHandle(hStatic)->GetWindowText(), "third");

    // Attached only: the object stands for the window but its messages do not reach it.
    CTextWatcher attached;
    ASSERT_TRUE(attached.Attach(hStatic));
    // The refused temporary is destroyed at the end of this statement and must leave the window
    // alone; the lines below still use it.
    EXPECT_FALSE(CTextWatcher().Attach(hStatic)) << "one object per handle";
    EXPECT_EQ(CWnd::FromHandle(hStatic), &attached);
    attached.SetWindowText("fourth");
    EXPECT_TRUE(attached.seen.empty());
    EXPECT_EQ(attached.Detach(), hStatic);
    EXPECT_EQ(CWnd::FromHandlePermanent(hStatic), nullptr);
    ASSERT_TRUE(attached.Attach(hStatic));
    EXPECT_TRUE(attached.DestroyWindow());
    EXPECT_FALSE(::IsWindow(hStatic));
    EXPECT_EQ(attached.m_hWnd, nullptr) << "an attached window is let go when it is destroyed";
    EXPECT_EQ(CWnd::FromHandlePermanent(hStatic), nullptr);
}

TEST_F(MessageMapTest, CreateWithAClassNotOursSeesMessagesAfterCreation) {
    CBaseWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, "", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr));
    CTextWatcher label;
    RECT rc = {10, 3, 130, 18};
    // The control belongs to the system class STATIC, so its messages reach the object only
    // through subclassing once it exists. The list therefore holds "x" and not the caption given
    // here.
    ASSERT_TRUE(label.Create("STATIC", "Canal :", WS_VISIBLE, rc, &parent, 2000));
    EXPECT_EQ(label.GetDlgCtrlID(), 2000);
    EXPECT_EQ(parent.GetDlgItemText(2000), "Canal :");
    RECT got = {};
    // Window rectangles come in screen coordinates, so they are converted to the parent's before
    // comparing. The width is 130 - 10 = 120.
    label.GetWindowRect(&got);
    parent.ScreenToClient(&got);
    EXPECT_EQ(got.left, 10);
    EXPECT_EQ(got.top, 3);
    EXPECT_EQ(got.right - got.left, 120);
    label.SetWindowText("x");
    EXPECT_EQ(label.seen, std::vector<std::string>{"x"});
}

} // namespace

namespace {

class CByName : public CWnd {
    QX_DECLARE_DYNCREATE(CByName)
};
// This adds the class to the list that QxCreateObject searches, during static construction and so
// before any test runs.
QX_IMPLEMENT_DYNCREATE(CByName)

TEST(RuntimeClassTest, RegisteredClassesAreCreatedByName) {
    // The caller owns the new object, hence the unique_ptr. No window is created with it.
    std::unique_ptr<CWnd> p(QxCreateObject("CByName"));
    // A failed lookup and an object of the wrong class both give null here, so one check covers
    // both.
    EXPECT_NE(dynamic_cast<CByName*>(p.get()), nullptr);
    EXPECT_EQ(QxCreateObject("CByname"), nullptr) << "names are case-sensitive";
    EXPECT_EQ(QxCreateObject("CPgNone"), nullptr);
    EXPECT_EQ(QxCreateObject(nullptr), nullptr);
}

} // namespace
