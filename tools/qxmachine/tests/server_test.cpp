// The machine server: `qxmachine start`, `ps` and `stop` as a person runs them, and programs
// (this test's process, its forked children) reaching the running machine through it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <iphlpapi.h>
#include <unistd.h>
#include <windows.h>
#include <winsvc.h>

#include "machine/machine.h"
#include "machine_test.h"
#include "qx_settings.h"
#include "qx_status.h"
#include "sched/sched.h"
#include "server/client.h"
#include "server/server.h"
#include "win32/advapi32/svc.h"
#include "win32/iphlpapi/iphlp.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a shell command printed on its standard output and error; its wait status in `status`
// (-1 when it could not be run).
std::string Output(const std::string& command, int* status) {
    std::string text;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    char buf[512];
    for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;)
        text.append(buf, n);
    *status = p ? pclose(p) : -1;
    return text;
}

int Tool(const std::string& dir, const std::string& args, std::string* output) {
    int status = 0;
    *output = Output(std::string(QX_MACHINE_TOOL) + " --machine " + dir + " " + args, &status);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The exit status of `body` run in a forked child of this process (-1 when it did not exit).
template <class Body> int InChild(Body body) {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether process `pid` still runs (an ended one its parent has not reaped counts as ended).
bool Alive(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Each test's machine runs under its own server, started in SetUp; whatever the test did, the
// server is stopped, or killed when it does not stop, before the folder goes.
class ServerTest : public qxtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        qxhost::MachineClose();
        std::string out;
        ASSERT_EQ(Tool(Dir(), "start", &out), 0) << out;
        server_ = ServerPid();
        ASSERT_GT(server_, 0) << out;
    }

    void TearDown() override {
        qxhost::MachineClose();
        std::string out;
        if (server_ > 0 && Alive(server_) && Tool(Dir(), "stop", &out) != 0)
            ADD_FAILURE() << out;
        if (server_ > 0 && Alive(server_))
            kill(server_, SIGKILL);
        MachineTest::TearDown();
    }

    // The server's pid, as the folder lock's file tells it.
    long ServerPid() {
        std::ifstream in(Path("machine.lock"));
        long pid = 0;
        in >> pid;
        return pid;
    }

    long server_ = 0;
};

TEST_F(ServerTest, StartsOnceListsItsProcessesAndStops) {
    std::string out;
    // A second server on the folder is impossible: the first holds the folder lock.
    EXPECT_EQ(Tool(Dir(), "serve", &out), 1);
    EXPECT_NE(out.find("is in use by process " + std::to_string(server_)), std::string::npos)
        << out;
    EXPECT_EQ(Tool(Dir(), "start", &out), 1) << out;
    EXPECT_NE(out.find("is running already: its server is process " + std::to_string(server_)),
              std::string::npos)
        << out;

    std::string error;
    ASSERT_TRUE(qxhost::MachineOpen(Dir(), &error)) << error;
    EXPECT_TRUE(qxserver::IsClient());
    ASSERT_EQ(Tool(Dir(), "ps", &out), 0) << out;
    EXPECT_NE(out.find(std::to_string(server_) + "  qxmachine (machine server)"), std::string::npos)
        << out;
    EXPECT_NE(out.find(std::to_string(getpid()) + "  "), std::string::npos) << out;
    // Plugging changes the devices the server owns: the server plugs, here refusing an adapter
    // the machine has not installed.
    EXPECT_EQ(Tool(Dir(), "plug", &out), 1);
    EXPECT_NE(out.find("qxmachine: plug: adapter 1 is not installed"), std::string::npos) << out;

    qxhost::MachineClose();
    ASSERT_EQ(Tool(Dir(), "stop", &out), 0) << out;
    EXPECT_NE(out.find("stopped"), std::string::npos) << out;
    // Stop answers once the server has let go of the folder; its process ends just after.
    for (int i = 0; i < 100 && Alive(server_); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(Alive(server_));
    ASSERT_EQ(Tool(Dir(), "ps", &out), 0) << out;
    EXPECT_NE(out.find("is not running"), std::string::npos) << out;
    // Without a server the process owns its machine again, as before.
    ASSERT_TRUE(qxhost::MachineOpen(Dir(), &error)) << error;
    EXPECT_FALSE(qxserver::IsClient());
}

// A bounded run's server waits for its first program, serves the others beside it, and ends by
// itself, letting go of the folder, when the last of them has ended.
TEST_F(ServerTest, ABoundedRunsServerEndsWithItsLastProgram) {
    std::string out;
    ASSERT_EQ(Tool(Dir(), "stop", &out), 0) << out;
    ASSERT_EQ(Tool(Dir(), "start --bounded", &out), 0) << out;
    server_ = ServerPid();
    ASSERT_GT(server_, 0) << out;
    // A person's looks at it before any program ran neither begin nor end its run: only
    // programs count.
    for (const char* look : {"ps", "show", "ps"})
        EXPECT_EQ(Tool(Dir(), look, &out), 0) << look << ": " << out;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(out.find(std::to_string(server_) + "  qxmachine (machine server)"), std::string::npos)
        << out;
    EXPECT_TRUE(Alive(server_));
    std::string error;
    ASSERT_TRUE(qxhost::MachineOpen(Dir(), &error)) << error;
    ASSERT_TRUE(qxserver::IsClient());
    // Another program coming and going while this one holds the machine does not end it.
    ASSERT_EQ(Tool(Dir(), "ps", &out), 0) << out;
    EXPECT_NE(out.find(std::to_string(getpid()) + "  "), std::string::npos) << out;
    EXPECT_TRUE(Alive(server_));
    qxhost::MachineClose();
    for (int i = 0; i < 100 && Alive(server_); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(Alive(server_));
    // The folder is free: a process owns its machine again.
    ASSERT_TRUE(qxhost::MachineOpen(Dir(), &error)) << error;
    EXPECT_FALSE(qxserver::IsClient());
}

// What a client writes is the machine's: the server keeps it and saves it when it stops.
TEST_F(ServerTest, TheRegistryIsTheServersAndItsKeysStayWithTheirProcess) {
    std::string error;
    ASSERT_TRUE(qxhost::MachineOpen(Dir(), &error)) << error;
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lab", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    const char text[] = "shared";
    ASSERT_EQ(
        RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
        ERROR_SUCCESS);

    // Another process sees the value, but cannot use this process's key.
    EXPECT_EQ(InChild([&] {
                  char got[16] = {};
                  DWORD size = sizeof got, type = 0;
                  HKEY own = nullptr;
                  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lab", 0, KEY_READ, &own) != 0)
                      return 1;
                  if (RegQueryValueExA(own, "Name", nullptr, &type, reinterpret_cast<BYTE*>(got),
                                       &size) != 0 ||
                      std::string(got) != "shared" || type != REG_SZ || size != sizeof text)
                      return 2;
                  if (RegQueryValueExA(key, "Name", nullptr, nullptr, nullptr, &size) !=
                      ERROR_INVALID_HANDLE)
                      return 3;
                  if (RegCloseKey(key) != ERROR_INVALID_HANDLE)
                      return 4;
                  return 0; // its own key is freed as it ends
              }),
              0);
    // Still good here; closed once, refused the second time.
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, sizeof text);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

    qxhost::MachineClose();
    std::string out;
    ASSERT_EQ(Tool(Dir(), "stop", &out), 0) << out;
    EXPECT_NE(ReadFile("registry.reg")
                  .find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Lab]\r\n\"Name\"="
                        "\"shared\""),
              std::string::npos)
        << ReadFile("registry.reg");
}

