// The rest of user32's subset: rectangles, screen metrics and the work area, the cursor,
// icons made from pixels, and the text helpers.
#include "user.h"
#include "machine/machine.h"
#include "win32/advapi32/token.h"
#include "win32/user32/answers.h"
#include "win32/kernel32/resource.h"

#include "sched/sched.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qxhost {
namespace {

// The machine's screen: 1024 x 768 with a 30-pixel task bar along the bottom.
constexpr int SCREEN_CX = 1024;
constexpr int SCREEN_CY = 768;
constexpr int TASKBAR_CY = 30;

// Guards Icons() and g_nextIcon. It is a plain, non-recursive mutex, so a function holding it must
// not call GetIconImage or CreateIconFromPixels, which both take it.
std::mutex g_iconLock;
// Allocated once and never deleted, so the table survives static destruction and a thread still
// running at exit can use it. Callers hold g_iconLock.
std::map<HICON, IconImage>& Icons() {
    static auto* m = new std::map<HICON, IconImage>;
    return *m;
}
uintptr_t g_nextIcon = 0x30010;
POINT g_cursor{SCREEN_CX / 2, SCREEN_CY / 2};
// The work area, initially the screen less the task bar: 768 - 30 gives (0, 0) to (1024, 738).
// SPI_SETWORKAREA replaces it.
RECT g_work{0, 0, SCREEN_CX, SCREEN_CY - TASKBAR_CY};

HICON SystemIcon(WORD id, const char* name) {
    // The standard icons are fixed handles with names the desktop shows.
    HICON h = reinterpret_cast<HICON>(static_cast<uintptr_t>(0x30000 + (id & 0xF) * 4));
    std::lock_guard<std::mutex> g(g_iconLock);
    if (!Icons().count(h)) {
        // First request for this handle: a plain 32 x 32 opaque grey image is stored. The name is
        // what distinguishes one standard icon from another, since the pixels are the same.
        IconImage img;
        img.width = img.height = 32;
        img.pixels.assign(32 * 32, 0xFF808080u);
        img.name = name;
        Icons()[h] = std::move(img);
    }
    return h;
}

} // namespace

// Copies the pixels, so the caller keeps its buffer. A null `pixels` gives an image of zeros,
// which is fully transparent because the alpha byte is 0.
HICON CreateIconFromPixels(int width, int height, const uint32_t* pixels, const std::string& name) {
    // The limit of 256 a side bounds an image to 65536 pixels and, with the sign checks, keeps the
    // size_t products below exact.
    if (width <= 0 || height <= 0 || width > 256 || height > 256) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    IconImage img;
    img.width = width;
    img.height = height;
    img.name = name;
    if (pixels)
        img.pixels.assign(pixels, pixels + size_t(width) * size_t(height));
    else
        img.pixels.assign(size_t(width) * size_t(height), 0);
    // The image is complete before the lock is taken. Only drawing the next handle and inserting
    // the entry have to happen as one step, so that two threads cannot get the same handle.
    std::lock_guard<std::mutex> g(g_iconLock);
    HICON h = reinterpret_cast<HICON>(g_nextIcon);
    g_nextIcon += 4;
    Icons()[h] = std::move(img);
    return h;
}

// Copies the whole image out under the lock, so the result stays usable after another thread
// destroys the icon. With a null `out` it only tells whether the handle exists.
bool GetIconImage(HICON icon, IconImage* out) {
    std::lock_guard<std::mutex> g(g_iconLock);
    auto it = Icons().find(icon);
    if (it == Icons().end())
        return false;
    if (out)
        *out = it->second;
    return true;
}

} // namespace qxhost

using namespace qxhost;

// ---- Rectangles ----

extern "C" BOOL WINAPI SetRect(LPRECT r, int l, int t, int rt, int b) {
    if (!r)
        return FALSE;
    *r = RECT{l, t, rt, b};
    return TRUE;
}

extern "C" BOOL WINAPI SetRectEmpty(LPRECT r) {
    return SetRect(r, 0, 0, 0, 0);
}

extern "C" BOOL WINAPI CopyRect(LPRECT dst, const RECT* src) {
    if (!dst || !src)
        return FALSE;
    *dst = *src;
    return TRUE;
}

