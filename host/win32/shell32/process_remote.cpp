// Programs a client of a served machine starts: one that names a program installed in the
// machine (or one of Windows' own programs the machine tool supplies, the Control Panel) is
// started as a real process of the same machine, as `qxmachine run` starts one, and its process
// handle waits for that process and gives its exit code. Anything else stays the desktop's
// record, as in a machine of one process.
#include "process_remote.h"

#include "machine/machine.h"
#include "server/client.h"
#include "shell_records_internal.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/paths.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace qxhost {

namespace {

bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Dirname(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The machine tool: named by the run that started this program, or this program itself.
std::string ToolPath() {
    if (const char* tool = std::getenv("QX_MACHINE_TOOL"); tool && *tool && IsFile(tool))
        return tool;
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return std::string();
    const std::string path(self, static_cast<size_t>(n));
    return path.size() >= 10 && path.compare(path.size() - 10, 10, "/qxmachine") == 0
               ? path
               : std::string();
}

// Splits a command line as a Windows program's start-up code does: blanks between arguments,
// double quotes around one with blanks.
std::vector<std::string> SplitCommandLine(const std::string& line) {
    std::vector<std::string> args;
    std::string cur;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any)
                args.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any)
        args.push_back(cur);
    return args;
}

// Whether `program` (a Windows path or a bare name) is installed in the machine, or is one of
// Windows' own programs beside the tool; its file name when it is.
bool Installed(const std::string& program, const std::string& tool, std::string* name) {
    const size_t cut = program.find_last_of("\\/");
    std::string base = cut == std::string::npos ? program : program.substr(cut + 1);
    if (base.empty())
        return false;
    if (FoldCase(base).find('.') == std::string::npos)
        base += ".exe";
    std::string host;
    const std::string windowsPath =
        cut == std::string::npos ? SystemDirectory() + "\\" + base : program;
    bool found = WindowsToHostPath(windowsPath, &host) && IsFile(host);
    if (!found) {
        // Windows' own programs (the Control Panel): from the system folder only.
        const std::string folder =
            cut == std::string::npos ? std::string() : FoldCase(program.substr(0, cut));
        found = (folder.empty() || folder == FoldCase(SystemDirectory())) &&
                IsFile(Dirname(tool) + "/system/" + FoldCase(base));
    }
    if (found)
        *name = base;
    return found;
}

} // namespace

bool StartMachineProgram(const std::string& application, const std::string& commandLine, int show,
                         HANDLE* process, HANDLE* thread, DWORD* processId, DWORD* error) {
    if (!qxserver::IsClient() || !MachineIsOpen())
        return false;
    const std::string tool = ToolPath();
    if (tool.empty())
        return false;
    std::vector<std::string> words = SplitCommandLine(commandLine);
    const std::string program = !application.empty() ? application
                                : words.empty()      ? std::string()
                                                     : words.front();
    std::string name;
    if (program.empty() || !Installed(program, tool, &name))
        return false;
    // Everything is made before the fork: the child only execs.
    std::vector<std::string> argv{tool, "--machine", MachineDir(), "run", name};
    if (!words.empty())
        argv.insert(argv.end(), words.begin() + 1, words.end());
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    // The program runs on this process's clock: real time when this one does (without one clock
    // across processes, a deterministic program waiting for another would stop its own clock).
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "QX_SCHED=", 9) != 0)
            env.emplace_back(*e);
    if (qxsched::CurrentMode() == qxsched::Mode::Live)
        env.emplace_back("QX_SCHED=live");
    else if (const char* mode = std::getenv("QX_SCHED"))
        env.emplace_back(std::string("QX_SCHED=") + mode);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return true;
    }
    if (child == 0) {
        ::execve(tool.c_str(), args.data(), envp.data());
        ::_exit(127);
    }
    // On a one-clock machine the child joins at this point of this process's run (at once on
    // the live server).
    qxserver::AdmitChild(static_cast<uint32_t>(child));
    auto state = std::make_shared<ProcessState>();
    state->info.application = application;
    state->info.commandLine = commandLine;
    state->info.show = show;
    state->info.id = static_cast<DWORD>(child);
    state->hostPid = static_cast<int>(child);
    {
        std::lock_guard<std::mutex> g(Shell().lock);
        Shell().processes.push_back(state);
    }
    // The process's end, as its handles see it: the run's status (the program's code modulo
    // 256, as a process status keeps it).
    std::thread([child, state] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        const DWORD code = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                             : static_cast<DWORD>(ERROR_OPERATION_ABORTED);
        std::lock_guard<std::mutex> g(Shell().lock);
        state->hostPid = 0;
        if (!state->info.running)
            return; // ended by TerminateProcess, with the code it gave
        state->info.running = false;
        state->info.exitCode = code;
        state->plannedExitCode = code;
        state->exitDueNs = qxsched::NowNs();
        state->exited.Set(state->exitDueNs);
    }).detach();
    *processId = state->info.id;
    *process = InsertProcessHandle(state);
    if (thread)
        *thread = InsertProcessHandle(state);
    *error = 0;
    return true;
}

} // namespace qxhost
