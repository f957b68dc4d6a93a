// What the shell side of the host shows to the desktop: tray icons, application bars, shell
// executions, started processes, help requests and file dialogs. The window programs only call
// the Win32 functions; tests and the desktop read these records and decide what the person
// would have done (answer a file dialog, end a started program).
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qxhost {

// One icon in the notification area, as the last NIM_ADD / NIM_MODIFY left it.
struct TrayIcon {
    HWND hwnd = nullptr;
    UINT id = 0;
    UINT callbackMessage = 0; // 0 when NIF_MESSAGE was never given
    HICON icon = nullptr;
    std::string tip;
};

// Every successful Shell_NotifyIconA call, in order: action (NIM_ADD, NIM_MODIFY, NIM_DELETE)
// and the icon's state after it (before it for NIM_DELETE).
struct TrayEvent {
    DWORD action = 0;
    TrayIcon icon;
};

std::vector<TrayIcon> TrayIcons();
std::vector<TrayEvent> TrayHistory();

// Windows registered as application bars (ABM_NEW), with their callback messages.
struct AppBar {
    HWND hwnd = nullptr;
    UINT callbackMessage = 0;
};
std::vector<AppBar> AppBars();

// The person acts on the tray: a mouse message (WM_LBUTTONUP, WM_RBUTTONUP, ...) on an icon
// posts the icon's callback message (wParam the icon id, lParam the mouse message) to its
// window. False when there is no such icon or it has no callback message.
bool TrayIconClick(HWND hwnd, UINT id, UINT mouseMessage);
// A full-screen program starts (true) or ends: every application bar's window is sent its
// callback message with ABN_FULLSCREENAPP.
void AppBarsFullScreen(bool fullScreen);

// A ShellExecuteA / ShellExecuteExA request. `result` is what the call answered (above 32 is
// success); `processId` is the started process for programs, else 0.
struct ShellRequest {
    std::string verb; // "" for the default verb
    std::string file;
    std::string parameters;
    std::string directory;
    int show = 0;
    UINT_PTR result = 0;
    DWORD processId = 0;
};
std::vector<ShellRequest> ShellRequests();

// Decides the answer to a shell request before it is recorded: return a value above 32 for
// success, or an SE_ERR_ code. The default accepts every request with a file and answers
// SE_ERR_FNF for an empty one. An accepted request whose file names a program (".exe", ".com",
// ".bat") starts it as a process. Pass an empty function to restore the default.
void SetShellAnswer(std::function<UINT_PTR(const ShellRequest&)> answer);

// A process started by CreateProcessA/W or by the shell.
struct StartedProcess {
    DWORD id = 0;
    std::string application; // lpApplicationName, "" when not given
    std::string commandLine;
    std::string directory;
    int show = -1; // wShowWindow when STARTF_USESHOWWINDOW was given, else -1
    bool running = true;
    DWORD exitCode = STILL_ACTIVE;
};
std::vector<StartedProcess> StartedProcesses();

// How a new process behaves, decided when it starts: refused (CreateProcess fails with
// `error`), or running until `exitAfterNs` of machine time have passed (INFINITE_NS: until
// EndStartedProcess), then ending with `exitCode`. The default runs until ended.
struct ProcessRule {
    bool refuse = false;
    DWORD error = ERROR_FILE_NOT_FOUND;
    uint64_t exitAfterNs = UINT64_MAX;
    DWORD exitCode = 0;
};
void SetProcessRule(std::function<ProcessRule(const StartedProcess&)> rule);

// Ends a running process now with `exitCode`: its waiters wake. False when no such process
// runs.
bool EndStartedProcess(DWORD processId, DWORD exitCode);

// A WinHelpA or HtmlHelpA request.
struct HelpRequest {
    std::string api; // "WinHelp" or "HtmlHelp"
    HWND owner = nullptr;
    std::string file;
    UINT command = 0;
    ULONG_PTR data = 0;
    std::string topic; // HtmlHelp's topic text when its data is a string, else ""
};
std::vector<HelpRequest> HelpRequests();

// A file dialog the program opened, and how the desktop answers it.
struct FileDialogRequest {
    bool save = false;
    HWND owner = nullptr;
    std::string title;
    std::string filter; // the parts separated by '|' (the double zero as "||")
    std::string initialFile;
    std::string defaultExtension;
    DWORD flags = 0;
};
struct FileDialogAnswer {
    bool ok = false;
    std::string path; // the chosen full path
};
// Queues the answer of the next file dialog. An unanswered dialog is cancelled and recorded,
// unless file dialogs wait for the person (the live view): then it stays open, its program's
// messages dispatched, until AnswerOpenFileDialog.
void AnswerNextFileDialog(FileDialogAnswer answer);
std::vector<FileDialogRequest> FileDialogRequests();
void SetFileDialogsWaitForPerson(bool wait);
struct OpenFileDialog {
    uint64_t serial = 0;
    FileDialogRequest request;
};
std::vector<OpenFileDialog> OpenFileDialogs();
// False when no such dialog is open.
bool AnswerOpenFileDialog(uint64_t serial, FileDialogAnswer answer);

// Forgets every record and rule (tests).
void ResetShellRecords();

} // namespace qxhost

// Host-internal: starts a recorded process (CreateProcess and the shell). On success the
// process handle (and, when wanted, a thread handle) are new handles the caller owns; on
// failure the answer is false with the Win32 error in *error.
namespace qxhost {
bool StartRecordedProcess(const std::string& application, const std::string& commandLine,
                          const std::string& directory, int show, HANDLE* process, HANDLE* thread,
                          DWORD* processId, DWORD* error);
} // namespace qxhost
