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

} // namespace
