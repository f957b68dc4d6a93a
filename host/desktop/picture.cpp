// Pictures of windows, the tray and menus, and their PNG files.
//
// Each control is drawn from the state its control object answers to the ordinary getter
// messages (BM_GETCHECK, CB_GETCURSEL, LVM_GETITEMTEXTA, ...), asked directly of the object so
// that drawing never waits on the window's thread and never changes what it draws.
#include "desktop/picture.h"

#include "desktop/font.h"
#include "win32/comctl32/controls.h"
#include "win32/gdi32/gdi_surface.h"
#include "win32/shell32/shell_records.h"
#include "win32/user32/user.h"
#include "win32/kernel32/paths.h"

#include <commctrl.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

namespace qxhost {

namespace {

// Sets `n` pixels from `p` on to `rgb`: two at a store, eight a turn. A pixel a store costs a
// window's drawing more than everything else in it.
void FillPixels(uint32_t* p, size_t n, uint32_t rgb) {
    // The colour goes into both halves of the word, so either half stored in memory is the same
    // 32-bit pixel whatever the byte order: 0x00C0C0C0 becomes 0x00C0C0C000C0C0C0.
    const uint64_t two = (static_cast<uint64_t>(rgb) << 32) | rgb;
    // Stores through memcpy: the pixels are 32-bit values, written 64 bits at a time.
    for (; n >= 8; n -= 8, p += 8) {
        // The four copies cover p[0] to p[7]. A row may start at an odd pixel, four bytes off an
        // 8-byte boundary, and memcpy asks for no alignment where a store through a 64-bit pointer
        // would.
        std::memcpy(p, &two, sizeof two);
        std::memcpy(p + 2, &two, sizeof two);
        std::memcpy(p + 4, &two, sizeof two);
        std::memcpy(p + 6, &two, sizeof two);
    }
    // The last seven pixels or fewer. A one-pixel run, such as each row of a vertical line, is
    // done here alone, and a count of 0 touches no memory.
    for (; n; --n)
        *p++ = rgb;
}

} // namespace

Picture::Picture(int w, int h, uint32_t fill) {
    Reset(w, h, fill);
}

// Reuses the pixel vector, so a picture drawn again at the same or a smaller size needs no new
// memory. A Canvas made earlier keeps the old size as its clip, so it has to be made after this
// call.
void Picture::Reset(int w, int h, uint32_t fill) {
    // Clamped before the product below: a negative side turned into size_t would ask for an
    // enormous vector. A side of 0 is allowed and gives a picture without pixels.
    width = std::clamp(w, 0, PICTURE_MAX_SIDE);
    height = std::clamp(h, 0, PICTURE_MAX_SIDE);
    pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    // The resize sets just the pixels it adds and leaves the earlier drawing in the others, so the
    // whole vector is painted over here.
    FillPixels(pixels.data(), pixels.size(), fill);
}

// Outside the picture the answer is 0, which is also the value of a black pixel. A caller that
// must tell the two apart has to test the position itself.
uint32_t Picture::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height)
        return 0;
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
}

namespace {

// ---- Drawing with a clip rectangle ----

// Text formatted with its tabs expanded (the text statics, DrawText with DT_EXPANDTABS) has a
// stop every 8 average character widths; a list box with LBS_USETABSTOPS has one every 32
// dialog units. 0 where tabs are not expanded.
constexpr int TEXT_TAB_STOP = 8 * FONT_AVERAGE_WIDTH;
// A horizontal dialog unit is a quarter of the base width, so 32 units are 32 * 6 / 4 = 48 pixels,
// while the text stop above is 8 * 5 = 40.
constexpr int LIST_TAB_STOP = 32 * FONT_CELL_WIDTH / 4;

// Where a tab at `x` pixels from the start of its line moves to.
int NextTabStop(int x, int stop) {
    // A tab standing exactly on a stop goes on to the next one. With stops 40 apart, 0 and 39 both
    // move to 40, and 40 moves to 80. The stop must not be 0 as it is a divisor; the callers test
    // for that.
    return (std::max(x, 0) / stop + 1) * stop;
}

// Draws into a picture it does not own, in picture coordinates, with the right and bottom of each
// rectangle left out. The shapes end in Dot or Fill, which hold to the clip, and Image tests the
// clip itself because it mixes with the pixel below. A new shape must go through one of these or
// make the same test.
class Canvas {
public:
    // The first clip is the picture's size at this moment. That is what lets Fill write rows
    // without testing the picture's bounds, so the picture must not be resized while the canvas is
    // in use.
    explicit Canvas(Picture* p) : p_(p), clip_{0, 0, p->width, p->height} {}

    // Narrows the clip to `r` (picture coordinates) until the returned old clip is restored.
    RECT Clip(const RECT& r) {
        // Rectangles that do not meet give a reversed clip, such as left 20 and right 10 for 0..10
        // cut with 20..30. It needs no special case, since Dot's test then fails for any point and
        // Fill finds no width.
        RECT old = clip_;
        clip_.left = std::max(clip_.left, r.left);
        clip_.top = std::max(clip_.top, r.top);
        clip_.right = std::min(clip_.right, r.right);
        clip_.bottom = std::min(clip_.bottom, r.bottom);
        return old;
    }
    // Takes what Clip returned. Nested clips must be undone in reverse order, or an inner
    // rectangle stays in force for what is drawn later.
    void Restore(const RECT& old) { clip_ = old; }

    void Dot(int x, int y, uint32_t c) {
        if (x >= clip_.left && x < clip_.right && y >= clip_.top && y < clip_.bottom)
            p_->Set(x, y, c);
    }
    void Fill(int l, int t, int r, int b, uint32_t c) {
        // The clip's LONG values are cast so that both arguments of max and min have one type.
        // After these four lines the rectangle is inside the clip or empty.
        l = std::max(l, static_cast<int>(clip_.left));
        t = std::max(t, static_cast<int>(clip_.top));
        r = std::min(r, static_cast<int>(clip_.right));
        b = std::min(b, static_cast<int>(clip_.bottom));
        // The clip lies inside the picture (it only ever narrows): whole rows at a time.
        if (l >= r || t >= b)
            return;
        // A pixel's index is y * width + x, so the row at y starts y * width pixels in, and l is
        // added to reach the first one filled.
        const size_t width = static_cast<size_t>(p_->width);
        for (int y = t; y < b; ++y)
            FillPixels(p_->pixels.data() + static_cast<size_t>(y) * width + static_cast<size_t>(l),
                       static_cast<size_t>(r - l), c);
    }
    void Fill(const RECT& r, uint32_t c) { Fill(r.left, r.top, r.right, r.bottom, c); }
    // The end x1 is not drawn: HLine(2, 5, y) colours columns 2, 3 and 4. VLine treats y1 the same
    // way, so the callers can pass a rectangle's right and bottom unchanged.
    void HLine(int x0, int x1, int y, uint32_t c) { Fill(x0, y, x1, y + 1, c); }
    void VLine(int x, int y0, int y1, uint32_t c) { Fill(x, y0, x + 1, y1, c); }
    // The right and bottom lines are drawn one pixel in, because a rectangle's right and bottom
    // lie just outside it. The corners are painted twice in one colour.
    void Frame(const RECT& r, uint32_t c) {
        HLine(r.left, r.right, r.top, c);
        HLine(r.left, r.right, r.bottom - 1, c);
        VLine(r.left, r.top, r.bottom, c);
        VLine(r.right - 1, r.top, r.bottom, c);
    }
    // A two-colour edge: `lit` on the top and left, `shade` on the bottom and right.
    void Edge(const RECT& r, uint32_t lit, uint32_t shade) {
        // The lit lines stop one pixel short so that the top right and bottom left corners belong
        // to the shade. In a 10 x 10 rectangle the lit top covers columns 0 to 8 and the shaded
        // right side is column 9, rows 0 to 9.
        HLine(r.left, r.right - 1, r.top, lit);
        VLine(r.left, r.top, r.bottom - 1, lit);
        HLine(r.left, r.right, r.bottom - 1, shade);
        VLine(r.right - 1, r.top, r.bottom, shade);
    }
    // Two nested edges, so the look takes two pixels on each side. What goes inside is inset by 2
    // to stay clear of it.
    void Raised(const RECT& r) {
        Edge(r, PICTURE_HIGHLIGHT, PICTURE_DARK);
        Edge(Inset(r, 1), PICTURE_FACE, PICTURE_SHADOW);
    }
    // The light falls the other way round from Raised, at the same thickness of two pixels.
    // ChildBorder and InsideBorder count on that thickness.
    void Sunken(const RECT& r) {
        Edge(r, PICTURE_SHADOW, PICTURE_HIGHLIGHT);
        Edge(Inset(r, 1), PICTURE_DARK, PICTURE_FACE);
    }
    // Bresenham's line with one error term for both axes, so any slope and direction work. From
    // (0,0) to (3,1), dx is 3, dy is -1 and err starts at 2; the dots are (0,0), (1,0) and (2,1),
    // and the walk stops on reaching (3,1).
    void Line(POINT a, POINT b, uint32_t c) {
        int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
        int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
        int err = dx + dy;
        int x = a.x, y = a.y;
        // Recorded end points can lie far outside the picture. The count bounds the time such a
        // line takes, and Dot drops the points that fall outside the clip.
        for (int guard = 0; guard < 4 * PICTURE_MAX_SIDE; ++guard) {
            if (x == b.x && y == b.y)
                break; // the end point is not drawn, as with LineTo
            Dot(x, y, c);
            // Taken once before either step changes err, so both tests judge the same error. A
            // diagonal step is the case where both hold.
            int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y += sy;
            }
        }
    }
    // One line of text, '&' prefixes handled when `prefix`, tabs moved to the next of the stops
    // `tabStop` pixels apart (counted from `x`) unless it is 0.
    void Text(int x, int y, const std::string& text, uint32_t c, bool prefix, int tabStop = 0) {
        // cx is where the next glyph goes. TextWidth takes the same steps without drawing, so a
        // change to tabs, prefixes or advances must be made in both, or centred and right-aligned
        // text lands in the wrong place.
        int cx = x;
        for (size_t i = 0; i < text.size(); ++i) {
            unsigned char ch = static_cast<unsigned char>(text[i]);
            if (tabStop > 0 && ch == '\t') {
                // Stops count from the line's own start, not from the picture's edge. With x at
                // 100, cx at 117 and stops 40 apart, the 17 pixels used become 40 and cx moves to
                // 140.
                cx = x + NextTabStop(cx - x, tabStop);
                continue;
            }
            bool underline = false;
            // An '&' as the last character has nothing to mark and is drawn as itself. "&&" draws
            // one '&' without an underline, and "&File" draws "File" with the F underlined.
            if (prefix && ch == '&' && i + 1 < text.size()) {
                ++i;
                ch = static_cast<unsigned char>(text[i]);
                underline = ch != '&';
            }
            const FontGlyphRows& g = FontGlyph(ch);
            // Glyphs sit somewhere within a six-pixel cell. Starting at the first inked column and
            // taking `left` off again when drawing puts the ink right at cx, which is what makes
            // the font proportional.
            const int left = FontInkLeft(ch), advance = FontAdvance(ch);
            for (int r = 0; r < FONT_CELL_HEIGHT; ++r)
                for (int col = left; col < FONT_CELL_WIDTH; ++col)
                    if (g[static_cast<size_t>(r)] & (0x20 >> col))
                        Dot(cx + col - left, y + r, c);
            // The line is one pixel shorter than the advance, so it leaves out the blank column
            // that parts this glyph from the next.
            if (underline)
                HLine(cx, cx + advance - 1, y + FONT_BASELINE, c);
            cx += advance;
        }
    }
    // An icon's pixels with their alpha over what is there, scaled to `size` when given.
    void Icon(HICON icon, int x, int y, int size = 0) {
        // A null handle or an icon whose image cannot be had draws nothing, so callers can pass on
        // whatever a control answered.
        IconImage img;
        if (icon && GetIconImage(icon, &img))
            Image(img, x, y, size);
    }
    // An icon's pixels (0xAARRGGBB) over what is there, scaled to `size` when it is given.
    void Image(const IconImage& img, int x, int y, int size = 0) {
        // The sampling below indexes the pixels without a test of its own, so an image holding
        // fewer pixels than its sides promise is left out here.
        if (img.width <= 0 || img.height <= 0 ||
            img.pixels.size() < static_cast<size_t>(img.width) * static_cast<size_t>(img.height))
            return;
        // A given size is used for both sides, so an image that is not square is stretched to a
        // square.
        int w = size > 0 ? size : img.width;
        int h = size > 0 ? size : img.height;
        for (int yy = 0; yy < h; ++yy) {
            for (int xx = 0; xx < w; ++xx) {
                // The nearest source pixel toward the top left is taken, without smoothing. From
                // 32 pixels to 16, column 5 reads source column 10. As xx stays below w, sx stays
                // below the image's width.
                int sx = xx * img.width / w, sy = yy * img.height / h;
                uint32_t p = img.pixels[static_cast<size_t>(sy) * static_cast<size_t>(img.width) +
                                        static_cast<size_t>(sx)];
                uint32_t a = p >> 24;
                if (a == 0)
                    continue;
                int px = x + xx, py = y + yy;
                // Tested before the pixel underneath is read, because At answers 0 outside the
                // picture and the icon would be mixed with black.
                if (px < clip_.left || px >= clip_.right || py < clip_.top || py >= clip_.bottom)
                    continue;
                uint32_t under = p_->At(px, py);
                uint32_t out = 0;
                for (int shift = 0; shift <= 16; shift += 8) {
                    uint32_t s = (p >> shift) & 0xFF, d = (under >> shift) & 0xFF;
                    // Each colour is weighted by the alpha and rounded down. White at alpha 128
                    // over 0xC0 gives (255 * 128 + 192 * 127) / 255 = 223. At alpha 255 the result
                    // is exactly the icon's colour. The top byte of `out` stays 0.
                    out |= ((s * a + d * (255 - a)) / 255) << shift;
                }
                p_->Set(px, py, out);
            }
        }
    }
    // A rectangle thinner than twice n comes out with its left past its right, or its top past its
    // bottom, which Fill takes as empty.
    static RECT Inset(const RECT& r, int n) {
        return RECT{r.left + n, r.top + n, r.right - n, r.bottom - n};
    }

private:
    Picture* p_;
    RECT clip_;
};

