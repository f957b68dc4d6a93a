// The live view over the desktop and the air of this process. Every look at a window and every
// person's action on one runs on the window's own thread (as a message sent to it would), so
// the view never touches a window or a control while its program does; the air is read and
// changed while the bus calls none of the devices.
#include "local_view.h"

#include <windows.h>

#include "air.h"
#include "desktop/desktop.h"
#include "desktop/picture.h"
#include "machine/machine.h"
#include "usb/bus.h"
#include "win32/comctl32/controls.h"
#include "win32/kernel32/paths.h"
#include "win32/shell32/shell_records.h"
#include "win32/user32/answers.h"
#include "win32/user32/user.h"

#include <sched/sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

namespace qxview {

namespace {

// The button states of the mouse messages' wParam.
constexpr WPARAM BUTTON_LEFT = 0x0001;
constexpr WPARAM BUTTON_RIGHT = 0x0002;

// How long a window's thread may take to get to the view's question.
constexpr uint64_t WINDOW_THREAD_NS = 2'000'000'000;
// The most stations a person may make the air hold.
constexpr size_t MAX_STATIONS = 32;
// The most of the log one look returns.
constexpr size_t MAX_LOG_BYTES = 64 * 1024;

// Each byte is mixed in before the multiply, so the order of bytes counts. Passing an earlier
// result as `h` continues that hash, as PictureHash does with width and then height.
uint64_t Fnv(const void* data, size_t n, uint64_t h = 1469598103934665603ull) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

uint64_t IdOf(HWND hwnd) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hwnd));
}

// The reverse of IdOf, with no check at all: an id from outside must first be found among
// ShownTops, or be tested with IsWindow and IsChild, before its handle is used.
HWND HwndOf(uint64_t id) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(id));
}

// Case is folded because class names are matched without regard to case; the comparisons in this
// code rely on lower-case names. A name beyond 63 characters is cut.
std::string ClassOf(HWND hwnd) {
    char cls[64] = {};
    GetClassNameA(hwnd, cls, sizeof cls);
    return qxhost::FoldCase(cls);
}

// The machine's own top-level windows a person sees: shown, not empty, not the window
// system's hidden helper. Topmost first.
std::vector<HWND> ShownTops() {
    std::vector<HWND> out;
    for (HWND h : qxhost::TopLevelWindows()) {
        // "#32768" is the window class of popup menus; open menus are reported apart, through
        // DesktopOpenMenus.
        if (!IsWindowVisible(h) || ClassOf(h) == "#32768")
            continue;
        RECT r{};
        if (!GetWindowRect(h, &r) || r.right <= r.left || r.bottom <= r.top)
            continue;
        out.push_back(h);
    }
    return out;
}

// Copies a menu and its submenus into plain values that no longer need the HMENU. The callers
// start at depth 0 and depth 8 is the last one filled, so nine levels come through and a menu that
// contains itself still ends.
std::vector<ViewMenuItem> MenuTree(HMENU menu, int depth) {
    std::vector<ViewMenuItem> out;
    if (depth > 8)
        return out;
    for (const qxhost::MenuItemView& i : qxhost::MenuItems(menu)) {
        ViewMenuItem m;
        m.separator = (i.type & MFT_SEPARATOR) != 0;
        m.text = i.text;
        m.id = i.id;
        m.grayed = (i.state & (MF_GRAYED | MF_DISABLED)) != 0;
        m.checked = (i.state & MFS_CHECKED) != 0;
        if (i.subMenu)
            m.items = MenuTree(i.subMenu, depth + 1);
        out.push_back(std::move(m));
    }
    return out;
}

// Only an item that can be chosen counts: separators are passed over, and an item with items below
// it is searched but does not match by its own id.
bool MenuHas(const std::vector<ViewMenuItem>& items, uint32_t id) {
    for (const ViewMenuItem& i : items)
        if ((!i.separator && i.items.empty() && i.id == id) || MenuHas(i.items, id))
            return true;
    return false;
}

} // namespace

// The names are those a browser gives in KeyboardEvent.key, matched exactly and with case. No
// virtual key has the code 0, so 0 can stand for an unknown name, which Input refuses.
uintptr_t ViewVirtualKey(const std::string& key) {
    static const std::pair<const char*, WPARAM> keys[] = {
        {"Enter", VK_RETURN},     {"Escape", VK_ESCAPE}, {"Tab", VK_TAB},
        {"Backspace", VK_BACK},   {"Delete", VK_DELETE}, {"ArrowLeft", VK_LEFT},
        {"ArrowRight", VK_RIGHT}, {"ArrowUp", VK_UP},    {"ArrowDown", VK_DOWN},
        {"Home", VK_HOME},        {"End", VK_END},       {"PageUp", VK_PRIOR},
        {"PageDown", VK_NEXT},    {"F1", VK_F1},         {" ", VK_SPACE},
    };
    for (const auto& [name, vk] : keys)
        if (key == name)
            return vk;
    return 0;
}

