// The shell side as the desktop sees it: tray icons, application bars, shell executions,
// started processes, help requests and file dialogs.
#include <windows.h>

#include <commdlg.h>
#include <htmlhelp.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sched/sched.h"
#include "win32/shell32/shell_records.h"

namespace {

using namespace qxhost;

// Calls the Win32 shell functions as a program would, then reads the records they leave and plays
// the desktop that answers them. The records are shared by the whole test process, so the fixture
// clears them around each test. Most window handles are invented numbers, since there only the
// record matters; the last test creates a real window because messages have to arrive. Times are
// read from the scheduler's clock in nanoseconds, and MS is one millisecond of it.
constexpr uint64_t MS = 1000000;

// Clearing on both sides matters because tests return with rules still set: a process rule that
// refuses every start would otherwise reach the next test.
class Shell : public ::testing::Test {
protected:
    void SetUp() override { ResetShellRecords(); }
    void TearDown() override { ResetShellRecords(); }
};

HWND Window(uintptr_t n) {
    return reinterpret_cast<HWND>(n);
}

// The structure starts zeroed and at most size - 1 characters are copied, so the tip always ends
// in a zero here. A test that wants an unterminated one fills the array itself.
NOTIFYICONDATAA Icon(HWND hwnd, UINT id, UINT flags, UINT message, uintptr_t icon,
                     const char* tip) {
    NOTIFYICONDATAA d{};
    d.cbSize = sizeof(d);
    d.hWnd = hwnd;
    d.uID = id;
    d.uFlags = flags;
    d.uCallbackMessage = message;
    d.hIcon = reinterpret_cast<HICON>(icon);
    strncpy(d.szTip, tip, sizeof(d.szTip) - 1);
    return d;
}

// Puts an icon into one comparable line, such as 0 msg 1125 icon 11 "Brand". The window is not
// part of it.
std::string Describe(const TrayIcon& t) {
    return std::to_string(t.id) + " msg " + std::to_string(t.callbackMessage) + " icon " +
           std::to_string(reinterpret_cast<uintptr_t>(t.icon)) + " \"" + t.tip + "\"";
}

TEST_F(Shell, TrayIconsAddModifyDelete) {
    HWND w = Window(0x100);
    // The steps run on one tray, each starting from what the previous ones left, so their order
    // matters. Fields that the flags don't name must be dropped: the add with only NIF_ICON passes
    // message 1126 and the tip "ignored", yet is kept with message 0 and an empty tip.
    struct Step {
        DWORD action;
        NOTIFYICONDATAA data;
        BOOL ok;
        std::vector<std::string> tray; // the icons after the call
    } steps[] = {
        {NIM_ADD,
         Icon(w, 0, 7, 1125, 11, "Brand - Buscando"),
         TRUE,
         {"0 msg 1125 icon 11 \"Brand - Buscando\""}},
        // A second add of the same window and id fails and changes nothing.
        {NIM_ADD, Icon(w, 0, 7, 1126, 12, "x"), FALSE, {"0 msg 1125 icon 11 \"Brand - Buscando\""}},
        {NIM_ADD,
         Icon(w, 1, NIF_ICON, 1126, 13, "ignored"),
         TRUE,
         {"0 msg 1125 icon 11 \"Brand - Buscando\"", "1 msg 0 icon 13 \"\""}},
        // Modify changes only what its flags name.
        {NIM_MODIFY,
         Icon(w, 0, NIF_TIP, 0, 99, "Brand - Conectado"),
         TRUE,
         {"0 msg 1125 icon 11 \"Brand - Conectado\"", "1 msg 0 icon 13 \"\""}},
        {NIM_MODIFY,
         Icon(w, 0, NIF_ICON, 0, 14, ""),
         TRUE,
         {"0 msg 1125 icon 14 \"Brand - Conectado\"", "1 msg 0 icon 13 \"\""}},
        {NIM_MODIFY,
         Icon(w, 5, 7, 0, 14, ""),
         FALSE,
         {"0 msg 1125 icon 14 \"Brand - Conectado\"", "1 msg 0 icon 13 \"\""}},
        {NIM_DELETE, Icon(w, 0, 0, 0, 0, ""), TRUE, {"1 msg 0 icon 13 \"\""}},
        {NIM_DELETE, Icon(w, 0, 0, 0, 0, ""), FALSE, {"1 msg 0 icon 13 \"\""}},
        {NIM_DELETE, Icon(Window(0x200), 1, 0, 0, 0, ""), FALSE, {"1 msg 0 icon 13 \"\""}},
        {7, Icon(w, 1, 7, 0, 0, ""), FALSE, {"1 msg 0 icon 13 \"\""}},
    };
    int n = 0;
    for (Step& s : steps) {
        // Names the failing step by its index, counted from 0.
        SCOPED_TRACE(n++);
        EXPECT_EQ(s.ok, Shell_NotifyIconA(s.action, &s.data));
        std::vector<std::string> tray;
        for (const TrayIcon& t : TrayIcons())
            tray.push_back(Describe(t));
        EXPECT_EQ(s.tray, tray);
    }
    // The history holds the successful calls only, in order.
    std::vector<DWORD> actions;
    for (const TrayEvent& e : TrayHistory())
        actions.push_back(e.action);
    // Five of the ten steps succeed.
    EXPECT_EQ((std::vector<DWORD>{NIM_ADD, NIM_ADD, NIM_MODIFY, NIM_MODIFY, NIM_DELETE}), actions);
    // The delete call passed an empty tip, so this text can only come from the icon as it was
    // before its removal.
    EXPECT_EQ("Brand - Conectado", TrayHistory()[4].icon.tip);
}

TEST_F(Shell, TrayRecordsAreBoundedAndSized) {
    NOTIFYICONDATAA d = Icon(Window(0x100), 0, NIF_TIP, 0, 0, "");
    // All 64 characters are filled, so the reader has to stop at the end of the array rather than
    // at a zero.
    memset(d.szTip, 'a', sizeof(d.szTip)); // no terminating zero
    EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
    EXPECT_EQ(std::string(64, 'a'), TrayIcons()[0].tip);
    NOTIFYICONDATAA small = Icon(Window(0x100), 1, 0, 0, 0, "");
    // One byte short of the full structure is enough to be refused.
    small.cbSize = sizeof(small) - 1;
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &small));
    NOTIFYICONDATAA noWindow = Icon(nullptr, 2, 0, 0, 0, "");
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &noWindow));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, nullptr));
    EXPECT_EQ(1u, TrayIcons().size());
}

