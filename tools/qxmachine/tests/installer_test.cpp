// The machine tool as an installer's script uses it: the utility's answers read back as global
// atoms after the program ended.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <windows.h>

#include "machine/machine.h"
#include "machine_test.h"

#include <cstdio>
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

} // namespace
