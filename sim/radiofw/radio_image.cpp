/*
 * Builds the radio images as parts, lays them out as files and reads such files back. MakeImage
 * assigns addresses to the plug and card-record places, fills the segments, and puts the result of
 * BuildFirmwareHeader at the start of the first one. WriteImageFile turns the parts into
 * descriptor, tables and data, and ReadImageFile reverses it with bounds checks, so the two must
 * agree on every offset and terminator. The rest supplies the CRC, the default plug values and a
 * lookup of compatibility records.
 */
#include "radio_image.h"

#include <algorithm>
#include <cstring>

namespace qxsim::radiofw {
namespace {

// The Put and Get helpers do no bounds checks; callers size the buffer or test the offset first.
void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    Put16(out, at, static_cast<uint16_t>(v));
    Put16(out, at + 2, static_cast<uint16_t>(v >> 16));
}
uint16_t Get16(std::span<const uint8_t> in, size_t at) {
    return static_cast<uint16_t>(in[at] | (in[at + 1] << 8));
}
// The upper half is widened before the shift, as a 16-bit value promoted to int could otherwise be
// shifted into the sign bit.
uint32_t Get32(std::span<const uint8_t> in, size_t at) {
    return Get16(in, at) | (static_cast<uint32_t>(Get16(in, at + 2)) << 16);
}
// Rounds up to a multiple of 4: 10 becomes 12, and 12 stays 12.
size_t Align4(size_t n) {
    return (n + 3) & ~size_t{3};
}

// Where the production values go: the plug places of the release, in list order, with the byte
// length each code has on our cards.
struct PlugLayout {
    uint32_t code;
    uint32_t length;
};
// Order matters, since MakeImage hands out addresses in this order. Repeated codes are separate
// places: 0x0105 has three, each with its own address. Lengths are in bytes and are padded to 4
// only when the next address is worked out.
constexpr PlugLayout PRODUCTION_PLUGS[] = {
    {0x0003, 12}, {0x0005, 10}, {0x0008, 2}, {0x0007, 8},  {0x0006, 4},  {0x0110, 4},   {0x0120, 4},
    {0x0130, 28}, {0x0140, 28}, {0x0150, 2}, {0x0160, 28}, {0x0101, 6},  {0x0103, 2},   {0x0104, 2},
    {0x0105, 2},  {0x0105, 2},  {0x0105, 2}, {0x0107, 2},  {0x0109, 10}, {0x0161, 256},
};
// Engineering values, plugged into the second segment when a card has them.
constexpr PlugLayout ENGINEERING_PLUGS[] = {
    {0xFFFFFFFF, 4}, {0xFFF2, 2}, {0xFFF1, 2}, {0xFFF9, 2},
    {0xFFF9, 2},     {0xFFF9, 2}, {0xFFF7, 6}, {0xFFF8, 2},
};
// These places follow directly after the production plugs in the first segment. The plugs take 436
// bytes with padding and these take 176, so the area ends at 0x300 + 612 = 1380, within even the
// 2048-byte small segment.
constexpr PlugLayout CARD_RECORDS[] = {
    {0xFD00, 6},  {0xFD01, 10}, {0xFD02, 12}, {0xFD03, 14},
    {0xFD04, 68}, {0xFFFF, 36}, {0xFFFD, 10}, {0xFFFC, 10},
};
// Offset of the production area in the first segment: past the firmware header.
constexpr uint32_t PRODUCTION_AREA = 0x300;
// Counted from the start of the second segment. With two 0xFFFFFFFF places the list takes 40
// bytes, ending at 104 of the 256 bytes in a small segment.
constexpr uint32_t ENGINEERING_AREA = 0x40;

Ltv MfiActorRanges() {
    return {0xFD22, {1, 1, 1, 1, 4, 2, 1, 4, 3, 3, 4, 4, 6, 6, 5, 6, 6, 6, 6, 6}};
}
Ltv CfiActorRanges() {
    return {0xFD23, {1, 2, 1, 2, 6}};
}

// Deterministic stand-in for code bytes: a small linear congruential sequence.
void FillCode(std::vector<uint8_t>& bytes, uint32_t seed) {
    // Unsigned arithmetic wraps by definition, so a given seed yields the same bytes on every
    // platform. Each byte is taken from bits 16 to 23 because the low bits of such a generator
    // repeat after short periods.
    uint32_t x = seed;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
}

// Shared by both images. The steps depend on their order: places get addresses first, segments are
// filled with code bytes, PLUG_FILL then overwrites the places, and the header goes in once the
// lists it describes are complete. The first segment must be long enough for the header, the
// production area and two closing bytes.
Image MakeImage(Ltv identity, uint32_t start, std::vector<Ltv> compatibility,
                const uint32_t addresses[2], const uint16_t lengths[2], bool twoFileNames) {
    Image image;
    image.identity = std::move(identity);
    image.startAddress = start;
    image.compatibility = std::move(compatibility);

    uint32_t at = addresses[0] + PRODUCTION_AREA;
    for (const auto& p : PRODUCTION_PLUGS) {
        image.plugs.push_back({p.code, at, p.length});
        at += Align4(p.length);
    }
    for (const auto& c : CARD_RECORDS) {
        image.cardRecords.push_back({c.code, at, c.length});
        at += Align4(c.length);
    }
    uint32_t eng = addresses[1] + ENGINEERING_AREA;
    for (const auto& p : ENGINEERING_PLUGS) {
        // Only the 0xFFFFFFFF entry is doubled, and each copy gets its own address, so the places
        // after it move up by 4 bytes.
        const int copies = (p.code == 0xFFFFFFFF && twoFileNames) ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            image.plugs.push_back({p.code, eng, p.length});
            eng += Align4(p.length);
        }
    }

