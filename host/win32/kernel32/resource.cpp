// Module resources: the embedded .res found from a module's image or file, the resource
// functions of kernel32 over it, and icons from icon groups.
#include "resource.h"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "paths.h"

namespace qxhost {
namespace {

// Finds Win32 resources embedded in ELF modules and answers lookups, including icons, from them.
// The bytes lie in a note, which FindNote picks from a mapped image (VisitImage) or from a file
// read off the disk (FileResourceImage). The first lookup in a module parses its image into an
// index, kept in one locked table. Index entries point into the image instead of copying it, so an
// HRSRC is the address of an entry's header and is good only while the module stays mapped.
// ForgetModuleResources has to run when a module is unmapped, or another one mapped at that
// address would be answered from the old index.
constexpr char NOTE_NAME[] = "QXRES";
constexpr uint32_t NOTE_TYPE = 1;
constexpr WORD TYPE_ICON = 3;
constexpr WORD TYPE_GROUP_ICON = 14;
// What we read of a file to find its resources: far more than any module of ours.
constexpr std::streamoff MAX_FILE = 64 << 20;

// Built from single bytes, so the address needs no alignment and the host's byte order doesn't
// matter.
uint16_t Le16(const BYTE* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// The top byte is widened before its shift; as an int, a value of 0x80 or more would be shifted
// into the sign bit.
uint32_t Le32(const BYTE* p) {
    return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) |
           (static_cast<uint32_t>(p[3]) << 24);
}
// Rounds up to a multiple of four: 5 gives 8, and 8 stays 8.
size_t Align4(size_t v) {
    return (v + 3) & ~static_cast<size_t>(3);
}

// A type or name field of an entry header: 0xFFFF and an ordinal, or a NUL-ended UTF-16 name.
bool ReadIdOrName(const BYTE* p, size_t end, size_t* pos, WORD* id, std::string* name) {
    // Each read is checked against `end` first, so a name without a terminator ends in false
    // instead of running past the header.
    if (*pos + 2 > end)
        return false;
    if (Le16(p + *pos) == 0xFFFF) {
        if (*pos + 4 > end)
            return false;
        *id = Le16(p + *pos + 2);
        *pos += 4;
        // `name` isn't touched on this path, so the caller must pass in an empty one. An `id` of 0
        // is what marks an entry as named.
        return true;
    }
    *id = 0;
    name->clear();
    for (;;) {
        if (*pos + 2 > end)
            return false;
        WORD c = Le16(p + *pos);
        *pos += 2;
        if (!c)
            return true;
        char a = WideTo1252(c);
        name->push_back(static_cast<char>(toupper(static_cast<unsigned char>(a))));
    }
}

// Walks the notes of one PT_NOTE segment for ours.
bool FindNote(const BYTE* notes, size_t size, size_t align, const BYTE** desc, size_t* descSize) {
    // Works only for powers of two; the callers pass 4 or 8. With 4, an offset of 18 becomes 20;
    // with 8, it becomes 24.
    auto up = [align](size_t v) { return (v + align - 1) & ~(align - 1); };
    size_t pos = 0;
    while (pos + 12 <= size) {
        uint32_t nameSize = Le32(notes + pos);
        uint32_t dataSize = Le32(notes + pos + 4);
        uint32_t type = Le32(notes + pos + 8);
        size_t nameAt = pos + 12;
        // Compared by subtraction so that a huge size field can't wrap the sum around. The loop
        // condition guarantees that `nameAt` is not beyond `size`.
        if (nameSize > size - nameAt)
            return false;
        size_t dataAt = up(nameAt + nameSize);
        if (dataAt > size || dataSize > size - dataAt)
            return false;
        // The name size of a note counts the terminator, as sizeof does here, so this name has 6
        // bytes.
        if (type == NOTE_TYPE && nameSize == sizeof NOTE_NAME &&
            memcmp(notes + nameAt, NOTE_NAME, sizeof NOTE_NAME) == 0) {
            *desc = notes + dataAt;
            *descSize = dataSize;
            return true;
        }
        pos = up(dataAt + dataSize);
    }
    return false;
}

// Takes the wanted base address into the dl_iterate_phdr callback and brings the note out. `res`
// stays null when the module has none.
struct ImageSearch {
    uintptr_t base;
    const BYTE* res = nullptr;
    size_t size = 0;
    bool found = false;
};

// Called for each loaded object; returning 0 moves on to the next and 1 ends the walk.
int VisitImage(dl_phdr_info* info, size_t, void* context) {
    auto* s = static_cast<ImageSearch*>(context);
    uintptr_t lowest = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_LOAD)
            lowest = std::min<uintptr_t>(lowest, info->dlpi_phdr[i].p_vaddr);
    }
    if (lowest == UINTPTR_MAX)
        return 0;
    uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // A module handle is the page where its lowest segment starts. For an executable linked at
    // 0x400000, dlpi_addr is 0 and the lowest address alone gives the base.
    if ((info->dlpi_addr + lowest) / page * page != s->base)
        return 0;
    s->found = true;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE)
            continue;
        // Segments aligned to 8 pad their notes to 8 bytes. Smaller values, 0 and 1 included, are
        // read with the usual padding of 4.
        size_t align = ph.p_align >= 8 ? 8 : 4;
        if (FindNote(reinterpret_cast<const BYTE*>(info->dlpi_addr + ph.p_vaddr), ph.p_memsz, align,
                     &s->res, &s->size))
            return 1;
    }
    // This was the module asked for, so the walk ends even without a note.
    return 1;
}

