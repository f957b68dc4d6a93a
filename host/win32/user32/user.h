// Host-internal interface of the window system (user32 on the scheduler), for the controls,
// the dialog manager, menus, message boxes and the desktop.
//
// Locking: one plain mutex guards every window, class, queue and menu. It is never held while a
// window procedure runs or while a thread waits, so a procedure may call back into any user32
// function, and a SendMessage to another thread's window waits with the lock released.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qxhost {

struct DialogState; // dialog.cpp

struct WindowClass {
    std::string name; // as registered
    std::string key;  // lower case, for lookups
    ATOM atom = 0;
    WNDCLASSEXA info{};   // lpszClassName/lpszMenuName point into the strings below
    std::string menuName; // "" when given by number (kept in info.lpszMenuName)
    bool global = false;  // CS_GLOBALCLASS or a system class: found from any instance
    int windows = 0;      // live windows of the class
};

struct Window {
    HWND hwnd = nullptr;
    std::shared_ptr<WindowClass> cls;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::string text;
    RECT rect{};  // window rectangle: relative to the parent's client area, or screen for tops
    RECT frame{}; // non-client insets: left, top, right, bottom thickness
    HWND parent = nullptr;
    HWND owner = nullptr;
    std::vector<HWND> children; // z-order: first created on top, as the dialog manager needs
    UINT_PTR id = 0;            // child id (GWL_ID)
    HMENU menu = nullptr;       // a top-level window's menu bar
    LONG_PTR userData = 0;
    std::vector<BYTE> extra; // cbWndExtra bytes
    DWORD threadId = 0;
    std::map<std::string, HANDLE> props;
    DWORD helpId = 0;
    HICON iconBig = nullptr;
    HICON iconSmall = nullptr;
    HFONT font = nullptr;
    bool invalid = false; // needs WM_PAINT
    bool erase = false;
    bool destroying = false;
    std::shared_ptr<DialogState> dialog; // set for dialog windows
};

// The lock over all window-system state.
std::mutex& UserLock();

// Under UserLock: the window behind a handle, or null.
Window* FindWindowLocked(HWND hwnd);
// The window behind a handle, or null with ERROR_INVALID_WINDOW_HANDLE set (takes the lock).
std::shared_ptr<Window> GetWindowObject(HWND hwnd);

// Registers a class every module finds (the controls: "Button", "Edit", "Static", "ListBox",
// "ComboBox", "msctls_progress32", ...). Registering a system class again replaces it.
ATOM RegisterSystemClass(const WNDCLASSEXA& wc);
// Called once, on the first use of the window system: the controls register their classes
// here. The window core gives an empty default; the controls' library provides the real one.
void RegisterControlClasses();

// Calls a window procedure (no lock held).
LRESULT CallWindowProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Top-level windows in z-order (topmost first), and the children of a window (creation order).
std::vector<HWND> TopLevelWindows();
std::vector<HWND> ChildWindows(HWND parent);

// The thread whose queue a window's messages go to.
DWORD WindowThread(HWND hwnd);

// Runs the calling thread's message loop until `done()` holds after a dispatched message, or
// WM_QUIT arrives (re-posted for the next loop out, answer false). `dialog`, when set, sees
// messages first through IsDialogMessageA. A modal loop of the dialog manager, message
// boxes and menus.
bool RunModalLoop(HWND dialog, const std::function<bool()>& done);
// Runs the calling thread's message loop for `ns` of machine time (at least a millisecond when
// nonzero); false when WM_QUIT ended it (re-posted).
bool RunMessagesFor(uint64_t ns);

// Keyboard input as the person's keyboard gives it: the message goes to the thread of the
// window that has the focus (else the active window) and, when read, to the window that has the
// focus then. False when no window takes keyboard input.
bool PostKeyboardInput(UINT msg, WPARAM wParam, LPARAM lParam);
// WM_HELP about `hwnd` (HELPINFO_WINDOW with its id, handle and context id) sent to it, as F1
// on it asks; the default window procedure passes it up to whoever answers.
void SendHelpRequest(HWND hwnd);
// Under UserLock: the window keyboard input goes to (the focus, else the active window), or null.
HWND KeyboardTargetLocked();

