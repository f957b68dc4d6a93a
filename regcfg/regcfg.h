// The registry configuration utility: one command character and its arguments, answered through
// the exit code, global atoms and a short text on standard output. Installers' scripts run it.
#pragma once

// Exit codes of the program; the commands with their own answers (the counts, the switches'
// stored values) add to the bases below.
enum UtilityExitCode {
    EXIT_OK = 0,
    EXIT_USAGE = 1,        // no argument, or an unrecognised command
    EXIT_NO_ADAPTER = 2,   // no adapter of the build is installed
    EXIT_WRITE_FAILED = 3, // a registry write failed (or the profile is not there)
    EXIT_ARGUMENTS = 4,    // argument 1 not one character, or wrong arguments
    EXIT_DRIVER_VERSION = 5,
    EXIT_NO_CHANNEL = 6, // the driver's device could not be opened
    EXIT_CQI_MISSING = 100,
    EXIT_CQI_INSTALLED = 101,
    EXIT_RADIO_BASE = 200,
    EXIT_MORE_INSTALLED = 300,
    EXIT_ONE_INSTALLED = 301,
    EXIT_WOLAS_BASE = 400,
};

// The whole program: argv[0] is the program's name. Answers the exit code. Writes only the
// command's own answer to standard output; key texts are never written anywhere but the
// registry and the driver.
int RegcfgMain(int argc, char** argv);