// The mask drops the icon and default-button bits: MB_YESNO | MB_ICONQUESTION is 0x24, which
// leaves 0x4, so Yes and No. A type not listed gives OK alone.
std::vector<int> MessageBoxButtons(unsigned type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    default:
        return {IDOK};
    }
}

namespace {

// Callers pass a status other than 200, and that is what keeps Input from running a click's second
// step.
InputResult Error(int status, std::string what) {
    InputResult r;
    r.status = status;
    r.error = std::move(what);
    return r;
}

// A click on a scroll bar: a line at its arrows, a page either side of its thumb (laid out as
// the picture draws it), told to its parent as the bar tells it, which moves the thumb.
void ScrollBarClick(HWND bar, POINT pt) {
    RECT r{};
    GetWindowRect(bar, &r);
    const bool vertical = (GetWindowLongA(bar, GWL_STYLE) & SBS_VERT) != 0;
    const int length = vertical ? r.bottom - r.top : r.right - r.left;
    const int thick = vertical ? r.right - r.left : r.bottom - r.top;
    // On a bar shorter than two arrows, each arrow takes half of the length.
    const int button = std::min(thick, length / 2);
    const int along = vertical ? pt.y - r.top : pt.x - r.left;
    int lo = 0, hi = 0;
    SendMessageA(bar, SBM_GETRANGE, reinterpret_cast<WPARAM>(&lo), reinterpret_cast<LPARAM>(&hi));
    const long long pos = SendMessageA(bar, SBM_GETPOS, 0, 0);
    // Two arrows and a thumb, each one `button` long, are taken off the length. A bar 200 long and
    // 16 thick has a track of 152; at position 50 of 0 to 100 the thumb starts at 16 + 76 = 92, so
    // a click at 60 pages up and one at 120 pages down.
    const int track = length - 3 * button;
    // An empty range gets a span of 1 to avoid dividing by zero, and the subtraction is done in
    // long long because hi - lo may not fit an int.
    const long long span = hi == lo ? 1 : std::llabs(static_cast<long long>(hi) - lo);
    const int thumb =
        button + (track > 0 ? static_cast<int>(track * (pos - std::min(lo, hi)) / span) : 0);
    // The arrows are tested before the thumb, so they win where the two would overlap on a short
    // bar. The horizontal codes have the same values as these vertical ones, so one set serves
    // both directions.
    int code = along < button             ? SB_LINEUP
               : along >= length - button ? SB_LINEDOWN
               : along < thumb            ? SB_PAGEUP
               : along >= thumb + button  ? SB_PAGEDOWN
                                          : -1;
    if (code < 0)
        return; // on the thumb: dragging it is not a click
    HWND parent = GetParent(bar);
    const UINT msg = vertical ? WM_VSCROLL : WM_HSCROLL;
    SendMessageA(parent, msg, MAKEWPARAM(code, 0), reinterpret_cast<LPARAM>(bar));
    // A program may wait for SB_ENDSCROLL before it acts on the new position, so it follows the
    // step at once.
    SendMessageA(parent, msg, MAKEWPARAM(SB_ENDSCROLL, 0), reinterpret_cast<LPARAM>(bar));
}

// A person's click on the window under the point, looked at on the window's thread. What the
// click does is left in `act`, which runs there afterwards without anyone waiting for it: a
// click may open a modal dialog, whose loop runs until the person closes it. Controls act as
// the desktop's scripts make them act; other windows get the mouse messages.
InputResult ClickOnThread(HWND top, POINT pt, InputKind kind, std::function<void()>* act) {
    // The pointer moves first, so a program that asks for the cursor's position while it handles
    // the click finds it at the point clicked.
    SetCursorPos(pt.x, pt.y);
    // The hit picks the route in this order: close box, menu bar, control, plain window. `pt` is
    // in screen coordinates throughout.
    const qxhost::PictureHit hit = qxhost::DesktopPictureHit(top, pt);
    if (!hit.window)
        return Error(400, "nothing of the window is at that point");
    // The close message is posted, not sent, as its handler may ask the person something and would
    // hold up the waiting view. Right and double clicks on the box go on to the routes below.
    if (hit.closeBox && kind == InputKind::Click) {
        PostMessageA(top, WM_CLOSE, 0, 0);
        return InputResult{};
    }
    if (hit.menuBarItem >= 0) {
        // The menu opens below the point clicked and waits there for the person's choice.
        const int item = hit.menuBarItem;
        // Copied by value into the lambda, since it runs after this function has returned.
        const POINT at{pt.x, pt.y + 12};
        *act = [top, item, at] {
            if (HMENU sub = GetSubMenu(GetMenu(top), item))
                TrackPopupMenuEx(sub, TPM_LEFTALIGN, at.x, at.y, top, nullptr);
        };
        return InputResult{};
    }
    HWND c = hit.window;
    if (c != top && !IsWindowEnabled(c))
        return Error(409, "that control is disabled");
    const std::string cls = ClassOf(c);
    const bool control = c != top && qxhost::ControlOfWindow(c) != nullptr;
    // A right click on a control skips this block and gets the mouse messages below, which may
    // bring up the program's own context menu.
    if (control && kind != InputKind::RightClick) {
        if (cls == "combobox") {
            // The list is not dropped down on the desktop. Its items, 256 at most, go back with
            // the control's id, and the choice returns as a separate Choose event; `act` stays
            // empty.
            InputResult r;
            r.chooseControl = IdOf(c);
            const LRESULT count = SendMessageA(c, CB_GETCOUNT, 0, 0);
            for (LRESULT i = 0; i < count && i < 256; ++i) {
                const LRESULT len = SendMessageA(c, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
                std::string text(static_cast<size_t>(std::clamp<LRESULT>(len, 0, 4096)) + 1, '\0');
                SendMessageA(c, CB_GETLBTEXT, static_cast<WPARAM>(i),
                             reinterpret_cast<LPARAM>(text.data()));
                text.resize(strnlen(text.c_str(), text.size()));
                r.chooseItems.push_back(text);
            }
            SetFocus(c);
            return r;
        }
        *act = [c, cls, hit, pt, kind] {
            // The control may have been destroyed between the look and this later run.
            if (!IsWindow(c))
                return;
            if (cls == "button") {
                SendMessageA(c, BM_CLICK, 0, 0);
            } else if (cls == "listbox" || cls == "syslistview32") {
                SetFocus(c);
                // A header click is tested before the items. A negative item means the click met
                // no row, so only the focus moves.
                if (hit.header)
                    qxhost::ControlClickColumn(c, hit.column);
                else if (hit.item >= 0 && kind == InputKind::DoubleClick)
                    qxhost::ControlDoubleClick(c, hit.item);
                else if (hit.item >= 0)
                    qxhost::ControlChoose(c, hit.item);
            } else if (cls == "scrollbar") {
                ScrollBarClick(c, pt);
            } else if (cls == "systabcontrol32") {
                if (hit.item >= 0)
                    qxhost::ControlChoose(c, hit.item);
            } else if (cls == "edit") {
                // As a click into it: the focus, the caret after its text.
                SetFocus(c);
                SendMessageA(c, EM_SETSEL, static_cast<WPARAM>(-1), 0);
            } else {
                qxhost::ControlClick(c);
            }
        };
        return InputResult{};
    }
    // A window of the program's own: the mouse messages, in its client coordinates, through its
    // queue.
    POINT client = pt;
    // Works on a copy, because the context menu message below still needs the screen point.
    ScreenToClient(c, &client);
    // A point on the title bar has a negative client y; MAKELPARAM keeps its low 16 bits, which
    // the receiver reads back as a signed value.
    const LPARAM at = MAKELPARAM(client.x, client.y);
    if (kind == InputKind::RightClick) {
        PostMessageA(c, WM_RBUTTONDOWN, BUTTON_RIGHT, at);
        PostMessageA(c, WM_RBUTTONUP, 0, at);
        // Unlike the button messages, WM_CONTEXTMENU carries screen coordinates.
        PostMessageA(c, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(c), MAKELPARAM(pt.x, pt.y));
        return InputResult{};
    }
    PostMessageA(c, WM_LBUTTONDOWN, BUTTON_LEFT, at);
    PostMessageA(c, WM_LBUTTONUP, 0, at);
    if (kind == InputKind::DoubleClick) {
        // Windows reports a double click as down, up, double click, up, so these two follow the
        // pair of a single click.
        PostMessageA(c, WM_LBUTTONDBLCLK, BUTTON_LEFT, at);
        PostMessageA(c, WM_LBUTTONUP, 0, at);
    }
    return InputResult{};
}

// Keys go where the keyboard's focus is: into the window the person works in. A focus
// elsewhere moves to that window first (as a click on it would).
void FocusInto(HWND top) {
    // GetFocus knows only the calling thread's focus, so this has to run on the window's own
    // thread. A focus already on a child of `top` is left there, so typing goes on in the same
    // field.
    HWND f = GetFocus();
    if (!f || (f != top && !IsChild(top, f)))
        SetFocus(top);
}

std::string LinkText(uint16_t port) {
    switch (port) {
    case qxsim::PORT_DISABLED:
        return "port disabled";
    case qxsim::PORT_SEARCHING:
        return "searching";
    case qxsim::PORT_AD_HOC:
        return "ad hoc";
    case qxsim::PORT_CONNECTED:
        return "associated";
    case qxsim::PORT_OUT_OF_RANGE:
        return "out of range";
    default:
        return "unknown";
    }
}

// The text is 17 characters and a terminating zero, which fits the buffer.
std::string MacText(const qxsim::MacAddress& m) {
    char text[24];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    return text;
}

} // namespace

// Pictures are hashed whenever the desktop changes: a pixel a step, not a byte.
uint64_t PictureHash(const qxhost::Picture& p) {
    // The size goes in first, so pictures of 2 x 8 and 8 x 2 with the same pixels hash apart.
    uint64_t h = Fnv(&p.width, sizeof p.width);
    h = Fnv(&p.height, sizeof p.height, h);
    for (uint32_t px : p.pixels)
        h = (h ^ px) * 0x9E3779B97F4A7C15ull;
    // A multiply carries changes only towards the higher bits; the shift brings some of them back
    // down.
    return h ^ (h >> 29);
}

// Null when the encoder fails. Keep then encodes again on the next look, and KeepWindow falls back
// from a patch to the whole picture.
Bytes EncodePicture(const qxhost::Picture& p) {
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    std::string error;
    if (!qxhost::EncodePng(p, bytes.get(), &error, true))
        return nullptr;
    return bytes;
}

qxhost::Picture TrayIconPicture(int width, int height, const std::vector<uint32_t>& pixels) {
    std::vector<uint32_t> blank;
    const std::vector<uint32_t>* from = &pixels;
    // An icon with no size, one too large, or a pixel count that does not match is drawn as a
    // transparent 16 x 16 square. Without the count check, the loop below could write past the end
    // of p.pixels.
    if (width <= 0 || height <= 0 || width > 256 || height > 256 ||
        pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
        width = height = 16;
        blank.assign(256, 0);
        from = &blank;
    }
    // Each pixel over the task bar's face, by its alpha.
    qxhost::Picture p(width, height, qxhost::PICTURE_FACE);
    for (size_t i = 0; i < from->size(); ++i) {
        const uint32_t s = (*from)[i];
        const uint32_t a = s >> 24;
        uint32_t out = 0;
        // Blue, green and red lie at bits 0, 8 and 16. With alpha 128, a channel of 255 over a
        // face of 192 gives (255 * 128 + 192 * 127) / 255 = 223; alpha 255 keeps the icon's colour
        // and alpha 0 the face's.
        for (int shift = 0; shift <= 16; shift += 8) {
            const uint32_t fg = (s >> shift) & 0xFF, bg = (qxhost::PICTURE_FACE >> shift) & 0xFF;
            out |= ((fg * a + bg * (255 - a)) / 255) << shift;
        }
        p.pixels[i] = out;
    }
    return p;
}

// Checks what can be judged without the air; whether the station exists is left to ChangeAir. The
// level bounds matter because ChangeAir casts to uint8_t, where 300 would turn into 44. `error` is
// set whenever the answer is false.
bool CheckAirChange(const AirChange& c, std::string* error) {
    auto level = [](int v) { return v >= 0 && v <= 255; };
    if (c.kind == AirChange::Kind::Signal && !level(c.signal)) {
        *error = "a signal is a level from 0 to 255";
        return false;
    }
    if (c.kind != AirChange::Kind::Add)
        return true;
    // 32 bytes is the longest network name 802.11 allows. The two comparisons refuse bytes from
    // 0x80 up whether char is signed or not.
    if (c.ssid.empty() || c.ssid.size() > 32 ||
        !std::all_of(c.ssid.begin(), c.ssid.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F; }))
        *error = "a network name is 1 to 32 printable characters";
    else if (c.channel < 1 || c.channel > 14)
        *error = "a channel is 1 to 14";
    else if (!level(c.signal))
        *error = "a signal is a level from 0 to 255";
    else if (!level(c.noise))
        *error = "a noise is a level from 0 to 255";
    else
        return true;
    return false;
}

