// gdi32 on retained surfaces: every window's drawing is kept as a list of operations.
#include "gdi_surface.h"

#include <windows.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace qxhost {
namespace {

// SelectObject maps these kinds to the Dc slots, and both it and GetObjectType treat whatever is
// neither Pen nor Brush as a font. A new kind needs its own branch in each.
enum class ObjKind { Pen, Brush, Font };

// The stock table, BrushLocked and GetSysColorBrush fill this by position (kind, stock, style,
// width, null, color), so reordering the fields would silently change those objects.
struct GdiObject {
    ObjKind kind = ObjKind::Pen;
    bool stock = false;
    int style = PS_SOLID; // pens
    int width = 1;        // pens
    bool null = false;    // hollow brush
    COLORREF color = 0;
};

// The three object fields hold handles, not pointers, and are looked up again for each operation.
// They start at 0, which is no valid entry, so GdiOpenWindowDC must fill them before anything
// draws.
struct Dc {
    HWND hwnd = nullptr;
    uintptr_t pen = 0;
    uintptr_t brush = 0;
    uintptr_t font = 0;
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF bkColor = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    POINT pos{};
};

// Stock objects have small fixed handles; created ones count up from STOCK_END, DCs from
// DC_BASE, so a handle's number alone says which table it lives in.
constexpr uintptr_t STOCK_BASE = 0x1000;
// The 64 slots run from 0x1000 to 0x103F. System-colour brushes start 32 slots in and use 31 of
// them, up to 0x103E, so the first created object gets 0x1040.
constexpr uintptr_t STOCK_END = STOCK_BASE + 64; // stock objects, then system-colour brushes
constexpr uintptr_t DC_BASE = 0x40000000;

// One mutex guards all the maps and counters. It is not recursive, so a function that takes it
// must not call another that does. Helpers that read or change this state without locking, such as
// the ones ending in Locked and StartOp, expect the caller to hold it.
struct GdiState {
    std::mutex lock;
    std::map<uintptr_t, GdiObject> objects;
    std::map<uintptr_t, Dc> dcs;
    std::map<HWND, std::vector<GdiOp>> surfaces;
    uintptr_t nextObject = STOCK_END;
    uintptr_t nextDc = DC_BASE;

