/*
 * Tests the embedded image files against values written out by hand, against the builder, and
 * against deliberately damaged copies. ShippedImages pairs each embedded array with what it should
 * contain, and the first two tests read those arrays back through ReadImageFile. The others work
 * on freshly built images or on the CRC and default values alone.
 */
#include "radio_image.h"

#include "qx_radiofw_images.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace qxsim::radiofw {
namespace {

// Keeps order and repeats, so comparing the result also checks the order of the list.
std::vector<uint32_t> Codes(const std::vector<Place>& places) {
    std::vector<uint32_t> codes;
    for (const auto& p : places)
        codes.push_back(p.code);
    return codes;
}

// Written out here and not taken from the builder's tables, so an accidental change to those
// tables fails a test. The two 0xFFFFFFFF entries are at indices 20 and 21, after the 20
// production codes, and one test relies on that position.
const std::vector<uint32_t> STATION_PLUG_CODES = {
    3,          5,          8,      7,      6,      0x110,  0x120,  0x130,  0x140, 0x150,
    0x160,      0x101,      0x103,  0x104,  0x105,  0x105,  0x105,  0x107,  0x109, 0x161,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFF2, 0xFFF1, 0xFFF9, 0xFFF9, 0xFFF9, 0xFFF7, 0xFFF8};
const std::vector<uint32_t> CARD_RECORD_CODES = {0xFD00, 0xFD01, 0xFD02, 0xFD03,
                                                 0xFD04, 0xFFFF, 0xFFFD, 0xFFFC};
const Ltv MFI = {0xFD22, {1, 1, 1, 1, 4, 2, 1, 4, 3, 3, 4, 4, 6, 6, 5, 6, 6, 6, 6, 6}};
const Ltv CFI = {0xFD23, {1, 2, 1, 2, 6}};

// The expected content of one embedded file. A segment is given as address, length and CRC flag;
// fileNamePlugs is the number of 0xFFFFFFFF plugs, 2 for the station images and 1 for the
// access-point ones.
struct Shipped {
    const char* name;
    std::vector<uint8_t> file;
    Ltv identity;
    uint32_t start;
    std::vector<std::tuple<uint32_t, uint16_t, bool>> segments;
    std::vector<Ltv> compatibility;
    size_t fileNamePlugs;
};

// The order is fixed: the builder test below picks entries 0 to 3 by index and pairs them with
// full station, full access point, small station and small access point.
std::vector<Shipped> ShippedImages() {
    auto bytes = [](const unsigned char* p, size_t n) { return std::vector<uint8_t>(p, p + n); };
    return {
        {"station",
         bytes(QX_RADIOFW_STATION, QX_RADIOFW_STATION_LENGTH),
         {0xFD20, {31, 2, 9, 18}},
         0x000F8000,
         {{0x1F0000, 60416, true}, {0x1EF000, 4096, false}},
         {{0xFD21, {0, 4, 1, 16, 16}}, MFI, CFI},
         2},
        {"access point",
         bytes(QX_RADIOFW_AP, QX_RADIOFW_AP_LENGTH),
         {0x014B, {32, 1, 9, 18}},
         0x000F9C04,
         {{0x1F3800, 46080, true}, {0x1FF000, 4096, false}},
         {MFI, CFI},
         1},
        {"small station",
         bytes(QX_RADIOFW_STATION_SMALL, QX_RADIOFW_STATION_SMALL_LENGTH),
         {0xFD20, {31, 2, 9, 18}},
         0x000F8000,
         {{0x1F0000, 2048, true}, {0x1EF000, 256, false}},
         {{0xFD21, {0, 4, 1, 16, 16}}, MFI, CFI},
         2},
        {"small access point",
         bytes(QX_RADIOFW_AP_SMALL, QX_RADIOFW_AP_SMALL_LENGTH),
         {0x014B, {32, 1, 9, 18}},
         0x000F9C04,
         {{0x1F3800, 2048, true}, {0x1FF000, 256, false}},
         {MFI, CFI},
         1},
    };
}

TEST(RadioImageTest, ShippedImagesHaveTheReleaseDescriptors) {
    for (const auto& s : ShippedImages()) {
        SCOPED_TRACE(s.name);
        Image image;
        ASSERT_EQ(ReadImageFile(s.file, &image), FileError::None);
        EXPECT_EQ(image.identity, s.identity);
        EXPECT_EQ(image.startAddress, s.start);
        // Has to be an ASSERT, because the loop below indexes both lists with the same counter.
        ASSERT_EQ(image.segments.size(), s.segments.size());
        for (size_t i = 0; i < s.segments.size(); ++i) {
            EXPECT_EQ(image.segments[i].address, std::get<0>(s.segments[i]));
            EXPECT_EQ(image.segments[i].length, std::get<1>(s.segments[i]));
            EXPECT_EQ(image.segments[i].crc, std::get<2>(s.segments[i]));
        }
        EXPECT_EQ(image.compatibility, s.compatibility);
        std::vector<uint32_t> plugs = STATION_PLUG_CODES;
        // Erasing index 20 removes one of the two 0xFFFFFFFF codes and leaves the rest in order. A
        // new production plug in the list would shift this index.
        if (s.fileNamePlugs == 1)
            plugs.erase(plugs.begin() + 20);
        EXPECT_EQ(Codes(image.plugs), plugs);
        EXPECT_EQ(Codes(image.cardRecords), CARD_RECORD_CODES);
    }
}

TEST(RadioImageTest, FilesAreWhatTheBuilderWritesAndReadBackWhole) {
    // Comparing whole files byte for byte means that any change to the builder or the file layout
    // needs the embedded arrays to be generated again.
    const std::pair<std::vector<uint8_t>, Image> cases[] = {
        {ShippedImages()[0].file, StationImage(true)},
        {ShippedImages()[1].file, AccessPointImage(true)},
        {ShippedImages()[2].file, StationImage(false)},
        {ShippedImages()[3].file, AccessPointImage(false)},
    };
    for (const auto& [file, built] : cases) {
        EXPECT_EQ(file, WriteImageFile(built));
        // Reading back is tested as well, because equal files only show that the writer is
        // repeatable, not that the reader recovers the parts.
        Image back;
        ASSERT_EQ(ReadImageFile(file, &back), FileError::None);
        ASSERT_EQ(back.segments.size(), built.segments.size());
        for (size_t i = 0; i < built.segments.size(); ++i)
            EXPECT_EQ(back.segments[i].data, built.segments[i].data);
        EXPECT_EQ(back.plugs, built.plugs);
        EXPECT_EQ(back.cardRecords, built.cardRecords);
    }
}

TEST(RadioImageTest, PlacesLieInsideTheSegmentsPastTheHeaderAndStartUnplugged) {
    // One full-size and one small image are enough to cover both sets of lengths and both
    // identities.
    for (const Image& image : {StationImage(true), AccessPointImage(false)}) {
        const Segment& first = image.segments[0];
        const std::vector<uint8_t> header = BuildFirmwareHeader(image);
        EXPECT_TRUE(std::equal(header.begin(), header.end(), first.data.begin()));
        std::vector<Place> all = image.plugs;
        all.insert(all.end(), image.cardRecords.begin(), image.cardRecords.end());
        for (const auto& p : all) {
            SCOPED_TRACE(p.code);
            const Segment* in = nullptr;
            // Subtracting 2 keeps places off the last two bytes, where a CRC may go. It is applied
            // to both segments, although only the first has the flag, so it is stricter than the
            // builder's own test.
            for (const auto& s : image.segments)
                if (p.address >= s.address && p.address + p.length <= s.address + s.length - 2)
                    in = &s;
            ASSERT_NE(in, nullptr);
            // Only the first segment starts with the header, so only its places can collide with
            // it.
            if (in == &first) {
                EXPECT_GE(p.address, first.address + header.size());
            }
            for (uint32_t i = 0; i < p.length; ++i)
                EXPECT_EQ(in->data[p.address - in->address + i], PLUG_FILL);
        }
        // The places do not overlap.
        std::sort(all.begin(), all.end(),
                  [](const Place& a, const Place& b) { return a.address < b.address; });
        // After sorting by address, comparing neighbours is enough to find any overlap. Touching
        // places are allowed.
        for (size_t i = 1; i < all.size(); ++i)
            EXPECT_GE(all[i].address, all[i - 1].address + all[i - 1].length);
    }
}

TEST(RadioImageTest, ReadingRefusesMalformedFiles) {
    // The small image keeps copies cheap; each case spoils its own copy, so the cases do not
    // affect one another. The file has 3372 bytes, with its compatibility list at 536 and its
    // identity at 1048.
    const std::vector<uint8_t> good = WriteImageFile(StationImage(false));
    auto put32 = [](std::vector<uint8_t>& f, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto get32 = [](const std::vector<uint8_t>& f, size_t at) {
        uint32_t v;
        std::memcpy(&v, f.data() + at, 4);
        return v;
    };
    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
        FileError error;
    } cases[] = {
        {"shorter than the descriptor", [](auto& f) { f.resize(20); }, FileError::TooShort},
        {"cut short", [](auto& f) { f.resize(f.size() - 8); }, FileError::TooShort},
        {"signature", [&](auto& f) { put32(f, 28, 0); }, FileError::BadSignature},
        {"misaligned table", [&](auto& f) { put32(f, 8, get32(f, 8) + 2); }, FileError::BadOffset},
        {"table past the end", [&](auto& f) { put32(f, 0, get32(f, 24) - 4); },
         FileError::Unterminated},
        {"segment data past the end", [&](auto& f) { put32(f, get32(f, 0) + 8, get32(f, 24) - 8); },
         FileError::BadOffset},
        {"segment of length 0",
         [&](auto& f) {
             f[get32(f, 0) + 4] = 0;
             f[get32(f, 0) + 5] = 0;
         },
         FileError::BadSegment},
        {"no segments", [&](auto& f) { put32(f, get32(f, 0), 0); }, FileError::BadSegment},
        {"compatibility record longer than its slot", [&](auto& f) { f[get32(f, 16)] = 70; },
         FileError::BadRecord},
        {"identity longer than the file",
         [&](auto& f) {
             f[get32(f, 20)] = 0xFF;
             f[get32(f, 20) + 1] = 0xFF;
         },
         FileError::BadRecord},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = good;
        c.spoil(file);
        Image image;
        // A marker that no case would produce; it shows that a failed read leaves the caller's
        // image alone.
        image.startAddress = 77;
        EXPECT_EQ(ReadImageFile(file, &image), c.error) << FileErrorName(c.error);
        EXPECT_EQ(image.startAddress, 77u); // untouched
    }
}

TEST(RadioImageTest, CrcAndDefaults) {
    const char* check = "123456789";
    // 0xBB3D is the published check value of CRC-16/ARC for these nine digits; the terminating
    // zero is not counted.
    EXPECT_EQ(Crc16Arc({reinterpret_cast<const uint8_t*>(check), 9}), 0xBB3D);
    EXPECT_EQ(Crc16Arc({}), 0);

    const std::vector<uint16_t>& d161 = *PlugDefault(0x161);
    ASSERT_EQ(d161.size(), 128u);
    EXPECT_EQ(std::vector<uint16_t>(d161.begin(), d161.begin() + 17),
              std::vector<uint16_t>(17, 0x13F));
    EXPECT_EQ(std::vector<uint16_t>(d161.end() - 17, d161.end()), std::vector<uint16_t>(17, 0x140));
    // The upper limit is met exactly: the climb peaks at 0x13F + 60 = 0x17B.
    for (uint16_t w : d161) {
        EXPECT_GE(w, 0x130);
        EXPECT_LE(w, 0x17B);
    }
    // The generated header carries its own copy of this table, so its length is checked before the
    // contents are compared.
    ASSERT_EQ(QX_RADIOFW_DEFAULT_0161_WORDS, 128);
    EXPECT_TRUE(std::equal(d161.begin(), d161.end(), QX_RADIOFW_DEFAULT_0161));
    EXPECT_EQ(*PlugDefault(5), (std::vector<uint16_t>{0, 6, 1, 1, 1}));
    EXPECT_EQ(*PlugDefault(0x109), (std::vector<uint16_t>{0, 0, 3, 0, 0}));
    // Code 3 is in the plug list but has no default, so a lookup must give null and not an empty
    // value.
    EXPECT_EQ(PlugDefault(3), nullptr);
}

} // namespace
} // namespace qxsim::radiofw
