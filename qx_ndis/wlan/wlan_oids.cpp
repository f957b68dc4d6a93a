// The OID_802_11_ requests: admission (blocked, in progress, deferred) and their answers.
#include "wlan_internal.h"

#include <string.h>

namespace wlan {

// Without a card handle nothing is sent and the caller gets KTL_ERR_NO_NIC, so sets can still
// update the shadow while no card is attached.
int PutRecord(AdapterContext* adapter, const Ltv* record) {
    if (adapter->Ktl == nullptr)
        return KTL_ERR_NO_NIC;
    return KtlPutInfo(adapter->Ktl, record);
}

// Builds a record with a single value word on the stack and hands it to PutRecord, whose result is
// returned unchanged.
int PutWord(AdapterContext* adapter, USHORT type, USHORT value) {
    LtvBuffer<1> record{};
    record.Record.L = LTV_WORD_L;
    record.Record.T = type;
    record.Record.Value[0] = value;
    return PutRecord(adapter, &record.Record);
}

// capacityL counts the type word as well as the value words, so an LtvBuffer<3> is passed with 4.
// On return L holds the length of the answer, which may be shorter than the room offered; callers
// must check it before they use later words.
int ReadRecord(AdapterContext* adapter, Ltv* record, USHORT capacityL, USHORT type) {
    if (adapter->Ktl == nullptr)
        return KTL_ERR_NO_NIC;
    // At raised IRQL the card is not touched. Callers treat this like any other failed read and
    // answer from the values cached in WlanState.
    if (!AtPassive())
        return KTL_ERR_BUSY;
    record->L = capacityL;
    record->T = type;
    int r = KtlGetInfo(adapter->Ktl, record);
    if (r == KTL_SUCCESS && record->L < 2)
        r = KTL_ERR_LEN; // an empty answer holds no value to use
    return r;
}

// The compare and the store are one atomic step, so of two racing callers just one sees 0 and
// wins. The flag does not nest: a holder that calls this again is refused. Each success must be
// paired with one Release.
bool TryTake(WlanState* wlan) {
    return InterlockedCompareExchange(&wlan->RequestInProgress, 1, 0) == 0;
}

// Stores 0 without checking who holds the flag, so only the caller whose TryTake succeeded may
// call it. It does not look at wlan->Deferred.
void Release(WlanState* wlan) {
    InterlockedExchange(&wlan->RequestInProgress, 0);
}

} // namespace wlan

using namespace wlan;

