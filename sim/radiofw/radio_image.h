// Our radio card firmware images: the station and the access-point image, in the form the driver
// embeds and the emulated card boots.
//
// An image file (what the build exports as a byte array) is little-endian throughout and begins
// with the image descriptor, eight 32-bit words:
//   0 segment table offset    3 card-record list offset    6 file length in bytes
//   1 start address           4 compatibility list offset  7 FILE_SIGNATURE
//   2 plug list offset        5 identity record offset
// Offsets count from the start of the file and are multiples of 4. Words 6 and 7 only help a
// reader check that it holds a whole image; the download does not use them.
//   segment table: {u32 card address, u16 length in bytes, u16 CRC flag, u32 data offset},
//                  12 bytes each, ended by an entry whose address is 0. Four spare bytes lie
//                  in front of every segment's data, where a download record header can be
//                  built in place. The last two bytes of a segment with the CRC flag are left
//                  for its CRC-16/ARC, which the loader computes after plugging.
//   plug list:     {u32 production data code, u32 card address, u32 length in bytes}, 12 bytes
//                  each, ended by code 0.
//   card-record list: entries of the same form, ended by code 0: places for whole card
//                  records (L, code, data).
//   compatibility list: LTV range records in 128-byte slots, ended by a slot whose L is 0.
//   identity record: LTV {L = 5, type, component, variant, major, minor}; its type tells the
//                  kind: 0xFD20 station, 0x014B access point.
//
// The bytes the card receives carry, at the start of the first segment, our firmware's own
// header, from which the card takes its identity and ranges when it boots, and with which it
// checks that the image arrived whole and was plugged for this card (FirmwareHeader below).
// Plug places are filled with PLUG_FILL until the loader plugs them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qxsim::radiofw {

constexpr uint32_t FILE_SIGNATURE = 0x49525851; // "QXRI"
constexpr size_t DESCRIPTOR_BYTES = 32;
constexpr size_t SEGMENT_ENTRY_BYTES = 12;
constexpr size_t PLUG_ENTRY_BYTES = 12;
constexpr size_t COMPATIBILITY_SLOT_BYTES = 128;
constexpr size_t SEGMENT_SPARE_BYTES = 4;
constexpr uint8_t PLUG_FILL = 0xA5;

constexpr uint16_t IDENTITY_STATION = 0xFD20;
constexpr uint16_t IDENTITY_ACCESS_POINT = 0x014B;
constexpr uint16_t IDENTITY_PRIMARY = 0xFD02;

// Production data codes at and above this are engineering values a card need not have: a
// loader skips their plugs when the card lacks them.
constexpr uint32_t PLUG_OPTIONAL_CODES = 0xFF00;
// Card records above this code are never read from the card: their places stay as built.
constexpr uint32_t CARD_RECORD_LAST_READ = 0xFFF0;

// Firmware header at the start of the first segment, as the card reads it after the download:
//   0 "QXRF"   4 u16 version   6 u16 header length in bytes   8 u32 start address
//   12 u16 segments  14 u16 plugs  16 u16 card records  18 u16 record words
//   20 segments {u32 address, u16 length, u16 CRC flag}, 8 bytes each
//      plugs {u32 code, u32 address, u32 length}, then card records alike, 12 bytes each
//      records: the identity record, then the compatibility records, back to back as LTVs
constexpr uint32_t HEADER_SIGNATURE = 0x46525851; // "QXRF"
constexpr uint16_t HEADER_VERSION = 1;
constexpr size_t HEADER_FIXED_BYTES = 20;

struct Segment {
    uint32_t address = 0;
    uint16_t length = 0;
    bool crc = false;
    std::vector<uint8_t> data; // `length` bytes
};

struct Place {
    uint32_t code = 0;
    uint32_t address = 0;
    uint32_t length = 0;
    bool operator==(const Place&) const = default;
};

// An LTV record of 16-bit words: L (counting the type) is value.size() + 1.
struct Ltv {
    uint16_t type = 0;
    std::vector<uint16_t> value;
    bool operator==(const Ltv&) const = default;
};

// An image as its parts, before it is laid out in a file (or after it was read from one).
struct Image {
    Ltv identity;
    std::vector<Segment> segments;
    uint32_t startAddress = 0;
    std::vector<Place> plugs;
    std::vector<Place> cardRecords;
    std::vector<Ltv> compatibility;
};

// The images we ship. Full size: the segment sizes of the release; small: the same records,
// plugs and places in short segments, for tests that download many times.
Image StationImage(bool fullSize = true);
Image AccessPointImage(bool fullSize = true);

// The file the driver embeds. Deterministic: the same bytes every build.
std::vector<uint8_t> WriteImageFile(const Image& image);

enum class FileError {
    None,
    TooShort,     // shorter than the descriptor, or than its length word
    BadSignature, // descriptor word 7
    BadOffset,    // a table or data offset outside the file or not aligned
    Unterminated, // a table runs past the end of the file
    BadSegment,   // a segment of length 0, or address 0 inside the table
    BadRecord,    // an identity or compatibility record that does not fit its place
};
const char* FileErrorName(FileError error);

// Reads a file back into its parts, checking every offset and length against the file size.
FileError ReadImageFile(std::span<const uint8_t> file, Image* image);

// The firmware header as built into the first segment (exposed for tests of the card's check).
std::vector<uint8_t> BuildFirmwareHeader(const Image& image);

// CRC-16/ARC: reflected polynomial 0xA001, initial value 0, no final XOR.
uint16_t Crc16Arc(std::span<const uint8_t> bytes);

// Values a loader plugs when the card's production data lack the code (codes 5, 0x108, 0x109,
// 0x150, 0x160, 0x161); nullptr for any other code. Part of the firmware release.
const std::vector<uint16_t>* PlugDefault(uint32_t code);

// The compatibility record of `type` in an image, or nullptr.
const Ltv* FindCompatibility(const Image& image, uint16_t type);

} // namespace qxsim::radiofw
