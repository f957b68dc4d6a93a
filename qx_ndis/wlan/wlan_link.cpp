// The card's link status, the scans and the link work that waits for a passive context.
//
// Link status words arrive at DISPATCH_LEVEL (the deferred-completion timer), where no card
// read can wait for its answer. What they need read (the BSSID and the channel after an AP
// change, the BSSID when the card is back in range, the rates) is noted in LinkWork and done by
// the next link tick, which runs at PASSIVE_LEVEL.
#include "wlan_internal.h"

#include <string.h>

using namespace wlan;

// Creates and frees the 802.11 state, and keeps it in step with the card as link words and scan
// records arrive. WlanLinkStatus updates the media state at once but only sets LinkWork bits for
// what must be read; WlanLinkTickWork later takes those bits at PASSIVE_LEVEL and does the reads.
// A deferred set travels the same way, and either the tick or WlanAbortDeferred completes it,
// whichever takes its Oid under the lock. Scan records go through the adapter's result buffer into
// the scan table. The spin lock is released before card writes and callbacks.
WlanState* WlanCreate(AdapterContext* adapter, const WlanCallbacks* callbacks) {
    PVOID block = nullptr;
    if (NdisAllocateMemoryWithTag(&block, sizeof(WlanState), TAG_ADAPTER) != NDIS_STATUS_SUCCESS)
        return nullptr;
    WlanState* wlan = static_cast<WlanState*>(block);
    memset(wlan, 0, sizeof(*wlan));
    wlan->Adapter = adapter;
    wlan->Callbacks = *callbacks;
    NdisAllocateSpinLock(&wlan->Lock);
    wlan->AuthenticationMode = AUTH_OPEN;
    wlan->EncryptionStatus = ENC_DISABLED;
    // Zero is a valid key slot, so the cleared block alone would claim that key 0 transmits.
    wlan->DefaultKeyIndex = KEY_INDEX_NONE;
    wlan->PairwiseKeyIndex = KEY_INDEX_NONE;
    adapter->ScanResult[1] = SCAN_BUFFER_EMPTY;
    return wlan;
}

void WlanFree(WlanState* wlan) {
    if (wlan == nullptr)
        return;
    NdisFreeSpinLock(&wlan->Lock);
    NdisFreeMemory(wlan, sizeof(*wlan), 0);
}

namespace wlan {

// Flag and index are tested together under the lock, so a removal queued for a different key id
// stays queued.
void CancelPairwiseRemoval(WlanState* wlan, USHORT keyId) {
    NdisAcquireSpinLock(&wlan->Lock);
    if ((wlan->LinkWork & LINKWORK_REMOVE_PAIRWISE) != 0 && wlan->PairwiseToRemove == keyId)
        InterlockedAnd(&wlan->LinkWork, ~LINKWORK_REMOVE_PAIRWISE);
    NdisReleaseSpinLock(&wlan->Lock);
}

// Sees to it that entry 0 of the scan table describes the current base station: kept if filled,
// else moved there from the other entries by BSSID, else looked for with a new scan whose results
// come later.
void EnsureCurrentBss(WlanState* wlan) {
    AdapterContext* adapter = wlan->Adapter;
    NdisAcquireSpinLock(&wlan->Lock);
    const bool free = ScanEntryLength(wlan->Scan.Entries[0]) == 0;
    const bool moved = free && ScanTableMoveToCurrent(&wlan->Scan, wlan->Bssid);
    NdisReleaseSpinLock(&wlan->Lock);
    if (!free || moved)
        return;
    // Not seen by any scan yet: scan for the desired network alone.
    NameRecord name = adapter->Shadow.DesiredSsid;
    name.L = NAME_RECORD_WORDS + 1;
    name.T = CFG_CNF_SCAN_SSID;
    LtvBuffer<NAME_RECORD_WORDS> record{};
    memcpy(record.Words, &name, sizeof(name));
    PutRecord(adapter, &record.Record);
    // Set before the scan starts, because WlanScanResultArrived drops records while it is FALSE.
    // The scan is started with FALSE so that the name just written is not cleared.
    wlan->ScanRequested = TRUE;
    WlanScanStart(wlan, FALSE, 7);
}

} // namespace wlan

