// The package installed on each Windows the tools know, as that Windows lays the adapter out:
// the tools' adapter search finds it on all five, and where the driver runs (98/Me, 2000, XP)
// the adapter comes up and the Client Manager's status refresh reaches it through the library.
#include <windows.h>

#include "emulated_adapter.h"
#include "pnp/pnp.h"
#include "machine/machine.h"
#include "machine_test.h"
#include "package_modules.h"
#include "qx_settings.h"
#include "qx_status.h"
#include "core/api_binding.h"
#include "core/status_refresh.h"
#include "win32/kernel32/paths.h"
#include "win32/advapi32/registry.h"

// The tools' module last: its key roots are macros of the same names as the host's constants.
#include "adapters.h"
#include "os.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Found {
    std::vector<std::string> keys;
    std::vector<int> buses;
};
Found g_found;

int Collect(const char* path, const char*, int busKind) {
    g_found.keys.push_back(path);
    g_found.buses.push_back(busKind);
    return 1;
}

class SystemsTest : public qxtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        air_ = std::make_shared<qxsim::Air>();
        air_->AddBaseStation("Oficina", {0x02, 0x7A, 0x66, 0x0A, 0x00, 0x06}, 6, 100, 50);
        qxdemo::UseEmulatedAdapters(air_);
    }
    void TearDown() override {
        qxhost::PnpUnplugAll();
        qxhost::PnpSetAdapterModelFactory(nullptr);
        MachineTest::TearDown();
    }
    static std::string Package() { return qxtest::BuiltPackageDir(); }
    std::shared_ptr<qxsim::Air> air_;
};

