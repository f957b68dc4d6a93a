// The Control Panel applet of the library's own build, loaded for one command of its
// CMConfigure export: the configuration dialog and the adapter count.
#pragma once
#include <windows.h>

// Command words and the failure bit of CMConfigure.
#define CM_COMMAND_DIALOG 0x0100
#define CM_COMMAND_NO_OF_ADAPTERS 0x0700
#define CM_ERROR 0x8000

// The applet's command export (caller-cleans).
typedef DWORD(__cdecl* CMConfigureFn)(DWORD command);

extern "C" {
// *Val = the number of adapters the applet found with a driver connection.
__declspec(dllexport) int WINAPI QXCfgNoOfAdaptersGet(int* Val);
// Opens the configuration dialog (or, while Windows configures the adapter, the Windows
// wireless properties) and returns when it closes.
__declspec(dllexport) int WINAPI QXCfgDialogGet();
}

// Loads the applet from the system folder, calls CMConfigure(command) and frees the applet;
// its answer, or CM_ERROR when the applet or its export cannot be reached.
DWORD CplFunction(DWORD command);

// The applet's file name: the library's own name with 'N' as its second letter, and ".CPL".
// False when it does not fit in `size`.
bool AppletFileName(char* name, size_t size);
