// The air around the emulated radio card: base stations, peers and hosts behind the base
// stations, the card's association and roaming among them, scans, data and diagnostic frames in
// both directions on the machine clock, and fault switches.
//
// Stations. A base station has a network name (SSID), a BSSID (its address), a channel and its
// signal and noise as the card hears them, given as levels over time (straight lines between
// points, held before the first and after the last point). A peer is another station on the
// air: it answers diagnostic frames and, when it has an SSID, forms that ad hoc network. A
// wired host sits behind the base stations: frames reach it through the base station the card
// is associated with. Levels are in the card's units (level - 149 is dBm).
//
// Association. When the card's port is enabled the air reads the card's configuration (port
// type 0xFC00, CreateIBSS 0xFC81, desired name 0xFC02, own name 0xFC04, own channel 0xFC03,
// encryption 0xFC20, channel mask 0xFCC2) and, AirSettings::associateNs later, joins the
// strongest heard station of the desired network (any network when the name is empty or "any", see
// qx_anynet.h), reporting the link status words the card reports (0xF200): 1 connected,
// 2 disconnected, 3 AP changed, 4 out of range, 5 back in range. A station is heard while its
// signal is at least AirSettings::rangeLevel and above its noise. From then on, whenever levels
// change, the card roams to a station at least ROAM_MARGIN stronger (3), goes out of range when
// its station fades or goes (4), comes back (5) or roams to another, and gives up after
// GIVE_UP_NS out of range (2, then searches). The card's link records (0xFD40 port status,
// 0xFD41 current name, 0xFD42 BSSID, 0xFD43 quality, 0xFD44 rate, 0xFD45 beacon interval,
// 0xFD86 AP address, 0xFD8C association record, 0xFDC1 channel) answer what the air says.
//
// Airtime. Every frame is charged 802.11b airtime at its rate (long preamble): DIFS, the mean
// backoff of the minimum contention window, PLCP preamble and header, the MAC frame, and for
// directed frames SIFS and an ACK at the basic rate. One medium per channel: frames queue behind
// each other. A frame relayed by the base station to a peer on the air is charged twice.
//
// Other cards. Several cards may share one air: they reach each other through the base
// stations when both are associated, or directly in the same ad hoc network (a card joins the
// ad hoc network another card started, and sees it in its scans). A card's firmware answers echo
// requests itself with its own name (0xFC0E); other frames reach its host.
//
// Diagnostic frames. A frame of the package's own LLC/SNAP protocol to a station, or to the
// group address, is answered by every station it reaches: an echo request (type 0) with an echo
// reply (type 1: the station's name, how it heard the request, the request's ID), a name-list
// request (type 2) to a base station with the name list of the base stations (type 3). Replies
// reach the card as test frames (status 0x6000) for the tools.
#pragma once
#include "radio_card.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qxsim {

using MacAddress = std::array<uint8_t, 6>;

// The diagnostic protocol: its group address and LLC/SNAP header, and its frame kinds.
constexpr MacAddress QMP_GROUP_ADDRESS = {0x01, 0x60, 0x1D, 0x00, 0x01, 0x00};
constexpr std::array<uint8_t, 8> QMP_SNAP = {0xAA, 0xAA, 0x03, 0x00, 0x60, 0x1D, 0x00, 0x01};
constexpr uint8_t QMP_ECHO_REQUEST = 0;
constexpr uint8_t QMP_ECHO_REPLY = 1;
constexpr uint8_t QMP_NAME_LIST_REQUEST = 2;
constexpr uint8_t QMP_NAME_LIST = 3;
constexpr size_t QMP_NAME_BYTES = 32;
constexpr size_t QMP_NAME_ENTRY_BYTES = 42; // address, IPv4 address, name

// Records the air reads or answers that no other part of the package names.
constexpr uint16_t REC_SCAN_CHANNELS = 0xFCC2;    // channel mask of a scan, bit 0 channel 1
constexpr uint16_t REC_ASSOCIATION_INFO = 0xFD8C; // the card's association request

// Link status words of 0xF200 and port status values of 0xFD40.
constexpr uint16_t LINK_CONNECTED = 1;
constexpr uint16_t LINK_DISCONNECTED = 2;
constexpr uint16_t LINK_AP_CHANGED = 3;
constexpr uint16_t LINK_OUT_OF_RANGE = 4;
constexpr uint16_t LINK_IN_RANGE = 5;
constexpr uint16_t PORT_DISABLED = 1;
constexpr uint16_t PORT_SEARCHING = 2;
constexpr uint16_t PORT_AD_HOC = 3;
constexpr uint16_t PORT_CONNECTED = 4;
constexpr uint16_t PORT_OUT_OF_RANGE = 5;

