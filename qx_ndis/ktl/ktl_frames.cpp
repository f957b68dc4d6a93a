// The card's transmit format built from an Ethernet frame, and the check of received frames.
#include <string.h>

#include "ktl.h"
#include "michael.h"
#include "qx_status.h"

namespace {

constexpr ULONG ETH_HEADER = 14;
constexpr ULONG ETH_ADDRESSES = 12;
constexpr ULONG SNAP_BYTES = 6;
constexpr ULONG MIC_BYTES = 8;
constexpr UCHAR SNAP_RFC1042[SNAP_BYTES] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
constexpr UCHAR SNAP_TUNNEL[SNAP_BYTES] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8};
constexpr UCHAR ZERO_PRIORITY[4] = {};
constexpr USHORT TX_MIC_PRESENT = 0x0010;
constexpr USHORT TX_CONTROL_MASK = 0x18F7;
constexpr USHORT TX_TRAILER_MAGIC = 0xCAFE;
constexpr ULONG TX_TRAILER = 8;

// Copies `n` bytes of the frame from byte `offset` on, across the fragments.
void CopyFrame(const KtlFragment* fragments, ULONG count, ULONG offset, UCHAR* out, ULONG n) {
    for (ULONG i = 0; i < count && n != 0; ++i) {
        ULONG length = fragments[i].Length;
        if (offset >= length) {
            offset -= length;
            continue;
        }
        ULONG take = length - offset < n ? length - offset : n;
        memcpy(out, fragments[i].Data + offset, take);
        out += take;
        n -= take;
        offset = 0;
    }
}

USHORT BigEndian16(const UCHAR* p) {
    return static_cast<USHORT>(p[0] << 8 | p[1]);
}

} // namespace

UCHAR KtlEncapsulationClass(USHORT etherType) {
    if (etherType <= 1500)
        return KTL_ENCAP_802_3;
    if (etherType == 0x8137 || etherType == 0x80F3)
        return KTL_ENCAP_TUNNEL;
    return KTL_ENCAP_RFC1042;
}

ULONG KtlBuildTransmitFrame(KtlContext* ktl, const KtlFragment* fragments, ULONG count, UCHAR* out,
                            ULONG capacity) {
    ULONG total = 0;
    for (ULONG i = 0; i < count; ++i)
        total += fragments[i].Length;
    if (total < ETH_HEADER || out == nullptr)
        return 0;
    UCHAR header[ETH_HEADER];
    CopyFrame(fragments, count, 0, header, ETH_HEADER);
    const UCHAR cls = KtlEncapsulationClass(BigEndian16(header + ETH_ADDRESSES));

    // Everything after the control word up to the trailer is a whole number of words of 4.
    ULONG body = ETH_ADDRESSES + (cls == KTL_ENCAP_802_3 ? total - ETH_ADDRESSES
                                                         : 2 + SNAP_BYTES + total - ETH_ADDRESSES);
    body += MIC_BYTES;
    ULONG filler = (4 - body % 4) % 4;
    ULONG length = 2 + body + filler + TX_TRAILER;
    if (length > capacity)
        return 0;

    const USHORT selector = ktl->Ifb.TxKeySelector;
    USHORT control = 0;
    if (selector != 0)
        control = static_cast<USHORT>((TX_MIC_PRESENT | (selector >> 3) << 11) & TX_CONTROL_MASK);
    LeWrite16(out, control);
    UCHAR* p = out + 2;
    memcpy(p, header, ETH_ADDRESSES);
    p += ETH_ADDRESSES;

    MichaelState mic;
    if (selector != 0) {
        MichaelInit(&mic, ktl->Ifb.MichaelKeys[selector >> 3]);
        MichaelUpdate(&mic, header, ETH_ADDRESSES);
        MichaelUpdate(&mic, ZERO_PRIORITY, sizeof(ZERO_PRIORITY));
    }
    UCHAR* covered; // first byte Michael covers after the priority
    if (cls == KTL_ENCAP_802_3) {
        memcpy(p, header + ETH_ADDRESSES, 2); // the frame's own length field
        p += 2;
        covered = p;
        CopyFrame(fragments, count, ETH_HEADER, p, total - ETH_HEADER);
        p += total - ETH_HEADER;
    } else {
        p[0] = static_cast<UCHAR>((total - 6) >> 8);
        p[1] = static_cast<UCHAR>(total - 6);
        p += 2;
        covered = p;
        memcpy(p, cls == KTL_ENCAP_TUNNEL ? SNAP_TUNNEL : SNAP_RFC1042, SNAP_BYTES);
        p += SNAP_BYTES;
        CopyFrame(fragments, count, ETH_ADDRESSES, p, total - ETH_ADDRESSES);
        p += total - ETH_ADDRESSES;
    }
    if (selector != 0) {
        MichaelUpdate(&mic, covered, static_cast<size_t>(p - covered));
        MichaelFinal(&mic, p);
    } else {
        // Without a transmit key the card ignores these bytes.
        memset(p, 0, MIC_BYTES);
    }
    p += MIC_BYTES;
    memset(p, 0, filler);
    p += filler;
    LeWrite16(p, TX_TRAILER_MAGIC);
    memset(p + 2, 0, TX_TRAILER - 2);
    return length;
}

