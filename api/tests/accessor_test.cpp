// The accessor families end to end: argument checks and their condition texts, the records put
// on the wire, the apply rule of each row, and what a getter delivers for each answer.
#include <string>

#include "accessor.h"
#include "connect_fixture.h"
#include "qx_records.h"

namespace qxtest {
namespace {

using A = ScriptedAnswer;
using AccessorTest = LibraryTest;

// What a write of `type` puts on the wire when no connection is open.
std::string SingleWrite(uint16_t type) {
    // A 16-bit type prints as four hex digits, so this piece takes ten characters and its
    // terminator, 11 of the 16 bytes.
    char put[16];
    snprintf(put, sizeof(put), ", put %04X", type);
    // The apply stands between the put and the disconnect because it has to go out while the
    // connection is still open.
    return std::string(CONNECT_WIRE) + put + (NeedsApply(type) ? ", action 130" : "") +
           ", disconnect";
}

// Bounds, record type and function names all come from the row in WORD_ROWS, so each export is
// held to its row. A wrong pairing of functions and row id shows up as a different name or type on
// the wire.
TEST_F(AccessorTest, WordSettersCheckTheirBoundsAndGettersReadBack) {
    struct Case {
        int(WINAPI* get)(int*);
        int(WINAPI* set)(int);
        WordRowId row;
    } cases[] = {
        {QXPortTypeGet, QXPortTypeSet, WORD_PORT_TYPE},
        {QXChannelGet, QXChannelSet, WORD_CHANNEL},
        {QXSystemScaleGet, QXSystemScaleSet, WORD_SYSTEM_SCALE},
        {QXPMEnabledGet, QXPMEnabledSet, WORD_PM_ENABLED},
        {QXMicrowaveRobustnessGet, QXMicrowaveRobustnessSet, WORD_MICROWAVE_ROBUSTNESS},
        {QXCreateIBSSGet, QXCreateIBSSSet, WORD_CREATE_IBSS},
        {QXRTSThresholdGet, QXRTSThresholdSet, WORD_RTS_THRESHOLD},
        {QXAPModeGet, QXAPModeSet, WORD_AP_MODE},
    };
    for (const Case& c : cases) {
        const WordRow& row = WORD_ROWS[c.row];
        SCOPED_TRACE(row.SetName);
        char refused[64];
        snprintf(refused, sizeof(refused), "!INTERVAL (%d, <=, Val, <=, %d)", row.Min, row.Max);
        // One step outside each end: a row of 0 to 1 would be tried with -1 and 2.
        for (int bad : {row.Min - 1, row.Max + 1}) {
            Forget();
            EXPECT_EQ(c.set(bad), QX_INVALID_PARAMETER);
            EXPECT_EQ(LastCondition(), refused);
            EXPECT_EQ(LastFunction(), row.SetName);
            // A refused value does not even open a connection.
            EXPECT_EQ(Wire(), "");
        }
        // Both bounds are inclusive, so the end values themselves must be accepted.
        for (int good : {row.Min, row.Max}) {
            Forget();
            EXPECT_EQ(c.set(good), QX_SUCCESS);
            // This has to be checked before the getter runs, because the get opens a connection of
            // its own and adds its requests to the wire.
            EXPECT_EQ(Wire(), SingleWrite(row.Type));
            // L counts the words after itself, here the type and one value word, hence 2.
            EXPECT_EQ(driver->StoredRecord(row.Type),
                      (std::vector<WORD>{2, row.Type, static_cast<WORD>(good)}));
            // No word widened without sign can give -1, so a getter that never wrote its result
            // would be noticed.
            int value = -1;
            EXPECT_EQ(c.get(&value), QX_SUCCESS);
            EXPECT_EQ(value, good);
            EXPECT_EQ(LastFunction(), row.GetName);
        }
        EXPECT_EQ(c.get(nullptr), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), "Val == NULL");
    }
}

TEST_F(AccessorTest, WordGettersZeroExtendAndLeaveTheValueOnAFailedRead) {
    // The largest word must arrive as 65535; a sign-extending read would give -1.
    driver->SetRecord({2, CFG_PORT_STAT, 0xFFFF});
    int value = 0;
    EXPECT_EQ(QXPortStatusGet(&value), QX_SUCCESS);
    EXPECT_EQ(value, 65535);
    // With the connection already open, the next scripted answer goes to the get itself. Otherwise
    // the connect's own requests would use it up first.
    ASSERT_EQ(QXConnect(), QX_SUCCESS);
    driver->Push(A::Result(UIL_ERR_TIME_OUT));
    value = 7;
    EXPECT_EQ(QXChannelGet(&value), QX_DATA_NOT_AVAILABLE);
    EXPECT_EQ(value, 7);
    // A scripted answer serves one request, so the write needs a failure of its own.
    driver->Push(A::Result(UIL_ERR_TIME_OUT));
    EXPECT_EQ(QXChannelSet(3), QX_DATA_NOT_WRITEABLE);
}

TEST_F(AccessorTest, MacAddresses) {
    // The lowest bit of the first byte marks a group address: 0x01 has it set, while the 0x00 of
    // the other address does not.
    const unsigned char group[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    const unsigned char own[6] = {0x00, 0x60, 0x1D, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(QXOwnMACAddressSet(group), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "(Val [0] & 1) == 1");
    EXPECT_EQ(QXOwnMACAddressSet(nullptr), QX_INVALID_PARAMETER);
    EXPECT_EQ(QXOwnMACAddressGet(nullptr), QX_INVALID_PARAMETER);
    EXPECT_EQ(Wire(), "");

    EXPECT_EQ(QXOwnMACAdrSet(group), QX_SUCCESS); // the engineering record takes any address
    EXPECT_EQ(Wire(), SingleWrite(CFG_OWN_MAC_ADR));
    // Bytes are packed in pairs with the first one low, so 01 02 becomes 0x0201. Three such words
    // and the type make L 4.
    EXPECT_EQ(driver->StoredRecord(CFG_OWN_MAC_ADR),
              (std::vector<WORD>{4, CFG_OWN_MAC_ADR, 0x0201, 0x0403, 0x0605}));
    EXPECT_EQ(QXOwnMACAddressSet(own), QX_SUCCESS);
    unsigned char back[6] = {};
    EXPECT_EQ(QXOwnMACAddressGet(back), QX_SUCCESS);
    // The comparison goes by range because the address begins with a zero byte, which would end a
    // C string at once.
    EXPECT_EQ(std::string(back, back + 6), std::string(own, own + 6));
    // The two addresses live in separate records: setting the second one has left the group
    // address in the first.
    EXPECT_EQ(QXOwnMACAdrGet(back), QX_SUCCESS);
    EXPECT_EQ(std::string(back, back + 6), std::string(group, group + 6));
}

TEST_F(AccessorTest, StringArgumentChecksInTheirOrder) {
    char buffer[64];
    unsigned size = 31;
    struct Case {
        const char* what;
        int result;
        // The code depends on the export, not only on the condition. "*Size < 32" gives
        // QX_INPUT_BUFFER_INSUFFICIENT for the own name but QX_INVALID_PARAMETER for both SSIDs,
        // and for "Size > 32" the desired SSID differs from the other two.
        int code;
        const char* condition;
    } cases[] = {
        {"own name get null", QXOwnNameGet(nullptr, &size), QX_INVALID_PARAMETER, "Val == NULL"},
        {"own name get size null", QXOwnNameGet(buffer, nullptr), QX_INVALID_PARAMETER,
         "Size == NULL"},
        {"own name get 31", QXOwnNameGet(buffer, &size), QX_INPUT_BUFFER_INSUFFICIENT,
         "*Size < 32"},
        {"own SSID get 31", QXOwnSSIDGet(buffer, &size), QX_INVALID_PARAMETER, "*Size < 32"},
        {"desired SSID get 31", QXDesiredSSIDGet(buffer, &size), QX_INVALID_PARAMETER,
         "*Size < 32"},
        {"serial number get 11", (size = 11, QXNICSerialNumberGet(buffer, &size)),
         QX_INPUT_BUFFER_INSUFFICIENT, "*Size < 12"},
        {"own name 33", QXOwnNameSet("abcdefghijklmnopqrstuvwxyz0123456", 33), QX_INVALID_PARAMETER,
         "Size > 32"},
        {"own name with a tab", QXOwnNameSet("a\tb", 3), QX_INVALID_PARAMETER,
         "QXIsPrintString (Val, Size) != 1"},
        {"own name with 0xE9", QXOwnNameSet("caf\xE9", 4), QX_INVALID_PARAMETER,
         "QXIsPrintString (Val, Size) != 1"},
        {"own SSID 33", QXOwnSSIDSet(buffer, 33), QX_INVALID_PARAMETER, "Size > 32"},
        {"desired SSID 33", QXDesiredSSIDSet(buffer, 33), QX_INPUT_BUFFER_INSUFFICIENT,
         "Size > 32"},
        {"desired SSID null", QXDesiredSSIDSet(nullptr, 3), QX_INVALID_PARAMETER, "Val == NULL"},
        {"key text empty", QXEncryptionSet(buffer, 0), QX_INVALID_PARAMETER, "Size == 0"},
        {"key text too long for a request", QXEncryptionSet(buffer, 8193), QX_INVALID_PARAMETER,
         "Size > UIL_MAX_VALUE_BYTES"},
    };
    // The calls have already run, in the order of the table, while the array was being
    // initialised. That is why size can drop to 11 within the serial number's entry, after the
    // calls that need 31.
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.code) << c.what;
    // The last one's condition is in the return string; each one's is in the log.
    EXPECT_EQ(LastCondition(), "Size > UIL_MAX_VALUE_BYTES");
    std::string log = Log();
    for (const Case& c : cases)
        EXPECT_NE(log.find(std::string("returned [") + c.condition + "]"), std::string::npos)
            << c.what;
    EXPECT_EQ(Wire(), "");
}

TEST_F(AccessorTest, StringWritesAreCountedOrPlainRecords) {
    EXPECT_EQ(QXDesiredSSIDSet("abc", 3), QX_SUCCESS);
    EXPECT_EQ(Wire(), SingleWrite(CFG_CNF_DESIRED_SSID)); // no apply for the desired name
    // Counted form: the length in bytes comes before the text, and an odd last byte is padded with
    // zero. For "abc" that is count 3, then 0x6261 and 0x0063, and L 4 covers type, count and two
    // text words.
    EXPECT_EQ(driver->StoredRecord(CFG_CNF_DESIRED_SSID),
              (std::vector<WORD>{4, CFG_CNF_DESIRED_SSID, 3, 0x6261, 0x0063}));
    Forget();
    // An empty name is a valid write: the count is 0 and no text words follow, which leaves L at
    // 2.
    EXPECT_EQ(QXOwnSSIDSet("", 0), QX_SUCCESS);
    EXPECT_EQ(Wire(), SingleWrite(CFG_CNF_OWN_SSID));
    EXPECT_EQ(driver->StoredRecord(CFG_CNF_OWN_SSID), (std::vector<WORD>{2, CFG_CNF_OWN_SSID, 0}));
    std::string name(32, 'N');
    EXPECT_EQ(QXOwnNameSet(name.c_str(), 32), QX_SUCCESS);
    EXPECT_EQ(driver->StoredRecord(CFG_CNF_OWN_NAME).size(), 19u); // L 18: count and 16 words

    Forget();
    EXPECT_EQ(QXEncryptionSet(KEY_TEXT_DEFAULT, KEY_TEXT_LENGTH), QX_SUCCESS);
    EXPECT_EQ(Wire(), SingleWrite(CFG_ENCRYPTION_TEXT));
    std::vector<WORD> stored = driver->StoredRecord(CFG_ENCRYPTION_TEXT);
    ASSERT_EQ(stored.size(), 53u); // L 52: 51 words of text
    EXPECT_EQ(stored[0], 52);
    std::string text;
    // Plain form: the text starts right after L and the type, with no count word. Unpacking low
    // byte first turns the 51 words into 102 characters.
    for (size_t i = 2; i < stored.size(); ++i) {
        text.push_back(static_cast<char>(stored[i] & 0xFF));
        text.push_back(static_cast<char>(stored[i] >> 8));
    }
    EXPECT_EQ(text, KEY_TEXT_DEFAULT);
}

TEST_F(AccessorTest, WhatAStringGetterDelivers) {
    std::string exact(32, 'x');
    struct Case {
        const char* what;
        // The two bad counts fail for different reasons. A count of 40 agrees with L 22 (type,
        // count, 20 words) but exceeds the 32-byte buffer. A count of 20 would fit the buffer, but
        // L 4 leaves only two words, 4 bytes, of text.
        std::vector<WORD> stored; // the driver's record; empty: the read fails
        unsigned size;
        int result;
        std::string delivered;
        bool terminated;
    } cases[] = {
        {"short name",
         {5, CFG_CNF_DESIRED_SSID, 5, 'a' | 'b' << 8, 'c' | 'd' << 8, 'e'},
         32,
         QX_SUCCESS,
         "abcde",
         true},
        {"empty name", {2, CFG_CNF_DESIRED_SSID, 0}, 32, QX_SUCCESS, "", true},
        // Neither is an empty name: the caller is told the read did not deliver.
        {"longer than the buffer",
         {22, CFG_CNF_DESIRED_SSID, 40},
         32,
         QX_INPUT_BUFFER_INSUFFICIENT,
         "",
         true},
        {"count beyond what the answer carries",
         {4, CFG_CNF_DESIRED_SSID, 20, 0x4141, 0x4141},
         32,
         QX_DATA_NOT_AVAILABLE,
         "",
         true},
        {"read fails", {}, 32, QX_DATA_NOT_AVAILABLE, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        driver->ClearRecords();
        // The four default answers let the connect succeed, so that the time-out meets the read of
        // the name.
        if (c.stored.empty())
            driver->Push({A{}, A{}, A{}, A{}, A::Result(UIL_ERR_TIME_OUT)});
        else
            driver->SetRecord(c.stored);
        char buffer[40];
        // The filler tells a terminator written by the getter from a byte it never touched.
        memset(buffer, '#', sizeof(buffer));
        unsigned size = c.size;
        EXPECT_EQ(QXDesiredSSIDGet(buffer, &size), c.result);
        // On a failure the size comes back as 0 and the buffer as an empty string, so only the
        // result tells it from an empty name.
        EXPECT_EQ(size, c.delivered.size());
        EXPECT_EQ(std::string(buffer, c.delivered.size()), c.delivered);
        EXPECT_EQ(buffer[c.delivered.size()], c.terminated ? '\0' : '#');
    }

    // A name of exactly the buffer's size comes without a terminator; the size stays.
    driver->ClearRecords();
    ASSERT_EQ(QXDesiredSSIDSet(exact.c_str(), 32), QX_SUCCESS);
    char buffer[40];
    memset(buffer, '#', sizeof(buffer));
    unsigned size = 32;
    EXPECT_EQ(QXDesiredSSIDGet(buffer, &size), QX_SUCCESS);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(std::string(buffer, 32), exact);
    // The byte after the 32 is untouched. A caller who passes 32 must therefore go by the returned
    // size and not look for a terminator.
    EXPECT_EQ(buffer[32], '#');

    // A byte area: the whole words of the answer.
    driver->SetRecord({7, CFG_NIC_SERIAL_NUMBER, 0x3130, 0x3332, 0x3534, 0x3736, 0x3938, 0x4241});
    memset(buffer, '#', sizeof(buffer));
    // L 7 is the type and six words, 12 bytes of data, so 16 leaves room for the terminator that
    // the string comparison needs.
    size = 16;
    EXPECT_EQ(QXNICSerialNumberGet(buffer, &size), QX_SUCCESS);
    EXPECT_EQ(size, 12u);
    EXPECT_STREQ(buffer, "0123456789AB");
    // Twelve is the smallest size this getter takes; 11 is refused in the argument checks.
    size = 12;
    EXPECT_EQ(QXNICSerialNumberGet(buffer, &size), QX_SUCCESS);
    EXPECT_EQ(size, 12u);
}

} // namespace
} // namespace qxtest
