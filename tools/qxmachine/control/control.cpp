// The machine's Control Panel, as Windows' own program: "control.exe APPLET.CPL" loads the
// applet from the system folder and drives it as the Control Panel does when a person opens
// it: initialise, count, the information of each applet, a double click on the first, stop
// and exit. Its exit code: 0 when the applet was opened, 1 when it could not be loaded or
// refused to load, 2 without an applet name.
#include <windows.h>

#include <cpl.h>
#include <stdio.h>
#include <string.h>

extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)show;
    char name[MAX_PATH] = "";
    if (commandLine == nullptr || sscanf(commandLine, " %259s", name) != 1)
        return 2;
    // By full path from the system folder only; a name with a folder in it is not an applet.
    char folder[MAX_PATH] = "";
    const UINT n = GetSystemDirectoryA(folder, sizeof(folder));
    if (n == 0 || n >= sizeof(folder) || strchr(name, '\\') != nullptr ||
        strchr(name, '/') != nullptr)
        return 1;
    char path[2 * MAX_PATH];
    snprintf(path, sizeof(path), "%s\\%s", folder, name);
    HMODULE applet = LoadLibraryA(path);
    if (applet == nullptr) {
        printf("control: %s cannot be loaded\n", name);
        return 1;
    }
    APPLET_PROC proc = reinterpret_cast<APPLET_PROC>(
        reinterpret_cast<void (*)()>(GetProcAddress(applet, "CPlApplet")));
    HWND window = CreateWindowExA(0, "STATIC", "Control Panel", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                  nullptr, nullptr, nullptr);
    int code = 1;
    if (proc != nullptr && proc(window, CPL_INIT, 0, 0) != 0) {
        const LONG count = proc(window, CPL_GETCOUNT, 0, 0);
        for (LONG i = 0; i < count; ++i) {
            CPLINFO info{};
            proc(window, CPL_INQUIRE, i, reinterpret_cast<LPARAM>(&info));
            NEWCPLINFOA newInfo{};
            proc(window, CPL_NEWINQUIRE, i, reinterpret_cast<LPARAM>(&newInfo));
            printf("control: applet %ld \"%s\": %s\n", static_cast<long>(i), newInfo.szName,
                   newInfo.szInfo);
        }
        if (count > 0) {
            CPLINFO info{};
            proc(window, CPL_INQUIRE, 0, reinterpret_cast<LPARAM>(&info));
            proc(window, CPL_DBLCLK, 0, info.lData);
            code = 0;
        }
        for (LONG i = 0; i < count; ++i)
            proc(window, CPL_STOP, i, 0);
        proc(window, CPL_EXIT, 0, 0);
    } else {
        printf("control: %s does not load here\n", name);
    }
    if (window != nullptr)
        DestroyWindow(window);
    FreeLibrary(applet);
    return code;
}