// A COLORREF has red in its lowest byte and blue in its third, while the picture's pixels have red
// in the third. Red and blue change places, so 0x0000FF becomes 0xFF0000, and the top byte is
// dropped.
uint32_t FromColorRef(COLORREF c) {
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// The width of a line of text as drawn: prefix marks take no room; with a `tabStop`, a tab
// reaches the next stop.
int TextWidth(const std::string& text, bool prefix, int tabStop = 0) {
    // The sum of the advances, so it includes the blank column after the last glyph. Callers that
    // care about the ink alone take 1 off, as EndEllipsis does.
    int width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (tabStop > 0 && text[i] == '\t') {
            width = NextTabStop(width, tabStop);
            continue;
        }
        // Skips the mark and counts the character after it, so "&File" is as wide as "File" and
        // "A&&B" as "A&B". A final '&' is counted, since Text draws it.
        if (prefix && text[i] == '&' && i + 1 < text.size())
            ++i;
        width += FontAdvance(static_cast<unsigned char>(text[i]));
    }
    return width;
}

// Splits text into the lines that fit `width` pixels, breaking at spaces (and at '\n', with
// "\r\n" as one break) when `wrap`, else only at line ends.
std::vector<std::string> WrapLines(const std::string& text, int width, bool wrap, bool prefix,
                                   int tabStop = 0) {
    // Words are added to `line` until one no longer fits. The lines that come out hold no line
    // breaks, and there is at least one of them whatever the text.
    std::vector<std::string> out;
    std::string line;
    size_t i = 0;
    auto flush = [&] {
        out.push_back(line);
        line.clear();
    };
    while (i < text.size()) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            // Pushes the line even when it is empty, so blank lines keep their height: "a\n\nb"
            // gives "a", an empty line and "b".
            flush();
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        // Between two spaces in a row the word found is empty, and joining it to the line adds one
        // more space. That is how "a  b" keeps both of its spaces when it is put together again.
        size_t end = text.find_first_of(" \r\n", i);
        if (end == std::string::npos)
            end = text.size();
        std::string word = text.substr(i, end - i);
        std::string candidate = line.empty() ? word : line + " " + word;
        // A word wider than the rectangle still goes on a line of its own, uncut, because the test
        // is skipped while the line is empty. Without that, an empty line would be pushed ahead of
        // it. TextInRect's clip hides what sticks out.
        if (wrap && !line.empty() && TextWidth(candidate, prefix, tabStop) > width) {
            flush();
            candidate = word;
        }
        line = candidate;
        i = end;
        // Steps over the one space that ended the word, which is put back when the next word is
        // joined. At a line break nothing is skipped, so the next turn sees the break.
        if (i < text.size() && text[i] == ' ')
            ++i;
    }
    // Empty text still gives one empty line. Text that ends in a line break gets no extra line
    // after it: "a\n" gives just "a".
    if (!line.empty() || out.empty())
        flush();
    return out;
}

// A line cut to `width` pixels as a list view's header and cells cut theirs: as much of the
// text as fits with "..." after it, or the text whole when it fits. The blank column each
// glyph's advance ends with needs no room after the last one.
std::string EndEllipsis(const std::string& text, int width, bool prefix) {
    if (TextWidth(text, prefix) - 1 <= width)
        return text;
    // Only the dots lose their last blank column. The kept text is measured with its own, as that
    // column parts it from the first dot.
    const int dots = TextWidth("...", false) - 1;
    std::string kept = text;
    // Characters are one byte each in this code page, so dropping a byte cannot split one. When
    // even the dots do not fit, all the text goes and "..." is returned alone, for the caller's
    // clip to cut.
    while (!kept.empty() && TextWidth(kept, prefix) + dots > width)
        kept.pop_back();
    if (prefix && !kept.empty() && kept.back() == '&') // never leave a mark with nothing to mark
        kept.pop_back();
    return kept + "...";
}

enum class Align { Left, Center, Right };

// Text laid out into a rectangle: lines wrapped when asked, aligned, centred vertically when
// `vcenter`, and tabs expanded to stops `tabStop` pixels apart unless it is 0.
void TextInRect(Canvas& c, const RECT& r, const std::string& text, uint32_t colour, Align align,
                bool wrap, bool vcenter, bool prefix, int tabStop = 0) {
    // Wrapped and measured with the same prefix and tab settings as the drawing below. Different
    // settings would break or align the lines by widths they are not drawn with.
    std::vector<std::string> lines =
        WrapLines(text, static_cast<int>(r.right - r.left), wrap, prefix, tabStop);
    int total = static_cast<int>(lines.size()) * FONT_CELL_HEIGHT;
    // From top 10 to bottom 30 one line starts at (40 - 13) / 2 = 13. Text taller than the
    // rectangle starts above it and loses rows at both ends to the clip.
    int y = vcenter ? static_cast<int>(r.top + r.bottom - total) / 2 : static_cast<int>(r.top);
    // Narrows whatever clip the caller has set, so text stays inside both its own rectangle and
    // the window being drawn.
    RECT old = c.Clip(r);
    for (const std::string& l : lines) {
        // The width includes the last glyph's blank column, so right-aligned ink ends one pixel
        // before the rectangle's edge.
        int w = TextWidth(l, prefix, tabStop);
        int x = align == Align::Left     ? static_cast<int>(r.left)
                : align == Align::Center ? static_cast<int>(r.left + r.right - w) / 2
                                         : static_cast<int>(r.right) - w;
        c.Text(x, y, l, colour, prefix, tabStop);
        y += FONT_CELL_HEIGHT;
    }
    c.Restore(old);
}

// ---- Asking a control for its state ----

LRESULT Ask(Control* control, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
    // The answer is 0 both for a null control and for a message the control does not handle. Since
    // 0 can also be a real answer, such as the first item, callers check an index against the
    // count before using it.
    LRESULT result = 0;
    if (!control || !control->Message(msg, wParam, lParam, &result))
        return 0;
    return result;
}

std::string WindowText(HWND hwnd) {
    int n = GetWindowTextLengthA(hwnd);
    // Without text there is nothing to copy, and a failed length query also ends here.
    if (n <= 0)
        return std::string();
    std::string text(static_cast<size_t>(n) + 1, '\0');
    // The text may have changed since its length was taken, so the string is cut to the count
    // actually copied. That also removes the room added for the terminator.
    int got = GetWindowTextA(hwnd, text.data(), n + 1);
    text.resize(static_cast<size_t>(std::max(got, 0)));
    return text;
}

