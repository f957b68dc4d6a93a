// The four OEM tables: row counts, the rows the Client Manager relies on, and the null end.
#include <cstring>

#include "cmres_test_support.h"
#include "oem_tables.h"

namespace {

using cmrestest::ResourceModuleTest;

// The tests reach a table through Table, which calls the named export, and walk it as an array of
// string pointers closed by a null pointer. No row count is exported, so Rows has to find it.
class Tables : public ResourceModuleTest {
protected:
    // A missing export is recorded as a failure and answered with null, since ASSERT_NE cannot be
    // used in a function that returns a value. Callers therefore assert on the pointer before they
    // index it.
    const char* const* Table(const char* name) {
        auto proc = qxtest::Proc<OEM_TABLE_PROC>(module, name);
        EXPECT_NE(proc, nullptr) << name;
        return proc ? proc() : nullptr;
    }
    // The null end is not counted: 52 rows are indexes 0 to 51 with the null at 52. A row holding
    // "" is still a non-null pointer, so row 29 of Getp4PNames does not stop the count. The table
    // must not be null.
    static int Rows(const char* const* table) {
        int n = 0;
        while (table[n])
            ++n;
        return n;
    }
};

TEST_F(Tables, ExportsByNameAndOrdinal) {
    const char* names[] = {"Getp4PNames", "GetpCompNames", "GetpOemCis", "GetpOemDescription"};
    // Ordinals start at 1 and the names array at 0, so ordinal 3 is compared with names[2],
    // GetpOemCis. The order of the names is thus part of what is checked.
    for (WORD ordinal = 1; ordinal <= 4; ++ordinal)
        EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)),
                  GetProcAddress(module, names[ordinal - 1]))
            << ordinal;
}

TEST_F(Tables, RowCountsAndNamedRows) {
    struct Row {
        const char* table;
        int rows;
        int index;
        const char* text;
    } rows[] = {
        {"Getp4PNames", 52, 38, "Velto"},
        {"Getp4PNames", 52, 36, "Reserved"},
        {"Getp4PNames", 52, 37, "Reserved"},
        {"Getp4PNames", 52, 29, ""},
        {"GetpCompNames", 96, 8, "USB Card"},
        {"GetpCompNames", 96, 15, "Network Interface Card 15"},
        {"GetpCompNames", 96, 21, "Primary Functions firmware"},
        {"GetpCompNames", 96, 23, "Firmware 23"},
        {"GetpCompNames", 96, 31, "Station Functions firmware"},
        {"GetpCompNames", 96, 32, "AP Functions firmware"},
        {"GetpCompNames", 96, 41, "NDIS 3 Miniport driver"},
        {"GetpCompNames", 96, 48, "NDIS 5 Miniport driver"},
        {"GetpCompNames", 96, 51, "NDIS 5 USB driver"},
        {"GetpCompNames", 96, 56, "Driver 56"},
        {"GetpCompNames", 96, 69, "Client Manager"},
        {"GetpCompNames", 96, 70, "Utility 70"},
        {"GetpCompNames", 96, 84, "Image 84"},
        {"GetpCompNames", 96, 87, "USB Bootloader"},
        {"GetpCompNames", 96, 94, "-"},
        {"GetpOemCis", 3, 1, "Vid_7A65&Pid_0B51"},
        {"GetpOemDescription", 3, 0, "Velto Wireless PC Card"},
        {"GetpOemDescription", 3, 1, "Velto Wireless USB adapter"},
        {"GetpOemDescription", 3, 2, "Velto Wireless PC Card 2"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.table) + " row " + std::to_string(r.index));
        const char* const* table = Table(r.table);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(Rows(table), r.rows);
        EXPECT_STREQ(table[r.index], r.text);
        EXPECT_EQ(Table(r.table), table); // the same static array every call
    }
}

TEST_F(Tables, BandWordsForIdsWithoutAProduct) {
    // Every component row is its product's name or the band's word and the id.
    const char* const* names = Table("GetpCompNames");
    ASSERT_NE(names, nullptr);
    // The bands join without gaps and cover ids 0 to 95, the 96 rows of GetpCompNames.
    struct Band {
        int first, last;
        const char* word;
    } bands[] = {{0, 20, "Network Interface Card"},
                 {21, 40, "Firmware"},
                 {41, 60, "Driver"},
                 {61, 80, "Utility"},
                 {81, 95, "Image"}};
    int banded = 0;
    for (const Band& b : bands) {
        for (int id = b.first; id <= b.last; ++id) {
            ASSERT_NE(names[id], nullptr) << id;
            // The digit is looked for one past the blank after the word: in "Driver 56" the word
            // has 6 characters and index 7 is '5'. Product names such as "NDIS 5 USB driver" do
            // not begin with the band's word and are passed over.
            if (strncmp(names[id], b.word, strlen(b.word)) == 0 &&
                isdigit(static_cast<unsigned char>(names[id][strlen(b.word) + 1]))) {
                EXPECT_EQ(std::string(names[id]), std::string(b.word) + " " + std::to_string(id));
                ++banded;
            }
        }
    }
    // Guards against a loop that compared nothing: more than 60 of the 96 rows must have taken the
    // word and id form.
    EXPECT_GT(banded, 60);
}

TEST_F(Tables, PlugAndPlayIdsHaveTheirForm) {
    const char* const* ids = Table("GetpOemCis");
    ASSERT_NE(ids, nullptr);
    // PC Card ids: brand, card name with underscores for blanks, four hex digits, by hyphens.
    for (int row : {0, 2}) {
        std::string id = ids[row];
        EXPECT_EQ(id.find(' '), std::string::npos) << id;
        // The last hyphen is the one before the hex digits, as the brand is followed by a hyphen
        // too. With it at position size - 5, size - last - 1 gives 4.
        size_t last = id.rfind('-');
        ASSERT_NE(last, std::string::npos) << id;
        EXPECT_EQ(id.size() - last - 1, 4u) << id;
        // Only capital hex digits pass; a lower-case one fails.
        EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF", last + 1), std::string::npos) << id;
        EXPECT_EQ(id.rfind("Velto-Wireless_PC_Card", 0), 0u) << id;
    }
}

} // namespace
