// Every dialog of the module, created from its template and rendered as text: the layout
// (each control's class, id, rectangle in pixels from the fixed dialog base units, style
// words and text) is compared with a golden file in golden/. QX_UPDATE_GOLDEN=1 writes the
// files instead, for a reviewed change of a dialog.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "cmres_test_support.h"
#include "desktop/desktop.h"
#include "win32/user32/user.h"
#include "resource.h"

namespace {

using cmrestest::QuietProc;
using cmrestest::ResourceModuleTest;

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Icon handles are numbered on through the whole process, from 0x30010 four apart; the golden
// files hold those of a process that made no icon before the dialogs. `made` is the first handle
// made for this test: the handles after it are told as that process would give them.
std::string FreshIconHandles(const std::string& text, uintptr_t made) {
    constexpr uintptr_t FIRST = 0x30010;
    const uintptr_t shift = made + 4 - FIRST;
    std::string out;
    const std::regex handle("icon 0x([0-9a-f]+)");
    auto at = text.cbegin();
    for (std::sregex_iterator m(text.cbegin(), text.cend(), handle), end; m != end; ++m) {
        out.append(at, (*m)[0].first);
        uintptr_t v = std::stoul((*m)[1].str(), nullptr, 16);
        if (v >= FIRST + shift)
            v -= shift;
        char shown[32];
        std::snprintf(shown, sizeof shown, "icon %#lx", static_cast<unsigned long>(v));
        out += shown;
        at = (*m)[0].second;
    }
    out.append(at, text.cend());
    return out;
}

class Dialogs : public ResourceModuleTest {};

TEST_F(Dialogs, EachDialogMatchesItsGoldenLayout) {
    struct Case {
        UINT id;
        bool page; // a property page: a child of the sheet that shows it
    } cases[] = {{IDD_TRAY, false},          {IDD_DIAGNOSTICS, true},     {IDD_LINK_RESULTS, true},
                 {IDD_MONITOR_SELECT, true}, {IDD_MONITOR_RESULTS, true}, {IDD_LINK_SELECT, true},
                 {IDD_LOG_SETTINGS, true},   {IDD_LINK_HISTORY, true},    {IDD_MESSAGE, false},
                 {IDD_VERSION, false},       {IDD_LOG_COMMENT, false},    {IDD_BS_NAMES, true},
                 {IDD_CERTIFICATION, false}, {IDD_NETWORK_STATUS, false}};
    bool update = getenv("QX_UPDATE_GOLDEN") && *getenv("QX_UPDATE_GOLDEN") == '1';
    HWND sheet = CreateWindowExA(0, "Static", "sheet", WS_POPUP, 0, 0, 700, 400, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(sheet, nullptr);
    const uintptr_t made =
        reinterpret_cast<uintptr_t>(qxhost::CreateIconFromPixels(1, 1, nullptr, "first"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        HWND dlg = CreateDialogParamA(module, MAKEINTRESOURCEA(c.id), c.page ? sheet : nullptr,
                                      QuietProc, 0);
        ASSERT_NE(dlg, nullptr);
        std::string text = FreshIconHandles(qxhost::DesktopWindowText(dlg), made);
        DestroyWindow(dlg);
        std::string golden =
            std::string(CMRES_GOLDEN_DIR) + "/dialog_" + std::to_string(c.id) + ".txt";
        if (update) {
            std::filesystem::create_directories(CMRES_GOLDEN_DIR);
            std::ofstream(golden, std::ios::binary) << text;
            continue;
        }
        EXPECT_EQ(text, ReadWhole(golden)) << "golden file " << golden;
    }
    DestroyWindow(sheet);
}

TEST_F(Dialogs, StatusWindowCarriesItsMenu) {
    HWND dlg =
        CreateDialogParamA(module, MAKEINTRESOURCEA(IDD_NETWORK_STATUS), nullptr, QuietProc, 0);
    ASSERT_NE(dlg, nullptr);
    HMENU menu = GetMenu(dlg);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(GetMenuItemCount(menu), 4);
    DestroyWindow(dlg);
}

TEST_F(Dialogs, MenusAsTheWindowsFindThem) {
    struct Case {
        UINT id;
        const char* text;
    } cases[] = {
#include "menu_texts.inc"
    };
    for (const Case& c : cases) {
        HMENU menu = LoadMenuA(module, MAKEINTRESOURCEA(c.id));
        ASSERT_NE(menu, nullptr) << c.id;
        std::string text;
        for (const std::string& line : qxhost::DesktopMenuText(menu))
            text += line + "\n";
        EXPECT_EQ(text, c.text) << c.id;
        DestroyMenu(menu);
    }
}

TEST_F(Dialogs, EveryIconLoads) {
    std::vector<UINT> ids = {IDI_STATUS_START};
    for (UINT id = 3000; id <= 3051; ++id)
        if (id < 3041 || id > 3046)
            ids.push_back(id);
    for (UINT id : ids) {
        HICON icon = LoadIconA(module, MAKEINTRESOURCEA(id));
        ASSERT_NE(icon, nullptr) << id;
        qxhost::IconImage img;
        ASSERT_TRUE(qxhost::GetIconImage(icon, &img)) << id;
        EXPECT_EQ(img.width, 32) << id;
        EXPECT_EQ(img.height, 32) << id;
        // Something is drawn, and something is left clear around it.
        size_t opaque = 0;
        for (uint32_t p : img.pixels)
            opaque += (p >> 24) != 0;
        EXPECT_GT(opaque, 20u) << id;
        EXPECT_LT(opaque, img.pixels.size()) << id;
        DestroyIcon(icon);
    }
    for (UINT id : {3041u, 3046u})
        EXPECT_EQ(LoadIconA(module, MAKEINTRESOURCEA(id)), nullptr) << id;
}

} // namespace
