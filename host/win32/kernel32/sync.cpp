// Events, mutexes, waitable timers, waits, Sleep and critical sections on the machine's
// scheduler.
#include <windows.h>

#include <mutex>
#include <vector>

#include "handles.h"
#include "remote.h"
#include "server/client.h"
#include "sched/sched.h"

using namespace qxhost;

namespace qxhost {

class EventObject final : public KernelObject {
public:
    EventObject(bool manual, bool initial) : event(manual, initial) {}
    qxsched::Waitable* WaitTarget() override { return &event; }
    qxsched::Event event;
};

class MutexObject final : public KernelObject {
public:
    qxsched::Waitable* WaitTarget() override { return &mutex; }
    qxsched::Mutex mutex;
};

class TimerObject final : public KernelObject {
public:
    explicit TimerObject(bool manual) : timer(manual) {}
    qxsched::Waitable* WaitTarget() override { return &timer; }
    qxsched::Timer timer;
};

} // namespace qxhost

namespace {

constexpr uint64_t NS_PER_MS = 1000000;
// FILETIME counts 100 ns from 1601-01-01; this is 1970-01-01 on that scale.
constexpr int64_t FILETIME_UNIX_EPOCH = 116444736000000000LL;

uint64_t TimeoutNs(DWORD ms) {
    return ms == INFINITE ? qxsched::INFINITE_NS : uint64_t(ms) * NS_PER_MS;
}

std::string ObjectName(LPCSTR name) {
    return name ? name : "";
}

// A named object of a served machine is the server's: shared with the machine's other processes.
bool ServedName(LPCSTR name) {
    return name && *name && qxserver::IsClient();
}

template <class T, class Make>
HANDLE CreateNamed(LPCSTR name, Make make, std::shared_ptr<T>* created = nullptr) {
    bool existed = false;
    std::shared_ptr<KernelObject> obj = OpenOrCreateNamed(
        name, [](const KernelObject& o) { return dynamic_cast<const T*>(&o) != nullptr; },
        [&] { return std::shared_ptr<KernelObject>(make()); }, &existed);
    if (!obj)
        return nullptr;
    if (created && !existed)
        *created = std::static_pointer_cast<T>(obj);
    HANDLE h = InsertHandle(std::move(obj));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

} // namespace

extern "C" HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                                      BOOL bInitialState, LPCSTR lpName) {
    if (ServedName(lpName))
        return remote::CreateEvent(bManualReset, bInitialState, lpName);
    return CreateNamed<EventObject>(lpName, [&] {
        auto e = std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE);
        e->event.SetName(ObjectName(lpName));
        return e;
    });
}

namespace {

// SetEvent, ResetEvent and PulseEvent differ only in what they do to the event.
BOOL WithEvent(HANDLE h, void (qxsched::Event::*action)(), uint32_t served) {
    if (auto s = remote::ServerObjectOf(h); s && s->Kind() == remote::ServerObject::Type::Event)
        return remote::EventAction(*s, served);
    auto e = LookupHandleAs<EventObject>(h);
    if (!e)
        return FALSE;
    (e->event.*action)();
    return TRUE;
}

} // namespace

extern "C" BOOL WINAPI SetEvent(HANDLE hEvent) {
    return WithEvent(hEvent, &qxsched::Event::Set, 0);
}
extern "C" BOOL WINAPI ResetEvent(HANDLE hEvent) {
    return WithEvent(hEvent, &qxsched::Event::Reset, 1);
}
extern "C" BOOL WINAPI PulseEvent(HANDLE hEvent) {
    return WithEvent(hEvent, &qxsched::Event::Pulse, 2);
}

extern "C" HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                                      LPCSTR lpName) {
    if (ServedName(lpName))
        return remote::CreateMutex(bInitialOwner, lpName);
    std::shared_ptr<MutexObject> created;
    HANDLE h = CreateNamed<MutexObject>(
        lpName,
        [&] {
            auto m = std::make_shared<MutexObject>();
            m->mutex.SetName(ObjectName(lpName));
            return m;
        },
        &created);
    // Ownership comes only with a mutex this call created.
    if (h && created && bInitialOwner) {
        DWORD error = GetLastError();
        created->mutex.Lock();
        SetLastError(error);
    }
    return h;
}

