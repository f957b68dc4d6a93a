// The module's list of classes that can be created by name.
#include "qxui/runtime.h"

#include <cstring>

namespace {

// Filled by static constructors before the program runs, read afterwards: no lock needed.
const qxui::RuntimeClass* g_pFirstClass = nullptr;

} // namespace

qxui::RuntimeClassRegistration::RuntimeClassRegistration(RuntimeClass& runtimeClass) {
    runtimeClass.pNext = g_pFirstClass;
    g_pFirstClass = &runtimeClass;
}

CWnd* QxCreateObject(LPCSTR lpszClassName) {
    if (lpszClassName == nullptr)
        return nullptr;
    for (const qxui::RuntimeClass* p = g_pFirstClass; p != nullptr; p = p->pNext)
        if (std::strcmp(p->pszClassName, lpszClassName) == 0)
            return p->pfnCreateObject();
    return nullptr;
}
