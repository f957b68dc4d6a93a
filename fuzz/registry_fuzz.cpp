// registry.reg comes from disk and people edit it: any text must load without a crash, and what
// loads must write back out as text that loads to the same hive.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win32/advapi32/registry_hive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qxhost::reg;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Hive hive;
    std::vector<TextProblem> problems;
    HiveFromText(text, &hive, &problems);
    std::string written = HiveToText(hive);
    Hive again;
    std::vector<TextProblem> problemsAgain;
    HiveFromText(written, &again, &problemsAgain);
    if (!problemsAgain.empty() || HiveToText(again) != written)
        __builtin_trap();
    return 0;
}