int WlanScanStart(WlanState* wlan, BOOLEAN clearScanName, ULONG inquiry) {
    AdapterContext* adapter = wlan->Adapter;
    if (adapter->Ktl == nullptr)
        return KTL_ERR_NO_NIC;
    if (clearScanName) {
        LtvBuffer<NAME_RECORD_WORDS> name{};
        name.Record.L = NAME_RECORD_WORDS + 1;
        name.Record.T = CFG_CNF_SCAN_SSID;
        PutRecord(adapter, &name.Record);
    }
    PutWord(adapter, CFG_CNF_SCAN_CHANNELS, 0x3FFF); // channels 1-14
    // Only a scan for the table ages its entries; the library's inquiry 6 leaves the table alone.
    if (inquiry == 7) {
        NdisAcquireSpinLock(&wlan->Lock);
        ScanTableAge(&wlan->Scan);
        adapter->ScanResult[1] = SCAN_BUFFER_EMPTY;
        NdisReleaseSpinLock(&wlan->Lock);
    }
    return KtlAction(adapter->Ktl, inquiry);
}

void WlanScanResultArrived(WlanState* wlan, const Ltv* record, ULONG bytes) {
    AdapterContext* adapter = wlan->Adapter;
    if (record == nullptr)
        return;
    UCHAR* buffer = reinterpret_cast<UCHAR*>(adapter->ScanResult);
    const ULONG copied = bytes < sizeof(adapter->ScanResult) ? bytes : sizeof(adapter->ScanResult);
    NdisAcquireSpinLock(&wlan->Lock);
    memset(buffer, 0, sizeof(adapter->ScanResult));
    memcpy(buffer, record, copied);
    // Four bytes are needed for L and T to be present. Records that come when no scan of ours runs
    // are dropped.
    if (copied >= 4 && wlan->ScanRequested && adapter->ScanResult[1] != SCAN_BUFFER_EMPTY) {
        if (adapter->ScanResult[0] == LTV_EMPTY_L)
            wlan->ScanRequested = FALSE; // the card's end of the scan
        else
            ScanTableEnter(&wlan->Scan, buffer, copied);
    }
    memset(buffer, 0, sizeof(adapter->ScanResult));
    adapter->ScanResult[1] = SCAN_BUFFER_EMPTY;
    NdisReleaseSpinLock(&wlan->Lock);
}

// Whoever zeroes Oid under the lock owns the completion, so a set is completed once even if the
// tick runs at the same time. The callback is made after the lock is released.
void WlanAbortDeferred(WlanState* wlan) {
    NdisAcquireSpinLock(&wlan->Lock);
    const NDIS_OID oid = wlan->Deferred.Oid;
    wlan->Deferred.Oid = 0;
    NdisReleaseSpinLock(&wlan->Lock);
    InterlockedAnd(&wlan->LinkWork, ~LINKWORK_READ_RSSI);
    if (oid != 0)
        wlan->Callbacks.CompleteSet(wlan->Adapter, NDIS_STATUS_REQUEST_ABORTED);
}

void WlanClearScanTable(WlanState* wlan) {
    NdisAcquireSpinLock(&wlan->Lock);
    ScanTableClear(&wlan->Scan);
    NdisReleaseSpinLock(&wlan->Lock);
}

void WlanClearLinkState(WlanState* wlan) {
    AdapterContext* adapter = wlan->Adapter;
    // Read before it is reset, as the removal below still needs it. A second call finds
    // KEY_INDEX_NONE and queues nothing.
    const USHORT pairwise = wlan->PairwiseKeyIndex;
    wlan->PairwiseKeyIndex = KEY_INDEX_NONE;
    wlan->KeyInstalled = FALSE; // closes the WPA send gate at once
    wlan->GroupTransmit = FALSE;
    if (pairwise != KEY_INDEX_NONE) {
        if (AtPassive()) {
            PutWord(adapter, CFG_CNF_REMOVE_TKIP_KEY, pairwise);
        } else {
            // Index and flag are stored under one lock hold, so the tick cannot see the flag with
            // an older index.
            NdisAcquireSpinLock(&wlan->Lock);
            wlan->PairwiseToRemove = pairwise;
            InterlockedOr(&wlan->LinkWork, LINKWORK_REMOVE_PAIRWISE);
            NdisReleaseSpinLock(&wlan->Lock);
        }
    }
    WlanClearScanTable(wlan);
    memset(&wlan->CurrentName, 0, sizeof(wlan->CurrentName));
    memset(wlan->Bssid, 0, sizeof(wlan->Bssid));
    wlan->Rssi = 0;
}