extern "C" BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
    if (auto s = remote::ServerObjectOf(hMutex);
        s && s->Kind() == remote::ServerObject::Type::Mutex)
        return remote::ReleaseMutex(*s);
    auto m = LookupHandleAs<MutexObject>(hMutex);
    if (!m)
        return FALSE;
    if (!m->mutex.Unlock()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

extern "C" HANDLE WINAPI CreateWaitableTimerA(LPSECURITY_ATTRIBUTES lpTimerAttributes,
                                              BOOL bManualReset, LPCSTR lpTimerName) {
    return CreateNamed<TimerObject>(lpTimerName, [&] {
        auto t = std::make_shared<TimerObject>(bManualReset != FALSE);
        t->timer.SetName(ObjectName(lpTimerName));
        return t;
    });
}

extern "C" BOOL WINAPI SetWaitableTimer(HANDLE hTimer, const LARGE_INTEGER* lpDueTime, LONG lPeriod,
                                        PTIMERAPCROUTINE pfnCompletionRoutine,
                                        LPVOID lpArgToCompletionRoutine, BOOL fResume) {
    auto t = LookupHandleAs<TimerObject>(hTimer);
    if (!t)
        return FALSE;
    if (!lpDueTime || lPeriod < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Completion routines need alertable waits, which nothing here uses.
    if (pfnCompletionRoutine) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    const uint64_t now = qxsched::NowNs();
    const int64_t due = lpDueTime->QuadPart;
    uint64_t dueNs;
    if (due < 0) {
        // Relative, in 100 ns units.
        uint64_t rel = uint64_t(-(due + 1)) + 1;
        dueNs = rel > (UINT64_MAX - now) / 100 ? qxsched::INFINITE_NS - 1 : now + rel * 100;
    } else {
        // Absolute system time (UTC) as a FILETIME.
        // Any 64-bit FILETIME fits in 128-bit nanoseconds.
        __int128 fromNow = __int128(due - FILETIME_UNIX_EPOCH) * 100 - qxsched::WallTimeNs();
        if (fromNow <= 0)
            dueNs = now;
        else if (fromNow >= __int128(qxsched::INFINITE_NS - 1 - now))
            dueNs = qxsched::INFINITE_NS - 1; // beyond any run of the machine
        else
            dueNs = now + uint64_t(fromNow);
    }
    t->timer.Set(dueNs, uint64_t(lPeriod) * NS_PER_MS);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

extern "C" BOOL WINAPI CancelWaitableTimer(HANDLE hTimer) {
    auto t = LookupHandleAs<TimerObject>(hTimer);
    if (!t)
        return FALSE;
    t->timer.Cancel();
    return TRUE;
}

extern "C" DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                               DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // A wait for one of the server's objects is the server's.
    if (nCount == 1)
        if (auto s = remote::ServerObjectOf(lpHandles[0]))
            return remote::Wait(*s, dwMilliseconds);
    // The references keep every object alive for the wait, whatever CloseHandle does.
    std::vector<std::shared_ptr<KernelObject>> objects;
    std::vector<qxsched::Waitable*> targets;
    for (DWORD i = 0; i < nCount; ++i) {
        std::shared_ptr<KernelObject> obj = LookupHandle(lpHandles[i]);
        qxsched::Waitable* w = obj ? obj->WaitTarget() : nullptr;
        if (!w) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        for (qxsched::Waitable* seen : targets) {
            // Waiting for all of a list that names one object twice is refused.
            if (seen == w && bWaitAll) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return WAIT_FAILED;
            }
        }
        objects.push_back(std::move(obj));
        targets.push_back(w);
    }
    const uint64_t timeout = TimeoutNs(dwMilliseconds);
    int r = bWaitAll ? qxsched::WaitAll(targets, timeout) : qxsched::WaitAny(targets, timeout);
    if (r == qxsched::TIMED_OUT)
        return WAIT_TIMEOUT;
    if (r & qxsched::ABANDONED)
        return WAIT_ABANDONED_0 + DWORD(r & ~qxsched::ABANDONED);
    return WAIT_OBJECT_0 + DWORD(r);
}

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

extern "C" void WINAPI Sleep(DWORD dwMilliseconds) {
    qxsched::SleepNs(TimeoutNs(dwMilliseconds));
}

// A critical section keeps a scheduler mutex; the structure carries its address in DebugInfo
// and mirrors the owner and recursion count for anyone looking at it in a debugger.
namespace {

std::mutex g_lazyInit;

qxsched::Mutex* SectionMutex(LPCRITICAL_SECTION cs) {
    std::lock_guard<std::mutex> lk(g_lazyInit);
    // A zeroed, never-initialised section (a static) is set up on first use.
    if (!cs->DebugInfo)
        cs->DebugInfo = new qxsched::Mutex("critical section");
    return static_cast<qxsched::Mutex*>(cs->DebugInfo);
}

} // namespace

extern "C" void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    *lpCriticalSection = CRITICAL_SECTION{};
    lpCriticalSection->LockCount = -1;
    lpCriticalSection->DebugInfo = new qxsched::Mutex("critical section");
}

extern "C" void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    SectionMutex(lpCriticalSection)->Lock();
    lpCriticalSection->OwningThread = reinterpret_cast<HANDLE>(uintptr_t(GetCurrentThreadId()));
    ++lpCriticalSection->RecursionCount;
}

extern "C" void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    qxsched::Mutex* m = SectionMutex(lpCriticalSection);
    if (!m->OwnedByCurrentThread())
        return; // leaving a section one does not own: ignored
    if (--lpCriticalSection->RecursionCount == 0)
        lpCriticalSection->OwningThread = nullptr;
    m->Unlock();
}

extern "C" void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    delete static_cast<qxsched::Mutex*>(lpCriticalSection->DebugInfo);
    lpCriticalSection->DebugInfo = nullptr;
}
