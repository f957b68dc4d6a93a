// Where the applet's top-level windows (the profile dialog, the wizard) go on the desktop.
#pragma once
#include <windows.h>

// Moves a top-level window to (x, y), or centres it on the desktop when it would pass any of the
// desktop's edges there (a negative position counts as passing: a position from a larger
// screen). KeepInsideDesktop does that at the window's own position.
void PlaceInsideDesktop(HWND window, LONG x, LONG y);
void KeepInsideDesktop(HWND window);
