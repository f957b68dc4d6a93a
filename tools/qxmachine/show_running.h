// `qxmachine show` against a running machine: the desktop of every process of it, through the
// machine's server.
#pragma once
#include <string>

namespace qxdemo {

// Shows the desktop of the machine in `dir` when its server runs: as text on standard output
// (when `pictures` is empty), else as pictures written into `pictures` (each window rendered by
// the process that owns it, window_N.png, and each tray icon, tray_N.png). -1 when no server
// runs there (the caller shows what the last program left); else the command's exit status.
int ShowRunning(const std::string& dir, const std::string& pictures);

} // namespace qxdemo