// An item of a list or combo box: the length first, as the text message has no buffer size.
std::string ItemText(Control* control, UINT lenMsg, UINT textMsg, int index) {
    LRESULT len = Ask(control, lenMsg, static_cast<WPARAM>(index));
    // An error answer is negative and is turned away here together with the empty text. The upper
    // limit keeps an absurd length from asking for a huge buffer.
    if (len <= 0 || len > 65536)
        return std::string();
    // One byte more than the length, because the control writes the text with its terminator into
    // this buffer.
    std::string text(static_cast<size_t>(len) + 1, '\0');
    Ask(control, textMsg, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    // Ends the string at the terminator the control wrote, which also covers a text that came out
    // shorter than its stated length.
    text.resize(strnlen(text.c_str(), text.size()));
    return text;
}

// ---- Controls ----

struct Kid {
    HWND hwnd;
    // Null when the window has no control object. Child then draws the window's frame and leaves
    // the rest to what its own painting recorded.
    Control* control;
    DWORD style;
    DWORD exStyle;
    RECT r; // the window rectangle in picture coordinates
    // The control itself is disabled. A control is drawn grayed by its own state only: a
    // disabled parent (a page not yet shown, a dialog behind a modal one) takes the input away
    // from its controls but leaves their look alone.
    bool disabled;
};

// The frame a child's own styles give it (client edge, static edge, border), drawn around
// the rectangle; answers the rectangle inside it.
RECT ChildBorder(Canvas& c, const Kid& k, bool drawSunkenForBorder) {
    // At most one frame is drawn: the client edge goes before the static edge, and that before the
    // plain border. The inset matches the frame's thickness. InsideBorder repeats this choice for
    // hit tests and has to change with it.
    RECT r = k.r;
    if (k.exStyle & WS_EX_CLIENTEDGE) {
        c.Sunken(r);
        r = Canvas::Inset(r, 2);
    } else if (k.exStyle & WS_EX_STATICEDGE) {
        c.Edge(r, PICTURE_SHADOW, PICTURE_HIGHLIGHT);
        r = Canvas::Inset(r, 1);
    } else if (k.style & WS_BORDER) {
        if (drawSunkenForBorder)
            c.Sunken(r);
        else
            c.Frame(r, PICTURE_INK);
        r = Canvas::Inset(r, drawSunkenForBorder ? 2 : 1);
    }
    return r;
}

void DrawStatic(Canvas& c, const Kid& k) {
    RECT in = ChildBorder(c, k, false);
    // The type is a number in the low bits, not a set of flags, so it is masked out and compared
    // whole.
    DWORD type = k.style & SS_TYPEMASK;
    switch (type) {
    case SS_ICON: {
        // The icon is drawn at its own size from the top left corner, and the rest of the
        // control's rectangle stays as it was.
        HICON icon = reinterpret_cast<HICON>(Ask(k.control, STM_GETICON));
        c.Icon(icon, static_cast<int>(in.left), static_cast<int>(in.top));
        return;
    }
    case SS_BLACKRECT:
        c.Fill(in, PICTURE_INK);
        return;
    case SS_GRAYRECT:
        c.Fill(in, PICTURE_SHADOW);
        return;
    case SS_WHITERECT:
        c.Fill(in, PICTURE_HIGHLIGHT);
        return;
    case SS_BLACKFRAME:
        c.Frame(in, PICTURE_INK);
        return;
    case SS_GRAYFRAME:
        c.Frame(in, PICTURE_SHADOW);
        return;
    case SS_WHITEFRAME:
        c.Frame(in, PICTURE_HIGHLIGHT);
        return;
    case SS_ETCHEDHORZ:
        // A dark line with a light one right under it looks like a groove. The vertical kind and
        // the frame below use the same pair of colours.
        c.HLine(in.left, in.right, in.top, PICTURE_SHADOW);
        c.HLine(in.left, in.right, in.top + 1, PICTURE_HIGHLIGHT);
        return;
    case SS_ETCHEDVERT:
        c.VLine(in.left, in.top, in.bottom, PICTURE_SHADOW);
        c.VLine(in.left + 1, in.top, in.bottom, PICTURE_HIGHLIGHT);
        return;
    case SS_ETCHEDFRAME:
        // The second edge is one pixel in with its colours swapped, so on each side a dark and a
        // light line run next to each other and read as a groove.
        c.Edge(in, PICTURE_SHADOW, PICTURE_HIGHLIGHT);
        c.Edge(Canvas::Inset(in, 1), PICTURE_HIGHLIGHT, PICTURE_SHADOW);
        return;
    default:
        break;
    }
    Align align = type == SS_CENTER ? Align::Center : type == SS_RIGHT ? Align::Right : Align::Left;
    // The other types keep their lines whole and break only where the text itself has a line end.
    bool wrap = type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT;
    // Every text style but the simple one is formatted with its tabs expanded.
    bool tabs = wrap || type == SS_LEFTNOWORDWRAP;
    // SS_CENTERIMAGE centres text from top to bottom, and SS_NOPREFIX makes '&' an ordinary
    // character. Disabled text is drawn in the shadow colour.
    TextInRect(c, in, WindowText(k.hwnd), k.disabled ? PICTURE_SHADOW : PICTURE_INK, align, wrap,
               (k.style & SS_CENTERIMAGE) != 0, !(k.style & SS_NOPREFIX), tabs ? TEXT_TAB_STOP : 0);
}

void CheckMark(Canvas& c, int x, int y, uint32_t ink) {
    // A tick in the 9-pixel inside of a check box whose inside starts at (x, y).
    // Two strokes, three pixels thick: down from (1,3) to (3,5), then up to (7,1).
    for (int t = 0; t < 3; ++t) {
        // The first stroke ends at (3,5), where the second begins. The loop over t repeats both
        // one row lower each time, so the ink reaches from row 1 to row 7 and stays inside the
        // box.
        for (int i = 0; i <= 2; ++i)
            c.Dot(x + 1 + i, y + 3 + i + t, ink);
        for (int i = 0; i <= 4; ++i)
            c.Dot(x + 3 + i, y + 5 - i + t, ink);
    }
}

void DrawButton(Canvas& c, const Kid& k) {
    // The button kind is a number within the style bits. Three looks follow from it: the group
    // box, the check or radio box with its label, and the push button, which also serves boxes
    // with BS_PUSHLIKE.
    DWORD type = k.style & BS_TYPEMASK;
    std::string text = WindowText(k.hwnd);
    uint32_t ink = k.disabled ? PICTURE_SHADOW : PICTURE_INK;
    bool prefix = true;
    if (type == BS_GROUPBOX) {
        RECT box = k.r;
        // Lowered by half a cell, 13 / 2 = 6 pixels, so that the top line of the frame runs
        // through the middle of the title.
        box.top += FONT_CELL_HEIGHT / 2;
        // Two edges one pixel apart with swapped colours make the etched line. They go first,
        // because the title's background has to wipe out a piece of the top one.
        c.Edge(box, PICTURE_SHADOW, PICTURE_HIGHLIGHT);
        c.Edge(RECT{box.left + 1, box.top + 1, box.right, box.bottom}, PICTURE_HIGHLIGHT,
               PICTURE_SHADOW);
        if (!text.empty()) {
            int w = TextWidth(text, prefix);
            // The gap starts at 6 and the text at 8, and the gap is 4 wider than the text, which
            // leaves two clean pixels on either side of the title.
            c.Fill(k.r.left + 6, k.r.top, k.r.left + 6 + w + 4, k.r.top + FONT_CELL_HEIGHT,
                   PICTURE_FACE);
            // A title longer than the box is cut at the window's edge.
            RECT old = c.Clip(k.r);
            c.Text(k.r.left + 8, k.r.top, text, ink, prefix);
            c.Restore(old);
        }
        return;
    }
    bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
    bool check = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
                 type == BS_AUTO3STATE;
    if ((radio || check) && !(k.style & BS_PUSHLIKE)) {
        LRESULT state = Ask(k.control, BM_GETCHECK);
        // The box is 13 pixels high. Starting it 6 above the middle puts its centre row on the
        // middle of the control.
        int mid = static_cast<int>(k.r.top + k.r.bottom) / 2;
        int bx = static_cast<int>(k.r.left), by = mid - 6;
        bool leftText = (k.style & BS_LEFTTEXT) != 0;
        if (leftText)
            bx = static_cast<int>(k.r.right) - 13;
        RECT old = c.Clip(k.r);
        if (check) {
            RECT box{bx, by, bx + 13, by + 13};
            // Just the inside is filled, as the sunken edge covers the outer two pixels. A
            // disabled or undecided box has the face colour for its paper.
            c.Fill(Canvas::Inset(box, 2),
                   k.disabled || state == BST_INDETERMINATE ? PICTURE_FACE : PICTURE_WINDOW);
            c.Sunken(box);
            // The undecided state shows the same tick in gray. The offset of 2 steps over the
            // sunken edge into the 9-pixel inside CheckMark expects.
            if (state == BST_CHECKED || state == BST_INDETERMINATE)
                CheckMark(c, bx + 2, by + 2, state == BST_INDETERMINATE ? PICTURE_SHADOW : ink);
        } else {
            // A round box: a circle of radius 6 with a dot of radius 2 when chosen.
            for (int dy = -6; dy <= 6; ++dy) {
                for (int dx = -6; dx <= 6; ++dx) {
                    // The squared distance from the centre sorts the pixels without a square root:
                    // up to 25 is the inside, up to 42 the ring. The ring's limit is above 6 * 6 =
                    // 36 so that points such as (4,5), at 41, belong to it, while (5,5), at 50,
                    // stays outside.
                    int d = dx * dx + dy * dy;
                    int x = bx + 6 + dx, y = by + 6 + dy;
                    if (d <= 25)
                        c.Dot(x, y, k.disabled ? PICTURE_FACE : PICTURE_WINDOW);
                    else if (d <= 42)
                        c.Dot(x, y, dx + dy < 0 ? PICTURE_SHADOW : PICTURE_HIGHLIGHT);
                    // Comes after the paper so that it covers it. A limit of 5 takes in (2,1) but
                    // not the corner (2,2), at 8, which leaves a small round dot.
                    if (state == BST_CHECKED && d <= 5)
                        c.Dot(x, y, ink);
                }
            }
        }
        // The label gives up 17 pixels on the side of the box: 13 for the box itself and 4 of
        // space.
        RECT label = k.r;
        if (leftText)
            label.right -= 17;
        else
            label.left += 17;
        c.Restore(old);
        TextInRect(c, label, text, ink, leftText ? Align::Right : Align::Left,
                   (k.style & BS_MULTILINE) != 0, true, prefix);
        return;
    }
    // A push button (or a check box drawn as one): raised, sunken while pushed or checked.
    bool pushed = (Ask(k.control, BM_GETSTATE) & BST_PUSHED) ||
                  ((radio || check) && Ask(k.control, BM_GETCHECK) == BST_CHECKED);
    RECT r = k.r;
    // The whole area is painted before any edge, since each edge below draws nothing but lines.
    c.Fill(r, PICTURE_FACE);
    // The default button gets a black outline, and the rest of it is drawn one pixel smaller
    // inside, so its outer size stays the same.
    if (type == BS_DEFPUSHBUTTON) {
        c.Frame(r, PICTURE_INK);
        r = Canvas::Inset(r, 1);
    }
    if (pushed) {
        // A pressed button has one flat line in place of the raised edges. Together with the
        // shifted label below, this is what shows it as pressed.
        c.Frame(r, PICTURE_SHADOW);
    } else {
        c.Raised(r);
    }
    // Clear of the two pixels Raised takes. The same inset is used for the flat look, so the label
    // moves by exactly the one pixel added below.
    RECT in = Canvas::Inset(r, 2);
    if (pushed)
        OffsetRect(&in, 1, 1);
    if (k.disabled) {
        // Grayed text with its embossed light copy, as the classic look draws it.
        RECT lit = in;
        OffsetRect(&lit, 1, 1);
        // The light copy goes first, one pixel down and to the right. The gray text drawn
        // afterwards covers it except along its lower right edges.
        TextInRect(c, lit, text, PICTURE_HIGHLIGHT, Align::Center, false, true, prefix);
    }
    TextInRect(c, in, text, ink, Align::Center, (k.style & BS_MULTILINE) != 0, true, prefix);
}

void DrawEdit(Canvas& c, const Kid& k) {
    bool readOnly = (k.style & ES_READONLY) != 0;
    // The window is filled to its outer edge and the frame drawn over it. In the other order the
    // fill would wipe the frame out.
    c.Fill(k.r, k.disabled || readOnly ? PICTURE_FACE : PICTURE_WINDOW);
    RECT in = ChildBorder(c, k, true);
    std::string text = WindowText(k.hwnd);
    // One star for each byte, put in place before anything is measured or drawn, so the alignment
    // follows the stars and the text itself does not reach the picture.
    if (k.style & ES_PASSWORD)
        text.assign(text.size(), '*');
    // One pixel of margin on each side keeps the first glyph's ink off the frame.
    in.left += 1;
    in.right -= 1;
    Align align = (k.style & ES_CENTER)  ? Align::Center
                  : (k.style & ES_RIGHT) ? Align::Right
                                         : Align::Left;
    bool multi = (k.style & ES_MULTILINE) != 0;
    if (!multi) {
        // One line: from the top, as the field is one cell high with a pixel above.
        in.top += std::max(0, static_cast<int>(in.bottom - in.top - FONT_CELL_HEIGHT) / 2);
    }
    // Lines wrap just in a multi-line field without ES_AUTOHSCROLL. Prefixes are off, since '&' is
    // an ordinary character in an edit field.
    TextInRect(c, in, text, k.disabled ? PICTURE_SHADOW : PICTURE_INK, align,
               multi && !(k.style & ES_AUTOHSCROLL), false, false);
}

// The down arrow of a drop-down button or scroll bar, centred in `r`.
void Arrow(Canvas& c, const RECT& r, int direction, uint32_t ink) {
    // direction: 0 down, 1 up, 2 left, 3 right.
    int cx = static_cast<int>(r.left + r.right) / 2, cy = static_cast<int>(r.top + r.bottom) / 2;
    for (int i = 0; i < 4; ++i) {
        // The half width goes 3, 2, 1, 0, so the four strokes are 7, 5, 3 and 1 pixels long. Each
        // direction draws the longest stroke at the base and steps toward the point.
        int half = 3 - i;
        switch (direction) {
        case 0:
            c.HLine(cx - half, cx + half + 1, cy - 1 + i, ink);
            break;
        case 1:
            // Starts at cy + 2 and climbs, where the down arrow starts at cy - 1 and descends.
            // Both fill the rows cy - 1 to cy + 2, so the two look level side by side.
            c.HLine(cx - half, cx + half + 1, cy + 2 - i, ink);
            break;
        case 2:
            c.VLine(cx + 2 - i, cy - half, cy + half + 1, ink);
            break;
        default:
            c.VLine(cx - 1 + i, cy - half, cy + half + 1, ink);
            break;
        }
    }
}

// Rows of a list: each one cell high with a pixel between, the selected ones highlighted.
constexpr int ROW_HEIGHT = FONT_CELL_HEIGHT + 1;

void ListRows(Canvas& c, const RECT& in, const std::vector<std::string>& items,
              const std::vector<bool>& selected, int top, bool disabled, int tabStop = 0) {
    // A last row that fits only in part is cut by this clip and does not run over the frame.
    RECT old = c.Clip(in);
    int y = static_cast<int>(in.top);
    // `top` is the first item shown, for a scrolled list. A negative one counts as 0, and one past
    // the end draws no rows.
    for (size_t i = static_cast<size_t>(std::max(top, 0)); i < items.size(); ++i) {
        if (y >= in.bottom)
            break;
        // The selection list may be shorter than the items, and an item without an entry counts as
        // not selected.
        bool sel = i < selected.size() && selected[i];
        // The highlight is painted first, over the full width, and the text goes on top. A
        // disabled list still shows it, but its text stays gray.
        if (sel)
            c.Fill(in.left, y, in.right, y + ROW_HEIGHT, PICTURE_CAPTION);
        c.Text(static_cast<int>(in.left) + 2, y, items[i],
               disabled ? PICTURE_SHADOW
               : sel    ? PICTURE_HIGHLIGHT
                        : PICTURE_INK,
               false, tabStop);
        // ItemHit divides by this same height to find the row under a point, so the spacing must
        // be the same in both.
        y += ROW_HEIGHT;
    }
    c.Restore(old);
}

void DrawCombo(Canvas& c, const Kid& k) {
    // The low two style bits hold the combo's kind: simple, drop-down with an edit field, or
    // drop-down list.
    DWORD kind = k.style & 3;
    int count = static_cast<int>(Ask(k.control, CB_GETCOUNT));
    std::vector<std::string> items;
    for (int i = 0; i < count && i < 1000; ++i)
        items.push_back(ItemText(k.control, CB_GETLBTEXTLEN, CB_GETLBTEXT, i));
    // Negative when nothing is chosen. Each use below tests it against the count first.
    int sel = static_cast<int>(Ask(k.control, CB_GETCURSEL));
    // The field is one cell high with its edge: a drop-down combo's whole window while closed,
    // the top of a simple one's, whose list has the rest.
    RECT field{k.r.left, k.r.top, k.r.right,
               std::min(static_cast<LONG>(k.r.top + COMBO_FIELD_HEIGHT), k.r.bottom)};
    c.Fill(field, k.disabled ? PICTURE_FACE : PICTURE_WINDOW);
    c.Sunken(field);
    // A drop-down list has no text of its own to edit, so its field shows the chosen item, or
    // nothing without a choice. The other kinds show the window's text, which may match no item.
    std::string text = kind == CBS_DROPDOWNLIST
                           ? (sel >= 0 && sel < count ? items[static_cast<size_t>(sel)] : "")
                           : WindowText(k.hwnd);
    RECT textRect{field.left + 4, field.top + 4, field.right - 2, field.bottom - 2};
    if (kind != CBS_SIMPLE) {
        // The button is 16 pixels wide and lies inside the field's sunken edge, two pixels in on
        // the top, right and bottom.
        RECT button{field.right - 2 - 16, field.top + 2, field.right - 2, field.bottom - 2};
        c.Fill(button, PICTURE_FACE);
        c.Raised(button);
        Arrow(c, button, 0, k.disabled ? PICTURE_SHADOW : PICTURE_INK);
        // The text stops before the button, so a long one is cut there and not drawn under the
        // arrow.
        textRect.right = button.left - 1;
    }
    TextInRect(c, textRect, text, k.disabled ? PICTURE_SHADOW : PICTURE_INK, Align::Left, false,
               false, false);
    bool dropped = kind == CBS_SIMPLE || Ask(k.control, CB_GETDROPPEDSTATE);
    if (!dropped)
        return;
    // From one to eight rows: an empty list still opens a row high, and a longer one shows no more
    // than eight.
    int rows = std::max(1, std::min(count, 8));
    // The list hangs right under the field. Three items give it 3 * 14 + 2 = 44 pixels, the 2
    // being its frame. A simple combo's list takes what is left of the window. Child widens the
    // clip for a dropped list, which lies outside the closed window.
    RECT list{k.r.left, field.bottom, k.r.right,
              kind == CBS_SIMPLE ? k.r.bottom : field.bottom + rows * ROW_HEIGHT + 2};
    c.Fill(list, PICTURE_WINDOW);
    c.Frame(list, PICTURE_INK);
    std::vector<bool> selected(items.size(), false);
    if (sel >= 0 && sel < count)
        selected[static_cast<size_t>(sel)] = true;
    ListRows(c, Canvas::Inset(list, 1), items, selected, 0, k.disabled);
}

void DrawListBox(Canvas& c, const Kid& k) {
    c.Fill(k.r, k.disabled ? PICTURE_FACE : PICTURE_WINDOW);
    RECT in = ChildBorder(c, k, true);
    // Count, texts and current item are asked from the control at each drawing and nothing is
    // kept, so the picture follows its state at that moment.
    int count = static_cast<int>(Ask(k.control, LB_GETCOUNT));
    std::vector<std::string> items;
    std::vector<bool> selected;
    int sel = static_cast<int>(Ask(k.control, LB_GETCURSEL));
    for (int i = 0; i < count && i < 10000; ++i) {
        items.push_back(ItemText(k.control, LB_GETTEXTLEN, LB_GETTEXT, i));
        selected.push_back(i == sel);
    }
    // Starting at the control's top index shows the rows a scrolled list has in view. ItemHit adds
    // the same index to find the item under a point.
    ListRows(c, in, items, selected, static_cast<int>(Ask(k.control, LB_GETTOPINDEX)), k.disabled,
             (k.style & LBS_USETABSTOPS) ? LIST_TAB_STOP : 0);
}

void DrawListView(Canvas& c, const Kid& k) {
    c.Fill(k.r, PICTURE_WINDOW);
    RECT in = ChildBorder(c, k, true);
    int count = static_cast<int>(Ask(k.control, LVM_GETITEMCOUNT));
    // Fetches one cell, with column 0 for the item itself. The buffer starts zeroed and its size
    // is passed along, so an unanswered message gives an empty text and a long text is cut to the
    // buffer.
    auto itemText = [&](int item, int sub) {
        char buf[260] = {};
        LVITEMA it{};
        it.iSubItem = sub;
        it.pszText = buf;
        it.cchTextMax = sizeof buf;
        Ask(k.control, LVM_GETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
        return std::string(buf, strnlen(buf, sizeof buf));
    };
    RECT old = c.Clip(in);
    int y = static_cast<int>(in.top);
    // Only the report view has columns and a header. The other views are drawn as a plain list of
    // the items' texts.
    bool report = (k.style & LVS_TYPEMASK) == LVS_REPORT;
    struct Column {
        std::string text;
        int x, width;
    };
    std::vector<Column> columns;
    if (report) {
        int x = static_cast<int>(in.left);
        // Columns are asked for one after another until the control refuses one, with 64 as the
        // limit.
        for (int i = 0; i < 64; ++i) {
            char buf[260] = {};
            LVCOLUMNA col{};
            col.mask = LVCF_TEXT | LVCF_WIDTH;
            col.pszText = buf;
            col.cchTextMax = sizeof buf;
            if (!Ask(k.control, LVM_GETCOLUMNA, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&col)))
                break;
            // The width comes from the program and may be negative or huge. Clamping it keeps the
            // running x from going backwards and from overflowing as the columns add up. ItemHit
            // clamps in the same way.
            int w = std::clamp(col.cx, 0, PICTURE_MAX_SIDE);
            columns.push_back(Column{std::string(buf, strnlen(buf, sizeof buf)), x, w});
            x += w;
        }
        if (!(k.style & LVS_NOCOLUMNHEADER)) {
            // The header is 13 + 4 = 17 pixels high: the text and the two-pixel raised edge above
            // and below it. ItemHit uses the same height to tell the header from the rows.
            int hh = FONT_CELL_HEIGHT + 4;
            for (const Column& col : columns) {
                RECT h{col.x, y, col.x + col.width, y + hh};
                c.Fill(h, PICTURE_FACE);
                c.Raised(h);
                const RECT text = Canvas::Inset(h, 2);
                // The text is shortened to the width of the very rectangle it is then drawn in, so
                // the dots are not cut off.
                TextInRect(c, text, EndEllipsis(col.text, text.right - text.left, false),
                           PICTURE_INK, Align::Left, false, true, false);
            }
            int end = columns.empty() ? static_cast<int>(in.left)
                                      : columns.back().x + columns.back().width;
            // The space right of the last column is drawn as one more blank heading, so the header
            // reaches the list's edge.
            if (end < in.right) {
                RECT rest{end, y, in.right, y + hh};
                c.Fill(rest, PICTURE_FACE);
                c.Raised(rest);
            }
            y += hh;
        }
    }
    // Without columns one is made up across the whole width. Every row then has a cell to draw,
    // and back() below has an element to answer.
    if (columns.empty())
        columns.push_back(
            Column{"", static_cast<int>(in.left), static_cast<int>(in.right - in.left)});
    // Stops at the lower edge, so a long list costs no more messages than it has rows in view.
    for (int i = 0; i < count && y < in.bottom; ++i) {
        bool sel = Ask(k.control, LVM_GETITEMSTATE, static_cast<WPARAM>(i), LVIS_SELECTED) != 0;
        int rowRight =
            report ? columns.back().x + columns.back().width : static_cast<int>(in.right);
        if (sel)
            c.Fill(in.left, y, rowRight, y + ROW_HEIGHT, PICTURE_CAPTION);
        for (size_t s = 0; s < columns.size(); ++s) {
            // Two pixels are kept free on each side, so the texts of neighbouring columns do not
            // touch.
            RECT cell{columns[s].x + 2, y, columns[s].x + columns[s].width - 2, y + ROW_HEIGHT};
            TextInRect(c, cell,
                       EndEllipsis(itemText(i, static_cast<int>(s)), cell.right - cell.left, false),
                       sel ? PICTURE_HIGHLIGHT : PICTURE_INK, Align::Left, false, false, false);
        }
        y += ROW_HEIGHT;
    }
    c.Restore(old);
}

void DrawTabs(Canvas& c, const Kid& k) {
    constexpr int TAB_ROW = FONT_CELL_HEIGHT + 8;
    // The tab row is 13 + 8 = 21 pixels high, and the page's raised frame starts two pixels before
    // its end, at 19, where the bottoms of the unselected tabs meet it.
    RECT body{k.r.left, k.r.top + TAB_ROW - 2, k.r.right, k.r.bottom};
    c.Raised(body);
    int count = static_cast<int>(Ask(k.control, TCM_GETITEMCOUNT));
    int sel = static_cast<int>(Ask(k.control, TCM_GETCURSEL));
    int x = static_cast<int>(k.r.left) + 2;
    RECT old = c.Clip(k.r);
    for (int i = 0; i < count && i < 64; ++i) {
        char buf[260] = {};
        TCITEMA item{};
        item.mask = TCIF_TEXT;
        item.pszText = buf;
        item.cchTextMax = sizeof buf;
        Ask(k.control, TCM_GETITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        std::string text(buf, strnlen(buf, sizeof buf));
        // The text with 6 pixels on either side. The same sum stands in ItemHit, which has to find
        // the tabs where they are drawn.
        int w = TextWidth(text, true) + 12;
        bool on = i == sel;
        // The selected tab is two pixels wider on each side and two higher. Its bottom reaches row
        // 20 rather than 19, which covers the frame's lit top line and joins the tab to its page.
        RECT tab{x - (on ? 2 : 0), k.r.top + (on ? 0 : 2), x + w + (on ? 2 : 0),
                 k.r.top + TAB_ROW - (on ? 1 : 2)};
        c.Fill(tab, PICTURE_FACE);
        c.HLine(tab.left + 1, tab.right - 1, tab.top, PICTURE_HIGHLIGHT);
        c.VLine(tab.left, tab.top + 1, tab.bottom, PICTURE_HIGHLIGHT);
        c.VLine(tab.right - 1, tab.top + 1, tab.bottom, PICTURE_DARK);
        c.VLine(tab.right - 2, tab.top + 1, tab.bottom, PICTURE_SHADOW);
        TextInRect(c, RECT{tab.left, tab.top + 2, tab.right, tab.top + 2 + FONT_CELL_HEIGHT}, text,
                   PICTURE_INK, Align::Center, false, false, true);
        // Moves on by the plain width, leaving out the selected tab's extra pixels, so the tabs
        // keep their places when the selection changes.
        x += w;
    }
    c.Restore(old);
}

void DrawProgress(Canvas& c, const Kid& k) {
    c.Fill(k.r, PICTURE_FACE);
    c.Edge(k.r, PICTURE_SHADOW, PICTURE_HIGHLIGHT);
    RECT in = Canvas::Inset(k.r, 2);
    // With TRUE the message answers the low end of the range, and with FALSE the high end.
    long long low = Ask(k.control, PBM_GETRANGE, TRUE);
    long long high = Ask(k.control, PBM_GETRANGE, FALSE);
    long long pos = Ask(k.control, PBM_GETPOS);
    // An empty or reversed range leaves the bar empty. It would also put a zero or a negative
    // number under the divisions below.
    if (high <= low)
        return;
    pos = std::clamp(pos, low, high);
    // The position is a 64-bit value, so the product cannot overflow an int. With 100 pixels, a
    // range of 0 to 200 and the position at 50, 25 pixels are filled.
    int filled = static_cast<int>((in.right - in.left) * (pos - low) / (high - low));
    bool vertical = (k.style & PBS_VERTICAL) != 0;
    if (vertical) {
        filled = static_cast<int>((in.bottom - in.top) * (pos - low) / (high - low));
        // A vertical bar rises from the bottom as one solid block.
        c.Fill(in.left, in.bottom - filled, in.right, in.bottom, PICTURE_CAPTION);
        return;
    }
    // Blocks with a gap between, as the classic bar shows.
    int block = std::max(2, static_cast<int>(in.bottom - in.top) * 2 / 3);
    // With 12 pixels inside, a block is 8 wide and the next starts 10 further on. For 25 filled
    // pixels the blocks cover 0 to 8, 10 to 18 and 20 to 25: the last one is cut so that the bar
    // ends where the position says.
    for (int x = static_cast<int>(in.left); x < in.left + filled; x += block + 2)
        c.Fill(x, in.top, std::min(x + block, static_cast<int>(in.left) + filled), in.bottom,
               PICTURE_CAPTION);
}

void DrawScrollBar(Canvas& c, const Kid& k) {
    c.Fill(k.r, 0xE0E0E0);
    int lo = 0, hi = 0;
    // The control writes both ends through these addresses. If it does not answer, both stay 0,
    // the range counts as empty and no thumb is drawn.
    Ask(k.control, SBM_GETRANGE, reinterpret_cast<WPARAM>(&lo), reinterpret_cast<LPARAM>(&hi));
    long long pos = Ask(k.control, SBM_GETPOS);
    bool vertical = (k.style & SBS_VERT) != 0;
    int length =
        vertical ? static_cast<int>(k.r.bottom - k.r.top) : static_cast<int>(k.r.right - k.r.left);
    int thick =
        vertical ? static_cast<int>(k.r.right - k.r.left) : static_cast<int>(k.r.bottom - k.r.top);
    // The end buttons are square, but on a bar shorter than two squares they share its length so
    // that they do not overlap.
    int button = std::min(thick, length / 2);
    RECT a = k.r, b = k.r;
    if (vertical) {
        a.bottom = a.top + button;
        b.top = b.bottom - button;
    } else {
        a.right = a.left + button;
        b.left = b.right - button;
    }
    for (const RECT& r : {a, b}) {
        c.Fill(r, PICTURE_FACE);
        c.Raised(r);
    }
    Arrow(c, a, vertical ? 1 : 2, PICTURE_INK);
    Arrow(c, b, vertical ? 0 : 3, PICTURE_INK);
    // The distance the thumb can travel: the length less both end buttons and less the thumb,
    // which is as long as a button. Nothing left means no room for a thumb.
    int track = length - 2 * button - button;
    if (track <= 0 || hi == lo)
        return;
    // Taken in 64 bits, because the difference of two ints can be too large for an int.
    long long span = static_cast<long long>(hi) - lo;
    // For a bar 100 long and 16 thick the buttons are 16 and the travel is 52. A range of 0 to 100
    // with the position at 50 puts the thumb at 16 + 26 = 42. The smaller end and the positive
    // span make a reversed range work too.
    int at =
        button + static_cast<int>(track * (pos - std::min(lo, hi)) / (span < 0 ? -span : span));
    RECT thumb = k.r;
    if (vertical) {
        thumb.top = k.r.top + at;
        thumb.bottom = thumb.top + button;
    } else {
        thumb.left = k.r.left + at;
        thumb.right = thumb.left + button;
    }
    c.Fill(thumb, PICTURE_FACE);
    c.Raised(thumb);
}

// ---- Windows ----

struct Painter {
    // One canvas for the whole tree of windows, held by reference, so the clip set for a window
    // also binds the Draw functions and the children drawn within it.
    Canvas& c;
    int originX; // the screen position of the picture's top-left pixel
    int originY;

    RECT ToPicture(const RECT& screen) const {
        // For a window at (300,200) the screen point (310,225) is (10,25) in its picture. The
        // window system answers in screen coordinates, so each rectangle passes through here
        // before it is drawn.
        return RECT{screen.left - originX, screen.top - originY, screen.right - originX,
                    screen.bottom - originY};
    }

    // What the window's own painting drew, in its client coordinates.
    void Surface(HWND hwnd) {
        POINT o{0, 0};
        // Recorded drawing counts from the client area's corner. This finds where that corner lies
        // on the screen, and the next line turns it into an offset within the picture.
        ClientToScreen(hwnd, &o);
        int ox = o.x - originX, oy = o.y - originY;
        // The operations are replayed in the order of the list, so a later one covers an earlier
        // one as it did when painted.
        for (const GdiOp& op : SurfaceOps(hwnd)) {
            RECT r{op.rect.left + ox, op.rect.top + oy, op.rect.right + ox, op.rect.bottom + oy};
            uint32_t pen = FromColorRef(op.penColor);
            bool penOn = op.penStyle != PS_NULL;
            switch (op.kind) {
            case GdiOpKind::Rectangle:
                if (!op.brushNull)
                    c.Fill(r, FromColorRef(op.brushColor));
                // A thick pen is drawn as nested frames growing inward. The width is held between
                // 1 and 16, so a pen of width 0 still draws one line.
                if (penOn)
                    for (int w = 0; w < std::clamp(op.penWidth, 1, 16); ++w)
                        c.Frame(Canvas::Inset(r, w), pen);
                break;
            case GdiOpKind::FillRect:
                c.Fill(r, FromColorRef(op.brushColor));
                break;
            case GdiOpKind::FrameRect:
                c.Frame(r, FromColorRef(op.brushColor));
                break;
            case GdiOpKind::Line:
                if (penOn)
                    c.Line(POINT{op.from.x + ox, op.from.y + oy}, POINT{op.to.x + ox, op.to.y + oy},
                           pen);
                break;
            case GdiOpKind::Text: {
                uint32_t ink = FromColorRef(op.textColor);
                // A format of 0 means text placed at a point: no prefixes, no layout and no clip
                // of its own. Any other format is laid out inside the rectangle.
                bool prefix = op.format != 0 && !(op.format & DT_NOPREFIX);
                if (op.format == 0) {
                    // Opaque text without a format gets paper just as wide as the text and one
                    // cell high, while formatted text below gets its whole rectangle filled.
                    int w = TextWidth(op.text, false);
                    if (op.bkMode == OPAQUE)
                        c.Fill(r.left, r.top, r.left + w, r.top + FONT_CELL_HEIGHT,
                               FromColorRef(op.bkColor));
                    c.Text(r.left, r.top, op.text, ink, false);
                    break;
                }
                if (op.bkMode == OPAQUE)
                    c.Fill(r, FromColorRef(op.bkColor));
                Align align = (op.format & DT_CENTER)  ? Align::Center
                              : (op.format & DT_RIGHT) ? Align::Right
                                                       : Align::Left;
                bool single = (op.format & DT_SINGLELINE) != 0;
                RECT box = r;
                // For a single line at the bottom the box is cut to its last 13 rows, and drawing
                // from the top of that box puts the text there. Several lines are not moved.
                if (single && (op.format & DT_BOTTOM))
                    box.top = box.bottom - FONT_CELL_HEIGHT;
                // Word breaks apply to text of several lines, and vertical centring to a single
                // line, so each flag is dropped where it has no meaning.
                TextInRect(c, box, op.text, ink, align, !single && (op.format & DT_WORDBREAK),
                           single && (op.format & DT_VCENTER), prefix,
                           (op.format & DT_EXPANDTABS) ? TEXT_TAB_STOP : 0);
                break;
            }
            }
        }
    }

    void Child(HWND hwnd, int depth, bool shown = false) {
        // A bound on the recursion, so that a very deep nest of windows cannot use up the stack.
        if (depth > 32)
            return;
        DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
        // `shown` lets the window asked for by itself be drawn though it is hidden. It is not
        // handed on, so hidden children inside it stay out of the picture.
        if (!(style & WS_VISIBLE) && !shown)
            return;
        RECT wr{};
        GetWindowRect(hwnd, &wr);
        Kid k{hwnd,          ControlOfWindow(hwnd),
              style,         static_cast<DWORD>(GetWindowLongA(hwnd, GWL_EXSTYLE)),
              ToPicture(wr), (style & WS_DISABLED) != 0};
        char cls[64] = {};
        GetClassNameA(hwnd, cls, sizeof cls);
        // Window class names are compared without regard to case, so the name is folded once and
        // matched against lower-case names below.
        std::string name = FoldCase(cls);
        // A drop-down combo's list, while dropped, shows below its window.
        RECT drawn = k.r;
        RECT dropped{};
        // The dropped list lies outside the combo's own window. Clipping to that window would cut
        // it away, so the clip is taken from the rectangle the control gives for both together.
        if (k.control && name == "combobox" && (style & 3) != CBS_SIMPLE &&
            Ask(k.control, CB_GETDROPPEDSTATE) &&
            Ask(k.control, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped)))
            drawn = ToPicture(dropped);
        // Narrows the parent's clip, so a child that reaches past its parent is cut at the
        // parent's edge, at each level of the tree.
        RECT old = c.Clip(drawn);
        if (k.control) {
            if (name == "static")
                DrawStatic(c, k);
            else if (name == "button")
                DrawButton(c, k);
            else if (name == "edit")
                DrawEdit(c, k);
            else if (name == "combobox")
                DrawCombo(c, k);
            else if (name == "listbox")
                DrawListBox(c, k);
            else if (name == "syslistview32")
                DrawListView(c, k);
            else if (name == "systabcontrol32")
                DrawTabs(c, k);
            else if (name == "msctls_progress32")
                DrawProgress(c, k);
            else if (name == "scrollbar")
                DrawScrollBar(c, k);
        } else {
            // A window of the program's own (a property page, a drawing area): its frame and
            // its own painting.
            ChildBorder(c, k, true);
        }
        // Comes after the control's own look and before the children, so a program's painting lies
        // over the control but under the windows inside it.
        Surface(hwnd);
        std::vector<HWND> kids = ChildWindows(hwnd);
        // The first created is on top: draw the others first.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
            Child(*it, depth + 1);
        c.Restore(old);
    }

    // A window's menu bar: its items side by side in `bar`.
    void MenuBar(HMENU menu, const RECT& bar) {
        c.Fill(bar, PICTURE_FACE);
        // Six pixels before the first item and twelve between items, so that each item has six on
        // either side of its text. DesktopPictureHit walks the items with the same steps.
        int x = static_cast<int>(bar.left) + 6;
        for (const MenuItemView& item : MenuItems(menu)) {
            if (item.type & MFT_SEPARATOR)
                continue;
            bool grayed = (item.state & (MF_GRAYED | MF_DISABLED)) != 0;
            c.Text(x, static_cast<int>(bar.top) + 3, item.text,
                   grayed ? PICTURE_SHADOW : PICTURE_INK, true);
            x += TextWidth(item.text, true) + 12;
        }
    }

    void TopLevel(HWND hwnd) {
        DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
        DWORD exStyle = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_EXSTYLE));
        RECT wr{};
        GetWindowRect(hwnd, &wr);
        RECT r = ToPicture(wr);
        HMENU menu = GetMenu(hwnd);
        // The space taken on each side by frame, edges, caption and menu. The menu's presence is
        // passed in because its bar moves the client area down.
        RECT insets = FrameInsets(style, exStyle, menu != nullptr);
        c.Fill(r, PICTURE_FACE);
        // The frame's own thickness: the insets' side less the edges drawn inside it.
        int edge = static_cast<int>(insets.left) - ((exStyle & WS_EX_CLIENTEDGE) ? 2 : 0) -
                   ((exStyle & WS_EX_STATICEDGE) ? 1 : 0);
        // One pixel is a thin black border, more is the raised frame, and with 0 nothing is drawn.
        if (edge == 1)
            c.Frame(r, PICTURE_INK);
        else if (edge > 1)
            c.Raised(r);
        int top = static_cast<int>(r.top) + edge;
        // WS_CAPTION is made of two bits, one of which is WS_BORDER. Testing for any of them would
        // give a title bar to a window that has just a border.
        if ((style & WS_CAPTION) == WS_CAPTION) {
            // The height the caption takes. The bar is drawn one row shorter, which leaves a line
            // of the face colour under it. DesktopPictureHit repeats both numbers.
            int h = (exStyle & WS_EX_TOOLWINDOW) ? 15 : 18;
            RECT bar{r.left + edge, top, r.right - edge, top + h - 1};
            c.Fill(bar, PICTURE_CAPTION);
            int textX = static_cast<int>(bar.left) + 3;
            // The window's icon as WM_SETICON left it, read without asking its thread.
            HICON small = nullptr;
            {
                // The lock is held just while the handle is read from the window's record and is
                // let go before the icon is drawn. The small icon is preferred, with the big one
                // as a stand-by.
                std::lock_guard<std::mutex> g(UserLock());
                if (Window* w = FindWindowLocked(hwnd))
                    small = w->iconSmall ? w->iconSmall : w->iconBig;
            }
            if (small && h >= 18) {
                // Drawn at 16 pixels whatever the image's size. A tool window's lower caption has
                // no room for it, which is why the height is tested.
                c.Icon(small, textX - 1, static_cast<int>(bar.top), 16);
                textX += 18;
            }
            // Worked out even when there is no system menu, because the title text ends at its
            // left side in both cases.
            RECT closeBox{bar.right - 18, bar.top + 2, bar.right - 2, bar.bottom - 2};
            if (style & WS_SYSMENU) {
                c.Fill(closeBox, PICTURE_FACE);
                c.Raised(closeBox);
                int cx = static_cast<int>(closeBox.left + closeBox.right) / 2 - 1;
                int cy = static_cast<int>(closeBox.top + closeBox.bottom) / 2;
                // Two diagonals across seven rows, each dot doubled to the right so that the
                // strokes are two pixels thick.
                for (int i = -3; i <= 3; ++i) {
                    c.Dot(cx + i, cy + i, PICTURE_INK);
                    c.Dot(cx + i + 1, cy + i, PICTURE_INK);
                    c.Dot(cx + i, cy - i, PICTURE_INK);
                    c.Dot(cx + i + 1, cy - i, PICTURE_INK);
                }
            }
            TextInRect(c, RECT{textX, bar.top, closeBox.left - 2, bar.bottom}, WindowText(hwnd),
                       PICTURE_HIGHLIGHT, Align::Left, false, true, false);
            top += h;
        }
        if (menu) {
            // The bar is 18 pixels high, with a light line under it that parts it from the client
            // area.
            MenuBar(menu, RECT{r.left + edge, top, r.right - edge, top + 18});
            c.HLine(r.left + edge, r.right - edge, top + 18, PICTURE_HIGHLIGHT);
        }
        // The client area: inside the frame, from the metrics the window system uses.
        RECT client{r.left + insets.left, r.top + insets.top, r.right - insets.right,
                    r.bottom - insets.bottom};
        // The client rectangle already lies inside this edge, so the edge is drawn two pixels
        // around it.
        if (exStyle & WS_EX_CLIENTEDGE)
            c.Sunken(RECT{client.left - 2, client.top - 2, client.right + 2, client.bottom + 2});
        // From here on nothing can reach the frame, the caption or the menu bar drawn above.
        RECT old = c.Clip(client);
        Surface(hwnd);
        std::vector<HWND> kids = ChildWindows(hwnd);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
            Child(*it, 1);
        c.Restore(old);
    }
};

