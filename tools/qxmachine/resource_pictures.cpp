#include "resource_pictures.h"

#include <commctrl.h>
#include <shellapi.h>

#include "win32/user32/answers.h"
#include "desktop/font.h"
#include "desktop/picture.h"
#include "resource.h"

#include <algorithm>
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

// A sample text: one of the module's strings (an id) or a literal one.
struct Sample {
    UINT id;
    const char* text;
};
std::string SampleText(HMODULE module, const Sample& sample) {
    return sample.id ? ModuleString(module, sample.id) : std::string(sample.text);
}

// The rows of a report list, of the kinds the Client Manager puts there: network, type, base
// stations and channels on the monitor's choice; partner, address and the two SNRs on the link
// test's; address and name on the names page.
struct PageRows {
    UINT dialog, list;
    std::vector<std::vector<Sample>> rows;
};
const PageRows PAGE_ROWS[] = {
    {IDD_MONITOR_SELECT,
     1093,
     {{{0, "casa"}, {IDS_INFRASTRUCTURE, ""}, {0, "1"}, {0, "6"}},
      {{0, "oficina"}, {IDS_INFRASTRUCTURE, ""}, {0, "2"}, {0, "1,11"}},
      {{0, "taller"}, {IDS_PEER_TO_PEER, ""}, {IDS_NOT_APPLICABLE, ""}, {0, "3"}}}},
    {IDD_LINK_SELECT,
     1033,
     {{{0, "Estaci\xF3n 1"}, {0, "027A660A0007"}, {0, " 31"}, {0, " 28"}},
      {{0, "Estaci\xF3n 2"}, {0, "027A660A0008"}, {0, " 22"}, {0, " 19"}}}},
    {IDD_BS_NAMES,
     1036,
     {{{0, "027A660A0006"}, {0, "BS Oficina 1"}},
      {{0, "027A660A0009"}, {0, "BS Oficina 2"}},
      {{0, "027A660A000A"}, {0, "Desconocido"}}}},
};

