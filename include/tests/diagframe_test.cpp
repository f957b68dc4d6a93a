// The diagnostic frame layout both the library and the Client Manager build and read.
#include <gtest/gtest.h>

#include <vector>

#include "qx_diagframe.h"

namespace {

TEST(DiagFrame, AnEchoRequestIsEightyBytesWithItsLengthBigEndianAndThePattern) {
    const uint8_t dest[6] = {1, 2, 3, 4, 5, 6}, source[6] = {7, 8, 9, 10, 11, 12};
    std::vector<uint8_t> f(QMP_ECHO_REQUEST_BYTES + 1, 0xEE);
    QmpBuildEchoRequest(f.data(), dest, source, QMP_OUI_SNAP, 0xA1B2);
    const std::vector<uint8_t> head = {1,    2,    3,    4,    5,    6,    7,    8,    9,
                                       10,   11,   12,   0x00, 0x42, 0xAA, 0xAA, 0x03, 0x00,
                                       0x60, 0x1D, 0x00, 0x01, 0x00, 0x00, 0xB2, 0xA1};
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 26), head);
    for (size_t i = 0; i < QMP_ECHO_PATTERN_BYTES; ++i)
        EXPECT_EQ(f[26 + i], i);
    EXPECT_EQ(f[80], 0xEE) << "nothing beyond the 80 bytes";
    EXPECT_EQ(QmpLengthField(f.data()), 66);
    EXPECT_EQ(QmpId(f.data()), 0xA1B2);

    // Left open for the library's sender: a zero source and a zero SNAP area.
    QmpBuildEchoRequest(f.data(), dest, nullptr, nullptr, 0);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 6, f.begin() + 12), std::vector<uint8_t>(6, 0));
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 14, f.begin() + 22), std::vector<uint8_t>(8, 0));
}

// The places the Client Manager's reader and the library's parser share: a frame in a received
// record starts after the 46 bytes of the card's descriptor.
TEST(DiagFrame, ReceivedRecordOffsetsLineUpWithTheFrame) {
    struct Case {
        size_t recordOffset;
        size_t expected;
    } cases[] = {
        {QMP_REC_OFF_FRAME + QMP_OFF_DEST, 50},
        {QMP_REC_OFF_FRAME + QMP_OFF_SOURCE, 56},
        {QMP_REC_OFF_FRAME + QMP_OFF_LENGTH, 62},
        {QMP_REC_OFF_FRAME + QMP_OFF_SNAP, 64},
        {QMP_REC_OFF_FRAME + QMP_OFF_VERSION, 72},
        {QMP_REC_OFF_FRAME + QMP_OFF_TYPE, 73},
        {QMP_REC_OFF_FRAME + QMP_OFF_ID, 74},
        {QMP_REC_OFF_FRAME + QMP_OFF_RESP_NAME, 76},
        {QMP_REC_OFF_FRAME + QMP_OFF_RESP_SIGNAL, 108},
        {QMP_REC_OFF_FRAME + QMP_OFF_RESP_NOISE, 109},
        {QMP_REC_OFF_FRAME + QMP_OFF_RESP_FLOW, 110},
        {QMP_REC_OFF_FRAME + QMP_OFF_RESP_RATE, 111},
        {QMP_REC_OFF_FRAME + QMP_OFF_RESP_INFO, 112},
        {QMP_REC_OFF_SILENCE, 10},
        {QMP_REC_OFF_RXFLOW, 13},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.recordOffset, c.expected);
}

} // namespace