TEST_F(Shell, AppBarsRegisterAndRemove) {
    APPBARDATA d{};
    d.cbSize = sizeof(d);
    d.hWnd = Window(0x100);
    d.uCallbackMessage = 1954;
    EXPECT_EQ(1u, SHAppBarMessage(ABM_NEW, &d));
    EXPECT_EQ(0u, SHAppBarMessage(ABM_NEW, &d)); // already registered
    ASSERT_EQ(1u, AppBars().size());
    EXPECT_EQ(1954u, AppBars()[0].callbackMessage);
    EXPECT_EQ(1u, SHAppBarMessage(ABM_REMOVE, &d));
    EXPECT_TRUE(AppBars().empty());
    // The bar has just been removed, so this failure comes from the size and not from a double
    // registration.
    d.cbSize = 4;
    EXPECT_EQ(0u, SHAppBarMessage(ABM_NEW, &d));
    EXPECT_TRUE(AppBars().empty());
}

TEST_F(Shell, ShellExecuteRecordsAndStartsPrograms) {
    const char* wzc = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{7007ACC7}\\::{GUID}";
    // Whether a process starts depends on both file and verb. IPCONFIG.EXE shows that the
    // extension counts in capitals too, and "print" on notepad.exe succeeds without starting
    // anything. The command line is the file in quotes, a space and the parameters.
    struct Case {
        const char* verb;
        const char* file;
        const char* params;
        int show;
        UINT_PTR result;
        bool startsProcess;
        const char* commandLine;
    } cases[] = {
        {"wzcproperties", wzc, nullptr, SW_SHOWNORMAL, 42, false, ""},
        {nullptr, "notepad.exe", "C:\\report.txt", SW_SHOW, 42, true,
         "\"notepad.exe\" C:\\report.txt"},
        {"open", "C:\\Windows\\IPCONFIG.EXE", "/release", SW_HIDE, 42, true,
         "\"C:\\Windows\\IPCONFIG.EXE\" /release"},
        {"print", "notepad.exe", nullptr, SW_SHOW, 42, false, ""},
        {nullptr, "", nullptr, SW_SHOW, SE_ERR_FNF, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Processes pile up over the cases, so each one compares with the count before its own
        // call.
        size_t before = StartedProcesses().size();
        // The returned handle is really a number: above 32 is success, else an error code.
        UINT_PTR r = reinterpret_cast<UINT_PTR>(
            ShellExecuteA(nullptr, c.verb, c.file, c.params, nullptr, c.show));
        EXPECT_EQ(c.result, r);
        ShellRequest last = ShellRequests().back();
        EXPECT_EQ(c.verb ? c.verb : "", last.verb);
        EXPECT_EQ(c.file, last.file);
        EXPECT_EQ(c.show, last.show);
        // Compares two truth values, so a case that should start nothing fails if a process
        // appears.
        EXPECT_EQ(c.startsProcess, StartedProcesses().size() == before + 1);
        if (c.startsProcess) {
            EXPECT_EQ(c.commandLine, StartedProcesses().back().commandLine);
            EXPECT_EQ(c.show, StartedProcesses().back().show);
            EXPECT_EQ(last.processId, StartedProcesses().back().id);
        }
    }
    // The desktop can refuse: on a system without the wireless properties the verb fails.
    SetShellAnswer([](const ShellRequest& r) -> UINT_PTR {
        return r.verb == "wzcproperties" ? SE_ERR_NOASSOC : 42;
    });
    // The first case's request again, which was answered with 42 until this rule was set.
    EXPECT_EQ(static_cast<UINT_PTR>(SE_ERR_NOASSOC),
              reinterpret_cast<UINT_PTR>(
                  ShellExecuteA(nullptr, "wzcproperties", wzc, nullptr, nullptr, SW_SHOWNORMAL)));
}

TEST_F(Shell, ShellExecuteExHandsOutAWaitableProcess) {
    // The tool ends 2 s after it starts; the caller waits up to 7 s, then again with 1 s.
    SetProcessRule([](const StartedProcess& p) {
        ProcessRule r;
        // One rule serves both launches by looking at the command line: "/renew" runs for 5 s, so
        // the 1 s wait on it must time out, and the others run for 2 s.
        r.exitAfterNs = p.commandLine.find("/renew") != std::string::npos ? 5000 * MS : 2000 * MS;
        r.exitCode = 3;
        return r;
    });
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof(info);
    // Asks for the process handle to be returned; the caller then has to close it.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = "ipconfig.exe";
    info.lpParameters = "/release";
    info.nShow = SW_HIDE;
    ASSERT_TRUE(ShellExecuteExA(&info));
    ASSERT_NE(nullptr, info.hProcess);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), code);
    uint64_t start = qxsched::NowNs();
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(info.hProcess, 7000));
    // The wait ends with the process after 2000 ms, not at its limit of 7000. The comparison can
    // be exact because the time is the scheduler's.
    EXPECT_EQ(2000 * MS, qxsched::NowNs() - start);
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(3u, code);
    EXPECT_FALSE(StartedProcesses().back().running);
    CloseHandle(info.hProcess);

    info.lpParameters = "/renew";
    // Clears the closed handle, so that a value found here later is from the new call.
    info.hProcess = nullptr;
    ASSERT_TRUE(ShellExecuteExA(&info));
    start = qxsched::NowNs();
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(info.hProcess, 1000));
    EXPECT_EQ(1000 * MS, qxsched::NowNs() - start);
    CloseHandle(info.hProcess);

    // Without SEE_MASK_NOCLOSEPROCESS no handle comes back; a refused start fails.
    info.fMask = 0;
    // Set to null first, since the check is that the call leaves it so.
    info.hProcess = nullptr;
    EXPECT_TRUE(ShellExecuteExA(&info));
    EXPECT_EQ(nullptr, info.hProcess);
    SetProcessRule([](const StartedProcess&) {
        ProcessRule r;
        // The rule's error keeps its default, ERROR_FILE_NOT_FOUND, which the shell call hands
        // back as SE_ERR_FNF in hInstApp.
        r.refuse = true;
        return r;
    });
    EXPECT_FALSE(ShellExecuteExA(&info));
    EXPECT_EQ(static_cast<UINT_PTR>(SE_ERR_FNF), reinterpret_cast<UINT_PTR>(info.hInstApp));
    info.cbSize = 8;
    EXPECT_FALSE(ShellExecuteExA(&info));
}

