/*
 * Simulates the USB controller that sits between a host and a CardModel. Control requests fill its
 * memory, hold or release its CPU and start the bridge; releasing the CPU checks the image, and
 * the bridge can start only if that check passed. From then on bulk-out frames are parsed, put in
 * sequence and handed to the card as records, while answers and acknowledgements wait in one queue
 * until a bulk-in read takes them. Faults set by the user are matched on the way in either
 * direction. Timers carry the bridge start they were armed in, so a restart makes older ones void.
 */
#include "controller.h"

#include "qx_settings.h"

#include <algorithm>

namespace qxsim {

using qxusb::SetupPacket;
using qxusb::TransferResult;

namespace {

// Timer cookies: tag in the top byte, the bridge start (epoch) they belong to, then an id.
constexpr uint8_t TAG_DELAYED_OUT = 1;
constexpr uint8_t TAG_RETRANSMIT = 2;
constexpr uint8_t TAG_IN_READY = 3;
// The card's own cookies travel under this tag, which keeps them apart from the bridge's timers;
// the card gets back the low 40 bits.
constexpr uint8_t TAG_CARD = 4;
constexpr uint64_t ID_MASK = (uint64_t{1} << 40) - 1;

constexpr uint8_t REQ_GET_STATUS = 0;
constexpr uint8_t REQ_CLEAR_FEATURE = 1;
constexpr uint8_t REQ_GET_DESCRIPTOR = 6;
constexpr uint8_t REQ_GET_CONFIGURATION = 8;
constexpr uint8_t REQ_SET_CONFIGURATION = 9;
constexpr uint8_t REQ_SET_INTERFACE = 11;

// Boundary between the two memory requests: VREQ_MEMORY reaches the bytes below it,
// VREQ_MEMORY_EXT those from here to the end of memory.
constexpr size_t INTERNAL_MEMORY = 0x2000;
// Kept apart from 0, which is a proper result when the host asks for a descriptor with length 0.
constexpr size_t NOT_FOUND = static_cast<size_t>(-1);

// Tells DeliverRecord that an empty value in this range is still a put. The end-of-download record
// has no value and would otherwise reach the card as a get.
bool IsDownloadRecord(uint16_t type) {
    return type >= CFG_DOWNLOAD_FIRST && type <= CFG_DOWNLOAD_LAST;
}

} // namespace

std::vector<Record> DefaultBridgeRecords() {
    const auto& id = usbfw::BRIDGE_IDENTITY;
    return {
        {CFG_UBI_IDENTITY, {id.component, id.variant, id.major, id.minor}},
        {CFG_UBI_SUP_RANGE, {0, 25, 1, 1, 1}},     // supplier of interface 25, variant 1, 1..1
        {CFG_UDI_IDENTITY, {87, 1, 1, 2}},         // the boot loader
        {CFG_UDI_SUP_RANGE, {0, 26, 1, 1, 1}},     // supplier of interface 26
        {CFG_UBI_ACT_RANGE_UDI, {1, 26, 1, 1, 1}}, // the bridge uses the boot loader's 26
    };
}

ControllerSettings::ControllerSettings()
    : vendorId(QX_USB_VENDOR_ID), productId(QX_USB_PRODUCT_ID) {}

UsbController::UsbController(const ControllerSettings& settings, CardModel& card)
    : settings_(settings), card_(card) {
    PowerOnReset();
}

// May call PowerOff on the card, so the card must outlive the controller.
UsbController::~UsbController() {
    StopBridge();
}

// Returns to the state of a controller just given power: memory filled, CPU held, no image known
// and no endpoint halted. The bridge is stopped first, so a running card gets its PowerOff.
// Faults, log and statistics are kept.
void UsbController::PowerOnReset() {
    StopBridge();
    memory_.fill(settings_.powerOnFill);
    state_ = ControllerState::Held;
    lastCheck_ = usbfw::ImageCheck::NoSignature;
    image_ = {};
    inHalted_ = outHalted_ = false;
}

// A null port detaches. The bridge is stopped while the old port is still set, so the card's
// PowerOff can still read the clock.
void UsbController::Attach(qxusb::BusPort* port) {
    if (!port) {
        StopBridge();
        port_ = nullptr;
        return;
    }
    port_ = port;
    PowerOnReset(); // plugging in powers the controller up
}

// Stops the card and makes later transfers end as Disconnected. Memory and CPU state stay as they
// are until Replug resets them.
void UsbController::Unplug() {
    StopBridge();
    unplugged_ = true;
    // A read the bus holds back for want of data must learn that the device went.
    if (port_)
        port_->InReady(EP_BULK_IN);
}

// Loses the loaded firmware, as power was gone: the host must load, release and start again before
// the bulk endpoints work.
void UsbController::Replug() {
    unplugged_ = false;
    PowerOnReset();
}

// Order matters: when several faults fit a message, the earliest one in the list that has no skips
// left acts on it.
void UsbController::AddFault(const Fault& fault) {
    faults_.push_back(fault);
}

// Sends bytes to the host just as given, without framing or sequence number, by filling the wire
// form that BulkIn would otherwise build.
void UsbController::InjectToHost(std::vector<uint8_t> bytes) {
    Outgoing raw{0, 0, {}}; // no kind: only faults on any message match it
    raw.wire = std::move(bytes);
    // BulkIn takes an empty wire form as not built yet and would make a frame of it, so an empty
    // injection becomes one filler byte.
    if (raw.wire.empty())
        raw.wire.push_back(FILLER_BYTE);
    QueueToHost(std::move(raw));
}
void UsbController::ClearFaults() {
    faults_.clear();
}

// A kind not listed here gives Any, so only faults that apply to all messages can match it.
MessageClass UsbController::ClassOfKind(uint8_t kind) {
    switch (kind) {
    case KIND_DATA:
        return MessageClass::Data;
    case KIND_SEQUENCED:
        return MessageClass::Sequenced;
    case KIND_KEEPALIVE:
        return MessageClass::KeepAlive;
    default:
        return MessageClass::Any;
    }
}

// Finds the fault for one message and counts down skips on the way, so it must be called once per
// message. With skip = 2 the first two matching messages pass and the third is hit. The pointer
// leads into faults_ and is good only until that list changes.
Fault* UsbController::MatchFault(Direction direction, MessageClass cls,
                                 std::optional<uint16_t> type) {
    for (Fault& f : faults_) {
        if (f.direction != direction)
            continue;
        if (f.messages != MessageClass::Any && f.messages != cls)
            continue;
        // A fault bound to a type never matches a message whose type could not be read.
        if (f.type && (!type || *f.type != *type))
            continue;
        // A skipped fault does not end the search: a later one in the list may still act on this
        // message.
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        return &f;
    }
    return nullptr;
}

// Uses up one firing. A fault with times 0 stays until cleared, one with times 1 goes after its
// first use. The erase ends the life of what the pointer leads to, so callers copy the fault
// before calling.
void UsbController::ConsumeFault(Fault* fault) {
    if (fault->times == 0)
        return;
    if (--fault->times == 0)
        faults_.erase(faults_.begin() + (fault - faults_.data()));
}

uint64_t UsbController::NowNs() const {
    return port_ ? port_->NowNs() : 0;
}

// Packs tag, epoch and id into one cookie: tag 4, epoch 1 and id 5 give 0x0400010000000005.
// Without a port nothing is armed.
void UsbController::ArmTimer(uint64_t whenNs, uint8_t tag, uint64_t id) {
    if (!port_)
        return;
    port_->CallAt(whenNs, (uint64_t{tag} << 56) | (uint64_t{epoch_} << 40) | (id & ID_MASK));
}

void UsbController::CallAt(uint64_t whenNs, uint64_t cookie) {
    ArmTimer(whenNs, TAG_CARD, cookie);
}

// ---- Control transfers: the loader ----

TransferResult UsbController::Control(const SetupPacket& setup, uint8_t* data, size_t* actual) {
    // Cleared first, so a transfer that ends early reports no bytes.
    if (actual)
        *actual = 0;
    if (unplugged_)
        return TransferResult::Disconnected;
    const bool in = (setup.bmRequestType & 0x80) != 0;
    const size_t length = setup.wLength;

    std::vector<uint8_t> corrupted;
    uint8_t* payload = data;
    int repeats = 1;
    int corruptAt = -1;
    // For control transfers the request code stands in for the record type, so a fault can be
    // bound to a single request.
    if (Fault* f = MatchFault(in ? Direction::ToHost : Direction::ToDevice, MessageClass::Control,
                              setup.bRequest)) {
        const Fault fault = *f;
        ConsumeFault(f);
        switch (fault.action) {
        case FaultAction::Unplug:
            Unplug();
            return TransferResult::Disconnected;
        case FaultAction::Silent:
            return TransferResult::NoResponse;
        case FaultAction::Stall:
            return TransferResult::Stall;
        case FaultAction::Drop:
            return TransferResult::Ok; // nothing done, nothing answered
        case FaultAction::Duplicate:
            // Carrying out a read twice would change nothing for the host, so only writes are
            // repeated.
            repeats = in ? 1 : 2;
            break;
        case FaultAction::Corrupt:
            if (in) {
                // The bytes to spoil do not exist yet, so the position is kept until the request
                // has been answered.
                corruptAt = static_cast<int>(fault.corruptOffset);
            } else if (length > 0 && data) {
                // Works on a copy, so the caller's buffer keeps its contents. The offset is held
                // within the data: 10 in a 4-byte write flips the last byte, index 3.
                corrupted.assign(data, data + length);
                corrupted[std::min(fault.corruptOffset, length - 1)] ^= 0xFF;
                payload = corrupted.data();
            }
            break;
        case FaultAction::Delay:
            break; // a control transfer cannot be held back
        }
    }

    // Stays the answer for request types that are neither standard nor vendor.
    TransferResult result = TransferResult::Stall;
    for (int i = 0; i < repeats; ++i) {
        // Bits 5 and 6 of bmRequestType hold the type: 0x40 gives 2, vendor, and 0x80 gives 0,
        // standard.
        const uint8_t type = (setup.bmRequestType >> 5) & 3;
        if (type == 0)
            result = Standard(setup, payload, actual);
        else if (type == 2)
            result = Vendor(setup, payload, actual);
    }
    if (in && corruptAt >= 0 && result == TransferResult::Ok && actual && *actual > 0)
        data[std::min(static_cast<size_t>(corruptAt), *actual - 1)] ^= 0xFF;
    return result;
}

// Builds the descriptor whole and copies at most capacity bytes of it. A host can so read the
// first 9 bytes of the configuration, take the total length from them and ask again for all of it.
size_t UsbController::Descriptor(uint8_t type, uint8_t index, uint8_t* out, size_t capacity) const {
    std::vector<uint8_t> d;
    switch (type) {
    case 1: // device
        d = {18, 1, 0x10, 0x01, 0xFF, 0xFF, 0xFF, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        Put16(&d[8], settings_.vendorId);
        Put16(&d[10], settings_.productId);
        Put16(&d[12], settings_.deviceRelease);
        break;
    case 2: { // configuration, with every alternate setting of interface 0
        if (index != 0)
            return NOT_FOUND;
        d = {9, 2, 0, 0, 1, 1, 0, 0x80, 100};
        // Must agree with the endpoint descriptors added below, since a host relies on this count
        // when it reads them.
        const uint8_t endpoints = (settings_.bulkIn ? 1 : 0) + (settings_.bulkOut ? 1 : 0);
        const uint8_t alternates = std::max<uint8_t>(settings_.alternateSettings, 1);
        for (uint8_t alt = 0; alt < alternates; ++alt) {
            d.insert(d.end(), {9, 4, 0, alt, endpoints, 0xFF, 0xFF, 0xFF, 0});
            if (settings_.bulkIn)
                d.insert(d.end(), {7, 5, EP_BULK_IN, 2, 64, 0, 0});
            if (settings_.bulkOut)
                d.insert(d.end(), {7, 5, EP_BULK_OUT, 2, 64, 0, 0});
        }
        // The total is known only now. One alternate setting with both endpoints makes 9 + 9 + 7 +
        // 7 = 32 bytes.
        Put16(&d[2], static_cast<uint16_t>(d.size()));
        break;
    }
    case DESC_LOAD_WINDOW:
        d.assign(LOAD_WINDOW_DESC_BYTES, 0);
        d[0] = LOAD_WINDOW_DESC_BYTES;
        d[1] = DESC_LOAD_WINDOW;
        Put16(&d[2], 1); // layout version of this descriptor
        Put16(&d[4], settings_.loadWindowStart);
        Put16(&d[6], settings_.loadWindowLength);
        Put16(&d[8], static_cast<uint16_t>(INTERNAL_MEMORY));
        Put16(&d[10], static_cast<uint16_t>(usbfw::MEMORY_BYTES - INTERNAL_MEMORY));
        Put16(&d[12], CPUCS_ADDRESS);
        Put16(&d[14], 64); // chunk size the loader expects
        break;
    case DESC_BRIDGE_INFO: {
        d.assign(BRIDGE_INFO_DESC_BYTES, 0);
        d[0] = BRIDGE_INFO_DESC_BYTES;
        d[1] = DESC_BRIDGE_INFO;
        size_t at = 2;
        for (const Record& r : settings_.bridgeRecords) {
            const std::vector<uint8_t> bytes = EncodeRecord(r);
            // Stops at the first record that does not fit, even if a later one is shorter; the
            // rest of the descriptor stays zero.
            if (at + bytes.size() > d.size())
                break; // records that do not fit whole are left out
            std::copy(bytes.begin(), bytes.end(), d.begin() + at);
            at += bytes.size();
        }
        break;
    }
    default:
        return NOT_FOUND;
    }
    const size_t n = std::min(capacity, d.size());
    if (n)
        std::copy(d.begin(), d.begin() + n, out);
    return n;
}

TransferResult UsbController::Standard(const SetupPacket& setup, uint8_t* data, size_t* actual) {
    const uint8_t recipient = setup.bmRequestType & 0x1F;
    const bool in = (setup.bmRequestType & 0x80) != 0;
    switch (setup.bRequest) {
    case REQ_GET_DESCRIPTOR: {
        if (!in || !data || !actual)
            return TransferResult::Stall;
        // The high byte of wValue is the descriptor type, the low byte its index.
        const size_t n = Descriptor(static_cast<uint8_t>(setup.wValue >> 8),
                                    static_cast<uint8_t>(setup.wValue), data, setup.wLength);
        if (n == NOT_FOUND)
            return TransferResult::Stall;
        *actual = n;
        return TransferResult::Ok;
    }
    case REQ_GET_STATUS:
        if (!in || !data || !actual || setup.wLength < 2)
            return TransferResult::Stall;
        data[0] = 0;
        data[1] = 0;
        if (recipient == 2 && (setup.wIndex & 0xFF) == EP_BULK_IN)
            data[0] = inHalted_ ? 1 : 0;
        if (recipient == 2 && (setup.wIndex & 0xFF) == EP_BULK_OUT)
            data[0] = outHalted_ ? 1 : 0;
        *actual = 2;
        return TransferResult::Ok;
    case REQ_CLEAR_FEATURE:
        // Feature 0 of an endpoint is its halt; clearing it is how a host recovers after a stalled
        // bulk transfer.
        if (recipient == 2 && setup.wValue == 0) { // endpoint halt
            ResetPipe(static_cast<uint8_t>(setup.wIndex));
            return TransferResult::Ok;
        }
        return TransferResult::Stall;
    case REQ_GET_CONFIGURATION:
        if (!in || !data || !actual || setup.wLength < 1)
            return TransferResult::Stall;
        // A value of 0 or below, as when no configuration is set, is reported as 0.
        data[0] = log_.configuration > 0 ? static_cast<uint8_t>(log_.configuration) : 0;
        *actual = 1;
        return TransferResult::Ok;
    case REQ_SET_CONFIGURATION:
        if (setup.wValue > 1)
            return TransferResult::Stall;
        log_.configuration = setup.wValue;
        return TransferResult::Ok;
    case REQ_SET_INTERFACE:
        if (setup.wIndex != 0 || setup.wValue >= std::max<uint8_t>(settings_.alternateSettings, 1))
            return TransferResult::Stall;
        log_.setInterface.emplace_back(setup.wIndex, setup.wValue);
        return TransferResult::Ok;
    default:
        return TransferResult::Stall;
    }
}

TransferResult UsbController::Vendor(const SetupPacket& setup, uint8_t* data, size_t* actual) {
    const bool in = (setup.bmRequestType & 0x80) != 0;
    const size_t length = setup.wLength;
    const size_t address = setup.wValue;
    switch (setup.bRequest) {
    case VREQ_MEMORY:
    case VREQ_MEMORY_EXT: {
        // Comes before the range check, because this address is a register and its write must not
        // end up in memory. Only the first byte counts.
        if (setup.bRequest == VREQ_MEMORY && address == CPUCS_ADDRESS) {
            if (in || length < 1 || !data)
                return TransferResult::Stall;
            log_.cpucs.push_back(data[0]);
            // Bit 0 set holds the CPU, clear releases it. The image is checked only on the step
            // from held to released: a second 0 does nothing, and after a refused image the host
            // must write 1 before it can try again.
            if (data[0] & 1) {
                if (state_ != ControllerState::Held) {
                    StopBridge();
                    state_ = ControllerState::Held;
                }
            } else if (state_ == ControllerState::Held) {
                ReleaseCpu();
            }
            // The same result for a good and a refused image; the host learns of a refusal when
            // its start request stalls.
            return TransferResult::Ok;
        }
        const size_t low = setup.bRequest == VREQ_MEMORY ? 0 : INTERNAL_MEMORY;
        const size_t high = setup.bRequest == VREQ_MEMORY ? INTERNAL_MEMORY : usbfw::MEMORY_BYTES;
        // The end may touch the limit but not pass it: 64 bytes at 0x1FC0 end at 0x2000 and are
        // taken, at 0x1FC1 they stall.
        if (address < low || address + length > high || (length && !data))
            return TransferResult::Stall;
        if (in) { // the loader also reads memory back
            if (!actual)
                return TransferResult::Stall;
            std::copy(memory_.begin() + address, memory_.begin() + address + length, data);
            *actual = length;
            return TransferResult::Ok;
        }
        if (log_.writes.empty())
            log_.firstWriteNs = NowNs();
        log_.lastWriteNs = NowNs();
        log_.writes.push_back(
            {setup.bRequest, static_cast<uint16_t>(address), static_cast<uint16_t>(length)});
        std::copy(data, data + length, memory_.begin() + address);
        return TransferResult::Ok;
    }
    case VREQ_START:
    case VREQ_STOP:
        // Logged before the state is looked at, so requests that stall appear in the log too.
        log_.requests.push_back(setup.bRequest);
        if (state_ != ControllerState::Running)
            return TransferResult::Stall;
        if (setup.bRequest == VREQ_START)
            StartBridge();
        else
            StopBridge();
        return TransferResult::Ok;
    default:
        return TransferResult::Stall;
    }
}

// Decides between Running and Refused. lastCheck_ keeps the reason, and image_ is filled only for
// an accepted image.
void UsbController::ReleaseCpu() {
    usbfw::ImageInfo info;
    lastCheck_ = usbfw::CheckImage(memory_.data(), memory_.size(), &info);
    if (lastCheck_ == usbfw::ImageCheck::Ok) {
        image_ = info;
        state_ = ControllerState::Running;
    } else {
        image_ = {};
        state_ = ControllerState::Refused;
    }
}

// ---- The bridge ----

void UsbController::StartBridge() {
    // A start while already running is a restart: the card gets PowerOff before its next PowerOn,
    // and nothing queued earlier survives.
    StopBridge();
    started_ = true;
    ++epoch_;
    // 0 means nothing received yet, so the first sequenced frame is taken whatever its number.
    expected_ = 0;
    txSeq_ = 0;
    gap_ = false;
    gapRequests_ = 0;
    // Comes last, because the card may send records or arm timers from within PowerOn, and these
    // need started_ and the new epoch.
    card_.PowerOn(this);
}

void UsbController::StopBridge() {
    // Makes a repeated stop harmless: the card gets one PowerOff for each PowerOn.
    if (!started_)
        return;
    // Cleared before the card is told, so records it sends from within PowerOff are dropped. The
    // new epoch voids the timers still on the bus.
    started_ = false;
    ++epoch_;
    card_.PowerOff();
    toHost_.clear();
    heldOut_.clear();
    gap_ = false;
}

// Takes one message from the host. Ok means that it was accepted, not that the card answered or
// that the frame was well formed.
TransferResult UsbController::BulkOut(uint8_t endpointAddress, const uint8_t* data, size_t length) {
    if (unplugged_)
        return TransferResult::Disconnected;
    if ((endpointAddress & 0x7F) != EP_BULK_OUT || !settings_.bulkOut)
        return TransferResult::Stall;
    if (state_ != ControllerState::Running || !started_)
        return TransferResult::Nak; // the CPU is held, refused its image or not started
    if (outHalted_)
        return TransferResult::Stall;

    Frame frame;
    Record record;
    MessageClass cls = MessageClass::Any;
    std::optional<uint16_t> type;
    // Parsed here only to match faults by kind and type. A frame that does not parse goes on to
    // HandleFromHost, which counts it.
    if (ParseFrame(data, length, &frame) == FrameError::None) {
        cls = ClassOfKind(frame.kind);
        if (DecodeRecord(frame.payload, frame.payloadLength, &record))
            type = record.type;
    }

    std::vector<uint8_t> bytes(data, data + length);
    int repeats = 1;
    if (Fault* f = MatchFault(Direction::ToDevice, cls, type)) {
        const Fault fault = *f;
        ConsumeFault(f);
        switch (fault.action) {
        case FaultAction::Unplug:
            Unplug();
            return TransferResult::Disconnected;
        case FaultAction::Silent:
            return TransferResult::NoResponse;
        case FaultAction::Stall:
            // The halt outlasts the fault: later writes stall until ResetPipe clears it.
            outHalted_ = true;
            return TransferResult::Stall;
        case FaultAction::Drop:
            return TransferResult::Ok;
        case FaultAction::Duplicate:
            repeats = 2;
            break;
        case FaultAction::Corrupt:
            if (!bytes.empty())
                bytes[std::min(fault.corruptOffset, bytes.size() - 1)] ^= 0xFF;
            break;
        case FaultAction::Delay: {
            // Never earlier than the last message already held, so a short delay cannot overtake a
            // long one. With one held until 5 ms, a 1 ms delay asked for at 2 ms also ends at 5
            // ms.
            const uint64_t release =
                std::max(NowNs() + fault.delayNs, heldOut_.empty() ? 0 : heldOut_.back().first);
            heldOut_.emplace_back(release, std::move(bytes));
            ArmTimer(release, TAG_DELAYED_OUT, 0);
            return TransferResult::Ok;
        }
        }
    }
    // Shares the release time of the message in front and needs no timer of its own, as the timer
    // for that time empties all that is due.
    if (!heldOut_.empty()) { // keep the order behind a delayed message
        heldOut_.emplace_back(heldOut_.back().first, std::move(bytes));
        return TransferResult::Ok;
    }
    for (int i = 0; i < repeats; ++i)
        HandleFromHost(bytes.data(), bytes.size());
    return TransferResult::Ok;
}

void UsbController::HandleFromHost(const uint8_t* data, size_t length) {
    Frame frame;
    if (ParseFrame(data, length, &frame) != FrameError::None) {
        ++stats_.framingErrors;
        return;
    }
    ++stats_.received;
    switch (frame.kind) {
    case KIND_SEQUENCED:
        HandleSequenced(frame);
        return;
    case KIND_KEEPALIVE:
        // Answered with our acknowledgement, so that the host learns what arrived even when
        // the card had nothing to say.
        ++stats_.keepAlivesAnswered;
        // While a gap is open, the answer repeats the request to send again.
        QueueAck(gap_);
        return;
    case KIND_DATA: {
        Record record;
        // The transmit frame is the one record taken outside the sequence; any other type in such
        // a frame is counted as malformed.
        if (!DecodeRecord(frame.payload, frame.payloadLength, &record) ||
            record.type != REC_TX_DATA) {
            ++stats_.malformedRecords;
            return;
        }
        const size_t bytes = 2 * record.value.size();
        // Skips the record's length and type words, 4 bytes, and passes the rest on without a
        // copy. The span is valid only during the call.
        card_.TransmitFrame({frame.payload + 4, bytes});
        return;
    }
    default:
        ++stats_.framingErrors;
        return;
    }
}

// Accepts a frame only in its turn. Early frames are dropped, not stored, so the host must send
// them again; a duplicate is not delivered twice.
void UsbController::HandleSequenced(const Frame& frame) {
    const uint8_t seq = frame.seq & 0x7F;
    // 0 is a host that restarted its numbering; expected 0 is a bridge that has seen nothing
    // yet since its start (or gave up waiting for a retransmission). Both take what comes.
    if (seq != 0 && expected_ != 0 && seq != expected_) {
        // Sequences run 1..0x7F: up to half the ring ahead is a gap, the rest was seen.
        const int ahead = ((seq - 1) - (expected_ - 1) + 127) % 127;
        // With 5 expected, 7 gives 2, a gap, and 4 gives 126, a duplicate. The count wraps: with
        // 127 expected, 1 gives 1.
        if (ahead <= 63) {
            ++stats_.outOfOrder;
            // One request is enough for further frames behind the same gap; the timer repeats it.
            if (!gap_)
                RequestRetransmission();
        } else {
            ++stats_.duplicates;
            // Acknowledges again, as the host probably repeated the frame for want of an
            // acknowledgement.
            QueueAck(gap_);
        }
        return;
    }
    // Moved on before delivery, so the answer's frame already acknowledges this request.
    expected_ = NextSequence(seq);
    gap_ = false;
    Record record;
    if (!DecodeRecord(frame.payload, frame.payloadLength, &record)) {
        ++stats_.malformedRecords;
        // The frame was in its turn even if its record was not readable, so it is acknowledged and
        // not asked for again.
        QueueAck(false);
        return;
    }
    // No acknowledgement is queued here: the answer carries it. If the card stays silent, the host
    // learns of the arrival from its next keep-alive.
    DeliverRecord(record);
}

// Chooses the card's entry point by type and value; the order of the tests matters. An empty value
// means a get, even for a command type, except in the download range.
void UsbController::DeliverRecord(const Record& record) {
    Record answer;
    bool answered = false;
    // Tested first, as this get carries arguments and would otherwise pass for a put.
    if (record.type == CFG_PDA) {
        answered = card_.GetRecord(record.type, record.value, &answer);
    } else if (record.value.empty() && !IsDownloadRecord(record.type)) {
        answered = card_.GetRecord(record.type, {}, &answer);
    } else if (record.type == CFG_CMD_NIC) {
        answered = card_.Command(record, &answer);
    } else if (record.type == CFG_CMD_DONGLE) {
        // The controller's own command (LED test, stop): done here, answered with the record.
        dongle_.push_back(record.value.empty() ? 0 : record.value[0]);
        answer = record;
        answered = true;
    } else {
        answered = card_.PutRecord(record, &answer);
    }
    if (answered)
        SendRecord(answer);
}

// Used for immediate answers and, through CardPort, for whatever the card sends later by itself.
void UsbController::SendRecord(const Record& record) {
    if (!started_)
        return;
    QueueToHost({KIND_DATA, record.type, EncodeRecord(record)});
}

void UsbController::QueueAck(bool retransmit) {
    Outgoing ack{KIND_KEEPALIVE, 0, {}};
    ack.retransmitRequest = retransmit;
    QueueToHost(std::move(ack));
}

void UsbController::QueueToHost(Outgoing message) {
    if (!started_)
        return;
    // A host that stopped reading: keep the newest messages.
    while (settings_.hostQueueLimit && toHost_.size() >= settings_.hostQueueLimit) {
        // Numbers are given when a message leaves, so one dropped while still waiting leaves no
        // hole in the sequence. A limit of 0 means no limit.
        toHost_.pop_front();
        ++stats_.hostQueueDrops;
    }
    toHost_.push_back(std::move(message));
    if (port_)
        port_->InReady(EP_BULK_IN);
}

// Opens a gap and asks for the missing frame. The new timer id voids a timer still running for an
// earlier gap.
void UsbController::RequestRetransmission() {
    gap_ = true;
    gapRequests_ = 1;
    ++stats_.retransmitRequests;
    QueueAck(true);
    ArmTimer(NowNs() + RETRANSMIT_REPEAT_NS, TAG_RETRANSMIT, ++gapTimerId_);
}

TransferResult UsbController::BulkIn(uint8_t endpointAddress, uint8_t* data, size_t capacity,
                                     size_t* actual) {
    if (actual)
        *actual = 0;
    if (unplugged_)
        return TransferResult::Disconnected;
    if (endpointAddress != EP_BULK_IN || !settings_.bulkIn)
        return TransferResult::Stall;
    if (state_ != ControllerState::Running || !started_)
        return TransferResult::Nak;
    if (inHalted_)
        return TransferResult::Stall;

    // Goes round again only after a message was dropped by a fault; any other path returns.
    while (!toHost_.empty()) {
        Outgoing& m = toHost_.front();
        const uint64_t now = NowNs();
        // A delayed message holds back all those behind it, which keeps their order.
        if (m.notBeforeNs > now)
            return TransferResult::Nak;
        // A message may be looked at in several reads, after a delay or a stall for instance.
        // Matching again would use up skips and firings meant for other messages.
        if (!m.faultChecked) {
            m.faultChecked = true;
            if (Fault* f = MatchFault(Direction::ToHost, ClassOfKind(m.kind),
                                      m.kind == KIND_DATA ? std::optional<uint16_t>(m.type)
                                                          : std::nullopt)) {
                const Fault fault = *f;
                ConsumeFault(f);
                switch (fault.action) {
                case FaultAction::Unplug:
                    Unplug();
                    return TransferResult::Disconnected;
                case FaultAction::Drop:
                    toHost_.pop_front();
                    continue;
                case FaultAction::Delay:
                    // The timer wakes the bus when the time has come, since a held-back read does
                    // not ask again by itself.
                    m.notBeforeNs = now + fault.delayNs;
                    ArmTimer(m.notBeforeNs, TAG_IN_READY, 0);
                    return TransferResult::Nak;
                case FaultAction::Stall:
                    // The message stays at the front and goes out, already checked, once the halt
                    // is cleared.
                    inHalted_ = true;
                    return TransferResult::Stall;
                case FaultAction::Silent:
                    // Also leaves the message queued, so the next read gets it.
                    return TransferResult::NoResponse;
                case FaultAction::Corrupt:
                    m.corruptAt = static_cast<int>(std::min<size_t>(fault.corruptOffset, 0xFFFF));
                    break;
                case FaultAction::Duplicate:
                    m.copies = 2;
                    break;
                }
            }
        }
        // Built once and kept, so the second copy of a duplicated message has the same sequence
        // number as the first.
        if (m.wire.empty()) {
            // Sequence and acknowledgement are those of the moment the message leaves.
            if (m.kind == KIND_DATA)
                txSeq_ = NextSequence(txSeq_);
            // The request to send again is left out if the gap has closed while the message
            // waited.
            const uint8_t ack = static_cast<uint8_t>(
                expected_ | (m.retransmitRequest && gap_ ? ACK_RETRANSMIT : 0));
            m.wire = BuildFrame(txSeq_, ack, m.kind, m.payload.data(), m.payload.size());
        }
        // A buffer smaller than the frame gets its beginning; the remainder is not kept for
        // another read.
        const size_t n = std::min(capacity, m.wire.size());
        std::copy(m.wire.begin(), m.wire.begin() + n, data);
        if (m.corruptAt >= 0 && n > 0)
            data[std::min(static_cast<size_t>(m.corruptAt), n - 1)] ^= 0xFF;
        if (actual)
            *actual = n;
        ++stats_.sent;
        // The reference m is no longer valid after the pop, so nothing below may use it.
        if (--m.copies <= 0)
            toHost_.pop_front();
        if (!toHost_.empty() && port_)
            port_->InReady(EP_BULK_IN);
        return TransferResult::Ok;
    }
    return TransferResult::Nak;
}

// Clears a halt but keeps the queue; a reader that was stalled is told at once if messages wait.
void UsbController::ResetPipe(uint8_t endpointAddress) {
    if (endpointAddress == EP_BULK_IN) {
        inHalted_ = false;
        if (!toHost_.empty() && port_)
            port_->InReady(EP_BULK_IN);
    } else if ((endpointAddress & 0x7F) == EP_BULK_OUT) {
        outHalted_ = false;
    }
}

void UsbController::OnTimer(uint64_t cookie) {
    const uint8_t tag = static_cast<uint8_t>(cookie >> 56);
    // The cast drops the tag bits above, leaving the 16-bit epoch.
    const uint16_t epoch = static_cast<uint16_t>(cookie >> 40);
    const uint64_t id = cookie & ID_MASK;
    if (epoch != epoch_ || !started_)
        return; // belongs to an earlier start of the bridge
    switch (tag) {
    case TAG_IN_READY:
        if (port_)
            port_->InReady(EP_BULK_IN);
        break;
    case TAG_DELAYED_OUT: {
        const uint64_t now = NowNs();
        // Handling a message may stop the bridge, so started_ is tested on each round.
        while (!heldOut_.empty() && heldOut_.front().first <= now && started_) {
            // Taken out of the queue before it is handled, because handling may change the queue.
            std::vector<uint8_t> bytes = std::move(heldOut_.front().second);
            heldOut_.pop_front();
            HandleFromHost(bytes.data(), bytes.size());
        }
        break;
    }
    case TAG_RETRANSMIT:
        // The gap has closed, or the timer belongs to an earlier one.
        if (!gap_ || id != (gapTimerId_ & ID_MASK))
            break;
        // The first request counts as 1, so a limit of 3 means three requests, and the bridge
        // gives up one interval after the third.
        if (gapRequests_ >= RETRANSMIT_REQUEST_LIMIT) {
            // The host does not send again: take whatever sequence comes next.
            gap_ = false;
            // With 0 the next sequenced frame is taken whatever its number; the missing one is
            // lost.
            expected_ = 0;
            break;
        }
        ++gapRequests_;
        ++stats_.retransmitRequests;
        QueueAck(true);
        // Keeps the same id, as this is still the same gap.
        ArmTimer(NowNs() + RETRANSMIT_REPEAT_NS, TAG_RETRANSMIT, gapTimerId_);
        break;
    case TAG_CARD:
        card_.OnTimer(id);
        break;
    default:
        break;
    }
}

} // namespace qxsim