// Dialog units to pixels with the base units of the 8-point dialog font (6 x 13 pixels).
inline int DialogXToPixels(int du) {
    return du * 6 / 4;
}
inline int DialogYToPixels(int du) {
    return du * 13 / 8;
}

// Creates a dialog from a template in its binary form (DLGTEMPLATE or DLGTEMPLATEEX) of at
// most `size` bytes: modeless when `modal` is false. Null when the template is malformed (with
// ERROR_INVALID_PARAMETER) or a control cannot be created. `removeStyle` is taken off the
// template's own style before the dialog is made (a property sheet's pages).
HWND CreateDialogFromTemplate(HINSTANCE instance, const void* tmpl, size_t size, HWND owner,
                              DLGPROC proc, LPARAM param, bool modal, DWORD removeStyle = 0);
// Runs a modal dialog created by CreateDialogFromTemplate to its end; its result.
INT_PTR RunModalDialog(HWND dialog);

// Resources until the resource module exists: a module's dialog, menu and icon templates by
// name or number. Null when the module has none.
using ResourceFinder =
    std::function<const void*(HINSTANCE, LPCSTR name, LPCSTR type, size_t* size)>;
void SetResourceFinder(ResourceFinder finder);
const void* FindModuleResource(HINSTANCE instance, LPCSTR name, LPCSTR type, size_t* size);

// Icons: a HICON from 32-bit pixels (0xAARRGGBB, rows top down), and what one holds.
struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    std::string name; // what the desktop calls it ("" unless given)
};
HICON CreateIconFromPixels(int width, int height, const uint32_t* pixels, const std::string& name);
bool GetIconImage(HICON icon, IconImage* out);

// Menus as the desktop shows them.
struct MenuItemView {
    std::string text; // "" for a separator
    UINT id = 0;
    UINT type = 0;  // MFT_ flags
    UINT state = 0; // MFS_ flags
    HMENU subMenu = nullptr;
};
std::vector<MenuItemView> MenuItems(HMENU menu);

// Turns a non-client frame from styles into insets (the metrics of the classic look).
RECT FrameInsets(DWORD style, DWORD exStyle, bool menu);

} // namespace qxhost

// Between the parts of the window system.
namespace qxhost {
// Registers the dialog class "#32770" (dialog.cpp), on the first use of the window system.
void RegisterDialogClass();
// The first use of the window system: the dialog class and the controls' classes.
void EnsureUserInit();
// A window is being destroyed: its posted messages and timers go (message.cpp, timer.cpp).
void ForgetWindowMessages(HWND hwnd);
void ForgetWindowTimers(HWND hwnd);
// Wakes the thread that owns a window's queue (a window became invalid, a timer changed).
void WakeThreadQueue(DWORD threadId);
// The calling thread's earliest due timer (UINT64_MAX: none), and taking one that is due:
// fills a WM_TIMER message. (timer.cpp)
uint64_t NextTimerDueNs(DWORD threadId);
bool TakeDueTimer(DWORD threadId, HWND filter, MSG* msg);
// Under UserLock: a window of the thread that needs painting (matching the filter), or null.
HWND FindInvalidWindowLocked(DWORD threadId, HWND filter);
// The dialog manager gives a control the focus (tabbing into it, a dialog's first control): an
// edit's text is selected whole (dialog.cpp).
void DialogSetFocus(HWND control);
// The dialog procedure call and its result rules (dialog.cpp).
LRESULT DialogWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
} // namespace qxhost

namespace qxhost {
// A timer the window system arms for itself (a desktop answer after a delay): the desktop's
// refusal rule does not apply to it.
UINT_PTR SetSystemTimer(HWND hwnd, UINT_PTR id, UINT elapseMs);
} // namespace qxhost

namespace qxhost::remote {
// RegisterWindowMessageA of a process whose machine is served: the server's table
// (message_remote.cpp).
UINT RegisterWindowMessage(LPCSTR name);
} // namespace qxhost::remote