TEST_F(Shell, CreateProcessRecordsAndEndsWhenTheDesktopSays) {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    // wShowWindow counts only with this flag. The CreateProcessA call further down leaves it out
    // and is recorded with show -1.
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write to its command line, so it gets a string of its own and not a
    // literal.
    std::u16string cmd = u"control QNZEB48B.CPL";
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &si, &pi));
    EXPECT_NE(nullptr, pi.hProcess);
    EXPECT_NE(nullptr, pi.hThread);
    ASSERT_EQ(1u, StartedProcesses().size());
    // A copy taken at this moment: its running field does not follow the process, but its id stays
    // usable.
    StartedProcess p = StartedProcesses()[0];
    EXPECT_EQ("control QNZEB48B.CPL", p.commandLine);
    EXPECT_EQ(SW_SHOW, p.show);
    EXPECT_EQ(pi.dwProcessId, p.id);
    EXPECT_TRUE(p.running);
    // A waiter wakes when the desktop ends the program.
    qxsched::ThreadHandle ender = qxsched::StartThread(
        [id = p.id] {
            qxsched::SleepNs(300 * MS);
            EXPECT_TRUE(EndStartedProcess(id, 0));
        },
        "desktop");
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, INFINITE));
    // The thread handle is signalled along with the process, so a wait of 0 succeeds at once.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hThread, 0));
    ender->Join();
    // Starts as 1, so that the 0 checked below must come from the call.
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(0u, code);
    EXPECT_FALSE(EndStartedProcess(p.id, 0)); // already ended
    // A process that has ended cannot be ended again, by the program any more than by the desktop.
    EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    STARTUPINFOA sa{};
    sa.cb = sizeof(sa);
    char line[] = "notepad.exe C:\\a.txt";
    ASSERT_TRUE(
        CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, "C:\\", &sa, &pi));
    EXPECT_EQ(-1, StartedProcesses().back().show);
    EXPECT_EQ("C:\\", StartedProcesses().back().directory);
    // Here the program ends the process itself, and its exit code is read back the same way.
    EXPECT_TRUE(TerminateProcess(pi.hProcess, 9));
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(9u, code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    // Clears the last error so that the code checked below belongs to this call, which names
    // neither an application nor a command line.
    SetLastError(0);
    EXPECT_FALSE(
        CreateProcessA(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &sa, &pi));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    // A number that was never handed out as a handle has to be refused.
    EXPECT_FALSE(GetExitCodeProcess(reinterpret_cast<HANDLE>(0x7777), &code));
}