// Accepts the three Win32 spellings of a key: an integer in the pointer, "#123" as a decimal
// ordinal, and a plain name compared without regard to case.
bool NameMatches(LPCSTR key, WORD id, const std::string& name) {
    if (IS_INTRESOURCE(key))
        return id && id == LOWORD(reinterpret_cast<ULONG_PTR>(key));
    if (key[0] == '#') {
        char* end = nullptr;
        unsigned long v = strtoul(key + 1, &end, 10);
        // Refuses "#" without digits, trailing text as in "#12x", and numbers above 65535. The
        // test of `id` keeps "#0" from matching named entries, whose id is 0.
        return end != key + 1 && !*end && v <= 0xFFFF && id && id == v;
    }
    return !id && EqualNoCase(name, key);
}

// The first match in file order wins; language is not considered. `error` is written only on
// failure and tells a missing type from a missing name. The returned pointer leads into `entries`.
const ResourceEntry* FindEntry(const std::vector<ResourceEntry>& entries, LPCSTR name, LPCSTR type,
                               DWORD* error) {
    bool typeSeen = false;
    for (const ResourceEntry& e : entries) {
        if (!NameMatches(type, e.typeId, e.typeName))
            continue;
        typeSeen = true;
        if (NameMatches(name, e.nameId, e.name))
            return &e;
    }
    *error = typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND;
    return nullptr;
}

// A module's resources, parsed once: the first lookup in a module indexes them, and the index
// answers every lookup after it until the module is unmapped (ForgetModuleResources).
struct ModuleIndex {
    std::vector<ResourceEntry> entries;
};

// The indexes are shared so that a lookup already under way keeps its own while
// ForgetModuleResources drops the table's reference.
struct IndexTable {
    std::mutex lock;
    std::unordered_map<HMODULE, std::shared_ptr<const ModuleIndex>> modules;
};

// The table is never destroyed, so the lock and the map remain usable by code that runs during
// static destruction.
IndexTable& Indexes() {
    static auto* table = new IndexTable;
    return *table;
}

// The module's index; null when the module carries no resources.
std::shared_ptr<const ModuleIndex> IndexOf(HMODULE module) {
    // Null means the main program. It is resolved before the table is searched, so both spellings
    // share one index.
    if (!module)
        module = GetModuleHandleA(nullptr);
    if (!module)
        return nullptr;
    IndexTable& t = Indexes();
    {
        std::lock_guard<std::mutex> hold(t.lock);
        auto it = t.modules.find(module);
        if (it != t.modules.end())
            return it->second;
    }
    // The lock is not held while the image is searched and parsed. Two threads may both do the
    // work; emplace then keeps the first index and hands it to both.
    const BYTE* res = nullptr;
    size_t size = 0;
    if (!ModuleResourceImage(module, &res, &size))
        return nullptr;
    auto index = std::make_shared<ModuleIndex>();
    // The result is not checked: entries read before a malformed one stay in the index.
    ParseResourceFile(res, size, &index->entries);
    std::lock_guard<std::mutex> hold(t.lock);
    return t.modules.emplace(module, std::move(index)).first->second;
}

// The module's entry of that name and type, with the index that holds it.
const ResourceEntry* Lookup(HMODULE module, LPCSTR name, LPCSTR type,
                            std::shared_ptr<const ModuleIndex>* index) {
    // The returned entry belongs to `*index`, so the caller has to hold on to that pointer for as
    // long as it uses the entry.
    if (!name || !type) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    *index = IndexOf(module);
    if (!*index) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    DWORD error = 0;
    const ResourceEntry* e = FindEntry((*index)->entries, name, type, &error);
    if (!e)
        SetLastError(error);
    return e;
}

