// Every accessor export against a table written here from the accessors' contract, not from
// the rows: record type, bounds, apply, current-value read, the getter's least size and its
// code. A row with a wrong type, bound or flag, or an export wired to the wrong row, fails here.
#include <string.h>

#include <string>
#include <vector>

#include "accessor.h"
#include "connect_fixture.h"
#include "qx_records.h"
#include "qx_uil.h"

namespace qxtest {
namespace {

using AccessorRowsTest = LibraryTest;

// Four upper-case digits with leading zeros, the form the wire text uses: 0x0901 becomes "0901". A
// 16-bit value never needs more, so the text is not cut.
std::string Hex(uint16_t type) {
    char text[8];
    snprintf(text, sizeof(text), "%04X", type);
    return text;
}

// One request made while no connection is open: connect, the request, disconnect.
std::string Alone(const std::string& request) {
    return std::string(CONNECT_WIRE) + ", " + request + ", disconnect";
}
// The port status read is a call of its own with its own connection. For 0xFD44 the text is
// connect, get FD44, disconnect, connect, get FD40, disconnect.
std::string ReadWire(uint16_t type, bool portStatus) {
    return Alone("get " + Hex(type)) + (portStatus ? ", " + Alone("get FD40") : "");
}
// The action of an applied setting belongs to the same connection as the put: it comes after the
// put and before the disconnect.
std::string WriteWire(uint16_t type, bool applies) {
    return Alone("put " + Hex(type) + (applies ? ", action 130" : ""));
}

// The get request of the last read of `type`.
const ScriptedRequest* LastGet(const ScriptedEndpoint& driver, uint16_t type) {
    // The loop runs on after a match, so the latest request wins, and null means that none was
    // made. The pointer refers to an entry of the driver's request list, so use it before making
    // further calls.
    const ScriptedRequest* found = nullptr;
    for (const ScriptedRequest& r : driver.Requests())
        if (r.Function() == 4 && r.T() == type)
            found = &r;
    return found;
}

// Builds the name text and both exports from one word, so a row cannot pair the getter of one
// setting with the setter of another: Channel gives "QXChannel", QXChannelGet and QXChannelSet.
#define WORD_CASE(Name, type, lo, hi, applies)                                                     \
    { "QX" #Name, QX##Name##Get, QX##Name##Set, type, lo, hi, applies }

// For each row, the two values just outside the bounds must be refused without traffic, and the
// two bounds themselves must be written, stored and read back. The test thus pins the type, both
// bounds and the apply flag of each accessor.
TEST_F(AccessorRowsTest, EveryWordPairAtAndAcrossItsBounds) {
    struct Case {
        const char* name;
        int(WINAPI* get)(int*);
        int(WINAPI* set)(int);
        uint16_t type;
        int lo, hi;
        bool applies;
    } cases[] = {
        WORD_CASE(PortType, 0xFC00, 1, 3, true),
        WORD_CASE(Channel, 0xFC03, 0, 14, true),
        WORD_CASE(ATIMWindow, 0xFC05, 0, 100, true),
        WORD_CASE(SystemScale, 0xFC06, 1, 3, true),
        WORD_CASE(MaxDataLength, 0xFC07, 350, 2304, true),
        WORD_CASE(PMEnabled, 0xFC09, 0, 2, true),
        WORD_CASE(MulticastReceive, 0xFC0B, 0, 1, true),
        WORD_CASE(MaxSleepDuration, 0xFC0C, 1, 65535, true),
        WORD_CASE(PMHoldoverDuration, 0xFC0D, 1, 1000, true),
        WORD_CASE(EncryptionEnabled, 0xFC20, 0, 7, true),
        WORD_CASE(Authentication, 0xFC21, 1, 2, true),
        WORD_CASE(MulticastRate, 0xFC23, 1, 4, true),
        WORD_CASE(MicrowaveRobustness, 0xFC25, 0, 1, true),
        WORD_CASE(LoadBalancing, 0xFC26, 0, 1, true),
        WORD_CASE(MediumDistribution, 0xFC27, 0, 1, true),
        WORD_CASE(GroupAddressFilter, 0xFC28, 0, 1, true),
        WORD_CASE(CreateIBSS, 0xFC81, 0, 1, false),
        WORD_CASE(RTSThreshold, 0xFC83, 0, 2347, false),
        WORD_CASE(TXRateControl, 0xFC84, 1, 7, false),
        WORD_CASE(PromiscuousMode, 0xFC85, 0, 1, false),
        WORD_CASE(WakeOnLAN, 0xFC86, 0, 1, false),
        WORD_CASE(TXKeyId, 0xFCB1, 0, 3, false),
        WORD_CASE(TickTime, 0xFCE0, 0, 65535, false),
        WORD_CASE(APMode, 0x0901, 0, 1, true),
        WORD_CASE(AckTO, 0xFFF6, 0, 1000, false),
        WORD_CASE(BcnInt, 0xFFF9, 64, 65535, false),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string set = std::string(c.name) + "Set", get = std::string(c.name) + "Get";
        char refused[64];
        // The refusal text carries the bounds as numbers. For Channel it is "!INTERVAL (0, <=,
        // Val, <=, 14)", so a wrong bound shows in the text as well as in the result.
        snprintf(refused, sizeof(refused), "!INTERVAL (%d, <=, Val, <=, %d)", c.lo, c.hi);
        // For Channel these are -1 and 15. Where hi is 65535 the second value is 65536, which
        // exists only as long as the setter has not narrowed it to 16 bits.
        for (int bad : {c.lo - 1, c.hi + 1}) {
            Forget();
            EXPECT_EQ(c.set(bad), QX_INVALID_PARAMETER) << bad;
            EXPECT_EQ(LastFunction(), set);
            EXPECT_EQ(LastCondition(), refused);
            // An empty wire means that the refusal came before the connection was even opened.
            EXPECT_EQ(Wire(), "");
        }
        for (int good : {c.lo, c.hi}) {
            Forget();
            EXPECT_EQ(c.set(good), QX_SUCCESS) << good;
            EXPECT_EQ(LastFunction(), set);
            EXPECT_EQ(Wire(), WriteWire(c.type, c.applies));
            // One value word, so L = 2: the type word and the value.
            EXPECT_EQ(driver->StoredRecord(c.type),
                      (std::vector<WORD>{2, c.type, static_cast<WORD>(good)}));
            // Starts the wire text afresh, so that the comparison below sees the read alone and
            // not the write before it.
            Forget();
            // No row allows -1, so a getter that reports success without storing anything fails
            // the next comparison.
            int value = -1;
            EXPECT_EQ(c.get(&value), QX_SUCCESS);
            EXPECT_EQ(value, good); // 65535 reads back as 65535, not as -1
            EXPECT_EQ(LastFunction(), get);
            EXPECT_EQ(Wire(), ReadWire(c.type, false));
        }
        Forget();
        EXPECT_EQ(c.get(nullptr), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), "Val == NULL");
        EXPECT_EQ(Wire(), "");
    }
}

// Cast to 16 bits, 65539 would be channel 3, 65537 a sleep duration of 1, and 65536 or -65536
// would be 0. The two BcnInt values test its lower bound of 64 instead, from far below and from
// one below.
TEST_F(AccessorRowsTest, WordSettersCompareTheWholeSignedValue) {
    // Values whose low 16 bits would pass: the bound is checked before the value is narrowed.
    struct Case {
        int(WINAPI* set)(int);
        int value;
    } cases[] = {
        {QXTickTimeSet, 65536}, {QXTickTimeSet, -1},         {QXMaxSleepDurationSet, 65537},
        {QXChannelSet, 65539},  {QXBcnIntSet, INT32_MIN},    {QXBcnIntSet, 63},
        {QXAckTOSet, 0x10000},  {QXRTSThresholdSet, -65536},
    };
    for (const Case& c : cases) {
        Forget();
        EXPECT_EQ(c.set(c.value), QX_INVALID_PARAMETER) << c.value;
        EXPECT_EQ(Wire(), "") << c.value;
    }
}

// Unlike WORD_CASE this puts "Get" into the name, because the test compares it with LastFunction()
// as it stands.
#define READ_CASE(Name, type, portStatus)                                                          \
    { "QX" #Name "Get", QX##Name##Get, type, portStatus }

// Each row is read three ways: with an answer, with a failing driver, and into a null pointer. The
// portStatus column decides whether a second connection for FD40 must follow the read.
TEST_F(AccessorRowsTest, EveryReadOnlyWord) {
    struct Case {
        const char* name;
        int(WINAPI* get)(int*);
        uint16_t type;
        bool portStatus;
    } cases[] = {
        READ_CASE(MaxLoadTime, 0xFD00, false),
        READ_CASE(ChannelList, 0xFD10, false),
        READ_CASE(TempType, 0xFD12, false),
        READ_CASE(PortStatus, 0xFD40, false),
        READ_CASE(CurrentTXRate, 0xFD44, true),
        READ_CASE(CurrentBeaconInterval, 0xFD45, false),
        READ_CASE(ProtocolRspTime, 0xFD47, false),
        READ_CASE(CurrentShortRetryLimit, 0xFD48, false),
        READ_CASE(CurrentLongRetryLimit, 0xFD49, false),
        READ_CASE(MaxTransmitLifetime, 0xFD4A, false),
        READ_CASE(MaxReceiveLifetime, 0xFD4B, false),
        READ_CASE(CFPollable, 0xFD4C, false),
        READ_CASE(PrivacyOptionImplemented, 0xFD4F, false),
        READ_CASE(CurrentRemoteRates, 0xFD50, false),
        READ_CASE(CurrentUsedRates, 0xFD51, false),
        READ_CASE(CurrentSystemScale, 0xFD52, false),
        READ_CASE(PHYType, 0xFDC0, false),
        READ_CASE(CurrentChannel, 0xFDC1, false),
        READ_CASE(CurrentPowerState, 0xFDC2, false),
        READ_CASE(CCAMode, 0xFDC3, false),
        READ_CASE(ClkCtl, 0xFFFC, false),
        READ_CASE(MemCtl, 0xFFFD, false),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver->ClearRecords();
        // Gives the extra port status read something to answer with. For the PortStatus row this
        // record is the one under test and is set below.
        if (c.type != CFG_PORT_STAT)
            driver->SetRecord({2, CFG_PORT_STAT, 3});
        // All bits set tell zero extension from sign extension: the getter must give 65535, not
        // -1.
        driver->SetRecord({2, c.type, 0xFFFF});
        Forget();
        int value = 0;
        EXPECT_EQ(c.get(&value), QX_SUCCESS);
        EXPECT_EQ(value, 65535);
        EXPECT_EQ(LastFunction(), c.name); // the port status read does not take the last word
        EXPECT_EQ(Wire(), ReadWire(c.type, c.portStatus));

        // A failed read leaves the value; the current values still read the port status.
        Forget();
        // The answers are used in order: the four default ones go to the requests made while
        // connecting, so the time-out falls on the read itself. If connecting takes a different
        // number of requests, this list must change with it.
        driver->Push({ScriptedAnswer{}, ScriptedAnswer{}, ScriptedAnswer{}, ScriptedAnswer{},
                      ScriptedAnswer::Result(UIL_ERR_TIME_OUT)});
        value = 7;
        EXPECT_EQ(c.get(&value), QX_DATA_NOT_AVAILABLE);
        EXPECT_EQ(value, 7);
        // The same text as after a good read: the failure skips neither the disconnect nor, for
        // CurrentTXRate, the port status read.
        EXPECT_EQ(Wire(), ReadWire(c.type, c.portStatus));

        Forget();
        EXPECT_EQ(c.get(nullptr), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), "Val == NULL");
        EXPECT_EQ(Wire(), "");
    }
}

// The address accessors differ in whether they refuse group addresses, apply the write, or read
// the port status afterwards; a null setter marks the one that can only be read.
TEST_F(AccessorRowsTest, EveryMacAccessor) {
    struct Case {
        const char* name;
        int(WINAPI* get)(unsigned char*);
        int(WINAPI* set)(const unsigned char*); // null: read only
        uint16_t type;
        // Whether the setter rejects an address whose first byte has bit 0 set, the group bit.
        bool refusesGroup;
        bool applies;
        bool portStatus;
    } cases[] = {
        {"QXOwnMACAddress", QXOwnMACAddressGet, QXOwnMACAddressSet, 0xFC01, true, true, false},
        {"QXWDSAddress", QXWDSAddressGet, QXWDSAddressSet, 0xFC08, true, true, false},
        {"QXCurrentBSSID", QXCurrentBSSIDGet, nullptr, 0xFD42, false, false, true},
        {"QXOwnMACAdr", QXOwnMACAdrGet, QXOwnMACAdrSet, 0xFFF7, false, false, false},
    };
    // 0x03 has bit 0 set and 0x02 has not, so the first address is a group address and the second
    // is not.
    const unsigned char group[6] = {0x03, 0x60, 0x1D, 0x11, 0x22, 0x33};
    const unsigned char unicast[6] = {0x02, 0x60, 0x1D, 0x44, 0x55, 0x66};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver->ClearRecords();
        if (c.set != nullptr) {
            Forget();
            EXPECT_EQ(c.set(nullptr), QX_INVALID_PARAMETER);
            EXPECT_EQ(LastCondition(), "Val == NULL");
            EXPECT_EQ(c.set(group), c.refusesGroup ? QX_INVALID_PARAMETER : QX_SUCCESS);
            // Only a refusal leaves the wire empty. QXOwnMACAdrSet takes the group address and
            // really writes it, which is why Forget() comes before the next write.
            if (c.refusesGroup) {
                EXPECT_EQ(LastCondition(), "(Val [0] & 1) == 1");
                EXPECT_EQ(Wire(), "");
            }
            Forget();
            EXPECT_EQ(c.set(unicast), QX_SUCCESS);
            EXPECT_EQ(LastFunction(), std::string(c.name) + "Set");
            EXPECT_EQ(Wire(), WriteWire(c.type, c.applies));
            // The bytes are packed low byte first: 02 60 becomes 0x6002, 1D 44 becomes 0x441D and
            // 55 66 becomes 0x6655. Three value words and the type word make L = 4.
            EXPECT_EQ(driver->StoredRecord(c.type),
                      (std::vector<WORD>{4, c.type, 0x6002, 0x441D, 0x6655}));
        } else {
            // No setter can store a value here, so the driver is given the same words directly and
            // the read below expects the same address from every row.
            driver->SetRecord({4, c.type, 0x6002, 0x441D, 0x6655});
        }
        Forget();
        unsigned char back[6] = {};
        EXPECT_EQ(c.get(back), QX_SUCCESS);
        EXPECT_EQ(LastFunction(), std::string(c.name) + "Get");
        EXPECT_EQ(std::string(back, back + 6), std::string(unicast, unicast + 6));
        EXPECT_EQ(Wire(), ReadWire(c.type, c.portStatus));
        // An answer too short for an address is not delivered.
        driver->SetRecord({3, c.type, 0x1111, 0x2222});
        // L = 3 carries two value words, four of the six address bytes. The nines show that not
        // even those four are copied.
        unsigned char kept[6] = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(c.get(kept), QX_DATA_NOT_AVAILABLE);
        EXPECT_EQ(LastCondition(), "rec.L < 4");
        EXPECT_EQ(std::string(kept, kept + 6), std::string(6, '\x09'));
        // Drops the traffic of the short read, so that the empty wire below speaks for the null
        // pointer call alone.
        Forget();
        EXPECT_EQ(c.get(nullptr), QX_INVALID_PARAMETER);
        EXPECT_EQ(Wire(), "");
    }
}

// The name and area accessors. getMin is the getter's least *Size; setMax the setter's largest
// Size (0: the setter refuses only an empty value).
struct StringCase {
    const char* name;
    // Null for a value that can only be written; the getter tests skip such a row.
    int(WINAPI* get)(char*, unsigned*);
    // Null for a value that can only be read; the setter test skips such a row.
    int(WINAPI* set)(const char*, unsigned);
    uint16_t type;
    // True when the record has a word with the number of bytes before the bytes themselves; false
    // for a plain area, whose length follows from L alone.
    bool counted;
    unsigned getMin;
    // The code for a *Size below getMin. It differs between rows, so it is part of what the table
    // pins.
    int getCode;
    unsigned setMax;
    int setCode;
    bool applies;
    bool portStatus;
};

constexpr int INV = QX_INVALID_PARAMETER, INS = QX_INPUT_BUFFER_INSUFFICIENT;

// AnAreaReadIntoAnOddSizeKeepsEveryByteThatFits takes the QXFileName row by its index 11, so a row
// inserted before it means changing that index too.
const StringCase STRING_CASES[] = {
    {"QXOwnSSID", QXOwnSSIDGet, QXOwnSSIDSet, 0xFC04, true, 32, INV, 32, INV, true, false},
    {"QXOwnName", QXOwnNameGet, QXOwnNameSet, 0xFC0E, true, 32, INS, 32, INV, true, false},
    {"QXDesiredSSID", QXDesiredSSIDGet, QXDesiredSSIDSet, 0xFC02, true, 32, INV, 32, INS, false,
     false},
    {"QXScanSSID", QXScanSSIDGet, QXScanSSIDSet, 0xFCB2, true, 32, INV, 32, INV, false, false},
    {"QXRegulatoryDomains", QXRegulatoryDomainsGet, nullptr, 0xFD11, true, 10, INS, 0, 0, false,
     false},
    {"QXCurrentSSID", QXCurrentSSIDGet, nullptr, 0xFD41, true, 32, INS, 0, 0, false, true},
    {"QXGroupAddresses", QXGroupAddressesGet, QXGroupAddressesSet, 0xFC80, false, 192, INS, 192,
     INV, false, false},
    {"QXNICSerialNumber", QXNICSerialNumberGet, nullptr, 0xFD0A, false, 12, INS, 0, 0, false,
     false},
    {"QXCIS", QXCISGet, nullptr, 0xFD13, false, 480, INS, 0, 0, false, false},
    {"QXEncryption", nullptr, QXEncryptionSet, 0x0900, false, 0, 0, 0, INV, false, false},
    {"QXReadSP", QXReadSPGet, nullptr, 0xFFF0, false, 512, INS, 0, 0, false, false},
    {"QXFileName", QXFileNameGet, nullptr, 0xFFFF, false, 30, INS, 0, 0, false, false},
};

// Printable bytes 'A', 'B', ... so that OwnName takes them too.
std::string Bytes(size_t n) {
    std::string s;
    // After 'Z' the letters begin again with 'A'. Neighbouring bytes always differ, so bytes
    // swapped within a word are noticed.
    for (size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>('A' + i % 26));
    return s;
}

// The driver's record of a value: counted (count word, then the bytes) or a plain area.
std::vector<WORD> Record(const StringCase& c, const std::string& bytes) {
    // For the bytes ABC a counted record is {4, type, 3, 0x4241, 0x0043} and a plain area is {3,
    // type, 0x4241, 0x0043}. The unused high byte of the last word is zero.
    std::vector<WORD> words;
    if (c.counted)
        words.push_back(static_cast<WORD>(bytes.size()));
    for (size_t i = 0; i < bytes.size(); i += 2) {
        // Goes through unsigned char so that a byte from 0x80 up would not be sign-extended into
        // the high half of the word.
        WORD w = static_cast<unsigned char>(bytes[i]);
        if (i + 1 < bytes.size())
            w |= static_cast<WORD>(static_cast<unsigned char>(bytes[i + 1]) << 8);
        words.push_back(w);
    }
    // The size is taken before the insertion, so L counts the value words and adds one for the
    // type, but does not count itself.
    words.insert(words.begin(), {static_cast<WORD>(words.size() + 1), c.type});
    return words;
}

TEST_F(AccessorRowsTest, EveryStringGetterChecksItsArguments) {
    for (const StringCase& c : STRING_CASES) {
        if (c.get == nullptr)
            continue;
        SCOPED_TRACE(c.name);
        std::vector<char> buffer(c.getMin + 8, '#');
        // Too small on purpose already in the null pointer call: the condition reported there must
        // still be "Val == NULL", which fixes the order of the checks.
        unsigned size = c.getMin - 1;
        Forget();
        EXPECT_EQ(c.get(nullptr, &size), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), "Val == NULL");
        EXPECT_EQ(c.get(buffer.data(), nullptr), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), "Size == NULL");
        EXPECT_EQ(c.get(buffer.data(), &size), c.getCode);
        EXPECT_EQ(LastCondition(), "*Size < " + std::to_string(c.getMin));
        EXPECT_EQ(LastFunction(), std::string(c.name) + "Get");
        // A refused size is handed back unchanged, and the buffer is not touched.
        EXPECT_EQ(size, c.getMin - 1);
        EXPECT_EQ(buffer[0], '#');
        EXPECT_EQ(Wire(), "");
    }
}

