// The key record and its stored text. The four WEP keys of a profile, the transmit key index and
// the encryption switch travel together as one 76-byte KeyRecord; wherever it leaves memory (the
// registry value "Encryption", the driver's record CFG_ENCRYPTION_TEXT) it is the 102 printable
// characters WEPCode makes of it, and WEPDecode turns them back. The library, the applet, the
// utility and the driver all use this one codec with these constants.
//
//   offset  size    field
//   0       4       tag KEY_RECORD_TAG: marks a record this package wrote
//   4       2       transmit key index 0..3
//   6       2       encryption enabled 0 or 1
//   8       2       33, L of the embedded record
//   10      2       CFG_CNF_DEFAULT_KEYS, its T
//   12      4 x 16  four keys: u16 byte count (0, 5 or 13), 14 key bytes, zero beyond the count
//
// Bytes 8..75 are a complete record the card takes unchanged.
//
// Text that comes from outside (a registry value, a put of CFG_ENCRYPTION_TEXT) goes through
// KeyTextDecode, which refuses anything WEPCode could not have made of a valid record: a key
// record is never filled from a text without its tag, with a count the key slot cannot hold, or
// from characters outside the alphabet.
//
// No C runtime beyond <stdint.h>/<stddef.h>: the driver includes this header too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qx_hex.h"
#include "qx_records.h"
#include "qx_settings.h"

inline constexpr uint32_t KEY_RECORD_TAG = QX_KEYTEXT_TAG;
inline constexpr uint16_t KEY_RECORD_KEYS_L = 33;
inline constexpr int MAX_NUM_KEYS = 4;
inline constexpr size_t KEY_MAX_BYTES = 14;  // room of one key slot
inline constexpr size_t KEY_SHORT_BYTES = 5; // 40-bit key
inline constexpr size_t KEY_LONG_BYTES = 13; // 104-bit key

struct KeyRecordKey {
    uint16_t Count;
    uint8_t Bytes[KEY_MAX_BYTES];
};

struct KeyRecord {
    uint32_t Tag;
    uint16_t TxKeyIndex;
    uint16_t Enabled;
    uint16_t L;
    uint16_t T;
    KeyRecordKey Keys[MAX_NUM_KEYS];
};
static_assert(sizeof(KeyRecordKey) == 16);
static_assert(sizeof(KeyRecord) == 76, "the key record is 76 bytes on every build");
static_assert(offsetof(KeyRecord, TxKeyIndex) == 4 && offsetof(KeyRecord, Enabled) == 6);
static_assert(offsetof(KeyRecord, L) == 8 && offsetof(KeyRecord, T) == 10);
static_assert(offsetof(KeyRecord, Keys) == 12);

// ---- the scrambler --------------------------------------------------------------------------

// The 12-character code text and the character offset: every 6-bit group is written as
// (group + KEY_TEXT_OFFSET), so the alphabet is the 64 characters '0' (0x30) to 'o' (0x6F).
inline constexpr char CRYPT_CODE[] = QX_KEYTEXT_CODE;
static_assert(sizeof(CRYPT_CODE) == 13, "the code text has 12 characters");
inline constexpr uint8_t KEY_TEXT_OFFSET = QX_KEYTEXT_OFFSET;

// Characters of the text of a whole record: 25 groups of three bytes give 100, the last byte 2.
inline constexpr size_t KEY_TEXT_LENGTH = 102;

constexpr size_t WEPTextLength(size_t bytes) {
    return bytes / 3 * 4 + (bytes % 3 == 0 ? 0 : bytes % 3 + 1);
}
static_assert(WEPTextLength(sizeof(KeyRecord)) == KEY_TEXT_LENGTH);

// The byte the code text mixes into every record byte: record byte j is XORed with
// (value + j) mod 256.
constexpr uint8_t WEPCodeMixValue(const char* code) {
    uint8_t value = 0;
    for (int i = 0; i < 12 && code[i] != '\0'; ++i) {
        uint8_t c = static_cast<uint8_t>(code[i]);
        value = static_cast<uint8_t>(c + (value ^ c));
    }
    return value;
}

