// The identity and range checks the detailed status update runs on the components on the
// adapter's road (the driver against this program; firmware, hardware interface, USB bridge and
// boot loader against the driver and each other), and the texts a failed check leaves.
#pragma once
#include "qx_typed.h"

#include <string>

// 1 when the driver may be used; 0 when a status was set (or a read failed and was reported).
int CheckDriverIdentity();
// 1 when the USB components agree; 0 when status 9, 10 or 11 was set.
int CheckUsbRanges();
// Run only when the driver flags a mismatch: always set a status and answer 0.
int CheckFirmwareRanges();
int CheckStationFirmwareRanges();
// The detail text naming both parties (A first) and the version listing appended to the long
// status text.
void BuildCompatibilityText(int result, int partyA, int partyB);
// "Variante 1, Versión 7.86 of NAME": an identity with the name of its component, or `name`.
std::string IdentityLine(const IdentityBuffer& id, const char* name = nullptr);