// Each getter meets a value longer than the buffer, one that fills it, one with room to spare and
// an empty one. Result, *Size, bytes, terminator and the request's own length are checked each
// time.
TEST_F(AccessorRowsTest, EveryStringGetterIntoSmallExactAndLargeBuffers) {
    for (const StringCase& c : STRING_CASES) {
        if (c.get == nullptr)
            continue;
        SCOPED_TRACE(c.name);
        struct Delivery {
            const char* what;
            size_t stored; // bytes of the driver's value
            unsigned size; // the caller's *Size
            int result;
            // Bytes expected in the caller's buffer. For a refused counted name this is 0 and the
            // buffer then holds an empty terminated text.
            size_t delivered;
            // Whether a zero byte follows the delivered bytes. A value that fills the buffer
            // leaves no room for it and comes without one.
            bool terminated;
        } deliveries[] = {
            // An area is cut to the work record by the channel; a counted name says it is
            // longer than the buffer and is refused.
            {"small", c.getMin + 2, c.getMin, c.counted ? INS : QX_SUCCESS,
             c.counted ? 0 : c.getMin, c.counted},
            {"exact", c.getMin, c.getMin, QX_SUCCESS, c.getMin, false},
            {"large", c.getMin, c.getMin + 7, QX_SUCCESS, c.getMin, true},
            // An area of no bytes is an empty answer (L = 1).
            {"empty", 0, c.getMin, c.counted ? QX_SUCCESS : QX_DATA_NOT_AVAILABLE, 0, true},
        };
        for (const Delivery& d : deliveries) {
            SCOPED_TRACE(d.what);
            const std::string value = Bytes(d.stored);
            driver->ClearRecords();
            driver->SetRecord(Record(c, value));
            // Needed by QXCurrentSSID, whose read is followed by one of the port status.
            driver->SetRecord({2, CFG_PORT_STAT, 3});
            // Eight bytes more than the getter is told about, so that a write past *Size lands on
            // a '#' and is seen.
            std::vector<char> buffer(d.size + 8, '#');
            unsigned size = d.size;
            Forget();
            EXPECT_EQ(c.get(buffer.data(), &size), d.result);
            EXPECT_EQ(LastFunction(), std::string(c.name) + "Get");
            EXPECT_EQ(Wire(), ReadWire(c.type, c.portStatus));
            // The work record asks for the caller's capacity, in the record's own form.
            const ScriptedRequest* r = LastGet(*driver, c.type);
            ASSERT_NE(r, nullptr);
            // An odd size is rounded up to whole words. A counted name of size 32 asks for 16 + 2
            // = 18, that is its type, its count word and 16 words; an area of size 37 asks for 19
            // + 1 = 20.
            EXPECT_EQ(r->L(), (d.size + 1) / 2 + (c.counted ? 2 : 1));
            if (c.counted) {
                // In the request the count word tells the driver the capacity in bytes; in the
                // answer the same word holds the length of the value.
                EXPECT_EQ(r->Word(0), d.size);
            }
            // *Size becomes the delivered length. In the cases without a terminator the value
            // fills the buffer, so that length equals the size passed in.
            EXPECT_EQ(size, d.terminated ? d.delivered : d.size);
            EXPECT_EQ(std::string(buffer.data(), d.delivered), value.substr(0, d.delivered));
            // In the cases without a terminator this index is d.size, the first byte beyond the
            // buffer, which must still be '#'.
            EXPECT_EQ(buffer[d.delivered], d.terminated ? '\0' : '#');
            EXPECT_EQ(buffer[d.size + 1], '#'); // nothing beyond the caller's size
        }
    }
}

