// Device start and the controller firmware load against the emulated controller: what the
// controller sees, the configuration it is given, and a start that fails at any allocation or
// URB leaving nothing behind.
#include "usb_fixture.h"

namespace {

using namespace usbtest;

class UsbStart : public UsbDeviceTest {};

// Stands on the bus in the controller's place and writes down the vendor requests in the order
// they arrive, so that a test sees the CPU's hold and release among the image writes.
class VendorOrder : public qxusb::DeviceModel {
public:
    explicit VendorOrder(qxusb::DeviceModel& inner) : inner_(inner) {}
    void Attach(qxusb::BusPort* port) override { inner_.Attach(port); }
    qxusb::TransferResult Control(const qxusb::SetupPacket& setup, uint8_t* data,
                                  size_t* actual) override {
        const bool vendorOut = (setup.bmRequestType & 0xE0) == 0x40;
        if (vendorOut && setup.bRequest == qxsim::VREQ_MEMORY &&
            setup.wValue == qxsim::CPUCS_ADDRESS)
            seen_ += data[0] == 1 ? "hold " : "run ";
        else if (vendorOut && (setup.bRequest == qxsim::VREQ_MEMORY || setup.bRequest == 0xA3))
            seen_ += "w";
        else if (vendorOut)
            seen_ += " " + std::to_string(setup.bRequest) + " ";
        return inner_.Control(setup, data, actual);
    }
    qxusb::TransferResult BulkOut(uint8_t endpoint, const uint8_t* data, size_t length) override {
        return inner_.BulkOut(endpoint, data, length);
    }
    qxusb::TransferResult BulkIn(uint8_t endpoint, uint8_t* data, size_t capacity,
                                 size_t* actual) override {
        return inner_.BulkIn(endpoint, data, capacity, actual);
    }
    void ResetPipe(uint8_t endpoint) override { inner_.ResetPipe(endpoint); }
    void OnTimer(uint64_t cookie) override { inner_.OnTimer(cookie); }
    const std::string& Seen() const { return seen_; }

private:
    qxusb::DeviceModel& inner_;
    std::string seen_;
};

std::vector<qxsim::MemoryWrite> Chunks(uint16_t from, uint16_t to) {
    std::vector<qxsim::MemoryWrite> writes;
    for (uint32_t a = from; a < to; a += 64)
        writes.push_back({0xA0, (uint16_t)a, (uint16_t)(to - a < 64 ? to - a : 64)});
    return writes;
}

TEST_F(UsbStart, LoadsTheControllerAndStartsTheBridge) {
    struct Case {
        const char* name;
        uint16_t windowStart, windowLength;
        size_t chunks;
        bool partial;
    } cases[] = {
        {"partial", 256, 512, 4 + 97, true},
        {"window one byte too long", 256, 513, 109, false},
        {"full", 0, 0, 109, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qxsim::ControllerSettings settings = DefaultSettings();
        settings.loadWindowStart = c.windowStart;
        settings.loadWindowLength = c.windowLength;
        Plug(settings);
        ASSERT_EQ(StartDevice(), STATUS_SUCCESS);
        const qxsim::ControllerLog& log = controller_->Log();
        EXPECT_EQ(log.cpucs, (std::vector<uint8_t>{1, 0}));
        std::vector<qxsim::MemoryWrite> expected = Chunks(0, c.partial ? 256 : 6976);
        if (c.partial) {
            std::vector<qxsim::MemoryWrite> rest = Chunks(768, 6976);
            expected.insert(expected.end(), rest.begin(), rest.end());
        }
        EXPECT_EQ(log.writes.size(), c.chunks);
        EXPECT_EQ(log.writes, expected);
        EXPECT_EQ(log.requests, (std::vector<uint8_t>{0xAA}));
        EXPECT_EQ(controller_->State(), qxsim::ControllerState::Running);
        EXPECT_TRUE(controller_->TransportStarted());
        // The byte the load clears arrives as 0.
        EXPECT_EQ(controller_->Memory()[4255], 0);

        ULONG bytes = 0;
        const UCHAR* records = UsbControllerRecords(usb_, &bytes);
        ASSERT_GT(bytes, 4u);
        EXPECT_EQ(UsbRead16(records + 2), 0x0880); // the bridge's identity comes first
        EXPECT_EQ(UsbDeviceDescriptor(usb_)->idVendor, QX_USB_VENDOR_ID);

        FreeUsbDevice(usb_);
        usb_ = nullptr;
        EXPECT_EQ(controller_->Log().requests, (std::vector<uint8_t>{0xAA, 0xAF}));
        EXPECT_EQ(qxkernel::PoolBlocksWithTag(DRIVER_TAG), 0u);
        qxusb::Unplug(port_);
        port_ = 0;
    }
}

TEST_F(UsbStart, AlternateSettingOneOnlyForTheOneDevice) {
    struct Case {
        uint16_t vid, pid;
        uint16_t alternate;
    } cases[] = {
        {0x0547, 0x0080, 1}, {0x0547, 0x0081, 0}, {QX_USB_VENDOR_ID, QX_USB_PRODUCT_ID, 0}};
    for (const Case& c : cases) {
        qxsim::ControllerSettings settings = DefaultSettings();
        settings.vendorId = c.vid;
        settings.productId = c.pid;
        settings.alternateSettings = 2;
        Plug(settings);
        ASSERT_EQ(StartDevice(), STATUS_SUCCESS);
        uint16_t alternate = 0;
        for (auto& [iface, alt] : controller_->Log().setInterface)
            alternate = alt;
        EXPECT_EQ(alternate, c.alternate) << std::hex << c.vid << ":" << c.pid;
        EXPECT_EQ(controller_->Log().configuration, 1);
        FreeUsbDevice(usb_);
        usb_ = nullptr;
        qxusb::Unplug(port_);
        port_ = 0;
    }
}

TEST_F(UsbStart, MissingBulkPipeFailsWithPipeNotAvailable) {
    for (bool inMissing : {true, false}) {
        qxsim::ControllerSettings settings = DefaultSettings();
        (inMissing ? settings.bulkIn : settings.bulkOut) = false;
        Plug(settings);
        EXPECT_EQ(StartDevice(), STATUS_PIPE_NOT_AVAILABLE);
        EXPECT_EQ(usb_, nullptr);
        EXPECT_EQ(qxkernel::PoolBlocksWithTag(DRIVER_TAG), 0u);
        EXPECT_TRUE(controller_->Log().writes.empty());
        qxusb::Unplug(port_);
        port_ = 0;
    }
}

// One lost chunk must fail its attempt, though the chunks after it and the last one succeed:
// the controller would otherwise run an image with a hole in it.
TEST_F(UsbStart, ALostChunkFailsTheAttemptAndTheLoadIsRepeated) {
    Plug();
    qxsim::Fault stall;
    stall.action = qxsim::FaultAction::Stall;
    stall.direction = qxsim::Direction::ToDevice;
    stall.messages = qxsim::MessageClass::Control;
    stall.type = 0xA0;
    stall.skip = 10; // the 11th memory write of the first attempt (CPU hold is the 1st)
    controller_->AddFault(stall);
    ASSERT_EQ(StartDevice(), STATUS_SUCCESS);
    EXPECT_EQ(controller_->State(), qxsim::ControllerState::Running);
    const qxsim::ControllerLog& log = controller_->Log();
    EXPECT_EQ(log.cpucs, (std::vector<uint8_t>{1, 0}));
    // The first attempt stopped at the lost chunk; the second carried all 101.
    ASSERT_GE(log.writes.size(), 101u);
    std::vector<qxsim::MemoryWrite> last(log.writes.end() - 101, log.writes.end());
    std::vector<qxsim::MemoryWrite> expected = Chunks(0, 256);
    std::vector<qxsim::MemoryWrite> rest = Chunks(768, 6976);
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(last, expected);
    EXPECT_LT(log.writes.size(), 2u * 101u);
}

// The CPU is held once before the first image byte and let run once after the last, a repeated
// attempt included; the start request follows the release.
TEST_F(UsbStart, TheCpuIsHeldForTheWholeLoadAndRunsBeforeTheStartRequest) {
    for (const bool lose : {false, true}) {
        SCOPED_TRACE(lose ? "a chunk lost" : "every chunk arrives");
        controller_ = std::make_unique<qxsim::UsbController>(DefaultSettings(), card_);
        if (lose) {
            qxsim::Fault stall;
            stall.action = qxsim::FaultAction::Stall;
            stall.direction = qxsim::Direction::ToDevice;
            stall.messages = qxsim::MessageClass::Control;
            stall.type = qxsim::VREQ_MEMORY;
            stall.skip = 10;
            controller_->AddFault(stall);
        }
        VendorOrder order(*controller_);
        port_ = qxusb::Plug(&order);
        ASSERT_EQ(StartDevice(), STATUS_SUCCESS);
        const std::string writes = lose ? std::string(10 + 101, 'w') : std::string(101, 'w');
        EXPECT_EQ(order.Seen(), "hold " + writes + "run  170 ");
        FreeUsbDevice(usb_);
        usb_ = nullptr;
        qxusb::Unplug(port_);
        port_ = 0;
    }
}

TEST_F(UsbStart, FiveFailedAttemptsFailTheStart) {
    Plug();
    qxsim::Fault stall;
    stall.action = qxsim::FaultAction::Stall;
    stall.direction = qxsim::Direction::ToDevice;
    stall.messages = qxsim::MessageClass::Control;
    stall.type = 0xA0;
    stall.skip = 3;
    stall.times = 0;
    controller_->AddFault(stall);
    EXPECT_NE(StartDevice(), STATUS_SUCCESS);
    EXPECT_EQ(usb_, nullptr);
    EXPECT_EQ(qxkernel::PoolBlocksWithTag(DRIVER_TAG), 0u);
    EXPECT_NE(controller_->State(), qxsim::ControllerState::Running);
}

TEST_F(UsbStart, FailingAtTheNthAllocationOrUrbLeavesNothing) {
    Plug();
    // Count what a clean start takes.
    qxkernel::ClearFailures();
    ASSERT_EQ(StartDevice(), STATUS_SUCCESS);
    uint64_t allocations = qxkernel::CallsCounted(qxkernel::FAULT_POOL);
    uint64_t urbs = qxkernel::CallsCounted(qxkernel::FAULT_URB);
    FreeUsbDevice(usb_);
    usb_ = nullptr;
    qxusb::Unplug(port_);
    ASSERT_GT(allocations, 35u);
    ASSERT_GT(urbs, 100u);

    struct Point {
        const char* name;
        uint64_t calls;
    } points[] = {{qxkernel::FAULT_POOL, allocations}, {qxkernel::FAULT_URB, urbs}};
    for (const Point& p : points) {
        for (uint64_t n = 1; n <= p.calls; n += (n < 40 || n + 7 > p.calls ? 1 : 7)) {
            SCOPED_TRACE(std::string(p.name) + " " + std::to_string(n));
            Plug();
            qxkernel::FailNthCall(p.name, n, UINT64_MAX);
            NTSTATUS status = StartDevice();
            qxkernel::ClearFailures();
            // The start request's result does not matter: failing only its IRP (the last
            // allocation) or its URB still starts. Its URB is the third last counted: the
            // keep-alive and the first read go out as the start returns.
            bool startRequest = p.name == qxkernel::FAULT_POOL ? n == p.calls : n + 2 >= p.calls;
            EXPECT_EQ(status == STATUS_SUCCESS, startRequest) << std::hex << status;
            if (status == STATUS_SUCCESS)
                FreeUsbDevice(usb_);
            usb_ = nullptr;
            EXPECT_EQ(qxkernel::PoolBlocksWithTag(DRIVER_TAG), 0u) << qxkernel::PoolReport();
            qxusb::Unplug(port_);
        }
    }
    port_ = 0;
}

} // namespace
