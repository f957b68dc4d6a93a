// Heap-allocated LTV records for the user-mode modules (the driver uses its pool instead).
// Every block comes zeroed and is freed with FreeLtv; a null answer means memory is exhausted
// (or the size cannot be described by a 16-bit L), which callers report as QX_NO_MEMORY.
#pragma once

#include <stdlib.h>

#include "qx_ltv.h"

// Bytes actually reserved for a record of length l whose caller asked for `asked` bytes: at
// least the whole last word, so that writing the record's L - 1 value words never runs past
// the block even when the value has an odd byte count.
constexpr size_t LtvAllocBytes(size_t asked, uint16_t l) {
    size_t whole = LtvBlockBytes(l);
    return asked > whole ? asked : whole;
}

// A record of type `type` with room for `bytes` value bytes: L = ceil(bytes / 2) + 1.
inline Ltv* AllocLtv(uint16_t type, size_t bytes) {
    uint16_t l = LtvLengthForBytes(bytes);
    if (l == 0)
        return nullptr;
    Ltv* rec = static_cast<Ltv*>(calloc(1, LtvAllocBytes(bytes + 4, l)));
    if (rec == nullptr)
        return nullptr;
    rec->L = l;
    rec->T = type;
    return rec;
}

// A counted byte string of type `type` for n bytes: count word = n, L = ceil(n / 2) + 2.
inline Ltv* AllocByteStringLtv(uint16_t type, size_t n) {
    uint16_t l = LtvLengthForByteString(n);
    if (l == 0)
        return nullptr;
    Ltv* rec = static_cast<Ltv*>(calloc(1, LtvAllocBytes(n + 6, l)));
    if (rec == nullptr)
        return nullptr;
    rec->L = l;
    rec->T = type;
    rec->Value[0] = static_cast<uint16_t>(n);
    return rec;
}

// Frees a block of AllocLtv or AllocByteStringLtv; null is accepted.
inline void FreeLtv(Ltv* rec) {
    free(rec);
}
