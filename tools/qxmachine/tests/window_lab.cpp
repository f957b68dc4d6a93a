// A windowed program of the machine for the window list's tests: it opens the machine named by
// QX_MACHINE (a served one) and works with windows as a program of the package does.
//   qxwinlab window NAME   a top-level window "Lab NAME" that answers the registered message
//                          NAME (a word of 3 ends the program) and WM_USER+1 (twice wParam)
//   qxwinlab find NAME     finds that window of another process and talks to it: its caption,
//                          process, a sent message's answer, then the registered message
//                          broadcast with the word 3 (the first program ends)
//   qxwinlab tray TIP      a window with a tray icon whose tooltip is TIP, until killed
//   qxwinlab start LINE    CreateProcessA of the command line LINE, waits for the process and
//                          prints its exit code
//   qxwinlab end LINE      starts LINE the same way, ends it with TerminateProcess(7) a second
//                          later, and prints what its handle then tells
// Each line it prints is flushed at once: the test reads it while the program runs.
#include <windows.h>
#include <shellapi.h>

#include "machine/machine.h"
#include "server/client.h"

#include <cstdio>
#include <string>

namespace {

UINT g_message = 0;

LRESULT CALLBACK LabProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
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
    return 2;
}
