// Plugging an adapter into a running machine and pulling it out: the requests the server serves
// (the devices are its) and the tool's side, which after a plug finishes the installation in its
// own process.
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
#include <string>

namespace qxdemo {

namespace {

constexpr size_t REASON_MAX = 4096;

// The answers of an unplug.
constexpr uint32_t PULLED_OUT = 0;
constexpr uint32_t NOT_PLUGGED_IN = 2;

// One change of the machine's devices at a time, whoever asks.
qxsched::Mutex& DevicesLock() {
    static auto* lock = new qxsched::Mutex("machine devices");
    return *lock;
}

// In the server: the adapter comes up in the machine's air, then the settings say plugged.
bool ServePlug(qxserver::Peer&, qxserver::Reader& in, qxserver::Writer& out) {
    uint32_t index = 0;
    if (!in.U32(&index) || index != 1)
        return false;
    std::lock_guard<qxsched::Mutex> changing(DevicesLock());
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

// In the server: the adapter is pulled out of the running machine, as a person pulls it out of
// a running Windows (a surprise removal), then the settings say unplugged.
bool ServeUnplug(qxserver::Peer&, qxserver::Reader& in, qxserver::Writer& out) {
    uint32_t index = 0;
    if (!in.U32(&index) || index != 1 || !in.AtEnd())
        return false;
    std::lock_guard<qxsched::Mutex> changing(DevicesLock());
    std::string error;
    uint32_t status = PULLED_OUT;
    if (!qxhost::PnpIsPlugged(1) && !qxhost::PnpAdapter(1).plugged) {
        status = NOT_PLUGGED_IN;
    } else {
        qxhost::PnpSurpriseRemove(1);
        if (!qxhost::PnpSetPluggedSetting(1, false, &error))
            status = 1;
    }
    out.U32(status).Text(error.substr(0, REASON_MAX));
    return true;
}

[[maybe_unused]] const bool g_served =
    (qxserver::AddHandler(qxserver::KIND_MACHINE_PLUG, ServePlug),
     qxserver::AddHandler(qxserver::KIND_MACHINE_UNPLUG, ServeUnplug), true);

// Asks the running machine in `dir` to plug adapter 1 in or pull it out: false (the reason on
// stderr) when its server does not take this process; else its answer's status (1 with no
// reason when there is none) and reason.
bool AskServer(const std::string& dir, const char* command, uint16_t kind, uint32_t* status,
               std::string* reason) {
    if (!JoinServer(dir, command))
        return false;
    std::string answer;
    uint32_t code = 0;
    qxserver::Reader r{std::string_view()};
    const bool asked = qxserver::Call(kind, qxserver::Writer().U32(1), &answer, &code);
    r = qxserver::Reader(answer);
    if (!asked || !r.U32(status) || !r.Text(reason, REASON_MAX)) {
        *status = 1;
        reason->clear();
    }
    return true;
}

} // namespace

int PlugServed(const std::string& dir) {
    // The co-installer waits for a window of another process on the clock they share: real time.
    std::string reason;
    uint32_t status = 1;
    if (!AskServer(dir, "plug", qxserver::KIND_MACHINE_PLUG, &status, &reason))
        return 1;
    if (status != 0) {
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

int UnplugServed(const std::string& dir) {
    std::string reason;
    uint32_t status = 1;
    if (!AskServer(dir, "unplug", qxserver::KIND_MACHINE_UNPLUG, &status, &reason))
        return 1;
    qxhost::MachineClose();
    if (status == NOT_PLUGGED_IN) {
        std::printf("adapter 1 is not plugged in; nothing to pull out\n");
        return 0;
    }
    if (status != PULLED_OUT) {
        std::fprintf(stderr, "qxmachine: unplug: %s\n",
                     reason.empty() ? "the machine's server did not pull the adapter out"
                                    : reason.c_str());
        return 1;
    }
    std::printf("adapter 1 pulled out of the running machine (machine.ini: plugged = 0)\n");
    return 0;
}

} // namespace qxdemo
