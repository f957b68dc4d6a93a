/*
 * Keeps a fixed array of raw scan records and turns it into the BSSID list answer. Results enter
 * through ScanTableEnter, lose life in ScanTableAge, and may move to entry 0 through
 * ScanTableMoveToCurrent; a zero length word alone marks an entry as free. After changing entries
 * these functions recount, because BssidListNeeded sizes the answer from Count and TotalBytes
 * while BssidListBuild walks the entries themselves. Both the element search and the list builder
 * go through WalkElements, so they agree on where the usable elements end.
 */
#include "scan_table.h"

#include <string.h>

#include "qx_ltv.h"

USHORT ScanEntryLength(const ScanTableEntry& entry) {
    return LeRead16(entry.Bytes + SCAN_OFF_LENGTH);
}

USHORT ScanEntryAge(const ScanTableEntry& entry) {
    return LeRead16(entry.Bytes + SCAN_OFF_AGE);
}

const UCHAR* ScanEntryBssid(const ScanTableEntry& entry) {
    return entry.Bytes + SCAN_OFF_BSSID;
}

size_t ScanEntryElementsEnd(const ScanTableEntry& entry) {
    size_t end = ScanEntryLength(entry);
    return end < SCAN_OFF_AGE ? end : SCAN_OFF_AGE;
}

namespace {

// Walks the whole elements of an entry; `visit` answers true to stop. Returns the offset
// after the last whole element.
template <typename Visit> size_t WalkElements(const ScanTableEntry& entry, Visit visit) {
    // An entry shorter than 72 bytes has its end before the first element, so the loop does not
    // run and the offset returned is still 72, which callers see as zero element bytes.
    const size_t end = ScanEntryElementsEnd(entry);
    size_t at = SCAN_OFF_ELEMENTS;
    while (at + 2 <= end) {
        const UCHAR id = entry.Bytes[at];
        const UCHAR length = entry.Bytes[at + 1];
        // With end 172, an element at 168 may carry at most 2 data bytes; a length byte of 3 gives
        // 173 and ends the walk.
        if (at + 2 + length > end)
            break; // an element cut by the entry's end is not an element
        if (visit(id, length, entry.Bytes + at + 2))
            break;
        at += 2 + length;
    }
    return at;
}

bool SameBssid(const UCHAR* a, const UCHAR* b) {
    return memcmp(a, b, MAC_ADDRESS_BYTES) == 0;
}

// Clearing the whole entry, not just its length, matters to ScanTableEnter: whatever a short
// record does not fill then reads as zero.
void FreeEntry(ScanTableEntry* entry) {
    memset(entry->Bytes, 0, sizeof(entry->Bytes));
}

} // namespace

// The pointer leads into the entry itself, so it holds only until that entry is overwritten or
// freed. *length is written only on a match; an element with no data still gives a non-null
// pointer, with length 0.
const UCHAR* ScanEntryFindElement(const ScanTableEntry& entry, UCHAR id, UCHAR* length) {
    const UCHAR* found = nullptr;
    WalkElements(entry, [&](UCHAR elementId, UCHAR elementLength, const UCHAR* data) {
        if (elementId != id)
            return false;
        found = data;
        *length = elementLength;
        return true;
    });
    return found;
}

size_t ScanEntryCompleteElements(const ScanTableEntry& entry) {
    return WalkElements(entry, [](UCHAR, UCHAR, const UCHAR*) { return false; }) -
           SCAN_OFF_ELEMENTS;
}

ULONG ChannelFrequency(ULONG channel) {
    if (channel == 0)
        channel = 1;
    if (channel >= 14)
        return 2484000;
    return 2412000 + 5000 * (channel - 1);
}

// The straight line meets both limits without a step: 47 gives -102 and 139 gives -10. In between,
// level 100 gives -49.
LONG ScanSignalToRssi(ULONG level) {
    if (level >= 140)
        return -10;
    if (level > 46)
        return static_cast<LONG>(level) - 149;
    return -102;
}

void ScanTableClear(ScanTable* table) {
    memset(table, 0, sizeof(*table));
}

