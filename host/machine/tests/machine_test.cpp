// The machine folder: its settings, its log, and the lock that keeps a second process out.
#include "machine/machine.h"

#include "machine_test.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class MachineFolderTest : public qxtest::MachineTest {};

// Runs a command, answering its exit code and what it wrote on both streams.
int RunCommand(const std::string& command, std::string* output) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return -1;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        output->append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(MachineFolderTest, OpenMakesTheFolders) {
    EXPECT_TRUE(qxhost::MachineIsOpen());
    EXPECT_EQ(qxhost::MachineDir(), Dir());
    EXPECT_TRUE(std::filesystem::is_directory(Path("Windows/System32")));
    EXPECT_NE(ReadFile("machine.ini").find("[windows]"), std::string::npos);
    EXPECT_EQ(ReadFile("registry.reg"), "REGEDIT4\r\n\r\n");
}

TEST_F(MachineFolderTest, Settings) {
    SetMachineIni("; comment\r\n"
                  "[Adapter.1]\r\n"
                  "Plugged = 1\r\n"
                  "vid = 0x7A65\r\n"
                  "mac = 02:00:00:00:00:01\r\n"
                  "this line is wrong\r\n"
                  "[air]\r\n"
                  "bss.1 = Office, 02:00:00:00:00:10, 6, 60, 10\r\n");
    EXPECT_EQ(qxhost::MachineSettingInt("adapter.1", "PLUGGED", 0), 1);
    EXPECT_EQ(qxhost::MachineSettingInt("adapter.1", "vid", 0), 0x7A65);
    EXPECT_EQ(qxhost::MachineSetting("adapter.1", "mac", ""), "02:00:00:00:00:01");
    EXPECT_EQ(qxhost::MachineSettingInt("adapter.1", "mac", -1), -1); // not a number
    EXPECT_EQ(qxhost::MachineSetting("air", "bss.1", ""), "Office, 02:00:00:00:00:10, 6, 60, 10");
    EXPECT_EQ(qxhost::MachineSetting("air", "bss.2", "none"), "none");
    EXPECT_EQ(qxhost::MachineSetting("adapter", "plugged", "absent"), "absent");
    EXPECT_NE(ReadFile("log.txt").find("machine.ini:6: expected key = value"), std::string::npos);
}

// What the reader finds is kept in line order, problems apart from the lines nobody reads; an
// unread line is a warning only, its setting left at the default.
TEST_F(MachineFolderTest, FindingsComeInLineOrderAndUnreadLinesAreWarnings) {
    SetMachineIni("stray = 1\n"          // 1: before any section
                  "[Windows]\n"          // 2: sections and keys in any case
                  "Platform = 3\n"       // 3: a problem
                  "mjor = 4\n"           // 4: misspelt
                  "[adapter.2]\n"        // 5
                  "plugged = 1\n"        // 6
                  "[air]\n"              // 7: the air's lines are the air's to check
                  "bss.1 = lab\n"        // 8
                  "[extras]\n"           // 9: a section nobody reads, said once
                  "colour = blue\n"      // 10
                  "[shutdown]\n"         // 11
                  "error = 21\n"         // 12
                  "this line is wrong\n" // 13
                  "[computer\n");        // 14
    const std::string ini = Path("machine.ini") + ":";
    EXPECT_EQ(qxhost::MachineProblems(),
              (std::vector<std::string>{
                  ini + "3: platform is 1 (Windows 95/98/Me) or 2 (NT 4, 2000, XP), not '3'",
                  ini + "13: expected key = value", ini + "14: section without closing ']'"}));
    EXPECT_EQ(qxhost::MachineWarnings(),
              (std::vector<std::string>{
                  ini + "1: warning: 'stray' stands before any section: it is not read",
                  ini + "4: warning: unknown key 'mjor' in [windows] (its keys are platform, "
                        "major, minor, build, csd): the line is not read",
                  ini + "9: warning: unknown section [extras]: its lines are not read"}));
    EXPECT_EQ(qxhost::MachineSettingInt("windows", "major", 5), 5);
    // Said once each as the machine opened, in line order.
    const std::string log = ReadFile("log.txt");
    size_t at = 0;
    for (const char* line : {":1: warning", ":3: platform", ":4: warning", ":9: warning",
                             ":13: expected", ":14: section"}) {
        const size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << log;
        at = found == std::string::npos ? at : found;
        EXPECT_EQ(log.find(line, found + 1), std::string::npos) << line << "\n" << log;
    }
}

