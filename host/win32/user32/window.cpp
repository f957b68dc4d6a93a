// Window classes and windows: registration by name per module instance, creation and
// destruction with the messages Windows sends, text, styles, extra bytes, parent, owner and
// children, visibility, enable state, focus, positions and the update state of painting.
#include "user.h"

#include "answers.h"
#include "window_remote.h"

#include "win32/gdi32/gdi_surface.h"
#include "sched/sched.h"
#include "server/client.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace qxhost {

namespace {
// What a person sees may have changed once the call that holds one returns: the live view
// looks again then, and a served machine's window list learns of it.
struct ChangeNote {
    ChangeNote() = default;
    ChangeNote(const ChangeNote&) = delete;
    ChangeNote& operator=(const ChangeNote&) = delete;
    ~ChangeNote() {
        DesktopNoteChange();
        if (qxserver::IsClient())
            remote::SyncWindows();
    }
};
} // namespace

namespace {

struct UserState {
    std::map<HWND, std::shared_ptr<Window>> windows;
    std::vector<HWND> tops; // top-level windows, topmost first
    std::vector<std::shared_ptr<WindowClass>> classes;
    uintptr_t nextHandle = 0x10020;
    ATOM nextAtom = 0xC100;
    HWND focus = nullptr;
    HWND active = nullptr;
    HWND capture = nullptr;
};

UserState& State() {
    static UserState* s = new UserState; // outlives threads still blocked at exit
    return *s;
}

std::string Lower(const char* s) {
    std::string out;
    for (; s && *s; ++s)
        out.push_back(static_cast<char>(tolower(static_cast<unsigned char>(*s))));
    return out;
}

bool IsAtomName(LPCSTR name) {
    return IS_INTRESOURCE(name);
}

// Under the lock: the class a module instance sees by that name or atom: its own first, then
// the global ones.
std::shared_ptr<WindowClass> FindClassLocked(LPCSTR name, HINSTANCE instance) {
    if (!name)
        return nullptr;
    std::shared_ptr<WindowClass> global;
    const bool byAtom = IsAtomName(name);
    const std::string key = byAtom ? std::string() : Lower(name);
    for (auto& c : State().classes) {
        bool same = byAtom ? c->atom == LOWORD(reinterpret_cast<uintptr_t>(name)) : c->key == key;
        if (!same)
            continue;
        if (!c->global && c->info.hInstance == instance)
            return c;
        if (c->global && !global)
            global = c;
    }
    return global;
}

ATOM AddClass(const WNDCLASSEXA& wc, bool system) {
    if (!wc.lpszClassName || (!IsAtomName(wc.lpszClassName) && !*wc.lpszClassName) ||
        IsAtomName(wc.lpszClassName) || wc.cbWndExtra < 0 || wc.cbClsExtra < 0 ||
        wc.cbWndExtra > 4096) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> g(UserLock());
    const std::string key = Lower(wc.lpszClassName);
    auto& list = State().classes;
    for (auto it = list.begin(); it != list.end(); ++it) {
        std::shared_ptr<WindowClass>& c = *it;
        if (c->key != key)
            continue;
        if (system && c->global) {
            list.erase(it); // a system class registered again replaces the first one
            break;
        }
        if (c->info.hInstance == wc.hInstance || (c->global && (wc.style & CS_GLOBALCLASS))) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    auto c = std::make_shared<WindowClass>();
    c->name = wc.lpszClassName;
    c->key = key;
    c->atom = State().nextAtom++;
    c->info = wc;
    c->info.cbSize = sizeof(WNDCLASSEXA);
    if (wc.lpszMenuName && !IsAtomName(wc.lpszMenuName))
        c->menuName = wc.lpszMenuName;
    c->global = system || (wc.style & CS_GLOBALCLASS);
    if (system)
        c->info.hInstance = nullptr;
    list.push_back(c);
    // The strings live in the class record.
    c->info.lpszClassName = c->name.c_str();
    if (!c->menuName.empty())
        c->info.lpszMenuName = c->menuName.c_str();
    return c->atom;
}

void FillClassInfo(const WindowClass& c, WNDCLASSEXA* out) {
    *out = c.info;
    out->cbSize = sizeof(WNDCLASSEXA);
}

// Screen position of a window's client origin.
POINT ClientOriginLocked(const Window* w) {
    POINT p{0, 0};
    for (const Window* cur = w; cur; cur = FindWindowLocked(cur->parent)) {
        p.x += cur->rect.left + cur->frame.left;
        p.y += cur->rect.top + cur->frame.top;
    }
    return p;
}

void RemoveFromParentLocked(Window* w) {
    std::vector<HWND>* list = &State().tops;
    if (Window* p = FindWindowLocked(w->parent))
        list = &p->children;
    list->erase(std::remove(list->begin(), list->end(), w->hwnd), list->end());
}

std::vector<HWND>* SiblingsLocked(Window* w) {
    if (Window* p = FindWindowLocked(w->parent))
        return &p->children;
    return &State().tops;
}

bool IsTopLevel(const Window* w) {
    return !(w->style & WS_CHILD) || !w->parent;
}

LRESULT Send(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    return SendMessageA(h, m, wp, lp);
}

void SendWindowPosChange(HWND hwnd, WINDOWPOS* pos) {
    Send(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(pos));
}

void DestroyTree(HWND hwnd);

} // namespace

std::mutex& UserLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

Window* FindWindowLocked(HWND hwnd) {
    auto it = State().windows.find(hwnd);
    return it == State().windows.end() ? nullptr : it->second.get();
}

std::shared_ptr<Window> GetWindowObject(HWND hwnd) {
    std::lock_guard<std::mutex> g(UserLock());
    auto it = State().windows.find(hwnd);
    if (it == State().windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return it->second;
}

__attribute__((weak)) void RegisterControlClasses() {}

void EnsureUserInit() {
    static bool started = false; // the first caller runs it; registration re-enters here
    {
        std::lock_guard<std::mutex> g(UserLock());
        if (started)
            return;
        started = true;
    }
    RegisterDialogClass();
    RegisterControlClasses();
}

ATOM RegisterSystemClass(const WNDCLASSEXA& wc) {
    EnsureUserInit();
    return AddClass(wc, true);
}

std::vector<HWND> TopLevelWindows() {
    std::lock_guard<std::mutex> g(UserLock());
    return State().tops;
}

std::vector<HWND> ChildWindows(HWND parent) {
    std::lock_guard<std::mutex> g(UserLock());
    Window* w = FindWindowLocked(parent);
    return w ? w->children : std::vector<HWND>();
}

DWORD WindowThread(HWND hwnd) {
    std::lock_guard<std::mutex> g(UserLock());
    Window* w = FindWindowLocked(hwnd);
    return w ? w->threadId : 0;
}

HWND FindInvalidWindowLocked(DWORD threadId, HWND filter) {
    for (auto& [h, w] : State().windows) {
        if (w->invalid && w->threadId == threadId && !w->destroying && (!filter || h == filter) &&
            (w->style & WS_VISIBLE))
            return h;
    }
    return nullptr;
}

LRESULT CallWindowProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        if (!w)
            return 0;
        proc = w->proc;
    }
    return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProcA(hwnd, msg, wParam, lParam);
}

