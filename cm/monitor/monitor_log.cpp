// Monitor log rows, headers and end lines.
#include "monitor/monitor_log.h"

#include "core/bs_names.h"
#include "core/card_status.h"
#include "core/oem_settings.h"
#include "monitor/site_monitor.h"
#include "diag/stat_series.h"
#include "core/text_functions.h"

#include <cstdio>
#include <ctime>

namespace {

// Turns the owed actions and due rows of the site monitor's log into lines of a text file.
// ServiceMonitorLog drives the rest: it takes the pending bits from the shared settings, writes an
// end line or session header if owed, then decides by mode whether rows are due. The writers open
// the file, write and close it again, so no file stays open between calls. Rows cover the span
// from the monitor's logSessionStart to now, and writing them moves that start forward.
void WriteLine(CLogFile& f, const std::string& text) {
    f.WriteLogField(text, LOG_END_LINE);
}

std::string Number(const char* format, int value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Twelve upper-case digits without separators, the same form the names page accepts as an address.
std::string Mac(const unsigned char* mac) {
    return MacText("%02X%02X%02X%02X%02X%02X", mac);
}

// One row per station of the selected network that has a name to show, in the table's order.
std::string StationRows(time_t now) {
    // The stations form a list linked by index through `next`. The count n bounds the walk to
    // MONITOR_ENTRIES steps, so a ring in the links cannot hang it, and an index outside the array
    // ends it.
    const MonitorState& m = Monitor();
    const MonitorTable& t = m.live;
    // Copied: both times come from the same formatter.
    const std::string start = DateText(static_cast<int64_t>(m.logSessionStart));
    const std::string end = DateText(static_cast<int64_t>(now));
    const std::string unknown = ResString(IDS_UNKNOWN);
    std::string rows;
    int index = t.head;
    for (int n = 0; n < MONITOR_ENTRIES && index >= 0 && index < MONITOR_ENTRIES; ++n) {
        const MonitorBssEntry& e = t.entries[index];
        if (MonitorEntryUsed(e) && e.displayName[0] != '\0' && m.selectedSsid == e.ssid) {
            const std::string fields[] = {
                start,
                end,
                Mac(e.bssid),
                Number("%4d", e.channel),
                Number("%4d", LevelDbm(e.signal)),
                Number("%4d", LevelDbm(e.noise)),
                Number("%5d", MonitorEntrySnr(e)),
                LogSafeText(BsNames().LookupBsName(e.bssid, unknown.c_str()).c_str()),
            };
            // This comma and the one before the first field make a row start with two commas, so
            // the start time stands in the third column.
            rows += ',';
            for (const std::string& field : fields) {
                rows += ',';
                rows += field;
            }
            rows += "\r\n";
        }
        index = e.next;
    }
    return rows;
}

} // namespace

// Assigning a fresh LogSettings drops the pending bits, file names and comment of an earlier run.
// The start button's text is set here by hand because UpdateStartButton returns before choosing a
// text when the mode is LOG_NONE; it just disables the button.
void InitMonitorLogSettings(LogSettings& s, int interval) {
    s = LogSettings{};
    s.offeredModes = 3;
    s.mode = LOG_NONE;
    s.interval = interval;
    s.fileName = ResString(IDS_MONITOR_LOG_FILE);
    s.startButtonText = ResString(IDS_START_CONNECTION);
    UpdateStartButton(s);
}

// Meant to be called on a steady tick, since the automatic interval is counted in calls.
void ServiceMonitorLog(MonitorLog& log) {
    LogSettings& s = log.settings;
    const int pending = s.pending;
    // Taken and cleared before any writing, so that each owed action is tried once and not
    // repeated on the next tick.
    s.pending = 0;
    if (pending & LOG_PENDING_END) {
        // The end line needs the remembered name: by now fileName may already be the next
        // session's file. Clearing the name afterwards keeps a later end line from going to this
        // old file.
        WriteMonitorLogEnd(log, s.endFileName);
        s.endFileName.clear();
    }
    if (pending & LOG_PENDING_HEADER)
        WriteMonitorLogHeader(log);
    if (s.running == 0)
        return;
    if (s.mode == LOG_AUTOMATIC) {
        // Four calls count as one unit of the interval. With interval 25, calls 1 to 99 give at
        // most 24 and return; call 100 gives 25 and writes. Interval 0 writes on every call.
        if (++log.logTicks / 4 < s.interval)
            return;
        log.logTicks = 0;
    } else if (s.mode == LOG_MANUAL) {
        // One manual request gives one set of rows; the button has to set running again for the
        // next.
        s.running = 0;
    } else {
        return;
    }
    // NextLogIndicatorIcon consumes this flag to show the written icon for a few ticks.
    s.rowWritten = 1;
    // The header goes before the rows because WriteMonitorLogRows clears headerNeeded.
    WriteMonitorLogIntervalHeader(log);
    WriteMonitorLogRows(log);
    if (s.mode == LOG_MANUAL && s.commentFlag != 0 && log.askComment != nullptr) {
        // A non-empty comment makes the second WriteMonitorLogRows write the comment line instead
        // of station rows. It is cleared afterwards, or the next due rows would be replaced by the
        // same comment.
        s.comment = log.askComment(log.askContext);
        WriteMonitorLogRows(log);
        s.comment.clear();
    }
}

// `opened` carries how the file was opened on to WriteLogSessionStart. When the file cannot be
// opened the header is dropped, as its pending bit is already gone.
void WriteMonitorLogHeader(MonitorLog& log) {
    CLogFile& f = log.file;
    const int opened = f.OpenLogFile(log.settings.fileName);
    if (opened == LOG_OPEN_FAILED)
        return;
    const CardStatusRecord& card = CardStatus();
    WriteLogSessionStart(f, opened, Monitor().logSessionStart);
    f.WriteLogString(IDS_MONITOR_LOG_SESSION, LOG_END_LINE);
    f.WriteLogField("Run on Station:", LOG_END_BLANK);
    f.WriteLogField(LogSafeText(card.ownStationName.c_str()), LOG_END_BLANK);
    f.WriteLogField("address:", LOG_END_BLANK);
    f.WriteLogMac(card.ownMac, LOG_END_BLANK);
    f.WriteLogField("(", LOG_END_NONE);
    f.WriteLogString(IDS_THIS_STATION, LOG_END_NONE);
    WriteLine(f, ")");
    f.WriteLogField("Selected SSID:", LOG_END_BLANK);
    WriteLine(f, LogSafeText(Monitor().selectedSsid.c_str()));
    static const char* const acronyms[] = {
        "Acronyms:",
        "BSSID=MAC address",
        "Ch=Channel",
        "Sl=Signal level",
        "Nl=Noise level",
        "SNR=Signal to Noise Ratio",
        "BS Name=Base Station Name",
    };
    for (const char* line : acronyms)
        WriteLine(f, line);
    f.CloseLogFile();
}

// headerNeeded is set by starting the log or by applying a changed mode. It is read but not
// cleared here; WriteMonitorLogRows does that once the rows have followed.
void WriteMonitorLogIntervalHeader(MonitorLog& log) {
    const LogSettings& s = log.settings;
    if (s.headerNeeded == 0)
        return;
    const UINT title = s.mode == LOG_MANUAL      ? IDS_LOG_MANUAL
                       : s.mode == LOG_AUTOMATIC ? IDS_LOG_AUTOMATIC
                                                 : IDS_LOG_CONTINUOUS;
    CLogFile& f = log.file;
    if (f.OpenLogFile(s.fileName) == LOG_OPEN_FAILED)
        return;
    WriteLine(f, "");
    f.WriteLogString(title, LOG_END_LINE);
    f.WriteLogString(IDS_MONITOR_LOG_HEADER, LOG_END_LINE);
    f.CloseLogFile();
}

void WriteMonitorLogRows(MonitorLog& log) {
    LogSettings& s = log.settings;
    const time_t now = time(nullptr);
    CLogFile& f = log.file;
    const bool open = f.OpenLogFile(s.fileName) != LOG_OPEN_FAILED;
    if (!s.comment.empty()) {
        if (open)
            WriteLine(f, LogSafeText(s.comment.c_str()));
        f.CloseLogFile();
        return;
    }
    if (open)
        f.WriteLogField(StationRows(now), LOG_END_NONE);
    f.CloseLogFile();
    // The end time just written becomes the start time of the next rows, so successive intervals
    // join without a gap. The comment branch above returns earlier and leaves the interval alone.
    Monitor().logSessionStart = now;
    s.headerNeeded = 0;
}

void WriteMonitorLogEnd(MonitorLog& log, const std::string& fileName) {
    CLogFile& f = log.file;
    if (f.OpenLogFile(fileName.empty() ? log.settings.fileName : fileName) == LOG_OPEN_FAILED)
        return;
    WriteLine(f, "");
    WriteLine(f, "End Monitor Log Session");
    WriteLine(f, DateText(static_cast<int64_t>(time(nullptr))));
    f.CloseLogFile();
}