LocalMachineView::LocalMachineView(std::shared_ptr<qxsim::Air> air,
                                   std::function<qxsim::RadioCard*()> card, bool personAnswers)
    : air_(std::move(air)), card_(std::move(card)) {
    // The settings below are made through free functions and do not belong to this object; nothing
    // in this class puts them back.
    if (!personAnswers)
        return;
    // A person answers what the programs ask: popup menus stay open and message boxes stay up
    // until the page answers them.
    qxhost::DesktopSetMenusWaitForPerson(true);
    qxhost::SetFileDialogsWaitForPerson(true);
    qxhost::DesktopSetUnansweredBox([](const std::string&, const std::string&, UINT) { return 0; });
}

// Returns the cached picture while its hash is unchanged, otherwise encodes it and gives it a new
// version. `cache` must be one of the maps guarded by lock_, and the caller must not hold that
// lock.
LocalMachineView::Drawn LocalMachineView::Keep(std::map<uint64_t, Drawn>* cache, uint64_t key,
                                               uint64_t hash,
                                               const std::function<Bytes()>& encode) {
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = cache->find(key);
        // An entry whose encoding failed has no png and is tried again even though the hash is the
        // same.
        if (it != cache->end() && it->second.hash == hash && it->second.png)
            return it->second;
    }
    Drawn d;
    d.hash = hash;
    // Runs without the lock, so a slow encoding does not hold up other looks. Two callers may both
    // encode the same picture; the one stored last stays.
    d.png = encode();
    std::lock_guard<std::mutex> g(lock_);
    d.version = nextVersion_++;
    (*cache)[key] = d;
    return d;
}

