// The emulated USB controller of the adapter, as a device on the emulated bus.
//
// Before its firmware runs it is the chip's loader: it answers the standard descriptors and the
// boot loader's vendor descriptors 0x41 (load window) and 0x42 (bridge and boot-loader identity
// records), takes memory writes by vendor request 0xA0 (0xA3 above 8 KB) and CPU control at
// 0x7F92. When the host lets the CPU run, the loaded image is checked (signature and CRC) and
// only a good image runs. The running firmware is the bridge: after start request 0xAA it
// carries framed messages on bulk endpoints 0x02 and 0x82 between the host and the card behind
// it; stop request 0xAF ends that.
//
// The bridge's side of the transport:
// - Every message it sends carries its acknowledgement in header byte 3: the next host sequence
//   it waits for, taken when the message leaves. Its own data messages are numbered 1..0x7F
//   (wrapping to 1); keep-alives carry the current number without moving it.
// - A sequenced host message is taken when it has the number waited for, when its number is 0
//   (the host restarted its numbering) or when the bridge has taken none since its start. One
//   up to 63 numbers ahead shows a gap: it is dropped and the bridge asks, once, for the host to
//   send again from the missing number (a keep-alive with bit 7 set). Anything behind was seen
//   before: it is dropped and acknowledged.
// - While a gap stays open and nothing fills it, the request is repeated every
//   RETRANSMIT_REPEAT_NS; after RETRANSMIT_REQUEST_LIMIT requests the bridge stops asking and
//   takes whatever number comes next.
// - A host keep-alive is answered with a keep-alive carrying the acknowledgement (and the
//   retransmission request while a gap is open), so the host learns what arrived even when the
//   card had nothing to say. Otherwise a silent host gets nothing unasked but the card's
//   messages, of which the newest hostQueueLimit are kept.
// - Data messages from the host carry only transmit frames (0x0700) and are not numbered.
#pragma once
#include "card.h"
#include "faults.h"
#include "frame.h"
#include "usb_firmware.h"

#include "usb/device_model.h"

#include <array>
#include <deque>
#include <vector>

namespace qxsim {

constexpr uint8_t EP_BULK_IN = 0x82;
constexpr uint8_t EP_BULK_OUT = 0x02;

constexpr uint8_t VREQ_MEMORY = 0xA0;
constexpr uint8_t VREQ_MEMORY_EXT = 0xA3;
constexpr uint8_t VREQ_START = 0xAA;
constexpr uint8_t VREQ_STOP = 0xAF;
constexpr uint16_t CPUCS_ADDRESS = 0x7F92;

constexpr uint8_t DESC_LOAD_WINDOW = 0x41; // 20 bytes
constexpr uint8_t DESC_BRIDGE_INFO = 0x42; // 254 bytes
constexpr size_t LOAD_WINDOW_DESC_BYTES = 20;
constexpr size_t BRIDGE_INFO_DESC_BYTES = 254;

// The identity and range records of the bridge (0x0880, 0x0881, 0x0884) and of its boot loader
// (0x0882, 0x0883) that descriptor 0x42 carries by default.
std::vector<Record> DefaultBridgeRecords();

struct ControllerSettings {
    uint16_t vendorId;
    uint16_t productId;
    uint16_t deviceRelease = 0x0100;
    // Descriptor 0x41 bytes 4-5 and 6-7: the window the boot loader keeps. The defaults ask the
    // host for a partial load; FullLoad() gives a descriptor that asks for the whole image.
    uint16_t loadWindowStart = usbfw::WINDOW_START;
    uint16_t loadWindowLength = usbfw::WINDOW_LENGTH;
    bool bulkIn = true;            // endpoint 0x82 in the configuration
    bool bulkOut = true;           // endpoint 0x02
    uint8_t alternateSettings = 1; // 1 or 2 alternate settings of interface 0, same endpoints
    std::vector<Record> bridgeRecords = DefaultBridgeRecords();
    size_t hostQueueLimit = 64; // messages kept for a host that does not read
    uint8_t powerOnFill = 0xFF; // memory content at power-on

    ControllerSettings();
    ControllerSettings& FullLoad() {
        loadWindowStart = 0;
        loadWindowLength = 0;
        return *this;
    }
};

enum class ControllerState {
    Held,    // CPU in reset: the loader answers (power-on state)
    Running, // the image checked good: the bridge runs
    Refused, // the CPU was released on a bad image: nothing runs until the next hold
};

struct MemoryWrite {
    uint8_t request; // 0xA0 or 0xA3
    uint16_t address;
    uint16_t length;
    bool operator==(const MemoryWrite&) const = default;
};

// What the controller saw, for tests.
struct ControllerLog {
    std::vector<uint8_t> cpucs;                              // every value written to 0x7F92
    std::vector<MemoryWrite> writes;                         // every memory chunk, in order
    std::vector<uint8_t> requests;                           // 0xAA and 0xAF in order
    std::vector<std::pair<uint16_t, uint16_t>> setInterface; // (interface, alternate)
    int configuration = -1;                                  // last SET_CONFIGURATION value
    uint64_t firstWriteNs = 0, lastWriteNs = 0;              // machine time of the writes
};

struct TransportStats {
    uint32_t received = 0;      // good messages from the host
    uint32_t framingErrors = 0; // bad magic, check or length: discarded
    uint32_t malformedRecords = 0;
    uint32_t duplicates = 0; // sequenced messages seen before: discarded
    uint32_t outOfOrder = 0; // sequenced messages past a gap: discarded
    uint32_t retransmitRequests = 0;
    uint32_t keepAlivesAnswered = 0;
    uint32_t hostQueueDrops = 0; // messages dropped because the host did not read
    uint32_t sent = 0;           // messages given to the host
};

class UsbController : public qxusb::DeviceModel, private CardPort {
public:
    UsbController(const ControllerSettings& settings, CardModel& card);
    ~UsbController() override;

