// "aplist.txt" as a person or another program may have left it (malformed, overlong and too
// many lines) into the Client Manager's base-station name table: read, looked up, written back
// and read again. Whatever the file holds, the table stays inside its records, every name is
// terminated, and a saved file reads back to the same table.
#include "core/bs_names.h"
#include "fuzzer_paths.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool g_ready = false;

void Write(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(CBsNameTable::FilePath().c_str(), "wb");
    if (f == nullptr)
        std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

void CheckTerminated(const CBsNameTable& t) {
    for (int i = 0; i < CBsNameTable::FILE_RECORDS; ++i)
        if (std::memchr(t.FileRecord(i).name, 0, sizeof(BsNameRecord::name)) == nullptr)
            std::abort();
}

} // namespace

// The program's folder, as the table sees it from a process outside a machine, is the current
// one: a folder of the fuzzer's own.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    KeepFuzzerPathsAbsolute(argc, argv);
    char folder[] = "/tmp/aplist-fuzz-XXXXXX";
    g_ready = mkdtemp(folder) != nullptr && chdir(folder) == 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_ready)
        return 0;
    CBsNameTable& table = BsNames();
    Write(data, size);
    table.LoadBsNames();
    CheckTerminated(table);
    // Records read are looked up by their addresses (the first ones: a lookup walks them all).
    for (int i = 0; i < 32; ++i) {
        const BsNameRecord& r = table.FileRecord(i);
        (void)table.LookupBsName(r.address, "-");
    }
    // A name from the file stored again as learned stays a name of the table's size.
    BsNameRecord learned = table.FileRecord(0);
    learned.address[0] ^= 0x02;
    table.SetBsRecord(learned, 1);
    if (!table.SaveBsNames())
        std::abort();
    BsNameRecord before[8];
    for (int i = 0; i < 8; ++i)
        before[i] = table.FileRecord(i);
    table.LoadBsNames();
    CheckTerminated(table);
    // What was written up to the first free record comes back as it was.
    for (int i = 0; i < 8; ++i) {
        static const unsigned char zero[6] = {};
        if (std::memcmp(before[i].address, zero, 6) == 0)
            break;
        if (std::memcmp(before[i].address, table.FileRecord(i).address, 6) != 0)
            std::abort();
    }
    return 0;
}