std::shared_ptr<qxhost::Picture> LocalMachineView::PictureFor(uint64_t id) {
    {
        std::lock_guard<std::mutex> g(lock_);
        // A use count of 1 means that only the cache holds the spare, so nobody can be reading the
        // pixels about to be overwritten. Moving it out under the lock keeps two looks from
        // drawing into the same one.
        if (auto it = windows_.find(id);
            it != windows_.end() && it->second.spare && it->second.spare.use_count() == 1)
            return std::move(it->second.spare);
    }
    return std::make_shared<qxhost::Picture>();
}

LocalMachineView::DrawnWindow
LocalMachineView::KeepWindow(uint64_t id, std::shared_ptr<qxhost::Picture> picture) {
    // A copy taken under the lock, which keeps the old picture alive while the two are compared
    // without it.
    DrawnWindow before;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (auto it = windows_.find(id); it != windows_.end())
            before = it->second;
    }
    RECT changed{};
    // With the same pixels the old entry is returned, version included, so whoever already has
    // that version need not fetch anything.
    if (before.picture && !qxhost::PictureChange(*before.picture, *picture, &changed)) {
        std::lock_guard<std::mutex> g(lock_);
        // Looked up afresh, because another look may have erased the entry while the lock was
        // free.
        if (auto it = windows_.find(id); it != windows_.end())
            it->second.spare = std::move(picture); // the same as the last: drawn into next time
        return before;
    }
    DrawnWindow d;
    d.picture = picture;
    std::shared_ptr<const qxhost::Picture> drawn = picture;
    // The whole picture is encoded only when Get asks for it. The lambda's copy of `drawn` keeps
    // the pixels alive until then, and also keeps the use count up so that PictureFor does not
    // reuse them.
    d.png = std::make_shared<const ViewPng>(
        std::function<Bytes()>([drawn] { return EncodePicture(*drawn); }));
    // A patch needs an earlier picture to be laid over, so a window's first picture goes out
    // whole.
    if (before.picture && qxhost::PicturePartWorthSending(*picture, changed)) {
        d.patch.rect = ViewRect{static_cast<int>(changed.left), static_cast<int>(changed.top),
                                static_cast<int>(changed.right), static_cast<int>(changed.bottom)};
        d.patch.png = EncodePicture(qxhost::PicturePart(*picture, changed));
    }
    if (!d.patch.png)
        d.png->Get(); // encoded here, off the server's connections, as the page asks for it next
    // The picture before is drawn into once the looks that showed it are gone.
    d.spare = before.picture;
    std::lock_guard<std::mutex> g(lock_);
    // The patch fits only on top of this version; a viewer that holds another needs the whole
    // picture.
    if (d.patch.png)
        d.patch.from = before.version;
    // Windows and tray icons draw from one counter, so a window's versions rise but may skip
    // numbers.
    d.version = nextVersion_++;
    windows_[id] = d;
    // Only the stored entry keeps the spare. Left in the returned copy, it would raise the use
    // count and stop PictureFor from reusing it.
    d.spare = nullptr;
    return d;
}

