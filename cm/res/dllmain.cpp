// The resource module's code: the application object and the module entry. Everything else
// the module offers is its resources and the OEM tables (oem_tables.cpp).
#include <windows.h>

#include <qxui.h>

namespace {

// The module's one application object: nothing of its own, it only makes the module a
// class-library module like the program that loads it.
class CResourceModuleApp : public CWinApp {};

CResourceModuleApp g_theApp;

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID) {
    if (fdwReason == DLL_PROCESS_ATTACH) {
        // The module's own resources are its dialogs' and icons'.
        QxSetInstanceHandle(hinstDLL);
        QxSetResourceHandle(hinstDLL);
    }
    return TRUE;
}