// Writes the text of the n bytes of `record` into `text` (room for textSize characters with the
// terminator). Answers the text's length, or 0 when the text would not fit (text is then "").
constexpr size_t WEPCode(const char* code, char* text, size_t textSize, const uint8_t* record,
                         size_t n) {
    size_t length = WEPTextLength(n);
    if (text == nullptr || textSize == 0)
        return 0;
    text[0] = '\0';
    if (record == nullptr || length + 1 > textSize)
        return 0;
    uint8_t mix = WEPCodeMixValue(code);
    size_t out = 0;
    for (size_t j = 0; j < n; j += 3) {
        uint8_t b[3] = {0, 0, 0};
        size_t have = n - j < 3 ? n - j : 3;
        for (size_t k = 0; k < have; ++k)
            b[k] = static_cast<uint8_t>(record[j + k] ^ static_cast<uint8_t>(mix + j + k));
        uint8_t g[4] = {
            static_cast<uint8_t>(b[0] >> 2),
            static_cast<uint8_t>(((b[0] & 0x03) << 4) | (b[1] >> 4)),
            static_cast<uint8_t>(((b[1] & 0x0F) << 2) | (b[2] >> 6)),
            static_cast<uint8_t>(b[2] & 0x3F),
        };
        for (size_t k = 0; k < have + 1; ++k)
            text[out++] = static_cast<char>(g[k] + KEY_TEXT_OFFSET);
    }
    text[out] = '\0';
    return out;
}

// Turns a text back into bytes: floor(3 x length / 4) of them, at most recordSize (characters
// beyond are not used). Answers the number of bytes produced; 0 for an empty text. This is the
// raw inverse: it does not judge the text or the record (see KeyTextDecode).
constexpr size_t WEPDecode(const char* code, uint8_t* record, size_t recordSize, const char* text) {
    if (record == nullptr || text == nullptr)
        return 0;
    // Only as many characters as the record can use are looked at, so an unterminated text
    // longer than that is never read past its end.
    size_t maxChars = WEPTextLength(recordSize);
    size_t length = 0;
    while (length < maxChars && text[length] != '\0')
        ++length;
    size_t count = 3 * length / 4;
    if (count > recordSize)
        count = recordSize;
    uint8_t mix = WEPCodeMixValue(code);
    for (size_t k = 0; k < count; ++k) {
        size_t c = k / 3 * 4;
        auto g = [&](size_t i) {
            return static_cast<uint8_t>((text[c + i] - KEY_TEXT_OFFSET) & 0x3F);
        };
        uint8_t b = 0;
        switch (k % 3) {
        case 0:
            b = static_cast<uint8_t>((g(0) << 2) | (g(1) >> 4));
            break;
        case 1:
            b = static_cast<uint8_t>((g(1) << 4) | (g(2) >> 2));
            break;
        default:
            b = static_cast<uint8_t>((g(2) << 6) | g(3));
            break;
        }
        record[k] = static_cast<uint8_t>(b ^ static_cast<uint8_t>(mix + k));
    }
    return count;
}

// ---- key forms ------------------------------------------------------------------------------

inline constexpr int QX_KEYASC = 0;
inline constexpr int QX_KEYHEX = 1;

enum KeyFormCheck {
    KEY_FORM_OK = 0,
    KEY_FORM_LENGTH = 1,    // not 0, 5 or 13 characters (ASCII) / 0, 10 or 26 digits (HEX)
    KEY_FORM_CHARACTER = 2, // a character that is not printable / not a hexadecimal digit
};

constexpr bool KeyCharIsPrintable(uint8_t c) {
    return c >= 0x20 && c <= 0x7E;
}

// A key in ASCII form: 0, 5 or 13 printable characters (the length is checked first).
constexpr int KeyAscCheck(const char* key, size_t length) {
    if (length != 0 && length != KEY_SHORT_BYTES && length != KEY_LONG_BYTES)
        return KEY_FORM_LENGTH;
    for (size_t i = 0; i < length; ++i)
        if (key == nullptr || !KeyCharIsPrintable(static_cast<uint8_t>(key[i])))
            return KEY_FORM_CHARACTER;
    return KEY_FORM_OK;
}

// A key in HEX form: 0, 10 or 26 hexadecimal digits of either case.
constexpr int KeyHexCheck(const char* key, size_t length) {
    if (length != 0 && length != 2 * KEY_SHORT_BYTES && length != 2 * KEY_LONG_BYTES)
        return KEY_FORM_LENGTH;
    for (size_t i = 0; i < length; ++i)
        if (key == nullptr || HexDigitValue(key[i]) < 0)
            return KEY_FORM_CHARACTER;
    return KEY_FORM_OK;
}

// ---- the record -----------------------------------------------------------------------------

// Tag, L and T set, index 0, encryption off, four empty keys.
constexpr KeyRecord KeyRecordEmpty() {
    KeyRecord r{};
    r.Tag = KEY_RECORD_TAG;
    r.L = KEY_RECORD_KEYS_L;
    r.T = CFG_CNF_DEFAULT_KEYS;
    return r;
}

