// The machine's desktop: what a person would see and do. Programs only call user32 and shell32;
// the desktop answers what needs a person (message boxes, popup menus, timers it refuses),
// records what was shown (message boxes with their text and icon, menus as shown with their
// item states), acts from outside on the machine clock (click a control, choose a command,
// send a power event) and renders any window as text. The answers and records live on the
// window system's side (win32/user32/answers.h, included here), so that user32 needs nothing
// from this room.
//
// Script steps are queued by tests (or by a run's script) before the program reaches them. In
// the deterministic mode a message box with no answer queued is a failure that names the box.
#pragma once
#include <windows.h>

#include "win32/user32/answers.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qxhost {

// ---- Acting from outside (run on the scheduler's timer thread at machine time now+afterNs;
// each sends to the windows like a person's input would, waiting for the program to answer) ----

// Clicks the control with `id` in `dialog` (a button: BM_CLICK); a control of a page the dialog
// shows (a property sheet's) counts as the dialog's.
void DesktopClickControl(HWND dialog, int id, uint64_t afterNs = 0);
// Sends WM_POWERBROADCAST(event, data) to every top-level window.
void DesktopPowerEvent(WPARAM event, LPARAM data = 0, uint64_t afterNs = 0);
// Runs `action` on the timer thread at now+afterNs (a step of a script). Its timer is let go
// once it has run.
void DesktopAt(uint64_t afterNs, std::function<void()> action);
// The actions the desktop keeps: those still waiting for their time, the one running and the
// last one that ran (so a long run keeps this flat).
size_t DesktopKeptActions();
// Drops the actions still waiting for their time (one running finishes): what a test queued
// does not act in the test after it (tests).
void DesktopDropWaitingActions();
// The keyboard: types `text` (each character by its key of the layout, with Shift where it takes
// it; one no key gives arrives as its WM_CHAR alone), or presses and lets go key `vk` (VK_TAB,
// VK_F1, ...). The keys go to the thread of the window that has the focus and, as the program
// reads them, to the window that has the focus then (its message loop translates them).
void DesktopType(const std::string& text, uint64_t afterNs = 0);
void DesktopPressKey(BYTE vk, uint64_t afterNs = 0);
// Clicks into control `id` of `dialog`: it takes the focus, the caret after its text.
void DesktopFocusControl(HWND dialog, int id, uint64_t afterNs = 0);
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
//   focus "DIALOG TITLE" N [after DURATION]              (the person clicks into control N)
//   type "TEXT" [after DURATION]                           (typed into the focused control)
//   key tab|enter|escape|back|delete|left|right|home|end|f1|N [after DURATION]
//   wait DURATION                                         (the script waits on the clock)
// All steps are checked first: a bad line queues nothing and answers false with
// "line N: what" in `error`.
bool DesktopRunScript(const std::string& text, std::string* error);

// ---- Rendering ----

// One window and its children as text: class, id, rectangle, state, text, and what the
// control's describer adds (items, check state). Indented two spaces per level.
std::string DesktopWindowText(HWND hwnd);
// The whole desktop: tray icons with tips, then every top-level window.
std::string DesktopText();
// Writes DesktopText() to desktop.txt in the machine folder (what `qxmachine show` prints), and
// the same desktop as pictures into the folder DESKTOP_KEPT beside it (what `show --png` writes
// when no program runs to draw them): DesktopSaveShownPng's, its lines in DESKTOP_KEPT_LIST
// there. False when either cannot be written; no pictures are kept then.
constexpr const char* DESKTOP_KEPT = "desktop";
constexpr const char* DESKTOP_KEPT_LIST = "pictures.txt";
bool DesktopSave();

} // namespace qxhost