RECT FrameInsets(DWORD style, DWORD exStyle, bool menu) {
    int edge = 0;
    if (style & WS_THICKFRAME)
        edge = 4;
    else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
        edge = 3;
    else if (style & WS_BORDER)
        edge = 1;
    if (exStyle & WS_EX_CLIENTEDGE)
        edge += 2;
    if (exStyle & WS_EX_STATICEDGE)
        edge += 1;
    RECT r{edge, edge, edge, edge};
    if ((style & WS_CAPTION) == WS_CAPTION)
        r.top += (exStyle & WS_EX_TOOLWINDOW) ? 15 : 18;
    if (menu)
        r.top += 19;
    return r;
}

namespace {

// Puts a created window's handle in the maps; the caller sends the creation messages.
std::shared_ptr<Window> InsertWindow(std::shared_ptr<WindowClass> cls, DWORD exStyle, DWORD style,
                                     HWND parent, HWND owner, HINSTANCE instance) {
    // In a served machine a handle names one window of the whole machine: this process makes
    // its handles in the block the server gave it.
    const uintptr_t base = qxserver::IsClient() ? remote::WindowHandleBase() : 0;
    std::lock_guard<std::mutex> g(UserLock());
    if (base &&
        (State().nextHandle < base || State().nextHandle >= base + remote::WINDOW_BLOCK_SIZE))
        State().nextHandle = base + 0x20;
    auto w = std::make_shared<Window>();
    w->hwnd = reinterpret_cast<HWND>(State().nextHandle);
    State().nextHandle += 4;
    w->cls = cls;
    w->proc = cls->info.lpfnWndProc;
    w->instance = instance;
    w->style = style;
    w->exStyle = exStyle;
    w->parent = parent;
    w->owner = owner;
    w->extra.assign(static_cast<size_t>(cls->info.cbWndExtra), 0);
    w->threadId = qxsched::CurrentThreadId();
    cls->windows++;
    State().windows[w->hwnd] = w;
    if (Window* p = FindWindowLocked(parent))
        p->children.push_back(w->hwnd); // siblings in creation order: the dialogs' tab order
    else
        State().tops.insert(State().tops.begin(), w->hwnd);
    return w;
}

void RemoveWindowLocked(HWND hwnd) {
    auto it = State().windows.find(hwnd);
    if (it == State().windows.end())
        return;
    Window* w = it->second.get();
    RemoveFromParentLocked(w);
    w->cls->windows--;
    if (State().focus == hwnd)
        State().focus = nullptr;
    if (State().active == hwnd)
        State().active = nullptr;
    if (State().capture == hwnd)
        State().capture = nullptr;
    State().windows.erase(it);
}

void SendDestroy(HWND hwnd) {
    Send(hwnd, WM_DESTROY, 0, 0);
    for (HWND c : ChildWindows(hwnd))
        SendDestroy(c);
}

void SendNcDestroy(HWND hwnd) {
    for (HWND c : ChildWindows(hwnd))
        SendNcDestroy(c);
    Send(hwnd, WM_NCDESTROY, 0, 0);
    ForgetWindowMessages(hwnd);
    ForgetWindowTimers(hwnd);
    ClearSurface(hwnd);
    std::lock_guard<std::mutex> g(UserLock());
    RemoveWindowLocked(hwnd);
}

void MarkDestroying(HWND hwnd) {
    std::lock_guard<std::mutex> g(UserLock());
    std::vector<HWND> stack{hwnd};
    while (!stack.empty()) {
        Window* w = FindWindowLocked(stack.back());
        stack.pop_back();
        if (!w)
            continue;
        w->destroying = true;
        stack.insert(stack.end(), w->children.begin(), w->children.end());
    }
}

void DestroyTree(HWND hwnd) {
    // Owned windows go first, as on Windows.
    std::vector<HWND> owned;
    {
        std::lock_guard<std::mutex> g(UserLock());
        for (auto& [h, w] : State().windows)
            if (w->owner == hwnd && !w->destroying && IsTopLevel(w.get()))
                owned.push_back(h);
    }
    for (HWND o : owned)
        DestroyWindow(o);
    SendDestroy(hwnd);
    SendNcDestroy(hwnd);
}

} // namespace

} // namespace qxhost

using namespace qxhost;

// ---- Classes ----

extern "C" ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc) {
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    EnsureUserInit();
    return AddClass(*wc, false);
}

extern "C" ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) {
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDCLASSEXA ex{sizeof(WNDCLASSEXA), wc->style,        wc->lpfnWndProc,   wc->cbClsExtra,
                   wc->cbWndExtra,      wc->hInstance,    wc->hIcon,         wc->hCursor,
                   wc->hbrBackground,   wc->lpszMenuName, wc->lpszClassName, nullptr};
    EnsureUserInit();
    return AddClass(ex, false);
}

