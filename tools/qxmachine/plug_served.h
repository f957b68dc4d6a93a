// `qxmachine plug` and `unplug` against a running machine: the server, which owns the devices,
// plugs the adapter in or pulls it out; after a plug the tool's own process finishes the new
// device's installation as the new-device wizard does, a process of the machine like the
// person's others.
#pragma once
#include <string>

namespace qxdemo {

// Plugs adapter 1 of the running machine in `dir` through its server, then runs the new
// device's finish-install step (the co-installer starts the Control Panel with the applet and
// waits for its profile window) in this process, on real time: once that window shows, says
// what setup waits for and how to close it; a SIGINT or SIGTERM meanwhile ends the wait saying
// so. The command's exit status.
int PlugServed(const std::string& dir);

// Pulls adapter 1 out of the running machine in `dir` through its server, as it is pulled out of
// a running Windows: a surprise removal, which the driver and the programs using the adapter
// see as the adapter gone. The command's exit status.
int UnplugServed(const std::string& dir);

} // namespace qxdemo
