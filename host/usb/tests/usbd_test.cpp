// The descriptor helpers stay inside the descriptor whatever a device sends.
#include <gtest/gtest.h>

#include <kernel/kernel.h>
#include <usbdlib.h>

#include <vector>

namespace {

// Puts a 9-byte configuration header before the body and patches the total length. Only the low
// byte is written, so header and body together must stay within 255 bytes. The interface count is
// fixed at 1.
std::vector<uint8_t> Config(std::vector<uint8_t> body) {
    std::vector<uint8_t> bytes = {9, 2, 0, 0, 1, 1, 0, 0x80, 50};
    bytes.insert(bytes.end(), body.begin(), body.end());
    bytes[2] = uint8_t(bytes.size());
    return bytes;
}

// 16 bytes, so behind the header it covers offsets 9 to 24 and the next interface starts at 25.
const std::vector<uint8_t> IF0_ALT0 = {9, 4, 0, 0, 1, 0xFF, 0, 0, 0, 7, 5, 0x81, 2, 64, 0, 0};
// Subclass 1 and protocol 2 set this apart from the setting above, which has 0 for both.
const std::vector<uint8_t> IF0_ALT1 = {9, 4,  0, 1, 2, 0xFF, 1,    2, 0,  7, 5, 0x82,
                                       2, 64, 0, 0, 7, 5,    0x02, 2, 64, 0, 0};

TEST(UsbdParse, FindsInterfacesByNumberAndSettingWithinTheDescriptor) {
    std::vector<uint8_t> body = IF0_ALT0;
    body.insert(body.end(), IF0_ALT1.begin(), IF0_ALT1.end());
    std::vector<uint8_t> bytes = Config(body);
    auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes.data());
    struct Case {
        // A value of -1 matches anything. Both settings have class 0xFF, so in the sixth case it
        // is subclass 1 that skips offset 9 and selects 25.
        LONG number, alternate, cls, subClass;
        ptrdiff_t offset; // -1: none
    } cases[] = {
        {0, 0, -1, -1, 9},  {0, 1, -1, -1, 25},    {-1, 1, -1, -1, 25}, {0, -1, -1, -1, 9},
        {0, 2, -1, -1, -1}, {-1, -1, 0xFF, 1, 25}, {1, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        PUSB_INTERFACE_DESCRIPTOR id = USBD_ParseConfigurationDescriptorEx(
            cd, cd, c.number, c.alternate, c.cls, c.subClass, -1);
        // A null result has no offset in the buffer, so it is mapped to the table's -1 before
        // comparing.
        ptrdiff_t got = id == nullptr ? -1 : reinterpret_cast<uint8_t*>(id) - bytes.data();
        EXPECT_EQ(got, c.offset) << c.number << "/" << c.alternate;
    }
    // Starting at the descriptor after the first interface finds the second.
    PUSB_INTERFACE_DESCRIPTOR second =
        USBD_ParseConfigurationDescriptorEx(cd, bytes.data() + 18, 0, -1, -1, -1, -1);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(second) - bytes.data(), 25);
    // Offset 34 is itself an endpoint descriptor (25 plus the 9-byte interface), so this shows
    // that the search includes its starting position.
    auto* ep = USBD_ParseDescriptors(bytes.data(), ULONG(bytes.size()), bytes.data() + 34,
                                     USB_ENDPOINT_DESCRIPTOR_TYPE);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(ep) - bytes.data(), 34);
}

// Each body must yield no interface, for a different reason. A zero length would never advance the
// walk, although a complete interface follows at offset 11. The length of 40 starts at offset 9 of
// an 18-byte total.
TEST(UsbdParse, MalformedDescriptorsEndTheWalk) {
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
        int totalAdjust; // added to wTotalLength
    } cases[] = {
        {"zero length descriptor before the interface", {0, 4, 9, 4, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"interface running past the total length", {9, 4, 0, 0, 0, 0, 0, 0, 0}, -1},
        {"total length shorter than the header", {9, 4, 0, 0, 0, 0, 0, 0, 0}, -8},
        {"descriptor length past the end", {40, 4, 0, 0, 0, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = Config(c.body);
        // The buffer keeps its full size while the stated total changes. With 18 bytes, -1 gives
        // 17, cutting off the interface's last byte, and -8 gives 10, leaving one byte of it. The
        // interface is still in memory, so only the stated total can rule it out.
        bytes[2] = uint8_t(int(bytes.size()) + c.totalAdjust);
        auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes.data());
        // Every criterion is a wildcard, so any interface the walk accepted would be returned and
        // fail the check.
        EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(cd, cd, -1, -1, -1, -1, -1), nullptr)
            << c.name;
    }
}

TEST(UsbdCreateConfigurationRequest, SizesTheRequestForEachInterfacesPipes) {
    std::vector<uint8_t> body = IF0_ALT1;
    std::vector<uint8_t> if1 = {9, 4, 1, 0, 0, 0xFF, 0, 0, 0}; // no endpoints
    body.insert(body.end(), if1.begin(), if1.end());
    std::vector<uint8_t> bytes = Config(body);
    auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes.data());
    // Config wrote 1, but this body holds interfaces 0 and 1.
    cd->bNumInterfaces = 2;
    // The third entry stays zeroed: its null InterfaceDescriptor ends the list.
    USBD_INTERFACE_LIST_ENTRY list[3] = {};
    list[0].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(cd, cd, 0, 1, -1, -1, -1);
    list[1].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(cd, cd, 1, 0, -1, -1, -1);
    size_t blocks = qxkernel::CurrentPoolUsage().blocks;
    PURB urb = USBD_CreateConfigurationRequestEx(cd, list);
    ASSERT_NE(urb, nullptr);
    // The request and its interface blocks share one pool allocation, which the caller releases
    // with a single ExFreePool.
    EXPECT_EQ(qxkernel::CurrentPoolUsage().blocks, blocks + 1);
    EXPECT_EQ(urb->UrbHeader.Function, URB_FUNCTION_SELECT_CONFIGURATION);
    // Two interfaces and two pipes in total, both pipes belonging to interface 0.
    EXPECT_EQ(urb->UrbHeader.Length, GET_SELECT_CONFIGURATION_REQUEST_SIZE(2, 2));
    EXPECT_EQ(urb->UrbSelectConfiguration.ConfigurationDescriptor, cd);
    EXPECT_EQ(list[0].Interface, &urb->UrbSelectConfiguration.Interface);
    EXPECT_EQ(list[0].Interface->Length, GET_USBD_INTERFACE_SIZE(2));
    EXPECT_EQ(list[0].Interface->AlternateSetting, 1);
    EXPECT_EQ(list[0].Interface->Pipes[1].MaximumTransferSize,
              ULONG(USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE));
    // Interface blocks are packed back to back, so the second begins where the first one's two
    // pipes end. A wrong size for the first would misplace it.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(list[1].Interface),
              reinterpret_cast<uint8_t*>(list[0].Interface) + GET_USBD_INTERFACE_SIZE(2));
    EXPECT_EQ(list[1].Interface->InterfaceNumber, 1);
    EXPECT_EQ(list[1].Interface->NumberOfPipes, 0u);
    ExFreePool(urb);

    // Makes the next pool allocation fail, which must give null rather than a partial request. The
    // failure is cleared afterwards so that it cannot reach later tests.
    qxkernel::FailNthCall(qxkernel::FAULT_POOL, 1);
    EXPECT_EQ(USBD_CreateConfigurationRequestEx(cd, list), nullptr);
    qxkernel::ClearFailures();
}

} // namespace
