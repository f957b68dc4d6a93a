// Device setup from the package's setup information file, as each Windows' setup does it: the
// device's keys written from the sections that Windows reads; on 2000/XP the co-installer
// registered and called with the install codes in setup's order, finish-install at the end of
// the new-device wizard, and the removal call before the keys go. Used by Plug and Play
// (pnp.cpp).
#pragma once
#include "inf.h"

#include <string>

namespace qxhost {

// The package's setup information file "<driver>.inf" in `packageDir`, planned for the build's
// hardware id as `system` reads it. *found is false (and the answer true) when the package has
// none; false with a message when it is there but cannot be used.
bool SetupReadPackageInf(const std::string& packageDir, InfSystem system, InfDevicePlan* plan,
                         bool* found, std::string* error);

// Adapter N's keys from the plan, in its Windows' layout (files are copied by the caller):
// 2000/XP the enumeration, driver and service keys, with the co-installers called for
// DIF_INSTALLINTERFACES and DIF_INSTALLDEVICE and a new device marked for the new-device
// wizard's finish-install; 95/98/Me the enumeration and network class keys; NT 4 the card's
// service, its Parameters and its network card entry. False with a message when a write fails
// or a co-installer cannot be loaded or refuses.
bool SetupInstallAdapter(const InfDevicePlan& plan, int index, std::string* error);

// DIF_REMOVE to the device's co-installers while its keys are still there.
void SetupRemoveAdapter(int index);

} // namespace qxhost