// ---- 802.11b airtime (DSSS/CCK, long preamble); rates in 100 kb/s units (10, 20, 55, 110) ---
constexpr uint64_t SLOT_NS = 20'000;
constexpr uint64_t SIFS_NS = 10'000;
constexpr uint64_t DIFS_NS = SIFS_NS + 2 * SLOT_NS;
constexpr uint64_t PLCP_NS = 192'000; // 144-bit preamble and 48-bit header at 1 Mb/s
constexpr uint64_t CW_MIN = 31;
constexpr uint64_t MEAN_BACKOFF_NS = CW_MIN * SLOT_NS / 2;
constexpr size_t MAC_HEADER_BYTES = 24;
constexpr size_t FCS_BYTES = 4;
constexpr size_t ACK_BYTES = 14;
constexpr size_t WEP_BYTES = 8; // IV and ICV
constexpr uint16_t BASIC_RATE = 20;

// Time to send `bytes` at `rate`, rounded up to whole nanoseconds.
uint64_t BitsNs(size_t bytes, uint16_t rate);
// One frame exchange carrying a frame body of `bodyBytes` (LLC/SNAP header included): DIFS,
// mean backoff, PLCP, MAC header, body and FCS, then for an acknowledged (directed) frame SIFS
// and an ACK at the basic rate (or the frame's rate when lower).
uint64_t ExchangeNs(size_t bodyBytes, uint16_t rate, bool acknowledged);
// The MAC throughput ceiling in Mbit/s for back-to-back directed frames of `ipBytes` of IP
// payload in RFC 1042 encapsulation.
double MacCeilingMbps(size_t ipBytes, uint16_t rate);
// The rate a link with this signal and noise runs at.
uint16_t RateFor(uint8_t signal, uint8_t noise, uint16_t maxRate = 110);

// ---- stations ----------------------------------------------------------------------------------
enum class StationKind { BaseStation, Peer, Wired };

struct Level {
    uint64_t atNs = 0;
    uint8_t signal = 0x60;
    uint8_t noise = 0x1B;
};

struct Station {
    StationKind kind = StationKind::BaseStation;
    std::string ssid; // base station: its network; peer: the ad hoc network it is in, or none
    MacAddress mac{}; // a base station's BSSID
    uint16_t channel = 1;
    std::vector<Level> levels = {Level{}};
    std::string name;  // in echo replies and name lists (32 bytes on the air)
    uint32_t ipv4 = 0; // in name lists, most significant byte first
    uint16_t beaconInterval = 100;
    bool privacy = false;          // capability bit 4: joined only with encryption on
    std::vector<uint8_t> elements; // information elements after SSID, rates and DS parameter
    bool answersEcho = true;
    // Frames this station answers a frame from the card with (Ethernet frames it sends back).
    std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t>& ethernet)> onFrame;
};

// The level of a station at `nowNs`.
Level LevelAt(const Station& station, uint64_t nowNs);

// ---- faults ------------------------------------------------------------------------------------
// Percentages are drawn from a generator seeded with `seed`, so a run repeats exactly.
struct AirFaults {
    unsigned lossPercent = 0;      // frames lost on the air, either direction
    unsigned duplicatePercent = 0; // frames that arrive twice (a lost ACK's retry)
    unsigned errorPercent = 0;     // frames to the card marked with a receive error
    unsigned overlongPercent = 0;  // frames to the card whose data length runs past the record
    unsigned truncatedPercent = 0; // frames to the card cut inside the receive descriptor
    uint32_t dropNext = 0;         // the next frames lost, whatever the percentages
    uint64_t delayNs = 0;          // added to every frame's way to the card's host
    uint64_t seed = 1;
};

// ---- what happened on the air ------------------------------------------------------------------
enum class Fate {
    Delivered,
    Lost,      // the loss fault
    NoLink,    // the card has no link, or the station is not reachable
    QueueFull, // the card's transmit queue was full
    Malformed, // a transmit frame the air could not read
};
const char* FateName(Fate fate);

struct AirFrame {
    uint64_t startNs = 0, endNs = 0;
    bool fromCard = false;
    int station = -1; // the station sending or addressed, -1 none (the distribution system)
    std::vector<uint8_t> ethernet;
    uint16_t rate = 0;
    bool diagnostic = false;
    Fate fate = Fate::Delivered;
};

