// Plugging an adapter into a running machine: the request the server serves (the devices are
// its) and the tool's side, which then finishes the installation in its own process.
#include "plug_served.h"

#include "server_commands.h"

#include "emulated_adapter.h"

#include "machine/machine.h"
#include "pnp/pnp.h"
#include "qx_settings.h"
#include "sched/sched.h"
#include "server/client.h"
#include "server/server.h"

#include <cstdio>

namespace qxdemo {

namespace {

constexpr size_t REASON_MAX = 4096;

// In the server: the adapter comes up in the machine's air, then the settings say plugged.
bool ServePlug(qxserver::Peer&, qxserver::Reader& in, qxserver::Writer& out) {
    uint32_t index = 0;
    if (!in.U32(&index) || index != 1)
        return false;
    std::string error;
    bool up = false;
    if (qxhost::PnpAdapter(1).plugged) {
        error = "adapter 1 is plugged in already";
    } else if (std::shared_ptr<qxsim::Air> air = EmulatedAir() ? EmulatedAir() : MachineAir()) {
        if (!EmulatedAir())
            UseEmulatedAdapters(air);
        up = PlugEmulatedAdapter(1, &error) && qxhost::PnpSetPluggedSetting(1, true, &error);
    } else {
        error = "the machine's air cannot be read";
    }
    out.U32(up ? 0 : 1).Text(error.substr(0, REASON_MAX));
    return true;
}

[[maybe_unused]] const bool g_served =
    (qxserver::AddHandler(qxserver::KIND_MACHINE_PLUG, ServePlug), true);

} // namespace

int PlugServed(const std::string& dir) {
    // The co-installer waits for a window of another process on the clock they share: real time.
    if (!JoinServer(dir, "plug"))
        return 1;
    std::string answer;
    uint32_t code = 0;
    uint32_t status = 1;
    std::string reason;
    qxserver::Reader r{std::string_view()};
    const bool asked =
        qxserver::Call(qxserver::KIND_MACHINE_PLUG, qxserver::Writer().U32(1), &answer, &code);
    r = qxserver::Reader(answer);
    if (!asked || !r.U32(&status) || !r.Text(&reason, REASON_MAX) || status != 0) {
        std::fprintf(stderr, "qxmachine: plug: %s\n",
                     reason.empty() ? "the machine's server did not plug the adapter in"
                                    : reason.c_str());
        qxhost::MachineClose();
        return 1;
    }
    std::printf("adapter 1 plugged into the running machine (machine.ini: plugged = 1)\n");
    std::fflush(stdout);
    // A device new to the machine: the new-device wizard's last page, where the co-installer
    // starts the applet and waits for its profile window.
    if (qxhost::PnpFinishInstall(1))
        std::printf("a new device: setup finished its installation with the co-installer %s\n",
                    QX_COINSTALLER_FILE);
    qxhost::MachineClose();
    return 0;
}

} // namespace qxdemo
