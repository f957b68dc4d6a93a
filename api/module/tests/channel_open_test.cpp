// Each OS type's way to the driver's device: NT 4 through a DOS name the tools define and
// remove, Windows 95/98/Me through the companion VxD's names, none on an unknown system.
#include <string>

#include "channel_fixture.h"

namespace qxtest {
namespace {

using A = ScriptedAnswer;

bool DosNameExists(const char* name) {
    char buf[UIL_TEXT_SIZE];
    return QueryDosDeviceA(name, buf, sizeof(buf)) != 0;
}

class Nt4ChannelTest : public ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        UseWindows(2, 4, 0);
        // The driver's device has a kernel name only; the tools give it its DOS name.
        service = ScriptedEndpoint::Register(NT4_DEVICE, false);
        ASSERT_TRUE(service);
    }
    std::shared_ptr<ScriptedEndpoint> service;
};

TEST_F(Nt4ChannelTest, DefinesTheDosNameAndRemovesItAtDisconnect) {
    ASSERT_EQ(UilSessionOpen(NT4_ADAPTER_KEY, "ZEB", &context), UIL_SUCCESS);
    EXPECT_EQ(context->OpenFlag, static_cast<DWORD>(UIL_OPEN_PATH_NT4));
    EXPECT_STREQ(context->DeviceName, NT4_DEVICE);
    EXPECT_STREQ(context->DosTarget, "\\Device\\QXZEB521");
    EXPECT_STREQ(context->DevicePath, "\\\\.\\QXZEB521");
    EXPECT_STREQ(context->DosQueryAnswer, "\\Device\\QXZEB521");
    EXPECT_EQ(context->DosDeviceToRemove, 1u);
    EXPECT_TRUE(DosNameExists(NT4_DEVICE));
    EXPECT_EQ(service->Requests().size(), 3u); // connect, variant check, detach
    UilSessionDisconnect(context);
    EXPECT_FALSE(DosNameExists(NT4_DEVICE));
    EXPECT_EQ(service->OpenHandles(), 0);
}

TEST_F(Nt4ChannelTest, ANameThatExistedIsNeverRemoved) {
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, NT4_DEVICE, "\\Device\\QXZEB521"));
    ASSERT_EQ(UilSessionOpen(NT4_ADAPTER_KEY, "ZEB", &context), UIL_SUCCESS);
    EXPECT_EQ(context->DosDeviceToRemove, 0u);
    UilSessionDisconnect(context);
    EXPECT_TRUE(DosNameExists(NT4_DEVICE));
}

TEST_F(Nt4ChannelTest, CloseKeepsTheDefinitionAndRetriesStillOwnIt) {
    // Closing does not remove the definition; only a disconnect does.
    ASSERT_EQ(UilSessionOpen(NT4_ADAPTER_KEY, "ZEB", &context), UIL_SUCCESS);
    UilSessionClose(&context);
    EXPECT_TRUE(DosNameExists(NT4_DEVICE));
    ASSERT_TRUE(DefineDosDeviceA(DDD_REMOVE_DEFINITION, NT4_DEVICE, nullptr));

    // A retry after "in use" finds the name its first attempt defined: still ours to remove.
    service->Push(A::Connect(UIL_ERR_IN_USE, 0));
    ASSERT_EQ(UilSessionOpen(NT4_ADAPTER_KEY, "ZEB", &context), UIL_SUCCESS);
    EXPECT_EQ(context->DosDeviceToRemove, 1u);
    UilSessionDisconnect(context);
    EXPECT_FALSE(DosNameExists(NT4_DEVICE));
}

TEST_F(Nt4ChannelTest, AFailedOpenRemovesWhatItDefined) {
    struct Case {
        const char* what;
        std::vector<ScriptedAnswer> script;
        int result;
    } cases[] = {
        {"connect call fails", {A::Fail(ERROR_GEN_FAILURE)}, UIL_ERR_NO_DRV},
        {"driver refused",
         {A::Connect(0, H), A::Record(0, {6, 0x0827, 0, 2, 50, 8, 8})},
         UIL_ERR_INCOMP_DRV},
        {"always in use",
         {A::Connect(68, 0), A::Connect(68, 0), A::Connect(68, 0)},
         UIL_ERR_IN_USE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service->Push(c.script);
        EXPECT_EQ(UilSessionOpen(NT4_ADAPTER_KEY, "ZEB", &context), c.result);
        EXPECT_FALSE(DosNameExists(NT4_DEVICE));
        EXPECT_EQ(service->OpenHandles(), 0);
        if (context != nullptr)
            UilSessionClose(&context);
    }
    // No device behind the name at all.
    qxhost::UnregisterDeviceEndpoint(NT4_DEVICE);
    EXPECT_EQ(UilSessionOpen(NT4_ADAPTER_KEY, "ZEB", &context), UIL_ERR_NO_DRV);
    EXPECT_FALSE(DosNameExists(NT4_DEVICE));
}

TEST_F(ChannelTest, Windows9xOpensTheVxdNames) {
    UseWindows(1, 4, 10);
    struct Case {
        const char* device;  // the VxD that is there
        const char* vxdName; // the list name that reached it
        const char* path;    // what was opened
    } cases[] = {
        {"QUZEB51.VXD", "QUZEB41.VXD", "\\\\.\\QUZEB51.VXD"}, // the "51" fallback
        {"QUZEB41C.VXD", "QUZEB41C.VXD", "\\\\.\\QUZEB41C.VXD"},
        {"quzeb48.vxd", "QUZEB48.VXD", "\\\\.\\QUZEB48.VXD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        qxhost::ResetDevices();
        auto vxd = ScriptedEndpoint::Register(c.device, true);
        ASSERT_TRUE(vxd);
        ASSERT_EQ(UilSessionOpen("", "ZEB", &context), UIL_SUCCESS);
        EXPECT_EQ(context->OpenFlag, static_cast<DWORD>(UIL_OPEN_PATH_VXD));
        EXPECT_STREQ(context->VxdName, c.vxdName);
        EXPECT_STREQ(context->DevicePath, c.path);
        EXPECT_STREQ(context->AdapterKeyPath, "");
        ExpectBlock(vxd->Requests().at(0), 0, 0, UIL_FUN_CONNECT, 2, 0);
        UilSessionDisconnect(context);
        UilSessionClose(&context);
        EXPECT_EQ(vxd->OpenHandles(), 0);
    }
    qxhost::ResetDevices();
    EXPECT_EQ(UilSessionOpen("", "ZEB", &context), UIL_ERR_NO_DRV);
    EXPECT_EQ(context, nullptr);
}

TEST_F(ChannelTest, UnknownSystemHasNoDevice) {
    UseWindows(3, 5, 1);
    EXPECT_EQ(UilSessionOpen(XP_ADAPTER_KEY, "ZEB", &context), UIL_ERR_NO_DRV);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(driver->Opens(), 0);
}

} // namespace
} // namespace qxtest