extern "C" BOOL WINAPI InflateRect(LPRECT r, int dx, int dy) {
    if (!r)
        return FALSE;
    // Negative amounts shrink the rectangle and nothing stops the edges from crossing: {10, 10,
    // 20, 20} with dx = -6 gets left 16 and right 14, which IsRectEmpty then reports as empty.
    r->left -= dx;
    r->top -= dy;
    r->right += dx;
    r->bottom += dy;
    return TRUE;
}

extern "C" BOOL WINAPI OffsetRect(LPRECT r, int dx, int dy) {
    if (!r)
        return FALSE;
    r->left += dx;
    r->right += dx;
    r->top += dy;
    r->bottom += dy;
    return TRUE;
}

// Right and bottom are exclusive, so a zero or reversed extent in either direction is empty. A
// null pointer also counts as empty.
extern "C" BOOL WINAPI IsRectEmpty(const RECT* r) {
    return !r || r->right <= r->left || r->bottom <= r->top;
}

extern "C" BOOL WINAPI IntersectRect(LPRECT dst, const RECT* a, const RECT* b) {
    if (!dst || !a || !b)
        return FALSE;
    // Built in a local so that `dst` may be the same rectangle as `a` or `b`. {0, 0, 10, 10} and
    // {5, 5, 20, 20} give {5, 5, 10, 10}. Rectangles that only share an edge give a zero width or
    // height, which counts as no intersection.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r)) {
        SetRectEmpty(dst);
        return FALSE;
    }
    *dst = r;
    return TRUE;
}

extern "C" BOOL WINAPI UnionRect(LPRECT dst, const RECT* a, const RECT* b) {
    if (!dst || !a || !b)
        return FALSE;
    if (IsRectEmpty(a) && IsRectEmpty(b)) {
        SetRectEmpty(dst);
        return FALSE;
    }
    // An empty rectangle contributes nothing, whatever its coordinates. Without this case the
    // union of {0, 0, 0, 0} and {5, 5, 10, 10} would stretch to the origin instead of staying {5,
    // 5, 10, 10}.
    if (IsRectEmpty(a)) {
        *dst = *b;
        return TRUE;
    }
    if (IsRectEmpty(b)) {
        *dst = *a;
        return TRUE;
    }
    *dst = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
    return TRUE;
}

extern "C" BOOL WINAPI EqualRect(const RECT* a, const RECT* b) {
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right &&
           a->bottom == b->bottom;
}

// Left and top are inside, right and bottom are not: {0, 0, 10, 10} contains (9, 9) but not (10,
// 9). Adjacent rectangles therefore never both claim a point.
extern "C" BOOL WINAPI PtInRect(const RECT* r, POINT p) {
    return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}

// ---- Metrics, parameters, cursor ----

extern "C" int WINAPI GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN:
    case SM_CXVIRTUALSCREEN:
    case SM_CXMAXIMIZED:
        // A maximized window hangs over the screen by its 4-pixel frame on each side: 1024 + 8 =
        // 1032.
        return index == SM_CXMAXIMIZED ? SCREEN_CX + 8 : SCREEN_CX;
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN:
        return SCREEN_CY;
    case SM_CYMAXIMIZED:
        // The height above the task bar plus the same two 4-pixel frames: 768 - 30 + 8 = 746.
        return SCREEN_CY - TASKBAR_CY + 8;
    case SM_CXFULLSCREEN:
        return SCREEN_CX;
    case SM_CYFULLSCREEN:
        // The client height of a maximized window: 768 less the task bar (30) and the caption (18,
        // as SM_CYCAPTION answers) is 720. A change to the caption height must be made in both
        // places.
        return SCREEN_CY - TASKBAR_CY - 18;
    case SM_XVIRTUALSCREEN:
    case SM_YVIRTUALSCREEN:
        return 0;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB:
        return 16;
    case SM_CYCAPTION:
        return 18;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return 3;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return 4;
    case SM_CXEDGE:
    case SM_CYEDGE:
        return 2;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    case SM_CYMENU:
        return 19;
    case SM_CYSMCAPTION:
        return 15;
    case SM_CXSIZE:
    case SM_CYSIZE:
        return 18;
    case SM_CXMIN:
        return 112;
    case SM_CYMIN:
        return 27;
    case SM_CXMINTRACK:
        return 112;
    case SM_CYMINTRACK:
        return 27;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
        return 4;
    case SM_CXICONSPACING:
    case SM_CYICONSPACING:
        return 75;
    case SM_CXMENUCHECK:
    case SM_CYMENUCHECK:
        return 13;
    case SM_MOUSEPRESENT:
    case SM_CMONITORS:
    case SM_NETWORK:
        return 1;
    case SM_DEBUG:
    case SM_SWAPBUTTON:
    case SM_CLEANBOOT:
    case SM_REMOTESESSION:
        return 0;
    }
    // An index not listed answers 0, with no error code to tell it from a metric that really is 0.
    return 0;
}

