// The scan table and the BSSID list, checked against a parser of the list written here from the
// item layout alone.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "scan_table.h"
#include "wlan_fixture.h"

namespace {

using wlantest::ScanRecord;

// Test addresses share five bytes and differ in the last, so one number names a BSS throughout and
// Mac(7) is 00 60 1D 00 00 07.
std::vector<UCHAR> Mac(UCHAR last) {
    return {0x00, 0x60, 0x1D, 0x00, 0x00, last};
}

// Hands back the slot ScanTableEnter chose, or -1 when it turned the record away. The record's
// real size goes along with it, since the L word inside may claim more or less than is there.
int Enter(ScanTable* t, const std::vector<UCHAR>& record) {
    return ScanTableEnter(t, record.data(), record.size());
}

// ---- an independent reader of NDIS_802_11_BSSID_LIST_EX ------------------------------------

ULONG U32(const UCHAR* p) {
    // Reads low byte first, one byte at a time, so the address needs no alignment. The top byte is
    // widened before its shift because a promoted int could not hold 0x80 or more shifted by 24.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<ULONG>(p[3]) << 24;
}

// One list item copied out into owned storage, so it can be compared after the answer buffer
// changes or goes away.
struct ParsedItem {
    ULONG Length;
    std::vector<UCHAR> Mac;
    std::string Ssid;
    ULONG Privacy;
    LONG Rssi;
    ULONG NetworkType;
    ULONG ConfigLength, BeaconPeriod, DsConfig;
    ULONG Infrastructure;
    std::vector<UCHAR> Rates;
    std::vector<UCHAR> Ies;
};

// Walks the items as a consumer of the answer would, failing on any inconsistency.
std::vector<ParsedItem> ParseBssidList(const UCHAR* p, ULONG bytes) {
    // Follows the list by each item's own Length, starting after the 4-byte count. All offsets
    // here are plain numbers rather than NDIS structure members, so a layout mistake in the
    // builder cannot cancel itself out in the reader.
    std::vector<ParsedItem> items;
    EXPECT_GE(bytes, 4u);
    const ULONG count = U32(p);
    ULONG at = 4;
    for (ULONG i = 0; i < count; ++i) {
        // 116 is the fixed part of an item: 112 bytes up to the element length, plus the 4 bytes
        // of that length.
        EXPECT_LE(at + 116, bytes) << "item " << i << " runs past the answer";
        // EXPECT only records the failure and carries on, so the same test is repeated to leave
        // the loop before reading past the buffer.
        if (at + 116 > bytes)
            break;
        const UCHAR* item = p + at;
        ParsedItem it;
        it.Length = U32(item);
        it.Mac.assign(item + 4, item + 10);
        const ULONG ssidLength = U32(item + 12);
        EXPECT_LE(ssidLength, 32u);
        it.Ssid.assign(reinterpret_cast<const char*>(item + 16), ssidLength);
        it.Privacy = U32(item + 48);
        // The level is negative dBm stored in an unsigned word: 0xFFFFFFBB reads back as -69.
        it.Rssi = static_cast<LONG>(U32(item + 52));
        it.NetworkType = U32(item + 56);
        it.ConfigLength = U32(item + 60);
        it.BeaconPeriod = U32(item + 64);
        it.DsConfig = U32(item + 72);
        it.Infrastructure = U32(item + 92);
        it.Rates.assign(item + 96, item + 112);
        const ULONG ieLength = U32(item + 112);
        EXPECT_LE(116 + ieLength, it.Length) << "elements run past the item";
        // Lengths are rounded up to 4, which keeps the ULONG fields of the following item aligned.
        EXPECT_EQ(it.Length % 4, 0u);
        EXPECT_LE(at + it.Length, bytes);
        // A bad length must stop the walk here, because both the copy of the elements and the step
        // to the next item depend on it.
        if (116 + ieLength > it.Length || at + it.Length > bytes)
            break;
        it.Ies.assign(item + 116, item + 116 + ieLength);
        items.push_back(it);
        at += it.Length;
    }
    // After an early break the position normally falls short, so this reports a second failure
    // beside the one that caused the break.
    EXPECT_EQ(at, bytes) << "bytes written must be exactly the items and the count";
    return items;
}

// ---- entering and ageing ---------------------------------------------------------------------

TEST(ScanTable, RepeatedBssidResetsOnlyItsAgeAndAgesOutAfterThreeMissedScans) {
    ScanTable t;
    ScanTableClear(&t);
    // Slot 0 is kept for the associated BSS, so the first scan result lands in slot 1.
    EXPECT_EQ(Enter(&t, ScanRecord(Mac(1), "first", 1, 60)), 1);
    EXPECT_EQ(Enter(&t, ScanRecord(Mac(2), "second", 6)), 2);
    ScanTableAge(&t);
    const ULONG total = t.TotalBytes;
    // Seen again with another signal and a longer name: the entry keeps its data, age 3 again.
    EXPECT_EQ(Enter(&t, ScanRecord(Mac(1), "renamed", 11, 120)), 1);
    EXPECT_EQ(t.Count, 2u);
    EXPECT_EQ(t.TotalBytes, total);
    EXPECT_EQ(t.Entries[1].Bytes[SCAN_OFF_SIGNAL], 60);
    UCHAR length = 0;
    const UCHAR* ssid = ScanEntryFindElement(t.Entries[1], ELEMENT_SSID, &length);
    ASSERT_NE(ssid, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ssid), length), "first");
    EXPECT_EQ(ScanEntryAge(t.Entries[1]), SCAN_FRESH_AGE);
    EXPECT_EQ(ScanEntryAge(t.Entries[2]), SCAN_FRESH_AGE - 1);

    // Entry 1 stands at 3 and entry 2 at 2. These two passes bring them to 1 and 0, which empties
    // slot 2 while entry 1 stays in its slot; the next pass empties slot 1 as well.
    ScanTableAge(&t);
    ScanTableAge(&t);
    EXPECT_EQ(ScanEntryLength(t.Entries[2]), 0) << "three scans without it";
    EXPECT_NE(ScanEntryLength(t.Entries[1]), 0);
    ScanTableAge(&t);
    EXPECT_EQ(t.Count, 0u);
    EXPECT_EQ(t.TotalBytes, 0u);
}

