// The key record and its stored text: the scrambler's round trip and shape, and the texts that
// must never turn into a key record.
#include <gtest/gtest.h>

#include <string>

#include "qx_keytext.h"

namespace {

// Covers both key sizes and both input forms: slot 0 gets 5 bytes, slot 1 gets 13 bytes from 26
// hex digits, slot 3 gets 13 characters. Slot 2 stays empty although TxKeyIndex is 2, so the round
// trip also shows that the decoder does not ask for a key in the selected slot.
KeyRecord SampleRecord() {
    KeyRecord r = KeyRecordEmpty();
    r.TxKeyIndex = 2;
    r.Enabled = 1;
    KeyRecordSetKey(&r, 0, false, "abcde", 5);
    KeyRecordSetKey(&r, 1, true, "00112233445566778899AABBCC", 26);
    KeyRecordSetKey(&r, 3, false, "Thirteen char", 13);
    return r;
}

// The buffer has one character more than KEY_TEXT_LENGTH for the terminator, which the returned
// length leaves out.
std::string Encode(const KeyRecord& r) {
    char text[KEY_TEXT_LENGTH + 1] = {};
    EXPECT_EQ(KeyTextEncode(r, text, sizeof(text)), KEY_TEXT_LENGTH);
    return text;
}

TEST(KeyText, RoundTripOfWholeRecordsAndTheirShape) {
    for (const KeyRecord& r : {KeyRecordEmpty(), SampleRecord()}) {
        std::string text = Encode(r);
        ASSERT_EQ(text.size(), KEY_TEXT_LENGTH);
        // A character carries six bits, so its value above KEY_TEXT_OFFSET is 0 to 63.
        for (char c : text) {
            EXPECT_GE(static_cast<unsigned char>(c), KEY_TEXT_OFFSET);
            EXPECT_LT(static_cast<unsigned char>(c), KEY_TEXT_OFFSET + 64);
        }
        KeyRecord back{};
        ASSERT_EQ(KeyTextDecode(text.c_str(), &back), KEY_TEXT_OK);
        // The records are compared in their 76-byte form, which brings in the unused slot bytes as
        // well as the fields.
        uint8_t a[76], b[76];
        KeyRecordToBytes(r, a);
        KeyRecordToBytes(back, b);
        EXPECT_EQ(std::string(a, a + 76), std::string(b, b + 76));
    }
    // The raw codec on arbitrary bytes, every tail length of a group.
    uint8_t bytes[76];
    for (int i = 0; i < 76; ++i)
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    // Three bytes become four characters and a shorter last group one character more than its
    // bytes: 1 gives 2, 2 gives 3, 75 gives 100 and 76 gives 102.
    for (size_t n : {1u, 2u, 3u, 75u, 76u}) {
        char text[128];
        size_t length = WEPCode(CRYPT_CODE, text, sizeof(text), bytes, n);
        EXPECT_EQ(length, WEPTextLength(n));
        uint8_t out[76] = {};
        EXPECT_EQ(WEPDecode(CRYPT_CODE, out, sizeof(out), text), n);
        EXPECT_EQ(std::string(out, out + n), std::string(bytes, bytes + n)) << n;
    }
    uint8_t out[76];
    EXPECT_EQ(WEPDecode(CRYPT_CODE, out, sizeof(out), ""), 0u);
    // 76 bytes need 102 characters and a terminator, so 102 is one too few. The refusal returns 0
    // and still leaves an empty string, not a cut text.
    char small[102];
    EXPECT_EQ(WEPCode(CRYPT_CODE, small, sizeof(small), bytes, 76), 0u); // no room for the end
    EXPECT_STREQ(small, "");
}

TEST(KeyText, OneByteChangesOnlyTheCharactersThatCarryIt) {
    KeyRecord r = SampleRecord();
    uint8_t a[76], b[76];
    KeyRecordToBytes(r, a);
    KeyRecordToBytes(r, b);
    // Flipping all eight bits changes both characters that share the byte, as each holds four of
    // them. No later character may change, so the scrambler must depend on position and not on the
    // bytes before.
    b[40] ^= 0xFF;
    char ta[103], tb[103];
    WEPCode(CRYPT_CODE, ta, sizeof(ta), a, 76);
    WEPCode(CRYPT_CODE, tb, sizeof(tb), b, 76);
    // Byte 40 is the second byte of group 13: characters 53 and 54.
    for (size_t i = 0; i < KEY_TEXT_LENGTH; ++i)
        EXPECT_EQ(ta[i] != tb[i], i == 53 || i == 54) << i;
}

TEST(KeyText, TheDefaultTextIsTheEmptyRecord) {
    EXPECT_EQ(Encode(KeyRecordEmpty()), KEY_TEXT_DEFAULT);
    // With the default scrambler settings the text is the one stored registries already hold.
    if (KEY_RECORD_TAG == 0x4B5A3531u && std::string(CRYPT_CODE) == "Zb51kEyTxt7q" &&
        KEY_TEXT_OFFSET == 0x30) {
        // Encode and KEY_TEXT_DEFAULT could change together and still match each other; the
        // literal catches that, because stored texts would then no longer decode. With other
        // scrambler settings the comparison is skipped.
        EXPECT_STREQ(KEY_TEXT_DEFAULT, "6aifIRh_<34C<hC9=SLh>CXk?3dn?d11@T=4ADI7B4U:Bda="
                                       "CTm@DE9CE5EFEeQIFU]LGEiOH65RHfAUIVMXJFY[K6e^Kg1aLW=dM@");
    }
    KeyRecord r{};
    ASSERT_EQ(KeyTextDecode(KEY_TEXT_DEFAULT, &r), KEY_TEXT_OK);
    EXPECT_EQ(r.Tag, KEY_RECORD_TAG);
    EXPECT_EQ(r.Enabled, 0);
    for (const KeyRecordKey& k : r.Keys)
        EXPECT_EQ(k.Count, 0);
}

// A text made by the scrambler of a record that is not valid, to show that decoding alone is
// not enough.
std::string TextOf(void (*spoil)(KeyRecord&)) {
    // Going through KeyRecordToBytes and WEPCode gives a text with the right length and
    // characters, so only the checks on the decoded fields can refuse it.
    KeyRecord r = SampleRecord();
    spoil(r);
    uint8_t bytes[76];
    KeyRecordToBytes(r, bytes);
    char text[103];
    WEPCode(CRYPT_CODE, text, sizeof(text), bytes, 76);
    return text;
}

TEST(KeyText, TextsThatAreNoRecordOfOursAreRefusedAndLeaveTheRecord) {
    std::string good = Encode(SampleRecord());
    std::string badChar = good;
    badChar[10] = '~';
    std::string badTail = good;
    // 76 bytes are 25 groups of three and one byte over. That byte takes two characters, 12 bits
    // for 8, so the last four bits are spare and must be zero.
    badTail[101] = static_cast<char>(badTail[101] | 1); // low bits a whole record never sets
    struct Case {
        const char* what;
        std::string text;
        int result;
    } cases[] = {
        {"empty", "", KEY_TEXT_EMPTY},
        {"short", good.substr(0, 101), KEY_TEXT_BAD_LENGTH},
        {"long", good + "0", KEY_TEXT_BAD_LENGTH},
        {"character", badChar, KEY_TEXT_CHARACTER},
        {"tail bits", badTail, KEY_TEXT_CHARACTER},
        {"no tag", TextOf([](KeyRecord& r) { r.Tag = 0; }), KEY_TEXT_TAG},
        {"layout", TextOf([](KeyRecord& r) { r.L = 34; }), KEY_TEXT_LAYOUT},
        {"index", TextOf([](KeyRecord& r) { r.TxKeyIndex = 4; }), KEY_TEXT_INDEX},
        {"switch", TextOf([](KeyRecord& r) { r.Enabled = 2; }), KEY_TEXT_ENABLED},
        {"count 14", TextOf([](KeyRecord& r) { r.Keys[2].Count = 14; }), KEY_TEXT_COUNT},
        {"count 0xFFFF", TextOf([](KeyRecord& r) { r.Keys[0].Count = 0xFFFF; }), KEY_TEXT_COUNT},
        {"count 6", TextOf([](KeyRecord& r) { r.Keys[3].Count = 6; }), KEY_TEXT_COUNT},
    };
    // The bad counts sit in slots 0, 2 and 3, so checking the first slot alone would not pass.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyRecord out = KeyRecordEmpty();
        // 3 is an index the sample record does not have (it uses 2), so a decoder that stored
        // fields before finishing its checks would show up here.
        out.TxKeyIndex = 3;
        EXPECT_EQ(KeyTextDecode(c.text.c_str(), &out), c.result);
        EXPECT_EQ(out.TxKeyIndex, 3); // untouched
    }
    // A null text counts as empty and is answered before the output pointer is used.
    EXPECT_EQ(KeyTextDecode(nullptr, nullptr), KEY_TEXT_EMPTY);
}

