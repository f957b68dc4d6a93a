// CreateProcessA/W: the machine runs one process, so a started program is a record on the
// desktop with a waitable process object. The desktop's rule (a test's, or the default) says
// whether it starts and when it ends.
#include "win32/kernel32/handles.h"
#include "sched/sched.h"
#include "shell_records.h"
#include "shell_records_internal.h"
#include "process_remote.h"

#include <signal.h>

namespace qxhost {
namespace {

// What a process handle refers to. The state is shared with the desktop's record, so closing the
// handles does not remove the process from the list, and each handle to it sees the same end.
class ProcessObject final : public KernelObject {
public:
    explicit ProcessObject(std::shared_ptr<ProcessState> s) : state(std::move(s)) {}
    // Waiting goes to the event in the shared state, so waiters on different handles of one
    // process are released together.
    qxsched::Waitable* WaitTarget() override { return &state->exited; }
    std::shared_ptr<ProcessState> state;
};

// Under the shell lock: a process whose planned end has come is ended.
void SettleLocked(ProcessState& p) {
    // No timer marks the end; it is recorded when someone next looks. With an end planned for 100,
    // a look at 150 turns the process to ended with its planned code.
    if (p.info.running && qxsched::NowNs() >= p.exitDueNs) {
        p.info.running = false;
        p.info.exitCode = p.plannedExitCode;
    }
}

std::string FromWide(LPCWSTR text) {
    std::string out;
    // Characters below 0x100 keep their value as one byte and others become "?". A null pointer
    // gives an empty string.
    for (; text && *text; ++text)
        out += *text < 0x100 ? static_cast<char>(*text) : '?';
    return out;
}

} // namespace

HANDLE InsertProcessHandle(std::shared_ptr<ProcessState> state) {
    return InsertHandle(std::make_shared<ProcessObject>(std::move(state)));
}

bool StartRecordedProcess(const std::string& application, const std::string& commandLine,
                          const std::string& directory, int show, HANDLE* process, HANDLE* thread,
                          DWORD* processId, DWORD* error) {
    auto state = std::make_shared<ProcessState>();
    state->info.application = application;
    state->info.commandLine = commandLine;
    state->info.directory = directory;
    state->info.show = show;
    std::function<ProcessRule(const StartedProcess&)> rule;
    {
        // The rule is copied under the lock, so that SetProcessRule may replace it while this copy
        // runs.
        std::lock_guard<std::mutex> g(Shell().lock);
        rule = Shell().processRule;
    }
    // The rule runs without the lock: it may read the records.
    ProcessRule decided = rule ? rule(state->info) : ProcessRule{};
    // A refusal comes before the record is added, so it leaves no entry and uses up no process id.
    // An error of 0 is turned into ERROR_FILE_NOT_FOUND, so the caller gets a real code.
    if (decided.refuse) {
        *error = decided.error ? decided.error : ERROR_FILE_NOT_FOUND;
        return false;
    }
    {
        std::lock_guard<std::mutex> g(Shell().lock);
        state->info.id = Shell().nextProcessId;
        // Ids advance by 4, which leaves room for the thread id that CreateRecorded derives as the
        // process id plus 1.
        Shell().nextProcessId += 4;
        Shell().processes.push_back(state);
    }
    // UINT64_MAX means that no end is planned: the process runs until it is ended explicitly.
    if (decided.exitAfterNs != UINT64_MAX) {
        uint64_t now = qxsched::NowNs();
        // The sum is capped instead of wrapping round to a time in the past. At now = 10 a delay
        // of UINT64_MAX - 5 would overflow, so the due time becomes UINT64_MAX - 1.
        uint64_t due =
            decided.exitAfterNs > UINT64_MAX - 1 - now ? UINT64_MAX - 1 : now + decided.exitAfterNs;
        // The due time and the exit code change under one lock, so SettleLocked cannot pair the
        // new time with an old code.
        std::lock_guard<std::mutex> g(Shell().lock);
        state->exitDueNs = due;
        state->plannedExitCode = decided.exitCode;
        state->exited.Set(due);
    }
    *processId = state->info.id;
    *process = InsertHandle(std::make_shared<ProcessObject>(state));
    // The thread handle is optional and refers to the same state, so waiting on it amounts to
    // waiting for the process.
    if (thread)
        *thread = InsertHandle(std::make_shared<ProcessObject>(state));
    return true;
}

std::vector<StartedProcess> StartedProcesses() {
    std::lock_guard<std::mutex> g(Shell().lock);
    std::vector<StartedProcess> out;
    for (auto& p : Shell().processes) {
        // Settled before copying, so the list shows processes whose time has come as ended.
        SettleLocked(*p);
        out.push_back(p->info);
    }
    return out;
}

void SetProcessRule(std::function<ProcessRule(const StartedProcess&)> rule) {
    std::lock_guard<std::mutex> g(Shell().lock);
    // Applies to later starts. An empty function brings back the default decision.
    Shell().processRule = std::move(rule);
}

namespace {
bool EndProcess(ProcessState& p, DWORD exitCode) {
    std::lock_guard<std::mutex> g(Shell().lock);
    // Settling first lets a planned end that is already due win: its exit code stays and the
    // caller gets false. Only a process still running takes the new code.
    SettleLocked(p);
    if (!p.info.running)
        return false;
    p.info.running = false;
    p.info.exitCode = exitCode;
    p.exitDueNs = qxsched::NowNs();
    p.plannedExitCode = exitCode;
    // Moves the event to the present, so waiters need not sit out a later planned end.
    p.exited.Set(p.exitDueNs);
    return true;
}
} // namespace

bool EndStartedProcess(DWORD processId, DWORD exitCode) {
    std::shared_ptr<ProcessState> found;
    {
        // The lock is released before EndProcess, which takes the same non-recursive mutex. The
        // shared pointer keeps the state alive in between.
        std::lock_guard<std::mutex> g(Shell().lock);
        for (auto& p : Shell().processes)
            if (p->info.id == processId)
                found = p;
    }
    return found && EndProcess(*found, exitCode);
}

} // namespace qxhost

