// The log settings of a tool sheet and the rules that change them.
#include "log/log_settings.h"

#include "core/oem_settings.h"
#include "core/registry_settings.h"

#include <climits>

void ToggleLogging(LogSettings& s) {
    if (s.running == 0) {
        s.running = 1;
        s.headerNeeded = 1;
    } else {
        s.running = 0;
    }
}

void UpdateStartButton(LogSettings& s) {
    if (s.mode == LOG_NONE) {
        s.startButtonEnabled = 0;
        return;
    }
    s.startButtonEnabled = 1;
    if (s.mode == LOG_MANUAL) {
        s.startButtonText = ResString(IDS_CONNECT_ONCE);
    } else if (s.running != 0) {
        s.startButtonText = ResString(IDS_STOP_CONNECTION);
        s.pending |= LOG_PENDING_RESTART;
    } else {
        s.startButtonText = ResString(IDS_START_CONNECTION);
    }
}

int NextLogIndicatorIcon(LogSettings& s) {
    if (s.mode == LOG_NONE)
        return LOG_ICON_OFF;
    if (s.rowWritten != 0) {
        s.rowWritten = 0;
        s.indicatorCountdown = 2;
        return LOG_ICON_WRITTEN;
    }
    if (s.indicatorCountdown < 1)
        return LOG_ICON_ON;
    --s.indicatorCountdown;
    return LOG_ICON_WRITTEN;
}

namespace {

// The open session ends: its end line is owed to its own file.
void EndSession(LogSettings& s) {
    if (s.openFileName.empty())
        return;
    s.pending |= LOG_PENDING_END;
    s.endFileName = s.openFileName;
    s.openFileName.clear();
}

} // namespace

void SelectLogMode(LogSettings& s, int mode) {
    // The open session is left without an end line: the next apply starts a new one with its
    // header.
    s.mode = mode;
    s.running = 0;
    s.openFileName.clear();
}

int ParseLogInterval(const char* text) {
    // No number gives 0: an automatic log then writes on every tick.
    const char* p = text != nullptr ? text : "";
    while (*p == ' ')
        ++p;
    long long seconds = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        seconds = seconds * 10 + (*p - '0');
        if (seconds > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(seconds);
}

int ReadStoredLogInterval(const char* valueName) {
    const DWORD stored = RegReadDwordOr(Oem().registryKey.c_str(), valueName, 25);
    return stored > static_cast<DWORD>(INT_MAX) ? 25 : static_cast<int>(stored);
}

bool ApplyLogSettings(LogSettings& s, const std::string& fileText, int perMinute, int interval,
                      PrepareLogFileFn prepare, void* context) {
    s.perMinute = perMinute;
    s.interval = interval > 0 ? interval : 0;
    if (s.mode != LOG_NONE) {
        if (fileText != s.openFileName) {
            s.fileName = fileText;
            if (prepare != nullptr && !prepare(s, context))
                return false;
            EndSession(s);
            s.openFileName = fileText;
            s.pending |= LOG_PENDING_HEADER;
        }
        if (s.mode != s.previousMode) {
            s.previousMode = s.mode;
            s.headerNeeded = 1;
        }
    } else if (s.previousMode != LOG_NONE) {
        s.previousMode = LOG_NONE;
        s.pending |= LOG_PENDING_END;
        EndSession(s);
    }
    return true;
}
