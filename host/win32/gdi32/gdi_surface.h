// The retained drawing of each window: what its device contexts drew, in order, so that the
// desktop can render it as text or as a picture. A paint (BeginPaint) starts the window's
// drawing anew; drawing through GetDC adds to it.
#pragma once
#include <wingdi.h>

#include <string>
#include <vector>

namespace qxhost {

enum class GdiOpKind {
    Rectangle, // outlined with the pen, filled with the brush (either may be null)
    FillRect,  // filled with a brush only
    FrameRect, // a one-pixel border in a brush's colour
    Line,      // from `from` to `to` with the pen
    Text,      // `text` at rect.left/top (TextOutA) or formatted into rect (DrawTextA)
};

struct GdiOp {
    GdiOpKind kind = GdiOpKind::Rectangle;
    RECT rect{};
    POINT from{};
    POINT to{};
    // The pen: style PS_NULL draws no line.
    int penStyle = PS_SOLID;
    int penWidth = 1;
    COLORREF penColor = 0;
    // The brush: null means hollow.
    bool brushNull = false;
    COLORREF brushColor = 0;
    // Text.
    std::string text;
    UINT format = 0; // DrawTextA's DT_ flags; 0 for TextOutA
    COLORREF textColor = 0;
    COLORREF bkColor = 0;
    int bkMode = OPAQUE;
};

// The operations retained for `hwnd` (none when it never drew).
std::vector<GdiOp> SurfaceOps(HWND hwnd);
// One line per operation, as the desktop's text rendering shows them, for example
// "rect 10,10-50,30 pen solid 1 #000000 brush #FFFFFF".
std::string DescribeSurface(HWND hwnd);
// Forgets the window's drawing (its window was destroyed, or a paint starts).
void ClearSurface(HWND hwnd);

// Host-internal, for user32's painting and the controls: a device context drawing on the
// window's surface, released with ReleaseDC / EndPaint. `paint` makes it a paint DC, which
// clears the surface first.
HDC GdiOpenWindowDC(HWND hwnd, bool paint);
bool GdiCloseWindowDC(HDC hdc);
// The live GDI objects that are not stock objects (leak checks in tests).
size_t GdiLiveObjectCount();

// The fixed text cell.
constexpr int TEXT_CELL_WIDTH = 6;
constexpr int TEXT_CELL_HEIGHT = 13;

} // namespace qxhost