ViewDesktop LocalMachineView::Desktop() {
    // Every change a person could see moves the count (windows, their pictures, the tray, boxes,
    // menus, file dialogs); a look during which it moved is not kept.
    const uint64_t count = qxhost::DesktopChangeCount();
    {
        std::lock_guard<std::mutex> g(lock_);
        if (lastValid_ && lastCount_ == count)
            return last_;
    }
    // Look takes lock_ itself, and the mutex is not recursive, so it must be free here. The count
    // was read before the look so that a change in the middle of it shows up in the comparison
    // below.
    ViewDesktop d = Look();
    std::lock_guard<std::mutex> g(lock_);
    lastValid_ = qxhost::DesktopChangeCount() == count;
    lastCount_ = count;
    if (lastValid_)
        last_ = d;
    return d;
}

// Gathers windows, tray, menus and file dialogs into one answer. A window whose thread does not
// answer in time is left out of this look, and with it the others still come through.
ViewDesktop LocalMachineView::Look() {
    ViewDesktop d;
    d.width = GetSystemMetrics(SM_CXSCREEN);
    d.height = GetSystemMetrics(SM_CYSCREEN);
    const std::vector<qxhost::MessageBoxRecord> boxes = qxhost::DesktopMessageBoxes();
    std::vector<HWND> tops = ShownTops();
    std::set<uint64_t> seen;
    // ShownTops lists the topmost first; going backwards puts the lowest window first, so drawing
    // them in order stacks them rightly.
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        HWND h = *it;
        std::shared_ptr<qxhost::Picture> picture = PictureFor(IdOf(h));
        // The lambda owns a share of the picture, so a thread that gets to it after the timeout
        // still draws into live memory.
        if (!qxhost::DesktopOnWindowThread(
                h, [h, picture] { qxhost::DesktopWindowPicture(h, picture.get()); },
                WINDOW_THREAD_NS))
            continue;
        // Nothing was drawn. The window is not added to `seen`, so its cached picture goes at the
        // end of this look.
        if (picture->width <= 0)
            continue;
        ViewWindow w;
        w.id = IdOf(h);
        seen.insert(w.id);
        char title[256] = {};
        GetWindowTextA(h, title, sizeof title);
        w.title = title;
        RECT r{};
        GetWindowRect(h, &r);
        w.rect = ViewRect{static_cast<int>(r.left), static_cast<int>(r.top),
                          static_cast<int>(r.right), static_cast<int>(r.bottom)};
        w.enabled = IsWindowEnabled(h) != FALSE;
        DrawnWindow drawn = KeepWindow(w.id, picture);
        w.version = drawn.version;
        w.png = drawn.png;
        w.patch = drawn.patch;
        // A window that is a message box still waiting for its answer also carries the text and
        // the button ids that a BoxAnswer may send back.
        for (const qxhost::MessageBoxRecord& b : boxes) {
            if (b.window == h && !b.answered) {
                w.hasBox = true;
                w.box = ViewBox{b.text, b.icon, MessageBoxButtons(b.type)};
            }
        }
        d.windows.push_back(std::move(w));
    }
    for (const qxhost::TrayIcon& t : qxhost::TrayIcons()) {
        ViewTrayIcon v;
        v.id = t.id;
        v.tip = t.tip;
        qxhost::IconImage image;
        // After a failed read the image is reset, so nothing half filled is drawn.
        if (!qxhost::GetIconImage(t.icon, &image))
            image = qxhost::IconImage{};
        v.icon = image.name;
        const qxhost::Picture p = TrayIconPicture(image.width, image.height, image.pixels);
        // Two programs may use the same icon id, so the owner's handle is part of the key: handle
        // 0x10234 with id 1 gives 0x102340001.
        const uint64_t key =
            (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(t.hwnd)) << 16) ^ t.id;
        // Capturing by reference is fine because Keep calls the lambda before it returns.
        Drawn drawn = Keep(&icons_, key, PictureHash(p), [&] { return EncodePicture(p); });
        v.version = drawn.version;
        v.png = drawn.png;
        d.tray.push_back(std::move(v));
    }
    for (const qxhost::OpenMenu& m : qxhost::DesktopOpenMenus())
        d.menus.push_back(ViewMenu{m.serial, static_cast<int>(m.at.x), static_cast<int>(m.at.y),
                                   MenuTree(m.menu, 0)});
    for (const qxhost::OpenFileDialog& f : qxhost::OpenFileDialogs())
        d.fileDialogs.push_back(ViewFileDialog{f.serial, f.request.save, f.request.title,
                                               f.request.initialFile, f.request.filter});
    // Windows gone take their pictures with them.
    std::lock_guard<std::mutex> g(lock_);
    // A window skipped above loses its entry too; when it comes back its picture is sent whole,
    // with no patch. erase returns the next iterator, so the loop goes on from there.
    for (auto it = windows_.begin(); it != windows_.end();)
        it = seen.count(it->first) ? std::next(it) : windows_.erase(it);
    return d;
}

