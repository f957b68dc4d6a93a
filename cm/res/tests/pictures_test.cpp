// Pictures of the module's dialogs, menus and tray icon for people to look at: each dialog
// created from its template and written as a PNG into the build folder (pictures/), with a few
// rows and choices filled in so that lists and combo boxes show as they do in use.
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "cmres_test_support.h"
#include "desktop/font.h"
#include "desktop/picture.h"
#include "win32/user32/user.h"
#include "resource.h"
#include "resource_pictures.h"

namespace {

using cmrestest::QuietProc;
using cmrestest::ResourceModuleTest;

class Pictures : public ResourceModuleTest {};

TEST_F(Pictures, EachDialogIsDrawnWithItsTexts) {
    const UINT dialogs[] = {IDD_TRAY,           IDD_DIAGNOSTICS,     IDD_LINK_RESULTS,
                            IDD_MONITOR_SELECT, IDD_MONITOR_RESULTS, IDD_LINK_SELECT,
                            IDD_LOG_SETTINGS,   IDD_LINK_HISTORY,    IDD_MESSAGE,
                            IDD_VERSION,        IDD_LOG_COMMENT,     IDD_BS_NAMES,
                            IDD_CERTIFICATION,  IDD_NETWORK_STATUS};
    std::filesystem::create_directories(CMRES_PICTURES_DIR);
    HWND sheet = CreateWindowExA(0, "Static", "sheet", WS_POPUP, 0, 0, 700, 400, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(sheet, nullptr);
    for (UINT id : dialogs) {
        SCOPED_TRACE(id);
        // Property pages are children of the sheet that shows them; the others stand alone.
        HWND dlg = CreateDialogParamA(module, MAKEINTRESOURCEA(id), nullptr, QuietProc, 0);
        if (dlg && (GetWindowLongA(dlg, GWL_STYLE) & WS_CHILD)) {
            DestroyWindow(dlg);
            dlg = CreateDialogParamA(module, MAKEINTRESOURCEA(id), sheet, QuietProc, 0);
        }
        ASSERT_NE(dlg, nullptr);
        qxdemo::FillAsShown(module, id, dlg);
        qxhost::Picture p = qxhost::DesktopWindowPicture(dlg);
        RECT wr{};
        GetWindowRect(dlg, &wr);
        EXPECT_EQ(p.width, std::max(1, static_cast<int>(wr.right - wr.left)));
        EXPECT_EQ(p.height, std::max(1, static_cast<int>(wr.bottom - wr.top)));
        // Every visible static or button with a text shows ink (or grey ink) in its rectangle.
        for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            char cls[64] = {}, text[256] = {};
            GetClassNameA(c, cls, sizeof cls);
            GetWindowTextA(c, text, sizeof text);
            DWORD style = static_cast<DWORD>(GetWindowLongA(c, GWL_STYLE));
            std::string name = cls;
            if (!text[0] || !(style & WS_VISIBLE) || (name != "Static" && name != "Button") ||
                (name == "Static" && (style & SS_TYPEMASK) > SS_RIGHT))
                continue;
            RECT r{};
            GetWindowRect(c, &r);
            OffsetRect(&r, -wr.left, -wr.top);
            int ink = 0;
            for (int y = std::max(0, static_cast<int>(r.top)); y < r.bottom && y < p.height; ++y)
                for (int x = std::max(0, static_cast<int>(r.left)); x < r.right && x < p.width; ++x)
                    ink +=
                        p.At(x, y) == qxhost::PICTURE_INK || p.At(x, y) == qxhost::PICTURE_SHADOW;
            EXPECT_GT(ink, 0) << "control " << GetDlgCtrlID(c) << " \"" << text << "\"";
        }
        // A list header shows its columns' titles (the names page's, the partner and network
        // choices).
        for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            char cls[64] = {};
            GetClassNameA(c, cls, sizeof cls);
            if (std::string(cls) != "SysListView32")
                continue;
            RECT r{};
            GetWindowRect(c, &r);
            OffsetRect(&r, -wr.left, -wr.top);
            int ink = 0;
            for (int y = r.top + 2; y < r.top + 2 + qxhost::FONT_CELL_HEIGHT && y < p.height; ++y)
                for (int x = r.left + 2; x < r.right - 2 && x < p.width; ++x)
                    ink += p.At(x, y) == qxhost::PICTURE_INK;
            EXPECT_GT(ink, 40) << "the header of list " << GetDlgCtrlID(c);
        }
        std::string error;
        std::string path =
            std::string(CMRES_PICTURES_DIR) + "/dialog_" + std::to_string(id) + ".png";
        EXPECT_TRUE(qxhost::WritePng(p, path, &error)) << error;
        DestroyWindow(dlg);
    }
    DestroyWindow(sheet);
}

