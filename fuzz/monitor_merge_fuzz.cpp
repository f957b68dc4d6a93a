// Scan results into the site monitor's scan table: the input is a sort kind byte and then
// results, each a 16-bit length word L as the card sends it and the bytes that follow, of which
// the merge is handed (2L - 2) as far as the input reaches, as the mailbox dispatch hands them.
// Whatever the entries claim (channels 0 or 255, SSID lengths past 32, zero addresses, lying
// lengths), the chain holds every entry once, texts stay terminated and no free entry is listed.
#include "monitor/site_monitor.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check() {
    const MonitorTable& t = Monitor().live;
    std::vector<int> seen(MONITOR_ENTRIES, 0);
    int index = t.head;
    int previous = -1;
    for (int k = 0; k < MONITOR_ENTRIES; ++k) {
        if (index < 0 || index >= MONITOR_ENTRIES || seen[index]++ != 0 ||
            t.entries[index].previous != previous)
            std::abort();
        previous = index;
        index = t.entries[index].next;
    }
    if (index != MONITOR_CHAIN_END)
        std::abort();
    for (const MonitorBssEntry& e : t.entries) {
        if (std::memchr(e.ssid, 0, sizeof e.ssid) == nullptr ||
            std::memchr(e.displayName, 0, sizeof e.displayName) == nullptr)
            std::abort();
        if (MonitorEntryUsed(e) && (e.channel == 0 || e.age >= MONITOR_EXPIRY_AGE))
            std::abort();
    }
    const MonitorState& m = Monitor();
    if (m.filteredCount < 0 || m.filteredCount > MONITOR_ENTRIES ||
        m.filtered[m.filteredCount] != -1)
        std::abort();
    for (int i = 0; i < m.filteredCount; ++i)
        if (!MonitorEntryUsed(t.entries[m.filtered[i]]))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    Monitor() = MonitorState{};
    Monitor().selectedSsid = "Oficina";
    const int kind = data[0] % 13;
    size_t at = 1;
    while (at + 2 <= size) {
        const size_t l = static_cast<size_t>(data[at] | (data[at + 1] << 8));
        at += 2;
        size_t bytes = l >= 1 ? 2 * l - 2 : 0;
        if (bytes > size - at)
            bytes = size - at;
        std::vector<uint8_t> value(data + at, data + at + bytes);
        TakeScanResult(value.data(), value.size());
        at += bytes;
        SortMonitorTable(kind, Monitor().live);
        Check();
    }
    return 0;
}
