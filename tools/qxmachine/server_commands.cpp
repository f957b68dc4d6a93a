// The machine server's commands. `start` runs this tool again as the server (`serve`), in a
// session of its own so that the shell's end does not end it, on real time; the server opens
// the machine as its owner (the folder lock makes a second server impossible), brings up the
// adapters its settings mark plugged, and serves until `stop`, SIGTERM or SIGINT.
#include "server_commands.h"

#include "emulated_adapter.h"

#include "machine/machine.h"
#include "sched/sched.h"
#include "server/client.h"
#include "server/process.h"
#include "server/server.h"
#include "win32/advapi32/registry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace qxdemo {

namespace {

// What the server says to the `start` that waits for it; run by hand (no one waits), an error
// goes to stderr.
void Tell(int fd, const std::string& text) {
    if (fd < 0) {
        if (text.rfind("error: ", 0) == 0)
            std::fprintf(stderr, "qxmachine: serve: %s\n", text.substr(7).c_str());
        return;
    }
    (void)!::write(fd, text.data(), text.size());
}

void OnStopSignal(int) {
    qxserver::RequestStop();
}

} // namespace

long ServerOf(const std::string& dir) {
    std::string error;
    if (qxserver::Connect(dir, &error) != qxserver::ConnectResult::Connected)
        return 0;
    long pid = static_cast<long>(qxserver::ServerPid());
    qxserver::Disconnect();
    return pid;
}

