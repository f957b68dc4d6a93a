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
