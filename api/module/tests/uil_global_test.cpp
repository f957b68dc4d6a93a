// The global channel context: the first adapter found in the registry, opened and attached;
// the global operations on it; and what a failed connect leaves behind.
#include "channel_fixture.h"
#include "qx_records.h"
#include "qx_settings.h"
#include "uil.h"

namespace qxtest {
namespace {

using A = ScriptedAnswer;

// The two adjacent literals join into one path, the parent key of the adapter's plugged-in
// instances.
constexpr char USB_ENUM[] = "System\\CurrentControlSet\\Enum\\USB\\" QX_USB_ENUM_ID;
constexpr char CLASS_GUID[] = "{4D36E972-E325-11CE-BFC1-08002BE10318}";

// Gives each test one plugged-in adapter on top of the channel fixture, and drops the global
// context afterwards.
class GlobalChannelTest : public ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        // The instance with class index 0007 is the one whose adapter key the tests expect as
        // XP_ADAPTER_KEY.
        AddUsbInstance("5&1A2B3C4D&0&2", "0007");
    }
    void TearDown() override {
        // The context is a process-wide pointer, so one left open would carry over into the next
        // test. The call answers success when there is no context, so tests that already
        // disconnected are fine too.
        UilGlobalDisconnect();
        ChannelTest::TearDown();
    }
    // A plugged-in adapter: its enumeration instance and the class key it points to.
    void AddUsbInstance(const char* instance, const char* classIndex) {
        // With index "0007" the Driver value becomes the class GUID, a backslash and 0007, which
        // is the adapter's path below the Class key.
        std::string key = std::string(USB_ENUM) + "\\" + instance;
        std::string driverValue = std::string(CLASS_GUID) + "\\" + classIndex;
        RegWriteStringValue(HKEY_LOCAL_MACHINE, key.c_str(), "Driver", driverValue.c_str());
        RegWriteStringValue(HKEY_LOCAL_MACHINE, key.c_str(), "DeviceDesc", "Wireless USB Adapter");
    }
};

TEST_F(GlobalChannelTest, ConnectOpensAndAttachesTheFirstAdapter) {
    ASSERT_EQ(UilOpenFirstAdapter("ZEB"), UIL_SUCCESS);
    ASSERT_NE(UilGlobalContext(), nullptr);
    EXPECT_STREQ(UilGlobalContext()->AdapterKeyPath, XP_ADAPTER_KEY);
    const auto& r = driver->Requests();
    // Opening connects, asks for the driver's supported range and disconnects again; the second
    // connect is the one that stays, which is why the driver ends up connected.
    ASSERT_EQ(r.size(), 4u);
    ExpectBlock(r[0], 0, 0, UIL_FUN_CONNECT, 2, 0);
    ExpectBlock(r[1], H, 0, UIL_FUN_GET_INFO, 6, CFG_DRV_SUP_RANGE);
    ExpectBlock(r[2], H, UIL_ERR_NSTL, UIL_FUN_DISCONNECT, 2, 0);
    ExpectBlock(r[3], H, UIL_ERR_NSTL, UIL_FUN_CONNECT, 2, 0);
    EXPECT_TRUE(driver->Connected());

    LtvBuffer<1> rec{};
    // L counts the words after itself: the type and one value word make 2.
    rec.Record.L = 2;
    rec.Record.T = CFG_CNF_OWN_CHANNEL;
    EXPECT_EQ(UilGlobalGetInfo(&rec.Record), UIL_SUCCESS);
    EXPECT_EQ(UilGlobalPutInfo(&rec.Record), UIL_SUCCESS);
    EXPECT_EQ(UilGlobalAction(UIL_ACT_SCAN), UIL_SUCCESS);
    EXPECT_EQ(UilGlobalSendDiagMsg("ab", 2), UIL_SUCCESS);
    EXPECT_EQ(Last().T(), 0); // the library's frames are of type 0

    EXPECT_EQ(UilGlobalDisconnect(), UIL_SUCCESS);
    // Disconnecting also closes the context and clears the pointer, so the second disconnect below
    // finds nothing to do.
    EXPECT_EQ(UilGlobalContext(), nullptr);
    ExpectBlock(Last(), H, UIL_ERR_NSTL, UIL_FUN_DISCONNECT, 0, 0);
    EXPECT_FALSE(driver->Connected());
    EXPECT_EQ(driver->OpenHandles(), 0);
    EXPECT_EQ(UilGlobalDisconnect(), UIL_SUCCESS); // nothing to disconnect
}

