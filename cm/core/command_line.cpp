// The Client Manager's command line.
#include "core/command_line.h"

#include "core/oem_settings.h"

CommandLineOptions ParseCommandLine(const char* commandLine) {
    // A null pointer counts as an empty line, and "/Q" works like "/q".
    const std::string line = Lower(commandLine != nullptr ? commandLine : "");
    CommandLineOptions o;
    // "/debug" sets configure too, while "/dm" does not set openStatus: each option needs its own
    // slash.
    o.configure = line.find("/d") != std::string::npos;
    o.quit = line.find("/q") != std::string::npos;
    o.openStatus = line.find("/m") != std::string::npos;
    o.simulator = line.find("/s") != std::string::npos;
    return o;
}

LPARAM SingleInstanceWord(const CommandLineOptions& options) {
    return options.configure ? 2 : options.quit ? 3 : 1;
}
