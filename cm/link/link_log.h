// The link log: while the link test runs, its statistics go into a text file of comma-separated
// rows under a session header and interval headers, closed by an end line. This decides when a
// row is due and writes every line of the file.
#pragma once
#include <windows.h>

#include "log/log_file.h"
#include "log/log_settings.h"

#include <cstdint>
#include <ctime>
#include <string>

struct LinkLog {
    LogSettings settings;
    CLogFile file;
    // Automatic mode: ticks since the last row; wide enough for four a second up to the
    // longest interval.
    int64_t logTicks = 0;
    // Asks for the comment of a manual row (the comment dialog); null asks nothing and keeps
    // the comment as it is.
    std::string (*askComment)(void* context) = nullptr;
    void* askContext = nullptr;
};

// The link log's settings as the link-test sheet starts them.
void InitLinkLogSettings(LogSettings& s, int interval);

// Ticks of the running test (250 ms each) and the one-second counter, process-wide, zeroed when
// a sheet is built.
int& LinkHistoryTicks();
int& LinkSecondTicks();

// Owed actions first (the end line of a finished session before the header of the next), then,
// while logging runs, a row when one is due.
void ServiceLinkLog(LinkLog& log);
void WriteLinkLogRow(LinkLog& log);
void WriteLinkLogHeader(LinkLog& log);
// The start of a session header, shared by the tools' logs: the file's title line when it is
// empty (`opened` as OpenLogFile answered), an empty line, the program's version and the
// session's start time.
void WriteLogSessionStart(CLogFile& f, int opened, time_t start);
void WriteLinkLogIntervalHeader(LinkLog& log);
// Into `fileName` (the session's own file), or the current file when it is empty.
void WriteLinkLogEnd(LinkLog& log, const std::string& fileName = std::string());

// What the running link test does on each 250 ms tick once its echo request went out: the log
// service while logging runs (or actions are owed), the history tick and, once a second, the
// history step. Answers true on the ticks that step the history.
bool LinkTestLogAndHistoryTick(LinkLog& log);

// Commas, line ends and other control characters become blanks, so that a name from the air
// keeps the columns.
std::string LogSafeText(const char* text);