// Only the work area can be read or set. A null `param` leaves the switch and ends in the same
// ERROR_INVALID_PARAMETER as an unknown action.
extern "C" BOOL WINAPI SystemParametersInfoA(UINT action, UINT, PVOID param, UINT) {
    switch (action) {
    case SPI_GETWORKAREA:
        if (!param)
            break;
        *static_cast<RECT*>(param) = g_work;
        return TRUE;
    case SPI_SETWORKAREA:
        if (!param)
            break;
        g_work = *static_cast<const RECT*>(param);
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

extern "C" UINT WINAPI GetDoubleClickTime(void) {
    return 500;
}

extern "C" BOOL WINAPI GetCursorPos(LPPOINT p) {
    if (!p)
        return FALSE;
    *p = g_cursor;
    return TRUE;
}

extern "C" BOOL WINAPI SetCursorPos(int x, int y) {
    // Keeps the position on the screen: x ends in 0..1023 and y in 0..767, so SetCursorPos(2000,
    // -5) stores (1023, 0).
    g_cursor = POINT{std::clamp(x, 0, SCREEN_CX - 1), std::clamp(y, 0, SCREEN_CY - 1)};
    return TRUE;
}

extern "C" HCURSOR WINAPI LoadCursorA(HINSTANCE, LPCSTR name) {
    if (!IS_INTRESOURCE(name))
        return nullptr;
    // The handle is computed from the number and nothing is stored for it, so the same number
    // gives the same handle each time. For 32512 (0x7F00) the remainder is 0xF00, times 4 is
    // 0x3C00, and the handle is 0x3BC00.
    return reinterpret_cast<HCURSOR>(
        static_cast<uintptr_t>(0x38000 + LOWORD(reinterpret_cast<uintptr_t>(name)) % 0x1000 * 4));
}

extern "C" HCURSOR WINAPI SetCursor(HCURSOR c) {
    static HCURSOR current = nullptr;
    HCURSOR old = current;
    current = c;
    return old;
}

extern "C" int WINAPI ShowCursor(BOOL show) {
    static int count = 0;
    // Answers the count after the change, so the first hide gives -1 and the matching show returns
    // it to 0.
    return show ? ++count : --count;
}

// ---- Icons ----

extern "C" HICON WINAPI CreateIcon(HINSTANCE, int w, int h, BYTE planes, BYTE bits,
                                   const BYTE* andBits, const BYTE* xorBits) {
    // Accepts one plane of monochrome or 32-bit colour. Sizes are checked here as well as in
    // CreateIconFromPixels because the loops below index the caller's bits with them first.
    if (planes != 1 || (bits != 1 && bits != 32) || !andBits || !xorBits || w <= 0 || h <= 0 ||
        w > 256 || h > 256) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    // A 16-pixel row takes 2 bytes and a 17-pixel row takes 4. Monochrome colour bits use the same
    // stride.
    const size_t maskStride = ((size_t(w) + 15) / 16) * 2; // WORD-aligned rows
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The leftmost pixel is the highest bit of a byte: x = 10 is byte 1, mask 0x80 >> 2 =
            // 0x20.
            bool transparent = andBits[y * maskStride + x / 8] & (0x80 >> (x % 8));
            uint32_t c;
            if (bits == 32) {
                // Four-byte pixels need no row padding. The bytes come as blue, green, red; the
                // fourth is not read, and the pixel is made opaque unless the mask clears it.
                const BYTE* p = xorBits + (size_t(y) * w + x) * 4;
                c = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
            } else {
                c = (xorBits[y * maskStride + x / 8] & (0x80 >> (x % 8))) ? 0xFFFFFFFFu
                                                                          : 0xFF000000u;
            }
            px[size_t(y) * w + x] = transparent ? 0 : c;
        }
    return CreateIconFromPixels(w, h, px.data(), "");
}

extern "C" HICON WINAPI CreateIconIndirect(PICONINFO info) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateIconFromPixels(32, 32, nullptr, "");
}

