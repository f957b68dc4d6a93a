// The applet's flags between the calls of an entry: see applet_state.h.
#include "applet_state.h"

namespace {

// Plain process-wide variables behind getters and setters, which start out with no owner window,
// both flags off and command 0.
HWND g_Parent = nullptr;
bool g_NoRights = false;
bool g_RestartNeeded = false;
DWORD g_Command = 0;
DWORD g_Argument = 0;

constexpr DWORD COMMAND_MASK = 0xFF00;
constexpr DWORD ARGUMENT_MASK = 0x00FF;

} // namespace

HWND AppletParentWindow() {
    return g_Parent;
}
void SetAppletParentWindow(HWND window) {
    g_Parent = window;
}
bool AppletNoRights() {
    return g_NoRights;
}
void SetAppletNoRights(bool noRights) {
    g_NoRights = noRights;
}
bool AppletRestartNeeded() {
    return g_RestartNeeded;
}
void SetAppletRestartNeeded(bool needed) {
    g_RestartNeeded = needed;
}
DWORD AppletCommand() {
    return g_Command;
}
DWORD AppletArgument() {
    return g_Argument;
}
void SetAppletCommandWord(DWORD word) {
    // Word 0x0305 becomes command 0x0300 and argument 5; bits above the low 16 are dropped.
    g_Command = word & COMMAND_MASK;
    g_Argument = word & ARGUMENT_MASK;
}
