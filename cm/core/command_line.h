// The Client Manager's command line: lower-cased, and each option found by a plain substring
// search anywhere in it ("/d", "/q", "/m", "/s"; the certification test reads its own "/c" and
// "/r").
#pragma once
#include <windows.h>

#include <string>

struct CommandLineOptions {
    bool configure = false;  // "/d": open the configuration dialog, then quit
    bool quit = false;       // "/q": to a running instance, quit
    bool openStatus = false; // "/m": the status window at start
    bool simulator = false;  // "/s": the simulator library instead of the configuration library
};

CommandLineOptions ParseCommandLine(const char* commandLine);
// What a second start tells the first: 2 configure, else 3 quit, else 1 open the status window.
LPARAM SingleInstanceWord(const CommandLineOptions& options);
