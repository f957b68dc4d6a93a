// The length-type-value record: the one form in which configuration, identity, status and
// command data travels between the tools, the driver and the radio card.
//
//   L      u16   words that follow L: the type word plus the value words
//   T      u16   record type (CFG_… in qx_records.h)
//   value  (L - 1) x u16, bytes packed low byte first
//
// Everything on the wire is little-endian. Both builds run on little-endian x86, so a record in
// memory already has its wire form; the Le… and LtvToWire/LtvFromWire helpers are for code that
// handles raw bytes (USB messages, request blocks seen as bytes, files) and must say so.
//
// No C runtime beyond <stdint.h>/<stddef.h>: the driver includes this header too. The heap
// allocators are in qx_ltv_alloc.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A record as it lies in a buffer. The block behind it is as long as its L says (or, for a
// record handed to a read, as its capacity says): never copy an Ltv by value.
struct Ltv {
    uint16_t L;
    uint16_t T;
    uint16_t Value[];
};
static_assert(sizeof(Ltv) == 4, "LTV header is two words");
static_assert(offsetof(Ltv, L) == 0 && offsetof(Ltv, T) == 2 && offsetof(Ltv, Value) == 4);
static_assert(alignof(Ltv) == 2, "records sit on word boundaries inside byte buffers");

// Anything laid out as a record: an Ltv seen through a pointer, or an LtvRecord<N>. The record
// helpers below take either, so neither has to be cast to the other.
template <typename R>
concept LtvShaped = requires(R& r) {
    r.L;
    r.T;
    r.Value[0];
};

// Largest L any record can carry: the length word is 16 bits.
inline constexpr uint32_t LTV_MAX_L = 0xFFFF;

// A record with no value has L = 1; an answer whose L is below 2 is an empty answer.
inline constexpr uint16_t LTV_EMPTY_L = 1;
template <LtvShaped R> constexpr bool LtvIsEmptyAnswer(const R* rec) {
    return rec == nullptr || rec->L < 2;
}

// Bytes a record of length L occupies: the L word itself plus L words.
constexpr size_t LtvBlockBytes(uint32_t l) {
    return 2u * static_cast<size_t>(l) + 2u;
}

// Number of value words of a record (0 for L of 0 or 1).
constexpr uint32_t LtvValueWords(uint32_t l) {
    return l > 1 ? l - 1 : 0;
}

// L of a record whose value holds `bytes` bytes: the type word plus ceil(bytes / 2) words.
// Answers 0 when such a record cannot be described by a 16-bit L.
constexpr uint16_t LtvLengthForBytes(size_t bytes) {
    size_t l = (bytes + 1) / 2 + 1;
    return l <= LTV_MAX_L ? static_cast<uint16_t>(l) : 0;
}

// L of a counted byte string of n bytes: type word, count word, then the bytes padded to a
// whole word. 0 when the count or the L would not fit in 16 bits.
constexpr uint16_t LtvLengthForByteString(size_t n) {
    if (n > 0xFFFF)
        return 0; // the count word is 16 bits
    size_t l = (n + 1) / 2 + 2;
    return l <= LTV_MAX_L ? static_cast<uint16_t>(l) : 0;
}

// Word record (L = 2) and MAC-address record (L = 4, six bytes).
inline constexpr uint16_t LTV_WORD_L = 2;
inline constexpr uint16_t LTV_MAC_L = 4;
inline constexpr size_t MAC_ADDRESS_BYTES = 6;

// ---- explicit little-endian access -----------------------------------------------------------

constexpr uint16_t LeRead16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

constexpr uint32_t LeRead32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

constexpr void LeWrite16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

constexpr void LeWrite32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// ---- bytes packed into value words ----------------------------------------------------------
// Byte i of a value lives in word i / 2, the even byte in the low half. The caller bounds i by
// the record's block; these helpers do not know the block's size.

template <LtvShaped R> constexpr uint8_t LtvValueByte(const R* rec, size_t i) {
    uint16_t w = rec->Value[i / 2];
    return static_cast<uint8_t>((i & 1) ? (w >> 8) : w);
}