// A card's continuous test transmission: the preamble repeated back to back on one channel at
// one rate, from its start until the radio test stops (endNs 0 while it lasts).
struct TestTransmission {
    uint64_t startNs = 0, endNs = 0;
    uint16_t channel = 0;
    uint16_t rate = 0; // 100 kb/s units, as register 0x3D held it at the start
    // The frames it put on the air: its time in whole preamble-only frames at its rate.
    uint64_t Frames() const;
};

struct AirSettings {
    uint8_t rangeLevel = 55;   // weakest signal still heard
    uint16_t maxRate = 110;    // the card's and stations' best rate
    size_t transmitQueue = 32; // frames from the card waiting for the medium
    uint64_t associateNs = 50'000'000;
    uint64_t watchNs = 250'000'000; // how often a changing level is looked at
};

constexpr uint8_t ROAM_MARGIN = 10;
constexpr uint64_t GIVE_UP_NS = 12'000'000'000;
constexpr uint64_t TURNAROUND_NS = 100'000; // a station's time to answer a frame
constexpr size_t SCAN_ENTRY_BYTES = 50;
constexpr size_t SCAN_ENTRIES_PER_RECORD = 32;
constexpr size_t SCAN_IE_RECORD_BYTES = 174; // a 0xF102 record, its L and type words included

// A link-test frame (echo reply) as a station sends it.
std::vector<uint8_t> EchoReplyFrame(const MacAddress& to, const MacAddress& from,
                                    const std::string& name, uint16_t id, uint8_t signal,
                                    uint8_t noise, uint16_t rate);
// A name list as a base station sends it (at most as many entries as fit 1500 bytes).
struct NameEntry {
    MacAddress mac{};
    uint32_t ipv4 = 0;
    std::string name;
};
std::vector<uint8_t> NameListFrame(const MacAddress& to, const MacAddress& from,
                                   const std::vector<NameEntry>& entries);
// The Ethernet frame a card transmit frame (0x0700 value) carries; nullopt when it is not one.
std::optional<std::vector<uint8_t>> EthernetFromTransmit(std::span<const uint8_t> frame);

// Calls come on the bus thread (the CardAir hooks); a test changes the air (stations, levels,
// faults) from its own thread only while the bus is idle, as the deterministic clock ensures.
class Air : public CardAir {
public:
    explicit Air(AirSettings settings = {});
    ~Air() override;
    Air(const Air&) = delete;
    Air& operator=(const Air&) = delete;

    // The card this air surrounds (several may share one air). Either may go first.
    void Attach(RadioCard& card);
    void Detach(RadioCard& card);

    // Stations keep their index for the life of the air.
    size_t Add(Station station);
    size_t AddBaseStation(const std::string& ssid, const MacAddress& bssid, uint16_t channel,
                          uint8_t signal, uint8_t noise);
    size_t AddPeer(const std::string& name, const MacAddress& mac, uint8_t signal, uint8_t noise);
    void Remove(size_t station);        // switched off: no longer heard
    void SwitchOn(size_t station);      // a station switched off heard again, its levels as they go
    bool Present(size_t station) const; // not switched off
    // New levels from now on (relative times added to the machine clock).
    void SetLevels(size_t station, std::vector<Level> levelsFromNow);
    const Station& At(size_t station) const { return stations_.at(station).station; }
    size_t StationCount() const { return stations_.size(); }

    // A station sends an Ethernet frame to the card (through the base station for a wired host
    // or a peer in a network with one). False when the card has no link or cannot hear it.
    bool SendToCard(RadioCard& card, size_t station, std::vector<uint8_t> ethernet,
                    uint64_t notBeforeNs = 0);
    // A frame someone the card can hear sends while claiming whatever source it likes: heard
    // whenever the card's port is enabled, with the given levels.
    bool Spoof(RadioCard& card, std::vector<uint8_t> ethernet, bool testFrame, uint8_t signal,
               uint8_t noise);
    // A forged deauthentication from the card's station: the link drops (2) and the card
    // associates again AirSettings::associateNs later.
    bool SpoofDeauthentication(RadioCard& card);

    AirFaults& Faults() { return faults_; }
    const std::vector<AirFrame>& Log() const { return log_; }
    void ClearLog() { log_.clear(); }
    const std::vector<TestTransmission>& TestTransmissions() const { return tests_; }

    // The card's link as the air sees it.
    uint16_t PortStatus(const RadioCard& card) const;
    int LinkedStation(const RadioCard& card) const; // -1 none (or the card's own ad hoc network)
    std::vector<uint16_t> LinkStatusHistory(const RadioCard& card) const;

