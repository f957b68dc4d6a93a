// Module loader: LoadLibraryA, GetProcAddress, FreeLibrary over the platform's dynamic loader.
#include <windows.h>

extern "C" HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) { return nullptr; }
