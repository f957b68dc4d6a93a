// `qxmachine view` on a running machine: the live view in a process of its own, a client of the
// machine's server, showing every program's windows and the machine's tray.
#pragma once
#include <string>

namespace qxdemo {

// Serves the view of the running machine in `dir` on 127.0.0.1:`port` (0: a free one) for
// `seconds` (0: until the server ends or the process is stopped). The command's exit status.
int ViewServed(const std::string& dir, int port, int seconds);

} // namespace qxdemo
