// The applet's windows as a script finds them on the desktop: the wizard's frame, its page that
// holds a control, and the profile dialog (the wizard has the dialog's caption).
#pragma once
#include <windows.h>

#include <prsht.h>

#include "res/resource.h"

namespace applettest {

inline HWND Wizard() {
    for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT))
        if (IsWindowVisible(w) && GetDlgItem(w, IDD_PROPSHEET_NEXT) != nullptr)
            return w;
    return nullptr;
}

inline HWND PageWith(int id) {
    HWND wizard = Wizard();
    for (HWND w = wizard != nullptr ? GetWindow(wizard, GW_CHILD) : nullptr; w != nullptr;
         w = GetWindow(w, GW_HWNDNEXT))
        if (IsWindowVisible(w) && GetDlgItem(w, id) != nullptr)
            return w;
    return nullptr;
}

inline HWND TheProfileDialog() {
    for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT))
        if (GetDlgItem(w, IDC_PROFILE_COMBO) != nullptr)
            return w;
    return nullptr;
}

} // namespace applettest