    for (int s = 0; s < 2; ++s) {
        Segment seg;
        seg.address = addresses[s];
        seg.length = lengths[s];
        // Only the first segment carries the CRC flag.
        seg.crc = s == 0;
        seg.data.resize(seg.length);
        // The seed mixes address and identity type, so segments and images differ in content. It
        // reads image.identity because the parameter has been moved from.
        FillCode(seg.data, seg.address ^ (image.identity.type << 8));
        image.segments.push_back(std::move(seg));
    }
    // A place is filled only where it lies wholly inside a segment; one that fits in none is
    // passed over silently. The tables and both sets of lengths therefore have to be kept in step.
    auto place = [&](const Place& p) {
        for (auto& seg : image.segments)
            if (p.address >= seg.address && p.address + p.length <= seg.address + seg.length)
                std::fill_n(seg.data.begin() + (p.address - seg.address), p.length, PLUG_FILL);
    };
    std::for_each(image.plugs.begin(), image.plugs.end(), place);
    std::for_each(image.cardRecords.begin(), image.cardRecords.end(), place);

    Segment& first = image.segments[0];
    // The header must stay shorter than PRODUCTION_AREA, or the copy would overwrite plug places.
    // The station image has 29 plugs, 8 card records and 43 record words: 20 + 2 * 8 + 37 * 12 +
    // 43 * 2 = 566 bytes, under 768.
    const std::vector<uint8_t> header = BuildFirmwareHeader(image);
    std::copy(header.begin(), header.end(), first.data.begin());
    // Keeps the two CRC bytes at a known value until a loader computes them.
    first.data[first.length - 2] = 0;
    first.data[first.length - 1] = 0;
    return image;
}

// Gives 17 + 94 + 17 = 128 words, the 256 bytes of plug 0x0161. The middle climbs for 47 words
// from 0x140 to 0x13F + 60 = 0x17B, then falls from 0x179 back to 0x140. Integer division
// truncates, so reordering the multiplication and the division would change the values.
std::vector<uint16_t> Default0161() {
    std::vector<uint16_t> v(17, 0x13F);
    for (int i = 0; i < 94; ++i)
        v.push_back(
            static_cast<uint16_t>(i < 47 ? 0x13F + (i + 1) * 60 / 47 : 0x140 + (93 - i) * 59 / 47));
    v.insert(v.end(), 17, 0x140);
    return v;
}

} // namespace

Image StationImage(bool fullSize) {
    // The second segment ends at 0x1EF000 + 4096 = 0x1F0000, exactly where the first begins, so
    // neither can grow in that direction without an overlap.
    const uint32_t addresses[2] = {0x1F0000, 0x1EF000};
    const uint16_t full[2] = {60416, 4096};
    const uint16_t small[2] = {2048, 256};
    return MakeImage({IDENTITY_STATION, {31, 2, 9, 18}}, 0x000F8000,
                     {{0xFD21, {0, 4, 1, 16, 16}}, MfiActorRanges(), CfiActorRanges()}, addresses,
                     fullSize ? full : small, true);
}