// The entry whose header is `handle`, among the module's.
bool EntryOfHandle(HMODULE module, HRSRC handle, ResourceEntry* out) {
    // The handle is only compared with known header addresses and never dereferenced, so a stale
    // value or one from another module simply isn't found. The entry is copied out because the
    // index may be released on return.
    if (!handle)
        return false;
    std::shared_ptr<const ModuleIndex> index = IndexOf(module);
    if (!index)
        return false;
    for (const ResourceEntry& e : index->entries) {
        if (e.header == reinterpret_cast<const BYTE*>(handle)) {
            *out = e;
            return true;
        }
    }
    return false;
}

// Windows-1252's 0x80 to 0x9F; zero where the code page has no character there.
constexpr WORD CP1252_HIGH[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

} // namespace

char WideTo1252(WORD unit) {
    if (unit < 0x80 || (unit >= 0xA0 && unit < 0x100))
        return static_cast<char>(unit);
    // 0x20AC matches slot 0 and gives 0x80. 0x81 has an empty slot and maps to itself, while 0x80
    // matches nothing, as its slot is taken, and ends as '?'.
    for (int i = 0; i < 32; ++i) {
        if (CP1252_HIGH[i] == unit || (!CP1252_HIGH[i] && unit == 0x80 + i))
            return static_cast<char>(0x80 + i);
    }
    return '?';
}

// The reverse of WideTo1252: bytes without a character in the code page keep their value, so every
// byte survives the round trip.
WORD Cp1252ToWide(unsigned char c) {
    if (c >= 0x80 && c < 0xA0 && CP1252_HIGH[c - 0x80])
        return CP1252_HIGH[c - 0x80];
    return c;
}

// Stops with false at the first malformed entry but keeps those before it. Entries point into
// `res`, which has to outlive them.
bool ParseResourceFile(const BYTE* res, size_t size, std::vector<ResourceEntry>* entries) {
    entries->clear();
    size_t pos = 0;
    while (pos < size) {
        if (size - pos < 8)
            return false;
        const BYTE* h = res + pos;
        size_t dataSize = Le32(h);
        size_t headerSize = Le32(h + 4);
        // 32 is the smallest header: two sizes (8 bytes), an ordinal type and name (4 each) and 16
        // bytes of fixed fields. The data size is checked against what remains after the header,
        // so no sum can wrap.
        if (headerSize < 32 || headerSize > size - pos || dataSize > size - pos - headerSize)
            return false;
        ResourceEntry e;
        size_t at = 8;
        if (!ReadIdOrName(h, headerSize, &at, &e.typeId, &e.typeName) ||
            !ReadIdOrName(h, headerSize, &at, &e.nameId, &e.name))
            return false;
        // The fixed fields start on a four-byte boundary: a type "AB" (6 bytes) and an ordinal
        // name end at 18, so they begin at 20.
        at = Align4(at);
        // DataVersion, MemoryFlags, LanguageId, Version, Characteristics.
        if (at + 16 > headerSize)
            return false;
        e.language = Le16(h + at + 6);
        e.header = h;
        e.data = h + headerSize;
        e.size = static_cast<DWORD>(dataSize);
        // The file starts with an empty entry that only marks it as 32-bit.
        if (e.typeId || !e.typeName.empty())
            entries->push_back(e);
        // Entries are padded to four bytes: one at 32 with a 32-byte header and 5 bytes of data
        // ends at 69, and the next starts at 72. Missing padding after the last entry just ends
        // the loop.
        pos = Align4(pos + headerSize + dataSize);
    }
    return true;
}

// Hands out a pointer into the mapped image, not a copy, so it is valid only until the module is
// unmapped.
bool ModuleResourceImage(HMODULE module, const BYTE** res, size_t* size) {
    if (!module)
        module = GetModuleHandleA(nullptr);
    if (!module)
        return false;
    ImageSearch s{reinterpret_cast<uintptr_t>(module)};
    dl_iterate_phdr(VisitImage, &s);
    if (!s.res)
        return false;
    *res = s.res;
    *size = s.size;
    return true;
}

