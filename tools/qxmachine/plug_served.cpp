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

#include <windows.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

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
    const bool asked = qxserver::Call(kind, qxserver::Writer().U32(1), &answer, &code);
    qxserver::Reader r(answer);
    if (!asked || !r.U32(status) || !r.Text(reason, REASON_MAX)) {
        *status = 1;
        reason->clear();
    }
    return true;
}

// The applet's profile dialog, the window the co-installer waits for.
const char PROFILE_WINDOW[] = "Add/Edit Configuration Profile";

// While the new device's installation is finished on the machine: once the applet's profile
// window shows, says what setup waits for and how to close it (the window is another
// process's, on the machine's desktop, which only a view shows).
class ProfileWindowWatch {
public:
    explicit ProfileWindowWatch(const std::string& dir)
        : thread_([this, dir] {
              while (!done_.load()) {
                  if (HWND window = FindWindowA(nullptr, PROFILE_WINDOW)) {
                      Say(dir, window);
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          }) {}
    ~ProfileWindowWatch() {
        done_.store(true);
        thread_.join();
    }

private:
    static void Say(const std::string& dir, HWND window) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        std::printf("setup waits until the applet's profile window \"%s\" (process %lu) is "
                    "closed: answer it in the live view (qxmachine --machine %s view), or end "
                    "process %lu\n",
                    PROFILE_WINDOW, static_cast<unsigned long>(pid), dir.c_str(),
                    static_cast<unsigned long>(pid));
        std::fflush(stdout);
    }

    std::atomic<bool> done_{false};
    std::thread thread_;
};

// What a person's Ctrl+C (or a SIGTERM) during the wait tells: the wait ends, the adapter stays.
char g_endedSaying[2][256];

void OnEndedWaiting(int signal) {
    const char* text = g_endedSaying[signal == SIGINT ? 0 : 1];
    (void)!::write(2, text, std::strlen(text));
    _exit(1);
}

class EndedWhileWaiting {
public:
    EndedWhileWaiting() {
        const char* names[2] = {"SIGINT", "SIGTERM"};
        for (int i = 0; i < 2; ++i)
            std::snprintf(g_endedSaying[i], sizeof g_endedSaying[i],
                          "qxmachine: plug: ended by %s while setup waited for the applet's "
                          "profile window; the adapter stays plugged in (machine.ini: plugged = "
                          "1)\n",
                          names[i]);
        struct sigaction sa {};
        sa.sa_handler = OnEndedWaiting;
        ::sigaction(SIGINT, &sa, &interrupt_);
        ::sigaction(SIGTERM, &sa, &terminate_);
    }
    ~EndedWhileWaiting() {
        ::sigaction(SIGINT, &interrupt_, nullptr);
        ::sigaction(SIGTERM, &terminate_, nullptr);
    }

private:
    struct sigaction interrupt_ {};
    struct sigaction terminate_ {};
};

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
    bool finished = false;
    {
        EndedWhileWaiting ended;
        ProfileWindowWatch watch(dir);
        finished = qxhost::PnpFinishInstall(1);
    }
    if (finished)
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