    // Runs while the static in Gdi() is still being initialised, so it must work on the members
    // directly and never call Gdi() itself.
    GdiState() {
        auto stock = [&](int i, GdiObject o) {
            o.stock = true;
            objects[STOCK_BASE + i] = o;
        };
        // Brushes leave style and width at 0, because StartOp takes those two values from the
        // selected pen alone.
        stock(WHITE_BRUSH, {ObjKind::Brush, true, 0, 0, false, RGB(255, 255, 255)});
        stock(LTGRAY_BRUSH, {ObjKind::Brush, true, 0, 0, false, RGB(192, 192, 192)});
        stock(GRAY_BRUSH, {ObjKind::Brush, true, 0, 0, false, RGB(128, 128, 128)});
        stock(DKGRAY_BRUSH, {ObjKind::Brush, true, 0, 0, false, RGB(64, 64, 64)});
        stock(BLACK_BRUSH, {ObjKind::Brush, true, 0, 0, false, RGB(0, 0, 0)});
        // The null flag, not the colour, makes a brush hollow; the 0 colour here is a filler.
        stock(NULL_BRUSH, {ObjKind::Brush, true, 0, 0, true, 0});
        stock(WHITE_PEN, {ObjKind::Pen, true, PS_SOLID, 1, false, RGB(255, 255, 255)});
        stock(BLACK_PEN, {ObjKind::Pen, true, PS_SOLID, 1, false, RGB(0, 0, 0)});
        stock(NULL_PEN, {ObjKind::Pen, true, PS_NULL, 1, false, 0});
        // Fonts carry no face or size, since text is measured with the fixed cell. They are
        // registered so that their handles can be selected and typed.
        for (int f : {OEM_FIXED_FONT, ANSI_FIXED_FONT, ANSI_VAR_FONT, SYSTEM_FONT,
                      DEVICE_DEFAULT_FONT, SYSTEM_FIXED_FONT, DEFAULT_GUI_FONT})
            stock(f, {ObjKind::Font, true, 0, 0, false, 0});
    }
};

GdiState& Gdi() {
    // A function-local static is initialised once even when several threads make the first call
    // together.
    static GdiState* state = new GdiState; // outlives statics: windows may paint at exit
    return *state;
}

uintptr_t Key(const void* h) {
    return reinterpret_cast<uintptr_t>(h);
}

// Returns null for a handle that was never opened or is already closed. The pointer is good only
// while the lock is held, because GdiCloseWindowDC erases the entry.
Dc* FindDcLocked(HDC hdc) {
    auto it = Gdi().dcs.find(Key(hdc));
    return it == Gdi().dcs.end() ? nullptr : &it->second;
}

// at() throws on an unknown handle, so this relies on each DC holding live ones: opening selects
// stock objects, SelectObject stores only handles it found, and DeleteObject refuses objects still
// selected.
const GdiObject& ObjectLocked(uintptr_t h) {
    return Gdi().objects.at(h);
}

// An operation carrying the DC's current pen, brush and colours.
GdiOp StartOp(const Dc& dc, GdiOpKind kind) {
    // Everything is copied by value, so recolouring the DC or deleting the pen later does not
    // alter operations already recorded. The caller must hold the lock.
    GdiOp op;
    op.kind = kind;
    const GdiObject& pen = ObjectLocked(dc.pen);
    op.penStyle = pen.style;
    op.penWidth = pen.width;
    op.penColor = pen.color;
    const GdiObject& brush = ObjectLocked(dc.brush);
    op.brushNull = brush.null;
    op.brushColor = brush.color;
    op.textColor = dc.textColor;
    op.bkColor = dc.bkColor;
    op.bkMode = dc.bkMode;
    return op;
}

// Indexing creates the window's list at its first operation. The list belongs to the window and
// not to the DC, so operations of several DCs on one window mix in call order.
void AddLocked(const Dc& dc, GdiOp op) {
    Gdi().surfaces[dc.hwnd].push_back(std::move(op));
}

// Takes the lock itself, so callers must not hold it. Handles count up and are not reused, so the
// handle of a deleted object fails its lookup instead of naming a newer object.
HGDIOBJ NewObject(GdiObject o) {
    std::lock_guard<std::mutex> g(Gdi().lock);
    uintptr_t h = Gdi().nextObject++;
    Gdi().objects[h] = o;
    return reinterpret_cast<HGDIOBJ>(h);
}

// A text of `c` characters (-1: zero-terminated), never read past a terminating zero.
std::string TextArg(LPCSTR s, int c) {
    if (!s)
        return {};
    if (c < 0)
        return std::string(s);
    // The count is an upper limit: "ab\0cd" with a count of 5 gives "ab".
    return std::string(s, strnlen(s, static_cast<size_t>(c)));
}

// The buffer fits exactly: '#', six digits and the terminator make 8 bytes. A COLORREF keeps red
// in its lowest byte, so the channels are taken out one by one to print in red, green, blue order;
// RGB(0, 128, 0) gives #008000.
std::string Hex(COLORREF c) {
    char buf[8];
    snprintf(buf, sizeof(buf), "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return buf;
}

// CreatePen admits only PS_SOLID to PS_INSIDEFRAME, so for created pens the default branch means
// PS_INSIDEFRAME.
const char* PenStyleName(int s) {
    switch (s) {
    case PS_SOLID:
        return "solid";
    case PS_DASH:
        return "dash";
    case PS_DOT:
        return "dot";
    case PS_DASHDOT:
        return "dashdot";
    case PS_DASHDOTDOT:
        return "dashdotdot";
    case PS_NULL:
        return "null";
    default:
        return "insideframe";
    }
}

} // namespace

// The window handle is used only as a map key and is not checked. Several DCs may be open on one
// window, each with its own pen, colours and position.
HDC GdiOpenWindowDC(HWND hwnd, bool paint) {
    std::lock_guard<std::mutex> g(Gdi().lock);
    Dc dc;
    dc.hwnd = hwnd;
    dc.pen = STOCK_BASE + BLACK_PEN;
    dc.brush = STOCK_BASE + WHITE_BRUSH;
    dc.font = STOCK_BASE + SYSTEM_FONT;
    uintptr_t h = Gdi().nextDc++;
    Gdi().dcs[h] = dc;
    // Clearing drops what every earlier DC drew on this window, while those DCs stay open and can
    // go on adding.
    if (paint)
        Gdi().surfaces[hwnd].clear();
    return reinterpret_cast<HDC>(h);
}

// erase reports how many entries went, so closing twice answers false the second time. The drawing
// stays on the surface, and objects selected only into this DC can be deleted from now on.
bool GdiCloseWindowDC(HDC hdc) {
    std::lock_guard<std::mutex> g(Gdi().lock);
    return Gdi().dcs.erase(Key(hdc)) == 1;
}

// System-colour brushes are stored with the stock flag too, so asking for one does not raise the
// count.
size_t GdiLiveObjectCount() {
    std::lock_guard<std::mutex> g(Gdi().lock);
    size_t n = 0;
    for (auto& [h, o] : Gdi().objects)
        n += o.stock ? 0 : 1;
    return n;
}

// Hands out a copy made under the lock, so the caller can walk it while other threads draw. Using
// find keeps a query from creating an empty surface.
std::vector<GdiOp> SurfaceOps(HWND hwnd) {
    std::lock_guard<std::mutex> g(Gdi().lock);
    auto it = Gdi().surfaces.find(hwnd);
    return it == Gdi().surfaces.end() ? std::vector<GdiOp>{} : it->second;
}

// Open DCs on the window are not closed; if one draws again, AddLocked starts a new list.
void ClearSurface(HWND hwnd) {
    std::lock_guard<std::mutex> g(Gdi().lock);
    Gdi().surfaces.erase(hwnd);
}

// Must be called without the lock, because SurfaceOps takes it. The formatting then works on the
// copy. Only numbers and short words go through the fixed buffer; the drawn text is appended
// straight to the string, so its length is not limited by it.
std::string DescribeSurface(HWND hwnd) {
    std::string out;
    char buf[96];
    for (const GdiOp& op : SurfaceOps(hwnd)) {
        auto rect = [&](const char* what) {
            snprintf(buf, sizeof(buf), "%s %ld,%ld-%ld,%ld", what, static_cast<long>(op.rect.left),
                     static_cast<long>(op.rect.top), static_cast<long>(op.rect.right),
                     static_cast<long>(op.rect.bottom));
            out += buf;
        };
        auto pen = [&] {
            snprintf(buf, sizeof(buf), " pen %s %d ", PenStyleName(op.penStyle), op.penWidth);
            out += buf + Hex(op.penColor);
        };
        // A hollow brush prints "null" in place of its colour, which has no meaning then.
        auto brush = [&] { out += op.brushNull ? " brush null" : " brush " + Hex(op.brushColor); };
        switch (op.kind) {
        case GdiOpKind::Rectangle:
            rect("rect");
            pen();
            brush();
            break;
        case GdiOpKind::FillRect:
            rect("fill");
            brush();
            break;
        case GdiOpKind::FrameRect:
            rect("frame");
            brush();
            break;
        case GdiOpKind::Line:
            snprintf(buf, sizeof(buf), "line %ld,%ld-%ld,%ld", static_cast<long>(op.from.x),
                     static_cast<long>(op.from.y), static_cast<long>(op.to.x),
                     static_cast<long>(op.to.y));
            out += buf;
            pen();
            break;
        case GdiOpKind::Text:
            rect("text");
            // The background colour is listed only when it is painted, that is in opaque mode:
            // "#000000 on #FFFFFF" against "#0000FF transparent".
            out += " " + Hex(op.textColor) +
                   (op.bkMode == TRANSPARENT ? " transparent" : " on " + Hex(op.bkColor));
            // TextOutA leaves the format at 0, so its lines carry no format part, and neither do
            // those of a DrawTextA call with format 0.
            if (op.format) {
                snprintf(buf, sizeof(buf), " format 0x%X", op.format);
                out += buf;
            }
            out += " \"" + op.text + "\"";
            break;
        }
        // Every line ends in a newline, the last one included; a window without operations gives
        // an empty string.
        out += "\n";
    }
    return out;
}

// Host-internal entry points of user32's drawing (declared by user32's header).
namespace {

// DrawTextA's prefix rule: "&x" shows x (underlined on screen), "&&" shows one '&'.
std::string StripPrefix(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Skips the '&' and lets the character after it be appended unconditionally, even another
        // '&'. So "&Ayuda" becomes "Ayuda" and "&&x" becomes "&x", while a lone '&' at the very
        // end is dropped.
        if (s[i] == '&' && i + 1 < s.size())
            ++i;
        else if (s[i] == '&')
            continue;
        out += s[i];
    }
    return out;
}

} // namespace
} // namespace qxhost

