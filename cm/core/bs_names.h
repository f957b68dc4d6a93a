// The base-station name table: names for base-station MAC addresses, learned from the stations'
// own name lists (35 records) or kept in "aplist.txt" in the program's folder (1000 records).
#pragma once
#include <windows.h>

#include "qxui/wnd.h"

#include <string>

#pragma pack(push, 1)
// Also one entry of a base station's name list on the air.
struct BsNameRecord {
    unsigned char address[6]; // all zero: a free record
    unsigned char ip[4];
    char name[32]; // terminated within the field
};
#pragma pack(pop)
static_assert(sizeof(BsNameRecord) == 42);

class CBsNameTable : public CWnd {
public:
    static constexpr int LEARNED_RECORDS = 35;
    static constexpr int FILE_RECORDS = 1000;

    CBsNameTable();

    // "*" + the learned name, else the file table's name, else the default text.
    std::string LookupBsName(const unsigned char* address, const char* defaultText) const;
    // Into the learned table (learned != 0) or the file table: a record with the same address
    // takes the new name, else the first free one takes the record; a full table stores nothing.
    // Control characters, commas and line ends in a name become blanks, so that a name from the
    // air can never break a line of the file.
    void SetBsRecord(const BsNameRecord& record, int learned);
    // Writes the file table; a file that cannot be written is reported with message 4303.
    // Answers whether it was written.
    bool SaveBsNames();
    void LoadBsNames();
    // Whether the file table changed since it was last loaded or saved.
    bool Changed() const { return m_changed; }

    const BsNameRecord& FileRecord(int index) const { return m_file[index]; }
    const BsNameRecord& LearnedRecord(int index) const { return m_learned[index]; }

    // The file's path: the program's folder + "aplist.txt".
    static std::string FilePath();

private:
    BsNameRecord m_learned[LEARNED_RECORDS];
    BsNameRecord m_file[FILE_RECORDS];
    bool m_changed = false;
};

// The process's table.
CBsNameTable& BsNames();

// One line of "aplist.txt" (without its line end) as a record: address up to the first comma,
// name up to the second (cut to 31 characters), IPv4 address after it.
BsNameRecord ParseBsLine(const char* line);
