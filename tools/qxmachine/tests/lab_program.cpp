// A program of the machine for the server's tests: it opens the machine named by QX_MACHINE,
// loads the configuration library as the package's programs do and reaches the driver through
// it.
//   qxlab hold     connect, print the signal, and keep the connection (polling each second)
//   qxlab try      connect once; print what the driver answered; 0 when connected
//   qxlab take N   try each quarter second for N seconds of real time; 0 once connected
// Each line it prints is flushed at once: the test reads it while the program runs.
#include <windows.h>

#include "machine/machine.h"
#include "qx_settings.h"
#include "qx_status.h"
#include "qx_typed.h"
#include "server/client.h"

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
