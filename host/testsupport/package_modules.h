// The built package's modules for tests that load them as programs do: the module is copied
// into the machine's system folder, where LoadLibraryA finds it by its bare name.
#pragma once
#include <windows.h>

#include <string>

namespace qxtest {

// The build's "package" folder, which Plug and Play installs from (QX_BUILD_DIR is set for
// every test), and a built file in it.
std::string BuiltPackageDir();
std::string BuiltModulePath(const char* fileName);

// The host folder of MACHINE's system folder: that of its Windows version when the machine is
// open there, else Windows/System32.
std::string SystemFolderOf(const std::string& machineDir);

// Copies the built module into the system folder of MACHINE (that of its Windows version when
// the machine is open there, else Windows/System32); false (with a gtest failure) when it is
// not built or cannot be copied.
bool InstallBuiltModule(const std::string& machineDir, const char* fileName);

// GetProcAddress's answer as the function it is, through the generic function type as callers
// of a library do on Windows.
template <typename Fn> Fn Proc(HMODULE module, LPCSTR name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

} // namespace qxtest
