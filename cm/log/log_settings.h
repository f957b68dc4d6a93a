// What a tool sheet knows about its log: the mode, whether logging runs, the file of the open
// session, and the actions its timer still owes the file (a session header, an end line, a
// restart of the statistics). The log page edits it; the sheet's log writers act on it.
#pragma once
#include <windows.h>

#include <string>

inline constexpr int LOG_NONE = 0;
inline constexpr int LOG_MANUAL = 1;
inline constexpr int LOG_AUTOMATIC = 2;
inline constexpr int LOG_CONTINUOUS = 3;

inline constexpr int LOG_PENDING_HEADER = 0x01;
inline constexpr int LOG_PENDING_END = 0x02;
inline constexpr int LOG_PENDING_RESTART = 0x04;

// Icons of the log indicator.
inline constexpr int LOG_ICON_OFF = 3016;
inline constexpr int LOG_ICON_ON = 3012;
inline constexpr int LOG_ICON_WRITTEN = 3013;

struct LogSettings {
    int offeredModes = 5; // below 4: no continuous mode
    int running = 0;
    int rowWritten = 0;
    int indicatorCountdown = 0;
    int pending = 0;
    int headerNeeded = 0;
    int commentFlag = 0;
    int mode = LOG_NONE;
    int previousMode = LOG_NONE;
    int perMinute = 0;
    int interval = 25;
    std::string fileName;
    std::string openFileName;
    std::string comment;
    std::string startButtonText;
    int startButtonEnabled = 0;
    // The file a pending end line belongs to: the session that ended, even when the next
    // session's file has already been chosen.
    std::string endFileName;
};

// Start: running, and the next rows want their header first. Stop: not running.
void ToggleLogging(LogSettings& s);
// The start button's text and enabled flag for the mode and the running flag.
void UpdateStartButton(LogSettings& s);
// The indicator's icon for this tick (rows just written stay marked for three ticks).
int NextLogIndicatorIcon(LogSettings& s);
// A mode chosen on the page: logging stops and no session is open any more (the next apply
// starts one).
void SelectLogMode(LogSettings& s, int mode);
// The interval box's text as seconds: its unsigned number after any leading blanks, 0 when it
// holds none; a number the signed interval cannot hold is taken as the largest it can.
int ParseLogInterval(const char* text);
// A tool sheet's stored log interval ("Loginterval_L", "Loginterval_M" under the program's
// key): 25 when it is missing or would be negative as the signed interval.
int ReadStoredLogInterval(const char* valueName);

// The page's settings taken over: `prepare` checks a newly chosen file (and asks overwrite or
// append); answers whether the settings were accepted.
using PrepareLogFileFn = bool (*)(LogSettings& s, void* context);
bool ApplyLogSettings(LogSettings& s, const std::string& fileText, int perMinute, int interval,
                      PrepareLogFileFn prepare, void* context);
