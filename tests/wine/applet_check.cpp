// The Control Panel applet on a system with no adapter, loaded from the system folder by its full
// path as the Control Panel loads it: the Control Panel's messages and records, the command word
// of CMConfigure and the installer's entry. With no adapter no entry reaches a dialog, so nothing
// here waits for a person.
#include <windows.h>

#include <cpl.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "package_support.h"
#include "qx_settings.h"
#include "qxcheck.h"

namespace {

using qxwine::Proc;

typedef LONG(APIENTRY* CplFn)(HWND, UINT, LPARAM, LPARAM);
typedef DWORD(__cdecl* ConfigureFn)(DWORD);
typedef int(__cdecl* NetrovaFn)(int, char**, const char**);

const char* const BRAND_KEY = "Software\\" QX_BRAND;
const char* const PROFILE_ROOT = "Software\\" QX_BRAND "\\Driver";

// The record the Control Panel hands over is the 32-bit layout in the Windows build: what its
// size field says is what the Control Panel reads the rest by.
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(NEWCPLINFOA) == 244, "the Control Panel's 32-bit information record");
static_assert(offsetof(NEWCPLINFOA, szName) == 20 && offsetof(NEWCPLINFOA, szInfo) == 52 &&
                  offsetof(NEWCPLINFOA, szHelpFile) == 116,
              "the Control Panel's 32-bit information record");
#endif

// The applet as the Control Panel holds it: loaded from the system folder by its full path, and
// freed after each case so that each case starts with the applet's globals fresh.
class Applet {
public:
    Applet() {
        char system[MAX_PATH] = {};
        if (qxwine::InstallPackageModule(QX_APPLET_FILE) &&
            GetSystemDirectoryA(system, sizeof system) != 0) {
            path_ = std::string(system) + "\\" + QX_APPLET_FILE;
            module_ = LoadLibraryA(path_.c_str());
        }
    }
    ~Applet() {
        if (module_) {
            FreeLibrary(module_);
        }
    }
    Applet(const Applet&) = delete;
    Applet& operator=(const Applet&) = delete;
    explicit operator bool() const { return module_ != nullptr; }
    const std::string& Path() const { return path_; }
    template <typename Fn> Fn Get(const char* name) const { return Proc<Fn>(module_, name); }

private:
    std::string path_;
    HMODULE module_ = nullptr;
};

// No adapter and nothing of the brand's in the registry, before and after, on the Windows
// version the run asks for (the adapter search looks in other places on each family).
struct NoAdapter {
    void SetUp() {
        qxwine::UseRequestedWindows();
        qxwine::DeleteTree(BRAND_KEY);
    }
    void TearDown() { qxwine::DeleteTree(BRAND_KEY); }
};

// The version stamp is written only on the paths that reach the configuration: with no adapter
// no entry gets there.
bool VersionStamped() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PROFILE_ROOT, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    bool there =
        RegQueryValueExA(key, "version", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return there;
}