Image AccessPointImage(bool fullSize) {
    const uint32_t addresses[2] = {0x1F3800, 0x1FF000};
    const uint16_t full[2] = {46080, 4096};
    const uint16_t small[2] = {2048, 256};
    return MakeImage({IDENTITY_ACCESS_POINT, {32, 1, 9, 18}}, 0x000F9C04,
                     {MfiActorRanges(), CfiActorRanges()}, addresses, fullSize ? full : small,
                     false);
}

std::vector<uint8_t> BuildFirmwareHeader(const Image& image) {
    // Records are gathered first because their word count goes into both the length and the fixed
    // part. The count includes the closing zero word.
    std::vector<uint16_t> records;
    auto add = [&](const Ltv& r) {
        records.push_back(static_cast<uint16_t>(r.value.size() + 1));
        records.push_back(r.type);
        records.insert(records.end(), r.value.begin(), r.value.end());
    };
    add(image.identity);
    std::for_each(image.compatibility.begin(), image.compatibility.end(), add);
    records.push_back(0);

    const size_t length = HEADER_FIXED_BYTES + 8 * image.segments.size() +
                          PLUG_ENTRY_BYTES * (image.plugs.size() + image.cardRecords.size()) +
                          2 * records.size();
    std::vector<uint8_t> h(length);
    Put32(h, 0, HEADER_SIGNATURE);
    Put16(h, 4, HEADER_VERSION);
    Put16(h, 6, static_cast<uint16_t>(length));
    Put32(h, 8, image.startAddress);
    Put16(h, 12, static_cast<uint16_t>(image.segments.size()));
    Put16(h, 14, static_cast<uint16_t>(image.plugs.size()));
    Put16(h, 16, static_cast<uint16_t>(image.cardRecords.size()));
    Put16(h, 18, static_cast<uint16_t>(records.size()));
    size_t at = HEADER_FIXED_BYTES;
    for (const auto& s : image.segments) {
        Put32(h, at, s.address);
        Put16(h, at + 4, s.length);
        Put16(h, at + 6, s.crc ? 1 : 0);
        at += 8;
    }
    // Plugs come before card records, and nothing separates them; a reader finds the boundary from
    // the two counts in the fixed part.
    for (const auto* list : {&image.plugs, &image.cardRecords})
        for (const auto& p : *list) {
            Put32(h, at, p.code);
            Put32(h, at + 4, p.address);
            Put32(h, at + 8, p.length);
            at += PLUG_ENTRY_BYTES;
        }
    for (uint16_t w : records) {
        Put16(h, at, w);
        at += 2;
    }
    return h;
}

