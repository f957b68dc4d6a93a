// A small USB device for the bus tests: descriptors (device, configuration with two alternate
// settings, vendor types 0x41 and 0x42), a memory written and read by vendor requests, and a
// loopback from its bulk OUT endpoint to its bulk IN endpoint, one message per transfer.
#pragma once
#include <usb/device_model.h>

#include <array>
#include <deque>
#include <vector>

class LoopbackDevice : public qxusb::DeviceModel {
public:
    static constexpr uint16_t VENDOR_ID = 0x1111;
    static constexpr uint16_t PRODUCT_ID = 0x2222;
    static constexpr uint8_t REQ_WRITE_MEMORY = 0xA0; // host to device: memory[wValue...]
    static constexpr uint8_t REQ_READ_MEMORY = 0xA1;  // device to host
    static constexpr size_t CONFIG_LENGTH = 55;

    // Fault switches.
    bool stallNextOut = false;
    bool noResponse = false;
    int nakOuts = 0; // NAK this many bulk OUT attempts first

    // What the device saw.
    std::vector<qxusb::SetupPacket> controls;
    std::vector<uint8_t> resets;
    uint16_t configuration = 0;
    uint16_t alternate = 0;
    std::array<uint8_t, 8192> memory{};
    qxusb::BusPort* port = nullptr;

    // The device has a message for its bulk IN endpoint.
    void Offer(std::vector<uint8_t> message);

    void Attach(qxusb::BusPort* p) override { port = p; }
    qxusb::TransferResult Control(const qxusb::SetupPacket& setup, uint8_t* data,
                                  size_t* actual) override;
    qxusb::TransferResult BulkOut(uint8_t endpointAddress, const uint8_t* data,
                                  size_t length) override;
    qxusb::TransferResult BulkIn(uint8_t endpointAddress, uint8_t* data, size_t capacity,
                                 size_t* actual) override;
    void ResetPipe(uint8_t endpointAddress) override { resets.push_back(endpointAddress); }

private:
    std::deque<std::vector<uint8_t>> messages_;
};
