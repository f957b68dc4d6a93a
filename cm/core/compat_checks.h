// The identity and range checks the detailed status update runs on the components on the
// adapter's road (the driver against this program; firmware, hardware interface, USB bridge and
// boot loader against the driver and each other), and the texts a failed check leaves.
#pragma once
#include "qx_typed.h"

#include <string>

// What a check found: `passed` when the components agree. Otherwise the status the check sets
// with its icon level, the range check's result (0: none, the record keeps its last one), the
// parties of its compatibility text (0: no text) and whether the detail text is 2590 first and
// all connections end; NO_CHECK_STATUS when a library read failed, which ReportApiResult has
// already shown.
inline constexpr int NO_CHECK_STATUS = -1;
struct CompatCheck {
    bool passed = false;
    int status = NO_CHECK_STATUS;
    int icon = 0;
    int result = 0;
    int partyA = 0, partyB = 0;
    bool unknownDetail = false;
    bool disconnect = false;
};

// The driver's identity (kept in the card status record) and its range against this program.
CompatCheck CheckDriverIdentity();
// The USB bridge and boot loader against the driver and each other.
CompatCheck CheckUsbRanges();
// Run only when the driver flags a mismatch: they never pass.
CompatCheck CheckFirmwareRanges();
CompatCheck CheckStationFirmwareRanges();
// The detail text naming both parties (A first) and the version listing appended to the long
// status text.
void BuildCompatibilityText(int result, int partyA, int partyB);
// "Variante 1, Versión 7.86 of NAME": an identity with the name of its component, or `name`.
std::string IdentityLine(const IdentityBuffer& id, const char* name = nullptr);
