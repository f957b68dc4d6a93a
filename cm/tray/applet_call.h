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
// The applet's answers that say why: it found no adapter (also answered to the range
// questions), or its driver check failed and it told the person itself (message 1329).
inline constexpr DWORD CM_ERR_NO_ADAPTER = 0x8002;
inline constexpr DWORD CM_ERR_DRIVER = 0x8005;

// Loads the applet from the system folder, checks its command-interface range and sends the
// command word: the applet's answer, or 0x8000 (with the message shown) when no applet loads,
// it has no CMConfigure, its range does not include the program's, or it answered an error.
// The message names the cause: "- Incompatible" only for the applet's interface; an applet
// that found no adapter gives message 2097 alone, and a failed driver check (which the applet
// has reported) no second message.
// Only one call runs at a time. The tray timer is stopped during the call and armed again
// afterwards, but only when it was armed when the call began.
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
    bool (*armed)() = nullptr;
    void (*stop)() = nullptr;
    void (*start)(UINT ms) = nullptr;
};
void SetTrayTimerHooks(const TrayTimerHooks& hooks);