uint64_t LocalMachineView::WaitForChange(uint64_t seen, unsigned timeoutMs) {
    return qxhost::DesktopWaitForChange(seen, timeoutMs);
}

bool LocalMachineView::WindowText(uint64_t window, std::string* text) {
    const std::vector<HWND> tops = ShownTops();
    HWND h = HwndOf(window);
    // The id is only compared with the windows now shown, so a stale or made-up one is refused
    // before its handle is used.
    if (window == 0 || std::find(tops.begin(), tops.end(), h) == tops.end())
        return false;
    // Shared with the lambda, so that a thread answering after the timeout writes here and not
    // into the caller's string, which may be gone.
    auto out = std::make_shared<std::string>();
    if (!qxhost::DesktopOnWindowThread(
            h, [h, out] { *out = qxhost::DesktopWindowText(h); }, WINDOW_THREAD_NS))
        return false;
    *text = *out;
    return true;
}

// Tray, menu and file answers are dealt with first, as they name no window. The rest must name a
// window on the screen, and clicks and choices then take two steps: `act` looks at the window on
// its thread within a time limit and fills `result`, and what it leaves in `later` is run there
// without waiting.
InputResult LocalMachineView::Input(const InputEvent& e) {
    switch (e.kind) {
    case InputKind::TrayClick: {
        // Indexed by the button: 0 left, 1 right, 2 double. The range check has to come before the
        // array is used.
        static const UINT clicks[] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_LBUTTONDBLCLK};
        if (e.button < 0 || e.button > 2)
            return Error(400, "a tray click is left, right or double");
        for (const qxhost::TrayIcon& t : qxhost::TrayIcons()) {
            if (t.id != e.tray)
                continue;
            // The pointer is on the task bar, where the icon's menu opens.
            SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 40, GetSystemMetrics(SM_CYSCREEN) - 10);
            if (!qxhost::TrayIconClick(t.hwnd, t.id, clicks[e.button]))
                return Error(409, "the tray icon takes no clicks");
            return InputResult{};
        }
        return Error(404, "no tray icon " + std::to_string(e.tray));
    }
    case InputKind::MenuChoice: {
        for (const qxhost::OpenMenu& m : qxhost::DesktopOpenMenus()) {
            if (m.serial != e.serial)
                continue;
            // Command 0 closes the menu without a choice and so is not looked up. Others must be
            // in the menu as it is now, which refuses a choice made from an outdated copy.
            if (e.command != 0 && !MenuHas(MenuTree(m.menu, 0), e.command))
                return Error(400, "the menu has no command " + std::to_string(e.command));
            // The menu was in the list a moment ago, but its program may have closed it since.
            if (!qxhost::DesktopAnswerOpenMenu(e.serial, e.command))
                return Error(409, "the menu closed meanwhile");
            return InputResult{};
        }
        return Error(404, "no such menu is open");
    }
    case InputKind::FileAnswer: {
        qxhost::FileDialogAnswer answer;
        // An empty path means the person cancelled the dialog.
        answer.ok = !e.path.empty();
        answer.path = e.path;
        if (!qxhost::AnswerOpenFileDialog(e.serial, answer))
            return Error(404, "no such file dialog is open");
        return InputResult{};
    }
    default:
        break;
    }
    // Everything else is for one of the machine's own windows on the screen now.
    const std::vector<HWND> tops = ShownTops();
    HWND top = HwndOf(e.window);
    if (e.window == 0 || std::find(tops.begin(), tops.end(), top) == tops.end())
        return Error(404, "no such window on the machine's screen");
    RECT r{};
    GetWindowRect(top, &r);
    // Answered ahead of the enabled test and the thread work below. The command is the button's
    // id, such as IDYES, which is 6.
    if (e.kind == InputKind::BoxAnswer) {
        if (!qxhost::DesktopAnswerOpenBox(top, static_cast<int>(e.command)))
            return Error(400, "that window is no message box waiting for an answer");
        return InputResult{};
    }
    // A modal dialog disables its owner, and a disabled window takes no mouse or keyboard input
    // from a person either.
    if (!IsWindowEnabled(top))
        return Error(409, "the window is disabled: one of its own windows is open over it");
    // Both are shared with `act`, which may still run on the window's thread after this function
    // has timed out and returned.
    auto result = std::make_shared<InputResult>();
    auto later = std::make_shared<std::function<void()>>();
    std::function<void()> act;
    switch (e.kind) {
    case InputKind::Click:
    case InputKind::RightClick:
    case InputKind::DoubleClick: {
        // The event's point counts from the picture's top left corner: (10, 5) on a window at
        // (100, 50) is (110, 55) on the screen.
        const POINT pt{static_cast<LONG>(r.left + e.x), static_cast<LONG>(r.top + e.y)};
        // The right and bottom edges lie outside, so a width of 200 takes x from 0 to 199.
        if (e.x < 0 || e.y < 0 || e.x >= r.right - r.left || e.y >= r.bottom - r.top)
            return Error(400, "off screen: (" + std::to_string(e.x) + "," + std::to_string(e.y) +
                                  ") is not on the window's " + std::to_string(r.right - r.left) +
                                  " x " + std::to_string(r.bottom - r.top) + " picture");
        act = [top, pt, kind = e.kind, result, later] {
            *result = ClickOnThread(top, pt, kind, later.get());
        };
        break;
    }
    case InputKind::Key:
    case InputKind::Char: {
        // Stays 0 for a typed character, which is what sends it to DesktopType below.
        const WPARAM vk = e.kind == InputKind::Key ? ViewVirtualKey(e.key) : 0;
        if (e.kind == InputKind::Key && !vk)
            return Error(400, "no such key: " + e.key.substr(0, 32));
        // The focus has to be in place before the key goes out, so this step is waited for; on a
        // timeout nothing is typed.
        if (!qxhost::DesktopOnWindowThread(
                top, [top] { FocusInto(top); }, WINDOW_THREAD_NS))
            return Error(503, "the window's program did not answer in time");
        // The desktop's keyboard, as the tests' scripts type: the program reads the keys.
        if (vk)
            qxhost::DesktopPressKey(static_cast<BYTE>(vk));
        else
            qxhost::DesktopType(std::string(1, static_cast<char>(e.ch)));
        return InputResult{};
    }
    case InputKind::Choose: {
        HWND c = HwndOf(e.control);
        act = [top, c, index = e.index, result, later] {
            // The control's id comes from the event, so it is checked here, on the window's
            // thread, to be a combo box inside this very window.
            if (!IsWindow(c) || !IsChild(top, c) || ClassOf(c) != "combobox") {
                *result = Error(404, "the window has no such combo box");
                return;
            }
            const LRESULT count = SendMessageA(c, CB_GETCOUNT, 0, 0);
            // The list may have changed since its items were sent out, so the index is held
            // against the present count.
            if (index < 0 || index >= count) {
                *result = Error(400, "the combo box has no item " + std::to_string(index));
                return;
            }
            *later = [c, index] { qxhost::ControlChoose(c, index); };
        };
        break;
    }
    default:
        return Error(400, "not an input event");
    }
    // On a timeout `result` is not read, as the window's thread may be writing it at that moment.
    if (!qxhost::DesktopOnWindowThread(top, act, WINDOW_THREAD_NS))
        return Error(503, "the window's program did not answer in time");
    // `later` is empty when the click was already posted or a combo box's items are the answer.
    // With no wait, the result tells that the action was handed over, not how it ended.
    if (*later && result->status == 200)
        qxhost::DesktopOnWindowThread(top, *later, 0); // may open a loop of its own there
    return *result;
}

