/*
 * Reads the wireless status once through functions looked up by name in a loaded library, and puts
 * the outcome into one line of text. BindRefreshApi fills the table of pointers, which
 * RunStatusRefresh calls without checking, so it must have returned true first. RunStatusRefresh
 * keeps the result of each step in a RefreshResult, where NOT_RUN marks a step it skipped.
 * NarrateRefresh works out from those marks how far the refresh came and why it went no further.
 */
#include "status_refresh.h"

#include "qx_status.h"

#include <sched/sched.h>

#include <cstdio>

namespace qxdemo {

namespace {

// `Fn` is deduced from the table's member, so the pointer takes the signature declared there;
// nothing checks that the export really has it. A missing export leaves the member null.
template <typename Fn> bool Bind(HMODULE module, const char* name, Fn* fn) {
    *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return *fn != nullptr;
}

} // namespace

bool BindRefreshApi(HMODULE library, RefreshApi* api) {
    if (library == nullptr)
        return false;
    bool ok = Bind(library, "QXConnect", &api->Connect);
    // Bind stands before `ok` so that it runs even after an earlier miss. The other way round, &&
    // would skip it and leave the later members unset.
    ok = Bind(library, "QXDisconnect", &api->Disconnect) && ok;
    ok = Bind(library, "QXDriverInfoGet", &api->DriverInfoGet) && ok;
    ok = Bind(library, "QXPortStatusGet", &api->PortStatusGet) && ok;
    ok = Bind(library, "QXCommunicationsQualityGet", &api->CommunicationsQualityGet) && ok;
    return ok;
}

RefreshResult RunStatusRefresh(const RefreshApi& api) {
    RefreshResult r;
    const uint64_t start = qxsched::NowNs();
    r.connect = api.Connect();
    if (r.connect == QX_SUCCESS) {
        // The header made for this buffer type has to be in place before the call that fills the
        // buffer; the quality read below does the same.
        r.info.TS = TypedHeader<DriverInfoBuffer>();
        r.driverInfo = api.DriverInfoGet(&r.info);
        const uint32_t flags = static_cast<uint32_t>(r.info.Flags);
        // Firmware the driver found unusable, the radio off or a base station: the tick shows
        // that and reads no link.
        const bool usable = r.driverInfo == QX_SUCCESS && (flags & 0x3000) == 0 &&
                            (flags & DRIVER_INFO_RADIO_ON) != 0 &&
                            (flags & DRIVER_INFO_AP_MODE) == 0;
        if (usable) {
            r.portStatusResult = api.PortStatusGet(&r.portStatus);
            if (r.portStatusResult == QX_SUCCESS && r.portStatus == PORT_STATUS_ASSOCIATED) {
                r.comms.TS = TypedHeader<CommunicationsQualityBuffer>();
                r.quality = api.CommunicationsQualityGet(&r.comms);
            }
        }
        // Inside the connect branch and after the reads, so a read that failed or was skipped
        // still comes through here, while a failed connect leaves this at NOT_RUN.
        r.disconnect = api.Disconnect();
    }
    // Taken on the scheduler's clock, with the disconnect included.
    r.virtualNs = qxsched::NowNs() - start;
    return r;
}

const char* PortStatusText(int portStatus) {
    switch (portStatus) {
    case PORT_STATUS_DISABLED:
        return "port disabled";
    case PORT_STATUS_SEARCHING:
        return "searching";
    case PORT_STATUS_AD_HOC:
        return "peer to peer";
    case PORT_STATUS_ASSOCIATED:
        return "associated";
    case PORT_STATUS_OUT_OF_RANGE:
        return "out of range";
    case PORT_STATUS_WDS:
        return "set up for WDS";
    // Also the answer for 0, the value a RefreshResult holds before a port status is read.
    default:
        return "unknown state";
    }
}

// The library's levels count up from poor; the two marginal ones tell a weak signal (a quiet
// channel) from interference.
const char* QualityLevelText(int level) {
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

// The tests follow the order of the refresh, and each branch relies on the ones above it having
// passed. A line longer than 159 characters is cut by snprintf.
std::string NarrateRefresh(const RefreshResult& r) {
    char line[160];
    if (r.connect != QX_SUCCESS) {
        std::snprintf(line, sizeof line, "no connection to the driver (QXConnect %d)", r.connect);
    } else if (r.driverInfo != QX_SUCCESS) {
        std::snprintf(line, sizeof line, "connected; driver information not read (%d)",
                      r.driverInfo);
    } else if (r.portStatusResult == NOT_RUN) {
        // The driver information was read, yet the port status was not asked for, so one of the
        // three flag conditions in RunStatusRefresh failed. With the first two ruled out, only the
        // base station is left and needs no test.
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
        // The port status was read but was not "associated", so the state is all there is to tell.
        // The width of 12 lines up what follows it in the other branches: "associated" gets two
        // spaces, while "set up for WDS" runs over.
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
    return line;
}

} // namespace qxdemo