int KtlCheckReceivedFrame(KtlContext* ktl, UCHAR* frame, ULONG bytes, ULONG* frameLength) {
    if (frame == nullptr || bytes < KTL_RX_DATA)
        return KTL_ERR_LEN;
    const USHORT status = LeRead16(frame + KTL_RX_STATUS);
    const ULONG dataLength = LeRead16(frame + KTL_RX_DATA_LENGTH);
    const bool micPresent = (status & 0x0010) != 0;
    const ULONG keyId = (status >> 11) & 3;
    const ULONG messageType = (status >> 13) & 7;
    // The card's length word is outside input: the data (and its Michael) must lie in what came.
    if (KTL_RX_DATA + dataLength + (micPresent ? MIC_BYTES : 0) > bytes)
        return KTL_ERR_LEN;

    if (micPresent) {
        // Over the data as received: the SNAP header is part of what the sender covered.
        UCHAR* received = frame + KTL_RX_DATA + dataLength;
        UCHAR saved[MIC_BYTES];
        memcpy(saved, received, MIC_BYTES);
        static const UCHAR PAD[MIC_BYTES] = {0x5A};
        memcpy(received, PAD, MIC_BYTES);
        MichaelState mic;
        MichaelInit(&mic, ktl->Ifb.MichaelKeys[keyId] + 8);
        MichaelUpdate(&mic, frame + KTL_RX_ADDRESSES, ETH_ADDRESSES);
        MichaelUpdate(&mic, ZERO_PRIORITY, sizeof(ZERO_PRIORITY));
        MichaelUpdate(&mic, frame + KTL_RX_DATA, dataLength);
        UCHAR computed[MIC_BYTES];
        MichaelFinal(&mic, computed);
        if (memcmp(computed, saved, MIC_BYTES) != 0)
            return KTL_RX_MICHAEL_MISMATCH;
    }

    ULONG length = dataLength + ETH_HEADER;
    const bool tunnel = messageType == 2;
    const bool rfc1042 =
        messageType == 1 && dataLength >= SNAP_BYTES + 2 &&
        KtlEncapsulationClass(BigEndian16(frame + KTL_RX_DATA + SNAP_BYTES)) != KTL_ENCAP_TUNNEL;
    if ((tunnel || rfc1042) && dataLength >= SNAP_BYTES + 2) {
        // destination, source, type field, payload: the SNAP header and the length go.
        memmove(frame + KTL_RX_LENGTH_FIELD, frame + KTL_RX_DATA + SNAP_BYTES,
                dataLength - SNAP_BYTES);
        length -= SNAP_BYTES + 2;
    }
    if (frameLength != nullptr)
        *frameLength = length;
    return KTL_SUCCESS;
}