// The pieces of one line of DesktopMenuText: depth, check, text, state.
struct MenuLine {
    // Two leading spaces make one level.
    int depth = 0;
    bool separator = false;
    bool checked = false;
    // Tells which mark to draw, a dot or a tick, and means something only together with `checked`.
    bool radio = false;
    bool grayed = false;
    bool submenu = false;
    bool isDefault = false;
    std::string text;
};

// Takes one line apart from both ends. "  [x] Show (12, grayed)" gives depth 1, checked, grayed
// and the text "Show": the leading spaces go first, then the mark, then the brackets at the end.
MenuLine ParseMenuLine(const std::string& line) {
    MenuLine m;
    size_t spaces = line.find_first_not_of(' ');
    // A line with nothing but spaces leaves an empty rest, and its spaces still count for the
    // depth.
    if (spaces == std::string::npos)
        spaces = line.size();
    m.depth = static_cast<int>(spaces / 2);
    std::string rest = line.substr(spaces);
    if (rest == "----") {
        m.separator = true;
        return m;
    }
    // rfind with position 0 tests just the start of the string. Both marks are four characters
    // long with their space, so one cut serves for either.
    if (rest.rfind("[x] ", 0) == 0 || rest.rfind("(o) ", 0) == 0) {
        m.checked = true;
        m.radio = rest[0] == '(';
        rest = rest.substr(4);
    }
    // Tested before the brackets, so a submenu's line is not searched for states, and a bracket in
    // its title remains part of the text.
    if (rest.size() >= 2 && rest.compare(rest.size() - 2, 2, " >") == 0) {
        m.submenu = true;
        rest.resize(rest.size() - 2);
    } else if (!rest.empty() && rest.back() == ')') {
        // " (id[, states])" closes a command's line.
        size_t open = rest.rfind(" (");
        if (open != std::string::npos) {
            // The last " (" is the one taken, so brackets in the command's own text survive:
            // "Print (all) (7)" becomes "Print (all)". The 3 characters taken off the length are
            // the space and the two brackets.
            std::string states = rest.substr(open + 2, rest.size() - open - 3);
            m.grayed = states.find("grayed") != std::string::npos ||
                       states.find("disabled") != std::string::npos;
            m.isDefault = states.find("default") != std::string::npos;
            rest.resize(open);
        }
    }
    m.text = rest;
    return m;
}

