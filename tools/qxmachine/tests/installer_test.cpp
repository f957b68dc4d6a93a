// The machine tool as an installer's script uses it: the utility's answers read back as global
// atoms after the program ended.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <windows.h>

#include "machine/machine.h"
#include "machine_test.h"
#include "package_modules.h"
#include "qx_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The tool's exit status, with what it wrote to standard output (and, when `errors`, standard
// error) in *output.
int Tool(const std::string& dir, const std::string& args, std::string* output,
         bool errors = false) {
    std::string command = std::string(QX_MACHINE_TOOL) + " --machine " + dir + " " + args;
    FILE* p = popen((command + (errors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (!p)
        return -1;
    char buf[512];
    size_t n;
    output->clear();
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        output->append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class InstallerTest : public qxtest::MachineTest {};

TEST_F(InstallerTest, AtomsListsWhatProgramsLeft) {
    GlobalAddAtomA("ONE INSTALLED");
    GlobalAddAtomA("CQI INSTALLED 0");
    qxhost::MachineClose();
    std::string out;
    EXPECT_EQ(Tool(Dir(), "atoms", &out), 0);
    EXPECT_EQ(out, "ONE INSTALLED\nCQI INSTALLED 0\n");
    ReopenMachine();
}

// Install follows the package's setup information file; the first plug-in of the new device
// ends the new-device wizard, where the co-installer starts the applet (on Windows 2000 nothing
// suppresses it); uninstall tells the co-installer before the keys go.
TEST_F(InstallerTest, InstallPlugAndUninstallCallTheCoInstallerInSetupsOrder) {
    SetMachineIni("[windows]\nmajor=5\nminor=0\nbuild=2195\ncsd=Service Pack 4\n");
    qxhost::MachineClose();
    std::string out;
    ASSERT_EQ(Tool(Dir(), "install", &out, true), 0) << out;
    ASSERT_EQ(Tool(Dir(), "plug", &out, true), 0) << out;
    EXPECT_NE(out.find("finished its installation with the co-installer"), std::string::npos)
        << out;
    // Plugged in again later, it is no new device.
    ASSERT_EQ(Tool(Dir(), "unplug", &out, true), 0) << out;
    ASSERT_EQ(Tool(Dir(), "plug", &out, true), 0) << out;
    EXPECT_EQ(out.find("finished its installation"), std::string::npos) << out;
    ASSERT_EQ(Tool(Dir(), "unplug", &out, true), 0) << out;
    ASSERT_EQ(Tool(Dir(), "uninstall", &out, true), 0) << out;
    ASSERT_EQ(Tool(Dir(), "log", &out), 0);
    std::string codes;
    for (size_t at = out.find("co-installer "); at != std::string::npos;
         at = out.find("co-installer ", at + 1)) {
        size_t code = out.find(" code ", at);
        size_t end = out.find(' ', code + 6);
        if (code != std::string::npos && end != std::string::npos)
            codes += out.substr(code + 6, end - code - 6) + " ";
    }
    // DIF_INSTALLINTERFACES, DIF_INSTALLDEVICE, DIF_NEWDEVICEWIZARD_FINISHINSTALL, DIF_REMOVE.
    EXPECT_EQ(codes, "32 2 30 5 ") << out;
    ReopenMachine();
}

// The registry utility run in the machine as an installer's script runs it: its answer in the
// exit status (modulo 256, the whole code on standard error) and in the global atoms; with the
// adapter plugged in, what it sent took effect in the driver.
TEST_F(InstallerTest, TheUtilityAnswersThroughItsExitCodeAndAtoms) {
    qxhost::MachineClose();
    std::string out;
    ASSERT_EQ(Tool(Dir(), "install", &out, true), 0) << out;
    EXPECT_EQ(Tool(Dir(), "run " QX_REGCFG_FILE " '#'", &out, true), 301 % 256) << out;
    EXPECT_NE(out.find("exit code 301\n"), std::string::npos) << out;
    ASSERT_EQ(Tool(Dir(), "atoms", &out), 0);
    EXPECT_EQ(out, "ONE INSTALLED\n");
    EXPECT_EQ(Tool(Dir(), "run " QX_REGCFG_FILE " V", &out), 0);
    EXPECT_EQ(out, "QCZEB51.EXE Variant 1, Version 7.86.38.623\n");

    std::ofstream(Path("machine.ini"), std::ios::app)
        << "[adapter]\nplugged = 1\nmac = 02:7A:65:00:00:A1\n";
    EXPECT_EQ(Tool(Dir(), "run " QX_REGCFG_FILE " M", &out), 0);
    EXPECT_EQ(out, "027A650000A1");
    EXPECT_EQ(Tool(Dir(), "run " QX_REGCFG_FILE " R 0", &out, true), 0) << out;
    EXPECT_NE(out.find("exit code 0\n"), std::string::npos) << out;
    EXPECT_EQ(Tool(Dir(), "run " QX_REGCFG_FILE " R 2", &out, true), 200) << out;
    EXPECT_NE(out.find("exit code 200\n"), std::string::npos) << out;
    EXPECT_EQ(Tool(Dir(), "run " QX_REGCFG_FILE " O 2", &out, true), 400 % 256) << out;
    EXPECT_NE(out.find("exit code 400\n"), std::string::npos) << out;
    ReopenMachine();
}

// Windows 95/98/Me and NT 4 install from their own sections of the file as well, with the
// identity the utility checks (on 98, where the driver runs, it switches the radio); a file
// whose section for the machine's Windows is missing installs nothing there, and says where.
TEST_F(InstallerTest, EachWindowsInstallsFromItsSectionsOfTheFile) {
    struct Case {
        const char* windows;
        const char* name;
        const char* driverKey;
        const char* section; // taken out of the file for the second install
    } cases[] = {
        {"platform=1\nmajor=4\nminor=0\n", "Windows 95",
         "System\\CurrentControlSet\\Services\\Class\\Net\\0000", "\r\n[Adapter]\r\n"},
        {"platform=1\nmajor=4\nminor=10\n", "Windows 98",
         "System\\CurrentControlSet\\Services\\Class\\Net\\0000", "\r\n[Adapter.9x.Reg]\r\n"},
        {"platform=2\nmajor=4\nminor=0\n", "Windows NT 4.0",
         "System\\CurrentControlSet\\Services\\QXZEB521\\Parameters",
         "\r\n[Adapter.NT4.Services]\r\n"},
    };
    const std::string infName = std::string(QX_DRIVER_FILE).substr(0, 7) + ".inf";
    std::string inf;
    {
        std::ifstream in(qxtest::BuiltPackageDir() + "/" + infName, std::ios::binary);
        inf.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string broken = Path("broken-package");
    std::filesystem::copy(qxtest::BuiltPackageDir(), broken);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetMachineIni(std::string("[windows]\n") + c.windows);
        qxhost::MachineClose();
        std::string out;
        ASSERT_EQ(Tool(Dir(), "install", &out, true), 0) << out;
        EXPECT_NE(out.find(std::string("HKEY_LOCAL_MACHINE\\") + c.driverKey), std::string::npos)
            << out;
        ASSERT_EQ(Tool(Dir(), "log", &out), 0);
        EXPECT_NE(out.rfind(std::string("as its setup information file says (") + c.name + ")"),
                  std::string::npos)
            << out;
        if (std::string(c.name) == "Windows 98") {
            ASSERT_EQ(Tool(Dir(), "plug", &out, true), 0) << out;
            EXPECT_EQ(Tool(Dir(), "run " QX_REGCFG_FILE " R 1", &out, true), 0) << out;
            EXPECT_NE(out.find("exit code 0\n"), std::string::npos) << out;
            ASSERT_EQ(Tool(Dir(), "unplug", &out, true), 0) << out;
        }
        ASSERT_EQ(Tool(Dir(), "uninstall", &out, true), 0) << out;
        const std::string registry = ReadFile("registry.reg");

        std::string text = inf;
        const size_t at = text.find(c.section);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::strlen(c.section), "\r\n[Gone]\r\n");
        std::ofstream(broken + "/" + infName, std::ios::binary | std::ios::trunc) << text;
        setenv("QX_PACKAGE_DIR", broken.c_str(), 1);
        EXPECT_EQ(Tool(Dir(), "install", &out, true), 1) << out;
        unsetenv("QX_PACKAGE_DIR");
        EXPECT_NE(out.find("qxmachine: install: " + infName + ":"), std::string::npos) << out;
        std::string name = c.section;
        EXPECT_NE(out.find("no " + name.substr(2, name.size() - 4) + " section"), std::string::npos)
            << out;
        EXPECT_EQ(ReadFile("registry.reg"), registry);
        EXPECT_FALSE(std::filesystem::exists(Path("Windows/System32/" QX_DRIVER_FILE)));
        ReopenMachine();
    }
}

} // namespace