TEST(ScanTable, AFullTableNeverGivesAwayTheAssociatedEntry) {
    ScanTable t;
    ScanTableClear(&t);
    Enter(&t, ScanRecord(Mac(99), "home", 6));
    // The move to slot 0 vacates slot 1, so the 30 records below fill slots 1 to 30 and Mac(i)
    // sits in slot i. The check against slot 7 relies on that.
    ASSERT_TRUE(ScanTableMoveToCurrent(&t, Mac(99).data()));
    for (UCHAR i = 1; i <= 30; ++i)
        Enter(&t, ScanRecord(Mac(i), "bss", 1));
    EXPECT_EQ(t.Count, 31u);
    ScanTableAge(&t); // everyone but the one seen next is one scan older
    Enter(&t, ScanRecord(Mac(7), "bss", 1));
    const int slot = Enter(&t, ScanRecord(Mac(200), "newcomer", 11));
    EXPECT_GE(slot, 1);
    EXPECT_NE(slot, 7) << "the one just seen stays";
    EXPECT_EQ(memcmp(ScanEntryBssid(t.Entries[0]), Mac(99).data(), 6), 0);
    // The newcomer replaced an entry instead of adding one, so the count is still 30 scan results
    // and the associated entry.
    EXPECT_EQ(t.Count, 31u);
}