using namespace qxhost;

// The style check relies on the PS_ values being consecutive; PS_NULL lies inside the range and
// gives a pen that draws no line. Widths below 1 are raised to 1, so a width of 0 is recorded as
// 1.
extern "C" HPEN WINAPI CreatePen(int iStyle, int cWidth, COLORREF color) {
    if (iStyle < PS_SOLID || iStyle > PS_INSIDEFRAME)
        return nullptr;
    GdiObject o;
    o.kind = ObjKind::Pen;
    o.style = iStyle;
    o.width = cWidth < 1 ? 1 : cWidth;
    // Keeps the three colour bytes and drops the top byte of the COLORREF.
    o.color = color & 0x00FFFFFF;
    return static_cast<HPEN>(NewObject(o));
}

extern "C" HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
    GdiObject o;
    o.kind = ObjKind::Brush;
    o.color = color & 0x00FFFFFF;
    return static_cast<HBRUSH>(NewObject(o));
}

// The handle is computed from the index, so the same index gives the same handle on every call and
// callers may compare handles. An index without an entry, such as 9, gives null.
extern "C" HGDIOBJ WINAPI GetStockObject(int i) {
    std::lock_guard<std::mutex> g(Gdi().lock);
    if (i < 0 || !Gdi().objects.count(STOCK_BASE + i))
        return nullptr;
    return reinterpret_cast<HGDIOBJ>(STOCK_BASE + i);
}

