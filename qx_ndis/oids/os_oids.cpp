// The operating system's OIDs and the power transitions.
#include "os_oids.h"

#include "datapath.h"
#include "queues.h"
#include "wlan.h"

#include <string.h>

#include "qx_status.h"

namespace {

// The array bound is a fixed count, so one entry too many stops the build, while one too few
// compiles and leaves a zero OID at the end of the reported list. OID_LIST_GENERAL_COUNT has to
// change with each entry added or removed here.
const NDIS_OID GENERAL_OIDS[OID_LIST_GENERAL_COUNT] = {
    OID_GEN_SUPPORTED_LIST,
    OID_GEN_MEDIA_SUPPORTED,
    OID_GEN_MEDIA_IN_USE,
    OID_GEN_MAXIMUM_LOOKAHEAD,
    OID_GEN_MAXIMUM_FRAME_SIZE,
    OID_GEN_LINK_SPEED,
    OID_GEN_TRANSMIT_BUFFER_SPACE,
    OID_GEN_RECEIVE_BUFFER_SPACE,
    OID_GEN_TRANSMIT_BLOCK_SIZE,
    OID_GEN_RECEIVE_BLOCK_SIZE,
    OID_GEN_VENDOR_ID,
    OID_GEN_VENDOR_DESCRIPTION,
    OID_GEN_CURRENT_PACKET_FILTER,
    OID_GEN_CURRENT_LOOKAHEAD,
    OID_GEN_DRIVER_VERSION,
    OID_GEN_MAXIMUM_TOTAL_SIZE,
    OID_GEN_MEDIA_CONNECT_STATUS,
    OID_GEN_PHYSICAL_MEDIUM,
    OID_GEN_XMIT_OK,
    OID_GEN_RCV_OK,
    OID_GEN_XMIT_ERROR,
    OID_GEN_RCV_ERROR,
    OID_GEN_RCV_NO_BUFFER,
    OID_802_3_PERMANENT_ADDRESS,
    OID_802_3_CURRENT_ADDRESS,
    OID_802_3_MULTICAST_LIST,
    OID_802_3_MAXIMUM_LIST_SIZE,
    OID_802_3_RCV_ERROR_ALIGNMENT,
    OID_802_3_XMIT_ONE_COLLISION,
    OID_802_3_XMIT_MORE_COLLISIONS,
    OID_802_3_XMIT_DEFERRED,
    OID_802_3_XMIT_MAX_COLLISIONS,
    OID_802_3_RCV_OVERRUN,
    OID_802_3_XMIT_UNDERRUN,
    OID_802_3_XMIT_HEARTBEAT_FAILURE,
    OID_802_3_XMIT_TIMES_CRS_LOST,
    OID_802_3_XMIT_LATE_COLLISIONS,
    OID_GEN_PROTOCOL_OPTIONS,
    OID_GEN_MAXIMUM_SEND_PACKETS,
    OID_GEN_VENDOR_DRIVER_VERSION,
    OID_GEN_MAC_OPTIONS,
    OID_GEN_HARDWARE_STATUS,
};

// Reported only when Registry.Ndt is 1. OID_GEN_MACHINE_NAME stands here rather than among the
// general OIDs, so it appears and disappears with the 802.11 ones.
const NDIS_OID IEEE80211_OIDS[OID_LIST_80211_COUNT] = {
    OID_802_11_BSSID,
    OID_802_11_SSID,
    OID_802_11_NETWORK_TYPES_SUPPORTED,
    OID_802_11_NETWORK_TYPE_IN_USE,
    OID_802_11_TX_POWER_LEVEL,
    OID_802_11_RSSI,
    OID_802_11_RSSI_TRIGGER,
    OID_802_11_INFRASTRUCTURE_MODE,
    OID_802_11_RTS_THRESHOLD,
    OID_802_11_NUMBER_OF_ANTENNAS,
    OID_802_11_RX_ANTENNA_SELECTED,
    OID_802_11_TX_ANTENNA_SELECTED,
    OID_802_11_SUPPORTED_RATES,
    OID_802_11_DESIRED_RATES,
    OID_802_11_CONFIGURATION,
    OID_802_11_STATISTICS,
    OID_802_11_ADD_WEP,
    OID_802_11_REMOVE_WEP,
    OID_802_11_WEP_STATUS,
    OID_802_11_DISASSOCIATE,
    OID_802_11_POWER_MODE,
    OID_802_11_BSSID_LIST,
    OID_802_11_AUTHENTICATION_MODE,
    OID_802_11_PRIVACY_FILTER,
    OID_802_11_BSSID_LIST_SCAN,
    OID_802_11_RELOAD_DEFAULTS,
    OID_802_11_ADD_KEY,
    OID_802_11_REMOVE_KEY,
    OID_802_11_ASSOCIATION_INFORMATION,
    OID_802_11_TEST,
    OID_GEN_MACHINE_NAME,
};

const NDIS_OID STATISTICS_OIDS[OID_LIST_STATISTICS_COUNT] = {
    OID_GEN_DIRECTED_BYTES_XMIT,   OID_GEN_DIRECTED_FRAMES_XMIT,  OID_GEN_MULTICAST_BYTES_XMIT,
    OID_GEN_MULTICAST_FRAMES_XMIT, OID_GEN_BROADCAST_BYTES_XMIT,  OID_GEN_BROADCAST_FRAMES_XMIT,
    OID_GEN_DIRECTED_BYTES_RCV,    OID_GEN_DIRECTED_FRAMES_RCV,   OID_GEN_MULTICAST_BYTES_RCV,
    OID_GEN_MULTICAST_FRAMES_RCV,  OID_GEN_BROADCAST_BYTES_RCV,   OID_GEN_BROADCAST_FRAMES_RCV,
    OID_GEN_RCV_CRC_ERROR,         OID_GEN_TRANSMIT_QUEUE_LENGTH, OID_802_3_MAC_OPTIONS,
};

// Reported only from OS_LEVEL_POWER on. OsQueryAtOnce and OsSetAtOnce refuse these OIDs below the
// same level, so the list and the answers agree.
const NDIS_OID POWER_OIDS[OID_LIST_POWER_COUNT] = {
    OID_PNP_CAPABILITIES,
    OID_PNP_QUERY_POWER,
    OID_PNP_SET_POWER,
};

// The OIDs the query handler passes to the worker in the same call: their answers need no card.
const NDIS_OID WORKER_AT_ONCE[] = {
    OID_GEN_HARDWARE_STATUS,
    OID_GEN_MEDIA_SUPPORTED,
    OID_GEN_MEDIA_IN_USE,
    OID_GEN_MAXIMUM_FRAME_SIZE,
    OID_GEN_VENDOR_ID,
    OID_GEN_VENDOR_DESCRIPTION,
    OID_GEN_CURRENT_PACKET_FILTER,
    OID_GEN_DRIVER_VERSION,
    OID_GEN_MAXIMUM_TOTAL_SIZE,
    OID_GEN_MAC_OPTIONS,
    OID_GEN_VENDOR_DRIVER_VERSION,
    OID_GEN_PHYSICAL_MEDIUM,
    OID_GEN_MACHINE_NAME,
    OID_GEN_XMIT_ERROR,
    OID_GEN_RCV_ERROR,
    OID_GEN_RCV_NO_BUFFER,
    OID_802_3_PERMANENT_ADDRESS,
    OID_802_3_CURRENT_ADDRESS,
    OID_802_3_MULTICAST_LIST,
    OID_802_3_MAXIMUM_LIST_SIZE,
    OID_802_3_RCV_ERROR_ALIGNMENT,
    OID_802_3_XMIT_ONE_COLLISION,
    OID_802_3_XMIT_MORE_COLLISIONS,
    OID_802_3_XMIT_DEFERRED,
    OID_802_3_XMIT_MAX_COLLISIONS,
    OID_802_3_RCV_OVERRUN,
    OID_802_3_XMIT_UNDERRUN,
    OID_802_3_XMIT_HEARTBEAT_FAILURE,
    OID_802_3_XMIT_TIMES_CRS_LOST,
    OID_802_3_XMIT_LATE_COLLISIONS,
    OID_802_11_NETWORK_TYPES_SUPPORTED,
    OID_802_11_NETWORK_TYPE_IN_USE,
    OID_802_11_TX_POWER_LEVEL,
    OID_802_11_RSSI,
    OID_802_11_RSSI_TRIGGER,
    OID_802_11_RTS_THRESHOLD,
    OID_802_11_NUMBER_OF_ANTENNAS,
    OID_802_11_RX_ANTENNA_SELECTED,
    OID_802_11_TX_ANTENNA_SELECTED,
    OID_802_11_SUPPORTED_RATES,
    OID_802_11_PRIVACY_FILTER,
    OID_802_11_BSSID_LIST_SCAN,
    OID_802_11_DESIRED_RATES,
    OID_802_11_CONFIGURATION,
    OID_802_11_RELOAD_DEFAULTS,
    OID_802_11_BSSID_LIST,
    OID_802_11_STATISTICS,
};

// The length comes from the array's type, so a table can grow without a count to keep in step. The
// parameter has to stay a reference to an array: a plain pointer would not match.
template <size_t N> bool Among(const NDIS_OID (&list)[N], NDIS_OID oid) {
    for (NDIS_OID entry : list)
        if (entry == oid)
            return true;
    return false;
}

// Copies an answer of `bytes` bytes when the buffer holds it; else bytes needed and `tooShort`.
NDIS_STATUS Answer(const void* value, ULONG bytes, PVOID buffer, ULONG length, PULONG bytesWritten,
                   PULONG bytesNeeded, NDIS_STATUS tooShort) {
    // A null buffer counts as too short whatever its length, so a caller can learn the size by
    // asking with no buffer. Nothing is copied in part, and *bytesWritten keeps the value it had
    // before the call.
    if (buffer == nullptr || length < bytes) {
        *bytesNeeded = bytes;
        return tooShort;
    }
    memcpy(buffer, value, bytes);
    *bytesWritten = bytes;
    return NDIS_STATUS_SUCCESS;
}

// Reads as 0 while the adapter has no Ktl, or when the index lies past the tally table, so the
// statistics answers can be built before the card is up.
ULONG Tally(const AdapterContext* adapter, ULONG index) {
    return adapter->Ktl != nullptr && index < KTL_TALLY_COUNT ? adapter->Ktl->Ifb.Tallies[index]
                                                              : 0;
}

// Adds in 64 bits. Callers that answer with a ULONG cut the total down themselves, so the value
// they report wraps at 2^32.
template <size_t N> ULONGLONG Sum(const ULONGLONG (&counters)[N]) {
    ULONGLONG total = 0;
    for (ULONGLONG c : counters)
        total += c;
    return total;
}

// MediaState holds an NDIS status code, not an NDIS_MEDIA_STATE value, hence the cast.
// OsQueryWorker translates it into NdisMediaStateConnected or NdisMediaStateDisconnected for its
// answer.
bool Connected(const AdapterContext* adapter) {
    return adapter->MediaState == static_cast<ULONG>(NDIS_STATUS_MEDIA_CONNECT);
}

// The 64-bit counter, or the low half of the frame counter, an OID names (NULL when none).
const ULONGLONG* Counter(const AdapterQueues* queues, NDIS_OID oid, bool* bytes) {
    *bytes = true;
    // In both the Tx and Rx arrays index 0 is directed, 1 multicast and 2 broadcast. The byte OIDs
    // are tried first with *bytes true; it turns false before the frame OIDs, so the caller knows
    // whether to answer 8 bytes or 4.
    switch (oid) {
    case OID_GEN_DIRECTED_BYTES_XMIT:
        return &queues->TxBytes[0];
    case OID_GEN_MULTICAST_BYTES_XMIT:
        return &queues->TxBytes[1];
    case OID_GEN_BROADCAST_BYTES_XMIT:
        return &queues->TxBytes[2];
    case OID_GEN_DIRECTED_BYTES_RCV:
        return &queues->RxBytes[0];
    case OID_GEN_MULTICAST_BYTES_RCV:
        return &queues->RxBytes[1];
    case OID_GEN_BROADCAST_BYTES_RCV:
        return &queues->RxBytes[2];
    default:
        break;
    }
    *bytes = false;
    switch (oid) {
    case OID_GEN_DIRECTED_FRAMES_XMIT:
        return &queues->TxFrames[0];
    case OID_GEN_MULTICAST_FRAMES_XMIT:
        return &queues->TxFrames[1];
    case OID_GEN_BROADCAST_FRAMES_XMIT:
        return &queues->TxFrames[2];
    case OID_GEN_DIRECTED_FRAMES_RCV:
        return &queues->RxFrames[0];
    case OID_GEN_MULTICAST_FRAMES_RCV:
        return &queues->RxFrames[1];
    case OID_GEN_BROADCAST_FRAMES_RCV:
        return &queues->RxFrames[2];
    default:
        return nullptr;
    }
}

// NDIS_802_11_STATISTICS: its length, four bytes of alignment, then twelve 64-bit counters.
void BuildStatistics(const AdapterContext* adapter, UCHAR* out) {
    // Clearing the whole block first is what makes the alignment bytes and the upper half of each
    // counter zero, since only the lower halves are written below. The size adds up as 4 + 4 + 12
    // * 8 = 104.
    memset(out, 0, IEEE80211_STATISTICS_BYTES);
    LeWrite32(out, IEEE80211_STATISTICS_BYTES);
    // The order is that of the fields in NDIS_802_11_STATISTICS and must not change. The third
    // entry is a sum of two tallies, the same two that go into OID_GEN_XMIT_ERROR. The four zeros
    // are fields for which no tally is reported; they hold the places of the later ones.
    const ULONG counters[12] = {
        Tally(adapter, 0),
        Tally(adapter, 1),
        Tally(adapter, 8) + Tally(adapter, 9),
        Tally(adapter, 6),
        Tally(adapter, 7),
        0,
        0,
        0,
        0,
        Tally(adapter, 10),
        Tally(adapter, 11),
        Tally(adapter, 15),
    };
    // Counter i starts at byte 8 + 8 * i, so the last one, i = 11, writes bytes 96 to 99 and
    // leaves 100 to 103 zero, which ends exactly at 104.
    for (int i = 0; i < 12; ++i)
        LeWrite32(out + 8 + 8 * i, counters[i]); // high halves stay 0
}

// Tells the card whether to receive promiscuously. Without a Ktl nothing is written and the answer
// is still success; the caller stores the filter itself.
NDIS_STATUS WritePromiscuous(AdapterContext* adapter, ULONG filter) {
    LtvRecord<1> record{};
    // L counts the 16-bit words after itself: the type and one value word.
    record.L = 2;
    record.T = CFG_CNF_PROMISCUOUS_MODE;
    // Bit 5 is NDIS_PACKET_TYPE_PROMISCUOUS (0x20), moved down to 0 or 1: filter 0x2B gives 1,
    // filter 0x0B gives 0.
    record.Value[0] = static_cast<USHORT>((filter >> 5) & 1);
    if (adapter->Ktl != nullptr)
        KtlPutInfo(adapter->Ktl, reinterpret_cast<const Ltv*>(&record));
    return NDIS_STATUS_SUCCESS;
}

// The packet filter's checks: NDIS_STATUS_SUCCESS when it may be stored.
NDIS_STATUS CheckPacketFilter(PVOID buffer, ULONG length, PULONG bytesNeeded, ULONG* filter) {
    // The length must be exactly 4; a longer buffer is refused as well as a shorter one.
    if (buffer == nullptr || length != 4) {
        *bytesNeeded = 4;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    memcpy(filter, buffer, 4);
    // One unsupported bit refuses the whole filter. With 0x2B supported, 0x0F fails because 0x04
    // (all multicast) is left over, while 0x0B passes. A filter of 0 passes too. *filter has been
    // written by then, so callers must look at the status before using it.
    if ((*filter & ~PACKET_FILTER_SUPPORTED) != 0)
        return NDIS_STATUS_FAILURE;
    return NDIS_STATUS_SUCCESS;
}

// Keeps the list in the shadow record and writes it to the card when there is a Ktl. The caller's
// *bytesRead is the full length even when the list is cut to the maximum or not used at all.
NDIS_STATUS SetMulticastList(AdapterContext* adapter, const UCHAR* list, ULONG length,
                             PULONG bytesRead) {
    // A list is whole 6-byte addresses. Length 0 passes this check and means an empty list.
    if (length % 6 != 0)
        return NDIS_STATUS_INVALID_DATA;
    *bytesRead = length;
    // While blocked or in access point mode the request is accepted but the shadow record stays as
    // it was, so that the protocol's set does not fail.
    if (adapter->Blocked || adapter->Registry.ApMode == 1)
        return NDIS_STATUS_SUCCESS;
    auto& record = adapter->Shadow.GroupAddresses;
    // An empty list is marked by a record length of 0, in the shadow and in MulticastRecordL
    // alike; the old addresses stay in Value but no longer count.
    if (length == 0 || list == nullptr) {
        record.L = 0;
        adapter->MulticastRecordL = 0;
        return NDIS_STATUS_SUCCESS;
    }
    // Addresses past the maximum are dropped without an error: 240 bytes are 40 addresses, of
    // which the first 32 are kept.
    ULONG n = length / 6;
    if (n > MULTICAST_LIST_MAX)
        n = MULTICAST_LIST_MAX;
    static_assert(MULTICAST_LIST_MAX <= GROUP_ADDRESS_MAX);
    // Clears the whole value first, so a shorter list leaves no addresses of a longer earlier one
    // behind it.
    memset(record.Value, 0, sizeof(record.Value));
    memcpy(record.Value, list, 6 * n);
    record.T = CFG_CNF_GROUP_ADDRESSES;
    // Each address takes three 16-bit words and the type one more: 2 addresses give L = 7, the
    // full 32 give 97.
    record.L = static_cast<USHORT>(3 * n + 1);
    adapter->MulticastRecordL = record.L;
    if (adapter->Ktl != nullptr)
        KtlPutInfo(adapter->Ktl, reinterpret_cast<const Ltv*>(&record));
    return NDIS_STATUS_SUCCESS;
}

// Takes the machine name as the station name when none is set. It only fills the shadow record;
// nothing is written to the card here.
NDIS_STATUS SetMachineName(AdapterContext* adapter, const UCHAR* name, ULONG length,
                           PULONG bytesRead, PULONG bytesNeeded) {
    if (name == nullptr || length < 1 || length > MACHINE_NAME_MAX_BYTES) {
        *bytesNeeded = MACHINE_NAME_MAX_BYTES;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    NameRecord& own = adapter->Shadow.OwnName;
    // The record filled below has a nonzero L as well, so the first machine name accepted also
    // stays and later ones are ignored with success.
    if (own.L != 0)
        return NDIS_STATUS_SUCCESS; // a configured station name stays
    const ULONG n = length / 2;     // 16-bit characters, of which the low bytes make the name
    // The count word and up to 32 characters; the zero after them fits below 32.
    static_assert(2 + MACHINE_NAME_MAX_BYTES / 2 <= sizeof(own.Value));
    memset(own.Value, 0, sizeof(own.Value));
    own.Value[0] = static_cast<USHORT>(n);
    // Value[0] is the character count, so the text starts at the second word and is packed two
    // characters to a word.
    UCHAR* text = reinterpret_cast<UCHAR*>(&own.Value[1]);
    for (ULONG i = 0; i < n; ++i)
        text[i] = name[2 * i];
    own.T = CFG_CNF_OWN_NAME;
    // The type word, the count word and the text rounded up to whole words: 4 characters give 2 +
    // 2 = 4, 5 characters give 3 + 2 = 5. The cleared Value supplies the padding byte of an odd
    // name.
    own.L = static_cast<USHORT>((n + 1) / 2 + 2);
    *bytesRead = n;
    return NDIS_STATUS_SUCCESS;
}

} // namespace

// Appends the tables in a fixed order and does not check the room in `out`, so the caller must
// provide OID_LIST_MAX entries. The result runs from 57 entries (general and statistics) to 91
// with the 802.11 and power OIDs added.
ULONG BuildSupportedList(const AdapterContext* adapter, ULONG osLevel, NDIS_OID* out) {
    ULONG n = 0;
    for (NDIS_OID oid : GENERAL_OIDS)
        out[n++] = oid;
    if (adapter->Registry.Ndt == 1)
        for (NDIS_OID oid : IEEE80211_OIDS)
            out[n++] = oid;
    for (NDIS_OID oid : STATISTICS_OIDS)
        out[n++] = oid;
    if (osLevel >= OS_LEVEL_POWER)
        for (NDIS_OID oid : POWER_OIDS)
            out[n++] = oid;
    return n;
}

// TRUE means the request is finished, even when *status is an error. FALSE means nothing has been
// written to the outputs, and the request still has to go to OsQueryWorker.
BOOLEAN OsQueryAtOnce(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                      PULONG bytesWritten, PULONG bytesNeeded, NDIS_STATUS* status) {
    const AdapterQueues* queues = adapter->Queues;
    // Short buffers are reported here as NDIS_STATUS_BUFFER_TOO_SHORT, but by the worker, and for
    // the supported list below, as NDIS_STATUS_INVALID_LENGTH. Moving an OID between the two
    // handlers therefore changes the status its callers see.
    const NDIS_STATUS SHORT = NDIS_STATUS_BUFFER_TOO_SHORT;
    auto answer32 = [&](ULONG value) {
        *status = Answer(&value, 4, buffer, length, bytesWritten, bytesNeeded, SHORT);
        return TRUE;
    };
    const bool power = g_Driver.OsLevel >= OS_LEVEL_POWER;
    switch (oid) {
    case OID_GEN_SUPPORTED_LIST: {
        NDIS_OID list[OID_LIST_MAX];
        const ULONG n = BuildSupportedList(adapter, g_Driver.OsLevel, list);
        *status = Answer(list, n * sizeof(NDIS_OID), buffer, length, bytesWritten, bytesNeeded,
                         NDIS_STATUS_INVALID_LENGTH);
        return TRUE;
    }
    case OID_GEN_MAXIMUM_LOOKAHEAD:
    case OID_GEN_CURRENT_LOOKAHEAD:
        // The largest Ethernet payload, 1500 bytes, plus the 14-byte header.
        return answer32(1514);
    case OID_GEN_TRANSMIT_BUFFER_SPACE:
    case OID_GEN_RECEIVE_BUFFER_SPACE:
    case OID_GEN_TRANSMIT_BLOCK_SIZE:
    case OID_GEN_RECEIVE_BLOCK_SIZE:
        return answer32(1600);
    case OID_GEN_MAXIMUM_SEND_PACKETS:
        return answer32(1);
    case OID_802_3_MAC_OPTIONS:
        return answer32(0);
    case OID_GEN_XMIT_OK:
        // The low 32 bits of the directed, multicast and broadcast frames together.
        return answer32(static_cast<ULONG>(Sum(queues->TxFrames)));
    case OID_GEN_RCV_OK:
        return answer32(static_cast<ULONG>(Sum(queues->RxFrames)));
    case OID_GEN_RCV_CRC_ERROR:
        return answer32(queues->RxCrcErrors);
    case OID_GEN_TRANSMIT_QUEUE_LENGTH:
        return answer32(static_cast<ULONG>(queues->PendingSends));
    case OID_PNP_CAPABILITIES: {
        if (!power) {
            *status = NDIS_STATUS_NOT_SUPPORTED;
            return TRUE;
        }
        // Sixteen zero bytes with a success status: power management is supported, but no wake-up
        // method is offered.
        const UCHAR none[PNP_CAPABILITIES_BYTES] = {};
        *status = Answer(none, sizeof(none), buffer, length, bytesWritten, bytesNeeded, SHORT);
        return TRUE;
    }
    case OID_PNP_QUERY_POWER: {
        if (!power) {
            *status = NDIS_STATUS_NOT_SUPPORTED;
            return TRUE;
        }
        // Agrees to any power state without looking at the one asked for. A short or missing
        // buffer is no error: at most 4 bytes are cleared, and *bytesWritten tells how many.
        const ULONG n = length < 4 ? length : 4;
        if (buffer != nullptr)
            memset(buffer, 0, n);
        *bytesWritten = buffer != nullptr ? n : 0;
        *status = NDIS_STATUS_SUCCESS;
        return TRUE;
    }
    default:
        break;
    }
    bool isBytes = false;
    // Byte counters go out whole as 8 bytes and need a buffer that size. Frame counters go out as
    // their low 4 bytes, so they wrap at 2^32.
    if (const ULONGLONG* counter = Counter(queues, oid, &isBytes)) {
        if (isBytes) {
            const ULONGLONG value = *counter;
            *status = Answer(&value, 8, buffer, length, bytesWritten, bytesNeeded, SHORT);
            return TRUE;
        }
        return answer32(static_cast<ULONG>(*counter));
    }
    // The worker runs in the caller's context here, possibly at DISPATCH_LEVEL, so an OID may join
    // WORKER_AT_ONCE only if its answer neither waits nor needs the card.
    if (Among(WORKER_AT_ONCE, oid)) {
        *status = OsQueryWorker(adapter, oid, buffer, length, bytesWritten, bytesNeeded);
        return TRUE;
    }
    // Left for the work item, for instance OID_GEN_LINK_SPEED and OID_GEN_MEDIA_CONNECT_STATUS.
    return FALSE;
}

// Clears both counts first, so a failing answer reports nothing written. OIDs that OsQueryAtOnce
// answers by itself, such as the supported list and the byte counters, have no case here; one sent
// straight to this function would fall through to the 802.11 check at the end.
NDIS_STATUS OsQueryWorker(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                          PULONG bytesWritten, PULONG bytesNeeded) {
    *bytesWritten = 0;
    *bytesNeeded = 0;
    const NDIS_STATUS SHORT = NDIS_STATUS_INVALID_LENGTH;
    auto answer = [&](const void* value, ULONG bytes) {
        return Answer(value, bytes, buffer, length, bytesWritten, bytesNeeded, SHORT);
    };
    auto answer32 = [&](ULONG value) { return answer(&value, 4); };
    switch (oid) {
    case OID_GEN_HARDWARE_STATUS:
        return answer32(adapter->HardwareStatus);
    case OID_GEN_MEDIA_SUPPORTED:
    case OID_GEN_MEDIA_IN_USE:
        return answer32(NdisMedium802_3);
    case OID_GEN_MAXIMUM_FRAME_SIZE:
        return answer32(1500);
    case OID_GEN_LINK_SPEED:
        // Until a link speed is known the field is 0, and the initial speed is answered instead.
        return answer32(adapter->LinkSpeed != 0 ? adapter->LinkSpeed : INITIAL_LINK_SPEED);
    case OID_GEN_MAXIMUM_TOTAL_SIZE:
        return answer32(1514);
    case OID_GEN_VENDOR_ID: {
        // The first three bytes of the permanent address are the maker's IEEE prefix; the fourth
        // byte of the answer is 0.
        const UCHAR id[4] = {adapter->PermanentAddress[0], adapter->PermanentAddress[1],
                             adapter->PermanentAddress[2], 0};
        return answer(id, 4);
    }
    case OID_GEN_VENDOR_DESCRIPTION: {
        const auto& text = adapter->Registry.VendorDescription;
        ULONG n = 0;
        // The scan stops one short of the array's end, so a text with no zero in it is cut by one
        // character and the copy still has room for its terminator. The answer includes that zero:
        // a 4-character text takes 5 bytes.
        while (n < sizeof(text.Text) - 1 && text.Text[n] != '\0')
            ++n;
        char copy[sizeof(text.Text)];
        memcpy(copy, text.Text, n);
        copy[n] = '\0';
        return answer(copy, n + 1);
    }
    case OID_GEN_CURRENT_PACKET_FILTER:
        return answer32(adapter->PacketFilter);
    case OID_GEN_DRIVER_VERSION: {
        // This answer is 2 bytes, not 4: the major version in the high byte and the minor in the
        // low one, 0x0500 for 5.0.
        const USHORT version = NDIS_DRIVER_VERSION;
        return answer(&version, 2);
    }
    case OID_GEN_MAC_OPTIONS:
        return answer32(MAC_OPTIONS);
    case OID_GEN_MEDIA_CONNECT_STATUS: {
        // In these modes the medium counts as connected with no association to wait for.
        const bool alwaysUp = adapter->Shadow.PortType.Value[0] == 3 ||
                              adapter->Registry.ApMode == 1 ||
                              adapter->Shadow.CreateIbss.Value[0] == 1;
        if (alwaysUp) {
            // The query itself can raise the connect indication, so that NDIS has been told of the
            // connection before it reads this answer.
            if (!Connected(adapter))
                IndicateMediaStatus(adapter, NDIS_STATUS_MEDIA_CONNECT);
            return answer32(NdisMediaStateConnected);
        }
        return answer32(Connected(adapter) ? NdisMediaStateConnected : NdisMediaStateDisconnected);
    }
    case OID_GEN_MAXIMUM_SEND_PACKETS:
        return answer32(1);
    case OID_GEN_VENDOR_DRIVER_VERSION:
        return answer32(VENDOR_DRIVER_VERSION);
    case OID_GEN_PHYSICAL_MEDIUM:
        return answer32(NdisPhysicalMediumWirelessLan);
    case OID_GEN_XMIT_ERROR:
        // The sum of three tallies; two of them, 8 and 9, also make up the failed count in
        // BuildStatistics.
        return answer32(Tally(adapter, 17) + Tally(adapter, 9) + Tally(adapter, 8));
    case OID_GEN_RCV_ERROR:
        return answer32(Tally(adapter, 18) + Tally(adapter, 15));
    case OID_GEN_RCV_NO_BUFFER:
        return answer32(Tally(adapter, 16));
    case OID_802_3_PERMANENT_ADDRESS:
        return answer(adapter->PermanentAddress, 6);
    case OID_802_3_CURRENT_ADDRESS:
        return answer(adapter->CurrentAddress, 6);
    case OID_802_3_MAXIMUM_LIST_SIZE:
        return answer32(MULTICAST_LIST_MAX);
    case OID_802_3_XMIT_ONE_COLLISION:
        return answer32(Tally(adapter, 6));
    case OID_802_3_XMIT_MORE_COLLISIONS:
        return answer32(Tally(adapter, 7));
    case OID_802_3_XMIT_DEFERRED:
        return answer32(Tally(adapter, 5));
    case OID_802_3_XMIT_MAX_COLLISIONS:
        return answer32(Tally(adapter, 8));
    case OID_802_3_RCV_ERROR_ALIGNMENT:
    case OID_802_3_RCV_OVERRUN:
    case OID_802_3_XMIT_UNDERRUN:
    case OID_802_3_XMIT_HEARTBEAT_FAILURE:
    case OID_802_3_XMIT_TIMES_CRS_LOST:
    case OID_802_3_XMIT_LATE_COLLISIONS:
        // No tally is kept for these, but the OIDs are in the supported list, so they answer 0
        // rather than an error.
        return answer32(0);
    case OID_802_11_STATISTICS: {
        UCHAR statistics[IEEE80211_STATISTICS_BYTES];
        BuildStatistics(adapter, statistics);
        return answer(statistics, sizeof(statistics));
    }
    default:
        break;
    }
    // An OID with no case above goes on to the 802.11 state if that knows it; otherwise it is not
    // supported.
    if (WlanHandlesOid(oid))
        return WlanQueryOid(adapter->Wlan, oid, buffer, length, bytesWritten, bytesNeeded);
    *bytesWritten = 0;
    return NDIS_STATUS_NOT_SUPPORTED;
}

// Settles what can be settled without waiting. TRUE means finished, with success or an error in
// *status; FALSE passes the request on, and *status then need not hold its final result.
BOOLEAN OsSetAtOnce(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                    PULONG bytesRead, PULONG bytesNeeded, NDIS_STATUS* status) {
    switch (oid) {
    case OID_GEN_CURRENT_PACKET_FILTER: {
        ULONG filter = 0;
        *status = CheckPacketFilter(buffer, length, bytesNeeded, &filter);
        if (*status != NDIS_STATUS_SUCCESS)
            return TRUE;
        // A change of the promiscuous bit is written to the card, which waits for its
        // answer: that part goes to the worker.
        if (((filter ^ adapter->PacketFilter) & NDIS_PACKET_TYPE_PROMISCUOUS) != 0)
            return FALSE;
        // Only changes outside the promiscuous bit get here. From 0x0B to 0x09 the difference is
        // 0x02 and the filter is stored at once; from 0x0B to 0x2B it is 0x20 and the worker takes
        // over.
        adapter->PacketFilter = filter;
        *bytesRead = 4;
        return TRUE;
    }
    // Accepted without reading the buffer or storing a value: queries go on answering 1514.
    case OID_GEN_CURRENT_LOOKAHEAD:
        *bytesRead = 4;
        *bytesNeeded = 4;
        *status = NDIS_STATUS_SUCCESS;
        return TRUE;
    case OID_802_3_MULTICAST_LIST:
        // Only the length is checked here; the worker stores the list, as that may write to the
        // card.
        if (length % 6 != 0) {
            *status = NDIS_STATUS_INVALID_DATA;
            return TRUE;
        }
        return FALSE;
    case OID_PNP_SET_POWER:
        if (g_Driver.OsLevel < OS_LEVEL_POWER) {
            *status = NDIS_STATUS_NOT_SUPPORTED;
            return TRUE;
        }
        // OsSetPower reports success even for a buffer it cannot read, so a bad request has to be
        // refused here.
        if (buffer == nullptr || length < sizeof(NDIS_DEVICE_POWER_STATE)) {
            *bytesNeeded = sizeof(NDIS_DEVICE_POWER_STATE);
            *status = NDIS_STATUS_INVALID_LENGTH;
            return TRUE;
        }
        *bytesRead = sizeof(NDIS_DEVICE_POWER_STATE);
        return FALSE;
    default:
        return FALSE;
    }
}

NDIS_STATUS OsSetWorker(AdapterContext* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                        PULONG bytesRead, PULONG bytesNeeded) {
    switch (oid) {
    case OID_GEN_CURRENT_PACKET_FILTER: {
        *bytesRead = 0;
        ULONG filter = 0;
        // Checked again because the worker gets the raw buffer, not the filter OsSetAtOnce read
        // from it.
        NDIS_STATUS status = CheckPacketFilter(buffer, length, bytesNeeded, &filter);
        if (status != NDIS_STATUS_SUCCESS)
            return status;
        // The card is written only when the promiscuous bit changes. The comparison needs the old
        // filter, so PacketFilter must be stored after it.
        if (((filter ^ adapter->PacketFilter) & NDIS_PACKET_TYPE_PROMISCUOUS) != 0)
            WritePromiscuous(adapter, filter);
        adapter->PacketFilter = filter;
        *bytesRead = 4;
        return NDIS_STATUS_SUCCESS;
    }
    case OID_802_3_MULTICAST_LIST:
        *bytesRead = 0;
        return SetMulticastList(adapter, static_cast<const UCHAR*>(buffer), length, bytesRead);
    // Accepted and ignored: the options are not kept.
    case OID_GEN_PROTOCOL_OPTIONS:
        *bytesRead = 4;
        return NDIS_STATUS_SUCCESS;
    case OID_GEN_MACHINE_NAME:
        *bytesRead = 0;
        return SetMachineName(adapter, static_cast<const UCHAR*>(buffer), length, bytesRead,
                              bytesNeeded);
    default:
        break;
    }
    // The same last step as in OsQueryWorker. OID_PNP_SET_POWER has no case above; its work is
    // done by OsSetPower.
    if (WlanHandlesOid(oid))
        return WlanSetOid(adapter->Wlan, oid, buffer, length, bytesRead, bytesNeeded);
    *bytesRead = 0;
    return NDIS_STATUS_NOT_SUPPORTED;
}

// Carries out a power transition and answers success on every path, even when nothing was done. It
// sleeps on the way down, so it must run at PASSIVE_LEVEL. Sleeping guards both directions against
// a repeated request.
NDIS_STATUS OsSetPower(AdapterContext* adapter, PVOID buffer, ULONG length) {
    if (buffer == nullptr || length < sizeof(NDIS_DEVICE_POWER_STATE))
        return NDIS_STATUS_SUCCESS;
    NDIS_DEVICE_POWER_STATE state = NdisDeviceStateUnspecified;
    // Copied rather than read through a pointer, as the buffer need not be aligned.
    memcpy(&state, buffer, sizeof(state));
    AdapterQueues* queues = adapter->Queues;
    switch (state) {
    case NdisDeviceStateD1:
    case NdisDeviceStateD2:
    case NdisDeviceStateD3:
        if (adapter->Sleeping)
            break; // already down: the transport is stopped
        adapter->RateTalliesCountdown = 0;
        WlanAbortDeferred(adapter->Wlan);
        CompleteQueuedSends(adapter);
        // Gives sends already under way time to finish before the transport stops. The wait is
        // bounded by SEND_DRAIN_STEPS sleeps, so a send that never completes cannot hold up the
        // transition, and PendingSends may still be nonzero afterwards.
        for (int i = 0; queues->PendingSends != 0 && i < SEND_DRAIN_STEPS; ++i)
            NdisMSleep(SEND_DRAIN_STEP_US);
        StopAdapterTimers(adapter);
        // The deferred-completion timer will not indicate what waits: give it back.
        DataPathDropReceived(adapter);
        // Stopping the timers cancelled a deferred-completion run that may have been asked
        // for since (the aborted 802.11 set above): a completion decided must still reach
        // NDIS, or it waits for it forever.
        RequestDeferredCompletion(adapter);
        // The flags change before the device is stopped, so code that looks at them sees the
        // adapter asleep before its transport goes away.
        adapter->Sleeping = TRUE;
        adapter->Awake = FALSE;
        if (adapter->Usb != nullptr)
            StopUsbDevice(adapter->Usb);
        break;
    case NdisDeviceStateD0:
        if (!adapter->Sleeping)
            break; // awake already: restarting a running transport would only break it
        // A link reported before the sleep is not carried over: NDIS hears of a disconnect first,
        // and the card is set up anew below.
        if (Connected(adapter))
            IndicateMediaStatus(adapter, NDIS_STATUS_MEDIA_DISCONNECT);
        // The transport has to run again before InitializeCard, which needs it to reach the card.
        // The watchdog timer was stopped on the way down, so it is started again here.
        if (adapter->Usb != nullptr)
            ResumeUsbDevice(adapter->Usb);
        NdisMSetTimer(&adapter->LinkWatchdogTimer, TICK_MS);
        adapter->Sleeping = FALSE;
        adapter->Awake = TRUE;
        InitializeCard(adapter, 1);
        break;
    // Unspecified or unknown states change nothing and still answer success.
    default:
        break;
    }
    return NDIS_STATUS_SUCCESS;
}
