/*
 * Makes a controller memory image and checks one. BuildImage lays down vectors, header, filler and
 * start-up code, then seals the result with ImageCrc. CheckImage reads the same header fields
 * back, makes sure they describe a layout that fits in memory, and only then runs ImageCrc over it
 * with the gaps the header names. Both sides share ImageCrc and the H_ offsets, so a change there
 * alters building and checking together, and images already built may stop passing.
 */
#include "usb_firmware.h"

#include <cstring>

namespace qxsim::usbfw {
namespace {

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Must not lie below the end of the window: 256 + 512 = 768 = 0x300. Start-up code inside the
// window would be left unwritten by a partial load, and the CRC would not show it.
constexpr uint16_t CODE_START = 0x0300; // first byte past the boot loader's window

} // namespace

uint32_t ImageCrc(const uint8_t* image, size_t length, uint16_t windowStart, uint16_t windowLength,
                  uint16_t flagByte) {
    uint32_t crc = 0xFFFFFFFFu;
    // The field sits at 0x80 + 60 = 188, so bytes 188 to 191 are skipped; a stored CRC cannot
    // cover itself.
    const size_t crcField = HEADER_OFFSET + H_CRC;
    for (size_t i = 0; i < length; ++i) {
        if (i >= crcField && i < crcField + 4)
            continue;
        // The end is exclusive and summed as size_t, so it cannot wrap at 16 bits. A window of
        // length 0 skips nothing.
        if (i >= windowStart && i < static_cast<size_t>(windowStart) + windowLength)
            continue;
        if (i == flagByte)
            continue;
        crc ^= image[i];
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

std::vector<uint8_t> BuildImage() {
    std::vector<uint8_t> image(IMAGE_LENGTH, 0);

    // Reset vector: LJMP to the start-up code; every interrupt vector returns at once.
    image[0] = 0x02;
    image[1] = static_cast<uint8_t>(CODE_START >> 8);
    image[2] = static_cast<uint8_t>(CODE_START);
    // Vectors are 8 bytes apart from 0x03; the last one written is 0x7B, just below the header at
    // 0x80.
    for (size_t vector = 0x03; vector < HEADER_OFFSET; vector += 8)
        image[vector] = 0x32; // RETI

    uint8_t* h = image.data() + HEADER_OFFSET;
    std::memcpy(h + H_SIGNATURE, SIGNATURE, sizeof SIGNATURE);
    Put16(h + H_VERSION, HEADER_VERSION);
    Put16(h + H_LENGTH, static_cast<uint16_t>(IMAGE_LENGTH));
    Put16(h + H_WINDOW_START, WINDOW_START);
    Put16(h + H_WINDOW_LENGTH, WINDOW_LENGTH);
    Put16(h + H_FLAG_BYTE, FLAG_BYTE);
    Put16(h + H_IDENTITY + 0, BRIDGE_IDENTITY.component);
    Put16(h + H_IDENTITY + 2, BRIDGE_IDENTITY.variant);
    Put16(h + H_IDENTITY + 4, BRIDGE_IDENTITY.major);
    Put16(h + H_IDENTITY + 6, BRIDGE_IDENTITY.minor);

    // The rest is generated filler standing for descriptor tables and code: a fixed 16-bit
    // Galois LFSR, so that every byte position is distinct enough for a misplaced chunk to show.
    uint16_t lfsr = 0xACE1;
    auto next = [&lfsr]() {
        for (int i = 0; i < 8; ++i)
            lfsr = static_cast<uint16_t>((lfsr >> 1) ^ (0xB400u & (0u - (lfsr & 1u))));
        return static_cast<uint8_t>(lfsr);
    };
    // The filler also covers the start-up code and the flag byte, so both have to be written after
    // it.
    for (size_t i = WINDOW_START; i < IMAGE_LENGTH; ++i)
        image[i] = next();
    // Start-up code: MOV SP,#60h; SJMP $ (the bridge's work is done by the emulation).
    const uint8_t startup[] = {0x75, 0x81, 0x60, 0x80, 0xFE};
    std::memcpy(image.data() + CODE_START, startup, sizeof startup);
    image[FLAG_BYTE] = FLAG_BUILD_VALUE;

    // Comes last because every covered byte, the header fields included, must be final by now.
    const uint32_t crc =
        ImageCrc(image.data(), image.size(), WINDOW_START, WINDOW_LENGTH, FLAG_BYTE);
    for (int i = 0; i < 4; ++i)
        h[H_CRC + i] = static_cast<uint8_t>(crc >> (8 * i));
    return image;
}

const char* ImageCheckName(ImageCheck check) {
    switch (check) {
    case ImageCheck::Ok:
        return "ok";
    case ImageCheck::NoSignature:
        return "no signature";
    case ImageCheck::BadLayout:
        return "bad layout";
    case ImageCheck::BadChecksum:
        return "bad checksum";
    }
    return "?";
}

ImageCheck CheckImage(const uint8_t* memory, size_t size, ImageInfo* info) {
    if (size < HEADER_OFFSET + HEADER_BYTES)
        return ImageCheck::NoSignature;
    const uint8_t* h = memory + HEADER_OFFSET;
    if (std::memcmp(h + H_SIGNATURE, SIGNATURE, sizeof SIGNATURE) != 0 ||
        Get16(h + H_VERSION) != HEADER_VERSION)
        return ImageCheck::NoSignature;

    // Kept as size_t so that the window's end is a true sum: start 0xFFFF with length 2 gives
    // 65537 and is refused, where a sum cut to 16 bits would be 1 and pass.
    const size_t length = Get16(h + H_LENGTH);
    const size_t windowStart = Get16(h + H_WINDOW_START);
    const size_t windowLength = Get16(h + H_WINDOW_LENGTH);
    const size_t flagByte = Get16(h + H_FLAG_BYTE);
    // The window may not hide the header, and everything named must lie inside the image.
    if (length < HEADER_OFFSET + HEADER_BYTES || length > size ||
        windowStart + windowLength > length ||
        (windowLength != 0 && windowStart < HEADER_OFFSET + HEADER_BYTES) || flagByte >= length)
        return ImageCheck::BadLayout;

    uint32_t stored = 0;
    for (int i = 0; i < 4; ++i)
        stored |= static_cast<uint32_t>(h[H_CRC + i]) << (8 * i);
    // ImageCrc reads `length` bytes without a bound of its own, so it may run only after length
    // has been held against size.
    const uint32_t crc =
        ImageCrc(memory, length, static_cast<uint16_t>(windowStart),
                 static_cast<uint16_t>(windowLength), static_cast<uint16_t>(flagByte));
    if (crc != stored)
        return ImageCheck::BadChecksum;
    // The caller may pass null, and on any result but Ok the structure is left as it was.
    if (info) {
        info->length = length;
        info->identity = {Get16(h + H_IDENTITY), Get16(h + H_IDENTITY + 2),
                          Get16(h + H_IDENTITY + 4), Get16(h + H_IDENTITY + 6)};
        info->crc = crc;
    }
    return ImageCheck::Ok;
}

} // namespace qxsim::usbfw
