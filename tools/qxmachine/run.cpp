// `qxmachine run`: finds the installed program in the machine's folders, then starts it as a
// process of its own with the machine runner (runner.cpp) preloaded, and waits for it.
#include "run.h"

#include "demo.h"
#include "emulated_adapter.h"
#include "utf8_text.h"

#include "machine/machine.h"
#include "qx_settings.h"
#include "server/client.h"
#include "win32/kernel32/paths.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace qxdemo {

namespace {

// The runner beside this program.
std::string RunnerPath() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / "qxrunner.so").string();
}

// One of Windows' own programs this tool supplies ("control.exe"), or "".
std::string FindOwnProgram(const std::string& folded) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    for (const fs::directory_entry& e : fs::directory_iterator(self.parent_path() / "system", ec))
        if (qxhost::FoldCase(e.path().filename().string()) == folded)
            return e.path().string();
    return std::string();
}

// The host file of an installed program: the system folder first, then the program folders,
// then Windows' own programs (the Control Panel) beside this tool.
std::string FindProgram(const std::string& name) {
    const std::string folded = qxhost::FoldCase(name);
    const std::string own = FindOwnProgram(folded);
    std::string system, programs;
    qxhost::WindowsToHostPath(qxhost::SystemDirectory(), &system);
    qxhost::WindowsToHostPath("C:\\Program Files", &programs);
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(system, ec))
        if (qxhost::FoldCase(e.path().filename().string()) == folded)
            return e.path().string();
    for (auto it = fs::recursive_directory_iterator(programs, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec) && qxhost::FoldCase(it->path().filename().string()) == folded)
            return it->path().string();
    return own;
}

// Why the file at `path` is not a program that runs ("" when it is one). A library, a driver
// and a Control Panel applet are modules a program loads; Windows would refuse to start them
// (ERROR_BAD_EXE_FORMAT), here their code would run with nothing to call it.
std::string NotAProgram(const std::string& path, const std::string& name) {
    const std::string folded = qxhost::FoldCase(name);
    auto ends = [&](const char* suffix) {
        const size_t n = std::strlen(suffix);
        return folded.size() > n && folded.compare(folded.size() - n, n, suffix) == 0;
    };
    // An ELF program has an interpreter to start it, or is fixed at its address; a module has
    // neither.
    bool program = false, elf = false;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        Elf64_Ehdr header{};
        elf = std::fread(&header, sizeof header, 1, f) == 1 &&
              std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
              header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_phentsize == sizeof(Elf64_Phdr);
        program = elf && header.e_type == ET_EXEC;
        for (unsigned i = 0;
             elf && !program && header.e_type == ET_DYN && i < header.e_phnum && i < 256; ++i) {
            Elf64_Phdr segment{};
            if (std::fseek(f, static_cast<long>(header.e_phoff + i * sizeof segment), SEEK_SET) !=
                    0 ||
                std::fread(&segment, sizeof segment, 1, f) != 1)
                break;
            program = segment.p_type == PT_INTERP;
        }
        std::fclose(f);
    }
    if (program)
        return std::string();
    if (ends(".cpl"))
        return name +
               " is a Control Panel applet, not a program: open it with the Control "
               "Panel, qxmachine run control.exe " +
               name;
    if (ends(".sys"))
        return name + " is a driver, not a program: Windows loads it for the adapter (qxmachine "
                      "plug)";
    if (elf)
        return name + " is a library, not a program: programs load it";
    return name + " is not a program (not a file that runs)";
}

struct ProgramEnd {
    bool waited = false;
    int status = 0;
    bool lineEnded = true; // the output was empty or ended with a newline
};

// The signal that asked a live run to end (SIGINT or SIGTERM), 0 while none has.
volatile sig_atomic_t g_endAsked = 0;

void OnEndSignal(int signal) {
    g_endAsked = signal;
}

// How long a program asked to end has to end as a session does, before it is killed.
constexpr auto END_GRACE = std::chrono::seconds(5);

