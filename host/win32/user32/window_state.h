// What the window sources share: the window system's state (every window, the top-level
// order, the classes, focus, activation and capture) and the small helpers over it. Internal to
// user32's window files; everything else goes through user.h.
#pragma once
#include "user.h"

#include "answers.h"
#include "window_remote.h"

#include "server/client.h"

#include <cctype>
#include <memory>
#include <string>
#include <vector>

namespace qxhost {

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

// The one state, under UserLock.
UserState& State();

inline std::string Lower(const char* s) {
    std::string out;
    for (; s && *s; ++s)
        out.push_back(static_cast<char>(tolower(static_cast<unsigned char>(*s))));
    return out;
}

inline bool IsAtomName(LPCSTR name) {
    return IS_INTRESOURCE(name);
}

// Under the lock: the class a module instance sees by that name or atom: its own first, then
// the global ones.
std::shared_ptr<WindowClass> FindClassLocked(LPCSTR name, HINSTANCE instance);

// Under the lock: takes a window out of its parent's children (or the top-level list).
void RemoveFromParentLocked(Window* w);
// Under the lock: the list a window is one of: its parent's children or the top-level windows.
std::vector<HWND>* SiblingsLocked(Window* w);

inline bool IsTopLevel(const Window* w) {
    return !(w->style & WS_CHILD) || !w->parent;
}

inline LRESULT Send(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    return SendMessageA(h, m, wp, lp);
}

// Under the lock: `f` on the window behind a handle, or `fail` with ERROR_INVALID_WINDOW_HANDLE.
template <class F> auto WithWindow(HWND hwnd, F f, decltype(f(nullptr)) fail) {
    std::lock_guard<std::mutex> g(UserLock());
    Window* w = FindWindowLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return fail;
    }
    return f(w);
}

} // namespace qxhost
