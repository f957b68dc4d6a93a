// The typed status buffers and the default-key writer.
#include <string.h>

#include <type_traits>
#include <vector>

#include "connect_fixture.h"
#include "qx_records.h"
#include "status.h"

namespace qxtest {
namespace {

// Refuse is a member template so that one body can drive exports with different buffer types while
// still using the fixture's LastCondition.
class StatusTest : public LibraryTest {
protected:
    // A buffer with a wrong header is refused with its kind's text.
    template <typename C> void Refuse(int(WINAPI* fn)(C*)) {
        using B = std::remove_const_t<C>;
        B b{};
        b.TS = TypedHeader<B>();
        // Only the size is off by 4 and the type stays right, so the refusal must come from the
        // size check and carry the size text.
        b.TS.Size += 4;
        EXPECT_EQ(fn(&b), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), TypedKind<B>::SIZE_TEXT);
        // The header is rebuilt first. Otherwise the wrong size from above would still be there
        // and the type check would not be what refuses the call.
        b.TS = TypedHeader<B>();
        b.TS.Type = 14;
        EXPECT_EQ(fn(&b), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), TypedKind<B>::TYPE_TEXT);
        EXPECT_EQ(fn(nullptr), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), "Val == NULL");
    }
};

// Between the two ends the result is Raw - 149: 48 gives -101, 59 gives -90 and 139 gives -10. Raw
// levels up to 47 stay at -102 and levels above 139 stay at -10, so the cases sit on both sides of
// each bend.
TEST(StatusRules, RawLevelToDbm) {
    struct Case {
        int Raw, Dbm;
    } cases[] = {{0, -102}, {47, -102}, {48, -101}, {59, -90},
                 {60, -89}, {138, -11}, {139, -10}, {65535, -10}};
    for (const Case& c : cases)
        EXPECT_EQ(RawLevelToDbm(c.Raw), c.Dbm) << c.Raw;
}

