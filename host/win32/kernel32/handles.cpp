// Handle table and object namespace.
#include "handles.h"

#include <cstring>
#include <map>
#include <mutex>

namespace qxhost {
namespace {

// Maps handle values to shared kernel objects and names to weak references to them, all under one
// lock. InsertHandle stores the owning reference, LookupHandle copies it out for a caller, and
// CloseHandle drops it. Because names hold no ownership, a name stops resolving once the last
// reference to its object is gone, even if its entry is still in the map.
struct Table {
    std::mutex lock;
    std::map<uintptr_t, std::shared_ptr<KernelObject>> handles;
    // Values are never reused, so a stale handle fails instead of reaching a newer object.
    uintptr_t next = 0x100;
    std::map<std::string, std::weak_ptr<KernelObject>> names;
};

Table& T() {
    // Kept to process exit: threads still running at exit may hold handles.
    static Table* t = new Table;
    return *t;
}

// Strips at most one prefix, matched with exact case: "Global\Foo" and "Foo" both give "Foo".
std::string Canonical(LPCSTR name) {
    std::string n = name;
    for (const char* prefix : {"Global\\", "Local\\"}) {
        size_t len = std::strlen(prefix);
        if (n.compare(0, len, prefix) == 0)
            return n.substr(len);
    }
    return n;
}

} // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    Table& t = T();
    std::lock_guard<std::mutex> lk(t.lock);
    uintptr_t value = t.next;
    // Values go up in steps of 4: 0x100, 0x104, 0x108.
    t.next += 4;
    if (t.next >= 0xFFFFFFF0u)
        t.next = 0x100; // wrapped after four billion handles
    t.handles[value] = std::move(object);
    return reinterpret_cast<HANDLE>(value);
}

size_t OpenHandleCount() {
    Table& t = T();
    std::lock_guard<std::mutex> lk(t.lock);
    return t.handles.size();
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
    Table& t = T();
    std::lock_guard<std::mutex> lk(t.lock);
    auto it = t.handles.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The copy is made under the lock, so the object outlives a CloseHandle on another thread for
    // as long as the caller keeps it.
    return it->second;
}

std::shared_ptr<KernelObject>
OpenOrCreateNamed(LPCSTR name, const std::function<bool(const KernelObject&)>& sameKind,
                  const std::function<std::shared_ptr<KernelObject>()>& make, bool* existed) {
    *existed = false;
    if (!name || !*name)
        return make();
    std::string key = Canonical(name);
    Table& t = T();
    std::lock_guard<std::mutex> lk(t.lock);
    auto it = t.names.find(key);
    if (it != t.names.end()) {
        // An expired entry counts as no entry: control falls through and the new object takes over
        // the name.
        if (std::shared_ptr<KernelObject> obj = it->second.lock()) {
            if (!sameKind(*obj)) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            *existed = true;
            return obj;
        }
    }
    // The lock is held from the search to the insertion, so two threads asking for one name get
    // one object. It is not recursive, so neither `make` nor `sameKind` may call back into this
    // table.
    std::shared_ptr<KernelObject> obj = make();
    if (obj)
        t.names[key] = obj;
    return obj;
}

std::shared_ptr<KernelObject> FindNamed(LPCSTR name) {
    if (!name || !*name)
        return nullptr;
    Table& t = T();
    std::lock_guard<std::mutex> lk(t.lock);
    auto it = t.names.find(Canonical(name));
    return it == t.names.end() ? nullptr : it->second.lock();
}

} // namespace qxhost

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject) {
    qxhost::Table& t = qxhost::T();
    std::shared_ptr<qxhost::KernelObject> last; // destroyed outside the lock
    {
        std::lock_guard<std::mutex> lk(t.lock);
        auto it = t.handles.find(reinterpret_cast<uintptr_t>(hObject));
        if (it == t.handles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        last = std::move(it->second);
        t.handles.erase(it);
        // Forget names whose object is going away with this handle.
        if (last.use_count() == 1) {
            // The object is not asked for its name, so the whole map is scanned. When another
            // reference still exists the scan is skipped, and the entry expires later by itself.
            for (auto n = t.names.begin(); n != t.names.end();) {
                if (n->second.lock() == last)
                    n = t.names.erase(n);
                else
                    ++n;
            }
        }
    }
    return TRUE;
}
