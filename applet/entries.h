// The applet's entries as its module exports them: the Control Panel's CPlApplet, the
// installer's NetrovaConfigure and the command word of CMConfigure.
#pragma once
#include <windows.h>

LONG AppletCPlApplet(HWND window, UINT message, LPARAM parameter1, LPARAM parameter2);
DWORD AppletCMConfigure(DWORD command);
int AppletNetrovaConfigure(int count, char** arguments, const char** status);
