// The command line's options.
#include "core/command_line.h"

#include "core/oem_settings.h"

CommandLineOptions ParseCommandLine(const char* commandLine) {
    std::string line = Lower(commandLine != nullptr ? commandLine : "");
    // Quoted text is a value (the startup shortcut passes the program's folder), never options.
    bool quoted = false;
    for (char& c : line) {
        if (c == '"')
            quoted = !quoted;
        if (quoted || c == '"')
            c = ' ';
    }
    CommandLineOptions o;
    o.configure = line.find("/d") != std::string::npos;
    o.quit = line.find("/q") != std::string::npos;
    o.openStatus = line.find("/m") != std::string::npos;
    o.simulator = line.find("/s") != std::string::npos;
    o.repeat = line.find("/r") != std::string::npos;
    const size_t c = line.find("/c");
    if (c != std::string::npos) {
        size_t at = c + 2;
        while (at < line.size() && line[at] == ' ')
            ++at;
        long value = 0;
        bool digits = false;
        // A number from the command line is bounded before it is used: a long run of digits
        // must not overflow.
        while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
            digits = true;
            if (value <= 65535)
                value = value * 10 + (line[at] - '0');
            ++at;
        }
        o.countGiven = digits;
        o.count = digits ? static_cast<int>(value > 65535 ? 65535 : value) : 0;
    }
    return o;
}

LPARAM SingleInstanceWord(const CommandLineOptions& options) {
    return options.configure ? 2 : options.quit ? 3 : 1;
}
