/*
 * Builds and reads the card's production data as a flat list of words. Walk is the one place that
 * steps through the records and checks their lengths; FindPdaRecord and PdaCrcOk both rest on it,
 * so a list that is cut short yields neither records nor a good CRC. PlugValue adds the fallback
 * codes and release defaults on top of FindPdaRecord, and CompareRanges works on separate range
 * records.
 */
#include "production_data.h"

namespace qxsim {
namespace {

// Low byte first, the order the CRC is taken in: 0x1234 becomes 0x34, 0x12.
std::vector<uint8_t> WordBytes(std::span<const uint16_t> words) {
    std::vector<uint8_t> bytes;
    bytes.reserve(2 * words.size());
    for (uint16_t w : words) {
        bytes.push_back(static_cast<uint8_t>(w));
        bytes.push_back(static_cast<uint8_t>(w >> 8));
    }
    return bytes;
}

// Walks the records before the end record; calls f(at, L, code) and stops when f returns
// true. Returns the index of the end record, or nullopt when the list is cut short.
template <typename F> std::optional<size_t> Walk(std::span<const uint16_t> pda, F f) {
    size_t at = 0;
    while (at + 1 < pda.size()) {
        const uint16_t l = pda[at];
        const uint16_t code = pda[at + 1];
        // A record fills L + 1 words, so its last word is at + L and must lie inside the list. A
        // length of 0 leaves no room even for the code.
        if (l == 0 || at + l >= pda.size())
            return std::nullopt;
        if (code == 0)
            return at;
        if (f(at, l, code))
            return std::nullopt;
        at += size_t{l} + 1;
    }
    return std::nullopt;
}

uint8_t Pick(uint16_t v, bool high) {
    return static_cast<uint8_t>(high ? v >> 8 : v);
}

} // namespace

std::vector<uint16_t> BuildPda(const std::vector<Ltv>& records, bool corruptCrc) {
    std::vector<uint16_t> pda;
    for (const auto& r : records) {
        // L counts the code and the data but not itself: two data words give L = 3.
        pda.push_back(static_cast<uint16_t>(r.value.size() + 1));
        pda.push_back(r.type);
        pda.insert(pda.end(), r.value.begin(), r.value.end());
    }
    const std::vector<uint8_t> bytes = WordBytes(pda);
    uint16_t crc = radiofw::Crc16Arc(bytes);
    if (corruptCrc)
        ++crc;
    pda.insert(pda.end(), {2, 0, crc});
    return pda;
}

std::optional<std::vector<uint16_t>> FindPdaRecord(std::span<const uint16_t> pda, uint32_t code) {
    // Only a whole list counts: one cut short or without its end record has no records.
    if (!Walk(pda, [](size_t, uint16_t, uint16_t) { return false; }))
        return std::nullopt;
    std::optional<std::vector<uint16_t>> found;
    Walk(pda, [&](size_t at, uint16_t l, uint16_t c) {
        if (c != code)
            return false;
        // For {3, 0x0120, 0x0506, 0x0708} at 0 this copies words 2 and 3. The walk stops here, so
        // the first of several records with one code wins.
        found.emplace(pda.begin() + at + 2, pda.begin() + at + 1 + l);
        return true;
    });
    return found;
}

bool PdaCrcOk(std::span<const uint16_t> pda) {
    const auto end = Walk(pda, [](size_t, uint16_t, uint16_t) { return false; });
    // An end record with L below 2 has no data word to hold a CRC, and the read of word *end + 2
    // below relies on there being one.
    if (!end || pda[*end] < 2)
        return false;
    const std::vector<uint8_t> bytes = WordBytes(pda.first(*end));
    return radiofw::Crc16Arc(bytes) == pda[*end + 2];
}

std::optional<std::vector<uint16_t>> PlugValue(std::span<const uint16_t> pda, uint32_t code) {
    if (code == 0x0110 || code == 0x0120)
        if (auto v = FindPdaRecord(pda, code + 1))
            return v;
    if (auto v = FindPdaRecord(pda, code))
        return v;
    if (const auto* d = radiofw::PlugDefault(code))
        return *d;
    return std::nullopt;
}

int CompareRanges(const Ltv& supplier, const Ltv& actor) {
    if (supplier.value.size() < 5 || actor.value.size() < 2)
        return -2;
    const uint16_t sv = supplier.value[2], sb = supplier.value[3], st = supplier.value[4];
    const bool sHigh = (sb & 0xFF) == 0;
    const bool aHigh = actor.value[0] != 1;
    // Two ranges match when the variants are equal and the ranges overlap. Supplier 4, 6-6 matches
    // an actor's 4, 1-7 and gives -1, as 6 lies below 7. An incomplete triple at the end is not
    // read.
    for (size_t i = 2; i + 3 <= actor.value.size(); i += 3) {
        const uint16_t tv = actor.value[i], tb = actor.value[i + 1], tt = actor.value[i + 2];
        if (Pick(tv, aHigh) != Pick(sv, sHigh) || Pick(tb, aHigh) > Pick(st, sHigh) ||
            Pick(tt, aHigh) < Pick(sb, sHigh))
            continue;
        const bool tHigh = (tb & 0xFF) == 0;
        const uint8_t top = Pick(st, sHigh), theirs = Pick(tt, tHigh);
        return top == theirs ? 0 : (top > theirs ? 1 : -1);
    }
    return -2;
}

} // namespace qxsim
