// The demo's narration of the Client Manager's per-slot read.
#include "narration.h"

#include "qx_status.h"

#include <cstdio>

namespace qxdemo {

// Turns the result of one status read into a single line of text. NarrateRefresh walks the read's
// steps in the order connection, driver information, port status, quality, and words the line for
// the first that failed or was not run; the two lookup functions supply the phrases for port state
// and quality level. Nothing is kept between calls, and unlisted codes still get a phrase.
const char* PortStatusText(int portStatus) {
    switch (portStatus) {
    case CONN_DISABLED:
        return "port disabled";
    case CONN_SEARCHING:
        return "searching";
    case CONN_PEER_TO_PEER:
        return "peer to peer";
    case CONN_ASSOCIATED:
        return "associated";
    case CONN_OUT_OF_RANGE:
        return "out of range";
    case CONN_WDS:
        return "set up for WDS";
    default:
        return "unknown state";
    }
}

// The library's levels count up from poor; the two marginal ones tell a weak signal (a quiet
// channel) from interference.
const char* QualityLevelText(int level) {
    // A level outside 1 to 5, 0 included, gives "?"; the narrated line prints the number beside
    // it, so the value is not lost.
    switch (level) {
    case 5:
        return "excellent";
    case 4:
        return "good";
    case 3:
        return "marginal, weak signal";
    case 2:
        return "marginal, interference";
    case 1:
        return "poor";
    default:
        return "?";
    }
}

std::string NarrateRefresh(const RefreshResult& r) {
    char line[160];
    if (r.connect != QX_SUCCESS) {
        std::snprintf(line, sizeof line, "no connection to the driver (%d)", r.connect);
    } else if (r.driverInfo != QX_SUCCESS) {
        std::snprintf(line, sizeof line, "connected; driver information not read (%d)",
                      r.driverInfo);
    } else if (r.portStatusResult == NOT_RUN) {
        // NOT_RUN is tested before the general failure check, which would otherwise report a
        // skipped step as an error. The 0x3000 bits win over the radio bit: flags 0x1000 read
        // "firmware not usable" whether or not the radio is on.
        const uint32_t flags = static_cast<uint32_t>(r.info.Flags);
        std::snprintf(line, sizeof line, "driver %s: %s (flags 0x%04X)", r.info.Name,
                      (flags & 0x3000) != 0                 ? "firmware not usable"
                      : (flags & DRIVER_INFO_RADIO_ON) == 0 ? "radio off"
                                                            : "working as a base station",
                      flags);
    } else if (r.portStatusResult != QX_SUCCESS) {
        std::snprintf(line, sizeof line, "driver %s: port status not read (%d)", r.info.Name,
                      r.portStatusResult);
    } else if (r.quality == NOT_RUN) {
        // The width 12 is a minimum: "searching" gains three trailing spaces, while "set up for
        // WDS", at 14 characters, is printed whole and shifts what follows.
        std::snprintf(line, sizeof line, "%-12s", PortStatusText(r.portStatus));
    } else if (r.quality != QX_SUCCESS) {
        std::snprintf(line, sizeof line, "%-12s quality not read (%d)",
                      PortStatusText(r.portStatus), r.quality);
    } else {
        std::snprintf(line, sizeof line,
                      "%-12s signal %4d dBm, noise %4d dBm, quality %3d: level %d (%s)",
                      PortStatusText(r.portStatus), static_cast<int>(r.comms.Signal),
                      static_cast<int>(r.comms.Noise), static_cast<int>(r.comms.Quality),
                      static_cast<int>(r.comms.Level), QualityLevelText(r.comms.Level));
    }
    // The return copies the local buffer into a string; snprintf has already cut overlong text to
    // 159 characters and terminated it.
    return line;
}

} // namespace qxdemo
