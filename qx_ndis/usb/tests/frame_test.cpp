// The message framing: header check, transfer length with its filler byte, sequence arithmetic
// and the judgement of what the device sends.
#include <gtest/gtest.h>

#include "usb_frame.h"

#include <vector>

namespace {

TEST(UsbFrame, HeaderCheckIsTheShiftAddOfBytesZeroToSeven) {
    const uint8_t header[10] = {0x10, 0x02, 0x05, 0x00, 0x02, 0x00, 0x06, 0x00};
    // Each step doubles the running sum and adds the next byte: 0x10, 0x22, 0x49, 0x92, 0x126,
    // 0x24C, 0x49E, 0x93C.
    EXPECT_EQ(UsbHeaderCheck(header), 0x093C);
    uint8_t built[10];
    UsbBuildHeader(built, 0x05, USBMSG_KIND_SEQUENCED, 6);
    EXPECT_EQ(UsbRead16(built + 8), 0x093C);
    EXPECT_EQ(0, memcmp(built, header, 8));
}

TEST(UsbFrame, TransferLengthNeverEndsOnAPacketBoundary) {
    // The transfer is the 10-byte header plus the payload, with one byte more when that sum is a
    // multiple of 64: 54 + 10 = 64 goes as 65, while 53 + 10 = 63 goes as it is. Without the extra
    // byte the last packet would be full, and a bulk transfer ends on a short one.
    struct Case {
        size_t payload, transfer;
    } cases[] = {{0x36, 65}, {0x76, 129},  {0x37, 65},  {0x35, 63},
                 {0, 10},    {2037, 2047}, {2038, 2049}};
    for (const Case& c : cases) {
        EXPECT_EQ(UsbTransferLength(c.payload), c.transfer) << c.payload;
        EXPECT_NE(UsbTransferLength(c.payload) % 64, 0u) << c.payload;
    }
}

TEST(UsbFrame, SequenceWrapsFrom7FToOne) {
    EXPECT_EQ(UsbNextSequence(0), 1);
    EXPECT_EQ(UsbNextSequence(0x7E), 0x7F);
    EXPECT_EQ(UsbNextSequence(0x7F), 1);
}

TEST(UsbFrame, UnacknowledgedRangeIsCircular) {
    // The first number is unacknowledged when it lies on the ring from the second up to, but not
    // including, the third. From 0x7E to 2 that takes in 0x7E, 0x7F and 1, so 0x7D is outside.
    struct Case {
        uint8_t s, b, n;
        bool unacked;
    } cases[] = {
        {5, 0, 9, false},      {5, 9, 9, false}, // 0 and the next sequence acknowledge all
        {5, 5, 9, true},       {4, 5, 9, false},   {8, 5, 9, true},
        {0x7E, 0x7E, 2, true}, {1, 0x7E, 2, true}, {0x7D, 0x7E, 2, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UsbSequenceUnacknowledged(c.s, c.b, c.n), c.unacked)
            << int(c.s) << " " << int(c.b) << " " << int(c.n);
}

// Takes the length the header claims apart from the bytes really present, so that a case can make
// the two disagree.
std::vector<uint8_t> Message(uint16_t payloadLength, size_t actualPayload) {
    std::vector<uint8_t> m(USBMSG_HEADER_BYTES + actualPayload, 0xAB);
    UsbBuildHeader(m.data(), 1, USBMSG_KIND_DATA, payloadLength);
    return m;
}

TEST(UsbFrame, ReceivedLengthMustAgreeWithTheTransfer) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        UsbReceiveVerdict verdict;
    };
    std::vector<uint8_t> badCheck = Message(4, 4);
    badCheck[8] ^= 1;
    std::vector<uint8_t> cut = Message(4, 4);
    cut.resize(9);
    std::vector<uint8_t> badMagic = Message(4, 4);
    // The check is left stale here, yet BadMagic is expected: the magic has to be judged before
    // the check.
    badMagic[1] = 0x03;
    // A payload of 0x36 makes 64 bytes with its header, so the 65th is filler. A claim of 4000
    // could not fit a 2048-byte read, which makes it BadLength and not Truncated.
    Case cases[] = {
        {"good", Message(4, 4), UsbReceiveVerdict::Good},
        {"good with filler", Message(0x36, 0x37), UsbReceiveVerdict::Good},
        {"filler", {0x7F}, UsbReceiveVerdict::Filler},
        {"header cut", cut, UsbReceiveVerdict::Truncated},
        {"payload cut", Message(100, 40), UsbReceiveVerdict::Truncated},
        {"longer than said", Message(4, 6), UsbReceiveVerdict::BadLength},
        {"claims more than a read holds", Message(4000, 2038), UsbReceiveVerdict::BadLength},
        {"wrong check", badCheck, UsbReceiveVerdict::BadCheck},
        {"wrong magic", badMagic, UsbReceiveVerdict::BadMagic},
        {"empty", {}, UsbReceiveVerdict::Truncated},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UsbJudgeReceived(c.bytes.data(), c.bytes.size(), 2048), c.verdict) << c.name;
    // A transfer that reports more bytes than its buffer is refused outright.
    std::vector<uint8_t> m = Message(4, 4);
    EXPECT_EQ(UsbJudgeReceived(m.data(), 4096, 2048), UsbReceiveVerdict::BadLength);
}

} // namespace
