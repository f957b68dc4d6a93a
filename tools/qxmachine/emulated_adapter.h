// The emulated adapter a machine plugs in (the USB controller with the radio card behind it, in
// the machine's air) and the demo's default air.
#pragma once
#include "air.h"
#include "controller.h"

#include <cstdint>
#include <memory>

namespace qxdemo {

// From now on Plug and Play makes each adapter from its settings (its ids and MAC address) as
// the controller with a radio card, attached to `air` when given. The air must outlive every
// adapter plugged in with it.
void UseEmulatedAdapters(std::shared_ptr<qxsim::Air> air);

// The controller and radio card of the adapter made last (null before the first); they live
// while that adapter is plugged in.
struct EmulatedParts {
    qxsim::UsbController* controller = nullptr;
    qxsim::RadioCard* card = nullptr;
};
EmulatedParts LastEmulatedAdapter();

// The air a new demo machine gets when its settings describe none: two base stations of two
// networks, both "any network" for the default profile. The first, on channel 6, is strong and
// quiet for the first four seconds after `startNs`, then fades and grows noisy; the second, on
// channel 11, holds steady, so the card roams to it at about eight seconds.
void AddDefaultAir(qxsim::Air& air, uint64_t startNs);

} // namespace qxdemo