extern "C" BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE instance) {
    std::lock_guard<std::mutex> g(UserLock());
    auto& list = State().classes;
    for (auto it = list.begin(); it != list.end(); ++it) {
        auto& c = *it;
        bool same = IsAtomName(name) ? c->atom == LOWORD(reinterpret_cast<uintptr_t>(name))
                                     : name && c->key == Lower(name);
        if (!same || c->info.hInstance != instance || (c->global && !instance))
            continue;
        if (c->windows > 0) {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
        list.erase(it);
        return TRUE;
    }
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
}

extern "C" BOOL WINAPI GetClassInfoExA(HINSTANCE instance, LPCSTR name, LPWNDCLASSEXA out) {
    EnsureUserInit();
    std::lock_guard<std::mutex> g(UserLock());
    auto c = FindClassLocked(name, instance);
    if (!c || !out) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    FillClassInfo(*c, out);
    return c->atom;
}

extern "C" BOOL WINAPI GetClassInfoA(HINSTANCE instance, LPCSTR name, LPWNDCLASSA out) {
    WNDCLASSEXA ex{};
    if (!out || !GetClassInfoExA(instance, name, &ex))
        return FALSE;
    *out = WNDCLASSA{ex.style, ex.lpfnWndProc, ex.cbClsExtra,    ex.cbWndExtra,   ex.hInstance,
                     ex.hIcon, ex.hCursor,     ex.hbrBackground, ex.lpszMenuName, ex.lpszClassName};
    return TRUE;
}

extern "C" int WINAPI GetClassNameA(HWND hwnd, LPSTR buf, int cch) {
    auto w = GetWindowObject(hwnd);
    if (!w || !buf || cch <= 0)
        return 0;
    size_t n = std::min(w->cls->name.size(), static_cast<size_t>(cch - 1));
    memcpy(buf, w->cls->name.data(), n);
    buf[n] = 0;
    return static_cast<int>(n);
}

extern "C" ULONG_PTR WINAPI GetClassLongPtrA(HWND hwnd, int index) {
    std::lock_guard<std::mutex> g(UserLock());
    Window* w = FindWindowLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const WNDCLASSEXA& i = w->cls->info;
    switch (index) {
    case GCLP_MENUNAME:
        return reinterpret_cast<ULONG_PTR>(i.lpszMenuName);
    case GCLP_HBRBACKGROUND:
        return reinterpret_cast<ULONG_PTR>(i.hbrBackground);
    case GCLP_HCURSOR:
        return reinterpret_cast<ULONG_PTR>(i.hCursor);
    case GCLP_HICON:
        return reinterpret_cast<ULONG_PTR>(i.hIcon);
    case GCLP_HICONSM:
        return reinterpret_cast<ULONG_PTR>(i.hIconSm);
    case GCLP_HMODULE:
        return reinterpret_cast<ULONG_PTR>(i.hInstance);
    case GCLP_WNDPROC:
        return reinterpret_cast<ULONG_PTR>(i.lpfnWndProc);
    case GCL_CBWNDEXTRA:
        return static_cast<ULONG_PTR>(i.cbWndExtra);
    case GCL_CBCLSEXTRA:
        return static_cast<ULONG_PTR>(i.cbClsExtra);
    case GCL_STYLE:
        return i.style;
    case GCW_ATOM:
        return w->cls->atom;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

extern "C" ULONG_PTR WINAPI SetClassLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    std::lock_guard<std::mutex> g(UserLock());
    Window* w = FindWindowLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    WNDCLASSEXA& i = w->cls->info;
    ULONG_PTR old = 0;
    auto swap = [&](auto& field) {
        old = reinterpret_cast<ULONG_PTR>(field);
        field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(value);
    };
    switch (index) {
    case GCLP_HICON:
        swap(i.hIcon);
        break;
    case GCLP_HICONSM:
        swap(i.hIconSm);
        break;
    case GCLP_HCURSOR:
        swap(i.hCursor);
        break;
    case GCLP_HBRBACKGROUND:
        swap(i.hbrBackground);
        break;
    case GCLP_WNDPROC:
        swap(i.lpfnWndProc);
        break;
    case GCL_STYLE:
        old = i.style;
        i.style = static_cast<UINT>(value);
        break;
    default:
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return old;
}

extern "C" DWORD WINAPI GetClassLongA(HWND hwnd, int index) {
    return static_cast<DWORD>(GetClassLongPtrA(hwnd, index));
}

extern "C" DWORD WINAPI SetClassLongA(HWND hwnd, int index, LONG value) {
    return static_cast<DWORD>(SetClassLongPtrA(hwnd, index, value));
}

// ---- Creation and destruction ----

extern "C" HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName,
                                       DWORD style, int x, int y, int cx, int cy, HWND parent,
                                       HMENU menu, HINSTANCE instance, LPVOID param) {
    const ChangeNote note;
    EnsureUserInit();
    HWND owner = nullptr;
    std::shared_ptr<WindowClass> cls;
    {
        std::lock_guard<std::mutex> g(UserLock());
        cls = FindClassLocked(className, instance);
        if (!cls) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (parent == HWND_MESSAGE)
            parent = nullptr;
        if (parent && !FindWindowLocked(parent)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        if ((style & WS_CHILD) && !parent) {
            SetLastError(ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }
        if (!(style & WS_CHILD) && parent) {
            // A top-level window's "parent" is its owner: the owner's top-level window.
            Window* o = FindWindowLocked(parent);
            while (o && (o->style & WS_CHILD) && FindWindowLocked(o->parent))
                o = FindWindowLocked(o->parent);
            owner = o ? o->hwnd : nullptr;
            parent = nullptr;
        }
    }
    // Overlapped windows get a caption and default placement.
    if (!(style & (WS_CHILD | WS_POPUP)))
        style |= WS_CAPTION | WS_CLIPSIBLINGS;
    const DWORD visible = style & WS_VISIBLE;
    style &= ~WS_VISIBLE;
    if (x == CW_USEDEFAULT) {
        x = 24;
        y = 24;
    }
    if (cx == CW_USEDEFAULT) {
        cx = 640;
        cy = 480;
    }
    auto w = InsertWindow(cls, exStyle, style, parent, owner, instance);
    HWND hwnd = w->hwnd;
    {
        std::lock_guard<std::mutex> g(UserLock());
        w->rect = RECT{x, y, x + std::max(cx, 0), y + std::max(cy, 0)};
        w->frame = FrameInsets(style, exStyle, !(style & WS_CHILD) && menu);
        if (style & WS_CHILD)
            w->id = reinterpret_cast<UINT_PTR>(menu);
        else
            w->menu = menu;
    }
    CREATESTRUCTA cs{param,     instance, menu, parent ? parent : owner,  cy,
                     cx,        y,        x,    static_cast<LONG>(style), windowName,
                     className, exStyle};
    if (!(style & WS_CHILD)) {
        MINMAXINFO mmi{};
        mmi.ptMaxSize = POINT{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        mmi.ptMaxTrackSize = mmi.ptMaxSize;
        Send(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    }
    bool ok = Send(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) != 0;
    if (ok) {
        RECT rc{};
        GetWindowRect(hwnd, &rc);
        Send(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&rc));
        ok = Send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) != -1;
    }
    if (!ok) {
        if (IsWindow(hwnd))
            DestroyWindow(hwnd);
        return nullptr;
    }
    if (!IsWindow(hwnd))
        return nullptr;
    RECT client{};
    GetClientRect(hwnd, &client);
    Send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
    POINT origin{};
    {
        std::lock_guard<std::mutex> g(UserLock());
        origin = POINT{w->rect.left + w->frame.left, w->rect.top + w->frame.top};
    }
    Send(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
    if ((style & WS_CHILD) && !(exStyle & WS_EX_NOPARENTNOTIFY))
        Send(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, LOWORD(w->id)),
             reinterpret_cast<LPARAM>(hwnd));
    if (visible && IsWindow(hwnd))
        ShowWindow(hwnd, SW_SHOW);
    return IsWindow(hwnd) ? hwnd : nullptr;
}

extern "C" BOOL WINAPI DestroyWindow(HWND hwnd) {
    const ChangeNote note;
    HWND parent = nullptr;
    UINT_PTR id = 0;
    bool notify = false;
    bool visible = false;
    {
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        if (!w || w->destroying) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->threadId != qxsched::CurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        visible = w->style & WS_VISIBLE;
        notify = (w->style & WS_CHILD) && !(w->exStyle & WS_EX_NOPARENTNOTIFY);
        parent = w->parent;
        id = w->id;
    }
    if (visible)
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    if (notify)
        Send(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, LOWORD(id)),
             reinterpret_cast<LPARAM>(hwnd));
    if (!IsWindow(hwnd))
        return TRUE;
    MarkDestroying(hwnd);
    DestroyTree(hwnd);
    return TRUE;
}

extern "C" LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam,
                                          LPARAM lParam) {
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

extern "C" LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_NCCREATE: {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        if (cs && cs->lpszName && !IsAtomName(cs->lpszName)) {
            std::lock_guard<std::mutex> g(UserLock());
            if (Window* w = FindWindowLocked(hwnd))
                w->text = cs->lpszName;
        }
        return TRUE;
    }
    case WM_SETTEXT: {
        const ChangeNote note;
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        if (!w)
            return FALSE;
        const char* s = reinterpret_cast<const char*>(lParam);
        w->text = s ? s : "";
        return TRUE;
    }
    case WM_GETTEXT: {
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        char* buf = reinterpret_cast<char*>(lParam);
        if (!w || !buf || wParam == 0)
            return 0;
        size_t n = std::min(w->text.size(), static_cast<size_t>(wParam - 1));
        memcpy(buf, w->text.data(), n);
        buf[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE)
            Send(hwnd, WM_CLOSE, 0, 0);
        return 0;
    case WM_WINDOWPOSCHANGED: {
        auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
        if (!pos)
            return 0;
        if (!(pos->flags & SWP_NOSIZE)) {
            RECT rc{};
            GetClientRect(hwnd, &rc);
            Send(hwnd, WM_SIZE, IsIconic(hwnd) ? SIZE_MINIMIZED : SIZE_RESTORED,
                 MAKELPARAM(rc.right, rc.bottom));
        }
        if (!(pos->flags & SWP_NOMOVE)) {
            POINT p{};
            {
                std::lock_guard<std::mutex> g(UserLock());
                if (Window* w = FindWindowLocked(hwnd))
                    p = POINT{w->rect.left + w->frame.left, w->rect.top + w->frame.top};
            }
            Send(hwnd, WM_MOVE, 0, MAKELPARAM(p.x, p.y));
        }
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE && !IsIconic(hwnd))
            SetFocus(hwnd);
        return 0;
    case WM_KEYDOWN:
        // F1 asks for help on the window that has the focus; the request climbs from there
        // (below) to whoever answers it.
        if (wParam == VK_F1 && GetKeyState(VK_SHIFT) >= 0 && GetKeyState(VK_CONTROL) >= 0)
            SendHelpRequest(hwnd);
        return 0;
    case WM_HELP:
    case WM_CONTEXTMENU: {
        // Children pass these to their parent, top-level windows to their owner.
        HWND up = nullptr;
        {
            std::lock_guard<std::mutex> g(UserLock());
            if (Window* w = FindWindowLocked(hwnd))
                up = (w->style & WS_CHILD) ? w->parent : w->owner;
        }
        if (up)
            return Send(up, msg, wParam, lParam);
        return 0;
    }
    case WM_SETICON: {
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        if (!w)
            return 0;
        HICON& slot = wParam == ICON_SMALL ? w->iconSmall : w->iconBig;
        HICON old = slot;
        slot = reinterpret_cast<HICON>(lParam);
        return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: {
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        if (!w)
            return 0;
        return reinterpret_cast<LRESULT>(wParam == ICON_SMALL ? w->iconSmall : w->iconBig);
    }
    case WM_SETFONT: {
        std::lock_guard<std::mutex> g(UserLock());
        if (Window* w = FindWindowLocked(hwnd))
            w->font = reinterpret_cast<HFONT>(wParam);
        return 0;
    }
    case WM_GETFONT: {
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        return w ? reinterpret_cast<LRESULT>(w->font) : 0;
    }
    case WM_NCHITTEST:
        return 1; // HTCLIENT
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_NOTIFYFORMAT:
        return 1; // NFR_ANSI
    case WM_MOUSEACTIVATE:
        return 1; // MA_ACTIVATE
    }
    return 0;
}

// ---- State ----

extern "C" BOOL WINAPI IsWindow(HWND hwnd) {
    {
        std::lock_guard<std::mutex> g(UserLock());
        if (FindWindowLocked(hwnd))
            return TRUE;
    }
    remote::MachineWindow other;
    return qxserver::IsClient() && !remote::Delivering() && remote::FindMachineWindow(hwnd, &other);
}

namespace {
template <class F> auto WithWindow(HWND hwnd, F f, decltype(f(nullptr)) fail) {
    std::lock_guard<std::mutex> g(UserLock());
    Window* w = FindWindowLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return fail;
    }
    return f(w);
}
} // namespace

extern "C" BOOL WINAPI IsWindowVisible(HWND hwnd) {
    return WithWindow(
        hwnd,
        [](Window* w) -> BOOL {
            for (; w; w = FindWindowLocked(w->parent))
                if (!(w->style & WS_VISIBLE))
                    return FALSE;
            return TRUE;
        },
        FALSE);
}

extern "C" BOOL WINAPI IsWindowEnabled(HWND hwnd) {
    return WithWindow(
        hwnd, [](Window* w) -> BOOL { return !(w->style & WS_DISABLED); }, FALSE);
}

extern "C" BOOL WINAPI IsIconic(HWND hwnd) {
    return WithWindow(
        hwnd, [](Window* w) -> BOOL { return (w->style & WS_MINIMIZE) != 0; }, FALSE);
}

extern "C" BOOL WINAPI IsZoomed(HWND hwnd) {
    return WithWindow(
        hwnd, [](Window* w) -> BOOL { return (w->style & WS_MAXIMIZE) != 0; }, FALSE);
}

extern "C" BOOL WINAPI IsChild(HWND parent, HWND hwnd) {
    std::lock_guard<std::mutex> g(UserLock());
    for (Window* w = FindWindowLocked(hwnd); w && (w->style & WS_CHILD);
         w = FindWindowLocked(w->parent))
        if (w->parent == parent)
            return TRUE;
    return FALSE;
}

extern "C" BOOL WINAPI EnableWindow(HWND hwnd, BOOL enable) {
    const ChangeNote note;
    bool wasDisabled = false;
    bool change = false;
    bool dropFocus = false;
    {
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasDisabled = w->style & WS_DISABLED;
        change = wasDisabled == static_cast<bool>(enable);
        if (change) {
            if (enable)
                w->style &= ~WS_DISABLED;
            else
                w->style |= WS_DISABLED;
        }
        dropFocus = !enable && State().focus && (State().focus == hwnd || [&] {
            for (Window* f = FindWindowLocked(State().focus); f; f = FindWindowLocked(f->parent))
                if (f->parent == hwnd)
                    return true;
            return false;
        }());
    }
    if (dropFocus)
        SetFocus(nullptr);
    if (change)
        Send(hwnd, WM_ENABLE, enable, 0);
    return wasDisabled;
}

namespace {
// Another program's window of a served machine, top-level or child, as it last told the server.
bool OtherProgramsWindow(HWND hwnd, remote::MachineWindow* m) {
    return hwnd && qxserver::IsClient() && !remote::Delivering() && !remote::IsLocalWindow(hwnd) &&
           remote::FindMachineWindow(hwnd, m);
}

std::vector<HWND> Handles(const std::vector<remote::MachineWindow>& list) {
    std::vector<HWND> out;
    for (const remote::MachineWindow& m : list)
        out.push_back(m.hwnd);
    return out;
}

// GetWindow's answer among the siblings `sib` of `hwnd` (one of them).
HWND Sibling(const std::vector<HWND>& sib, HWND hwnd, UINT cmd) {
    const auto it = std::find(sib.begin(), sib.end(), hwnd);
    switch (cmd) {
    case GW_HWNDFIRST:
        return sib.front();
    case GW_HWNDLAST:
        return sib.back();
    case GW_HWNDNEXT:
        return it + 1 != sib.end() ? *(it + 1) : nullptr;
    case GW_HWNDPREV:
        return it != sib.begin() ? *(it - 1) : nullptr;
    case GW_ENABLEDPOPUP:
        return nullptr;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

// GetWindow of another program's window: its children and siblings as the server keeps them
// (a top-level window's siblings are the other programs' top-level windows).
HWND OtherProgramsRelative(const remote::MachineWindow& m, UINT cmd) {
    if (cmd == GW_OWNER)
        return (m.style & WS_CHILD) ? nullptr : m.owner;
    if (cmd == GW_CHILD) {
        const std::vector<remote::MachineWindow> kids = remote::MachineChildren(m.hwnd);
        return kids.empty() ? nullptr : kids.front().hwnd;
    }
    const std::vector<HWND> sib =
        Handles(m.parent ? remote::MachineChildren(m.parent) : remote::OtherWindows());
    if (std::find(sib.begin(), sib.end(), m.hwnd) == sib.end())
        return nullptr; // gone meanwhile
    return Sibling(sib, m.hwnd, cmd);
}
} // namespace

extern "C" HWND WINAPI GetParent(HWND hwnd) {
    remote::MachineWindow other;
    if (OtherProgramsWindow(hwnd, &other))
        return (other.style & WS_CHILD) ? other.parent : other.owner;
    return WithWindow(
        hwnd, [](Window* w) { return (w->style & WS_CHILD) ? w->parent : w->owner; },
        static_cast<HWND>(nullptr));
}

extern "C" HWND WINAPI SetParent(HWND child, HWND newParent) {
    std::lock_guard<std::mutex> g(UserLock());
    Window* w = FindWindowLocked(child);
    if (!w || (newParent && !FindWindowLocked(newParent))) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    HWND old = w->parent;
    RemoveFromParentLocked(w);
    w->parent = newParent;
    SiblingsLocked(w)->push_back(child);
    return old ? old : GetDesktopWindow();
}

extern "C" HWND WINAPI GetDesktopWindow(void) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10010));
}

extern "C" HWND WINAPI GetWindow(HWND hwnd, UINT cmd) {
    remote::MachineWindow other;
    if (OtherProgramsWindow(hwnd, &other))
        return OtherProgramsRelative(other, cmd);
    std::lock_guard<std::mutex> g(UserLock());
    Window* w = FindWindowLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (cmd == GW_OWNER)
        return (w->style & WS_CHILD) ? nullptr : w->owner;
    if (cmd == GW_CHILD)
        return w->children.empty() ? nullptr : w->children.front();
    return Sibling(*SiblingsLocked(w), hwnd, cmd);
}

extern "C" HWND WINAPI GetTopWindow(HWND hwnd) {
    if (!hwnd) {
        std::lock_guard<std::mutex> g(UserLock());
        return State().tops.empty() ? nullptr : State().tops.front();
    }
    return GetWindow(hwnd, GW_CHILD);
}

extern "C" HWND WINAPI GetAncestor(HWND hwnd, UINT flags) {
    std::lock_guard<std::mutex> g(UserLock());
    Window* w = FindWindowLocked(hwnd);
    if (!w)
        return nullptr;
    if (flags == GA_PARENT)
        return (w->style & WS_CHILD) ? w->parent : GetDesktopWindow();
    while ((w->style & WS_CHILD) && FindWindowLocked(w->parent))
        w = FindWindowLocked(w->parent);
    if (flags == GA_ROOTOWNER)
        while (FindWindowLocked(w->owner))
            w = FindWindowLocked(w->owner);
    return w->hwnd;
}

extern "C" HWND WINAPI GetLastActivePopup(HWND hwnd) {
    return hwnd;
}

extern "C" int WINAPI GetWindowTextA(HWND hwnd, LPSTR buf, int cch) {
    if (!buf || cch <= 0)
        return 0;
    buf[0] = 0;
    remote::MachineWindow other;
    if (!remote::IsLocalWindow(hwnd) && remote::FindMachineWindow(hwnd, &other)) {
        // Another program's window: the caption it keeps, as Windows reads it without a message.
        const size_t n = std::min(other.text.size(), static_cast<size_t>(cch - 1));
        std::memcpy(buf, other.text.data(), n);
        buf[n] = 0;
        return static_cast<int>(n);
    }
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<int>(
        Send(hwnd, WM_GETTEXT, static_cast<WPARAM>(cch), reinterpret_cast<LPARAM>(buf)));
}

extern "C" int WINAPI GetWindowTextLengthA(HWND hwnd) {
    remote::MachineWindow other;
    if (!remote::IsLocalWindow(hwnd) && remote::FindMachineWindow(hwnd, &other))
        return static_cast<int>(other.text.size());
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<int>(Send(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

extern "C" BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text) {
    const ChangeNote note;
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return Send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0;
}

namespace {

// Under the lock: reads (and with `set`, replaces) a slot of a window's extra bytes.
template <class T> bool ExtraSlotLocked(Window* w, int index, T* old, const T* set) {
    if (index < 0 || static_cast<size_t>(index) + sizeof(T) > w->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return false;
    }
    memcpy(old, w->extra.data() + index, sizeof(T));
    if (set)
        memcpy(w->extra.data() + index, set, sizeof(T));
    return true;
}

// Under the lock: a window field as GetWindowLongPtr gives it, replaced when `set` is given.
bool WindowFieldLocked(Window* w, int index, LONG_PTR* old, const LONG_PTR* set) {
    auto field = [&](auto& f) {
        using F = std::remove_reference_t<decltype(f)>;
        if constexpr (std::is_pointer_v<F>) {
            *old = reinterpret_cast<LONG_PTR>(f);
            if (set)
                f = reinterpret_cast<F>(*set);
        } else {
            *old = static_cast<LONG_PTR>(f);
            if (set)
                f = static_cast<F>(*set);
        }
        return true;
    };
    switch (index) {
    case GWLP_WNDPROC:
        return field(w->proc);
    case GWLP_HINSTANCE:
        return field(w->instance);
    case GWLP_ID:
        return field(w->id);
    case GWLP_USERDATA:
        return field(w->userData);
    case GWLP_HWNDPARENT:
        if (set)
            return field(w->owner);
        *old = reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
        return true;
    case GWL_STYLE:
    case GWL_EXSTYLE: {
        DWORD& f = index == GWL_STYLE ? w->style : w->exStyle;
        *old = static_cast<LONG>(f); // styles read back sign-extended, as 32-bit values
        if (set)
            f = static_cast<DWORD>(*set);
        return true;
    }
    }
    SetLastError(ERROR_INVALID_INDEX);
    return false;
}

template <class T> T WindowLong(HWND hwnd, int index, const T* set) {
    std::lock_guard<std::mutex> g(UserLock());
    Window* w = FindWindowLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (index >= 0) {
        T old = 0;
        return ExtraSlotLocked(w, index, &old, set) ? old : 0;
    }
    LONG_PTR old = 0;
    LONG_PTR value = set ? static_cast<LONG_PTR>(*set) : 0;
    return WindowFieldLocked(w, index, &old, set ? &value : nullptr) ? static_cast<T>(old) : 0;
}

} // namespace

extern "C" LONG_PTR WINAPI GetWindowLongPtrA(HWND hwnd, int index) {
    return WindowLong<LONG_PTR>(hwnd, index, nullptr);
}

extern "C" LONG_PTR WINAPI SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    return WindowLong<LONG_PTR>(hwnd, index, &value);
}

// The 32-bit forms read 32-bit slots of the extra bytes.
extern "C" LONG WINAPI GetWindowLongA(HWND hwnd, int index) {
    return WindowLong<LONG>(hwnd, index, nullptr);
}

extern "C" LONG WINAPI SetWindowLongA(HWND hwnd, int index, LONG value) {
    return WindowLong<LONG>(hwnd, index, &value);
}

extern "C" WORD WINAPI GetWindowWord(HWND hwnd, int index) {
    return static_cast<WORD>(GetWindowLongA(hwnd, index));
}

extern "C" DWORD WINAPI GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
    remote::MachineWindow other;
    if (!remote::IsLocalWindow(hwnd) && remote::FindMachineWindow(hwnd, &other)) {
        if (processId)
            *processId = other.pid;
        return other.thread;
    }
    DWORD t = WindowThread(hwnd);
    if (processId && t)
        *processId = GetCurrentProcessId();
    return t;
}

extern "C" BOOL WINAPI SetPropA(HWND hwnd, LPCSTR name, HANDLE data) {
    if (!name)
        return FALSE;
    std::string key =
        IsAtomName(name) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(name)) : Lower(name);
    return WithWindow(
        hwnd,
        [&](Window* w) -> BOOL {
            w->props[key] = data;
            return TRUE;
        },
        FALSE);
}

