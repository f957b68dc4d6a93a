// Windows: creation and destruction with the messages Windows sends, text, styles, extra
// bytes and properties, parent, owner and children, visibility and enable state.
#include "user.h"

#include "window_state.h"

#include "win32/gdi32/gdi_surface.h"
#include "sched/sched.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace qxhost {

// The one instance of the window system's state. Its contents are read and changed under UserLock.
UserState& State() {
    static UserState* s = new UserState; // outlives threads still blocked at exit
    return *s;
}

// Takes the window out of the list that holds it: its parent's children, or the top-level list
// when the parent is null or unknown. It finds the list through w->parent, so it must run before
// that field changes.
void RemoveFromParentLocked(Window* w) {
    std::vector<HWND>* list = &State().tops;
    if (Window* p = FindWindowLocked(w->parent))
        list = &p->children;
    list->erase(std::remove(list->begin(), list->end(), w->hwnd), list->end());
}

// The list a window belongs to, chosen by the same rule as in RemoveFromParentLocked. The pointer
// is good only while the lock is held.
std::vector<HWND>* SiblingsLocked(Window* w) {
    if (Window* p = FindWindowLocked(w->parent))
        return &p->children;
    return &State().tops;
}

// Never deleted, for the same reason as the state it guards: a thread may still use it during
// exit.
std::mutex& UserLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// The pointer is good only while the lock stays held, since another thread may remove the window
// as soon as it is released.
Window* FindWindowLocked(HWND hwnd) {
    auto it = State().windows.find(hwnd);
    return it == State().windows.end() ? nullptr : it->second.get();
}

