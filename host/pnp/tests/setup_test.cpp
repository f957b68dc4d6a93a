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

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

const char XP_SP1[] = "[windows]\nmajor=5\nminor=1\nbuild=2600\ncsd=Service Pack 1\n";
const char W2000[] = "[windows]\nmajor=5\nminor=0\nbuild=2195\ncsd=Service Pack 4\n";
// The setup information file is named from the first seven characters of the driver's file name. A
// driver whose name before the dot is not seven characters long would make the helpers below read
// and write the wrong file.
const std::string INF_NAME = std::string(QX_DRIVER_FILE).substr(0, 7) + ".inf";

// Turns a registry value into text, so that one table can hold expectations of several types. It
// never fails the test itself: a missing key or an unreadable value comes back as text in
// parentheses, which then shows up in the comparison. A number gets the prefix "dword", so the
// number 132 and the string "132" do not compare equal.
std::string Read(const std::string& path, const char* name) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "(no key)";
    // The buffer starts zeroed and two bytes of it are withheld from the query, so the strlen
    // below finds a terminator even when the value was stored without one.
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
    // A REG_MULTI_SZ keeps its full stored size, including the zeros between and after its
    // strings; CoInstallers32 is expected with two zeros at its end, which strlen would cut off.
    // Everything else stops at the first zero.
    return std::string(buffer, size && (type == REG_MULTI_SZ) ? size : strlen(buffer));
}

// Sets a string value, creating the key when it is not there. The ASSERT leaves only this helper
// when it fails; the calling test records the failure and runs on.
void WriteText(const char* path, const char* name, const char* text) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // The size counts the terminating zero, as the registry expects for REG_SZ.
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>(strlen(text) + 1));
    RegCloseKey(key);
}

// The REGEDIT4 text with each key's values in name order: the registry's content, whatever order
// the values were set in.
std::string SortedValues(const std::string& text) {
    std::istringstream in(text);
    std::string out;
    std::vector<std::string> values;
    // Writes out the values gathered so far in sorted order and starts a new group. It runs at
    // each line that is neither a value nor a continuation, so values are sorted within their key
    // and never move past a key's header.
    auto flush = [&] {
        std::sort(values.begin(), values.end());
        for (const std::string& v : values)
            out += v + "\n";
        values.clear();
    };
    for (std::string line; std::getline(in, line);) {
        // A continuation is joined to its value before sorting; as a line of its own it would end
        // the group and be parted from the value it belongs to. The check for an empty list keeps
        // back() from being called with nothing there.
        if (!line.empty() && line[0] == ' ' && !values.empty()) {
            values.back() += "\n" + line; // a long value's next line
            continue;
        }
        if (!line.empty() && line[0] == '"') {
            values.push_back(line);
            continue;
        }
        flush();
        out += line + "\n";
    }
    // The last key may have no line after it to trigger a flush, and its values would be lost.
    flush();
    return out;
}

