// The wireless configuration service through the library: its state on XP only, starting it
// after the default profile is written, stopping and disabling it, and the Windows wireless
// properties that the configuration dialog opens while it runs.
#include <string>
#include <vector>

#include "applet.h"
#include "connect_fixture.h"
#include "ipconfig.h"
#include "win32/iphlpapi/iphlp.h"
#include "win32/kernel32/loader.h"
#include "win32/shell32/shell_records.h"
#include "win32/advapi32/svc.h"
#include "zeroconf.h"

namespace qxtest {
namespace {

constexpr char VENDOR[] = "Velto Wireless USB Adapter";
constexpr char GUID[] = "{5A1D4C2E-0B7F-4E11-9C3A-6F2D8E9B1A07}";

class ZeroConfigTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        qxhost::SetShellAnswer({});
    }
    void TearDown() override {
        qxhost::SetShellAnswer({});
        qxhost::SetServiceManagerAccess(true);
        LibraryTest::TearDown();
    }
    static qxhost::ServiceInfo Service() { return qxhost::MachineService("WZCSVC"); }
    static void Adapters(const std::vector<std::pair<std::string, std::string>>& list) {
        std::vector<qxhost::IpAdapter> adapters;
        DWORD index = 2;
        for (const auto& [name, description] : list) {
            qxhost::IpAdapter a;
            a.name = name;
            a.description = description;
            a.index = index++;
            adapters.push_back(a);
        }
        qxhost::IpConfigSetAdapters(adapters);
    }
    std::string DriverValue(const char* name) {
        char text[128] = "";
        RegReadValue(HKEY_LOCAL_MACHINE, XP_ADAPTER_KEY, name, text, sizeof(text) - 1);
        return text;
    }
};

TEST_F(ZeroConfigTest, StatusIsTheServicesStateOnXpOnly) {
    int state = 0;
    EXPECT_EQ(QXZeroConfigStatusGet(&state), QX_SUCCESS);
    EXPECT_EQ(state, ZC_COMMAND_START);
    ASSERT_TRUE(qxhost::SetMachineService("WZCSVC", SERVICE_STOPPED, SERVICE_DEMAND_START));
    EXPECT_EQ(QXZeroConfigStatusGet(&state), QX_SUCCESS);
    EXPECT_EQ(state, ZC_COMMAND_STOP);
    // Without rights to the service manager it counts as not running.
    ASSERT_TRUE(qxhost::SetMachineService("WZCSVC", SERVICE_RUNNING, SERVICE_AUTO_START));
    qxhost::SetServiceManagerAccess(false);
    EXPECT_EQ(QXZeroConfigStatusGet(&state), QX_SUCCESS);
    EXPECT_EQ(state, ZC_COMMAND_STOP);
    EXPECT_EQ(QXZeroConfigStatusSet(ZC_COMMAND_STOP), QX_DATA_NOT_WRITEABLE);
    qxhost::SetServiceManagerAccess(true);
    EXPECT_EQ(QXZeroConfigStatusGet(nullptr), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "Val == NULL");

    // Other systems: refused before the pointer is looked at.
    UseWindows(2, 5, 0);
    OSTypeResetForTest();
    EXPECT_EQ(QXZeroConfigStatusGet(nullptr), QX_DATA_NOT_AVAILABLE);
    EXPECT_EQ(LastCondition(), "OSTypeGet () != OS_WIN2001");
    EXPECT_EQ(QXZeroConfigStatusSet(ZC_COMMAND_START), QX_DATA_NOT_AVAILABLE);
    EXPECT_EQ(LastCondition(), "OSTypeGet () != OS_WIN2001");
}