// All offsets are worked out before anything is written, so the buffer can be allocated once. Each
// table reserves one entry more than it holds, and since the buffer starts as zeros, that unused
// entry is the terminator. For the small station image the offsets are 32, 68, 428, 536 and 1048,
// the first data lies at 1064, and the file has 3372 bytes.
std::vector<uint8_t> WriteImageFile(const Image& image) {
    const size_t segTable = DESCRIPTOR_BYTES;
    const size_t plugList = segTable + SEGMENT_ENTRY_BYTES * (image.segments.size() + 1);
    const size_t cardList = plugList + PLUG_ENTRY_BYTES * (image.plugs.size() + 1);
    const size_t compat = cardList + PLUG_ENTRY_BYTES * (image.cardRecords.size() + 1);
    const size_t identity = compat + COMPATIBILITY_SLOT_BYTES * (image.compatibility.size() + 1);
    size_t data = Align4(identity + 2 * (image.identity.value.size() + 2));
    std::vector<size_t> dataAt;
    for (const auto& s : image.segments) {
        // The recorded offset points past the spare bytes, at the data itself.
        dataAt.push_back(data + SEGMENT_SPARE_BYTES);
        data = Align4(data + SEGMENT_SPARE_BYTES + s.length);
    }
    std::vector<uint8_t> f(data);
    Put32(f, 0, static_cast<uint32_t>(segTable));
    Put32(f, 4, image.startAddress);
    Put32(f, 8, static_cast<uint32_t>(plugList));
    Put32(f, 12, static_cast<uint32_t>(cardList));
    Put32(f, 16, static_cast<uint32_t>(compat));
    Put32(f, 20, static_cast<uint32_t>(identity));
    Put32(f, 24, static_cast<uint32_t>(f.size()));
    Put32(f, 28, FILE_SIGNATURE);
    for (size_t i = 0; i < image.segments.size(); ++i) {
        const Segment& s = image.segments[i];
        const size_t e = segTable + SEGMENT_ENTRY_BYTES * i;
        Put32(f, e, s.address);
        Put16(f, e + 4, s.length);
        Put16(f, e + 6, s.crc ? 1 : 0);
        Put32(f, e + 8, static_cast<uint32_t>(dataAt[i]));
        // Data shorter than the stated length leaves zeros behind it; longer data is cut, so it
        // cannot run into the next segment.
        std::copy_n(s.data.begin(), std::min<size_t>(s.length, s.data.size()),
                    f.begin() + dataAt[i]);
    }
    auto places = [&](const std::vector<Place>& list, size_t at) {
        for (const auto& p : list) {
            Put32(f, at, p.code);
            Put32(f, at + 4, p.address);
            Put32(f, at + 8, p.length);
            at += PLUG_ENTRY_BYTES;
        }
    };
    places(image.plugs, plugList);
    places(image.cardRecords, cardList);
    // A slot of 128 bytes holds L, the type and at most 62 values. Records in the compatibility
    // list must keep to that, or they would run into the next slot.
    auto ltv = [&](const Ltv& r, size_t at) {
        Put16(f, at, static_cast<uint16_t>(r.value.size() + 1));
        Put16(f, at + 2, r.type);
        for (size_t i = 0; i < r.value.size(); ++i)
            Put16(f, at + 4 + 2 * i, r.value[i]);
    };
    for (size_t i = 0; i < image.compatibility.size(); ++i)
        ltv(image.compatibility[i], compat + COMPATIBILITY_SLOT_BYTES * i);
    ltv(image.identity, identity);
    return f;
}

const char* FileErrorName(FileError error) {
    switch (error) {
    case FileError::None:
        return "none";
    case FileError::TooShort:
        return "too short";
    case FileError::BadSignature:
        return "bad signature";
    case FileError::BadOffset:
        return "bad offset";
    case FileError::Unterminated:
        return "unterminated table";
    case FileError::BadSegment:
        return "bad segment";
    case FileError::BadRecord:
        return "bad record";
    }
    return "?";
}

