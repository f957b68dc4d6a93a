#include <windows.h>

extern "C" __declspec(dllexport) BOOL WINAPI
    DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved) {
    return TRUE;
}
