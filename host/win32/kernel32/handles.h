// The process's handle table. Every kernel object a HANDLE names (events, mutexes, timers,
// threads, and what other host parts add: files, devices) derives from KernelObject and is
// shared: a handle holds one reference, and a call working on the object holds another for its
// duration, so CloseHandle during a wait or an I/O call is safe.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

namespace qxsched {
class Waitable;
}

namespace qxhost {

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // What WaitForSingleObject and WaitForMultipleObjects wait on; null when the object cannot
    // be waited for (the wait then fails with ERROR_INVALID_HANDLE).
    virtual qxsched::Waitable* WaitTarget() { return nullptr; }
};

// A new handle for `object` (never null, never INVALID_HANDLE_VALUE; values fit in 32 bits).
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// Number of open handles of the process: a test sees a call leave none behind.
size_t OpenHandleCount();

// The object behind `h`, or null with ERROR_INVALID_HANDLE set.
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);

// The object behind `h` when it is a T, else null with ERROR_INVALID_HANDLE set.
template <class T> std::shared_ptr<T> LookupHandleAs(HANDLE h) {
    std::shared_ptr<T> p = std::dynamic_pointer_cast<T>(LookupHandle(h));
    if (!p)
        SetLastError(ERROR_INVALID_HANDLE);
    return p;
}

// Named objects share one namespace across kinds, as on Windows; a name lives while any
// handle to its object is open. "Global\" and "Local\" prefixes name the same namespace.
// OpenOrCreateNamed returns the existing object of that name (*existed = true), or a new one
// from `make` recorded under the name. An existing object of another kind (checked by
// `sameKind`) gives null with ERROR_INVALID_HANDLE set. A null or empty name just calls `make`.
std::shared_ptr<KernelObject>
OpenOrCreateNamed(LPCSTR name, const std::function<bool(const KernelObject&)>& sameKind,
                  const std::function<std::shared_ptr<KernelObject>()>& make, bool* existed);

// The object of that name, if one is open.
std::shared_ptr<KernelObject> FindNamed(LPCSTR name);

} // namespace qxhost
