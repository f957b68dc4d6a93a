// The emulated radio card behind the USB controller's bridge (a CardModel).
//
// Records it answers to a get (anything else answers its type with no value, L = 1):
// - 0x0800 the production data area, answered as 0x0801 and cut to the words asked for (the
//   get carries {0, L - 1, 0}); its end record carries the CRC (production_data.h).
// - Card information: 0xFD00 load time, 0xFD01 download buffer {page, offset, block size in
//   bytes}, 0xFD02/0xFD03 primary identity and supplier range, 0xFD04 primary actor ranges,
//   0xFD09 hardware-interface, 0xFD0C modem-interface and 0xFD0D controller-interface supplier
//   ranges, 0xFD0A serial number, 0xFD0B card identity, 0xFDC0 PHY type, 0xFC01 own address.
// - The running firmware's identity and ranges: 0xFD20 identity, 0xFD21 supplier range, 0xFD22
//   and 0xFD23 actor ranges (and 0x014B for an access-point image). At power-on they are those
//   of the firmware in the card's flash (CardSettings::flash, possibly none: then they answer
//   no value); after a good download, those of the image it booted.
// - 0xF100 the tallies counted since the last report (23 words).
// - Every record put before (stored puts), including the 0xFCxx configuration.
// Puts are answered 0x0710 {type, status}; status 0 = taken, PUT_READ_ONLY for the card's own
// information records (0xFDxx, which stay as they are).
//
// Commands (record 0x0860, L = 12) come back as the same record with value word 4 the status
// (CMD_OK or CMD_*) and words 5-7 the three response words:
//   0 initialise (parameter 0x100 or 0): port disabled, test mode left, tallies cleared;
//   1 enable and 2 disable the port (need running firmware: else CMD_NO_FIRMWARE);
//   3 check: parameter 1 must be the complement of parameter 0 (CMD_BAD_PARAMETER); response 0
//     echoes parameter 0;
//   17 inquire, parameter 0 = 0xF100 tallies, 0xF101 or 0xF102 scan results: the frames follow
//     the answer as information frames (INFO_DELAY_NS, SCAN_DELAY_NS later);
//   0x30 | (device + 8 x endian) << 8 read a MAC interface register (parameter 0, low byte):
//     response 0 = its value (bytes swapped for endian 0); 0x31 writes parameter 1 to it;
//   0x38 | mode << 8 radio test: modes 0-3 and 8-0xF (8 changes channel to parameter 0, 1-14;
//     0xF stops the test and answers the hardware id in response 2); 4-7 CMD_UNSUPPORTED.
//     0xE starts the continuous transmission (the air hears it until 0xF), 0xC the LED test
//     with its two parameters.
//   Any other command: CMD_UNKNOWN.
//
// Download (records 0x0852-0x0855, each answered 0x0710 {type, 0}): 0x0852 starts a download
// with the start address, 0x0853 sets the address where the next 0x0854 blocks go, 0x0855 ends
// it and the card boots the image, checking it first (Boot below). A download record out of
// place, or an image that fails the check, is refused: the card stays silent (the host's
// request times out), keeps running the firmware it had, and records why in LastDownload()
// with the code the loader reports for that fault.
//
// Information frames go to the host through the bridge (CardPort::SendRecord) after the answer
// that caused them: tallies 0xF100 (23 words), scan results 0xF101/0xF102, link status 0xF200.
// An air model plugs in through CardAir; it feeds received frames (0x0701) and link status.
//
// A received frame (record 0x0701; byte offsets in its value):
//   0  status: bits 13-15 message type (0 an 802.3 frame as sent, 1 RFC 1042, 2 bridge tunnel,
//      3 a test frame for the tools: status 0x6000 and up), bits 11-12 key id, bit 4 Michael
//      bytes follow the data, bit 0 receive error
//   2  radio information: byte 6 silence, byte 7 signal, byte 8 rate code (100 kb/s units, so
//      110 is 11 Mb/s, as the tools count rates); else 0
//   44 data length: the bytes from offset 60 on, without the Michael bytes
//   46 destination, 52 source, 58 the length field (big-endian), 60 the data: for types 1 and 2
//      the SNAP header (AA AA 03 00 00 00, or F8 last for the tunnel) and the type field first
// so that the frame from the destination on is 2L - 48 bytes.
#pragma once
#include "card.h"
#include "production_data.h"
#include "radio_image.h"

#include <array>
#include <deque>
#include <map>
#include <optional>

