// The applet's own module, as its entry point was given it: the owner of the window classes it
// registers. Until the entry point ran (in tests that link the applet's code), the program's.
#pragma once
#include <windows.h>

HINSTANCE AppletInstance();
void SetAppletInstance(HINSTANCE instance);
