// Module loading as the package relies on it (the Client Manager loads the library, the resource
// module and the applet by name): one table for our host (CTest) and for Wine, over the counting
// test module (tests/modules/counter.cpp), which reports each DllMain call through this
// program's own export.
#include <windows.h>

#include <string>
#include <vector>

#include "package_support.h"
#include "qxcheck.h"

namespace {

using Strings = std::vector<std::string>;
typedef int (*IntFn)(void);

Strings& DllMainCalls() {
    static Strings calls;
    return calls;
}

int Call(HMODULE h, LPCSTR name) {
    FARPROC proc = GetProcAddress(h, name);
    CHECK(proc != nullptr) << (IS_INTRESOURCE(name) ? "ordinal" : name);
    return proc ? reinterpret_cast<IntFn>(reinterpret_cast<void*>(proc))() : -1;
}

struct CountModule {
    void SetUp() {
        DllMainCalls().clear();
        REQUIRE(qxwine::InstallTestModule("QxtCount.dll"));
    }
    void TearDown() {}
};

} // namespace

// The test module's DllMain finds this through GetProcAddress(GetModuleHandleA(NULL), ...).
extern "C" __declspec(dllexport) void LoaderTestTrace(const char* module, DWORD reason) {
    const char* what = reason == DLL_PROCESS_ATTACH   ? "attach"
                       : reason == DLL_PROCESS_DETACH ? "detach"
                                                      : "other";
    DllMainCalls().push_back(std::string(module) + ":" + what);
}

QXCASE_F(loader, CountModule, LoadCountsAttachOnceAndDetachAtTheLastFree) {
    HMODULE a = LoadLibraryA("QXTCOUNT.DLL");
    HMODULE b = LoadLibraryA("qxtcount");
    HMODULE c = LoadLibraryA("c:\\windows\\SYSTEM32\\qxtcount.dll");
    REQUIRE(a != nullptr);
    CHECK_EQ(a, b);
    CHECK_EQ(a, c);
    CHECK_EQ(GetModuleHandleA("QxtCount"), a);
    CHECK_EQ(DllMainCalls(), Strings{"count:attach"});

    CHECK_EQ(Call(a, "CounterNext"), 1);
    REQUIRE(FreeLibrary(a));
    REQUIRE(FreeLibrary(a));
    CHECK_EQ(Call(a, "CounterNext"), 2) << "still loaded: the state goes on";
    CHECK_EQ(DllMainCalls(), Strings{"count:attach"});

    REQUIRE(FreeLibrary(a));
    CHECK_EQ(DllMainCalls(), (Strings{"count:attach", "count:detach"}));
    CHECK_EQ(GetModuleHandleA("qxtcount.dll"), nullptr);
    CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // A load after the last free starts the module afresh.
    HMODULE again = LoadLibraryA("qxtcount");
    REQUIRE(again != nullptr);
    CHECK_EQ(Call(again, "CounterNext"), 1);
    CHECK_EQ(Call(again, "CounterBump"), 107);
    FreeLibrary(again);
}

QXCASE_F(loader, CountModule, ExportsByNameAliasAndOrdinal) {
    HMODULE h = LoadLibraryA("qxtcount");
    REQUIRE(h != nullptr);
    CHECK_EQ(GetProcAddress(h, MAKEINTRESOURCEA(5)), GetProcAddress(h, "CounterNext"));
    CHECK_EQ(GetProcAddress(h, MAKEINTRESOURCEA(1)), GetProcAddress(h, "CounterBump"));
#ifndef _WIN32
    // The PE build's linker strips the "@0" from a name (--kill-at), so there the alias is
    // reached by its ordinal only.
    CHECK_EQ(Call(h, "CounterAlias@0"), 42);
#endif
    CHECK_EQ(Call(h, MAKEINTRESOURCEA(9)), 42);

    // Not exports: the symbol behind an alias, a function left out of the table, names in
    // another case, ordinals the table does not give.
    const LPCSTR missing[] = {"CounterAliasImpl", "CounterHidden",     "counternext",
                              "DllMain",          MAKEINTRESOURCEA(2), MAKEINTRESOURCEA(65535)};
    for (LPCSTR name : missing) {
        CONTEXT(IS_INTRESOURCE(name) ? std::string("an ordinal") : std::string(name));
#ifdef _WIN32
        // The PE build also exports a __declspec(dllexport) symbol under its own name, at the
        // first free ordinal (2); the package's tables name every symbol its modules export, so
        // only this test module meets it.
        if (name == missing[0] || name == missing[4])
            continue;
#endif
        SetLastError(0);
        CHECK_EQ(GetProcAddress(h, name), nullptr);
        CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
    FreeLibrary(h);
}
