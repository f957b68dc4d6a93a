// The machine folder: its settings, its log, and the lock that keeps a second process out.
#include "machine/machine.h"

#include "machine_test.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// This process, as the folder lock names the holder.
std::string ThisHolder() {
    return "process " + std::to_string(getpid()) + " (" + program_invocation_short_name + ")";
}

// While this process holds the machine another one is told who holds it and stops.
TEST_F(MachineFolderTest, SecondProcessIsToldTheMachineIsInUse) {
    std::string out;
    int rc = RunCommand("env -u QX_MACHINE_WAIT " + std::string(QX_MACHINE_TOOL) + " --machine " +
                            Dir() + " demo",
                        &out);
    EXPECT_EQ(rc, 1);
    EXPECT_NE(out.find(Dir()), std::string::npos) << out;
    EXPECT_NE(out.find("in use by " + ThisHolder() + ";"), std::string::npos) << out;
    EXPECT_EQ(ReadFile("machine.lock"),
              std::to_string(getpid()) + " " + program_invocation_short_name + "\n");
}

// A machine one process holds without a server (a program run alone, a one-process view) is
// running: `ps` and `stop` name the process that holds it instead of saying it is not running,
// and `show` does not print the desktop an earlier program left as if it were the one now.
TEST_F(MachineFolderTest, CommandsNameTheProcessThatHoldsTheMachineWithoutAServer) {
    std::ofstream(Path("desktop.txt")) << "tray:\n  an earlier program's icon\n";
    const struct {
        const char* command;
        int code;
        std::string says;
    } cases[] = {
        {"ps", 0, "machine " + Dir() + " runs without a server: " + ThisHolder() + " holds it"},
        {"stop", 1, "has no server to stop: " + ThisHolder() + " holds it without one"},
        {"show", 1, "machine " + Dir() + " runs without a server: " + ThisHolder() + " holds it"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(RunCommand(std::string(QX_MACHINE_TOOL) + " --machine " + Dir() + " " + c.command,
                             &out),
                  c.code)
            << c.command << ": " << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.command << ": " << out;
        EXPECT_EQ(out.find("not running"), std::string::npos) << c.command << ": " << out;
        EXPECT_EQ(out.find("an earlier program's icon"), std::string::npos) << out;
    }
    EXPECT_TRUE(qxhost::MachineIsOpen());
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