// Makes a title fit for a file name: ASCII letters and digits stay, and a run of anything else
// becomes one '_'. "My App - v2!" gives "My_App_v2". The result has at most 40 characters and may
// be empty, which the caller must expect.
std::string SafeName(const std::string& text) {
    std::string out;
    for (char ch : text) {
        // isalnum is undefined for negative values, and a char above 0x7F can be negative, so the
        // character is made unsigned first.
        unsigned char u = static_cast<unsigned char>(ch);
        if (isalnum(u) && u < 0x80)
            out.push_back(ch);
        else if (!out.empty() && out.back() != '_')
            out.push_back('_');
        if (out.size() >= 40)
            break;
    }
    // The last character kept may be a '_' from the title's end or from the cut at 40.
    while (!out.empty() && out.back() == '_')
        out.pop_back();
    return out;
}

} // namespace

void PictureText(Picture* picture, int x, int y, const std::string& text, uint32_t rgb,
                 bool prefix) {
    // Without a picture this does nothing. Text that reaches over the picture's edge is cut there
    // by the canvas.
    if (!picture)
        return;
    Canvas c(picture);
    c.Text(x, y, text, rgb, prefix);
}

Picture DesktopWindowPicture(HWND hwnd) {
    Picture p;
    DesktopWindowPicture(hwnd, &p);
    return p;
}

