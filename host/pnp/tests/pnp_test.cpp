// Plug and Play end to end: install writes the adapter's keys and copies the driver; plugging
// the emulated controller in loads the (test) miniport, which binds to it and answers
// DeviceIoControl on "\\.\" + NetCfgInstanceId.
#include <gtest/gtest.h>

#include <windows.h>

#include "controller.h"
#include "stored_card.h"
#include "test_miniport.h"

#include "machine/machine.h"
#include "pnp/pnp.h"
#include "machine_test.h"
#include "qx_settings.h"

#include <filesystem>

namespace {

// Failures come back as the marker texts "(no key)" and "(no value)", so a test can compare
// against them and tell a removed key from a missing value.
std::string Read(const std::string& path, const char* name, DWORD* type = nullptr) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "(no key)";
    char buffer[256] = {};
    // One byte less than the buffer is offered, so the zeroed last byte ends the text even if the
    // stored value has no terminator.
    DWORD size = sizeof buffer - 1, t = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &t, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (type)
        *type = t;
    if (rc != ERROR_SUCCESS)
        return "(no value)";
    // A multi-string is returned with its inner and closing zeros, by size; other types are cut at
    // the first zero.
    return t == REG_MULTI_SZ ? std::string(buffer, size) : std::string(buffer);
}

// Keeps a controller and the card it works on in one object. The controller is constructed from
// the card, so `card` must stay declared before it: members are built in this order and destroyed
// in reverse.
struct EmulatedAdapter {
    qxsim::StoredRecordCard card;
    qxsim::UsbController controller;
    explicit EmulatedAdapter(const qxsim::ControllerSettings& s) : controller(s, card) {}
};

// Gives each test a machine whose adapters are emulated controllers, made on demand from the
// vendor and product ids in the machine's settings.
class PnpTest : public qxtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        qxhost::PnpSetAdapterModelFactory([](const qxhost::PnpAdapterSettings& a) {
            qxsim::ControllerSettings s;
            s.vendorId = a.vendorId;
            s.productId = a.productId;
            auto both = std::make_shared<EmulatedAdapter>(s);
            // The returned pointer shares ownership of the whole EmulatedAdapter but points at its
            // controller. The card therefore lives as long as anyone holds the device model; a
            // pointer owning the controller alone would lose it.
            return std::shared_ptr<qxusb::DeviceModel>(both, &both->controller);
        });
    }
    void TearDown() override {
        // Adapters are unplugged first, while the factory and the machine still exist; the base
        // class takes the machine down last.
        qxhost::PnpUnplugAll();
        qxhost::PnpSetAdapterModelFactory(nullptr);
        MachineTest::TearDown();
    }
    // DeviceIoControl of one OID on the adapter's device; false when the call failed.
    bool QueryDevice(const std::string& id, NDIS_OID oid, void* out, DWORD size, DWORD* got) {
        // Opens the device afresh for each query, as a program would, so a failed open also shows
        // that the adapter is not reachable.
        HANDLE h = CreateFileA(("\\\\.\\" + id).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        // The OID itself is the input buffer, and the answer comes back in `out` with its length
        // in `got`.
        BOOL ok = DeviceIoControl(h, IOCTL_NDIS_QUERY_GLOBAL_STATS_CODE, &oid, sizeof oid, out,
                                  size, got, nullptr);
        CloseHandle(h);
        return ok != FALSE;
    }
    static constexpr DWORD IOCTL_NDIS_QUERY_GLOBAL_STATS_CODE = 0x00170002;
};

