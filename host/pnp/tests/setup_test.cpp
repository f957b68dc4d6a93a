// Installing the built package as Windows setup does: the device's keys from the package's
// setup information file, the co-installer called in setup's order, finish-install once at the
// end of the new-device wizard, removal; and setup information files that cannot be used.
#include <gtest/gtest.h>
#include <windows.h>

#include "inf.h"
#include "machine_test.h"
#include "package_modules.h"
#include "pnp/pnp.h"
#include "qx_settings.h"
#include "win32/advapi32/registry.h"
#include "win32/shell32/shell_records.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

const char XP_SP1[] = "[windows]\nmajor=5\nminor=1\nbuild=2600\ncsd=Service Pack 1\n";
const char W2000[] = "[windows]\nmajor=5\nminor=0\nbuild=2195\ncsd=Service Pack 4\n";
const std::string INF_NAME = std::string(QX_DRIVER_FILE).substr(0, 7) + ".inf";

std::string Read(const std::string& path, const char* name) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "(no key)";
    char buffer[512] = {};
    DWORD size = sizeof buffer - 2, type = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return "(no value)";
    if (type == REG_DWORD) {
        DWORD v;
        memcpy(&v, buffer, 4);
        return "dword " + std::to_string(v);
    }
    return std::string(buffer, size && (type == REG_MULTI_SZ) ? size : strlen(buffer));
}

void WriteText(const char* path, const char* name, const char* text) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>(strlen(text) + 1));
    RegCloseKey(key);
}

