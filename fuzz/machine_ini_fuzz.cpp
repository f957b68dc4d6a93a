// machine.ini is written by people and scripts: any text must parse without a crash.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "machine/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::map<std::string, std::string> settings;
    std::vector<std::string> problems;
    qxhost::ParseIniText(std::string_view(reinterpret_cast<const char*>(data), size), "machine.ini",
                         &settings, &problems);
    return 0;
}
