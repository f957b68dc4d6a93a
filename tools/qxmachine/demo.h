// The pieces of `qxmachine demo`.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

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

// The demo for a person: the package installed, the adapter plugged in and the Client Manager
// running on real time with the live view served on `port` (0: a free one), until it is ended
// or, when `seconds` is not 0, for that long.
int RunLiveDemo(const std::string& dir, int port, int seconds);

// The live view of machine `dir` with `program` (default: the Client Manager) running in it on
// real time: the machine's own plugged adapters in its own air.
int RunView(const std::string& dir, int port, int seconds, const std::string& program,
            const std::vector<std::string>& args);

} // namespace qxdemo