void FillRows(HMODULE module, HWND list, const std::vector<std::vector<Sample>>& rows) {
    for (size_t row = 0; row < rows.size(); ++row) {
        for (size_t column = 0; column < rows[row].size(); ++column) {
            std::string text = SampleText(module, rows[row][column]);
            LVITEMA it{};
            it.mask = LVIF_TEXT;
            it.iItem = static_cast<int>(row);
            it.iSubItem = static_cast<int>(column);
            it.pszText = text.data();
            SendMessageA(list, column == 0 ? LVM_INSERTITEMA : LVM_SETITEMTEXTA,
                         column == 0 ? 0 : static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
        }
    }
}

// The choices of combo boxes, of the kinds the Client Manager offers there, and the ones chosen.
struct ComboChoices {
    UINT dialog, first, last; // the boxes first..last of the dialog
    std::vector<Sample> items;
    std::vector<int> chosen; // per box; the last stands for the rest
};
const ComboChoices COMBOS[] = {
    // The monitor's seven column choices: off, address, name, the SNR, signal and noise, in dB
    // and dBm, the channel.
    {IDD_MONITOR_RESULTS,
     1044,
     1050,
     {{IDS_OFF, ""},
      {IDS_MAC_ADDRESS, ""},
      {IDS_BS_NAME, ""},
      {IDS_SNR, ""},
      {IDS_SIGNAL, ""},
      {IDS_NOISE, ""},
      {0, "SNR (dB)"},
      {0, "Se\xF1"
          "al (dBm)"},
      {0, "Ruido (dBm)"},
      {IDS_CHANNEL, ""}},
     {1, 3, 9, 0}},
    {IDD_LOG_SETTINGS, 1040, 1040, {{0, "C:\\Mis documentos\\enlace.log"}}, {0}},
    {IDD_LINK_HISTORY,
     1039,
     1039,
     {{0, "SNR"}, {0, "Signal/Noise"}, {0, "SNR range"}, {0, "Signal range"}, {0, "Noise range"}},
     {0}},
    {IDD_LINK_HISTORY, 1040, 1040, {{0, "1 minute"}, {0, "1 hour"}, {0, "24 hour"}}, {0}},
    {IDD_CERTIFICATION,
     1017,
     1017,
     {{0, "Continuous Transmit"},
      {0, "Receive Only"},
      {0, "Frame Error Rate Test"},
      {0, "Transmit Test Pattern"},
      {0, "LED Test"}},
     {2}},
    {IDD_CERTIFICATION,
     1012,
     1012,
     {{0, "1"},
      {0, "2"},
      {0, "3"},
      {0, "4"},
      {0, "5"},
      {0, "6"},
      {0, "7"},
      {0, "8"},
      {0, "9"},
      {0, "10"},
      {0, "11"}},
     {5}},
    {IDD_CERTIFICATION,
     1013,
     1013,
     {{0, "1 Mbps"}, {0, "2 Mbps"}, {0, "5.5 Mbps"}, {0, "11 Mbps"}},
     {3}},
    {IDD_CERTIFICATION,
     1014,
     1014,
     {{0, "Single Tone (IQPAT = 00 - TELEC test )"},
      {0, "SSB upper   (IQPAT = 01 - IQ pattern1)"},
      {0, "SSB lower   (IQPAT = 10 - IQ pattern2)"},
      {0, "Single Tone (IQPAT = 11)"},
      {0, "none "}},
     {4}},
    {IDD_CERTIFICATION, 1016, 1016, {{0, "Estaci\xF3n 1"}, {0, "Estaci\xF3n 2"}}, {0}},
    {IDD_NETWORK_STATUS, 1019, 1019, {{0, "casa"}, {0, "oficina"}, {0, "caf\xE9"}}, {0}},
};

// The menus: the status window's bar, and the tray's popup (the first item of its resource).
// Their $...$ items the Client Manager fills before it shows them, as on Windows XP with the
// radio on: the radio item, Zero Configuration's item, and the item that starts the program.
struct MenuShown {
    UINT id;
    bool bar;
};
const MenuShown MENUS[] = {{IDR_STATUS_MENU, true}, {IDR_TRAY_MENU, false}};
struct Placeholder {
    UINT command, text;
};
const Placeholder PLACEHOLDERS[] = {{ID_STATUS_RADIO_OFF, IDS_RADIO_OFF},
                                    {ID_ZEROCONF_OFF, IDS_ZEROCONF_OFF},
                                    {ID_TRAY_STATUS, IDS_START_PROGRAM}};

std::string ReplacedAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Fills the placeholders among `menu`'s items and its submenus'.
void FillPlaceholders(HMODULE module, HMENU menu, const std::string& title) {
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        if (HMENU sub = GetSubMenu(menu, i)) {
            FillPlaceholders(module, sub, title);
            continue;
        }
        const UINT command = GetMenuItemID(menu, i);
        for (const Placeholder& p : PLACEHOLDERS)
            if (p.command == command) {
                const std::string text = ReplacedAll(ModuleString(module, p.text), "$x$", title);
                ModifyMenuA(menu, static_cast<UINT>(i), MF_BYPOSITION | MF_STRING, command,
                            text.c_str());
            }
    }
}

// A picture with a line of text under it, saying what it shows.
qxhost::Picture Captioned(const qxhost::Picture& picture, const std::string& caption) {
    constexpr int STRIP = qxhost::FONT_CELL_HEIGHT + 6;
    const int width = std::max(picture.width, qxhost::FontTextWidth(caption) + 8);
    qxhost::Picture out(width, picture.height + STRIP, qxhost::PICTURE_TIP);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            out.Set(x, y, picture.At(x, y));
    qxhost::PictureText(&out, 4, picture.height + 3, caption, qxhost::PICTURE_INK);
    return out;
}

constexpr const char* SAMPLE_CAPTION = "sample contents: the rows and choices are examples";

} // namespace

std::vector<UINT> ResourceDialogs() {
    return {IDD_TRAY,           IDD_DIAGNOSTICS,     IDD_LINK_RESULTS,
            IDD_MONITOR_SELECT, IDD_MONITOR_RESULTS, IDD_LINK_SELECT,
            IDD_LOG_SETTINGS,   IDD_LINK_HISTORY,    IDD_MESSAGE,
            IDD_VERSION,        IDD_LOG_COMMENT,     IDD_BS_NAMES,
            IDD_CERTIFICATION,  IDD_NETWORK_STATUS};
}

