// The base-station name table and "aplist.txt".
#include "cm_fixture.h"

#include "core/bs_names.h"

#include "desktop/desktop.h"

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using namespace cmtest;

// The tests drive the one base-station table reached through ::BsNames(), from memory and through
// "aplist.txt". Record builds zero-filled entries whose addresses differ in the last byte, and
// SetBsRecord stores them among the file names (second argument 0) or the learned names (1).
// LookupBsName then shows which entry wins, while LoadBsNames and SaveBsNames carry the file names
// to and from disk.
BsNameRecord Record(unsigned char last, const char* name) {
    BsNameRecord r;
    std::memset(&r, 0, sizeof r);
    const unsigned char mac[6] = {0x02, 0x7A, 0x66, 0x0A, 0x00, last};
    std::memcpy(r.address, mac, 6);
    std::strncpy(r.name, name, sizeof r.name - 1);
    return r;
}

// This class hides the global function of the same name, so the tests must write ::BsNames() to
// reach the table.
class BsNames : public CmTest {
protected:
    void WriteList(const std::string& text) {
        // Binary mode keeps each \r\n as given, and the temporary stream closes at the end of the
        // statement, so the text is on disk before a load.
        std::ofstream(Path("aplist.txt"), std::ios::binary) << text;
    }
};

TEST_F(BsNames, TheFileIsReadAndWrittenBackByteForByte) {
    // The saved form is twelve lower-case hex digits, a comma, the name padded to 32 characters, a
    // comma and \r\n.
    const std::string file = "027a660a0006,Oficina                         ,\r\n"
                             "027a660b000b,Taller                          ,\r\n";
    WriteList("027A660A0006,Oficina,192.168.1.20\r\n027a660b000b,Taller\r\n");
    ::BsNames().LoadBsNames();
    const BsNameRecord& first = ::BsNames().FileRecord(0);
    EXPECT_STREQ(first.name, "Oficina");
    EXPECT_EQ(std::memcmp(first.ip, "\xC0\xA8\x01\x14", 4), 0);
    // A line without its second comma keeps no name.
    EXPECT_STREQ(::BsNames().FileRecord(1).name, "");
    WriteList(file);
    ::BsNames().LoadBsNames();
    // Names come back with their padding, cut to 31 characters.
    EXPECT_EQ(std::string(::BsNames().FileRecord(0).name),
              std::string("Oficina") + std::string(24, ' '));
    // The loaded name has 31 characters, so the save must pad it to 32 again for the bytes to
    // match.
    ASSERT_TRUE(::BsNames().SaveBsNames());
    EXPECT_EQ(ReadFile("aplist.txt"), file);
}

TEST_F(BsNames, LearnedNamesAreFoundFirstWithTheirMark) {
    ::BsNames().SetBsRecord(Record(6, "Oficina"), 0);
    ::BsNames().SetBsRecord(Record(6, "AP-Oficina"), 1);
    ::BsNames().SetBsRecord(Record(11, "Taller"), 0);
    const unsigned char office[6] = {0x02, 0x7A, 0x66, 0x0A, 0x00, 6};
    const unsigned char workshop[6] = {0x02, 0x7A, 0x66, 0x0A, 0x00, 11};
    const unsigned char unknown[6] = {0x02, 0x7A, 0x66, 0x0A, 0x00, 12};
    const unsigned char zero[6] = {};
    // The learned name wins although the file name for this address was stored first; "*" marks
    // it.
    EXPECT_EQ(::BsNames().LookupBsName(office, ""), "*AP-Oficina");
    EXPECT_EQ(::BsNames().LookupBsName(workshop, ""), "Taller");
    EXPECT_EQ(::BsNames().LookupBsName(unknown, "Desconocido"), "Desconocido");
    EXPECT_EQ(::BsNames().LookupBsName(zero, "-"), "-"); // a free record never matches
    // The same address takes the new name.
    ::BsNames().SetBsRecord(Record(11, W("Almacén").c_str()), 0);
    EXPECT_EQ(::BsNames().LookupBsName(workshop, ""), W("Almacén"));
}