// Gets the resources of a module that need not be loaded. The note is copied into `res`, so the
// result doesn't depend on the file buffer.
bool FileResourceImage(const std::string& hostPath, std::vector<BYTE>* res) {
    std::ifstream in(hostPath, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    std::streamoff length = in.tellg();
    if (length <= 0 || length > MAX_FILE)
        return false;
    std::vector<BYTE> file(static_cast<size_t>(length));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(file.data()), length))
        return false;
    if (file.size() < sizeof(Elf64_Ehdr) || memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
        file[EI_CLASS] != ELFCLASS64 || file[EI_DATA] != ELFDATA2LSB)
        return false;
    Elf64_Ehdr eh;
    memcpy(&eh, file.data(), sizeof eh);
    // Dividing the remaining bytes by the entry size bounds the count without a product that could
    // overflow, so the loop below reads inside the file.
    if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phoff > file.size() ||
        eh.e_phnum > (file.size() - eh.e_phoff) / sizeof(Elf64_Phdr))
        return false;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        // Copied out because the table's offset comes from the file and may not be aligned for the
        // struct.
        memcpy(&ph, file.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
        // On disk the segment is found by file offset and file size, where VisitImage uses its
        // address and memory size. One that lies outside the file is skipped.
        if (ph.p_type != PT_NOTE || ph.p_offset > file.size() ||
            ph.p_filesz > file.size() - ph.p_offset)
            continue;
        const BYTE* desc = nullptr;
        size_t descSize = 0;
        if (FindNote(file.data() + ph.p_offset, ph.p_filesz, ph.p_align >= 8 ? 8 : 4, &desc,
                     &descSize)) {
            res->assign(desc, desc + descSize);
            return true;
        }
    }
    return false;
}

// A lookup that drops FindEntry's error instead of setting it as the last error. The data pointer
// remains good after the index is released, since it leads into the module's image. `size` may be
// null.
const void* FindImageResource(HINSTANCE instance, LPCSTR name, LPCSTR type, size_t* size) {
    if (!name || !type)
        return nullptr;
    std::shared_ptr<const ModuleIndex> index = IndexOf(instance);
    if (!index)
        return nullptr;
    DWORD error = 0;
    const ResourceEntry* e = FindEntry(index->entries, name, type, &error);
    if (!e)
        return nullptr;
    if (size)
        *size = e->size;
    return e->data;
}

void ForgetModuleResources(HMODULE module) {
    IndexTable& t = Indexes();
    std::lock_guard<std::mutex> hold(t.lock);
    t.modules.erase(module);
}

// Turns an icon's DIB (header, palette, colour rows, mask rows) into top-down 0xAARRGGBB pixels,
// where a masked pixel becomes 0. `width` and `height` are written only on success, but `pixels`
// may already have been changed when it fails.
bool DecodeIconImage(const BYTE* data, size_t size, int* width, int* height,
                     std::vector<uint32_t>* pixels) {
    if (size < 40 || Le32(data) < 40 || Le32(data) > size)
        return false;
    int32_t w = static_cast<int32_t>(Le32(data + 4));
    int32_t h2 = static_cast<int32_t>(Le32(data + 8));
    WORD bpp = Le16(data + 14);
    // The stored height counts the colour rows and the mask rows, so a 32-pixel icon says 64 and
    // an odd value is refused. Compressed images are refused too.
    if (w <= 0 || w > 256 || h2 <= 0 || h2 > 512 || (h2 & 1) || Le32(data + 16) != 0)
        return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 32)
        return false;
    int h = h2 / 2;
    size_t at = Le32(data);
    size_t colours = 0;
    if (bpp <= 8) {
        // A count of 0 stands for the full palette, which is 16 colours at 4 bits.
        colours = Le32(data + 32) ? Le32(data + 32) : (size_t{1} << bpp);
        if (colours > 256)
            return false;
    }
    const BYTE* palette = data + at;
    at += colours * 4;
    // Rows are padded to 32 bits: 20 pixels at 4 bits are 80 bits, so 12 bytes, and their mask row
    // takes 4.
    size_t xorStride = (static_cast<size_t>(w) * bpp + 31) / 32 * 4;
    size_t andStride = (static_cast<size_t>(w) + 31) / 32 * 4;
    if (at > size || (xorStride + andStride) * h > size - at)
        return false;
    const BYTE* xorBits = data + at;
    const BYTE* andBits = xorBits + xorStride * h;
    pixels->assign(static_cast<size_t>(w) * h, 0);
    bool anyAlpha = false;
    for (int y = 0; y < h; ++y) {
        const BYTE* row = xorBits + xorStride * (h - 1 - y); // rows are stored bottom up
        const BYTE* mask = andBits + andStride * (h - 1 - y);
        for (int x = 0; x < w; ++x) {
            uint32_t argb = 0;
            if (bpp == 32) {
                const BYTE* px = row + x * 4;
                argb = px[0] | (px[1] << 8) | (px[2] << 16) | (static_cast<uint32_t>(px[3]) << 24);
                anyAlpha = anyAlpha || px[3];
            } else {
                size_t bit = static_cast<size_t>(x) * bpp;
                // The leftmost pixel sits in the highest bits. At 4 bits, pixel 1 starts at bit 4,
                // so the shift is 0 and the low half of the first byte is taken.
                unsigned index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // A palette may be shorter than the depth allows, so the index must be checked
                // before it is used.
                if (index >= colours)
                    return false;
                const BYTE* c = palette + index * 4;
                argb = c[0] | (c[1] << 8) | (c[2] << 16);
            }
            bool transparent = (mask[x / 8] >> (7 - x % 8)) & 1;
            if (bpp != 32)
                argb |= transparent ? 0 : 0xFF000000u;
            (*pixels)[static_cast<size_t>(y) * w + x] = transparent && bpp != 32 ? 0 : argb;
        }
    }
    if (bpp == 32 && !anyAlpha) {
        // An image without alpha leaves transparency to its mask.
        for (int y = 0; y < h; ++y) {
            const BYTE* mask = andBits + andStride * (h - 1 - y);
            for (int x = 0; x < w; ++x) {
                uint32_t& p = (*pixels)[static_cast<size_t>(y) * w + x];
                p = (mask[x / 8] >> (7 - x % 8)) & 1 ? 0 : p | 0xFF000000u;
            }
        }
    }
    *width = w;
    *height = h;
    return true;
}