bool FillAsShown(HMODULE module, UINT id, HWND dlg) {
    bool filled = false;
    for (const PageColumns& page : PAGE_COLUMNS) {
        HWND list = page.dialog == id ? GetDlgItem(dlg, static_cast<int>(page.list)) : nullptr;
        for (size_t i = 0; list && i < page.columns.size(); ++i) {
            const ColumnTitle& t = page.columns[i];
            const std::string title = ModuleString(module, t.first) + t.literal +
                                      (t.second ? ModuleString(module, t.second) : "");
            AddColumn(list, static_cast<int>(i), title, t.width);
        }
    }
    for (const PageRows& page : PAGE_ROWS)
        if (HWND list =
                page.dialog == id ? GetDlgItem(dlg, static_cast<int>(page.list)) : nullptr) {
            FillRows(module, list, page.rows);
            filled = true;
        }
    for (const ComboChoices& combo : COMBOS) {
        for (UINT box = combo.first; combo.dialog == id && box <= combo.last; ++box) {
            HWND c = GetDlgItem(dlg, static_cast<int>(box));
            if (!c)
                continue;
            for (const Sample& item : combo.items) {
                const std::string text = SampleText(module, item);
                SendMessageA(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
            }
            const size_t at = std::min<size_t>(box - combo.first, combo.chosen.size() - 1);
            SendMessageA(c, CB_SETCURSEL, static_cast<WPARAM>(combo.chosen[at]), 0);
            filled = true;
        }
    }
    return filled;
}

std::vector<std::string> ResourceMenuText(HMODULE module, UINT id, bool* bar) {
    std::vector<std::string> lines;
    *bar = false;
    for (const MenuShown& shown : MENUS) {
        if (shown.id != id)
            continue;
        HMENU menu = LoadMenuA(module, MAKEINTRESOURCEA(id));
        if (!menu)
            return lines;
        std::string title = ModuleString(module, IDS_OEM_TITLE);
        if (title.empty())
            title = ModuleString(module, IDS_PROGRAM_NAME);
        FillPlaceholders(module, menu, title);
        HMENU shownMenu = shown.bar ? menu : GetSubMenu(menu, 0);
        if (shownMenu)
            lines = qxhost::DesktopMenuText(shownMenu);
        *bar = shown.bar;
        DestroyMenu(menu);
    }
    return lines;
}

bool WriteResourcePictures(HMODULE module, const std::string& dir,
                           std::vector<std::string>* written, std::string* error,
                           std::vector<std::string>* notDrawn) {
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
        RECT wr{};
        GetWindowRect(dlg, &wr);
        if (wr.right <= wr.left || wr.bottom <= wr.top) {
            // A dialog of no size (the tray's hidden window) has nothing to draw.
            if (notDrawn)
                notDrawn->push_back("dialog " + std::to_string(id));
        } else {
            const bool samples = FillAsShown(module, id, dlg);
            const qxhost::Picture p = qxhost::DesktopWindowPicture(dlg);
            ok = ok && save(samples ? Captioned(p, SAMPLE_CAPTION) : p,
                            "dialog_" + std::to_string(id) + ".png");
        }
        DestroyWindow(dlg);
    }
    DestroyWindow(sheet);
    // Each menu once per submenu, that submenu open.
    for (const MenuShown& shown : MENUS) {
        bool bar = false;
        qxhost::MenuRecord record;
        record.lines = ResourceMenuText(module, shown.id, &bar);
        if (record.lines.empty())
            continue;
        bool raw = false;
        for (const std::string& line : record.lines)
            raw = raw || line.find('$') != std::string::npos;
        const int submenus = std::max(1, qxhost::DesktopMenuSubmenus(record));
        for (int open = 0; open < submenus; ++open) {
            const qxhost::Picture p = qxhost::DesktopMenuPicture(record, open, bar);
            ok = ok &&
                 save(raw ? Captioned(p, "the raw resource: its $ texts are filled in use") : p,
                      "menu_" + std::to_string(shown.id) + "_" + std::to_string(open + 1) + ".png");
        }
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
