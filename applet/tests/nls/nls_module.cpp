// A resource module of the applet in another language, for the version check's tests: nothing
// but its resources.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
