// The work of one 250 ms tick of the link test, inside one driver session: the status, the
// mailbox, discovery's group echoes, the echo request to the partner, the log and the history,
// and once a second the roaming check. The link-test sheet runs it and then refreshes what it
// shows from the outcome; tests and benchmarks run it alone.
#pragma once
#include "link/link_log.h"

struct LinkTickState {
    int discoveryEchoes = 0; // group echoes sent by the running discovery (at most 2)
    // Called when a discovery has finished, before the test state returns to idle.
    void (*onDiscovered)(void* context) = nullptr;
    void* context = nullptr;
};

struct LinkTickOutcome {
    bool connected = false;
    bool echoFailed = false;     // the request could not be sent: the rest of the test work waits
    bool historyStepped = false; // a second of history was stepped
    bool secondElapsed = false;  // the once-a-second refresh is due
    bool roamed = false;         // the partner took a new BSSID
};

// The access point's placeholder address that is never taken as a partner.
inline constexpr uint8_t PLACEHOLDER_BSSID[6] = {0x44, 0x44, 0x78, 0x34, 0x34, 0x78};

LinkTickOutcome RunLinkTestTick(LinkLog& log, LinkTickState& tick);

// Inside a session: the current BSSID and channel when the status update has not read them
// (it does so only while the status window is open).
void ReadLinkTestBssid();