// The copy has its own handle and pixels and must be destroyed separately. The lock is taken once
// to read and again to insert, never across both calls.
extern "C" HICON WINAPI CopyIcon(HICON icon) {
    IconImage img;
    if (!GetIconImage(icon, &img)) {
        SetLastError(ERROR_INVALID_ICON_HANDLE);
        return nullptr;
    }
    return CreateIconFromPixels(img.width, img.height, img.pixels.data(), img.name);
}

extern "C" BOOL WINAPI DestroyIcon(HICON icon) {
    std::lock_guard<std::mutex> g(g_iconLock);
    uintptr_t v = reinterpret_cast<uintptr_t>(icon);
    if (v >= 0x30000 && v < 0x30010)
        return TRUE; // the standard icons are shared
    // erase answers 0 for a handle that is not in the table, so destroying a created icon twice
    // fails the second time.
    if (!Icons().erase(icon)) {
        SetLastError(ERROR_INVALID_ICON_HANDLE);
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL WINAPI GetIconInfo(HICON icon, PICONINFO info) {
    if (!info || !GetIconImage(icon, nullptr)) {
        SetLastError(ERROR_INVALID_ICON_HANDLE);
        return FALSE;
    }
    *info = ICONINFO{TRUE, 16, 16, nullptr, nullptr};
    return TRUE;
}

extern "C" HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name) {
    // A number with no instance asks for a standard icon. Numbers outside the cases below, and
    // names, fall through to the module's own icons.
    if (!instance && IS_INTRESOURCE(name)) {
        WORD id = LOWORD(reinterpret_cast<uintptr_t>(name));
        switch (id) {
        case 32512:
            return SystemIcon(id, "application");
        case 32513:
            return SystemIcon(id, "error");
        case 32514:
            return SystemIcon(id, "question");
        case 32515:
            return SystemIcon(id, "warning");
        case 32516:
            return SystemIcon(id, "information");
        case 32517:
            return SystemIcon(id, "logo");
        }
    }
    int w = 0;
    int h = 0;
    std::vector<uint32_t> pixels;
    std::string label;
    if (!LoadModuleIconImage(instance, name, &w, &h, &pixels, &label))
        return nullptr;
    // Loading from a module makes a new icon each time, so two loads of the same name give two
    // handles.
    return CreateIconFromPixels(w, h, pixels.data(), label);
}

// The requested size and load flags have no effect. Icons and cursors go to their own loaders, and
// other types fail.
extern "C" HANDLE WINAPI LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int, int, UINT) {
    if (type == IMAGE_ICON)
        return LoadIconA(instance, name);
    if (type == IMAGE_CURSOR)
        return LoadCursorA(instance, name);
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

// ---- Text ----

extern "C" int WINAPIV wsprintfA(LPSTR out, LPCSTR fmt, ...) {
    if (!out || !fmt)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    // The output buffer of wsprintf is at most 1024 bytes by contract.
    int n = vsnprintf(out, 1024, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have had, not what fitted. A 1500-character
    // result is stored as 1023 characters and a terminator, so 1023 is returned; a formatting
    // error counts as 0.
    return n < 0 ? 0 : std::min(n, 1023);
}

extern "C" LPSTR WINAPI CharUpperA(LPSTR s) {
    // A "pointer" whose high part is zero carries one character in its low byte, and the answer
    // comes back the same way: 0x61 gives 0x41. A null pointer also lands here and is returned as
    // null instead of being read.
    if (IS_INTRESOURCE(s))
        return reinterpret_cast<LPSTR>(static_cast<uintptr_t>(
            toupper(static_cast<int>(reinterpret_cast<uintptr_t>(s) & 0xFF))));
    // Converts in place, so the string must be writable. The cast to unsigned char matters because
    // toupper is undefined for the negative values a signed char above 127 would give.
    for (char* p = s; *p; ++p)
        *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    return s;
}

// The counterpart of CharUpperA with the same two forms of argument: a character in the low byte,
// or a writable string changed in place.
extern "C" LPSTR WINAPI CharLowerA(LPSTR s) {
    if (IS_INTRESOURCE(s))
        return reinterpret_cast<LPSTR>(static_cast<uintptr_t>(
            tolower(static_cast<int>(reinterpret_cast<uintptr_t>(s) & 0xFF))));
    for (char* p = s; *p; ++p)
        *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    return s;
}

// Steps one byte and stays put at the terminator, so a loop cannot run past the end. Null comes
// back as null.
extern "C" LPSTR WINAPI CharNextA(LPCSTR s) {
    return const_cast<LPSTR>(s && *s ? s + 1 : s);
}

extern "C" LPSTR WINAPI CharPrevA(LPCSTR start, LPCSTR cur) {
    // Never steps before `start`; a `cur` at or below it answers `start`.
    return const_cast<LPSTR>(cur > start ? cur - 1 : start);
}

extern "C" BOOL WINAPI IsCharAlphaA(CHAR c) {
    // The cast keeps characters above 127 within the range isalpha is defined for.
    return isalpha(static_cast<unsigned char>(c)) != 0;
}

extern "C" BOOL WINAPI IsCharAlphaNumericA(CHAR c) {
    return isalnum(static_cast<unsigned char>(c)) != 0;
}

// ---- Strings from a module's string table ----

extern "C" int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buf, int cch) {
    if (!buf || cch <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Makes the buffer a valid empty string before any of the failure returns below.
    buf[0] = 0;
    // Strings come in blocks of 16: block (id / 16) + 1, entry id % 16, each a length-prefixed
    // UTF-16 string.
    size_t size = 0;
    // Type 6 is RT_STRING. For id 37 the block is (37 >> 4) + 1 = 3 and the entry within it is 37
    // & 15 = 5.
    const BYTE* p = static_cast<const BYTE*>(
        FindModuleResource(instance, MAKEINTRESOURCEA((id >> 4) + 1), MAKEINTRESOURCEA(6), &size));
    if (!p) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    size_t pos = 0;
    // Entries vary in length, so the wanted one is reached by walking over those before it. Both
    // the length and the text are checked against `size` before they are read, and a block that is
    // cut short answers 0.
    for (UINT i = 0; i < 16; ++i) {
        if (pos + 2 > size)
            return 0;
        // The length counts UTF-16 units, not bytes, hence the doubling below. It is assembled
        // byte by byte, so the resource needs no particular alignment.
        size_t len = p[pos] | (p[pos + 1] << 8);
        pos += 2;
        if (pos + len * 2 > size)
            return 0;
        if (i == (id & 15)) {
            // Leaves room for the terminator: a 10-character string in a buffer of 6 is cut to 5
            // characters and 5 is returned.
            size_t n = std::min(len, static_cast<size_t>(cch - 1));
            for (size_t k = 0; k < n; ++k) {
                WORD c = static_cast<WORD>(p[pos + 2 * k] | (p[pos + 2 * k + 1] << 8));
                buf[k] = WideTo1252(c);
            }
            buf[n] = 0;
            // A block has all 16 entries even when some ids are unused, and those have length 0.
            // An empty entry is therefore reported as a missing string.
            if (len == 0)
                SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return static_cast<int>(n);
        }
        pos += len * 2;
    }
    return 0;
}

// A restart, shutdown or log-off is recorded, not performed. On the NT family the caller needs
// the shutdown privilege enabled (all but a log-off), as on Windows. A machine whose settings
// give "[shutdown] error = N" refuses a permitted restart, shutdown or power-off with that
// error, as Windows does when, say, one is already under way.
extern "C" BOOL WINAPI ExitWindowsEx(UINT uFlags, DWORD dwReason) {
    (void)dwReason;
    OSVERSIONINFOA version{};
    // GetVersionExA requires the structure size to be filled in beforehand; without it the call
    // fails and `nt` would be false.
    version.dwOSVersionInfoSize = sizeof(version);
    const bool nt = GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
    // EWX_LOGOFF is 0 and cannot be tested as a flag, so a log-off is recognised by the absence of
    // these three.
    const bool needsPrivilege = (uFlags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF)) != 0;
    DWORD error = 0;
    // A missing privilege takes precedence: the configured error is looked up only for a request
    // that would otherwise be permitted.
    if (nt && needsPrivilege && !qxhost::ShutdownPrivilegeEnabled())
        error = ERROR_PRIVILEGE_NOT_HELD;
    else if (needsPrivilege)
        error = static_cast<DWORD>(qxhost::MachineSettingInt("shutdown", "error", 0));
    // Refused requests are recorded too, with the second field telling whether the request was
    // accepted.
    qxhost::DesktopRecordExitRequest({uFlags, error == 0});
    if (error != 0) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