// Picks one image of an icon group and decodes it; if that image is missing or malformed, no other
// is tried. `label` gets the group's name or, for a numbered one, the "#12" form that NameMatches
// accepts as a key.
bool LoadModuleIconImage(HINSTANCE instance, LPCSTR name, int* width, int* height,
                         std::vector<uint32_t>* pixels, std::string* label) {
    std::shared_ptr<const ModuleIndex> index;
    const ResourceEntry* group = Lookup(instance, name, MAKEINTRESOURCEA(TYPE_GROUP_ICON), &index);
    if (!group) {
        // Replaces whatever Lookup set, so a missing type or a module without resources is
        // reported as a missing name too.
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return false;
    }
    // The group: reserved, type 1, count, then 14-byte entries ending in the image's id.
    const BYTE* g = group->data;
    if (group->size < 6 || Le16(g + 2) != 1) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    // The declared count is capped by the bytes present: a group of 34 bytes holds (34 - 6) / 14 =
    // 2 entries, whatever it claims.
    size_t count = std::min<size_t>(Le16(g + 4), (group->size - 6) / 14);
    int best = -1;
    int bestScore = -1;
    for (size_t i = 0; i < count; ++i) {
        const BYTE* d = g + 6 + i * 14;
        // The width is a single byte, in which 0 stands for 256.
        int w = d[0] ? d[0] : 256;
        // A width of 32 outweighs the usual alternatives, then size and colour depth count: 32
        // pixels at 32 bits score 1064, 256 pixels at 32 bits score 287. On a tie the earlier
        // entry stays.
        int score = (w == 32 ? 1000 : 0) + std::min(w, 255) + Le16(d + 6);
        if (score > bestScore) {
            bestScore = score;
            best = static_cast<int>(i);
        }
    }
    if (best < 0) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    WORD imageId = Le16(g + 6 + best * 14 + 12);
    DWORD error = 0;
    const ResourceEntry* image =
        FindEntry(index->entries, MAKEINTRESOURCEA(imageId), MAKEINTRESOURCEA(TYPE_ICON), &error);
    if (!image || !DecodeIconImage(image->data, image->size, width, height, pixels)) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    *label = group->nameId ? "#" + std::to_string(group->nameId) : group->name;
    return true;
}

} // namespace qxhost

using namespace qxhost;

// The index is released on return, but the handle stays usable because it is an address in the
// module's image.
extern "C" HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
    std::shared_ptr<const ModuleIndex> index;
    const ResourceEntry* e = Lookup(hModule, lpName, lpType, &index);
    return e ? reinterpret_cast<HRSRC>(const_cast<BYTE*>(e->header)) : nullptr;
}

// `hModule` has to be the module the handle was found in, since only that module's entries are
// searched.
extern "C" HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo) {
    ResourceEntry e;
    if (!EntryOfHandle(hModule, hResInfo, &e)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    return const_cast<BYTE*>(e.data);
}

// LoadResource already returns the address of the data, so there is nothing to lock.
extern "C" LPVOID WINAPI LockResource(HGLOBAL hResData) {
    return hResData;
}

extern "C" DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo) {
    ResourceEntry e;
    if (!EntryOfHandle(hModule, hResInfo, &e)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    return e.size;
}

// FALSE is this call's success value.
extern "C" BOOL WINAPI FreeResource(HGLOBAL) {
    return FALSE; // resources live as long as their module
}
