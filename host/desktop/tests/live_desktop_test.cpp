// The desktop for a person at the live view: work run on a window's own thread, popup menus and
// message boxes that wait for the person's answer while the program's timers keep firing, and
// the count that tells the view the desktop may have changed.
#include <windows.h>

#include <commdlg.h>
#include <gtest/gtest.h>
#include <shellapi.h>

#include <functional>
#include <string>
#include <vector>

#include "desktop/desktop.h"
#include "machine_test.h"
#include "sched/sched.h"
#include "win32/shell32/shell_records.h"

namespace {

constexpr uint64_t MS = 1000000;

int g_ticks = 0;

LRESULT CALLBACK TickingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_TIMER)
        ++g_ticks;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class LiveDesktop : public qxtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        WNDCLASSA wc{};
        wc.lpfnWndProc = TickingProc;
        wc.lpszClassName = "QxTicking";
        RegisterClassA(&wc);
        window_ = CreateWindowExA(0, "QxTicking", "Estado", WS_POPUP | WS_VISIBLE, 0, 0, 100, 50,
                                  nullptr, nullptr, nullptr, nullptr);
        g_ticks = 0;
    }
    void TearDown() override {
        DestroyWindow(window_);
        qxhost::DesktopReset();
        MachineTest::TearDown();
    }
    HWND window_ = nullptr;
};

} // namespace

TEST_F(LiveDesktop, WorkRunsOnTheWindowsThreadWhenItReadsItsMessages) {
    const uint32_t owner = qxsched::CurrentThreadId();
    uint32_t ranOn = 0;
    bool done = false, late = false, gone = true, noWait = false;
    int lateRuns = 0;
    qxsched::ThreadHandle view = qxsched::StartThread(
        [&] {
            // The owner does not read its messages for a while: the wait gives up, the work
            // still runs once it does.
            late = qxhost::DesktopOnWindowThread(
                window_, [&] { ++lateRuns; }, 10 * MS);
            noWait = qxhost::DesktopOnWindowThread(
                window_, [&] { ++lateRuns; }, 0);
            gone = qxhost::DesktopOnWindowThread(
                reinterpret_cast<HWND>(0x7777), [] {}, 10 * MS);
            done = qxhost::DesktopOnWindowThread(
                window_, [&] { ranOn = qxsched::CurrentThreadId(); }, 1000 * MS);
        },
        "view");
    Sleep(100); // not reading its messages
    EXPECT_EQ(lateRuns, 0);
    qxhost::DesktopRunFor(50 * MS); // every question is answered in here, in order
    view->Join();
    EXPECT_TRUE(done);
    EXPECT_EQ(ranOn, owner);
    EXPECT_FALSE(late);
    EXPECT_TRUE(noWait);
    EXPECT_EQ(lateRuns, 2);
    EXPECT_FALSE(gone);
}

TEST_F(LiveDesktop, APopupMenuWaitsForThePersonsChoice) {
    qxhost::DesktopSetMenusWaitForPerson(true);
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, 10, "Estado");
    AppendMenuA(menu, MF_STRING | MF_GRAYED, 11, "Salir");
    SetTimer(window_, 1, 100, nullptr);
    std::vector<qxhost::OpenMenu> seen;
    bool unknown = true;
    qxhost::DesktopAt(550 * MS, [&] {
        seen = qxhost::DesktopOpenMenus();
        unknown = qxhost::DesktopAnswerOpenMenu(999, 10);
        if (!seen.empty())
            qxhost::DesktopAnswerOpenMenu(seen[0].serial, 10);
    });
    const uint64_t start = qxsched::NowNs();
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 30, 40, 0, window_, nullptr), 10);
    EXPECT_EQ((qxsched::NowNs() - start) / MS, 550u);
    EXPECT_GE(g_ticks, 5); // the program's timer fired while the menu was up
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].owner, window_);
    EXPECT_EQ(seen[0].menu, menu);
    EXPECT_EQ(seen[0].at.x, 30);
    EXPECT_EQ(seen[0].at.y, 40);
    EXPECT_FALSE(unknown);
    EXPECT_TRUE(qxhost::DesktopOpenMenus().empty());
    // Dismissed; a grayed item chosen is no choice either.
    for (UINT answer : {0u, 11u}) {
        qxhost::DesktopAt(10 * MS, [answer] {
            for (const qxhost::OpenMenu& m : qxhost::DesktopOpenMenus())
                qxhost::DesktopAnswerOpenMenu(m.serial, answer);
        });
        EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, window_, nullptr), 0) << answer;
    }
    // A choice queued by a script still comes first, without waiting.
    qxhost::DesktopChooseMenuItem(10);
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, window_, nullptr), 10);
    KillTimer(window_, 1);
    DestroyMenu(menu);
}