TEST_F(Pictures, MenusAndTrayIcon) {
    std::filesystem::create_directories(CMRES_PICTURES_DIR);
    std::string error;
    for (UINT id : {IDR_STATUS_MENU, IDR_TRAY_MENU}) {
        HMENU menu = LoadMenuA(module, MAKEINTRESOURCEA(id));
        ASSERT_NE(menu, nullptr) << id;
        qxhost::MenuRecord rec;
        rec.lines = qxhost::DesktopMenuText(menu);
        qxhost::Picture p = qxhost::DesktopMenuPicture(rec);
        // The first popup holds every item of the first level; submenus cascade beside it.
        const auto top = std::count_if(rec.lines.begin(), rec.lines.end(),
                                       [](const std::string& l) { return l.rfind(' ', 0) != 0; });
        EXPECT_GT(p.height, static_cast<int>(top) * qxhost::FONT_CELL_HEIGHT);
        EXPECT_TRUE(qxhost::WritePng(
            p, std::string(CMRES_PICTURES_DIR) + "/menu_" + std::to_string(id) + ".png", &error))
            << error;
        DestroyMenu(menu);
    }
    // The whole set as people get it beside the demo machine: every dialog but the tray's
    // hidden one (of no size, named as not drawn), each menu once per submenu (the status
    // window's bar five times, the tray's popup twice), and the tray icon with its tip.
    std::vector<std::string> written, notDrawn;
    EXPECT_TRUE(
        qxdemo::WriteResourcePictures(module, CMRES_PICTURES_DIR, &written, &error, &notDrawn))
        << error;
    EXPECT_EQ(notDrawn, std::vector<std::string>{"dialog " + std::to_string(IDD_TRAY)});
    std::vector<std::string> expected;
    for (UINT id : qxdemo::ResourceDialogs())
        if (id != IDD_TRAY)
            expected.push_back("dialog_" + std::to_string(id) + ".png");
    for (int n = 1; n <= 5; ++n)
        expected.push_back("menu_" + std::to_string(IDR_STATUS_MENU) + "_" + std::to_string(n) +
                           ".png");
    for (int n = 1; n <= 2; ++n)
        expected.push_back("menu_" + std::to_string(IDR_TRAY_MENU) + "_" + std::to_string(n) +
                           ".png");
    expected.push_back("tray_icon.png");
    for (std::string& name : expected)
        name = std::string(CMRES_PICTURES_DIR) + "/" + name;
    EXPECT_EQ(written, expected);
}

