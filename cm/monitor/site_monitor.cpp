// The site monitor's scan table, its sort orders and the scan countdown.
#include "monitor/site_monitor.h"

#include "core/api_binding.h"
#include "core/bs_names.h"
#include "core/card_status.h"
#include "diag/diag_engine.h"
#include "core/oem_settings.h"

#include <cstring>

namespace {

constexpr int UIL_ACT_SCAN = 6;
constexpr int OS_WINDOWS_XP = 32;

// Puts the low byte first, so 0x34 0x12 gives 0x1234; reading byte by byte also works at odd
// addresses.
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

bool ZeroAddress(const uint8_t* mac) {
    static const uint8_t zero[6] = {};
    return std::memcmp(mac, zero, 6) == 0;
}

// Whether the pair (a, b) of the chain changes places under `kind`. Stations without a name go
// behind named ones and never in front of them, whatever the kind says, so the list of shown
// stations always starts at the head.
bool OutOfOrder(int kind, const MonitorBssEntry& a, const MonitorBssEntry& b) {
    // Two nameless stations keep their order. Every comparison below is strict too, so equal
    // stations never change places and the sort is stable.
    const bool aEmpty = a.displayName[0] == '\0';
    const bool bEmpty = b.displayName[0] == '\0';
    if (aEmpty || bEmpty)
        return aEmpty && !bEmpty;
    switch (kind) {
    case SORT_NONE:
        return false;
    case SORT_BSSID:
        return std::memcmp(a.bssid, b.bssid, 6) > 0;
    case SORT_NAME:
        return std::strcmp(a.displayName, b.displayName) > 0; // compares unsigned bytes
    case SORT_SIGNAL_BAR:
    case SORT_NOISE_BAR:
    case SORT_SIGNAL_DBM:
    case SORT_NOISE_DBM:
        return a.signal < b.signal;
    case SORT_CHANNEL:
        return a.channel > b.channel;
    default: // the SNR kinds and any unknown kind
        // The difference is taken as a signed int: signal 20 with noise 30 gives -10 and ranks
        // below 5, while the entry's 16-bit snr field would hold 65526.
        return static_cast<int>(a.signal) - static_cast<int>(a.noise) <
               static_cast<int>(b.signal) - static_cast<int>(b.noise);
    }
}

// a and b are neighbours in the chain, a first; afterwards b comes first.
void ExchangeInChain(MonitorTable& table, int a, int b) {
    MonitorBssEntry* e = table.entries;
    // Both outer neighbours are read before any link is overwritten. Exchanging 7 and 2 in 4, 7,
    // 2, 9 has before 4 and after 9, and leaves 4, 2, 7, 9.
    const int before = e[a].previous;
    const int after = e[b].next;
    if (before >= 0)
        e[before].next = b;
    else
        table.head = b;
    e[b].previous = before;
    e[b].next = a;
    e[a].previous = b;
    e[a].next = after;
    // The tail's next is MONITOR_ENTRIES, which is no entry and has no back link to mend.
    if (after >= 0 && after < MONITOR_ENTRIES)
        e[after].previous = a;
}

} // namespace

// One state for the whole program, built on the first call, so the sink installed during static
// initialisation does not depend on its construction order.
MonitorState& Monitor() {
    static MonitorState state;
    return state;
}

// Scan results reach the table through the mailbox dispatch, whoever polls it.
static const bool g_scanSinkInstalled = (SetScanResultSink(&TakeScanResult), true);

// An all-zero address is the only mark of a free entry.
bool MonitorEntryUsed(const MonitorBssEntry& entry) {
    return !ZeroAddress(entry.bssid);
}

void RequestMonitorReset() {
    Monitor().resetPending = true;
}

// The links are left alone because a free entry keeps its place in the chain. SSID, signal and
// capability keep their old values, so test the address before trusting them.
void ClearMonitorEntry(MonitorTable& table, int index) {
    MonitorBssEntry& e = table.entries[index];
    e.displayName[0] = '\0';
    e.channel = 0;
    std::memset(e.bssid, 0, sizeof e.bssid);
}

