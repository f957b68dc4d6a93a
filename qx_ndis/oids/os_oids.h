// The operating system's OIDs: the supported lists, the query and set handlers' own answers,
// the workers' general, 802.3 and statistics answers, and the power transitions.
//
// Three places answer a request:
//   - the handlers themselves (OsQueryAtOnce / OsSetAtOnce, at DISPATCH_LEVEL or below): the
//     supported list, counters and constants, the checks of the packet filter, the multicast
//     list and the power request; they say whether they answered;
//   - the workers (OsQueryWorker / OsSetWorker, PASSIVE_LEVEL in a work item, or at once for
//     the answers that need no card): everything else; an OID they do not know goes on to
//     the 802.11 state (WlanQueryOid / WlanSetOid);
//   - the power handler (OsSetPower), from the work item.
#pragma once
#include "adapter.h"

inline constexpr ULONG OID_LIST_GENERAL_COUNT = 42;
inline constexpr ULONG OID_LIST_80211_COUNT = 31;
inline constexpr ULONG OID_LIST_STATISTICS_COUNT = 15;
inline constexpr ULONG OID_LIST_POWER_COUNT = 3;
inline constexpr ULONG OID_LIST_MAX = OID_LIST_GENERAL_COUNT + OID_LIST_80211_COUNT +
                                      OID_LIST_STATISTICS_COUNT + OID_LIST_POWER_COUNT;

// The OS level from which the power OIDs exist.
inline constexpr ULONG OS_LEVEL_POWER = 50;

inline constexpr ULONG PACKET_FILTER_SUPPORTED = 0x2B;
inline constexpr ULONG MULTICAST_LIST_MAX = 32;
inline constexpr ULONG MACHINE_NAME_MAX_BYTES = 64;
inline constexpr ULONG IEEE80211_STATISTICS_BYTES = 104;
inline constexpr ULONG PNP_CAPABILITIES_BYTES = 16;
inline constexpr ULONG VENDOR_DRIVER_VERSION = 0x00070056;
inline constexpr USHORT NDIS_DRIVER_VERSION = 0x0500;
// The options as this adapter has always answered them: copy-lookahead-data, receive-serialized
// (bit 1) and no-loopback.
inline constexpr ULONG MAC_OPTIONS = NDIS_MAC_OPTION_COPY_LOOKAHEAD_DATA |
                                     NDIS_MAC_OPTION_RECEIVE_SERIALIZED |
                                     NDIS_MAC_OPTION_NO_LOOPBACK;
static_assert(MAC_OPTIONS == 0x0B);

// The supported list as this adapter answers it: `out` has room for OID_LIST_MAX entries.
// Answers the entry count.
ULONG BuildSupportedList(const AdapterContext* adapter, ULONG osLevel, NDIS_OID* out);

// The query handler's own answers. TRUE when `oid` was answered here (status in *status).
BOOLEAN OsQueryAtOnce(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                      PULONG bytesWritten, PULONG bytesNeeded, NDIS_STATUS* status);
// The set handler's own answers and checks, the same way.
BOOLEAN OsSetAtOnce(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                    PULONG bytesRead, PULONG bytesNeeded, NDIS_STATUS* status);

NDIS_STATUS OsQueryWorker(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                          PULONG bytesWritten, PULONG bytesNeeded);
NDIS_STATUS OsSetWorker(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                        PULONG bytesRead, PULONG bytesNeeded);
// OID_PNP_SET_POWER with its device power state (1 D0 ... 4 D3).
NDIS_STATUS OsSetPower(AdapterContext* adapter, PVOID buffer, ULONG length);
