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

// For tests of code that binds a system library at run time: from now on the system library
// `library` (a file name such as "iphlpapi.dll") is missing from the machine when `function` is
// empty, or lacks that one export. LoadLibrary then fails with ERROR_MOD_NOT_FOUND, GetProcAddress
// with ERROR_PROC_NOT_FOUND, as on a system without them. One library or function at a time; an
// empty `library` makes every system library whole again.
void LoaderHideSystemExport(const std::string& library, const std::string& function);

} // namespace qxhost
