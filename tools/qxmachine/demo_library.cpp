// The demo's look at the package from a program's side: the configuration library that Plug and
// Play put into the system folder, loaded the way the Client Manager loads it, asked which
// Windows it runs on; and the adapters searched for where Plug and Play leaves them.
#include "demo.h"

#include <windows.h>

#include "adapters.h"
#include "os.h"
#include "qx_settings.h"

#include <cstdio>

namespace {

int ShowAdapter(const char* path, const char* name, int busKind) {
    const char* bus = busKind == ADAPTER_BUS_USB   ? "USB"
                      : busKind == ADAPTER_BUS_PCI ? "PCI"
                                                   : "PC Card";
    std::printf("   adapter (%s) \"%s\", driver key HKEY_LOCAL_MACHINE\\%s\n", bus, name, path);
    return 1;
}

} // namespace

namespace qxdemo {

HMODULE LoadInstalledLibrary() {
    HMODULE library = LoadLibraryA(QX_LIBRARY_FILE);
    if (library == nullptr) {
        std::fprintf(stderr, "qxmachine: LoadLibraryA(%s) failed, error %lu\n", QX_LIBRARY_FILE,
                     static_cast<unsigned long>(GetLastError()));
        return nullptr;
    }
    using OSTypeGet = int(WINAPI*)(int*);
    using OSTypeNameGet = int(WINAPI*)(char*, unsigned*);
    auto typeGet = reinterpret_cast<OSTypeGet>(
        reinterpret_cast<void*>(GetProcAddress(library, "QXOSTypeGet")));
    auto nameGet = reinterpret_cast<OSTypeNameGet>(
        reinterpret_cast<void*>(GetProcAddress(library, "QXOSTypeNameGet")));
    int os = 0;
    char text[128] = "";
    unsigned size = sizeof text;
    if (typeGet == nullptr || nameGet == nullptr || typeGet(&os) != 0 ||
        nameGet(text, &size) != 0) {
        std::fprintf(stderr, "qxmachine: the library does not tell its OS type\n");
        FreeLibrary(library);
        return nullptr;
    }
    std::printf("   %s, loaded from the system folder, says: OS type %d, \"%s\"\n", QX_LIBRARY_FILE,
                os, text);
    return library;
}

int ShowAdapters() {
    int found = EnumAdapters(ShowAdapter, AdapterSearchList(ModuleOSType()), QX_PRODUCT_CODE);
    std::printf("   %d adapter(s) found\n", found);
    return found;
}

} // namespace qxdemo
