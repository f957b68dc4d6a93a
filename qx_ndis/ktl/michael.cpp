/*
 * Computes a keyed 64-bit check that can be fed in pieces: the key seeds two 32-bit halves, every
 * four bytes are mixed in as a little-endian word, and leftover bytes wait in Staging for the next
 * call. MichaelInit must run first, then MichaelUpdate as often as needed, then MichaelFinal,
 * which pads through MichaelUpdate and so changes the state.
 */
#include "michael.h"

namespace {

uint32_t RotateLeft(uint32_t v, int n) {
    return (v << n) | (v >> (32 - n));
}

uint32_t SwapHalves(uint32_t v) {
    return ((v & 0xFF00FF00u) >> 8) | ((v & 0x00FF00FFu) << 8);
}

uint32_t Load32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Store32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void Block(MichaelState* s, uint32_t word) {
    uint32_t l = s->L ^ word;
    uint32_t r = s->R;
    r ^= RotateLeft(l, 17);
    l += r;
    r ^= SwapHalves(l);
    l += r;
    r ^= RotateLeft(l, 3);
    l += r;
    r ^= RotateLeft(l, 30);
    l += r;
    s->L = l;
    s->R = r;
}

} // namespace

void MichaelInit(MichaelState* state, const uint8_t key[8]) {
    state->L = Load32(key);
    state->R = Load32(key + 4);
    state->Pending = 0;
}

void MichaelUpdate(MichaelState* state, const uint8_t* data, size_t length) {
    size_t i = 0;
    // Staged bytes are completed first, so that words form in stream order whatever the sizes of
    // the pieces.
    while (state->Pending != 0 && i < length) {
        state->Staging[state->Pending++] = data[i++];
        if (state->Pending == 4) {
            Block(state, Load32(state->Staging));
            state->Pending = 0;
        }
    }
    for (; i + 4 <= length; i += 4)
        Block(state, Load32(data + i));
    for (; i < length; ++i)
        state->Staging[state->Pending++] = data[i];
}

void MichaelFinal(MichaelState* state, uint8_t mic[8]) {
    // A pad of 8 - Pending bytes ends on a word boundary: with 3 staged, 0x5A completes that word
    // and four zeros make the last one.
    static const uint8_t PAD[8] = {0x5A, 0, 0, 0, 0, 0, 0, 0};
    // 0x5A and zeros up to a whole word, then one zero word more.
    MichaelUpdate(state, PAD, 8 - state->Pending);
    Store32(mic, state->L);
    Store32(mic + 4, state->R);
}

void Michael(const uint8_t key[8], const uint8_t* data, size_t length, uint8_t mic[8]) {
    MichaelState state;
    MichaelInit(&state, key);
    MichaelUpdate(&state, data, length);
    MichaelFinal(&state, mic);
}
