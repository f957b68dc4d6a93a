// Scans: the driver is asked to scan for every network or for one network name, and the
// library waits in the mailbox for the scan result entry, keeps its list of base stations
// (one list per process, until the next scan) and hands out its entries as typed buffers. For
// the base station the adapter uses, the entry also carries the station's name, asked for with
// an echo request (the diagnostic frames of qx_diagframe.h).
//
// Calling order: one of the three scan exports, then the result exports with Num from 1 to the
// count the scan answered.
#pragma once
#include <windows.h>

#include <stdint.h>

#include "qx_typed.h"

extern "C" {
// Scans for every network; *Num = the entries of the scan result.
__declspec(dllexport) int WINAPI QXScanNetworkGet(int* Num);
// Scans for the network name SSID of Size bytes (0..32) and waits for a result whose entries
// all carry that name (letter case counts).
__declspec(dllexport) int WINAPI QXScanAnyGet(int* Num, const char* SSID, unsigned Size);
// Remembers the BSSID in use and scans for the desired network name.
__declspec(dllexport) int WINAPI QXScanAPGet(int* Num);
// Entry Num (1..count) of the last scan.
__declspec(dllexport) int WINAPI QXScanNetworkResultGet(ScanResultBuffer* Val, int Num);
__declspec(dllexport) int WINAPI QXScanAnyResultGet(ScanResultBuffer* Val, int Num);
// For the entry of the BSSID remembered by QXScanAPGet also the base station's name.
__declspec(dllexport) int WINAPI QXScanAPResultGet(ScanResultBuffer* Val, int Num);
}

// The scan list holds up to 32 entries of 50 bytes in one record of 1604 bytes.
inline constexpr unsigned SCAN_ENTRY_BYTES = 50;
inline constexpr unsigned SCAN_MAX_ENTRIES = 32;
inline constexpr unsigned SCAN_LIST_BYTES = 1604;
inline constexpr unsigned SCAN_SSID_MAX = 32;
// Byte offsets inside a scan entry (little-endian words).
inline constexpr unsigned SCAN_OFF_CHANNEL = 0;
inline constexpr unsigned SCAN_OFF_NOISE = 2;
inline constexpr unsigned SCAN_OFF_SIGNAL = 4;
inline constexpr unsigned SCAN_OFF_BSSID = 6;
inline constexpr unsigned SCAN_OFF_BEACON = 12;
inline constexpr unsigned SCAN_OFF_CAPABILITY = 14;
inline constexpr unsigned SCAN_OFF_SSID_LEN = 16;
inline constexpr unsigned SCAN_OFF_SSID = 18;
// The name an entry carries until its base station tells its own.
inline constexpr char SCAN_UNKNOWN_NAME[] = "u n k n o w n";

// The scan core of the three scan exports: connects for the call when no connection is open.
int QXScanGet(int* Num, const char* ssid, unsigned sz);
// Writes the scan name, drains the mailbox and asks the driver to scan.
int QXSendScanData(const char* ssid, unsigned sz);
// Fills Val from entry Num of the last scan.
int QXScanResultGet(ScanResultBuffer* Val, int Num);
// The name of entry Num's base station into `name` (`size` bytes, terminated), by an echo
// request to its BSSID and the reply of that station.
int QXAPNameGet(char* name, unsigned size, int Num);

// The entry count of the last scan.
unsigned ScanListCount();
// The BSSID remembered by the last QXScanAPGet.
const uint8_t* ScanCurrentBssid();
// The list and the remembered BSSID as at load, for tests.
void ScanResetForTest();
