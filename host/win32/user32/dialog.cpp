// The dialog manager: dialogs from templates in their binary form, the dialog window procedure
// with its result rules, modal loops, EndDialog, keyboard navigation and the control helpers.
//
// Creation order, as Windows gives it: the dialog window (its procedure sees no WM_CREATE),
// WM_SETFONT when the template names a font, each control created and given the font,
// WM_INITDIALOG with the first tab stop, then — modal — the dialog is shown when its loop
// starts. Destruction: hidden, WM_DESTROY parent first, WM_NCDESTROY children first.
#include "user.h"
#include "win32/kernel32/resource.h"

#include "win32/gdi32/gdi_surface.h"
#include "answers.h"
#include "sched/sched.h"
#include "server/client.h"
#include "window_remote.h"

#include <wingdi.h>

#include <algorithm>
#include <cstring>

namespace qxhost {

// What the dialog manager keeps for one dialog. It is shared between the window and the functions
// working on it, so a modal loop can still read the result after the window is gone.
struct DialogState {
    bool modal = false;
    // Set by EndDialog. It stops the modal loop, and keeps a dialog that ended during
    // WM_INITDIALOG from being shown.
    bool ended = false;
    INT_PTR result = 0;
    HWND owner = nullptr;
    // True only while the owner is disabled on this dialog's behalf, so an owner that was disabled
    // beforehand is not enabled by mistake.
    bool ownerDisabled = false;
    // The control that had the focus when the dialog was last deactivated, or the first one chosen
    // at creation. It may have been destroyed since, so check it before use.
    HWND focus = nullptr;
    // The button that Enter presses: IDOK until a default push button in the template or
    // DM_SETDEFID changes it.
    UINT defId = IDOK;
    HFONT font = nullptr;
};

namespace {

constexpr char DIALOG_CLASS[] = "#32770";

// Guards `g_finder` only and is separate from the user lock.
std::mutex g_resourceLock;
ResourceFinder g_finder;

// Null for a window that is gone or is not a dialog. The returned pointer keeps the state alive
// even if the window is destroyed meanwhile.
std::shared_ptr<DialogState> StateOf(HWND hwnd) {
    auto w = GetWindowObject(hwnd);
    return w ? w->dialog : nullptr;
}

// Reads a template with both sides' bounds: a field past the end fails the whole template.
struct Reader {
    const BYTE* base;
    size_t size;
    size_t pos = 0;
    // Once false it stays false, so the parser can read many fields and check once at the end.
    bool ok = true;