// The shared pointer keeps the object alive after the window leaves the table, but its fields
// still have to be accessed under the lock.
std::shared_ptr<Window> GetWindowObject(HWND hwnd) {
    std::lock_guard<std::mutex> g(UserLock());
    auto it = State().windows.find(hwnd);
    if (it == State().windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return it->second;
}

std::vector<HWND> TopLevelWindows() {
    std::lock_guard<std::mutex> g(UserLock());
    return State().tops;
}

// Returns a copy, so a caller can send messages while going through it even if a procedure creates
// or destroys children. An unknown parent gives an empty list.
std::vector<HWND> ChildWindows(HWND parent) {
    std::lock_guard<std::mutex> g(UserLock());
    Window* w = FindWindowLocked(parent);
    return w ? w->children : std::vector<HWND>();
}

// 0 means that no such window exists in this process's table.
DWORD WindowThread(HWND hwnd) {
    std::lock_guard<std::mutex> g(UserLock());
    Window* w = FindWindowLocked(hwnd);
    return w ? w->threadId : 0;
}

// The procedure is read under the lock and called after its release: it may call back into user32,
// and the mutex is not recursive. A window that no longer exists answers 0 without a call.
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

namespace {

// Puts a created window's handle in the maps; the caller sends the creation messages.
std::shared_ptr<Window> InsertWindow(std::shared_ptr<WindowClass> cls, DWORD exStyle, DWORD style,
                                     HWND parent, HWND owner, HINSTANCE instance) {
    // In a served machine a handle names one window of the whole machine: this process makes
    // its handles in the block the server gave it.
    const uintptr_t base = qxserver::IsClient() ? remote::WindowHandleBase() : 0;
    std::lock_guard<std::mutex> g(UserLock());
    // A counter outside the block, as before the first window made there, restarts at base + 0x20.
    // A base of 0 leaves the numbering alone.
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
    // The size of the extra bytes is fixed here from the class, and they start as zeros.
    // ExtraSlotLocked checks each access against this size.
    w->extra.assign(static_cast<size_t>(cls->info.cbWndExtra), 0);
    // The creating thread owns the window: its messages go to that thread's queue, and
    // DestroyWindow refuses other threads.
    w->threadId = qxsched::CurrentThreadId();
    // Counts live windows of the class; RemoveWindowLocked takes this one off again, so the two
    // must stay paired.
    cls->windows++;
    State().windows[w->hwnd] = w;
    // A child goes to the end of its parent's list, while a top-level window goes to the front of
    // `tops` and so starts as the topmost.
    if (Window* p = FindWindowLocked(parent))
        p->children.push_back(w->hwnd); // siblings in creation order: the dialogs' tab order
    else
        State().tops.insert(State().tops.begin(), w->hwnd);
    return w;
}

// Takes the window out of every place that refers to it by handle. An unknown handle is ignored.
void RemoveWindowLocked(HWND hwnd) {
    auto it = State().windows.find(hwnd);
    if (it == State().windows.end())
        return;
    Window* w = it->second.get();
    RemoveFromParentLocked(w);
    w->cls->windows--;
    // Focus, activation and capture are dropped silently here; no messages are sent, since the
    // lock is held.
    if (State().focus == hwnd)
        State().focus = nullptr;
    if (State().active == hwnd)
        State().active = nullptr;
    if (State().capture == hwnd)
        State().capture = nullptr;
    // Must come last: the table entry may hold the final reference, and erasing it would leave `w`
    // dangling.
    State().windows.erase(it);
}

// Goes from the parent down, so a parent handling WM_DESTROY still finds its children in place.
void SendDestroy(HWND hwnd) {
    Send(hwnd, WM_DESTROY, 0, 0);
    for (HWND c : ChildWindows(hwnd))
        SendDestroy(c);
}

// Goes from the leaves up: children are out of the table before their parent gets WM_NCDESTROY,
// the last message sent to it here.
void SendNcDestroy(HWND hwnd) {
    for (HWND c : ChildWindows(hwnd))
        SendNcDestroy(c);
    Send(hwnd, WM_NCDESTROY, 0, 0);
    // Cleanup follows WM_NCDESTROY because the procedure may still post messages or set timers
    // while handling it. These calls are made before the lock is taken.
    ForgetWindowMessages(hwnd);
    ForgetWindowTimers(hwnd);
    ClearSurface(hwnd);
    std::lock_guard<std::mutex> g(UserLock());
    RemoveWindowLocked(hwnd);
}

// Flags the window and all its descendants in one pass under the lock. A procedure that calls
// DestroyWindow on one of them during the teardown is then refused, so no window is torn down
// twice.
void MarkDestroying(HWND hwnd) {
    std::lock_guard<std::mutex> g(UserLock());
    std::vector<HWND> stack{hwnd};
    while (!stack.empty()) {
        Window* w = FindWindowLocked(stack.back());
        stack.pop_back();
        if (!w)
            continue;
        w->destroying = true;
        // The children are queued as handles and looked up when their turn comes, which replaces
        // recursion with an explicit stack.
        stack.insert(stack.end(), w->children.begin(), w->children.end());
    }
}

void DestroyTree(HWND hwnd) {
    // Owned windows go first, as on Windows.
    std::vector<HWND> owned;
    {
        std::lock_guard<std::mutex> g(UserLock());
        // The handles are collected first and destroyed after the lock is released, because
        // DestroyWindow takes the lock itself and changes the table being walked.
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

// ---- Creation and destruction ----

extern "C" HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName,
                                       DWORD style, int x, int y, int cx, int cy, HWND parent,
                                       HMENU menu, HINSTANCE instance, LPVOID param) {
    const ChangeNote note;
    // Must come before the class lookup: the first use registers the dialog class and the
    // controls' classes, which would otherwise not be found.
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
        // HWND_MESSAGE is a marker, not a window in the table, so it is cleared before the check
        // below would reject it. The window is then handled as one without a parent.
        if (parent == HWND_MESSAGE)
            parent = nullptr;
        if (parent && !FindWindowLocked(parent)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // A child has to live in some window's client area, so WS_CHILD without a parent is
        // refused.
        if ((style & WS_CHILD) && !parent) {
            SetLastError(ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }
        if (!(style & WS_CHILD) && parent) {
            // A top-level window's "parent" is its owner: the owner's top-level window.
            Window* o = FindWindowLocked(parent);
            // Climbs out of child windows: when a button in a dialog is passed as the parent, the
            // dialog becomes the owner. Clearing `parent` afterwards puts the new window among the
            // top-level ones.
            while (o && (o->style & WS_CHILD) && FindWindowLocked(o->parent))
                o = FindWindowLocked(o->parent);
            owner = o ? o->hwnd : nullptr;
            parent = nullptr;
        }
    }
    // Overlapped windows get a caption and default placement.
    if (!(style & (WS_CHILD | WS_POPUP)))
        style |= WS_CAPTION | WS_CLIPSIBLINGS;
    // Visibility is held back until the end. The window stays hidden through WM_NCCREATE and
    // WM_CREATE, and ShowWindow makes it visible once the creation messages have succeeded.
    const DWORD visible = style & WS_VISIBLE;
    style &= ~WS_VISIBLE;
    // CW_USEDEFAULT in x decides for both coordinates and y is ignored; in the same way a default
    // cx also replaces cy.
    if (x == CW_USEDEFAULT) {
        x = 24;
        y = 24;
    }
    if (cx == CW_USEDEFAULT) {
        cx = 640;
        cy = 480;
    }
    // From here on the window is in the table and can be found by its handle, so a later failure
    // has to destroy it rather than just return.
    auto w = InsertWindow(cls, exStyle, style, parent, owner, instance);
    HWND hwnd = w->hwnd;
    {
        std::lock_guard<std::mutex> g(UserLock());
        // Negative sizes become 0: x = 10 with cx = -5 gives left and right both 10, never a
        // reversed rectangle.
        w->rect = RECT{x, y, x + std::max(cx, 0), y + std::max(cy, 0)};
        w->frame = FrameInsets(style, exStyle, !(style & WS_CHILD) && menu);
        // The `menu` argument has two meanings: for a child it is the control id, for other
        // windows the menu bar.
        if (style & WS_CHILD)
            w->id = reinterpret_cast<UINT_PTR>(menu);
        else
            w->menu = menu;
    }
    // The procedure sees the adjusted values: defaults filled in, WS_VISIBLE removed, and the
    // owner in hwndParent for a top-level window. `param` travels as lpCreateParams, and the same
    // structure serves both WM_NCCREATE and WM_CREATE.
    CREATESTRUCTA cs{param,     instance, menu, parent ? parent : owner,  cy,
                     cx,        y,        x,    static_cast<LONG>(style), windowName,
                     className, exStyle};
    // As on Windows, this message reaches a top-level window before WM_NCCREATE, so a procedure
    // must cope with it before it has set up its own data.
    if (!(style & WS_CHILD)) {
        MINMAXINFO mmi{};
        mmi.ptMaxSize = POINT{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        mmi.ptMaxTrackSize = mmi.ptMaxSize;
        Send(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    }
    // The two creation messages refuse in different ways: WM_NCCREATE by answering 0, WM_CREATE by
    // answering -1. After a refused WM_NCCREATE, WM_CREATE is not sent.
    bool ok = Send(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) != 0;
    if (ok) {
        RECT rc{};
        GetWindowRect(hwnd, &rc);
        Send(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&rc));
        ok = Send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) != -1;
    }
    if (!ok) {
        // The procedure may already have destroyed the window itself while refusing, so it is
        // destroyed here only if it still exists.
        if (IsWindow(hwnd))
            DestroyWindow(hwnd);
        return nullptr;
    }
    // A procedure can also destroy its window in WM_CREATE and still answer success; the caller
    // must then get null, not a dead handle.
    if (!IsWindow(hwnd))
        return nullptr;
    RECT client{};
    GetClientRect(hwnd, &client);
    // A client rectangle starts at (0, 0), so its right and bottom are the width and height
    // WM_SIZE carries.
    Send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
    POINT origin{};
    {
        std::lock_guard<std::mutex> g(UserLock());
        // WM_MOVE carries the corner of the client area, not of the window: a left edge of 24 with
        // a left inset of 4 gives 28. Reading `w` is valid even if the WM_SIZE handler destroyed
        // the window, because the shared pointer keeps the object.
        origin = POINT{w->rect.left + w->frame.left, w->rect.top + w->frame.top};
    }
    Send(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
    // A child announces its creation to its parent unless WS_EX_NOPARENTNOTIFY is set;
    // DestroyWindow does the same with WM_DESTROY.
    if ((style & WS_CHILD) && !(exStyle & WS_EX_NOPARENTNOTIFY))
        Send(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, LOWORD(w->id)),
             reinterpret_cast<LPARAM>(hwnd));
    // Each message sent above may have led to the window's destruction, hence another check before
    // showing it and again for the result.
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
        // The flag makes a nested call from a WM_DESTROY handler fail instead of starting a second
        // teardown.
        if (!w || w->destroying) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->threadId != qxsched::CurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // What the steps below need is copied now, because the messages they send run without the
        // lock and may change or remove the window.
        visible = w->style & WS_VISIBLE;
        notify = (w->style & WS_CHILD) && !(w->exStyle & WS_EX_NOPARENTNOTIFY);
        parent = w->parent;
        id = w->id;
    }
    // The window is hidden while it is still whole. The flags limit the call to visibility:
    // position, size, z-order and activation stay as they are.
    if (visible)
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    if (notify)
        Send(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, LOWORD(id)),
             reinterpret_cast<LPARAM>(hwnd));
    // Hiding or notifying the parent may have led a procedure to destroy this window already. The
    // caller's wish is then met, so the answer is TRUE.
    if (!IsWindow(hwnd))
        return TRUE;
    // The marks must be set before the first WM_DESTROY goes out, since handlers may try to
    // destroy windows of the same tree.
    MarkDestroying(hwnd);
    DestroyTree(hwnd);
    return TRUE;
}

// ---- State ----

extern "C" BOOL WINAPI IsWindow(HWND hwnd) {
    {
        // This process's table is asked first, and the block ends the lock before the machine-wide
        // lookup.
        std::lock_guard<std::mutex> g(UserLock());
        if (FindWindowLocked(hwnd))
            return TRUE;
    }
    remote::MachineWindow other;
    // In a served machine a handle may belong to another program, so the lookup goes beyond this
    // process, except while remote::Delivering() holds.
    return qxserver::IsClient() && !remote::Delivering() && remote::FindMachineWindow(hwnd, &other);
}

extern "C" BOOL WINAPI IsWindowVisible(HWND hwnd) {
    return WithWindow(
        hwnd,
        [](Window* w) -> BOOL {
            // Each ancestor must be visible too: a control with WS_VISIBLE in a hidden dialog
            // answers FALSE.
            for (; w; w = FindWindowLocked(w->parent))
                if (!(w->style & WS_VISIBLE))
                    return FALSE;
            return TRUE;
        },
        FALSE);
}

extern "C" BOOL WINAPI IsWindowEnabled(HWND hwnd) {
    // Looks at the window's own style only; a disabled parent does not make its children answer
    // FALSE.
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
    // Finds descendants at any depth, climbing only while the window is a child. Ownership does
    // not count, and a window is not its own child.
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
        // Equality means a change here because the two values have opposite senses: disabled
        // (true) with enable TRUE must change, while disabled with enable FALSE is already as
        // asked.
        change = wasDisabled == static_cast<bool>(enable);
        if (change) {
            if (enable)
                w->style &= ~WS_DISABLED;
            else
                w->style |= WS_DISABLED;
        }
        // Disabling a window must also take the focus from any descendant, so the lambda climbs
        // from the focus window looking for `hwnd` among its ancestors.
        dropFocus = !enable && State().focus && (State().focus == hwnd || [&] {
            for (Window* f = FindWindowLocked(State().focus); f; f = FindWindowLocked(f->parent))
                if (f->parent == hwnd)
                    return true;
            return false;
        }());
    }
    // Both steps wait until the lock is released because they send messages. The focus leaves
    // before the window hears WM_ENABLE, which is sent only when the state really changed.
    if (dropFocus)
        SetFocus(nullptr);
    if (change)
        Send(hwnd, WM_ENABLE, enable, 0);
    // The answer is the former state, nonzero when the window was disabled, and not a sign of
    // success.
    return wasDisabled;
}

namespace {
// Another program's window of a served machine, top-level or child, as it last told the server.
bool OtherProgramsWindow(HWND hwnd, remote::MachineWindow* m) {
    // The machine-wide lookup comes last, so it is made only for handles that are not this
    // process's own. `m` is meaningful only when the answer is true.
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
    // A child has no owner, so GW_OWNER answers null for it.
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
    // The order matters: removal finds the old list through w->parent, and SiblingsLocked finds
    // the new one after the field is replaced. A null new parent puts the window in the top-level
    // list. The WS_CHILD style is left alone, as on Windows.
    RemoveFromParentLocked(w);
    w->parent = newParent;
    SiblingsLocked(w)->push_back(child);
    // A window without a former parent answers the desktop, which keeps null free to mean failure.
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
    // Runs under the lock because the sibling list is passed by reference and must not change
    // during the search.
    return Sibling(*SiblingsLocked(w), hwnd, cmd);
}

extern "C" HWND WINAPI GetTopWindow(HWND hwnd) {
    // Null asks for the topmost top-level window of this process; otherwise the answer is the
    // first child.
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
    // The direct parent only. For a window that is not a child that is the desktop, not its owner.
    if (flags == GA_PARENT)
        return (w->style & WS_CHILD) ? w->parent : GetDesktopWindow();
    // Climbs to the top-level window, and GA_ROOTOWNER then goes on through the owners. For a
    // button in a dialog owned by a main window, GA_ROOT gives the dialog and GA_ROOTOWNER the
    // main window.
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
    // Leaves an empty string for the caller if the window turns out not to exist.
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
    // A window of this process is asked by message, so its procedure decides what its text is. No
    // lock is held during the call.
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
    // As for the text itself, the window's procedure gives the length, without the terminator.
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
    // `index` is a byte offset and the whole slot must fit. With 8 extra bytes a LONG fits at
    // offsets 0 to 4, but at 5 it would end at 9 and is refused. The negative test comes first
    // because the cast to size_t would turn -1 into a huge number.
    if (index < 0 || static_cast<size_t>(index) + sizeof(T) > w->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return false;
    }
    // memcpy is used because an offset need not be aligned for T. The old value is read before the
    // new one overwrites it.
    memcpy(old, w->extra.data() + index, sizeof(T));
    if (set)
        memcpy(w->extra.data() + index, set, sizeof(T));
    return true;
}

// Under the lock: a window field as GetWindowLongPtr gives it, replaced when `set` is given.
bool WindowFieldLocked(Window* w, int index, LONG_PTR* old, const LONG_PTR* set) {
    // Reads, and with `set` replaces, one field. Pointer fields need reinterpret_cast and integer
    // fields static_cast, so the choice is made at compile time from the field's type.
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
        // Writing replaces the owner only; moving a window to another parent is SetParent's work.
        // Reading gives the parent if there is one, otherwise the owner.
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

// Shared by the four Get and Set functions: a null `set` only reads. The result is the old value,
// and 0 may be either that value or a failure, which only the last error tells apart.
template <class T> T WindowLong(HWND hwnd, int index, const T* set) {
    std::lock_guard<std::mutex> g(UserLock());
    Window* w = FindWindowLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Indexes from 0 up are offsets into the extra bytes; negative ones name the fixed fields
    // (GWL_ and GWLP_).
    if (index >= 0) {
        T old = 0;
        return ExtraSlotLocked(w, index, &old, set) ? old : 0;
    }
    LONG_PTR old = 0;
    LONG_PTR value = set ? static_cast<LONG_PTR>(*set) : 0;
    // Fields are handled at pointer width and narrowed to T at the end, so the 32-bit form gives
    // just the low half of a 64-bit pointer.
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
    // For an unknown window the answer is 0 and *processId is left untouched.
    if (processId && t)
        *processId = GetCurrentProcessId();
    return t;
}

extern "C" BOOL WINAPI SetPropA(HWND hwnd, LPCSTR name, HANDLE data) {
    if (!name)
        return FALSE;
    // Atoms and strings share one map: atom 0xC001 becomes "#49153", and strings are lowered so
    // that lookups ignore case. GetPropA and RemovePropA must build the key in exactly this way.
    std::string key =
        IsAtomName(name) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(name)) : Lower(name);
    return WithWindow(
        hwnd,
        [&](Window* w) -> BOOL {
            // An existing value under the same name is overwritten. Only the handle is kept; what
            // it refers to remains the caller's to free.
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
            // find is used rather than operator[], which would add an empty property for each name
            // asked about.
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
            // The handle is read before the entry is erased and goes back to the caller, who can
            // then free what it refers to.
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
    // 0 is both the initial value and the answer for a window that is not found.
    return WithWindow(
        hwnd, [](Window* w) { return w->helpId; }, DWORD(0));
}
