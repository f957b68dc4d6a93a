// The window list across the processes of a served machine (window_remote.cpp).
//
// A process whose machine is served registers its top-level windows with the server: the server
// hands each process a block of window handles of its own, so a handle names one window in the
// whole machine, and keeps each window's class, caption, owner, styles and rectangle as the
// process last told it. The window functions that look beyond the process (IsWindow,
// FindWindowA, EnumWindows, GetWindowTextA, GetWindowThreadProcessId, ...) read that list for a
// handle the process does not hold; a message posted or sent to another process's window goes
// to the server, which hands it to the owning process's event thread, which delivers it into the
// window's thread queue as a message from another thread of its own process would be.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qxhost::remote {

// A window of the machine as the server keeps it.
struct MachineWindow {
    HWND hwnd = nullptr;
    DWORD pid = 0;
    DWORD thread = 0;
    HWND owner = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};
    std::string className;
    std::string text;
    // A child window's parent, id and place among its parent's children (0: first); a top-level
    // window has no parent.
    HWND parent = nullptr;
    DWORD id = 0;
    DWORD place = 0;
};

// How many handles a process's block holds.
constexpr uintptr_t WINDOW_BLOCK_SIZE = 0x100000;

// The first handle of this process's block: 0 when the process is not a client (or the server
// refused one). Asked of the server once per process.
uintptr_t WindowHandleBase();

// Tells the server what changed in this process's windows, top-level and child, since the last
// time (new, changed, destroyed). Called after every call that may change what a person sees.
void SyncWindows();

// Whether the handle is a window of this process.
bool IsLocalWindow(HWND hwnd);

// The machine's top-level windows of other processes, topmost first; one window of another
// process by handle, top-level or child (false when no other process holds it); and the
// children of another process's window, in their order (GetWindow's GW_CHILD first).
std::vector<MachineWindow> OtherWindows();
bool FindMachineWindow(HWND hwnd, MachineWindow* out);
std::vector<MachineWindow> MachineChildren(HWND parent);

// True on this process's event thread while it delivers what another process sent: the local
// functions it calls must not send the message on again.
bool Delivering();

// A message for a window of another process. Post: FALSE with ERROR_INVALID_WINDOW_HANDLE when
// no process holds it. Send: the owner's answer (0 when it could not be delivered).
// While a send waits, the sending thread handles what is sent to its own windows, as on
// Windows, so a send answered with a send back to the sender completes.
BOOL PostToMachine(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendToMachine(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// SendMessageTimeout's: FALSE with ERROR_TIMEOUT when the owner has not answered in `timeoutMs`
// (it still does what was sent; its answer is dropped), or with the error of a send that could
// not be delivered. A process on its own clock joined to a server on real time sends the plain
// way, and waits until the owner answers.
BOOL SendToMachineTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT timeoutMs,
                          LRESULT* result);
// HWND_BROADCAST of a registered message (0xC000 and on): the top-level windows of every other
// process of the machine; Send waits until each process has answered.
void BroadcastToMachine(UINT msg, WPARAM wParam, LPARAM lParam, bool send);

// What the owning process does when asked to show one of its windows (the desktop's rendering:
// what 0 = text, 1 = PNG picture, 2 = the picture since the version `have` the asker holds, as
// WindowPictureAnswer writes it) or to take a person's input for it (a desktop script). Set by
// the desktop; until then the answers are empty / refused.
using WindowRenderer = std::function<std::string(HWND hwnd, uint32_t what, uint64_t have)>;
constexpr uint32_t RENDER_TEXT = 0;
constexpr uint32_t RENDER_PNG = 1;
constexpr uint32_t RENDER_SINCE = 2;

// A window's picture as its owner tells a view that holds version `have` of it: the version
// it is now (the owner's count, from 1), and the part of it that changed since `have` (`part`:
// `rect` of the picture, its pixels as PNG), or the picture whole; `png` is empty when `have` is
// the version now.
struct WindowPicture {
    uint64_t version = 0;
    bool part = false;
    RECT rect{};
    std::string png;
};
std::string WindowPictureAnswer(const WindowPicture& picture);
bool ReadWindowPictureAnswer(const std::string& answer, WindowPicture* picture);
using ScriptRunner = std::function<bool(const std::string& script, std::string* error)>;
void SetWindowRenderer(WindowRenderer renderer);
void SetScriptRunner(ScriptRunner runner);

// Asks the owner of `hwnd` (any process of the machine) to render it; false when no process
// holds it or the owner could not.
bool RenderMachineWindow(HWND hwnd, uint32_t what, std::string* out);
// The same for the picture since version `have` (0: none held).
bool RenderMachineWindowSince(HWND hwnd, uint64_t have, WindowPicture* out);
// Runs a desktop script in the process that owns `hwnd` (the person's clicks and keys there).
bool RunScriptInOwner(HWND hwnd, const std::string& script, std::string* error);
// Keyboard or mouse input to the window's process: a keyboard message (WM_KEYDOWN, WM_KEYUP,
// WM_CHAR) goes to that process's keyboard; a mouse message is posted to the window.
bool InputToMachineWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// The machine's desktop changes. A process with windows tells the server each change of its
// own on real time (a thread of its own follows the window system's change count); a view
// tells what it changed itself. The server moves the machine's count for these and for every
// change of the window list and the tray.
void TellDesktopChange();
// Waits until the machine's count is not `seen`, at most `timeoutMs` (2000 at most), on a
// connection of its own; true with the count, false when the server cannot be asked.
bool WaitForMachineDesktop(uint64_t seen, unsigned timeoutMs, uint64_t* count);
// In the server: what a person sees of the machine may have changed (the tray's handlers).
void NoteMachineDesktopChange();

} // namespace qxhost::remote