int StartServer(const std::string& dir, const std::string& clock, bool bounded) {
    if (long pid = ServerOf(dir)) {
        std::printf("machine %s is running already: its server is process %ld\n", dir.c_str(), pid);
        return 1;
    }
    // The machine is read whole first, as the other commands read it: the open says each of its
    // problems and warnings once, in line order, and a machine with problems is not served.
    std::string error;
    if (!qxhost::MachineOpen(dir, &error)) {
        std::fprintf(stderr, "qxmachine: start: %s\n", error.c_str());
        return 1;
    }
    const bool refused = RefuseUnreadable(dir, "start: nothing done");
    qxhost::MachineClose();
    if (refused)
        return 1;
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        std::perror("qxmachine: pipe");
        return 1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("qxmachine: fork");
        return 1;
    }
    if (child == 0) {
        ::close(ready[0]);
        ::setsid();
        // The server's own output goes to server.log in the folder; it reads nothing.
        int null = ::open("/dev/null", O_RDONLY);
        int log = ::open((dir + "/server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (null >= 0)
            ::dup2(null, 0);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        ::fcntl(ready[1], F_SETFD, 0); // handed to the server
        std::error_code ec;
        const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
        const std::string fd = std::to_string(ready[1]);
        ::setenv("QX_SCHED", clock.c_str(), 1);
        if (bounded)
            ::setenv("QX_SERVER_BOUNDED", "1", 1);
        else
            ::unsetenv("QX_SERVER_BOUNDED");
        ::execl(self.c_str(), "qxmachine", "--machine", dir.c_str(), "serve", fd.c_str(),
                static_cast<char*>(nullptr));
        Tell(ready[1], std::string("error: cannot run the server: ") + std::strerror(errno));
        ::_exit(127);
    }
    ::close(ready[1]);
    std::string said;
    char chunk[512];
    for (ssize_t n; (n = ::read(ready[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        said.append(chunk, static_cast<size_t>(n));
    }
    ::close(ready[0]);
    if (said.rfind("ready ", 0) == 0) {
        std::printf("machine %s started: its server is process %s\n", dir.c_str(),
                    said.substr(6).c_str());
        return 0;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (said.rfind("error: ", 0) == 0)
        said = said.substr(7);
    std::fprintf(stderr, "qxmachine: start: %s\n",
                 said.empty() ? "the server ended before it served" : said.c_str());
    return 1;
}

int StopServer(const std::string& dir) {
    std::string error;
    const qxserver::ConnectResult connected = qxserver::Connect(dir, &error);
    if (connected == qxserver::ConnectResult::Failed) {
        std::fprintf(stderr, "qxmachine: stop: %s\n", error.c_str());
        return 1;
    }
    if (connected == qxserver::ConnectResult::NoServer) {
        // A machine held by a process of its own, without a server, is not stopped from here.
        if (const qxhost::MachineHolder holder = qxhost::MachineLockHolder(dir); holder.pid) {
            std::fprintf(stderr,
                         "qxmachine: stop: machine %s has no server to stop: %s holds it "
                         "without one; end that program (Ctrl+C where it runs, or kill -TERM "
                         "%ld)\n",
                         dir.c_str(), qxhost::MachineHolderName(holder).c_str(), holder.pid);
            return 1;
        }
        std::printf("machine %s is not running\n", dir.c_str());
        return 0;
    }
    const long pid = static_cast<long>(qxserver::ServerPid());
    // Pinned before it is asked to end, so that what is waited for is that process.
    qxserver::ProcessWatch server(static_cast<uint32_t>(pid));
    std::string answer;
    uint32_t code = 0;
    qxserver::Call(qxserver::KIND_STOP, qxserver::Writer(), &answer, &code);
    qxserver::Disconnect();
    // Ended when its process has: it records how as the last thing it does.
    if (!server.WaitForEnd(30'000)) {
        std::fprintf(stderr, "qxmachine: stop: the server, process %ld, has not ended\n", pid);
        return 1;
    }
    int status = 0;
    if (!qxserver::RecordedServerEnd(dir, static_cast<uint32_t>(pid), &status)) {
        std::fprintf(stderr,
                     "qxmachine: stop: the server of machine %s, process %ld, ended without "
                     "saying how: it crashed or was killed (%s/server.log may say more)\n",
                     dir.c_str(), pid, dir.c_str());
        return 1;
    }
    if (status == SERVE_REGISTRY_NOT_SAVED) {
        std::fprintf(stderr,
                     "qxmachine: stop: machine %s stopped, but its registry could not be saved: "
                     "its server refused changes it could not write (%s/server.log says why)\n",
                     dir.c_str(), dir.c_str());
        return 1;
    }
    if (status != 0) {
        std::fprintf(stderr,
                     "qxmachine: stop: the server of machine %s, process %ld, ended with status "
                     "%d (%s/server.log says why)\n",
                     dir.c_str(), pid, status, dir.c_str());
        return 1;
    }
    std::printf("machine %s stopped\n", dir.c_str());
    return 0;
}

int ListProcesses(const std::string& dir) {
    std::string error;
    const qxserver::ConnectResult connected = qxserver::Connect(dir, &error);
    if (connected == qxserver::ConnectResult::Failed) {
        std::fprintf(stderr, "qxmachine: ps: %s\n", error.c_str());
        return 1;
    }
    if (connected == qxserver::ConnectResult::NoServer) {
        if (const qxhost::MachineHolder holder = qxhost::MachineLockHolder(dir); holder.pid)
            std::printf("machine %s runs without a server: %s holds it alone\n", dir.c_str(),
                        qxhost::MachineHolderName(holder).c_str());
        else
            std::printf("machine %s is not running\n", dir.c_str());
        return 0;
    }
    std::string answer;
    uint32_t code = 0;
    const bool ok = qxserver::Call(qxserver::KIND_PROCESSES, qxserver::Writer(), &answer, &code);
    qxserver::Disconnect();
    qxserver::Reader r(answer);
    uint32_t count = 0;
    if (!ok || !r.U32(&count)) {
        std::fprintf(stderr, "qxmachine: ps: the server did not answer\n");
        return 1;
    }
    std::printf("%7s  %s\n", "PID", "PROGRAM");
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t pid = 0;
        std::string program;
        if (!r.U32(&pid) || !r.Text(&program, 4096))
            break;
        if (pid == static_cast<uint32_t>(::getpid()))
            continue; // this command itself
        std::printf("%7u  %s\n", pid, program.c_str());
    }
    return 0;
}

int Serve(const std::string& dir, int readyFd) {
    MachineAdapterOptions adapters;
    adapters.downAtClose = true;
    UseMachineAdapters(adapters);
    std::string error;
    if (!qxhost::MachineOpenAsOwner(dir, &error)) {
        Tell(readyFd, "error: " + error);
        return 1;
    }
    const auto problems = MachineUnreadable();
    if (!problems.empty()) {
        std::string text = "machine " + dir + " cannot be served:";
        for (const std::string& p : problems)
            text += "\n  " + p;
        if (const std::string advice = UnreadableAdvice(); !advice.empty())
            text += "\n" + advice;
        Tell(readyFd, "error: " + text);
        qxhost::MachineClose();
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    qxhost::MachineLog("server",
                       "serving machine " + dir + " as process " + std::to_string(::getpid()));
    qxserver::SetEndWithLastProcess(std::getenv("QX_SERVER_BOUNDED") != nullptr);
    const bool served = qxserver::Serve(
        dir,
        [readyFd] {
            Tell(readyFd, "ready " + std::to_string(::getpid()));
            if (readyFd >= 0)
                ::close(readyFd);
        },
        &error);
    if (!served)
        Tell(readyFd, "error: " + error);
    // Every change was written to registry.reg as it was made, or refused to the program that
    // made it when the file could not take it: the end says whether the registry lost any.
    const qxhost::RegistrySaveFailures unsaved = qxhost::RegistryUnsaved();
    std::string notSaved;
    if (unsaved.refused > 0)
        notSaved = "the registry could not be saved: " + std::to_string(unsaved.refused) +
                   (unsaved.refused == 1 ? " change was" : " changes were") +
                   " refused (the first: " + unsaved.first + "); " + dir +
                   "/registry.reg holds every change that was not";
    if (!notSaved.empty())
        qxhost::MachineLog("server", notSaved);
    qxhost::MachineLog("server", served ? "stopped" : "not served: " + error);
    qxhost::MachineClose();
    int status = 0;
    if (!served) {
        status = 1;
    } else if (!notSaved.empty()) {
        std::fprintf(stderr, "qxmachine: serve: %s\n", notSaved.c_str());
        status = SERVE_REGISTRY_NOT_SAVED;
    }
    qxserver::RecordServerEnd(dir, status);
    return status;
}

bool JoinServer(const std::string& dir, const char* command) {
    qxsched::SetMode(qxsched::Mode::Live);
    std::string error;
    if (qxhost::MachineOpen(dir, &error) && qxserver::IsClient())
        return true;
    std::fprintf(stderr, "qxmachine: %s: %s\n", command,
                 error.empty() ? "the machine's server does not answer" : error.c_str());
    qxhost::MachineClose();
    return false;
}

} // namespace qxdemo