TEST_F(PnpTest, InstallWritesTheAdapterKeysAndCopiesTheDriver) {
    std::string error;
    ASSERT_TRUE(qxhost::PnpInstall(QX_TEST_PACKAGE, &error)) << error;
    std::string id = qxhost::PnpInstanceId(1);
    // A braced GUID in text: 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters.
    EXPECT_EQ(id.size(), 38u);
    EXPECT_EQ(id, qxhost::PnpInstanceId(1)); // the same from run to run
    EXPECT_NE(id, qxhost::PnpInstanceId(2));

    // Both paths are spelled out here instead of being built from the constants in pnp.h, so a
    // change to those constants shows up as a failure. Adapter 1 is instance 0001 in the
    // enumeration but 0000 in the class.
    std::string enumKey =
        std::string("System\\CurrentControlSet\\Enum\\USB\\") + QX_USB_ENUM_ID + "\\0001";
    std::string driverKey =
        "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000";
    EXPECT_EQ(qxhost::PnpEnumKey(1), enumKey);
    EXPECT_EQ(qxhost::PnpDriverKey(1), driverKey);
    DWORD type = 0;
    EXPECT_EQ(Read(enumKey, "Driver"), "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000");
    EXPECT_EQ(Read(enumKey, "Service"), QX_DRIVER_NAME);
    // Only the leading characters are compared, because Read keeps a multi-string's zeros; sizeof
    // less 1 is the id's length without the literal's terminator.
    EXPECT_EQ(Read(enumKey, "HardwareID", &type).substr(0, sizeof(QX_USB_HARDWARE_ID) - 1),
              QX_USB_HARDWARE_ID);
    EXPECT_EQ(type, DWORD(REG_MULTI_SZ));
    EXPECT_EQ(Read(driverKey, "NetCfgInstanceId"), id);
    // This value and the one below Ndi come from the package's setup information file, so they
    // show that its sections were read and applied.
    EXPECT_EQ(Read(driverKey, "DriverEnable"), "1");
    EXPECT_EQ(Read(driverKey + "\\Ndi", "Service"), QX_DRIVER_NAME);
    EXPECT_EQ(
        Read(std::string("System\\CurrentControlSet\\Services\\") + QX_DRIVER_NAME, "ImagePath"),
        std::string("System32\\") + QX_DRIVER_FILE);
    EXPECT_TRUE(std::filesystem::is_regular_file(Path("Windows/System32/" QX_DRIVER_FILE)));

    // A value the tools changed since is kept by a second install.
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, driverKey.c_str(), 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // The 2 bytes are the character "0" and its terminator. The value survives the second install
    // only because the file marks it to be kept when it exists; ApplyValues writes other values
    // again.
    RegSetValueExA(key, "DriverEnable", 0, REG_SZ, reinterpret_cast<const BYTE*>("0"), 2);
    RegCloseKey(key);
    ASSERT_TRUE(qxhost::PnpInstall(QX_TEST_PACKAGE, &error)) << error;
    EXPECT_EQ(Read(driverKey, "DriverEnable"), "0");

    // Uninstall has to take away both halves of the install: the registry keys and the copied
    // driver.
    ASSERT_TRUE(qxhost::PnpUninstall(&error)) << error;
    EXPECT_EQ(Read(enumKey, "Driver"), "(no key)");
    EXPECT_FALSE(std::filesystem::exists(Path("Windows/System32/" QX_DRIVER_FILE)));
}

