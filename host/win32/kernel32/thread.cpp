// CreateThread and friends: each Windows thread is a scheduler thread with an exit code.
#include <windows.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "handles.h"
#include "sched/sched.h"

namespace qxhost {
namespace {

class ThreadObject final : public KernelObject {
public:
    qxsched::Waitable* WaitTarget() override { return thread.get(); }
    qxsched::ThreadHandle thread;
    std::atomic<DWORD> exitCode{STILL_ACTIVE};
    // CREATE_SUSPENDED: the start routine waits for this until the count reaches zero.
    qxsched::Event resumed{true, false, "resume"};
    std::atomic<DWORD> suspendCount{0};
};

// Thrown by ExitThread and caught only by the thread's own entry below: it unwinds the
// thread's frames (running their destructors) and never leaves this library's thread entry.
struct ThreadExit {
    DWORD code;
};

thread_local bool t_createdThread = false;

} // namespace
} // namespace qxhost

using namespace qxhost;

extern "C" HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                      LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                                      DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (!lpStartAddress) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto obj = std::make_shared<ThreadObject>();
    if (dwCreationFlags & CREATE_SUSPENDED)
        obj->suspendCount = 1;
    else
        obj->resumed.Set();
    // The object owns the scheduler's thread handle; the running thread owns a reference to
    // the object until it ends, so closing the handle early is fine.
    obj->thread = qxsched::StartThread(
        [obj, lpStartAddress, lpParameter] {
            qxsched::Wait(obj->resumed, qxsched::INFINITE_NS);
            t_createdThread = true;
            DWORD code;
            try {
                code = lpStartAddress(lpParameter);
            } catch (const ThreadExit& e) {
                code = e.code;
            }
            obj->exitCode = code;
        },
        "thread");
    if (lpThreadId)
        *lpThreadId = obj->thread->Id();
    return InsertHandle(obj);
}

extern "C" DWORD WINAPI ResumeThread(HANDLE hThread) {
    auto t = LookupHandleAs<ThreadObject>(hThread);
    if (!t)
        return DWORD(-1);
    DWORD previous = t->suspendCount.load();
    if (previous > 0 && --t->suspendCount == 0)
        t->resumed.Set();
    return previous;
}

extern "C" void WINAPI ExitThread(DWORD dwExitCode) {
    if (t_createdThread)
        throw ThreadExit{dwExitCode};
    // Main (or a thread we did not create): as the process's last thread, this ends it.
    std::exit(int(dwExitCode));
}

extern "C" BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    auto t = LookupHandleAs<ThreadObject>(hThread);
    if (!t)
        return FALSE;
    if (!lpExitCode) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    *lpExitCode = t->exitCode.load();
    return TRUE;
}

extern "C" DWORD WINAPI GetCurrentThreadId(void) {
    return qxsched::CurrentThreadId();
}

extern "C" DWORD WINAPI GetCurrentProcessId(void) {
    return DWORD(getpid());
}