void DesktopWindowPicture(HWND hwnd, Picture* into) {
    // A window that is gone leaves a picture of no size, which EncodePng turns down, so the
    // previous drawing cannot be taken for a new one.
    if (!IsWindow(hwnd)) {
        into->Reset(0, 0, 0);
        return;
    }
    RECT wr{};
    GetWindowRect(hwnd, &wr);
    // At least one pixel each way, even for a window without a size. Reset goes before the canvas
    // is made, since the canvas takes its clip from the picture's size.
    into->Reset(std::max(1, static_cast<int>(wr.right - wr.left)),
                std::max(1, static_cast<int>(wr.bottom - wr.top)), PICTURE_FACE);
    Canvas c(into);
    // The window's own corner becomes the picture's (0,0), for a child window as well as for a
    // top-level one.
    Painter painter{c, static_cast<int>(wr.left), static_cast<int>(wr.top)};
    DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
    if (style & WS_CHILD) {
        // A child alone: drawn as it shows inside its parent, whether or not it is visible.
        painter.Child(hwnd, 0, true);
        return;
    }
    painter.TopLevel(hwnd);
}

namespace {

// The right and bottom edges are outside, as in the drawing, so a point on the line between two
// touching rectangles belongs to one of them.
bool Inside(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// The rectangle inside a child's own frame, as ChildBorder draws it (sunken for a border).
RECT InsideBorder(HWND hwnd, RECT r) {
    const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_EXSTYLE));
    if (exStyle & WS_EX_CLIENTEDGE)
        return Canvas::Inset(r, 2);
    if (exStyle & WS_EX_STATICEDGE)
        return Canvas::Inset(r, 1);
    // Two pixels, not one, because the lists this is used for ask ChildBorder to draw a plain
    // border sunken.
    if (style & WS_BORDER)
        return Canvas::Inset(r, 2);
    return r;
}

// The row, column or tab of a control at `p` (screen), laid out as its Draw function does.
void ItemHit(HWND hwnd, const RECT& wr, POINT p, PictureHit* hit) {
    // Fills in `hit` only when something is found, so its fields keep their starting values for a
    // point beside the items.
    Control* control = ControlOfWindow(hwnd);
    if (!control)
        return;
    char cls[64] = {};
    GetClassNameA(hwnd, cls, sizeof cls);
    const std::string name = FoldCase(cls);
    const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
    if (name == "listbox") {
        RECT in = InsideBorder(hwnd, wr);
        if (!Inside(in, p))
            return;
        // With the first shown item at 5 and the point 30 pixels down, 30 / 14 = 2 rows, so the
        // item is 7. The test below drops a point under the last item.
        int row = static_cast<int>(Ask(control, LB_GETTOPINDEX)) +
                  static_cast<int>(p.y - in.top) / ROW_HEIGHT;
        if (row < static_cast<int>(Ask(control, LB_GETCOUNT)))
            hit->item = row;
    } else if (name == "syslistview32") {
        RECT in = InsideBorder(hwnd, wr);
        if (!Inside(in, p))
            return;
        int y = static_cast<int>(in.top);
        const bool report = (style & LVS_TYPEMASK) == LVS_REPORT;
        if (report) {
            int x = static_cast<int>(in.left);
            for (int i = 0; i < 64; ++i) {
                LVCOLUMNA col{};
                col.mask = LVCF_WIDTH;
                if (!Ask(control, LVM_GETCOLUMNA, static_cast<WPARAM>(i),
                         reinterpret_cast<LPARAM>(&col)))
                    break;
                const int w = std::clamp(col.cx, 0, PICTURE_MAX_SIDE);
                // The column is noted for a point over the rows as well as over the header, and
                // the `header` field tells the two apart.
                if (p.x >= x && p.x < x + w)
                    hit->column = i;
                x += w;
            }
            if (!(style & LVS_NOCOLUMNHEADER)) {
                const int hh = FONT_CELL_HEIGHT + 4;
                // Over the header the search ends here, so no row is reported. To the right of the
                // last column there is no column, and `header` is false.
                if (p.y < y + hh) {
                    hit->header = hit->column >= 0;
                    return;
                }
                y += hh;
            }
        }
        // The point is at or below y at this step, because points above the list or in its header
        // have already returned. The division therefore cannot give a negative row.
        const int row = static_cast<int>(p.y - y) / ROW_HEIGHT;
        if (row < static_cast<int>(Ask(control, LVM_GETITEMCOUNT)))
            hit->item = row;
    } else if (name == "systabcontrol32") {
        constexpr int TAB_ROW = FONT_CELL_HEIGHT + 8;
        // Below the tab row lies the page, which has no tabs to find.
        if (p.y >= wr.top + TAB_ROW)
            return;
        int x = static_cast<int>(wr.left) + 2;
        const int count = static_cast<int>(Ask(control, TCM_GETITEMCOUNT));
        for (int i = 0; i < count && i < 64; ++i) {
            char buf[260] = {};
            TCITEMA item{};
            item.mask = TCIF_TEXT;
            item.pszText = buf;
            item.cchTextMax = sizeof buf;
            Ask(control, TCM_GETITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
            // Text with its prefixes taken out plus 12, exactly as DrawTabs spaces its tabs.
            // Adding this up from the left finds the tab without storing any positions.
            const int w = TextWidth(std::string(buf, strnlen(buf, sizeof buf)), true) + 12;
            if (p.x >= x && p.x < x + w) {
                hit->item = i;
                return;
            }
            x += w;
        }
    }
}

// Windows a click at `p` passes through, as their hit test says HTTRANSPARENT on Windows: group
// boxes, statics that do not notify, and a tab control below its tabs (where its pages show).
bool ClickThrough(HWND hwnd, const RECT& r, POINT p) {
    char cls[32] = {};
    GetClassNameA(hwnd, cls, sizeof cls);
    const std::string name = FoldCase(cls);
    const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
    constexpr int TAB_ROW = FONT_CELL_HEIGHT + 8; // as DrawTabs lays the tabs out
    // For a tab control the answer depends on the point: the tabs themselves take the click, and
    // the page area under them lets it through.
    return (name == "static" && !(style & SS_NOTIFY)) ||
           (name == "button" && (style & BS_TYPEMASK) == BS_GROUPBOX) ||
           (name == "systabcontrol32" && p.y >= r.top + TAB_ROW);
}

// The deepest visible child of `hwnd` at `p`: the first created is on top, as drawn, but a
// window the click passes through gives way to one under it.
HWND DeepestAt(HWND hwnd, POINT p, int depth) {
    if (depth > 32)
        return hwnd;
    // The first window met that lets the click through. It is kept aside in case nothing under it
    // takes the click.
    HWND through = nullptr;
    for (HWND kid : ChildWindows(hwnd)) {
        if (!(GetWindowLongA(kid, GWL_STYLE) & WS_VISIBLE))
            continue;
        RECT r{};
        GetWindowRect(kid, &r);
        if (!Inside(r, p))
            continue;
        // The first child at the point that takes clicks settles the search, and siblings under it
        // are not tried. With a group box created before the button inside it, the box is noted,
        // the button is found next and the search goes on inside the button.
        if (!ClickThrough(kid, r, p))
            return DeepestAt(kid, p, depth + 1);
        if (!through)
            through = kid;
    }
    // With nothing solid at the point, a group box or label there is reported rather than the
    // window behind it.
    return through ? through : hwnd;
}

} // namespace

