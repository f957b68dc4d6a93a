// `qxmachine start`, `stop`, `ps` and the server process `start` runs (`serve`).
#pragma once
#include <string>

namespace qxdemo {

// Starts the machine's server as a process of its own, detached from this one, and returns once
// it serves (0) or has failed (1, with its reason). `clock` is its scheduler's mode as QX_SCHED
// names it: "live" (real time, for people), or "deterministic" / "seeded:N", in which the server
// keeps one clock for every process of the machine (tests).
// `bounded`: the server ends by itself when the last program it served ends.
int StartServer(const std::string& dir, const std::string& clock = "live", bool bounded = false);
// Asks the machine's server to stop and waits until it has ended: 0 when it ended cleanly, else
// 1 with how it ended (a status it recorded, or none: it crashed or was killed).
int StopServer(const std::string& dir);
// Lists the machine's processes: the server, then each process it serves, "PID PROGRAM".
int ListProcesses(const std::string& dir);
// The server itself: the machine opened as its owner with its plugged adapters up, served until
// stopped. `readyFd` is told "ready PID" or "error: WHY" (-1: nobody waits). Ends with 0 when it
// served and stopped, 1 when it could not serve, and SERVE_REGISTRY_NOT_SAVED when the registry
// could not save every change its programs made (each was refused to its program; server.log
// says how many and why).
int Serve(const std::string& dir, int readyFd);
constexpr int SERVE_REGISTRY_NOT_SAVED = 3;

// The pid of the machine's running server, else 0.
long ServerOf(const std::string& dir);

// This process joins the running machine in `dir` as a program of its server, on real time, as
// the programs it will meet there run; false, with why on stderr under `command`'s name, when
// no server takes it.
bool JoinServer(const std::string& dir, const char* command);

} // namespace qxdemo
