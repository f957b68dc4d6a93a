// The Client Manager's command line as anyone may start it: any bytes, any length. The options
// come out of a plain search outside double quotes, the certification count stays inside its
// bounds, and the word told to a running instance is one of the three it knows.
#include "core/command_line.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const CommandLineOptions o = ParseCommandLine(line.c_str());
    if (o.count < 0 || o.count > 65535 || (!o.countGiven && o.count != 0))
        std::abort();
    const LPARAM word = SingleInstanceWord(o);
    if (word < 1 || word > 3)
        std::abort();
    // "/D" anywhere outside quotes means configure, whatever surrounds it; inside quotes never.
    if (line.find('\0') == std::string::npos) {
        bool outside = false;
        size_t quotes = 0;
        for (size_t i = 0; i + 1 < line.size(); ++i) {
            quotes += line[i] == '"';
            if (line[i] == '/' && (line[i + 1] == 'D' || line[i + 1] == 'd') && quotes % 2 == 0)
                outside = true;
        }
        if (outside != o.configure)
            std::abort();
    }
    return 0;
}
