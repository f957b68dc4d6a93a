// The machine runner that `qxmachine run` puts into a program's process before the program
// starts (LD_PRELOAD): the machine has one process today, so the emulated adapter that its
// settings mark plugged must come up in the program's own process. It also plays the person of
// a bounded run: after $QX_RUN_SECONDS of machine time it prints the desktop as `show` prints
// it and ends the program as Windows ends a session. Optional, for the demo: $QX_RUN_SCRIPT (a
// desktop script), $QX_RUN_NARRATE (the tray's icon and tip each second) and $QX_RUN_PNG (the
// desktop's pictures written there at the end). $QX_RUN_VIEW=PORT serves the live view of the
// machine from this process (0: a free port), which holds its desktop and its adapter, and
// prints its address; $QX_RUN_STEADY_AIR gives an empty air the demo's stations, holding steady.
#include <windows.h>

#include "emulated_adapter.h"
#include "local_view.h"
#include "run.h"
#include "remote_view.h"
#include "view_server.h"

#include "desktop/desktop.h"
#include "desktop/picture.h"
#include "machine/machine.h"
#include "pnp/pnp.h"
#include "server/client.h"
#include "server/process.h"
#include "win32/kernel32/resource.h"
#include "win32/shell32/shell_records.h"

#include <sched/sched.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <thread>
#include <memory>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
}

double Seconds() {
    return static_cast<double>(qxsched::NowNs()) / 1e9;
}