// Parses into a local image and moves it to the caller only at the end, so on failure the caller's
// image is unchanged. Checks run from the descriptor outwards: each offset is tested before the
// table behind it is read.
FileError ReadImageFile(std::span<const uint8_t> file, Image* image) {
    if (file.size() < DESCRIPTOR_BYTES)
        return FileError::TooShort;
    if (Get32(file, 28) != FILE_SIGNATURE)
        return FileError::BadSignature;
    if (Get32(file, 24) > file.size())
        return FileError::TooShort;
    // Bytes after the stated length are dropped here, and every later bound is measured against
    // that length.
    file = file.first(Get32(file, 24));
    const size_t size = file.size();
    auto offsetOk = [&](uint32_t at) { return at % 4 == 0 && at >= DESCRIPTOR_BYTES && at < size; };
    // Word 1 is left out because it is the start address and not a file offset.
    for (int w : {0, 2, 3, 4, 5})
        if (!offsetOk(Get32(file, 4 * w)))
            return FileError::BadOffset;

    Image out;
    out.startAddress = Get32(file, 4);
    // A whole entry must fit before it is read, the terminator included. Address 0 ends the table,
    // so no segment can be loaded at address 0.
    for (size_t at = Get32(file, 0);; at += SEGMENT_ENTRY_BYTES) {
        if (at + SEGMENT_ENTRY_BYTES > size)
            return FileError::Unterminated;
        Segment s;
        s.address = Get32(file, at);
        if (s.address == 0)
            break;
        s.length = Get16(file, at + 4);
        s.crc = Get16(file, at + 6) != 0;
        const uint32_t data = Get32(file, at + 8);
        // A segment with the CRC flag needs at least the two bytes that hold its CRC.
        if (s.length == 0 || (s.crc && s.length < 2))
            return FileError::BadSegment;
        // data is held against size before the subtraction, which would otherwise wrap and let a
        // huge offset pass. The lower limit leaves room for the spare bytes after the descriptor.
        if (data < DESCRIPTOR_BYTES + SEGMENT_SPARE_BYTES || data > size || s.length > size - data)
            return FileError::BadOffset;
        s.data.assign(file.begin() + data, file.begin() + data + s.length);
        out.segments.push_back(std::move(s));
    }
    if (out.segments.empty())
        return FileError::BadSegment;
    auto places = [&](size_t at, std::vector<Place>* list) {
        for (;; at += PLUG_ENTRY_BYTES) {
            if (at + PLUG_ENTRY_BYTES > size)
                return false;
            const Place p{Get32(file, at), Get32(file, at + 4), Get32(file, at + 8)};
            if (p.code == 0)
                return true;
            list->push_back(p);
        }
    };
    if (!places(Get32(file, 8), &out.plugs) || !places(Get32(file, 12), &out.cardRecords))
        return FileError::Unterminated;
    // LTV at `at` within `room` bytes.
    auto ltv = [&](size_t at, size_t room, Ltv* r) {
        // Cuts the room to what is left of the file; callers pass an `at` that is already below
        // size, so the subtraction cannot wrap.
        room = std::min(room, size - at);
        if (room < 4)
            return false;
        const uint16_t l = Get16(file, at);
        // L counts the type but not itself, so a record takes 2 * L + 2 bytes: the identity with L
        // = 5 takes 12. L = 0 is refused, since it would leave no type and make the value size
        // wrap.
        if (l < 1 || 2 * size_t{l} + 2 > room)
            return false;
        r->type = Get16(file, at + 2);
        r->value.resize(l - 1);
        for (size_t i = 0; i + 1 < l; ++i)
            r->value[i] = Get16(file, at + 4 + 2 * i);
        return true;
    };
    for (size_t at = Get32(file, 16);; at += COMPATIBILITY_SLOT_BYTES) {
        // Only the L word has to fit here, because it alone marks the end of the list; ltv checks
        // the remainder of a real record.
        if (at + 2 > size)
            return FileError::Unterminated;
        if (Get16(file, at) == 0)
            break;
        Ltv r;
        if (!ltv(at, COMPATIBILITY_SLOT_BYTES, &r))
            return FileError::BadRecord;
        out.compatibility.push_back(std::move(r));
    }
    if (!ltv(Get32(file, 20), size, &out.identity))
        return FileError::BadRecord;
    *image = std::move(out);
    return FileError::None;
}

uint16_t Crc16Arc(std::span<const uint8_t> bytes) {
    // Starting from 0 means that empty input gives 0 and that leading zero bytes do not change the
    // result.
    uint16_t crc = 0;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

// The vectors are built on first use and live until the program ends, so callers may keep the
// pointer and must not free it. Sizes are in words, half the byte length in the plug list: 14
// words for the 28 bytes of 0x0160.
const std::vector<uint16_t>* PlugDefault(uint32_t code) {
    static const std::vector<uint16_t> d5 = {0, 6, 1, 1, 1};
    static const std::vector<uint16_t> d108 = {0, 0};
    static const std::vector<uint16_t> d109 = {0, 0, 3, 0, 0};
    static const std::vector<uint16_t> d150 = {0x3F00};
    static const std::vector<uint16_t> d160(14, 0);
    static const std::vector<uint16_t> d161 = Default0161();
    switch (code) {
    case 0x0005:
        return &d5;
    case 0x0108:
        return &d108;
    case 0x0109:
        return &d109;
    case 0x0150:
        return &d150;
    case 0x0160:
        return &d160;
    case 0x0161:
        return &d161;
    default:
        return nullptr;
    }
}

// Returns the first match. The pointer leads into the image, so it is valid only while that image
// lives and its compatibility list is not changed. The identity record is not searched.
const Ltv* FindCompatibility(const Image& image, uint16_t type) {
    for (const auto& r : image.compatibility)
        if (r.type == type)
            return &r;
    return nullptr;
}

} // namespace qxsim::radiofw