// DCs and objects live in separate maps, so both are searched before the handle is declared
// invalid.
extern "C" DWORD WINAPI GetObjectType(HGDIOBJ h) {
    std::lock_guard<std::mutex> g(Gdi().lock);
    if (Gdi().dcs.count(Key(h)))
        return OBJ_DC;
    auto it = Gdi().objects.find(Key(h));
    if (it == Gdi().objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    switch (it->second.kind) {
    case ObjKind::Pen:
        return OBJ_PEN;
    case ObjKind::Brush:
        return OBJ_BRUSH;
    default:
        return OBJ_FONT;
    }
}

// The object's own kind decides which slot is replaced. Both handles are looked up before anything
// changes, so a failed call leaves the DC as it was. The previous handle is returned for the
// caller to select back, which also frees the new object for deletion.
extern "C" HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
    std::lock_guard<std::mutex> g(Gdi().lock);
    Dc* dc = FindDcLocked(hdc);
    auto it = Gdi().objects.find(Key(h));
    if (!dc || it == Gdi().objects.end())
        return nullptr;
    uintptr_t* slot = it->second.kind == ObjKind::Pen     ? &dc->pen
                      : it->second.kind == ObjKind::Brush ? &dc->brush
                                                          : &dc->font;
    uintptr_t previous = *slot;
    *slot = Key(h);
    return reinterpret_cast<HGDIOBJ>(previous);
}

