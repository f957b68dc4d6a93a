// WEP keys (kept in the key text, so the text always says what the card holds) and TKIP keys
// (kept only on the card).
#include "wlan_internal.h"

#include <string.h>

namespace wlan {

// Turns the key requests into card records, keeping the two kinds of key in two ways. A WEP change
// decodes the key text in the adapter's shadow, alters one slot, writes the default keys to the
// card and encodes the text again. That sequence takes no lock here, so two key requests must not
// run it at once. A TKIP key is built into a record that goes to the card alone; WlanState
// remembers only the index of a transmitting one, for its later removal. The Set functions check
// buffer lengths before they touch a key.
KeyRecord LoadKeys(AdapterContext* adapter) {
    char text[KEY_TEXT_LENGTH + 1];
    memcpy(text, adapter->Shadow.KeyText.Value, KEY_TEXT_LENGTH);
    // The shadow keeps exactly KEY_TEXT_LENGTH characters without a terminator, so the decoder
    // gets a terminated copy.
    text[KEY_TEXT_LENGTH] = '\0';
    KeyRecord key = KeyRecordEmpty();
    // Only decodable texts are ever kept (registry read, request channel, this file); should
    // one be found anyway, the keys start over from an empty record rather than from noise.
    if (KeyTextDecode(text, &key) != KEY_TEXT_OK)
        key = KeyRecordEmpty();
    return key;
}

void StoreKeys(AdapterContext* adapter, const KeyRecord& key) {
    char text[KEY_TEXT_LENGTH + 1];
    // Encoded into a local first: a record that does not give a text of the full length leaves the
    // stored one as it was, and the caller is not told.
    if (KeyTextEncode(key, text, sizeof(text)) != KEY_TEXT_LENGTH)
        return;
    LtvRecord<KEY_TEXT_RECORD_WORDS>& record = adapter->Shadow.KeyText;
    // L counts the words after itself, the type word included, hence one more than the text's own
    // words.
    record.L = KEY_TEXT_RECORD_WORDS + 1;
    record.T = CFG_ENCRYPTION_TEXT;
    memcpy(record.Value, text, KEY_TEXT_LENGTH);
}

// Writes the slots together in one record, so a caller changing one key has to start from LoadKeys
// or it would overwrite the others on the card.
void WriteDefaultKeys(AdapterContext* adapter, const KeyRecord& key) {
    uint8_t bytes[sizeof(KeyRecord)];
    KeyRecordToBytes(key, bytes);
    LtvBuffer<KEY_RECORD_KEYS_L - 1> keys{};
    // Bytes 8 .. 75 of the key record are the default-keys record, its L and T included.
    memcpy(keys.Words, bytes + offsetof(KeyRecord, L), LtvBlockBytes(KEY_RECORD_KEYS_L));
    PutRecord(adapter, &keys.Record);
}

// indexMask picks the bits of keyIndex that the range check sees; the transmit bit is acted on
// whatever the mask. With keyIndex 0x80000002 and the mask ~KEY_INDEX_TRANSMIT the check sees 2,
// and slot 2 is filled and becomes the transmit key. The caller must have checked that material
// holds keyLength bytes.
NDIS_STATUS AddWepKey(WlanState* wlan, ULONG keyIndex, ULONG indexMask, ULONG keyLength,
                      const UCHAR* material) {
    AdapterContext* adapter = wlan->Adapter;
    if ((keyIndex & indexMask) > 3)
        return NDIS_STATUS_NOT_SUPPORTED;
    // The key text holds 40- and 104-bit keys only; any other length would make a text that
    // no longer decodes, and the card would not take it either.
    if (keyLength != KEY_SHORT_BYTES && keyLength != KEY_LONG_BYTES)
        return NDIS_STATUS_INVALID_DATA;
    const USHORT slot = static_cast<USHORT>(keyIndex & 3);
    KeyRecord key = LoadKeys(adapter);
    if ((keyIndex & KEY_INDEX_TRANSMIT) != 0) {
        // The card is told only of a change, but the key record takes the index in either case, so
        // the stored text names the same transmit slot.
        if (wlan->DefaultKeyIndex != slot)
            PutWord(adapter, CFG_CNF_TX_KEY_ID, slot);
        key.TxKeyIndex = slot;
        wlan->DefaultKeyIndex = slot;
    }
    KeyRecordKey& entry = key.Keys[slot];
    // Cleared first, so that a 5-byte key put over a 13-byte one leaves none of the old bytes
    // behind.
    memset(&entry, 0, sizeof(entry));
    entry.Count = static_cast<uint16_t>(keyLength);
    memcpy(entry.Bytes, material, keyLength);
    WriteDefaultKeys(adapter, key);
    StoreKeys(adapter, key);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetAddWep(WlanState* wlan, const UCHAR* buffer, ULONG length, PULONG bytesRead,
                      PULONG bytesNeeded) {
    const ULONG header = offsetof(NDIS_802_11_WEP, KeyMaterial);
    if (length < header) {
        *bytesNeeded = header;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    const ULONG keyIndex = LeRead32(buffer + offsetof(NDIS_802_11_WEP, KeyIndex));
    const ULONG keyLength = LeRead32(buffer + offsetof(NDIS_802_11_WEP, KeyLength));
    // Bounded before it is added to the header: a length near 0xFFFFFFFF would wrap the sum and
    // pass the next test.
    if (keyLength > KEY_LONG_BYTES)
        return NDIS_STATUS_INVALID_LENGTH;
    if (length < header + keyLength) {
        *bytesNeeded = header + keyLength;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    NDIS_STATUS status = AddWepKey(wlan, keyIndex, ~KEY_INDEX_TRANSMIT, keyLength, buffer + header);
    if (status == NDIS_STATUS_SUCCESS)
        *bytesRead = keyLength;
    return status;
}

NDIS_STATUS SetRemoveWep(WlanState* wlan, const UCHAR* buffer, ULONG length, PULONG bytesRead,
                         PULONG bytesNeeded) {
    AdapterContext* adapter = wlan->Adapter;
    if (length != 4) {
        *bytesNeeded = 4;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    // Only the two low bits count, so an index of 5 clears slot 1 and is not refused.
    const USHORT slot = static_cast<USHORT>(LeRead32(buffer) & 3);
    if (wlan->DefaultKeyIndex == slot)
        wlan->DefaultKeyIndex = KEY_INDEX_NONE;
    KeyRecord key = LoadKeys(adapter);
    KeyRecordKey& entry = key.Keys[slot];
    memset(&entry, 0, sizeof(entry));
    entry.Count = KEY_SHORT_BYTES; // a zero 40-bit key: the slot stays a valid key
    WriteDefaultKeys(adapter, key);
    StoreKeys(adapter, key);
    *bytesRead = 4;
    return NDIS_STATUS_SUCCESS;
}

// Lays out the 21 value words: key word, four of sequence counter, eight of temporal key, four for
// each Michael key. The counter's words are not in buffer order: rsc bytes 01 02 03 04 05 06 07 08
// become 0x0605, 0x0403, 0x0201, 0x0807. Material must be the full 32 bytes.
void BuildTkipRecord(USHORT keyWord, const UCHAR rsc[8], const UCHAR material[32],
                     USHORT out[TKIP_KEY_L - 1]) {
    out[0] = keyWord;
    out[1] = LeRead16(rsc + 4);
    out[2] = LeRead16(rsc + 2);
    out[3] = LeRead16(rsc + 0);
    out[4] = LeRead16(rsc + 6);
    for (int i = 0; i < 8; ++i)
        out[5 + i] = LeRead16(material + 2 * i); // temporal key, bytes 0-15
    for (int i = 0; i < 4; ++i)
        out[13 + i] = LeRead16(material + 24 + 2 * i); // transmit Michael key, bytes 24-31
    for (int i = 0; i < 4; ++i)
        out[17 + i] = LeRead16(material + 16 + 2 * i); // receive Michael key, bytes 16-23
}

namespace {

bool IsBroadcast(const UCHAR* address) {
    for (size_t i = 0; i < MAC_ADDRESS_BYTES; ++i) {
        if (address[i] != 0xFF)
            return false;
    }
    return true;
}

NDIS_STATUS AddTkipKey(WlanState* wlan, ULONG keyIndex, const UCHAR* bssid, const UCHAR* rsc,
                       const UCHAR* material) {
    AdapterContext* adapter = wlan->Adapter;
    // Any id of the low byte: the card and the Michael keys take id & 3 as the slot.
    const USHORT keyId = static_cast<USHORT>(keyIndex & 0xFF);
    bool write = false;
    bool transmit = false;
    // The top three bits choose the case: 0x20000001 gives 1 and 0xA0000001 gives 5, both with key
    // id 1. An index with none of them set ends in the default and is refused.
    switch (keyIndex >> 29) {
    case 1: // 001
        wlan->KeyInstalled = TRUE;
        write = true;
        break;
    case 5: // 101
        // A key for another base station is answered with success but not written, and the
        // encryption status stays as it was.
        if (IsBroadcast(bssid) || memcmp(bssid, wlan->Bssid, MAC_ADDRESS_BYTES) == 0) {
            wlan->KeyInstalled = TRUE;
            write = true;
            // Once a group key has been added as transmit key, this one is written without the
            // transmit bit until the link state is cleared.
            transmit = !wlan->GroupTransmit;
        }
        break;
    case 7: // 111: bit 30 is dropped, a group key that transmits
        write = true;
        transmit = true;
        wlan->GroupTransmit = TRUE;
        break;
    case 6: // 110
        if (keyId == 0)
            return NDIS_STATUS_SUCCESS;
        return NDIS_STATUS_INVALID_DATA;
    default:
        return NDIS_STATUS_INVALID_DATA;
    }
    if (!write)
        return NDIS_STATUS_SUCCESS;
    LtvBuffer<TKIP_KEY_L - 1> record{};
    record.Record.L = TKIP_KEY_L;
    record.Record.T = CFG_CNF_TKIP_KEY;
    BuildTkipRecord(static_cast<USHORT>(keyId | (transmit ? TKIP_KEY_TRANSMIT : 0)), rsc, material,
                    record.Record.Value);
    // A removal still queued from a disconnect must not take this key with it.
    CancelPairwiseRemoval(wlan, keyId);
    PutRecord(adapter, &record.Record);
    // WlanClearLinkState removes the key with this index when the link goes, so only a
    // transmitting key is recorded.
    if (transmit)
        wlan->PairwiseKeyIndex = keyId;
    wlan->EncryptionStatus = ENC_TKIP_ENABLED;
    return NDIS_STATUS_SUCCESS;
}

} // namespace

// The key length decides the kind: up to 13 bytes goes the WEP way, where AddWepKey takes just 5
// and 13; 14 to 31 is invalid data; 32 is a TKIP key; more is an invalid length.
NDIS_STATUS SetAddKey(WlanState* wlan, const UCHAR* buffer, ULONG length, PULONG bytesRead,
                      PULONG bytesNeeded) {
    const ULONG header = offsetof(NDIS_802_11_KEY, KeyMaterial);
    if (length < header) {
        *bytesNeeded = header;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    const ULONG keyIndex = LeRead32(buffer + offsetof(NDIS_802_11_KEY, KeyIndex));
    const ULONG keyLength = LeRead32(buffer + offsetof(NDIS_802_11_KEY, KeyLength));
    if (keyLength > TKIP_KEY_BYTES)
        return NDIS_STATUS_INVALID_LENGTH;
    if (keyLength > KEY_LONG_BYTES && keyLength != TKIP_KEY_BYTES)
        return NDIS_STATUS_INVALID_DATA; // a TKIP key is 32 bytes: no shorter one is padded
    if (length < header + keyLength) {
        *bytesNeeded = header + keyLength;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    NDIS_STATUS status;
    const bool wpa =
        wlan->AuthenticationMode == AUTH_WPA || wlan->AuthenticationMode == AUTH_WPA_PSK;
    if (keyLength <= KEY_LONG_BYTES) {
        // In the WPA modes the top four bits are flags to be ignored by the range check:
        // 0x20000001 passes as slot 1 and opens the send gate below. With the other mask the same
        // index is above 3 and not supported.
        const ULONG mask = wpa ? 0x0FFFFFFFu : ~KEY_INDEX_TRANSMIT;
        status = AddWepKey(wlan, keyIndex, mask, keyLength, buffer + header);
        if (status == NDIS_STATUS_SUCCESS && wpa && (keyIndex & 0x20000000u) != 0)
            wlan->KeyInstalled = TRUE;
    } else {
        status = AddTkipKey(wlan, keyIndex, buffer + offsetof(NDIS_802_11_KEY, BSSID),
                            buffer + offsetof(NDIS_802_11_KEY, KeyRSC), buffer + header);
    }
    if (status == NDIS_STATUS_SUCCESS)
        *bytesRead = keyLength;
    return status;
}

NDIS_STATUS SetRemoveKey(WlanState* wlan, const UCHAR* buffer, ULONG length, PULONG bytesRead,
                         PULONG bytesNeeded) {
    AdapterContext* adapter = wlan->Adapter;
    if (length != sizeof(NDIS_802_11_REMOVE_KEY)) {
        *bytesNeeded = sizeof(NDIS_802_11_REMOVE_KEY);
        return NDIS_STATUS_INVALID_LENGTH;
    }
    const ULONG keyIndex = LeRead32(buffer + offsetof(NDIS_802_11_REMOVE_KEY, KeyIndex));
    if ((keyIndex & KEY_INDEX_TRANSMIT) != 0)
        return NDIS_STATUS_INVALID_DATA;
    const USHORT keyId = static_cast<USHORT>(keyIndex & 0xFF);
    // Forgotten here so that a later disconnect does not ask the card to remove the same key
    // again.
    if (wlan->PairwiseKeyIndex == keyId)
        wlan->PairwiseKeyIndex = KEY_INDEX_NONE;
    PutWord(adapter, CFG_CNF_REMOVE_TKIP_KEY, keyId);
    *bytesRead = 4;
    return NDIS_STATUS_SUCCESS;
}

// Brings back the key text saved in the shadow and sets the card and WlanState from it. Other
// reload requests succeed without doing anything.
NDIS_STATUS SetReloadDefaults(WlanState* wlan, const UCHAR* buffer, ULONG length, PULONG bytesRead,
                              PULONG bytesNeeded) {
    AdapterContext* adapter = wlan->Adapter;
    if (length != 4) {
        *bytesNeeded = 4;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    *bytesRead = 4;
    if (LeRead32(buffer) != Ndis802_11ReloadWEPKeys)
        return NDIS_STATUS_SUCCESS;
    LtvRecord<KEY_TEXT_RECORD_WORDS>& record = adapter->Shadow.KeyText;
    record.L = KEY_TEXT_RECORD_WORDS + 1;
    record.T = CFG_ENCRYPTION_TEXT;
    memcpy(record.Value, adapter->Shadow.SavedKeyText, KEY_TEXT_LENGTH);
    // Has to follow the copy above, since LoadKeys decodes whatever text the shadow holds at that
    // moment.
    const KeyRecord key = LoadKeys(adapter);
    PutWord(adapter, CFG_CNF_ENCRYPTION, key.Enabled);
    wlan->EncryptionStatus = key.Enabled != 0 ? ENC_WEP_ENABLED : ENC_DISABLED;
    wlan->DefaultKeyIndex = key.TxKeyIndex;
    if (key.TxKeyIndex != KEY_INDEX_NONE) {
        PutWord(adapter, CFG_CNF_TX_KEY_ID, key.TxKeyIndex);
        WriteDefaultKeys(adapter, key);
    }
    return NDIS_STATUS_SUCCESS;
}

} // namespace wlan