extern "C" HANDLE WINAPI GetPropA(HWND hwnd, LPCSTR name) {
    if (!name)
        return nullptr;
    std::string key =
        IsAtomName(name) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(name)) : Lower(name);
    return WithWindow(
        hwnd,
        [&](Window* w) -> HANDLE {
            auto it = w->props.find(key);
            return it == w->props.end() ? nullptr : it->second;
        },
        static_cast<HANDLE>(nullptr));
}

extern "C" HANDLE WINAPI RemovePropA(HWND hwnd, LPCSTR name) {
    if (!name)
        return nullptr;
    std::string key =
        IsAtomName(name) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(name)) : Lower(name);
    return WithWindow(
        hwnd,
        [&](Window* w) -> HANDLE {
            auto it = w->props.find(key);
            if (it == w->props.end())
                return nullptr;
            HANDLE h = it->second;
            w->props.erase(it);
            return h;
        },
        static_cast<HANDLE>(nullptr));
}

extern "C" BOOL WINAPI SetWindowContextHelpId(HWND hwnd, DWORD id) {
    return WithWindow(
        hwnd,
        [&](Window* w) -> BOOL {
            w->helpId = id;
            return TRUE;
        },
        FALSE);
}

extern "C" DWORD WINAPI GetWindowContextHelpId(HWND hwnd) {
    return WithWindow(
        hwnd, [](Window* w) { return w->helpId; }, DWORD(0));
}