PictureHit DesktopPictureHit(HWND top, POINT p) {
    PictureHit hit;
    RECT wr{};
    // A window that is gone, or a point outside it, gives the empty hit with no window set.
    if (!IsWindow(top) || !GetWindowRect(top, &wr) || !Inside(wr, p))
        return hit;
    const DWORD style = static_cast<DWORD>(GetWindowLongA(top, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongA(top, GWL_EXSTYLE));
    // The frame, caption and close box are worked out again as Painter::TopLevel draws them. These
    // numbers must follow any change there, or clicks miss what the picture shows.
    const RECT insets = FrameInsets(style, exStyle, GetMenu(top) != nullptr);
    const int edge = static_cast<int>(insets.left) - ((exStyle & WS_EX_CLIENTEDGE) ? 2 : 0) -
                     ((exStyle & WS_EX_STATICEDGE) ? 1 : 0);
    if ((style & WS_CAPTION) == WS_CAPTION && (style & WS_SYSMENU)) {
        const int h = (exStyle & WS_EX_TOOLWINDOW) ? 15 : 18;
        const RECT bar{wr.left + edge, wr.top + edge, wr.right - edge, wr.top + edge + h - 1};
        const RECT closeBox{bar.right - 18, bar.top + 2, bar.right - 2, bar.bottom - 2};
        // Sets a flag and goes on, so the hit also names a window when the point is on the close
        // box.
        hit.closeBox = Inside(closeBox, p);
    }
    // The menu bar, laid out as Painter::MenuBar draws it.
    if (HMENU menu = GetMenu(top)) {
        const int captionHeight =
            (style & WS_CAPTION) == WS_CAPTION ? ((exStyle & WS_EX_TOOLWINDOW) ? 15 : 18) : 0;
        const int barTop = static_cast<int>(wr.top) + edge + captionHeight;
        // A point in the bar's rows ends the search here with the top window as its target, even
        // beside the last item, where no item is set.
        if (p.y >= barTop && p.y < barTop + 18) {
            int x = static_cast<int>(wr.left) + edge + 6;
            const std::vector<MenuItemView> items = MenuItems(menu);
            for (size_t i = 0; i < items.size(); ++i) {
                if (items[i].type & MFT_SEPARATOR)
                    continue;
                const int w = TextWidth(items[i].text, true) + 12;
                // An item takes the six pixels on either side of its text. The first text starts 6
                // in from the frame, so its item starts right at the frame and the next one
                // follows without a gap. The index counts separators too.
                if (p.x >= x - 6 && p.x < x + w - 6)
                    hit.menuBarItem = static_cast<int>(i);
                x += w;
            }
            hit.window = top;
            return hit;
        }
    }
    hit.window = DeepestAt(top, p, 0);
    // Rows, columns and tabs belong to child controls, so nothing more is asked when the point is
    // on the top window itself.
    if (hit.window != top) {
        RECT r{};
        GetWindowRect(hit.window, &r);
        ItemHit(hit.window, r, p, &hit);
    }
    return hit;
}

Picture TrayPicture(const std::vector<TrayPictureIcon>& icons) {
    constexpr int ICON = 16;
    constexpr int ROW = 24;
    constexpr int PAD = 4;
    struct Row {
        IconImage icon;
        std::vector<std::string> tip;
        int tipWidth = 0;
    };
    std::vector<Row> rows;
    // The smallest width, which holds even with no icons or short tips.
    int width = 160;
    int height = PAD * 2;
    for (const TrayPictureIcon& t : icons) {
        // With wrapping off the width given plays no part, and the tip is split only at its own
        // line ends.
        Row r{IconImage{t.width, t.height, t.pixels, ""}, WrapLines(t.tip, 1 << 20, false, false)};
        // WrapLines answers one empty line for an empty text. Clearing it keeps an empty tip box
        // from being drawn.
        if (t.tip.empty())
            r.tip.clear();
        for (const std::string& l : r.tip)
            r.tipWidth = std::max(r.tipWidth, TextWidth(l, false));
        // Margin, icon and gap take 4 + 16 + 8 = 28 pixels, then come the text, 8 for the tip's
        // own sides and a last margin of 4.
        width = std::max(width, PAD + ICON + PAD * 2 + r.tipWidth + 8 + PAD);
        height += std::max(ROW, static_cast<int>(r.tip.size()) * FONT_CELL_HEIGHT + 6) + PAD;
        rows.push_back(std::move(r));
    }
    // With no icons the picture still shows one empty row.
    if (rows.empty())
        height = ROW + PAD * 2;
    Picture p(width, height, PICTURE_FACE);
    Canvas c(&p);
    c.Edge(RECT{0, 0, p.width, p.height}, PICTURE_SHADOW, PICTURE_HIGHLIGHT);
    int y = PAD;
    for (const Row& r : rows) {
        // The same height as in the first pass, which sized the picture. If the two differed, the
        // lower rows would be cut off or leave a gap.
        int h = std::max(ROW, static_cast<int>(r.tip.size()) * FONT_CELL_HEIGHT + 6);
        // Every icon at the tray's size, whatever size its image has.
        c.Image(r.icon, PAD, y + (ROW - ICON) / 2, ICON);
        if (!r.tip.empty()) {
            // The box leaves four pixels beside the text and three above and below it: two lines
            // make it 2 * 13 + 6 = 32 high, more than the 24 of a plain row.
            RECT tip{PAD + ICON + PAD * 2, y, PAD + ICON + PAD * 2 + 8 + r.tipWidth,
                     y + static_cast<int>(r.tip.size()) * FONT_CELL_HEIGHT + 6};
            c.Fill(tip, PICTURE_TIP);
            c.Frame(tip, PICTURE_INK);
            int ty = static_cast<int>(tip.top) + 3;
            for (const std::string& l : r.tip) {
                c.Text(static_cast<int>(tip.left) + 4, ty, l, PICTURE_INK, false);
                ty += FONT_CELL_HEIGHT;
            }
        }
        y += h + PAD;
    }
    return p;
}

Picture DesktopTrayPicture() {
    std::vector<TrayPictureIcon> icons;
    for (const TrayIcon& t : TrayIcons()) {
        TrayPictureIcon icon;
        IconImage image;
        // An icon whose image cannot be had keeps an empty pixel list. Image then draws nothing
        // for it, while the row and its tip remain.
        if (t.icon && GetIconImage(t.icon, &image)) {
            icon.width = image.width;
            icon.height = image.height;
            icon.pixels = std::move(image.pixels);
        }
        icon.tip = t.tip;
        icons.push_back(std::move(icon));
    }
    return TrayPicture(icons);
}

namespace {

constexpr int MENU_ITEM = FONT_CELL_HEIGHT + 5;
constexpr int MENU_SEPARATOR = 8;

// One popup of a menu: its items, and for each submenu item the popup it opens.
struct MenuPopup {
    // `items` and `children` have the same length, and entry i of one belongs to entry i of the
    // other. Whoever adds to one must add to the other.
    std::vector<MenuLine> items;
    std::vector<std::unique_ptr<MenuPopup>> children; // one per item (null unless a submenu)
    RECT box{};                                       // where it is drawn
};

// The lines at `depth` from `at` on, with the deeper lines after a submenu item as its popup.
std::unique_ptr<MenuPopup> BuildPopup(const std::vector<MenuLine>& lines, size_t* at, int depth) {
    // Reads lines through the shared position `at`, so each line is used once, whichever level
    // takes it. Depths 0, 1, 1, 0 with the first a submenu give a popup of two items, the first of
    // which opens a popup of two.
    auto popup = std::make_unique<MenuPopup>();
    // A line above this level ends the popup and stays unread, for the caller to go on with.
    while (*at < lines.size() && lines[*at].depth >= depth) {
        if (lines[*at].depth > depth) { // deeper lines with no submenu item: keep them here
            // The line joins this level instead of being lost, without a popup of its own even if
            // it is marked as a submenu.
            MenuLine orphan = lines[(*at)++];
            orphan.depth = depth;
            popup->items.push_back(orphan);
            popup->children.push_back(nullptr);
            continue;
        }
        const MenuLine item = lines[(*at)++];
        popup->items.push_back(item);
        // A submenu without deeper lines gets an empty popup, not a null one, so it still counts
        // as a submenu that can be opened.
        popup->children.push_back(item.submenu ? BuildPopup(lines, at, depth + 1) : nullptr);
    }
    return popup;
}

int PopupWidth(const MenuPopup& popup) {
    int width = 80;
    for (const MenuLine& m : popup.items) {
        // A tab character parts the item's text from its shortcut. The shortcut is measured
        // without prefixes and set at least 18 pixels apart.
        const size_t tab = m.text.find('\t');
        const int w =
            TextWidth(tab == std::string::npos ? m.text : m.text.substr(0, tab), true) +
            (tab == std::string::npos ? 0 : TextWidth(m.text.substr(tab + 1), false) + 18);
        // The 20 in front hold the check mark and the 24 behind hold the submenu arrow. An item
        // whose text takes 70 pixels makes the popup 114 wide.
        width = std::max(width, 20 + w + 24);
    }
    return width;
}

int PopupHeight(const MenuPopup& popup) {
    // Three pixels above the first item and three below the last, the same 3 that LayOut and
    // DrawPopup start from.
    int height = 6;
    for (const MenuLine& m : popup.items)
        height += m.separator ? MENU_SEPARATOR : MENU_ITEM;
    return height;
}

// Places the popup at (x, y) and its submenus cascading to the right of their items, each below
// the one before it so that none hides another. Grows `extent` to hold them all.
void LayOut(MenuPopup* popup, int x, int y, POINT* extent) {
    // Everything is placed before anything is drawn, because the picture's size has to be known
    // first. Closed submenus must be gone by now, or room is kept for them.
    popup->box = RECT{x, y, x + PopupWidth(*popup), y + PopupHeight(*popup)};
    extent->x = std::max<LONG>(extent->x, popup->box.right);
    extent->y = std::max<LONG>(extent->y, popup->box.bottom);
    int itemY = y + 3;
    int nextFree = 0;
    for (size_t i = 0; i < popup->items.size(); ++i) {
        if (MenuPopup* child = popup->children[i].get()) {
            // Going up by the 3 pixels of the popup's frame sets its first item level with the
            // item that opens it. With two submenus in a row in a popup at 0, the first having
            // five items, its popup ends at 96, so the second moves from 18 down to 98.
            const int childY = std::max(itemY - 3, nextFree);
            // Four pixels to the left of the parent's right side, so the two popups overlap a
            // little and read as joined.
            LayOut(child, popup->box.right - 4, childY, extent);
            nextFree = child->box.bottom + 2;
        }
        itemY += popup->items[i].separator ? MENU_SEPARATOR : MENU_ITEM;
    }
}

void DrawPopup(Canvas& c, const MenuPopup& popup) {
    const RECT& b = popup.box;
    c.Fill(b, PICTURE_FACE);
    c.Raised(b);
    int y = b.top + 3;
    for (size_t i = 0; i < popup.items.size(); ++i) {
        const MenuLine& m = popup.items[i];
        const int x = b.left + 3;
        if (m.separator) {
            c.HLine(x + 1, b.right - 4, y + 3, PICTURE_SHADOW);
            c.HLine(x + 1, b.right - 4, y + 4, PICTURE_HIGHLIGHT);
            y += MENU_SEPARATOR;
            continue;
        }
        // A popup present here counts as open, since the closed ones were removed from the tree
        // beforehand.
        const bool open = popup.children[i] != nullptr;
        if (open) // the item whose popup is shown is the selected one
            c.Fill(b.left + 3, y, b.right - 3, y + MENU_ITEM, PICTURE_CAPTION);
        const uint32_t ink = open ? PICTURE_HIGHLIGHT : m.grayed ? PICTURE_SHADOW : PICTURE_INK;
        if (m.checked) {
            if (m.radio) {
                // Points up to a squared distance of 5 from the centre, the same small round dot
                // as in a radio button.
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx)
                        if (dx * dx + dy * dy <= 5)
                            c.Dot(x + 8 + dx, y + MENU_ITEM / 2 + dy, ink);
            } else {
                CheckMark(c, x + 3, y + 2, ink);
            }
        }
        std::string text = m.text;
        const size_t tab = text.find('\t');
        const std::string accel = tab == std::string::npos ? std::string() : text.substr(tab + 1);
        if (tab != std::string::npos)
            text.resize(tab);
        // Text starts 18 pixels in, clear of the mark. Just the item's name has its '&' taken as a
        // prefix; the shortcut is drawn as it stands.
        c.Text(x + 18, y + 2, text, ink, true);
        if (m.isDefault) // the default item is bold: a second pass a pixel over
            c.Text(x + 19, y + 2, text, ink, true);
        // Measured back from the right side, so the shortcuts of all the items end in one column.
        if (!accel.empty())
            c.Text(b.right - 12 - TextWidth(accel, false), y + 2, accel, ink, false);
        // Depends on the item's kind and not on an open popup, so a closed submenu keeps its
        // arrow.
        if (m.submenu)
            Arrow(c, RECT{b.right - 14, y, b.right - 4, y + MENU_ITEM}, 3, ink);
        y += MENU_ITEM;
    }
    // Submenus over their parent, as they open.
    for (const auto& child : popup.children)
        if (child)
            DrawPopup(c, *child);
}

// Keeps open only the submenu `*open` counts down to (depth first, in the order of the lines)
// and the popups that hold it; the others close. True when it was found under `popup`.
bool KeepOpen(MenuPopup* popup, int* open) {
    // Submenus are numbered from 0 with each one before those inside it. For A holding A1, then B,
    // the numbers are 0, 1 and 2. With *open at 2 the count falls to 0 past A and A1, both are
    // closed, and B is kept. A negative number matches none, so all of them close.
    bool found = false;
    for (std::unique_ptr<MenuPopup>& child : popup->children) {
        if (!child)
            continue;
        if (found) {
            // The one wanted lies before this one, so this sibling closes without being counted.
            child.reset();
        } else if ((*open)-- == 0) {
            found = true;
            // The chosen submenu is shown open, but those inside it are closed.
            for (std::unique_ptr<MenuPopup>& inner : child->children)
                inner.reset();
        } else if (KeepOpen(child.get(), open)) {
            // The submenu wanted is somewhere inside this one, so this popup has to stay open to
            // hold it.
            found = true;
        } else {
            child.reset();
        }
    }
    return found;
}

// Visits the same popups KeepOpen counts, so the numbers it takes run from 0 to one less than this
// result.
int CountSubmenus(const MenuPopup& popup) {
    int n = 0;
    for (const std::unique_ptr<MenuPopup>& child : popup.children)
        if (child)
            n += 1 + CountSubmenus(*child);
    return n;
}

std::unique_ptr<MenuPopup> MenuTree(const MenuRecord& menu) {
    std::vector<MenuLine> lines;
    for (const std::string& l : menu.lines)
        lines.push_back(ParseMenuLine(l));
    size_t at = 0;
    // The first line's depth is taken as the top level, so a menu whose lines are all indented is
    // read the same way. With no lines the popup is empty.
    return BuildPopup(lines, &at, lines.empty() ? 0 : lines[0].depth);
}

constexpr int MENU_BAR = 18;

} // namespace

int DesktopMenuSubmenus(const MenuRecord& menu) {
    return CountSubmenus(*MenuTree(menu));
}

