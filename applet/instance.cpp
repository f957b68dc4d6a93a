/*
 * Keeps the applet's module handle, falling back to the program's until one is set.
 */
#include "instance.h"

namespace {

HINSTANCE g_Instance = nullptr;

} // namespace

HINSTANCE AppletInstance() {
    return g_Instance != nullptr ? g_Instance : GetModuleHandleA(nullptr);
}

void SetAppletInstance(HINSTANCE instance) {
    g_Instance = instance;
}