TEST_F(SystemsTest, EachWindowsFindsTheAdapterWhereItLaysItOut) {
    struct Case {
        const char* name;
        const char* windows; // machine.ini [windows]
        int osType;
        const char* driverKey;
        bool driverRuns;
    } cases[] = {
        {"95", "platform = 1\nmajor = 4\nminor = 0\nbuild = 950\n", OS_WIN95,
         "System\\CurrentControlSet\\Services\\Class\\Net\\0000", false},
        {"98", "platform = 1\nmajor = 4\nminor = 10\nbuild = 2222\n", OS_WIN98,
         "System\\CurrentControlSet\\Services\\Class\\Net\\0000", true},
        {"Me", "platform = 1\nmajor = 4\nminor = 90\nbuild = 3000\n", OS_WIN98,
         "System\\CurrentControlSet\\Services\\Class\\Net\\0000", true},
        {"NT 4", "platform = 2\nmajor = 4\nminor = 0\nbuild = 1381\n", OS_WINNT,
         "System\\CurrentControlSet\\Services\\QXZEB521\\Parameters", false},
        {"2000", "platform = 2\nmajor = 5\nminor = 0\nbuild = 2195\n", OS_WIN2000,
         "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000",
         true},
        {"XP", "platform = 2\nmajor = 5\nminor = 1\nbuild = 2600\n", OS_WIN2001,
         "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetMachineIni(std::string("[windows]\n") + c.windows + "[adapter]\nplugged = 1\n");
        std::string error;
        ASSERT_TRUE(qxhost::PnpInstall(Package(), &error)) << error;
        EXPECT_EQ(qxhost::PnpDriverKey(1), c.driverKey);

        // The tools' search, as the library, the applet and the utility make it.
        ASSERT_EQ(DetectOSType(nullptr, 0), c.osType);
        g_found = {};
        EXPECT_EQ(EnumAdapters(Collect, AdapterSearchList(c.osType), QX_PRODUCT_CODE), 1);
        EXPECT_EQ(g_found.keys, std::vector<std::string>{c.driverKey});

        const bool plugged = qxhost::PnpPlug(1, &error);
        EXPECT_EQ(plugged, c.driverRuns) << error;
        if (plugged) {
            Sleep(500); // association follows the port's enable
            // The Client Manager's own search, binding and per-slot read.
            SelectApiLibrary();
            ASSERT_EQ(CardStatus().apiLibraryStatus, PROBE_USABLE);
            const RefreshResult r = RunStatusRefresh();
            EXPECT_EQ(r.connect, QX_SUCCESS);
            EXPECT_STREQ(r.info.Name, QX_DRIVER_NAME);
            EXPECT_EQ(r.portStatus, CONN_ASSOCIATED);
            EXPECT_EQ(r.quality, QX_SUCCESS);
            EXPECT_EQ(r.comms.Signal, -49);
            EXPECT_EQ(r.disconnect, QX_SUCCESS);
            UnloadApiLibrary();
            CardStatus() = CardStatusRecord{};
            qxhost::PnpUnplug(1);
        } else {
            EXPECT_NE(error.find("the driver runs on Windows 98/Me, 2000 and XP"),
                      std::string::npos)
                << error;
        }
        EXPECT_NE(qxhost::RegistryText().find(c.driverKey), std::string::npos);
        ASSERT_TRUE(qxhost::PnpUninstall(&error)) << error;
        const std::string left = qxhost::RegistryText();
        for (const char* part : {"\\USB", "\\Class", "QXZEB", "NetworkCards", QX_BRAND})
            EXPECT_EQ(left.find(part), std::string::npos) << part << " left in\n" << left;
    }
}

// Install puts every deliverable where the system looks for it; uninstall takes each away again,
// with the program folder it made.
TEST_F(SystemsTest, InstallCopiesEveryDeliverableAndUninstallRemovesThem) {
    std::string error;
    std::vector<std::string> missing;
    ASSERT_TRUE(qxhost::PnpInstall(Package(), &error, &missing)) << error;
    EXPECT_TRUE(missing.empty());
    std::vector<std::string> files;
    for (const auto& [file, windowsPath] : qxhost::PnpDeliverables()) {
        std::string host;
        ASSERT_TRUE(qxhost::WindowsToHostPath(windowsPath, &host));
        EXPECT_TRUE(std::filesystem::is_regular_file(host)) << windowsPath;
        files.push_back(file);
    }
    EXPECT_EQ(files, (std::vector<std::string>{QX_DRIVER_FILE, QX_LIBRARY_FILE, QX_APPLET_FILE,
                                               QX_COINSTALLER_FILE, QX_REGCFG_FILE, QX_CM_FILE,
                                               QX_CMRES_FILE}));
    ASSERT_TRUE(qxhost::PnpUninstall(&error)) << error;
    for (const auto& [file, windowsPath] : qxhost::PnpDeliverables()) {
        std::string host;
        qxhost::WindowsToHostPath(windowsPath, &host);
        EXPECT_FALSE(std::filesystem::exists(host)) << windowsPath;
    }
    std::string folder;
    qxhost::WindowsToHostPath(qxhost::PnpProgramFolder(), &folder);
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// Any process that opens a machine whose settings say plugged = 1 finds the adapter up, and
// closing the machine takes it down.
TEST_F(SystemsTest, APluggedAdapterIsUpInTheProcessThatOpensTheMachine) {
    std::string error;
    ASSERT_TRUE(qxhost::PnpInstall(Package(), &error)) << error;
    SetMachineIni("[adapter]\nplugged = 1\n[air]\n"
                  "bss.1 = Oficina, 02:7a:66:0a:00:06, 6, -49 dBm, 50\n");
    ASSERT_FALSE(qxhost::PnpIsPlugged(1));
    qxdemo::UseMachineAdapters();
    ReopenMachine();
    EXPECT_TRUE(qxhost::PnpIsPlugged(1));
    Sleep(500);
    SelectApiLibrary();
    ASSERT_EQ(CardStatus().apiLibraryStatus, PROBE_USABLE);
    const RefreshResult r = RunStatusRefresh();
    EXPECT_EQ(r.connect, QX_SUCCESS);
    EXPECT_EQ(r.portStatus, CONN_ASSOCIATED);
    EXPECT_EQ(r.comms.Signal, -49);
    UnloadApiLibrary();
    CardStatus() = CardStatusRecord{};
    EXPECT_NE(ReadFile("log.txt").find("card: station firmware downloaded"), std::string::npos);

    qxhost::MachineClose();
    EXPECT_FALSE(qxhost::PnpIsPlugged(1));
    qxhost::MachineSetDeviceHandlers(nullptr, nullptr);
    ReopenMachine();
    EXPECT_FALSE(qxhost::PnpIsPlugged(1));
}

} // namespace
