// Pictures of the module's dialogs, menus and tray icon for people to look at: each dialog
// created from its template and written as a PNG into the build folder (pictures/), with a few
// rows and choices filled in so that lists and combo boxes show as they do in use.
#include <commctrl.h>
#include <shellapi.h>

#include <filesystem>

#include "cmres_test_support.h"
#include "desktop/font.h"
#include "desktop/picture.h"
#include "win32/user32/user.h"
#include "resource.h"

namespace {

using cmrestest::QuietProc;
using cmrestest::ResourceModuleTest;

// Fills the lists and combo boxes of a dialog with sample rows.
void FillSamples(HWND dlg) {
    for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[64] = {};
        GetClassNameA(c, cls, sizeof cls);
        std::string name = cls;
        if (name == "ComboBox") {
            for (const char* item : {"Canal 1", "Canal 6", "Canal 11"})
                SendMessageA(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
            SendMessageA(c, CB_SETCURSEL, 1, 0);
        } else if (name == "ListBox") {
            for (const char* item : {"casa", "oficina", "caf\xE9"})
                SendMessageA(c, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
            SendMessageA(c, LB_SETCURSEL, 0, 0);
        } else if (name == "SysListView32") {
            int columns = 0;
            LVCOLUMNA col{};
            col.mask = LVCF_WIDTH;
            while (SendMessageA(c, LVM_GETCOLUMNA, static_cast<WPARAM>(columns),
                                reinterpret_cast<LPARAM>(&col)))
                ++columns;
            for (int row = 0; row < 3; ++row) {
                LVITEMA it{};
                it.mask = LVIF_TEXT;
                it.iItem = row;
                std::string first = "Estaci\xF3n " + std::to_string(row + 1);
                it.pszText = first.data();
                SendMessageA(c, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
                for (int s = 1; s < columns; ++s) {
                    std::string v = std::to_string((row + 1) * 10 + s);
                    it.iSubItem = s;
                    it.pszText = v.data();
                    SendMessageA(c, LVM_SETITEMTEXTA, static_cast<WPARAM>(row),
                                 reinterpret_cast<LPARAM>(&it));
                }
            }
        }
    }
}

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
        FillSamples(dlg);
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
        EXPECT_GT(p.height, static_cast<int>(rec.lines.size()) * qxhost::FONT_CELL_HEIGHT);
        EXPECT_TRUE(qxhost::WritePng(
            p, std::string(CMRES_PICTURES_DIR) + "/menu_" + std::to_string(id) + ".png", &error))
            << error;
        DestroyMenu(menu);
    }
    HWND owner = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                 nullptr);
    NOTIFYICONDATAA nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = owner;
    nid.uID = 1;
    nid.uFlags = NIF_ICON | NIF_TIP;
    nid.hIcon = LoadIconA(module, MAKEINTRESOURCEA(IDI_LEVEL_FIRST + 4));
    ASSERT_NE(nid.hIcon, nullptr);
    snprintf(nid.szTip, sizeof nid.szTip, "%s",
             "Calidad de la se\xF1"
             "al: buena");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &nid));
    EXPECT_TRUE(qxhost::WritePng(qxhost::DesktopTrayPicture(),
                                 std::string(CMRES_PICTURES_DIR) + "/tray.png", &error))
        << error;
    Shell_NotifyIconA(NIM_DELETE, &nid);
    DestroyWindow(owner);
}

} // namespace
