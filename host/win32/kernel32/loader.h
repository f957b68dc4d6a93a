// What the rest of the host needs to know about loaded modules (resources, version blocks).
#pragma once
#include <windows.h>

#include <string>

namespace qxhost {

// The file on the host behind a module handle (NULL: the program). False for a handle that is
// not a loaded module, and for the system libraries the host serves itself.
bool ModuleHostPath(HMODULE module, std::string* hostPath);

// The loaded module (or the program) whose image holds `address`; NULL when none does.
HMODULE ModuleOfAddress(const void* address);

} // namespace qxhost
