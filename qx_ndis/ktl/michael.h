// Michael, the TKIP message integrity code: a keyed 64-bit check over the destination, source,
// priority and data of a frame, computed on 32-bit little-endian words.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct MichaelState {
    uint32_t L;
    uint32_t R;
    uint8_t Staging[4];
    uint32_t Pending; // bytes waiting in Staging (0-3)
};

// Loads the 8-byte key.
void MichaelInit(MichaelState* state, const uint8_t key[8]);
// Feeds bytes; they are staged until four make a word.
void MichaelUpdate(MichaelState* state, const uint8_t* data, size_t length);
// Appends 0x5A, zero bytes up to a word and one zero word, and gives the 8-byte result.
void MichaelFinal(MichaelState* state, uint8_t mic[8]);

// The whole computation over one byte string.
void Michael(const uint8_t key[8], const uint8_t* data, size_t length, uint8_t mic[8]);
