// Resource modules are files on disk, so their .res is outside input: any bytes must either
// parse or be refused, and what the host then reads from the entries found (strings of a string
// block, icon images, the version block and its values) must stay inside the entry.
//
// The input is the .res itself. Strings are looked up through LoadStringA with the entries
// handed to it as the module's; icon images are decoded from exact copies of their data; the
// version block is read back from a module file on the machine that carries the input, as
// GetFileVersionInfoA reads any file of ours.
#include <windows.h>
#include <winver.h>

#include <elf.h>

#include <cstddef>
#include <filesystem>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "win32/kernel32/resource.h"
#include "win32/user32/user.h"

namespace {

constexpr WORD TYPE_ICON = 3;
constexpr WORD TYPE_STRING = 6;
constexpr WORD TYPE_VERSION = 16;
constexpr char MODULE[] = "fuzzres.dll";

const std::vector<qxhost::ResourceEntry>* g_entries = nullptr;

bool Matches(LPCSTR key, WORD id, const std::string& name) {
    if (IS_INTRESOURCE(key))
        return id != 0 && id == LOWORD(reinterpret_cast<ULONG_PTR>(key));
    return id == 0 && name == key;
}

// The entries of the input stand for the module's resources.
const void* FindInInput(HINSTANCE, LPCSTR name, LPCSTR type, size_t* size) {
    if (g_entries == nullptr)
        return nullptr;
    for (const qxhost::ResourceEntry& e : *g_entries) {
        if (Matches(type, e.typeId, e.typeName) && Matches(name, e.nameId, e.name)) {
            *size = e.size;
            return e.data;
        }
    }
    return nullptr;
}

std::string g_modulePath;

// A machine of this process with an empty system folder, made once.
bool OpenMachine() {
    static bool open = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qxfuzz-res-XXXXXX";
        if (mkdtemp(dir.data()) == nullptr)
            return false;
        std::string error;
        if (!qxhost::MachineOpen(dir, &error))
            return false;
        static std::string made = dir; // removed when the run ends
        atexit([] {
            qxhost::MachineClose();
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
        });
        std::string system = dir + "/Windows/System32";
        if (std::system(("mkdir -p '" + system + "'").c_str()) != 0)
            return false;
        g_modulePath = system + "/" + MODULE;
        qxhost::SetResourceFinder(FindInInput);
        return true;
    }();
    return open;
}

// A module file of ours carrying `res`: an ELF header, one note segment, the note.
void WriteModule(const uint8_t* res, size_t size) {
    Elf64_Ehdr eh{};
    memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_DYN;
    eh.e_machine = EM_X86_64;
    eh.e_version = EV_CURRENT;
    eh.e_phoff = sizeof eh;
    eh.e_ehsize = sizeof eh;
    eh.e_phentsize = sizeof(Elf64_Phdr);
    eh.e_phnum = 1;
    const char name[] = "QXRES";
    const uint32_t note[3] = {sizeof name, static_cast<uint32_t>(size), 1};
    const size_t nameBytes = (sizeof name + 3) & ~size_t{3};
    Elf64_Phdr ph{};
    ph.p_type = PT_NOTE;
    ph.p_offset = sizeof eh + sizeof ph;
    ph.p_filesz = sizeof note + nameBytes + size;
    ph.p_memsz = ph.p_filesz;
    ph.p_align = 4;
    std::ofstream out(g_modulePath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&eh), sizeof eh);
    out.write(reinterpret_cast<const char*>(&ph), sizeof ph);
    out.write(reinterpret_cast<const char*>(note), sizeof note);
    const char padded[8] = "QXRES";
    out.write(padded, static_cast<std::streamsize>(nameBytes));
    out.write(reinterpret_cast<const char*>(res), static_cast<std::streamsize>(size));
}

void Query(const std::vector<BYTE>& block, const std::string& path) {
    void* value = nullptr;
    UINT len = 0;
    if (!VerQueryValueA(block.data(), path.c_str(), &value, &len))
        return;
    // What is answered lies inside the caller's block; touch all of it.
    const BYTE* p = static_cast<const BYTE*>(value);
    if (p < block.data() || len > block.size() || p + len > block.data() + block.size())
        __builtin_trap();
    volatile BYTE sum = 0;
    for (UINT i = 0; i < len; ++i)
        sum = sum + p[i];
}

void ReadVersion() {
    DWORD size = GetFileVersionInfoSizeA(MODULE, nullptr);
    if (size == 0)
        return;
    // The whole block as asked for, then half of it (texts are refused there).
    for (DWORD given : {size, size / 2}) {
        std::vector<BYTE> block(size);
        if (!GetFileVersionInfoA(MODULE, 0, given, block.data()))
            continue;
        Query(block, "\\");
        Query(block, "\\VarFileInfo\\Translation");
        std::vector<std::string> tables = {"040904b0", "040904e4"};
        WORD* translation = nullptr;
        UINT len = 0;
        if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                           reinterpret_cast<void**>(&translation), &len) &&
            len >= 4) {
            char table[16];
            snprintf(table, sizeof table, "%04x%04x", translation[0], translation[1]);
            tables.insert(tables.begin(), table);
        }
        for (const std::string& table : tables)
            for (const char* key : {"", "CompanyName", "FileDescription", "FileVersion",
                                    "ProductName", "ProductVersion", "Comments"})
                Query(block, "\\StringFileInfo\\" + table + "\\" + key);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!OpenMachine())
        __builtin_trap();
    // A copy of exactly the input's size, so that an overread is caught.
    std::vector<BYTE> res(data, data + size);
    std::vector<qxhost::ResourceEntry> entries;
    qxhost::ParseResourceFile(res.data(), res.size(), &entries);
    bool version = false;
    for (const qxhost::ResourceEntry& e : entries) {
        if (e.data < res.data() || e.size > res.size() || e.data + e.size > res.data() + res.size())
            __builtin_trap();
        if (e.typeId == TYPE_VERSION)
            version = true;
        if (e.typeId == TYPE_ICON) {
            std::vector<BYTE> image(e.data, e.data + e.size);
            int w = 0, h = 0;
            std::vector<uint32_t> pixels;
            if (qxhost::DecodeIconImage(image.data(), image.size(), &w, &h, &pixels) &&
                pixels.size() != static_cast<size_t>(w) * h)
                __builtin_trap();
        }
    }
    // Each string block (its name is the block number plus one), with a short and a long buffer.
    g_entries = &entries;
    for (const qxhost::ResourceEntry& e : entries) {
        if (e.typeId != TYPE_STRING || e.nameId == 0)
            continue;
        for (UINT i = 0; i < 16; ++i) {
            for (int cch : {1, 4, 300}) {
                std::vector<char> text(static_cast<size_t>(cch));
                int n = LoadStringA(nullptr, (e.nameId - 1u) * 16 + i, text.data(), cch);
                if (n < 0 || n >= cch || text[static_cast<size_t>(n)] != 0)
                    __builtin_trap();
            }
        }
    }
    g_entries = nullptr;
    if (version) {
        WriteModule(data, size);
        ReadVersion();
    }
    return 0;
}