template <LtvShaped R> constexpr void LtvSetValueByte(R* rec, size_t i, uint8_t b) {
    uint16_t& w = rec->Value[i / 2];
    w = (i & 1) ? static_cast<uint16_t>((w & 0x00FF) | (b << 8))
                : static_cast<uint16_t>((w & 0xFF00) | b);
}

// Copies n bytes into the value starting at value byte `first`.
template <LtvShaped R>
constexpr void LtvPutBytes(R* rec, size_t first, const uint8_t* src, size_t n) {
    for (size_t i = 0; i < n; ++i)
        LtvSetValueByte(rec, first + i, src[i]);
}

// Copies n bytes out of the value starting at value byte `first`.
template <LtvShaped R>
constexpr void LtvGetBytes(const R* rec, size_t first, uint8_t* dst, size_t n) {
    for (size_t i = 0; i < n; ++i)
        dst[i] = LtvValueByte(rec, first + i);
}

// ---- records as wire bytes -------------------------------------------------------------------

// Writes the record (L, T, L - 1 value words) as little-endian bytes. Answers the number of
// bytes written, or 0 when L is 0 or the output cannot hold the whole record.
template <LtvShaped R> constexpr size_t LtvToWire(const R* rec, uint8_t* out, size_t outSize) {
    if (rec == nullptr || out == nullptr || rec->L == 0)
        return 0;
    size_t bytes = LtvBlockBytes(rec->L);
    if (bytes > outSize)
        return 0;
    LeWrite16(out, rec->L);
    LeWrite16(out + 2, rec->T);
    for (uint32_t i = 0; i < LtvValueWords(rec->L); ++i)
        LeWrite16(out + 4 + 2 * i, rec->Value[i]);
    return bytes;
}

// Reads one record from little-endian bytes into a block whose L capacity (type word included)
// is `capacityL`. Answers the number of bytes taken, or 0 when the input is shorter than the
// record it announces, the record is longer than the capacity, or L is 0; the output is then
// left untouched.
template <LtvShaped R>
constexpr size_t LtvFromWire(const uint8_t* in, size_t inSize, R* rec, uint32_t capacityL) {
    if (in == nullptr || rec == nullptr || inSize < 2)
        return 0;
    uint16_t l = LeRead16(in);
    if (l == 0 || l > capacityL)
        return 0;
    size_t bytes = LtvBlockBytes(l);
    if (bytes > inSize)
        return 0;
    rec->L = l;
    rec->T = LeRead16(in + 2);
    for (uint32_t i = 0; i < LtvValueWords(l); ++i)
        rec->Value[i] = LeRead16(in + 4 + 2 * i);
    return bytes;
}

// A record with room for N value words, seen through .Record as an Ltv without any cast. The
// Ltv inside has an open value array, so the compilers accept this buffer only as a local
// variable or as the last member of a structure; elsewhere keep an LtvRecord and copy.
template <size_t N> union LtvBuffer {
    uint16_t Words[N + 2]; // first, so that `LtvBuffer<N> b{}` zeroes the whole buffer
    Ltv Record;
    // Capacity in L units (type word included), what a read expects in L.
    static constexpr uint16_t CAPACITY_L = static_cast<uint16_t>(N + 1);
    static_assert(N + 1 <= LTV_MAX_L, "an LTV cannot be that long");
    // At least one value word, even for a type-only record (L = 1): the compiler then sees a
    // value area behind every Ltv that generic record code may index.
    static_assert(N >= 1, "give the buffer one value word");
};

// A record of fixed capacity that can sit anywhere in a structure (request blocks, records a
// component keeps). It has the Ltv layout but is another type: move records between the two
// with memcpy (LtvBlockBytes of the L), never by casting one pointer to the other.
template <size_t N> struct LtvRecord {
    uint16_t L;
    uint16_t T;
    uint16_t Value[N];
    static constexpr uint16_t CAPACITY_L = static_cast<uint16_t>(N + 1);
    static_assert(N >= 1 && N + 1 <= LTV_MAX_L, "an LTV holds 1 to 65534 value words");
};
