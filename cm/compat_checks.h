// The identity and range checks the detailed status update runs on the components on the
// adapter's road (the driver against this program; firmware, hardware interface, USB bridge and
// boot loader against the driver and each other), and the texts a failed check leaves.
#pragma once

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