    // CardAir
    void OnPortChanged(RadioCard& card, bool enabled) override;
    std::vector<Record> Scan(RadioCard& card, uint16_t type) override;
    void OnTransmit(RadioCard& card, std::span<const uint8_t> frame) override;
    void OnTestTransmission(RadioCard& card, bool on) override;
    void OnTimer(RadioCard& card, uint64_t tag) override;
    bool Answer(RadioCard& card, uint16_t type, Record* answer) override;
    void OnCardGone(RadioCard& card) override;

private:
    enum class State { Disabled, Searching, Connected, OutOfRange };
    struct Entry {
        Station station;
        bool present = true;
    };
    struct Link {
        State state = State::Disabled;
        bool adHoc = false;
        int station = -1; // the base station or the ad hoc peer joined; -1 own network
        MacAddress bssid{};
        std::string ssid;
        uint16_t channel = 0;
        bool reassociated = false;
        MacAddress previous{};
        uint64_t outSinceNs = 0;
        uint64_t generation = 0; // the one evaluation chain that is live
        std::vector<uint16_t> history;
        std::deque<uint64_t> queueEnds; // end times of the card's frames on the air
    };
    struct Delivery {
        RadioCard* card = nullptr;
        ReceivedFrame frame;
        enum class Form { Whole, Overlong, Truncated } form = Form::Whole;
    };
    struct Config {
        bool adHoc = false, createIbss = false, encryption = false;
        std::string desired, own;
        uint16_t ownChannel = 10, channelMask = 0x3FFF;
        MacAddress mac{};
    };

    Config ReadConfig(const RadioCard& card) const;
    bool Heard(size_t index, uint64_t nowNs, uint16_t channelMask) const;
    bool Matches(size_t index, const Config& config) const;
    int Best(const Config& config, uint64_t nowNs, int except) const;
    void Evaluate(RadioCard& card);
    void Join(RadioCard& card, Link& link, int station, const Config& config, uint16_t status);
    void Report(RadioCard& card, Link& link, uint16_t status);
    void Schedule(RadioCard& card, Link& link, uint64_t delayNs);
    void Reevaluate();
    bool Reachable(const Link& link, size_t index, uint64_t nowNs) const;
    Level LinkLevel(const Link& link, uint64_t nowNs) const;
    uint16_t Rate(const Level& level) const;
    bool Draw(unsigned percent);
    uint64_t Book(uint16_t channel, uint64_t notBeforeNs, uint64_t airtimeNs, uint64_t* startNs);
    bool TakeLoss();
    uint64_t AnyNowNs() const;
    bool Deliver(RadioCard& card, const Link& link, int from, std::vector<uint8_t> ethernet,
                 bool testFrame, uint64_t notBeforeNs, const Level& level, uint64_t relayNs);
    void AnswerDiagnostic(RadioCard& card, const std::vector<uint8_t>& frame,
                          const std::vector<int>& targets, uint64_t arrivedNs,
                          const Level& requestLevel);
    std::vector<int> Targets(const Link& link, const MacAddress& destination, uint64_t nowNs) const;
    // The other cards of this air a frame of `card` reaches, and the one a card's ad hoc
    // network looks like to the others.
    std::vector<RadioCard*> CardTargets(const RadioCard& card, const MacAddress& destination);
    Station AdHocCard(const RadioCard& card, const Link& link) const;
    void SendBetweenCards(RadioCard& from, RadioCard& to, const std::vector<uint8_t>& ethernet,
                          uint64_t arrivedNs);

    AirSettings settings_;
    AirFaults faults_;
    uint64_t random_ = 0;
    std::vector<Entry> stations_;
    std::map<RadioCard*, Link> links_;
    std::map<uint64_t, Delivery> deliveries_;
    uint64_t nextDelivery_ = 1;
    std::array<uint64_t, 15> mediumFreeNs_{};
    std::vector<AirFrame> log_;
    std::vector<TestTransmission> tests_;
};

// Builds the air from machine.ini's [air] lines: `bss.N = ssid, bssid, channel, signal,
// noise[, name]` and `peer.N = name, mac, signal, noise[, ssid]`, N from 0 to 99. Signal and
// noise are card levels (0-255) as bare numbers, or dBm with the unit ("-50 dBm", level = dBm +
// 149). `lookup` answers a key's text (empty when absent); `keys`, when given, are every key of
// the section, so that a line of no known kind is named too. False with `error` naming every
// wrong line, one a line; the air is then left as it was.
bool LoadAir(const std::function<std::string(const std::string& key)>& lookup, Air* air,
             std::string* error, const std::vector<std::string>& keys = {});
// The same from the open machine's settings.
bool LoadAirFromMachine(Air* air, std::string* error);
bool ParseMac(const std::string& text, MacAddress* mac);

} // namespace qxsim