// What a second instance of a program finds of the first: its named mutex, its registered
// message and its global atoms are the machine's. A mutex its dead owner held is abandoned.
TEST_F(ServerTest, NamedObjectsAtomsAndMessagesAreTheMachines) {
    std::string error;
    ASSERT_TRUE(qxhost::MachineOpen(Dir(), &error)) << error;
    const char name[] = "Lab Single Instance";
    HANDLE mine = CreateMutexA(nullptr, TRUE, name);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    const UINT message = RegisterWindowMessageA(name);
    EXPECT_GE(message, 0xC000u);
    const ATOM atom = GlobalAddAtomA("LAB INSTALLED");
    ASSERT_NE(atom, 0);
    EXPECT_EQ(InChild([&] {
                  HANDLE theirs = CreateMutexA(nullptr, TRUE, name);
                  if (theirs == nullptr || GetLastError() != ERROR_ALREADY_EXISTS)
                      return 1;
                  if (WaitForSingleObject(theirs, 0) != WAIT_TIMEOUT)
                      return 2; // the first instance owns it
                  if (ReleaseMutex(theirs) || GetLastError() != ERROR_NOT_OWNER)
                      return 3;
                  if (RegisterWindowMessageA("lab single instance") != message)
                      return 4;
                  char text[32] = {};
                  if (GlobalFindAtomA("lab installed") != atom ||
                      GlobalGetAtomNameA(atom, text, sizeof text) != 13 ||
                      std::string(text) != "LAB INSTALLED")
                      return 5;
                  if (ReleaseMutex(mine) || CloseHandle(theirs) == FALSE)
                      return 6; // another process's handle is not this one's
                  return 0;
              }),
              0);
    EXPECT_TRUE(ReleaseMutex(mine));
    EXPECT_TRUE(CloseHandle(mine));

    // A process that dies owning a mutex abandons it; the next owner is told.
    HANDLE next = CreateMutexA(nullptr, FALSE, "Lab Abandoned");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(InChild([&] {
                  HANDLE owned = CreateMutexA(nullptr, FALSE, "Lab Abandoned");
                  return GetLastError() == ERROR_ALREADY_EXISTS &&
                                 WaitForSingleObject(owned, 0) == WAIT_OBJECT_0
                             ? 0
                             : 1;
              }),
              0);
    EXPECT_EQ(WaitForSingleObject(next, 5000), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(next));
    EXPECT_TRUE(CloseHandle(next));
    // Global atoms outlive their process, as on Windows.
    EXPECT_EQ(GlobalDeleteAtom(atom), 0);
}

// A server that dies: its clients are told, their calls fail, and the registry file is whole.
TEST_F(ServerTest, AServerThatDiesFailsItsClientsCalls) {
    std::string error;
    ASSERT_TRUE(qxhost::MachineOpen(Dir(), &error)) << error;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Before", &key), ERROR_SUCCESS);
    ASSERT_EQ(kill(server_, SIGKILL), 0);
    for (int i = 0; i < 500 && Alive(server_); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\After", &key), ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(RegCloseKey(key), ERROR_REGISTRY_IO_FAILED);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("machine server of " + Dir() + " ended"), std::string::npos) << said;
    EXPECT_NE(ReadFile("registry.reg").find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Before]"),
              std::string::npos);
    qxhost::MachineClose();
    // The machine is free again for a process of its own.
    ASSERT_TRUE(qxhost::MachineOpen(Dir(), &error)) << error;
    EXPECT_FALSE(qxserver::IsClient());
}

// A process of the machine started from this test: the lab program, on real time, its output
// read through a pipe. It is killed when the test is done with it, however the test ends.
class Program {
public:
    Program(const std::string& dir, const std::vector<std::string>& args) {
        int out[2];
        if (pipe(out) != 0)
            return;
        std::fflush(stdout);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            setenv("QX_MACHINE", dir.c_str(), 1);
            setenv("QX_SCHED", "live", 1);
            std::vector<char*> argv{const_cast<char*>(QX_LAB_PROGRAM)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(QX_LAB_PROGRAM, argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
    }
    ~Program() {
        Kill();
        if (out_ >= 0)
            close(out_);
    }
    // The lines it printed until one starts with `prefix` (waiting at most 30 s of real time).
    std::string ReadUntil(const std::string& prefix) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            for (size_t at = 0; at < text_.size();) {
                const size_t end = text_.find('\n', at);
                if (end == std::string::npos)
                    break;
                if (text_.compare(at, prefix.size(), prefix) == 0)
                    return text_;
                at = end + 1;
            }
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char chunk[256];
                ssize_t n = read(out_, chunk, sizeof chunk);
                if (n <= 0)
                    break;
                text_.append(chunk, static_cast<size_t>(n));
            }
        }
        return text_;
    }
    // Its exit status (-1 when it did not exit by itself).
    int Wait() {
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_)
            return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Kill() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string text_;
};