Picture DesktopMenuPicture(const MenuRecord& menu, int open, bool bar) {
    std::unique_ptr<MenuPopup> root = MenuTree(menu);
    // Has to run before the layout, because LayOut makes room for each popup still in the tree.
    KeepOpen(root.get(), &open);
    POINT extent{0, 0};
    if (!bar) {
        LayOut(root.get(), 0, 0, &extent);
        // A menu larger than the greatest picture is cut on the right and at the bottom, and the
        // canvas drops what falls outside.
        Picture p(std::min<int>(extent.x, PICTURE_MAX_SIDE),
                  std::min<int>(extent.y, PICTURE_MAX_SIDE), PICTURE_DESKTOP);
        Canvas c(&p);
        DrawPopup(c, *root);
        return p;
    }
    // The first level along a window's menu bar, the open one's popup dropped under its item.
    struct BarItem {
        int left, right;
    };
    std::vector<BarItem> items;
    int x = 6;
    for (size_t i = 0; i < root->items.size(); ++i) {
        const MenuLine& m = root->items[i];
        const int w = m.separator ? 0 : TextWidth(m.text, true);
        // An entry is made for a separator too, though the bar shows none, so that the index in
        // `items` matches the one in the menu.
        items.push_back(BarItem{x - 6, x + w + 6});
        if (!m.separator)
            x += w + 12;
        // At this level KeepOpen has left one popup at most. It is placed under its item's left
        // side, just below the bar.
        if (MenuPopup* child = root->children[i].get())
            LayOut(child, items[i].left, MENU_BAR, &extent);
    }
    // Wide enough for both the bar and the popups, as either can reach further to the right.
    Picture p(std::min<int>(std::max<int>(extent.x, x), PICTURE_MAX_SIDE),
              std::min<int>(std::max<int>(extent.y, MENU_BAR), PICTURE_MAX_SIDE), PICTURE_DESKTOP);
    Canvas c(&p);
    c.Fill(RECT{0, 0, p.width, MENU_BAR}, PICTURE_FACE);
    c.HLine(0, p.width, MENU_BAR - 1, PICTURE_SHADOW);
    for (size_t i = 0; i < root->items.size(); ++i) {
        const MenuLine& m = root->items[i];
        if (m.separator)
            continue;
        const bool isOpen = root->children[i] != nullptr;
        // The highlight leaves out the bar's top row and the shadow line at its bottom.
        if (isOpen)
            c.Fill(items[i].left, 1, items[i].right, MENU_BAR - 1, PICTURE_CAPTION);
        c.Text(items[i].left + 6, 3, m.text,
               isOpen     ? PICTURE_HIGHLIGHT
               : m.grayed ? PICTURE_SHADOW
                          : PICTURE_INK,
               true);
        if (isOpen)
            DrawPopup(c, *root->children[i]);
    }
    return p;
}

// A menu as it shows with every submenu open: the popup, and each submenu cascading to the
// right of its item, on the desktop's own background.
Picture DesktopMenuPicture(const MenuRecord& menu) {
    std::vector<MenuLine> lines;
    for (const std::string& l : menu.lines)
        lines.push_back(ParseMenuLine(l));
    size_t at = 0;
    std::unique_ptr<MenuPopup> root = BuildPopup(lines, &at, lines.empty() ? 0 : lines[0].depth);
    POINT extent{0, 0};
    // No submenu was closed before this, so each one gets its place, and `extent` ends up holding
    // the whole cascade.
    LayOut(root.get(), 0, 0, &extent);
    Picture p(std::min<int>(extent.x, PICTURE_MAX_SIDE), std::min<int>(extent.y, PICTURE_MAX_SIDE),
              PICTURE_DESKTOP);
    Canvas c(&p);
    DrawPopup(c, *root);
    return p;
}

// Answers whether the pictures differ and sets the smallest rectangle that holds the differences,
// its right and bottom left out. Pictures of different sizes count as changed all over, with the
// newer one's size as the rectangle.
bool PictureChange(const Picture& before, const Picture& after, RECT* changed) {
    *changed = RECT{0, 0, after.width, after.height};
    const size_t w = static_cast<size_t>(after.width);
    // The last test checks the pixel count against the sides, since the rows below are reached
    // through bare pointers.
    if (before.width != after.width || before.height != after.height ||
        before.pixels.size() != after.pixels.size() ||
        after.pixels.size() != w * static_cast<size_t>(after.height))
        return true;
    auto row = [w](const Picture& p, int y) {
        return p.pixels.data() + static_cast<size_t>(y) * w;
    };
    auto same = [&](int y) {
        return std::memcmp(row(before, y), row(after, y), w * sizeof(uint32_t)) == 0;
    };
    int top = 0, bottom = after.height;
    while (top < bottom && same(top))
        ++top;
    // No row differs, so the pictures are the same, and the rectangle is emptied for callers that
    // look at it regardless.
    if (top == bottom) {
        *changed = RECT{0, 0, 0, 0};
        return false;
    }
    // Needs no lower limit: the row at `top` is known to differ and stops the loop there at the
    // latest.
    while (same(bottom - 1))
        --bottom;
    int left = after.width, right = 0;
    for (int y = top; y < bottom; ++y) {
        const uint32_t* a = row(before, y);
        const uint32_t* b = row(after, y);
        int x = 0;
        // Looks no further right than the best left edge so far, since a difference beyond it
        // changes nothing. If one row differs at columns 3 and 6 and the next at 5 and 8, left
        // stays 3 and right goes from 7 to 9.
        while (x < left && a[x] == b[x])
            ++x;
        left = std::min(left, x);
        int end = after.width;
        while (end > right && a[end - 1] == b[end - 1])
            --end;
        right = std::max(right, end);
    }
    *changed = RECT{left, top, right, bottom};
    return true;
}

bool PicturePartWorthSending(const Picture& picture, const RECT& changed) {
    const int64_t area =
        static_cast<int64_t>(changed.right - changed.left) * (changed.bottom - changed.top);
    // A part is worth it up to half the picture. In a 100 x 100 picture a change of 50 x 100 still
    // counts and one of 51 x 100 does not. An empty change answers false. The areas are taken in
    // 64 bits.
    return area > 0 && area * 2 <= static_cast<int64_t>(picture.width) * picture.height;
}

Picture PicturePart(const Picture& picture, const RECT& part) {
    const int left = std::clamp(static_cast<int>(part.left), 0, picture.width);
    const int top = std::clamp(static_cast<int>(part.top), 0, picture.height);
    // Held to at least `left`, so a reversed rectangle or one outside the picture gives a width of
    // 0 rather than a negative one. The bottom is treated alike.
    const int right = std::clamp(static_cast<int>(part.right), left, picture.width);
    const int bottom = std::clamp(static_cast<int>(part.bottom), top, picture.height);
    // A picture whose pixel list does not match its sides gives an empty part, because the copy
    // below trusts the sides.
    if (picture.pixels.size() !=
        static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height))
        return Picture();
    Picture out(right - left, bottom - top, 0);
    // Row by row, as the part's rows lie next to each other while those of the full picture are a
    // whole picture width apart.
    for (int y = top; y < bottom; ++y)
        std::memcpy(
            out.pixels.data() + static_cast<size_t>(y - top) * static_cast<size_t>(out.width),
            picture.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(picture.width) +
                static_cast<size_t>(left),
            static_cast<size_t>(out.width) * sizeof(uint32_t));
    return out;
}

namespace {

// libpng calls this with each piece of the file as it is made, and the pointer is the vector
// handed to png_set_write_fn.
void AppendPngBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// The bytes are already in memory, so there is nothing to flush. The function is given all the
// same, because with a null one libpng uses its own flush, which takes the pointer for a FILE.
void NoPngFlush(png_structp) {}

} // namespace

bool EncodePng(const Picture& picture, std::vector<uint8_t>* out, std::string* error, bool fast) {
    auto fail = [&](const std::string& what) {
        if (error)
            *error = what;
        return false;
    };
    // Old contents go first. An error in the middle of writing can leave part of a file here, so
    // the answer and not the vector tells whether the bytes are usable.
    out->clear();
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() !=
            static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height))
        return fail("the picture is empty");
    // With null handlers libpng keeps its own error handling, which jumps to the setjmp point
    // below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        // One of the two may exist without the other, so this frees the writer when just the info
        // could not be made.
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return fail("no memory for the PNG writer");
    }
    // One row in the file's layout, three bytes a pixel, used again for each row.
    std::vector<png_byte> row(static_cast<size_t>(picture.width) * 3);
    // libpng reports its errors by a long jump back here; nothing that needs a destructor
    // is made between here and the writes.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return fail("the PNG writer failed");
    }
    png_set_write_fn(png, out, AppendPngBytes, NoPngFlush);
    if (fast) {
        // For a picture sent at once (the live view's): one cheap filter that suits the flat
        // runs of a window's face, instead of trying every filter on every row.
        png_set_compression_level(png, 1);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    }
    // Eight bits for each of red, green and blue, and no alpha, so the top byte of a pixel does
    // not reach the file.
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
                 static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture.height; ++y) {
        const uint32_t* src =
            &picture.pixels[static_cast<size_t>(y) * static_cast<size_t>(picture.width)];
        for (int x = 0; x < picture.width; ++x) {
            // The bytes are taken out by shifts, red first as PNG wants them, so the machine's
            // byte order does not matter.
            row[static_cast<size_t>(x) * 3] = static_cast<png_byte>(src[x] >> 16);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<png_byte>(src[x] >> 8);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<png_byte>(src[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool WritePng(const Picture& picture, const std::string& path, std::string* error) {
    std::vector<uint8_t> bytes;
    std::string what;
    // The whole file is made in memory before the path is opened, so a picture that cannot be
    // encoded does not leave an empty file or wipe out an old one.
    if (!EncodePng(picture, &bytes, &what)) {
        if (error)
            *error = path + ": " + what;
        return false;
    }
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        if (f)
            fclose(f);
        if (error)
            *error = path + ": cannot be written";
        return false;
    }
    // Written bytes may still wait in the stream's buffer, and a full disk can show up just when
    // closing, so this result counts as part of the writing.
    if (fclose(f) != 0) {
        if (error)
            *error = path + ": cannot be written";
        return false;
    }
    return true;
}

namespace {

// The two ways the desktop is written as pictures. `forShow`: as `qxmachine show --png` writes
// a running machine's, tray.png and window_N.png, and `said` takes in order each file's name or
// a window of no size's line. Else with each window's title in its name and the menus shown
// too, and `said` takes each file's path.
bool SaveDesktopPng(const std::string& dir, bool forShow, std::vector<std::string>* said,
                    std::string* error) {
    std::error_code ec;
    // A folder that already exists is no error. The form with an error code is used so that a
    // failure comes back as a message and not as an exception.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        if (error)
            *error = dir + ": " + ec.message();
        return false;
    }
    // Writes one picture and notes its name or path. The first failure ends the whole save, with
    // the error set by WritePng, and files written before it stay in the folder.
    auto save = [&](const Picture& p, const std::string& name) {
        std::string path = dir + "/" + name;
        if (!WritePng(p, path, error))
            return false;
        if (said)
            said->push_back(forShow ? name : path);
        return true;
    };
    if (!save(DesktopTrayPicture(), "tray.png"))
        return false;
    std::vector<HWND> tops = TopLevelWindows();
    int n = 0;
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        // A longer class name is cut to fit, which does no harm here, as a cut name has 15
        // characters and cannot equal the short one looked for.
        char cls[16] = {};
        GetClassNameA(*it, cls, sizeof cls);
        if (std::string(cls) == "#32768") // the window system's own hidden helper
            continue;
        std::string title = SafeName(WindowText(*it));
        // The number goes up before the size is looked at, so a window that is not drawn still
        // uses one up, and the files of the others keep their numbers.
        std::string name =
            "window_" + std::to_string(++n) + (title.empty() || forShow ? "" : "_" + title);
        // A window of no size (a program's hidden one) keeps its number but shows nothing.
        RECT wr{};
        GetWindowRect(*it, &wr);
        if (wr.right <= wr.left || wr.bottom <= wr.top) {
            if (forShow && said)
                said->push_back(name + ": \"" + WindowText(*it) + "\" has no size, not drawn");
            continue;
        }
        if (!save(DesktopWindowPicture(*it), name + ".png"))
            return false;
    }
    if (forShow)
        return true;
    // Named apart from the resource module's menu_ID pictures that may share the folder.
    std::vector<MenuRecord> menus = DesktopMenus();
    // With -1 no submenu is open, so each picture shows the menu's first popup alone. File numbers
    // start at 1.
    for (size_t i = 0; i < menus.size(); ++i)
        if (!save(DesktopMenuPicture(menus[i], -1, false),
                  "shown_menu_" + std::to_string(i + 1) + ".png"))
            return false;
    return true;
}

} // namespace

bool DesktopSavePng(const std::string& dir, std::vector<std::string>* written, std::string* error) {
    return SaveDesktopPng(dir, false, written, error);
}

bool DesktopSaveShownPng(const std::string& dir, std::vector<std::string>* said,
                         std::string* error) {
    return SaveDesktopPng(dir, true, said, error);
}

} // namespace qxhost
