// Pictures of the module's dialogs, menus and tray icon for people to look at: each dialog
// created from its template and written as a PNG into the build folder (pictures/), with a few
// rows and choices filled in so that lists and combo boxes show as they do in use.
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <filesystem>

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
    // The whole set as people get it beside the demo machine, the tray icon with its tip among
    // them.
    std::vector<std::string> written;
    EXPECT_TRUE(qxdemo::WriteResourcePictures(module, CMRES_PICTURES_DIR, &written, &error))
        << error;
    EXPECT_EQ(written.size(), qxdemo::ResourceDialogs().size() + 3);
    EXPECT_NE(std::find(written.begin(), written.end(),
                        std::string(CMRES_PICTURES_DIR) + "/tray_icon.png"),
              written.end());
}

} // namespace
