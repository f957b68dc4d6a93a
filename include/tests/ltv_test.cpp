/*
 * Exercises the length-type-value records from allocation to their byte form. L counts the 16-bit
 * words after itself, so a record with a bare type has L 1 and a record takes 2 + 2 * L bytes on
 * the wire. The allocators derive L from a byte count, the byte helpers address the value area low
 * byte first, and LtvFromWire and LtvToWire copy whole records and return the bytes handled, or 0
 * when they refuse. Records from the allocators are handed back through FreeLtv.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qx_ltv.h"
#include "qx_ltv_alloc.h"
#include "qx_records.h"

namespace {

// Bytes is the size asked for, without the count word that a byte string adds in front.
struct AllocCase {
    size_t Bytes;
    uint16_t ExpectedL;
};

// The allocators give L from the byte count and leave every value byte writable, odd counts
// included (the whole last word is reserved).
TEST(LtvAlloc, LengthFromByteCount) {
    // L is one type word plus the bytes rounded up to words: 33 bytes take 17 words, so L is 18.
    const AllocCase cases[] = {{0, 1}, {1, 2}, {2, 2}, {5, 4}, {6, 4}, {33, 18}, {8192, 4097}};
    for (const AllocCase& c : cases) {
        SCOPED_TRACE(c.Bytes);
        Ltv* rec = AllocLtv(CFG_CNF_OWN_NAME, c.Bytes);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->L, c.ExpectedL);
        EXPECT_EQ(rec->T, CFG_CNF_OWN_NAME);
        for (uint32_t i = 0; i < LtvValueWords(rec->L); ++i) {
            EXPECT_EQ(rec->Value[i], 0) << "block comes zeroed";
            rec->Value[i] = 0xA5A5; // the sanitizer build catches a block one byte short
        }
        FreeLtv(rec);
    }
}

TEST(LtvAlloc, ByteStringCountsItsBytes) {
    // The count word adds one to L, so 33 bytes give 1 + 1 + 17 = 19.
    const AllocCase cases[] = {{0, 2}, {1, 3}, {2, 3}, {32, 18}, {33, 19}, {0xFFFF, 0x8002}};
    for (const AllocCase& c : cases) {
        SCOPED_TRACE(c.Bytes);
        Ltv* rec = AllocByteStringLtv(CFG_CNF_DESIRED_SSID, c.Bytes);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->L, c.ExpectedL);
        EXPECT_EQ(rec->T, CFG_CNF_DESIRED_SSID);
        EXPECT_EQ(rec->Value[0], c.Bytes);
        // Starts at 1 because Value[0] holds the byte count.
        for (uint32_t i = 1; i < LtvValueWords(rec->L); ++i)
            rec->Value[i] = 0x5A5A;
        FreeLtv(rec);
    }
}

TEST(LtvAlloc, RefusesWhatSixteenBitsCannotDescribe) {
    // 65535 value words and the type word would make L 65536, one more than 16 bits hold.
    EXPECT_EQ(AllocLtv(CFG_PDA, 2 * 65535), nullptr);
    // Here L would still fit, at 0x8002; it is the count word that cannot hold 0x10000.
    EXPECT_EQ(AllocByteStringLtv(CFG_CNF_OWN_NAME, 0x10000), nullptr);
    FreeLtv(nullptr);
}

TEST(Ltv, ValueBytesPackLowByteFirst) {
    LtvBuffer<3> buf{};
    const uint8_t mac[6] = {0x00, 0x60, 0x1D, 0xF0, 0x12, 0x34};
    buf.Record.L = LTV_MAC_L;
    buf.Record.T = CFG_CNF_OWN_MAC_ADDR;
    LtvPutBytes(&buf.Record, 0, mac, sizeof mac);
    EXPECT_EQ(buf.Record.Value[0], 0x6000);
    EXPECT_EQ(buf.Record.Value[1], 0xF01D);
    EXPECT_EQ(buf.Record.Value[2], 0x3412);

    // Writing an odd byte keeps its neighbour.
    LtvSetValueByte(&buf.Record, 3, 0xAB);
    EXPECT_EQ(buf.Record.Value[1], 0xAB1D);
    uint8_t back[6] = {};
    LtvGetBytes(&buf.Record, 0, back, sizeof back);
    const uint8_t expected[6] = {0x00, 0x60, 0x1D, 0xAB, 0x12, 0x34};
    EXPECT_EQ(std::memcmp(back, expected, sizeof back), 0);
}

TEST(Ltv, EmptyAnswerIsLBelowTwo) {
    LtvBuffer<1> buf{};
    const struct {
        uint16_t L;
        bool Empty;
    } cases[] = {{0, true}, {1, true}, {2, false}, {4097, false}};
    for (const auto& c : cases) {
        // L is set to 4097 on a buffer with one value word, so the helper must judge by L and not
        // look at the value.
        buf.Record.L = c.L;
        EXPECT_EQ(LtvIsEmptyAnswer(&buf.Record), c.Empty) << c.L;
    }
    EXPECT_TRUE(LtvIsEmptyAnswer(static_cast<const Ltv*>(nullptr)));
}

// A counted byte string as it crosses the wire: L, T, count, bytes padded to a word.
TEST(LtvWire, RoundTripsLittleEndianBytes) {
    // L is 4: type, count and two words for three characters and a pad byte, 10 bytes in all. The
    // characters start at value byte 2, after the count.
    const uint8_t wire[] = {0x04, 0x00, 0x02, 0xFC, 0x03, 0x00, 'n', 'e', 't', 0x00};
    LtvBuffer<8> in{};
    ASSERT_EQ(LtvFromWire(wire, sizeof wire, &in.Record, in.CAPACITY_L), sizeof wire);
    EXPECT_EQ(in.Record.L, 4);
    EXPECT_EQ(in.Record.T, CFG_CNF_DESIRED_SSID);
    EXPECT_EQ(in.Record.Value[0], 3);
    EXPECT_EQ(LtvValueByte(&in.Record, 2), 'n');
    EXPECT_EQ(LtvValueByte(&in.Record, 4), 't');

    uint8_t out[sizeof wire + 4];
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(LtvToWire(&in.Record, out, sizeof out), sizeof wire);
    EXPECT_EQ(std::memcmp(out, wire, sizeof wire), 0);
    EXPECT_EQ(out[sizeof wire], 0xEE) << "nothing written past the record";

    // A fixed record kept inside a structure goes through the same helpers.
    struct {
        LtvRecord<3> Ssid;
        uint16_t Guard;
    } kept{{}, 0xBEEF};
    ASSERT_EQ(LtvFromWire(wire, sizeof wire, &kept.Ssid, kept.Ssid.CAPACITY_L), sizeof wire);
    EXPECT_EQ(LtvValueByte(&kept.Ssid, 3), 'e');
    EXPECT_EQ(kept.Guard, 0xBEEF);
    EXPECT_EQ(LtvToWire(&kept.Ssid, out, sizeof out), sizeof wire);
    EXPECT_EQ(std::memcmp(out, wire, sizeof wire), 0);
    // Capacity is counted like L, type word included: this record needs 4.
    EXPECT_EQ(LtvFromWire(wire, sizeof wire, &kept.Ssid, 3), 0u) << "one word over capacity";

    // A type-only record is two words.
    const uint8_t bare[] = {0x01, 0x00, 0x20, 0x08};
    LtvBuffer<1> b{};
    ASSERT_EQ(LtvFromWire(bare, sizeof bare, &b.Record, b.CAPACITY_L), 4u);
    EXPECT_EQ(b.Record.T, CFG_MAILBOX);
    EXPECT_EQ(LtvToWire(&b.Record, out, 4), 4u);
}

TEST(LtvWire, RefusesShortInputOverCapacityAndZeroLength) {
    // L = 3 announces 8 bytes.
    const uint8_t rec[] = {0x03, 0x00, 0x43, 0xFD, 0x11, 0x22, 0x33, 0x44};
    const struct {
        const char* What;
        size_t InSize;
        uint32_t Capacity;
    } cases[] = {
        {"empty input", 0, 8},
        {"one byte", 1, 8},
        {"cut value", 7, 8},
        {"capacity one word short", 8, 2},
    };
    for (const auto& c : cases) {
        LtvBuffer<8> out{};
        // The mark shows that length and capacity are checked before anything is stored.
        out.Record.L = 0x7777;
        EXPECT_EQ(LtvFromWire(rec, c.InSize, &out.Record, c.Capacity), 0u) << c.What;
        EXPECT_EQ(out.Record.L, 0x7777) << c.What << ": output left untouched";
    }
    LtvBuffer<8> out{};
    EXPECT_EQ(LtvFromWire(rec, sizeof rec, &out.Record, 3), sizeof rec) << "exact capacity";

    // An L of 0 does not even cover the type word, so it is refused although all four bytes are
    // there.
    const uint8_t zero[] = {0x00, 0x00, 0x01, 0x02};
    EXPECT_EQ(LtvFromWire(zero, sizeof zero, &out.Record, 8), 0u);

    uint8_t small[7];
    // The refused read left the earlier record with L 3 in place; it needs 8 bytes and gets 7.
    EXPECT_EQ(LtvToWire(&out.Record, small, sizeof small), 0u);
    out.Record.L = 0;
    EXPECT_EQ(LtvToWire(&out.Record, small, sizeof small), 0u);
}

TEST(LeAccess, WordsAndDoubleWordsLowByteFirst) {
    uint8_t b[6] = {};
    LeWrite16(b, 0xBEEF);
    LeWrite32(b + 2, 0x00170002);
    const uint8_t expected[6] = {0xEF, 0xBE, 0x02, 0x00, 0x17, 0x00};
    EXPECT_EQ(std::memcmp(b, expected, sizeof b), 0);
    EXPECT_EQ(LeRead16(b), 0xBEEF);
    EXPECT_EQ(LeRead32(b + 2), 0x00170002u);
}

} // namespace
