#include <windows.h>

#include "uil.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved) {
    // A program that lets the library go while it still holds a channel context (a refused
    // connect keeps one until the next connect) must not leave it, or the driver's connection
    // it may hold, behind.
    if (fdwReason == DLL_PROCESS_DETACH && UilGlobalContext() != nullptr)
        UilGlobalDisconnect();
    return TRUE;
}
