// The radio card's production data area (PDA) and the range rule its firmware and the driver
// agree on.
//
// The PDA is a list of records {L, code, L - 1 data words} ending with a record of code 0 whose
// first data word is the CRC-16/ARC of the bytes of every record before it (words little-endian).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "radio_image.h"

namespace qxsim {

using radiofw::Ltv;

// The PDA words for these records; with `corruptCrc` the end record's CRC is off by one.
std::vector<uint16_t> BuildPda(const std::vector<Ltv>& records, bool corruptCrc = false);
// The data words of `code` in a PDA (before its end record), or nullopt.
std::optional<std::vector<uint16_t>> FindPdaRecord(std::span<const uint16_t> pda, uint32_t code);
// True when the PDA has an end record whose CRC matches the records before it.
bool PdaCrcOk(std::span<const uint16_t> pda);

// The value a plug place of `code` should hold on a card with this PDA: codes 0x110 and 0x120
// take 0x111 and 0x121 first; codes with a release default take it when the PDA lacks them.
std::optional<std::vector<uint16_t>> PlugValue(std::span<const uint16_t> pda, uint32_t code);

// Range records as LTV values: role, interface id, then (variant, bottom, top) triples.
// Compares the supplier's first triple with the actor's triples: -2 when none matches, else
// 0, 1 or -1 as the supplier's top equals, lies above or below the matching triple's top. Each
// value is compared by one byte: the low one, but the high one for a supplier whose bottom has a
// zero low byte, and for an actor whose role is not 1.
int CompareRanges(const Ltv& supplier, const Ltv& actor);
inline bool RangesCompatible(const Ltv& supplier, const Ltv& actor) {
    return CompareRanges(supplier, actor) != -2;
}

} // namespace qxsim
