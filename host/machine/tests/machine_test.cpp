// The machine folder: its settings, its log, and the lock that keeps a second process out.
#include "machine/machine.h"
#include "machine/machine_log.h"

#include "machine_test.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

// This process, as the folder lock names the holder.
std::string ThisHolder() {
    return "process " + std::to_string(getpid()) + " (" + program_invocation_short_name + ")";
}

// The log keeps to its limit: the line that would take log.txt past it moves the log to
// log.old.txt first, which the next turn replaces. `qxmachine log` prints the older part, then
// log.txt; a mark taken before a turn still finds every line written after it.
TEST_F(MachineFolderTest, TheLogTurnsAtItsLimitAndKeepsTheOlderPartOnce) {
    const std::string pad(60, '.');
    auto line = [](int i) {
        char text[32];
        std::snprintf(text, sizeof text, " lab: line %06d ", i);
        return std::string(text);
    };
    auto write = [&](int from, int count) {
        for (int i = from; i < from + count; ++i)
            qxhost::MachineLog("lab", line(i).substr(6) + pad);
    };
    const int turn = static_cast<int>(qxhost::LOG_LIMIT_BYTES / 90); // lines a little over a log
    const qxhost::LogMark mark = qxhost::LogMarkNow(Dir());
    write(0, turn);
    ASSERT_TRUE(std::filesystem::exists(Path("log.old.txt")));
    EXPECT_LE(std::filesystem::file_size(Path("log.txt")), qxhost::LOG_LIMIT_BYTES);
    EXPECT_LE(std::filesystem::file_size(Path("log.old.txt")), qxhost::LOG_LIMIT_BYTES);
    const std::vector<std::string> since = qxhost::LogLinesSince(Dir(), mark);
    ASSERT_EQ(since.size(), static_cast<size_t>(turn));
    EXPECT_NE(since.front().find(line(0)), std::string::npos) << since.front();
    EXPECT_NE(since.back().find(line(turn - 1)), std::string::npos) << since.back();

    std::string out;
    ASSERT_EQ(RunCommand(std::string(QX_MACHINE_TOOL) + " --machine " + Dir() + " log", &out), 0);
    EXPECT_EQ(out, ReadFile("log.old.txt") + ReadFile("log.txt"));
    EXPECT_LT(out.find(" machine: opened "), out.find(line(0)));
    EXPECT_LT(out.find(line(0)), out.find(line(turn - 1)));

    // The next turn replaces the older part: the first lines are gone, the log stays bounded.
    write(turn, turn);
    const std::string kept = ReadFile("log.old.txt") + ReadFile("log.txt");
    EXPECT_EQ(kept.find(line(0)), std::string::npos);
    EXPECT_NE(kept.find(line(2 * turn - 1)), std::string::npos);
    EXPECT_LE(kept.size(), 2 * qxhost::LOG_LIMIT_BYTES);
}

// A reader that follows the log a little at a time, as the live view does, gets every line once
// and in order across the log's turns: it reads what is left of the turned file before the new
// log.txt, whether it looks between every few lines or only after a turn.
TEST_F(MachineFolderTest, AReaderFollowsTheLogAcrossItsTurns) {
    qxhost::MachineClose();
    constexpr uint64_t LIMIT = 4 * 1024;
    for (const int every : {3, 60}) { // lines written between two looks (a turn is 80 lines)
        SCOPED_TRACE(every);
        std::filesystem::remove(Path("log.txt"));
        std::filesystem::remove(Path("log.old.txt"));
        qxhost::LogFile log;
        ASSERT_TRUE(log.Open(Dir(), LIMIT));
        qxhost::LogMark at;
        std::vector<std::string> read;
        auto look = [&] {
            for (std::vector<std::string> some;
                 !(some = qxhost::LogLinesAfter(Dir(), &at, 200)).empty();)
                read.insert(read.end(), some.begin(), some.end());
        };
        constexpr int LINES = 400;
        for (int i = 0; i < LINES; ++i) {
            ASSERT_TRUE(
                log.Append("line " + std::to_string(i) + " " + std::string(40, '.') + "\r\n"));
            if (i % every == every - 1)
                look();
        }
        look();
        ASSERT_EQ(read.size(), static_cast<size_t>(LINES));
        for (int i = 0; i < LINES; ++i)
            ASSERT_EQ(read[i], "line " + std::to_string(i) + " " + std::string(40, '.'));
    }
}

// Processes appending to one log at once, as the programs of a running machine do, each through
// a file of its own: every line is whole, log.txt never passes its limit, the older part is a
// whole log, and what is kept is, for each process it holds lines of, every line it wrote since
// some point up to its last, in order: no turn loses a line or writes one twice.
TEST_F(MachineFolderTest, ProcessesAppendingAtOnceKeepTheLogWhole) {
    qxhost::MachineClose();
    constexpr uint64_t LIMIT = 32 * 1024;
    constexpr int PROCESSES = 6, LINES = 4000;
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < PROCESSES; ++p) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            close(start[1]);
            char go;
            (void)!read(start[0], &go, 1); // all begin together, when the pipe closes
            qxhost::LogFile log;
            if (!log.Open(Dir(), LIMIT))
                _exit(2);
            for (int i = 0; i < LINES; ++i)
                if (!log.Append("process " + std::to_string(p) + " line " + std::to_string(i) +
                                " " + std::string(20 + (i % 7) * 5, '-') + "\n"))
                    _exit(3);
            _exit(0);
        }
        children.push_back(child);
    }
    close(start[0]);
    close(start[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_LE(std::filesystem::file_size(Path("log.txt")), LIMIT);
    // The older part is the last log turned, whole: turned only when the next line did not fit,
    // and written to by nobody after.
    EXPECT_LE(std::filesystem::file_size(Path("log.old.txt")), LIMIT);
    EXPECT_GT(std::filesystem::file_size(Path("log.old.txt")), LIMIT - 100);
    std::map<int, std::vector<int>> seen; // process -> its lines, as kept
    std::istringstream kept(ReadFile("log.old.txt") + ReadFile("log.txt"));
    for (std::string line; std::getline(kept, line);) {
        int p = -1, i = -1, used = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "process %d line %d %n", &p, &i, &used), 2) << line;
        ASSERT_EQ(line.size() - static_cast<size_t>(used), 20u + (i % 7) * 5) << line;
        seen[p].push_back(i);
    }
    ASSERT_FALSE(seen.empty());
    for (const auto& [p, lines] : seen) {
        SCOPED_TRACE("process " + std::to_string(p));
        EXPECT_EQ(lines.back(), LINES - 1);
        for (size_t k = 1; k < lines.size(); ++k)
            ASSERT_EQ(lines[k], lines[k - 1] + 1);
    }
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
