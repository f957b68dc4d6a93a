// The Control Panel applet reached through its exported CMConfigure command word, and the
// Windows XP questions the tray menu asks before it offers the profiles.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

inline constexpr DWORD CM_COMMAND_DIALOG = 0x0100;
inline constexpr DWORD CM_COMMAND_PROFILE = 0x0200; // + the profile handle
inline constexpr DWORD CM_COMMAND_IF_BOTTOM = 0x0400;
inline constexpr DWORD CM_COMMAND_IF_TOP = 0x0401;
inline constexpr DWORD CM_COMMAND_NO_OF_ADAPTERS = 0x0700;
inline constexpr DWORD CM_ERROR = 0x8000;

// Loads the applet from the system folder, checks its command-interface range and sends the
// command word: the applet's answer, or 0x8000 (with the message shown) when no applet loads,
// it has no CMConfigure, its range does not include the program's, or it answered an error.
// The message is the applet's name (message 2097 when the driver's name is not known), marked
// "- Incompatible" whenever a file loaded.
// Only one call runs at a time. The tray timer is stopped during the call and armed with
// 1000 ms afterwards, whether or not it was armed before.
DWORD CallControlPanelApplet(DWORD command);
// The applet files tried, in order, for the card status record's driver name and OS type.
std::vector<std::string> AppletCandidates(std::string* errorText);

// -1 when not asked (Windows XP manages the adapter, no connection, Windows 95/98), -2 when the
// applet failed, else its count of adapters.
int GetAdapterCount();
// Windows XP with its zero configuration managing the adapter.
bool IsXpManagingAdapter();
// The active profile's number, -1 when it cannot be read.
int GetActiveProfileNumber();

// Hooks the tray window sets, so that an applet call can stop and re-arm its timer.
struct TrayTimerHooks {
    void (*stop)() = nullptr;
    void (*start)(UINT ms) = nullptr;
};
void SetTrayTimerHooks(const TrayTimerHooks& hooks);
