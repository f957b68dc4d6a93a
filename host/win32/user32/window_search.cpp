// Enumeration and search of windows: this process's in z-order or creation order, then the
// other programs' windows of a served machine.
#include "user.h"

#include "window_state.h"

#include <algorithm>

using namespace qxhost;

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
