// Pictures of the desktop: the font's glyphs, a window with its controls drawn from their
// state, the tray with its tips, a menu as shown, and the PNG files read back.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <prsht.h>
#include <png.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "desktop/font.h"
#include "desktop/picture.h"
#include "machine_test.h"
#include "win32/user32/user.h"

namespace {

using qxhost::FontGlyph;
using qxhost::Picture;

// The rows of a glyph as '#' and '.' text, for readable failures.
std::vector<std::string> GlyphArt(unsigned char c) {
    std::vector<std::string> out;
    for (uint8_t bits : FontGlyph(c)) {
        std::string row;
        for (int col = 0; col < qxhost::FONT_CELL_WIDTH; ++col)
            row += (bits & (0x20 >> col)) ? '#' : '.';
        out.push_back(row);
    }
    return out;
}

TEST(Font, GlyphsAsDrawn) {
    struct Case {
        unsigned char code;
        std::vector<std::string> rows;
    } cases[] = {
        {0xF1, // n with tilde: the mark over the small letter, a row between
         {"......", "......", ".##.#.", "#.##..", "......", "####..", "#...#.", "#...#.", "#...#.",
          "#...#.", "#...#.", "......", "......"}},
        {'A',
         {"......", "......", "......", ".###..", "#...#.", "#...#.", "#...#.", "#####.", "#...#.",
          "#...#.", "#...#.", "......", "......"}},
        {'g', // a descender below the baseline
         {"......", "......", "......", "......", "......", ".####.", "#...#.", "#...#.", "#...#.",
          "#...#.", ".####.", "....#.", ".###.."}},
        {0xBF, // inverted question mark
         {"......", "......", "......", "......", "......", "..#...", "......", "..#...", "..#...",
          ".#....", "#.....", "#...#.", ".###.."}},
        {0x81, // undefined in the code page: the box
         {"......", "......", "......", "#####.", "#...#.", "#...#.", "#...#.", "#...#.", "#...#.",
          "#...#.", "#####.", "......", "......"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        EXPECT_EQ(GlyphArt(c.code), c.rows);
    }
}

// The font is proportional: each glyph advances by the columns its ink spans and one of paper,
// so narrow letters take less room than wide ones; a blank and the hollow box have set widths.
TEST(Font, GlyphsAdvanceByTheirInk) {
    using qxhost::FontAdvance;
    for (unsigned c = 0x21; c < 0x100; ++c) {
        if (!qxhost::FontHasGlyph(static_cast<unsigned char>(c)))
            continue;
        const std::vector<std::string> art = GlyphArt(static_cast<unsigned char>(c));
        int first = qxhost::FONT_CELL_WIDTH, last = -1;
        for (const std::string& row : art)
            for (int col = 0; col < qxhost::FONT_CELL_WIDTH; ++col)
                if (row[static_cast<size_t>(col)] == '#') {
                    first = std::min(first, col);
                    last = std::max(last, col);
                }
        if (last < 0)
            continue; // a blank drawing (the no-break space)
        EXPECT_EQ(qxhost::FontInkLeft(static_cast<unsigned char>(c)), first) << c;
        EXPECT_EQ(FontAdvance(static_cast<unsigned char>(c)), last - first + 2) << c;
    }
    EXPECT_LT(FontAdvance('i'), FontAdvance('m'));
    EXPECT_LT(FontAdvance('l'), FontAdvance('w'));
    EXPECT_EQ(FontAdvance(' '), 3);
    EXPECT_EQ(FontAdvance(0x81), qxhost::FONT_CELL_WIDTH) << "the box of an undefined code";
    EXPECT_EQ(qxhost::FontTextWidth("il m"),
              FontAdvance('i') + FontAdvance('l') + 3 + FontAdvance('m'));
    // The dialog base units Windows derives from a font's letters (the average of the 52
    // letters' widths, rounded) stay the font's cell, whatever the glyphs' widths.
    EXPECT_EQ(
        (qxhost::FontTextWidth("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) /
            2,
        qxhost::FONT_CELL_WIDTH);
    // A line of ordinary words is narrower than the fixed cells would make it.
    const std::string words = "Compatibilidad de controlador y utilidad:";
    EXPECT_LT(qxhost::FontTextWidth(words),
              static_cast<int>(words.size()) * qxhost::FONT_CELL_WIDTH * 9 / 10);
}

TEST(Font, EveryCharacterOfTheCodePageHasItsOwnGlyph) {
    // Windows-1252 leaves five codes of its upper half undefined.
    const std::vector<int> undefined = {0x81, 0x8D, 0x8F, 0x90, 0x9D};
    std::map<std::vector<std::string>, int> seen;
    for (int code = 0x20; code <= 0xFF; ++code) {
        bool defined =
            code != 0x7F && std::find(undefined.begin(), undefined.end(), code) == undefined.end();
        EXPECT_EQ(qxhost::FontHasGlyph(static_cast<unsigned char>(code)), defined) << code;
        if (!defined || code == 0xA0) // the no-break space looks like the space
            continue;
        auto [it, added] = seen.emplace(GlyphArt(static_cast<unsigned char>(code)), code);
        EXPECT_TRUE(added) << std::hex << code << " looks like " << it->second;
    }
    EXPECT_FALSE(qxhost::FontHasGlyph('\n'));
    // The accented letters the Spanish texts use differ from their base letters.
    for (const char* pair :
         {"a\xE1", "e\xE9", "i\xED", "o\xF3", "u\xFA", "n\xF1", "N\xD1", "u\xFC", "?\xBF", "!\xA1"})
        EXPECT_NE(GlyphArt(static_cast<unsigned char>(pair[0])),
                  GlyphArt(static_cast<unsigned char>(pair[1])))
            << pair;
}

// ---- A window with its controls ----

class PictureTest : public qxtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "QxPicFrame";
        RegisterClassA(&wc);
    }

    HWND Child(HWND parent, const char* cls, const char* text, DWORD style, int x, int y, int w,
               int h, int id, DWORD exStyle = 0) {
        HWND c =
            CreateWindowExA(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
        EXPECT_NE(c, nullptr) << cls;
        return c;
    }

    // A window's rectangle inside the picture of `top`.
    static RECT InPicture(HWND top, HWND hwnd) {
        RECT t{}, r{};
        GetWindowRect(top, &t);
        GetWindowRect(hwnd, &r);
        OffsetRect(&r, -t.left, -t.top);
        return r;
    }

    static int CountColour(const Picture& p, const RECT& r, uint32_t rgb) {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                n += p.At(x, y) == rgb;
        return n;
    }
};

TEST_F(PictureTest, ControlsAreDrawnFromTheirState) {
    HWND top =
        CreateWindowExA(0, "QxPicFrame", "Estado", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
                        40, 30, 320, 240, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(top, nullptr);
    HWND on = Child(top, "Button", "&Radio", BS_AUTOCHECKBOX, 10, 10, 120, 20, 1);
    HWND off = Child(top, "Button", "Ahorro", BS_AUTOCHECKBOX, 10, 35, 120, 20, 2);
    HWND radio = Child(top, "Button", "Modo", BS_AUTORADIOBUTTON, 10, 60, 120, 20, 3);
    HWND label = Child(top, "Static", "A\xF1o", SS_LEFT, 150, 10, 100, 13, 4);
    HWND ok = Child(top, "Button", "Aceptar", BS_DEFPUSHBUTTON, 150, 35, 75, 23, 5);
    HWND list = Child(top, "ListBox", "", WS_BORDER, 10, 90, 120, 60, 6);
    HWND bar = Child(top, "msctls_progress32", "", 0, 150, 90, 100, 14, 7);
    HWND hidden = CreateWindowExA(0, "Static", "oculto", WS_CHILD, 150, 120, 100, 13, top, nullptr,
                                  nullptr, nullptr);
    SendMessageA(on, BM_SETCHECK, BST_CHECKED, 0);
    SendMessageA(radio, BM_SETCHECK, BST_CHECKED, 0);
    for (const char* item : {"uno", "dos", "tres"})
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    SendMessageA(list, LB_SETCURSEL, 1, 0);
    SendMessageA(bar, PBM_SETRANGE32, 0, 100);
    SendMessageA(bar, PBM_SETPOS, 50, 0);

    Picture p = qxhost::DesktopWindowPicture(top);
    ASSERT_EQ(p.width, 320);
    ASSERT_EQ(p.height, 240);

    // The caption bar under the dialog frame, with the title in light ink.
    EXPECT_EQ(p.At(160, 3 + 2), qxhost::PICTURE_CAPTION);
    EXPECT_GT(CountColour(p, RECT{3, 3, 60, 20}, qxhost::PICTURE_HIGHLIGHT), 10);

    // A check box's mark is inked inside its box only when checked; the box is at the left,
    // centred on the control's height.
    auto boxInside = [&](HWND h) {
        RECT r = InPicture(top, h);
        int by = (r.top + r.bottom) / 2 - 6;
        return RECT{r.left + 2, by + 2, r.left + 11, by + 11};
    };
    EXPECT_GT(CountColour(p, boxInside(on), qxhost::PICTURE_INK), 10);
    EXPECT_EQ(CountColour(p, boxInside(off), qxhost::PICTURE_INK), 0);
    EXPECT_EQ(CountColour(p, boxInside(off), qxhost::PICTURE_WINDOW), 81);
    RECT rr = InPicture(top, radio);
    EXPECT_EQ(p.At(rr.left + 6, (rr.top + rr.bottom) / 2), qxhost::PICTURE_INK);
    // The mnemonic is underlined under the R of "&Radio".
    RECT onr = InPicture(top, on);
    int textTop = (onr.top + onr.bottom) / 2 - qxhost::FONT_CELL_HEIGHT / 2 - 1;
    int underlines = 0;
    for (int dy = 0; dy < qxhost::FONT_CELL_HEIGHT + 2; ++dy)
        underlines +=
            CountColour(p, RECT{onr.left + 17, textTop + dy, onr.left + 22, textTop + dy + 1},
                        qxhost::PICTURE_INK) == 5;
    EXPECT_GE(underlines, 1);

    // The static's text: every inked pixel of its glyphs inside its rectangle, the 'ñ' exactly
    // as the font draws it in the second cell.
    RECT lr = InPicture(top, label);
    EXPECT_GT(CountColour(p, lr, qxhost::PICTURE_INK), 20);
    EXPECT_EQ(CountColour(p, RECT{lr.left - 4, lr.top - 4, lr.right + 4, lr.bottom + 4},
                          qxhost::PICTURE_INK),
              CountColour(p, lr, qxhost::PICTURE_INK));
    for (int row = 0; row < qxhost::FONT_CELL_HEIGHT; ++row)
        for (int col = 0; col < qxhost::FONT_CELL_WIDTH; ++col) {
            bool inked = FontGlyph(0xF1)[static_cast<size_t>(row)] & (0x20 >> col);
            EXPECT_EQ(p.At(lr.left + 6 + col, lr.top + row) == qxhost::PICTURE_INK, inked)
                << row << "," << col;
        }
    EXPECT_EQ(CountColour(p, InPicture(top, hidden), qxhost::PICTURE_INK), 0);

    // The default push button has its black outline; its caption is centred.
    RECT okr = InPicture(top, ok);
    EXPECT_EQ(p.At(okr.left, okr.top + 5), qxhost::PICTURE_INK);
    EXPECT_EQ(p.At(okr.right - 1, okr.bottom - 1), qxhost::PICTURE_INK);
    EXPECT_GT(CountColour(p, RECT{okr.left + 10, okr.top + 4, okr.right - 10, okr.bottom - 4},
                          qxhost::PICTURE_INK),
              20);

    // The list box's second row is the selected one.
    RECT li = InPicture(top, list);
    int rowTop = li.top + 2;
    EXPECT_NE(p.At(li.right - 5, rowTop + 3), qxhost::PICTURE_CAPTION);
    EXPECT_EQ(p.At(li.right - 5, rowTop + 14 + 3), qxhost::PICTURE_CAPTION);
    EXPECT_NE(p.At(li.right - 5, rowTop + 28 + 3), qxhost::PICTURE_CAPTION);

    // The progress bar is filled half way.
    RECT br = InPicture(top, bar);
    int mid = (br.top + br.bottom) / 2;
    EXPECT_GT(
        CountColour(p, RECT{br.left + 2, mid, br.left + 45, mid + 1}, qxhost::PICTURE_CAPTION), 25);
    EXPECT_EQ(
        CountColour(p, RECT{br.left + 55, mid, br.right - 2, mid + 1}, qxhost::PICTURE_CAPTION), 0);

    // A disabled control's text is grayed.
    EnableWindow(label, FALSE);
    Picture grayed = qxhost::DesktopWindowPicture(top);
    EXPECT_EQ(CountColour(grayed, lr, qxhost::PICTURE_INK), 0);
    EXPECT_EQ(CountColour(grayed, lr, qxhost::PICTURE_SHADOW),
              CountColour(p, lr, qxhost::PICTURE_INK));
    DestroyWindow(top);
    EXPECT_EQ(qxhost::DesktopWindowPicture(top).width, 0);
}

TEST_F(PictureTest, ReportListShowsHeadersAndRows) {
    HWND top = CreateWindowExA(0, "QxPicFrame", "", WS_POPUP | WS_VISIBLE, 0, 0, 260, 120, nullptr,
                               nullptr, nullptr, nullptr);
    HWND lv = Child(top, WC_LISTVIEWA, "", LVS_REPORT, 0, 0, 260, 120, 1);
    const char* heads[] = {"SSID", "Canal"};
    for (int i = 0; i < 2; ++i) {
        LVCOLUMNA col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH;
        col.pszText = const_cast<char*>(heads[i]);
        col.cx = 100;
        SendMessageA(lv, LVM_INSERTCOLUMNA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&col));
    }
    LVITEMA item{};
    item.mask = LVIF_TEXT;
    item.pszText = const_cast<char*>("casa");
    SendMessageA(lv, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    item.iSubItem = 1;
    item.pszText = const_cast<char*>("11");
    SendMessageA(lv, LVM_SETITEMTEXTA, 0, reinterpret_cast<LPARAM>(&item));
    LVITEMA state{};
    state.stateMask = LVIS_SELECTED;
    state.state = LVIS_SELECTED;
    SendMessageA(lv, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));

    Picture p = qxhost::DesktopWindowPicture(top);
    // The header row: grey face with ink in both columns; the first row selected below it.
    EXPECT_EQ(p.At(60, 8), qxhost::PICTURE_FACE);
    EXPECT_GT(CountColour(p, RECT{0, 0, 100, 17}, qxhost::PICTURE_INK), 10);
    EXPECT_GT(CountColour(p, RECT{100, 0, 200, 17}, qxhost::PICTURE_INK), 10);
    EXPECT_EQ(p.At(80, 20), qxhost::PICTURE_CAPTION);
    EXPECT_GT(CountColour(p, RECT{100, 17, 200, 31}, qxhost::PICTURE_HIGHLIGHT), 5);
    // The rest of the list is the window's white.
    EXPECT_EQ(p.At(80, 60), qxhost::PICTURE_WINDOW);

    // The names page's widest title shows whole in its 140-pixel column: as much ink as in a
    // column wide enough for anything.
    auto titleInk = [&](int width) {
        LVCOLUMNA col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH;
        col.pszText = const_cast<char*>("Direcciones MAC observadas");
        col.cx = width;
        SendMessageA(lv, LVM_SETCOLUMNA, 0, reinterpret_cast<LPARAM>(&col));
        return CountColour(qxhost::DesktopWindowPicture(top), RECT{0, 0, width, 17},
                           qxhost::PICTURE_INK);
    };
    EXPECT_EQ(titleInk(140), titleInk(250));
    DestroyWindow(top);
}

TEST_F(PictureTest, WindowsOwnPaintingAndTabsAreDrawn) {
    HWND top = CreateWindowExA(0, "QxPicFrame", "", WS_POPUP | WS_BORDER | WS_VISIBLE, 0, 0, 200,
                               120, nullptr, nullptr, nullptr, nullptr);
    HDC dc = GetDC(top);
    HBRUSH red = CreateSolidBrush(RGB(208, 0, 0));
    RECT box{10, 10, 30, 20};
    FillRect(dc, &box, red);
    SetTextColor(dc, RGB(0, 0, 255));
    SetBkMode(dc, TRANSPARENT);
    TextOutA(dc, 40, 10, "dBm", 3);
    ReleaseDC(top, dc);
    DeleteObject(red);
    HWND tabs = Child(top, WC_TABCONTROLA, "", 0, 10, 40, 180, 70, 1);
    for (const char* text : {"Uno", "Dos"}) {
        TCITEMA item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<char*>(text);
        SendMessageA(tabs, TCM_INSERTITEMA, 9, reinterpret_cast<LPARAM>(&item));
    }

    Picture p = qxhost::DesktopWindowPicture(top);
    // The client area starts inside the one-pixel border.
    EXPECT_EQ(p.At(0, 0), qxhost::PICTURE_INK);
    EXPECT_EQ(CountColour(p, RECT{11, 11, 31, 21}, 0xD00000), 200);
    EXPECT_EQ(p.At(10, 10), qxhost::PICTURE_FACE);
    EXPECT_GT(CountColour(p, RECT{41, 11, 41 + 18, 11 + 13}, 0x0000FF), 10);
    // Both tab captions are drawn in the tab row, the body's edge below them.
    RECT tr = InPicture(top, tabs);
    EXPECT_GT(CountColour(p, RECT{tr.left, tr.top, tr.left + 30, tr.top + 21}, qxhost::PICTURE_INK),
              10);
    EXPECT_GT(
        CountColour(p, RECT{tr.left + 30, tr.top, tr.left + 60, tr.top + 21}, qxhost::PICTURE_INK),
        10);
    EXPECT_EQ(p.At(tr.left + 100, tr.top + 19), qxhost::PICTURE_HIGHLIGHT);
    DestroyWindow(top);
}

// Text that Windows draws with its tabs expanded (the text styles of a static, DrawText with
// DT_EXPANDTABS) puts what follows a tab at the next stop, every 8 average character widths
// (40 pixels) from the start of its line, and a list box with LBS_USETABSTOPS every 32 dialog
// units (48 pixels); a simple static draws the tab as it is. At those stops the network status
// window's lines (a name, tabs, ": " and its value) show their colons in one column.
TEST_F(PictureTest, TabsInControlTextReachTheNextStop) {
    HWND top = CreateWindowExA(0, "QxPicFrame", "", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                               nullptr, nullptr, nullptr);
    ASSERT_NE(top, nullptr);
    // The inked columns of one text row (13 pixels from `y`) of the picture.
    auto inked = [](const Picture& p, int y, int left, int right) {
        std::vector<int> cols;
        for (int x = left; x < right; ++x)
            for (int dy = 0; dy < qxhost::FONT_CELL_HEIGHT; ++dy)
                if (p.At(x, y + dy) == qxhost::PICTURE_INK) {
                    cols.push_back(x - left);
                    break;
                }
        return cols;
    };
    // The text before a tab inks columns up to its width less one (the paper column after each
    // glyph); the first column inked after that is where the text after the tab starts.
    const int a = qxhost::FontAdvance('a');
    const char* name = "Conectado a la red";
    const char* status = "Conectado a la red\t\t: Taller\nCanal\t\t\t\t: 11";
    struct Case {
        const char* what;
        DWORD style;
        const char* text;
        int line;   // the text line looked at
        int before; // the width of the text before the tab
        int next;   // the first inked column after it
    } cases[] = {
        {"left", SS_LEFT, "a\tb", 0, a, 40},
        {"two tabs", SS_LEFT, "\t\t:", 0, 1, 80},
        {"no word wrap", SS_LEFTNOWORDWRAP, "a\t\tb", 0, a, 80},
        {"each line from its own start", SS_LEFT, "abcdefghij\nc\td", 1, qxhost::FontAdvance('c'),
         40},
        {"a simple static draws the tab's box", SS_SIMPLE, "a\tb", 0, a, a},
        {"status: two tabs after a long name", SS_LEFT, status, 0, qxhost::FontTextWidth(name),
         160},
        {"status: four after a short one", SS_LEFT, status, 1, qxhost::FontTextWidth("Canal"), 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HWND label = Child(top, "Static", c.text, c.style, 10, 10, 200, 40, 1);
        Picture p = qxhost::DesktopWindowPicture(top);
        std::vector<int> cols = inked(p, 10 + c.line * qxhost::FONT_CELL_HEIGHT, 10, 210);
        auto after = std::upper_bound(cols.begin(), cols.end(), c.before - 2);
        ASSERT_NE(after, cols.end());
        EXPECT_EQ(*after, c.next) << "the ink after the tab";
        DestroyWindow(label);
    }

    // The program's own DrawText with DT_EXPANDTABS, and a list box that uses tab stops.
    HDC dc = GetDC(top);
    SetBkMode(dc, TRANSPARENT);
    RECT line{10, 60, 210, 73};
    DrawTextA(dc, "a\tb", -1, &line, DT_EXPANDTABS | DT_SINGLELINE | DT_NOPREFIX);
    ReleaseDC(top, dc);
    HWND list = Child(top, "ListBox", "", LBS_USETABSTOPS, 10, 100, 200, 40, 2);
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("a\tb"));
    Picture p = qxhost::DesktopWindowPicture(top);
    for (auto [what, y, left, stop] :
         {std::tuple{"DrawText", 60, 10, 40}, std::tuple{"list box", 100, 12, 48}}) {
        SCOPED_TRACE(what);
        std::vector<int> cols = inked(p, y, left, left + 200);
        ASSERT_FALSE(cols.empty());
        EXPECT_LT(cols.front(), a);
        auto after = std::upper_bound(cols.begin(), cols.end(), a - 2);
        ASSERT_NE(after, cols.end());
        EXPECT_EQ(*after, stop);
    }
    DestroyWindow(top);
}

// A control is grayed by its own state only. A property page whose template is disabled (as
// page templates are made) is enabled by its sheet, and its controls show in black ink but for
// the one that is itself disabled; a disabled parent window leaves its children's look alone.
TEST_F(PictureTest, ControlsAreGrayedByTheirOwnStateOnly) {
    // A page template: WS_CHILD | WS_DISABLED, two statics, the second one disabled.
    std::vector<WORD> t;
    auto dword = [&](DWORD v) {
        t.push_back(LOWORD(v));
        t.push_back(HIWORD(v));
    };
    auto text = [&](const char* s) {
        for (; *s; ++s)
            t.push_back(static_cast<unsigned char>(*s));
        t.push_back(0);
    };
    dword(WS_CHILD | WS_DISABLED | WS_CAPTION);
    dword(0);
    for (WORD w : {2, 0, 0, 160, 60, 0, 0})
        t.push_back(w);
    text("Estado");
    struct Item {
        WORD id;
        DWORD style;
        const char* label;
    };
    for (const Item& item : {Item{10, 0, "Activo"}, Item{11, WS_DISABLED, "Inactivo"}}) {
        if (t.size() % 2)
            t.push_back(0);
        dword(WS_CHILD | WS_VISIBLE | SS_LEFT | item.style);
        dword(0);
        const WORD y = static_cast<WORD>(4 + (item.id - 10) * 20);
        for (WORD w : {WORD{4}, y, WORD{80}, WORD{10}, item.id, WORD{0xFFFF}, WORD{0x0082}})
            t.push_back(w);
        text(item.label);
        t.push_back(0);
    }
    PROPSHEETPAGEA page{};
    page.dwSize = sizeof page;
    page.dwFlags = PSP_DLGINDIRECT;
    page.pResource = reinterpret_cast<LPCDLGTEMPLATEA>(t.data());
    page.pfnDlgProc = [](HWND, UINT msg, WPARAM, LPARAM) -> INT_PTR {
        return msg == WM_INITDIALOG;
    };
    HPROPSHEETPAGE pages[] = {CreatePropertySheetPageA(&page)};
    PROPSHEETHEADERA h{};
    h.dwSize = sizeof h;
    h.dwFlags = PSH_MODELESS;
    h.pszCaption = "Estado";
    h.nPages = 1;
    h.phpage = pages;
    HWND sheet = reinterpret_cast<HWND>(PropertySheetA(&h));
    ASSERT_TRUE(IsWindow(sheet));
    HWND shown = PropSheet_GetCurrentPageHwnd(sheet);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(IsWindowEnabled(shown));
    HWND on = GetDlgItem(shown, 10), off = GetDlgItem(shown, 11);
    ASSERT_NE(on, nullptr);
    ASSERT_NE(off, nullptr);
    EXPECT_FALSE(IsWindowEnabled(off));

    auto look = [&](HWND top, HWND h) {
        Picture p = qxhost::DesktopWindowPicture(top);
        RECT r = InPicture(top, h);
        return std::pair{CountColour(p, r, qxhost::PICTURE_INK),
                         CountColour(p, r, qxhost::PICTURE_SHADOW)};
    };
    EXPECT_GT(look(sheet, on).first, 20);
    EXPECT_EQ(look(sheet, on).second, 0);
    EXPECT_EQ(look(sheet, off).first, 0);
    EXPECT_GT(look(sheet, off).second, 20);
    // The page disabled after all (as a dialog behind a modal one): its controls keep their look.
    EnableWindow(shown, FALSE);
    EXPECT_GT(look(sheet, on).first, 20);
    EXPECT_EQ(look(sheet, on).second, 0);
    // The page alone, as the resource module's dialogs are drawn.
    EXPECT_GT(look(shown, on).first, 20);
    DestroyWindow(sheet);
}

// ---- The tray and menus ----

TEST_F(PictureTest, TrayShowsEachIconWithItsTip) {
    HWND owner = CreateWindowExA(0, "QxPicFrame", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 nullptr, nullptr);
    std::vector<uint32_t> red(32 * 32, 0xFFD00000);
    NOTIFYICONDATAA nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = owner;
    nid.uID = 1;
    nid.uFlags = NIF_ICON | NIF_TIP;
    nid.hIcon = qxhost::CreateIconFromPixels(32, 32, red.data(), "red");
    snprintf(nid.szTip, sizeof nid.szTip, "%s",
             "Se\xF1"
             "al buena");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &nid));

    Picture p = qxhost::DesktopTrayPicture();
    // The icon is shown at 16 pixels, the tip in a pale box beside it, wide enough for it.
    EXPECT_EQ(CountColour(p, RECT{4, 8, 20, 24}, 0xD00000), 16 * 16);
    int tipWidth = qxhost::FontTextWidth("Se\xF1"
                                         "al buena");
    EXPECT_GE(p.width, 28 + tipWidth);
    EXPECT_GT(CountColour(p, RECT{28, 4, p.width, p.height}, qxhost::PICTURE_TIP), 100);
    EXPECT_GT(CountColour(p, RECT{28, 4, p.width, p.height}, qxhost::PICTURE_INK), 40);

    // A running machine's tray, its icons given by their pixels, is drawn the same way.
    qxhost::TrayPictureIcon given;
    given.width = given.height = 32;
    given.pixels = red;
    given.tip = nid.szTip;
    EXPECT_EQ(qxhost::TrayPicture({given}).pixels, p.pixels);

    Shell_NotifyIconA(NIM_DELETE, &nid);
    Picture empty = qxhost::DesktopTrayPicture();
    EXPECT_GT(empty.width, 0);
    EXPECT_EQ(CountColour(empty, RECT{0, 0, empty.width, empty.height}, qxhost::PICTURE_TIP), 0);
    DestroyWindow(owner);
}

TEST_F(PictureTest, MenuShowsChecksSeparatorsGrayedItemsAndCascades) {
    qxhost::MenuRecord rec;
    rec.lines = {"[x] Verbose (102)",
                 "----",
                 "Desactivar (103, grayed)",
                 "Herramientas >",
                 "  Abrir\tCtrl+O (104)",
                 "  Cerrar (105)",
                 "Salir (106)"};
    Picture p = qxhost::DesktopMenuPicture(rec);
    constexpr int ITEM = qxhost::FONT_CELL_HEIGHT + 5;
    const int rootHeight = 6 + 4 * ITEM + 8;
    ASSERT_EQ(p.height, rootHeight);
    // The check mark left of the first item; the grayed item has no black ink, only grey.
    EXPECT_GT(CountColour(p, RECT{3, 3, 18, 3 + ITEM}, qxhost::PICTURE_INK), 10);
    RECT grayed{21, 3 + ITEM + 8, 60, 3 + 2 * ITEM + 8};
    EXPECT_EQ(CountColour(p, grayed, qxhost::PICTURE_INK), 0);
    EXPECT_GT(CountColour(p, grayed, qxhost::PICTURE_SHADOW), 20);
    // The separator's etched line.
    EXPECT_EQ(p.At(40, 3 + ITEM + 3), qxhost::PICTURE_SHADOW);
    EXPECT_EQ(p.At(40, 3 + ITEM + 4), qxhost::PICTURE_HIGHLIGHT);
    // The submenu is a popup of its own, cascading from its item (shown selected) to the right,
    // its top at the item's row; the item after it stays in the first popup.
    const int itemTop = 3 + 2 * ITEM + 8;
    EXPECT_EQ(p.At(10, itemTop + 2), qxhost::PICTURE_CAPTION);
    int rootRight = 0;
    while (rootRight < p.width && p.At(rootRight, 1) != qxhost::PICTURE_DESKTOP)
        ++rootRight;
    ASSERT_LT(rootRight, p.width) << "the desktop shows beside the first popup";
    EXPECT_GT(p.width, rootRight + 60);
    RECT sub{rootRight, itemTop, p.width - 4, itemTop + 2 * ITEM};
    EXPECT_GT(CountColour(p, sub, qxhost::PICTURE_INK), 40) << "Abrir and Cerrar";
    EXPECT_EQ(p.At(p.width - 1, itemTop - 3 - 1), qxhost::PICTURE_DESKTOP);
    RECT last{21, itemTop + ITEM, rootRight - 20, itemTop + 2 * ITEM};
    EXPECT_GT(CountColour(p, last, qxhost::PICTURE_INK), 10) << "Salir";
}

// A menu bar opened one submenu at a time: the open one's popup under its item, a nested one
// beside its item, every other submenu closed.
TEST_F(PictureTest, MenuOpensOneSubmenuAtATime) {
    qxhost::MenuRecord rec;
    rec.lines = {"&Archivo >", "  Abrir (101)",  "  Cerrar (102)", "A&cciones >",
                 "  Perfil >", "    casa (103)", "  Editar (104)"};
    ASSERT_EQ(qxhost::DesktopMenuSubmenus(rec), 3);
    constexpr int ITEM = qxhost::FONT_CELL_HEIGHT + 5;
    constexpr int BAR = 18;
    const Picture file = qxhost::DesktopMenuPicture(rec, 0, true);
    const Picture actions = qxhost::DesktopMenuPicture(rec, 1, true);
    const Picture profile = qxhost::DesktopMenuPicture(rec, 2, true);
    // The bar along the top, the open item marked; one popup of two items under it.
    EXPECT_EQ(file.At(3, BAR / 2), qxhost::PICTURE_CAPTION);
    EXPECT_EQ(actions.At(3, BAR / 2), qxhost::PICTURE_FACE);
    EXPECT_EQ(file.height, BAR + 6 + 2 * ITEM);
    EXPECT_EQ(actions.height, BAR + 6 + 2 * ITEM);
    // With the actions open, its submenu stays closed (no item selected in it) until it is the
    // one shown; then it cascades beside its item.
    EXPECT_EQ(
        CountColour(actions, RECT{0, BAR, actions.width, actions.height}, qxhost::PICTURE_CAPTION),
        0);
    EXPECT_GT(
        CountColour(profile, RECT{0, BAR, profile.width, profile.height}, qxhost::PICTURE_CAPTION),
        100);
    EXPECT_GT(profile.width, actions.width + 40);
    EXPECT_EQ(profile.height, actions.height);

    // A popup (the tray's) opens its submenus one at a time too: the second open, the first not.
    rec.lines = {"&Ayuda >", "  \xCDndice (1)", "&Perfil >", "  casa (2)", "&Salir (3)"};
    const Picture popup = qxhost::DesktopMenuPicture(rec, 1, false);
    EXPECT_NE(popup.At(10, 3 + ITEM / 2), qxhost::PICTURE_CAPTION);
    EXPECT_EQ(popup.At(10, 3 + ITEM + ITEM / 2), qxhost::PICTURE_CAPTION);
    EXPECT_EQ(popup.height, 6 + 3 * ITEM);
}

// A column title or cell too wide for its column is cut as a list view cuts it: as much as fits
// with "..." after it.
TEST_F(PictureTest, CutTitlesAndCellsEndInAnEllipsis) {
    HWND top = CreateWindowExA(0, "QxPicFrame", "", WS_POPUP | WS_VISIBLE, 0, 0, 200, 120, nullptr,
                               nullptr, nullptr, nullptr);
    constexpr int WIDTH = 70;
    const std::string title = "Direcciones MAC observadas", cell = "Infraestructura abierta";
    auto cut = [](const std::string& text, int room) {
        std::string kept = text;
        while (qxhost::FontTextWidth(kept + "...") - 1 > room) // the last blank column aside
            kept.pop_back();
        return kept + "...";
    };
    auto list = [&](const std::string& head, const std::string& row, int x) {
        HWND lv = Child(top, WC_LISTVIEWA, "", LVS_REPORT, x, 0, 90, 60, x + 1);
        LVCOLUMNA col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH;
        col.pszText = const_cast<char*>(head.c_str());
        col.cx = WIDTH;
        SendMessageA(lv, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&col));
        LVITEMA item{};
        item.mask = LVIF_TEXT;
        item.pszText = const_cast<char*>(row.c_str());
        SendMessageA(lv, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    };
    // The header's text sits 2 pixels inside the column, a cell's 2 pixels inside its borders.
    list(title, cell, 0);
    list(cut(title, WIDTH - 4), cut(cell, WIDTH - 4), 100);
    const Picture p = qxhost::DesktopWindowPicture(top);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 90; ++x)
            ASSERT_EQ(p.At(x, y), p.At(x + 100, y)) << x << "," << y;
    DestroyWindow(top);
}

// ---- Files ----

struct ReadPng {
    bool ok = false;
    png_uint_32 width = 0, height = 0;
    int colourType = -1, bitDepth = -1;
    std::vector<uint32_t> pixels;
};

ReadPng ReadBack(const std::string& path) {
    ReadPng out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(f);
        out.ok = false;
        return out;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.colourType = png_get_color_type(png, info);
    out.bitDepth = png_get_bit_depth(png, info);
    if (out.colourType == PNG_COLOR_TYPE_RGB && out.bitDepth == 8 && out.width < 5000) {
        std::vector<png_byte> row(out.width * 3);
        for (png_uint_32 y = 0; y < out.height; ++y) {
            png_read_row(png, row.data(), nullptr);
            for (png_uint_32 x = 0; x < out.width; ++x)
                out.pixels.push_back(
                    static_cast<uint32_t>(row[x * 3] << 16 | row[x * 3 + 1] << 8 | row[x * 3 + 2]));
        }
        out.ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return out;
}

TEST_F(PictureTest, DesktopSavesEveryWindowAndTheTrayAsPng) {
    HWND top =
        CreateWindowExA(0, "QxPicFrame", "Red inal\xE1mbrica", WS_POPUP | WS_CAPTION | WS_VISIBLE,
                        0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    Child(top, "Button", "Aceptar", BS_PUSHBUTTON, 10, 10, 75, 23, 1);
    // A program's hidden window of no size is listed, but there is nothing to draw.
    HWND hidden = CreateWindowExA(0, "QxPicFrame", "Oculta", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  nullptr, nullptr);
    qxhost::MenuRecord rec;
    rec.lines = {"Abrir (101)", "Ver >", "  Todo (102)"};
    qxhost::DesktopRecordMenu(rec);
    std::string dir = Dir() + "/pictures";
    std::vector<std::string> written;
    std::string error;
    ASSERT_TRUE(qxhost::DesktopSavePng(dir, &written, &error)) << error;
    EXPECT_EQ(written,
              (std::vector<std::string>{dir + "/tray.png", dir + "/window_1_Red_inal_mbrica.png",
                                        dir + "/shown_menu_1.png"}));
    EXPECT_NE(qxhost::DesktopText().find("Oculta"), std::string::npos);
    DestroyWindow(hidden);

    ReadPng w = ReadBack(dir + "/window_1_Red_inal_mbrica.png");
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.width, 200u);
    EXPECT_EQ(w.height, 100u);
    EXPECT_EQ(w.colourType, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(w.bitDepth, 8);
    EXPECT_EQ(w.pixels, qxhost::DesktopWindowPicture(top).pixels);
    // The menu as it opened: no submenu open beside it.
    ReadPng m = ReadBack(dir + "/shown_menu_1.png");
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.pixels, qxhost::DesktopMenuPicture(rec, -1, false).pixels);
    EXPECT_LT(m.width, qxhost::DesktopMenuPicture(rec).width);
    ReadPng t = ReadBack(dir + "/tray.png");
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(static_cast<int>(t.width), qxhost::DesktopTrayPicture().width);
    DestroyWindow(top);
}

TEST_F(PictureTest, WritingFailsClearly) {
    std::string error;
    EXPECT_FALSE(qxhost::WritePng(Picture(), Dir() + "/empty.png", &error));
    EXPECT_NE(error.find("empty"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(Dir() + "/empty.png"));
    error.clear();
    EXPECT_FALSE(qxhost::WritePng(Picture(4, 4, 0), Dir() + "/no/such/folder/x.png", &error));
    EXPECT_NE(error.find("cannot be written"), std::string::npos) << error;
    // A file where the folder should be.
    std::FILE* f = std::fopen((Dir() + "/plain").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    error.clear();
    EXPECT_FALSE(qxhost::DesktopSavePng(Dir() + "/plain", nullptr, &error));
    EXPECT_FALSE(error.empty());
    // Sizes beyond the largest side are cut, not allocated.
    Picture huge(1 << 20, 3, 0);
    EXPECT_EQ(huge.width, qxhost::PICTURE_MAX_SIDE);
    EXPECT_EQ(huge.height, 3);
}

// What changed between two pictures, for the live view's page to be sent only that: the
// rectangle holds every pixel that differs and nothing outside their bounds, and its pixels laid
// over the picture before give the picture after.
TEST(PictureChanges, TheChangedRectangleBoundsEveryChangedPixel) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> dots; // pixels changed in a 40 x 30 picture
        RECT expected;
    } cases[] = {
        {"nothing", {}, RECT{0, 0, 0, 0}},
        {"one pixel inside", {{7, 5}}, RECT{7, 5, 8, 6}},
        {"the corners", {{0, 0}, {39, 29}}, RECT{0, 0, 40, 30}},
        {"a column apart from a row", {{3, 20}, {30, 4}}, RECT{3, 4, 31, 21}},
        {"the last row and column", {{39, 10}, {20, 29}}, RECT{20, 10, 40, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Picture before(40, 30, qxhost::PICTURE_FACE);
        for (int x = 0; x < 40; ++x)
            before.Set(x, x % 30, qxhost::PICTURE_INK); // not a flat picture
        Picture after = before;
        for (auto [x, y] : c.dots)
            after.Set(x, y, 0x123456);
        RECT r{};
        EXPECT_EQ(qxhost::PictureChange(before, after, &r), !c.dots.empty());
        EXPECT_EQ(std::tie(r.left, r.top, r.right, r.bottom),
                  std::tie(c.expected.left, c.expected.top, c.expected.right, c.expected.bottom));
        const Picture part = qxhost::PicturePart(after, r);
        ASSERT_EQ(part.width, r.right - r.left);
        ASSERT_EQ(part.height, r.bottom - r.top);
        Picture laid = before;
        for (int y = 0; y < part.height; ++y)
            for (int x = 0; x < part.width; ++x)
                laid.Set(r.left + x, r.top + y, part.At(x, y));
        EXPECT_EQ(laid.pixels, after.pixels);
    }
    // Another size differs everywhere; a part is cut to the picture.
    RECT r{};
    EXPECT_TRUE(qxhost::PictureChange(Picture(40, 30, 0), Picture(41, 30, 0), &r));
    EXPECT_EQ(std::tie(r.right, r.bottom), std::make_tuple(LONG{41}, LONG{30}));
    const Picture cut = qxhost::PicturePart(Picture(10, 10, 0xFF), RECT{-5, 8, 50, 40});
    EXPECT_EQ(std::make_tuple(cut.width, cut.height), std::make_tuple(10, 2));
}

} // namespace

// A point of a window as the live view's person clicks it: the layout the picture is drawn
// with names the control there, its row, column or tab, the close box and the menu bar's menus.
TEST_F(PictureTest, PointsAreFoundByThePicturesOwnLayout) {
    HWND top =
        CreateWindowExA(0, "QxPicFrame", "Sitio", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
                        100, 50, 400, 300, nullptr, nullptr, nullptr, nullptr);
    HMENU bar = CreateMenu();
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(CreatePopupMenu()), "&Archivo");
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(CreatePopupMenu()), "A&vanzado");
    SetMenu(top, bar);
    HWND list = Child(top, "ListBox", "", WS_BORDER, 10, 10, 120, 80, 1);
    for (const char* s : {"Oficina", "Taller", "Casa"})
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    HWND tabs = Child(top, WC_TABCONTROLA, "", 0, 150, 10, 200, 100, 2);
    for (const char* s : {"Uno", "Dos"}) {
        TCITEMA t{};
        t.mask = TCIF_TEXT;
        t.pszText = const_cast<char*>(s);
        SendMessageA(tabs, TCM_INSERTITEMA, 99, reinterpret_cast<LPARAM>(&t));
    }
    HWND button = Child(top, "Button", "Aceptar", BS_PUSHBUTTON, 10, 200, 80, 24, 3);
    // A page's control under the tab control (made after it, so below it in the order) and a
    // group box over the first button: clicks pass through the tab's body and the group box.
    HWND inPage = Child(top, "Button", "Congelar", BS_PUSHBUTTON, 160, 60, 80, 24, 4);
    Child(top, "Button", "Estado", BS_GROUPBOX, 0, 190, 200, 50, 5);
    Child(top, "Static", "", 0, 0, 150, 400, 10, 6); // a label that does not notify
    RECT lr{}, tr{}, wr{};
    GetWindowRect(list, &lr);
    GetWindowRect(tabs, &tr);
    GetWindowRect(top, &wr);
    struct Case {
        const char* what;
        POINT at;
        HWND window;
        int item;
        int menuBarItem;
        bool closeBox;
    } cases[] = {
        {"a list's first row", {lr.left + 5, lr.top + 3}, list, 0, -1, false},
        {"its third", {lr.left + 5, lr.top + 2 + 2 * 14 + 3}, list, 2, -1, false},
        {"below its rows", {lr.left + 5, lr.bottom - 4}, list, -1, -1, false},
        {"the first tab", {tr.left + 6, tr.top + 6}, tabs, 0, -1, false},
        {"the second tab", {tr.left + 40, tr.top + 6}, tabs, 1, -1, false},
        {"the tab's page", {tr.left + 40, tr.top + 90}, tabs, -1, -1, false},
        {"a button", {wr.left + 40, wr.top + 60 + 200}, button, -1, -1, false},
        {"a page's button", {tr.left + 20, tr.top + 55}, inPage, -1, -1, false},
        {"a label", {wr.left + 100, wr.top + 40 + 150}, GetDlgItem(top, 6), -1, -1, false},
        {"the close box", {wr.right - 12, wr.top + 10}, top, -1, -1, true},
        {"the caption", {wr.left + 100, wr.top + 10}, top, -1, -1, false},
        {"the first menu", {wr.left + 12, wr.top + 3 + 18 + 8}, top, -1, 0, false},
        {"the second menu", {wr.left + 70, wr.top + 3 + 18 + 8}, top, -1, 1, false},
        {"outside", {wr.right + 5, wr.top + 10}, nullptr, -1, -1, false},
    };
    for (const Case& c : cases) {
        const qxhost::PictureHit hit = qxhost::DesktopPictureHit(top, c.at);
        EXPECT_EQ(hit.window, c.window) << c.what;
        EXPECT_EQ(hit.item, c.item) << c.what;
        EXPECT_EQ(hit.menuBarItem, c.menuBarItem) << c.what;
        EXPECT_EQ(hit.closeBox, c.closeBox) << c.what;
    }
    DestroyWindow(top);
}
