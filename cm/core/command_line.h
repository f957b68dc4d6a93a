// The Client Manager's command line: lower-cased, and each option found by a plain substring
// search anywhere in it outside double quotes ("/d", "/q", "/m", "/s", "/r", and "/c" followed by a
// number).
#pragma once
#include <windows.h>

#include <string>

struct CommandLineOptions {
    bool configure = false;  // "/d": open the configuration dialog, then quit
    bool quit = false;       // "/q": to a running instance, quit
    bool openStatus = false; // "/m": the status window at start
    bool simulator = false;  // "/s": the simulator library instead of the configuration library
    bool repeat = false;     // "/r": a setting of the certification test
    bool countGiven = false; // "/c" with a number after it
    int count = 0;           // that number, limited to 0..65535
};

CommandLineOptions ParseCommandLine(const char* commandLine);
// What a second start tells the first: 2 configure, else 3 quit, else 1 open the status window.
LPARAM SingleInstanceWord(const CommandLineOptions& options);
