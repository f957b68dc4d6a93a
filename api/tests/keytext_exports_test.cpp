// The key exports of the profile record: their checks, the form and masking of what they hand
// out, the stored text in and out, and that no key reaches the trace.
#include <string>

#include "accessor.h"
#include "connect_fixture.h"
#include "keytext.h"

namespace qxtest {
namespace {

using KeyExportTest = LibraryTest;

// Builds a buffer with a valid header and the keys in slots 0 upward; keys after the fourth are
// dropped and slots without a key keep length 0. The form and index are taken as given, so that
// tests can build buffers to be refused. Each key must fit in Keypos, since its size is copied as
// it is.
KeyBuffer Buffer(int ascHex, int keyId, std::vector<std::string> keys) {
    KeyBuffer b{};
    b.TS.Type = KeyBufferType;
    b.TS.Size = sizeof(KeyBuffer);
    b.AsciiHex = ascHex;
    b.KeyId = keyId;
    for (size_t i = 0; i < keys.size() && i < 4; ++i) {
        b.Key[i].Len = static_cast<int32_t>(keys[i].size());
        memcpy(b.Key[i].Keypos, keys[i].data(), keys[i].size());
    }
    return b;
}

TEST_F(KeyExportTest, KeysOneByOneAreStoredAndReadBackMasked) {
    EXPECT_EQ(QXCurrentProfileEncryptionKeySet(0, QX_KEYHEX, "0a1b2c3d4e", 10), QX_SUCCESS);
    // Two hex digits make one byte, so the ten digits are stored as 5 bytes, the first of them
    // 0x0A from "0a".
    EXPECT_EQ(ProfileKeys().recEncryption.Keys[0].Count, 5);
    EXPECT_EQ(ProfileKeys().recEncryption.Keys[0].Bytes[0], 0x0A);
    EXPECT_EQ(QXCurrentProfileEncryptionKeySet(1, QX_KEYASC, "Thirteen char", 13), QX_SUCCESS);

    // What each slot must read back as. Slot 2 was never set in this test: an empty slot is a
    // success with length 0 in ASCII form, not an error.
    struct Case {
        int slot;
        int ascHex;
        unsigned length;
    } cases[] = {
        {0, QX_KEYHEX, 10}, // 0x0A is not printable: two characters a byte
        {1, QX_KEYASC, 13},
        {2, QX_KEYASC, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        char key[40];
        memset(key, '#', sizeof(key));
        // The getter demands 2*13 = 26 characters of room, the hex digits of a 13-byte key, even
        // when the slot holds less. It overwrites the length, so this is set again for each slot.
        unsigned length = 26;
        int ascHex = -1;
        EXPECT_EQ(QXCurrentProfileEncryptionKeyGet(c.slot, &ascHex, key, &length), QX_SUCCESS);
        EXPECT_EQ(ascHex, c.ascHex);
        EXPECT_EQ(length, c.length);
        // Only the returned length is compared, so this does not depend on a closing zero.
        EXPECT_EQ(std::string(key, length), std::string(c.length, '*'));
    }

    int ascHex;
    char key[40];
    // One below the 26 the getter demands, for the "get room 25" row.
    unsigned length = 25;
    // The calls run while the table is being built, in the order of its rows, and only their
    // results are kept. LastCondition would know just the last of them, so the conditions are
    // looked up in the whole log afterwards.
    struct Refusal {
        const char* what;
        int result;
        const char* condition;
    } refusals[] = {
        {"hex of 9 digits", QXCurrentProfileEncryptionKeySet(0, QX_KEYHEX, "012345678", 9),
         "asc_hex (KeyVal, KeyLen) != QX_SUCCESS"},
        {"ascii with a tab", QXCurrentProfileEncryptionKeySet(0, QX_KEYASC, "abc\td", 5),
         "asc_hex (KeyVal, KeyLen) != QX_SUCCESS"},
        {"slot 4", QXCurrentProfileEncryptionKeySet(4, QX_KEYASC, "abcde", 5),
         "!INTERVAL (0, <=, KeyNum, <, MAX_NUM_KEYS)"},
        {"form 2", QXCurrentProfileEncryptionKeySet(0, 2, "abcde", 5),
         "!((AscHex == QX_KEYASC) || (AscHex == QX_KEYHEX))"},
        {"no key", QXCurrentProfileEncryptionKeySet(0, QX_KEYASC, nullptr, 5), "KeyVal == NULL"},
        {"get slot -1", QXCurrentProfileEncryptionKeyGet(-1, &ascHex, key, &length),
         "!INTERVAL (0, <=, KeyNum, <, MAX_NUM_KEYS)"},
        {"get no form", QXCurrentProfileEncryptionKeyGet(0, nullptr, key, &length),
         "AscHex == NULL"},
        {"get no buffer", QXCurrentProfileEncryptionKeyGet(0, &ascHex, nullptr, &length),
         "KeyVal == NULL"},
        {"get no length", QXCurrentProfileEncryptionKeyGet(0, &ascHex, key, nullptr),
         "KeyLen == NULL"},
        {"get room 25", QXCurrentProfileEncryptionKeyGet(0, &ascHex, key, &length),
         "*KeyLen < 2*13"},
        {"switch 2", QXCurrentProfileEncryptionEnabledSet(2), "!((Val == FALSE) || (Val == TRUE))"},
        {"index 4", QXCurrentProfileEncryptionActiveKeySet(4),
         "!INTERVAL (0, <=, Val, <, MAX_NUM_KEYS)"},
        {"switch get null", QXCurrentProfileEncryptionEnabledGet(nullptr), "Val == NULL"},
        {"index get null", QXCurrentProfileEncryptionActiveKeyGet(nullptr), "Val == NULL"},
    };
    std::string log = Log();
    for (const Refusal& r : refusals) {
        EXPECT_EQ(r.result, QX_INVALID_PARAMETER) << r.what;
        EXPECT_NE(log.find(std::string("returned [") + r.condition + "]"), std::string::npos)
            << r.what;
    }
    EXPECT_EQ(ProfileKeys().recEncryption.Keys[0].Count, 5); // refusals changed nothing

    EXPECT_EQ(QXCurrentProfileEncryptionEnabledSet(1), QX_SUCCESS);
    // Slot 3 holds no key in this test and is still accepted: only the range of the index is
    // checked, not whether the slot is filled.
    EXPECT_EQ(QXCurrentProfileEncryptionActiveKeySet(3), QX_SUCCESS);
    int value = -1;
    EXPECT_EQ(QXCurrentProfileEncryptionEnabledGet(&value), QX_SUCCESS);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(QXCurrentProfileEncryptionActiveKeyGet(&value), QX_SUCCESS);
    EXPECT_EQ(value, 3);
}

TEST_F(KeyExportTest, KeyBuffersInAndOut) {
    // An empty string leaves its slot empty; it does not make the buffer invalid.
    KeyBuffer in = Buffer(QX_KEYASC, 2, {"abcde", "", "Thirteen char", "12345"});
    // Set directly in the record, so that a call that reset the switch to 0 would show.
    ProfileKeys().recEncryption.Enabled = 1;
    EXPECT_EQ(QXCurrentProfileEncryptionSet(&in), QX_SUCCESS);
    EXPECT_EQ(ProfileKeys().recEncryption.Enabled, 1); // changing keys keeps the switch
    EXPECT_EQ(ProfileKeys().recEncryption.TxKeyIndex, 2);
    EXPECT_EQ(ProfileKeys().recEncryption.Keys[2].Count, 13);

    // The getter needs a valid header; the form and index start at -1 so that both must be written
    // to pass.
    KeyBuffer out = Buffer(-1, -1, {});
    EXPECT_EQ(QXCurrentProfileEncryptionGet(&out), QX_SUCCESS);
    EXPECT_EQ(out.AsciiHex, QX_KEYASC);
    EXPECT_EQ(out.KeyId, 2);
    const int lengths[] = {5, 0, 13, 5};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(out.Key[k].Len, lengths[k]);
        // Here the text is read up to its closing zero, so the getter must end each masked key,
        // the empty one included.
        EXPECT_EQ(std::string(out.Key[k].Keypos), std::string(lengths[k], '*'));
    }

    // One key that is not printable turns the whole buffer to HEX.
    EXPECT_EQ(QXCurrentProfileEncryptionKeySet(1, QX_KEYHEX, "0102030405", 10), QX_SUCCESS);
    EXPECT_EQ(QXCurrentProfileEncryptionGet(&out), QX_SUCCESS);
    EXPECT_EQ(out.AsciiHex, QX_KEYHEX);
    // Slot 2 is still the 13 printable characters, but in HEX form each byte counts as two digits,
    // hence 26.
    EXPECT_EQ(out.Key[2].Len, 26);
    EXPECT_EQ(std::string(out.Key[2].Keypos), std::string(26, '*'));

    // The buffers are built here and passed in the loop below, so LastCondition can be checked
    // after each call. A wrong header gives QX_INVALID_PARAMETER, wrong contents give
    // QX_DATA_NOT_WRITEABLE.
    struct Refusal {
        const char* what;
        KeyBuffer buffer;
        int result;
        const char* condition;
    } refusals[] = {
        {"type",
         [] {
             KeyBuffer b = Buffer(0, 0, {});
             b.TS.Type = 11;
             return b;
         }(),
         QX_INVALID_PARAMETER, "Val->TS.Type != KeyBufferType"},
        {"size",
         [] {
             KeyBuffer b = Buffer(0, 0, {});
             b.TS.Size = 159;
             return b;
         }(),
         QX_INVALID_PARAMETER, "Val->TS.Size != sizeof (KeyBuffer)"},
        {"form", Buffer(2, 0, {}), QX_DATA_NOT_WRITEABLE,
         "ValidEncryptionData (Val) != QX_SUCCESS"},
        {"index", Buffer(0, 4, {}), QX_DATA_NOT_WRITEABLE,
         "ValidEncryptionData (Val) != QX_SUCCESS"},
        {"length", Buffer(1, 0, {"012345678"}), QX_DATA_NOT_WRITEABLE,
         "ValidEncryptionData (Val) != QX_SUCCESS"},
        {"negative length",
         [] {
             KeyBuffer b = Buffer(0, 0, {});
             // The bad length sits in the last slot, so the check has to go through all four to
             // find it.
             b.Key[3].Len = -5;
             return b;
         }(),
         QX_DATA_NOT_WRITEABLE, "ValidEncryptionData (Val) != QX_SUCCESS"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(QXCurrentProfileEncryptionSet(&r.buffer), r.result);
        EXPECT_EQ(LastCondition(), r.condition);
    }
    EXPECT_EQ(QXCurrentProfileEncryptionSet(nullptr), QX_INVALID_PARAMETER);
    EXPECT_EQ(QXCurrentProfileEncryptionGet(nullptr), QX_INVALID_PARAMETER);
    // The refused buffers carried index 0 or 4, so the 2 is still the one from the accepted
    // buffer.
    EXPECT_EQ(ProfileKeys().recEncryption.TxKeyIndex, 2);

    // A record that went wrong (here a count no slot can hold) reads as not available, masked.
    ProfileKeys().recEncryption.Keys[0].Count = 20;
    EXPECT_EQ(QXCurrentProfileEncryptionGet(&out), QX_DATA_NOT_AVAILABLE);
    // The buffer is written although the call fails. The number of stars does not follow the bad
    // count of 20, which would give 20 or 40, so the text shows nothing of it.
    EXPECT_EQ(std::string(out.Key[0].Keypos), std::string(28, '*'));
}

TEST_F(KeyExportTest, StoredTextInAndOut) {
    char text[300];
    unsigned size = sizeof(text);
    EXPECT_EQ(QXCurrentProfileEncryptedGet(text, &size), QX_SUCCESS);
    EXPECT_EQ(size, KEY_TEXT_LENGTH);
    EXPECT_STREQ(text, KEY_TEXT_DEFAULT);

    ASSERT_EQ(QXCurrentProfileEncryptionKeySet(3, QX_KEYASC, "abcde", 5), QX_SUCCESS);
    // The call before left the length of the text in size, so the room of 256 has to be given
    // again.
    size = 256;
    ASSERT_EQ(QXCurrentProfileEncryptedGet(text, &size), QX_SUCCESS);
    std::string withKey = text;
    // Once the record is reset, the key found in slot 3 below can only have come from the text.
    ProfileKeysResetForTest();
    // The size is a limit rather than an exact length: 256 is accepted for a shorter text.
    EXPECT_EQ(QXCurrentProfileEncryptedSet(withKey.c_str(), 256), QX_SUCCESS);
    EXPECT_EQ(ProfileKeys().recEncryption.Keys[3].Count, 5);
    EXPECT_STREQ(ProfileKeys().szEncryption, withKey.c_str());

    KeyRecord noTag = KeyRecordEmpty();
    // The text made from this record is well formed, but without the tag it must not be taken for
    // a key record.
    noTag.Tag = 0;
    char noTagText[103];
    KeyTextEncode(noTag, noTagText, sizeof(noTagText));
    KeyRecord badCount = KeyRecordEmpty();
    badCount.Keys[1].Count = 0x4000;
    char badCountText[103];
    KeyTextEncode(badCount, badCountText, sizeof(badCountText));
    // Refusals come at two stages. A text with nothing to decode, empty or of size 0, fails with
    // this condition; a text that is cut short, lacks the tag or has a bad count fails with the
    // next one.
    const char* decodeFailed =
        "0 == WEPDecode ( CRYPT_CODE, &recNetrovaInfo.recEncryption, recNetrovaInfo.szEncryption )";
    const char* notOurs = "KeyTextDecode (recNetrovaInfo.szEncryption, "
                          "&recNetrovaInfo.recEncryption) != KEY_TEXT_OK";
    // One below the 256 the getter demands, used by the "get room 255" row.
    size = 255;
    // As above, the calls run while the table is built, one after the other on the same record, so
    // what one of them wrongly changed would still show in the checks at the end.
    struct Refusal {
        const char* what;
        int result;
        int code;
        const char* condition;
    } refusals[] = {
        {"empty", QXCurrentProfileEncryptedSet("", 1), QX_DATA_NOT_AVAILABLE, decodeFailed},
        {"size 0", QXCurrentProfileEncryptedSet(withKey.c_str(), 0), QX_DATA_NOT_AVAILABLE,
         decodeFailed},
        {"no tag", QXCurrentProfileEncryptedSet(noTagText, 103), QX_DATA_NOT_AVAILABLE, notOurs},
        {"bad count", QXCurrentProfileEncryptedSet(badCountText, 103), QX_DATA_NOT_AVAILABLE,
         notOurs},
        {"cut short", QXCurrentProfileEncryptedSet(withKey.c_str(), 101), QX_DATA_NOT_AVAILABLE,
         notOurs},
        {"size 257", QXCurrentProfileEncryptedSet(withKey.c_str(), 257), QX_INVALID_PARAMETER,
         "Size > SIZEOF (recNetrovaInfo.szEncryption)"},
        {"null", QXCurrentProfileEncryptedSet(nullptr, 5), QX_INVALID_PARAMETER, "Val == NULL"},
        {"get room 255", QXCurrentProfileEncryptedGet(text, &size), QX_INVALID_PARAMETER,
         "*Size < SIZEOF (recNetrovaInfo.szEncryption)"},
        {"get no size", QXCurrentProfileEncryptedGet(text, nullptr), QX_INVALID_PARAMETER,
         "Size == NULL"},
    };
    std::string log = Log();
    for (const Refusal& r : refusals) {
        EXPECT_EQ(r.result, r.code) << r.what;
        EXPECT_NE(log.find(std::string("returned [") + r.condition + "]"), std::string::npos)
            << r.what;
    }
    // Nothing refused reached the record.
    EXPECT_EQ(ProfileKeys().recEncryption.Keys[3].Count, 5);
    // Slot 1 is where the refused record had its bad count of 0x4000.
    EXPECT_EQ(ProfileKeys().recEncryption.Keys[1].Count, 0);
    EXPECT_STREQ(ProfileKeys().szEncryption, withKey.c_str());
}

TEST_F(KeyExportTest, NoKeyReachesTheTrace) {
    // Both keys hold a piece, "Secret" and "C0FFEE", that is searched for below, so that even a
    // partly logged key is found.
    const char* ascii = "Zq8Secret#Key";
    const char* hex = "C0FFEE1234ABCDEF5678DEAD99";
    ASSERT_EQ(QXCurrentProfileEncryptionKeySet(0, QX_KEYASC, ascii, 13), QX_SUCCESS);
    ASSERT_EQ(QXCurrentProfileEncryptionKeySet(1, QX_KEYHEX, hex, 26), QX_SUCCESS);
    KeyBuffer b = Buffer(QX_KEYASC, 0, {ascii});
    ASSERT_EQ(QXCurrentProfileEncryptionSet(&b), QX_SUCCESS);
    // Still 13 characters long, so only the last character, which is not printable, is the reason
    // to refuse it.
    b = Buffer(QX_KEYASC, 0, {"Zq8Secret#Ke\x01"}); // refused: its character is logged nowhere
    ASSERT_NE(QXCurrentProfileEncryptionSet(&b), QX_SUCCESS);
    // The buffer accepted above had no key in slot 1, so the hex key is stored again before the
    // text is read.
    ASSERT_EQ(QXCurrentProfileEncryptionKeySet(1, QX_KEYHEX, hex, 26), QX_SUCCESS);
    char text[256];
    unsigned size = sizeof(text);
    ASSERT_EQ(QXCurrentProfileEncryptedGet(text, &size), QX_SUCCESS);
    // The size is now the length that the getter returned, without the closing zero.
    ASSERT_EQ(QXCurrentProfileEncryptedSet(text, size), QX_SUCCESS);
    ASSERT_EQ(QXEncryptionSet(text, size), QX_SUCCESS); // and the text to the driver
    KeyBuffer out = Buffer(0, 0, {});
    ASSERT_EQ(QXCurrentProfileEncryptionGet(&out), QX_SUCCESS);

    std::string log = Log();
    // Without this an empty log would pass all the searches below.
    ASSERT_NE(log.find(">>> entering QXCurrentProfileEncryptionKeySet"), std::string::npos);
    EXPECT_EQ(log.find("Secret"), std::string::npos);
    EXPECT_EQ(log.find("C0FFEE"), std::string::npos);
    // The stored text carries the keys in encoded form, so it must stay out of the log too; its
    // first 20 characters are enough to find it.
    EXPECT_EQ(log.find(std::string(text, 20)), std::string::npos);
}

} // namespace
} // namespace qxtest