// Answers FALSE for a handle that is unknown or already deleted. Only open DCs are searched for a
// selection, so deselecting the object or closing the DC makes deletion possible.
extern "C" BOOL WINAPI DeleteObject(HGDIOBJ ho) {
    std::lock_guard<std::mutex> g(Gdi().lock);
    auto it = Gdi().objects.find(Key(ho));
    if (it == Gdi().objects.end())
        return FALSE;
    if (it->second.stock)
        return TRUE; // stock objects are never deleted, and saying so is not an error
    // An object still selected into a DC stays: the DC would draw with a freed object.
    for (auto& [key, dc] : Gdi().dcs)
        if (dc.pen == it->first || dc.brush == it->first || dc.font == it->first)
            return FALSE;
    Gdi().objects.erase(it);
    return TRUE;
}

// The corners are recorded as given, without sorting or clipping, and the operation is kept even
// with a null pen and a hollow brush.
extern "C" BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    std::lock_guard<std::mutex> g(Gdi().lock);
    Dc* dc = FindDcLocked(hdc);
    if (!dc)
        return FALSE;
    GdiOp op = StartOp(*dc, GdiOpKind::Rectangle);
    op.rect = {left, top, right, bottom};
    AddLocked(*dc, std::move(op));
    return TRUE;
}

extern "C" BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT lppt) {
    std::lock_guard<std::mutex> g(Gdi().lock);
    Dc* dc = FindDcLocked(hdc);
    if (!dc)
        return FALSE;
    // The old position must be handed out before it is overwritten. A new DC starts at 0,0.
    if (lppt)
        *lppt = dc->pos;
    dc->pos = {x, y};
    return TRUE;
}

extern "C" BOOL WINAPI LineTo(HDC hdc, int x, int y) {
    std::lock_guard<std::mutex> g(Gdi().lock);
    Dc* dc = FindDcLocked(hdc);
    if (!dc)
        return FALSE;
    GdiOp op = StartOp(*dc, GdiOpKind::Line);
    // The start point has to be read before the position moves on. After a move to 5,5, lines to
    // 20,5 and 20,30 record 5,5-20,5 and 20,5-20,30.
    op.from = dc->pos;
    op.to = {x, y};
    dc->pos = {x, y};
    AddLocked(*dc, std::move(op));
    return TRUE;
}

extern "C" BOOL WINAPI Polyline(HDC hdc, const POINT* apt, int cpt) {
    if (!apt || cpt < 2)
        return FALSE;
    std::lock_guard<std::mutex> g(Gdi().lock);
    Dc* dc = FindDcLocked(hdc);
    if (!dc)
        return FALSE;
    // Each pair of neighbouring points becomes one line, so 4 points give 3 operations. The lock
    // is held throughout, so no other thread's drawing lands between the segments.
    for (int i = 1; i < cpt; ++i) {
        GdiOp op = StartOp(*dc, GdiOpKind::Line);
        op.from = apt[i - 1];
        op.to = apt[i];
        AddLocked(*dc, std::move(op));
    }
    return TRUE; // Polyline leaves the current position alone
}

extern "C" BOOL WINAPI TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c) {
    // A count of 0 is valid even with a null string and records an empty text. A negative count is
    // refused here, although TextArg would take it as zero-terminated.
    if (c < 0 || (c > 0 && !lpString))
        return FALSE;
    std::lock_guard<std::mutex> g(Gdi().lock);
    Dc* dc = FindDcLocked(hdc);
    if (!dc)
        return FALSE;
    GdiOp op = StartOp(*dc, GdiOpKind::Text);
    op.text = TextArg(lpString, c);
    // The width comes from the text actually kept, not from the count. Seven characters at 3,4
    // give 3 + 7 * 6 = 45 and 4 + 13 = 17.
    op.rect = {x, y, x + TEXT_CELL_WIDTH * static_cast<LONG>(op.text.size()), y + TEXT_CELL_HEIGHT};
    AddLocked(*dc, std::move(op));
    return TRUE;
}

