// The drawing a window's device contexts leave on its retained surface.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "win32/gdi32/gdi_surface.h"

namespace {

using qxhost::DescribeSurface;
using qxhost::GdiCloseWindowDC;
using qxhost::GdiOpenWindowDC;

// Any number will do, since the drawing code uses the window handle only as a key. The state lasts
// for the whole process, so each test keeps to its own numbers to avoid finding another test's
// drawing.
HWND Window(uintptr_t n) {
    return reinterpret_cast<HWND>(n);
}

// The expected surface is the complete DescribeSurface output, including the newline after each
// operation.
struct DrawCase {
    const char* name;
    std::function<void(HDC)> draw;
    const char* surface;
};

TEST(GdiSurface, OperationsAreRetainedWithTheDcState) {
    const DrawCase cases[] = {
        {"default pen and brush", [](HDC dc) { Rectangle(dc, 1, 2, 30, 40); },
         "rect 1,2-30,40 pen solid 1 #000000 brush #FFFFFF\n"},
        {"created pen and hollow brush",
         [](HDC dc) {
             HPEN pen = CreatePen(PS_DOT, 1, RGB(255, 0, 0));
             HGDIOBJ old = SelectObject(dc, pen);
             // The hollow brush is left selected when the DC closes; being a stock object, it does
             // not show up in the leak count.
             SelectObject(dc, GetStockObject(NULL_BRUSH));
             Rectangle(dc, 0, 0, 10, 10);
             // The pen has to be deselected first, or DeleteObject would refuse it.
             SelectObject(dc, old);
             EXPECT_TRUE(DeleteObject(pen));
         },
         "rect 0,0-10,10 pen dot 1 #FF0000 brush null\n"},
        {"lines follow the current position",
         [](HDC dc) {
             // Starts at -1 so that the 0 read back proves MoveToEx wrote the old position.
             POINT was{-1, -1};
             MoveToEx(dc, 5, 5, &was);
             EXPECT_EQ(0, was.x);
             LineTo(dc, 20, 5);
             LineTo(dc, 20, 30);
         },
         "line 5,5-20,5 pen solid 1 #000000\nline 20,5-20,30 pen solid 1 #000000\n"},
        {"text measured in the fixed cell",
         [](HDC dc) {
             SetTextColor(dc, RGB(0, 0, 255));
             SetBkMode(dc, TRANSPARENT);
             // Seven cells of 6 make 42, so the box runs from 3 to 45 and from 4 to 17.
             TextOutA(dc, 3, 4, "Canal :", 7);
         },
         "text 3,4-45,17 #0000FF transparent \"Canal :\"\n"},
        {"TextOutA stops at a zero inside the count",
         [](HDC dc) { TextOutA(dc, 0, 0, "ab\0cd", 5); },
         "text 0,0-12,13 #000000 on #FFFFFF \"ab\"\n"},
        {"fill and frame with a brush",
         [](HDC dc) {
             HBRUSH green = CreateSolidBrush(RGB(0, 128, 0));
             RECT r{2, 2, 8, 9};
             FillRect(dc, &r, green);
             FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
             // The brush was passed as an argument and never selected, so it can go while the DC
             // is still open. The recorded fill keeps its colour.
             DeleteObject(green);
         },
         "fill 2,2-8,9 brush #008000\nframe 2,2-8,9 brush #000000\n"},
        {"DrawTextA centres a single line and drops the prefix",
         [](HDC dc) {
             RECT r{0, 0, 100, 20};
             // The return value is the height of one line. Five cells are 30 wide, which leaves 35
             // on each side of 100; the 7 spare rows halve to 3 by integer division.
             EXPECT_EQ(13, DrawTextA(dc, "&Ayuda", -1, &r, 0x1 | 0x4 | 0x20));
         },
         "text 35,3-65,16 #000000 on #FFFFFF format 0x25 \"Ayuda\"\n"},
    };
    // Incremented before use, so the first case draws on 0x5001. Each case needs a fresh window
    // because operations outlive the DC that made them.
    uintptr_t n = 0x5000;
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(c.name);
        HWND w = Window(++n);
        HDC dc = GdiOpenWindowDC(w, false);
        c.draw(dc);
        EXPECT_TRUE(GdiCloseWindowDC(dc));
        // Read after the DC is closed, which shows that the drawing belongs to the window.
        EXPECT_EQ(c.surface, DescribeSurface(w));
    }
    // The count covers the whole process, so each case has to delete what it creates.
    EXPECT_EQ(0u, qxhost::GdiLiveObjectCount());
}

// Two plain DCs in turn leave two operations; opening the paint DC discards both, so only its own
// rectangle, with right edge 3, remains.
TEST(GdiSurface, APaintStartsTheDrawingAnewAndOtherDcsAdd) {
    HWND w = Window(0x6001);
    HDC a = GdiOpenWindowDC(w, false);
    Rectangle(a, 0, 0, 1, 1);
    GdiCloseWindowDC(a);
    HDC b = GdiOpenWindowDC(w, false);
    Rectangle(b, 0, 0, 2, 2);
    GdiCloseWindowDC(b);
    EXPECT_EQ(2u, qxhost::SurfaceOps(w).size());
    HDC paint = GdiOpenWindowDC(w, true);
    Rectangle(paint, 0, 0, 3, 3);
    GdiCloseWindowDC(paint);
    ASSERT_EQ(1u, qxhost::SurfaceOps(w).size());
    EXPECT_EQ(3, qxhost::SurfaceOps(w)[0].rect.right);
    // A window that never drew describes as an empty string.
    EXPECT_EQ("", DescribeSurface(Window(0x6002)));
}

