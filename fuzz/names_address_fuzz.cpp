// The site monitor names page's two edit texts as a person may type or paste them: the
// address text and the name, split at the first zero byte of the input. The address is taken
// exactly when it is twelve hexadecimal digits, and then as their bytes; a taken address with
// its name goes into the name table and "aplist.txt" and reads back as the same address with
// a terminated name that cannot break the file's line.
#include "core/bs_names.h"
#include "fuzzer_paths.h"
#include "monitor/monitor_names_page.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

bool g_ready = false;

// What a person means by an address: twelve hexadecimal digits and nothing else.
bool IsAddress(const std::string& text, uint8_t* out) {
    if (text.size() != 12)
        return false;
    for (size_t i = 0; i < 12; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    for (int i = 0; i < 6; ++i)
        out[i] = static_cast<uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
    return true;
}

} // namespace

// The program's folder, as the table sees it from a process outside a machine, is the current
// one: a folder of the fuzzer's own.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    KeepFuzzerPathsAbsolute(argc, argv);
    char folder[] = "/tmp/names-address-fuzz-XXXXXX";
    g_ready = mkdtemp(folder) != nullptr && chdir(folder) == 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_ready)
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    const size_t split = strnlen(bytes, size);
    // The edit controls hold at most 12 and 32 characters; the page reads them into buffers of
    // 13 and 33 bytes.
    const std::string address(bytes, split < 12 ? split : 12);
    const std::string typed = split < size ? std::string(bytes + split + 1, size - split - 1) : "";
    const std::string name = typed.substr(0, std::min<size_t>(strnlen(typed.c_str(), 32), 32));

    uint8_t parsed[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    uint8_t expected[6] = {};
    const bool taken = ParseAddressText(address.c_str(), parsed);
    if (taken != IsAddress(address, expected))
        std::abort();
    if (!taken) {
        for (uint8_t b : parsed)
            if (b != 0xEE) // a refused text writes nothing
                std::abort();
        return 0;
    }
    if (std::memcmp(parsed, expected, 6) != 0)
        std::abort();

    // Each input starts from an empty file: inputs left behind by earlier ones would fill the
    // table's 1000 records, and a full table rightly takes no new address.
    std::remove("aplist.txt");
    CBsNameTable& table = BsNames();
    table.LoadBsNames();
    BsNameRecord record{};
    std::memcpy(record.address, parsed, 6);
    std::memcpy(record.name, name.data(), std::min(name.size(), sizeof record.name - 1));
    table.SetBsRecord(record, 0);
    if (!table.SaveBsNames())
        std::abort();
    table.LoadBsNames();
    bool found = false;
    static const uint8_t zero[6] = {};
    for (int i = 0; i < CBsNameTable::FILE_RECORDS; ++i) {
        const BsNameRecord& r = table.FileRecord(i);
        const void* end = std::memchr(r.name, 0, sizeof r.name);
        if (end == nullptr)
            std::abort();
        for (const char* c = r.name; c != end; ++c)
            if (*c == ',' || *c == '\r' || *c == '\n')
                std::abort();
        found =
            found || (std::memcmp(r.address, parsed, 6) == 0 && std::memcmp(parsed, zero, 6) != 0);
    }
    // An all-zero address is the free record's mark and is never stored.
    if (!found && std::memcmp(parsed, zero, 6) != 0)
        std::abort();
    return 0;
}