// Stamps out setters that differ only in the field. Each returns the value it replaces, so a
// caller can restore it, or Fail when the DC is unknown.
#define QX_DC_SETTER(Name, Type, field, Fail)                                                      \
    extern "C" Type WINAPI Name(HDC hdc, Type value) {                                             \
        std::lock_guard<std::mutex> g(Gdi().lock);                                                 \
        Dc* dc = FindDcLocked(hdc);                                                                \
        if (!dc)                                                                                   \
            return Fail;                                                                           \
        Type previous = dc->field;                                                                 \
        dc->field = value;                                                                         \
        return previous;                                                                           \
    }
QX_DC_SETTER(SetTextColor, COLORREF, textColor, CLR_INVALID)
QX_DC_SETTER(SetBkColor, COLORREF, bkColor, CLR_INVALID)
#undef QX_DC_SETTER

extern "C" int WINAPI SetBkMode(HDC hdc, int mode) {
    // 0 is neither of the two modes, so it can signal failure; the DC's mode is left unchanged.
    if (mode != TRANSPARENT && mode != OPAQUE)
        return 0;
    std::lock_guard<std::mutex> g(Gdi().lock);
    Dc* dc = FindDcLocked(hdc);
    if (!dc)
        return 0;
    int previous = dc->bkMode;
    dc->bkMode = mode;
    return previous;
}

extern "C" int WINAPI GetBkMode(HDC hdc) {
    std::lock_guard<std::mutex> g(Gdi().lock);
    Dc* dc = FindDcLocked(hdc);
    return dc ? dc->bkMode : 0;
}

extern "C" COLORREF WINAPI GetTextColor(HDC hdc) {
    std::lock_guard<std::mutex> g(Gdi().lock);
    Dc* dc = FindDcLocked(hdc);
    return dc ? dc->textColor : CLR_INVALID;
}

// The size follows from the count alone and the characters are not read: 9 characters give 54 by
// 13. The DC is looked up only to reject bad handles, and the output is written only on success.
extern "C" BOOL WINAPI GetTextExtentPoint32A(HDC hdc, LPCSTR lpString, int c, LPSIZE psizl) {
    if (!psizl || c < 0 || (c > 0 && !lpString))
        return FALSE;
    std::lock_guard<std::mutex> g(Gdi().lock);
    if (!FindDcLocked(hdc))
        return FALSE;
    psizl->cx = TEXT_CELL_WIDTH * c;
    psizl->cy = TEXT_CELL_HEIGHT;
    return TRUE;
}