// ---- Enumeration and search ----

extern "C" BOOL WINAPI EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
    if (!proc)
        return FALSE;
    for (HWND h : TopLevelWindows())
        if (IsWindow(h) && !proc(h, lParam))
            return FALSE;
    // Then the other programs' windows of a served machine.
    if (qxserver::IsClient() && !remote::Delivering())
        for (const remote::MachineWindow& m : remote::OtherWindows())
            if (!proc(m.hwnd, lParam))
                return FALSE;
    return TRUE;
}

namespace {
bool EnumChildrenDeep(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
    for (HWND c : ChildWindows(parent)) {
        if (!IsWindow(c))
            continue;
        if (!proc(c, lParam) || !EnumChildrenDeep(c, proc, lParam))
            return false;
    }
    return true;
}

// The children of another program's window, each before its own children, as the server keeps
// them.
bool EnumOtherProgramsChildren(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
    for (const remote::MachineWindow& m : remote::MachineChildren(parent))
        if (!proc(m.hwnd, lParam) || !EnumOtherProgramsChildren(m.hwnd, proc, lParam))
            return false;
    return true;
}

// Whether a parent is another program's window (FindWindowExA, EnumChildWindows).
bool OtherProgramsParent(HWND parent) {
    return parent && qxserver::IsClient() && !remote::Delivering() &&
           !remote::IsLocalWindow(parent);
}
} // namespace

