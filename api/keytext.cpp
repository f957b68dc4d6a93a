/*
 * Holds the profile's encryption keys in one static record and lets exports read and change them
 * as a stored text, as a whole key buffer, or one key or field at a time. The exports check their
 * arguments and then work on the shared fields from ProfileKeys(), so a change made through one is
 * seen by the others. The record is the working state: the buffer, key, index and switch setters
 * change it alone, and szEncryption catches up when QXCurrentProfileEncryptedGet encodes the
 * record again. Buffers pass ValidEncryptionData before they are stored and after they are filled.
 */
#include "keytext.h"

#include <string.h>

#include "trace.h"

namespace {

ProfileKeyFields g_keys = [] {
    // The empty braces zero both members, so the bytes behind the default text are zero as well.
    ProfileKeyFields k{};
    k.recEncryption = KeyRecordEmpty();
    memcpy(k.szEncryption, KEY_TEXT_DEFAULT, sizeof(KEY_TEXT_DEFAULT));
    return k;
}();

// Replaces the first n characters by '*'.
void Mask(char* text, size_t n) {
    // There is no bound check here: n must lie within the buffer, so callers pass the length they
    // have just rendered into it.
    memset(text, '*', n);
}

} // namespace

// Returns a reference, not a copy: whatever a caller writes through it is what the exports see
// next.
ProfileKeyFields& ProfileKeys() {
    return g_keys;
}

void ProfileKeysResetForTest() {
    g_keys.recEncryption = KeyRecordEmpty();
    // Cleared first because a stored text can be longer than the default, and its tail would
    // otherwise stay behind the new terminator.
    memset(g_keys.szEncryption, 0, sizeof(g_keys.szEncryption));
    memcpy(g_keys.szEncryption, KEY_TEXT_DEFAULT, sizeof(KEY_TEXT_DEFAULT));
}

// KeyAscCheck decides; this wrapper turns its verdict into a status and traces which rule failed,
// the length (0, 5 or 13) or a character. Length 0 passes, which is how an empty slot is
// expressed.
int IsAsc(const char* key, unsigned len) {
    TRACE_ENTER();
    int check = KeyAscCheck(key, len);
    if (check == KEY_FORM_LENGTH)
        return TRACE_RETURN_BECAUSE("!((len == 0) || (len == 5) || (len == 13))",
                                    QX_INVALID_PARAMETER);
    if (check == KEY_FORM_CHARACTER)
        return TRACE_RETURN_BECAUSE("_istprint (key [i]) == 0", QX_INVALID_PARAMETER);
    return TRACE_RETURN(QX_SUCCESS);
}

// Same scheme as IsAsc with two digits per key byte, so keys of 5 and 13 bytes arrive as 10 and 26
// characters.
int IsHex(const char* key, unsigned len) {
    TRACE_ENTER();
    int check = KeyHexCheck(key, len);
    if (check == KEY_FORM_LENGTH)
        return TRACE_RETURN_BECAUSE("!((len == 0) || (len == 10) || (len == 26))",
                                    QX_INVALID_PARAMETER);
    if (check == KEY_FORM_CHARACTER)
        return TRACE_RETURN_BECAUSE("_istxdigit (key [i]) == 0", QX_INVALID_PARAMETER);
    return TRACE_RETURN(QX_SUCCESS);
}

// The form is checked first because it selects the check used for the keys. One form covers the
// whole buffer, so ASCII and HEX keys cannot be mixed in it. Empty keys pass, even in the slot
// that KeyId selects. The first bad key ends the check. Val must not be null.
int ValidEncryptionData(const KeyBuffer* Val) {
    TRACE_ENTER();
    if (!((Val->AsciiHex == QX_KEYASC) || (Val->AsciiHex == QX_KEYHEX)))
        return TRACE_RETURN_BECAUSE(
            "!((Val->AsciiHex == QX_KEYASC) || (Val->AsciiHex == QX_KEYHEX))",
            QX_INVALID_PARAMETER);
    if (!(0 <= Val->KeyId && Val->KeyId < MAX_NUM_KEYS))
        return TRACE_RETURN_BECAUSE("!INTERVAL (0, <=, Val->KeyId, <, MAX_NUM_KEYS)",
                                    QX_INVALID_PARAMETER);
    for (const KeyBufferKey& key : Val->Key) {
        // A negative length is a huge one: refused by the length check before any character
        // is looked at, so Keypos is never read beyond its 32 characters.
        unsigned len = static_cast<unsigned>(key.Len);
        int check = Val->AsciiHex == QX_KEYASC ? IsAsc(key.Keypos, len) : IsHex(key.Keypos, len);
        if (check != QX_SUCCESS)
            return TRACE_RETURN_BECAUSE("asc_hex (Key->Keypos, Key->Len) != QX_SUCCESS",
                                        QX_INVALID_PARAMETER);
    }
    return TRACE_RETURN(QX_SUCCESS);
}

