// The pieces of `qxmachine demo`.
#pragma once
#include <windows.h>

#include <string>

namespace qxdemo {

// The built package: $QX_PACKAGE_DIR, else "package" beside this program.
std::string PackageDir();

// Loads the installed configuration library from the system folder and prints the Windows it
// says it runs on; nullptr (with a message) when it does not load or does not answer.
HMODULE LoadInstalledLibrary();
// Prints the adapters the package's own search finds, and answers their count.
int ShowAdapters();

// The bounded, narrated run in machine `dir`: install, plug in, a status refresh every second
// for `seconds` seconds, unplug. 0 when every step worked.
int RunDemo(const std::string& dir, int seconds);

} // namespace qxdemo
