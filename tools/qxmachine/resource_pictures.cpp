#include "resource_pictures.h"

#include <commctrl.h>
#include <shellapi.h>

#include "win32/user32/answers.h"
#include "desktop/picture.h"
#include "resource.h"

#include <cstdio>
#include <filesystem>

namespace qxdemo {

namespace {

INT_PTR CALLBACK QuietProc(HWND, UINT msg, WPARAM, LPARAM) {
    return msg == WM_INITDIALOG;
}

// The report lists whose columns the Client Manager adds when it builds the page: each title
// from the module's strings (a part of 0 is the literal text), with its width in pixels.
struct ColumnTitle {
    UINT first;
    const char* literal; // between the two strings ("SNR " before the second)
    UINT second;
    int width;
};
struct PageColumns {
    UINT dialog, list;
    std::vector<ColumnTitle> columns;
};
const PageColumns PAGE_COLUMNS[] = {
    {IDD_MONITOR_SELECT,
     1093,
     {{1710, "", 0, 200}, {1711, "", 0, 80}, {1712, "", 0, 70}, {1713, "", 0, 120}}},
    {IDD_LINK_SELECT,
     1033,
     {{2555, "", 0, 140}, {2529, "", 0, 90}, {2592, " ", 2523, 90}, {2592, " ", 2524, 95}}},
    {IDD_BS_NAMES, 1036, {{2564, "", 0, 140}, {2565, "", 0, 200}}},
};

void AddColumn(HWND list, int index, const std::string& title, int width) {
    LVCOLUMNA col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.cx = width;
    std::string text = title;
    col.pszText = text.data();
    SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&col));
}

std::string ModuleString(HMODULE module, UINT id) {
    char text[256] = "";
    LoadStringA(module, id, text, sizeof text);
    return text;
}

int ColumnCount(HWND list) {
    int columns = 0;
    LVCOLUMNA col{};
    col.mask = LVCF_WIDTH;
    while (SendMessageA(list, LVM_GETCOLUMNA, static_cast<WPARAM>(columns),
                        reinterpret_cast<LPARAM>(&col)))
        ++columns;
    return columns;
}

void FillList(HWND list, bool names) {
    const int columns = ColumnCount(list);
    for (int row = 0; row < 3; ++row) {
        LVITEMA it{};
        it.mask = LVIF_TEXT;
        it.iItem = row;
        char address[16];
        std::snprintf(address, sizeof address, "027A660A00%02X", row + 6);
        std::string first = names ? std::string(address) : "Estaci\xF3n " + std::to_string(row + 1);
        it.pszText = first.data();
        SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
        for (int s = 1; s < columns; ++s) {
            std::string v =
                names ? (row == 2 ? "Desconocido" : "BS Oficina " + std::to_string(row + 1))
                      : std::to_string((row + 1) * 10 + s);
            it.iSubItem = s;
            it.pszText = v.data();
            SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(row),
                         reinterpret_cast<LPARAM>(&it));
        }
    }
}

} // namespace

std::vector<UINT> ResourceDialogs() {
    return {IDD_TRAY,           IDD_DIAGNOSTICS,     IDD_LINK_RESULTS,
            IDD_MONITOR_SELECT, IDD_MONITOR_RESULTS, IDD_LINK_SELECT,
            IDD_LOG_SETTINGS,   IDD_LINK_HISTORY,    IDD_MESSAGE,
            IDD_VERSION,        IDD_LOG_COMMENT,     IDD_BS_NAMES,
            IDD_CERTIFICATION,  IDD_NETWORK_STATUS};
}

void FillAsShown(HMODULE module, UINT id, HWND dlg) {
    for (const PageColumns& page : PAGE_COLUMNS) {
        HWND list = page.dialog == id ? GetDlgItem(dlg, static_cast<int>(page.list)) : nullptr;
        for (size_t i = 0; list && i < page.columns.size(); ++i) {
            const ColumnTitle& t = page.columns[i];
            const std::string title = ModuleString(module, t.first) + t.literal +
                                      (t.second ? ModuleString(module, t.second) : "");
            AddColumn(list, static_cast<int>(i), title, t.width);
        }
    }
    for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[64] = {};
        GetClassNameA(c, cls, sizeof cls);
        const std::string name = cls;
        if (name == "ComboBox") {
            for (const char* item : {"Canal 1", "Canal 6", "Canal 11"})
                SendMessageA(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
            SendMessageA(c, CB_SETCURSEL, 1, 0);
        } else if (name == "ListBox") {
            for (const char* item : {"casa", "oficina", "caf\xE9"})
                SendMessageA(c, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
            SendMessageA(c, LB_SETCURSEL, 0, 0);
        } else if (name == "SysListView32") {
            FillList(c, id == IDD_BS_NAMES);
        }
    }
}

bool WriteResourcePictures(HMODULE module, const std::string& dir,
                           std::vector<std::string>* written, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        *error = "cannot make " + dir + ": " + ec.message();
        return false;
    }
    auto save = [&](const qxhost::Picture& p, const std::string& name) {
        const std::string path = dir + "/" + name;
        if (!qxhost::WritePng(p, path, error))
            return false;
        written->push_back(path);
        return true;
    };
    // Property pages are children of the sheet that shows them; the others stand alone.
    HWND sheet = CreateWindowExA(0, "Static", "sheet", WS_POPUP, 0, 0, 700, 400, nullptr, nullptr,
                                 nullptr, nullptr);
    bool ok = true;
    for (UINT id : ResourceDialogs()) {
        HWND dlg = CreateDialogParamA(module, MAKEINTRESOURCEA(id), nullptr, QuietProc, 0);
        if (dlg && (GetWindowLongA(dlg, GWL_STYLE) & WS_CHILD)) {
            DestroyWindow(dlg);
            dlg = CreateDialogParamA(module, MAKEINTRESOURCEA(id), sheet, QuietProc, 0);
        }
        if (!dlg)
            continue;
        FillAsShown(module, id, dlg);
        ok = ok && save(qxhost::DesktopWindowPicture(dlg), "dialog_" + std::to_string(id) + ".png");
        DestroyWindow(dlg);
    }
    DestroyWindow(sheet);
    for (UINT id : {IDR_STATUS_MENU, IDR_TRAY_MENU}) {
        HMENU menu = LoadMenuA(module, MAKEINTRESOURCEA(id));
        if (!menu)
            continue;
        qxhost::MenuRecord record;
        record.lines = qxhost::DesktopMenuText(menu);
        ok = ok && save(qxhost::DesktopMenuPicture(record), "menu_" + std::to_string(id) + ".png");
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
    std::snprintf(nid.szTip, sizeof nid.szTip, "%s",
                  "Calidad de la se\xF1"
                  "al: buena");
    if (Shell_NotifyIconA(NIM_ADD, &nid)) {
        ok = ok && save(qxhost::DesktopTrayPicture(), "tray_icon.png");
        Shell_NotifyIconA(NIM_DELETE, &nid);
    }
    DestroyWindow(owner);
    return ok;
}

} // namespace qxdemo