TEST(KeyText, KeyFormsAndTheirRendering) {
    struct Case {
        bool hex;
        const char* key;
        int check;
    } cases[] = {
        {false, "", KEY_FORM_OK},
        {false, "abcde", KEY_FORM_OK},
        {false, "abcdefghijklm", KEY_FORM_OK},
        {false, "abcd", KEY_FORM_LENGTH},
        {false, "abcd\t", KEY_FORM_CHARACTER},
        {false, "abcd\xE9", KEY_FORM_CHARACTER},
        {true, "0123456789", KEY_FORM_OK},
        {true, "abcdefABCDEF0123456789abcd", KEY_FORM_OK},
        {true, "012345678", KEY_FORM_LENGTH},
        {true, "012345678g", KEY_FORM_CHARACTER},
    };
    // The rows with a bad character have a valid length, so the character alone causes the
    // refusal. KeyRecordSetKey must return the same code as the separate check for its form.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        size_t n = std::string(c.key).size();
        EXPECT_EQ(c.hex ? KeyHexCheck(c.key, n) : KeyAscCheck(c.key, n), c.check);
        KeyRecord r = KeyRecordEmpty();
        EXPECT_EQ(KeyRecordSetKey(&r, 1, c.hex, c.key, n), c.check);
        if (c.check == KEY_FORM_OK)
            EXPECT_EQ(r.Keys[1].Count, c.hex ? n / 2 : n);
        else
            EXPECT_EQ(r.Keys[1].Count, 0); // a refused key leaves the slot
    }

    KeyRecord r = KeyRecordEmpty();
    KeyRecordSetKey(&r, 0, true, "0a1B2c3D4e", 10);
    EXPECT_EQ(r.Keys[0].Bytes[0], 0x0A);
    EXPECT_EQ(r.Keys[0].Bytes[4], 0x4E);
    EXPECT_TRUE(KeyRecordKeyIsHex(r, 0)); // 0x0A is not printable
    char out[32];
    EXPECT_EQ(KeyRecordRenderKey(r, 0, true, out, sizeof(out)), 10u);
    EXPECT_STREQ(out, "0A1B2C3D4E");
    KeyRecordSetKey(&r, 2, false, "Hello", 5);
    EXPECT_FALSE(KeyRecordKeyIsHex(r, 2));
    EXPECT_EQ(KeyRecordRenderKey(r, 2, false, out, sizeof(out)), 5u);
    EXPECT_STREQ(out, "Hello");
    // The rendering stops at the room it is given, and a count beyond the slot stays in it.
    EXPECT_EQ(KeyRecordRenderKey(r, 0, true, out, 3), 3u);
    r.Keys[3].Count = 0xFFFF;
    EXPECT_TRUE(KeyRecordKeyIsHex(r, 3));
    // A slot holds 14 bytes, hence 28 digits. The 32 characters of room are more than that, so it
    // is the slot that sets the limit.
    EXPECT_EQ(KeyRecordRenderKey(r, 3, true, out, sizeof(out)), 28u);
}

} // namespace
