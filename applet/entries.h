// The applet's entries as its module exports them: the Control Panel's CPlApplet, the
// installer's NetrovaConfigure and the command word of CMConfigure.
#pragma once
#include <windows.h>

LONG AppletCPlApplet(HWND window, UINT message, LPARAM parameter1, LPARAM parameter2);
DWORD AppletCMConfigure(DWORD command);
int AppletNetrovaConfigure(int count, char** arguments, const char** status);

// The Control Panel's name and information texts of a build: the PC Card's in the PC Card build
// (component 48), the USB adapter's in the USB builds (component 51).
struct ControlPanelTexts {
    const char* name;
    const char* info;
};
ControlPanelTexts ControlPanelTextsOf(int componentId);
