// Our controller image: what the build makes, and the check the controller runs on it.
#include "usb_firmware.h"

#include "qx_usbfw_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace qxsim::usbfw {
namespace {

TEST(UsbFirmwareImage, HasTheLoadedShape) {
    const std::vector<uint8_t> image = BuildImage();
    ASSERT_EQ(image.size(), IMAGE_LENGTH);
    EXPECT_NE(image[0], 0xFF) << "0xFF in the first byte means no image to the host";
    EXPECT_EQ(image[FLAG_BYTE], FLAG_BUILD_VALUE);
    // The generated header and binary are compared with a fresh build in the next test, so the
    // bytes must not vary between calls.
    EXPECT_EQ(BuildImage(), image) << "the same bytes every build";
    ImageInfo info;
    ASSERT_EQ(CheckImage(image.data(), image.size(), &info), ImageCheck::Ok);
    EXPECT_EQ(info.length, IMAGE_LENGTH);
    EXPECT_EQ(info.identity.component, BRIDGE_IDENTITY.component);
    EXPECT_EQ(info.identity.minor, BRIDGE_IDENTITY.minor);
}

TEST(UsbFirmwareImage, GeneratedFilesAreTheBuiltImage) {
    // The header the driver embeds.
    static_assert(QX_USBFW_IMAGE_LENGTH == IMAGE_LENGTH);
    EXPECT_EQ(std::vector<uint8_t>(QX_USBFW_IMAGE, QX_USBFW_IMAGE + QX_USBFW_IMAGE_LENGTH),
              BuildImage());
    // The raw binary.
    const char* dir = std::getenv("QX_BUILD_DIR");
    // A missing variable fails the test instead of skipping it, and the assertion returns before a
    // null pointer can reach std::string.
    ASSERT_NE(dir, nullptr);
    std::ifstream in(std::string(dir) + "/generated/usbfw/qx_usbfw.bin", std::ios::binary);
    ASSERT_TRUE(in.good());
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(file, BuildImage());
}

TEST(UsbFirmwareImage, CrcIsTheStandardOne) {
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0xCBF43926 is the well-known CRC-32 check value for these nine digits. The last three
    // arguments say what to leave out: an empty window and a flag position far beyond the data, so
    // all nine bytes count.
    EXPECT_EQ(ImageCrc(text, sizeof text, 0, 0, 0xFFFF), 0xCBF43926u);
}

struct Change {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> apply;
    ImageCheck expected;
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Change& c, std::ostream* os) {
    *os << c.name;
}

class ImageChangeTest : public ::testing::TestWithParam<Change> {};

// Each case changes a fresh build, so none sees another's edits. The check is given the whole
// memory and has to know by itself where the image ends, not from the size passed in.
TEST_P(ImageChangeTest, Check) {
    std::vector<uint8_t> memory = BuildImage();
    memory.resize(MEMORY_BYTES, 0xFF); // the rest of memory as after power-on
    GetParam().apply(memory);
    EXPECT_EQ(CheckImage(memory.data(), memory.size(), nullptr), GetParam().expected);
}

void FillWindow(std::vector<uint8_t>& m, uint8_t value) {
    std::fill(m.begin() + WINDOW_START, m.begin() + WINDOW_START + WINDOW_LENGTH, value);
}

// The expected values also fix the order of the checks. The layout cases change header fields
// without updating the stored CRC, yet expect BadLayout, so the bounds have to be tested before
// the checksum. The last argument turns each name into part of the test name, so names must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Changes, ImageChangeTest,
    ::testing::Values(
        // What the host does on the way survives the check.
        Change{"FlagByteCleared", [](auto& m) { m[FLAG_BYTE] = 0; }, ImageCheck::Ok},
        Change{"WindowUnwritten", [](auto& m) { FillWindow(m, 0xFF); }, ImageCheck::Ok},
        Change{"WindowZero", [](auto& m) { FillWindow(m, 0); }, ImageCheck::Ok},
        Change{"BothAndMemoryPastTheImage",
               [](auto& m) {
                   m[FLAG_BYTE] = 0;
                   // A value that is neither zero nor the erased 0xFF shows that the window's
                   // contents are ignored whatever they are.
                   FillWindow(m, 0x33);
                   // The first byte past the image: the checksum has to stop just before it, while
                   // a change at IMAGE_LENGTH - 1 must still be caught.
                   m[IMAGE_LENGTH] = 0;
               },
               ImageCheck::Ok},
        // Anything else does not.
        Change{"ResetVector", [](auto& m) { m[1] ^= 1; }, ImageCheck::BadChecksum},
        Change{"ByteBeforeWindow", [](auto& m) { m[WINDOW_START - 1] ^= 1; },
               ImageCheck::BadChecksum},
        Change{"ByteAfterWindow", [](auto& m) { m[WINDOW_START + WINDOW_LENGTH] ^= 1; },
               ImageCheck::BadChecksum},
        Change{"ByteBeforeFlag", [](auto& m) { m[FLAG_BYTE - 1] ^= 1; }, ImageCheck::BadChecksum},
        Change{"LastByte", [](auto& m) { m[IMAGE_LENGTH - 1] ^= 1; }, ImageCheck::BadChecksum},
        Change{"StoredCrc", [](auto& m) { m[HEADER_OFFSET + H_CRC] ^= 1; },
               ImageCheck::BadChecksum},
        Change{"Identity", [](auto& m) { m[HEADER_OFFSET + H_IDENTITY] ^= 1; },
               ImageCheck::BadChecksum},
        Change{"Signature", [](auto& m) { m[HEADER_OFFSET + 3] = 'Z'; }, ImageCheck::NoSignature},
        Change{"Version", [](auto& m) { m[HEADER_OFFSET + H_VERSION] = 2; },
               ImageCheck::NoSignature},
        // A header that would hide itself or point outside the image is refused outright.
        Change{"WindowOverHeader", [](auto& m) { m[HEADER_OFFSET + H_WINDOW_START + 1] = 0; },
               ImageCheck::BadLayout},
        Change{"WindowPastImage", [](auto& m) { m[HEADER_OFFSET + H_WINDOW_LENGTH + 1] = 0x40; },
               ImageCheck::BadLayout},
        Change{"FlagPastImage", [](auto& m) { m[HEADER_OFFSET + H_FLAG_BYTE + 1] = 0x3F; },
               ImageCheck::BadLayout},
        Change{"NoImage", [](auto& m) { std::fill(m.begin(), m.end(), 0xFF); },
               ImageCheck::NoSignature}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace qxsim::usbfw
