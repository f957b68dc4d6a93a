// Creating a window object by its class name: a class registers a factory with
// QX_DECLARE_DYNCREATE in its body and QX_IMPLEMENT_DYNCREATE beside its definition, and
// QxCreateObject("CPgDiag") then makes a new object of it (NULL for a name not registered).
#pragma once
#include "qxui/wnd.h"

namespace qxui {

struct RuntimeClass {
    const char* pszClassName;
    CWnd* (*pfnCreateObject)();
    const RuntimeClass* pNext;
};

// Enters a class in the module's list when the module starts.
class RuntimeClassRegistration {
public:
    RuntimeClassRegistration(RuntimeClass& runtimeClass);
};

} // namespace qxui

// A new object of the registered class of that name (case-sensitive), or NULL.
CWnd* QxCreateObject(LPCSTR lpszClassName);

#define QX_DECLARE_DYNCREATE(theClass)                                                             \
public:                                                                                            \
    static CWnd* CreateObject();

#define QX_IMPLEMENT_DYNCREATE(theClass)                                                           \
    CWnd* theClass::CreateObject() {                                                               \
        return new theClass;                                                                       \
    }                                                                                              \
    static ::qxui::RuntimeClass s_runtimeClass##theClass = {#theClass, &theClass::CreateObject,    \
                                                            nullptr};                              \
    static ::qxui::RuntimeClassRegistration s_registration##theClass(s_runtimeClass##theClass);