namespace {

// ---- Answers -------------------------------------------------------------------------------

NDIS_STATUS Answer(const void* value, ULONG size, PVOID buffer, ULONG length, PULONG bytesWritten,
                   PULONG bytesNeeded) {
    // A short buffer is left untouched and the caller learns the full size. A null buffer ends
    // here too, because WlanQueryOid turns its length into 0.
    if (length < size) {
        *bytesNeeded = size;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    memcpy(buffer, value, size);
    *bytesWritten = size;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS AnswerUlong(ULONG value, PVOID buffer, ULONG length, PULONG bytesWritten,
                        PULONG bytesNeeded) {
    return Answer(&value, sizeof(value), buffer, length, bytesWritten, bytesNeeded);
}

// Sets demand exactly four bytes: 8 is refused just as 2 is, whereas Answer accepts any buffer
// that is large enough.
bool NeedUlong(ULONG length, PULONG bytesNeeded) {
    if (length == 4)
        return true;
    *bytesNeeded = 4;
    return false;
}

// An all-zero address counts as no BSSID; a single nonzero byte is enough to make it one.
bool HoldsBssid(const UCHAR* bssid) {
    for (size_t i = 0; i < MAC_ADDRESS_BYTES; ++i) {
        if (bssid[i] != 0)
            return true;
    }
    return false;
}

// Four words of room are the type plus three value words, which hold the six address bytes. A
// failed read or an answer shorter than that leaves the cached address as it was.
void RefreshBssid(WlanState* wlan) {
    LtvBuffer<3> record{};
    if (ReadRecord(wlan->Adapter, &record.Record, 4, CFG_CURRENT_BSSID) == KTL_SUCCESS &&
        record.Record.L >= 4)
        LtvGetBytes(&record.Record, 0, wlan->Bssid, MAC_ADDRESS_BYTES);
}

NDIS_STATUS QueryBssid(WlanState* wlan, PVOID buffer, ULONG length, PULONG bytesWritten,
                       PULONG bytesNeeded) {
    AdapterContext* adapter = wlan->Adapter;
    // The link is checked before the length, so without a connection bytesNeeded stays 0 even for
    // a short buffer.
    if (!Connected(adapter))
        return NDIS_STATUS_ADAPTER_NOT_READY;
    if (length < MAC_ADDRESS_BYTES) {
        *bytesNeeded = MAC_ADDRESS_BYTES;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    RefreshBssid(wlan); // at raised IRQL the cache answers
    memcpy(buffer, wlan->Bssid, MAC_ADDRESS_BYTES);
    *bytesWritten = MAC_ADDRESS_BYTES;
    // Needs passive level and a real address. It runs after the copy, so it cannot change the
    // answer already given.
    if (AtPassive() && HoldsBssid(wlan->Bssid))
        EnsureCurrentBss(wlan);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS QuerySsid(WlanState* wlan, PVOID buffer, ULONG length, PULONG bytesWritten,
                      PULONG bytesNeeded) {
    AdapterContext* adapter = wlan->Adapter;
    // Room for the whole structure is required even when the name is short or empty, although
    // bytesWritten later reports just the length field and the name.
    if (length < sizeof(NDIS_802_11_SSID)) {
        *bytesNeeded = sizeof(NDIS_802_11_SSID);
        return NDIS_STATUS_INVALID_LENGTH;
    }
    UCHAR* out = static_cast<UCHAR*>(buffer);
    // No connection is not an error here: the answer is a name of length 0, and only the four
    // length bytes are reported.
    if (!Connected(adapter)) {
        memset(out, 0, 8);
        *bytesWritten = 4;
        return NDIS_STATUS_SUCCESS;
    }
    NameRecord& name = wlan->CurrentName;
    // L == 0 marks a name that has not been read yet. If the read fails it stays 0, the answer is
    // an empty name, and the next query tries again.
    if (name.L == 0) {
        LtvBuffer<NAME_RECORD_WORDS> record{};
        if (ReadRecord(adapter, &record.Record, NAME_RECORD_WORDS + 1, CFG_CNF_CURRENT_SSID) ==
            KTL_SUCCESS)
            memcpy(&name, record.Words, LtvBlockBytes(record.Record.L));
    }
    // The count word comes from the card, so it is limited twice: to the 32 bytes an SSID may have
    // and to what the record really holds. With L = 4 there are the type, the count and one name
    // word less than three, so room is 2 * (4 - 2) = 4 and a count of 7 is cut to 4.
    ULONG count = name.L >= 2 ? name.Value[0] : 0;
    const ULONG room = 2 * (name.L >= 2 ? name.L - 2u : 0u); // bytes behind the count word
    if (count > 32)
        count = 32;
    if (count > room)
        count = room;
    LeWrite32(out, count);
    // Offset 2 skips the count word; the name bytes start right behind it.
    LtvGetBytes(&name, 2, out + 4, count);
    *bytesWritten = count + 4;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS QueryWepStatus(WlanState* wlan, PVOID buffer, ULONG length, PULONG bytesWritten,
                           PULONG bytesNeeded) {
    // The stored status only tells which cipher is enabled. Whether its key is missing is worked
    // out anew for each query: ENC_WEP_ENABLED without a default key becomes ENC_WEP_KEY_ABSENT,
    // and TKIP looks at the pairwise key instead. The stored value is not changed, so SetWepStatus
    // compares against the plain mode.
    LONG status = wlan->EncryptionStatus;
    if (status == ENC_WEP_ENABLED && wlan->DefaultKeyIndex == KEY_INDEX_NONE)
        status = ENC_WEP_KEY_ABSENT;
    else if (status == ENC_TKIP_ENABLED && wlan->PairwiseKeyIndex == KEY_INDEX_NONE)
        status = ENC_TKIP_KEY_ABSENT;
    return AnswerUlong(static_cast<ULONG>(status), buffer, length, bytesWritten, bytesNeeded);
}

NDIS_STATUS QuerySupportedRates(WlanState* wlan, PVOID buffer, ULONG length, PULONG bytesWritten,
                                PULONG bytesNeeded) {
    AdapterContext* adapter = wlan->Adapter;
    if (length < sizeof(NDIS_802_11_RATES)) {
        *bytesNeeded = sizeof(NDIS_802_11_RATES);
        return NDIS_STATUS_INVALID_LENGTH;
    }
    LtvBuffer<5> record{};
    // Six words of room are the type and five value words, ten bytes. The first value word is
    // skipped, which leaves eight bytes for the rates.
    if (ReadRecord(adapter, &record.Record, 6, CFG_SUPPORTED_DATA_RATES) == KTL_SUCCESS) {
        LtvGetBytes(&record.Record, 2, wlan->SupportedRates, sizeof(wlan->SupportedRates));
        wlan->RatesKnown = TRUE;
    } else if (!AtPassive()) {
        // ReadRecord refuses at raised IRQL, so the read is requested through LinkWork and this
        // query answers with the cached rates. A read that fails at passive level sets no bit.
        InterlockedOr(&wlan->LinkWork, LINKWORK_READ_RATES);
    }
    memcpy(buffer, wlan->SupportedRates, sizeof(wlan->SupportedRates));
    *bytesWritten = sizeof(NDIS_802_11_RATES);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS QueryConfiguration(WlanState* wlan, PVOID buffer, ULONG length, PULONG bytesWritten,
                               PULONG bytesNeeded) {
    const AdapterContext* adapter = wlan->Adapter;
    // Filled from constants and cached state without a card access, so it can be answered at any
    // IRQL. The braces clear the FHConfig fields, of which only the length is set below.
    NDIS_802_11_CONFIGURATION configuration{};
    configuration.Length = sizeof(configuration);
    configuration.BeaconPeriod = 100;
    configuration.ATIMWindow = adapter->Shadow.OwnAtimWindow.Value[0];
    configuration.DSConfig = ChannelFrequency(wlan->Channel);
    configuration.FHConfig.Length = sizeof(configuration.FHConfig);
    return Answer(&configuration, sizeof(configuration), buffer, length, bytesWritten, bytesNeeded);
}

// The card's association request record: the fixed fields and the first vendor element.
void RefreshAssociation(WlanState* wlan) {
    LtvBuffer<100> record{};
    // The room is the type word plus 100 value words. The fields below need three value words,
    // hence L of at least 4; on anything less the template and the vendor element keep their
    // earlier contents.
    if (ReadRecord(wlan->Adapter, &record.Record, 101, CFG_ASSOCIATION_REQUEST_INFO) !=
            KTL_SUCCESS ||
        record.Record.L <= 3) {
        return;
    }
    const Ltv& r = record.Record;
    // L counts the type word, which is not part of the value. L = 4 gives 6 bytes, just the three
    // fixed words, and the element loop then finds nothing to do.
    const size_t valueBytes = 2u * (r.L - 1u);
    NDIS_802_11_ASSOCIATION_INFORMATION& info = wlan->AssociationTemplate;
    info.RequestFixedIEs.Capabilities = r.Value[1];
    info.RequestFixedIEs.ListenInterval = r.Value[2];
    size_t at = 6;
    // Only with this first word do six address bytes stand between the fixed words and the
    // elements, so the walk starts at 12 instead of 6. Otherwise CurrentAPAddress keeps its
    // previous value.
    if (r.Value[0] == 0x20 && valueBytes >= at + MAC_ADDRESS_BYTES) {
        LtvGetBytes(&r, at, info.RequestFixedIEs.CurrentAPAddress, MAC_ADDRESS_BYTES);
        at += MAC_ADDRESS_BYTES;
    }
    // Cleared only once a usable record has arrived, so that a request without a vendor element
    // does not go on reporting the old one.
    wlan->VendorElementLength = 0;
    // Each element is an id byte, a length byte and that many data bytes. An element at 6 with
    // length 4 covers bytes 6 to 11 and the next one starts at 12. A length of 0 still advances by
    // two, so the walk always ends.
    while (at + 2 <= valueBytes) {
        const UCHAR id = LtvValueByte(&r, at);
        const UCHAR elementLength = LtvValueByte(&r, at + 1);
        if (at + 2 + elementLength > valueBytes)
            break; // cut by the record's end
        if (id == ELEMENT_VENDOR) {
            // Kept whole or not at all: a cut element would tell the supplicant a wrong length.
            if (2u + elementLength <= VENDOR_ELEMENT_MAX) {
                LtvGetBytes(&r, at, wlan->VendorElement, 2u + elementLength);
                wlan->VendorElementLength = 2u + elementLength;
            }
            // The search stops at the first vendor element even when it was too long to keep; a
            // later one is not taken in its place.
            break;
        }
        at += 2u + elementLength;
    }
}

NDIS_STATUS QueryAssociation(WlanState* wlan, PVOID buffer, ULONG length, PULONG bytesWritten,
                             PULONG bytesNeeded) {
    // Must come first, because the size of the answer depends on the element it finds.
    // WlanQueryOid holds the in-progress flag around this whole function.
    RefreshAssociation(wlan);
    const ULONG element = wlan->VendorElementLength;
    // The answer carries four bytes beyond the element; they are zero.
    const ULONG size = ASSOCIATION_INFO_BYTES + element + 4;
    if (length < size) {
        *bytesNeeded = size;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    // Works on a copy, so the answer's lengths and offsets do not end up in the template.
    NDIS_802_11_ASSOCIATION_INFORMATION info = wlan->AssociationTemplate;
    info.Length = ASSOCIATION_INFO_BYTES;
    info.RequestIELength = element;
    // The offset counts from the start of the answer. The element follows the fixed part directly,
    // and the offset is given even when the element is empty; the response side is reported as
    // absent.
    info.OffsetRequestIEs = ASSOCIATION_INFO_BYTES;
    info.AvailableResponseFixedIEs = 0;
    info.ResponseFixedIEs = {};
    info.ResponseIELength = 0;
    info.OffsetResponseIEs = 0;
    UCHAR* out = static_cast<UCHAR*>(buffer);
    // Clearing the full size is what makes the trailing bytes zero, since the element copy ends
    // four bytes before the end.
    memset(out, 0, size);
    memcpy(out, &info, sizeof(info));
    memcpy(out + ASSOCIATION_INFO_BYTES, wlan->VendorElement, element);
    *bytesWritten = size;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS QueryBssidList(WlanState* wlan, PVOID buffer, ULONG length, PULONG bytesWritten,
                           PULONG bytesNeeded) {
    // Measuring and building happen under one hold of the lock; if the table changed in between,
    // needed would no longer match what is built.
    NdisAcquireSpinLock(&wlan->Lock);
    const ULONG needed = BssidListNeeded(wlan->Scan);
    ULONG written = 0;
    if (length >= needed)
        written = BssidListBuild(wlan->Scan, static_cast<UCHAR*>(buffer), length);
    NdisReleaseSpinLock(&wlan->Lock);
    // Covers both a buffer that is too short and a build that wrote nothing.
    if (written == 0) {
        *bytesNeeded = needed;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    // A list that was delivered allows the next scan: until then WlanCarryOutSet ignores further
    // scan requests.
    wlan->ScanRequested = FALSE;
    *bytesWritten = written;
    return NDIS_STATUS_SUCCESS;
}

// ---- Sets ------------------------------------------------------------------------------------

NDIS_STATUS SetSsid(WlanState* wlan, const UCHAR* buffer, ULONG length, PULONG bytesRead,
                    PULONG bytesNeeded) {
    AdapterContext* adapter = wlan->Adapter;
    if (length < 4) {
        *bytesNeeded = sizeof(NDIS_802_11_SSID);
        return NDIS_STATUS_INVALID_LENGTH;
    }
    const ULONG ssidLength = LeRead32(buffer);
    // The test against 32 has to come first. A length of 0xFFFFFFFE would make 4 + ssidLength wrap
    // to 2 and pass the second test.
    if (ssidLength > 32 || length < 4 + ssidLength) {
        *bytesNeeded = sizeof(NDIS_802_11_SSID);
        return NDIS_STATUS_INVALID_LENGTH;
    }
    // The system asks for any network with an empty name; every other name, "ANY" among them,
    // is the network it names and goes to the card as it came.
    const char* name = reinterpret_cast<const char*>(buffer + 4);
    const USHORT count = static_cast<USHORT>(ssidLength);
    NameRecord& desired = adapter->Shadow.DesiredSsid;
    *bytesRead = ssidLength;
    // Asking for the network already in use succeeds without dropping the link. Equal lengths are
    // checked first, which also keeps the copy within current, as count is at most 32. Without a
    // connection the same name takes the full path below and is applied again.
    if (Connected(adapter) && desired.Value[0] == count) {
        char current[32];
        LtvGetBytes(&desired, 2, reinterpret_cast<UCHAR*>(current), count);
        if (memcmp(current, name, count) == 0)
            return NDIS_STATUS_SUCCESS;
    }
    // The old name is wiped so that a shorter one leaves no tail of it. The record length stays
    // the same for every name; only the count word tells how much is valid.
    memset(desired.Value, 0, sizeof(desired.Value));
    desired.L = NAME_RECORD_WORDS + 1;
    desired.T = CFG_CNF_DESIRED_SSID;
    desired.Value[0] = count;
    LtvPutBytes(&desired, 2, buffer + 4, count);
    // An existing link is reported as lost before ReApply is called with the new name.
    if (Connected(adapter))
        wlan->Callbacks.IndicateMedia(adapter, NDIS_STATUS_MEDIA_DISCONNECT);
    // Naming a network lifts the state that SetDisassociate left behind.
    wlan->Disassociated = FALSE;
    wlan->Callbacks.ReApply(adapter);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetInfrastructure(WlanState* wlan, ULONG value) {
    AdapterContext* adapter = wlan->Adapter;
    // Every mode other than Ndis802_11Infrastructure sets the word to 1. ReApply is called only
    // when the word changes.
    const USHORT ibss = value == Ndis802_11Infrastructure ? 0 : 1;
    if (adapter->Shadow.CreateIbss.Value[0] != ibss) {
        adapter->Shadow.CreateIbss.Value[0] = ibss;
        wlan->Callbacks.ReApply(adapter);
    }
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetAuthentication(WlanState* wlan, ULONG mode) {
    AdapterContext* adapter = wlan->Adapter;
    if (mode == wlan->AuthenticationMode)
        return NDIS_STATUS_SUCCESS;
    // The open and shared modes write one shadow word, the WPA modes another, and neither touches
    // the other's. AUTH_AUTO changes no shadow word but is still recorded and applied. Refused
    // modes return before anything is stored.
    switch (mode) {
    case AUTH_OPEN:
        adapter->Shadow.Authentication.Value[0] = 1;
        break;
    case AUTH_SHARED:
        adapter->Shadow.Authentication.Value[0] = 2;
        break;
    case AUTH_AUTO:
        break;
    case AUTH_WPA:
        adapter->Shadow.WpaAuthentication.Value[0] = 1;
        break;
    case AUTH_WPA_PSK:
        adapter->Shadow.WpaAuthentication.Value[0] = 2;
        break;
    case AUTH_WPA_NONE:
        return NDIS_STATUS_NOT_SUPPORTED;
    default:
        return NDIS_STATUS_INVALID_DATA;
    }
    wlan->AuthenticationMode = mode;
    wlan->Callbacks.ReApply(adapter);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetWepStatus(WlanState* wlan, ULONG value) {
    AdapterContext* adapter = wlan->Adapter;
    const LONG status = static_cast<LONG>(value);
    if (status == wlan->EncryptionStatus)
        return NDIS_STATUS_SUCCESS;
    if (value == static_cast<ULONG>(ENC_AES_ENABLED))
        return NDIS_STATUS_NOT_SUPPORTED;
    if (value != static_cast<ULONG>(ENC_WEP_ENABLED) && value != static_cast<ULONG>(ENC_DISABLED) &&
        value != static_cast<ULONG>(ENC_TKIP_ENABLED))
        return NDIS_STATUS_NOT_ACCEPTED;
    // The record is loaded, changed and stored as a whole, so the keys in it survive and only
    // Enabled differs. WEP and TKIP both set it to 1; EncryptionStatus tells them apart.
    KeyRecord key = LoadKeys(adapter);
    key.Enabled = value == static_cast<ULONG>(ENC_DISABLED) ? 0 : 1;
    StoreKeys(adapter, key);
    wlan->EncryptionStatus = status;
    wlan->Callbacks.ReApply(adapter);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetDisassociate(WlanState* wlan) {
    AdapterContext* adapter = wlan->Adapter;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (Connected(adapter)) {
        wlan->Callbacks.IndicateMedia(adapter, NDIS_STATUS_MEDIA_DISCONNECT);
        if (adapter->Ktl != nullptr)
            KtlEnable(adapter->Ktl, 0);
        adapter->HardwareStatus = HW_NOT_READY;
    } else {
        // The request fails without a link, yet the steps below still run: Disassociated is set
        // and the scan table is emptied in both cases.
        status = NDIS_STATUS_ADAPTER_NOT_READY;
    }
    wlan->Disassociated = TRUE;
    // The same lock guards the table while QueryBssidList builds from it.
    NdisAcquireSpinLock(&wlan->Lock);
    ScanTableClear(&wlan->Scan);
    NdisReleaseSpinLock(&wlan->Lock);
    return status;
}

NDIS_STATUS SetPowerMode(WlanState* wlan, ULONG mode) {
    AdapterContext* adapter = wlan->Adapter;
    // The shadow numbers the two saving modes differently from the OID; WlanQueryOid maps them
    // back. Any other mode gives 0.
    adapter->Shadow.PmEnabled.Value[0] = mode == Ndis802_11PowerModeMAX_PSP    ? 2
                                         : mode == Ndis802_11PowerModeFast_PSP ? 1
                                                                               : 0;
    wlan->PowerMode = mode;
    wlan->Callbacks.ReApply(adapter);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetAssociation(WlanState* wlan, const UCHAR* buffer, ULONG length, PULONG bytesRead,
                           PULONG bytesNeeded) {
    if (length != ASSOCIATION_INFO_BYTES) {
        *bytesNeeded = ASSOCIATION_INFO_BYTES;
        return NDIS_STATUS_SUCCESS;
    }
    NDIS_802_11_ASSOCIATION_INFORMATION info;
    memcpy(&info, buffer, sizeof(info));
    // Only these three fields are taken over. RefreshAssociation later overwrites the capabilities
    // and the listen interval with the card's values when it reads a usable record.
    NDIS_802_11_ASSOCIATION_INFORMATION& kept = wlan->AssociationTemplate;
    kept.AvailableRequestFixedIEs = info.AvailableRequestFixedIEs;
    kept.RequestFixedIEs.Capabilities = info.RequestFixedIEs.Capabilities;
    kept.RequestFixedIEs.ListenInterval = info.RequestFixedIEs.ListenInterval;
    *bytesRead = ASSOCIATION_INFO_BYTES;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetTest(WlanState* wlan, const UCHAR* buffer, ULONG length, PULONG bytesRead,
                    PULONG bytesNeeded) {
    // The header before the event is the same for both types, so it must be complete before Type
    // can be read. With the header at 8 bytes, an RSSI event of 4 needs 12 in all.
    const ULONG data = offsetof(NDIS_802_11_TEST, AuthenticationEvent);
    if (length < data) {
        *bytesNeeded = data;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    const ULONG type = LeRead32(buffer + offsetof(NDIS_802_11_TEST, Type));
    ULONG bytes;
    if (type == 1)
        bytes = sizeof(NDIS_802_11_AUTHENTICATION_EVENT);
    else if (type == 2)
        bytes = sizeof(NDIS_802_11_RSSI);
    else
        return NDIS_STATUS_INVALID_DATA;
    if (length < data + bytes) {
        *bytesNeeded = data + bytes;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    // Sized for the authentication event, the larger of the two, so either type fits.
    UCHAR copy[sizeof(NDIS_802_11_AUTHENTICATION_EVENT)];
    memcpy(copy, buffer + data, bytes);
    wlan->Callbacks.IndicateStatus(wlan->Adapter, NDIS_STATUS_MEDIA_SPECIFIC_INDICATION, copy,
                                   bytes);
    *bytesRead = data + bytes;
    return NDIS_STATUS_SUCCESS;
}

// The sets that wait for the in-progress flag instead of failing.
bool Deferrable(NDIS_OID oid) {
    // Each of these must also be listed in TakesFlag, because WlanSetOid asks this only after
    // TryTake has failed.
    return oid == OID_802_11_ADD_WEP || oid == OID_802_11_ADD_KEY ||
           oid == OID_802_11_BSSID_LIST_SCAN;
}

// Applies to sets; WlanQueryOid picks its flagged queries itself. An OID added here is also
// ignored while the adapter is blocked, through IgnoredWhileBlocked.
bool TakesFlag(NDIS_OID oid) {
    switch (oid) {
    case OID_802_11_SSID:
    case OID_802_11_INFRASTRUCTURE_MODE:
    case OID_802_11_ADD_WEP:
    case OID_802_11_AUTHENTICATION_MODE:
    case OID_802_11_BSSID_LIST_SCAN:
    case OID_802_11_WEP_STATUS:
    case OID_802_11_RELOAD_DEFAULTS:
    case OID_802_11_ADD_KEY:
    case OID_802_11_REMOVE_KEY:
    case OID_802_11_ASSOCIATION_INFORMATION:
    case OID_802_11_RTS_THRESHOLD:
    case OID_802_11_POWER_MODE:
        return true;
    default:
        return false;
    }
}

// These report success without any effect while blocked. Other sets, such as
// OID_802_11_RSSI_TRIGGER, are still carried out.
bool IgnoredWhileBlocked(NDIS_OID oid) {
    return TakesFlag(oid) || oid == OID_802_11_REMOVE_WEP || oid == OID_802_11_DISASSOCIATE ||
           oid == OID_802_11_TEST;
}

NDIS_STATUS SetUlongOid(WlanState* wlan, NDIS_OID oid, ULONG value) {
    AdapterContext* adapter = wlan->Adapter;
    switch (oid) {
    case OID_802_11_INFRASTRUCTURE_MODE:
        return SetInfrastructure(wlan, value);
    case OID_802_11_AUTHENTICATION_MODE:
        return SetAuthentication(wlan, value);
    case OID_802_11_WEP_STATUS:
        return SetWepStatus(wlan, value);
    case OID_802_11_NETWORK_TYPE_IN_USE:
        return value == Ndis802_11DS ? NDIS_STATUS_SUCCESS : NDIS_STATUS_INVALID_DATA;
    case OID_802_11_RTS_THRESHOLD:
        // The shadow serves later queries, and the value also goes straight to the card instead of
        // through ReApply.
        adapter->Shadow.RtsThreshold.Value[0] = static_cast<USHORT>(value);
        PutWord(adapter, CFG_CNF_RTS_THRESHOLD, static_cast<USHORT>(value));
        return NDIS_STATUS_SUCCESS;
    case OID_802_11_POWER_MODE:
        return SetPowerMode(wlan, value);
    case OID_802_11_RSSI_TRIGGER:
        wlan->RssiTrigger = value;
        return NDIS_STATUS_SUCCESS;
    default:
        return NDIS_STATUS_NOT_SUPPORTED;
    }
}

// Must list the same OIDs as the switch in SetUlongOid. One missing here would reach the second
// switch of WlanCarryOutSet and be answered as not supported.
bool IsUlongSet(NDIS_OID oid) {
    return oid == OID_802_11_INFRASTRUCTURE_MODE || oid == OID_802_11_AUTHENTICATION_MODE ||
           oid == OID_802_11_WEP_STATUS || oid == OID_802_11_NETWORK_TYPE_IN_USE ||
           oid == OID_802_11_RTS_THRESHOLD || oid == OID_802_11_POWER_MODE ||
           oid == OID_802_11_RSSI_TRIGGER;
}

} // namespace

// The work of a set once admitted (the flag is held when the OID takes it).
NDIS_STATUS WlanCarryOutSet(WlanState* wlan, NDIS_OID oid, const UCHAR* buffer, ULONG length,
                            PULONG bytesRead, PULONG bytesNeeded) {
    // The length is checked before the value is read, which also stops a null buffer, since
    // WlanSetOid gives it length 0.
    if (IsUlongSet(oid)) {
        if (!NeedUlong(length, bytesNeeded))
            return NDIS_STATUS_INVALID_LENGTH;
        *bytesRead = 4;
        return SetUlongOid(wlan, oid, LeRead32(buffer));
    }
    switch (oid) {
    case OID_802_11_SSID:
        return SetSsid(wlan, buffer, length, bytesRead, bytesNeeded);
    case OID_802_11_ADD_WEP:
        return SetAddWep(wlan, buffer, length, bytesRead, bytesNeeded);
    case OID_802_11_REMOVE_WEP:
        return SetRemoveWep(wlan, buffer, length, bytesRead, bytesNeeded);
    case OID_802_11_ADD_KEY:
        return SetAddKey(wlan, buffer, length, bytesRead, bytesNeeded);
    case OID_802_11_REMOVE_KEY:
        return SetRemoveKey(wlan, buffer, length, bytesRead, bytesNeeded);
    case OID_802_11_RELOAD_DEFAULTS:
        return SetReloadDefaults(wlan, buffer, length, bytesRead, bytesNeeded);
    case OID_802_11_DISASSOCIATE:
        return SetDisassociate(wlan);
    case OID_802_11_BSSID_LIST_SCAN:
        // ScanRequested stays set until QueryBssidList delivers a list, so repeated requests
        // succeed without starting another scan.
        if (!wlan->ScanRequested) {
            wlan->ScanRequested = TRUE;
            WlanScanStart(wlan, TRUE, 7);
        }
        return NDIS_STATUS_SUCCESS;
    case OID_802_11_ASSOCIATION_INFORMATION:
        return SetAssociation(wlan, buffer, length, bytesRead, bytesNeeded);
    case OID_802_11_TEST:
        return SetTest(wlan, buffer, length, bytesRead, bytesNeeded);
    default:
        return NDIS_STATUS_NOT_SUPPORTED;
    }
}

NDIS_STATUS WlanSetOid(WlanState* wlan, NDIS_OID oid, PVOID buffer, ULONG length, PULONG bytesRead,
                       PULONG bytesNeeded) {
    AdapterContext* adapter = wlan->Adapter;
    *bytesRead = 0;
    *bytesNeeded = 0;
    if (buffer == nullptr)
        length = 0;
    const UCHAR* in = static_cast<const UCHAR*>(buffer);
    // Comes before the flag, so a blocked adapter neither takes it nor defers anything.
    if (adapter->Blocked && IgnoredWhileBlocked(oid))
        return NDIS_STATUS_SUCCESS;
    if (!TakesFlag(oid))
        return WlanCarryOutSet(wlan, oid, in, length, bytesRead, bytesNeeded);
    if (!TryTake(wlan)) {
        if (!Deferrable(oid))
            return WLAN_STATUS_BUSY;
        // A scan is already on its way, so this request needs no place in the deferred slot.
        if (oid == OID_802_11_BSSID_LIST_SCAN && wlan->ScanRequested)
            return NDIS_STATUS_SUCCESS;
        // Testing the slot and filling it must be one step under the lock, or two callers could
        // both find it empty. A nonzero Oid marks it as taken.
        NdisAcquireSpinLock(&wlan->Lock);
        const bool free = wlan->Deferred.Oid == 0;
        if (free) {
            WlanDeferredSet& deferred = wlan->Deferred;
            deferred.Oid = oid;
            // The cap keeps the copy within deferred.Buffer, and bytes beyond a shorter input stay
            // zero.
            deferred.Length = length < WLAN_DEFERRED_BYTES ? length : WLAN_DEFERRED_BYTES;
            memset(deferred.Buffer, 0, sizeof(deferred.Buffer));
            if (deferred.Length != 0)
                memcpy(deferred.Buffer, in, deferred.Length);
            // The caller's pointers are kept, not the counts, so they must stay valid until the
            // pending set is completed.
            deferred.BytesRead = bytesRead;
            deferred.BytesNeeded = bytesNeeded;
        }
        NdisReleaseSpinLock(&wlan->Lock);
        // One set is pending at a time; a second one would have to take the first one's
        // place, and that key would be lost.
        return free ? NDIS_STATUS_PENDING : WLAN_STATUS_BUSY;
    }
    // Release stands here once for all flagged sets, so the handlers may return early but must not
    // release the flag themselves.
    NDIS_STATUS status = WlanCarryOutSet(wlan, oid, in, length, bytesRead, bytesNeeded);
    Release(wlan);
    return status;
}

NDIS_STATUS WlanQueryOid(WlanState* wlan, NDIS_OID oid, PVOID buffer, ULONG length,
                         PULONG bytesWritten, PULONG bytesNeeded) {
    AdapterContext* adapter = wlan->Adapter;
    *bytesWritten = 0;
    *bytesNeeded = 0;
    if (buffer == nullptr)
        length = 0;
    const bool flagged = oid == OID_802_11_BSSID || oid == OID_802_11_ASSOCIATION_INFORMATION;
    // Blocked, these three succeed with bytesWritten left at 0, so the buffer holds no answer.
    if (adapter->Blocked && (flagged || oid == OID_802_11_SUPPORTED_RATES))
        return NDIS_STATUS_SUCCESS;
    if (flagged) {
        // Queries are never deferred: if the flag is taken, the caller is told to come back.
        if (!TryTake(wlan))
            return WLAN_STATUS_BUSY;
        NDIS_STATUS status =
            oid == OID_802_11_BSSID
                ? QueryBssid(wlan, buffer, length, bytesWritten, bytesNeeded)
                : QueryAssociation(wlan, buffer, length, bytesWritten, bytesNeeded);
        Release(wlan);
        return status;
    }
    switch (oid) {
    case OID_802_11_SSID:
        return QuerySsid(wlan, buffer, length, bytesWritten, bytesNeeded);
    case OID_802_11_INFRASTRUCTURE_MODE:
        return AnswerUlong(adapter->Shadow.CreateIbss.Value[0] == 1 ? Ndis802_11IBSS
                                                                    : Ndis802_11Infrastructure,
                           buffer, length, bytesWritten, bytesNeeded);
    case OID_802_11_AUTHENTICATION_MODE:
        return AnswerUlong(wlan->AuthenticationMode, buffer, length, bytesWritten, bytesNeeded);
    case OID_802_11_WEP_STATUS:
        return QueryWepStatus(wlan, buffer, length, bytesWritten, bytesNeeded);
    case OID_802_11_NETWORK_TYPES_SUPPORTED: {
        // The count comes first, then the one supported type.
        const ULONG list[2] = {1, Ndis802_11DS};
        return Answer(list, sizeof(list), buffer, length, bytesWritten, bytesNeeded);
    }
    case OID_802_11_NETWORK_TYPE_IN_USE:
        return AnswerUlong(Ndis802_11DS, buffer, length, bytesWritten, bytesNeeded);
    case OID_802_11_TX_POWER_LEVEL:
        return AnswerUlong(100, buffer, length, bytesWritten, bytesNeeded);
    case OID_802_11_RSSI: {
        // A level of 0 means none is known yet, and -10 is given instead. The signed value travels
        // as its bit pattern, -10 as 0xFFFFFFF6.
        const LONG rssi = wlan->Rssi != 0 ? wlan->Rssi : -10;
        // The next link tick reads a fresh level; the answer is the last one.
        InterlockedOr(&wlan->LinkWork, LINKWORK_READ_RSSI);
        return AnswerUlong(static_cast<ULONG>(rssi), buffer, length, bytesWritten, bytesNeeded);
    }
    case OID_802_11_RSSI_TRIGGER:
        return AnswerUlong(wlan->RssiTrigger, buffer, length, bytesWritten, bytesNeeded);
    case OID_802_11_RTS_THRESHOLD:
        return AnswerUlong(adapter->Shadow.RtsThreshold.Value[0], buffer, length, bytesWritten,
                           bytesNeeded);
    case OID_802_11_NUMBER_OF_ANTENNAS:
        return AnswerUlong(1, buffer, length, bytesWritten, bytesNeeded);
    case OID_802_11_RX_ANTENNA_SELECTED:
    case OID_802_11_TX_ANTENNA_SELECTED:
        return AnswerUlong(0xFFFFFFFF, buffer, length, bytesWritten, bytesNeeded);
    case OID_802_11_SUPPORTED_RATES:
        return QuerySupportedRates(wlan, buffer, length, bytesWritten, bytesNeeded);
    case OID_802_11_CONFIGURATION:
        return QueryConfiguration(wlan, buffer, length, bytesWritten, bytesNeeded);
    case OID_802_11_POWER_MODE: {
        const USHORT pm = adapter->Shadow.PmEnabled.Value[0];
        // Reverses the mapping in SetPowerMode: shadow 1 is answered as 2 and shadow 2 as 1.
        return AnswerUlong(pm == 1   ? 2
                           : pm == 2 ? 1
                                     : 0,
                           buffer, length, bytesWritten, bytesNeeded);
    }
    case OID_802_11_BSSID_LIST:
        return QueryBssidList(wlan, buffer, length, bytesWritten, bytesNeeded);
    default:
        return NDIS_STATUS_NOT_SUPPORTED;
    }
}

BOOLEAN WlanHandlesOid(NDIS_OID oid) {
    // Only the upper 16 bits decide, so 0x0D010217 matches and 0x0D020101 does not. A match does
    // not mean support: the set and query switches still refuse OIDs they do not list.
    return (oid & 0xFFFF0000u) == 0x0D010000u;
}

BOOLEAN WlanKeyInstalled(const WlanState* wlan) {
    return wlan->KeyInstalled;
}