TEST_F(MachineFolderTest, LogLinesCarryTimeAndSource) {
    qxhost::MachineLog("driver", "first");
    qxhost::MachineLog("cm", "second");
    std::string log = ReadFile("log.txt");
    size_t first = log.find(" driver: first\n");
    size_t second = log.find(" cm: second\n");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    // "YYYY-MM-DD HH:MM:SS.mmm" before the source.
    size_t lineStart = log.rfind('\n', first);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    EXPECT_EQ(first - lineStart, 23u);
    EXPECT_EQ(log[lineStart + 4], '-');
    EXPECT_EQ(log[lineStart + 19], '.');

    std::string out;
    EXPECT_EQ(RunCommand(std::string(QX_MACHINE_TOOL) + " --machine " + Dir() + " log", &out), 0);
    EXPECT_NE(out.find(" cm: second"), std::string::npos) << out;
}

// While this process holds the machine another one is told who holds it and stops.
TEST_F(MachineFolderTest, SecondProcessIsToldTheMachineIsInUse) {
    std::string out;
    int rc = RunCommand("env -u QX_MACHINE_WAIT " + std::string(QX_MACHINE_TOOL) + " --machine " +
                            Dir() + " demo",
                        &out);
    EXPECT_EQ(rc, 1);
    EXPECT_NE(out.find(Dir()), std::string::npos) << out;
    EXPECT_NE(out.find("in use by process " + std::to_string(getpid())), std::string::npos) << out;
    EXPECT_EQ(ReadFile("machine.lock"), std::to_string(getpid()) + "\n");
}

// With QX_MACHINE_WAIT the second process waits for the first to let go.
TEST_F(MachineFolderTest, WaitForTheMachine) {
    qxhost::MachineClose();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        std::string error;
        bool ok = qxhost::MachineOpen(Dir(), &error);
        char c = ok ? 1 : 0;
        (void)!write(ready[1], &c, 1);
        usleep(300 * 1000);
        qxhost::MachineClose();
        _exit(ok ? 0 : 1);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(c, 1);

    std::string error;
    unsetenv("QX_MACHINE_WAIT");
    EXPECT_FALSE(qxhost::MachineOpen(Dir(), &error));
    EXPECT_NE(error.find("in use by process " + std::to_string(child)), std::string::npos) << error;
    setenv("QX_MACHINE_WAIT", "20", 1);
    EXPECT_TRUE(qxhost::MachineOpen(Dir(), &error)) << error;
    unsetenv("QX_MACHINE_WAIT");
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(MachineTool, DemoRunsAndLeavesTheClientManagersDesktop) {
    std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                      "/qxmachine-demo-" + std::to_string(getpid());
    std::string out;
    EXPECT_EQ(RunCommand(std::string(QX_MACHINE_TOOL) + " --machine " + dir + " demo", &out), 0)
        << out;
    EXPECT_NE(out.find("Windows version 5.1 build 2600"), std::string::npos) << out;
    EXPECT_NE(out.find("computer name QXMACHINE"), std::string::npos) << out;
    EXPECT_NE(out.find("[HKEY_LOCAL_MACHINE\\Software\\"), std::string::npos) << out;
    // `run` without a program says how it goes.
    out.clear();
    EXPECT_EQ(RunCommand(std::string(QX_MACHINE_TOOL) + " --machine " + dir + " run", &out), 2);
    EXPECT_NE(out.find("usage"), std::string::npos) << out;
    // The demo ends with the Client Manager: the desktop is as it left it, its icon in the tray.
    out.clear();
    EXPECT_EQ(RunCommand(std::string(QX_MACHINE_TOOL) + " --machine " + dir + " show", &out), 0);
    EXPECT_NE(out.find("as its last program left it"), std::string::npos) << out;
    EXPECT_NE(out.find("tray:\n  #30"), std::string::npos) << out;
    std::filesystem::remove_all(dir + "-pictures");
    std::filesystem::remove_all(dir);
}

} // namespace
