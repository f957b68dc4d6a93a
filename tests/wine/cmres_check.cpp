// The Client Manager's resource module as the Client Manager loads it: every text it shows by
// id, both menus, every icon, its version block and every dialog created from its template.
// Under Wine each dialog is also shown on the (virtual) screen and its screenshot written as
// dialog_ID-wine.png into the current folder, for a look beside our own rendering of it.
#include <windows.h>

#include <commctrl.h>
#include <winver.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "package_support.h"
#include "qx_settings.h"
#include "qxcheck.h"
#include "resource.h"

namespace {

enum Match { WHOLE, PREFIX };
struct Quoted {
    UINT id;
    const char* text;
    Match match;
};
const Quoted QUOTED[] = {
#include "quoted_texts.inc"
};

struct MenuText {
    UINT id;
    const char* text;
};
const MenuText MENUS[] = {
#include "menu_texts.inc"
};

const UINT DIALOGS[] = {
    IDD_TRAY,        IDD_DIAGNOSTICS,  IDD_LINK_RESULTS,  IDD_MONITOR_SELECT, IDD_MONITOR_RESULTS,
    IDD_LINK_SELECT, IDD_LOG_SETTINGS, IDD_LINK_HISTORY,  IDD_MESSAGE,        IDD_VERSION,
    IDD_LOG_COMMENT, IDD_BS_NAMES,     IDD_CERTIFICATION, IDD_NETWORK_STATUS};

INT_PTR CALLBACK QuietProc(HWND, UINT msg, WPARAM, LPARAM) {
    return msg == WM_INITDIALOG;
}

struct Module {
    HMODULE h = nullptr;
    void SetUp() {
        InitCommonControls();
        h = qxwine::LoadPackageModule(QX_CMRES_FILE);
        REQUIRE(h != nullptr);
    }
    void TearDown() {
        if (h)
            FreeLibrary(h);
    }
    std::string String(UINT id) const {
        char text[1024];
        int n = LoadStringA(h, id, text, sizeof text);
        return std::string(text, static_cast<size_t>(n > 0 ? n : 0));
    }
};

// A menu as lines: items indented by their depth, " >" after a submenu's item, each command with
// its id.
void MenuLines(HMENU menu, int depth, std::string* out) {
    int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        char text[256] = {};
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = sizeof text;
        if (!GetMenuItemInfoA(menu, static_cast<UINT>(i), TRUE, &info)) {
            *out += "(unreadable item)\n";
            continue;
        }
        std::string line(static_cast<size_t>(depth) * 2, ' ');
        if (info.fType & MFT_SEPARATOR) {
            *out += line + "----\n";
        } else if (info.hSubMenu) {
            *out += line + text + " >\n";
            MenuLines(info.hSubMenu, depth + 1, out);
        } else {
            *out += line + text + " (" + std::to_string(info.wID) + ")\n";
        }
    }
}

QXCASE_F(resources, Module, EveryQuotedTextIsThereInWindows1252) {
    for (const Quoted& q : QUOTED) {
        CONTEXT(q.id);
        std::string text = String(q.id);
        if (q.match == WHOLE) {
            CHECK_EQ(text, q.text);
        } else {
            CHECK_EQ(text.substr(0, std::strlen(q.text)), q.text);
        }
    }
    for (UINT id : {1500u, 1512u, 1517u, 1518u, 2608u}) {
        CONTEXT(id);
        char text[16] = "x";
        CHECK_EQ(LoadStringA(h, id, text, sizeof text), 0);
        CHECK_STREQ(text, "");
    }
}

QXCASE_F(resources, Module, MenusAsTheWindowsFindThem) {
    for (const MenuText& m : MENUS) {
        CONTEXT(m.id);
        HMENU menu = LoadMenuA(h, MAKEINTRESOURCEA(m.id));
        REQUIRE(menu != nullptr);
        std::string text;
        MenuLines(menu, 0, &text);
        CHECK_EQ(text, m.text);
        DestroyMenu(menu);
    }
}

QXCASE_F(resources, Module, EveryIconLoads) {
    for (UINT id = 3000; id <= 3051; ++id) {
        if (id >= 3041 && id <= 3046)
            continue;
        CONTEXT(id);
        CHECK(LoadIconA(h, MAKEINTRESOURCEA(id)) != nullptr);
    }
}

// The product version the Client Manager checks, read from the file without loading it.
QXCASE_F(resources, Module, VersionBlockOfTheFile) {
    char path[MAX_PATH] = {};
    REQUIRE(GetModuleFileNameA(h, path, sizeof path) > 0);
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    REQUIRE(size > 0);
    std::vector<char> block(size);
    REQUIRE(GetFileVersionInfoA(path, 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    REQUIRE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &len));
    CHECK_EQ(len, sizeof(VS_FIXEDFILEINFO));
    CHECK_EQ(fixed->dwSignature, 0xFEEF04BDu);
    CHECK_EQ(fixed->dwProductVersionMS, 0x00010003u);
    CHECK_EQ(fixed->dwProductVersionLS, 0x00020000u);
    CHECK_EQ(fixed->dwFileVersionMS, 0x00010003u);
}

#ifdef _WIN32
// Lets the window system draw what was shown.
void Settle() {
    for (int i = 0; i < 30; ++i) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(10);
    }
}
#endif

// Every dialog is created from its template with its controls; a property page (a child
// dialog) inside a window of its own, as its sheet holds it.
QXCASE_F(resources, Module, EveryDialogIsCreated) {
    for (UINT id : DIALOGS) {
        CONTEXT(id);
        HWND alone = CreateDialogParamA(h, MAKEINTRESOURCEA(id), nullptr, QuietProc, 0);
        if (alone)
            DestroyWindow(alone);
        HWND holder = CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE, 0, 0, 700, 500,
                                      nullptr, nullptr, nullptr, nullptr);
        HWND dlg = CreateDialogParamA(h, MAKEINTRESOURCEA(id), holder, QuietProc, 0);
        REQUIRE(dlg != nullptr);
        if (GetWindowLongA(dlg, GWL_STYLE) & WS_CHILD) {
            CHECK_EQ_HOST(alone != nullptr, false, true,
                          "Windows refuses a child window without a parent; our host makes the "
                          "page anyway (its pictures draw pages alone), and the package always "
                          "creates its pages inside their sheet");
        } else {
            CHECK(alone != nullptr);
            DestroyWindow(dlg);
            DestroyWindow(holder);
            holder = nullptr;
            dlg = CreateDialogParamA(h, MAKEINTRESOURCEA(id), nullptr, QuietProc, 0);
            REQUIRE(dlg != nullptr);
        }
        int controls = 0;
        for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            ++controls;
        CHECK_GT(controls, 0);
#ifdef _WIN32
        if (id != IDD_TRAY) { // the hidden tray window has no size to show
            RECT r{};
            GetWindowRect(dlg, &r);
            if (holder) {
                SetWindowPos(holder, HWND_TOP, 0, 0, r.right - r.left, r.bottom - r.top,
                             SWP_SHOWWINDOW);
                SetWindowPos(dlg, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            } else {
                SetWindowPos(dlg, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE);
            }
            ShowWindow(dlg, SW_SHOW);
            UpdateWindow(dlg);
            Settle();
            CHECK(qxwine::Screenshot(dlg, "dialog_" + std::to_string(id) + "-wine.png"));
        }
#endif
        DestroyWindow(dlg);
        if (holder)
            DestroyWindow(holder);
    }
}

} // namespace