// Each Windows version has its own folders: install puts the driver into the system folder that
// GetSystemDirectory names there, and the driver's image path reaches it.
TEST_F(PnpTest, InstallUsesTheSystemFolderOfTheWindowsVersion) {
    // Each case gives the machine's version settings, the Windows and system folders as programs
    // in the machine see them, and the system folder's place below the machine's own folder. The
    // versions are 98, NT 4, 2000 and XP in turn.
    const struct {
        const char* ini;
        const char* windows;
        const char* system;
        const char* hostSystem;
    } cases[] = {
        {"[windows]\nplatform = 1\nmajor = 4\nminor = 10\nbuild = 2222\n", "C:\\Windows",
         "C:\\Windows\\System", "Windows/System"},
        {"[windows]\nplatform = 2\nmajor = 4\nminor = 0\nbuild = 1381\n", "C:\\WINNT",
         "C:\\WINNT\\System32", "WINNT/System32"},
        {"[windows]\nplatform = 2\nmajor = 5\nminor = 0\nbuild = 2195\n", "C:\\WINNT",
         "C:\\WINNT\\System32", "WINNT/System32"},
        {"[windows]\nplatform = 2\nmajor = 5\nminor = 1\nbuild = 2600\n", "C:\\Windows",
         "C:\\Windows\\System32", "Windows/System32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        SetMachineIni(c.ini);
        char folder[MAX_PATH] = "";
        // The function returns the length without the terminator, which becomes the string's
        // length; a wrong count fails the comparison just as wrong text does.
        EXPECT_EQ(std::string(folder, GetSystemDirectoryA(folder, MAX_PATH)), c.system);
        EXPECT_EQ(std::string(folder, GetWindowsDirectoryA(folder, MAX_PATH)), c.windows);
        // Checked before installing, so the folder cannot be one that the install created.
        EXPECT_TRUE(std::filesystem::is_directory(Path(c.hostSystem))) << "made with the machine";
        std::string error;
        ASSERT_TRUE(qxhost::PnpInstall(QX_TEST_PACKAGE, &error)) << error;
        EXPECT_TRUE(std::filesystem::is_regular_file(
            Path(std::string(c.hostSystem) + "/" + QX_DRIVER_FILE)));
        // Runs in every turn, so the driver file found in the next case, which may use the same
        // folder, comes from that case's own install.
        ASSERT_TRUE(qxhost::PnpUninstall(&error)) << error;
        EXPECT_FALSE(
            std::filesystem::exists(Path(std::string(c.hostSystem) + "/" + QX_DRIVER_FILE)));
    }
}

// Follows an adapter through its whole life: installed, plugged from machine.ini, queried, refused
// a second plug, unplugged and plugged again.
TEST_F(PnpTest, PluggedAdapterReachesTheMiniportThroughItsDevice) {
    std::string error;
    SetMachineIni("[adapter]\r\nplugged = 1\r\nvid = 0x7A65\r\npid = 0x0C52\r\n");
    ASSERT_TRUE(qxhost::PnpInstall(QX_TEST_PACKAGE, &error)) << error;
    ASSERT_TRUE(qxhost::PnpPlugConfigured(&error)) << error;
    ASSERT_TRUE(qxhost::PnpIsPlugged(1));
    std::string id = qxhost::PnpInstanceId(1);

    // The request channel's query: the test miniport answers it from its work item.
    std::vector<uint8_t> block(8204, 0);
    DWORD got = 0;
    ASSERT_TRUE(QueryDevice(id, 0xFF020401, block.data(), DWORD(block.size()), &got));
    // The count is what the miniport wrote, 8 bytes, and not the 8204 offered.
    EXPECT_EQ(got, 8u);
    EXPECT_EQ(block[0], 0x51);

    // The miniport read the device descriptor of the emulated controller below it.
    ULONG ids = 0;
    ASSERT_TRUE(QueryDevice(id, OID_TEST_DEVICE_IDS, &ids, sizeof ids, &got));
    // The vendor id sits in the low word and the product id in the high one, so the expected value
    // is 0x0C527A65. Both come from the ini text above, which shows that the settings reached the
    // controller through the factory.
    EXPECT_EQ(ids, 0x7A65u | 0x0C52u << 16);

    // Plugging twice must fail with a message saying so.
    EXPECT_FALSE(qxhost::PnpPlug(1, &error));
    EXPECT_NE(error.find("already"), std::string::npos);

    qxhost::PnpUnplug(1);
    EXPECT_FALSE(qxhost::PnpIsPlugged(1));
    // After unplugging, the same query must fail, and the log must show that the driver was
    // unloaded with its last adapter.
    EXPECT_FALSE(QueryDevice(id, OID_GEN_HARDWARE_STATUS, &ids, sizeof ids, &got));
    std::string log = ReadFile("log.txt");
    EXPECT_NE(log.find("adapter 1 plugged in: \\\\.\\" + id), std::string::npos) << log;
    EXPECT_NE(log.find("unloaded"), std::string::npos) << log;

    // Plugged again: a fresh load of the driver.
    ASSERT_TRUE(qxhost::PnpPlug(1, &error)) << error;
    EXPECT_TRUE(QueryDevice(id, OID_GEN_HARDWARE_STATUS, &ids, sizeof ids, &got));
}

// An adapter not found in a registry file that could not all be read is not called "not
// installed": the damaged file is named, as the copy of it kept.
TEST_F(PnpTest, AnAdapterLostWithADamagedRegistryNamesTheDamage) {
    // Captures what reopening with the damaged file prints, keeping it out of the test's output;
    // the text is not checked.
    testing::internal::CaptureStderr();
    ReplaceFileAndReopen("registry.reg", "not a registry file\r\n");
    testing::internal::GetCapturedStderr();
    std::string error;
    EXPECT_FALSE(qxhost::PnpPlug(1, &error));
    // The message must give the full path of the copy kept as registry.reg.bad, so that the user
    // can find it.
    EXPECT_NE(error.find("the registry could not be read (see " + Path("registry.reg.bad") + ")"),
              std::string::npos)
        << error;
    EXPECT_EQ(error.find("not installed"), std::string::npos) << error;
}

// Takes the causes one at a time: first no keys, then keys but no factory, then no package folder.
// Each must give its own message.
TEST_F(PnpTest, PlugFailsClearlyWithoutInstallOrAdapter) {
    std::string error;
    EXPECT_FALSE(qxhost::PnpPlug(1, &error));
    EXPECT_NE(error.find("not installed"), std::string::npos) << error;
    // Installing needs only the package, so it succeeds without a factory; the lack shows when the
    // adapter is plugged.
    qxhost::PnpSetAdapterModelFactory(nullptr);
    ASSERT_TRUE(qxhost::PnpInstall(QX_TEST_PACKAGE, &error)) << error;
    EXPECT_FALSE(qxhost::PnpPlug(1, &error));
    EXPECT_NE(error.find("no emulated adapter"), std::string::npos) << error;
    EXPECT_FALSE(qxhost::PnpInstall("/nonexistent", &error));
    EXPECT_NE(error.find("is not there"), std::string::npos) << error;
}

TEST_F(PnpTest, PluggedSettingIsWrittenIntoTheMachine) {
    std::string error;
    // There is no [adapter] section at the start, so the first call has to add it and the second
    // has to change the value already there.
    SetMachineIni("[computer]\r\nname = BOX\r\n\r\n[air]\r\n");
    ASSERT_TRUE(qxhost::PnpSetPluggedSetting(1, true, &error)) << error;
    EXPECT_TRUE(qxhost::PnpAdapter(1).plugged);
    ASSERT_TRUE(qxhost::PnpSetPluggedSetting(1, false, &error)) << error;
    EXPECT_FALSE(qxhost::PnpAdapter(1).plugged);
    std::string ini = ReadFile("machine.ini");
    // Matches the section's header and its line together, with their line ends, so the setting
    // must stand directly below its header.
    EXPECT_NE(ini.find("[adapter]\r\nplugged = 0\r\n"), std::string::npos) << ini;
    // Writing the adapter's section must leave the other settings of the file as they were.
    EXPECT_EQ(qxhost::MachineSetting("computer", "name", ""), "BOX");
}

} // namespace
