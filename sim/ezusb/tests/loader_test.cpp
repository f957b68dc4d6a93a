// The controller before its firmware runs: descriptors, memory writes, CPU control, and the
// image check when the CPU is let go.
#include "test_bus.h"

#include "qx_settings.h"

#include <functional>
#include <ostream>

namespace qxsim::test {
namespace {

// Offsets are those of the USB device descriptor: vendor id at 8 and product id at 10, both
// little-endian, and the number of configurations at 17.
TEST_F(ControllerTest, DeviceDescriptorCarriesTheBuildIds) {
    const std::vector<uint8_t> d = Descriptor(1, 18);
    ASSERT_EQ(d.size(), 18u);
    EXPECT_EQ(d[0], 18);
    EXPECT_EQ(d[1], 1);
    EXPECT_EQ(Get16(&d[8]), QX_USB_VENDOR_ID);
    EXPECT_EQ(Get16(&d[10]), QX_USB_PRODUCT_ID);
    EXPECT_EQ(d[17], 1); // one configuration
    // A short request gets the first bytes only.
    EXPECT_EQ(Descriptor(1, 8).size(), 8u);
}

struct ConfigCase {
    const char* name;
    uint8_t alternates;
    bool bulkIn, bulkOut;
    // Length of the whole configuration: 9 bytes of header, then for each alternate setting 9 for
    // the interface and 7 for each endpoint.
    size_t total;
    // Endpoint addresses in the order they are listed; bit 7 marks IN, so 0x82 is endpoint 2 IN
    // and 0x02 endpoint 2 OUT.
    std::vector<uint8_t> endpoints; // per alternate setting
};

void PrintTo(const ConfigCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigurationTest : public ControllerTest, public ::testing::WithParamInterface<ConfigCase> {
protected:
    // The settings have to be ready before the base class is constructed. Settings can be static
    // because GetParam is static too.
    ConfigurationTest() : ControllerTest(Settings()) {}
    static ControllerSettings Settings() {
        ControllerSettings s;
        s.alternateSettings = GetParam().alternates;
        s.bulkIn = GetParam().bulkIn;
        s.bulkOut = GetParam().bulkOut;
        return s;
    }
};

TEST_P(ConfigurationTest, ListsInterfacesAndBulkEndpoints) {
    const ConfigCase& c = GetParam();
    // The host reads the first 9 bytes, then the total length + 16.
    const std::vector<uint8_t> head = Descriptor(2, 9);
    ASSERT_EQ(head.size(), 9u);
    EXPECT_EQ(Get16(&head[2]), c.total);
    // Asks for 16 bytes more than there are; the answer must stop at the true total and not be
    // padded.
    const std::vector<uint8_t> d = Descriptor(2, static_cast<uint16_t>(c.total + 16));
    ASSERT_EQ(d.size(), c.total);

    int alternates = 0;
    std::vector<uint8_t> endpoints;
    // Starts after the 9-byte configuration header and steps by each descriptor's own length, its
    // first byte.
    for (size_t at = 9; at + 1 < d.size(); at += d[at]) {
        // A length of 0 would keep the loop on the same descriptor for good.
        ASSERT_GT(d[at], 0);
        if (d[at + 1] == 4) {
            // Type 4 is an interface, whose byte 3 is its alternate setting; these must count up
            // from 0 in the order listed.
            EXPECT_EQ(d[at + 3], alternates);
            ++alternates;
        } else if (d[at + 1] == 5) {
            endpoints.push_back(d[at + 2]);
            EXPECT_EQ(d[at + 3], 2) << "bulk";
            EXPECT_EQ(Get16(&d[at + 4]), 64);
        }
    }
    EXPECT_EQ(alternates, c.alternates);
    std::vector<uint8_t> expected;
    // Each alternate setting repeats the same endpoints, so two alternates give 0x82, 0x02, 0x82,
    // 0x02.
    for (int i = 0; i < c.alternates; ++i)
        expected.insert(expected.end(), c.endpoints.begin(), c.endpoints.end());
    EXPECT_EQ(endpoints, expected);
}

// The totals add up as 9 + 9 + 2 * 7 = 32 for the default, 9 + 2 * 23 = 55 for two alternates, and
// 9 + 9 + 7 = 25 with a single endpoint.
INSTANTIATE_TEST_SUITE_P(Shapes, ConfigurationTest,
                         ::testing::Values(ConfigCase{"Default", 1, true, true, 32, {0x82, 0x02}},
                                           ConfigCase{
                                               "TwoAlternates", 2, true, true, 55, {0x82, 0x02}},
                                           ConfigCase{"NoBulkIn", 1, false, true, 25, {0x02}}),
                         [](const auto& info) { return info.param.name; });

// Request 9 is SET_CONFIGURATION and 11 is SET_INTERFACE. The device has configuration 1 and
// alternate setting 0; the refused values leave no trace in the log, which still shows the
// accepted ones.
TEST_F(ControllerTest, SetConfigurationAndInterfaceAreRecordedOrRefused) {
    size_t actual = 0;
    EXPECT_EQ(device_->Control({0x00, 9, 1, 0, 0}, nullptr, &actual), TransferResult::Ok);
    EXPECT_EQ(device_->Control({0x01, 11, 0, 0, 0}, nullptr, &actual), TransferResult::Ok);
    EXPECT_EQ(device_->Control({0x01, 11, 1, 0, 0}, nullptr, &actual), TransferResult::Stall);
    EXPECT_EQ(device_->Control({0x00, 9, 2, 0, 0}, nullptr, &actual), TransferResult::Stall);
    EXPECT_EQ(device_->Log().configuration, 1);
    EXPECT_EQ(device_->Log().setInterface, (std::vector<std::pair<uint16_t, uint16_t>>{{0, 0}}));
}

// A stall is how a USB device refuses a control request, so the host learns at once instead of
// waiting for a timeout.
TEST_F(ControllerTest, UnknownDescriptorsAndRequestsStall) {
    EXPECT_EQ(ControlIn(0x80, 6, 0x0300, 255, nullptr), TransferResult::Stall); // no strings
    EXPECT_EQ(ControlIn(0x80, 6, 0x4300, 255, nullptr), TransferResult::Stall);
    EXPECT_EQ(VendorOut(0xA5, 0), TransferResult::Stall);
    EXPECT_EQ(ControlIn(0xA0, 1, 0, 4, nullptr), TransferResult::Stall); // class request
}

TEST_F(ControllerTest, LoadWindowDescriptorAsksForAPartialLoad) {
    const std::vector<uint8_t> d = Descriptor(DESC_LOAD_WINDOW, 20);
    ASSERT_EQ(d.size(), 20u);
    EXPECT_EQ(d[0], 20);
    EXPECT_EQ(d[1], DESC_LOAD_WINDOW);
    // Start and length of the part a partial load leaves out: bytes 256 to 767, which is why its
    // chunks go from address 192 straight to 768.
    EXPECT_EQ(Get16(&d[4]), 256);
    EXPECT_EQ(Get16(&d[6]), 512);
}

class FullLoadWindowTest : public ControllerTest {
protected:
    FullLoadWindowTest() : ControllerTest(ControllerSettings().FullLoad()) {}
};

TEST_F(FullLoadWindowTest, LoadWindowDescriptorAsksForTheWholeImage) {
    const std::vector<uint8_t> d = Descriptor(DESC_LOAD_WINDOW, 20);
    ASSERT_EQ(d.size(), 20u);
    // Any start other than 256 counts here as asking for the whole image; the value itself is not
    // pinned.
    EXPECT_NE(Get16(&d[4]), 256);
}

TEST_F(ControllerTest, BridgeInfoDescriptorCarriesIdentityAndRangeRecords) {
    const std::vector<uint8_t> d = Descriptor(DESC_BRIDGE_INFO, 254);
    ASSERT_EQ(d.size(), 254u);
    EXPECT_EQ(d[0], 254);
    EXPECT_EQ(d[1], DESC_BRIDGE_INFO);
    std::vector<Record> found;
    // Records follow the two header bytes, and a zero L word or the end of the descriptor ends the
    // list.
    for (size_t at = 2; at + 4 <= d.size() && Get16(&d[at]) != 0;) {
        Record r;
        ASSERT_TRUE(DecodeRecord(&d[at], d.size() - at, &r));
        // The L word and the type take 4 bytes and each value 2, so the identity record with its
        // four values takes 12.
        at += 2 * r.value.size() + 4;
        found.push_back(r);
    }
    EXPECT_EQ(found, DefaultBridgeRecords());
    ASSERT_EQ(found.size(), 5u);
    // The bridge identity is the one the image carries; ranges have L = 6.
    EXPECT_EQ(found[0].type, CFG_UBI_IDENTITY);
    EXPECT_EQ(found[0].value, (std::vector<uint16_t>{
                                  usbfw::BRIDGE_IDENTITY.component, usbfw::BRIDGE_IDENTITY.variant,
                                  usbfw::BRIDGE_IDENTITY.major, usbfw::BRIDGE_IDENTITY.minor}));
    for (size_t i : {1, 3, 4})
        EXPECT_EQ(found[i].value.size(), 5u) << found[i].type;
}

// The first record has L = 101 and takes 204 bytes, 2 to 205. The second needs 84 more and would
// end at 290, past 254, so it is left out whole and a zero L word stands in its place.
TEST_F(ControllerTest, BridgeInfoRecordsThatDoNotFitAreLeftOut) {
    ControllerSettings s;
    s.bridgeRecords = {{CFG_UBI_IDENTITY, std::vector<uint16_t>(100, 1)},
                       {CFG_UBI_SUP_RANGE, std::vector<uint16_t>(40, 2)}};
    StoredRecordCard card;
    UsbController device(s, card);
    std::vector<uint8_t> d(254);
    size_t actual = 0;
    ASSERT_EQ(device.Control({0x80, 6, 0x4200, 0, 254}, d.data(), &actual), TransferResult::Ok);
    EXPECT_EQ(Get16(&d[2]), 101);
    EXPECT_EQ(Get16(&d[2 + 204]), 0) << "the second record would pass byte 254";
}

// Loads accepted: both shapes of load, over any power-on memory content, and a reload.
struct LoadCase {
    const char* name;
    bool partial;
    // What memory holds before the load. A partial load leaves this value in the window it skips,
    // and the image must be accepted whatever it is.
    uint8_t fill;
    // The image is 6976 bytes, 109 chunks of 64. A partial load leaves out 512 bytes, 8 chunks,
    // which makes 101.
    size_t chunks;
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class LoadTest : public ControllerTest, public ::testing::WithParamInterface<LoadCase> {
protected:
    LoadTest() : ControllerTest(Settings()) {}
    static ControllerSettings Settings() {
        ControllerSettings s;
        s.powerOnFill = GetParam().fill;
        return s;
    }
};

TEST_P(LoadTest, GoodImageRuns) {
    const LoadCase& c = GetParam();
    Load(c.partial);
    EXPECT_EQ(device_->State(), ControllerState::Running);
    EXPECT_EQ(device_->LastImageCheck(), usbfw::ImageCheck::Ok);
    EXPECT_TRUE(device_->TransportStarted());
    EXPECT_EQ(device_->RunningImage().length, usbfw::IMAGE_LENGTH);
    EXPECT_EQ(device_->RunningImage().identity.component, usbfw::BRIDGE_IDENTITY.component);
    // 1 holds the CPU before the first chunk and 0 lets it go after the last; the image check runs
    // at the release.
    EXPECT_EQ(device_->Log().cpucs, (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(device_->Log().requests, (std::vector<uint8_t>{VREQ_START}));
    const auto& writes = device_->Log().writes;
    ASSERT_EQ(writes.size(), c.chunks);
    EXPECT_EQ(writes.front(), (MemoryWrite{VREQ_MEMORY, 0, 64}));
    EXPECT_EQ(writes.back(), (MemoryWrite{VREQ_MEMORY, 6912, 64}));
    if (c.partial) {
        // Chunk 3 covers bytes 192 to 255, the last before the window, and the next one starts
        // right behind it.
        EXPECT_EQ(writes[3].address, 192);
        EXPECT_EQ(writes[4].address, 768);
    }

    // Holding the CPU again stops the bridge; the same load runs it again.
    device_->ClearLog();
    Load(c.partial);
    EXPECT_EQ(device_->State(), ControllerState::Running);
    EXPECT_EQ(device_->Log().writes.size(), c.chunks);
}

INSTANTIATE_TEST_SUITE_P(Loads, LoadTest,
                         ::testing::Values(LoadCase{"Full", false, 0xFF, 109},
                                           LoadCase{"Partial", true, 0xFF, 4 + 97},
                                           LoadCase{"PartialOverZeroes", true, 0x00, 101},
                                           LoadCase{"PartialOverPattern", true, 0x5A, 101}),
                         [](const auto& info) { return info.param.name; });

// Loads refused when the CPU is let go: nothing runs, the bulk pipes never answer, the start
// request stalls, and a good load afterwards recovers.
struct BadLoadCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil; // changes the image the host sends
    usbfw::ImageCheck check;
};

void PrintTo(const BadLoadCase& c, std::ostream* os) {
    *os << c.name;
}

class BadLoadTest : public ControllerTest, public ::testing::WithParamInterface<BadLoadCase> {};

// The spoiled bytes are written like good ones; the refusal comes at the release. Afterwards the
// controller still answers control requests, which is what lets a second load recover it.
TEST_P(BadLoadTest, RefusedAtRelease) {
    std::vector<uint8_t> image = usbfw::BuildImage();
    GetParam().spoil(image);
    Load(true, image);
    EXPECT_EQ(device_->State(), ControllerState::Refused);
    EXPECT_EQ(device_->LastImageCheck(), GetParam().check);
    EXPECT_FALSE(device_->TransportStarted());
    EXPECT_EQ(VendorOut(VREQ_START, 0), TransferResult::Stall);
    const Record get{0xFD02, {}};
    // Nak and not Stall: the pipe is not halted, there is just nothing running behind it.
    EXPECT_EQ(SendSequenced(1, get), TransferResult::Nak);
    TransferResult r;
    EXPECT_FALSE(Read(&r));
    EXPECT_EQ(r, TransferResult::Nak);

    Load(true);
    EXPECT_EQ(device_->State(), ControllerState::Running);
}

// Each case spoils one thing. Swapping two neighbouring chunks leaves a plain sum of the bytes
// unchanged, so its BadChecksum shows that the check depends on position. A wrong signature or an
// impossible length is reported as such, not as a bad checksum.
INSTANTIATE_TEST_SUITE_P(
    Images, BadLoadTest,
    ::testing::Values(
        BadLoadCase{"FirstChunkByte", [](auto& i) { i[5] ^= 1; }, usbfw::ImageCheck::BadChecksum},
        BadLoadCase{"AfterWindow", [](auto& i) { i[768] ^= 0x80; }, usbfw::ImageCheck::BadChecksum},
        BadLoadCase{"BesideFlagByte", [](auto& i) { i[4256] ^= 1; },
                    usbfw::ImageCheck::BadChecksum},
        BadLoadCase{"LastByte", [](auto& i) { i[6975] ^= 1; }, usbfw::ImageCheck::BadChecksum},
        BadLoadCase{
            "ChunksSwapped",
            [](auto& i) { std::swap_ranges(i.begin() + 1024, i.begin() + 1088, i.begin() + 1088); },
            usbfw::ImageCheck::BadChecksum},
        BadLoadCase{"Signature", [](auto& i) { i[usbfw::HEADER_OFFSET] = 'X'; },
                    usbfw::ImageCheck::NoSignature},
        BadLoadCase{"LengthPastMemory",
                    [](auto& i) { Put16(&i[usbfw::HEADER_OFFSET + usbfw::H_LENGTH], 0xF000); },
                    usbfw::ImageCheck::BadLayout}),
    [](const auto& info) { return info.param.name; });

// Chunk 40 belongs at 2560 but is written to 2624, the place of chunk 41. That one is left out
// because it would overwrite the misplaced bytes; 2560 to 2623 keep their power-on content.
TEST_F(ControllerTest, ChunkAtTheWrongAddressOrMissingIsRefused) {
    const std::vector<uint8_t> image = usbfw::BuildImage();
    // A full load whose chunk 40 lands 64 bytes too high and whose chunk 41 never comes.
    ASSERT_EQ(Cpucs(1), TransferResult::Ok);
    for (size_t at = 0; at < image.size(); at += 64) {
        if (at == 41 * 64)
            continue;
        const uint16_t to = static_cast<uint16_t>(at == 40 * 64 ? at + 64 : at);
        VendorOut(VREQ_MEMORY, to, {image.begin() + at, image.begin() + at + 64});
    }
    ASSERT_EQ(Cpucs(0), TransferResult::Ok);
    EXPECT_EQ(device_->State(), ControllerState::Refused);
    EXPECT_EQ(device_->LastImageCheck(), usbfw::ImageCheck::BadChecksum);
    // Chunks 0 to 39 fill log entries 0 to 39, so entry 40 is the misplaced one.
    EXPECT_EQ(device_->Log().writes[40].address, 41 * 64);
}

// A 64-byte chunk at 0x1FC0 ends exactly at 0x2000 and fits; one byte higher it does not. The
// second request code takes over at 0x2000 and ends at 0x4000, so 0x3FC1 is one byte too high
// there.
TEST_F(ControllerTest, MemoryWritesOutsideTheirRangeStall) {
    const std::vector<uint8_t> chunk(64, 1);
    EXPECT_EQ(VendorOut(VREQ_MEMORY, 0x1FC0, chunk), TransferResult::Ok);
    EXPECT_EQ(VendorOut(VREQ_MEMORY, 0x1FC1, chunk), TransferResult::Stall); // past 8 KB
    EXPECT_EQ(VendorOut(VREQ_MEMORY_EXT, 0x1FC0, chunk), TransferResult::Stall);
    EXPECT_EQ(VendorOut(VREQ_MEMORY_EXT, 0x2000, chunk), TransferResult::Ok);
    EXPECT_EQ(VendorOut(VREQ_MEMORY_EXT, 0x3FC1, chunk), TransferResult::Stall);
    // Stalled writes are not logged, so two of the five remain.
    EXPECT_EQ(device_->Log().writes,
              (std::vector<MemoryWrite>{{VREQ_MEMORY, 0x1FC0, 64}, {VREQ_MEMORY_EXT, 0x2000, 64}}));
    EXPECT_EQ(device_->Memory()[0x2000], 1);
    // Reading back what was written.
    std::vector<uint8_t> back;
    // 0xC0 is the IN direction of a vendor request: the code that writes memory also reads it.
    EXPECT_EQ(ControlIn(0xC0, VREQ_MEMORY, 0x1FC0, 64, &back), TransferResult::Ok);
    EXPECT_EQ(back, chunk);
}

TEST_F(ControllerTest, StartAndStopNeedRunningFirmware) {
    EXPECT_EQ(VendorOut(VREQ_START, 0), TransferResult::Stall);
    Load(false);
    ASSERT_TRUE(device_->TransportStarted());
    EXPECT_TRUE(card_.Powered());
    // Stopping ends the transport and cuts the card's power, but the firmware stays loaded, so a
    // start is enough to bring the pipes back without a new load.
    EXPECT_EQ(VendorOut(VREQ_STOP, 0), TransferResult::Ok);
    EXPECT_FALSE(device_->TransportStarted());
    EXPECT_FALSE(card_.Powered());
    EXPECT_EQ(SendKeepAlive(), TransferResult::Nak);
    EXPECT_EQ(VendorOut(VREQ_START, 0), TransferResult::Ok);
    EXPECT_EQ(SendKeepAlive(), TransferResult::Ok);
    // The first entry is the start that stalled, so refused starts are logged too. Then come the
    // one sent by Load, the stop, and the last start.
    EXPECT_EQ(device_->Log().requests,
              (std::vector<uint8_t>{VREQ_START, VREQ_START, VREQ_STOP, VREQ_START}));
}

} // namespace
} // namespace qxsim::test
