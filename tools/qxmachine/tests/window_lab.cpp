// A windowed program of the machine for the window list's tests: it opens the machine named by
// QX_MACHINE (a served one) and works with windows as a program of the package does.
//   qxwinlab window NAME   a top-level window "Lab NAME" that answers the registered message
//                          NAME (a word of 3 ends the program), WM_USER+1 (twice wParam) and
//                          the chain's messages (below)
//   qxwinlab chain NAME    (a machine on real time) a window of its own, and sends to "Lab NAME"
//                          messages its handler answers with a send back (one step, then
//                          two), one it holds past SendMessageTimeout's wait, and one it never
//                          answers (the test kills it meanwhile); each answer printed
//   qxwinlab find NAME     finds that window of another process and talks to it: its caption,
//                          process, a sent message's answer, then the registered message
//                          broadcast with the word 3 (the first program ends)
//   qxwinlab controls NAME a window "Lab NAME" with buttons OK (10) and Drop (11) and a panel
//                          (12) holding a button Inner (13); a click of OK retitles it Done, one
//                          of Drop destroys OK; each click printed
//   qxwinlab tray TIP      a window with a tray icon whose tooltip is TIP, until killed
//   qxwinlab start LINE    CreateProcessA of the command line LINE, waits for the process and
//                          prints its exit code
//   qxwinlab end LINE      starts LINE the same way, ends it with TerminateProcess(7) a second
//                          later, and prints what its handle then tells
//   qxwinlab pair NAME     (a machine on one clock) a window "Lab NAME" and a child process
//                          (`partner NAME`) with a window of its own: the child posts to the
//                          first, which posts back; the child then sends to it (the first
//                          sends back to the child inside that send) and tells it to end; each
//                          step printed with the machine's time
// Each line it prints is flushed at once: the test reads it while the program runs.
#include <windows.h>
#include <shellapi.h>

#include "machine/machine.h"
#include "sched/sched.h"
#include "server/client.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

UINT g_message = 0;
// `pair` and `partner`: who prints the steps, and the first program's window.
const char* g_who = nullptr;
HWND g_first = nullptr;
HWND g_partner = nullptr;

constexpr UINT PAIR_POST = WM_USER + 2; // wParam: the poster's window
constexpr UINT PAIR_END = WM_USER + 3;
constexpr UINT PAIR_SEND_BACK = WM_USER + 4; // the first's send to the partner inside its send
// The chain: wParam the window to send back to, lParam the steps still to go; the answer is the
// one sent back times ten plus the steps (7 at the end of the chain).
constexpr UINT CHAIN_STEP = WM_USER + 6;
constexpr UINT CHAIN_HOLD = WM_USER + 7;  // answered once the event "Lab Hold" is set
constexpr UINT CHAIN_STUCK = WM_USER + 8; // never answered

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool ChainMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* answer) {
    if (msg == CHAIN_STEP) {
        Say("chain " + std::to_string(lParam));
        *answer = lParam == 0 ? 7
                              : SendMessageA(reinterpret_cast<HWND>(wParam), CHAIN_STEP,
                                             reinterpret_cast<WPARAM>(hwnd), lParam - 1) *
                                        10 +
                                    lParam;
        return true;
    }
    if (msg == CHAIN_HOLD) {
        HANDLE hold = CreateEventA(nullptr, TRUE, FALSE, "Lab Hold");
        Say(WaitForSingleObject(hold, 60000) == WAIT_OBJECT_0 ? "held" : "held too long");
        CloseHandle(hold);
        *answer = 9;
        return true;
    }
    if (msg == CHAIN_STUCK) {
        Say("stuck");
        for (;;)
            Sleep(1000);
    }
    return false;
}

void Step(const std::string& what) {
    std::printf("%8.3f ms  %s: %s\n", static_cast<double>(qxsched::NowNs()) / 1e6, g_who,
                what.c_str());
    std::fflush(stdout);
}

