// The base-station name table and its file.
#include "core/bs_names.h"

#include "core/oem_settings.h"
#include "core/text_functions.h"

#include <cstdio>
#include <cstring>

namespace {

// An address of six zero bytes marks an empty slot, so a record with that address cannot be
// stored.
bool IsFree(const BsNameRecord& r) {
    static const unsigned char zero[6] = {};
    return std::memcmp(r.address, zero, 6) == 0;
}

// Works in place on a buffer of the full name size. Commas become spaces because the comma
// separates the fields of the file: "Hall,2" is kept as "Hall 2".
void CleanName(char* name) {
    name[sizeof(BsNameRecord::name) - 1] = '\0';
    for (char* p = name; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || c == ',')
            *p = ' ';
    }
}

// Looks through the whole table for the address before taking a free slot, so one address does not
// get two entries. In a full table a new address is dropped and changed stays as it was.
void Store(BsNameRecord* table, int count, const BsNameRecord& record, bool* changed) {
    if (IsFree(record))
        return;
    char name[sizeof(BsNameRecord::name)];
    std::memcpy(name, record.name, sizeof name);
    CleanName(name);
    for (int i = 0; i < count; ++i) {
        if (!IsFree(table[i]) && std::memcmp(table[i].address, record.address, 6) == 0) {
            // Only the name is replaced; the IP address already in the entry stays.
            std::memcpy(table[i].name, name, sizeof name);
            *changed = true;
            return;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (IsFree(table[i])) {
            // Copies the whole record, then puts the cleaned name over the raw one.
            table[i] = record;
            std::memcpy(table[i].name, name, sizeof name);
            *changed = true;
            return;
        }
    }
}

} // namespace

CBsNameTable& BsNames() {
    static CBsNameTable table;
    return table;
}

// Zeroed records have the zero address, so both tables start out empty.
CBsNameTable::CBsNameTable() {
    std::memset(m_learned, 0, sizeof m_learned);
    std::memset(m_file, 0, sizeof m_file);
}

std::string CBsNameTable::FilePath() {
    char path[MAX_PATH] = "";
    const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A full buffer means a cut path and is treated as no path. The file name then stands alone
    // and refers to the current folder.
    std::string program(path, n < MAX_PATH ? n : 0);
    const size_t cut = program.find_last_of('\\');
    return (cut == std::string::npos ? std::string() : program.substr(0, cut + 1)) + "aplist.txt";
}

// Learned names win over those from the file, and the "*" in front shows which table answered.
std::string CBsNameTable::LookupBsName(const unsigned char* address,
                                       const char* defaultText) const {
    for (const BsNameRecord& r : m_learned)
        if (!IsFree(r) && std::memcmp(r.address, address, 6) == 0)
            return std::string("*") + r.name;
    for (const BsNameRecord& r : m_file)
        if (!IsFree(r) && std::memcmp(r.address, address, 6) == 0)
            return r.name;
    return defaultText != nullptr ? defaultText : "";
}

void CBsNameTable::SetBsRecord(const BsNameRecord& record, int learned) {
    bool changed = false;
    if (learned != 0) {
        Store(m_learned, LEARNED_RECORDS, record, &changed);
    } else {
        Store(m_file, FILE_RECORDS, record, &changed);
        // Learned names do not mark the table as changed, because only m_file is written to disk.
        // The flag stays set even if a later call changes nothing.
        m_changed = m_changed || changed;
    }
}

// A name counts only when a second comma closes it; with one comma or none, just the address is
// filled in.
BsNameRecord ParseBsLine(const char* line) {
    BsNameRecord r;
    std::memset(&r, 0, sizeof r);
    const char* comma = std::strchr(line, ',');
    std::string address = comma ? std::string(line, comma) : std::string(line);
    std::memcpy(r.address, ParseMacText(address.c_str()), 6);
    if (comma == nullptr)
        return r;
    const char* second = std::strchr(comma + 1, ',');
    if (second == nullptr)
        return r;
    const size_t n = static_cast<size_t>(second - (comma + 1));
    std::memcpy(r.name, comma + 1, n < 31 ? n : 31);
    CleanName(r.name);
    std::memcpy(r.ip, ParseIpText(second + 1), 4);
    return r;
}

// A missing file leaves an empty table with nothing to save.
void CBsNameTable::LoadBsNames() {
    std::memset(m_file, 0, sizeof m_file);
    m_changed = false;
    FILE* f = std::fopen(FilePath().c_str(), "r");
    if (f == nullptr)
        return;
    // A line's first 4095 characters are enough for an address, a name of 31 and an IPv4
    // address; the rest of a longer line is skipped.
    std::string line;
    int index = 0;
    for (int c = std::fgetc(f); index < FILE_RECORDS; c = std::fgetc(f)) {
        if (c == EOF || c == '\n') {
            // Ends the loop without adding a record when the file ends in a newline; a last line
            // without one is still parsed.
            if (c == EOF && line.empty())
                break;
            m_file[index++] = ParseBsLine(line.c_str());
            line.clear();
            if (c == EOF)
                break;
        } else if (line.size() < 4095 && c != '\0') {
            // Zero characters are skipped, since one would end the text early for ParseBsLine.
            line += static_cast<char>(c);
        }
    }
    std::fclose(f);
}

bool CBsNameTable::SaveBsNames() {
    FILE* f = std::fopen(FilePath().c_str(), "w");
    bool ok = f != nullptr;
    if (f != nullptr) {
        for (const BsNameRecord& r : m_file) {
            if (IsFree(r))
                break;
            // The extra zero byte ends the text for %s even if the name fills its field.
            char name[sizeof r.name + 1] = {};
            std::memcpy(name, r.name, sizeof r.name);
            // The comma after the name is needed: without it ParseBsLine would drop the name on
            // the next load.
            if (std::fprintf(f, "%02x%02x%02x%02x%02x%02x,%-32s,\n", r.address[0], r.address[1],
                             r.address[2], r.address[3], r.address[4], r.address[5], name) < 0)
                ok = false;
        }
        // Buffered text may reach the disk only here, so a failed close counts as a failed save.
        if (std::fclose(f) != 0)
            ok = false;
    }
    if (!ok) {
        const std::string text = ResString(IDS_FILE_OPEN_FAILED);
        ::MessageBoxA(nullptr, text.c_str(), Oem().title.c_str(), MB_OK | MB_ICONSTOP);
        // m_changed keeps its value, so a change that could not be written still counts as
        // unsaved.
        return false;
    }
    m_changed = false;
    return true;
}