TEST_F(AccessorRowsTest, EveryStringSetterAtItsLimit) {
    for (const StringCase& c : STRING_CASES) {
        if (c.set == nullptr)
            continue;
        SCOPED_TRACE(c.name);
        // A row with setMax 0 has no fixed limit to test here, so 51 bytes serve as its long
        // value. Its upper limit is covered by the last test.
        const std::string longest = Bytes(c.setMax == 0 ? 51 : c.setMax);
        Forget();
        EXPECT_EQ(c.set(nullptr, 1), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), "Val == NULL");
        if (c.setMax == 0) {
            EXPECT_EQ(c.set(longest.c_str(), 0), c.setCode);
            EXPECT_EQ(LastCondition(), "Size == 0");
        } else {
            // One more than the text holds, but the terminator of c_str() makes that many bytes
            // readable, so the call stays within the string.
            EXPECT_EQ(c.set(longest.c_str(), c.setMax + 1), c.setCode);
            EXPECT_EQ(LastCondition(), "Size > " + std::to_string(c.setMax));
        }
        EXPECT_EQ(Wire(), "");

        // The largest value, and an odd one that needs a pad byte.
        for (size_t n : {longest.size(), size_t{5}}) {
            Forget();
            EXPECT_EQ(c.set(longest.c_str(), static_cast<unsigned>(n)), QX_SUCCESS) << n;
            EXPECT_EQ(LastFunction(), std::string(c.name) + "Set");
            EXPECT_EQ(Wire(), WriteWire(c.type, c.applies));
            EXPECT_EQ(driver->StoredRecord(c.type), Record(c, longest.substr(0, n)));
        }
    }
}

