// A stand-in for the Control Panel applet of this build, for the library's tests until the
// real applet is built: CMConfigure answers each command word as the test set it in the
// registry and keeps the command words it was given, so that a test sees what the library
// asked across the module boundary. Built a second time without CMConfigure: an applet file
// that loads but has no command export.
#include <stdio.h>
#include <string.h>
#include <windows.h>

namespace {

constexpr char KEY[] = "Software\\QxTest\\Applet";

// Written at load and at unload: the library must free the applet after each command.
int g_loads = 0;

DWORD ReadDword(HKEY key, const char* name, DWORD fallback) {
    DWORD value = fallback, size = sizeof(value), type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return fallback;
    return value;
}

void Count(const char* name) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    DWORD value = ReadDword(key, name, 0) + 1;
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        ++g_loads;
        Count("Loads");
    } else if (reason == DLL_PROCESS_DETACH) {
        Count("Unloads");
    }
    return TRUE;
}

#ifndef QXT_APPLET_WITHOUT_CONFIGURE
// Answer: value "Answer" + the command word in four hex digits, else "Answer" alone, else 0.
// The command words given are appended to "Commands" as "0700 ".
extern "C" __declspec(dllexport) DWORD __cdecl CMConfigure(DWORD command) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return 0x8000;
    char name[16];
    snprintf(name, sizeof(name), "Answer%04X", static_cast<unsigned>(command & 0xFFFF));
    DWORD answer = ReadDword(key, name, ReadDword(key, "Answer", 0));
    char commands[512] = "";
    DWORD size = sizeof(commands) - 8, type = 0;
    if (RegQueryValueExA(key, "Commands", nullptr, &type, reinterpret_cast<BYTE*>(commands),
                         &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        commands[0] = '\0';
    commands[sizeof(commands) - 8] = '\0';
    size_t used = strlen(commands);
    snprintf(commands + used, sizeof(commands) - used, "%04X ",
             static_cast<unsigned>(command & 0xFFFF));
    RegSetValueExA(key, "Commands", 0, REG_SZ, reinterpret_cast<const BYTE*>(commands),
                   static_cast<DWORD>(strlen(commands) + 1));
    RegCloseKey(key);
    return answer;
}
#else
// The Control Panel's entry alone, which answers nothing.
extern "C" __declspec(dllexport) LONG WINAPI CPlApplet(HWND, UINT, LPARAM, LPARAM) {
    return 0;
}
#endif