// Each second: the tray as the desktop shows it (icon ids and tips).
void Narrate(uint64_t startNs) {
    const std::string desktop = qxhost::DesktopText();
    const size_t from = desktop.find("tray:\n");
    const size_t to = desktop.find("windows:");
    std::string tray =
        from == std::string::npos
            ? std::string()
            : desktop.substr(from + 6,
                             (to == std::string::npos ? desktop.size() : to) - (from + 6));
    while (!tray.empty() && (tray.back() == '\n' || tray.back() == ' '))
        tray.pop_back();
    size_t lead = tray.find_first_not_of(' ');
    tray = lead == std::string::npos ? std::string() : tray.substr(lead);
    std::printf("   t=%5.1f s  tray: %s\n", static_cast<double>(qxsched::NowNs() - startNs) / 1e9,
                tray.empty() ? "(empty)" : tray.c_str());
    std::fflush(stdout);
    qxhost::DesktopAt(1'000'000'000, [startNs] { Narrate(startNs); });
}

// The end of a bounded run: the desktop as it is, the pictures, then the session ends.
void EndSession() {
    // In the machine's code page: `qxmachine run` turns the program's output into UTF-8.
    const bool narrate = Env("QX_RUN_NARRATE") != nullptr;
    const std::string desktop = qxhost::DesktopText();
    std::printf("desktop after %.1f s of machine time:\n%s", Seconds(), desktop.c_str());
    if (narrate) {
        for (const qxhost::MenuRecord& menu : qxhost::DesktopMenus()) {
            std::printf("menu shown:\n");
            for (const std::string& line : menu.lines)
                std::printf("  %s\n", line.c_str());
        }
    }
    qxhost::DesktopSave();
    if (const char* dir = Env("QX_RUN_PNG")) {
        std::vector<std::string> written;
        std::string error;
        if (!qxhost::DesktopSavePng(dir, &written, &error))
            std::fprintf(stderr, "qxmachine: pictures: %s\n", error.c_str());
        for (const std::string& path : written)
            std::printf("wrote %s\n", path.c_str());
    }
    std::fflush(stdout);
    // As Windows ends a session: every window is asked and told, then the process goes.
    ::SendMessageA(HWND_BROADCAST, WM_QUERYENDSESSION, 0, 0);
    ::SendMessageA(HWND_BROADCAST, WM_ENDSESSION, TRUE, 0);
    qxhost::PnpUnplugAll();
    qxhost::MachineClose();
    std::fflush(stdout);
    _exit(0);
}

// The program's file name, as Windows names it.
std::string ProgramName() {
    char path[MAX_PATH] = "";
    const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string program(path, n < MAX_PATH ? n : 0);
    // A program of the system the machine does not hold in its folder (control.exe) has a path
    // of the host's.
    if (const size_t cut = program.find_last_of("\\/"); cut != std::string::npos)
        program = program.substr(cut + 1);
    return program;
}

// Tells `qxmachine run` how the program ended: its whole exit code, or "lost".
void TellRun(const std::string& text) {
    if (const char* fd = Env("QX_RUN_STATUS_FD"))
        (void)!write(std::atoi(fd), text.data(), text.size());
}

// The process's end: its machine closed, its whole exit code told to `qxmachine run`.
[[noreturn]] void ExitNow(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    qxhost::MachineClose();
    TellRun(std::to_string(static_cast<unsigned long>(static_cast<DWORD>(status))) + "\n");
    _exit(status);
}

// The machine's server is gone under the program: the machine it ran in is gone with it, and
// whatever the program would do next would fail or answer for a machine that is not there (the
// registry utility would find no adapter). It ends at once, saying so, and `qxmachine run` says
// the server was lost rather than passing on an answer. Runs with the server's connection
// taken (client.h): it calls nothing of the machine.
[[noreturn]] void EndWithLostServer(const std::string&) {
    // Its file's own name: the host is not asked.
    std::fprintf(stderr, "qxmachine: the machine's server was lost: %s ends\n",
                 program_invocation_short_name);
    std::fflush(stdout);
    std::fflush(stderr);
    TellRun("lost\n");
    _exit(qxdemo::RUN_SERVER_LOST);
}

// The end of the machine's session (`qxmachine stop`, which tells the program with SIGTERM), or
// of a program that holds the machine itself asked to end (Ctrl+C, SIGTERM): as Windows ends a
// session, every window is asked and told, then the process goes, its machine saved, saying
// why. Once, whichever comes first.
std::atomic<bool> g_ending{false};

void EndWithMachine(const char* why, int code) {
    if (g_ending.exchange(true))
        return;
    std::fprintf(stderr, "qxmachine: %s: %s ends\n", why, ProgramName().c_str());
    std::fflush(stderr);
    qxhost::DesktopAt(0, [code] {
        ::SendMessageA(HWND_BROADCAST, WM_QUERYENDSESSION, 0, 0);
        ::SendMessageA(HWND_BROADCAST, WM_ENDSESSION, TRUE, 0);
        ExitNow(code);
    });
}

int g_stopPipe[2] = {-1, -1};
// The server of the session this program is one of (0: none): its SIGTERM is the session's end;
// a signal from anyone else is said as theirs.
std::atomic<pid_t> g_sessionServer{0};

struct StopSignal {
    int signal = 0;
    pid_t sender = 0;
};

void OnStopSignal(int signal, siginfo_t* info, void*) {
    const StopSignal stop{signal, info != nullptr ? info->si_pid : 0};
    (void)!::write(g_stopPipe[1], &stop, sizeof stop);
}

// What ends the program: `why`, unless it is one of a session's programs and the signal is not
// its server's.
std::string StopReason(const char* why, const StopSignal& stop) {
    const pid_t server = g_sessionServer.load();
    if (server == 0 || stop.sender == server)
        return why;
    const char* name = stop.signal == SIGTERM ? "SIGTERM" : stop.signal == SIGINT ? "SIGINT" : "";
    std::string reason = "asked to end";
    if (stop.sender > 0)
        reason += " by process " + std::to_string(stop.sender);
    reason +=
        *name ? std::string(" (") + name + ")" : " (signal " + std::to_string(stop.signal) + ")";
    return reason;
}

// The program ends as a session does when one of `signals` comes, saying `why`.
bool EndOnSignals(const char* why, std::initializer_list<int> signals) {
    if (::pipe2(g_stopPipe, O_CLOEXEC) != 0)
        return false;
    struct sigaction sa {};
    sa.sa_sigaction = OnStopSignal;
    sa.sa_flags = SA_SIGINFO;
    for (int s : signals)
        ::sigaction(s, &sa, nullptr);
    std::thread([why] {
        StopSignal stop;
        while (::read(g_stopPipe[0], &stop, sizeof stop) < 0 && errno == EINTR) {
        }
        EndWithMachine(StopReason(why, stop).c_str(), 0);
    }).detach();
    return true;
}

// A program of a running machine is one of its session's programs, on whatever clock it runs:
// it ends when the machine stops (the server's SIGTERM) and when its server is gone (killed, or
// ended for good), instead of lingering with windows nobody can reach.
void JoinSession() {
    const pid_t server = static_cast<pid_t>(qxserver::ServerPid());
    if (!qxserver::IsClient() || server <= 0)
        return;
    std::string answer;
    uint32_t error = 0;
    if (!qxserver::Call(qxserver::KIND_IN_SESSION, qxserver::Writer(), &answer, &error))
        return;
    g_sessionServer.store(server);
    if (!EndOnSignals("the machine is stopping", {SIGTERM}))
        return;
    // Watched as the system tells it, outside the scheduler and without a connection of its
    // own: on one clock, a connection that waits would hold the whole machine still.
    std::thread([server] {
        qxserver::ProcessWatch(static_cast<uint32_t>(server)).WaitForEnd(-1);
        // A machine that is stopping tells its programs first (SIGTERM): a server gone without
        // that was lost under the program.
        if (!g_ending.load())
            EndWithLostServer(std::string());
    }).detach();
}

// A windowed program run with no end set and no server runs until the person ends it: said
// once, when it shows something. From then on its clock keeps the pace of real time, so that
// it sleeps until its next timer as on Windows instead of running through its timers as fast
// as the machine can.
void SayHowToEnd() {
    const std::string desktop = qxhost::DesktopText();
    const size_t windows = desktop.find("windows:\n");
    const bool shows = desktop.rfind("tray:\n  ", 0) == 0 ||
                       (windows != std::string::npos && desktop.size() > windows + 9 &&
                        desktop[windows + 9] == ' ');
    if (!shows)
        return;
    std::fprintf(stderr,
                 "qxmachine: %s runs until it ends (qxmachine run --seconds N ends it after N "
                 "seconds); end it with Ctrl+C\n",
                 ProgramName().c_str());
    qxsched::KeepPaceWithRealTime(true);
}

// The live view, for the life of the process (its threads run on while statics go).
void ServeView(const char* portText) {
    char* end = nullptr;
    const long port = std::strtol(portText, &end, 10);
    if (end == portText || *end != '\0' || port < 0 || port > 65535) {
        std::fprintf(stderr, "qxmachine: the view's port is 0 to 65535, not %s\n", portText);
        return;
    }
    auto* view = new qxview::LocalMachineView(qxdemo::EmulatedAir(),
                                              [] { return qxdemo::LastEmulatedAdapter().card; });
    auto* server = new qxview::ViewServer(*view);
    std::string error;
    if (!server->Start(static_cast<int>(port), &error)) {
        std::fprintf(stderr, "qxmachine: the live view cannot listen: %s\n", error.c_str());
        return;
    }
    std::printf("the live view of the machine: http://127.0.0.1:%d/\n", server->Port());
    std::fflush(stdout);
}

__attribute__((constructor)) void StartRun() {
    if (Env("QX_RUN") == nullptr)
        return;
    // `qxmachine run` passes the output on as it comes: a line at a time, as on a terminal.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The machine's plugged adapters come up as this process opens it. A program that ends by
    // itself ends as a process does on Windows: its machine state saved, then gone, with the
    // driver and the emulated adapter still running.
    qxdemo::MachineAdapterOptions adapters;
    adapters.demoAirWhenEmpty = Env("QX_RUN_DEMO_AIR") != nullptr;
    adapters.steadyAirWhenEmpty = Env("QX_RUN_STEADY_AIR") != nullptr;
    adapters.downAtClose = false;
    qxdemo::UseMachineAdapters(adapters);
    qxserver::SetServerLostHandler(EndWithLostServer);
    qxhost::MachineEnsureOpen();
    // A view in another process drives this program's windows through the machine's server.
    if (qxserver::IsClient())
        qxview::TakeViewInputHere();
    JoinSession();
    // A Windows exit code has 32 bits and a process status here keeps 8: the whole code goes to
    // `qxmachine run` through the descriptor it names.
    on_exit([](int status, void*) { ExitNow(status); }, nullptr);
    // The program's Windows current directory is its own folder.
    char path[MAX_PATH] = "";
    const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, n < MAX_PATH ? n : 0);
    if (const size_t cut = folder.find_last_of('\\'); cut != std::string::npos)
        ::SetCurrentDirectoryA(folder.substr(0, cut).c_str());
    if (const char* script = Env("QX_RUN_SCRIPT")) {
        std::ifstream in(script);
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        if (!qxhost::DesktopRunScript(text.str(), &error))
            std::fprintf(stderr, "qxmachine: script %s: %s\n", script, error.c_str());
    }
    if (const char* port = Env("QX_RUN_VIEW"))
        ServeView(port);
    // A program that holds the machine itself: Ctrl+C, or its `qxmachine run` asked to end,
    // ends it as a session ends, its windows told, its machine saved and let go.
    if (!qxserver::IsClient())
        EndOnSignals("asked to end", {SIGINT, SIGTERM});
    if (Env("QX_RUN_NARRATE") != nullptr) {
        const uint64_t start = qxsched::NowNs();
        qxhost::DesktopAt(200'000'000, [start] { Narrate(start); });
    }
    if (const char* seconds = Env("QX_RUN_SECONDS"))
        qxhost::DesktopAt(std::strtoull(seconds, nullptr, 10) * 1'000'000'000, EndSession);
    else if (!qxserver::IsClient() && Env("QX_RUN_VIEW") == nullptr)
        qxhost::DesktopAt(1'000'000'000, SayHowToEnd);
}

} // namespace
