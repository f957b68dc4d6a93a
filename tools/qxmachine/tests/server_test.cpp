// The machine server: `qxmachine start`, `ps` and `stop` as a person runs them, and programs
// (this test's process, its forked children) reaching the running machine through it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include "machine/machine.h"
#include "machine_test.h"
#include "server/client.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

int Tool(const std::string& dir, const std::string& args, std::string* output) {
    std::string command = std::string(QX_MACHINE_TOOL) + " --machine " + dir + " " + args;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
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
    EXPECT_EQ(Tool(Dir(), "start", &out), 0) << out;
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
    // Plugging changes the devices the server owns.
    EXPECT_EQ(Tool(Dir(), "plug", &out), 1);
    EXPECT_NE(out.find("is running (its server is process"), std::string::npos) << out;

    qxhost::MachineClose();
    ASSERT_EQ(Tool(Dir(), "stop", &out), 0) << out;
    EXPECT_NE(out.find("stopped"), std::string::npos) << out;
    EXPECT_FALSE(Alive(server_));
    ASSERT_EQ(Tool(Dir(), "ps", &out), 0) << out;
    EXPECT_NE(out.find("is not running"), std::string::npos) << out;
    // Without a server the process owns its machine again, as before.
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

} // namespace