extern "C" BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
    if (!proc)
        return FALSE;
    if (!parent)
        return EnumWindows(proc, lParam);
    if (OtherProgramsParent(parent))
        return EnumOtherProgramsChildren(parent, proc, lParam);
    return EnumChildrenDeep(parent, proc, lParam);
}

extern "C" BOOL WINAPI EnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM lParam) {
    if (!proc)
        return FALSE;
    bool any = false;
    for (HWND h : TopLevelWindows()) {
        if (WindowThread(h) != threadId)
            continue;
        any = true;
        if (!proc(h, lParam))
            return FALSE;
    }
    return any;
}

namespace {
// The first window of another program's after `after` (from the first when `past`) with the
// class name and caption asked for.
HWND FindAmongOtherPrograms(const std::vector<remote::MachineWindow>& list, bool past, HWND after,
                            LPCSTR className, LPCSTR title) {
    for (const remote::MachineWindow& m : list) {
        if (!past) {
            past = m.hwnd == after;
            continue;
        }
        if (className && (IsAtomName(className) || Lower(m.className.c_str()) != Lower(className)))
            continue;
        if (title && m.text != title)
            continue;
        return m.hwnd;
    }
    return nullptr;
}
} // namespace

extern "C" HWND WINAPI FindWindowExA(HWND parent, HWND after, LPCSTR className, LPCSTR title) {
    if (OtherProgramsParent(parent)) {
        if (HWND found = FindAmongOtherPrograms(remote::MachineChildren(parent), !after, after,
                                                className, title))
            return found;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::vector<HWND> list = parent ? ChildWindows(parent) : TopLevelWindows();
    auto it = list.begin();
    const bool afterHere = !after || std::find(list.begin(), list.end(), after) != list.end();
    if (after && afterHere)
        it = std::find(list.begin(), list.end(), after) + 1;
    const bool served = !parent && qxserver::IsClient() && !remote::Delivering();
    if (!afterHere && !served)
        return nullptr;
    if (afterHere) {
        std::lock_guard<std::mutex> g(UserLock());
        for (; it != list.end(); ++it) {
            Window* w = FindWindowLocked(*it);
            if (!w || w->destroying)
                continue;
            if (className) {
                bool same = IsAtomName(className)
                                ? w->cls->atom == LOWORD(reinterpret_cast<uintptr_t>(className))
                                : w->cls->key == Lower(className);
                if (!same)
                    continue;
            }
            if (title && w->text != title)
                continue;
            return w->hwnd;
        }
    }
    // Then the top-level windows of the machine's other programs, by class name and caption.
    if (served)
        if (HWND found =
                FindAmongOtherPrograms(remote::OtherWindows(), afterHere, after, className, title))
            return found;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

extern "C" HWND WINAPI FindWindowA(LPCSTR className, LPCSTR title) {
    return FindWindowExA(nullptr, nullptr, className, title);
}

// ---- Showing, focus and activation ----

extern "C" BOOL WINAPI ShowWindow(HWND hwnd, int cmd) {
    const ChangeNote note;
    bool wasVisible = false;
    bool top = false;
    bool wasIconic = false, nowIconic = false;
    {
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasVisible = w->style & WS_VISIBLE;
        wasIconic = (w->style & WS_MINIMIZE) != 0;
        top = IsTopLevel(w);
        switch (cmd) {
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
        case SW_SHOWMINNOACTIVE:
        case SW_FORCEMINIMIZE:
            w->style = (w->style | WS_MINIMIZE) & ~WS_MAXIMIZE;
            break;
        case SW_SHOWMAXIMIZED:
            w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
            break;
        case SW_RESTORE:
        case SW_SHOWNORMAL:
        case SW_SHOWDEFAULT:
            w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
            break;
        }
        nowIconic = (w->style & WS_MINIMIZE) != 0;
    }
    // Minimising and restoring tell the window its new size state, as Windows does.
    if (wasIconic != nowIconic) {
        RECT rc{};
        GetClientRect(hwnd, &rc);
        Send(hwnd, WM_SIZE, nowIconic ? SIZE_MINIMIZED : SIZE_RESTORED,
             MAKELPARAM(rc.right, rc.bottom));
        if (!IsWindow(hwnd))
            return wasVisible;
    }
    const bool show = cmd != SW_HIDE;
    if (show != wasVisible) {
        Send(hwnd, WM_SHOWWINDOW, show, 0);
        UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, flags | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
    }
    const bool activate = cmd != SW_HIDE && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE &&
                          cmd != SW_SHOWMINNOACTIVE && cmd != SW_MINIMIZE;
    if (top && activate && IsWindow(hwnd))
        SetActiveWindow(hwnd);
    if (!show && IsWindow(hwnd) && GetActiveWindow() == hwnd) {
        std::lock_guard<std::mutex> g(UserLock());
        State().active = nullptr;
    }
    return wasVisible;
}

extern "C" BOOL WINAPI OpenIcon(HWND hwnd) {
    return ShowWindow(hwnd, SW_RESTORE), IsWindow(hwnd);
}
extern "C" BOOL WINAPI CloseWindow(HWND hwnd) {
    return ShowWindow(hwnd, SW_MINIMIZE), IsWindow(hwnd);
}
extern "C" BOOL WINAPI FlashWindow(HWND hwnd, BOOL) {
    return IsWindow(hwnd);
}

void qxhost::SendHelpRequest(HWND hwnd) {
    HELPINFO hi{};
    hi.cbSize = sizeof hi;
    hi.iContextType = HELPINFO_WINDOW;
    hi.iCtrlId = GetDlgCtrlID(hwnd);
    hi.hItemHandle = hwnd;
    hi.dwContextId = GetWindowContextHelpId(hwnd);
    GetCursorPos(&hi.MousePos);
    SendMessageA(hwnd, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
}

HWND qxhost::KeyboardTargetLocked() {
    HWND h = State().focus ? State().focus : State().active;
    return h && FindWindowLocked(h) ? h : nullptr;
}

extern "C" HWND WINAPI GetFocus(void) {
    std::lock_guard<std::mutex> g(UserLock());
    return State().focus;
}

extern "C" HWND WINAPI SetFocus(HWND hwnd) {
    const ChangeNote note;
    HWND old;
    {
        std::lock_guard<std::mutex> g(UserLock());
        if (hwnd && !FindWindowLocked(hwnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        old = State().focus;
        if (old == hwnd)
            return old;
        State().focus = hwnd;
    }
    if (old && IsWindow(old))
        Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (hwnd && IsWindow(hwnd))
        Send(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

extern "C" HWND WINAPI GetActiveWindow(void) {
    std::lock_guard<std::mutex> g(UserLock());
    return State().active;
}

extern "C" HWND WINAPI SetActiveWindow(HWND hwnd) {
    HWND old;
    {
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        old = State().active;
        if (old == hwnd)
            return old;
        State().active = hwnd;
    }
    if (old && IsWindow(old)) {
        Send(old, WM_NCACTIVATE, FALSE, 0);
        Send(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
    }
    Send(hwnd, WM_NCACTIVATE, TRUE, 0);
    Send(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
    return old;
}

extern "C" HWND WINAPI GetForegroundWindow(void) {
    return GetActiveWindow();
}

extern "C" BOOL WINAPI SetForegroundWindow(HWND hwnd) {
    if (!IsWindow(hwnd))
        return FALSE;
    SetActiveWindow(hwnd);
    return TRUE;
}

extern "C" BOOL WINAPI BringWindowToTop(HWND hwnd) {
    return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

extern "C" HWND WINAPI GetCapture(void) {
    std::lock_guard<std::mutex> g(UserLock());
    return State().capture;
}

extern "C" HWND WINAPI SetCapture(HWND hwnd) {
    std::lock_guard<std::mutex> g(UserLock());
    HWND old = State().capture;
    State().capture = hwnd;
    return old;
}

extern "C" BOOL WINAPI ReleaseCapture(void) {
    std::lock_guard<std::mutex> g(UserLock());
    State().capture = nullptr;
    return TRUE;
}

// ---- Positions ----

extern "C" BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect) {
    if (!rect)
        return FALSE;
    return WithWindow(
        hwnd,
        [&](Window* w) -> BOOL {
            POINT o{0, 0};
            if (Window* p = FindWindowLocked(w->parent))
                o = ClientOriginLocked(p);
            *rect = RECT{w->rect.left + o.x, w->rect.top + o.y, w->rect.right + o.x,
                         w->rect.bottom + o.y};
            return TRUE;
        },
        FALSE);
}

extern "C" BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect) {
    if (!rect)
        return FALSE;
    return WithWindow(
        hwnd,
        [&](Window* w) -> BOOL {
            LONG cx = w->rect.right - w->rect.left - w->frame.left - w->frame.right;
            LONG cy = w->rect.bottom - w->rect.top - w->frame.top - w->frame.bottom;
            *rect = RECT{0, 0, std::max<LONG>(cx, 0), std::max<LONG>(cy, 0)};
            return TRUE;
        },
        FALSE);
}

extern "C" BOOL WINAPI SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy,
                                    UINT flags) {
    const ChangeNote note;
    WINDOWPOS pos{hwnd, after, x, y, cx, cy, flags};
    {
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (flags & SWP_NOMOVE) {
            pos.x = w->rect.left;
            pos.y = w->rect.top;
        }
        if (flags & SWP_NOSIZE) {
            pos.cx = w->rect.right - w->rect.left;
            pos.cy = w->rect.bottom - w->rect.top;
        }
    }
    if (!(flags & SWP_NOSENDCHANGING))
        SendWindowPosChange(hwnd, &pos);
    {
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        if (!w)
            return FALSE;
        RECT old = w->rect;
        w->rect = RECT{pos.x, pos.y, pos.x + std::max(pos.cx, 0), pos.y + std::max(pos.cy, 0)};
        if (old.left == w->rect.left && old.top == w->rect.top)
            pos.flags |= SWP_NOMOVE;
        if (old.right - old.left == w->rect.right - w->rect.left &&
            old.bottom - old.top == w->rect.bottom - w->rect.top)
            pos.flags |= SWP_NOSIZE;
        if (pos.flags & SWP_SHOWWINDOW)
            w->style |= WS_VISIBLE;
        if (pos.flags & SWP_HIDEWINDOW)
            w->style &= ~WS_VISIBLE;
        if (pos.flags & SWP_FRAMECHANGED)
            w->frame = FrameInsets(w->style, w->exStyle, !(w->style & WS_CHILD) && w->menu);
        if (!(pos.flags & SWP_NOZORDER)) {
            std::vector<HWND>& sib = *SiblingsLocked(w);
            sib.erase(std::remove(sib.begin(), sib.end(), hwnd), sib.end());
            if (after == HWND_BOTTOM)
                sib.push_back(hwnd);
            else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST ||
                     !after)
                sib.insert(sib.begin(), hwnd);
            else {
                auto it = std::find(sib.begin(), sib.end(), after);
                sib.insert(it == sib.end() ? sib.begin() : it + 1, hwnd);
            }
            if (after == HWND_TOPMOST)
                w->exStyle |= WS_EX_TOPMOST;
            if (after == HWND_NOTOPMOST)
                w->exStyle &= ~WS_EX_TOPMOST;
        }
        if ((pos.flags & SWP_SHOWWINDOW) && !(pos.flags & SWP_NOREDRAW)) {
            w->invalid = true;
            w->erase = true;
        }
    }
    Send(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    if (pos.flags & SWP_SHOWWINDOW)
        WakeThreadQueue(WindowThread(hwnd));
    return TRUE;
}

extern "C" BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint) {
    return SetWindowPos(hwnd, nullptr, x, y, cx, cy,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

extern "C" BOOL WINAPI GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* wp) {
    if (!wp)
        return FALSE;
    return WithWindow(
        hwnd,
        [&](Window* w) -> BOOL {
            wp->length = sizeof(WINDOWPLACEMENT);
            wp->flags = 0;
            wp->showCmd = !(w->style & WS_VISIBLE)   ? SW_HIDE
                          : (w->style & WS_MINIMIZE) ? SW_SHOWMINIMIZED
                          : (w->style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED
                                                     : SW_SHOWNORMAL;
            wp->ptMinPosition = POINT{-1, -1};
            wp->ptMaxPosition = POINT{-1, -1};
            wp->rcNormalPosition = w->rect;
            return TRUE;
        },
        FALSE);
}

extern "C" BOOL WINAPI SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* wp) {
    if (!wp)
        return FALSE;
    const RECT& r = wp->rcNormalPosition;
    if (!SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                      SWP_NOZORDER | SWP_NOACTIVATE))
        return FALSE;
    ShowWindow(hwnd, static_cast<int>(wp->showCmd));
    return TRUE;
}

extern "C" BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT p) {
    if (!p)
        return FALSE;
    return WithWindow(
        hwnd,
        [&](Window* w) -> BOOL {
            POINT o = ClientOriginLocked(w);
            p->x += o.x;
            p->y += o.y;
            return TRUE;
        },
        FALSE);
}

extern "C" BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT p) {
    if (!p)
        return FALSE;
    return WithWindow(
        hwnd,
        [&](Window* w) -> BOOL {
            POINT o = ClientOriginLocked(w);
            p->x -= o.x;
            p->y -= o.y;
            return TRUE;
        },
        FALSE);
}

extern "C" int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
    std::lock_guard<std::mutex> g(UserLock());
    POINT a{0, 0};
    POINT b{0, 0};
    if (from && from != GetDesktopWindow()) {
        Window* w = FindWindowLocked(from);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        a = ClientOriginLocked(w);
    }
    if (to && to != GetDesktopWindow()) {
        Window* w = FindWindowLocked(to);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        b = ClientOriginLocked(w);
    }
    LONG dx = a.x - b.x;
    LONG dy = a.y - b.y;
    for (UINT i = 0; points && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    SetLastError(ERROR_SUCCESS);
    return MAKELONG(LOWORD(dx), LOWORD(dy));
}

namespace {
HWND ChildAtLocked(Window* w, POINT screen, bool deep) {
    for (HWND c : w->children) {
        Window* cw = FindWindowLocked(c);
        if (!cw || !(cw->style & WS_VISIBLE))
            continue;
        POINT o = ClientOriginLocked(w);
        RECT r{cw->rect.left + o.x, cw->rect.top + o.y, cw->rect.right + o.x,
               cw->rect.bottom + o.y};
        if (screen.x >= r.left && screen.x < r.right && screen.y >= r.top && screen.y < r.bottom)
            return deep ? (ChildAtLocked(cw, screen, true) ? ChildAtLocked(cw, screen, true) : c)
                        : c;
    }
    return nullptr;
}
} // namespace

extern "C" HWND WINAPI WindowFromPoint(POINT p) {
    std::lock_guard<std::mutex> g(UserLock());
    for (HWND t : State().tops) {
        Window* w = FindWindowLocked(t);
        if (!w || !(w->style & WS_VISIBLE))
            continue;
        if (p.x >= w->rect.left && p.x < w->rect.right && p.y >= w->rect.top &&
            p.y < w->rect.bottom) {
            HWND c = ChildAtLocked(w, p, true);
            return c ? c : t;
        }
    }
    return nullptr;
}

extern "C" HWND WINAPI ChildWindowFromPoint(HWND parent, POINT p) {
    std::lock_guard<std::mutex> g(UserLock());
    Window* w = FindWindowLocked(parent);
    if (!w)
        return nullptr;
    POINT o = ClientOriginLocked(w);
    POINT screen{p.x + o.x, p.y + o.y};
    HWND c = ChildAtLocked(w, screen, false);
    return c ? c : parent;
}

extern "C" BOOL WINAPI AdjustWindowRectEx(LPRECT r, DWORD style, BOOL menu, DWORD exStyle) {
    if (!r)
        return FALSE;
    RECT f = FrameInsets(style, exStyle, menu);
    r->left -= f.left;
    r->top -= f.top;
    r->right += f.right;
    r->bottom += f.bottom;
    return TRUE;
}

extern "C" BOOL WINAPI AdjustWindowRect(LPRECT r, DWORD style, BOOL menu) {
    return AdjustWindowRectEx(r, style, menu, 0);
}

// ---- The update state; the drawing is gdi32's ----

extern "C" BOOL WINAPI InvalidateRect(HWND hwnd, const RECT*, BOOL erase) {
    const ChangeNote note;
    if (!hwnd)
        return TRUE; // the whole desktop: nothing of ours to repaint
    DWORD thread = 0;
    {
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        w->invalid = true;
        w->erase = w->erase || erase;
        thread = w->threadId;
    }
    WakeThreadQueue(thread);
    return TRUE;
}

extern "C" BOOL WINAPI ValidateRect(HWND hwnd, const RECT*) {
    return WithWindow(
        hwnd,
        [](Window* w) -> BOOL {
            w->invalid = w->erase = false;
            return TRUE;
        },
        FALSE);
}

extern "C" BOOL WINAPI GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
    BOOL invalid = WithWindow(
        hwnd, [](Window* w) -> BOOL { return w->invalid; }, FALSE);
    if (rect) {
        if (invalid)
            GetClientRect(hwnd, rect);
        else
            *rect = RECT{0, 0, 0, 0};
    }
    return invalid;
}

extern "C" BOOL WINAPI RedrawWindow(HWND hwnd, const RECT* rect, HANDLE, UINT flags) {
    if (flags & RDW_INVALIDATE)
        InvalidateRect(hwnd, rect, (flags & RDW_ERASE) != 0);
    if (flags & RDW_VALIDATE)
        ValidateRect(hwnd, rect);
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW))
        UpdateWindow(hwnd);
    return TRUE;
}

extern "C" BOOL WINAPI UpdateWindow(HWND hwnd) {
    bool invalid = WithWindow(
        hwnd, [](Window* w) { return w->invalid; }, false);
    if (!IsWindow(hwnd))
        return FALSE;
    if (invalid)
        Send(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

extern "C" HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
    if (!ps)
        return nullptr;
    memset(ps, 0, sizeof *ps);
    bool erase = false;
    {
        std::lock_guard<std::mutex> g(UserLock());
        Window* w = FindWindowLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        erase = w->erase;
        w->invalid = w->erase = false;
    }
    GetClientRect(hwnd, &ps->rcPaint);
    ps->hdc = GdiOpenWindowDC(hwnd, true);
    if (erase)
        ps->fErase = Send(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(ps->hdc), 0) == 0;
    return ps->hdc;
}

extern "C" BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT* ps) {
    const ChangeNote note;
    if (ps && ps->hdc)
        GdiCloseWindowDC(ps->hdc);
    return TRUE;
}

extern "C" HDC WINAPI GetDC(HWND hwnd) {
    if (hwnd && !IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return GdiOpenWindowDC(hwnd, false);
}

extern "C" HDC WINAPI GetWindowDC(HWND hwnd) {
    return GetDC(hwnd);
}

extern "C" int WINAPI ReleaseDC(HWND, HDC hdc) {
    const ChangeNote note;
    return hdc && GdiCloseWindowDC(hdc) ? 1 : 0;
}
