// The scan table: what the card's scans (0xF102 result records) found, and the BSSID list the
// operating system is answered from. Plain data and functions without locks or card traffic, so
// that the parsers can be tested and fuzzed alone; the 802.11 state (wlan.h) guards the table
// with its lock.
//
// An entry is a copy of one scan-result record whose L word is replaced by the entry's byte
// length (byte offsets from the start of the entry):
//    0  2  byte length (0 = free), 58 .. 174        2  2  record type 0xF102
//    6  1  signal level                             30 6  BSSID
//   60  8  timestamp    68 2 beacon interval        70 2  capability (bit 0 ESS, 1 IBSS, 4 privacy)
//   72  .. information elements (id, length, data), the SSID element first
//  172  2  age, 3 when the entry is written
// The age word sits inside the last two bytes an entry can hold, so elements are only ever read
// up to byte 172 of a full-length entry.
//
// Entry 0 holds the BSS the adapter is associated with; entries 1-30 hold scan results.
#pragma once
#include <ndis.h>

#include <stddef.h>
#include <stdint.h>

inline constexpr size_t SCAN_ENTRY_BYTES = 174;
inline constexpr size_t SCAN_ENTRY_MIN_BYTES = 58;
inline constexpr size_t SCAN_TABLE_ENTRIES = 31;
inline constexpr size_t SCAN_OFF_LENGTH = 0;
inline constexpr size_t SCAN_OFF_TYPE = 2;
inline constexpr size_t SCAN_OFF_SIGNAL = 6;
inline constexpr size_t SCAN_OFF_BSSID = 30;
inline constexpr size_t SCAN_OFF_FIXED = 60; // timestamp, beacon interval, capability
inline constexpr size_t SCAN_FIXED_BYTES = 12;
inline constexpr size_t SCAN_OFF_BEACON = 68;
inline constexpr size_t SCAN_OFF_CAPABILITY = 70;
inline constexpr size_t SCAN_OFF_ELEMENTS = 72;
inline constexpr size_t SCAN_OFF_AGE = 172;
inline constexpr USHORT SCAN_FRESH_AGE = 3;
inline constexpr USHORT SCAN_RESULT_TYPE = 0xF102;
inline constexpr USHORT SCAN_BUFFER_EMPTY = 0xFFFF; // type word of an empty result buffer

inline constexpr USHORT CAPABILITY_ESS = 0x0001;
inline constexpr USHORT CAPABILITY_IBSS = 0x0002;
inline constexpr USHORT CAPABILITY_PRIVACY = 0x0010;

inline constexpr UCHAR ELEMENT_SSID = 0;
inline constexpr UCHAR ELEMENT_RATES = 1;
inline constexpr UCHAR ELEMENT_DS_PARAMETER = 3;
inline constexpr UCHAR ELEMENT_VENDOR = 0xDD;

// The fixed part of one BSSID list item, and the bytes per item the size check allows for.
inline constexpr ULONG BSSID_ITEM_FIXED = 116;
inline constexpr ULONG BSSID_ITEM_ALLOWANCE = 119;
inline constexpr ULONG BSSID_LIST_TOTAL_CAP = 6000;

struct ScanTableEntry {
    UCHAR Bytes[SCAN_ENTRY_BYTES];
};

struct ScanTable {
    ULONG Count;      // used entries
    ULONG TotalBytes; // sum of their byte lengths
    ScanTableEntry Entries[SCAN_TABLE_ENTRIES];
};

USHORT ScanEntryLength(const ScanTableEntry& entry);
USHORT ScanEntryAge(const ScanTableEntry& entry);
const UCHAR* ScanEntryBssid(const ScanTableEntry& entry);

// The end of an entry's element area: its byte length, kept below the age word.
size_t ScanEntryElementsEnd(const ScanTableEntry& entry);

// Finds the first element `id` wholly inside the entry; NULL when there is none. *length gets
// its length byte.
const UCHAR* ScanEntryFindElement(const ScanTableEntry& entry, UCHAR id, UCHAR* length);
// Bytes of the whole elements from offset 72, up to the first one that runs past the entry.
size_t ScanEntryCompleteElements(const ScanTableEntry& entry);

// Channel to frequency in kHz: 1 -> 2412000 in 5000 steps to 13, 14 -> 2484000, above 14 as 14,
// 0 (not known yet) as channel 1.
ULONG ChannelFrequency(ULONG channel);
// Signal level in card units to dBm for the BSSID list.
LONG ScanSignalToRssi(ULONG level);

void ScanTableClear(ScanTable* table);
// Enters one result record of `recordBytes` bytes (as received, its own L word first). A result
// for a BSSID already among entries 1-30 refreshes that entry in place; a new BSSID takes the
// first free entry among 1-30, or when all are used the stalest of them: entry 0, the associated
// BSS, is never given away. Returns the entry index used, or -1 when the record is too short to
// hold a BSSID.
int ScanTableEnter(ScanTable* table, const UCHAR* record, size_t recordBytes);
// Each used entry among 1-30 loses one age unit; at 0 it is freed.
void ScanTableAge(ScanTable* table);
// Moves the entry 1-30 for `bssid` into entry 0 when entry 0 is free. Returns TRUE when entry 0
// holds that BSS afterwards.
BOOLEAN ScanTableMoveToCurrent(ScanTable* table, const UCHAR bssid[6]);
void ScanTableRecount(ScanTable* table);

// Bytes the BSSID list answer may need for the table as it is (the size check's rule).
ULONG BssidListNeeded(const ScanTable& table);
// Writes the NDIS_802_11_BSSID_LIST_EX answer into `out` (`capacity` bytes, at least
// BssidListNeeded). Returns the bytes written, or 0 when the capacity is too small.
ULONG BssidListBuild(const ScanTable& table, UCHAR* out, ULONG capacity);
