// What the tests of several programs on one running machine share: the tool run as a person
// runs it, a machine whose server each test starts and always stops (killing it when it does
// not stop), and programs of the machine started as processes of their own on real time, their
// output read while they run and each killed when the test is done with it.
#pragma once
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "machine/machine.h"
#include "machine_test.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace qxdesk {

// The tool's exit status and everything it printed.
inline int Tool(const std::string& dir, const std::string& args, std::string* output) {
    // Bounded: a tool that hangs fails its test instead of holding it to the test's limit.
    std::string command =
        "timeout -k 5 60 " + std::string(QX_MACHINE_TOOL) + " --machine " + dir + " " + args;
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

inline bool Alive(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// A program started with `argv` (argv[0] the file), QX_MACHINE naming the machine, on real time.
class Program {
public:
    Program(const std::string& dir, const std::vector<std::string>& args,
            const std::vector<std::pair<std::string, std::string>>& env = {}) {
        int out[2];
        if (args.empty() || pipe(out) != 0)
            return;
        std::fflush(stdout);
        pid_ = fork();
        if (pid_ == 0) {
            // A group of its own, so that what it starts (`qxmachine run` starts the program)
            // goes with it; and it goes when this test process dies, however it ends.
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            setenv("QX_MACHINE", dir.c_str(), 1);
            setenv("QX_SCHED", "live", 1);
            setenv("QX_MACHINE_TOOL", QX_MACHINE_TOOL, 1); // what it starts, the tool starts
            for (const auto& [k, v] : env)
                setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
        setpgid(pid_, pid_);
    }
    ~Program() {
        Kill();
        if (out_ >= 0)
            close(out_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // What it printed until a line starts with `prefix` (at most `seconds` of real time).
    std::string ReadUntil(const std::string& prefix, int seconds = 30) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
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
                char chunk[512];
                ssize_t n = read(out_, chunk, sizeof chunk);
                if (n <= 0)
                    break;
                text_.append(chunk, static_cast<size_t>(n));
            }
        }
        return text_;
    }
    // Its exit status, waiting at most `seconds` (-1 when it did not exit by itself then).
    int Wait(int seconds = 30) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t got = waitpid(pid_, &status, WNOHANG);
            if (got == pid_) {
                kill(-pid_, SIGKILL); // anything of its group left behind
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(20 * 1000);
        }
        return -1;
    }
    bool Running() const { return pid_ > 0 && Alive(pid_); }
    long Pid() const { return pid_; }
    void Kill() {
        if (pid_ <= 0)
            return;
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string text_;
};

// Each test's machine runs under its own server, started in SetUp (after `Prepare`, which may
// install and plug); whatever the test did, the server is stopped, or killed, before the folder
// goes.
class ServedMachineTest : public qxtest::MachineTest {
protected:
    virtual void Prepare() {}

    void SetUp() override {
        MachineTest::SetUp();
        qxhost::MachineClose();
        Prepare();
        std::string out;
        ASSERT_EQ(Tool(Dir(), "start", &out), 0) << out;
        std::ifstream in(Path("machine.lock"));
        in >> server_;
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

    long server_ = 0;
};

} // namespace qxdesk
