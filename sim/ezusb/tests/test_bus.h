// A tiny bus for driving the controller model directly: a clock the test moves, timers it
// fires, and helpers that speak the loader's requests and the transport's messages.
#pragma once
#include "controller.h"
#include "stored_card.h"
#include "usb_firmware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace qxsim::test {

using qxusb::SetupPacket;
using qxusb::TransferResult;

class FakeBus : public qxusb::BusPort {
public:
    uint64_t now = 0;
    std::vector<std::pair<uint64_t, uint64_t>> timers; // (when, cookie)
    int inReady = 0;

    uint64_t NowNs() const override { return now; }
    void InReady(uint8_t) override { ++inReady; }
    void CallAt(uint64_t whenNs, uint64_t cookie) override { timers.emplace_back(whenNs, cookie); }

    // Moves the clock, firing every timer that falls due on the way, in time order.
    void Advance(qxusb::DeviceModel& device, uint64_t ns) {
        const uint64_t until = now + ns;
        for (;;) {
            auto next = std::min_element(timers.begin(), timers.end());
            if (next == timers.end() || next->first > until)
                break;
            const auto [when, cookie] = *next;
            timers.erase(next);
            now = std::max(now, when);
            device.OnTimer(cookie);
        }
        now = until;
    }
};

constexpr uint64_t MS = 1'000'000;

// A bridge message as the host sees it.
struct HostMessage {
    uint8_t seq, ack, kind;
    std::optional<Record> record; // for kind 1
    size_t transferLength;
};

class ControllerTest : public ::testing::Test {
protected:
    explicit ControllerTest(ControllerSettings settings = {}) : settings_(std::move(settings)) {}

    void SetUp() override {
        device_ = std::make_unique<UsbController>(settings_, card_);
        device_->Attach(&bus_);
    }

    TransferResult ControlIn(uint8_t type, uint8_t request, uint16_t value, uint16_t length,
                             std::vector<uint8_t>* out) {
        std::vector<uint8_t> buffer(length, 0xCC);
        size_t actual = 0;
        const SetupPacket setup{type, request, value, 0, length};
        const TransferResult r = device_->Control(setup, buffer.data(), &actual);
        buffer.resize(actual);
        if (out)
            *out = buffer;
        return r;
    }
    std::vector<uint8_t> Descriptor(uint8_t type, uint16_t length) {
        std::vector<uint8_t> d;
        EXPECT_EQ(ControlIn(0x80, 6, static_cast<uint16_t>(type << 8), length, &d),
                  TransferResult::Ok);
        return d;
    }
    TransferResult VendorOut(uint8_t request, uint16_t value, std::vector<uint8_t> data = {}) {
        const SetupPacket setup{0x40, request, value, 0, static_cast<uint16_t>(data.size())};
        size_t actual = 0;
        return device_->Control(setup, data.data(), &actual);
    }
    TransferResult Cpucs(uint8_t value) { return VendorOut(VREQ_MEMORY, CPUCS_ADDRESS, {value}); }

    // The host's load: hold the CPU, clear the flag byte, write in 64-byte chunks (leaving out
    // the window for a partial load), let the CPU run, ask the firmware to start.
    void Load(bool partial, std::vector<uint8_t> image = usbfw::BuildImage()) {
        image[usbfw::FLAG_BYTE] = 0;
        ASSERT_EQ(Cpucs(1), TransferResult::Ok);
        for (size_t at = 0; at < image.size(); at += 64) {
            if (partial && at >= usbfw::WINDOW_START &&
                at < usbfw::WINDOW_START + usbfw::WINDOW_LENGTH)
                continue;
            const size_t n = std::min<size_t>(64, image.size() - at);
            VendorOut(VREQ_MEMORY, static_cast<uint16_t>(at),
                      {image.begin() + at, image.begin() + at + n});
        }
        ASSERT_EQ(Cpucs(0), TransferResult::Ok);
        VendorOut(VREQ_START, 0);
    }

    TransferResult SendRaw(const std::vector<uint8_t>& bytes) {
        return device_->BulkOut(EP_BULK_OUT, bytes.data(), bytes.size());
    }
    static std::vector<uint8_t> Message(uint8_t seq, uint8_t kind, const Record* record) {
        const std::vector<uint8_t> payload =
            record ? EncodeRecord(*record) : std::vector<uint8_t>{};
        return BuildFrame(seq, 0, kind, payload.data(), payload.size());
    }
    TransferResult SendSequenced(uint8_t seq, const Record& record) {
        return SendRaw(Message(seq, KIND_SEQUENCED, &record));
    }
    TransferResult SendKeepAlive(uint8_t seq = 0) {
        return SendRaw(Message(seq, KIND_KEEPALIVE, nullptr));
    }

    // One bulk IN transfer of 2048 bytes, parsed (nullopt when there was nothing).
    std::optional<HostMessage> Read(TransferResult* result = nullptr) {
        std::vector<uint8_t> buffer(2048);
        size_t actual = 0;
        const TransferResult r = device_->BulkIn(EP_BULK_IN, buffer.data(), buffer.size(), &actual);
        if (result)
            *result = r;
        if (r != TransferResult::Ok)
            return std::nullopt;
        Frame frame;
        EXPECT_EQ(ParseFrame(buffer.data(), actual, &frame), FrameError::None);
        HostMessage m{frame.seq, frame.ack, frame.kind, std::nullopt, actual};
        if (frame.kind == KIND_DATA) {
            Record record;
            EXPECT_TRUE(DecodeRecord(frame.payload, frame.payloadLength, &record));
            m.record = record;
        }
        return m;
    }
    std::vector<HostMessage> ReadAll() {
        std::vector<HostMessage> all;
        while (auto m = Read())
            all.push_back(*m);
        return all;
    }

    ControllerSettings settings_;
    StoredRecordCard card_;
    FakeBus bus_;
    std::unique_ptr<UsbController> device_;
};

// A controller with its firmware running and the transport started.
class RunningTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        Load(true);
        ASSERT_EQ(device_->State(), ControllerState::Running);
        ASSERT_TRUE(device_->TransportStarted());
    }
};

} // namespace qxsim::test
