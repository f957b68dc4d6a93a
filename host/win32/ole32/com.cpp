// ole32: CoInitialize counted per thread, and CoCreateInstance over the classes the system's
// modules registered (com_classes.h). Only in-process servers exist here.
#include "com_classes.h"

#include <mutex>
#include <vector>

extern "C" const IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
extern "C" const IID IID_IPersist = {
    0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
extern "C" const IID IID_IPersistFile = {
    0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

struct ComClass {
    CLSID clsid;
    qxhost::ComClassCreator create;
};

// The lock and the list are function-local statics, built on first use. A module that registers
// from a static initialiser in another source file therefore finds them ready.
std::mutex& ClassesLock() {
    static std::mutex m;
    return m;
}

std::vector<ComClass>& Classes() {
    static std::vector<ComClass> classes;
    return classes;
}

// COM's initialisation count of the calling thread.
thread_local int InitCount = 0;

} // namespace

namespace qxhost {

bool RegisterComClass(REFCLSID clsid, ComClassCreator create) {
    // The search and the insertion share one lock, so two threads cannot both add the same class
    // id.
    std::lock_guard<std::mutex> lock(ClassesLock());
    for (const ComClass& c : Classes())
        if (IsEqualCLSID(c.clsid, clsid))
            return false;
    Classes().push_back({clsid, create});
    return true;
}

} // namespace qxhost

extern "C" HRESULT WINAPI CoInitializeEx(LPVOID, DWORD) {
    // S_FALSE is also a success: the call is counted and needs its own CoUninitialize.
    return InitCount++ == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT WINAPI CoInitialize(LPVOID pvReserved) {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

extern "C" void WINAPI CoUninitialize() {
    // Surplus calls are ignored, so the count never drops below zero.
    if (InitCount > 0)
        --InitCount;
}

extern "C" HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                           REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (InitCount == 0)
        return CO_E_NOTINITIALIZED;
    if (pUnkOuter != nullptr)
        return CLASS_E_NOAGGREGATION;
    // This is a bit test: a combined context passes if it includes the in-process bit, while a
    // local server alone is refused.
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0)
        return REGDB_E_CLASSNOTREG;
    // The creator is only looked up under the lock and runs after its release, so it may itself
    // register or create classes without deadlocking.
    qxhost::ComClassCreator create = nullptr;
    {
        std::lock_guard<std::mutex> lock(ClassesLock());
        for (const ComClass& c : Classes())
            if (IsEqualCLSID(c.clsid, rclsid))
                create = c.create;
    }
    return create != nullptr ? create(riid, ppv) : REGDB_E_CLASSNOTREG;
}