// A program `run` started in the background, its output in a file.
class Background {
public:
    Background(const std::string& dir, const std::string& args, const std::string& output) {
        std::fflush(stdout);
        pid_ = fork();
        if (pid_ == 0) {
            const std::string command = std::string("exec ") + QX_MACHINE_TOOL + " --machine " +
                                        dir + " " + args + " >" + output + " 2>&1";
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Background() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Its exit status, once it ended within `seconds` (-1 when it did not).
    int Wait(int seconds) {
        for (int i = 0; i < seconds * 100 && pid_ > 0; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
};

// The pid `ps` lists for `program` (0 when it lists none), waiting up to 30 s for it to appear.
long Listed(const std::string& dir, const std::string& program) {
    for (int i = 0; i < 300; ++i) {
        std::string out;
        Tool(dir, "ps", &out);
        const size_t at = out.find("  " + program + "\n");
        if (at != std::string::npos) {
            const size_t line = out.rfind('\n', at);
            return std::atol(out.c_str() + (line == std::string::npos ? 0 : line + 1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

// The kinds of running machine: real time (the program on whatever clock QX_SCHED gives it),
// and one clock for every process, deterministic and seeded.
const char* const SERVER_CLOCKS[] = {"", " --deterministic", " --seeded 7"};

// A running machine with the package installed and its adapter plugged in, in an air with one
// base station.
class RunningMachineTest : public ServerTest {
protected:
    void SetUp() override {
        qxtest::MachineTest::SetUp();
        qxhost::MachineClose();
        std::ofstream(Path("machine.ini"), std::ios::app)
            << "[adapter]\nplugged = 0\nmac = 02:7A:65:00:00:A1\n"
               "[air]\nbss.1 = Lab, 02:00:00:00:10:01, 6, 100, 20\n";
        std::string out;
        ASSERT_EQ(Tool(Dir(), "install", &out), 0) << out;
        ASSERT_EQ(Tool(Dir(), "plug", &out), 0) << out;
        ASSERT_EQ(Tool(Dir(), "start", &out), 0) << out;
        server_ = ServerPid();
        ASSERT_GT(server_, 0) << out;
    }

    // `body(pid, cm)` with the Client Manager run (`cm`, its output in cm.out) on each kind of
    // running machine in turn: the first the fixture's, each other one started once the one
    // before has ended.
    template <class Body> void OnEveryKindOfMachine(Body body) {
        for (const char* clock : SERVER_CLOCKS) {
            SCOPED_TRACE(std::string("start") + clock);
            std::string out;
            if (*clock != '\0') {
                ASSERT_EQ(Tool(Dir(), std::string("start") + clock, &out), 0) << out;
            }
            server_ = ServerPid();
            Background cm(Dir(), "run " QX_CM_FILE, Path("cm.out"));
            const long pid = Listed(Dir(), QX_CM_FILE);
            ASSERT_GT(pid, 0);
            body(pid, cm);
        }
    }
};

// One program holds the driver; the second, through the library, is refused as in use while the
// first holds it, and the utility with it; once the first is killed, the driver takes the second
// when the first's connection has gone quiet for its ten seconds.
TEST_F(RunningMachineTest, ASecondProgramTakesTheDriverOverWhenTheFirstIsKilled) {
    Program holder(Dir(), {"hold"});
    const std::string held = holder.ReadUntil("signal");
    ASSERT_NE(held.find("connect 0\nsignal "), std::string::npos) << held;

    Program second(Dir(), {"try"});
    EXPECT_EQ(second.ReadUntil("connect"), "connect " + std::to_string(QX_IN_USE) + "\n");
    EXPECT_EQ(second.Wait(), 1);
    std::string out;
    EXPECT_EQ(Tool(Dir(), "run " QX_REGCFG_FILE " M", &out), 6) << out; // no channel: in use
    EXPECT_NE(out.find("XXXXXXXXXXXX"), std::string::npos) << out;
    ASSERT_EQ(Tool(Dir(), "ps", &out), 0) << out;
    EXPECT_NE(out.find("  qxlab\n"), std::string::npos) << out;

    holder.Kill();
    // Its connection ended with it: the server no longer lists it (its driver handle is closed).
    for (int i = 0; i < 200 && out.find("  qxlab\n") != std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Tool(Dir(), "ps", &out);
    }
    EXPECT_EQ(out.find("  qxlab\n"), std::string::npos) << out;
    EXPECT_EQ(Tool(Dir(), "install", &out), 1) << out; // the server's driver is in use
    Program taker(Dir(), {"take", "30"});
    const std::string took = taker.ReadUntil("signal");
    EXPECT_EQ(taker.Wait(), 0) << took;
    EXPECT_NE(took.find("connect 0\nsignal -49 dBm (0)\n"), std::string::npos) << took;
    // Free again: the utility reads the card's address through the server.
    EXPECT_EQ(Tool(Dir(), "run " QX_REGCFG_FILE " M", &out), 0) << out;
    EXPECT_NE(out.find("027A650000A1"), std::string::npos) << out;
}

// Whether `show` lists, within 20 s, a tray icon whose tip holds `tip`; what it printed last.
bool TrayShows(const std::string& dir, const std::string& tip, std::string* shown) {
    for (int i = 0; i < 100; ++i) {
        Tool(dir, "show", shown);
        const size_t tray = shown->find("tray:\n");
        const size_t windows = shown->find("windows:");
        if (tray != std::string::npos &&
            shown->substr(tray, windows - tray).find(tip) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

// The adapter pulled out of the running machine, as out of a running Windows, and plugged in
// again, on every kind of machine: the Client Manager running all along finds no driver, then
// the card again; the card leaves the machine's IP configuration and comes back; machine.ini
// says what is plugged; a second unplug has nothing to pull out.
TEST_F(RunningMachineTest, TheAdapterIsPulledOutOfTheRunningMachineAndPluggedInAgain) {
    OnEveryKindOfMachine([&](long, Background&) {
        std::string out;
        ASSERT_TRUE(TrayShows(Dir(), "Excelente", &out)) << out;

        ASSERT_EQ(Tool(Dir(), "unplug", &out), 0) << out;
        EXPECT_EQ(out, "adapter 1 pulled out of the running machine (machine.ini: plugged = 0)\n");
        EXPECT_NE(ReadFile("machine.ini").find("plugged = 0"), std::string::npos);
        EXPECT_NE(
            ReadFile("log.txt").find("pnp: adapter 1 pulled out while it ran (a surprise removal)"),
            std::string::npos);
        EXPECT_TRUE(TrayShows(Dir(), "No hay ning", &out)) << out;
        Program gone(Dir(), {"ip", "show", "card"});
        EXPECT_EQ(gone.ReadUntil("no adapter"), "no adapter\n");
        EXPECT_EQ(gone.Wait(), 1);
        // A view finds no card in the air: the one pulled out is gone with it.
        Program air(Dir(), {"link"});
        EXPECT_EQ(air.ReadUntil("link"), "link no card\n");
        EXPECT_EQ(air.Wait(), 0);
        ASSERT_EQ(Tool(Dir(), "unplug", &out), 0) << out;
        EXPECT_EQ(out, "adapter 1 is not plugged in; nothing to pull out\n");

        ASSERT_EQ(Tool(Dir(), "plug", &out), 0) << out;
        EXPECT_NE(out.find("adapter 1 plugged into the running machine (machine.ini: plugged = 1)"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(TrayShows(Dir(), "Excelente", &out)) << out;
        Program back(Dir(), {"ip", "show", "card"});
        EXPECT_NE(back.ReadUntil("adapter 1's").find("adapter 1's: "), std::string::npos);
        EXPECT_EQ(back.Wait(), 0);
        ASSERT_EQ(Tool(Dir(), "stop", &out), 0) << out;
    });
}

// A bounded run serves what `run` starts in it: the wrapper stays until its program is served,
// so the server does not end between them, on real time and on one clock, every time; programs
// started together are all served.
TEST_F(RunningMachineTest, ABoundedRunServesTheProgramRunStartsInIt) {
    std::string out;
    ASSERT_EQ(Tool(Dir(), "stop", &out), 0) << out;
    // What the utility answers on this machine without a server.
    const int alone = Tool(Dir(), "run " QX_REGCFG_FILE " R 2", &out);
    ASSERT_NE(alone, 1) << out;
    for (const char* clock : {"", " --deterministic"}) {
        for (int i = 0; i < 10; ++i) {
            SCOPED_TRACE(std::string("start --bounded") + clock + ", run " + std::to_string(i));
            ASSERT_EQ(Tool(Dir(), std::string("start --bounded") + clock, &out), 0) << out;
            server_ = ServerPid();
            EXPECT_EQ(Tool(Dir(), "run " QX_REGCFG_FILE " R 2", &out), alone) << out;
            EXPECT_EQ(out.find("in use by process"), std::string::npos) << out;
            for (int wait = 0; wait < 200 && Alive(server_); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            ASSERT_FALSE(Alive(server_)) << "the bounded server ends with its last program";
        }
    }
    ASSERT_EQ(Tool(Dir(), "start --deterministic --bounded", &out), 0) << out;
    server_ = ServerPid();
    const std::string run =
        std::string(QX_MACHINE_TOOL) + " --machine " + Dir() + " run " QX_REGCFG_FILE " R 2";
    int status = 0;
    out = Output("(" + run + " & " + run + " & " + run + " & wait)", &status);
    EXPECT_EQ(out.find("in use by process"), std::string::npos) << out;
    const std::string code = "exit code " + std::to_string(alone) + "\n";
    size_t codes = 0;
    for (size_t at = out.find(code); at != std::string::npos; at = out.find(code, at + 1))
        ++codes;
    EXPECT_EQ(codes, 3u) << out;
}

// What `run` prints of a program: its text in UTF-8, a newline before "exit code N" when its
// output did not end one, and the log's lines on the machine's one clock, in order.
TEST_F(RunningMachineTest, RunPrintsInUtf8OnTheMachinesClock) {
    std::filesystem::copy_file(QX_LAB_PROGRAM, Path("Windows/System32/qxlab.exe"));
    std::string out;
    EXPECT_EQ(Tool(Dir(), "run qxlab.exe say", &out), 3) << out;
    EXPECT_NE(out.find("Canci\xC3\xB3n \xE2\x82\xAC 5\nexit code 3\n"), std::string::npos) << out;
    EXPECT_EQ(Tool(Dir(), "run " QX_REGCFG_FILE " M", &out), 0) << out;
    EXPECT_EQ(Tool(Dir(), "run cmzeb", &out), 127) << out;
    EXPECT_NE(out.find("cmzeb is not installed in machine " + Dir() + "; did you mean cmzeb.exe?"),
              std::string::npos)
        << out;
    const std::string log = ReadFile("log.txt");
    const size_t serving = log.find(" server: serving machine ");
    ASSERT_NE(serving, std::string::npos) << log;
    std::string last;
    for (size_t at = log.rfind('\n', serving) + 1; at < log.size();) {
        const size_t end = log.find('\n', at);
        const std::string stamp = log.substr(at, 23);
        EXPECT_LE(last, stamp) << log.substr(at, end - at);
        last = stamp;
        at = end == std::string::npos ? log.size() : end + 1;
    }
}

// `stop` ends the session on every kind of machine: the Client Manager is told and goes before
// `stop` returns, and the machine's folder keeps no socket or lock of a machine nobody runs.
TEST_F(RunningMachineTest, StopEndsTheSessionsProgramsAndLeavesNoSocketOrLock) {
    OnEveryKindOfMachine([&](long pid, Background& cm) {
        std::string out;
        ASSERT_EQ(Tool(Dir(), "stop", &out), 0) << out;
        EXPECT_FALSE(std::filesystem::exists(Path("machine.lock")));
        EXPECT_FALSE(Alive(pid));
        EXPECT_EQ(cm.Wait(5), 0);
        EXPECT_NE(ReadFile("cm.out").find("the machine is stopping: " QX_CM_FILE " ends"),
                  std::string::npos)
            << ReadFile("cm.out");
        EXPECT_FALSE(std::filesystem::exists(Path("machine.sock")));
        EXPECT_FALSE(std::filesystem::exists(Path("machine.lock")));
    });
}

// A killed server's programs notice and end, on every kind of machine; the socket and lock it
// left are cleared by the next command, and the machine is free.
TEST_F(RunningMachineTest, AKilledServersProgramsEndAndWhatItLeftIsCleared) {
    OnEveryKindOfMachine([&](long pid, Background& cm) {
        ASSERT_EQ(kill(server_, SIGKILL), 0);
        EXPECT_EQ(cm.Wait(5), 125) << ReadFile("cm.out");
        EXPECT_FALSE(Alive(pid));
        EXPECT_NE(ReadFile("cm.out").find("the machine's server was lost: " QX_CM_FILE " ends"),
                  std::string::npos)
            << ReadFile("cm.out");
        EXPECT_EQ(ReadFile("cm.out").find("exit code"), std::string::npos) << ReadFile("cm.out");
        EXPECT_TRUE(std::filesystem::exists(Path("machine.sock")));
        std::string out;
        EXPECT_EQ(Tool(Dir(), "ps", &out), 0) << out;
        EXPECT_NE(out.find("cleared the lock and socket a killed process left"), std::string::npos)
            << out;
        EXPECT_FALSE(std::filesystem::exists(Path("machine.sock")));
        EXPECT_FALSE(std::filesystem::exists(Path("machine.lock")));
    });
    std::string out;
    EXPECT_EQ(Tool(Dir(), "start", &out), 0) << out;
    server_ = ServerPid();
}

// A program whose server is lost while it waits there for an answer ends with it: `run` says the
// server was lost, with its own exit code, instead of passing on what the program would make of
// calls that failed (the registry utility would say no adapter is installed).
TEST_F(ServerTest, AProgramWhoseServerIsLostUnderACallEndsWithIt) {
    std::filesystem::copy_file(QX_LAB_PROGRAM, Path("Windows/System32/qxlab.exe"));
    Background lab(Dir(), "run qxlab.exe wait", Path("lab.out"));
    for (int i = 0; i < 3000 && ReadFile("lab.out").find("waiting\n") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(ReadFile("lab.out").find("waiting\n"), std::string::npos) << ReadFile("lab.out");
    ASSERT_EQ(kill(server_, SIGKILL), 0);
    EXPECT_EQ(lab.Wait(5), 125) << ReadFile("lab.out");
    const std::string said = ReadFile("lab.out");
    EXPECT_NE(said.find("qxmachine: the machine's server was lost: qxlab.exe ends\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("waited"), std::string::npos) << said;
    EXPECT_EQ(said.find("exit code"), std::string::npos) << said;
}

// `stop` is not its server's parent: it tells how the server ended from what the server
// recorded as it exited. Here the server is this test's child, serving the machine as `serve`
// does and ending as each case says: a status it records (3: the registry was not saved), or
// none, killed as it ended.
class StopTest : public qxtest::MachineTest {};

TEST_F(StopTest, StopSaysHowTheServerEnded) {
    const struct {
        int recorded; // -1: killed before it recorded anything
        std::string says;
    } cases[] = {
        {3, "machine " + Dir() + " stopped, but its registry could not be saved"},
        {2, "process N, ended with status 2 (" + Dir() + "/server.log says why)"},
        {-1, "process N, ended without saying how: it crashed or was killed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recorded);
        qxhost::MachineClose();
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t server = fork();
        if (server == 0) {
            qxsched::SetMode(qxsched::Mode::Live);
            std::string error;
            if (!qxhost::MachineOpenAsOwner(Dir(), &error) ||
                !qxserver::Serve(Dir(), nullptr, &error))
                _exit(100);
            qxhost::MachineClose();
            if (c.recorded < 0)
                raise(SIGKILL);
            qxserver::RecordServerEnd(Dir(), c.recorded);
            _exit(c.recorded);
        }
        std::string out;
        for (int i = 0; i < 500 && out.find("machine server") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            Tool(Dir(), "ps", &out);
        }
        std::string says = c.says;
        if (const size_t n = says.find("process N"); n != std::string::npos)
            says.replace(n, 9, "process " + std::to_string(server));
        EXPECT_EQ(Tool(Dir(), "stop", &out), 1) << out;
        EXPECT_NE(out.find("qxmachine: stop: "), std::string::npos) << out;
        EXPECT_NE(out.find(says), std::string::npos) << out;
        EXPECT_EQ(out.find("machine " + Dir() + " stopped\n"), std::string::npos) << out;
        int status = 0;
        EXPECT_EQ(waitpid(server, &status, 0), server);
    }
}

// A machine with the package installed whose registry file cannot be written: a folder stands
// where the file's new copy goes, which refuses it as a full disk would.
class UnsavedRegistryTest : public qxtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        qxhost::MachineClose();
        std::ofstream(Path("machine.ini"), std::ios::app) << "[adapter]\nplugged = 0\n";
        std::string out;
        ASSERT_EQ(Tool(Dir(), "install", &out), 0) << out;
    }
    void TearDown() override {
        qxhost::MachineClose();
        if (server_ > 0) {
            kill(server_, SIGKILL);
            waitpid(server_, nullptr, 0);
        }
        std::filesystem::remove(Path("registry.reg.tmp"));
        MachineTest::TearDown();
    }

    // Runs the server as `start` does, but as this process's child, so that its end's status can
    // be read; its output goes to server.log. True once it serves.
    bool Serve() {
        int ready[2];
        if (pipe(ready) != 0)
            return false;
        std::fflush(stdout);
        server_ = fork();
        if (server_ == 0) {
            close(ready[0]);
            const int log = open(Path("server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(log, 1);
            dup2(log, 2);
            setenv("QX_SCHED", "live", 1);
            const std::string fd = std::to_string(ready[1]);
            execl(QX_MACHINE_TOOL, "qxmachine", "--machine", Dir().c_str(), "serve", fd.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        char said[64] = {};
        const ssize_t n = read(ready[0], said, sizeof said - 1);
        close(ready[0]);
        return n > 0 && std::string(said).rfind("ready ", 0) == 0;
    }
    // The server's exit status once it ended (-1 when it did not exit by itself).
    int ServerEnd() {
        int status = 0;
        if (waitpid(server_, &status, 0) != server_)
            return -1;
        server_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t server_ = 0;
};

// The utility's write fails where it was made and the utility says so with its exit code 3,
// whether the program owns the machine or its server does; the machine keeps the value the file
// holds, whole. The server that had to refuse a change ends with status 3, saying why.
TEST_F(UnsavedRegistryTest, AWriteTheFileCannotTakeFailsInTheProgramAndAtTheServersEnd) {
    std::string out;
    const int stored = Tool(Dir(), "run " QX_REGCFG_FILE " R 2", &out);
    ASSERT_EQ(stored, 201) << out; // the radio on, as setup leaves it
    const std::string file = ReadFile("registry.reg");
    std::filesystem::create_directory(Path("registry.reg.tmp"));
    const std::string why = Path("registry.reg.tmp") + ": Is a directory";

    EXPECT_EQ(Tool(Dir(), "run " QX_REGCFG_FILE " R 0", &out), 3) << out;
    EXPECT_NE(out.find("registry: cannot write the hive: " + why), std::string::npos) << out;
    EXPECT_EQ(Tool(Dir(), "run " QX_REGCFG_FILE " R 2", &out), stored) << out;

    ASSERT_TRUE(Serve()) << ReadFile("server.log");
    EXPECT_EQ(Tool(Dir(), "run " QX_REGCFG_FILE " R 0", &out), 3) << out;
    EXPECT_EQ(Tool(Dir(), "run " QX_REGCFG_FILE " R 2", &out), stored) << out;
    // The server's answer is the call's, in any program of the machine.
    std::string error;
    ASSERT_TRUE(qxhost::MachineOpen(Dir(), &error)) << error;
    ASSERT_TRUE(qxserver::IsClient());
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lab", &key), ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(key, nullptr);
    qxhost::MachineClose();

    Tool(Dir(), "stop", &out);
    EXPECT_EQ(ServerEnd(), 3) << out;
    EXPECT_NE(ReadFile("server.log")
                  .find("qxmachine: serve: the registry could not be saved: 2 changes were "
                        "refused (the first: " +
                        why + "); " + Dir() + "/registry.reg holds every change that was not\n"),
              std::string::npos)
        << ReadFile("server.log");
    EXPECT_NE(ReadFile("log.txt").find("server: the registry could not be saved: 2 changes"),
              std::string::npos);

    std::filesystem::remove(Path("registry.reg.tmp"));
    EXPECT_EQ(ReadFile("registry.reg"), file);
    EXPECT_EQ(Tool(Dir(), "run " QX_REGCFG_FILE " R 2", &out), stored) << out;
    EXPECT_FALSE(std::filesystem::exists(Path("registry.reg.bad")));
}

// A session's program told to end by anyone but its server says who asked, and the machine goes
// on.
TEST_F(RunningMachineTest, AProgramEndedByAnotherProcessSaysSoAndTheMachineRuns) {
    Background cm(Dir(), "run " QX_CM_FILE, Path("cm.out"));
    const long pid = Listed(Dir(), QX_CM_FILE);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGTERM), 0);
    EXPECT_EQ(cm.Wait(5), 0);
    EXPECT_NE(ReadFile("cm.out").find("asked to end by process " + std::to_string(getpid()) +
                                      " (SIGTERM): " QX_CM_FILE " ends"),
              std::string::npos)
        << ReadFile("cm.out");
    EXPECT_TRUE(Alive(server_));
}

DWORD ServiceState(SC_HANDLE service) {
    SERVICE_STATUS status{};
    return QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

// The machine's count of service handles, once the server has freed what an ended process held
// (it frees them as the connection ends, after the process is gone).
size_t ServiceHandlesSettleAt(size_t expected) {
    size_t count = qxhost::ServiceHandleCount();
    for (int i = 0; i < 3000 && count != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = qxhost::ServiceHandleCount();
    }
    return count;
}

// The wireless configuration service is the machine's: stopped by one program, started by
// another, reconfigured by a third, each sees what the others did. A process's handles are its
// own, and those of a process that ended or was killed are freed.
TEST_F(ServerTest, TheServicesAreTheMachinesAndADeadProcesssHandlesAreFreed) {
    std::string error;
    ASSERT_TRUE(qxhost::MachineOpen(Dir(), &error)) << error;
    SC_HANDLE manager = OpenSCManagerA(nullptr, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service = OpenServiceA(manager, "wzcsvc", SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(ServiceState(service), static_cast<DWORD>(SERVICE_RUNNING)); // started at boot
    EXPECT_EQ(qxhost::ServiceHandleCount(), 2u);

    Program stop(Dir(), {"service", "stop"});
    EXPECT_EQ(stop.ReadUntil("service "), "service 1\n");
    EXPECT_EQ(stop.Wait(), 0);
    EXPECT_EQ(ServiceState(service), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(qxhost::MachineService("WZCSVC").stops, 1);
    SERVICE_STATUS status{};
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    ASSERT_TRUE(StartServiceA(service, 0, nullptr));

    EXPECT_EQ(InChild([&] {
                  SC_HANDLE own = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
                  SC_HANDLE wzc = own ? OpenServiceA(own, "WZCSVC", SERVICE_ALL_ACCESS) : nullptr;
                  if (wzc == nullptr || ServiceState(wzc) != SERVICE_RUNNING)
                      return 1;
                  // The first process's handles are not this one's.
                  SERVICE_STATUS theirs{};
                  if (QueryServiceStatus(service, &theirs) ||
                      GetLastError() != ERROR_INVALID_HANDLE)
                      return 2;
                  if (OpenServiceA(manager, "WZCSVC", SERVICE_ALL_ACCESS) != nullptr ||
                      GetLastError() != ERROR_INVALID_HANDLE || CloseServiceHandle(service))
                      return 3;
                  if (!ChangeServiceConfigA(wzc, SERVICE_NO_CHANGE, SERVICE_DEMAND_START,
                                            SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr))
                      return 4;
                  return 0; // ends holding both handles
              }),
              0);
    EXPECT_EQ(ServiceHandlesSettleAt(2), 2u);
    const qxhost::ServiceInfo info = qxhost::MachineService("WZCSVC");
    EXPECT_EQ(info.currentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(info.startType, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_EQ(info.starts, 1);

    // A killed holder's handles go with it.
    Program holder(Dir(), {"service", "hold"});
    EXPECT_EQ(holder.ReadUntil("held "), "held 4\n");
    holder.Kill();
    EXPECT_EQ(ServiceHandlesSettleAt(2), 2u);

    // A request the manager cannot read is refused whole.
    std::string answer;
    uint32_t refused = 0;
    EXPECT_FALSE(
        qxserver::Call(qxserver::KIND_SC_CALL, qxserver::Writer().U64(1), &answer, &refused));
    EXPECT_EQ(refused, static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(CloseServiceHandle(service));
    EXPECT_FALSE(CloseServiceHandle(service));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(CloseServiceHandle(manager));
    EXPECT_EQ(qxhost::ServiceHandleCount(), 0u);
}

// The machine's IP configuration is one: an address the applet's way of renewing it renewed in
// one program is what another reads, in the IP Helper's list and where the registry keeps it.
TEST_F(ServerTest, AnAddressRenewedByOneProgramIsTheMachines) {
    std::string error;
    ASSERT_TRUE(qxhost::MachineOpen(Dir(), &error)) << error;
    ULONG size = 0;
    EXPECT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<DWORD>(ERROR_NO_DATA)); // none at first
    Program describe(Dir(), {"ip", "describe"});
    EXPECT_EQ(describe.ReadUntil("described"), "described\n");
    EXPECT_EQ(describe.Wait(), 0);
    Program renew(Dir(), {"ip", "renew"});
    EXPECT_EQ(renew.ReadUntil("renewed"), "renewed 192.168.1.33\n");
    EXPECT_EQ(renew.Wait(), 0);

    ASSERT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    std::vector<IP_ADAPTER_INFO> list(size / sizeof(IP_ADAPTER_INFO));
    ASSERT_EQ(GetAdaptersInfo(list.data(), &size), static_cast<DWORD>(NO_ERROR));
    EXPECT_STREQ(list[0].IpAddressList.IpAddress.String, "192.168.1.33");
    EXPECT_EQ(list[0].LeaseExpires - list[0].LeaseObtained, 86400);
    const std::vector<qxhost::IpAdapter> adapters = qxhost::IpConfigAdapters();
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].releases, 1);
    EXPECT_EQ(adapters[0].renewals, 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\"
                            "{7E1A0C55-3B2D-4F60-8A19-0D4C6B2E9F31}",
                            0, KEY_READ, &key),
              ERROR_SUCCESS);
    char address[32] = {};
    DWORD room = sizeof address;
    EXPECT_EQ(RegQueryValueExA(key, "DhcpIPAddress", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(address), &room),
              ERROR_SUCCESS);
    EXPECT_STREQ(address, "192.168.1.33");
    RegCloseKey(key);

    // What the server refuses: an adapter it does not have, a list it cannot read.
    IP_ADAPTER_INDEX_MAP unknown{};
    unknown.Index = 99;
    EXPECT_EQ(IpRenewAddress(&unknown), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    std::string answer;
    uint32_t refused = 0;
    EXPECT_FALSE(qxserver::Call(qxserver::KIND_IP_SET, qxserver::Writer().U32(0).U32(65), &answer,
                                &refused));
    EXPECT_EQ(refused, static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(qxhost::IpConfigAdapters().size(), 1u);
}

// A machine made with `create` in a folder of its own, for tests that start its server with a
// clock of their choice; whatever the test did, a server still running is killed and the folder
// goes.
class OneClockTest : public testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qxmachine-oneclock-XXXXXX";
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        std::string out;
        ASSERT_EQ(Tool(dir, "create", &out), 0) << out;
    }
    void TearDown() override {
        long pid = 0;
        std::ifstream(dir + "/machine.lock") >> pid;
        if (pid > 0 && Alive(pid))
            kill(pid, SIGKILL);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // The package installed, adapter 1 (02:7A:65:00:00:C1) plugged in an air of one base station
    // of the network "Lab", and the machine's server started on one clock.
    void StartWithTheCard() {
        std::string out;
        std::ofstream(dir + "/machine.ini", std::ios::app)
            << "[adapter]\nplugged = 0\nmac = 02:7A:65:00:00:C1\n"
               "[air]\nbss.1 = Lab, 02:00:00:00:10:01, 6, 100, 20\n";
        ASSERT_EQ(Tool(dir, "install", &out), 0) << out;
        ASSERT_EQ(Tool(dir, "plug", &out), 0) << out;
        ASSERT_EQ(Tool(dir, "start --deterministic", &out), 0) << out;
    }
    // What the lab program printed, run with `args` on the machine under the scheduler `sched`;
    // "exit status N" after it when it did not end with 0 ("wait status N" when it did not exit).
    std::string Lab(const std::string& sched, const std::string& args) {
        int status = 0;
        std::string said =
            Output("QX_MACHINE=" + dir + " QX_SCHED=" + sched + " " + QX_LAB_PROGRAM + " " + args,
                   &status);
        if (status == -1 || !WIFEXITED(status))
            said += "wait status " + std::to_string(status);
        else if (WEXITSTATUS(status) != 0)
            said += "exit status " + std::to_string(WEXITSTATUS(status));
        return said;
    }
    std::string dir;
};

// One clock: three processes of a machine whose server keeps its clock step in one order on one
// time line, the same in every run of a seed.
TEST_F(OneClockTest, ThreeProcessesRepeatExactlyUnderEachSeed) {
    std::string out;
    // The family's run from its start to its end, as printed by all three processes.
    auto run = [&](const std::string& seed) {
        std::string said;
        if (Tool(dir, "start --seeded " + seed, &said) != 0)
            return "start: " + said;
        std::string text = Lab("seeded:" + seed, "family");
        if (Tool(dir, "stop", &said) != 0)
            text += "stop: " + said;
        return text;
    };
    for (const char* seed : {"1", "2", "3"}) {
        SCOPED_TRACE(std::string("seed ") + seed);
        const std::string first = run(seed);
        EXPECT_EQ(run(seed), first);
        // On the one time line: the children's steps fall between the parent's.
        EXPECT_NE(first.find("  30.000 ms  child 1: step 1\n"), std::string::npos) << first;
        EXPECT_NE(first.find("  50.000 ms  parent: step 1\n"), std::string::npos) << first;
        EXPECT_NE(first.find(" 180.000 ms  child 2: step 3\n"), std::string::npos) << first;
        // A wait in the server moves the waiting process's clock with the machine's.
        EXPECT_NE(first.find(" 151.000 ms  child 1: let go\n"), std::string::npos) << first;
        EXPECT_NE(first.find("parent: both children ended\n"), std::string::npos) << first;
    }
}

// The driver on one clock: the utility and the library reach the card through a server that
// keeps the machine's clock, the adapter brought up in virtual time.
TEST_F(OneClockTest, TheUtilityReachesTheDriverOnTheMachinesClock) {
    ASSERT_NO_FATAL_FAILURE(StartWithTheCard());
    std::string out;
    EXPECT_EQ(Tool(dir, "run " QX_REGCFG_FILE " M", &out), 0) << out;
    EXPECT_NE(out.find("027A650000C1"), std::string::npos) << out;
    const std::string said = Lab("deterministic", "try");
    EXPECT_EQ(said.rfind("connect 0\nsignal ", 0), 0u) << said;
    EXPECT_EQ(said.find(" status "), std::string::npos) << said;
    EXPECT_EQ(Tool(dir, "stop", &out), 0) << out;
}

// The services and the IP configuration on one clock: each program, on the machine's clock in
// turn, finds what the one before it left in the server.
TEST_F(OneClockTest, ServicesAndAddressesAreTheMachinesOnItsClock) {
    std::string out;
    ASSERT_EQ(Tool(dir, "start --deterministic", &out), 0) << out;
    auto lab = [&](const std::string& args) { return Lab("deterministic", args); };
    EXPECT_EQ(lab("service query"), "service 4\n");
    EXPECT_EQ(lab("service stop"), "service 1\n");
    EXPECT_EQ(lab("service query"), "service 1\n");
    EXPECT_EQ(lab("service stop"), "service error 1062\nservice 1\nexit status 1"); // not active
    EXPECT_EQ(lab("service start"), "service 4\n");
    EXPECT_EQ(lab("ip show"), "no adapter\nexit status 1");
    EXPECT_EQ(lab("ip describe"), "described\n");
    EXPECT_EQ(lab("ip show"), "address 169.254.7.9 lease 0 s releases 0 renewals 0\n");
    EXPECT_EQ(lab("ip renew"), "renewed 192.168.1.33\n");
    EXPECT_EQ(lab("ip show"), "address 192.168.1.33 lease 86400 s releases 1 renewals 1\n");
    EXPECT_EQ(Tool(dir, "stop", &out), 0) << out;
}

// The plugged adapter is in the IP configuration the server keeps, as TCP/IP bound to it there;
// a program's renewal of its address is answered by the network its card joined in the
// server's air.
TEST_F(OneClockTest, ThePluggedCardsAddressIsTheMachinesAndComesFromItsNetwork) {
    ASSERT_NO_FATAL_FAILURE(StartWithTheCard());
    std::string out;
    auto lab = [&](const std::string& args) { return Lab("deterministic", args); };
    const std::string shown = "adapter 1's: \"" + std::string(QX_BRAND) +
                              " USB Wireless Adapter\" mac 02-7A-65-00-00-C1 index 2 type 6 "
                              "dhcp 1 address ";
    EXPECT_EQ(lab("ip show card"), shown + "0.0.0.0 gateway \n");
    EXPECT_EQ(lab("ip renew card"), "renewed 192.168.201.211\n");
    EXPECT_EQ(lab("ip show card"), shown + "192.168.201.211 gateway 192.168.201.1\n");
    EXPECT_EQ(Tool(dir, "stop", &out), 0) << out;
}

} // namespace
