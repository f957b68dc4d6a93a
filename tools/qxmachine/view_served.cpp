// `qxmachine view` on a running machine (view_served.h).
#include "view_served.h"

#include "server_commands.h"

#include "remote_view.h"
#include "view_server.h"

#include "machine/machine.h"
#include "sched/sched.h"
#include "server/client.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace qxdemo {

int ViewServed(const std::string& dir, int port, int seconds) {
    // The view and the programs it shows share the machine's clock: real time.
    if (!JoinServer(dir, "view"))
        return 1;
    // Both live for the process: the server's threads may still look when main returns.
    auto* view = new qxview::RemoteMachineView();
    auto* server = new qxview::ViewServer(*view);
    std::string error;
    if (!server->Start(port, &error)) {
        std::fprintf(stderr, "qxmachine: the live view cannot listen: %s\n", error.c_str());
        return 1;
    }
    std::printf("== the live view of running machine %s (its server is process %u): every "
                "program's windows and the tray\n",
                dir.c_str(), static_cast<unsigned>(qxserver::ServerPid()));
    std::printf("the live view of the machine: http://127.0.0.1:%d/\n", server->Port());
    std::fflush(stdout);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (seconds > 0 && std::chrono::steady_clock::now() >= until)
            break;
        std::string answer;
        uint32_t code = 0;
        if (!qxserver::Call(qxserver::KIND_PING, qxserver::Writer(), &answer, &code) &&
            code == qxserver::SERVER_ENDED) {
            std::fprintf(stderr, "qxmachine: view: the machine's server ended\n");
            server->Stop();
            return 1;
        }
    }
    server->Stop();
    qxhost::MachineClose();
    return 0;
}

} // namespace qxdemo