void ScanTableRecount(ScanTable* table) {
    ULONG count = 0;
    ULONG total = 0;
    for (const ScanTableEntry& entry : table->Entries) {
        const USHORT length = ScanEntryLength(entry);
        if (length != 0) {
            ++count;
            total += length;
        }
    }
    table->Count = count;
    table->TotalBytes = total;
}

int ScanTableEnter(ScanTable* table, const UCHAR* record, size_t recordBytes) {
    if (record == nullptr || recordBytes < SCAN_OFF_BSSID + MAC_ADDRESS_BYTES)
        return -1;
    const USHORT l = LeRead16(record);
    // The L word counts 16-bit words: 40 gives 80 bytes, 20 gives 40 and is raised to 58, and 88
    // or more is held at 174. Testing before doubling keeps the result within the entry.
    size_t length = l >= SCAN_ENTRY_BYTES / 2 + 1 ? SCAN_ENTRY_BYTES : 2u * l;
    if (length < SCAN_ENTRY_MIN_BYTES)
        length = SCAN_ENTRY_MIN_BYTES;
    const UCHAR* bssid = record + SCAN_OFF_BSSID;

    // Seen again: only its age starts over; what the first result said is kept.
    for (size_t i = 1; i < SCAN_TABLE_ENTRIES; ++i) {
        ScanTableEntry& entry = table->Entries[i];
        if (ScanEntryLength(entry) != 0 && SameBssid(ScanEntryBssid(entry), bssid)) {
            LeWrite16(entry.Bytes + SCAN_OFF_AGE, SCAN_FRESH_AGE);
            return static_cast<int>(i);
        }
    }
    int slot = -1;
    for (size_t i = 1; i < SCAN_TABLE_ENTRIES && slot < 0; ++i) {
        if (ScanEntryLength(table->Entries[i]) == 0)
            slot = static_cast<int>(i);
    }
    if (slot < 0) {
        // Full: the result that has gone unseen longest makes room.
        slot = 1;
        for (size_t i = 2; i < SCAN_TABLE_ENTRIES; ++i) {
            // The strict comparison leaves the lowest index as the choice among equal ages.
            if (ScanEntryAge(table->Entries[i]) < ScanEntryAge(table->Entries[slot]))
                slot = static_cast<int>(i);
        }
    }

    ScanTableEntry& entry = table->Entries[slot];
    FreeEntry(&entry);
    // The claimed length may exceed what was received, so the copy stops at the smaller of the
    // two.
    const size_t copied = length < recordBytes ? length : recordBytes;
    memcpy(entry.Bytes, record, copied);
    // Both words go in after the copy, which has just put the record's own L word at offset 0 and,
    // for a long record, element bytes where the age belongs.
    LeWrite16(entry.Bytes + SCAN_OFF_LENGTH, static_cast<uint16_t>(length));
    LeWrite16(entry.Bytes + SCAN_OFF_AGE, SCAN_FRESH_AGE);
    ScanTableRecount(table);
    return slot;
}

void ScanTableAge(ScanTable* table) {
    for (size_t i = 1; i < SCAN_TABLE_ENTRIES; ++i) {
        ScanTableEntry& entry = table->Entries[i];
        if (ScanEntryLength(entry) == 0)
            continue;
        const USHORT age = ScanEntryAge(entry);
        // A fresh entry goes 3, 2, 1 and is freed by the third call without a new sighting.
        // Testing for 1 or less also keeps an age of 0 from wrapping.
        if (age <= 1)
            FreeEntry(&entry);
        else
            LeWrite16(entry.Bytes + SCAN_OFF_AGE, static_cast<uint16_t>(age - 1));
    }
    ScanTableRecount(table);
}

BOOLEAN ScanTableMoveToCurrent(ScanTable* table, const UCHAR bssid[6]) {
    ScanTableEntry& current = table->Entries[0];
    // An occupied entry 0 is never replaced here; the answer only tells whether it is already this
    // BSS.
    if (ScanEntryLength(current) != 0)
        return SameBssid(ScanEntryBssid(current), bssid) ? TRUE : FALSE;
    for (size_t i = 1; i < SCAN_TABLE_ENTRIES; ++i) {
        ScanTableEntry& entry = table->Entries[i];
        if (ScanEntryLength(entry) != 0 && SameBssid(ScanEntryBssid(entry), bssid)) {
            current = entry;
            FreeEntry(&entry);
            ScanTableRecount(table);
            return TRUE;
        }
    }
    return FALSE;
}