TEST_F(GlobalChannelTest, GlobalOperationsWithoutAContext) {
    LtvBuffer<1> rec{};
    rec.Record.L = 2;
    EXPECT_EQ(UilGlobalGetInfo(&rec.Record), UIL_FAILURE);
    EXPECT_EQ(UilGlobalPutInfo(&rec.Record), UIL_FAILURE);
    EXPECT_EQ(UilGlobalAction(UIL_ACT_SCAN), UIL_FAILURE);
    // The null frame is not looked at, because the check for a context comes first.
    EXPECT_EQ(UilGlobalSendDiagMsg(nullptr, 0), UIL_FAILURE);
    EXPECT_EQ(UilGlobalAttach(), UIL_FAILURE);
    EXPECT_EQ(UilGlobalDetach(), UIL_FAILURE);
    // Closing without a context is a failure, whereas UilGlobalDisconnect answers success in the
    // same state.
    EXPECT_EQ(UilGlobalCloseFile(), UIL_FAILURE);
    EXPECT_TRUE(driver->Requests().empty());
}

TEST_F(GlobalChannelTest, CreateFileLeavesTheDeviceDetached) {
    ASSERT_EQ(UilGlobalCreateFile("ZEB"), UIL_SUCCESS);
    // UilGlobalCreateFile goes through the full connect, which attaches, and then detaches, so a
    // disconnect is the last request.
    EXPECT_EQ(Last().Function(), UIL_FUN_DISCONNECT);
    EXPECT_FALSE(driver->Connected());
    EXPECT_EQ(UilGlobalAttach(), UIL_SUCCESS);
    EXPECT_TRUE(driver->Connected());
    EXPECT_EQ(UilGlobalDetach(), UIL_SUCCESS);
    EXPECT_FALSE(driver->Connected());
    // The list is emptied first so that what follows can only come from the close.
    driver->ClearRequests();
    EXPECT_EQ(UilGlobalCloseFile(), UIL_SUCCESS); // detached: nothing to send
    EXPECT_TRUE(driver->Requests().empty());
    EXPECT_EQ(UilGlobalContext(), nullptr);
    EXPECT_EQ(driver->OpenHandles(), 0);
}

TEST_F(GlobalChannelTest, AdapterWithoutDriverIsPassedOver) {
    // Instances enumerate in name order: the first one's device is not there.
    AddUsbInstance("5&0000&0&1", "0006");
    // The class key names an instance with no device behind it. The open then answers
    // UIL_ERR_NO_DRV with no context left, and the callback lets the search go on to 0007.
    RegWriteStringValue(
        HKEY_LOCAL_MACHINE,
        (std::string("System\\CurrentControlSet\\Control\\Class\\") + CLASS_GUID + "\\0006")
            .c_str(),
        "NetCfgInstanceId", "{GONE}");
    ASSERT_EQ(UilOpenFirstAdapter("ZEB"), UIL_SUCCESS);
    EXPECT_STREQ(UilGlobalContext()->AdapterKeyPath, XP_ADAPTER_KEY);
}

TEST_F(GlobalChannelTest, FailedConnectsAndWhatTheyLeave) {
    // One scripted way for a connect to fail, with the code that both the open and a later attach
    // must answer.
    struct Case {
        const char* what;
        std::vector<ScriptedAnswer> script;
        int result;
        bool keepsContext;
    } cases[] = {
        {"incompatible driver",
         {A::Connect(0, H), A::Record(0, {6, 0x0827, 0, 2, 51, 9, 9})},
         UIL_ERR_INCOMP_DRV,
         true},
        {"in use", {A::Connect(68, 0), A::Connect(68, 0), A::Connect(68, 0)}, UIL_ERR_IN_USE, true},
        {"connect refused", {A::Connect(UIL_ERR_WRONG_IFB, 0)}, UIL_ERR_WRONG_IFB, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        driver->Push(c.script);
        // From the second case on, this call first disconnects and frees the failed context of the
        // case before.
        EXPECT_EQ(UilOpenFirstAdapter("ZEB"), c.result);
        // The failed context is kept because its open result is what later calls answer with, but
        // it must not hold a device handle.
        EXPECT_EQ(UilGlobalContext() != nullptr, c.keepsContext);
        EXPECT_EQ(driver->OpenHandles(), 0);
        EXPECT_FALSE(driver->Connected());
        driver->ClearRequests();
        EXPECT_EQ(UilGlobalAttach(), c.result); // the failed open's code, nothing sent
        EXPECT_TRUE(driver->Requests().empty());
    }
    // The next connect replaces the failed context and works.
    EXPECT_EQ(UilOpenFirstAdapter("ZEB"), UIL_SUCCESS);
    EXPECT_TRUE(driver->Connected());
    // ... and a connect over a live one lets the old one go first.
    EXPECT_EQ(UilOpenFirstAdapter("ZEB"), UIL_SUCCESS);
    // One handle, not two, shows that the first connect's device was closed before the new one was
    // opened.
    EXPECT_EQ(driver->OpenHandles(), 1);
}

TEST_F(GlobalChannelTest, NoAdapterIsNoNic) {
    // This removes the instance added in SetUp, so the enumeration counts no adapter and no
    // context is created.
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, USB_ENUM);
    EXPECT_EQ(UilOpenFirstAdapter("ZEB"), UIL_ERR_NO_NIC);
    EXPECT_EQ(UilGlobalContext(), nullptr);
}