// user32's drawing helpers on the same surfaces.
namespace {
// DrawTextA's format bits (the DT_ constants of user32's header).
constexpr UINT FMT_CENTER = DT_CENTER;
constexpr UINT FMT_RIGHT = DT_RIGHT;
constexpr UINT FMT_VCENTER = DT_VCENTER;
constexpr UINT FMT_BOTTOM = DT_BOTTOM;
constexpr UINT FMT_SINGLELINE = DT_SINGLELINE;
constexpr UINT FMT_CALCRECT = DT_CALCRECT;
constexpr UINT FMT_NOPREFIX = DT_NOPREFIX;
constexpr UINT FMT_EXPANDTABS = DT_EXPANDTABS;

// The classic system colours, fixed: the desktop's rendering and tests read them alike.
COLORREF SystemColour(int index) {
    // Callers keep the index within 0 to 30, so the default branch answers for valid indexes that
    // are not listed.
    switch (index) {
    case COLOR_WINDOW:
    case COLOR_BTNHIGHLIGHT:
    case COLOR_HIGHLIGHTTEXT:
    case COLOR_CAPTIONTEXT:
        return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT:
    case COLOR_BTNTEXT:
    case COLOR_MENUTEXT:
    case COLOR_WINDOWFRAME:
    case COLOR_3DDKSHADOW:
    case COLOR_INFOTEXT:
        return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT:
    case COLOR_ACTIVECAPTION:
        return RGB(0, 0, 128);
    case COLOR_BTNSHADOW:
    case COLOR_GRAYTEXT:
    case COLOR_INACTIVECAPTION:
        return RGB(128, 128, 128);
    case COLOR_BACKGROUND:
        return RGB(0, 128, 128);
    case COLOR_INFOBK:
        return RGB(255, 255, 225);
    default:
        return RGB(192, 192, 192); // faces, menus, scroll bars, 3-D light
    }
}

// Indexes run from 0 to 30. Raising this above 32 would push the system-colour brushes past
// STOCK_END and into the handles of created objects.
constexpr int SYSTEM_COLOURS = 31;
// System-colour brushes sit after the stock objects, one per colour index.
constexpr uintptr_t SYSBRUSH_BASE = STOCK_BASE + 32;

// Fills a copy instead of returning a pointer, because a brush given as colour index plus one has
// no entry in the map. Handle 6, for example, means index 5, COLOR_WINDOW, and gives white. Values
// 1 to 31 cannot clash with real handles, which start at 0x1000.
bool BrushLocked(HBRUSH hbr, GdiObject* out) {
    uintptr_t k = Key(hbr);
    // A system colour index plus one stands for that colour's brush, as window classes use.
    if (k > 0 && k <= SYSTEM_COLOURS) {
        *out = GdiObject{ObjKind::Brush, true, 0, 0, false, SystemColour(static_cast<int>(k - 1))};
        return true;
    }
    auto it = Gdi().objects.find(k);
    if (it == Gdi().objects.end() || it->second.kind != ObjKind::Brush)
        return false;
    *out = it->second;
    return true;
}

// Common path of FillRect, FrameRect and DrawFocusRect. An unknown DC, or a handle that is not a
// brush, records nothing.
BOOL BrushRect(HDC hdc, const RECT* lprc, HBRUSH hbr, GdiOpKind kind) {
    if (!lprc)
        return FALSE;
    std::lock_guard<std::mutex> g(Gdi().lock);
    Dc* dc = FindDcLocked(hdc);
    GdiObject brush;
    if (!dc || !BrushLocked(hbr, &brush))
        return FALSE;
    GdiOp op = StartOp(*dc, kind);
    op.rect = *lprc;
    // Replaces the DC's selected brush, which StartOp has just copied in, with the one passed by
    // the caller; the DC's own selection stays as it is.
    op.brushNull = brush.null;
    op.brushColor = brush.color;
    AddLocked(*dc, std::move(op));
    return TRUE;
}

} // namespace

extern "C" int WINAPI FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
    return BrushRect(hDC, lprc, hbr, GdiOpKind::FillRect);
}

extern "C" int WINAPI FrameRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
    return BrushRect(hDC, lprc, hbr, GdiOpKind::FrameRect);
}