namespace qxsim {

constexpr uint16_t PUT_OK = 0;
constexpr uint16_t PUT_READ_ONLY = 1;

constexpr uint16_t CMD_INITIALISE = 0x00;
constexpr uint16_t CMD_ENABLE = 0x01;
constexpr uint16_t CMD_DISABLE = 0x02;
constexpr uint16_t CMD_CHECK = 0x03;
constexpr uint16_t CMD_INQUIRE = 0x11;
constexpr uint16_t CMD_READ_MIF = 0x30;
constexpr uint16_t CMD_WRITE_MIF = 0x31;
constexpr uint16_t CMD_TEST = 0x38;

// Status word (value word 4) of a command answer.
constexpr uint16_t CMD_OK = 0;
constexpr uint16_t CMD_UNKNOWN = 1;
constexpr uint16_t CMD_BAD_PARAMETER = 2;
constexpr uint16_t CMD_NO_FIRMWARE = 3;
constexpr uint16_t CMD_UNSUPPORTED = 4;

constexpr size_t TALLY_COUNT = 23;
// Tally indices (order of record 0xF100).
constexpr size_t TALLY_TX_UNICAST_FRAMES = 0;
constexpr size_t TALLY_TX_MULTICAST_FRAMES = 1;
constexpr size_t TALLY_TX_UNICAST_OCTETS = 3;
constexpr size_t TALLY_TX_MULTICAST_OCTETS = 4;
constexpr size_t TALLY_RX_UNICAST_FRAMES = 10;
constexpr size_t TALLY_RX_MULTICAST_FRAMES = 11;
constexpr size_t TALLY_RX_UNICAST_OCTETS = 13;
constexpr size_t TALLY_RX_MULTICAST_OCTETS = 14;

enum class FirmwareKind { None, Station, AccessPoint };

// Why the card refused a download, with the code a loader gives the same fault.
enum class DownloadRefusal {
    None,
    OutOfPlace,         // 0x0853/0x0854/0x0855 without a started download, or a bad length
    OutsideMemory,      // a block outside the card's download memory
    BadHeader,          // no firmware header at the first segment, or of an unknown kind
    Incomplete,         // a segment not written whole, bytes outside the segments, wrong start
    CrcMismatch,        // a segment's CRC-16/ARC does not match its bytes
    IncompatibleRanges, // the image's 0xFD22/0xFD23 do not meet the card's 0xFD0C/0xFD0D
    MissingPlug,        // a plug place does not hold this card's production value
    CardRecordTooLarge, // a card record does not fit its place in the image
    CardRecordMissing,  // a card-record place does not hold the card's record
};
const char* DownloadRefusalName(DownloadRefusal refusal);
uint16_t DownloadRefusalCode(DownloadRefusal refusal); // 138, 139, 146, 147, 165, 255

struct DownloadLog {
    uint32_t startRecords = 0;   // 0x0852
    uint32_t segmentRecords = 0; // 0x0853
    uint32_t dataRecords = 0;    // 0x0854
    uint32_t endRecords = 0;     // 0x0855
    uint64_t bytes = 0;          // image bytes received
    uint32_t startAddress = 0;
    std::vector<uint32_t> segments; // addresses in 0x0853 order
    DownloadRefusal refusal = DownloadRefusal::None;
    bool booted = false;
    uint64_t firstRecordNs = 0, lastRecordNs = 0;
};

struct CardSettings {
    std::array<uint8_t, 6> mac = {0x02, 0x7A, 0x65, 0x51, 0x00, 0x01};
    // Production data records (the PDA before its end record).
    std::vector<Ltv> production = DefaultProduction(mac);
    bool corruptPdaCrc = false;
    // Card information records (0xFDxx answered as given), see DefaultInformation().
    std::vector<Ltv> information = DefaultInformation();
    // The firmware in flash at power-on (its identity record and ranges), or none.
    std::optional<radiofw::Image> flash = DefaultFlash();
    uint16_t hardwareId = 0x8013;
    uint16_t blockSize = 1024; // 0xFD01 value word 2

    static std::vector<Ltv> DefaultProduction(const std::array<uint8_t, 6>& mac);
    static std::vector<Ltv> DefaultInformation();
    static std::optional<radiofw::Image> DefaultFlash(); // station firmware 9.4
};

// A frame the air delivers to the card, as an Ethernet frame (destination, source, type or
// length, payload).
struct ReceivedFrame {
    std::vector<uint8_t> ethernet;
    uint8_t signal = 0x60;
    uint8_t silence = 0x1B;
    uint8_t rate = 110;     // 11 Mb/s, in 100 kb/s units
    bool testFrame = false; // status 0x6000: for the tools, not the protocol stack
    bool error = false;     // status bit 0
};
// The 0x0701 record for it (empty type when the frame is shorter than its 14-byte header).
Record BuildReceiveRecord(const ReceivedFrame& frame);

class RadioCard;

// Where a model of the air plugs in. Calls come on the bus thread.
class CardAir {
public:
    virtual ~CardAir() = default;
    virtual void OnPortChanged(RadioCard& card, bool enabled) {}
    // Results of an inquiry for 0xF101 or 0xF102: one record per frame to send.
    virtual std::vector<Record> Scan(RadioCard& card, uint16_t type) { return {}; }
    virtual void OnTransmit(RadioCard& card, std::span<const uint8_t> frame) {}
    // The radio's continuous test transmission began (true) or ended (false): the preamble goes
    // out at the rate of MAC interface register 0x3D of device 0 (100 kb/s units).
    virtual void OnTestTransmission(RadioCard& card, bool on) {}
    // A call the air asked for with RadioCard::CallAir, with its tag.
    virtual void OnTimer(RadioCard& card, uint64_t tag) {}
    // The records that describe the card's link (current network, BSSID, quality, channel,
    // association), which change with the air: true with `answer` filled to answer a get.
    virtual bool Answer(RadioCard& card, uint16_t type, Record* answer) { return false; }
    // The card is going away: forget it.
    virtual void OnCardGone(RadioCard& card) {}
};

class RadioCard : public CardModel {
public:
    static constexpr uint32_t MEMORY_BASE = 0x1E0000; // download memory, 128 KB
    static constexpr uint32_t MEMORY_BYTES = 0x20000;
    static constexpr uint64_t INFO_DELAY_NS = 1'000'000;
    static constexpr uint64_t SCAN_DELAY_NS = 100'000'000;

