// Processes of the machine as the system knows them: the server admits only a caller's own
// children, and a process that is not the server's parent (`qxmachine stop`, a program of the
// session) waits for the server's process to end.
#pragma once
#include <cstdint>

namespace qxserver {

// What the system knows of process `pid`: its state letter ('Z': ended, not yet reaped) and its
// parent; false when it cannot be read (no such process).
bool ReadProcess(uint32_t pid, char* state, uint32_t* parent);
// Whether process `pid` has ended: gone, or a zombie nobody has reaped yet.
bool ProcessEnded(uint32_t pid);

// A process that is not this one's child, watched until it ends. It is pinned as the watch is
// made (a process descriptor, where the system gives one), so that a pid used again after it is
// not taken for it; else its pid is looked at.
class ProcessWatch {
public:
    explicit ProcessWatch(uint32_t pid);
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;
    // True once the process has ended, waiting for it (real time) at most `timeoutMs` (-1: as
    // long as it takes); at once when it has ended already.
    bool WaitForEnd(int timeoutMs);

private:
    uint32_t pid_;
    int fd_ = -1;
};

} // namespace qxserver
