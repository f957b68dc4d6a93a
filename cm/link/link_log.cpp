// Link log rows, headers and end lines.
#include "link/link_log.h"

#include "core/card_status.h"
#include "core/compat_range.h"
#include "diag/diag_engine.h"
#include "core/oem_settings.h"
#include "core/text_functions.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace {

// Incremented once per call of LinkTestLogAndHistoryTick, after the log service has run, so
// ServiceLinkLog sees the count the previous tick left behind. Continuous mode derives its row
// times from it.
int g_historyTicks = 0;
int g_secondTicks = 0;

// Text beyond 511 characters is cut, since vsnprintf ends the string inside the buffer. The
// arguments must match the format exactly, which matters most where the format comes from a
// resource.
std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Average, minimum and maximum of a window: window 0 live, windows 1 and 2 as they closed at
// their last history step (the interval the row covers, not the one sample since). A second
// without a reply holds 255 in its history rows and is written as such (levels in dBm).
void WindowValues(const StatSeries& s, int window, bool level, int out[3]) {
    uint8_t v[3];
    if (window > 0) {
        // Rows 0, 1 and 2 of a history are average, minimum and maximum, the same order as the
        // live values below. Window 1 reads history[0] and window 2 reads history[1].
        for (int row = 0; row < 3; ++row)
            v[row] = s.history[window - 1][row][0];
    } else {
        v[0] = s.average[0];
        v[1] = s.minimum[0];
        v[2] = s.maximum[0];
    }
    for (int i = 0; i < 3; ++i)
        out[i] = level ? LevelDbm(v[i]) : v[i];
}

// Six series of three values fill v in steps of three: the remote signal, i = 4, lands in v[12] to
// v[14]. The SNR series (i = 0 and 3) stay plain numbers, the others are converted to dBm. The
// resource format must take two longs and then 18 ints in this order.
std::string CountersAndStatistics(const LinkTestPartner& p, int window) {
    int v[18];
    const StatSeries* series[6] = {&p.localSnr,  &p.localSignal,  &p.localNoise,
                                   &p.remoteSnr, &p.remoteSignal, &p.remoteNoise};
    for (int i = 0; i < 6; ++i)
        WindowValues(*series[i], window, i % 3 != 0, v + 3 * i);
    return Format(ResString(IDS_LINK_LOG_ROW_FORMAT).c_str(), static_cast<long>(p.received),
                  static_cast<long>(p.lost), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8],
                  v[9], v[10], v[11], v[12], v[13], v[14], v[15], v[16], v[17]);
}

void WriteLine(CLogFile& f, const char* text) {
    f.WriteLogField(text, LOG_END_LINE);
}

const std::string& CurrentFile(const LinkLog& log) {
    return log.settings.fileName;
}

} // namespace

// Starts from a fresh LogSettings so that no pending action or file name of an earlier session
// survives. With mode LOG_NONE no row falls due until a mode is chosen.
void InitLinkLogSettings(LogSettings& s, int interval) {
    s = LogSettings{};
    s.offeredModes = 5;
    s.mode = LOG_NONE;
    s.interval = interval;
    s.fileName = ResString(IDS_LINK_LOG_FILE);
    s.comment = "user text";
    s.startButtonText = ResString(IDS_START_CONNECTION);
}

int& LinkHistoryTicks() {
    return g_historyTicks;
}

int& LinkSecondTicks() {
    return g_secondTicks;
}