TEST_F(ZeroConfigTest, StopDisablesAndStartWritesTheDefaultProfileFirst) {
    for (int refused : {1, 0, 4, -2}) {
        EXPECT_EQ(QXZeroConfigStatusSet(refused), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), "!INTERVAL (ZC_COMMAND_START, <=, Val, <=, ZC_COMMAND_STOP)");
    }
    EXPECT_EQ(Service().currentState, static_cast<DWORD>(SERVICE_RUNNING));

    EXPECT_EQ(QXZeroConfigStatusSet(ZC_COMMAND_STOP), QX_SUCCESS);
    EXPECT_EQ(Service().currentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(Service().startType, static_cast<DWORD>(SERVICE_DISABLED));
    // Not running: the stop fails, and the service is disabled all the same.
    ASSERT_TRUE(qxhost::SetMachineService("WZCSVC", SERVICE_STOPPED, SERVICE_DEMAND_START));
    EXPECT_EQ(QXZeroConfigStatusSet(ZC_COMMAND_STOP), QX_DATA_NOT_WRITEABLE);
    EXPECT_EQ(Service().startType, static_cast<DWORD>(SERVICE_DISABLED));

    EXPECT_EQ(DriverValue("DesiredSSID"), "");
    EXPECT_EQ(QXZeroConfigStatusSet(ZC_COMMAND_START), QX_SUCCESS);
    EXPECT_EQ(Service().currentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(Service().startType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(Service().serviceType, static_cast<DWORD>(SERVICE_WIN32_SHARE_PROCESS));
    EXPECT_NE(DriverValue("DesiredSSID"), ""); // the default profile is the active one
    // Already running: the start fails, the start type stays automatic.
    EXPECT_EQ(QXZeroConfigStatusSet(ZC_COMMAND_START), QX_DATA_NOT_WRITEABLE);
    EXPECT_EQ(Service().starts, 1);

    // Without an adapter the default profile cannot be written: the service is not touched.
    ASSERT_TRUE(qxhost::SetMachineService("WZCSVC", SERVICE_STOPPED, SERVICE_DISABLED));
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Enum");
    OSTypeResetForTest();
    EXPECT_EQ(QXZeroConfigStatusSet(ZC_COMMAND_START), QX_GENERAL_ERROR);
    EXPECT_EQ(LastCondition(), "QXDefaultProfileSet () != QX_SUCCESS");
    EXPECT_EQ(Service().startType, static_cast<DWORD>(SERVICE_DISABLED));
    EXPECT_EQ(Service().starts, 1);
}

TEST_F(ZeroConfigTest, DialogOpensTheWirelessPropertiesWhileTheServiceRuns) {
    ASSERT_TRUE(
        RegWriteStringValue(HKEY_LOCAL_MACHINE, XP_ADAPTER_KEY, "VendorDescription", VENDOR));
    Adapters({{"{11111111-2222-3333-4444-555555555555}", "Wired Ethernet"},
              {"", "Velto Wireless USB Adapter"},
              {GUID, "Velto Wireless USB Adapter - Packet Scheduler Miniport"}});
    EXPECT_EQ(QXCfgDialogGet(), QX_SUCCESS);
    std::vector<qxhost::ShellRequest> shown = qxhost::ShellRequests();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].verb, "wzcproperties");
    EXPECT_EQ(shown[0].file, std::string(WZC_PROPERTIES_PATH) + "::" + GUID);
    EXPECT_EQ(shown[0].show, SW_SHOWNORMAL);
    EXPECT_NE(Log().find("<QXOpenXpCplGet>"), std::string::npos);
    // The binding is given back.
    EXPECT_EQ(IpcnfgUseCount(), 0);

    qxhost::SetShellAnswer([](const qxhost::ShellRequest&) { return UINT_PTR(2); });
    EXPECT_EQ(QXCfgDialogGet(), QX_GENERAL_ERROR);
    qxhost::SetShellAnswer({});

    // Letter case counts; no adapter at all is a failed list.
    Adapters({{GUID, "VELTO Wireless USB Adapter"}});
    EXPECT_EQ(QXCfgDialogGet(), QX_DATA_NOT_AVAILABLE);
    Adapters({});
    EXPECT_EQ(QXCfgDialogGet(), QX_GENERAL_ERROR);
    EXPECT_EQ(qxhost::ShellRequests().size(), 2u);
}

// Without the IP Helper library, or with one of its functions missing, the adapter list is
// empty: nothing is opened and the dialog export says the data is not there.
TEST_F(ZeroConfigTest, DialogFindsNoAdapterWhenTheIpHelperCannotBeBound) {
    ASSERT_TRUE(
        RegWriteStringValue(HKEY_LOCAL_MACHINE, XP_ADAPTER_KEY, "VendorDescription", VENDOR));
    Adapters({{GUID, VENDOR}});
    for (const char* missing : {"", "GetAdaptersInfo", "IpRenewAddress"}) {
        SCOPED_TRACE(*missing ? missing : "the library");
        qxhost::LoaderHideSystemExport("iphlpapi.dll", missing);
        EXPECT_EQ(QXCfgDialogGet(), QX_DATA_NOT_AVAILABLE);
        EXPECT_TRUE(qxhost::ShellRequests().empty());
        EXPECT_EQ(IpcnfgUseCount(), 0);
    }
    qxhost::LoaderHideSystemExport("", "");
    EXPECT_EQ(QXCfgDialogGet(), QX_SUCCESS);
    EXPECT_EQ(qxhost::ShellRequests().size(), 1u);
}

} // namespace
} // namespace qxtest
