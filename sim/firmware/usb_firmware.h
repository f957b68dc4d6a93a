// Our USB controller firmware image: its layout, how the build makes it and how the emulated
// controller checks it when the host lets its CPU run.
//
// The image is a byte image of controller memory from address 0. It begins with the 8051 reset
// vector, carries a 64-byte header at HEADER_OFFSET (signature, length, what the check leaves out,
// the bridge identity) and ends the header with a CRC-32 over the image. Two places are left out
// of the CRC because the host changes them on the way: the flag byte that the host clears before
// every load, and the window a partial load leaves unwritten (the boot loader's own tables, which
// it keeps there and tells the host about in vendor descriptor 0x41).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxsim::usbfw {

constexpr size_t IMAGE_LENGTH = 6976;
constexpr size_t HEADER_OFFSET = 0x80;
constexpr size_t HEADER_BYTES = 64;
constexpr uint8_t SIGNATURE[4] = {'Q', 'X', 'U', 'B'};
constexpr uint16_t HEADER_VERSION = 1;
// The window the boot loader keeps for itself (left unwritten by a partial load).
constexpr uint16_t WINDOW_START = 256;
constexpr uint16_t WINDOW_LENGTH = 512;
// The warm-start flag: the build sets it, the host clears it before every load so that the
// firmware initialises from cold. Its value never matters to the check.
constexpr uint16_t FLAG_BYTE = 4255;
constexpr uint8_t FLAG_BUILD_VALUE = 0x01;

// Header fields (offsets inside the header, little-endian).
constexpr size_t H_SIGNATURE = 0;      // 4 bytes
constexpr size_t H_VERSION = 4;        // u16
constexpr size_t H_LENGTH = 6;         // u16: image length in bytes
constexpr size_t H_WINDOW_START = 8;   // u16
constexpr size_t H_WINDOW_LENGTH = 10; // u16
constexpr size_t H_FLAG_BYTE = 12;     // u16
constexpr size_t H_IDENTITY = 14;      // 4 x u16: component, variant, major, minor
constexpr size_t H_CRC = 60;           // u32

// The bridge's identity as the image carries it (and the controller reports in its descriptors).
struct Identity {
    uint16_t component;
    uint16_t variant;
    uint16_t major;
    uint16_t minor;
};
constexpr Identity BRIDGE_IDENTITY = {86, 1, 1, 4};

// Memory the controller's loader can reach: 8 KB internal (request 0xA0) and 8 KB external
// (request 0xA3 at 0x2000 and above).
constexpr size_t MEMORY_BYTES = 0x4000;

// Makes the image the build embeds. Deterministic: the same bytes every build.
std::vector<uint8_t> BuildImage();

enum class ImageCheck {
    Ok,
    NoSignature, // no image header (or of a version we do not know)
    BadLayout,   // length, window or flag byte outside memory or the image
    BadChecksum, // the bytes differ from what the image was built with
};
const char* ImageCheckName(ImageCheck check);

struct ImageInfo {
    size_t length = 0;
    Identity identity = {};
    uint32_t crc = 0;
};

// Checks controller memory (`size` bytes from address 0) as the firmware's start-up does.
ImageCheck CheckImage(const uint8_t* memory, size_t size, ImageInfo* info);

// CRC-32 (reflected polynomial 0xEDB88320, initial and final XOR 0xFFFFFFFF) of the image,
// leaving out the CRC field, the flag byte and the window named in the header.
uint32_t ImageCrc(const uint8_t* image, size_t length, uint16_t windowStart, uint16_t windowLength,
                  uint16_t flagByte);

} // namespace qxsim::usbfw
