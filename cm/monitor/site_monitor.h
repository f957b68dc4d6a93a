// The site monitor's scan table: every base station the adapter heard in its scans, merged from
// the scan results that arrive in the mailbox, aged by each result and dropped ten results after
// it was last heard; the ten sort orders of the results grid over the table's chain; the list of
// the selected network's stations; and the scan countdown that asks the driver for a scan now
// and then. One table for the process: one site monitor at a time.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

inline constexpr int MONITOR_ENTRIES = 128;
inline constexpr int MONITOR_CHAIN_END = MONITOR_ENTRIES;
inline constexpr size_t SCAN_ENTRY_SIZE = 50;
// Scan results an entry may miss before it leaves the table.
inline constexpr uint32_t MONITOR_EXPIRY_AGE = 10;
// Scan countdown values, in 250 ms ticks.
inline constexpr int SCAN_AFTER_OPEN_TICKS = 2;
inline constexpr int SCAN_AFTER_RESULT_TICKS = 4;
inline constexpr int SCAN_AFTER_REQUEST_TICKS = 120;
inline constexpr int SCAN_AFTER_FAILURE_TICKS = 2;

inline constexpr uint16_t CAP_INFRASTRUCTURE = 0x0001;
inline constexpr uint16_t CAP_PEER_TO_PEER = 0x0002;

struct MonitorBssEntry {
    int32_t previous = -1;
    int32_t next = MONITOR_CHAIN_END;
    uint16_t channel = 0;
    uint16_t noise = 0;
    uint16_t signal = 0;
    uint8_t bssid[6] = {}; // all zero: a free entry
    uint16_t capability = 0;
    char ssid[33] = {};
    uint16_t snr = 0;
    char displayName[32] = {};
    uint32_t age = 0;
};

// The entries with their chain head: the live table and the results page's frozen copy.
struct MonitorTable {
    MonitorBssEntry entries[MONITOR_ENTRIES];
    int32_t head = 0;
};

// Sort kinds (the column kinds of the results grid).
enum MonitorSortKind : int {
    SORT_NONE = 0,
    SORT_BSSID = 1,
    SORT_NAME = 2,
    SORT_SNR_BAR = 3,
    SORT_SIGNAL_BAR = 4,
    SORT_NOISE_BAR = 5,
    SORT_SNR = 6,
    SORT_SIGNAL_DBM = 7,
    SORT_NOISE_DBM = 8,
    SORT_CHANNEL = 9,
};

struct MonitorState {
    MonitorTable live;
    std::string selectedSsid;
    // Table indexes of the selected network's stations in chain order, then -1.
    int filtered[MONITOR_ENTRIES + 1] = {-1};
    int filteredCount = 0;
    bool resetPending = true;
    int scanCountdown = SCAN_AFTER_OPEN_TICKS;
    time_t logSessionStart = 0;
};
MonitorState& Monitor();

bool MonitorEntryUsed(const MonitorBssEntry& entry);

void RequestMonitorReset();
void InitMonitorTable(MonitorTable& table);
void ClearMonitorEntry(MonitorTable& table, int index);
void AgeMonitorEntries(MonitorTable& table);
// One 50-byte scan entry (little-endian words) merged into the table.
void UpdateMonitorEntry(MonitorTable& table, const uint8_t* scanEntry);
void ExpireMonitorEntries(MonitorTable& table);
void SortMonitorTable(int kind, MonitorTable& table);
void FilterMonitorTable(const MonitorTable& table);
void SelectMonitorNetwork(int index);
void ClearMonitorList();

// A scan result record's value (2L - 2 bytes) as the mailbox dispatch hands it over.
void TakeScanResult(const uint8_t* value, size_t valueBytes);

// The entry's signal-to-noise ratio as the grid and the log show it: 0 when the noise is not
// below the signal.
inline int MonitorEntrySnr(const MonitorBssEntry& entry) {
    const int difference = static_cast<int>(entry.signal) - static_cast<int>(entry.noise);
    return difference < 1 ? 0 : (difference & 0xFF);
}

// A channel the network list can show (1..14); others are not counted in a channel mask.
inline bool ShowableChannel(unsigned channel) {
    return channel >= 1 && channel <= 14;
}

// The scan step of the monitor's tick, inside a driver session: counts down and, when due, asks
// the driver for a scan (on Windows XP for the desired network's name). Answers whether a scan
// request went out.
bool RunMonitorScanStep();

// The work of one 250 ms tick without the display: connect, status, scan step, mailbox,
// disconnect. The sheet adds its page refresh and log in between; tests and benchmarks run it
// alone.
void RunMonitorTick();