TEST(ScanTable, ElementsAreReadOnlyInsideTheirEntry) {
    struct Case {
        const char* Name;
        std::vector<UCHAR> Extra;
        size_t CompleteElementBytes; // beyond SSID "x", rates and DS
    };
    const Case cases[] = {
        {"element cut by the entry's end", {0xDD, 40, 1, 2, 3}, 0},
        {"whole vendor element", {0xDD, 3, 1, 2, 3}, 5},
        {"length past the end", {0x30, 5}, 0},
    };
    for (const Case& c : cases) {
        ScanTable t;
        ScanTableClear(&t);
        Enter(&t, ScanRecord(Mac(1), "x", 1, 100, 1, c.Extra));
        // SSID "x" takes 3 bytes, the rates 6 and the DS element 3, so 12 bytes are complete
        // without extras. The whole vendor element makes 17; the zero byte that evens out its
        // record is no element and is not counted.
        EXPECT_EQ(ScanEntryCompleteElements(t.Entries[1]), 3 + 6 + 3 + c.CompleteElementBytes)
            << c.Name;
        UCHAR length = 0;
        EXPECT_EQ(ScanEntryFindElement(t.Entries[1], 0xDD, &length) != nullptr,
                  c.CompleteElementBytes != 0)
            << c.Name;
    }

    // A full-length entry: the age word at 172 is not read as element bytes.
    std::vector<UCHAR> pad(100 - 2, 0xAB);
    // The vendor element takes 100 bytes and the elements before it 12, but only 100 bytes lie
    // between offset 72 and the age word. It is cut off and must not be counted.
    pad.insert(pad.begin(), {0xDD, 98});
    std::vector<UCHAR> record = ScanRecord(Mac(2), "y", 1, 100, 1, pad);
    ASSERT_GE(record.size(), 174u);
    ScanTable t;
    ScanTableClear(&t);
    Enter(&t, record);
    EXPECT_EQ(ScanEntryLength(t.Entries[1]), 174);
    EXPECT_LE(SCAN_OFF_ELEMENTS + ScanEntryCompleteElements(t.Entries[1]), SCAN_OFF_AGE);
}

TEST(ScanTable, RecordsTooShortOrWithHugeLAreBounded) {
    ScanTable t;
    ScanTableClear(&t);
    std::vector<UCHAR> tiny(20, 0);
    EXPECT_EQ(Enter(&t, tiny), -1);
    std::vector<UCHAR> huge = ScanRecord(Mac(3), "z", 1);
    // L becomes 0xFFFF, a claim of 131070 bytes for a record of 86. The entry length must stop at
    // the size of an entry.
    huge[0] = 0xFF;
    huge[1] = 0xFF;
    EXPECT_EQ(Enter(&t, huge), 1);
    EXPECT_EQ(ScanEntryLength(t.Entries[1]), SCAN_ENTRY_BYTES);
    std::vector<UCHAR> small = ScanRecord(Mac(4), "", 1);
    small[0] = 2; // L below the fixed part: the entry still counts 58 bytes
    small[1] = 0;
    EXPECT_EQ(Enter(&t, small), 2);
    EXPECT_EQ(ScanEntryLength(t.Entries[2]), SCAN_ENTRY_MIN_BYTES);
    // 58 bytes end before the elements begin at 72, so the element count has to come out as 0 and
    // not as a wrapped difference.
    EXPECT_EQ(ScanEntryCompleteElements(t.Entries[2]), 0u);
}

// ---- the list answer -------------------------------------------------------------------------