// Takes two passes because the buffer has a single form field, which must be settled before the
// first key is rendered. If key 0 is abcde and key 1 contains the byte 0x01, hex becomes true and
// key 0 is rendered as 6162636465 with Len 10, although it is printable itself.
int GetEncryptionData(KeyBuffer* Val, const KeyRecord* record) {
    bool hex = false;
    for (int k = 0; k < MAX_NUM_KEYS; ++k)
        hex = hex || KeyRecordKeyIsHex(*record, k);
    Val->KeyId = record->TxKeyIndex;
    Val->AsciiHex = hex ? QX_KEYHEX : QX_KEYASC;
    for (int k = 0; k < MAX_NUM_KEYS; ++k) {
        // Wipes what the caller left in the field, so none of it remains behind a short or empty
        // key.
        memset(Val->Key[k].Keypos, 0, sizeof(Val->Key[k].Keypos));
        Val->Key[k].Len = static_cast<int32_t>(
            KeyRecordRenderKey(*record, k, hex, Val->Key[k].Keypos, sizeof(Val->Key[k].Keypos)));
    }
    return QX_SUCCESS;
}

// Builds the new record apart and assigns it only once all keys are accepted, so a refused key
// leaves the old record whole.
int SetEncryptionData(const KeyBuffer* Val, KeyRecord* record) {
    KeyRecord r = KeyRecordEmpty();
    // The narrowing cast loses nothing, because validation has already limited KeyId to the slot
    // numbers.
    r.TxKeyIndex = static_cast<uint16_t>(Val->KeyId);
    r.Enabled = record->Enabled;
    for (int k = 0; k < MAX_NUM_KEYS; ++k)
        if (KeyRecordSetKey(&r, k, Val->AsciiHex == QX_KEYHEX, Val->Key[k].Keypos,
                            static_cast<unsigned>(Val->Key[k].Len)) != KEY_FORM_OK)
            return QX_INVALID_PARAMETER;
    *record = r;
    return QX_SUCCESS;
}