TEST_F(AccessorRowsTest, AnAreaReadIntoAnOddSizeKeepsEveryByteThatFits) {
    // The work record for 31 bytes has 16 words; a card that fills them must not be answered
    // with nothing because the last word's second byte has no room in the caller's buffer.
    const StringCase& name = STRING_CASES[11];
    // Stops the test if the rows of the table have moved and index 11 is no longer the file name.
    ASSERT_EQ(name.type, CFG_FILE_NAME);
    const std::string value = Bytes(32);
    driver->SetRecord(Record(name, value));
    char buffer[40];
    memset(buffer, '#', sizeof(buffer));
    unsigned size = 31;
    EXPECT_EQ(QXFileNameGet(buffer, &size), QX_SUCCESS);
    // All 31 bytes are used by the value, so it has no terminator; the 32nd byte of the answer is
    // dropped and must not reach buffer[31].
    EXPECT_EQ(size, 31u);
    EXPECT_EQ(std::string(buffer, 31), value.substr(0, 31));
    EXPECT_EQ(buffer[31], '#');

    // A shorter answer into the same odd buffer is delivered whole and terminated.
    driver->SetRecord(Record(name, Bytes(30)));
    size = 31;
    EXPECT_EQ(QXFileNameGet(buffer, &size), QX_SUCCESS);
    // 30 bytes into a size of 31 leave one byte for the terminator, which the string comparison
    // below relies on.
    EXPECT_EQ(size, 30u);
    EXPECT_STREQ(buffer, Bytes(30).c_str());
}