    WORD U16() {
        // A failed read returns 0 and leaves the position where it is.
        if (pos + 2 > size) {
            ok = false;
            return 0;
        }
        // Put together byte by byte, low byte first, so the data needs no alignment: 0x34, 0x12
        // gives 0x1234.
        WORD v = static_cast<WORD>(base[pos] | (base[pos + 1] << 8));
        pos += 2;
        return v;
    }
    DWORD U32() {
        // The low half is read in a statement of its own, because C++ does not fix which operand
        // of `|` is evaluated first.
        DWORD lo = U16();
        return lo | (DWORD(U16()) << 16);
    }
    // A zero-terminated UTF-16 string, in the package's code page (Windows-1252 for what it has).
    std::string Sz() {
        std::string s;
        for (;;) {
            WORD c = U16();
            // The `ok` test also ends a string that has no terminator before the data runs out.
            if (!ok || c == 0)
                return s;
            s.push_back(WideTo1252(c));
        }
    }
    // A string or, after 0xFFFF, an ordinal.
    std::string SzOrOrd(WORD* ordinal) {
        *ordinal = 0;
        // Only looks ahead: if the marker is absent nothing has been consumed, and Sz reads the
        // same word as its first character. An empty string, a single zero word, takes that path
        // too.
        if (pos + 2 <= size && base[pos] == 0xFF && base[pos + 1] == 0xFF) {
            pos += 2;
            *ordinal = U16();
            return std::string();
        }
        return Sz();
    }
    // Rounds up to a multiple of four, counted from the start of the template: 5 becomes 8 and 8
    // stays 8. It may pass the end, which the next read then notices.
    void Align4() { pos = (pos + 3) & ~size_t(3); }
};

// One control as the template describes it. Position and size are in dialog units and become
// pixels only when the control is created.
struct ItemTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    DWORD helpId = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    std::string cls;
    std::string title;
    WORD titleOrdinal = 0;
    // Points into the template's own bytes, so the template must stay in memory until the controls
    // have been created.
    const BYTE* data = nullptr; // creation data (its size word first), or null
};

struct Template {
    bool ex = false;
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::string menu;
    WORD menuOrdinal = 0;
    std::string cls;
    std::string title;
    std::vector<ItemTemplate> items;
};

// The numbers that stand for the predefined control classes in a template. Null for any other
// number, which makes the parser refuse the template.
const char* OrdinalClass(WORD ordinal) {
    switch (ordinal) {
    case 0x80:
        return "Button";
    case 0x81:
        return "Edit";
    case 0x82:
        return "Static";
    case 0x83:
        return "ListBox";
    case 0x84:
        return "ScrollBar";
    case 0x85:
        return "ComboBox";
    }
    return nullptr;
}

// Reads both template forms, classic and extended, into one structure. On false `t` may be partly
// filled and must not be used.
bool ParseTemplate(const void* data, size_t size, Template* t) {
    Reader r{static_cast<const BYTE*>(data), size};
    WORD dlgVer = r.U16();
    WORD signature = r.U16();
    // An extended template starts with version 1 and then 0xFFFF. In a classic one the same four
    // bytes are the style, so that branch goes back to the start and reads them again.
    t->ex = dlgVer == 1 && signature == 0xFFFF;
    WORD count = 0;
    if (t->ex) {
        r.U32(); // help id
        t->exStyle = r.U32();
        t->style = r.U32();
    } else {
        r.pos = 0;
        // The classic form has the style before the extended style; the extended form has them the
        // other way round. The same holds for each control below.
        t->style = r.U32();
        t->exStyle = r.U32();
    }
    count = r.U16();
    t->x = static_cast<short>(r.U16());
    t->y = static_cast<short>(r.U16());
    t->cx = static_cast<short>(r.U16());
    t->cy = static_cast<short>(r.U16());
    t->menu = r.SzOrOrd(&t->menuOrdinal);
    // Read only to move past the field. A class given by number leaves `cls` empty, and the
    // standard dialog class is used.
    WORD classOrdinal = 0;
    t->cls = r.SzOrOrd(&classOrdinal);
    t->title = r.Sz();
    // These fields exist only with this style. Their values are not used, but they must be stepped
    // over or the controls would be read from the wrong place.
    if (t->style & DS_SETFONT) {
        r.U16(); // point size
        if (t->ex) {
            r.U16(); // weight
            r.U16(); // italic, charset
        }
        r.Sz(); // face: layouts use the fixed base units whatever it names
    }
    // The count comes from the data, so `r.ok` is tested too: a count of 60000 in a short template
    // stops after the first control that doesn't fit.
    for (WORD i = 0; i < count && r.ok; ++i) {
        // Each control's entry starts on a four-byte boundary, whatever length the strings before
        // it had.
        r.Align4();
        ItemTemplate it;
        if (t->ex) {
            it.helpId = r.U32();
            it.exStyle = r.U32();
            it.style = r.U32();
        } else {
            it.style = r.U32();
            it.exStyle = r.U32();
        }
        it.x = static_cast<short>(r.U16());
        it.y = static_cast<short>(r.U16());
        it.cx = static_cast<short>(r.U16());
        it.cy = static_cast<short>(r.U16());
        // The id takes 32 bits in the extended form and 16 in the classic one.
        it.id = t->ex ? r.U32() : r.U16();
        WORD ord = 0;
        it.cls = r.SzOrOrd(&ord);
        if (ord) {
            const char* name = OrdinalClass(ord);
            if (!name)
                return false;
            it.cls = name;
        }
        it.title = r.SzOrOrd(&it.titleOrdinal);
        size_t dataPos = r.pos;
        WORD extra = r.U16();
        if (extra) {
            if (r.pos - 2 + extra > size)
                return false;
            it.data = r.base + dataPos;
            r.pos = dataPos + extra;
        }
        t->items.push_back(std::move(it));
    }
    // A control cut short is already in the list at this point, and this false result is what
    // makes the caller drop the whole template.
    return r.ok;
}

// Messages for which the dialog procedure's return value is itself the answer, such as the brush
// for WM_CTLCOLOREDIT. For others a nonzero return only means "handled", and the answer is in
// DWLP_MSGRESULT.
bool IsSpecialResult(UINT msg) {
    switch (msg) {
    case WM_INITDIALOG:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_QUERYDRAGICON:
        return true;
    }
    return false;
}

// Looks at direct children only. Unlike CollectTabStops it does not go into a child that lends its
// controls to the tab order.
HWND FirstTabStop(HWND dlg) {
    for (HWND c : ChildWindows(dlg)) {
        LONG s = GetWindowLongA(c, GWL_STYLE);
        if ((s & WS_TABSTOP) && (s & WS_VISIBLE) && !(s & WS_DISABLED))
            return c;
    }
    return nullptr;
}

// An icon static's text names its icon in the dialog's module; without a size of its own the
// control takes the icon's.
void SetTemplateIcon(HWND control, HINSTANCE instance, const ItemTemplate& it) {
    HICON icon = nullptr;
    // An ordinal goes before text. If neither gives an icon, the control is left as it was
    // created.
    if (it.titleOrdinal)
        icon = LoadIconA(instance, MAKEINTRESOURCEA(it.titleOrdinal));
    else if (!it.title.empty())
        icon = LoadIconA(instance, it.title.c_str());
    if (!icon)
        return;
    SendMessageA(control, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    // Only a control with both sizes zero is resized, to 32 by 32 pixels; one given size is enough
    // to keep the template's.
    if (!it.cx && !it.cy)
        SetWindowPos(control, nullptr, 0, 0, 32, 32, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::vector<HWND> ControlsInOrder(HWND dlg) {
    return ChildWindows(dlg);
}

} // namespace

void SetResourceFinder(ResourceFinder finder) {
    std::lock_guard<std::mutex> g(g_resourceLock);
    g_finder = std::move(finder);
}

const void* FindModuleResource(HINSTANCE instance, LPCSTR name, LPCSTR type, size_t* size) {
    ResourceFinder f;
    {
        std::lock_guard<std::mutex> g(g_resourceLock);
        // The finder is copied under the lock and called outside it, so it may take its time or
        // set another finder without a deadlock. With none set, the module's own image is
        // searched.
        f = g_finder;
    }
    return f ? f(instance, name, type, size) : FindImageResource(instance, name, type, size);
}

// The dialog manager moves the focus to a control: an edit's whole text is selected, so that
// what the person types next replaces it.
void DialogSetFocus(HWND control) {
    SetFocus(control);
    // The control is asked first, because EM_SETSEL means something only to controls that report a
    // selection. The range 0 to -1 is the whole text.
    if (SendMessageA(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
        SendMessageA(control, EM_SETSEL, 0, -1);
}

// Offers each message to the dialog's own procedure first. Only when that returns 0 and the window
// still exists do the default actions below run.
LRESULT DialogWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Read anew for each message, so a program can replace it. It is null until
    // CreateDialogFromTemplate stores it, and messages during window creation get the defaults.
    auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(hwnd, DWLP_DLGPROC));
    if (proc) {
        // Cleared so that a result left by an earlier message can't be taken for the answer to
        // this one.
        SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, 0);
        INT_PTR r = proc(hwnd, msg, wParam, lParam);
        // The procedure may have destroyed the window. Its extra bytes can't be read then, so the
        // raw result is returned and the defaults are skipped.
        if (r || !IsWindow(hwnd))
            return IsSpecialResult(msg) || !IsWindow(hwnd)
                       ? r
                       : GetWindowLongPtrA(hwnd, DWLP_MSGRESULT);
    }
    auto st = StateOf(hwnd);
    switch (msg) {
    case WM_CLOSE: {
        // Closing is turned into a press of Cancel and destroys nothing here. It is posted, so the
        // procedure handles it after WM_CLOSE has returned. A disabled Cancel button blocks
        // closing; with no such button the command is still posted, with a null control.
        HWND cancel = GetDlgItem(hwnd, IDCANCEL);
        if (!cancel || IsWindowEnabled(cancel))
            PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(cancel));
        return 0;
    }
    case DM_GETDEFID:
        // The id is in the low word and the marker in the high word. IsDialogMessageA checks the
        // marker and falls back to IDOK when the answer is 0.
        return st ? MAKELONG(st->defId, DC_HASDEFID) : 0;
    case DM_SETDEFID:
        if (st)
            st->defId = static_cast<UINT>(wParam);
        return TRUE;
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE) {
            // The remembered control is preferred if it still exists, then the first tab stop,
            // then the dialog itself.
            HWND f = st && st->focus && IsWindow(st->focus) ? st->focus : FirstTabStop(hwnd);
            SetFocus(f ? f : hwnd);
        } else if (HWND f = GetFocus(); st && f && IsChild(hwnd, f)) {
            st->focus = f; // given back when the dialog is active again
        }
        return 0;
    // The dialog passes the focus on to its first tab stop, and keeps it only when there is none.
    case WM_SETFOCUS: {
        HWND f = FirstTabStop(hwnd);
        if (f)
            SetFocus(f);
        return 0;
    }
    case WM_INITDIALOG:
    case WM_COMMAND:
    case WM_NOTIFY:
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void RegisterDialogClass() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS | CS_SAVEBITS;
    wc.lpfnWndProc = DialogWindowProc;
    // Reserves the room where DWLP_DLGPROC and DWLP_MSGRESULT are stored for each dialog.
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.lpszClassName = DIALOG_CLASS;
    RegisterSystemClass(wc);
}

// Creates the dialog with its controls and runs WM_INITDIALOG, for modal and modeless use alike.
// Returns null if the template is bad, a window can't be created, or the dialog is destroyed on
// the way. The calls made here run window procedures, so the user lock must not be held.
HWND CreateDialogFromTemplate(HINSTANCE instance, const void* tmpl, size_t size, HWND owner,
                              DLGPROC proc, LPARAM param, bool modal, DWORD removeStyle) {
    EnsureUserInit();
    Template t;
    if (!tmpl || !ParseTemplate(tmpl, size, &t)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HMENU menu = nullptr;
    if (!t.menu.empty() || t.menuOrdinal)
        menu =
            LoadMenuA(instance, t.menuOrdinal ? MAKEINTRESOURCEA(t.menuOrdinal) : t.menu.c_str());
    // The dialog stays hidden while it is built. `t.style` still has the visible bit, which
    // decides at the end whether to show it.
    DWORD style = t.style & ~(WS_VISIBLE | removeStyle);
    if (style & DS_MODALFRAME)
        t.exStyle |= WS_EX_DLGMODALFRAME;
    if (style & DS_CONTROL)
        t.exStyle |= WS_EX_CONTROLPARENT; // its controls join its parent's tab order
    // A child window can't exist without a parent, so without an owner the dialog becomes a
    // top-level window.
    if ((style & WS_CHILD) && !owner)
        style &= ~WS_CHILD;
    // Client area from the template, window rectangle around it.
    RECT rc{0, 0, DialogXToPixels(t.cx), DialogYToPixels(t.cy)};
    // The rectangle grows outwards and its left and top may turn negative, so sizes are taken as
    // differences. A 200 wide client with a border of 3 becomes -3 to 203, which is 206 wide.
    AdjustWindowRectEx(&rc, style, menu != nullptr, t.exStyle);
    int x = DialogXToPixels(t.x);
    int y = DialogYToPixels(t.y);
    // A child's position already counts from its parent. A top-level dialog needs screen
    // coordinates, so the owner's client corner is added.
    if (!(style & WS_CHILD)) {
        POINT o{0, 0};
        if (owner)
            ClientToScreen(owner, &o);
        x += o.x;
        y += o.y;
        if (style & (DS_CENTER | DS_CENTERMOUSE)) {
            RECT work{};
            SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
            // Replaces the template's position. In a work area from 0 to 1024, a dialog 300 wide
            // gets x = 362.
            x = work.left + ((work.right - work.left) - (rc.right - rc.left)) / 2;
            y = work.top + ((work.bottom - work.top) - (rc.bottom - rc.top)) / 2;
        }
    }
    const char* cls = t.cls.empty() ? DIALOG_CLASS : t.cls.c_str();
    HWND dlg = CreateWindowExA(t.exStyle, cls, t.title.c_str(), style, x, y, rc.right - rc.left,
                               rc.bottom - rc.top, owner, menu, instance, nullptr);
    if (!dlg)
        return nullptr;
    auto st = std::make_shared<DialogState>();
    st->modal = modal;
    st->owner = owner;
    {
        // Attached only after CreateWindowExA returns, so messages sent during creation find no
        // state and must cope with null.
        std::lock_guard<std::mutex> g(UserLock());
        if (Window* w = FindWindowLocked(dlg))
            w->dialog = st;
    }
    // Stored after the state is attached, so the dialog procedure never runs before the dialog has
    // its state.
    SetWindowLongPtrA(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    if (t.style & DS_SETFONT) {
        st->font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        SendMessageA(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(st->font), FALSE);
    }
    for (const ItemTemplate& it : t.items) {
        // Edges are converted, not widths, so two controls that touch in dialog units also touch
        // in pixels.
        RECT r{DialogXToPixels(it.x), DialogYToPixels(it.y), DialogXToPixels(it.x + it.cx),
               DialogYToPixels(it.y + it.cy)};
        // For a child window the menu argument carries the control id. The added style keeps the
        // controls from sending WM_PARENTNOTIFY to the dialog.
        HWND c =
            CreateWindowExA(it.exStyle | WS_EX_NOPARENTNOTIFY, it.cls.c_str(), it.title.c_str(),
                            it.style | WS_CHILD, r.left, r.top, r.right - r.left, r.bottom - r.top,
                            dlg, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(it.id)), instance,
                            const_cast<BYTE*>(it.data));
        if (!c) {
            // With this style a control that can't be created is left out. Otherwise one failure
            // takes the whole dialog down, including the controls made so far.
            if (t.style & DS_NOFAILCREATE)
                continue;
            DestroyWindow(dlg);
            return nullptr;
        }
        if (it.cls == "Static" && (it.style & SS_TYPEMASK) == SS_ICON)
            SetTemplateIcon(c, instance, it);
        if (it.helpId)
            SetWindowContextHelpId(c, it.helpId);
        if (st->font)
            SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(st->font), FALSE);
        // Creating a control and sending it messages runs other code, which may destroy the
        // dialog; further controls would then have no parent.
        if (!IsWindow(dlg))
            return nullptr;
        // With several default buttons in a template, the last one counts.
        if ((it.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && it.cls == "Button")
            st->defId = static_cast<UINT>(it.id);
    }
    HWND first = FirstTabStop(dlg);
    // A nonzero answer leaves the focus to the dialog manager, which takes the first tab stop.
    // Zero means the procedure has seen to the focus itself, so `first` is not recorded.
    if (SendMessageA(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && first)
        st->focus = first;
    if (!IsWindow(dlg))
        return nullptr;
    if (st->focus)
        DialogSetFocus(st->focus);
    // EndDialog may have been called during WM_INITDIALOG, and such a dialog must not flash up.
    if ((t.style & WS_VISIBLE) && !st->ended)
        ShowWindow(dlg, SW_SHOWNORMAL);
    return dlg;
}

// Runs a dialog made by CreateDialogFromTemplate until it ends, destroys it and returns the value
// given to EndDialog. That is 0 if the window was destroyed without EndDialog, and -1 if it has no
// dialog state.
INT_PTR RunModalDialog(HWND dlg) {
    auto st = StateOf(dlg);
    if (!st)
        return -1;
    if (st->owner && IsWindowEnabled(st->owner) && !st->ended) {
        EnableWindow(st->owner, FALSE);
        st->ownerDisabled = true;
    }
    // A modal dialog is shown even if its template lacks WS_VISIBLE, since the owner is blocked
    // until the user answers it.
    if (!st->ended && !IsWindowVisible(dlg))
        ShowWindow(dlg, SW_SHOWNORMAL);
    // The loop ends through EndDialog or when the window is destroyed some other way; the second
    // test keeps it from waiting for a dialog that no longer exists.
    RunModalLoop(dlg, [&] { return st->ended || !IsWindow(dlg); });
    // Usually EndDialog has done this already and cleared the flag. It has to come before
    // DestroyWindow, because a disabled owner can't take the activation back.
    if (st->ownerDisabled && IsWindow(st->owner)) {
        EnableWindow(st->owner, TRUE);
        st->ownerDisabled = false;
    }
    // Asked before the window is destroyed, as it can't be the active one afterwards.
    const bool wasActive = GetActiveWindow() == dlg;
    if (IsWindow(dlg))
        DestroyWindow(dlg);
    // The owner's window is active again, and its dialog gives the focus back where it was.
    HWND root = st->owner && IsWindow(st->owner) ? GetAncestor(st->owner, GA_ROOT) : nullptr;
    // The activation is passed on only if this dialog had it and no other window has taken it in
    // the meantime.
    if (wasActive && root && IsWindowVisible(root) && GetActiveWindow() == nullptr)
        SetActiveWindow(root);
    return st->result;
}

} // namespace qxhost

using namespace qxhost;

extern "C" LRESULT WINAPI DefDlgProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // For window classes with a procedure of their own: messages they pass on reach the dialog
    // procedure and the defaults from here.
    return DialogWindowProc(hwnd, msg, wParam, lParam);
}

extern "C" INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA tmpl,
                                                  HWND owner, DLGPROC proc, LPARAM param) {
    // An in-memory template carries no size: bound it by the largest a template can sensibly be.
    HWND dlg = CreateDialogFromTemplate(instance, tmpl, 0x10000, owner, proc, param, true);
    return dlg ? RunModalDialog(dlg) : -1;
}