// Passes the program's output on, in UTF-8, until the program has ended (what a process it
// started writes later is not waited for), then what was left in the pipe. With
// `forwardEnd`, a SIGINT or SIGTERM to this process asks the program to end (SIGTERM: it ends
// as a Windows session ends), and kills it if it has not after the grace.
ProgramEnd Relay(pid_t child, int from, bool forwardEnd) {
    ProgramEnd end;
    bool asked = false;
    std::chrono::steady_clock::time_point killAt;
    char chunk[4096];
    auto pass = [&](ssize_t n) {
        const std::string text = qxview::Utf8FromMachineText(std::string_view(chunk, size_t(n)));
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        end.lineEnded = chunk[n - 1] == '\n';
    };
    bool open = true;
    while (!end.waited) {
        if (forwardEnd && g_endAsked != 0 && !asked) {
            asked = true;
            ::kill(child, SIGTERM);
            killAt = std::chrono::steady_clock::now() + END_GRACE;
        } else if (asked && std::chrono::steady_clock::now() >= killAt) {
            ::kill(child, SIGKILL);
        }
        if (open) {
            pollfd p{from, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                const ssize_t n = read(from, chunk, sizeof chunk);
                if (n > 0)
                    pass(n);
                else if (n == 0 || errno != EINTR)
                    open = false;
                continue;
            }
        }
        const bool noWait = open || forwardEnd; // an end asked for is looked at every 50 ms
        const pid_t got = waitpid(child, &end.status, noWait ? WNOHANG : 0);
        if (got == child)
            end.waited = true;
        else if (got < 0 && errno != EINTR)
            return end;
        else if (got == 0 && !open)
            usleep(50'000);
    }
    fcntl(from, F_SETFL, O_NONBLOCK);
    for (ssize_t n; open && (n = read(from, chunk, sizeof chunk)) > 0;)
        pass(n);
    return end;
}

} // namespace

