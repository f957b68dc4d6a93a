// A program of the machine for the server's tests: it opens the machine named by QX_MACHINE,
// loads the configuration library as the package's programs do and reaches the driver through
// it.
//   qxlab hold     connect, print the signal, and keep the connection (polling each second)
//   qxlab try      connect once; print what the driver answered; 0 when connected
//   qxlab take N   try each quarter second for N seconds of real time; 0 once connected
//   qxlab family   (a machine on one clock) start two children, step on the machine's clock
//                  beside them, then let them go through a named event and wait for their end;
//                  every process prints its steps with the machine's time
// Each line it prints is flushed at once: the test reads it while the program runs.
#include <windows.h>

#include "machine/machine.h"
#include "qx_settings.h"
#include "qx_status.h"
#include "qx_typed.h"
#include "server/client.h"

#include <sched/sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using ConnectFn = int(WINAPI*)();
using QualityFn = int(WINAPI*)(CommunicationsQualityBuffer*);

// GetProcAddress's answer as the function it is, through the generic function type.
template <typename Fn> Fn Proc(HMODULE module, LPCSTR name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

ConnectFn g_connect, g_disconnect;
QualityFn g_quality;

int Connect() {
    const int result = g_connect();
    std::printf("connect %d\n", result);
    if (result == QX_SUCCESS) {
        CommunicationsQualityBuffer q{};
        q.TS.Type = CommunicationsQualityBufferType;
        q.TS.Size = sizeof q;
        const int got = g_quality(&q);
        std::printf("signal %d dBm (%d)\n", got == QX_SUCCESS ? q.Signal : 0, got);
    }
    std::fflush(stdout);
    return result;
}

// A step of the family on the machine's clock, printed with its time.
void Step(const std::string& who, const std::string& what) {
    std::printf("%8.3f ms  %s: %s\n", static_cast<double>(qxsched::NowNs()) / 1e6, who.c_str(),
                what.c_str());
    std::fflush(stdout);
}

int Child(int n) {
    const std::string who = "child " + std::to_string(n);
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "Lab Family Go");
    Step(who, GetLastError() == ERROR_ALREADY_EXISTS ? "started; the event is the parent's"
                                                     : "started; no event");
    for (int i = 1; i <= 3; ++i) {
        Sleep(30 * n);
        Step(who, "step " + std::to_string(i));
    }
    const DWORD waited = WaitForSingleObject(go, INFINITE);
    Sleep(1); // a step on from the moment it was let go
    Step(who, waited == WAIT_OBJECT_0 ? "let go" : "wait failed");
    CloseHandle(go);
    // Its end, told through the machine (the parent waits for it on the machine's clock).
    HANDLE done =
        CreateEventA(nullptr, TRUE, FALSE, ("Lab Family Done " + std::to_string(n)).c_str());
    SetEvent(done);
    CloseHandle(done);
    return waited == WAIT_OBJECT_0 ? 0 : 1;
}

int Family(const char* self) {
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "Lab Family Go");
    if (go == nullptr)
        return 20;
    pid_t children[2] = {};
    HANDLE done[2] = {};
    for (int n = 1; n <= 2; ++n) {
        done[n - 1] =
            CreateEventA(nullptr, TRUE, FALSE, ("Lab Family Done " + std::to_string(n)).c_str());
        std::fflush(stdout);
        children[n - 1] = fork();
        if (children[n - 1] == 0) {
            const std::string arg = std::to_string(n);
            execl(self, self, "child", arg.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (!qxserver::AdmitChild(static_cast<uint32_t>(children[n - 1])))
            return 21;
    }
    Step("parent", "started two children");
    for (int i = 1; i <= 3; ++i) {
        Sleep(50);
        Step("parent", "step " + std::to_string(i));
    }
    SetEvent(go);
    Step("parent", "let them go");
    int failed = 0;
    for (int n = 0; n < 2; ++n) {
        // On the machine's clock, so that the children run meanwhile; then the process's end.
        failed += WaitForSingleObject(done[n], INFINITE) == WAIT_OBJECT_0 ? 0 : 1;
        CloseHandle(done[n]);
        int status = 0;
        waitpid(children[n], &status, 0);
        failed += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    }
    Sleep(1); // a step on from the children's end
    Step("parent", failed ? "a child failed" : "both children ended");
    CloseHandle(go);
    return failed;
}

} // namespace

int main(int argc, char** argv) {
    std::string error;
    if (!qxhost::MachineOpen(qxhost::MachineDefaultDir(), &error)) {
        std::fprintf(stderr, "qxlab: %s\n", error.c_str());
        return 10;
    }
    if (!qxserver::IsClient()) {
        std::fprintf(stderr, "qxlab: the machine has no server\n");
        return 11;
    }
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "family")
        return Family(argv[0]);
    if (first == "child" && argc > 2)
        return Child(std::atoi(argv[2]));
    HMODULE library = LoadLibraryA(QX_LIBRARY_FILE);
    if (library == nullptr)
        return 12;
    g_connect = Proc<ConnectFn>(library, "QXConnect");
    g_disconnect = Proc<ConnectFn>(library, "QXDisconnect");
    g_quality = Proc<QualityFn>(library, "QXCommunicationsQualityGet");
    if (!g_connect || !g_disconnect || !g_quality)
        return 13;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "hold") {
        if (Connect() != QX_SUCCESS)
            return 1;
        for (;;) { // until killed: a holder polls, as the tools do
            Sleep(1000);
            CommunicationsQualityBuffer q{};
            q.TS.Type = CommunicationsQualityBufferType;
            q.TS.Size = sizeof q;
            g_quality(&q);
        }
    }
    if (mode == "try") {
        const int result = Connect();
        if (result == QX_SUCCESS)
            g_disconnect();
        return result == QX_SUCCESS ? 0 : 1;
    }
    if (mode == "take" && argc > 2) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
        while (std::chrono::steady_clock::now() < deadline) {
            if (g_connect() == QX_SUCCESS) {
                g_disconnect();
                return Connect() == QX_SUCCESS && g_disconnect() == QX_SUCCESS ? 0 : 1;
            }
            Sleep(250);
        }
        return 1;
    }
    return 2;
}
