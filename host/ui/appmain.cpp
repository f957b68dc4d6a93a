// The program entry for programs written on the library: link the qxui_main object (not the
// library alone) so that WinMain is part of the program.
#include "qxui/app.h"

extern "C" int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine,
                              int nShowCmd) {
    return QxWinMain(hInstance, hPrevInstance, lpCmdLine, nShowCmd);
}
