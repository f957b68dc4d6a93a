// The wireless configuration service of Windows XP ("WZCSVC"): whether it runs, starting it
// (automatic from then on) and stopping it (disabled from then on). While it runs, Windows
// configures the adapter, and the configuration dialog is the Windows wireless properties of
// the adapter's connection rather than the applet.
#pragma once
#include <windows.h>

// Commands and states of the zero-configuration exports.
#define ZC_COMMAND_START 2 // the service runs / start it
#define ZC_COMMAND_STOP 3  // the service does not run / stop it

extern "C" {
// Windows XP only. *Val = ZC_COMMAND_START while the service runs, else ZC_COMMAND_STOP (also
// when it cannot be reached).
__declspec(dllexport) int WINAPI QXZeroConfigStatusGet(int* Val);
// Windows XP only. Starting first writes the default profile and makes it active.
__declspec(dllexport) int WINAPI QXZeroConfigStatusSet(int Val);
}

// The service's current state (SERVICE_RUNNING, ...), 0 when it cannot be opened or queried.
DWORD ZeroConfigServiceState();
// Sets the start type to automatic and starts the service; true when the start succeeded.
bool ZeroConfigServiceStart();
// Stops the service and sets its start type to disabled; the state the stop reported, 0 when it
// failed.
DWORD ZeroConfigServiceStop();

// Opens the Windows wireless properties of the adapter whose IP Helper description begins with
// the adapter's vendor description. QX_DATA_NOT_AVAILABLE when there is no such adapter.
int QXOpenXpCplGet();

// The shell path of the wireless properties, before "::" and the adapter's GUID text.
#define WZC_PROPERTIES_PATH                                                                        \
    "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{21EC2020-3AEA-1069-A2DD-08002B30309D}\\"         \
    "::{7007ACC7-3202-11D1-AAD2-00805FC1270E}\\"
#define WZC_PROPERTIES_VERB "wzcproperties"
