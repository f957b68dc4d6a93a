// The tray across the processes of a served machine (tray_remote.cpp): each process's icons
// are told to the server as Shell_NotifyIconA adds, changes and deletes them, and the server
// keeps them for the whole machine until the process deletes them or ends, so a desktop in
// another process (`qxmachine show`, a browser view) shows every program's icons and tips.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qxhost::remote {

struct MachineTrayIcon {
    DWORD pid = 0;
    HWND hwnd = nullptr;
    UINT id = 0;
    UINT callbackMessage = 0;
    std::string tip;
    std::string iconName; // what the desktop calls the icon ("" when unnamed)
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // 0xAARRGGBB, rows top down
};

// After a successful Shell_NotifyIconA of a client: the icon as it now stands (or its end).
void TellTray(DWORD action, HWND hwnd, UINT id);

// Every icon of the machine's tray, in the order they were added.
std::vector<MachineTrayIcon> MachineTray();

} // namespace qxhost::remote
