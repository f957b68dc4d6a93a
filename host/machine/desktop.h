// The machine's desktop: what a person would see and do. Programs only call user32 and shell32;
// the desktop answers what needs a person (message boxes, popup menus, timers it refuses),
// records what was shown (message boxes with their text and icon, menus as shown with their
// item states), acts from outside on the machine clock (click a control, choose a command,
// send a power event) and renders any window as text.
//
// Script steps are queued by tests (or by a run's script) before the program reaches them. In
// the deterministic mode a message box with no answer queued is a failure that names the box.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
// A handler returns the button to answer.
void DesktopSetUnansweredBox(
    std::function<int(const std::string& caption, const std::string& text, UINT type)> handler);

// ---- Acting from outside (run on the scheduler's timer thread at machine time now+afterNs;
// each sends to the windows like a person's input would, waiting for the program to answer) ----

// Clicks the control with `id` in `dialog` (a button: BM_CLICK), or the dialog's button that
// has the text `text` when id is 0.
void DesktopClickControl(HWND dialog, int id, uint64_t afterNs = 0);
// Sends WM_POWERBROADCAST(event, data) to every top-level window.
void DesktopPowerEvent(WPARAM event, LPARAM data = 0, uint64_t afterNs = 0);
// Runs `action` on the timer thread at now+afterNs (a step of a script).
void DesktopAt(uint64_t afterNs, std::function<void()> action);
// Asks for help on a control (as F1 would): WM_HELP with HELPINFO to the control's window.
void DesktopHelpOn(HWND control);

// Answers the next file dialog (forwarded to the shell's file-dialog answers).
void DesktopAnswerFileDialog(bool ok, const std::string& path = std::string());
// Runs the calling thread's message loop for `ns` of machine time, as a program waiting for
// its person would; false when WM_QUIT ended it (re-posted for the program's own loop).
bool DesktopRunFor(uint64_t ns);

// A script: one step per line, '#' starts a comment. DURATION is a number with "ms" or "s".
//   messagebox ok|cancel|yes|no|abort|retry|ignore|N [after DURATION]
//   menu N|dismiss [after DURATION]
//   filedialog cancel | filedialog ok PATH
//   click "DIALOG TITLE" N [after DURATION]
//   power suspend|resume|querysuspend|resumeautomatic|batterylow|powerstatus|N [after DURATION]
//   timers refuse|accept
//   choose "DIALOG TITLE" N ITEM|cancel [after DURATION]   (pick an item of a combo or list)
//   tray N left|right|double [after DURATION]             (the person clicks tray icon N)
//   wait DURATION                                         (the script waits on the clock)
// All steps are checked first: a bad line queues nothing and answers false with
// "line N: what" in `error`.
bool DesktopRunScript(const std::string& text, std::string* error);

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

// Forgets records, answers and rules (tests).
void DesktopReset();

// ---- Rendering ----

// A menu as text, one line per item, indented per level: "Open\t(101)", "[x] Verbose (102,
// grayed)", "(o) Radio", "----", "Tools >" with its items below.
std::vector<std::string> DesktopMenuText(HMENU menu);
// One window and its children as text: class, id, rectangle, state, text, and what the
// control's describer adds (items, check state). Indented two spaces per level.
std::string DesktopWindowText(HWND hwnd);
// The whole desktop: tray icons with tips, then every top-level window.
std::string DesktopText();
// Controls add their state to the text rendering: `describe(hwnd)` returns words such as
// "checked" or "items: a|b|c" for windows of the class (case-insensitive).
void DesktopSetDescriber(const std::string& className, std::function<std::string(HWND)> describe);
// Writes DesktopText() to desktop.txt in the machine folder (what `qxmachine show` prints).
bool DesktopSave();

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
