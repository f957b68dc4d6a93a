// Window classes: registration by name per module instance (and the system classes every
// module finds), class information and class fields.
#include "user.h"

#include "window_state.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace qxhost {

// Under the lock: the class a module instance sees by that name or atom: its own first, then
// the global ones.
std::shared_ptr<WindowClass> FindClassLocked(LPCSTR name, HINSTANCE instance) {
    // A null name is answered before it can be tested as an atom or read as text.
    if (!name)
        return nullptr;
    std::shared_ptr<WindowClass> global;
    const bool byAtom = IsAtomName(name);
    // Stored keys are lowercased by AddClass, so lowercasing here makes the search ignore case:
    // "MyList" and "MYLIST" both look for "mylist". An atom is a number in a pointer's place, so
    // it must not be read as a string.
    const std::string key = byAtom ? std::string() : Lower(name);
    for (auto& c : State().classes) {
        bool same = byAtom ? c->atom == LOWORD(reinterpret_cast<uintptr_t>(name)) : c->key == key;
        if (!same)
            continue;
        if (!c->global && c->info.hInstance == instance)
            return c;
        // Only remembered, not returned: a class of the module's own may still follow later in the
        // list, and it has to win.
        if (c->global && !global)
            global = c;
    }
    return global;
}

namespace {

// Builds one class record under the user lock, which the caller must not hold already. Returns the
// new atom, or 0 with the last error set.
ATOM AddClass(const WNDCLASSEXA& wc, bool system) {
    // A class must be registered under real text, so null, empty and atom names are refused.
    // Window extra bytes may be 0 to 4096 inclusive.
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
            // Erasing ends the life of both `it` and the reference `c`, so the loop has to stop
            // here.
            list.erase(it); // a system class registered again replaces the first one
            break;
        }
        // A name is taken if the same module has it, or if both the old and the new class are
        // global. A module may therefore register its own "Button" beside the system one, and
        // FindClassLocked then prefers it for that module.
        if (c->info.hInstance == wc.hInstance || (c->global && (wc.style & CS_GLOBALCLASS))) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    auto c = std::make_shared<WindowClass>();
    c->name = wc.lpszClassName;
    c->key = key;
    // Drawn under the lock, so two threads registering at once get different atoms.
    c->atom = State().nextAtom++;
    // This copies the caller's string pointers too. They are redirected to the record's own
    // strings below, so the caller may free its text after the call.
    c->info = wc;
    c->info.cbSize = sizeof(WNDCLASSEXA);
    if (wc.lpszMenuName && !IsAtomName(wc.lpszMenuName))
        c->menuName = wc.lpszMenuName;
    c->global = system || (wc.style & CS_GLOBALCLASS);
    // With no module here, only a null instance could match in UnregisterClassA, and that call
    // skips a global class for a null instance. System classes therefore stay registered.
    if (system)
        c->info.hInstance = nullptr;
    list.push_back(c);
    // The strings live in the class record.
    c->info.lpszClassName = c->name.c_str();
    if (!c->menuName.empty())
        c->info.lpszMenuName = c->menuName.c_str();
    return c->atom;
}

// Copies the fields but not the text: the class name and a menu name given as text still point
// into the record, and last only as long as it does.
void FillClassInfo(const WindowClass& c, WNDCLASSEXA* out) {
    *out = c.info;
    out->cbSize = sizeof(WNDCLASSEXA);
}

} // namespace

// Weak, so a definition elsewhere in the program takes its place at link time; without one, no
// control classes are added.
__attribute__((weak)) void RegisterControlClasses() {}

void EnsureUserInit() {
    static bool started = false; // the first caller runs it; registration re-enters here
    {
        std::lock_guard<std::mutex> g(UserLock());
        if (started)
            return;
        // Set before registering, because RegisterSystemClass calls EnsureUserInit again and would
        // otherwise recurse without end. The lock is let go first, since AddClass takes the same
        // mutex.
        started = true;
    }
    RegisterDialogClass();
    RegisterControlClasses();
}

ATOM RegisterSystemClass(const WNDCLASSEXA& wc) {
    // The built-in classes go in first, so a system class of the same name given here replaces the
    // built-in one and not the other way round.
    EnsureUserInit();
    return AddClass(wc, true);
}
} // namespace qxhost

using namespace qxhost;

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
    // The older structure has no size and no small icon, so these are filled in and both forms
    // share AddClass. The initializers are positional and must keep the field order of
    // WNDCLASSEXA.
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
        // A class still counted as having windows is kept, because those windows read their
        // procedure and fields from it.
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
    // The atom serves as the success value, so callers should test for nonzero and not compare
    // with TRUE.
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
    // One byte is kept for the terminator, which the result does not count: "#32770" with `cch` 4
    // gives "#32" and returns 3.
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
    // The record belongs to the class, so windows of one class get the same answers.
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
    // Each field has its own pointer type. `decltype(field)` is a reference here, so the reference
    // is stripped to get the type to cast to. The old value is saved before it is overwritten.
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
        // The style is a plain integer and not a pointer, so it can't go through `swap`.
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
    // Keeps the low 32 bits only, which is enough for the style, the sizes and the atom;
    // pointer-sized fields need GetClassLongPtrA.
    return static_cast<DWORD>(GetClassLongPtrA(hwnd, index));
}

extern "C" DWORD WINAPI SetClassLongA(HWND hwnd, int index, LONG value) {
    return static_cast<DWORD>(SetClassLongPtrA(hwnd, index, value));
}
