#include <windows.h>

#include "instance.h"

extern "C" __declspec(dllexport) BOOL WINAPI
    DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved) {
    if (fdwReason == DLL_PROCESS_ATTACH)
        SetAppletInstance(hinstDLL);
    else if (fdwReason == DLL_PROCESS_DETACH)
        SetAppletInstance(nullptr);
    return TRUE;
}
