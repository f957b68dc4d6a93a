// Processes as the system knows them (process.h).
#include "process.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace qxserver {

bool ReadProcess(uint32_t pid, char* state, uint32_t* parent) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    FILE* f = std::fopen(path, "r");
    if (!f)
        return false;
    char text[512] = {};
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    // The program name stands in parentheses and may itself hold spaces or ')', so the scan starts
    // after the last ')': "42 (a) b) S 7" yields state 'S' and parent 7.
    const char* paren = std::strrchr(text, ')');
    unsigned up = 0;
    if (n == 0 || !paren || std::sscanf(paren + 1, " %c %u", state, &up) != 2)
        return false;
    *parent = up;
    return true;
}

bool ProcessEnded(uint32_t pid) {
    char state = 0;
    uint32_t parent = 0;
    // A zombie still has its stat file, so a successful read alone does not mean the process is
    // running.
    return !ReadProcess(pid, &state, &parent) || state == 'Z';
}

// pidfd_open gives -1 when the process is already gone or the kernel has no such call; WaitForEnd
// then goes by the pid's stat file.
ProcessWatch::ProcessWatch(uint32_t pid)
    : pid_(pid), fd_(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0))) {}

ProcessWatch::~ProcessWatch() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool ProcessWatch::WaitForEnd(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int slice = 50;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            // Clamped at 0 because a negative timeout would make poll wait forever. With 120 ms to
            // wait, the slices are about 50, 50 and 20.
            slice = static_cast<int>(std::max<long long>(0, std::min<long long>(left, slice)));
        }
        if (fd_ >= 0) {
            pollfd p{fd_, POLLIN, 0};
            // A process descriptor turns readable when its process ends, so an unlimited wait can
            // block here without slices.
            const int ready = ::poll(&p, 1, timeoutMs < 0 ? -1 : slice);
            if (ready > 0)
                return true;
            if (ready < 0 && errno != EINTR)
                return ProcessEnded(pid_);
        } else {
            if (ProcessEnded(pid_))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        }
        // Checked after the look at the process, so a timeout of 0 still looks once.
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

} // namespace qxserver