extern "C" HWND WINAPI CreateDialogIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA tmpl,
                                                  HWND owner, DLGPROC proc, LPARAM param) {
    // Uses the same size bound as the modal form. No loop runs here; the caller's own message loop
    // goes on, with IsDialogMessageA for the keyboard.
    return CreateDialogFromTemplate(instance, tmpl, 0x10000, owner, proc, param, false);
}

extern "C" INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc,
                                          LPARAM param) {
    size_t size = 0;
    // The resource's size comes back too, so the parser is held to the real end of the data.
    const void* t = FindModuleResource(instance, name, MAKEINTRESOURCEA(5), &size);
    if (!t) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }
    HWND dlg = CreateDialogFromTemplate(instance, t, size, owner, proc, param, true);
    return dlg ? RunModalDialog(dlg) : -1;
}

extern "C" HWND WINAPI CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc,
                                          LPARAM param) {
    size_t size = 0;
    const void* t = FindModuleResource(instance, name, MAKEINTRESOURCEA(5), &size);
    if (!t) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return CreateDialogFromTemplate(instance, t, size, owner, proc, param, false);
}

// Only records the end and the result. A modal dialog is destroyed later by RunModalDialog, once
// its loop notices; a modeless one is left for the program to destroy.
extern "C" BOOL WINAPI EndDialog(HWND dlg, INT_PTR result) {
    auto st = StateOf(dlg);
    if (!st)
        return FALSE;
    st->ended = true;
    st->result = result;
    if (st->modal) {
        // The owner is enabled before the dialog is hidden, so that it can be activated as the
        // dialog goes away.
        if (st->ownerDisabled && IsWindow(st->owner)) {
            EnableWindow(st->owner, TRUE);
            st->ownerDisabled = false;
        }
        if (IsWindowVisible(dlg))
            SetWindowPos(dlg, nullptr, 0, 0, 0, 0,
                         SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The modal loop may be waiting: let it see the end.
    PostMessageA(dlg, WM_NULL, 0, 0);
    return TRUE;
}

namespace {
bool SameControlId(UINT_PTR a, int b) {
    // Only the low 16 bits count, so -1 matches the 0xFFFF that a classic template stores for it.
    return static_cast<WORD>(a) == static_cast<WORD>(b);
}

// A control of another program's dialog on a served machine, as its process told the server.
bool OtherProgramsControl(HWND dlg, int id, HWND* found) {
    // False means the question does not belong here and the caller goes on. True means it is
    // settled, even when the control was not found: `*found` is then null and the last error is
    // set.
    if (!qxserver::IsClient() || remote::Delivering() || remote::IsLocalWindow(dlg))
        return false;
    remote::MachineWindow m;
    if (!remote::FindMachineWindow(dlg, &m))
        return false;
    *found = nullptr;
    for (const remote::MachineWindow& c : remote::MachineChildren(dlg))
        if (SameControlId(c.id, id)) {
            *found = c.hwnd;
            break;
        }
    if (!*found)
        SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return true;
}
} // namespace

extern "C" HWND WINAPI GetDlgItem(HWND dlg, int id) {
    {
        std::lock_guard<std::mutex> g(UserLock());
        // If the dialog is in this process, the answer is given here either way, and the server
        // isn't asked about a missing control.
        if (Window* w = FindWindowLocked(dlg)) {
            for (HWND c : w->children) {
                Window* cw = FindWindowLocked(c);
                if (cw && SameControlId(cw->id, id))
                    return c;
            }
            SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
            return nullptr;
        }
    }
    // Not this process's: the server is asked with the lock let go.
    HWND other = nullptr;
    if (OtherProgramsControl(dlg, id, &other))
        return other;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

extern "C" int WINAPI GetDlgCtrlID(HWND hwnd) {
    remote::MachineWindow other;
    // For another program's window the id comes from the server's description; otherwise it is
    // read from the window itself.
    if (qxserver::IsClient() && !remote::Delivering() && !remote::IsLocalWindow(hwnd) &&
        remote::FindMachineWindow(hwnd, &other))
        return static_cast<int>(other.id);
    return static_cast<int>(GetWindowLongPtrA(hwnd, GWLP_ID));
}

extern "C" BOOL WINAPI SetDlgItemTextA(HWND dlg, int id, LPCSTR text) {
    HWND c = GetDlgItem(dlg, id);
    return c ? SetWindowTextA(c, text) : FALSE;
}

extern "C" UINT WINAPI GetDlgItemTextA(HWND dlg, int id, LPSTR buf, int cch) {
    HWND c = GetDlgItem(dlg, id);
    if (!c) {
        // The caller's buffer holds an empty string even when there is no such control.
        if (buf && cch > 0)
            buf[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextA(c, buf, cch));
}

extern "C" BOOL WINAPI SetDlgItemInt(HWND dlg, int id, UINT value, BOOL isSigned) {
    // The longest text, "-2147483648", takes 11 characters and the terminator.
    char buf[16];
    if (isSigned)
        snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
    else
        snprintf(buf, sizeof buf, "%u", value);
    return SetDlgItemTextA(dlg, id, buf);
}

// Accepts spaces, digits and spaces, with a minus sign if `isSigned`. A returned 0 may be a real
// zero or a failure, and only `translated` tells them apart.
extern "C" UINT WINAPI GetDlgItemInt(HWND dlg, int id, BOOL* translated, BOOL isSigned) {
    char buf[32];
    if (translated)
        *translated = FALSE;
    if (!GetDlgItem(dlg, id))
        return 0;
    GetDlgItemTextA(dlg, id, buf, sizeof buf);
    const char* p = buf;
    while (*p == ' ')
        ++p;
    bool neg = false;
    // An unsigned read leaves the minus in place, so "-5" fails the digit test below.
    if (isSigned && *p == '-') {
        neg = true;
        ++p;
    }
    if (*p < '0' || *p > '9')
        return 0;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        // Checked after each digit, so the 64-bit value can't overflow however long the text is.
        // The signed limit is one above the largest positive number, to let "-2147483648" through.
        if (v > (isSigned ? 0x80000000ull : 0xFFFFFFFFull))
            return 0;
    }
    while (*p == ' ')
        ++p;
    // Refuses trailing text such as "12a", and also 2147483648 without a minus, which the limit in
    // the loop allowed.
    if (*p || (isSigned && !neg && v > 0x7FFFFFFF))
        return 0;
    if (translated)
        *translated = TRUE;
    // Negated in 64 bits, so the lowest value does not overflow: "-5" gives 0xFFFFFFFB and
    // "-2147483648" gives 0x80000000.
    return neg ? static_cast<UINT>(-static_cast<int64_t>(v)) : static_cast<UINT>(v);
}

extern "C" LRESULT WINAPI SendDlgItemMessageA(HWND dlg, int id, UINT msg, WPARAM wParam,
                                              LPARAM lParam) {
    HWND c = GetDlgItem(dlg, id);
    return c ? SendMessageA(c, msg, wParam, lParam) : 0;
}

extern "C" BOOL WINAPI CheckDlgButton(HWND dlg, int id, UINT check) {
    HWND c = GetDlgItem(dlg, id);
    if (!c)
        return FALSE;
    SendMessageA(c, BM_SETCHECK, check, 0);
    return TRUE;
}

extern "C" UINT WINAPI IsDlgButtonChecked(HWND dlg, int id) {
    HWND c = GetDlgItem(dlg, id);
    // A missing control reads the same as an unchecked one.
    return c ? static_cast<UINT>(SendMessageA(c, BM_GETCHECK, 0, 0)) : 0;
}

extern "C" BOOL WINAPI CheckRadioButton(HWND dlg, int first, int last, int check) {
    if (!IsWindow(dlg))
        return FALSE;
    for (HWND c : ControlsInOrder(dlg)) {
        int id = GetDlgCtrlID(c);
        // The range includes both ends. If `check` is outside it, all the buttons in the range are
        // cleared.
        if (id >= first && id <= last)
            SendMessageA(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    return TRUE;
}

namespace {

// The tab stops in order. A visible child with WS_EX_CONTROLPARENT (a property sheet's page, a
// DS_CONTROL dialog inside another) lends its own controls to the order in its place.
void CollectTabStops(HWND dlg, std::vector<HWND>* list, int depth) {
    for (HWND c : ControlsInOrder(dlg)) {
        LONG s = GetWindowLongA(c, GWL_STYLE);
        // Tested before going deeper, so a hidden or disabled container takes its controls out of
        // the order as well.
        if (!(s & WS_VISIBLE) || (s & WS_DISABLED))
            continue;
        // The container itself is not listed. The depth limit stops very deep nesting: from level
        // 8 such a child is treated like an ordinary control.
        if ((GetWindowLongA(c, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) && depth < 8)
            CollectTabStops(c, list, depth + 1);
        else if (s & WS_TABSTOP)
            list->push_back(c);
    }
}

} // namespace

extern "C" HWND WINAPI GetNextDlgTabItem(HWND dlg, HWND ctl, BOOL previous) {
    std::vector<HWND> list;
    CollectTabStops(dlg, &list, 0);
    if (list.empty())
        return nullptr;
    auto it = std::find(list.begin(), list.end(), ctl);
    // A control that is not a tab stop, or null, starts from the matching end of the list.
    if (it == list.end())
        return previous ? list.back() : list.front();
    // The order wraps round: with A, B and C, the one before A is C and the one after C is A.
    if (previous)
        return it == list.begin() ? list.back() : *(it - 1);
    return it + 1 == list.end() ? list.front() : *(it + 1);
}

extern "C" HWND WINAPI GetNextDlgGroupItem(HWND dlg, HWND ctl, BOOL previous) {
    // The group: from the WS_GROUP control at or before `ctl` to the control before the next one.
    std::vector<HWND> all = ControlsInOrder(dlg);
    auto it = std::find(all.begin(), all.end(), ctl);
    if (it == all.end())
        return nullptr;
    auto start = it;
    // Without a WS_GROUP control before it, the group starts at the dialog's first child.
    while (start != all.begin() && !(GetWindowLongA(*start, GWL_STYLE) & WS_GROUP))
        --start;
    auto end = it + 1;
    while (end != all.end() && !(GetWindowLongA(*end, GWL_STYLE) & WS_GROUP))
        ++end;
    std::vector<HWND> group(start, end);
    auto pos = std::find(group.begin(), group.end(), ctl);
    // Visits each other member once and leaves out `ctl` itself. Adding the size before
    // subtracting keeps the unsigned index from wrapping: in a group of 4, going back from index 1
    // tries 0, 3 and 2.
    for (size_t n = 1; n < group.size(); ++n) {
        size_t i = static_cast<size_t>(pos - group.begin());
        size_t j = previous ? (i + group.size() - n) % group.size() : (i + n) % group.size();
        LONG s = GetWindowLongA(group[j], GWL_STYLE);
        if ((s & WS_VISIBLE) && !(s & WS_DISABLED))
            return group[j];
    }
    // No other member is visible and enabled, so the control keeps its place.
    return ctl;
}

extern "C" BOOL WINAPI MapDialogRect(HWND dlg, LPRECT r) {
    // The dialog is only checked for existence; the conversion is the same for each one.
    if (!r || !IsWindow(dlg))
        return FALSE;
    r->left = DialogXToPixels(r->left);
    r->right = DialogXToPixels(r->right);
    r->top = DialogYToPixels(r->top);
    r->bottom = DialogYToPixels(r->bottom);
    return TRUE;
}

extern "C" LONG WINAPI GetDialogBaseUnits(void) {
    // The width is in the low word and the height in the high word.
    return MAKELONG(6, 13);
}

// TRUE means the message has been dealt with, either as a keyboard command or by dispatching it,
// and the caller must not dispatch it again.
extern "C" BOOL WINAPI IsDialogMessageA(HWND dlg, LPMSG msg) {
    if (!msg || !dlg || !IsWindow(dlg))
        return FALSE;
    if (msg->hwnd != dlg && !IsChild(dlg, msg->hwnd))
        return FALSE;
    if (msg->message == WM_KEYDOWN) {
        HWND focus = GetFocus();
        // The focused control is asked first whether it wants the key, as an edit that takes Enter
        // or Tab as text does. It gets the message itself to decide by.
        LRESULT code =
            focus ? SendMessageA(focus, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg))
                  : 0;
        if (!(code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE))) {
            switch (msg->wParam) {
            case VK_TAB:
                if (!(code & DLGC_WANTTAB)) {
                    HWND next = GetNextDlgTabItem(dlg, focus, GetKeyState(VK_SHIFT) < 0);
                    if (next)
                        DialogSetFocus(next);
                    // The key is used up even if there is no tab stop to go to.
                    return TRUE;
                }
                break;
            case VK_RETURN: {
                LRESULT def = SendMessageA(dlg, DM_GETDEFID, 0, 0);
                WORD id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
                HWND btn = GetDlgItem(dlg, id);
                // A disabled default button swallows Enter. If there is no such control the
                // command is still sent, with a null handle, so a dialog without an OK button can
                // react to it.
                if (!btn || IsWindowEnabled(btn))
                    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                                 reinterpret_cast<LPARAM>(btn));
                return TRUE;
            }
            case VK_ESCAPE: {
                HWND btn = GetDlgItem(dlg, IDCANCEL);
                SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                             reinterpret_cast<LPARAM>(btn));
                return TRUE;
            }
            }
        }
    }
    // Reached by other messages, and by keys the focused control keeps or the dialog has no use
    // for; they take the normal way to their window.
    TranslateMessage(msg);
    DispatchMessageA(msg);
    return TRUE;
}