// Noise decides only in the middle band of quality. Quality 15 gives level 3 at -90 dBm but level
// 2 at -89, and quality 2 splits the same way, while 26, 16 to 25, and 0 to 1 give 5, 4 and 1 in
// these cases.
TEST(StatusRules, QualityLevel) {
    struct Case {
        int Quality, NoiseDbm, Level;
    } cases[] = {{26, -50, 5}, {25, -95, 4}, {16, -95, 4}, {15, -90, 3}, {15, -89, 2},
                 {2, -102, 3}, {2, -10, 2},  {1, -95, 1},  {0, -50, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(QualityLevel(c.Quality, c.NoiseDbm), c.Level) << c.Quality << " " << c.NoiseDbm;
}

TEST_F(StatusTest, CommunicationsQuality) {
    struct Case {
        WORD Quality, Signal, Noise;
        int SignalDbm, NoiseDbm, Level;
    } cases[] = {
        {10, 47, 59, -102, -90, 3}, {10, 139, 60, -10, -89, 2}, {30, 48, 138, -101, -11, 5}};
    for (const Case& c : cases) {
        // The first word counts the words after it: the type and three values make 4. Raw noise 59
        // becomes -90 dBm, which with quality 10 gives level 3; raw noise 60 becomes -89 and drops
        // the level to 2.
        driver->SetRecord({4, CFG_COMMS_QUALITY, c.Quality, c.Signal, c.Noise});
        CommunicationsQualityBuffer q{TypedHeader<CommunicationsQualityBuffer>(), 0, 0, 0, 0, 0, 0};
        // Wire() is compared as a whole below, so the traffic of the previous case has to be
        // cleared first.
        Forget();
        EXPECT_EQ(QXCommunicationsQualityGet(&q), QX_SUCCESS);
        EXPECT_EQ(q.Quality, c.Quality);
        EXPECT_EQ(q.Signal, c.SignalDbm);
        EXPECT_EQ(q.Noise, c.NoiseDbm);
        EXPECT_EQ(q.Level, c.Level);
        EXPECT_EQ(q.RawSignal, c.Signal);
        EXPECT_EQ(q.RawNoise, c.Noise);
        // The port status is read after it, on a connection of its own.
        EXPECT_EQ(Wire(), std::string(CONNECT) + ", get FD43, disconnect, " + CONNECT +
                              ", get FD40, disconnect");
    }
    // A length of 1 covers the type word alone, so the answer carries no values. The call must
    // report that and leave the caller's 9 in place, yet the port status is still read.
    driver->SetRecord({1, CFG_COMMS_QUALITY});
    CommunicationsQualityBuffer q{TypedHeader<CommunicationsQualityBuffer>(), 9, 9, 9, 9, 9, 9};
    Forget();
    EXPECT_EQ(QXCommunicationsQualityGet(&q), QX_DATA_NOT_AVAILABLE);
    EXPECT_EQ(q.Signal, 9);
    EXPECT_NE(Wire().find("get FD40"), std::string::npos);
}

// Marks every entry with -1, a value that no delivered rate produces, so that a test can tell
// written entries from untouched ones.
SupportedDataRateBuffer MarkedRates() {
    SupportedDataRateBuffer r{};
    r.TS = TypedHeader<SupportedDataRateBuffer>();
    for (SupportedRate& e : r.Rates)
        e = {-1, -1.0};
    return r;
}

TEST_F(StatusTest, SupportedRates) {
    // Each word holds two rates, low byte first. The top bit means basic and the other seven bits
    // count steps of 0.5: 0x82 is basic 1.0, 0x84 is basic 2.0, 0x0B is 11 steps or 5.5, and 0x16
    // is 22 steps or 11.0.
    driver->SetRecord({6, CFG_SUPPORTED_DATA_RATES, 4, 0x8482, 0x160B, 0, 0});
    SupportedDataRateBuffer r = MarkedRates();
    EXPECT_EQ(QXSupportedDataRatesGet(&r), QX_SUCCESS);
    EXPECT_EQ(r.Count, 4);
    const SupportedRate want[] = {{1, 1.0}, {1, 2.0}, {0, 5.5}, {0, 11.0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.Rates[i].Basic, want[i].Basic) << i;
        EXPECT_EQ(r.Rates[i].Rate, want[i].Rate) << i;
    }
    EXPECT_EQ(r.Rates[4].Basic, -1); // past the count: the caller's

    // A count above what the buffer holds or the answer carries is cut to what was delivered.
    struct Case {
        std::vector<WORD> Record;
        int Count;
    } cases[] = {
        {{6, CFG_SUPPORTED_DATA_RATES, 200, 0x8482, 0x160B, 0x0C12, 0x4830}, 8},
        {{3, CFG_SUPPORTED_DATA_RATES, 5, 0x8482}, 2},
        {{2, CFG_SUPPORTED_DATA_RATES, 3}, 0},
    };
    // The delivered number is two per word after the type and the count. Length 6 leaves four
    // words or 8 rates, length 3 leaves one word or 2 rates although the count says 5, and length
    // 2 leaves none.
    for (const Case& c : cases) {
        driver->SetRecord(c.Record);
        // The marks are set again for each case, since the previous answer has overwritten some of
        // them.
        r = MarkedRates();
        EXPECT_EQ(QXSupportedDataRatesGet(&r), QX_SUCCESS);
        EXPECT_EQ(r.Count, c.Count);
        if (c.Count > 0) {
            EXPECT_NE(r.Rates[c.Count - 1].Basic, -1);
        }
        // With a full array there is no entry after the last one, so the untouched mark can be
        // checked only for a smaller count.
        if (c.Count < MAX_SUPPORTED_RATES) {
            EXPECT_EQ(r.Rates[c.Count].Basic, -1);
        }
    }
    EXPECT_EQ(r.Rates[7].Rate, -1.0);
}

// Fills each key's whole field with a byte of its own, 0x41 to 0x44, whatever its length. A key
// stored in the wrong entry, or bytes copied from beyond Len, then show up in the record.
KeyInfoBuffer Keys(int32_t a, int32_t b, int32_t c, int32_t d) {
    KeyInfoBuffer k{};
    k.TS = TypedHeader<KeyInfoBuffer>();
    int32_t lens[] = {a, b, c, d};
    for (int i = 0; i < 4; ++i) {
        k.Keys[i].Len = lens[i];
        memset(k.Keys[i].Key, 0x41 + i, sizeof(k.Keys[i].Key)); // bytes past the key too
    }
    return k;
}

TEST_F(StatusTest, DefaultKeys) {
    // The bad length is in the third entry, behind a valid 5 and an empty key, so a check of the
    // first entry alone would not pass this loop.
    for (int32_t bad : {10, -1, 14, 32}) {
        KeyInfoBuffer k = Keys(5, 0, bad, 0);
        Forget();
        EXPECT_EQ(QXDefaultKeysSet(&k), QX_INVALID_PARAMETER) << bad;
        EXPECT_NE(Log().find("<QXKeyInfoBufferSet> (line "), std::string::npos);
        EXPECT_NE(
            Log().find("returned [!( (Key->Len == 0) || (Key->Len == 5) || (Key->Len == 13) )]"),
            std::string::npos)
            << bad;
        // The lengths are checked before a connection is opened, so a refused buffer causes no
        // traffic.
        EXPECT_EQ(Wire(), "");
    }
    EXPECT_TRUE(driver->StoredRecord(CFG_CNF_DEFAULT_KEYS).empty());

    KeyInfoBuffer k = Keys(5, 0, 13, 0);
    Forget();
    EXPECT_EQ(QXDefaultKeysSet(&k), QX_SUCCESS);
    EXPECT_EQ(Wire(), std::string(CONNECT) + ", put FCB0, disconnect"); // no apply
    std::vector<WORD> rec = driver->StoredRecord(CFG_CNF_DEFAULT_KEYS);
    // One length word, one type word and four entries of 16 bytes, which are 32 words, make 34.
    // The length word does not count itself and therefore holds 33.
    ASSERT_EQ(rec.size(), 34u);
    EXPECT_EQ(rec[0], 33);
    std::vector<BYTE> bytes;
    for (size_t i = 2; i < rec.size(); ++i) {
        bytes.push_back(static_cast<BYTE>(rec[i]));
        bytes.push_back(static_cast<BYTE>(rec[i] >> 8));
    }
    const int lens[] = {5, 0, 13, 0};
    for (int key = 0; key < 4; ++key) {
        // An entry is a two-byte length, low byte first, followed by 14 key bytes. For the 5-byte
        // key, bytes 0 to 4 are 0x41 and bytes 5 to 13 must be zero, although the caller's field
        // was filled to its end.
        const BYTE* e = &bytes[16 * key];
        EXPECT_EQ(e[0] | (e[1] << 8), lens[key]) << key;
        for (int i = 0; i < 14; ++i)
            EXPECT_EQ(e[2 + i], i < lens[key] ? 0x41 + key : 0) << key << " byte " << i;
    }
}

// The length l counts the type word, so l - 1 value words follow and each pair makes one tally,
// low word first. A length of 77 gives 76 words or 38 tallies, the last one holding 75 in its low
// word.
std::vector<WORD> TalliesRecord(WORD l) {
    std::vector<WORD> r{l, CFG_TALLIES};
    for (WORD i = 1; i < l; ++i)
        r.push_back(i % 2 ? i : 0x0001); // tally n = (1 << 16) | (2n + 1)
    return r;
}

TEST_F(StatusTest, Tallies) {
    TalliesBuffer t{};
    t.TS = TypedHeader<TalliesBuffer>();
    driver->SetRecord(TalliesRecord(77));
    EXPECT_EQ(QXTalliesGet(&t), QX_SUCCESS);
    EXPECT_EQ(t.Tally[0], 0x10001u);
    EXPECT_EQ(t.Tally[37], 0x10000u | 75u);
    EXPECT_NE(Log().find("num tallies 38, tally buffer 38\n"), std::string::npos);

    // Fewer tallies fill the first counters only.
    memset(t.Tally, 0xEE, sizeof(t.Tally));
    // Length 66 leaves 65 words: 32 whole tallies and one word without a partner, which must not
    // reach Tally[32].
    driver->SetRecord(TalliesRecord(66));
    EXPECT_EQ(QXTalliesGet(&t), QX_SUCCESS);
    EXPECT_EQ(t.Tally[31], 0x10000u | 63u);
    EXPECT_EQ(t.Tally[32], 0xEEEEEEEEu);

    // More than the buffer holds: nothing copied.
    memset(t.Tally, 0xEE, sizeof(t.Tally));
    // 78 value words make 39 tallies, one more than the buffer's 38.
    driver->SetRecord(TalliesRecord(79));
    EXPECT_EQ(QXTalliesGet(&t), QX_INPUT_BUFFER_INSUFFICIENT);
    EXPECT_EQ(LastCondition(), "NORMAL RETURN"); // the export's own line
    EXPECT_NE(Log().find("returned [num > _num]"), std::string::npos);
    EXPECT_EQ(t.Tally[0], 0xEEEEEEEEu);

    // The longest answer the work record takes, and no more.
    driver->SetRecord(TalliesRecord(300));
    // The record offers 299 words, enough for 149 tallies, but the log shows that only 128 were
    // taken in.
    EXPECT_EQ(QXTalliesGet(&t), QX_INPUT_BUFFER_INSUFFICIENT);
    EXPECT_NE(Log().find("num tallies 128, tally buffer 38\n"), std::string::npos);
}

TEST_F(StatusTest, DriverInfoNameIsAlwaysTerminated) {
    // The first four words spell the eight letters of the name, low byte first. The next word is
    // not zero, so the record itself brings no terminator and the reader has to add it.
    driver->SetRecord({15, CFG_DRV_INFO, 0x5851, 0x455A, 0x3542, 0x5A31, 0x0756, 0, 0x1234, 0, 64,
                       0xFFFF, 0xC200, 0, 0, 0});
    DriverInfoBuffer d{};
    d.TS = TypedHeader<DriverInfoBuffer>();
    memset(d.Name, 'x', sizeof(d.Name));
    EXPECT_EQ(QXDriverInfoGet(&d), QX_SUCCESS);
    EXPECT_STREQ(d.Name, "QXZEB51Z");
    for (size_t i = 8; i < sizeof(d.Name); ++i)
        EXPECT_EQ(d.Name[i], 0) << i;
    EXPECT_EQ(d.Word6, 0x1234);
    EXPECT_EQ(d.Flags, 0xC200);
}

TEST_F(StatusTest, SimpleReaders) {
    driver->SetRecord({4, CFG_DOWNLOAD, 1, 0xFFFF, 3});
    driver->SetRecord({4, CFG_CARD_PROFILE, 4, 5, 6});
    driver->SetRecord({7, CFG_CUR_SCALE_THRH, 1, 2, 3, 4, 5, 6});
    driver->SetRecord({3, CFG_AUTHENTICATION_ALGORITHM, 1, 2});
    DownloadBuffer dl{TypedHeader<DownloadBuffer>(), {}};
    CardProfileBuffer cp{TypedHeader<CardProfileBuffer>(), {}};
    ScaleThresholdBuffer st{TypedHeader<ScaleThresholdBuffer>(), {}};
    AuthenticationAlgorithmBuffer aa{TypedHeader<AuthenticationAlgorithmBuffer>(), {}};
    EXPECT_EQ(QXDownloadGet(&dl), QX_SUCCESS);
    EXPECT_EQ(QXCardProfileGet(&cp), QX_SUCCESS);
    EXPECT_EQ(QXScaleThresholdGet(&st), QX_SUCCESS);
    EXPECT_EQ(QXAuthenticationAlgorithmGet(&aa), QX_SUCCESS);
    // The word 0xFFFF must be widened without a sign; a signed conversion would give -1.
    EXPECT_EQ(dl.Value[1], 65535);
    EXPECT_EQ(cp.Value[2], 6);
    EXPECT_EQ(st.Value[5], 6);
    EXPECT_EQ(aa.Value[1], 2);
}

TEST_F(StatusTest, WrongHeadersAreRefusedBeforeAnythingIsSent) {
    // Cleared once only, so the empty Wire() at the end covers all nine exports together.
    Forget();
    Refuse(QXDownloadGet);
    Refuse(QXCardProfileGet);
    Refuse(QXCommunicationsQualityGet);
    Refuse(QXScaleThresholdGet);
    Refuse(QXAuthenticationAlgorithmGet);
    Refuse(QXSupportedDataRatesGet);
    Refuse(QXDefaultKeysSet);
    Refuse(QXTalliesGet);
    Refuse(QXDriverInfoGet);
    EXPECT_EQ(Wire(), "");
}

TEST_F(StatusTest, PciRecordNeedsTheCallersConnection) {
    // Every output starts at -7 so that the failed calls can be seen to write nothing. These two
    // exports open no connection themselves, and without one they fail before anything is sent.
    IdentityBuffer id{TypedHeader<IdentityBuffer>(), -7, -7, -7, -7};
    int status = -7;
    EXPECT_NE(QXPCIIdentityGet(&id), QX_SUCCESS);
    EXPECT_NE(QXPCIStatusGet(&status), QX_SUCCESS);
    EXPECT_EQ(Wire(), "");
    EXPECT_EQ(id.Comp, -7);
    EXPECT_EQ(status, -7);
    EXPECT_NE(Log().find("CFG_PCI_INFO_STRCT at address "), std::string::npos);
    EXPECT_NE(Log().find(" has size 212\n"), std::string::npos);

    std::vector<WORD> rec(108, 0);
    rec[0] = 107;
    rec[1] = CFG_PCI_INFO_STRCT;
    // Byte offsets count from the length word, so rec[n] starts at byte 2n: rec[10] is byte 20 and
    // rec[64] is byte 128.
    rec[10] = 0x0042;                                     // byte 20: pci_stat
    rec[13] = 48, rec[14] = 2, rec[15] = 7, rec[16] = 86; // bytes 26-33: identity
    rec[64] = 0xBEEF;                                     // byte 128: ScanInProgress (low byte)
    driver->SetRecord(rec);
    ASSERT_EQ(QXConnect(), QX_SUCCESS);
    // Clears the caller's own connect from the trail, leaving just the two reads to compare.
    Forget();
    EXPECT_EQ(QXPCIIdentityGet(&id), QX_SUCCESS);
    EXPECT_EQ(QXPCIStatusGet(&status), QX_SUCCESS);
    EXPECT_EQ(Wire(), "get 0903, get 0903");
    EXPECT_EQ(id.Comp, 48);
    EXPECT_EQ(id.Variant, 2);
    EXPECT_EQ(id.Major, 7);
    EXPECT_EQ(id.Minor, 86);
    EXPECT_EQ(status, 0x42);
    EXPECT_NE(Log().find("offset 20 has size 2 and value 0x0042\n"), std::string::npos);
    EXPECT_NE(Log().find("ScanInProgress at address "), std::string::npos);
    // The field is one byte wide, so of 0xBEEF at bytes 128 and 129 only the low byte 0xEF is
    // logged.
    EXPECT_NE(Log().find("offset 128 has size 1 and value 0x00EF\n"), std::string::npos);
    EXPECT_EQ(QXPCIStatusGet(nullptr), QX_INVALID_PARAMETER);
    EXPECT_EQ(QXDisconnect(), QX_SUCCESS);
}

} // namespace
} // namespace qxtest
