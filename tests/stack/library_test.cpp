// The tools' road to the card: the built library loaded as a program loads it, its exports
// through DeviceIoControl, the NDIS host, the driver, its transport and the emulated adapter.
#include "library_fixture.h"

namespace {

using namespace minitest;
using qxtest::Proc;

typedef int(WINAPI* VoidFn)();
typedef int(WINAPI* IntFn)(int);
typedef int(WINAPI* LtvFn)(Ltv*);
typedef int(WINAPI* IntOutFn)(int*);

class LibraryTest : public AssociatedLibraryTest {
protected:
    void SetUp() override {
        AssociatedLibraryTest::SetUp();
        if (HasFatalFailure())
            return;
        connect_ = Proc<VoidFn>(library_, "QXConnect");
        disconnect_ = Proc<VoidFn>(library_, "QXDisconnect");
        get_ = Proc<LtvFn>(library_, "QXGenericGet");
        set_ = Proc<LtvFn>(library_, "QXGenericSet");
        ASSERT_TRUE(connect_ && disconnect_ && get_ && set_);
    }
    VoidFn connect_ = nullptr, disconnect_ = nullptr;
    LtvFn get_ = nullptr, set_ = nullptr;
};

TEST_F(LibraryTest, TheStatusRefreshRoadRunsThroughTheRealDriver) {
    ASSERT_EQ(connect_(), QX_SUCCESS);
    LtvBuffer<15> info{};
    info.Record.L = 15;
    info.Record.T = CFG_DRV_INFO;
    ASSERT_EQ(get_(&info.Record), QX_SUCCESS);
    EXPECT_EQ(info.Record.Value[4], 0x0756);
    EXPECT_EQ(info.Record.Value[10] & 0x4200, 0x4000); // radio on, not a base station

    auto portStatus = Proc<IntOutFn>(library_, "QXPortStatusGet");
    ASSERT_TRUE(portStatus);
    int status = -1;
    EXPECT_EQ(portStatus(&status), QX_SUCCESS);
    EXPECT_EQ(status, 4);

    LtvBuffer<3> quality{};
    quality.Record.L = 4;
    quality.Record.T = CFG_COMMS_QUALITY;
    EXPECT_EQ(get_(&quality.Record), QX_SUCCESS);
    ASSERT_EQ(quality.Record.L, 4);
    EXPECT_EQ((std::vector<uint16_t>{quality.Record.Value, quality.Record.Value + 3}),
              (std::vector<uint16_t>{70, 120, 40}));

    // Another tool meanwhile is refused, until the library lets go.
    EXPECT_EQ(Connect(), 0u);
    ASSERT_EQ(disconnect_(), QX_SUCCESS);
    EXPECT_FALSE(Adapter()->ChannelConnected);
    ULONG h = Connect();
    EXPECT_NE(h, 0u);

    // While another tool holds the driver, the library's own connect is refused as in use;
    // letting the library go afterwards leaves nothing behind.
    EXPECT_EQ(connect_(), QX_IN_USE);
    Disconnect(h);
}

TEST_F(LibraryTest, DeferredPutsReachTheCardAtApplyAndBlockHolds) {
    auto applySet = Proc<IntFn>(library_, "QXApplySet");
    auto apply = Proc<VoidFn>(library_, "QXApply");
    auto block = Proc<VoidFn>(library_, "QXBlock");
    auto unblock = Proc<VoidFn>(library_, "QXUnblock");
    ASSERT_TRUE(applySet && apply && block && unblock);
    ASSERT_EQ(connect_(), QX_SUCCESS);
    ASSERT_EQ(applySet(1), QX_SUCCESS);
    LtvBuffer<1> port{};
    port.Record.L = 2;
    port.Record.T = CFG_CNF_PORT_TYPE;
    port.Record.Value[0] = 3;
    ASSERT_EQ(set_(&port.Record), QX_SUCCESS);
    EXPECT_EQ(CardRecord(CFG_CNF_PORT_TYPE), (std::vector<uint16_t>{1}));
    ASSERT_EQ(apply(), QX_SUCCESS);
    EXPECT_EQ(CardRecord(CFG_CNF_PORT_TYPE), (std::vector<uint16_t>{3}));

    ASSERT_EQ(block(), QX_SUCCESS);
    EXPECT_TRUE(Adapter()->Blocked);
    ASSERT_EQ(unblock(), QX_SUCCESS);
    EXPECT_FALSE(Adapter()->Blocked);
    EXPECT_EQ(disconnect_(), QX_SUCCESS);
}

} // namespace
