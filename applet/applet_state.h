// What the applet keeps between the calls of one entry and the dialogs it opens: the owner of
// its dialogs and message boxes, the registry-rights and restart flags, and the last command
// word. Only the entry's user-interface thread touches it.
#pragma once
#include <windows.h>

HWND AppletParentWindow();
void SetAppletParentWindow(HWND window);
// The user may not change the selected adapter's driver key (set by the rights probe).
bool AppletNoRights();
void SetAppletNoRights(bool noRights);
// The NT adapter page changed the card's resources: the computer must restart.
bool AppletRestartNeeded();
void SetAppletRestartNeeded(bool needed);
// The last command word's command (masked 0xFF00) and argument (low byte).
DWORD AppletCommand();
DWORD AppletArgument();
void SetAppletCommandWord(DWORD word);
