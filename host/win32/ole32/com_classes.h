// The in-process classes of the system's modules, by class id: each module that serves one
// registers its creator once when the host is loaded (shell32: the shell link).
#pragma once
#include <objbase.h>

namespace qxhost {

// Creates a new object of the class and answers its interface `riid` (one reference).
using ComClassCreator = HRESULT (*)(REFIID riid, void** ppv);

// True when registered; a second registration of one class id keeps the first.
bool RegisterComClass(REFCLSID clsid, ComClassCreator create);

} // namespace qxhost