TEST_F(AccessorRowsTest, CallerSizesBeyondOneRequestAreBoundedByTheRecordFields) {
    // A huge *Size must neither wrap the 16-bit count and length words nor ask for more than
    // one request carries.
    driver->SetRecord({4, CFG_CNF_OWN_NAME, 3, 'a' | 'b' << 8, 'c'});
    std::vector<char> buffer(70000, '#');
    // Cut to 16 bits, 70000 would become 4464, a plausible but wrong capacity.
    unsigned size = 70000;
    EXPECT_EQ(QXOwnNameGet(buffer.data(), &size), QX_SUCCESS);
    const ScriptedRequest* r = LastGet(*driver, CFG_CNF_OWN_NAME);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->L(), UIL_MAX_RECORD_L); // the count word and 8190 bytes
    // The count word must shrink with the record: 4096 value words less the count word itself
    // leave 4095 words, or 8190 bytes.
    EXPECT_EQ(r->Word(0), 2 * (UIL_MAX_RECORD_L - 1) - 2);
    EXPECT_EQ(size, 3u);
    EXPECT_STREQ(buffer.data(), "abc");

    driver->SetRecord({3, CFG_CIS, 0x3231, 0x3433});
    // The largest size makes a rounding by size + 1 wrap to 0 in 32 bits. It also claims more than
    // the buffer has, which does no harm here because only four bytes and a terminator are
    // delivered.
    size = 0xFFFFFFFFu;
    EXPECT_EQ(QXCISGet(buffer.data(), &size), QX_SUCCESS);
    r = LastGet(*driver, CFG_CIS);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->L(), UIL_MAX_RECORD_L);
    EXPECT_EQ(size, 4u);
    EXPECT_STREQ(buffer.data(), "1234");

    // A key text longer than one request is refused rather than written cut short.
    Forget();
    EXPECT_EQ(QXEncryptionSet(buffer.data(), 0xFFFFFFFFu), QX_INVALID_PARAMETER);
    // The limit is 2 * 4096 = 8192 bytes, since an area has no count word. This is one byte more,
    // and the call after the wire check uses exactly the limit.
    EXPECT_EQ(QXEncryptionSet(buffer.data(), 2 * (UIL_MAX_RECORD_L - 1) + 1), QX_INVALID_PARAMETER);
    EXPECT_EQ(Wire(), "");
    EXPECT_EQ(QXEncryptionSet(buffer.data(), 2 * (UIL_MAX_RECORD_L - 1)), QX_SUCCESS);
    // The stored record includes its L word, which L does not count, hence one word more than L.
    EXPECT_EQ(driver->StoredRecord(CFG_ENCRYPTION_TEXT).size(), size_t{UIL_MAX_RECORD_L} + 1);
}

} // namespace
} // namespace qxtest