TEST(BssidList, ItemsReadBackByAnIndependentParser) {
    ScanTable t;
    ScanTableClear(&t);
    Enter(&t, ScanRecord(Mac(1), "office", 6, 150, CAPABILITY_ESS | CAPABILITY_PRIVACY));
    Enter(&t, ScanRecord(Mac(2), "adhoc", 14, 80, CAPABILITY_IBSS));
    Enter(&t, ScanRecord(Mac(3), std::string(32, 'L'), 20, 30, 0, {0xDD, 4, 0, 0x50, 0xF2, 1}));
    // The ad-hoc entry moves to slot 0 and leaves slot 2 empty. The list must skip the gap and
    // answer in the order 2, 1, 3.
    ASSERT_TRUE(ScanTableMoveToCurrent(&t, Mac(2).data()));

    const ULONG needed = BssidListNeeded(t);
    // An upper bound: for each entry the 116 fixed bytes and up to 3 of padding, then the stored
    // bytes and the count.
    EXPECT_EQ(needed, 3 * 119 + t.TotalBytes + 4);
    std::vector<UCHAR> out(needed + 16, 0xCC);
    // One byte below the bound is refused, although the items and the count here take only 144 +
    // 148 + 180 + 4 = 476 bytes.
    EXPECT_EQ(BssidListBuild(t, out.data(), needed - 1), 0u);
    const ULONG written = BssidListBuild(t, out.data(), needed);
    ASSERT_GT(written, 0u);
    ASSERT_LE(written, needed);

    std::vector<ParsedItem> items = ParseBssidList(out.data(), written);
    ASSERT_EQ(items.size(), 3u);
    struct Expect {
        UCHAR Mac;
        std::string Ssid;
        ULONG Privacy;
        LONG Rssi;
        ULONG Frequency;
        ULONG Infrastructure;
        size_t ExtraIes;
    };
    // Signal 80 becomes 80 - 149 = -69. Level 150 is held at -10, and level 30, which would give
    // -119, is held at -102. Infrastructure is 0 for IBSS, 1 for ESS and 2 when the capability has
    // neither bit.
    const Expect expect[] = {
        {2, "adhoc", 0, 80 - 149, 2484000, 0, 0},          // entry 0 comes first
        {1, "office", 1, -10, 2437000, 1, 0},              // level 150: the top
        {3, std::string(32, 'L'), 0, -102, 2484000, 2, 6}, // channel 20 counts as 14
    };
    for (size_t i = 0; i < 3; ++i) {
        const ParsedItem& it = items[i];
        const Expect& e = expect[i];
        EXPECT_EQ(it.Mac, Mac(e.Mac)) << i;
        EXPECT_EQ(it.Ssid, e.Ssid) << i;
        EXPECT_EQ(it.Privacy, e.Privacy) << i;
        EXPECT_EQ(it.Rssi, e.Rssi) << i;
        EXPECT_EQ(it.NetworkType, 1u) << i;
        EXPECT_EQ(it.ConfigLength, 32u) << i;
        EXPECT_EQ(it.BeaconPeriod, 100u) << i;
        EXPECT_EQ(it.DsConfig, e.Frequency) << i;
        EXPECT_EQ(it.Infrastructure, e.Infrastructure) << i;
        EXPECT_EQ(std::vector<UCHAR>(it.Rates.begin(), it.Rates.begin() + 6),
                  (std::vector<UCHAR>{0x82, 0x84, 0x8B, 0x96, 0, 0}))
            << i;
        // The fixed 12 bytes (timestamp, interval, capability), then the elements.
        const size_t elements = 2 + e.Ssid.size() + 6 + 3 + e.ExtraIes;
        // Fatal, because the fixed offsets below index into this vector. The "office" record
        // carries one padding byte after its 17 element bytes, and that byte must not show up
        // here.
        ASSERT_EQ(it.Ies.size(), 12 + elements) << i;
        EXPECT_EQ(it.Ies[0], 0x10) << i;
        EXPECT_EQ(it.Ies[8], 100) << i;
        EXPECT_EQ(it.Ies[12], ELEMENT_SSID) << i;
        // 131 is 116 + 12 + 3, so the mask rounds up to 4: 17 element bytes give 148 & ~3 = 148,
        // and 16 give 147 & ~3 = 144.
        EXPECT_EQ(it.Length, (elements + 131) & ~3u) << i;
    }
}

TEST(BssidList, EmptyTableAnswersACountOfZero) {
    ScanTable t;
    ScanTableClear(&t);
    // Filled with nonzero bytes so that a count of zero can only come from the builder writing it.
    UCHAR out[4] = {1, 2, 3, 4};
    EXPECT_EQ(BssidListNeeded(t), 4u);
    EXPECT_EQ(BssidListBuild(t, out, sizeof(out)), 4u);
    EXPECT_EQ(U32(out), 0u);
}

TEST(BssidList, ChannelFrequencies) {
    // Frequencies are in kHz, 5000 apart from channel 1 to 13. Channel 14 breaks the step with
    // 2484000, channel 0 counts as 1, and numbers above 14 count as 14.
    const std::pair<ULONG, ULONG> cases[] = {{0, 2412000},  {1, 2412000},  {6, 2437000},
                                             {13, 2472000}, {14, 2484000}, {200, 2484000}};
    for (auto [channel, khz] : cases)
        EXPECT_EQ(ChannelFrequency(channel), khz) << channel;
}

} // namespace