// Chains the entries in index order from 0. The first one's previous is -1 and the last one's next
// is MONITOR_ENTRIES; both lie outside the table and end a walk.
void InitMonitorTable(MonitorTable& table) {
    for (int i = 0; i < MONITOR_ENTRIES; ++i) {
        ClearMonitorEntry(table, i);
        table.entries[i].previous = i - 1;
        table.entries[i].next = i + 1;
    }
    table.head = 0;
}

// Age counts scan results, not time: TakeScanResult calls this once per result, and
// UpdateMonitorEntry sets a station that was heard back to 0.
void AgeMonitorEntries(MonitorTable& table) {
    for (MonitorBssEntry& e : table.entries)
        if (MonitorEntryUsed(e))
            ++e.age;
}

// Must run after the updates of the same result, or a station heard again just at the limit would
// be dropped.
void ExpireMonitorEntries(MonitorTable& table) {
    for (int i = 0; i < MONITOR_ENTRIES; ++i)
        if (MonitorEntryUsed(table.entries[i]) && table.entries[i].age >= MONITOR_EXPIRY_AGE)
            ClearMonitorEntry(table, i);
}

// Reads one record: channel at offset 0, noise 2, signal 4, address 6, capability 14, SSID length
// 16 and SSID from 18. The caller guarantees a full SCAN_ENTRY_SIZE bytes.
void UpdateMonitorEntry(MonitorTable& table, const uint8_t* scanEntry) {
    const uint16_t channel = Le16(scanEntry);
    const uint16_t noise = Le16(scanEntry + 2);
    const uint16_t signal = Le16(scanEntry + 4);
    const uint8_t* bssid = scanEntry + 6;
    // A zero address has to be refused here, since it would match a free entry in the search below
    // and be taken for a known station.
    if (channel == 0 || ZeroAddress(bssid))
        return;
    for (MonitorBssEntry& e : table.entries) {
        // A known station gets new measurements and age 0 only; its channel, SSID, capability and
        // name stay as stored when it took the entry.
        if (std::memcmp(e.bssid, bssid, 6) == 0) {
            e.noise = noise;
            e.signal = signal;
            e.snr = static_cast<uint16_t>(signal - noise);
            e.age = 0;
            return;
        }
    }
    for (MonitorBssEntry& e : table.entries) {
        if (MonitorEntryUsed(e))
            continue;
        e.channel = channel;
        e.signal = signal;
        e.noise = noise;
        e.snr = static_cast<uint16_t>(signal - noise);
        e.capability = Le16(scanEntry + 14);
        std::memcpy(e.bssid, bssid, 6);
        e.age = 0;
        size_t length = Le16(scanEntry + 16);
        // The length comes from the record, so it is limited to 32 before the copy; the terminator
        // then lands at index 32 at most.
        if (length > 32)
            length = 32;
        std::memcpy(e.ssid, scanEntry + 18, length);
        e.ssid[length] = '\0';
        // A lone blank is stored as an empty SSID, so such a station joins the group of networks
        // without a name.
        if (std::strcmp(e.ssid, " ") == 0)
            e.ssid[0] = '\0';
        const std::string name = BsNames().LookupBsName(bssid, ResString(IDS_UNKNOWN).c_str());
        // Longer names are cut to leave room for the terminator.
        const size_t n =
            name.size() < sizeof e.displayName - 1 ? name.size() : sizeof e.displayName - 1;
        std::memcpy(e.displayName, name.data(), n);
        e.displayName[n] = '\0';
        return;
    }
    // A full table drops new stations; known ones are still updated above.
}