// The menus as the Client Manager shows them: the placeholders filled (the radio item, Zero
// Configuration's, the item that starts the program by its title), none left.
TEST_F(Pictures, MenusShowTheirPlaceholdersFilled) {
    const struct {
        UINT id;
        bool bar;
        std::vector<std::string> shows;
    } cases[] = {
        {IDR_STATUS_MENU, true, {String(IDS_RADIO_OFF), String(IDS_ZEROCONF_OFF)}},
        {IDR_TRAY_MENU, false, {"&Iniciar " + String(IDS_OEM_TITLE), "&Salir"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        bool bar = !c.bar;
        const std::vector<std::string> lines = qxdemo::ResourceMenuText(module, c.id, &bar);
        EXPECT_EQ(bar, c.bar);
        std::string all;
        for (const std::string& l : lines)
            all += l + "\n";
        EXPECT_EQ(all.find('$'), std::string::npos) << all;
        for (const std::string& text : c.shows)
            EXPECT_NE(all.find(text), std::string::npos) << text << " in\n" << all;
    }
}

// The sample contents fit their boxes: a file name in the log file's box, rates in the speed
// box, patterns in the pattern box, channel numbers in the channel box; the pictures that hold
// them say they are samples.
TEST_F(Pictures, SampleContentsFitTheirBoxesAndAreMarked) {
    auto items = [](HWND box) {
        std::vector<std::string> out;
        const int n = static_cast<int>(SendMessageA(box, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            char text[256] = "";
            SendMessageA(box, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            out.push_back(text);
        }
        return out;
    };
    auto endsWith = [](const std::string& text, const std::string& end) {
        return text.size() >= end.size() &&
               text.compare(text.size() - end.size(), end.size(), end) == 0;
    };
    const struct {
        UINT dialog;
        int box;
        std::function<bool(const std::string&)> fits;
    } cases[] = {
        {IDD_LOG_SETTINGS, 1040, [&](const std::string& t) { return endsWith(t, ".log"); }},
        {IDD_CERTIFICATION, 1013, [&](const std::string& t) { return endsWith(t, " Mbps"); }},
        {IDD_CERTIFICATION, 1014,
         [](const std::string& t) { return t.find("IQPAT") != std::string::npos || t == "none "; }},
        {IDD_CERTIFICATION, 1012,
         [](const std::string& t) {
             return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos &&
                    std::stoi(t) >= 1 && std::stoi(t) <= 14;
         }},
        {IDD_MONITOR_RESULTS, 1050,
         [&](const std::string& t) { return t.find("Canal ") == std::string::npos; }},
    };
    HWND sheet = CreateWindowExA(0, "Static", "sheet", WS_POPUP, 0, 0, 700, 400, nullptr, nullptr,
                                 nullptr, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog * 10000 + static_cast<UINT>(c.box));
        HWND dlg = CreateDialogParamA(module, MAKEINTRESOURCEA(c.dialog), nullptr, QuietProc, 0);
        if (dlg && (GetWindowLongA(dlg, GWL_STYLE) & WS_CHILD)) {
            DestroyWindow(dlg);
            dlg = CreateDialogParamA(module, MAKEINTRESOURCEA(c.dialog), sheet, QuietProc, 0);
        }
        ASSERT_NE(dlg, nullptr);
        EXPECT_TRUE(qxdemo::FillAsShown(module, c.dialog, dlg));
        const std::vector<std::string> got = items(GetDlgItem(dlg, c.box));
        EXPECT_FALSE(got.empty());
        for (const std::string& t : got)
            EXPECT_TRUE(c.fits(t)) << "\"" << t << "\"";
        DestroyWindow(dlg);
    }
    DestroyWindow(sheet);

    // The pictures of filled dialogs carry a caption line under the dialog; one with nothing
    // filled in is the dialog alone. In a folder of its own: the other tests write pictures of
    // the same names beside the demo's, without the caption, while this one runs.
    const std::string dir = std::string(CMRES_PICTURES_DIR) + "/samples";
    std::vector<std::string> written;
    std::string error;
    ASSERT_TRUE(qxdemo::WriteResourcePictures(module, dir, &written, &error)) << error;
    auto height = [&dir](UINT id) {
        std::FILE* f = std::fopen((dir + "/dialog_" + std::to_string(id) + ".png").c_str(), "rb");
        unsigned char head[24] = {};
        const bool read = f && std::fread(head, 1, sizeof head, f) == sizeof head;
        if (f)
            std::fclose(f);
        return read ? (head[20] << 24 | head[21] << 16 | head[22] << 8 | head[23]) : -1;
    };
    const int pageHeight = height(IDD_LINK_RESULTS); // a page of the same size, no samples
    EXPECT_GT(pageHeight, 0);
    EXPECT_EQ(height(IDD_LOG_SETTINGS), pageHeight + qxhost::FONT_CELL_HEIGHT + 6);
}

} // namespace
