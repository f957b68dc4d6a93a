// The request channel server through NDIS, with the real transport and the emulated card
// behind it: connections, the records the driver answers or keeps, bounds of the block, and
// the actions.
#include "miniport_fixture.h"

namespace {

using namespace minitest;

class ServerTest : public MiniportTest {};

TEST_F(ServerTest, StartsTheCardAndAnswersItsOwnRecords) {
    Start();
    EXPECT_EQ(Adapter()->HardwareStatus, HW_READY);
    ULONG h = Connect();
    ASSERT_NE(h, 0u);
    EXPECT_NE(h, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(Adapter()->Ktl)));

    UilRequest r{};
    ASSERT_EQ(Get(h, CFG_DRV_INFO, 15, &r), UIL_SUCCESS);
    EXPECT_EQ(r.Record.L, 15);
    EXPECT_EQ(r.Record.T, CFG_DRV_INFO);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.Record.Value)), QX_DRIVER_NAME);
    EXPECT_EQ(r.Record.Value[4], 0x0756);
    EXPECT_EQ(r.Record.Value[8], 64);     // the interface block's word after connect
    EXPECT_EQ(r.Record.Value[9], 0xFFFF); // no interrupt
    EXPECT_EQ(r.Record.Value[10], 0xC000); // present, radio on

    ASSERT_EQ(Get(h, CFG_DRV_IDENTITY, 5, &r), UIL_SUCCESS);
    EXPECT_EQ((std::vector<USHORT>{r.Record.Value, r.Record.Value + 4}),
              (std::vector<USHORT>{51, 1, 7, 86}));
    // A record of the card's: its own address.
    ASSERT_EQ(Get(h, CFG_CNF_OWN_MAC_ADDR, 4, &r), UIL_SUCCESS);
    EXPECT_EQ(r.Record.L, 4);
    EXPECT_EQ(r.Record.Value[0], 0x0200);
    EXPECT_EQ(Disconnect(h), UIL_SUCCESS);
}

} // namespace
