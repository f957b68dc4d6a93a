// The shell-side records and the rules that answer for the desktop.
#include "shell_records.h"
#include "shell_records_internal.h"
#include "win32/user32/answers.h"

namespace qxhost {

// Keeps the shell side's records in one ShellState and gives tests and the desktop a way to read
// and steer them. Each function takes the state's one mutex, and the readers return copies, so a
// caller can walk a result while programs go on adding records. The setters leave rules and queued
// answers for later calls to find. The mutex is not recursive, so code that holds it must not call
// these functions.
ShellState& Shell() {
    static ShellState* state = new ShellState; // outlives statics: programs call at exit
    return *state;
}

std::vector<TrayIcon> TrayIcons() {
    std::lock_guard<std::mutex> g(Shell().lock);
    return Shell().tray;
}

std::vector<TrayEvent> TrayHistory() {
    std::lock_guard<std::mutex> g(Shell().lock);
    return Shell().trayHistory;
}

std::vector<AppBar> AppBars() {
    std::lock_guard<std::mutex> g(Shell().lock);
    return Shell().appBars;
}

std::vector<ShellRequest> ShellRequests() {
    std::lock_guard<std::mutex> g(Shell().lock);
    return Shell().shellRequests;
}

void SetShellAnswer(std::function<UINT_PTR(const ShellRequest&)> answer) {
    std::lock_guard<std::mutex> g(Shell().lock);
    Shell().shellAnswer = std::move(answer);
}

std::vector<HelpRequest> HelpRequests() {
    std::lock_guard<std::mutex> g(Shell().lock);
    return Shell().helpRequests;
}

void AnswerNextFileDialog(FileDialogAnswer answer) {
    std::lock_guard<std::mutex> g(Shell().lock);
    Shell().fileAnswers.push_back(std::move(answer));
}

std::vector<FileDialogRequest> FileDialogRequests() {
    std::lock_guard<std::mutex> g(Shell().lock);
    return Shell().fileRequests;
}

void SetFileDialogsWaitForPerson(bool wait) {
    std::lock_guard<std::mutex> g(Shell().lock);
    Shell().fileDialogsWait = wait;
}

// An answered dialog can still be in the list; leaving it out keeps the person from being offered
// it twice.
std::vector<OpenFileDialog> OpenFileDialogs() {
    std::lock_guard<std::mutex> g(Shell().lock);
    std::vector<OpenFileDialog> out;
    for (const ShellState::OpenDialog& d : Shell().openFileDialogs)
        if (!d.answered)
            out.push_back(d.dialog);
    return out;
}

bool AnswerOpenFileDialog(uint64_t serial, FileDialogAnswer answer) {
    DWORD thread = 0;
    {
        std::lock_guard<std::mutex> g(Shell().lock);
        for (ShellState::OpenDialog& d : Shell().openFileDialogs) {
            if (d.dialog.serial == serial && !d.answered) {
                d.answered = true;
                d.answer = std::move(answer);
                thread = d.thread;
            }
        }
    }
    // A thread id of 0 doubles as "not found": the serial is unknown or its dialog already has an
    // answer. The answer is stored, and the mutex released, before the message goes out, so the
    // woken loop finds it.
    if (!thread)
        return false;
    // The dialog's loop looks at its answer after each message it dispatches: wake it.
    PostThreadMessageA(thread, WM_NULL, 0, 0);
    DesktopNoteChange();
    return true;
}

// The counters nextFileDialog and nextProcessId are not set back.
void ResetShellRecords() {
    std::lock_guard<std::mutex> g(Shell().lock);
    ShellState& s = Shell();
    s.tray.clear();
    s.trayHistory.clear();
    s.appBars.clear();
    s.shellRequests.clear();
    s.shellAnswer = nullptr;
    s.helpRequests.clear();
    s.fileDialogsWait = false;
    s.openFileDialogs.clear();
    s.fileAnswers.clear();
    s.fileRequests.clear();
    s.processRule = nullptr;
    // Process objects stay valid for the handles that hold them; only the list is forgotten.
    s.processes.clear();
}

} // namespace qxhost