int RunProgram(const std::string& dir, const std::string& program,
               const std::vector<std::string>& args, const RunOptions& options) {
    std::string error;
    bool created = false;
    if (!qxhost::MachineCreate(dir, &created, &error) || !qxhost::MachineOpen(dir, &error)) {
        std::fprintf(stderr, "qxmachine: %s\n", error.c_str());
        return 1;
    }
    // A program run on settings or a registry read in part would run on a machine other than
    // the one described: refused, every line that cannot be read named, as the other commands do.
    if (RefuseUnreadable(dir, program + " not run")) {
        qxhost::MachineClose();
        return 1;
    }
    const std::string path = FindProgram(program);
    // A Windows shell finds "cmzeb" as cmzeb.exe; here the file is named whole, so say which.
    const std::string withExe = path.empty() && program.find('.') == std::string::npos
                                    ? FindProgram(program + ".exe")
                                    : std::string();
    // A program joining a running machine whose server keeps real time runs on real time too:
    // on a clock of its own it would neither hear the other programs nor be drawn for them.
    const bool served = qxserver::IsClient();
    const bool joinsLiveServer = served && !qxserver::ServerKeepsOneClock();
    // The program opens the machine itself. Without a server this process lets it go first (the
    // folder lock is one process's); with one, it stays until the server serves the program, so
    // that a bounded run does not take this process's end for its last program's.
    if (!served)
        qxhost::MachineClose();
    if (path.empty()) {
        qxhost::MachineClose();
        std::fprintf(stderr, "qxmachine: %s is not installed in machine %s%s\n", program.c_str(),
                     dir.c_str(),
                     withExe.empty() ? "" : ("; did you mean " + program + ".exe?").c_str());
        return RUN_NOT_INSTALLED;
    }
    if (const std::string why = NotAProgram(path, fs::path(path).filename().string());
        !why.empty()) {
        qxhost::MachineClose();
        std::fprintf(stderr, "qxmachine: %s\n", why.c_str());
        return 1;
    }
    std::fflush(stdout);
    // The program's whole exit code comes back through this pipe (the status keeps 8 bits).
    int status_pipe[2] = {-1, -1};
    if (pipe(status_pipe) != 0) {
        std::perror("qxmachine: pipe");
        qxhost::MachineClose();
        return 1;
    }
    // The program's output comes through this process, turned from the machine's code page into
    // the terminal's UTF-8.
    int output_pipe[2] = {-1, -1};
    if (pipe2(output_pipe, O_CLOEXEC) != 0) {
        std::perror("qxmachine: pipe");
        qxhost::MachineClose();
        return 1;
    }
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("qxmachine: fork");
        qxhost::MachineClose();
        return 1;
    }
    if (child == 0) {
        // The program ends with the run that started it, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(status_pipe[0]);
        dup2(output_pipe[1], 1); // the copy keeps no close-on-exec
        setenv("QX_RUN_STATUS_FD", std::to_string(status_pipe[1]).c_str(), 1);
        setenv("QX_MACHINE", fs::absolute(dir).c_str(), 1);
        setenv("QX_RUN", "1", 1);
        // A program it starts in turn is started by this tool too (process_remote.cpp).
        {
            std::error_code ec;
            const fs::path self = fs::read_symlink("/proc/self/exe", ec);
            if (!ec)
                setenv("QX_MACHINE_TOOL", self.c_str(), 1);
        }
        setenv("LD_PRELOAD", RunnerPath().c_str(), 1);
        if (options.seconds > 0)
            setenv("QX_RUN_SECONDS", std::to_string(options.seconds).c_str(), 1);
        if (!options.script.empty())
            setenv("QX_RUN_SCRIPT", fs::absolute(options.script).c_str(), 1);
        if (options.narrate)
            setenv("QX_RUN_NARRATE", "1", 1);
        if (options.demoAir)
            setenv("QX_RUN_DEMO_AIR", "1", 1);
        if (!options.pictures.empty())
            setenv("QX_RUN_PNG", fs::absolute(options.pictures).c_str(), 1);
        if (options.live || (joinsLiveServer && std::getenv("QX_SCHED") == nullptr))
            setenv("QX_SCHED", "live", 1);
        if (options.viewPort >= 0)
            setenv("QX_RUN_VIEW", std::to_string(options.viewPort).c_str(), 1);
        if (options.steadyAir)
            setenv("QX_RUN_STEADY_AIR", "1", 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        std::perror("qxmachine: exec");
        _exit(127);
    }
    close(status_pipe[1]);
    close(output_pipe[1]);
    if (served) {
        qxserver::AdmitChild(static_cast<uint32_t>(child));
        qxhost::MachineClose();
    }
    // A run whose program holds the machine itself ends with its program when it is asked to
    // (Ctrl+C, SIGTERM): the program ends as a session does, its machine saved and let go.
    const bool forwardEnd = !served;
    struct sigaction wasInt {};
    struct sigaction wasTerm {};
    if (forwardEnd) {
        g_endAsked = 0;
        struct sigaction sa {};
        sa.sa_handler = OnEndSignal;
        ::sigaction(SIGINT, &sa, &wasInt);
        ::sigaction(SIGTERM, &sa, &wasTerm);
    }
    const ProgramEnd end = Relay(child, output_pipe[0], forwardEnd);
    if (forwardEnd) { // what follows the run (the rest of the demo) ends as it did before
        ::sigaction(SIGINT, &wasInt, nullptr);
        ::sigaction(SIGTERM, &wasTerm, nullptr);
    }
    close(output_pipe[0]);
    const int status = end.status;
    if (!end.waited) {
        std::perror("qxmachine: wait");
        close(status_pipe[0]);
        return 1;
    }
    // "exit code N" starts a line of its own after output that did not end one; the newline
    // goes with it to standard error, so the program's output stays as it wrote it for a script
    // that reads it.
    std::fflush(stdout);
    if (!end.lineEnded)
        std::fputc('\n', stderr);
    char text[32] = {};
    ssize_t got = read(status_pipe[0], text, sizeof text - 1);
    close(status_pipe[0]);
    // The program said so already, on a line of its own.
    if (got > 0 && std::strncmp(text, "lost\n", 5) == 0)
        return RUN_SERVER_LOST;
    if (WIFEXITED(status)) {
        // The program's own code when it told it, else what the status kept; the tool's status
        // is that code modulo 256, as a process status can carry no more.
        unsigned long code = got > 0 ? std::strtoul(text, nullptr, 10)
                                     : static_cast<unsigned long>(WEXITSTATUS(status));
        std::fprintf(stderr, "exit code %lu\n", code);
        return static_cast<int>(code % 256);
    }
    std::fprintf(stderr, "qxmachine: %s ended by signal %d\n", program.c_str(),
                 WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return 1;
}

int RunCommand(const std::string& dir, const std::vector<std::string>& args) {
    RunOptions options;
    size_t at = 0;
    if (at + 1 < args.size() && args[at] == "--seconds") {
        char* end = nullptr;
        const long n = std::strtol(args[at + 1].c_str(), &end, 10);
        if (end == args[at + 1].c_str() || *end != '\0' || n <= 0 || n > 100000) {
            std::fprintf(stderr, "qxmachine: --seconds wants a number of seconds (1 to 100000)\n");
            return 2;
        }
        options.seconds = static_cast<int>(n);
        at += 2;
    }
    if (at >= args.size()) {
        std::fprintf(stderr, "usage: qxmachine [--machine DIR] run [--seconds N] PROGRAM [ARGS]\n");
        return 2;
    }
    const std::vector<std::string> rest(args.begin() + static_cast<long>(at) + 1, args.end());
    return RunProgram(dir, args[at], rest, options);
}

} // namespace qxdemo