void WlanLinkStatus(WlanState* wlan, USHORT status) {
    AdapterContext* adapter = wlan->Adapter;
    const bool connected = Connected(adapter);
    switch (status) {
    case LINK_CONNECTED: {
        if (!connected)
            wlan->Callbacks.IndicateMedia(adapter, NDIS_STATUS_MEDIA_CONNECT);
        adapter->RateTalliesCountdown = RATE_TALLIES_ON_CONNECT;
        const NameRecord& desired = adapter->Shadow.DesiredSsid;
        // L includes the type word, so 2 means at least one value word. If that word is zero,
        // CurrentName is left as it was.
        if (desired.L >= 2 && desired.Value[0] != 0)
            wlan->CurrentName = desired;
        // The CONFIGURATION and rates answers need the card's view of the new link.
        InterlockedOr(&wlan->LinkWork, LINKWORK_READ_BSSID_CHANNEL | LINKWORK_READ_RATES);
        break;
    }
    case LINK_DISCONNECTED:
        if (connected)
            wlan->Callbacks.IndicateMedia(adapter, NDIS_STATUS_MEDIA_DISCONNECT);
        // Also needed when the media was not connected, since no disconnect is indicated then.
        WlanClearLinkState(wlan);
        adapter->OutOfRangeCountdown = 0;
        WlanAbortDeferred(wlan);
        break;
    case LINK_AP_CHANGED:
        // In AUTH_WPA the change is shown as a disconnect followed by a connect; the other modes,
        // AUTH_WPA_PSK included, see the connect alone.
        if (wlan->AuthenticationMode == AUTH_WPA)
            wlan->Callbacks.IndicateMedia(adapter, NDIS_STATUS_MEDIA_DISCONNECT);
        wlan->Callbacks.IndicateMedia(adapter, NDIS_STATUS_MEDIA_CONNECT);
        adapter->OutOfRangeCountdown = 0;
        WlanClearLinkState(wlan);
        InterlockedOr(&wlan->LinkWork, LINKWORK_READ_BSSID_CHANNEL | LINKWORK_READ_RATES);
        break;
    case LINK_OUT_OF_RANGE:
        // Only starts the countdown; no media change is indicated here, and coming back in range
        // sets it to 0 again.
        adapter->OutOfRangeCountdown = OUT_OF_RANGE_COUNTDOWN;
        break;
    case LINK_BACK_IN_RANGE:
        if (connected)
            InterlockedOr(&wlan->LinkWork, LINKWORK_CHECK_BSSID);
        else
            wlan->Callbacks.IndicateMedia(adapter, NDIS_STATUS_MEDIA_CONNECT);
        adapter->OutOfRangeCountdown = 0;
        break;
    default:
        break;
    }
}

