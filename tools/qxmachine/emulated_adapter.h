// The emulated adapter a machine plugs in (the USB controller with the radio card behind it, in
// the machine's air) and the demo's default air.
#pragma once
#include "air.h"
#include "controller.h"
#include "machine/machine_log.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qxdemo {

// From now on Plug and Play makes each adapter from its settings (its ids and MAC address) as
// the controller with a radio card, attached to `air` when given. The air must outlive every
// adapter plugged in with it.
void UseEmulatedAdapters(std::shared_ptr<qxsim::Air> air);

// The controller and radio card of the adapter made last (null before the first, and again once
// it is pulled out); they live while that adapter is plugged in. A reader that uses them while
// another thread may pull the adapter out reads them under the bus's lock
// (qxusb::WithModelsHeld).
struct EmulatedParts {
    qxsim::UsbController* controller = nullptr;
    qxsim::RadioCard* card = nullptr;
};
EmulatedParts LastEmulatedAdapter();
// The air the adapters are made in (the one given to UseEmulatedAdapters last; null before).
std::shared_ptr<qxsim::Air> EmulatedAir();

// Plugs adapter `index` in (PnpPlug) and writes what its emulated controller and radio card saw
// of their firmware into the machine's log: the controller's image (bytes, vendor-request
// writes, time on the bus) and the card's download (bytes, records, time, booted or why not).
bool PlugEmulatedAdapter(int index, std::string* error);

// How a process brings its machine's adapters up and down.
struct MachineAdapterOptions {
    // The demo's default air (AddDefaultAir) where the settings describe none.
    bool demoAirWhenEmpty = false;
    // ... or, for a person at the live view, the same stations holding steady (AddSteadyAir).
    bool steadyAirWhenEmpty = false;
    // Every close takes the adapters down. A program's run leaves them running when it ends, as
    // a process ends on Windows: no teardown of the host's objects under threads that still use
    // them.
    bool downAtClose = true;
};

// From now on every open of a machine in this process brings up the adapters its settings mark
// plugged (in the air they describe; the driver loaded, the controller's and the card's
// firmware downloaded) before anything else runs, and every close takes them down (unless
// `downAtClose` is off); the machine is closed at exit. What fails is written to the machine's
// log and stderr, and the machine opens without that adapter. (One process holds a machine at a
// time until the machine server serves them all.)
void UseMachineAdapters(const MachineAdapterOptions& options = {});

// The air of the machine's settings; null (each wrong line named on stderr) when a line of it
// cannot be read.
std::shared_ptr<qxsim::Air> MachineAir();
// The same into `air`: false with every wrong [air] line in `problems`, in line order, as
// "PATH/machine.ini:N: [air] KEY: what"; `air` is then left as it was.
bool LoadMachineAir(qxsim::Air* air, std::vector<std::string>* problems);
// Everything of the open machine that cannot be read: the settings' problems, its [air] lines'
// among them, in line order, and the registry file's, as the open reported them. Empty when the
// machine can be used.
std::vector<std::string> MachineUnreadable();
// After the machine in `dir` was opened: true, with the refusal said ("qxmachine: REFUSAL:
// machine DIR has N problem(s), above", the open having named each, and what to do about a
// damaged registry), when it cannot be used.
bool RefuseUnreadable(const std::string& dir, const std::string& refusal);
// What to do about it when the registry file is the cause (naming the copy kept of it); empty
// otherwise.
std::string UnreadableAdvice();

// The machine's log lines written since `mark` (taken before with MachineLogMark), whose source
// is one of `sources`: what a program shows of what the devices and the driver reported.
std::vector<std::string> MachineLogSince(const qxhost::LogMark& mark,
                                         const std::vector<std::string>& sources);
qxhost::LogMark MachineLogMark();

// The air a new demo machine gets when its settings describe none: two base stations of two
// networks, both "any network" for the default profile. The first, on channel 6, is strong and
// quiet for the first four seconds after `startNs`, then fades and grows noisy; the second, on
// channel 11, holds steady, so the card roams to it at about eight seconds.
void AddDefaultAir(qxsim::Air& air, uint64_t startNs);
// The same two base stations, holding their levels until a person changes them (the second a
// little weaker than in the demo, so the card's link to it is good, not excellent).
void AddSteadyAir(qxsim::Air& air);

} // namespace qxdemo
