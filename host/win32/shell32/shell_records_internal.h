// The state behind shell_records.h, shared by the shell, process, help and file-dialog
// sources. Guarded by one plain mutex: it is never held across a wait.
#pragma once
#include "shell_records.h"

#include "sched/sched.h"

#include <deque>
#include <memory>
#include <mutex>

namespace qxhost {

struct ProcessState {
    ProcessState() : exited(true, "process") {}
    StartedProcess info;
    qxsched::Timer exited; // signalled once the process has ended: what its handles wait on
    uint64_t exitDueNs = UINT64_MAX; // machine time the process ends, UINT64_MAX: not yet known
    DWORD plannedExitCode = 0;
    int hostPid = 0; // a real process of a served machine (process_remote.cpp); 0: a record
};

struct ShellState {
    std::mutex lock;
    std::vector<TrayIcon> tray;
    std::vector<TrayEvent> trayHistory;
    std::vector<AppBar> appBars;
    std::vector<ShellRequest> shellRequests;
    std::function<UINT_PTR(const ShellRequest&)> shellAnswer;
    std::vector<HelpRequest> helpRequests;
    std::deque<FileDialogAnswer> fileAnswers;
    std::vector<FileDialogRequest> fileRequests;
    bool fileDialogsWait = false;
    uint64_t nextFileDialog = 1;
    struct OpenDialog {
        OpenFileDialog dialog;
        DWORD thread = 0;
        bool answered = false;
        FileDialogAnswer answer;
    };
    std::vector<OpenDialog> openFileDialogs;
    std::function<ProcessRule(const StartedProcess&)> processRule;
    std::vector<std::shared_ptr<ProcessState>> processes;
    DWORD nextProcessId = 0x400;
};

ShellState& Shell();

} // namespace qxhost