TEST_F(BsNames, FullTablesStoreNoMore) {
    // Last bytes run from 1 to 36: the 35th record is the last that fits and the 36th is dropped.
    for (int i = 0; i < 36; ++i) {
        BsNameRecord r = Record(static_cast<unsigned char>(i + 1), "x");
        r.address[4] = 0x40;
        ::BsNames().SetBsRecord(r, 1);
    }
    for (int i = 0; i < 1001; ++i) {
        BsNameRecord r = Record(static_cast<unsigned char>(i & 0xFF), "y");
        // The high bits of i go here so that no address repeats, since a repeated one would only
        // rename its record. The last, i = 1000, gives 0x83 and 0xE8.
        r.address[3] = static_cast<unsigned char>(0x80 + (i >> 8));
        ::BsNames().SetBsRecord(r, 0);
    }
    const unsigned char learned36[6] = {0x02, 0x7A, 0x66, 0x0A, 0x40, 36};
    const unsigned char learned35[6] = {0x02, 0x7A, 0x66, 0x0A, 0x40, 35};
    EXPECT_EQ(::BsNames().LookupBsName(learned35, "-"), "*x");
    EXPECT_EQ(::BsNames().LookupBsName(learned36, "-"), "-");
    const unsigned char file1001[6] = {0x02, 0x7A, 0x66, 0x83, 0x00, 1000 & 0xFF};
    EXPECT_EQ(::BsNames().LookupBsName(file1001, "-"), "-");
    // Index 999 being in use shows that the 1001st record was refused by a full table.
    EXPECT_FALSE(std::memcmp(::BsNames().FileRecord(999).address, "\0\0\0\0\0\0", 6) == 0);
}

// Lines the file cannot hold: an all-zero address leaves a free record where the next save
// stops; lines past the 1000th, and the rest of an overlong line, are not read.
TEST_F(BsNames, MalformedAndOverlongFilesAreReadSafely) {
    std::string text = "000000000000,Nada,\r\n027a660a0006,Oficina,\r\n";
    text += "027a660a0007," + std::string(700, 'N') + ",1.2.3.4\r\n";
    for (int i = 0; i < 1100; ++i)
        text += "027a660b0000,Otra,\r\n";
    WriteList(text);
    ::BsNames().LoadBsNames();
    // Record 2 comes from the 700-character name, cut to 31 plus the terminator.
    EXPECT_EQ(std::strlen(::BsNames().FileRecord(2).name), 31u);
    const unsigned char office[6] = {0x02, 0x7A, 0x66, 0x0A, 0x00, 6};
    // The lookup passes over the free record 0, whereas the save below stops at it and leaves an
    // empty file.
    EXPECT_EQ(::BsNames().LookupBsName(office, ""), "Oficina");
    ASSERT_TRUE(::BsNames().SaveBsNames());
    EXPECT_EQ(ReadFile("aplist.txt"), "");
}

// A name from the air never breaks a line of the file.
TEST_F(BsNames, NamesFromTheAirCannotBreakTheFile) {
    ::BsNames().SetBsRecord(Record(6, "Ofi,cina\r\n2\x01"), 0);
    ASSERT_TRUE(::BsNames().SaveBsNames());
    // The comma, \r, \n and \x01 each become one space, so the length stays 12 and 20 spaces of
    // padding follow.
    const std::string cleaned = "Ofi cina  2 ";
    EXPECT_EQ(ReadFile("aplist.txt"),
              "027a660a0006," + cleaned + std::string(32 - cleaned.size(), ' ') + ",\r\n");
    ::BsNames().LoadBsNames();
    EXPECT_EQ(std::string(::BsNames().FileRecord(0).name),
              cleaned + std::string(31 - cleaned.size(), ' '));
}

TEST_F(BsNames, AFailedSaveIsReported) {
    std::filesystem::create_directories(Path("aplist.txt")); // a folder where the file should be
    ::BsNames().SetBsRecord(Record(6, "Oficina"), 0);
    // The answer is set beforehand because the message box appears inside SaveBsNames.
    qxhost::DesktopAnswerMessageBox(IDOK);
    EXPECT_FALSE(::BsNames().SaveBsNames());
    const auto boxes = qxhost::DesktopMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "No se pudo abrir el archivo.\nCompruebe la ruta de acceso y el "
                             "nombre de archivo.");
    // After a failed save the table still counts as changed.
    EXPECT_TRUE(::BsNames().Changed());
}

} // namespace