// A Control Panel's conversation with the applet, the records asked for even though the applet
// was refused, each record filled with a pattern first so that a field left unset shows.
QXCASE_F(applet, NoAdapter, ControlPanelMessages) {
    Applet applet;
    REQUIRE(applet) << applet.Path();
    CplFn cpl = applet.Get<CplFn>("CPlApplet");
    REQUIRE(cpl != nullptr);
    HWND panel = GetDesktopWindow();

    CHECK_EQ(cpl(panel, CPL_INIT, 0, 0), 0) << "no adapter: the applet is refused";
    CHECK_EQ(cpl(panel, CPL_GETCOUNT, 0, 0), 1);

    CPLINFO old;
    std::memset(&old, 0x5A, sizeof old);
    CHECK_EQ(cpl(panel, CPL_INQUIRE, 0, reinterpret_cast<LPARAM>(&old)), 0);
    CHECK_EQ(old.idIcon, 0);
    CHECK_EQ(old.idName, 0);
    CHECK_EQ(old.idInfo, 0);
    CHECK_EQ(old.lData, 0);

    NEWCPLINFOA info;
    std::memset(&info, 0x5A, sizeof info);
    CHECK_EQ(cpl(panel, CPL_NEWINQUIRE, 0, reinterpret_cast<LPARAM>(&info)), 0);
    CHECK_EQ(info.dwSize, static_cast<DWORD>(sizeof(NEWCPLINFOA)));
    CHECK_EQ(info.dwFlags, 0u);
    CHECK_EQ(info.dwHelpContext, 0u);
    CHECK_EQ(info.lData, 2007);
    CHECK(info.hIcon != nullptr) << "icon 2007 of the applet's own resources";
    CHECK_STREQ(info.szName, QX_BRAND " USB Network");
    CHECK_STREQ(info.szInfo, "Configures your " QX_BRAND " USB adapter");
    // No translated help file in the system folder: the applet's own.
    CHECK_STREQ(info.szHelpFile, "QN" QX_PRODUCT_CODE ".HLP");
    // The whole record was zeroed before the texts went in.
    const char* tail = info.szName + std::strlen(info.szName);
    CHECK_EQ(std::string(tail, info.szName + sizeof info.szName - tail),
             std::string(sizeof info.szName - std::strlen(info.szName), '\0'));
    if (info.hIcon != nullptr) {
        ICONINFO icon{};
        CHECK(GetIconInfo(info.hIcon, &icon)) << "a real icon handle";
        if (icon.hbmColor)
            DeleteObject(icon.hbmColor);
        if (icon.hbmMask)
            DeleteObject(icon.hbmMask);
    }

    CHECK_EQ(cpl(panel, CPL_SELECT, 0, 0), 0);
    CHECK_EQ(cpl(panel, CPL_STOP, 0, 0), 0);
    CHECK_EQ(cpl(panel, CPL_EXIT, 0, 0), 0);
    CHECK_FALSE(VersionStamped());
}

// The command word with no adapter: a word below 0x0100 is no command at all; every other
// word, the dialog's too, is refused for want of an adapter before anything is looked at. Only
// the low 16 bits carry meaning, and every answer carries the error bit.
QXCASE_F(applet, NoAdapter, CommandWordWithNoAdapter) {
    Applet applet;
    REQUIRE(applet) << applet.Path();
    ConfigureFn configure = applet.Get<ConfigureFn>("CMConfigure");
    REQUIRE(configure != nullptr);
    struct Case {
        DWORD word;
        DWORD answer;
    } cases[] = {
        {0x0000, 0x8001},     {0x00FF, 0x8001},     {0x12340050, 0x8001},
        {0x0100, 0x8002}, // the dialog's word: refused before any dialog
        {0x0400, 0x8002},     {0x0401, 0x8002},     {0x0402, 0x8002}, // interface range
        {0x0500, 0x8002},     {0x0501, 0x8002},     {0x0502, 0x8002}, // variant and version
        {0x0600, 0x8002},                                             // current profile
        {0x0700, 0x8002},                                             // adapter count
        {0xFFFF0400, 0x8002}, {0x00010700, 0x8002},
    };
    for (const Case& c : cases) {
        char label[16];
        std::snprintf(label, sizeof label, "0x%08lX", static_cast<unsigned long>(c.word));
        CONTEXT(label);
        DWORD answer = configure(c.word);
        CHECK_EQ(answer, c.answer);
        CHECK_EQ(answer & 0x8000u, 0x8000u);
    }
    CHECK_FALSE(VersionStamped());
}

// The installer's entry with no adapter: arguments it takes are accepted and still fail.
QXCASE_F(applet, NoAdapter, InstallerEntryWithNoAdapter) {
    Applet applet;
    REQUIRE(applet) << applet.Path();
    NetrovaFn netrova = applet.Get<NetrovaFn>("NetrovaConfigure");
    REQUIRE(netrova != nullptr);
    char a[] = "a", empty[] = "";
    char* good[] = {a, a};
    char* blank[] = {a, empty};
    struct Case {
        const char* what;
        int count;
        char** arguments;
        int answer;
    } cases[] = {
        {"two arguments", 2, good, 1},
        {"one argument", 1, good, 0},
        {"an empty argument", 2, blank, 0},
        {"no arguments", 2, nullptr, 0},
    };
    for (const Case& c : cases) {
        CONTEXT(c.what);
        const char* status = nullptr;
        CHECK_EQ(netrova(c.count, c.arguments, &status), c.answer);
        CHECK_STREQ(status, "STATUS_FAILED");
    }
    CHECK_FALSE(VersionStamped());
}

} // namespace