TEST_F(Shell, HelpRequestsAreRecorded) {
    HWND owner = Window(0x100);
    EXPECT_TRUE(WinHelpA(owner, "C:\\cm\\cmzeb.hlp", HELP_CONTEXT, 0x21000));
    // The call returns null, as no help window is made, but the request is recorded. Its data is a
    // pointer to the topic's text; the next call passes 0 with the same command and must be
    // recorded with an empty topic.
    EXPECT_EQ(nullptr, HtmlHelpA(owner, "C:\\cm\\cmzebnls.chm", HH_DISPLAY_TOPIC,
                                 reinterpret_cast<DWORD_PTR>("CM_LTr.htm")));
    EXPECT_EQ(nullptr, HtmlHelpA(owner, "C:\\cm\\cmzebnls.chm", HH_DISPLAY_TOPIC, 0));
    EXPECT_TRUE(WinHelpA(owner, "C:\\cm\\cmzeb.hlp", HELP_QUIT, 0));
    std::vector<HelpRequest> r = HelpRequests();
    // All four calls count, including HELP_QUIT, and they are kept in call order.
    ASSERT_EQ(4u, r.size());
    EXPECT_EQ("WinHelp", r[0].api);
    EXPECT_EQ(owner, r[0].owner);
    EXPECT_EQ(static_cast<UINT>(HELP_CONTEXT), r[0].command);
    EXPECT_EQ(0x21000u, r[0].data);
    EXPECT_EQ("HtmlHelp", r[1].api);
    EXPECT_EQ("C:\\cm\\cmzebnls.chm", r[1].file);
    EXPECT_EQ("CM_LTr.htm", r[1].topic);
    EXPECT_EQ("", r[2].topic);
    EXPECT_EQ(static_cast<UINT>(HELP_QUIT), r[3].command);
}