// *Size is the room on entry and the text length without its terminator on return. The full 256
// bytes are demanded even for a short text, so a caller that reuses the variable must set it again
// before the next call.
extern "C" int WINAPI QXCurrentProfileEncryptedGet(char* Val, unsigned* Size) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(Size == NULL, QX_INVALID_PARAMETER);
    if (*Size < PROFILE_TEXT_SIZE)
        return TRACE_RETURN_BECAUSE("*Size < SIZEOF (recNetrovaInfo.szEncryption)",
                                    QX_INVALID_PARAMETER);
    ProfileKeyFields& keys = ProfileKeys();
    // Encoded afresh on each call, since the other setters leave the stored text older than the
    // record.
    size_t length = KeyTextEncode(keys.recEncryption, keys.szEncryption, sizeof(keys.szEncryption));
    if (length == 0)
        return TRACE_RETURN_BECAUSE(
            "0 == WEPCode ( CRYPT_CODE, recNetrovaInfo.szEncryption, "
            "&recNetrovaInfo.recEncryption, sizeof (recNetrovaInfo.recEncryption) )",
            QX_DATA_NOT_WRITEABLE);
    // The extra byte takes the terminator along.
    memcpy(Val, keys.szEncryption, length + 1);
    *Size = static_cast<unsigned>(length);
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXCurrentProfileEncryptedSet(const char* Val, unsigned Size) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    if (Size > PROFILE_TEXT_SIZE)
        return TRACE_RETURN_BECAUSE("Size > SIZEOF (recNetrovaInfo.szEncryption)",
                                    QX_INVALID_PARAMETER);
    // Up to the terminator or Size characters, at most 255: the caller's text need not be
    // terminated within Size.
    char text[PROFILE_TEXT_SIZE] = {};
    // The array starts zeroed and its last byte is never written, so the decoder gets a terminated
    // text even when Size is 256.
    for (unsigned i = 0; i < Size && i < PROFILE_TEXT_SIZE - 1 && Val[i] != '\0'; ++i)
        text[i] = Val[i];
    KeyRecord record{};
    int result = KeyTextDecode(text, &record);
    if (result == KEY_TEXT_EMPTY)
        return TRACE_RETURN_BECAUSE("0 == WEPDecode ( CRYPT_CODE, &recNetrovaInfo.recEncryption, "
                                    "recNetrovaInfo.szEncryption )",
                                    QX_DATA_NOT_AVAILABLE);
    // A text that is not the text of one of our records fills no field: the profile keeps its
    // keys rather than take a record without its tag or with counts its slots cannot hold.
    if (result != KEY_TEXT_OK)
        return TRACE_RETURN_BECAUSE("KeyTextDecode (recNetrovaInfo.szEncryption, "
                                    "&recNetrovaInfo.recEncryption) != KEY_TEXT_OK",
                                    QX_DATA_NOT_AVAILABLE);
    // Nothing shared is touched before this point; record and text are then replaced together and
    // agree.
    ProfileKeyFields& keys = ProfileKeys();
    keys.recEncryption = record;
    memcpy(keys.szEncryption, text, sizeof(text));
    return TRACE_RETURN(QX_SUCCESS);
}

// The caller fills in the type and size of the header beforehand; the rest of the buffer is
// output.
extern "C" int WINAPI QXCurrentProfileEncryptionGet(KeyBuffer* Val) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(Val->TS.Type != KeyBufferType, QX_INVALID_PARAMETER);
    if (Val->TS.Size != sizeof(KeyBuffer))
        return TRACE_RETURN_BECAUSE("Val->TS.Size != sizeof (KeyBuffer)", QX_INVALID_PARAMETER);
    GetEncryptionData(Val, &ProfileKeys().recEncryption);
    // The record may come from a stored text, so the result is checked too: a transmit index of 4
    // with four slots, for instance, ends in QX_DATA_NOT_AVAILABLE.
    int retval = ValidEncryptionData(Val) == QX_SUCCESS ? QX_SUCCESS : QX_DATA_NOT_AVAILABLE;
    // Masking comes after the check, because '*' is no HEX digit and would make HEX keys fail, and
    // before both returns, so that a failing call shows no key either. Len keeps the real length.
    for (KeyBufferKey& key : Val->Key)
        Mask(key.Keypos, static_cast<size_t>(key.Len));
    if (retval != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("ValidEncryptionData (Val) != QX_SUCCESS", retval);
    return TRACE_RETURN(QX_SUCCESS);
}

