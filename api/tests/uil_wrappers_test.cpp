// The library's uil_ wrappers: channel codes become API result codes, and every failure leaves
// its low-level line in the general error string.
#include <string>

#include "../module/tests/channel_fixture.h"
#include "qx_settings.h"
#include "trace.h"
#include "uil_wrappers.h"

namespace qxtest {
namespace {

using A = ScriptedAnswer;

// Extends the channel fixture with the registry value that ties the USB device to instance 0007 of
// the Windows network adapter class.
class UilWrapperTest : public ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        RegWriteStringValue(HKEY_LOCAL_MACHINE,
                            "System\\CurrentControlSet\\Enum\\USB\\" QX_USB_ENUM_ID "\\1", "Driver",
                            "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0007");
    }
    void TearDown() override {
        // A test may end while still connected, so the connection is closed before the base
        // fixture is taken down. Without one the call simply returns success.
        uil_disconnect();
        ChannelTest::TearDown();
    }
};

TEST_F(UilWrapperTest, ConnectResultsAndTheirErrorLines) {
    struct Case {
        const char* what;
        std::vector<ScriptedAnswer> script;
        int status;
        const char* line; // the general error string afterwards ("" = not checked)
    } cases[] = {
        {"in use",
         {A::Connect(68, 0), A::Connect(68, 0), A::Connect(68, 0)},
         QX_IN_USE,
         "<uil_connect> low level error code [UIL_ERR_IN_USE] (0x44, 68)"},
        {"incompatible",
         {A::Connect(0, H), A::Record(0, {6, 0x0827, 0, 2, 50, 8, 8})},
         QX_INCOMPATIBLE,
         "<uil_connect> low level error code [UIL_ERR_INCOMP_DRV] (0x41, 65)"},
        {"refused",
         {A::Connect(UIL_ERR_WRONG_IFB, 0)},
         QX_GENERAL_ERROR,
         "<uil_connect> low level error code [UIL_ERR_WRONG_IFB] (0x46, 70)"},
        {"works", {}, QX_SUCCESS, ""},
    };
    // The order matters: the first three cases fail, and the last succeeds and leaves the
    // connection open for the calls after the loop. In the incompatible case the connect itself is
    // answered with 0, and it is the record read afterwards that leads to code 65.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        driver->Push(c.script);
        EXPECT_EQ(uil_connect("ZEB"), c.status);
        if (*c.line != '\0') {
            EXPECT_STREQ(GeneralErrorString, c.line);
        }
    }
    EXPECT_EQ(uil_action(UIL_ACT_SCAN), QX_SUCCESS);
    // The connection is open at this point, so the failure comes from the action code.
    EXPECT_EQ(uil_action(4), QX_GENERAL_ERROR);
    EXPECT_STREQ(GeneralErrorString, "<uil_action> low level error code [UIL_FAILURE] (0xff, 255)");
    EXPECT_EQ(uil_detach(), QX_SUCCESS);
    EXPECT_EQ(uil_attach(), QX_SUCCESS);
    EXPECT_EQ(uil_disconnect(), QX_SUCCESS);
    EXPECT_EQ(uil_disconnect(), QX_SUCCESS); // none left: still 0
}

TEST_F(UilWrapperTest, WrappersWithoutAConnection) {
    LtvBuffer<1> rec{};
    rec.Record.L = 2;
    // The calls run while the table is being built, and a braced list is evaluated from left to
    // right. Each failure replaces the general error string, so uil_close_file must stay last for
    // the check below the loop.
    struct Case {
        const char* name;
        int status;
    } cases[] = {
        {"uil_get_info", uil_get_info(&rec.Record)},
        {"uil_put_info", uil_put_info(&rec.Record)},
        {"uil_send_diag_msg", uil_send_diag_msg("x", 1)},
        {"uil_attach", uil_attach()},
        {"uil_detach", uil_detach()},
        {"uil_close_file", uil_close_file()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, QX_GENERAL_ERROR) << c.name;
    }
    EXPECT_STREQ(GeneralErrorString,
                 "<uil_close_file> low level error code [UIL_FAILURE] (0xff, 255)");
    // A machine without the adapter.
    qxhost::ResetDevices();
    // With the devices gone, both ways of opening the adapter fail with the general error.
    EXPECT_EQ(uil_create_file("ZEB"), QX_GENERAL_ERROR);
    EXPECT_EQ(uil_connect("ZEB"), QX_GENERAL_ERROR);
}

} // namespace
} // namespace qxtest
