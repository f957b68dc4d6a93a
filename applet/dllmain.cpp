// The applet module's exports.
#include <windows.h>

#include "entries.h"
#include "instance.h"
#include "resources.h"

// Exports the module's entry points, each passing its arguments straight to its Applet
// counterpart. DllMain stores the module handle on load and, on unload, frees the resource module
// before clearing that handle.
extern "C" __declspec(dllexport) BOOL WINAPI
    DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved) {
    (void)lpvReserved;
    if (fdwReason == DLL_PROCESS_ATTACH) {
        SetAppletInstance(hinstDLL);
    } else if (fdwReason == DLL_PROCESS_DETACH) {
        FreeResourceModule();
        SetAppletInstance(nullptr);
    }
    // FALSE on attach would make the load fail; thread notifications fall through to here with
    // nothing done.
    return TRUE;
}

extern "C" __declspec(dllexport) LONG APIENTRY
    CPlApplet(HWND hwndCpl, UINT msg, LPARAM lParam1, LPARAM lParam2) {
    return AppletCPlApplet(hwndCpl, msg, lParam1, lParam2);
}

extern "C" __declspec(dllexport) int __cdecl NetrovaConfigure(int count, char** arguments,
                                                              const char** status) {
    return AppletNetrovaConfigure(count, arguments, status);
}

extern "C" __declspec(dllexport) DWORD __cdecl CMConfigure(DWORD command) {
    return AppletCMConfigure(command);
}
