// Pictures of the Client Manager's resource module for people to look at: each dialog as the
// Client Manager shows it (lists and combo boxes with sample rows and choices, captioned as
// samples, the list columns with their titles), each menu once per submenu with that submenu
// open and its placeholders filled as the Client Manager fills them, and the tray icon with its
// tip.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace qxdemo {

// The dialogs of the module, in the order they are shown.
std::vector<UINT> ResourceDialogs();

// Fills a dialog of `module` created from template `id` as the Client Manager fills it, with
// sample rows: list columns titled from the module's strings, a few rows of the kind the list
// holds, a choice made in each combo box. True when sample contents went in.
bool FillAsShown(HMODULE module, UINT id, HWND dlg);

// The lines (DesktopMenuText) of menu `id` as the Client Manager shows it: the status window's
// menu bar (`bar` true) or the tray's popup, the $...$ items filled. Empty for another id.
std::vector<std::string> ResourceMenuText(HMODULE module, UINT id, bool* bar);

// Creates every dialog, menu and the tray icon of `module` and writes them into `dir` as
// dialog_ID.png, menu_ID_N.png (the Nth submenu open) and tray_icon.png; `written` gets each
// path, `notDrawn` (when given) each dialog of no size, which has no picture. False with the
// reason when the folder or a file cannot be written (what was written stays).
bool WriteResourcePictures(HMODULE module, const std::string& dir,
                           std::vector<std::string>* written, std::string* error,
                           std::vector<std::string>* notDrawn = nullptr);

} // namespace qxdemo