// The structure only points to the caller's buffer, which has to outlive it. The filter holds
// pairs of label and pattern, each ended by a zero; the literal's own final zero adds the second
// one that closes the list.
OPENFILENAMEA SaveDialog(char* buffer, DWORD size) {
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.lpstrFilter = "Archivos txt (*.txt)\0*.txt\0Todos los archivos (*.*)\0*.*\0";
    ofn.lpstrFile = buffer;
    ofn.nMaxFile = size;
    ofn.lpstrDefExt = "txt";
    ofn.lpstrTitle = "Selecci\xF3n de archivos de informe";
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_LONGNAMES;
    return ofn;
}

TEST_F(Shell, FileDialogsAreAnsweredByTheDesktop) {
    // The offset is the index of the file name within the path: 8 after "C:\logs\" and 3 after
    // "C:\". A cancelled dialog leaves the buffer as it was, even when its answer carries a path,
    // and reports error 0, which tells it from a failure. The last case needs 19 bytes with the
    // zero and has 8; its null path skips the buffer check.
    struct Case {
        const char* name;
        bool queued;
        FileDialogAnswer answer;
        DWORD bufferSize;
        BOOL ok;
        DWORD error;
        const char* path;
        WORD offset;
    } cases[] = {
        {"unanswered is cancelled", false, {}, MAX_PATH, FALSE, 0, "*.txt", 0},
        {"cancel", true, {false, "C:\\x.txt"}, MAX_PATH, FALSE, 0, "*.txt", 0},
        {"ok", true, {true, "C:\\logs\\report.txt"}, MAX_PATH, TRUE, 0, "C:\\logs\\report.txt", 8},
        {"default extension added",
         true,
         {true, "C:\\report"},
         MAX_PATH,
         TRUE,
         0,
         "C:\\report.txt",
         3},
        {"buffer too small",
         true,
         {true, "C:\\logs\\report.txt"},
         8,
         FALSE,
         FNERR_BUFFERTOOSMALL,
         nullptr,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With nothing queued the call must still return by itself. It does so because the
        // fixture's reset has turned off waiting for the person.
        if (c.queued)
            AnswerNextFileDialog(c.answer);
        // Filled anew for each case, since a successful dialog overwrites it with the chosen path.
        char buffer[MAX_PATH] = "*.txt";
        OPENFILENAMEA ofn = SaveDialog(buffer, c.bufferSize);
        EXPECT_EQ(c.ok, GetSaveFileNameA(&ofn));
        EXPECT_EQ(c.error, CommDlgExtendedError());
        if (c.path) {
            EXPECT_STREQ(c.path, buffer);
        }
        if (c.ok) {
            EXPECT_EQ(c.offset, ofn.nFileOffset);
        }
    }
    // All cases open the dialog with the same settings, so the last record can stand for them.
    FileDialogRequest r = FileDialogRequests().back();
    EXPECT_TRUE(r.save);
    // Each zero of the filter becomes a "|", so the double zero at its end shows as "||".
    EXPECT_EQ("Archivos txt (*.txt)|*.txt|Todos los archivos (*.*)|*.*||", r.filter);
    EXPECT_EQ("*.txt", r.initialFile);
    EXPECT_EQ("txt", r.defaultExtension);
    EXPECT_EQ(static_cast<DWORD>(OFN_OVERWRITEPROMPT | OFN_LONGNAMES), r.flags);
    char buffer[MAX_PATH] = "";
    OPENFILENAMEA bad = SaveDialog(buffer, MAX_PATH);
    // A wrong structure size gives an error code of its own, unlike a cancelled dialog.
    bad.lStructSize = 12;
    EXPECT_FALSE(GetOpenFileNameA(&bad));
    EXPECT_EQ(static_cast<DWORD>(CDERR_STRUCTSIZE), CommDlgExtendedError());
}

} // namespace

