// `qxmachine run`: one of the package's installed programs run in the machine as its own
// process.
#pragma once
#include <string>
#include <vector>

namespace qxdemo {

struct RunOptions {
    int seconds = 0;        // 0: until the program ends
    std::string script;     // a desktop script file (host path)
    bool narrate = false;   // the tray each second
    bool demoAir = false;   // the demo's air when the machine describes none
    std::string pictures;   // a folder for the desktop's pictures at the end
    bool live = false;      // on real time (the scheduler's live mode)
    int viewPort = -1;      // serve the live view on this port (0: a free one); -1: none
    bool steadyAir = false; // the demo's stations, holding steady, when the machine has none
};
// What `run` answers of its own, beside its program's exit code: the program is not installed;
// the machine's server was lost under it (the program ended with it, its answer unknown).
constexpr int RUN_NOT_INSTALLED = 127;
constexpr int RUN_SERVER_LOST = 125;

// Runs the program (its Windows file name) in machine `dir`; its output passes through and its
// exit code modulo 256 is the answer (RUN_NOT_INSTALLED, RUN_SERVER_LOST, or 1 when it is no
// program or could not be run), the whole code written to standard error as "exit code N".
// Without a server, Ctrl+C or SIGTERM ends the program as a session ends.
int RunProgram(const std::string& dir, const std::string& program,
               const std::vector<std::string>& args, const RunOptions& options);

// The command line after "run": [--seconds N] PROGRAM [ARGS...]; 2 with the usage when it is
// not one.
int RunCommand(const std::string& dir, const std::vector<std::string>& args);

} // namespace qxdemo
