// A small module for the loader's tests: state to watch across loads (initialised data and
// zeroed data), exports by name, alias and ordinal, and a DllMain that reports each call to
// the test program through the program's own export.
#include <windows.h>

#include <stdio.h>
#include <time.h>

namespace {

int g_initialised = 7;
int g_calls;

#ifndef QXT_NO_DLLMAIN
typedef void (*TraceFn)(const char* module, DWORD reason);

void Trace(DWORD reason) {
    FARPROC proc = GetProcAddress(GetModuleHandleA(NULL), "LoaderTestTrace");
    if (proc)
        reinterpret_cast<TraceFn>(reinterpret_cast<void*>(proc))(QXT_NAME, reason);
}
#endif

} // namespace

extern "C" __declspec(dllexport) int CounterNext(void) {
    return ++g_calls;
}

extern "C" __declspec(dllexport) int CounterBump(void) {
    g_initialised += 100;
    return g_initialised;
}

extern "C" __declspec(dllexport) int CounterAliasImpl(void) {
    return 42;
}

// Listed by no table of a working module: the export check must notice when a table does.
extern "C" int CounterHidden(void) {
    return 1;
}

#ifdef QXT_WITH_FILES
// The C runtime as package code uses it: Windows paths, "a+" text mode, the calendar clock.
extern "C" __declspec(dllexport) int CounterAppend(const char* path, const char* text) {
    FILE* f = fopen(path, "a+");
    if (!f)
        return -1;
    fputs(text, f);
    fclose(f);
    return 0;
}

extern "C" __declspec(dllexport) long long CounterNow(void) {
    return static_cast<long long>(time(NULL));
}
#endif

#ifndef QXT_NO_DLLMAIN
extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    Trace(reason);
#ifdef QXT_FAIL_ATTACH
    if (reason == DLL_PROCESS_ATTACH)
        return FALSE;
#endif
    return TRUE;
}
#endif