namespace {

// The messages the test window has received, in order of arrival; TrayWindowProc adds to it and
// the test compares it as a whole.
std::vector<std::string> g_calls;

// Logs only the numbers the test registers as callbacks: 1125 to 1134 for tray icons, 1954 for the
// application bar. Other messages go to the default procedure unlogged, so they can't disturb the
// comparison.
LRESULT CALLBACK TrayWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg >= 1125 && msg <= 1134)
        g_calls.push_back(std::to_string(msg) + " " + std::to_string(wParam) + " " +
                          std::to_string(lParam));
    else if (msg == 1954)
        g_calls.push_back("appbar " + std::to_string(wParam) + " " + std::to_string(lParam));
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(Shell, TrayClicksAndFullScreenNotificationsReachTheWindow) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = TrayWindowProc;
    wc.lpszClassName = "TrayTestWindow";
    ASSERT_NE(0, RegisterClassA(&wc));
    HWND w = CreateWindowExA(0, "TrayTestWindow", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(nullptr, w);
    NOTIFYICONDATAA d = Icon(w, 0, NIF_MESSAGE | NIF_TIP, 1125, 0, "Brand");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
    // Without NIF_MESSAGE the icon has no callback message, so a click on it has nothing to post.
    NOTIFYICONDATAA silent = Icon(w, 1, NIF_TIP, 0, 0, "no callback");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &silent));
    APPBARDATA bar{};
    bar.cbSize = sizeof(bar);
    bar.hWnd = w;
    bar.uCallbackMessage = 1954;
    ASSERT_TRUE(SHAppBarMessage(ABM_NEW, &bar));

    g_calls.clear();
    EXPECT_TRUE(TrayIconClick(w, 0, WM_RBUTTONUP));
    EXPECT_FALSE(TrayIconClick(w, 1, WM_LBUTTONUP)); // no callback message
    EXPECT_FALSE(TrayIconClick(w, 7, WM_LBUTTONUP)); // no such icon
    EXPECT_TRUE(g_calls.empty());                    // posted, not sent
    MSG m;
    // Empties the queue, which delivers the posted click. It has to come before the full-screen
    // calls, as the expected list has the click first.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&m);
    // These notifications are sent, so they reach the window procedure during the call and need no
    // message loop.
    AppBarsFullScreen(true);
    AppBarsFullScreen(false);
    // In the application bar's lines the 2 is ABN_FULLSCREENAPP, followed by 1 for the start and 0
    // for the end. The two failed clicks add nothing.
    EXPECT_EQ((std::vector<std::string>{"1125 0 " + std::to_string(WM_RBUTTONUP), "appbar 2 1",
                                        "appbar 2 0"}),
              g_calls);
    DestroyWindow(w);
}

} // namespace