std::vector<ViewStation> LocalMachineView::Stations() {
    std::vector<ViewStation> out;
    if (!air_)
        return out;
    // The lambda runs before this call returns, which is why it may capture the locals by
    // reference.
    qxusb::WithModelsHeld([&] {
        // Read once, so the levels listed all belong to the same moment.
        const uint64_t now = qxsched::NowNs();
        for (size_t i = 0; i < air_->StationCount(); ++i) {
            const qxsim::Station& s = air_->At(i);
            if (s.kind == qxsim::StationKind::Wired)
                continue;
            const qxsim::Level l = qxsim::LevelAt(s, now);
            ViewStation v;
            // The position in the air, not in this list: with a wired station at 0, the first one
            // listed has index 1. ChangeAir expects the same number back.
            v.index = i;
            v.kind = s.kind == qxsim::StationKind::BaseStation ? "base station" : "peer";
            // A peer goes by its own name when it has one; a base station goes by its network's
            // name.
            v.ssid = s.kind == qxsim::StationKind::Peer && !s.name.empty() ? s.name : s.ssid;
            v.mac = MacText(s.mac);
            v.channel = s.channel;
            v.signal = l.signal;
            v.noise = l.noise;
            v.on = air_->Present(i);
            out.push_back(std::move(v));
        }
    });
    return out;
}