TEST_F(LiveDesktop, AMessageBoxWaitsForThePersonsButton) {
    qxhost::DesktopSetUnansweredBox([](const std::string&, const std::string&, UINT) { return 0; });
    bool notABox = true;
    qxhost::DesktopAt(300 * MS, [&] {
        notABox = qxhost::DesktopAnswerOpenBox(window_, IDNO);
        for (const qxhost::MessageBoxRecord& b : qxhost::DesktopMessageBoxes())
            if (b.window)
                qxhost::DesktopAnswerOpenBox(b.window, IDNO);
    });
    const uint64_t start = qxsched::NowNs();
    EXPECT_EQ(MessageBoxA(window_, "¿Guardar el perfil?", "Perfil", MB_YESNO), IDNO);
    EXPECT_EQ((qxsched::NowNs() - start) / MS, 300u);
    EXPECT_FALSE(notABox);
    // Once it is closed, it takes no answer.
    const qxhost::MessageBoxRecord box = qxhost::DesktopMessageBoxes().back();
    EXPECT_EQ(box.answer, IDNO);
    EXPECT_EQ(box.window, nullptr);
}

TEST_F(LiveDesktop, WhatAPersonSeesMovesTheChangeCount) {
    NOTIFYICONDATAA nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = window_;
    nid.uID = 1;
    nid.uFlags = NIF_TIP;
    HWND other = nullptr;
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"a window made",
         [&] {
             other = CreateWindowExA(0, "QxTicking", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                     nullptr, nullptr);
         }},
        {"shown", [&] { ShowWindow(other, SW_SHOW); }},
        {"moved", [&] { MoveWindow(other, 5, 5, 20, 20, TRUE); }},
        {"retitled", [&] { SetWindowTextA(other, "Sitio"); }},
        {"disabled", [&] { EnableWindow(other, FALSE); }},
        {"invalidated", [&] { InvalidateRect(other, nullptr, TRUE); }},
        {"destroyed", [&] { DestroyWindow(other); }},
        {"a tray icon", [&] { Shell_NotifyIconA(NIM_ADD, &nid); }},
        {"its tip", [&] { Shell_NotifyIconA(NIM_MODIFY, &nid); }},
    };
    for (const auto& [what, change] : changes) {
        const uint64_t before = qxhost::DesktopChangeCount();
        change();
        EXPECT_GT(qxhost::DesktopChangeCount(), before) << what;
    }
    Shell_NotifyIconA(NIM_DELETE, &nid);
    // A wait sees a count it did not see at once, and one it saw only after its time.
    const uint64_t now = qxhost::DesktopChangeCount();
    EXPECT_EQ(qxhost::DesktopWaitForChange(now - 1, 1000), now);
    EXPECT_EQ(qxhost::DesktopWaitForChange(now, 1), now);
}

TEST_F(LiveDesktop, AFileDialogWaitsForThePersonsPath) {
    qxhost::SetFileDialogsWaitForPerson(true);
    SetTimer(window_, 1, 100, nullptr);
    std::vector<qxhost::OpenFileDialog> seen;
    bool unknown = true;
    qxhost::DesktopAt(300 * MS, [&] {
        seen = qxhost::OpenFileDialogs();
        unknown = qxhost::AnswerOpenFileDialog(999, {true, "C:\\x"});
        if (!seen.empty())
            qxhost::AnswerOpenFileDialog(seen[0].serial, {true, "C:\\Logs\\sitio"});
    });
    char file[MAX_PATH] = "monitor.log";
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = window_;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrDefExt = "log";
    ofn.lpstrTitle = "Archivo de registro";
    EXPECT_TRUE(GetSaveFileNameA(&ofn));
    EXPECT_STREQ(file, "C:\\Logs\\sitio.log");
    EXPECT_GE(g_ticks, 2); // the program's timer fired while the dialog was up
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].request.save);
    EXPECT_EQ(seen[0].request.title, "Archivo de registro");
    EXPECT_EQ(seen[0].request.initialFile, "monitor.log");
    EXPECT_FALSE(unknown);
    EXPECT_TRUE(qxhost::OpenFileDialogs().empty());
    // Cancelled by the person.
    qxhost::DesktopAt(10 * MS, [] {
        for (const qxhost::OpenFileDialog& d : qxhost::OpenFileDialogs())
            qxhost::AnswerOpenFileDialog(d.serial, {false, ""});
    });
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    KillTimer(window_, 1);
    qxhost::ResetShellRecords();
}