namespace {

bool ReadBssid(AdapterContext* adapter, UCHAR out[6]) {
    LtvBuffer<3> record{};
    if (ReadRecord(adapter, &record.Record, 4, CFG_CURRENT_BSSID) != KTL_SUCCESS ||
        record.Record.L < 4)
        return false;
    LtvGetBytes(&record.Record, 0, out, MAC_ADDRESS_BYTES);
    return true;
}

// In the range 47 to 139 the result is level minus 149: 47 gives -102, 100 gives -49 and 139 gives
// -10, so the line meets the limits at both ends.
LONG LevelToRssi(USHORT level) {
    if (level == 0 || level > 139)
        return -10;
    if (level < 47)
        return -102;
    return static_cast<LONG>(level) - 149;
}

void RunLinkWork(WlanState* wlan) {
    AdapterContext* adapter = wlan->Adapter;
    NdisAcquireSpinLock(&wlan->Lock);
    // Takes all bits at once; work noted from here on waits for the next tick. A read that fails
    // is not queued again, and the old value stays.
    const LONG work = InterlockedExchange(&wlan->LinkWork, 0);
    const USHORT toRemove = wlan->PairwiseToRemove;
    NdisReleaseSpinLock(&wlan->Lock);
    if ((work & LINKWORK_REMOVE_PAIRWISE) != 0)
        PutWord(adapter, CFG_CNF_REMOVE_TKIP_KEY, toRemove);
    if ((work & LINKWORK_READ_BSSID_CHANNEL) != 0) {
        ReadBssid(adapter, wlan->Bssid);
        LtvBuffer<1> channel{};
        if (ReadRecord(adapter, &channel.Record, 2, CFG_CURRENT_CHANNEL) == KTL_SUCCESS)
            wlan->Channel = channel.Record.Value[0] > 14 ? 14 : channel.Record.Value[0];
    }
    if ((work & LINKWORK_CHECK_BSSID) != 0 && Connected(adapter)) {
        UCHAR bssid[6];
        // Compared after the AP-change read above, so a BSSID just stored there does not cause a
        // second connect indication.
        if (ReadBssid(adapter, bssid) && memcmp(bssid, wlan->Bssid, sizeof(bssid)) != 0) {
            wlan->Callbacks.IndicateMedia(adapter, NDIS_STATUS_MEDIA_CONNECT);
            memcpy(wlan->Bssid, bssid, sizeof(bssid));
        }
    }
    if ((work & LINKWORK_READ_RSSI) != 0) {
        LtvBuffer<3> quality{};
        if (ReadRecord(adapter, &quality.Record, 4, CFG_COMMS_QUALITY) == KTL_SUCCESS &&
            quality.Record.L >= 3)
            wlan->Rssi = LevelToRssi(quality.Record.Value[1]);
    }
    if ((work & LINKWORK_READ_RATES) != 0) {
        LtvBuffer<5> rates{};
        if (ReadRecord(adapter, &rates.Record, 6, CFG_SUPPORTED_DATA_RATES) == KTL_SUCCESS) {
            // The first value word is skipped: the eight rates start at byte 2 of the ten value
            // bytes.
            LtvGetBytes(&rates.Record, 2, wlan->SupportedRates, sizeof(wlan->SupportedRates));
            wlan->RatesKnown = TRUE;
        }
    }
}

void RunDeferredSet(WlanState* wlan) {
    AdapterContext* adapter = wlan->Adapter;
    if (wlan->Deferred.Oid == 0 || !TryTake(wlan))
        return; // still in progress: the next tick tries again
    NdisAcquireSpinLock(&wlan->Lock);
    WlanDeferredSet deferred = wlan->Deferred;
    wlan->Deferred.Oid = 0;
    NdisReleaseSpinLock(&wlan->Lock);
    // The first test ran without the lock, so WlanAbortDeferred may have taken and completed the
    // set since. The flag is given back and nothing is completed twice.
    if (deferred.Oid == 0) {
        Release(wlan);
        return;
    }
    ULONG read = 0;
    ULONG needed = 0;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (deferred.Oid == OID_802_11_BSSID_LIST_SCAN) {
        wlan->ScanRequested = TRUE;
        WlanScanStart(wlan, TRUE, 7);
    } else {
        status =
            WlanCarryOutSet(wlan, deferred.Oid, deferred.Buffer, deferred.Length, &read, &needed);
    }
    // The flag is freed before the completion, so a request that follows it can be admitted. The
    // byte counts are also written before, while the caller's pointers are still good.
    Release(wlan);
    if (deferred.BytesRead != nullptr)
        *deferred.BytesRead = read;
    if (deferred.BytesNeeded != nullptr)
        *deferred.BytesNeeded = needed;
    wlan->Callbacks.CompleteSet(adapter, status);
}

} // namespace

void WlanLinkTickWork(WlanState* wlan) {
    AdapterContext* adapter = wlan->Adapter;
    if (!AtPassive())
        return; // card reads wait for their answer; the tick's work item is passive
    RunDeferredSet(wlan);
    RunLinkWork(wlan);
    if (adapter->Ktl == nullptr)
        return;
    if (adapter->TalliesRequested) {
        // Cleared before the read, so a request made meanwhile is kept for the next tick.
        adapter->TalliesRequested = FALSE;
        LtvBuffer<65> tallies{};
        tallies.Record.L = 66;
        tallies.Record.T = CFG_TALLIES;
        KtlGetInfo(adapter->Ktl, &tallies.Record);
    }
    if (adapter->LinkSpeedRequested) {
        adapter->LinkSpeedRequested = FALSE;
        LtvBuffer<1> rate{};
        // Link speed is in units of 100 bit/s: a rate of 2 gives 20000 and 11 gives 110000. The
        // value 6 stands for 5.5 Mbit/s and needs its own case, as the product would be 60000.
        if (ReadRecord(adapter, &rate.Record, 2, CFG_CURRENT_TX_RATE) != KTL_SUCCESS)
            adapter->LinkSpeed = INITIAL_LINK_SPEED;
        else if (rate.Record.Value[0] == 6)
            adapter->LinkSpeed = 55000;
        else
            adapter->LinkSpeed = rate.Record.Value[0] * 10000u;
    }
}