ViewLink LocalMachineView::Link() {
    ViewLink link;
    // Also the answer when there is no air, or when card_ gives null.
    link.state = "no card";
    if (!air_ || !card_)
        return link;
    qxusb::WithModelsHeld([&] {
        // Asked for on each call and used only inside this block, so no pointer to a card is kept
        // from one look to the next.
        qxsim::RadioCard* card = card_();
        if (!card)
            return;
        link.state = LinkText(air_->PortStatus(*card));
        link.station = air_->LinkedStation(*card);
    });
    return link;
}

bool LocalMachineView::ChangeAir(const AirChange& c, std::string* error) {
    if (!CheckAirChange(c, error))
        return false;
    if (!air_) {
        *error = "the machine has no air";
        return false;
    }
    bool ok = false;
    qxusb::WithModelsHeld([&] {
        const uint64_t now = qxsched::NowNs();
        if (c.kind == AirChange::Kind::Add) {
            // Wired and switched-off stations count towards the limit as well, because both keep
            // their place in the air.
            if (air_->StationCount() >= MAX_STATIONS) {
                *error = "the air holds " + std::to_string(MAX_STATIONS) + " stations at most";
                return;
            }
            qxsim::Station s;
            s.ssid = c.ssid;
            s.name = "BS " + c.ssid;
            const size_t n = air_->StationCount();
            // The last two bytes are the number of stations before this one is added: with 5 there
            // already, the address ends in 00:05.
            s.mac = {0x02, 0x7A, 0x66, 0x0C, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
            s.channel = static_cast<uint16_t>(c.channel);
            s.levels.assign(1, qxsim::Level{});
            s.levels[0].signal = static_cast<uint8_t>(c.signal);
            s.levels[0].noise = static_cast<uint8_t>(c.noise);
            air_->Add(std::move(s));
            ok = true;
            return;
        }
        // Off means the index is in range but the station is not present; one beyond the range is
        // not off.
        const bool off = c.station < air_->StationCount() && !air_->Present(c.station);
        // The range is tested first, so At is not called with a bad index. The last test wants On
        // for a station that is off, and Off or Signal for one that is on: Off on a station
        // already off compares true with false and is refused.
        if (c.station >= air_->StationCount() ||
            air_->At(c.station).kind == qxsim::StationKind::Wired ||
            off != (c.kind == AirChange::Kind::On)) {
            *error = c.kind == AirChange::Kind::On && !off ? "the station is not switched off"
                                                           : "no such station on the air";
            return;
        }
        if (c.kind == AirChange::Kind::On) {
            air_->SwitchOn(c.station); // its levels going on as they would have
        } else if (c.kind == AirChange::Kind::Off) {
            air_->Remove(c.station);
        } else {
            // Only the signal is changed; the noise is kept as it is at this moment. A new signal
            // of 80 with noise now at 10 hands over the single level {80, 10}.
            const qxsim::Level l = qxsim::LevelAt(air_->At(c.station), now);
            qxsim::Level next;
            next.signal = static_cast<uint8_t>(c.signal);
            next.noise = l.noise;
            air_->SetLevels(c.station, {next});
        }
        ok = true;
    });
    return ok;
}

std::vector<std::string> LocalMachineView::LogSince(qxhost::LogMark* at) {
    return MachineLogSince(at);
}

std::vector<std::string> MachineLogSince(qxhost::LogMark* at) {
    // MachineDir is asked for only once a machine is open; without one the answer is empty and
    // `at` is left where it was.
    if (!qxhost::MachineIsOpen())
        return {};
    return qxhost::LogLinesAfter(qxhost::MachineDir(), at, MAX_LOG_BYTES);
}

} // namespace qxview
