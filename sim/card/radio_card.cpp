/*
 * Simulates a radio card that a host drives with records and commands, with an attached air
 * carrying its frames. Put and get work on stored values, except that download records fill a
 * memory image; at the end record Boot checks that image, and RunFirmware then makes its records
 * the ones the card answers with. What the card sends on its own waits in a queue until the port
 * calls OnTimer with its cookie, so nothing goes out without a port. Commands, power-off and new
 * firmware share the enabled and test flags.
 */
#include "radio_card.h"

#include <algorithm>

namespace qxsim {
namespace {

using radiofw::Image;
using radiofw::Place;

// Packs two characters into each word, the first in the low byte, so "QX" becomes 0x5851. Both
// uses pass a text of exactly the 12 characters they ask for.
Ltv Text(uint16_t type, const char* text, size_t bytes) {
    Ltv r{type, {}};
    for (size_t i = 0; i < bytes; i += 2) {
        const uint8_t lo = static_cast<uint8_t>(text[i]);
        const uint8_t hi = lo ? static_cast<uint8_t>(text[i + 1]) : 0;
        r.value.push_back(static_cast<uint16_t>(lo | (hi << 8)));
    }
    return r;
}

// Puts the first byte of each pair in the low half: 02:7a:66:00:00:01 becomes 0x7A02, 0x0066,
// 0x0100.
std::vector<uint16_t> MacWords(const std::array<uint8_t, 6>& mac) {
    return {static_cast<uint16_t>(mac[0] | (mac[1] << 8)),
            static_cast<uint16_t>(mac[2] | (mac[3] << 8)),
            static_cast<uint16_t>(mac[4] | (mac[5] << 8))};
}

uint16_t Swap(uint16_t v) {
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

// These records belong to the running firmware and are read from firmware_, which RunFirmware
// rebuilds. PutRecord writes only to records_, so a put cannot change what they read as.
bool IsFirmwareRecord(uint16_t type) {
    return type == CFG_STA_IDENTITY || type == CFG_STA_SUP_RANGE || type == CFG_MFI_ACT_RANGES ||
           type == CFG_CFI_ACT_RANGES_STA || type == radiofw::IDENTITY_ACCESS_POINT;
}

// A little-endian reader over the card's download memory, bounded by it.
struct MemoryView {
    const std::vector<uint8_t>& bytes;
    const std::vector<bool>& written;
    // True only when the whole range lies in memory and each byte of it was downloaded. The sum is
    // taken in 64 bits, so a large length cannot wrap around and pass.
    bool Has(uint32_t address, uint32_t length) const {
        if (address < RadioCard::MEMORY_BASE)
            return false;
        const uint64_t at = address - RadioCard::MEMORY_BASE;
        if (at + length > bytes.size())
            return false;
        return std::all_of(written.begin() + at, written.begin() + at + length,
                           [](bool w) { return w; });
    }
    // At, U16 and U32 check nothing themselves: the range must have passed Has first.
    uint8_t At(uint32_t address) const { return bytes[address - RadioCard::MEMORY_BASE]; }
    uint16_t U16(uint32_t a) const { return static_cast<uint16_t>(At(a) | (At(a + 1) << 8)); }
    uint32_t U32(uint32_t a) const { return U16(a) | (static_cast<uint32_t>(U16(a + 2)) << 16); }
};

} // namespace

// The switch has no default, so a compiler that warns about unhandled enum values points at a
// refusal added without a name.
const char* DownloadRefusalName(DownloadRefusal refusal) {
    switch (refusal) {
    case DownloadRefusal::None:
        return "none";
    case DownloadRefusal::OutOfPlace:
        return "download record out of place";
    case DownloadRefusal::OutsideMemory:
        return "block outside download memory";
    case DownloadRefusal::BadHeader:
        return "no firmware header of a known kind";
    case DownloadRefusal::Incomplete:
        return "image incomplete";
    case DownloadRefusal::CrcMismatch:
        return "segment CRC mismatch";
    case DownloadRefusal::IncompatibleRanges:
        return "incompatible ranges";
    case DownloadRefusal::MissingPlug:
        return "missing plug";
    case DownloadRefusal::CardRecordTooLarge:
        return "card record too large for its place";
    case DownloadRefusal::CardRecordMissing:
        return "card record not plugged";
    }
    return "?";
}

// Several refusals share a code, so the code alone does not tell them apart: 138 stands for two,
// and 146 for out of place, outside memory and incomplete. A refusal added later also gets 146
// until it has a case.
uint16_t DownloadRefusalCode(DownloadRefusal refusal) {
    switch (refusal) {
    case DownloadRefusal::None:
        return 0;
    case DownloadRefusal::BadHeader:
        return 147;
    case DownloadRefusal::CrcMismatch:
        return 255;
    case DownloadRefusal::IncompatibleRanges:
        return 165;
    case DownloadRefusal::MissingPlug:
    case DownloadRefusal::CardRecordMissing:
        return 138;
    case DownloadRefusal::CardRecordTooLarge:
        return 139;
    default:
        return 146;
    }
}

// The constructor turns these into the PDA, and Boot compares an image's plug places with them. A
// place must be exactly twice as many bytes as the record has words: the 14 words of 0x0130 need
// 28 bytes.
std::vector<Ltv> CardSettings::DefaultProduction(const std::array<uint8_t, 6>& mac) {
    // Lengths match the plug places of our images. 0x110 is given as 0x111 and 0x121 not at
    // all, and 0x108, 0x109, 0x150 and 0x161 are left to the release defaults, as on many cards.
    return {
        Text(0x0003, "QXB0051-A1  ", 12),
        {0x0005, {0, 6, 1, 1, 2}},
        {0x0006, {0x0001, 0x0002}},
        {0x0007, {0x1234, 0x5678, 0x9ABC, 0xDEF0}},
        {0x0008, {0x000E}},
        {0x0101, MacWords(mac)},
        {0x0103, {0x0003}},
        {0x0104, {0x0010}},
        {0x0105, {0x0020}},
        {0x0107, {0x00A0}},
        {0x0111, {0x0102, 0x0304}},
        {0x0120, {0x0506, 0x0708}},
        {0x0130, std::vector<uint16_t>(14, 0x2A30)},
        {0x0140, std::vector<uint16_t>(14, 0x2B40)},
        {0x0160, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
    };
}

// These become the starting contents of records_. Boot reads the MFI and CFI supplier ranges from
// here, so changing them changes which images the card accepts: {0, 1, 4, 6, 6} asks for an actor
// triple of variant 4 whose range takes in 6.
std::vector<Ltv> CardSettings::DefaultInformation() {
    return {
        {CFG_MAX_LOAD_TIME, {5000}},
        {CFG_PRI_IDENTITY, {21, 1, 4, 1}},
        {CFG_PRI_SUP_RANGE, {0, 3, 1, 1, 1}},
        {CFG_CFI_ACT_RANGES_PRI, {1, 2, 1, 1, 1}},
        {CFG_HSI_SUP_RANGE, {0, 6, 2, 1, 1}},
        Text(CFG_NIC_SERIAL_NUMBER, "000051000123", 12),
        {CFG_NIC_IDENTITY, {11, 1, 1, 0}},
        {CFG_MFI_SUP_RANGE, {0, 1, 4, 6, 6}},
        {CFG_CFI_SUP_RANGE, {0, 2, 1, 4, 4}},
        {CFG_PHY_TYPE, {4}},
        // The current scale thresholds, which the Client Manager's tools read as they start.
        {CFG_CUR_SCALE_THRH, {0x2F, 0x36, 0x40, 0x1F, 0x16, 0x10}},
        // The channels the card may use (bit 0 channel 1): 1 to 11.
        {CFG_CHANNEL_LIST, {0x07FF}},
        // The rates in use (1, 2, 5.5 and 11 Mbit/s), which the detailed status reads.
        {CFG_CURRENT_USED_RATES, {0x000F}},
        // The card's profile: card type (vendor 1, edition 0), encryption (64- and 128-bit
        // keys) and data rates (up to 11 Mbit/s), which the diagnostics report names.
        {CFG_CARD_PROFILE, {0x0100, 0x0003, 0x003F}},
    };
}

// Only the identity and the compatibility records are filled in, because RunFirmware reads nothing
// else. The ranges are those of the station image, while the identity is set here.
std::optional<Image> CardSettings::DefaultFlash() {
    Image flash;
    flash.identity = {radiofw::IDENTITY_STATION, {31, 2, 9, 4}};
    const Image shipped = radiofw::StationImage(false);
    flash.compatibility = shipped.compatibility;
    return flash;
}

// The order matters: the download record and the MAC address are stored after the given
// information and replace any entry of the same type. With no flash image the card starts without
// firmware, and enabling it answers CMD_NO_FIRMWARE.
RadioCard::RadioCard(CardSettings settings) : settings_(std::move(settings)) {
    pda_ = BuildPda(settings_.production, settings_.corruptPdaCrc);
    for (const auto& r : settings_.information)
        records_[r.type] = r.value;
    records_[CFG_DOWNLOAD] = {0x0000, 0x0000, settings_.blockSize};
    records_[CFG_CNF_OWN_MAC_ADDR] = MacWords(settings_.mac);
    RunFirmware(settings_.flash ? &*settings_.flash : nullptr);
}

// An attached air must still exist at this point, as it is told that the card is going.
RadioCard::~RadioCard() {
    if (air_)
        air_->OnCardGone(*this);
}

// Builds the card's own answer, without asking the air. A type it does not hold comes back with an
// empty value, not as a failure.
Record RadioCard::Answer(uint16_t type) const {
    if (type == CFG_TALLIES) {
        Record r{type, {}};
        r.value.reserve(std::size(tallies_));
        // Tallies count in 32 bits but a record holds 16-bit words, so larger counts stop at the
        // top: 70000 reads as 65535.
        for (uint32_t t : tallies_)
            r.value.push_back(static_cast<uint16_t>(std::min<uint32_t>(t, 0xFFFF)));
        return r;
    }
    const auto& map = IsFirmwareRecord(type) ? firmware_ : records_;
    auto it = map.find(type);
    return {type, it == map.end() ? std::vector<uint16_t>{} : it->second};
}

// Gives a reference instead of a copy, and a shared empty list for an unknown type. A put or a
// firmware change can alter or remove the value, so the reference should not be held across one.
// Unlike Answer, it does not build the tallies.
const std::vector<uint16_t>& RadioCard::StoredValue(uint16_t type) const {
    static const std::vector<uint16_t> none;
    const auto& map = IsFirmwareRecord(type) ? firmware_ : records_;
    auto it = map.find(type);
    return it == map.end() ? none : it->second;
}

void RadioCard::Count(size_t tally, uint32_t n) {
    if (tally < TALLY_COUNT)
        tallies_[tally] += n;
}

// Queues a copy of the record to be sent after the delay. The entry is in pending_ before the port
// learns its cookie, so OnTimer finds it however soon the call comes.
bool RadioCard::Indicate(const Record& record, uint64_t delayNs) {
    if (!port_)
        return false;
    const uint64_t cookie = nextCookie_++ & ((uint64_t{1} << 40) - 1);
    pending_.emplace_back(cookie, record);
    port_->CallAt(port_->NowNs() + delayNs, cookie);
    return true;
}

// Works like Indicate, but the timer brings the tag back to the air instead of sending a record.
// Both take cookies from the same counter, so OnTimer can tell the two kinds apart by looking in
// each list.
bool RadioCard::CallAir(uint64_t delayNs, uint64_t tag) {
    if (!port_)
        return false;
    const uint64_t cookie = nextCookie_++ & ((uint64_t{1} << 40) - 1);
    airCalls_.emplace_back(cookie, tag);
    port_->CallAt(port_->NowNs() + delayNs, cookie);
    return true;
}

void RadioCard::OnTimer(uint64_t cookie) {
    if (!port_)
        return;
    auto call = std::find_if(airCalls_.begin(), airCalls_.end(),
                             [&](const auto& p) { return p.first == cookie; });
    if (call != airCalls_.end()) {
        const uint64_t tag = call->second;
        // The entry is removed before the air is called, since the air may ask for another call
        // and so change airCalls_ under the iterator.
        airCalls_.erase(call);
        if (air_)
            air_->OnTimer(*this, tag);
        return;
    }
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [&](const auto& p) { return p.first == cookie; });
    // A cookie in neither list belongs to something PowerOff threw away. The counter is not reset
    // there, so an old timer does not match a newer entry.
    if (it == pending_.end())
        return;
    const Record record = std::move(it->second);
    pending_.erase(it);
    port_->SendRecord(record);
}

void RadioCard::PowerOn(CardPort* port) {
    port_ = port;
}

// The port goes first, so if the air calls Indicate or CallAir while being told below, nothing is
// queued. The stored records and the tallies keep their values.
void RadioCard::PowerOff() {
    // Power gone: what was downloaded into RAM is lost, the flash firmware runs at power-on.
    port_ = nullptr;
    pending_.clear();
    airCalls_.clear();
    if (enabled_ && air_)
        air_->OnPortChanged(*this, false);
    // Cleared before RunFirmware, which would otherwise tell the air a second time that the port
    // closed.
    enabled_ = false;
    if (inTest_ && air_)
        air_->OnTestTransmission(*this, false);
    inTest_ = false;
    downloading_ = false;
    RunFirmware(settings_.flash ? &*settings_.flash : nullptr);
}

bool RadioCard::GetRecord(uint16_t type, std::span<const uint16_t> args, Record* answer) {
    if (type == CFG_PDA) {
        answer->type = 0x0801;
        answer->value = pda_;
        // The second argument is the most words the caller will take; a longer PDA is cut to that
        // length.
        if (args.size() >= 2 && answer->value.size() > args[1])
            answer->value.resize(args[1]);
        return true;
    }
    // The air is asked first, so what it knows replaces the stored value for that type.
    if (air_ && air_->Answer(*this, type, answer))
        return true;
    *answer = Answer(type);
    return true;
}

bool RadioCard::PutRecord(const Record& record, Record* answer) {
    if (record.type >= CFG_DOWNLOAD_FIRST && record.type <= CFG_DOWNLOAD_LAST) {
        // A refused download record returns false and leaves the answer alone, whereas a read-only
        // type returns true and puts the reason in the answer.
        if (!Download(record))
            return false;
        *answer = {0x0710, {record.type, PUT_OK}};
        return true;
    }
    // Types 0xFD00 to 0xFDFF are the card's own information and cannot be written.
    if ((record.type >> 8) == 0xFD) {
        *answer = {0x0710, {record.type, PUT_READ_ONLY}};
        return true;
    }
    records_[record.type] = record.value;
    *answer = {0x0710, {record.type, PUT_OK}};
    return true;
}

// Keeps the first refusal. Records that follow are out of place once downloading_ is false, and
// they must not hide the real cause; only a new start record clears it.
void RadioCard::Refuse(DownloadRefusal refusal) {
    if (download_.refusal == DownloadRefusal::None)
        download_.refusal = refusal;
    downloading_ = false;
}

bool RadioCard::Download(const Record& record) {
    const uint64_t now = port_ ? port_->NowNs() : 0;
    download_.lastRecordNs = now;
    // The low word comes first: {0x1234, 0x001F} is 0x001F1234. It reads two words unchecked, so
    // it is called only after the size was compared with 2.
    auto address = [&] { return record.value[0] | (uint32_t{record.value[1]} << 16); };
    switch (record.type) {
    case CFG_DOWNLOAD_START_ADDRESS:
        download_ = {};
        // The reset above also wiped the time stored at the top of the method, so both times are
        // set here.
        download_.firstRecordNs = download_.lastRecordNs = now;
        ++download_.startRecords;
        if (record.value.size() != 2) {
            Refuse(DownloadRefusal::OutOfPlace);
            return false;
        }
        download_.startAddress = address();
        memory_.assign(MEMORY_BYTES, 0xFF);
        // Kept beside the memory because 0xFF can also be real data: only these flags show Boot
        // which bytes arrived.
        written_.assign(MEMORY_BYTES, false);
        downloading_ = true;
        haveSegment_ = false;
        return true;
    case CFG_DOWNLOAD_SEGMENT_ADDRESS:
        ++download_.segmentRecords;
        if (!downloading_ || record.value.size() != 2) {
            Refuse(DownloadRefusal::OutOfPlace);
            return false;
        }
        writeAt_ = address();
        haveSegment_ = true;
        // Any address is accepted here and its range is checked once data comes. The first address
        // in this list is where Boot looks for the header.
        download_.segments.push_back(writeAt_);
        return true;
    case CFG_DOWNLOAD_DATA: {
        ++download_.dataRecords;
        if (!downloading_ || !haveSegment_ || record.value.empty()) {
            Refuse(DownloadRefusal::OutOfPlace);
            return false;
        }
        const uint64_t n = 2 * record.value.size();
        // The whole record must fit before a byte is stored. The sum is 64 bits wide, so it cannot
        // wrap.
        if (writeAt_ < MEMORY_BASE || writeAt_ - MEMORY_BASE + n > MEMORY_BYTES) {
            Refuse(DownloadRefusal::OutsideMemory);
            return false;
        }
        const size_t at = writeAt_ - MEMORY_BASE;
        for (size_t i = 0; i < record.value.size(); ++i) {
            memory_[at + 2 * i] = static_cast<uint8_t>(record.value[i]);
            memory_[at + 2 * i + 1] = static_cast<uint8_t>(record.value[i] >> 8);
        }
        std::fill_n(written_.begin() + at, n, true);
        // Moving on lets several data records follow one segment record: after 3 words the next
        // record lands 6 bytes further.
        writeAt_ += static_cast<uint32_t>(n);
        download_.bytes += n;
        return true;
    }
    case CFG_DOWNLOAD_END: {
        ++download_.endRecords;
        if (!downloading_ || download_.segments.empty()) {
            Refuse(DownloadRefusal::OutOfPlace);
            return false;
        }
        // Boot fills this only when it finds nothing wrong, so a refused image leaves the running
        // firmware as it was.
        Image booted;
        const DownloadRefusal refusal = Boot(&booted);
        if (refusal != DownloadRefusal::None) {
            Refuse(refusal);
            return false;
        }
        downloading_ = false;
        download_.booted = true;
        RunFirmware(&booted);
        return true;
    }
    default:
        return true; // download records this card has no use for
    }
}

// Checks the downloaded memory in a fixed order and returns the first thing wrong: header,
// completeness, segment CRCs, ranges, plugs, card records. Later steps read memory without bounds
// checks and rely on the earlier ones having passed.
DownloadRefusal RadioCard::Boot(Image* booted) const {
    const MemoryView m{memory_, written_};
    const uint32_t base = download_.segments.front();
    if (!m.Has(base, radiofw::HEADER_FIXED_BYTES) || m.U32(base) != radiofw::HEADER_SIGNATURE ||
        m.U16(base + 4) != radiofw::HEADER_VERSION)
        return DownloadRefusal::BadHeader;
    const uint16_t headerBytes = m.U16(base + 6);
    const size_t segments = m.U16(base + 12), plugs = m.U16(base + 14), cards = m.U16(base + 16),
                 words = m.U16(base + 18);
    // The header's stated size must agree with its own counts. With 2 segments, 3 plugs, 1 card
    // record and 40 words, it is the fixed part plus 16 + 48 + 80 = 144 bytes. Once this range is
    // known to be written, the tables can be read freely.
    if (headerBytes !=
            radiofw::HEADER_FIXED_BYTES + 8 * segments + 12 * (plugs + cards) + 2 * words ||
        !m.Has(base, headerBytes))
        return DownloadRefusal::BadHeader;

    Image image;
    image.startAddress = m.U32(base + 8);
    uint32_t at = base + radiofw::HEADER_FIXED_BYTES;
    // Segment data is left empty here, because the checks below read the bytes straight from the
    // download memory.
    for (size_t i = 0; i < segments; ++i, at += 8)
        image.segments.push_back({m.U32(at), m.U16(at + 4), m.U16(at + 6) != 0, {}});
    // One run of 12-byte entries holds both tables, plugs first; the index decides which list an
    // entry joins.
    for (size_t i = 0; i < plugs + cards; ++i, at += 12)
        (i < plugs ? image.plugs : image.cardRecords)
            .push_back({m.U32(at), m.U32(at + 4), m.U32(at + 8)});
    // The records: identity first, then the compatibility records, ended by a zero word.
    const uint32_t recordsEnd = at + 2 * static_cast<uint32_t>(words);
    bool first = true;
    // The length counts the type and the data but not itself. An identity with 4 data words has
    // length 5 and takes 12 bytes, and one that would run past the records is refused.
    while (at + 2 <= recordsEnd && m.U16(at) != 0) {
        const uint16_t l = m.U16(at);
        if (at + 2 + 2 * uint32_t{l} > recordsEnd)
            return DownloadRefusal::BadHeader;
        Ltv r{m.U16(at + 2), {}};
        for (uint16_t i = 1; i < l; ++i)
            r.value.push_back(m.U16(at + 2 + 2 * i));
        (first ? image.identity : image.compatibility.emplace_back()) = std::move(r);
        first = false;
        at += 2 + 2 * uint32_t{l};
    }
    if (image.identity.type != radiofw::IDENTITY_STATION &&
        image.identity.type != radiofw::IDENTITY_ACCESS_POINT)
        return DownloadRefusal::BadHeader;

    // Whole: the start address the header names, every segment written, nothing outside them.
    if (image.startAddress != download_.startAddress || image.segments.empty() ||
        image.segments.front().address != base)
        return DownloadRefusal::Incomplete;
    // The range must lie inside a single segment; one that spans two neighbours does not count.
    auto inSegment = [&](uint32_t address, uint32_t length) {
        return std::any_of(image.segments.begin(), image.segments.end(), [&](const auto& s) {
            return address >= s.address && uint64_t{address} + length <= s.address + s.length;
        });
    };
    // After this loop each segment is known to be inside memory and fully written, which the CRC
    // step needs before it reads them.
    for (const auto& s : image.segments)
        if (!m.Has(s.address, s.length))
            return DownloadRefusal::Incomplete;
    // The other direction: a byte that arrived but belongs to no listed segment also makes the
    // image incomplete.
    for (size_t i = 0; i < written_.size(); ++i)
        if (written_[i] && !inSegment(MEMORY_BASE + static_cast<uint32_t>(i), 1))
            return DownloadRefusal::Incomplete;

    for (const auto& s : image.segments) {
        if (!s.crc)
            continue;
        if (s.length < 2)
            return DownloadRefusal::CrcMismatch;
        const size_t off = s.address - MEMORY_BASE;
        // The last two bytes of a checked segment hold the CRC, low byte first, of those before
        // them. For 100 bytes it covers the first 98 and is compared with the word at offset 98.
        const uint16_t crc = radiofw::Crc16Arc({memory_.data() + off, s.length - 2u});
        if (crc != m.U16(s.address + s.length - 2))
            return DownloadRefusal::CrcMismatch;
    }

    const Ltv* mfi = radiofw::FindCompatibility(image, CFG_MFI_ACT_RANGES);
    const Ltv* cfi = radiofw::FindCompatibility(image, CFG_CFI_ACT_RANGES_STA);
    // The card is the supplier in both comparisons and the image the actor. An image without one
    // of the two actor records is refused like one whose ranges do not match.
    const Record cardMfi = Answer(CFG_MFI_SUP_RANGE), cardCfi = Answer(CFG_CFI_SUP_RANGE);
    if (!mfi || !cfi || !RangesCompatible({cardMfi.type, cardMfi.value}, *mfi) ||
        !RangesCompatible({cardCfi.type, cardCfi.value}, *cfi))
        return DownloadRefusal::IncompatibleRanges;

    // Compares the words in memory with the expected ones without checking the place itself, so
    // both loops below test its position and length first.
    auto holds = [&](const Place& p, const std::vector<uint16_t>& words) {
        for (size_t i = 0; i < words.size(); ++i)
            if (m.U16(p.address + 2 * static_cast<uint32_t>(i)) != words[i])
                return false;
        return true;
    };
    for (const auto& p : image.plugs) {
        if (!inSegment(p.address, p.length))
            return DownloadRefusal::Incomplete;
        const auto value = PlugValue(pda_, p.code);
        if (!value) {
            // Reached only when neither the PDA nor a release default has the code. Codes from
            // this limit up may then stay as they were in the image; a lower one stops the boot.
            if (p.code >= radiofw::PLUG_OPTIONAL_CODES)
                continue;
            return DownloadRefusal::MissingPlug;
        }
        if (2 * value->size() != p.length || !holds(p, *value))
            return DownloadRefusal::MissingPlug;
    }
    for (const auto& p : image.cardRecords) {
        if (p.code > radiofw::CARD_RECORD_LAST_READ)
            continue;
        if (!inSegment(p.address, p.length))
            return DownloadRefusal::Incomplete;
        const Record r = Answer(static_cast<uint16_t>(p.code));
        if (r.value.empty())
            continue;
        // A card record is stored whole, with its length and type in front: one data word 4 gives
        // {2, type, 4}, 6 bytes. Unlike a plug place, this one may be longer than its content.
        std::vector<uint16_t> whole = {static_cast<uint16_t>(r.value.size() + 1), r.type};
        whole.insert(whole.end(), r.value.begin(), r.value.end());
        if (2 * whole.size() > p.length)
            return DownloadRefusal::CardRecordTooLarge;
        if (!holds(p, whole))
            return DownloadRefusal::CardRecordMissing;
    }
    *booted = std::move(image);
    return DownloadRefusal::None;
}

// Replaces all firmware records at once, so none of the previous firmware's survive. Without an
// image the card has no firmware and those records read as empty.
void RadioCard::RunFirmware(const Image* image) {
    firmware_.clear();
    running_ = FirmwareKind::None;
    if (!image)
        return;
    running_ = image->identity.type == radiofw::IDENTITY_ACCESS_POINT ? FirmwareKind::AccessPoint
                                                                      : FirmwareKind::Station;
    // Stored under the station identity type and under the image's own, so an access point image
    // answers for both.
    firmware_[CFG_STA_IDENTITY] = image->identity.value;
    firmware_[image->identity.type] = image->identity.value;
    for (const auto& r : image->compatibility)
        firmware_[r.type] = r.value;
    // New firmware starts with its port closed, so an open one is reported to the air and must be
    // enabled again.
    if (enabled_ && air_)
        air_->OnPortChanged(*this, false);
    enabled_ = false;
}

// Returns the port, the test state and the tallies to their start, and tells the air only about
// what was really on. Firmware, stored records and the test channel stay.
void RadioCard::Initialise() {
    if (enabled_ && air_)
        air_->OnPortChanged(*this, false);
    enabled_ = false;
    if (inTest_ && air_)
        air_->OnTestTransmission(*this, false);
    inTest_ = false;
    testMode_ = 0;
    tallies_ = {};
}

uint16_t RadioCard::Inquire(uint16_t type) {
    if (type == CFG_TALLIES) {
        // The answer is copied into the queue before the tallies are cleared, so each inquiry
        // reports the counts since the one before.
        Indicate(Answer(CFG_TALLIES), INFO_DELAY_NS);
        tallies_ = {};
        return CMD_OK;
    }
    if (type != CFG_SCAN_RESULT && type != CFG_SCAN_RESULT_IE)
        return CMD_BAD_PARAMETER;
    if (running_ == FirmwareKind::None)
        return CMD_NO_FIRMWARE;
    std::vector<Record> results = air_ ? air_->Scan(*this, type) : std::vector<Record>{};
    if (results.empty() && type == CFG_SCAN_RESULT)
        results.push_back({CFG_SCAN_RESULT, {}}); // a scan that found nothing
    // All results get the same delay from now. An empty CFG_SCAN_RESULT still sends one record, so
    // the host learns that the scan ended, whereas an empty CFG_SCAN_RESULT_IE sends nothing.
    for (const auto& r : results)
        Indicate(r, SCAN_DELAY_NS);
    return CMD_OK;
}

// Returns true whatever the outcome; a failed command shows in the status word. The answer repeats
// the command, with word 4 as the status and words 5 to 7 as the response.
bool RadioCard::Command(const Record& command, Record* answer) {
    commands_.push_back(command);
    *answer = command;
    auto& v = answer->value;
    // Short commands are filled up with zeros, so the parameters and answer words below can be
    // indexed without further checks.
    if (v.size() < 11)
        v.resize(11, 0);
    const uint16_t word = v[0];
    const uint16_t code = word & 0xFF, qualifier = word >> 8;
    const uint16_t p0 = v[1], p1 = v[2];
    uint16_t status = CMD_OK;
    uint16_t resp[3] = {0, 0, 0};
    switch (code) {
    case CMD_INITIALISE:
        Initialise();
        break;
    case CMD_ENABLE:
    case CMD_DISABLE: {
        if (running_ == FirmwareKind::None) {
            status = CMD_NO_FIRMWARE;
            break;
        }
        const bool enable = code == CMD_ENABLE;
        // Only a real change reaches the air, so enabling twice reports once. The flag is set
        // before the call, and the air already sees the new state.
        const bool changed = enable != enabled_;
        enabled_ = enable;
        if (changed && air_)
            air_->OnPortChanged(*this, enable);
        break;
    }
    case CMD_CHECK:
        // The second parameter must be the complement of the first: 0x1234 goes with 0xEDCB. The
        // cast is needed because ~ works on an int and sets the upper bits as well.
        if (p1 != static_cast<uint16_t>(~p0))
            status = CMD_BAD_PARAMETER;
        else
            resp[0] = p0;
        break;
    case CMD_INQUIRE:
        status = Inquire(p0);
        break;
    case CMD_READ_MIF:
    case CMD_WRITE_MIF: {
        if (qualifier > 15) {
            status = CMD_BAD_PARAMETER;
            break;
        }
        // Bit 3 of the qualifier selects the byte order and bits 0 to 2 the bank. Registers are
        // kept in the bit 3 form: writing 0x1234 with qualifier 0 stores 0x3412, which reads as
        // 0x1234 with qualifier 0 and as 0x3412 with 8.
        const bool little = (qualifier >> 3) & 1;
        uint16_t& reg = mif_[qualifier & 7][p0 & 0xFF];
        if (code == CMD_READ_MIF)
            resp[0] = little ? reg : Swap(reg);
        else
            reg = little ? p1 : Swap(p1);
        break;
    }
    case CMD_TEST:
        // Qualifiers 4 to 7 and those above 0x0F are refused. Those without a branch of their own,
        // such as 0 to 3, do nothing but get recorded below.
        if ((qualifier >= 4 && qualifier <= 7) || qualifier > 0x0F) {
            status = CMD_UNSUPPORTED;
        } else if (qualifier == 0x08) {
            if (p0 < 1 || p0 > 14)
                status = CMD_BAD_PARAMETER;
            else
                testChannel_ = p0;
        } else if (qualifier == 0x0E) {
            const bool began = !inTest_;
            inTest_ = true;
            if (began && air_)
                air_->OnTestTransmission(*this, true);
        } else if (qualifier == 0x0F) {
            const bool ended = inTest_;
            inTest_ = false;
            resp[2] = settings_.hardwareId;
            if (ended && air_)
                air_->OnTestTransmission(*this, false);
        }
        // A refused test command leaves the recorded mode and parameters as they were.
        if (status == CMD_OK) {
            testMode_ = qualifier;
            testParameters_ = {p0, p1};
        }
        break;
    default:
        status = CMD_UNKNOWN;
        break;
    }
    v[4] = status;
    v[5] = resp[0];
    v[6] = resp[1];
    v[7] = resp[2];
    return true;
}

// Turns an Ethernet frame into the record the host receives: a 60-byte header, then the data. A
// frame under 14 bytes has no full Ethernet header and gives an empty record, which Receive takes
// as a refusal.
Record BuildReceiveRecord(const ReceivedFrame& frame) {
    const std::vector<uint8_t>& e = frame.ethernet;
    if (e.size() < 14)
        return {};
    const uint16_t typeField = static_cast<uint16_t>((e[12] << 8) | e[13]);
    // The data: an 802.2 header and the type, then the payload; or the payload of an 802.3
    // frame as it stands.
    const bool encapsulated = typeField > 1500;
    const bool tunnel = typeField == 0x8137 || typeField == 0x80F3;
    // The type moves into the data behind 6 added bytes: a 60-byte frame with a type gives 6 + 48
    // = 54. With a length field instead, the 14 header bytes go and 46 remain.
    const size_t dataSize = encapsulated ? 6 + (e.size() - 12) : e.size() - 14;
    uint16_t messageType = encapsulated ? (tunnel ? 2 : 1) : 0;
    // A test frame changes only the message type; its data is laid out like that of any other
    // frame.
    if (frame.testFrame)
        messageType = 3;
    // The header, the data and a pad byte, in one allocation.
    std::vector<uint8_t> bytes;
    bytes.reserve(60 + dataSize + 1);
    bytes.assign(60, 0);
    // The message type fills the top three bits, and bit 0 marks an error: type 1 gives 0x2000,
    // type 3 with an error 0x6001.
    const uint16_t status = static_cast<uint16_t>((messageType << 13) | (frame.error ? 1 : 0));
    bytes[0] = static_cast<uint8_t>(status);
    bytes[1] = static_cast<uint8_t>(status >> 8);
    bytes[6] = frame.silence; // record offset 10: the silence (noise) level, then the signal
    bytes[7] = frame.signal;
    bytes[8] = frame.rate;
    bytes[44] = static_cast<uint8_t>(dataSize);
    bytes[45] = static_cast<uint8_t>(dataSize >> 8);
    std::copy(e.begin(), e.begin() + 12, bytes.begin() + 46);
    const uint16_t length = encapsulated ? static_cast<uint16_t>(dataSize) : typeField;
    // High byte first, as in an Ethernet header, unlike the data size at offset 44, which is low
    // byte first.
    bytes[58] = static_cast<uint8_t>(length >> 8);
    bytes[59] = static_cast<uint8_t>(length);
    if (encapsulated) {
        const uint8_t snap[6] = {0xAA, 0xAA, 0x03,
                                 0x00, 0x00, static_cast<uint8_t>(tunnel ? 0xF8 : 0x00)};
        bytes.insert(bytes.end(), snap, snap + 6);
        bytes.insert(bytes.end(), e.begin() + 12, e.end());
    } else {
        bytes.insert(bytes.end(), e.begin() + 14, e.end());
    }
    // Records hold whole words, so an odd count gets a zero byte. The size stored in the header
    // leaves it out.
    if (bytes.size() % 2)
        bytes.push_back(0);
    Record r{0x0701, {}};
    r.value.reserve(bytes.size() / 2);
    for (size_t i = 0; i < bytes.size(); i += 2)
        r.value.push_back(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return r;
}

bool RadioCard::Receive(const ReceivedFrame& frame) {
    if (!port_ || !enabled_)
        return false;
    // Built before counting, so a frame too short to deliver does not reach the tallies, and
    // ethernet[0] below is sure to exist.
    const Record r = BuildReceiveRecord(frame);
    if (r.value.empty())
        return false;
    // The lowest bit of the first destination byte marks a group address, so a broadcast counts as
    // multicast.
    const bool group = frame.ethernet[0] & 1;
    Count(group ? TALLY_RX_MULTICAST_FRAMES : TALLY_RX_UNICAST_FRAMES);
    Count(group ? TALLY_RX_MULTICAST_OCTETS : TALLY_RX_UNICAST_OCTETS,
          static_cast<uint32_t>(frame.ethernet.size()));
    return Indicate(r);
}

// Counts the frame and passes it to the air.
void RadioCard::TransmitFrame(std::span<const uint8_t> frame) {
    // Control word, then the destination address: its group bit sorts the tally.
    if (frame.size() >= 8) {
        const bool group = frame[2] & 1;
        Count(group ? TALLY_TX_MULTICAST_FRAMES : TALLY_TX_UNICAST_FRAMES);
        Count(group ? TALLY_TX_MULTICAST_OCTETS : TALLY_TX_UNICAST_OCTETS,
              static_cast<uint32_t>(frame.size()));
    }
    if (air_)
        air_->OnTransmit(*this, frame);
}

} // namespace qxsim
