// The Client Manager's command line as anyone may start it: any bytes, any length. The options
// come out of a plain search anywhere in the line, and the word told to a running instance is
// one of the three it knows.
#include "core/command_line.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const CommandLineOptions o = ParseCommandLine(line.c_str());
    const LPARAM word = SingleInstanceWord(o);
    if (word < 1 || word > 3)
        std::abort();
    // "/D" anywhere (before the first NUL, where the line ends) means configure.
    const std::string text = line.substr(0, line.find('\0'));
    const bool anywhere =
        text.find("/d") != std::string::npos || text.find("/D") != std::string::npos;
    if (anywhere != o.configure)
        std::abort();
    return 0;
}