ULONG BssidListNeeded(const ScanTable& table) {
    ULONG total = table.TotalBytes < BSSID_LIST_TOTAL_CAP ? table.TotalBytes : BSSID_LIST_TOTAL_CAP;
    // One 80-byte entry needs 119 + 80 + 4 = 203 bytes, the 4 being the item count in front.
    return table.Count * BSSID_ITEM_ALLOWANCE + total + 4;
}

ULONG BssidListBuild(const ScanTable& table, UCHAR* out, ULONG capacity) {
    const ULONG needed = BssidListNeeded(table);
    if (out == nullptr || capacity < needed)
        return 0;
    memset(out, 0, needed);
    ULONG at = 4;
    ULONG items = 0;
    for (const ScanTableEntry& entry : table.Entries) {
        if (ScanEntryLength(entry) == 0)
            continue;
        const size_t elements = ScanEntryCompleteElements(entry);
        // 131 is the 116-byte fixed part, the 12 bytes of timestamp, interval and capability, and
        // 3 to round up to a multiple of four: 5 element bytes need 133 and take 136. The padding
        // stays zero from the memset.
        const ULONG itemLength = static_cast<ULONG>(elements + 131) & ~3u;
        if (at + itemLength > capacity)
            break; // the allowance covers every item; this only guards the arithmetic
        UCHAR* item = out + at;
        NDIS_WLAN_BSSID_EX fixed{};
        fixed.Length = itemLength;
        memcpy(fixed.MacAddress, ScanEntryBssid(entry), MAC_ADDRESS_BYTES);
        UCHAR ssidLength = 0;
        if (const UCHAR* ssid = ScanEntryFindElement(entry, ELEMENT_SSID, &ssidLength)) {
            fixed.Ssid.SsidLength = ssidLength < 32 ? ssidLength : 32;
            memcpy(fixed.Ssid.Ssid, ssid, fixed.Ssid.SsidLength);
        }
        const USHORT capability = LeRead16(entry.Bytes + SCAN_OFF_CAPABILITY);
        fixed.Privacy = (capability & CAPABILITY_PRIVACY) != 0 ? 1 : 0;
        fixed.Rssi = ScanSignalToRssi(entry.Bytes[SCAN_OFF_SIGNAL]);
        fixed.NetworkTypeInUse = Ndis802_11DS;
        fixed.Configuration.Length = sizeof(NDIS_802_11_CONFIGURATION);
        fixed.Configuration.BeaconPeriod = LeRead16(entry.Bytes + SCAN_OFF_BEACON);
        UCHAR dsLength = 0;
        const UCHAR* ds = ScanEntryFindElement(entry, ELEMENT_DS_PARAMETER, &dsLength);
        // Without a usable DS element the channel passed is 0, which is reported as 2412000.
        fixed.Configuration.DSConfig = ChannelFrequency(ds != nullptr && dsLength >= 1 ? ds[0] : 0);
        // ESS is tested first and wins if both bits are set.
        fixed.InfrastructureMode = (capability & CAPABILITY_ESS) != 0    ? Ndis802_11Infrastructure
                                   : (capability & CAPABILITY_IBSS) != 0 ? Ndis802_11IBSS
                                                                         : Ndis802_11AutoUnknown;
        UCHAR ratesLength = 0;
        if (const UCHAR* rates = ScanEntryFindElement(entry, ELEMENT_RATES, &ratesLength))
            memcpy(fixed.SupportedRates, rates, ratesLength < 8 ? ratesLength : 8);
        fixed.IELength = static_cast<ULONG>(SCAN_FIXED_BYTES + elements);
        // The item is built in a local structure and only its first 116 bytes are copied, since
        // the variable part has to start directly behind them.
        memcpy(item, &fixed, BSSID_ITEM_FIXED);
        memcpy(item + BSSID_ITEM_FIXED, entry.Bytes + SCAN_OFF_FIXED, SCAN_FIXED_BYTES + elements);
        at += itemLength;
        ++items;
    }
    // The count is written last because it is known only after the loop; an empty table gives a
    // 4-byte answer holding 0.
    LeWrite32(out, items);
    return at;
}