TEST(GdiObjects, SelectionDeletionAndBadHandles) {
    HDC dc = GdiOpenWindowDC(Window(0x7001), false);
    HPEN pen = CreatePen(PS_SOLID, 2, RGB(1, 2, 3));
    HBRUSH brush = CreateSolidBrush(RGB(4, 5, 6));
    EXPECT_EQ(static_cast<DWORD>(OBJ_PEN), GetObjectType(pen));
    EXPECT_EQ(static_cast<DWORD>(OBJ_BRUSH), GetObjectType(brush));
    EXPECT_EQ(static_cast<DWORD>(OBJ_DC), GetObjectType(dc));
    // Selecting answers the previous object of the same kind.
    EXPECT_EQ(GetStockObject(BLACK_PEN), SelectObject(dc, pen));
    EXPECT_EQ(GetStockObject(WHITE_BRUSH), SelectObject(dc, brush));
    // Putting the black pen back returns the created one, which makes it deletable below while the
    // DC is still open.
    EXPECT_EQ(pen, SelectObject(dc, GetStockObject(BLACK_PEN)));
    // A selected object cannot go; deselected it can, once.
    EXPECT_FALSE(DeleteObject(brush));
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    EXPECT_TRUE(DeleteObject(brush));
    // The handle's entry is gone after the first deletion, so the second one fails.
    EXPECT_FALSE(DeleteObject(brush));
    EXPECT_TRUE(DeleteObject(pen));
    // Stock objects survive deletion.
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN)));
    // SelectObject answers null for a handle it cannot find, so this shows the black pen is still
    // in the table.
    EXPECT_NE(nullptr, SelectObject(dc, GetStockObject(BLACK_PEN)));
    // Index 9 is a gap among the stock objects.
    EXPECT_EQ(nullptr, GetStockObject(9));
    EXPECT_EQ(nullptr, GetStockObject(-1));
    EXPECT_EQ(nullptr, CreatePen(42, 1, 0));
    EXPECT_EQ(nullptr, SelectObject(dc, reinterpret_cast<HGDIOBJ>(0x12345)));
    // Text extents in the fixed cell; bad arguments fail.
    SIZE size{};
    EXPECT_TRUE(GetTextExtentPoint32A(dc, "Excelente", 9, &size));
    EXPECT_EQ(54, size.cx);
    EXPECT_EQ(13, size.cy);
    EXPECT_FALSE(GetTextExtentPoint32A(dc, "x", -1, &size));
    // The refused mode must leave the DC untouched, which the next check confirms by getting
    // OPAQUE as the previous mode.
    EXPECT_EQ(0, SetBkMode(dc, 7));
    EXPECT_EQ(OPAQUE, SetBkMode(dc, TRANSPARENT));
    EXPECT_TRUE(GdiCloseWindowDC(dc));
    // From here on the handle is stale: closing, drawing and setting a colour must all fail on
    // lookup.
    EXPECT_FALSE(GdiCloseWindowDC(dc));
    EXPECT_FALSE(Rectangle(dc, 0, 0, 1, 1));
    EXPECT_EQ(CLR_INVALID, SetTextColor(dc, 0));
    EXPECT_EQ(0u, qxhost::GdiLiveObjectCount());
}

TEST(GdiText, DrawTextCalcRectMeasuresLines) {
    HDC dc = GdiOpenWindowDC(Window(0x8001), false);
    // right and bottom are the expected width and height, added to the rectangle's origin below.
    // The first literal is split after \xF1 because a hex escape swallows all hex digits that
    // follow it, and 'a' is one. Both of its lines are 8 cells, so it measures 48 by 26.
    struct {
        const char* text;
        UINT format;
        LONG right, bottom;
    } cases[] = {
        {"Potencia\nde se\xF1"
         "al",
         0, 48, 26},
        {"Potencia\r\nde", 0, 48, 26},
        {"a\nbcd", 0x20, 30, 13}, // single line: the break is a character
        {"&&x", 0x800, 18, 13},   // no prefix processing
        {"&&x", 0, 12, 13},
        {"", 0, 0, 13},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The origin is not zero, so a result that forgot to add left or top would show, and the
        // large far corner must be overwritten.
        RECT r{10, 20, 500, 500};
        DrawTextA(dc, c.text, -1, &r, c.format | 0x400);
        EXPECT_EQ(10 + c.right, r.right);
        EXPECT_EQ(20 + c.bottom, r.bottom);
    }
    EXPECT_EQ("", DescribeSurface(Window(0x8001))); // measuring draws nothing
    GdiCloseWindowDC(dc);
}

} // namespace
