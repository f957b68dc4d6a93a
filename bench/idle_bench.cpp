// What a program costs while nothing happens: the Client Manager as a person runs it
// (`qxmachine run cmzeb.exe`: no end set, no server), its adapter plugged in and joined to a
// steady base station, nothing on its screen changing. Such a program sleeps until its next
// timer (the status refresh, once a second); this measures the CPU time the run's processes
// (qxmachine and the program) take meanwhile.
//
//   BM_IdleClientManager/S  S seconds of real time, measured from a second after the run said
//                           how to end it; cpu_percent is the CPU time taken in them as a
//                           percentage of one core.
#include <benchmark/benchmark.h>

#include "qxmachine_process.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

bool Tool(const std::string& dir, std::vector<std::string> args) {
    return qxbench::Qxmachine(dir, std::move(args)) == 0;
}

// The CPU time (user and system, in clock ticks) a process has taken, and its parent.
bool ProcessTimes(pid_t pid, pid_t* parent, unsigned long long* ticks) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return false;
    // The name in parentheses may hold spaces; the fields after it are plain.
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 4)
            *parent = static_cast<pid_t>(std::stol(field));
        else if (i == 14)
            utime = std::stoull(field);
        else if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    *ticks = utime + stime;
    return true;
}

// `root` and every process below it, each with the CPU time it has taken (clock ticks).
std::vector<std::pair<pid_t, unsigned long long>> Tree(pid_t root) {
    struct Process {
        pid_t pid, parent;
        unsigned long long ticks;
    };
    std::vector<Process> all;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        Process p{static_cast<pid_t>(std::stol(name)), 0, 0};
        if (ProcessTimes(p.pid, &p.parent, &p.ticks))
            all.push_back(p);
    }
    std::set<pid_t> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const Process& p : all)
            if (tree.contains(p.parent) && tree.insert(p.pid).second)
                grew = true;
    }
    std::vector<std::pair<pid_t, unsigned long long>> found;
    for (const Process& p : all)
        if (tree.contains(p.pid))
            found.emplace_back(p.pid, p.ticks);
    return found;
}

unsigned long long TreeTicks(pid_t root) {
    unsigned long long sum = 0;
    for (const auto& [pid, ticks] : Tree(root))
        sum += ticks;
    return sum;
}

// Whether a process has ended (gone, or a zombie nobody has reaped yet).
bool Ended(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return true;
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

// Ends `root` and what runs below it, and waits until they have ended: the machine's folder is
// removed next, and the program holds its lock.
void EndTree(pid_t root) {
    const auto tree = Tree(root);
    for (const auto& [pid, ticks] : tree)
        kill(pid, SIGKILL);
    waitpid(root, nullptr, 0);
    for (const auto& [pid, ticks] : tree)
        for (int i = 0; i < 500 && !Ended(pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Reads `fd` until `text` came or `wait` passed.
bool ReadUntil(int fd, const std::string& text, std::chrono::seconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    std::string got;
    char buf[4096];
    while (got.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        got.append(buf, static_cast<size_t>(n));
    }
    return true;
}

void BM_IdleClientManager(benchmark::State& state) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qxmachine-idle-bench-XXXXXX";
    if (!mkdtemp(dir.data())) {
        state.SkipWithError("no machine folder");
        return;
    }
    std::ofstream(dir + "/machine.ini") << "[adapter]\nplugged = 0\nmac = 02:7A:65:00:00:B1\n"
                                           "[air]\nbss.1 = Lab, 02:00:00:00:10:01, 6, 100, 20\n";
    const double seconds = static_cast<double>(state.range(0));
    double percent = 0;
    if (!Tool(dir, {"install"}) || !Tool(dir, {"plug"})) {
        state.SkipWithError("install or plug failed");
    } else {
        for (auto _ : state) {
            int err[2];
            if (pipe(err) != 0) {
                state.SkipWithError("no pipe");
                break;
            }
            const pid_t run = qxbench::StartQxmachine(dir, {"run", "cmzeb.exe"}, err[1]);
            close(err[1]);
            const bool idle =
                run > 0 && ReadUntil(err[0], "runs until it ends", std::chrono::seconds(60));
            if (idle) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                const unsigned long long before = TreeTicks(run);
                std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
                const unsigned long long after = TreeTicks(run);
                percent = 100.0 * static_cast<double>(after - before) /
                          static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
            }
            if (run > 0)
                EndTree(run);
            close(err[0]);
            if (!idle) {
                state.SkipWithError("the Client Manager did not come up");
                break;
            }
        }
    }
    state.counters["cpu_percent"] = benchmark::Counter(percent);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_IdleClientManager)
    ->Arg(1)
    ->Arg(10)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