// The pair's messages, in the order they go: partner posts, first posts back, partner sends
// and asks the first to end.
bool PairMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!g_who)
        return false;
    if (msg == PAIR_POST) {
        Step("got post " + std::to_string(lParam));
        if (g_first == nullptr) { // the first: back to the poster's window
            g_partner = reinterpret_cast<HWND>(wParam);
            Sleep(7);
            const BOOL posted = PostMessageA(reinterpret_cast<HWND>(wParam), PAIR_POST,
                                             reinterpret_cast<WPARAM>(hwnd), 2);
            Step(posted ? "posted back" : "post back failed");
            return true;
        }
        Sleep(5);
        const LRESULT answer = SendMessageA(g_first, WM_USER + 1, 21, 0);
        Step("sent, answer " + std::to_string(answer));
        PostMessageA(g_first, PAIR_END, 0, 0);
        PostQuitMessage(0);
        return true;
    }
    if (msg == WM_USER + 1) {
        Step("sent " + std::to_string(wParam));
        // Inside the partner's send, a send back to it: it answers while it waits.
        if (g_partner)
            Step("sent back, answer " +
                 std::to_string(SendMessageA(g_partner, PAIR_SEND_BACK, 0, 0)));
    }
    if (msg == PAIR_END) {
        Step("told to end");
        PostQuitMessage(0);
        return true;
    }
    return false;
}

LRESULT CALLBACK LabProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED &&
        (LOWORD(wParam) == 10 || LOWORD(wParam) == 11)) {
        HWND ok = GetDlgItem(hwnd, 10);
        if (LOWORD(wParam) == 10)
            SetWindowTextA(ok, "Done");
        else
            DestroyWindow(ok);
        Say("clicked " + std::to_string(LOWORD(wParam)));
        return 0;
    }
    if (g_who && msg == PAIR_SEND_BACK) {
        Step("sent back to");
        return 5;
    }
    if (PairMessage(hwnd, msg, wParam, lParam))
        return 0;
    if (LRESULT answer = 0; ChainMessage(hwnd, msg, wParam, lParam, &answer))
        return answer;
    if (g_message != 0 && msg == g_message) {
        std::printf("got %lu %ld\n", static_cast<unsigned long>(wParam), static_cast<long>(lParam));
        std::fflush(stdout);
        if (lParam == 3)
            PostQuitMessage(0);
        return 0;
    }
    if (msg == WM_USER + 1)
        return static_cast<LRESULT>(wParam * 2);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND MakeWindow(const std::string& caption) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = LabProc;
    wc.lpszClassName = "QxLabWindow";
    RegisterClassExA(&wc);
    return CreateWindowExA(0, "QxLabWindow", caption.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40,
                           40, 200, 100, nullptr, nullptr, nullptr, nullptr);
}

int Loop() {
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0)
        DispatchMessageA(&m);
    return 0;
}

BOOL CALLBACK CountLab(HWND hwnd, LPARAM counted) {
    char text[64] = {};
    GetWindowTextA(hwnd, text, sizeof text);
    if (std::string(text).rfind("Lab ", 0) == 0)
        ++*reinterpret_cast<int*>(counted);
    return TRUE;
}

} // namespace