// A wrong header gives QX_INVALID_PARAMETER, while bad contents give QX_DATA_NOT_WRITEABLE,
// although ValidEncryptionData itself reports them as an invalid parameter.
extern "C" int WINAPI QXCurrentProfileEncryptionSet(const KeyBuffer* Val) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(Val->TS.Type != KeyBufferType, QX_INVALID_PARAMETER);
    if (Val->TS.Size != sizeof(KeyBuffer))
        return TRACE_RETURN_BECAUSE("Val->TS.Size != sizeof (KeyBuffer)", QX_INVALID_PARAMETER);
    if (ValidEncryptionData(Val) != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("ValidEncryptionData (Val) != QX_SUCCESS",
                                    QX_DATA_NOT_WRITEABLE);
    if (SetEncryptionData(Val, &ProfileKeys().recEncryption) != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE(
            "SetEncryptionData (Val, &(recNetrovaInfo.recEncryption)) != QX_SUCCESS",
            QX_DATA_NOT_WRITEABLE);
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXCurrentProfileEncryptionEnabledGet(int* Val) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    *Val = ProfileKeys().recEncryption.Enabled;
    return TRACE_RETURN(QX_SUCCESS);
}

// Another non-zero value, such as 2, is refused rather than taken as true. Keys and transmit index
// stay as they are.
extern "C" int WINAPI QXCurrentProfileEncryptionEnabledSet(int Val) {
    TRACE_ENTER();
    TRACE_CHECK(!((Val == FALSE) || (Val == TRUE)), QX_INVALID_PARAMETER);
    ProfileKeys().recEncryption.Enabled = static_cast<uint16_t>(Val);
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXCurrentProfileEncryptionActiveKeyGet(int* Val) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    *Val = ProfileKeys().recEncryption.TxKeyIndex;
    return TRACE_RETURN(QX_SUCCESS);
}

// Selects the slot whether or not it holds a key.
extern "C" int WINAPI QXCurrentProfileEncryptionActiveKeySet(int Val) {
    TRACE_ENTER();
    if (!(0 <= Val && Val < MAX_NUM_KEYS))
        return TRACE_RETURN_BECAUSE("!INTERVAL (0, <=, Val, <, MAX_NUM_KEYS)",
                                    QX_INVALID_PARAMETER);
    ProfileKeys().recEncryption.TxKeyIndex = static_cast<uint16_t>(Val);
    return TRACE_RETURN(QX_SUCCESS);
}

// The form is decided for this key alone, unlike in GetEncryptionData: a printable key stored
// beside a binary one reads as ASCII here and as HEX in the buffer.
extern "C" int WINAPI QXCurrentProfileEncryptionKeyGet(int KeyNum, int* AscHex, char* KeyVal,
                                                       unsigned* KeyLen) {
    TRACE_ENTER();
    if (!(0 <= KeyNum && KeyNum < MAX_NUM_KEYS))
        return TRACE_RETURN_BECAUSE("!INTERVAL (0, <=, KeyNum, <, MAX_NUM_KEYS)",
                                    QX_INVALID_PARAMETER);
    TRACE_CHECK(AscHex == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(KeyVal == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(KeyLen == NULL, QX_INVALID_PARAMETER);
    // Room for the longest result, 13 bytes as 26 HEX digits, is required up front, even if the
    // key turns out to be short or empty.
    if (*KeyLen < 2 * KEY_LONG_BYTES)
        return TRACE_RETURN_BECAUSE("*KeyLen < 2*13", QX_INVALID_PARAMETER);
    const KeyRecord& record = ProfileKeys().recEncryption;
    bool hex = KeyRecordKeyIsHex(record, KeyNum);
    *AscHex = hex ? QX_KEYHEX : QX_KEYASC;
    size_t length = KeyRecordRenderKey(record, KeyNum, hex, KeyVal, *KeyLen);
    Mask(KeyVal, length);
    *KeyLen = static_cast<unsigned>(length);
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXCurrentProfileEncryptionKeySet(int KeyNum, int AscHex, const char* KeyVal,
                                                       unsigned KeyLen) {
    TRACE_ENTER();
    if (!(0 <= KeyNum && KeyNum < MAX_NUM_KEYS))
        return TRACE_RETURN_BECAUSE("!INTERVAL (0, <=, KeyNum, <, MAX_NUM_KEYS)",
                                    QX_INVALID_PARAMETER);
    TRACE_CHECK(!((AscHex == QX_KEYASC) || (AscHex == QX_KEYHEX)), QX_INVALID_PARAMETER);
    TRACE_CHECK(KeyVal == NULL, QX_INVALID_PARAMETER);
    // Checked before the shared record is touched, so a refused key leaves the slot unchanged.
    int check = AscHex == QX_KEYASC ? IsAsc(KeyVal, KeyLen) : IsHex(KeyVal, KeyLen);
    if (check != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("asc_hex (KeyVal, KeyLen) != QX_SUCCESS", QX_INVALID_PARAMETER);
    KeyRecordSetKey(&ProfileKeys().recEncryption, KeyNum, AscHex == QX_KEYHEX, KeyVal, KeyLen);
    return TRACE_RETURN(QX_SUCCESS);
}