// A bubble sort that changes links only. Entries keep their indexes, so indexes held elsewhere,
// such as the network list's item data, still point at the same stations. The filtered list is
// rebuilt at the end because it follows the chain order.
void SortMonitorTable(int kind, MonitorTable& table) {
    for (int pass = 1; pass < MONITOR_ENTRIES; ++pass) {
        // Read anew for each pass, as an exchange at the front changes the head.
        int a = table.head;
        for (int pair = 0; pair < MONITOR_ENTRIES - pass; ++pair) {
            const int b = table.entries[a].next;
            if (b < 0 || b >= MONITOR_ENTRIES)
                break;
            if (OutOfOrder(kind, table.entries[a], table.entries[b]))
                ExchangeInChain(table, a, b); // a moved behind b: the next pair starts at a
            else
                a = b;
        }
    }
    FilterMonitorTable(table);
}

// Writes the shared filtered list whichever table is passed in, and matches against the shared
// selected SSID. Cleared entries drop out by their empty display name, since their old SSID could
// still match.
void FilterMonitorTable(const MonitorTable& table) {
    MonitorState& m = Monitor();
    int count = 0;
    int index = table.head;
    // The step count bounds the walk even if the links ever formed a loop.
    for (int step = 0; step < MONITOR_ENTRIES && index >= 0 && index < MONITOR_ENTRIES; ++step) {
        const MonitorBssEntry& e = table.entries[index];
        if (e.displayName[0] != '\0' && m.selectedSsid == e.ssid)
            m.filtered[count++] = index;
        index = e.next;
    }
    // The end mark follows the last index, so filtered needs one slot more than the table has
    // entries.
    m.filtered[count] = -1;
    m.filteredCount = count;
}

// An index outside the table changes nothing. The SSID is copied, so the selection outlives the
// entry it came from, and the log session's start time is set to now.
void SelectMonitorNetwork(int index) {
    if (index < 0 || index >= MONITOR_ENTRIES)
        return;
    MonitorState& m = Monitor();
    m.selectedSsid = m.live.entries[index].ssid;
    m.logSessionStart = time(nullptr);
}

void ClearMonitorList() {
    Monitor().filtered[0] = -1;
}

void TakeScanResult(const uint8_t* value, size_t valueBytes) {
    MonitorState& m = Monitor();
    // A requested reset is carried out here, so the old stations stay visible until there is a
    // result to replace them.
    if (m.resetPending) {
        m.resetPending = false;
        InitMonitorTable(m.live);
        m.logSessionStart = time(nullptr);
    }
    m.scanCountdown = SCAN_AFTER_RESULT_TICKS;
    AgeMonitorEntries(m.live);
    // Only whole records are taken; two and a half records' worth of bytes gives two updates.
    for (size_t at = 0; at + SCAN_ENTRY_SIZE <= valueBytes; at += SCAN_ENTRY_SIZE)
        UpdateMonitorEntry(m.live, value + at);
    ExpireMonitorEntries(m.live);
}

// Counts down one per call and asks for a scan when it reaches 0, so a countdown of 3 acts on the
// third call. At 0 or below it is idle until something sets it again. True means a scan was asked
// for, not that the driver accepted it.
bool RunMonitorScanStep() {
    MonitorState& m = Monitor();
    if (m.scanCountdown <= 0)
        return false;
    if (--m.scanCountdown > 0)
        return false;
    CardStatusRecord& card = CardStatus();
    if (card.osType == OS_WINDOWS_XP) {
        const std::string& ssid = card.desiredSsid;
        CM_CALL(QXScanSSIDSet, ssid.c_str(), static_cast<unsigned>(ssid.size()));
    }
    const int result = ReportApiResult(CM_CALL(QXGenericAction, UIL_ACT_SCAN));
    // Either value restarts the countdown, so a failed request is tried again; a result arriving
    // earlier replaces it in TakeScanResult.
    m.scanCountdown = result == QX_SUCCESS ? SCAN_AFTER_REQUEST_TICKS : SCAN_AFTER_FAILURE_TICKS;
    return true;
}

// The driver part of the sheet's tick without pages or log; status, scan and mailbox must stay
// between the connect and the disconnect.
void RunMonitorTick() {
    ApiConnect(CardStatus().selectedAdapterId);
    UpdateCardStatus();
    RunMonitorScanStep();
    PollDiagFrames();
    ApiDisconnect();
}
