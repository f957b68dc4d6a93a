/*
 * Simulates the radio medium between emulated cards and described stations, in the cards' own
 * simulated time. Each attached card has a Link, and Evaluate moves it between searching,
 * connected and out of range as signal levels change. A sent frame enters at OnTransmit, is booked
 * on its channel, may suffer a drawn fault, and is logged and answered; frames for a card wait in
 * deliveries_ until their timer fires. Both kinds of timer come back through OnTimer, where stale
 * ones are recognised and dropped. A card must be attached before it can link.
 */
#include "air.h"

#include "qx_anynet.h"

#include <algorithm>

namespace qxsim {
namespace {

// A timer carries one 64-bit tag. The top byte tells the kind, the low 56 bits hold a link
// generation or a delivery number.
constexpr uint64_t TAG_EVALUATE = 1;
constexpr uint64_t TAG_DELIVER = 2;
constexpr uint64_t TAG_PAYLOAD = (uint64_t{1} << 56) - 1;

// Tag(2, 5) is 0x0200000000000005. The mask keeps a large payload from running into the kind,
// which is why OnTimer masks the generation before comparing it.
uint64_t Tag(uint64_t kind, uint64_t payload) {
    return (kind << 56) | (payload & TAG_PAYLOAD);
}

// Lets a missing or short record read as a default, so ReadConfig needs no separate test for
// records the card has never been given.
uint16_t Word(const std::vector<uint16_t>& value, size_t i, uint16_t otherwise) {
    return i < value.size() ? value[i] : otherwise;
}

// A counted name record (count word, then the characters low byte first), bounded by both the
// count and the record.
std::string NameOf(const std::vector<uint16_t>& value) {
    // Needed before the next step: with no words at all, value.size() - 1 would wrap round to a
    // huge number.
    if (value.empty())
        return {};
    // The smallest of the claimed count, 32, and the bytes really present. A record that claims
    // 200 but has two words after the count yields 4 characters.
    const size_t count = std::min<size_t>({value[0], 32, 2 * (value.size() - 1)});
    std::string name;
    // Character i sits in word i / 2 after the count, the even ones in the low byte: 0x4241 gives
    // "AB".
    for (size_t i = 0; i < count; ++i)
        name.push_back(static_cast<char>(value[1 + i / 2] >> (8 * (i % 2))));
    return name;
}
std::string NameOf(const Record& r) {
    return NameOf(r.value);
}

std::vector<uint16_t> Words(const std::vector<uint8_t>& bytes) {
    // The size rounds up, so an odd number of bytes ends in a word with a zero high byte: 41 42 43
    // becomes 0x4241, 0x0043.
    std::vector<uint16_t> words((bytes.size() + 1) / 2, 0);
    for (size_t i = 0; i < bytes.size(); ++i)
        words[i / 2] |= static_cast<uint16_t>(bytes[i] << (8 * (i % 2)));
    return words;
}

std::vector<uint16_t> MacWords(const MacAddress& mac) {
    return Words(std::vector<uint8_t>(mac.begin(), mac.end()));
}

// The BSSID of an ad hoc network a station starts: its address, locally administered.
MacAddress IbssBssid(MacAddress mac) {
    // Sets the "locally administered" bit and clears the group bit, so a first byte of 0x00
    // becomes 0x02. Join and Scan both use this for a peer, so a scan shows the same BSSID that
    // the card later reports.
    mac[0] = static_cast<uint8_t>((mac[0] | 0x02) & ~0x01);
    return mac;
}

// Does not check the length: the caller must know that at + 6 bytes are there.
MacAddress MacAt(const std::vector<uint8_t>& frame, size_t at) {
    MacAddress mac{};
    std::copy_n(frame.begin() + static_cast<ptrdiff_t>(at), 6, mac.begin());
    return mac;
}

// Cuts a long name at QMP_NAME_BYTES without a terminator. A short one leaves the rest of the
// field as it is, which is zero in frames from QmpFrame.
void PutName(std::vector<uint8_t>& frame, size_t at, const std::string& name) {
    for (size_t i = 0; i < QMP_NAME_BYTES && i < name.size(); ++i)
        frame[at + i] = static_cast<uint8_t>(name[i]);
}

std::vector<uint8_t> QmpFrame(const MacAddress& to, const MacAddress& from, size_t bytes,
                              uint8_t type) {
    // The frame starts all zero, and the builders rely on that: byte 22, the version, stays 0,
    // which AnswerDiagnostic demands of a request. bytes is the whole frame and must be at least
    // 24, since the type goes to byte 23.
    std::vector<uint8_t> f(bytes, 0);
    std::copy(to.begin(), to.end(), f.begin());
    std::copy(from.begin(), from.end(), f.begin() + 6);
    // An 802.3 length, high byte first, that counts what follows the 14-byte header. An 80-byte
    // echo reply says 66.
    f[12] = static_cast<uint8_t>((bytes - 14) >> 8);
    f[13] = static_cast<uint8_t>(bytes - 14);
    std::copy(QMP_SNAP.begin(), QMP_SNAP.end(), f.begin() + 14);
    f[23] = type;
    return f;
}

bool IsDiagnostic(const std::vector<uint8_t>& e) {
    // A value above 1500 in this place is a type and not a length, so no SNAP header follows it.
    // The size test comes first because the other reads depend on it.
    if (e.size() < 24 || ((e[12] << 8) | e[13]) > 1500)
        return false;
    return std::equal(QMP_SNAP.begin(), QMP_SNAP.end(), e.begin() + 14);
}

// The frame body on the air: RFC 1042 or bridge-tunnel header and the type for a typed frame,
// the data alone for an 802.3 frame.
size_t BodyBytes(const std::vector<uint8_t>& e) {
    // Needs a frame of at least 14 bytes, or the subtraction wraps; Deliver turns shorter ones
    // away before calling. A typed frame of 1514 bytes has 1500 of data and makes a body of 1508.
    const size_t data = e.size() - 14;
    return ((e[12] << 8) | e[13]) > 1500 ? data + 8 : data;
}

const uint8_t RATES_ELEMENT[] = {0x01, 0x04, 0x82, 0x84, 0x8B, 0x96};

} // namespace

// ---- airtime ---------------------------------------------------------------------------------

uint64_t BitsNs(size_t bytes, uint16_t rate) {
    // Rates are in units of 100 kbit/s, so 110 is 11 Mbit/s, and bits * 10,000 / rate gives
    // nanoseconds. The ACK-sized 14 bytes at rate 10 take 112,000 ns.
    const uint64_t scaled = uint64_t{bytes} * 8 * 10'000;
    // Rounds up so that a frame does not end early: one byte at 110 is 727.3 ns and counts as 728.
    // Rate 0 gives 0 instead of a division by zero.
    return rate == 0 ? 0 : (scaled + rate - 1) / rate;
}

uint64_t ExchangeNs(size_t bodyBytes, uint16_t rate, bool acknowledged) {
    // The cost of one frame from the idle wait to its last bit. The backoff is a fixed mean and
    // not drawn, so the same frames take the same time in each run.
    uint64_t ns = DIFS_NS + MEAN_BACKOFF_NS + PLCP_NS +
                  BitsNs(MAC_HEADER_BYTES + bodyBytes + FCS_BYTES, rate);
    // Frames to a group address are not acknowledged, so callers pass false for them. The ACK goes
    // at the frame's rate but no faster than BASIC_RATE.
    if (acknowledged)
        ns += SIFS_NS + PLCP_NS + BitsNs(ACK_BYTES, std::min(rate, BASIC_RATE));
    return ns;
}

double MacCeilingMbps(size_t ipBytes, uint16_t rate) {
    // Bits per nanosecond times 1000 is Mbit/s: 12,000 bits in 2,000,000 ns are 6. The 8 extra
    // bytes are the header that a typed frame gets on the air.
    return 1000.0 * static_cast<double>(ipBytes * 8) /
           static_cast<double>(ExchangeNs(ipBytes + 8, rate, true));
}

uint16_t RateFor(uint8_t signal, uint8_t noise, uint16_t maxRate) {
    // Noise at or above the signal counts as 0, so the difference cannot go negative.
    const int snr = signal > noise ? signal - noise : 0;
    const uint16_t best = snr >= 20 ? 110 : snr >= 12 ? 55 : snr >= 6 ? 20 : 10;
    // Takes the fastest rate that both the signal and the setting allow. Signal 40 over noise 25
    // is 15 and permits 55; with maxRate 20 the loop passes over 110 and 55 and returns 20. If
    // nothing fits the answer is 10, even when maxRate is lower.
    for (uint16_t rate : {110, 55, 20})
        if (rate <= best && rate <= maxRate)
            return rate;
    return 10;
}

// Levels are points in time joined by straight lines: before the first point the first one holds,
// after the last the last one does. The points must be in order of time, as SetLevels leaves them.
Level LevelAt(const Station& station, uint64_t nowNs) {
    const auto& p = station.levels;
    if (p.empty())
        return {nowNs, 0, 0};
    if (nowNs <= p.front().atNs)
        return p.front();
    for (size_t i = 1; i < p.size(); ++i) {
        if (nowNs >= p[i].atNs)
            continue;
        // The loop stops at the first point later than now, so a is at or before now and b
        // strictly after it. The division below therefore cannot be by zero, even when two points
        // share a time; such a pair acts as a jump.
        const Level& a = p[i - 1];
        const Level& b = p[i];
        const double f = static_cast<double>(nowNs - a.atNs) / static_cast<double>(b.atNs - a.atNs);
        // The added 0.5 rounds to the nearest level: halfway from 10 to 21 is 15.5 and gives 16.
        auto mix = [f](uint8_t x, uint8_t y) {
            return static_cast<uint8_t>(x + (static_cast<double>(y) - x) * f + 0.5);
        };
        return {nowNs, mix(a.signal, b.signal), mix(a.noise, b.noise)};
    }
    return p.back();
}

const char* FateName(Fate fate) {
    switch (fate) {
    case Fate::Delivered:
        return "delivered";
    case Fate::Lost:
        return "lost";
    case Fate::NoLink:
        return "no link";
    case Fate::QueueFull:
        return "transmit queue full";
    case Fate::Malformed:
        return "malformed";
    }
    return "?";
}

// ---- frames ----------------------------------------------------------------------------------

std::vector<uint8_t> EchoReplyFrame(const MacAddress& to, const MacAddress& from,
                                    const std::string& name, uint16_t id, uint8_t signal,
                                    uint8_t noise, uint16_t rate) {
    // Fixed layout: the identifier at 24, low byte first and copied from the request, the name
    // from 26, the levels at 58 and 59 and the rate at 61. The rate field is one byte, hence the
    // cap at 255.
    std::vector<uint8_t> f = QmpFrame(to, from, 80, QMP_ECHO_REPLY);
    f[24] = static_cast<uint8_t>(id);
    f[25] = static_cast<uint8_t>(id >> 8);
    PutName(f, 26, name);
    f[58] = signal;
    f[59] = noise;
    f[60] = 0; // receive flow
    f[61] = static_cast<uint8_t>(std::min<uint16_t>(rate, 255));
    return f;
}

std::vector<uint8_t> NameListFrame(const MacAddress& to, const MacAddress& from,
                                   const std::vector<NameEntry>& entries) {
    // Leaves entries off the end of the list once the frame would pass 1514 bytes, the longest
    // Ethernet frame without its checksum. The count byte is written from the reduced n, so it
    // agrees with the entries present.
    const size_t n = std::min(entries.size(), (1514 - 25) / QMP_NAME_ENTRY_BYTES);
    std::vector<uint8_t> f = QmpFrame(to, from, 25 + n * QMP_NAME_ENTRY_BYTES, QMP_NAME_LIST);
    f[24] = static_cast<uint8_t>(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t at = 25 + i * QMP_NAME_ENTRY_BYTES;
        std::copy(entries[i].mac.begin(), entries[i].mac.end(), f.begin() + at);
        // The IPv4 address goes high byte first, unlike the identifiers in these frames:
        // 0x01020304 is written as 01 02 03 04.
        for (int b = 0; b < 4; ++b)
            f[at + 6 + b] = static_cast<uint8_t>(entries[i].ipv4 >> (24 - 8 * b));
        PutName(f, at + 10, entries[i].name);
    }
    return f;
}

std::optional<std::vector<uint8_t>> EthernetFromTransmit(std::span<const uint8_t> f) {
    // Control word, destination, source, the length of what follows, then that many bytes
    // (the Michael bytes, filler and trailer after them are not the frame's).
    if (f.size() < 16)
        return std::nullopt;
    // High byte first, at offset 14: the control word takes 2 bytes and the two addresses 12.
    const size_t length = static_cast<size_t>((f[14] << 8) | f[15]);
    // After the frame: 8 Michael bytes, filler to a multiple of 4 counted from the addresses,
    // and the trailer 0xCAFE 0 0 0, which must be where the length says.
    const size_t trailer = 2 + (12 + 2 + length + 8 + 3) / 4 * 4;
    // For a length of 50 the trailer is at 2 + (12 + 2 + 50 + 8 + 3) / 4 * 4 = 74, so bytes 74 and
    // 75 must be FE CA and the buffer must have at least 82 bytes. The size test has to come
    // before the two reads of the trailer.
    if (length > 2304 || trailer + 8 > f.size() || f[trailer] != 0xFE || f[trailer + 1] != 0xCA)
        return std::nullopt;
    std::vector<uint8_t> e(f.begin() + 2, f.begin() + 14);
    const auto payload = f.subspan(16, length);
    // Recognises the two encapsulations that carry a typed frame, with 00 (RFC 1042) or F8
    // (bridge-tunnel) in the sixth byte. Frames with another SNAP code keep their header and go
    // out in 802.3 form, the form that IsDiagnostic accepts.
    const bool snap = length >= 8 && payload[0] == 0xAA && payload[1] == 0xAA &&
                      payload[2] == 0x03 && payload[3] == 0 && payload[4] == 0 &&
                      (payload[5] == 0 || payload[5] == 0xF8);
    if (snap) {
        // Drops the first six header bytes, so the type follows the addresses directly: a payload
        // of 1508 bytes becomes a frame of 12 + 1502 = 1514.
        e.insert(e.end(), payload.begin() + 6, payload.end());
    } else {
        // Written into the frame, a length above 1500 would read as a type, so such a payload is
        // refused.
        if (length > 1500)
            return std::nullopt;
        e.push_back(f[14]);
        e.push_back(f[15]);
        e.insert(e.end(), payload.begin(), payload.end());
    }
    return e;
}

// ---- the air ---------------------------------------------------------------------------------

Air::Air(AirSettings settings) : settings_(settings) {}

// Calls back into each card that is still attached, so those cards must be alive at this point;
// one that goes first has to be taken out through OnCardGone or Detach.
Air::~Air() {
    for (auto& [card, link] : links_)
        card->SetAir(nullptr);
}

void Air::Attach(RadioCard& card) {
    card.SetAir(this);
    // Creates the card's Link if there is none; the other methods treat a card without one as not
    // attached. It has to exist before the port event below.
    links_[&card];
    // A card whose port was enabled before it was attached has had no port event here, so it is
    // given one now and starts searching.
    if (card.PortEnabled())
        OnPortChanged(card, true);
}

void Air::Detach(RadioCard& card) {
    card.SetAir(nullptr);
    OnCardGone(card);
}

// Timers of this card may still be on their way. Removing its link and its deliveries is enough,
// because OnTimer looks both up and ignores a tag that finds nothing.
void Air::OnCardGone(RadioCard& card) {
    links_.erase(&card);
    std::erase_if(deliveries_, [&](const auto& d) { return d.second.card == &card; });
}

// The air has no clock of its own and borrows that of a powered card. With none powered the time
// is 0, and levels set then count from 0.
uint64_t Air::AnyNowNs() const {
    for (const auto& [card, link] : links_)
        if (card->Powered())
            return card->NowNs();
    return 0;
}

// The returned index is the station's handle for good, since entries are never erased. A station
// without levels gets a default one, so it has at least one point.
size_t Air::Add(Station station) {
    if (station.levels.empty())
        station.levels.push_back({});
    stations_.push_back({std::move(station), true});
    Reevaluate();
    return stations_.size() - 1;
}

size_t Air::AddBaseStation(const std::string& ssid, const MacAddress& bssid, uint16_t channel,
                           uint8_t signal, uint8_t noise) {
    Station s;
    s.kind = StationKind::BaseStation;
    s.ssid = ssid;
    s.mac = bssid;
    s.channel = channel;
    s.levels = {{0, signal, noise}};
    s.name = ssid;
    return Add(std::move(s));
}

// Leaves the ssid empty. Reachable takes such a peer as a client of whatever base station the card
// is linked to, while Matches and Scan do not take it for an ad hoc network.
size_t Air::AddPeer(const std::string& name, const MacAddress& mac, uint8_t signal, uint8_t noise) {
    Station s;
    s.kind = StationKind::Peer;
    s.mac = mac;
    s.levels = {{0, signal, noise}};
    s.name = name;
    return Add(std::move(s));
}

// Marks the station absent instead of erasing it, because links, log entries and callers hold
// indexes that would otherwise shift. SwitchOn brings back the same station.
void Air::Remove(size_t station) {
    if (station < stations_.size())
        stations_[station].present = false;
    Reevaluate();
}

void Air::SwitchOn(size_t station) {
    if (station < stations_.size())
        stations_[station].present = true;
    Reevaluate();
}

bool Air::Present(size_t station) const {
    return station < stations_.size() && stations_[station].present;
}

// The times given are relative to now and are made absolute here: with the clock at 5 s, a point
// at 1 s takes effect at 6 s. The new points replace the old ones altogether.
void Air::SetLevels(size_t station, std::vector<Level> levelsFromNow) {
    if (station >= stations_.size())
        return;
    const uint64_t now = AnyNowNs();
    for (auto& l : levelsFromNow)
        l.atNs += now;
    // Stable, so two points with the same time keep the caller's order. LevelAt uses the second
    // from that moment on, which is how a sudden jump is written.
    std::stable_sort(levelsFromNow.begin(), levelsFromNow.end(),
                     [](const Level& a, const Level& b) { return a.atNs < b.atNs; });
    // An empty list means silence. Signal 0 is not above noise 0, so Heard is false and linked
    // cards lose the station.
    if (levelsFromNow.empty())
        levelsFromNow.push_back({now, 0, 0});
    stations_[station].station.levels = std::move(levelsFromNow);
    Reevaluate();
}

// Schedules a timer with no delay instead of evaluating on the spot, so the caller's change is
// complete before a link moves. Changes made in a row end in one evaluation, because Schedule
// makes the earlier timers stale.
void Air::Reevaluate() {
    for (auto& [card, link] : links_)
        if (link.state != State::Disabled && card->Powered())
            Schedule(*card, link, 0);
}

// Reads the card's records afresh on each call, so a changed setting counts from the next
// evaluation or frame without any notice to the air.
Air::Config Air::ReadConfig(const RadioCard& card) const {
    Config c;
    const uint16_t portType = Word(card.StoredValue(CFG_CNF_PORT_TYPE), 0, 1);
    c.createIbss = Word(card.StoredValue(CFG_CNF_CREATE_IBSS), 0, 0) == 1;
    // Port type 3 and the create flag both mean ad hoc, but starting a network is left to the
    // flag: a card with type 3 alone can join one and not start one.
    c.adHoc = portType == 3 || c.createIbss;
    c.desired = NameOf(card.StoredValue(CFG_CNF_DESIRED_SSID));
    c.own = NameOf(card.StoredValue(CFG_CNF_OWN_SSID));
    const uint16_t channel = Word(card.StoredValue(CFG_CNF_OWN_CHANNEL), 0, 0);
    // A channel outside 1 to 14 falls back to 10. Code that shifts by the channel or uses it as an
    // index relies on a sensible number.
    c.ownChannel = channel >= 1 && channel <= 14 ? channel : 10;
    c.encryption = Word(card.StoredValue(CFG_CNF_ENCRYPTION), 0, 0) != 0;
    // Bit 0 stands for channel 1, so 0x0421 allows channels 1, 6 and 11. No allowed channel at all
    // is taken as no restriction.
    const uint16_t mask = Word(card.StoredValue(REC_SCAN_CHANNELS), 0, 0) & 0x3FFF;
    c.channelMask = mask ? mask : 0x3FFF;
    // Read on every frame sent: the card's records in place, not copies.
    const std::vector<uint16_t>& own = card.StoredValue(CFG_CNF_OWN_MAC_ADDR);
    // The card's built-in address is the start, and the record's words, low byte first, replace it
    // two bytes at a time. With no such record the built-in address stands.
    c.mac = card.Settings().mac;
    for (size_t i = 0; i < 3 && i < own.size(); ++i) {
        c.mac[2 * i] = static_cast<uint8_t>(own[i]);
        c.mac[2 * i + 1] = static_cast<uint8_t>(own[i] >> 8);
    }
    return c;
}

bool Air::Heard(size_t index, uint64_t nowNs, uint16_t channelMask) const {
    const Entry& e = stations_[index];
    // The channel is checked before it is used in the shift. Wired hosts have no radio and are not
    // heard, though Reachable still finds them behind a base station.
    if (!e.present || e.station.kind == StationKind::Wired || e.station.channel < 1 ||
        e.station.channel > 14 || !(channelMask & (1u << (e.station.channel - 1))))
        return false;
    const Level l = LevelAt(e.station, nowNs);
    // Both conditions count: a strong station in equally strong noise is not heard. Equal signal
    // and noise are not enough.
    return l.signal >= settings_.rangeLevel && l.signal > l.noise;
}

bool Air::Matches(size_t index, const Config& config) const {
    const Station& s = stations_[index].station;
    // An ad hoc card looks for peers that have a network name, any other card for base stations. A
    // private network needs encryption switched on, but a card with encryption may still join an
    // open one.
    const bool kind = config.adHoc ? s.kind == StationKind::Peer && !s.ssid.empty()
                                   : s.kind == StationKind::BaseStation;
    if (!kind || (s.privacy && !config.encryption))
        return false;
    return IsAnyNetworkName(config.desired.c_str(), config.desired.size()) ||
           s.ssid == config.desired;
}

// Finds the strongest station that is heard, allowed by the channel mask and matching, or -1.
// except leaves out the current station when a replacement is wanted; -1 leaves out none.
int Air::Best(const Config& config, uint64_t nowNs, int except) const {
    int best = -1;
    uint8_t strongest = 0;
    for (size_t i = 0; i < stations_.size(); ++i) {
        if (static_cast<int>(i) == except || !Heard(i, nowNs, config.channelMask) ||
            !Matches(i, config))
            continue;
        const uint8_t signal = LevelAt(stations_[i].station, nowNs).signal;
        // The strict comparison lets the lowest index win among equal signals, so the choice does
        // not depend on anything but the stations' order.
        if (best < 0 || signal > strongest) {
            best = static_cast<int>(i);
            strongest = signal;
        }
    }
    return best;
}

void Air::Report(RadioCard& card, Link& link, uint16_t status) {
    // Recorded before the card is told, so code that runs in answer to the indication already
    // finds the status in the history.
    link.history.push_back(status);
    card.IndicateLinkStatus(status);
}

void Air::Join(RadioCard& card, Link& link, int station, const Config& config, uint16_t status) {
    const Station& s = stations_[static_cast<size_t>(station)].station;
    // Must be saved before bssid is overwritten below: the association record names the access
    // point the card left.
    link.previous = link.bssid;
    link.reassociated = status == LINK_AP_CHANGED;
    link.adHoc = config.adHoc;
    link.station = station;
    link.bssid = config.adHoc ? IbssBssid(s.mac) : s.mac;
    link.ssid = s.ssid;
    link.channel = s.channel;
    link.state = State::Connected;
    // Comes last, because whoever reacts to the status may query the link at once and has to find
    // it complete.
    Report(card, link, status);
}

void Air::Schedule(RadioCard& card, Link& link, uint64_t delayNs) {
    // Raising the generation makes any evaluation timer already under way stale, so a card has at
    // most one that counts. Timers are not cancelled, just ignored in OnTimer.
    ++link.generation;
    card.CallAir(delayNs, Tag(TAG_EVALUATE, link.generation));
}

// One step of the link's state machine: it moves the state if the levels call for it, then works
// out when to look again. It runs from OnTimer, for a timer whose generation is still current.
void Air::Evaluate(RadioCard& card) {
    Link& link = links_[&card];
    if (link.state == State::Disabled)
        return;
    const uint64_t now = card.NowNs();
    const Config config = ReadConfig(card);
    const int current = link.station;
    switch (link.state) {
    case State::Disabled:
        break;
    case State::Searching: {
        // The choice goes in this order: a matching station, then an ad hoc network that another
        // card runs, then a new network if the card may create one. If none applies the card goes
        // on searching and nothing is reported.
        const int best = Best(config, now, -1);
        const Link* started = nullptr;
        // Takes the first fitting network of another card. The & 15 keeps the shift in range: a
        // channel of 0 becomes bit 15, which the 14-bit mask does not contain, so a link without a
        // channel is not matched.
        if (config.adHoc)
            for (const auto& [other, l] : links_)
                if (other != &card && l.state == State::Connected && l.adHoc &&
                    (config.channelMask & (1u << ((l.channel - 1) & 15))) &&
                    (IsAnyNetworkName(config.desired.c_str(), config.desired.size()) ||
                     l.ssid == config.desired) &&
                    !started)
                    started = &l;
        if (best >= 0) {
            Join(card, link, best, config, LINK_CONNECTED);
        } else if (started) {
            // The ad hoc network another card of this air runs.
            link.adHoc = true;
            link.station = -1;
            link.bssid = started->bssid;
            link.ssid = started->ssid;
            link.channel = started->channel;
            link.state = State::Connected;
            Report(card, link, LINK_CONNECTED);
        } else if (config.adHoc && config.createIbss) {
            // Nobody of that network around: the card starts it on its own channel.
            link.adHoc = true;
            link.station = -1;
            link.bssid = IbssBssid(config.mac);
            // Falls back to the desired name when the card has no name of its own for the network.
            link.ssid = config.own.empty() ? config.desired : config.own;
            link.channel = config.ownChannel;
            link.state = State::Connected;
            Report(card, link, LINK_CONNECTED);
        }
        break;
    }
    case State::Connected: {
        if (current < 0)
            break; // its own ad hoc network lasts while the port is enabled
        // The current station is tested on all 14 channels. The scan mask limits which stations
        // the card may pick, not the one it is already using.
        const bool heard = Heard(static_cast<size_t>(current), now, 0x3FFF);
        const int other = Best(config, now, current);
        if (heard) {
            const uint8_t mine =
                LevelAt(stations_[static_cast<size_t>(current)].station, now).signal;
            // A merely stronger station is not enough: it must lead by ROAM_MARGIN, so a card
            // between two similar stations does not jump back and forth. Ad hoc links do not roam
            // while their peer is heard.
            if (!link.adHoc && other >= 0 &&
                LevelAt(stations_[static_cast<size_t>(other)].station, now).signal >=
                    mine + ROAM_MARGIN)
                Join(card, link, other, config, LINK_AP_CHANGED);
        } else if (other >= 0) {
            // With another station at hand the card changes over directly and no out-of-range
            // status is reported.
            Join(card, link, other, config, LINK_AP_CHANGED);
        } else {
            // The station and BSSID stay in the link, so the card can resume with LINK_IN_RANGE
            // and without a new association. outSinceNs starts the time after which it gives up.
            link.state = State::OutOfRange;
            link.outSinceNs = now;
            Report(card, link, LINK_OUT_OF_RANGE);
        }
        break;
    }
    case State::OutOfRange: {
        const int other = Best(config, now, current);
        // The old station is tried first, even if another one is stronger by now; a better one can
        // win at a later evaluation in the connected state.
        if (current >= 0 && Heard(static_cast<size_t>(current), now, 0x3FFF)) {
            link.state = State::Connected;
            Report(card, link, LINK_IN_RANGE);
        } else if (other >= 0) {
            Join(card, link, other, config, LINK_AP_CHANGED);
        } else if (now - link.outSinceNs >= GIVE_UP_NS) {
            // Forgets the station, so the next search may pick any, this one included.
            // LINK_DISCONNECTED follows the out-of-range report only after GIVE_UP_NS without a
            // replacement.
            link.state = State::Searching;
            link.station = -1;
            link.bssid = {};
            Report(card, link, LINK_DISCONNECTED);
        }
        break;
    }
    }

    // Look again when a level reaches its next point, every watch interval while one changes,
    // and when the card gives up out of range; a still air needs no looking.
    uint64_t next = UINT64_MAX;
    for (const Entry& e : stations_) {
        if (!e.present)
            continue;
        const auto& p = e.station.levels;
        // Looks at the first point after now and then stops. With signal 40 at 0 s, 10 at 10 s and
        // a watch interval of 1 s, an evaluation at 2 s asks for the next one at 3 s; if the two
        // points were equal it would wait until 10 s.
        for (size_t i = 0; i < p.size(); ++i) {
            if (p[i].atNs <= now)
                continue;
            next = std::min(next, p[i].atNs);
            if (i > 0 && (p[i].signal != p[i - 1].signal || p[i].noise != p[i - 1].noise))
                next = std::min(next, now + settings_.watchNs);
            break;
        }
    }
    if (link.state == State::OutOfRange)
        next = std::min(next, link.outSinceNs + GIVE_UP_NS);
    // The difference cannot wrap. Points taken into account lie after now, and a card past its
    // give-up time has already left the out-of-range state above. If nothing is due no timer is
    // set, and a change of the stations restarts the watch through Reevaluate.
    if (next != UINT64_MAX)
        Schedule(card, link, next - now);
}

// Both switching on and switching off start the link afresh: frames still on their way to the card
// are dropped, and so are its network and transmit queue.
void Air::OnPortChanged(RadioCard& card, bool enabled) {
    Link& link = links_[&card];
    std::erase_if(deliveries_, [&](const auto& d) { return d.second.card == &card; });
    std::vector<uint16_t> history = std::move(link.history);
    const uint64_t generation = link.generation + 1;
    link = Link{};
    // The history survives the reset, so LinkStatusHistory covers earlier periods of the port as
    // well.
    link.history = std::move(history);
    link.generation = generation; // evaluations still on their way are stale now
    if (!enabled)
        return;
    link.state = State::Searching;
    // The first search waits associateNs, the time joining takes; until then the card reports that
    // it is searching.
    Schedule(card, link, settings_.associateNs);
}

uint16_t Air::PortStatus(const RadioCard& card) const {
    // The map is keyed by non-const pointers; the cast serves the lookup and the card is not
    // changed through it. An unattached card reads as disabled.
    auto it = links_.find(const_cast<RadioCard*>(&card));
    if (it == links_.end())
        return PORT_DISABLED;
    switch (it->second.state) {
    case State::Disabled:
        return PORT_DISABLED;
    case State::Searching:
        return PORT_SEARCHING;
    case State::Connected:
        return it->second.adHoc ? PORT_AD_HOC : PORT_CONNECTED;
    case State::OutOfRange:
        return PORT_OUT_OF_RANGE;
    }
    return PORT_DISABLED;
}

// Gives the station also while it is out of range, since the link still belongs to it. The answer
// is -1 for an unattached or searching card and for an ad hoc network run by cards, which has no
// station entry.
int Air::LinkedStation(const RadioCard& card) const {
    auto it = links_.find(const_cast<RadioCard*>(&card));
    if (it == links_.end())
        return -1;
    const Link& l = it->second;
    return l.state == State::Connected || l.state == State::OutOfRange ? l.station : -1;
}

std::vector<uint16_t> Air::LinkStatusHistory(const RadioCard& card) const {
    auto it = links_.find(const_cast<RadioCard*>(&card));
    return it == links_.end() ? std::vector<uint16_t>{} : it->second.history;
}

Level Air::LinkLevel(const Link& link, uint64_t nowNs) const {
    // An ad hoc network between cards has no station to measure, so the default level stands in,
    // as it does in SendBetweenCards.
    if (link.station < 0)
        return {};
    return LevelAt(stations_[static_cast<size_t>(link.station)].station, nowNs);
}

uint16_t Air::Rate(const Level& level) const {
    return RateFor(level.signal, level.noise, settings_.maxRate);
}

// Fills in the records that depend on the link and returns false for other types and for a card
// that is not attached. Out of range still counts as linked here, so the network's name and BSSID
// remain while the signal falls.
bool Air::Answer(RadioCard& card, uint16_t type, Record* answer) {
    auto it = links_.find(&card);
    if (it == links_.end())
        return false;
    const Link& link = it->second;
    const bool linked = link.state == State::Connected || link.state == State::OutOfRange;
    const uint64_t now = card.NowNs();
    // Without a link the level is an explicit 0 over 0, not the default Level, so the quality
    // record shows silence.
    const Level level = linked ? LinkLevel(link, now) : Level{0, 0, 0};
    const Station* station = linked && link.station >= 0
                                 ? &stations_[static_cast<size_t>(link.station)].station
                                 : nullptr;
    answer->type = type;
    switch (type) {
    case CFG_PORT_STAT:
        answer->value = {PortStatus(card)};
        return true;
    // The answer has the same size for any name: a count and 32 bytes in 16 words. "Casa" gives 4,
    // 0x6143, 0x6173 and then zeros.
    case CFG_CNF_CURRENT_SSID: {
        const std::string name = linked ? link.ssid.substr(0, 32) : std::string{};
        std::vector<uint8_t> bytes(name.begin(), name.end());
        bytes.resize(32, 0);
        answer->value = {static_cast<uint16_t>(name.size())};
        for (uint16_t w : Words(bytes))
            answer->value.push_back(w);
        return true;
    }
    case CFG_CURRENT_BSSID:
        answer->value = MacWords(linked ? link.bssid : MacAddress{});
        return true;
    case CFG_AP_MAC_ADDR:
        // Zero in an ad hoc network, which has no access point, although CFG_CURRENT_BSSID still
        // gives its BSSID.
        answer->value = MacWords(linked && !link.adHoc ? link.bssid : MacAddress{});
        return true;
    case CFG_COMMS_QUALITY: {
        // Signal minus noise, held at 0 when the noise is the greater. Signal 40 over noise 25
        // gives the words 15, 40, 25.
        const uint16_t quality = level.signal > level.noise ? level.signal - level.noise : 0;
        answer->value = {quality, level.signal, level.noise};
        return true;
    }
    case CFG_CURRENT_TX_RATE: {
        const uint16_t rate = Rate(linked ? level : Level{});
        // The record holds whole Mbit/s: 110 becomes 11 and 20 becomes 2. 5.5 is given as 6, where
        // the plain division would make it 5.
        answer->value = {static_cast<uint16_t>(rate == 55 ? 6 : rate / 10)};
        return true;
    }
    case CFG_CURRENT_BEACON_INTERVAL:
        answer->value = {station ? station->beaconInterval : uint16_t{100}};
        return true;
    case CFG_CURRENT_CHANNEL:
        answer->value = {linked ? link.channel : uint16_t{0}};
        return true;
    case REC_ASSOCIATION_INFO: {
        if (!linked || link.adHoc || !station) {
            answer->value = {0, 0}; // no association
            return true;
        }
        // The request the card sent: frame control, capability, listen interval, the AP it
        // left when it reassociated, then its elements.
        std::vector<uint8_t> b = {static_cast<uint8_t>(link.reassociated ? 0x20 : 0x00),
                                  0,
                                  static_cast<uint8_t>(station->privacy ? 0x11 : 0x01),
                                  0,
                                  10,
                                  0};
        // Just the reassociation form has this address, so the elements after it start 6 bytes
        // later than in a first association.
        if (link.reassociated)
            b.insert(b.end(), link.previous.begin(), link.previous.end());
        b.push_back(0);
        b.push_back(static_cast<uint8_t>(std::min<size_t>(link.ssid.size(), 32)));
        // b.back() is the length byte pushed just before. Copying by it keeps the element
        // consistent when a name is longer than 32.
        b.insert(b.end(), link.ssid.begin(), link.ssid.begin() + b.back());
        b.insert(b.end(), std::begin(RATES_ELEMENT), std::end(RATES_ELEMENT));
        answer->value = Words(b);
        return true;
    }
    default:
        return false;
    }
}

// Builds the whole result at once from what can be heard now, in one of two record layouts. Other
// types return an empty list.
std::vector<Record> Air::Scan(RadioCard& card, uint16_t type) {
    const uint64_t now = card.NowNs();
    const Config config = ReadConfig(card);
    // A scan name limits the result to that network; an empty one lets all through. The desired
    // name plays no part here, so a scan also shows networks the card would not join.
    const std::string only = NameOf(card.Answer(CFG_CNF_SCAN_SSID));
    // What the card hears: base stations, peers with a network, and the ad hoc networks of
    // the other cards in this air.
    struct Seen {
        // A copy, because the entries for other cards are built on the spot by AdHocCard and would
        // not outlive their loop iteration.
        Station station;
        MacAddress bssid;
        Level level;
    };
    std::vector<Seen> found;
    for (size_t i = 0; i < stations_.size(); ++i) {
        const Station& s = stations_[i].station;
        const bool network =
            s.kind == StationKind::BaseStation || (s.kind == StationKind::Peer && !s.ssid.empty());
        if (network && Heard(i, now, config.channelMask) && (only.empty() || s.ssid == only))
            found.push_back({s, s.kind == StationKind::BaseStation ? s.mac : IbssBssid(s.mac),
                             LevelAt(s, now)});
    }
    // A network between cards shows up once for each connected card in it, all with the same
    // BSSID. The asking card does not see itself.
    for (const auto& [other, link] : links_) {
        if (other == &card || link.state != State::Connected || !link.adHoc ||
            !(config.channelMask & (1u << ((link.channel - 1) & 15))) ||
            (!only.empty() && link.ssid != only))
            continue;
        Station s = AdHocCard(*other, link);
        found.push_back({s, link.bssid, s.levels[0]});
    }
    // Bit 0 marks a base station, bit 1 an ad hoc network and bit 4 privacy, as in 802.11: a
    // private base station has 0x0011.
    auto capability = [](const Station& s) {
        return static_cast<uint16_t>((s.kind == StationKind::BaseStation ? 0x0001 : 0x0002) |
                                     (s.privacy ? 0x0010 : 0));
    };

    std::vector<Record> records;
    if (type == CFG_SCAN_RESULT) {
        // 50-byte entries: channel, noise, signal, BSSID, beacon interval, capability, SSID
        // length, 32 SSID bytes; as many records as the entries need.
        for (size_t at = 0; at < found.size(); at += SCAN_ENTRIES_PER_RECORD) {
            Record r{CFG_SCAN_RESULT, {}};
            // Fills one record up to SCAN_ENTRIES_PER_RECORD entries, so the last may be shorter.
            // When nothing is heard the outer loop does not run and the result has no records.
            for (size_t k = at; k < found.size() && k < at + SCAN_ENTRIES_PER_RECORD; ++k) {
                const Station& s = found[k].station;
                const Level l = found[k].level;
                std::vector<uint8_t> e(SCAN_ENTRY_BYTES, 0);
                e[0] = static_cast<uint8_t>(s.channel);
                e[2] = l.noise;
                e[4] = l.signal;
                std::copy(found[k].bssid.begin(), found[k].bssid.end(), e.begin() + 6);
                e[12] = static_cast<uint8_t>(s.beaconInterval);
                e[13] = static_cast<uint8_t>(s.beaconInterval >> 8);
                e[14] = static_cast<uint8_t>(capability(s));
                // The length byte and the copy use the same limited n, so a name over 32
                // characters cannot run past its field.
                const size_t n = std::min<size_t>(s.ssid.size(), 32);
                e[16] = static_cast<uint8_t>(n);
                std::copy_n(s.ssid.begin(), n, e.begin() + 18);
                for (uint16_t w : Words(e))
                    r.value.push_back(w);
            }
            records.push_back(std::move(r));
        }
        return records;
    }
    if (type != CFG_SCAN_RESULT_IE)
        return records;
    // One record per station in the scan table's layout (value offsets: channel 0, signal 2,
    // noise 3, BSSID 26, timestamp 56, beacon interval 64, capability 66, elements from 68),
    // at most 174 bytes with its header: elements that do not fit are left out whole. A record
    // without a value ends the scan.
    const size_t valueBytes = SCAN_IE_RECORD_BYTES - 4;
    for (const Seen& seen : found) {
        const Station& s = seen.station;
        const Level l = seen.level;
        std::vector<uint8_t> v(68, 0);
        v[0] = static_cast<uint8_t>(s.channel);
        v[2] = l.signal;
        v[3] = l.noise;
        std::copy(seen.bssid.begin(), seen.bssid.end(), v.begin() + 26);
        // The timestamp is in microseconds, derived from the card's clock, and stored low byte
        // first in 8 bytes.
        const uint64_t stamp = now / 1000;
        for (int b = 0; b < 8; ++b)
            v[56 + b] = static_cast<uint8_t>(stamp >> (8 * b));
        v[64] = static_cast<uint8_t>(s.beaconInterval);
        v[65] = static_cast<uint8_t>(s.beaconInterval >> 8);
        v[66] = static_cast<uint8_t>(capability(s));
        // The elements go in the order SSID, rates, channel, then for a peer the ad hoc one, and
        // last the station's own. Being first, the SSID is present even when the extra elements
        // fill the record.
        std::vector<uint8_t> elements = {0,
                                         static_cast<uint8_t>(std::min<size_t>(s.ssid.size(), 32))};
        elements.insert(elements.end(), s.ssid.begin(), s.ssid.begin() + elements[1]);
        elements.insert(elements.end(), std::begin(RATES_ELEMENT), std::end(RATES_ELEMENT));
        elements.insert(elements.end(), {0x03, 0x01, static_cast<uint8_t>(s.channel)});
        if (s.kind == StationKind::Peer)
            elements.insert(elements.end(), {0x06, 0x02, 0x00, 0x00});
        // Walks the extra elements by their own lengths: an identifier, a length, then that many
        // bytes. The loop condition makes sure that the length byte can be read.
        for (size_t at = 0; at + 2 <= s.elements.size();) {
            const size_t whole = 2 + size_t{s.elements[at + 1]};
            if (at + whole > s.elements.size())
                break; // a cut element is not sent
            // A too large element is skipped and the walk goes on, so a shorter one behind it can
            // still get in. For a base station with a 4-letter name 68 + 6 + 6 + 3 = 83 bytes are
            // taken first, which leaves 87 of the 170.
            if (v.size() + elements.size() + whole <= valueBytes)
                elements.insert(elements.end(), s.elements.begin() + static_cast<ptrdiff_t>(at),
                                s.elements.begin() + static_cast<ptrdiff_t>(at + whole));
            at += whole;
        }
        v.insert(v.end(), elements.begin(), elements.end());
        records.push_back({CFG_SCAN_RESULT_IE, Words(v)});
    }
    // Added even when nothing was heard, since this layout needs its end mark; the other layout
    // has none.
    records.push_back({CFG_SCAN_RESULT_IE, {}});
    return records;
}

// Returns true in about percent out of 100 calls. A fault set to 0 returns before a number is
// drawn, so it does not shift the sequence that the other faults see.
bool Air::Draw(unsigned percent) {
    if (percent == 0)
        return false;
    // The generator would stay at 0 forever if it started there, so a seed of 0 is replaced by 1.
    // The seed is read at the first draw, when the state is still 0.
    if (random_ == 0)
        random_ = faults_.seed ? faults_.seed : 1;
    // xorshift64*: small, and the same run every time for the same seed.
    random_ ^= random_ >> 12;
    random_ ^= random_ << 25;
    random_ ^= random_ >> 27;
    const uint64_t r = random_ * 0x2545F4914F6CDD1DULL;
    // Uses the upper bits of the product. A percent of 25 is true for remainders 0 to 24, and 100
    // is true for all of them.
    return (r >> 33) % 100 < percent;
}

bool Air::TakeLoss() {
    // Ordered losses come first and use no random number, so a test can drop exactly the next
    // frames whatever the loss rate is.
    if (faults_.dropNext > 0) {
        --faults_.dropNext;
        return true;
    }
    return Draw(faults_.lossPercent);
}

uint64_t Air::Book(uint16_t channel, uint64_t notBeforeNs, uint64_t airtimeNs, uint64_t* startNs) {
    // One time per channel at which the medium falls free, shared by all cards and stations on it,
    // so their frames queue behind each other. With the medium free at 500, a frame of 200 that
    // may start at 300 starts at 500 and ends at 700. The index is capped at 14.
    uint64_t& free = mediumFreeNs_[std::min<uint16_t>(channel, 14)];
    *startNs = std::max(notBeforeNs, free);
    free = *startNs + airtimeNs;
    return free;
}

// Tells whether frames can pass between the link's card and a station. Absent stations and unknown
// indexes are refused first, so callers may pass an index unchecked.
bool Air::Reachable(const Link& link, size_t index, uint64_t nowNs) const {
    if (index >= stations_.size() || !stations_[index].present)
        return false;
    const Station& s = stations_[index].station;
    if (link.adHoc)
        return s.kind == StationKind::Peer && s.ssid == link.ssid && s.channel == link.channel &&
               Heard(index, nowNs, 0x3FFF);
    // The card's own base station is accepted without asking for its level; losing its signal is
    // left to Evaluate.
    if (static_cast<int>(index) == link.station)
        return true;
    // Behind or through the base station: the wired hosts and the peers of its network.
    return s.kind == StationKind::Wired ||
           (s.kind == StationKind::Peer && (s.ssid.empty() || s.ssid == link.ssid));
}

std::vector<int> Air::Targets(const Link& link, const MacAddress& destination,
                              uint64_t nowNs) const {
    std::vector<int> targets;
    // The lowest bit of the first byte marks broadcast and multicast. Such a frame goes to all
    // reachable stations, the base station included, and no membership in groups is modelled.
    const bool group = destination[0] & 1;
    for (size_t i = 0; i < stations_.size(); ++i)
        if ((group || stations_[i].station.mac == destination) && Reachable(link, i, nowNs))
            targets.push_back(static_cast<int>(i));
    return targets;
}

// Puts a frame for the card on the air and leaves it in deliveries_ until its timer fires. False
// means that the frame was too short to send; a frame that gets lost on the way still returns
// true.
bool Air::Deliver(RadioCard& card, const Link& link, int from, std::vector<uint8_t> ethernet,
                  bool testFrame, uint64_t notBeforeNs, const Level& level, uint64_t relayNs) {
    const uint64_t now = card.NowNs();
    AirFrame entry;
    entry.station = from;
    entry.diagnostic = IsDiagnostic(ethernet);
    entry.rate = Rate(level);
    // Checked before BodyBytes, which needs the 14-byte header. The frame is logged with no
    // airtime and does not occupy the channel.
    if (ethernet.size() < 14) {
        entry.fate = Fate::Malformed;
        entry.startNs = entry.endNs = now;
        entry.ethernet = std::move(ethernet);
        log_.push_back(std::move(entry));
        return false;
    }
    const bool directed = !(ethernet[0] & 1);
    // relayNs is the hop to the base station for a frame from a peer behind it. Both hops are
    // booked as one stretch, so nothing else gets in between.
    const uint64_t airtime = relayNs + ExchangeNs(BodyBytes(ethernet), entry.rate, directed);
    entry.endNs = Book(link.channel, std::max(now, notBeforeNs), airtime, &entry.startNs);
    entry.ethernet = ethernet;
    // Decided after the booking: a lost frame has still used the channel and delays those behind
    // it.
    if (TakeLoss()) {
        entry.fate = Fate::Lost;
        log_.push_back(std::move(entry));
        return true;
    }
    // end and rate are kept aside because entry is moved into the log next, while the copies below
    // still need them.
    const uint64_t end = entry.endNs;
    const uint16_t rate = entry.rate;
    log_.push_back(std::move(entry));
    const int copies = Draw(faults_.duplicatePercent) ? 2 : 1;
    for (int copy = 0; copy < copies; ++copy) {
        uint64_t at = end;
        if (copy > 0) {
            // The retry of a frame whose ACK was lost: the card gets it again.
            uint64_t start = 0;
            at = Book(link.channel, end, ExchangeNs(BodyBytes(ethernet), rate, directed), &start);
            AirFrame again = log_.back();
            again.startNs = start;
            again.endNs = at;
            log_.push_back(std::move(again));
        }
        Delivery d;
        d.card = &card;
        // The error mark is drawn for each copy separately, so a repeat can arrive intact when the
        // first copy did not.
        d.frame = {ethernet,    level.signal,
                   level.noise, static_cast<uint8_t>(rate),
                   testFrame,   Draw(faults_.errorPercent)};
        // A frame gets one malformation at most: truncation is drawn when the overlong draw fails.
        if (Draw(faults_.overlongPercent))
            d.form = Delivery::Form::Overlong;
        else if (Draw(faults_.truncatedPercent))
            d.form = Delivery::Form::Truncated;
        // The number travels in the timer tag and finds the frame again. If the entry has been
        // erased in the meantime, the timer does nothing.
        const uint64_t id = nextDelivery_++;
        deliveries_[id] = std::move(d);
        // Book does not start a frame before now, so the difference cannot wrap. The extra delay
        // comes on top and leaves the channel free, so it holds back the delivery and not the
        // traffic.
        card.CallAir(at - now + faults_.delayNs, Tag(TAG_DELIVER, id));
    }
    return true;
}

bool Air::SendToCard(RadioCard& card, size_t station, std::vector<uint8_t> ethernet,
                     uint64_t notBeforeNs) {
    auto it = links_.find(&card);
    const uint64_t now = card.NowNs();
    // Unlike Answer this needs the connected state: a card out of range receives nothing. The
    // attempt is logged with its frame, so a test can tell "not sent" from "lost".
    if (it == links_.end() || it->second.state != State::Connected ||
        !Reachable(it->second, station, now)) {
        AirFrame entry;
        entry.startNs = entry.endNs = now;
        entry.station = static_cast<int>(station);
        entry.ethernet = std::move(ethernet);
        entry.fate = Fate::NoLink;
        log_.push_back(std::move(entry));
        return false;
    }
    const Link& link = it->second;
    const Station& s = stations_[station].station;
    // The card hears the last hop: the peer itself in an ad hoc network, else its station.
    const Level level = link.adHoc ? LevelAt(s, now) : LinkLevel(link, now);
    uint64_t relay = 0;
    // A peer behind a base station reaches it first over the air at the rate of its own level,
    // which may differ from the card's. Wired hosts and the base station need no such hop.
    if (!link.adHoc && s.kind == StationKind::Peer && ethernet.size() >= 14) {
        const Level own = LevelAt(s, now);
        relay = ExchangeNs(BodyBytes(ethernet), Rate(own), !(ethernet[0] & 1));
    }
    // Worked out before the call because the call moves ethernet. Inside the argument list the
    // order of the two would not be fixed, and the test could see an empty frame.
    const bool test = IsDiagnostic(ethernet);
    return Deliver(card, link, static_cast<int>(station), std::move(ethernet), test, notBeforeNs,
                   level, relay);
}

// Delivers a frame that no station sent, with a level and test mark chosen by the caller, and logs
// it under station -1. The port has to be enabled, but no network is needed, so frames can also
// arrive while the card is searching.
bool Air::Spoof(RadioCard& card, std::vector<uint8_t> ethernet, bool testFrame, uint8_t signal,
                uint8_t noise) {
    auto it = links_.find(&card);
    if (it == links_.end() || it->second.state == State::Disabled)
        return false;
    return Deliver(card, it->second, -1, std::move(ethernet), testFrame, 0,
                   {card.NowNs(), signal, noise}, 0);
}

bool Air::SpoofDeauthentication(RadioCard& card) {
    auto it = links_.find(&card);
    if (it == links_.end() ||
        (it->second.state != State::Connected && it->second.state != State::OutOfRange))
        return false;
    Link& link = it->second;
    // Drops the link at once, whatever the levels are. Schedule then replaces any pending
    // evaluation, and the card may join the same station again after associateNs.
    link.state = State::Searching;
    link.station = -1;
    link.bssid = {};
    Report(card, link, LINK_DISCONNECTED);
    Schedule(card, link, settings_.associateNs);
    return true;
}

void Air::AnswerDiagnostic(RadioCard& card, const std::vector<uint8_t>& f,
                           const std::vector<int>& targets, uint64_t arrivedNs,
                           const Level& requestLevel) {
    // Only a well-formed head is answered: its length field counts the bytes after the first
    // 14, and the version is 0.
    if (f.size() < 24 || static_cast<size_t>((f[12] << 8) | f[13]) != f.size() - 14 || f[22] != 0)
        return;
    const uint8_t type = f[23];
    // A frame of 24 or 25 bytes has no room for an identifier and reads as 0. The echo branch asks
    // for 26 bytes, so it does not answer such a frame.
    const uint16_t id = f.size() >= 26 ? static_cast<uint16_t>(f[24] | (f[25] << 8)) : 0;
    const MacAddress requester = MacAt(f, 6);
    const uint64_t now = card.NowNs();
    // One answer per station: an echo request to a group address brings a reply from each target
    // that answers. Their earliest start is the same, and Book puts them one after the other on
    // the channel.
    for (int t : targets) {
        const Station& s = stations_[static_cast<size_t>(t)].station;
        if (!s.answersEcho)
            continue;
        if (type == QMP_ECHO_REQUEST && f.size() >= 26) {
            // How the station heard the request: a peer by its own level, the base station
            // (and what stands behind it) as the card hears the base station.
            const Level heard = s.kind == StationKind::Peer ? LevelAt(s, now) : requestLevel;
            SendToCard(card, static_cast<size_t>(t),
                       EchoReplyFrame(requester, s.mac, s.name, id, heard.signal, heard.noise,
                                      Rate(heard)),
                       arrivedNs + TURNAROUND_NS);
        } else if (type == QMP_NAME_LIST_REQUEST && s.kind == StationKind::BaseStation) {
            // The answering base station comes first, then the other present ones that have a
            // name. If the list is too long for a frame, NameListFrame drops from the end, so the
            // answerer stays in.
            std::vector<NameEntry> names = {{s.mac, s.ipv4, s.name}};
            for (size_t i = 0; i < stations_.size(); ++i) {
                const Station& o = stations_[i].station;
                if (static_cast<int>(i) != t && stations_[i].present &&
                    o.kind == StationKind::BaseStation && !o.name.empty())
                    names.push_back({o.mac, o.ipv4, o.name});
            }
            SendToCard(card, static_cast<size_t>(t), NameListFrame(requester, s.mac, names),
                       arrivedNs + TURNAROUND_NS);
        }
    }
}

// Describes another card as if it were a peer, so that scans and echo replies need no second path
// for cards. The address comes from ReadConfig and so respects one set by the host.
Station Air::AdHocCard(const RadioCard& card, const Link& link) const {
    Station s;
    s.kind = StationKind::Peer;
    s.ssid = link.adHoc ? link.ssid : std::string{};
    s.mac = ReadConfig(card).mac;
    s.channel = link.channel;
    s.name = NameOf(card.Answer(CFG_CNF_OWN_NAME));
    return s;
}

std::vector<RadioCard*> Air::CardTargets(const RadioCard& card, const MacAddress& destination) {
    std::vector<RadioCard*> cards;
    const Link& mine = links_[const_cast<RadioCard*>(&card)];
    for (auto& [other, link] : links_) {
        // With base stations any two connected cards reach each other, whichever station each
        // uses, as if the stations shared one wired network. Ad hoc cards must have the same
        // network name and channel.
        if (other == &card || link.state != State::Connected || link.adHoc != mine.adHoc ||
            (mine.adHoc && (link.ssid != mine.ssid || link.channel != mine.channel)))
            continue;
        if ((destination[0] & 1) || ReadConfig(*other).mac == destination)
            cards.push_back(other);
    }
    return cards;
}

void Air::SendBetweenCards(RadioCard& from, RadioCard& to, const std::vector<uint8_t>& e,
                           uint64_t arrivedNs) {
    const Link& source = links_[&from];
    const Link& sink = links_[&to];
    const uint64_t now = to.NowNs();
    // Through the base station the receiving card hears its own; in an ad hoc network the
    // other card at the usual level.
    const Level level = sink.adHoc ? Level{} : LinkLevel(sink, now);
    if (!IsDiagnostic(e)) {
        // Not marked as a test frame and booked from arrivedNs on, so the second hop to the
        // receiving card starts after the first has ended.
        Deliver(to, sink, -1, e, false, arrivedNs, level, 0);
        return;
    }
    // The receiving card's firmware answers an echo request itself.
    if (e.size() < 26 || static_cast<size_t>((e[12] << 8) | e[13]) != e.size() - 14 || e[22] != 0 ||
        e[23] != QMP_ECHO_REQUEST)
        return;
    // The reply is made here and the request is not handed to the receiving card, so its host sees
    // nothing of it. Other diagnostic types between cards go unanswered.
    const Station self = AdHocCard(to, sink);
    const uint16_t rate = Rate(level);
    auto reply = EchoReplyFrame(MacAt(e, 6), self.mac, self.name,
                                static_cast<uint16_t>(e[24] | (e[25] << 8)), level.signal,
                                level.noise, rate);
    // Measured at the requester's end, which may be linked to a different base station than the
    // answering card. Through a base station the reply also pays for its first hop, at the
    // answering card's rate.
    const Level back = source.adHoc ? Level{} : LinkLevel(source, now);
    const uint64_t relay = source.adHoc ? 0 : ExchangeNs(BodyBytes(reply), rate, true);
    Deliver(from, source, -1, std::move(reply), true, arrivedNs + TURNAROUND_NS, back, relay);
}

uint64_t TestTransmission::Frames() const {
    // A frame of the test transmission is the PLCP preamble and a MAC header with no body.
    const uint64_t frameNs = PLCP_NS + BitsNs(MAC_HEADER_BYTES + FCS_BYTES, rate ? rate : 10);
    // endNs is 0 while the transmission is still running, so the count is 0 until it has been
    // stopped. A frame that was not finished is not counted.
    return endNs > startNs ? (endNs - startNs) / frameNs : 0;
}

void Air::OnTestTransmission(RadioCard& card, bool on) {
    const uint64_t now = card.NowNs();
    if (!on) {
        // Searches from the back for the newest entry that is still open and closes it. Switching
        // off when none is open changes nothing.
        for (auto it = tests_.rbegin(); it != tests_.rend(); ++it)
            if (it->endNs == 0) {
                it->endNs = now;
                break;
            }
        return;
    }
    // The radio stays tuned where its network put it; without a link, to its own channel.
    uint16_t channel = ReadConfig(card).ownChannel;
    auto it = links_.find(&card);
    if (it != links_.end() && it->second.channel >= 1 && it->second.channel <= 14)
        channel = it->second.channel;
    // A channel chosen for the test has the last word, over the network's and the card's own.
    // Values outside 1 to 14 mean that none was chosen.
    if (card.TestChannel() >= 1 && card.TestChannel() <= 14)
        channel = card.TestChannel();
    tests_.push_back({now, 0, channel, card.Register(0, 0x3D)});
}

// Takes a frame from the card, logs it with its fate and passes it on. Each early exit leaves a
// log entry that says why the frame went no further.
void Air::OnTransmit(RadioCard& card, std::span<const uint8_t> frame) {
    const uint64_t now = card.NowNs();
    AirFrame entry;
    entry.fromCard = true;
    entry.startNs = entry.endNs = now;
    auto ethernet = EthernetFromTransmit(frame);
    if (!ethernet) {
        entry.fate = Fate::Malformed;
        // Logs the raw transmit buffer, control word included, because no Ethernet frame could be
        // read from it.
        entry.ethernet.assign(frame.begin(), frame.end());
        log_.push_back(std::move(entry));
        return;
    }
    entry.ethernet = *ethernet;
    entry.diagnostic = IsDiagnostic(entry.ethernet);
    auto it = links_.find(&card);
    if (it == links_.end() || it->second.state != State::Connected) {
        entry.fate = Fate::NoLink;
        log_.push_back(std::move(entry));
        return;
    }
    Link& link = it->second;
    const MacAddress destination = MacAt(entry.ethernet, 0);
    const std::vector<int> targets = Targets(link, destination, now);
    // A frame with exactly one receiver names it in the log. For a group address or an unknown one
    // the entry keeps its default, and the level of the link is used below.
    if (targets.size() == 1)
        entry.station = targets.front();
    // queueEnds holds the end times of frames already accepted. Those whose time has passed have
    // left the card and make room before the limit is tested.
    while (!link.queueEnds.empty() && link.queueEnds.front() <= now)
        link.queueEnds.pop_front();
    // With a limit of 4, a fifth frame handed over before the first has ended is refused. It gets
    // no airtime and draws no random number.
    if (link.queueEnds.size() >= settings_.transmitQueue) {
        entry.fate = Fate::QueueFull;
        log_.push_back(std::move(entry));
        return;
    }
    // The card talks to its base station, or in an ad hoc network straight to the peer.
    Level level = LinkLevel(link, now);
    if (link.adHoc && entry.station >= 0)
        level = LevelAt(stations_[static_cast<size_t>(entry.station)].station, now);
    entry.rate = Rate(level);
    const bool directed = !(destination[0] & 1);
    // Encryption makes the body longer on the air, which costs airtime; the logged and delivered
    // bytes remain the plain frame.
    const size_t body = BodyBytes(entry.ethernet) + (ReadConfig(card).encryption ? WEP_BYTES : 0);
    uint64_t airtime = ExchangeNs(body, entry.rate, directed);
    if (!link.adHoc && entry.station >= 0 &&
        stations_[static_cast<size_t>(entry.station)].station.kind == StationKind::Peer) {
        // From the base station on, the frame is sent a second time, at the rate that the peer's
        // own level allows. A frame to a wired host uses the air once.
        const Level peer = LevelAt(stations_[static_cast<size_t>(entry.station)].station, now);
        airtime += ExchangeNs(body, Rate(peer), directed); // relayed on the air
    }
    entry.endNs = Book(link.channel, now, airtime, &entry.startNs);
    // Entered before the loss is drawn: a lost frame has still filled a place in the queue until
    // its end.
    link.queueEnds.push_back(entry.endNs);
    if (TakeLoss()) {
        entry.fate = Fate::Lost;
        log_.push_back(std::move(entry));
        return;
    }
    // Copied out because entry is moved into the log, and the receivers below still need the
    // bytes.
    const std::vector<uint8_t> sent = entry.ethernet;
    const bool diagnostic = entry.diagnostic;
    uint64_t arrived = entry.endNs;
    log_.push_back(std::move(entry));
    const int copies = Draw(faults_.duplicatePercent) ? 2 : 1;
    for (int copy = 0; copy < copies; ++copy) {
        if (copy > 0) {
            AirFrame again = log_.back();
            arrived = Book(link.channel, arrived, airtime, &again.startNs);
            again.endNs = arrived;
            log_.push_back(std::move(again));
        }
        // Cards are served apart from targets, which lists stations only. A frame to a group
        // address goes to both.
        for (RadioCard* other : CardTargets(card, destination))
            SendBetweenCards(card, *other, sent, arrived);
        // Diagnostic frames are answered by the simulation itself and do not reach a station's
        // onFrame. They are still passed to other cards above.
        if (diagnostic) {
            AnswerDiagnostic(card, sent, targets, arrived, level);
            continue;
        }
        for (int t : targets) {
            const Station& s = stations_[static_cast<size_t>(t)].station;
            if (!s.onFrame)
                continue;
            // A station's replies count as sent TURNAROUND_NS after the frame arrived. When the
            // frame is duplicated, onFrame is called for each copy and may reply twice.
            for (auto& reply : s.onFrame(sent))
                SendToCard(card, static_cast<size_t>(t), std::move(reply), arrived + TURNAROUND_NS);
        }
    }
}

void Air::OnTimer(RadioCard& card, uint64_t tag) {
    const uint64_t kind = tag >> 56, payload = tag & TAG_PAYLOAD;
    if (kind == TAG_EVALUATE) {
        auto it = links_.find(&card);
        // Any newer Schedule or port change has raised the generation, and the timer then does
        // nothing. The stored value is masked because the tag carries its low 56 bits alone.
        if (it != links_.end() && (it->second.generation & TAG_PAYLOAD) == payload)
            Evaluate(card);
        return;
    }
    if (kind != TAG_DELIVER)
        return;
    auto it = deliveries_.find(payload);
    // The entry is gone when the port changed or the card was detached after the frame was sent.
    if (it == deliveries_.end())
        return;
    // Taken out and erased before the card sees the frame. Whatever the card does in response,
    // such as a port change that clears deliveries_, cannot touch the frame in use.
    const Delivery d = std::move(it->second);
    deliveries_.erase(it);
    if (d.form == Delivery::Form::Whole) {
        card.Receive(d.frame);
        return;
    }
    // The malformed forms bypass Receive and are indicated directly, so the port has to be checked
    // here.
    if (!card.PortEnabled())
        return;
    Record r = BuildReceiveRecord(d.frame);
    if (d.form == Delivery::Form::Overlong) {
        // The data length claims 64 bytes more than the record carries.
        const uint16_t claimed = static_cast<uint16_t>(r.value[22] + 64);
        r.value[22] = claimed;
    } else {
        r.value.resize(20); // cut inside the receive descriptor
    }
    card.Indicate(r);
}

} // namespace qxsim