// Returns the height of all lines in pixels, or 0 on failure. For "&Ayuda" centred both ways on a
// single line in 0,0-100,20, the text is 5 * 6 = 30 wide, x is (100 - 30) / 2 = 35 and y is (20 -
// 13) / 2 = 3, so the recorded box is 35,3-65,16.
extern "C" int WINAPI DrawTextA(HDC hdc, LPCSTR lpchText, int cchText, LPRECT lprc, UINT format) {
    if (!lprc || (cchText != 0 && !lpchText) || cchText < -1)
        return 0;
    std::string text = TextArg(lpchText, cchText);
    // Prefixes go before measuring, so a removed '&' takes up no cell.
    if (!(format & FMT_NOPREFIX))
        text = StripPrefix(text);
    // Lines of the fixed cell; a single line ignores line breaks.
    std::vector<std::string> lines;
    if (format & FMT_SINGLELINE) {
        lines.push_back(text);
    } else {
        size_t start = 0;
        // Cuts at each newline and drops a carriage return just before it. The remainder is added
        // after the loop even if empty, so empty text still counts as one line, 13 high, and a
        // trailing newline adds an empty line.
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string line = text.substr(start, nl - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
        }
        lines.push_back(text.substr(start));
    }
    // With DT_EXPANDTABS a tab reaches the next stop, every 8 cells from the line's start.
    size_t widest = 0;
    for (auto& l : lines) {
        size_t cells = 0;
        // A tab at cell 2 moves to 8 and one at cell 8 moves to 16. Without the flag a tab counts
        // as one cell like any other character.
        for (char c : l)
            cells = c == '\t' && (format & FMT_EXPANDTABS) ? (cells / 8 + 1) * 8 : cells + 1;
        widest = std::max(widest, cells);
    }
    int height = TEXT_CELL_HEIGHT * static_cast<int>(lines.size());
    int width = TEXT_CELL_WIDTH * static_cast<int>(widest);
    std::lock_guard<std::mutex> g(Gdi().lock);
    Dc* dc = FindDcLocked(hdc);
    if (!dc)
        return 0;
    // Measuring only moves the right and bottom edges and returns before anything is recorded, yet
    // it still needs a valid DC.
    if (format & FMT_CALCRECT) {
        lprc->right = lprc->left + width;
        lprc->bottom = lprc->top + height;
        return height;
    }
    GdiOp op = StartOp(*dc, GdiOpKind::Text);
    RECT r = *lprc;
    // Centring wins when both horizontal flags are set. Nothing is clipped, so text wider than the
    // rectangle sticks out of it.
    int x = format & FMT_CENTER  ? (r.left + r.right - width) / 2
            : format & FMT_RIGHT ? r.right - width
                                 : r.left;
    // The vertical flags count only together with the single-line flag; otherwise the text starts
    // at the top.
    int y = (format & FMT_SINGLELINE) && (format & FMT_VCENTER)  ? (r.top + r.bottom - height) / 2
            : (format & FMT_SINGLELINE) && (format & FMT_BOTTOM) ? r.bottom - height
                                                                 : r.top;
    // The operation keeps the box the text occupies, as wide as its widest line, and not the
    // caller's rectangle. The text is stored whole, with its line breaks but after prefix removal.
    op.rect = {x, y, x + width, y + height};
    op.text = text;
    op.format = format;
    AddLocked(*dc, std::move(op));
    return height;
}

extern "C" DWORD WINAPI GetSysColor(int nIndex) {
    return nIndex >= 0 && nIndex < SYSTEM_COLOURS ? SystemColour(nIndex) : 0;
}

// The handle follows from the index, for example 5 gives 0x1025. emplace leaves an existing entry
// alone, so repeated calls return the same brush. The stock flag makes DeleteObject answer TRUE
// without removing it.
extern "C" HBRUSH WINAPI GetSysColorBrush(int nIndex) {
    if (nIndex < 0 || nIndex >= SYSTEM_COLOURS)
        return nullptr;
    std::lock_guard<std::mutex> g(Gdi().lock);
    uintptr_t h = SYSBRUSH_BASE + static_cast<uintptr_t>(nIndex);
    GdiObject o{ObjKind::Brush, true, 0, 0, false, SystemColour(nIndex)};
    Gdi().objects.emplace(h, o);
    return reinterpret_cast<HBRUSH>(h);
}

// GetStockObject takes and releases the lock while the arguments are evaluated, before BrushRect
// takes it. The result is recorded as an ordinary black frame.
extern "C" BOOL WINAPI DrawFocusRect(HDC hDC, const RECT* lprc) {
    return BrushRect(hDC, lprc, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)),
                     GdiOpKind::FrameRect);
}