class SetupTest : public qxtest::MachineTest {
protected:
    static std::string Package() { return qxtest::BuiltPackageDir(); }
    static std::string BuiltInf() {
        // Binary mode keeps the \r\n pairs that the replacements in the last test search for. If
        // the file cannot be opened the result is an empty string, and those replacements then
        // report that their text was not found.
        std::ifstream in(Package() + "/" + INF_NAME, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // A copy of the built package whose setup information file is `inf`.
    std::string PackageWithInf(const std::string& inf) {
        std::string dir = Path("package-copy");
        // Called once per damaged file, always with the same directory. Without the removal,
        // fs::copy would throw on the files left by the previous call.
        fs::remove_all(dir);
        fs::copy(Package(), dir);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the caller installs from the directory.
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
    // The value is written in the form Read returns. The version numbers 7 and 86 are spelled out
    // here, and 86 again after the second install, so a new driver version has to be entered in
    // both places.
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
    // EXPECT rather than ASSERT, so that one run lists every value that differs.
    for (const Expect& e : expected)
        EXPECT_EQ(Read(e.key, e.name), e.value) << e.key << " " << e.name;
    EXPECT_TRUE(fs::is_regular_file(Path("Windows/System32/" QX_COINSTALLER_FILE)));

    // A second install keeps what the tools set since, but not an identity of another driver.
    WriteText(driver.c_str(), "DriverEnable", "0");
    // Any number but the package's 86 would do. The second install must put 86 back, yet leave
    // DriverEnable at 0 although the first install set it to 1.
    WriteText(driver.c_str(), "DriverMinor", "85");
    ASSERT_TRUE(qxhost::PnpInstall(Package(), &error)) << error;
    EXPECT_EQ(Read(driver, "DriverEnable"), "0");
    EXPECT_EQ(Read(driver, "DriverMinor"), "86");
}

// Runs on Windows 2000 because the removal at the end checks a clean-up that is done only before
// XP.
TEST_F(SetupTest, FinishInstallRunsOnceAfterTheInstall) {
    SetMachineIni(W2000);
    std::string error;
    ASSERT_TRUE(qxhost::PnpInstall(Package(), &error)) << error;
    // Counted after the install, so that a process the install itself may have started is not
    // taken for the finish-install one.
    size_t before = qxhost::StartedProcesses().size();
    EXPECT_TRUE(qxhost::PnpFinishInstall(1));
    auto started = qxhost::StartedProcesses();
    ASSERT_EQ(started.size(), before + 1);
    // The fragment starts at the closing quote of the program's path, so the directory in front of
    // control.exe is not checked.
    EXPECT_NE(started.back().commandLine.find("control.exe\" " QX_APPLET_NAME ".CPL"),
              std::string::npos);
    EXPECT_EQ(Read(qxhost::PnpEnumKey(1), "ConfigFlags"), "dword 0");
    // With the flag back at 0 a second call has nothing to do: it must return false and leave the
    // process count where it was.
    EXPECT_FALSE(qxhost::PnpFinishInstall(1));
    EXPECT_EQ(qxhost::StartedProcesses().size(), before + 1);

    // Removal: the co-installer takes the device's hardware-profile keys (before XP).
    std::string profile =
        "System\\CurrentControlSet\\Hardware Profiles\\0001\\" + qxhost::PnpDriverKey(1);
    // The test creates this key itself, so that the removal has something to take. Reading "(no
    // key)" afterwards, not "(no value)", shows that the whole key went.
    WriteText(profile.c_str(), "x", "1");
    ASSERT_TRUE(qxhost::PnpUninstall(&error)) << error;
    EXPECT_EQ(Read(profile, "x"), "(no key)");
    // The absent key alone would not tell what removed it, so the log is searched as well.
    EXPECT_NE(ReadFile("log.txt").find("code 5 answered 0"), std::string::npos);
}

// Windows 95/98/Me and NT 4 read their own sections of the same file; what they install is the
// layout the machine wrote before it followed the file (the package without one still gets it):
// the same keys with the same values, two adapters each, and in each driver key the identity
// the tools check before they change anything, which that layout lacked.
TEST_F(SetupTest, EachWindowsInstallsFromItsOwnSectionsTheLayoutItAlwaysHad) {
    // Platform 1 is the 95/98/Me line, told apart by the minor version 0, 10 or 90; platform 2
    // with major version 4 is NT 4.
    const char* systems[] = {
        "[windows]\nplatform=1\nmajor=4\nminor=0\nbuild=950\n",
        "[windows]\nplatform=1\nmajor=4\nminor=10\nbuild=2222\n",
        "[windows]\nplatform=1\nmajor=4\nminor=90\nbuild=3000\n",
        "[windows]\nplatform=2\nmajor=4\nminor=0\nbuild=1381\n",
    };
    // The same package without its setup information file installs the older layout, which serves
    // as the reference for each system.
    std::string builtIn = Path("package-without-inf");
    fs::copy(Package(), builtIn);
    fs::remove(builtIn + "/" + INF_NAME);
    for (const char* windows : systems) {
        SCOPED_TRACE(windows);
        SetMachineIni(std::string(windows) + "[adapter]\nplugged=0\n[adapter.2]\nplugged=0\n");
        std::string error;
        ASSERT_TRUE(qxhost::PnpInstall(builtIn, &error)) << error;
        for (int adapter : {1, 2}) {
            const std::string key = qxhost::PnpDriverKey(adapter);
            // These values are added to the reference by hand. One that is added to the file's
            // identity section for these systems must be added here too, or the layouts stop
            // matching. With major 7 and minor 86, DriverVersion is "7.86".
            for (const auto& [name, value] : {
                     std::pair<const char*, std::string>{"ComponentId",
                                                         std::to_string(QX_COMPONENT_ID)},
                     {"DriverVariant", std::to_string(QX_VARIANT)},
                     {"DriverMajor", std::to_string(QX_DRIVER_VERSION_MAJOR)},
                     {"DriverMinor", std::to_string(QX_DRIVER_VERSION_MINOR)},
                     {"DriverVersion", std::to_string(QX_DRIVER_VERSION_MAJOR) + "." +
                                           std::to_string(QX_DRIVER_VERSION_MINOR)},
                     {"VendorDescription", QX_BRAND " USB Wireless Adapter"},
                 })
                WriteText(key.c_str(), name, value.c_str());
        }
        // Sorted because the identity values were set last here, while an install from the file
        // may set them at another point.
        const std::string layout = SortedValues(qxhost::RegistryText());
        ASSERT_TRUE(qxhost::PnpUninstall(&error)) << error;
        const std::string bare = qxhost::RegistryText(); // the parents of the keys stay

        // The search below starts at this offset, so a line logged by an earlier install cannot
        // satisfy it.
        const size_t logged = ReadFile("log.txt").size();
        ASSERT_TRUE(qxhost::PnpInstall(Package(), &error)) << error;
        EXPECT_EQ(SortedValues(qxhost::RegistryText()), layout);
        EXPECT_NE(ReadFile("log.txt").find("as its setup information file says", logged),
                  std::string::npos);
        ASSERT_TRUE(qxhost::PnpUninstall(&error)) << error;
        // Compared unsorted with what the reference's removal left: both ways of installing must
        // leave the same remains.
        EXPECT_EQ(qxhost::RegistryText(), bare);
    }
}

TEST_F(SetupTest, AFileThatCannotBeUsedInstallsNothing) {
    const std::string good = BuiltInf();
    // Cuts the first occurrence of a part out of the good file. If the part is no longer in the
    // file the test fails and names it, instead of quietly trying an undamaged file.
    auto without = [&](const std::string& part) {
        std::string t = good;
        size_t at = t.find(part);
        EXPECT_NE(at, std::string::npos) << part;
        return at == std::string::npos ? t : t.erase(at, part.size());
    };
    // Also changes the first occurrence only. Where that could be the wrong place, the search text
    // includes the surrounding \r\n: "\r\n[Adapter]\r\n" matches only a line that is exactly that
    // header.
    auto replaced = [&](const std::string& part, const std::string& with) {
        std::string t = good;
        size_t at = t.find(part);
        EXPECT_NE(at, std::string::npos) << part;
        return at == std::string::npos ? t : t.replace(at, part.size(), with);
    };
    const char* w98 = "[windows]\nplatform=1\nmajor=4\nminor=10\n";
    const char* nt4 = "[windows]\nplatform=2\nmajor=4\nminor=0\n";
    // The message is a fragment to be found in the error, not its whole text. A case that names no
    // Windows runs on XP; damage to a section read by an older system has to be tried on that
    // system. Renaming a header leaves the entries that refer to it pointing at nothing, and
    // adding a digit after "Vid_" makes the model's hardware ID match no adapter.
    struct Case {
        std::string inf;
        const char* message;
        const char* windows = XP_SP1;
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
        {replaced("$Chicago$", "$Unknown$"), "has no Signature"},
        // Windows 95/98/Me: their own section and a file written for them.
        {replaced("$Chicago$", "$Windows NT$"), "no Signature Windows 95/98/Me read", w98},
        {replaced("\r\n[Adapter]\r\n", "\r\n[Adapter.9x]\r\n"), "no [Adapter] section", w98},
        {replaced("HKR, , DevLoader,", "HKCU, , DevLoader,"), "only HKR", w98},
        {replaced("[Adapter.9x.Reg]", "[Adapter.9x.Values]"), "no [Adapter.9x.Reg] section", w98},
        {replaced("\"ANY\"", "\"ANY"), "a quote is not closed", w98},
        // NT 4: the card's one service and its Parameters.
        {replaced("[Adapter.NT4.Services]", "[Adapter.NT4.Service]"),
         "no [Adapter.NT4.Services] section", nt4},
        {replaced("[Adapter.NT4.Services]\r\n",
                  "[Adapter.NT4.Services]\r\nAddService = Other, 2, Adapter.Service\r\n"),
         "adds more than the card's one service", nt4},
        {replaced("\r\n[Adapter.Identity]\r\n", "\r\n[Adapter.Identities]\r\n"),
         "no [Adapter.Identity] section", nt4},
        {replaced("StartType = 3", "StartType = demand"), "StartType needs a number", nt4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        SetMachineIni(c.windows);
        // Taken after the machine is set up and before the install, so that any difference
        // afterwards comes from the failed install.
        const std::string registry = qxhost::RegistryText();
        std::string error;
        EXPECT_FALSE(qxhost::PnpInstall(PackageWithInf(c.inf), &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // Searching backwards from position 0 can match only at 0, which makes this a test of how
        // the message begins.
        EXPECT_EQ(error.rfind(INF_NAME, 0), 0u) << error; // the file is named first
        EXPECT_EQ(qxhost::RegistryText(), registry);
        // The refusal has to come before the driver is copied, not only before the registry is
        // written.
        EXPECT_FALSE(fs::exists(Path("Windows/System32/" QX_DRIVER_FILE)));
    }
    // A Windows the package does not know installs nothing either, whatever the file says.
    SetMachineIni("[windows]\nplatform=3\n");
    const std::string registry = qxhost::RegistryText();
    std::string error;
    // The package is the undamaged one here, so the refusal can come only from the platform
    // number.
    EXPECT_FALSE(qxhost::PnpInstall(Package(), &error));
    EXPECT_NE(error.find("names no Windows the package installs on"), std::string::npos) << error;
    EXPECT_EQ(qxhost::RegistryText(), registry);
    EXPECT_FALSE(fs::exists(Path("Windows/System32/" QX_DRIVER_FILE)));
}

} // namespace
