// The resource functions as the package's modules are read: lookup by ordinal, "#n" and name,
// the error of each kind of miss, and string blocks in Windows-1252. One table for our host
// (CTest) and for Wine, over the test modules of resource_module.rc (qxrfull.dll, and
// qxrbare.dll with fewer resources).
#include <windows.h>

#include <cstring>
#include <string>

#include "package_support.h"
#include "qxcheck.h"

namespace {

struct Resources {
    HMODULE full = nullptr;
    HMODULE bare = nullptr;

    void SetUp() {
        REQUIRE(qxwine::InstallTestModule("qxrfull.dll"));
        REQUIRE(qxwine::InstallTestModule("qxrbare.dll"));
        full = LoadLibraryA("qxrfull.dll");
        bare = LoadLibraryA("qxrbare.dll");
        REQUIRE(full != nullptr);
        REQUIRE(bare != nullptr);
    }
    void TearDown() {
        if (full)
            FreeLibrary(full);
        if (bare)
            FreeLibrary(bare);
    }
};

QXCASE_F(module_resources, Resources, FindResourceByOrdinalNumberTextAndName) {
    struct Case {
        LPCSTR name;
        LPCSTR type;
        DWORD size; // 0: not found
        DWORD error;
    } cases[] = {
        {MAKEINTRESOURCEA(200), RT_MENU, 1, 0},
        {"#200", RT_MENU, 1, 0},
        {"#300", MAKEINTRESOURCEA(5), 1, 0},
        {"tabla", RT_RCDATA, 4, 0},
        {"TABLA", "#10", 4, 0},
        {MAKEINTRESOURCEA(201), RT_MENU, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"#2x0", RT_MENU, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"menu", RT_MENU, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
        {MAKEINTRESOURCEA(200), MAKEINTRESOURCEA(9), 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        CONTEXT(IS_INTRESOURCE(c.name) ? std::to_string(reinterpret_cast<ULONG_PTR>(c.name))
                                       : std::string(c.name));
        SetLastError(0);
        HRSRC r = FindResourceA(full, c.name, c.type);
        if (!c.size) {
            CHECK_EQ(r, nullptr);
            CHECK_EQ(GetLastError(), c.error);
            continue;
        }
        REQUIRE_NE(r, nullptr);
        DWORD size = SizeofResource(full, r);
        if (c.size > 1) {
            CHECK_EQ(size, c.size);
        }
        const void* data = LockResource(LoadResource(full, r));
        REQUIRE_NE(data, nullptr);
        if (c.type == RT_RCDATA || !IS_INTRESOURCE(c.type)) {
            CHECK_EQ(memcmp(data, "abc", 4), 0);
        }
    }
}

QXCASE_F(module_resources, Resources, HandlesOfOneModuleAreNotAnothers) {
    HRSRC menu = FindResourceA(full, MAKEINTRESOURCEA(200), RT_MENU);
    REQUIRE_NE(menu, nullptr);
    // Windows does not tie a resource handle to the module it came from: with another module it
    // reads the entry all the same. Our host refuses it.
    const char* FOREIGN = "our host refuses a resource handle with a module it is not of; the "
                          "package always passes the module it found the resource in";
    CHECK_EQ_HOST(LoadResource(bare, menu) != nullptr, true, false, FOREIGN);
    CHECK_EQ_HOST(SizeofResource(bare, menu) != 0, true, false, FOREIGN);
    CHECK_EQ(LoadResource(full, nullptr), nullptr);
    CHECK_EQ(FindResourceA(bare, MAKEINTRESOURCEA(200), RT_MENU), nullptr);
    CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    // A module that carries no resources at all, and a handle that is no module.
    SKIP_ON_WINE("FindResourceA on a handle that is no module",
                 "Wine reads the handle as a module image and faults; the package passes only "
                 "handles LoadLibraryA gave it") {
        HMODULE none = reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x5A000));
        CHECK_EQ(FindResourceA(none, MAKEINTRESOURCEA(200), RT_MENU), nullptr);
        CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
    }
}

QXCASE_F(module_resources, Resources, LoadStringGivesWindows1252AndBoundsTheBuffer) {
    struct Case {
        HMODULE* module;
        UINT id;
        int cch;
        const char* text;
    } cases[] = {
        {&full, 1, 64, "Diagn\xF3sticos de tarjeta"},
        {&full, 2, 64,
         "\x80 \xAB"
         "Se\xF1"
         "al\xBB \xBFS\xED? \x8C \x97 \x89"},
        {&full, 3, 64, "log\\link.log\tuno\r\ndos"},
        {&full, 35, 64, "Otro bloque"},
        {&full, 1, 7, "Diagn\xF3"}, // cut to the buffer, still terminated
        {&full, 4, 64, ""},         // absent in a block that exists
        {&full, 1000, 64, ""},      // block absent
        {&bare, 1, 64, "Diagn\xF3sticos de tarjeta"},
        {&bare, 2, 64, ""},
    };
    for (const Case& c : cases) {
        CONTEXT(c.id);
        char buf[64];
        memset(buf, 'x', sizeof buf);
        int n = LoadStringA(*c.module, c.id, buf, c.cch);
        CHECK_EQ(n, static_cast<int>(strlen(c.text)));
        CHECK_STREQ(buf, c.text);
    }
}

} // namespace
