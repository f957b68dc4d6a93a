/*
 * Fixes the byte layout of the request block and the codes that go with it. One test writes a
 * request through the fields and reads it back as raw bytes; another fills the value area as frame
 * bytes and reads it back as words. The rest hold the accepted actions and the call's codes to
 * their numbers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qx_records.h"
#include "qx_status.h"
#include "qx_uil.h"

namespace {

// A get request written through the fields is, as bytes, exactly what the driver reads:
// handle, result, function, L, T, value words, all little-endian.
TEST(UilRequestBlock, FieldsLieAtTheirWireOffsets) {
    // The 0xCC fill makes a gap between fields, or a field that was never written, show up in the
    // byte comparison.
    std::vector<uint8_t> raw(sizeof(UilRequest), 0xCC);
    auto* req = reinterpret_cast<UilRequest*>(raw.data());
    req->Handle = 0x11223344;
    req->Result = UIL_ERR_NSTL;
    req->Function = UIL_FUN_GET_INFO;
    req->Record.L = UIL_MAX_RECORD_L;
    req->Record.T = CFG_DRV_SUP_RANGE;
    req->Record.Value[0] = 0xA1B2;
    // L counts the T word as well as the value words, hence the 2. With L = 0x1001 the index is
    // 4095, which lies at byte 12 + 2 * 4095 = 8202.
    req->Record.Value[UIL_MAX_RECORD_L - 2] = 0xC3D4; // the block's last word

    const uint8_t head[] = {0x44, 0x33, 0x22, 0x11, 69,   0,    4,
                            0,    0x01, 0x10, 0x27, 0x08, 0xB2, 0xA1};
    EXPECT_EQ(std::memcmp(raw.data(), head, sizeof head), 0);
    EXPECT_EQ(raw[8202], 0xD4);
    EXPECT_EQ(raw[8203], 0xC3);
    EXPECT_EQ(LeRead32(raw.data()), 0x11223344u);
}

// A diagnostic frame uses the same area as bytes: L counts them, the frame starts at offset 12.
TEST(UilRequestBlock, FrameBytesShareTheValueArea) {
    UilRequest req{};
    size_t nonzero = 0;
    // Counts over raw bytes rather than fields, so the far end of the value area is covered too.
    for (size_t i = 0; i < sizeof req; ++i)
        nonzero += reinterpret_cast<const uint8_t*>(&req)[i] != 0;
    EXPECT_EQ(nonzero, 0u) << "an empty-braced block is zero to its last byte";
    req.Function = UIL_FUN_SEND_DIAG_MSG;
    req.Record.L = 3;
    req.Record.T = 0;
    const uint8_t frame[] = {0xAA, 0xAA, 0x03};
    std::memcpy(UilFrameBytes(&req), frame, sizeof frame);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&req) + 12, UilFrameBytes(&req));
    EXPECT_EQ(req.Record.Value[0], 0xAAAA);
    // Byte 2 is the low half of Value[1], beyond the word checked above.
    EXPECT_EQ(LtvValueByte(&req.Record, 2), 0x03);
    // The last frame byte must also be the block's last byte, so the block is 12 +
    // UIL_MAX_FRAME_BYTES long.
    UilFrameBytes(&req)[UIL_MAX_FRAME_BYTES - 1] = 0x5E;
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&req)[sizeof req - 1], 0x5E);
}

// The last case has 6 in its low 16 bits and must still be refused, so the code has to be compared
// at full width.
TEST(UilActions, ClientSendsOnlyItsFiveActions) {
    const struct {
        int Code;
        bool Accepted;
    } cases[] = {
        {UIL_ACT_SCAN, true},
        {UIL_ACT_BLOCK, true},
        {UIL_ACT_UNBLOCK, true},
        {UIL_ACT_RESET, true},
        {UIL_ACT_APPLY, true},
        {UIL_ACT_DIAGNOSE, false},
        {0, false},
        {5, false},
        {7, false},
        {129, false},
        {131, false},
        {-1, false},
        {6 + 0x10000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UilClientAcceptsAction(c.Code), c.Accepted) << c.Code;
}

TEST(UilChannel, CodesOfTheSystemCall) {
    EXPECT_EQ(OID_UIL_REQUEST, 0xFF020401u);
    EXPECT_EQ(IOCTL_NDIS_QUERY_GLOBAL_STATS, 0x00170002);
    // These numbers go into the request's Function word, as the 4 in the get request's bytes above
    // shows, so renumbering them changes what is sent.
    const struct {
        uint16_t Code;
        uint16_t Expected;
    } functions[] = {{UIL_FUN_CONNECT, 0},       {UIL_FUN_DISCONNECT, 1}, {UIL_FUN_ACTION, 2},
                     {UIL_FUN_SEND_DIAG_MSG, 3}, {UIL_FUN_GET_INFO, 4},   {UIL_FUN_PUT_INFO, 5}};
    for (const auto& f : functions)
        EXPECT_EQ(f.Code, f.Expected);
}

} // namespace
