// The status refresh of the Client Manager's one-second tick, done by a program through the
// configuration library it loaded: connect, the driver information, then (radio on, not a base
// station) the port status and (associated) the communications quality, and disconnect. The
// demo narrates it, the end-to-end test checks it and the benchmark times it.
#pragma once
#include <windows.h>

#include "qx_typed.h"

#include <string>

namespace qxdemo {

// The exports the refresh calls, bound by name from a loaded library.
struct RefreshApi {
    int(WINAPI* Connect)() = nullptr;
    int(WINAPI* Disconnect)() = nullptr;
    int(WINAPI* DriverInfoGet)(DriverInfoBuffer*) = nullptr;
    int(WINAPI* PortStatusGet)(int*) = nullptr;
    int(WINAPI* CommunicationsQualityGet)(CommunicationsQualityBuffer*) = nullptr;
};
// False when one of them is missing.
bool BindRefreshApi(HMODULE library, RefreshApi* api);

// Port status values as the driver reports them.
inline constexpr int PORT_STATUS_DISABLED = 1;
inline constexpr int PORT_STATUS_SEARCHING = 2;
inline constexpr int PORT_STATUS_AD_HOC = 3;
inline constexpr int PORT_STATUS_ASSOCIATED = 4;
inline constexpr int PORT_STATUS_OUT_OF_RANGE = 5;
inline constexpr int PORT_STATUS_WDS = 6;

// What one refresh read. A step that did not run keeps its result at NOT_RUN.
inline constexpr int NOT_RUN = -1;
struct RefreshResult {
    int connect = NOT_RUN;
    int driverInfo = NOT_RUN;
    int portStatusResult = NOT_RUN;
    int quality = NOT_RUN;
    int disconnect = NOT_RUN;
    DriverInfoBuffer info{};
    int portStatus = 0;
    CommunicationsQualityBuffer comms{};
    uint64_t virtualNs = 0; // machine time the whole refresh took
};

// One refresh in the tick's order; a failed connect or driver information read ends it (a
// connection that was made is let go in every case).
RefreshResult RunStatusRefresh(const RefreshApi& api);

// The connection state in words ("associated", "searching", ...).
const char* PortStatusText(int portStatus);
// The quality level 1..5 in words.
const char* QualityLevelText(int level);
// One line of narration for a refresh: the connection, and when associated the signal and noise
// in dBm and the quality level.
std::string NarrateRefresh(const RefreshResult& r);

} // namespace qxdemo