// The record's 76 bytes in their stored order (little-endian), and back.
constexpr void KeyRecordToBytes(const KeyRecord& r, uint8_t out[sizeof(KeyRecord)]) {
    auto put16 = [&](size_t at, uint16_t v) {
        out[at] = static_cast<uint8_t>(v);
        out[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    put16(0, static_cast<uint16_t>(r.Tag));
    put16(2, static_cast<uint16_t>(r.Tag >> 16));
    put16(4, r.TxKeyIndex);
    put16(6, r.Enabled);
    put16(8, r.L);
    put16(10, r.T);
    for (int k = 0; k < MAX_NUM_KEYS; ++k) {
        put16(12 + 16 * k, r.Keys[k].Count);
        for (size_t i = 0; i < KEY_MAX_BYTES; ++i)
            out[14 + 16 * k + i] = r.Keys[k].Bytes[i];
    }
}

constexpr KeyRecord KeyRecordFromBytes(const uint8_t in[sizeof(KeyRecord)]) {
    auto get16 = [&](size_t at) { return static_cast<uint16_t>(in[at] | (in[at + 1] << 8)); };
    KeyRecord r{};
    r.Tag = static_cast<uint32_t>(get16(0)) | (static_cast<uint32_t>(get16(2)) << 16);
    r.TxKeyIndex = get16(4);
    r.Enabled = get16(6);
    r.L = get16(8);
    r.T = get16(10);
    for (int k = 0; k < MAX_NUM_KEYS; ++k) {
        r.Keys[k].Count = get16(12 + 16 * k);
        for (size_t i = 0; i < KEY_MAX_BYTES; ++i)
            r.Keys[k].Bytes[i] = in[14 + 16 * k + i];
    }
    return r;
}

enum KeyTextResult {
    KEY_TEXT_OK = 0,
    KEY_TEXT_EMPTY,      // no character: nothing decodes
    KEY_TEXT_BAD_LENGTH, // not exactly KEY_TEXT_LENGTH characters
    KEY_TEXT_CHARACTER,  // outside the alphabet, or bits a whole record never sets
    KEY_TEXT_TAG,        // decodes, but not to a record of this package
    KEY_TEXT_LAYOUT,     // the embedded record's L or T is wrong
    KEY_TEXT_INDEX,      // transmit index above 3
    KEY_TEXT_ENABLED,    // switch neither 0 nor 1
    KEY_TEXT_COUNT,      // a key's byte count is not 0, 5 or 13
};

// Whether a record is one this package can have written.
constexpr int KeyRecordCheck(const KeyRecord& r) {
    if (r.Tag != KEY_RECORD_TAG)
        return KEY_TEXT_TAG;
    if (r.L != KEY_RECORD_KEYS_L || r.T != CFG_CNF_DEFAULT_KEYS)
        return KEY_TEXT_LAYOUT;
    if (r.TxKeyIndex >= MAX_NUM_KEYS)
        return KEY_TEXT_INDEX;
    if (r.Enabled > 1)
        return KEY_TEXT_ENABLED;
    for (const KeyRecordKey& k : r.Keys)
        if (k.Count != 0 && k.Count != KEY_SHORT_BYTES && k.Count != KEY_LONG_BYTES)
            return KEY_TEXT_COUNT;
    return KEY_TEXT_OK;
}

// Encodes a record as its stored text; `text` holds at least KEY_TEXT_LENGTH + 1 characters.
// Answers the length (KEY_TEXT_LENGTH), or 0 when the room is too small.
constexpr size_t KeyTextEncode(const KeyRecord& r, char* text, size_t textSize) {
    uint8_t bytes[sizeof(KeyRecord)] = {};
    KeyRecordToBytes(r, bytes);
    return WEPCode(CRYPT_CODE, text, textSize, bytes, sizeof(bytes));
}

// Decodes a stored text into *out only when it is the text of a valid record; otherwise *out is
// left untouched and the answer says why. At most KEY_TEXT_LENGTH + 1 characters are looked at.
constexpr int KeyTextDecode(const char* text, KeyRecord* out) {
    if (text == nullptr || out == nullptr || text[0] == '\0')
        return KEY_TEXT_EMPTY;
    size_t length = 0;
    while (length <= KEY_TEXT_LENGTH && text[length] != '\0') {
        uint8_t c = static_cast<uint8_t>(text[length]);
        if (c < KEY_TEXT_OFFSET || c >= KEY_TEXT_OFFSET + 64)
            return KEY_TEXT_CHARACTER;
        ++length;
    }
    if (length != KEY_TEXT_LENGTH)
        return KEY_TEXT_BAD_LENGTH;
    // The last character carries the last byte's low two bits in its upper bits only.
    if (((static_cast<uint8_t>(text[KEY_TEXT_LENGTH - 1]) - KEY_TEXT_OFFSET) & 0x0F) != 0)
        return KEY_TEXT_CHARACTER;
    uint8_t bytes[sizeof(KeyRecord)] = {};
    if (WEPDecode(CRYPT_CODE, bytes, sizeof(bytes), text) != sizeof(bytes))
        return KEY_TEXT_BAD_LENGTH;
    KeyRecord r = KeyRecordFromBytes(bytes);
    int check = KeyRecordCheck(r);
    if (check != KEY_TEXT_OK)
        return check;
    *out = r;
    return KEY_TEXT_OK;
}

// Stores a key given in ASCII (HEX when `hex`) form into slot `slot`, checked as KeyAscCheck /
// KeyHexCheck; the other fields are left as they are. Answers a KeyFormCheck code; the slot is
// changed only on KEY_FORM_OK.
constexpr int KeyRecordSetKey(KeyRecord* r, int slot, bool hex, const char* key, size_t length) {
    if (r == nullptr || slot < 0 || slot >= MAX_NUM_KEYS)
        return KEY_FORM_LENGTH;
    int check = hex ? KeyHexCheck(key, length) : KeyAscCheck(key, length);
    if (check != KEY_FORM_OK)
        return check;
    KeyRecordKey k{};
    k.Count = static_cast<uint16_t>(hex ? length / 2 : length);
    for (size_t i = 0; i < k.Count; ++i)
        k.Bytes[i] = hex ? static_cast<uint8_t>(HexDigitValue(key[2 * i]) << 4 |
                                                HexDigitValue(key[2 * i + 1]))
                         : static_cast<uint8_t>(key[i]);
    r->Keys[slot] = k;
    return KEY_FORM_OK;
}

// Whether slot `slot` reads back in HEX form: its count is not an ASCII length or a byte is not
// printable.
constexpr bool KeyRecordKeyIsHex(const KeyRecord& r, int slot) {
    const KeyRecordKey& k = r.Keys[slot];
    size_t count = k.Count < KEY_MAX_BYTES ? k.Count : KEY_MAX_BYTES;
    if (k.Count != count || (count != 0 && count != KEY_SHORT_BYTES && count != KEY_LONG_BYTES))
        return true;
    for (size_t i = 0; i < count; ++i)
        if (!KeyCharIsPrintable(k.Bytes[i]))
            return true;
    return false;
}

// Renders slot `slot` as its bytes (ASCII) or as upper-case digit pairs (HEX) into `out`, at most
// outSize characters, terminated when room is left. Answers the rendered length (capped at
// outSize). A count beyond the slot's room is taken as the room.
constexpr size_t KeyRecordRenderKey(const KeyRecord& r, int slot, bool hex, char* out,
                                    size_t outSize) {
    const KeyRecordKey& k = r.Keys[slot];
    size_t count = k.Count < KEY_MAX_BYTES ? k.Count : KEY_MAX_BYTES;
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        if (hex) {
            const char digits[] = "0123456789ABCDEF";
            if (n < outSize)
                out[n++] = digits[k.Bytes[i] >> 4];
            if (n < outSize)
                out[n++] = digits[k.Bytes[i] & 0x0F];
        } else if (n < outSize) {
            out[n++] = static_cast<char>(k.Bytes[i]);
        }
    }
    if (n < outSize)
        out[n] = '\0';
    return n;
}

// The stored default key text: the text of KeyRecordEmpty(). Profiles without keys, the
// default profile and a missing "Encryption" value all carry it. It follows from the scrambler's
// settings, so it is computed rather than written out.
struct KeyTextBuffer {
    char Text[KEY_TEXT_LENGTH + 1];
};
constexpr KeyTextBuffer MakeKeyTextDefault() {
    KeyTextBuffer b = {};
    KeyTextEncode(KeyRecordEmpty(), b.Text, sizeof(b.Text));
    return b;
}
inline constexpr KeyTextBuffer KEY_TEXT_DEFAULT_BUFFER = MakeKeyTextDefault();
#define KEY_TEXT_DEFAULT (KEY_TEXT_DEFAULT_BUFFER.Text)
static_assert(KEY_TEXT_DEFAULT_BUFFER.Text[KEY_TEXT_LENGTH - 1] != '\0',
              "the default text is the whole text of the empty record");