class SetupTest : public qxtest::MachineTest {
protected:
    static std::string Package() { return qxtest::BuiltPackageDir(); }
    static std::string BuiltInf() {
        std::ifstream in(Package() + "/" + INF_NAME, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // A copy of the built package whose setup information file is `inf`.
    std::string PackageWithInf(const std::string& inf) {
        std::string dir = Path("package-copy");
        fs::remove_all(dir);
        fs::copy(Package(), dir);
        std::ofstream(dir + "/" + INF_NAME, std::ios::binary | std::ios::trunc) << inf;
        return dir;
    }
    void TearDown() override {
        qxhost::SetProcessRule(nullptr);
        MachineTest::TearDown();
    }
};

TEST_F(SetupTest, TheDeviceIsInstalledAsItsSetupInformationFileSays) {
    SetMachineIni(XP_SP1);
    std::string error;
    ASSERT_TRUE(qxhost::PnpInstall(Package(), &error)) << error;
    const std::string driver = qxhost::PnpDriverKey(1);
    const std::string device = qxhost::PnpEnumKey(1);
    struct Expect {
        std::string key;
        const char* name;
        std::string value;
    } expected[] = {
        // The identity the tools check, and the parameters the driver starts with.
        {driver, "DriverVariant", std::to_string(QX_VARIANT)},
        {driver, "DriverMajor", "7"},
        {driver, "DriverMinor", "86"},
        {driver, "ComponentId", std::to_string(QX_COMPONENT_ID)},
        {driver, "DriverEnable", "1"},
        {driver, "DesiredSSID", "ANY"},
        {driver, "APMode", "0"},
        {driver, "Characteristics", "dword 132"},
        {driver + "\\Ndi", "Service", QX_DRIVER_NAME},
        {driver, "CoInstallers32",
         std::string(QX_COINSTALLER_FILE) + ",QXDeviceCoInstaller" + std::string(2, '\0')},
        // The co-installer ran at DIF_INSTALLDEVICE on XP with a service pack.
        {driver, "RTM", "0"},
        {driver, "UsbFlags", "2"},
        {device, "Driver", driver.substr(strlen(qxhost::CLASS_ROOT) + 1)},
        {device, "Service", QX_DRIVER_NAME},
        {device, "ConfigFlags", "dword 1024"}, // finish-install pending
        {std::string(qxhost::SERVICES_ROOT) + "\\" + QX_DRIVER_NAME, "ImagePath",
         std::string("System32\\") + QX_DRIVER_FILE},
        {std::string(qxhost::SERVICES_ROOT) + "\\" + QX_DRIVER_NAME, "Start", "dword 3"},
    };
    for (const Expect& e : expected)
        EXPECT_EQ(Read(e.key, e.name), e.value) << e.key << " " << e.name;
    EXPECT_TRUE(fs::is_regular_file(Path("Windows/System32/" QX_COINSTALLER_FILE)));

    // A second install keeps what the tools set since, but not an identity of another driver.
    WriteText(driver.c_str(), "DriverEnable", "0");
    WriteText(driver.c_str(), "DriverMinor", "85");
    ASSERT_TRUE(qxhost::PnpInstall(Package(), &error)) << error;
    EXPECT_EQ(Read(driver, "DriverEnable"), "0");
    EXPECT_EQ(Read(driver, "DriverMinor"), "86");
}

TEST_F(SetupTest, FinishInstallRunsOnceAfterTheInstall) {
    SetMachineIni(W2000);
    std::string error;
    ASSERT_TRUE(qxhost::PnpInstall(Package(), &error)) << error;
    size_t before = qxhost::StartedProcesses().size();
    EXPECT_TRUE(qxhost::PnpFinishInstall(1));
    auto started = qxhost::StartedProcesses();
    ASSERT_EQ(started.size(), before + 1);
    EXPECT_NE(started.back().commandLine.find("control.exe\" " QX_APPLET_NAME ".CPL"),
              std::string::npos);
    EXPECT_EQ(Read(qxhost::PnpEnumKey(1), "ConfigFlags"), "dword 0");
    EXPECT_FALSE(qxhost::PnpFinishInstall(1));
    EXPECT_EQ(qxhost::StartedProcesses().size(), before + 1);

    // Removal: the co-installer takes the device's hardware-profile keys (before XP).
    std::string profile =
        "System\\CurrentControlSet\\Hardware Profiles\\0001\\" + qxhost::PnpDriverKey(1);
    WriteText(profile.c_str(), "x", "1");
    ASSERT_TRUE(qxhost::PnpUninstall(&error)) << error;
    EXPECT_EQ(Read(profile, "x"), "(no key)");
    EXPECT_NE(ReadFile("log.txt").find("code 5 answered 0"), std::string::npos);
}

TEST_F(SetupTest, AFileThatCannotBeUsedInstallsNothing) {
    const std::string good = BuiltInf();
    auto without = [&](const std::string& part) {
        std::string t = good;
        size_t at = t.find(part);
        EXPECT_NE(at, std::string::npos) << part;
        return at == std::string::npos ? t : t.erase(at, part.size());
    };
    auto replaced = [&](const std::string& part, const std::string& with) {
        std::string t = good;
        size_t at = t.find(part);
        EXPECT_NE(at, std::string::npos) << part;
        return at == std::string::npos ? t : t.replace(at, part.size(), with);
    };
    struct Case {
        std::string inf;
        const char* message;
    } cases[] = {
        {"", "no [Version] section"},
        {"PortType = 1\r\n" + good, ":1: a line before the first section"},
        {replaced("[Manufacturer]", "[Manufacturer"), "a section header is [NAME]"},
        {without("[Manufacturer]"), "no [Manufacturer] section"},
        {replaced("USB\\Vid_", "USB\\Vid_0"), "no model installs"},
        {replaced("[Adapter.NT.Services]", "[Adapter.Services.Gone]"),
         "no [Adapter.NT.Services] section"},
        {replaced("[Adapter.Identity]", "[Adapter.Identities]"), "no [Adapter.Identity] section"},
        {replaced("HKR, , DriverMajor, 0,", "HKLM, , DriverMajor, 0,"),
         "only HKR, the device's own key, can be written"},
        {replaced("HKR, , DriverMajor, 0,", "HKR, , DriverMajor, seven,"), "are not a number"},
        {replaced("\"ANY\"", "\"ANY"), "a quote is not closed"},
        {replaced("%Brand% = Brand", "%Maker% = Brand"), "no string %Maker% in [Strings]"},
        {replaced("ServiceBinary", "ServiceFile"), "unknown service entry \"ServiceFile\""},
        {replaced(std::string("\r\n") + QX_APPLET_FILE + "\r\n", "\r\nqnmissing.cpl\r\n"),
         "qnmissing.cpl is not in the package"},
        {replaced("$Windows NT$", "$Unknown$"), "has no Signature"},
    };
    SetMachineIni(XP_SP1);
    const std::string registry = qxhost::RegistryText();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::string error;
        EXPECT_FALSE(qxhost::PnpInstall(PackageWithInf(c.inf), &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.rfind(INF_NAME, 0), 0u) << error; // the file is named first
        EXPECT_EQ(qxhost::RegistryText(), registry);
        EXPECT_FALSE(fs::exists(Path("Windows/System32/" QX_DRIVER_FILE)));
    }
}

} // namespace