using namespace qxhost;

namespace {

BOOL CreateRecorded(const std::string& application, const std::string& commandLine,
                    const std::string& directory, DWORD startFlags, WORD showWindow,
                    LPPROCESS_INFORMATION info) {
    // Either the application name or the command line will do; only when both are missing is there
    // nothing to start.
    if (application.empty() && commandLine.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // -1 records that the caller gave no show value, which keeps it distinct from 0 (SW_HIDE).
    int show = (startFlags & STARTF_USESHOWWINDOW) ? showWindow : -1;
    HANDLE process = nullptr;
    HANDLE thread = nullptr;
    DWORD id = 0;
    DWORD error = 0;
    // In a served machine an installed program is a real process of it.
    if (StartMachineProgram(application, commandLine, show, &process, &thread, &id, &error)) {
        // A true result means the request was dealt with there, which includes failing: a nonzero
        // error ends the call without falling back to a recorded process.
        if (error) {
            SetLastError(error);
            return FALSE;
        }
    } else if (!StartRecordedProcess(application, commandLine, directory, show, &process, &thread,
                                     &id, &error)) {
        SetLastError(error);
        return FALSE;
    }
    info->hProcess = process;
    info->hThread = thread;
    info->dwProcessId = id;
    info->dwThreadId = id + 1;
    return TRUE;
}

} // namespace

extern "C" BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                                      LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                                      LPVOID, LPCSTR lpCurrentDirectory,
                                      LPSTARTUPINFOA lpStartupInfo,
                                      LPPROCESS_INFORMATION lpProcessInformation) {
    // Without startup information the flags are 0, so the show value is recorded as not given.
    DWORD flags = lpStartupInfo ? lpStartupInfo->dwFlags : 0;
    WORD show = lpStartupInfo ? lpStartupInfo->wShowWindow : 0;
    // Null pointers become empty strings here, because std::string must not be built from null.
    return CreateRecorded(
        lpApplicationName ? lpApplicationName : "", lpCommandLine ? lpCommandLine : "",
        lpCurrentDirectory ? lpCurrentDirectory : "", flags, show, lpProcessInformation);
}

extern "C" BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                      LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                                      LPVOID, LPCWSTR lpCurrentDirectory,
                                      LPSTARTUPINFOW lpStartupInfo,
                                      LPPROCESS_INFORMATION lpProcessInformation) {
    DWORD flags = lpStartupInfo ? lpStartupInfo->dwFlags : 0;
    WORD show = lpStartupInfo ? lpStartupInfo->wShowWindow : 0;
    // Both variants meet in CreateRecorded, so the wide one differs only in this conversion.
    return CreateRecorded(FromWide(lpApplicationName), FromWide(lpCommandLine),
                          FromWide(lpCurrentDirectory), flags, show, lpProcessInformation);
}

extern "C" BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    // The thread handle from a recorded start is accepted too, since it refers to the same kind of
    // object.
    auto p = LookupHandleAs<ProcessObject>(hProcess);
    if (!p)
        return FALSE;
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(Shell().lock);
    // Needed because the end is only recorded on a look: a caller that polls without waiting would
    // otherwise see the process run on past its planned end.
    SettleLocked(*p->state);
    *lpExitCode = p->state->info.exitCode;
    return TRUE;
}

extern "C" BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    auto p = LookupHandleAs<ProcessObject>(hProcess);
    if (!p)
        return FALSE;
    // Copied under the lock in a block of its own, as EndProcess locks again. Only a positive id
    // is signalled below, since kill treats 0 and negative ids as process groups.
    int hostPid = 0;
    {
        std::lock_guard<std::mutex> g(Shell().lock);
        hostPid = p->state->hostPid;
    }
    // A process that has already ended is refused, and no signal is sent for it.
    if (!EndProcess(*p->state, uExitCode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A real process of the machine ends for real (its program goes with its run).
    if (hostPid > 0)
        ::kill(hostPid, SIGKILL);
    return TRUE;
}