int main(int argc, char** argv) {
    std::string error;
    if (!qxhost::MachineOpen(qxhost::MachineDefaultDir(), &error)) {
        std::fprintf(stderr, "qxwinlab: %s\n", error.c_str());
        return 10;
    }
    if (!qxserver::IsClient() || argc < 3)
        return 11;
    const std::string mode = argv[1], name = argv[2];
    if (mode == "window") {
        g_message = RegisterWindowMessageA(name.c_str());
        HWND hwnd = MakeWindow("Lab " + name);
        std::printf("ready %p\n", static_cast<void*>(hwnd));
        std::fflush(stdout);
        return Loop();
    }
    if (mode == "find") {
        HWND theirs = FindWindowA("QxLabWindow", ("Lab " + name).c_str());
        char text[64] = {};
        DWORD pid = 0;
        GetWindowThreadProcessId(theirs, &pid);
        GetWindowTextA(theirs, text, sizeof text);
        int lab = 0;
        EnumWindows(CountLab, reinterpret_cast<LPARAM>(&lab));
        std::printf("found %p \"%s\" %s pid %lu, %d lab windows\n", static_cast<void*>(theirs),
                    text, IsWindow(theirs) ? "window" : "no window",
                    static_cast<unsigned long>(pid), lab);
        std::printf("answer %ld\n", static_cast<long>(SendMessageA(theirs, WM_USER + 1, 21, 0)));
        std::fflush(stdout);
        PostMessageA(HWND_BROADCAST, RegisterWindowMessageA(name.c_str()), 7, 3);
        return theirs != nullptr ? 0 : 1;
    }
    if (mode == "controls") {
        HWND top = MakeWindow("Lab " + name);
        auto control = [](HWND parent, const char* cls, const char* text, int id) {
            return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE, 10, 10 + 20 * (id - 10), 80,
                                   18, parent, reinterpret_cast<HMENU>(id), nullptr, nullptr);
        };
        control(top, "Button", "OK", 10);
        control(top, "Button", "Drop", 11);
        control(control(top, "QxLabWindow", "Panel", 12), "Button", "Inner", 13);
        Say("ready");
        return Loop();
    }
    if (mode == "chain") {
        HWND mine = MakeWindow("Lab chain of " + name);
        HWND theirs = FindWindowA("QxLabWindow", ("Lab " + name).c_str());
        if (!theirs)
            return 1;
        // A send answered with a send back, then with a send back answered with a send again.
        for (LPARAM steps : {1, 2})
            Say("answer " + std::to_string(SendMessageA(theirs, CHAIN_STEP,
                                                        reinterpret_cast<WPARAM>(mine), steps)));
        // An owner that holds a send longer than the sender waits: the sender goes on, and the
        // owner does the next send once it has done the held one.
        HANDLE hold = CreateEventA(nullptr, TRUE, FALSE, "Lab Hold");
        DWORD_PTR held = 1;
        const LRESULT sent = SendMessageTimeoutA(theirs, CHAIN_HOLD, 0, 0, SMTO_NORMAL, 100, &held);
        Say("timed out " + std::to_string(sent) + " " + std::to_string(GetLastError()));
        SetEvent(hold);
        Say("answer " + std::to_string(SendMessageA(theirs, WM_USER + 1, 21, 0)));
        CloseHandle(hold);
        // An owner that never answers, ended meanwhile: the send ends with it.
        Say("sending stuck");
        SetLastError(0);
        const LRESULT stuck = SendMessageA(theirs, CHAIN_STUCK, 0, 0);
        Say("stuck answer " + std::to_string(stuck) + " " + std::to_string(GetLastError()));
        return 0;
    }
    if (mode == "tray") {
        HWND hwnd = MakeWindow("Lab tray");
        NOTIFYICONDATAA icon{};
        icon.cbSize = sizeof icon;
        icon.hWnd = hwnd;
        icon.uID = 5;
        icon.uFlags = NIF_TIP | NIF_ICON | NIF_MESSAGE;
        icon.uCallbackMessage = WM_USER + 5;
        icon.hIcon = LoadIconA(nullptr, IDI_INFORMATION);
        std::snprintf(icon.szTip, sizeof icon.szTip, "%s", name.c_str());
        Shell_NotifyIconA(NIM_ADD, &icon);
        std::printf("ready %p\n", static_cast<void*>(hwnd));
        std::fflush(stdout);
        return Loop();
    }
    if (mode == "start" || mode == "end") {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        std::string line = name;
        if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &info)) {
            std::printf("refused %lu\n", static_cast<unsigned long>(GetLastError()));
            return 1;
        }
        if (mode == "end") {
            Sleep(1000);
            std::printf("running %lu\n",
                        static_cast<unsigned long>(WaitForSingleObject(info.hProcess, 0)));
            TerminateProcess(info.hProcess, 7);
        }
        const DWORD waited = WaitForSingleObject(info.hProcess, 60000);
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        std::printf("waited %lu exit %lu\n", static_cast<unsigned long>(waited),
                    static_cast<unsigned long>(code));
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return 0;
    }
    if (mode == "pair") {
        g_who = "first";
        MakeWindow("Lab " + name);
        Step("window");
        // The partner's end is told through the machine, on its clock: the system's process
        // table is outside it, and polling it would put real time into the time line.
        HANDLE done = CreateEventA(nullptr, TRUE, FALSE, ("Lab Pair Done " + name).c_str());
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives a first that was killed
            execl(argv[0], argv[0], "partner", name.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (child < 0 || !qxserver::AdmitChild(static_cast<uint32_t>(child)))
            return 21;
        Loop();
        int status = 0;
        // On the machine's clock, so that the partner runs to its end meanwhile; then its exit.
        WaitForSingleObject(done, INFINITE);
        CloseHandle(done);
        waitpid(child, &status, 0);
        Step("partner ended " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
        return 0;
    }
    if (mode == "partner") {
        g_who = "partner";
        HWND mine = MakeWindow("Lab partner of " + name);
        g_first = FindWindowA("QxLabWindow", ("Lab " + name).c_str());
        Step(g_first ? "found the first" : "no first");
        if (!g_first)
            return 1;
        Sleep(3);
        Step(PostMessageA(g_first, PAIR_POST, reinterpret_cast<WPARAM>(mine), 1) ? "posted"
                                                                                 : "post failed");
        const int code = Loop();
        HANDLE done = CreateEventA(nullptr, TRUE, FALSE, ("Lab Pair Done " + name).c_str());
        SetEvent(done);
        CloseHandle(done);
        return code;
    }
    return 2;
}