    // qxusb::DeviceModel
    void Attach(qxusb::BusPort* port) override;
    qxusb::TransferResult Control(const qxusb::SetupPacket& setup, uint8_t* data,
                                  size_t* actual) override;
    qxusb::TransferResult BulkOut(uint8_t endpointAddress, const uint8_t* data,
                                  size_t length) override;
    qxusb::TransferResult BulkIn(uint8_t endpointAddress, uint8_t* data, size_t capacity,
                                 size_t* actual) override;
    void ResetPipe(uint8_t endpointAddress) override;
    void OnTimer(uint64_t cookie) override;

    // Fault switches. Arm as many as wanted; the first armed one that matches a message acts.
    void AddFault(const Fault& fault);
    void ClearFaults();
    // Queues raw bytes for the host as one bulk IN message (a filler, a spoofed or malformed
    // message); nothing is added or checked. Only while the bridge runs.
    void InjectToHost(std::vector<uint8_t> bytes);
    // Unplugged: every transfer reports Disconnected. Plugging back in is a power-on.
    void Unplug();
    void Replug();
    bool Unplugged() const { return unplugged_; }

    ControllerState State() const { return state_; }
    usbfw::ImageCheck LastImageCheck() const { return lastCheck_; }
    const usbfw::ImageInfo& RunningImage() const { return image_; }
    bool TransportStarted() const { return started_; }
    const ControllerLog& Log() const { return log_; }
    void ClearLog() { log_ = {}; }
    const TransportStats& Stats() const { return stats_; }
    const std::vector<uint16_t>& DongleCommands() const { return dongle_; }
    // Controller memory (internal then external), as loaded.
    const uint8_t* Memory() const { return memory_.data(); }
    // Next host sequence the bridge waits for (0: any, after a start).
    uint8_t ExpectedSequence() const { return expected_; }
    size_t QueuedForHost() const { return toHost_.size(); }

    // Time the bridge waits for the message it asked to have sent again before it asks again,
    // and how many times it asks before it takes whatever sequence comes next.
    static constexpr uint64_t RETRANSMIT_REPEAT_NS = 500'000'000;
    static constexpr int RETRANSMIT_REQUEST_LIMIT = 8;

private:
    struct Outgoing {
        uint8_t kind;
        uint16_t type; // record type, 0 for keep-alives
        std::vector<uint8_t> payload;
        bool retransmitRequest = false;
        std::vector<uint8_t> wire; // built when it first leaves
        uint64_t notBeforeNs = 0;
        bool faultChecked = false;
        int corruptAt = -1; // byte inverted on the way out
        int copies = 1;     // times it is given to the host
    };

    // CardPort
    uint64_t NowNs() const override;
    void SendRecord(const Record& record) override;
    void CallAt(uint64_t whenNs, uint64_t cookie) override;

    void PowerOnReset();
    void StopBridge();
    void StartBridge();
    qxusb::TransferResult Standard(const qxusb::SetupPacket& setup, uint8_t* data, size_t* actual);
    qxusb::TransferResult Vendor(const qxusb::SetupPacket& setup, uint8_t* data, size_t* actual);
    size_t Descriptor(uint8_t type, uint8_t index, uint8_t* out, size_t capacity) const;
    void ReleaseCpu();

    Fault* MatchFault(Direction direction, MessageClass cls, std::optional<uint16_t> type);
    void ConsumeFault(Fault* fault);
    static MessageClass ClassOfKind(uint8_t kind);

    void HandleFromHost(const uint8_t* data, size_t length);
    void HandleSequenced(const Frame& frame);
    void DeliverRecord(const Record& record);
    void QueueToHost(Outgoing message);
    void QueueAck(bool retransmit);
    void RequestRetransmission();
    void ArmTimer(uint64_t whenNs, uint8_t tag, uint64_t id);

    ControllerSettings settings_;
    CardModel& card_;
    qxusb::BusPort* port_ = nullptr;

    std::array<uint8_t, usbfw::MEMORY_BYTES> memory_{};
    ControllerState state_ = ControllerState::Held;
    usbfw::ImageCheck lastCheck_ = usbfw::ImageCheck::NoSignature;
    usbfw::ImageInfo image_;
    bool unplugged_ = false;
    ControllerLog log_;
    TransportStats stats_;
    std::vector<uint16_t> dongle_;

    std::vector<Fault> faults_;
    bool inHalted_ = false;
    bool outHalted_ = false;

    // Bridge transport.
    bool started_ = false;
    uint16_t epoch_ = 0;   // timers of an earlier start are ignored
    uint8_t expected_ = 0; // next host sequence; 0 = take whatever comes
    uint8_t txSeq_ = 0;    // the bridge's own sequence in its messages
    bool gap_ = false;     // asked for a retransmission, waiting for it
    int gapRequests_ = 0;
    uint64_t gapTimerId_ = 0;
    std::deque<Outgoing> toHost_;
    // Host messages held back by a delay fault, with the time each is taken in.
    std::deque<std::pair<uint64_t, std::vector<uint8_t>>> heldOut_;
};

} // namespace qxsim