    explicit RadioCard(CardSettings settings = {});
    ~RadioCard() override;
    RadioCard(const RadioCard&) = delete;
    RadioCard& operator=(const RadioCard&) = delete;

    void SetAir(CardAir* air) { air_ = air; }
    const CardSettings& Settings() const { return settings_; }

    // State, for tests and the air.
    bool Powered() const { return port_ != nullptr; }
    FirmwareKind Running() const { return running_; }
    bool PortEnabled() const { return enabled_; }
    bool InTest() const { return inTest_; }
    uint16_t TestChannel() const { return testChannel_; }
    // The last radio test mode taken (0x0E continuous transmission, 0x0C LED test, 0x0F stop)
    // and the two parameters that came with it.
    uint16_t TestMode() const { return testMode_; }
    std::array<uint16_t, 2> TestParameters() const { return testParameters_; }
    // Every command record the card was given, as given, in order.
    const std::vector<Record>& Commands() const { return commands_; }
    void ClearCommands() { commands_.clear(); }
    uint16_t Register(uint8_t device, uint8_t address) const { return mif_[device & 7][address]; }
    const DownloadLog& LastDownload() const { return download_; }
    const std::vector<uint16_t>& Pda() const { return pda_; }
    // The answer a get of `type` would have (no value when absent).
    Record Answer(uint16_t type) const;
    // The value of a stored or firmware record, read in place (empty when absent). Not the
    // tallies, which Answer makes up at each get.
    const std::vector<uint16_t>& StoredValue(uint16_t type) const;
    const std::array<uint32_t, TALLY_COUNT>& Tallies() const { return tallies_; }
    void Count(size_t tally, uint32_t n = 1);

    // Sends an information frame or received frame to the host after `delayNs`; false when
    // the card is not powered.
    bool Indicate(const Record& record, uint64_t delayNs = 0);
    bool IndicateLinkStatus(uint16_t status) { return Indicate({CFG_LINK_STATUS, {status}}); }
    // For the air: the machine clock (0 when not powered), and CardAir::OnTimer(tag) after
    // `delayNs` (false when not powered; forgotten at power-off).
    uint64_t NowNs() const { return port_ ? port_->NowNs() : 0; }
    bool CallAir(uint64_t delayNs, uint64_t tag);
    // A frame from the air: counted and sent as 0x0701; false when not powered, the port is
    // disabled, or the frame has no whole header.
    bool Receive(const ReceivedFrame& frame);

    // CardModel
    void PowerOn(CardPort* port) override;
    void PowerOff() override;
    bool GetRecord(uint16_t type, std::span<const uint16_t> args, Record* answer) override;
    bool PutRecord(const Record& record, Record* answer) override;
    bool Command(const Record& command, Record* answer) override;
    void TransmitFrame(std::span<const uint8_t> frame) override;
    void OnTimer(uint64_t cookie) override;

private:
    bool Download(const Record& record);
    void Refuse(DownloadRefusal refusal);
    DownloadRefusal Boot(radiofw::Image* booted) const;
    void RunFirmware(const radiofw::Image* image);
    void Initialise();
    uint16_t Inquire(uint16_t type);

    CardSettings settings_;
    CardAir* air_ = nullptr;
    CardPort* port_ = nullptr;
    std::vector<uint16_t> pda_;
    std::map<uint16_t, std::vector<uint16_t>> records_;  // information and stored puts
    std::map<uint16_t, std::vector<uint16_t>> firmware_; // the running firmware's records
    FirmwareKind running_ = FirmwareKind::None;
    bool enabled_ = false;
    bool inTest_ = false;
    uint16_t testMode_ = 0;
    uint16_t testChannel_ = 0;
    std::array<uint16_t, 2> testParameters_{};
    std::vector<Record> commands_;
    std::array<std::array<uint16_t, 256>, 8> mif_{};
    std::array<uint32_t, TALLY_COUNT> tallies_{};

    // Download memory and what of it was written.
    std::vector<uint8_t> memory_;
    std::vector<bool> written_;
    bool downloading_ = false;
    uint32_t writeAt_ = 0;
    bool haveSegment_ = false;
    DownloadLog download_;

    // Frames waiting for their time.
    std::deque<std::pair<uint64_t, Record>> pending_;
    std::deque<std::pair<uint64_t, uint64_t>> airCalls_; // cookie, the air's tag
    uint64_t nextCookie_ = 1;
};

} // namespace qxsim