std::string LogSafeText(const char* text) {
    std::string out = text != nullptr ? text : "";
    // The cast keeps bytes from 0x80 up, such as accented letters: as a negative char they would
    // compare below 0x20 and be blanked. Each character is replaced one for one, so "Lab,2"
    // becomes "Lab 2" and the length stays. Null gives an empty string.
    for (char& c : out)
        if (c == ',' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return out;
}

void ServiceLinkLog(LinkLog& log) {
    LogSettings& s = log.settings;
    const int pending = s.pending;
    // Cleared before the actions run, so each request is carried out once and a new one set
    // meanwhile is kept for the next call.
    s.pending = 0;
    if (pending & LOG_PENDING_END) {
        WriteLinkLogEnd(log, s.endFileName);
        // Emptied after use, because an empty name makes WriteLinkLogEnd fall back to the current
        // file.
        s.endFileName.clear();
    }
    if (pending & LOG_PENDING_HEADER)
        WriteLinkLogHeader(log);
    if (pending & LOG_PENDING_RESTART)
        StartLinkTest();
    if (s.running == 0)
        return;
    bool due = false;
    switch (s.mode) {
    case LOG_CONTINUOUS: {
        // A row closes an interval: none before the first one has ended.
        const int every = s.perMinute != 0 ? 240 : 4;
        // The histories step at the end of the tick that brings the count to 4, and the next call
        // finds 4 here and writes the second just closed. Per minute the same happens at 240,
        // which is 60 seconds of four ticks.
        due = g_historyTicks > 0 && g_historyTicks % every == 0;
        break;
    }
    case LOG_AUTOMATIC:
        // The division drops the remainder: with an interval of 10 the 39th call gives 9 and the
        // 40th gives 10, which writes the row and starts the count again.
        if (++log.logTicks / 4 >= s.interval) {
            due = true;
            log.logTicks = 0;
        }
        break;
    case LOG_MANUAL:
        // A manual request yields one row: logging stops itself here and has to be started again
        // for the next.
        s.running = 0;
        due = true;
        break;
    default:
        break;
    }
    if (due) {
        s.rowWritten = 1;
        WriteLinkLogRow(log);
    }
}

// The row is composed completely before the session start moves, the test restarts or the comment
// dialog opens, so it describes the interval that just ended. Only then is the file opened, and a
// failed open drops this row.
void WriteLinkLogRow(LinkLog& log) {
    LogSettings& s = log.settings;
    DiagEngineState& st = DiagState();
    const CardStatusRecord& card = CardStatus();
    const time_t now = time(nullptr);
    long duration = 1;
    int window = 0;
    if (s.mode == LOG_MANUAL || s.mode == LOG_AUTOMATIC) {
        // Manual and automatic rows cover the time since the last row or start, with the live
        // values. Continuous rows cover a fixed second or minute and take the matching history
        // window.
        duration = static_cast<long>(now - st.sessionStart);
    } else if (s.mode == LOG_CONTINUOUS) {
        duration = s.perMinute != 0 ? 60 : 1;
        window = s.perMinute != 0 ? 2 : 1;
    }
    const LinkTestPartner& p = GetCurrentPartner();
    // Two empty columns lead each row, matching the two empty fields WriteLinkLogIntervalHeader
    // puts before its last two lines.
    std::string row = ",,";
    row += DateText(static_cast<int64_t>(st.sessionStart));
    row += Format(",%8ld", duration);
    row += Format(",%2d", card.currentChannel);
    if (p.name[0] != '\0') {
        // The name is padded to 32 characters but not cut there. A partner without a name is
        // identified by the current BSSID as 12 hex digits instead.
        row += Format(",%-32s", LogSafeText(p.name).c_str());
    } else {
        const uint8_t* b = card.currentBssid;
        row += Format(",%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    }
    row += CountersAndStatistics(p, window);

    // The next row's date and duration count from here, so successive rows join without a gap.
    st.sessionStart = now;
    if (s.mode == LOG_MANUAL || s.mode == LOG_AUTOMATIC)
        StartLinkTest();
    // Asked before the interval header is written, because that header carries the comment.
    if (s.mode == LOG_MANUAL && s.commentFlag != 0 && log.askComment != nullptr)
        s.comment = log.askComment(log.askContext);
    // The header opens and closes the same log file object, so it has to be finished before the
    // row opens it below.
    if (s.headerNeeded != 0) {
        s.headerNeeded = 0;
        WriteLinkLogIntervalHeader(log);
    }
    if (log.file.OpenLogFile(CurrentFile(log)) == LOG_OPEN_FAILED)
        return;
    WriteLine(log.file, row.c_str());
    log.file.CloseLogFile();
}

// Writes into a file the caller has already opened and leaves closing it to the caller.
void WriteLogSessionStart(CLogFile& f, int opened, time_t start) {
    const OemSettings& oem = Oem();
    const IdentityBuffer& id = ProgramIdentity();
    if (opened == LOG_OPEN_EMPTY) {
        f.WriteLogField(oem.brand, LOG_END_BLANK);
        f.WriteLogField(oem.title, LOG_END_BLANK);
        f.WriteLogString(IDS_LOG_CONNECTION, LOG_END_LINE);
    }
    WriteLine(f, "");
    f.WriteLogField(oem.title, LOG_END_BLANK);
    f.WriteLogString(IDS_VARIANT, LOG_END_BLANK);
    f.WriteLogNumber("%d", id.Variant, LOG_END_BLANK);
    f.WriteLogString(IDS_VERSION, LOG_END_BLANK);
    // Major and minor are joined without a blank, and the minor has two digits: 2 and 5 give
    // "2.05".
    f.WriteLogNumber("%d.", id.Major, LOG_END_NONE);
    f.WriteLogNumber("%02d", id.Minor, LOG_END_LINE);
    WriteLine(f, DateText(static_cast<int64_t>(start)));
}

// The open result is kept because WriteLogSessionStart adds the title line only to an empty file.
// If the open fails nothing is written.
void WriteLinkLogHeader(LinkLog& log) {
    CLogFile& f = log.file;
    const int opened = f.OpenLogFile(CurrentFile(log));
    if (opened == LOG_OPEN_FAILED)
        return;
    const CardStatusRecord& card = CardStatus();
    WriteLogSessionStart(f, opened, DiagState().sessionStart);
    f.WriteLogString(IDS_LINK_LOG_SESSION, LOG_END_LINE);
    f.WriteLogField("Run on Station:", LOG_END_BLANK);
    f.WriteLogField(LogSafeText(card.ownStationName.c_str()), LOG_END_BLANK);
    f.WriteLogField("- address:", LOG_END_BLANK);
    f.WriteLogMac(card.ownMac, LOG_END_BLANK);
    f.WriteLogField(Format("(%s)", ResString(IDS_THIS_STATION).c_str()), LOG_END_LINE);
    static const char* const acronyms[] = {
        "Acronyms:",
        "LSNR/RSNR=Local/remote Signal to Noise Ratio",
        "LSL/RSL=Local/remote Signal Level",
        "LNL/RNL=Local/Rmote Noise Level",
        "Rcvd=Test Messages received",
        "Lost=Test Messages lost",
        "Avg=running average",
        "Min=minimum",
        "Max=maximum",
    };
    for (const char* line : acronyms)
        WriteLine(f, line);
    f.CloseLogFile();
}

void WriteLinkLogIntervalHeader(LinkLog& log) {
    const LogSettings& s = log.settings;
    // Manual is the title for every mode other than automatic and continuous.
    UINT title = IDS_LOG_MANUAL;
    if (s.mode == LOG_AUTOMATIC)
        title = IDS_LOG_AUTOMATIC;
    else if (s.mode == LOG_CONTINUOUS)
        title = s.perMinute != 0 ? IDS_HISTORY_MINUTES : IDS_HISTORY_SECONDS;
    CLogFile& f = log.file;
    if (f.OpenLogFile(CurrentFile(log)) == LOG_OPEN_FAILED)
        return;
    const CardStatusRecord& card = CardStatus();
    WriteLine(f, "");
    f.WriteLogString(title, LOG_END_LINE);
    f.WriteLogField(Format("%s=%s", ResString(IDS_THIS_STATION).c_str(),
                           LogSafeText(card.ownStationName.c_str()).c_str()),
                    LOG_END_BLANK);
    f.WriteLogField("address=", LOG_END_NONE);
    f.WriteLogMac(card.ownMac, LOG_END_LINE);
    // An empty comment leaves no line behind. Otherwise its commas and control characters are
    // blanked so that it stays in one column.
    if (s.mode == LOG_MANUAL && s.commentFlag != 0 && !s.comment.empty())
        WriteLine(f, LogSafeText(s.comment.c_str()).c_str());
    for (UINT id : {1604u, 1605u}) {
        f.WriteLogField("", LOG_END_COMMA);
        f.WriteLogField("", LOG_END_COMMA);
        f.WriteLogString(id, LOG_END_LINE);
    }
    f.CloseLogFile();
}

void WriteLinkLogEnd(LinkLog& log, const std::string& fileName) {
    CLogFile& f = log.file;
    // The end line may belong to a session whose file is no longer the current one, hence the
    // separate name.
    if (f.OpenLogFile(fileName.empty() ? CurrentFile(log) : fileName) == LOG_OPEN_FAILED)
        return;
    WriteLine(f, "");
    WriteLine(f, "End Link Test Log Session");
    WriteLine(f, DateText(static_cast<int64_t>(time(nullptr))));
    f.CloseLogFile();
}

// The log is served before the count advances and the histories step. The other way round, a
// continuous row would fall due on the stepping tick itself and still read the interval before.
bool LinkTestLogAndHistoryTick(LinkLog& log) {
    // The page's pending actions (session header, end line, restart) wait for logging to run.
    if (log.settings.running != 0)
        ServiceLinkLog(log);
    if (++g_historyTicks % 4 != 0)
        return false;
    StepPartnerHistories();
    return true;
}