// NT 4: the first service of the package's patterns that has a vendor description is the
// adapter; its device gets the DOS name the connect defines, and the disconnect removes it.
TEST_F(GlobalChannelTest, Nt4ConnectsThroughTheServiceItFinds) {
    // Version 4.0 on platform 2 makes the search look through services, where the USB instance
    // from SetUp plays no part.
    UseWindows(2, 4, 0);
    constexpr char SERVICE_KEY[] = "System\\CurrentControlSet\\Services\\QXZEB523\\Parameters";
    RegWriteStringValue(HKEY_LOCAL_MACHINE, SERVICE_KEY, "VendorDescription",
                        "Wireless USB Adapter");
    auto service = ScriptedEndpoint::Register("QXZEB523", false);
    ASSERT_TRUE(service);
    char answer[UIL_TEXT_SIZE];
    // A result of 0 means the DOS name is not defined yet, so its presence later is the work of
    // the connect.
    ASSERT_EQ(QueryDosDeviceA("QXZEB523", answer, sizeof(answer)), 0u);

    ASSERT_EQ(UilOpenFirstAdapter("ZEB"), UIL_SUCCESS);
    ASSERT_NE(UilGlobalContext(), nullptr);
    EXPECT_STREQ(UilGlobalContext()->AdapterKeyPath, SERVICE_KEY);
    EXPECT_EQ(UilGlobalContext()->OpenFlag, static_cast<DWORD>(UIL_OPEN_PATH_NT4));
    EXPECT_STREQ(UilGlobalContext()->DevicePath, "\\\\.\\QXZEB523");
    EXPECT_NE(QueryDosDeviceA("QXZEB523", answer, sizeof(answer)), 0u);
    EXPECT_STREQ(answer, "\\Device\\QXZEB523");
    EXPECT_TRUE(service->Connected());
    EXPECT_TRUE(driver->Requests().empty()) << "the Windows 2000/XP device is not NT 4's";

    LtvBuffer<1> rec{};
    rec.Record.L = 2;
    rec.Record.T = CFG_CNF_OWN_CHANNEL;
    EXPECT_EQ(UilGlobalGetInfo(&rec.Record), UIL_SUCCESS);
    // The request must arrive at the service's endpoint, with the handle that its connect
    // returned.
    ExpectBlock(service->Requests().back(), H, 0, UIL_FUN_GET_INFO, 2, CFG_CNF_OWN_CHANNEL);

    EXPECT_EQ(UilGlobalDisconnect(), UIL_SUCCESS);
    EXPECT_FALSE(service->Connected());
    EXPECT_EQ(service->OpenHandles(), 0);
    // The name has to be gone again, since the connect defined it.
    EXPECT_EQ(QueryDosDeviceA("QXZEB523", answer, sizeof(answer)), 0u);
}

TEST_F(GlobalChannelTest, Windows9xConnectsThroughTheVxd) {
    // On this family UilOpenFirstAdapter skips the adapter search and opens the channel with an
    // empty path, so the registry entries do not matter.
    UseWindows(1, 4, 90);
    auto vxd = ScriptedEndpoint::Register("QUZEB51.VXD", true);
    ASSERT_EQ(UilOpenFirstAdapter("ZEB"), UIL_SUCCESS);
    // The same number of requests as on Windows XP: opening and attaching follow one pattern
    // whatever the device.
    EXPECT_EQ(vxd->Requests().size(), 4u);
    EXPECT_TRUE(vxd->Connected());
    EXPECT_TRUE(driver->Requests().empty());
}

} // namespace
} // namespace qxtest
