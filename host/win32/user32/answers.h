// The window system's side of the desktop: what the person at it answers (message boxes, popup
// menus, timers it refuses) and what was shown to them (message boxes, menus as shown), kept
// here so that user32 and the controls reach it without the desktop above them. The desktop
// (desktop/desktop.h) adds acting from outside, scripts and the text rendering of windows.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qxsched {
class Event;
}

namespace qxhost {

// ---- Answers ----

// The next message box is answered with `button` (IDOK, IDYES, ...) after `afterNs` of machine
// time, during which the box's modal loop keeps dispatching (timers fire inside it).
void DesktopAnswerMessageBox(int button, uint64_t afterNs = 0);
// The next popup menu chooses the item with command `id` (0: dismissed), after `afterNs`.
void DesktopChooseMenuItem(UINT id, uint64_t afterNs = 0);
// From now on SetTimer fails (ERROR_NO_SYSTEM_RESOURCES) while `refuse(hwnd, id, elapseMs)`
// answers true; an empty function accepts every timer again.
void DesktopSetTimerRule(std::function<bool(HWND, UINT_PTR, UINT)> refuse);
// What happens to a message box nobody answered: the default prints the box to stderr and
// aborts in the deterministic mode (a failed test that names it) and answers IDCANCEL live.
// A handler returns the button to answer; 0 leaves the box up for the person
// (DesktopAnswerOpenBox).
void DesktopSetUnansweredBox(
    std::function<int(const std::string& caption, const std::string& text, UINT type)> handler);

// ---- Records ----

struct MessageBoxRecord {
    HWND owner = nullptr;
    std::string caption;
    std::string text;
    UINT type = 0;
    std::string icon;      // "warning", "question", "error", "information", ""
    int answer = 0;        // 0 while the box is up
    bool answered = false; // false: nobody answered (see DesktopSetUnansweredBox)
    HWND window = nullptr; // the box's window while it is up, then null
};
std::vector<MessageBoxRecord> DesktopMessageBoxes();

struct MenuRecord {
    HWND owner = nullptr;
    std::vector<std::string> lines; // as DesktopMenuText renders it
    UINT chosen = 0;                // the command chosen, 0 when dismissed
};
std::vector<MenuRecord> DesktopMenus();

// Every ExitWindowsEx call: its flags and whether the system took it (a restart or shutdown
// the machine records, and does not perform).
struct ExitWindowsRecord {
    UINT flags = 0;
    bool accepted = false;
};
std::vector<ExitWindowsRecord> DesktopExitRequests();
void DesktopRecordExitRequest(const ExitWindowsRecord& record);

// Every MessageBeep: its sound type (0xFFFFFFFF the simple beep).
std::vector<UINT> DesktopBeeps();
void DesktopRecordBeep(UINT type);

// Forgets records, answers and rules (tests).
void DesktopReset();

// ---- Rendering ----

// A menu as text, one line per item, indented per level: "Open\t(101)", "[x] Verbose (102,
// grayed)", "(o) Radio", "----", "Tools >" with its items below.
std::vector<std::string> DesktopMenuText(HMENU menu);
// Controls add their state to the text rendering: `describe(hwnd)` returns words such as
// "checked" or "items: a|b|c" for windows of the class (case-insensitive).
void DesktopSetDescriber(const std::string& className, std::function<std::string(HWND)> describe);
// The menu lines of DesktopMenuText, each indented by `depth` levels (the desktop's window text).
void DesktopMenuLines(HMENU menu, int depth, std::vector<std::string>* out);
// The describer of a window class (case-insensitive); empty when it has none.
std::function<std::string(HWND)> DesktopDescriberOf(const std::string& className);

// ---- The live desktop: a person at the machine (the live view) ----

// Runs `f` on the thread that owns `hwnd`, as a message sent to the window would run there (a
// window's state and its controls are its thread's to touch), and waits for it at most
// `timeoutNs` on the machine clock. False when the window is gone or the thread did not get to
// it in time: `f` may still run later, so it must own what it uses. On the owner thread it runs
// at once. A `timeoutNs` of 0 does not wait (for work that opens a loop of its own there, a
// menu): true once it is queued.
bool DesktopOnWindowThread(HWND hwnd, std::function<void()> f, uint64_t timeoutNs);

// Queues `f` for the thread that owns `hwnd`, as a message another thread sends it, and returns
// without running it, even on that thread (for callers that must not run window code where
// they are). False when the window is gone.
bool QueueOnWindowThread(HWND hwnd, std::function<void()> f);

// Waits for `done` on the machine clock, handling meanwhile the messages other threads (and,
// through them, other processes) send to this thread's windows, as a thread waiting for its own
// send's answer does on Windows. False when `timeoutNs` passed first (UINT64_MAX: for ever).
bool WaitAnsweringSends(qxsched::Event& done, uint64_t timeoutNs = UINT64_MAX);

// A count that moves whenever something a person sees may have changed: a window made,
// destroyed, moved, shown, enabled, retitled, invalidated or painted, a tray icon, a message
// box or a popup menu. The live view waits on it instead of looking again and again.
void DesktopNoteChange();
uint64_t DesktopChangeCount();
// Waits, blocking its thread for real, until the count differs from `seen` or `timeoutMs` of
// real time passed; answers the count. For a thread outside the machine (the live view's).
uint64_t DesktopWaitForChange(uint64_t seen, unsigned timeoutMs);

// Popup menus with no choice queued: dismissed at once (scripts and tests), or, once this is
// on, left open for the person while the menu's loop keeps dispatching.
void DesktopSetMenusWaitForPerson(bool wait);
bool DesktopMenusWaitForPerson();
struct OpenMenu {
    uint64_t serial = 0;
    HWND owner = nullptr;
    HMENU menu = nullptr;
    POINT at{}; // where the program asked for it, in screen coordinates
};
std::vector<OpenMenu> DesktopOpenMenus();
// The person chooses item `id` of the open menu (0: dismisses it). False when no such menu is
// open.
bool DesktopAnswerOpenMenu(uint64_t serial, UINT id);
// For the menu's loop: it opens (answers its serial), is answered, and closes.
uint64_t DesktopOpenMenuBegin(HWND owner, HMENU menu, POINT at);
bool DesktopOpenMenuAnswered(uint64_t serial, UINT* id);
void DesktopOpenMenuEnd(uint64_t serial);

// A message box whose unanswered-box handler answered 0 stays up for the person: this clicks
// its button `button` (IDOK, ...). False when `box` is no such box.
bool DesktopAnswerOpenBox(HWND box, int button);

// ---- For the window system ----
bool DesktopAllowsTimer(HWND hwnd, UINT_PTR id, UINT elapseMs);
UINT DesktopRegisterWindowMessage(const char* name);
// The answer a message box gets: takes the next queued one. False: none queued.
bool DesktopTakeBoxAnswer(int* button, uint64_t* afterNs);
bool DesktopTakeMenuChoice(UINT* id, uint64_t* afterNs);
int DesktopUnansweredBox(const std::string& caption, const std::string& text, UINT type);
// A box is recorded when it shows (its index), and its answer when it closes.
size_t DesktopRecordMessageBox(const MessageBoxRecord& record);
void DesktopCloseMessageBox(size_t index, int answer);
void DesktopRecordMenu(const MenuRecord& record);

} // namespace qxhost
