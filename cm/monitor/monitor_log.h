// The monitor log: while the site monitor logs, the selected network's base stations go into a
// text file, one comma-separated row per station under a session header and interval headers,
// closed by an end line. The record is the link log's (settings, file, tick counter, comment
// question); this decides when rows are due and writes every line of the file.
#pragma once
#include <windows.h>

#include "link/link_log.h"

using MonitorLog = LinkLog;

// The monitor log's settings as the site monitor starts them: no continuous mode, no logging,
// the file "log\monitor.log".
void InitMonitorLogSettings(LogSettings& s, int interval);

// Owed actions first (the end line of a finished session before the header of the next), then,
// while logging runs, the rows when they are due. A manual row stops logging and, with the
// comment flag, asks for a comment and writes it.
void ServiceMonitorLog(MonitorLog& log);
void WriteMonitorLogHeader(MonitorLog& log);
void WriteMonitorLogIntervalHeader(MonitorLog& log);
void WriteMonitorLogRows(MonitorLog& log);
// Into `fileName` (the session's own file), or the current file when it is empty.
void WriteMonitorLogEnd(MonitorLog& log, const std::string& fileName = std::string());
