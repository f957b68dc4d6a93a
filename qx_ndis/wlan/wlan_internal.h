// What the 802.11 files share among themselves.
#pragma once
#include "wlan.h"

#include "qx_keytext.h"
#include "qx_ltv.h"
#include "qx_records.h"
#include "qx_status.h"

inline constexpr ULONG KEY_INDEX_TRANSMIT = 0x80000000u;

namespace wlan {

inline bool AtPassive() {
    return KeGetCurrentIrql() == PASSIVE_LEVEL;
}

inline bool Connected(const AdapterContext* adapter) {
    return adapter->MediaState == static_cast<ULONG>(NDIS_STATUS_MEDIA_CONNECT);
}

// Single record writes: their card errors are not the request's (the OID still succeeds).
int PutRecord(AdapterContext* adapter, const Ltv* record);
int PutWord(AdapterContext* adapter, USHORT type, USHORT value);
// Reads wait for the card's answer: only at PASSIVE_LEVEL. Higher up they answer
// KTL_ERR_BUSY without any card traffic, and the caller uses what it has cached.
int ReadRecord(AdapterContext* adapter, Ltv* record, USHORT capacityL, USHORT type);

// The key text as a key record, and back.
KeyRecord LoadKeys(AdapterContext* adapter);
void StoreKeys(AdapterContext* adapter, const KeyRecord& key);
void WriteDefaultKeys(AdapterContext* adapter, const KeyRecord& key);
void BuildTkipRecord(USHORT keyWord, const UCHAR rsc[8], const UCHAR material[32],
                     USHORT out[TKIP_KEY_L - 1]);
void CancelPairwiseRemoval(WlanState* wlan, USHORT keyId);

NDIS_STATUS AddWepKey(WlanState* wlan, ULONG keyIndex, ULONG indexMask, ULONG keyLength,
                      const UCHAR* material);
NDIS_STATUS SetAddWep(WlanState* wlan, const UCHAR* buffer, ULONG length, PULONG bytesRead,
                      PULONG bytesNeeded);
NDIS_STATUS SetRemoveWep(WlanState* wlan, const UCHAR* buffer, ULONG length, PULONG bytesRead,
                         PULONG bytesNeeded);
NDIS_STATUS SetAddKey(WlanState* wlan, const UCHAR* buffer, ULONG length, PULONG bytesRead,
                      PULONG bytesNeeded);
NDIS_STATUS SetRemoveKey(WlanState* wlan, const UCHAR* buffer, ULONG length, PULONG bytesRead,
                         PULONG bytesNeeded);
NDIS_STATUS SetReloadDefaults(WlanState* wlan, const UCHAR* buffer, ULONG length, PULONG bytesRead,
                              PULONG bytesNeeded);

// The in-progress flag: taken by one 802.11 request (or the deferred work) at a time.
bool TryTake(WlanState* wlan);
void Release(WlanState* wlan);

void EnsureCurrentBss(WlanState* wlan);

} // namespace wlan

// A set once admitted (the flag held when the OID takes it): the direct path and the deferred
// one both come here.
NDIS_STATUS WlanCarryOutSet(WlanState* wlan, NDIS_OID oid, const UCHAR* buffer, ULONG length,
                            PULONG bytesRead, PULONG bytesNeeded);
