/*
 * Serves typed records: a read is answered from the driver's own constants, the state kept in the
 * IFB or the controller's list, and otherwise by the card through the bound transport.
 * KtlInitialize comes first, then a transport, then KtlConnect, which wipes the IFB and runs
 * KtlStart; a mailbox ring or frame list must therefore be registered after the connect. Download
 * records pass through KtlPutInfo, whose successful end record starts the card again.
 * KtlMailboxPut fills the ring that KtlGetInfo empties, and both work on it under MailboxLock.
 */
#include "ktl.h"

#include <string.h>

#include "qx_records.h"
#include "qx_settings.h"
#include "qx_status.h"
#include "usb_transport.h"

namespace {

// Longest record a read may ask for.
constexpr USHORT KTL_MAX_L = 1514;

// ---- Records the driver answers itself (value words) ------------------------------------------

struct OwnRecord {
    USHORT Type;
    const USHORT* Words;
    // Counts the value words alone; Answer adds one for the type when it sets L.
    USHORT Count;
};

constexpr USHORT DRV_IDENTITY[] = {QX_COMPONENT_ID, QX_VARIANT, QX_DRIVER_VERSION_MAJOR,
                                   QX_DRIVER_VERSION_MINOR};
constexpr USHORT DRV_SUP_RANGE[] = {0, 5, 51, 8, 8};
constexpr USHORT DRV_ACT_RANGE_PRI[] = {1, 3, 1, 1, 2, 2, 1, 1, 0, 0, 0};
constexpr USHORT DRV_ACT_RANGE_STA[] = {1, 4, 1, 16, 16, 0, 0, 0};
constexpr USHORT DRV_ACT_RANGE_HSI[] = {1, 6, 0, 0, 0, 1, 1, 2, 2, 1, 1, 3, 1, 1, 0, 0, 0};
constexpr USHORT DRV_ACT_RANGE_APF[] = {1, 8, 1, 1, 1, 0, 0, 0};
constexpr USHORT DRV_ACT_RANGE_UDI[] = {1, 26, 1, 1, 1};
constexpr USHORT DRV_ACT_RANGE_UBI[] = {1, 25, 1, 1, 1, 2, 1, 1};

// Nine words, then the revision text as bytes (with its terminating zero, padded to a word).
constexpr char KTL_REVISION_TEXT[] = "KTL$Revision: 1.2 $";
constexpr USHORT BUILD_INFO_HEAD[] = {8, 1, 0, 0x23, 0x1001, 1514, 0, 0, 0x100};
// The text has 19 characters and its zero, 20 bytes or 10 words, which with the 9 head words makes
// 19. The added 1 rounds an odd byte count up to a whole word.
constexpr size_t BUILD_INFO_WORDS =
    sizeof(BUILD_INFO_HEAD) / 2 + (sizeof(KTL_REVISION_TEXT) + 1) / 2;
struct BuildInfo {
    USHORT Words[BUILD_INFO_WORDS];
};
constexpr BuildInfo MakeBuildInfo() {
    BuildInfo info{};
    size_t n = sizeof(BUILD_INFO_HEAD) / 2;
    for (size_t i = 0; i < n; ++i)
        info.Words[i] = BUILD_INFO_HEAD[i];
    // The first byte of each pair goes into the low half, so 'K' and 'T' become 0x544B. The words
    // start at zero, which the OR needs and which also pads an odd length.
    for (size_t i = 0; i < sizeof(KTL_REVISION_TEXT); ++i)
        info.Words[n + i / 2] |= static_cast<USHORT>(UCHAR(KTL_REVISION_TEXT[i]) << (8 * (i & 1)));
    return info;
}
constexpr BuildInfo BUILD_INFO = MakeBuildInfo();

// The count comes from sizeof, so the second argument must be a real array; a pointer would give a
// wrong count.
#define OWN(type, words)                                                                           \
    { type, words, static_cast<USHORT>(sizeof(words) / sizeof(USHORT)) }
constexpr OwnRecord OWN_RECORDS[] = {
    OWN(CFG_DRV_IDENTITY, DRV_IDENTITY),           OWN(CFG_DRV_SUP_RANGE, DRV_SUP_RANGE),
    OWN(CFG_DRV_ACT_RANGE_PRI, DRV_ACT_RANGE_PRI), OWN(CFG_DRV_ACT_RANGE_STA, DRV_ACT_RANGE_STA),
    OWN(CFG_DRV_ACT_RANGE_HSI, DRV_ACT_RANGE_HSI), OWN(CFG_DRV_ACT_RANGE_APF, DRV_ACT_RANGE_APF),
    OWN(CFG_KTL_BUILD_INFO, BUILD_INFO.Words),     OWN(CFG_DRV_ACT_RANGE_UDI, DRV_ACT_RANGE_UDI),
    OWN(CFG_DRV_ACT_RANGE_UBI, DRV_ACT_RANGE_UBI),
};
#undef OWN

const OwnRecord* FindOwnRecord(USHORT type) {
    for (const OwnRecord& r : OWN_RECORDS) {
        if (r.Type == type)
            return &r;
    }
    return nullptr;
}

// Fills the caller's record (capacity `capacityL`) with `count` value words of `type`; the
// answer is cut to the capacity.
int Answer(Ltv* ltv, USHORT capacityL, USHORT type, const USHORT* words, ULONG count) {
    // A capacity of 0 holds no value word either (and must not wrap to a huge one).
    ULONG room = capacityL > 0 ? capacityL - 1u : 0;
    // L counts the type too, so a capacity of 6 leaves room for 5 value words. An 11-word record
    // then comes back with L 6 and KTL_ERR_LEN, its first 5 words valid.
    ULONG fit = count <= room ? count : room;
    ltv->T = type;
    ltv->L = static_cast<USHORT>(fit + 1);
    if (fit != 0 && words != nullptr)
        memcpy(ltv->Value, words, fit * sizeof(USHORT));
    return fit == count ? KTL_SUCCESS : KTL_ERR_LEN;
}

int Send(KtlContext* ktl, USHORT type, const USHORT* value, ULONG count, Ltv* answer) {
    // Until a transport is bound, reads and writes meant for the card end here with
    // KTL_ERR_NO_NIC, while the records the layer keeps can still be read.
    if (ktl->Transport.RecordRequest == nullptr)
        return KTL_ERR_NO_NIC;
    return ktl->Transport.RecordRequest(ktl->Transport.Context, type, value, count, answer);
}

// A copy of the IFB that can leave the driver: no key material, frame bytes or handles.
void SanitizedIfb(const IFB& ifb, IFB* out) {
    *out = ifb;
    out->RingHandle = 0;
    out->FrameListHandle = 0;
    memset(out->MichaelKeys, 0, sizeof(out->MichaelKeys));
    out->MichaelL = 0;
    out->MichaelR = 0;
    out->BlockRoutine = 0;
    out->OutputOffset = 0;
    out->PendingBytes = 0;
    memset(out->Staging, 0, sizeof(out->Staging));
}

int AnswerBytes(Ltv* ltv, USHORT capacityL, USHORT type, const void* bytes, ULONG words) {
    // The buffer bounds words at KTL_IFB_BYTES / 2. All of them are copied first, and Answer then
    // cuts to the caller's capacity.
    USHORT buffer[KTL_IFB_BYTES / 2];
    memcpy(buffer, bytes, words * 2);
    return Answer(ltv, capacityL, type, buffer, words);
}

// The record of `type` in the controller's LTV list; false when it has none.
bool ControllerRecord(KtlContext* ktl, USHORT type, Ltv* ltv, USHORT capacityL, int* result) {
    ULONG bytes = 0;
    const UCHAR* list = ktl->Transport.ControllerRecords != nullptr
                            ? ktl->Transport.ControllerRecords(ktl->Transport.Context, &bytes)
                            : nullptr;
    if (list == nullptr)
        return false;
    // Four bytes are needed to read L and the type. An L of 0 or a block that runs past the list
    // ends the search, so pos moves forward on each pass and no read leaves the list.
    for (ULONG pos = 0; pos + 4 <= bytes;) {
        USHORT l = LeRead16(list + pos);
        if (l == 0 || pos + LtvBlockBytes(l) > bytes)
            break;
        if (LeRead16(list + pos + 2) == type) {
            USHORT words[0x100];
            ULONG count = l - 1u;
            if (count > sizeof(words) / 2)
                count = sizeof(words) / 2;
            for (ULONG i = 0; i < count; ++i)
                words[i] = LeRead16(list + pos + 4 + 2 * i);
            *result = Answer(ltv, capacityL, type, words, count);
            // True means the record was found, even when the caller's room was too small; that
            // case is told by KTL_ERR_LEN in result, so callers have to look at both.
            return true;
        }
        pos += static_cast<ULONG>(LtvBlockBytes(l));
    }
    return false;
}

// The next mailbox entry, or {1, 0x0820} when the ring is empty. Under the mailbox lock.
int ReadMailbox(KtlContext* ktl, Ltv* ltv, USHORT capacityL) {
    IFB& ifb = ktl->Ifb;
    USHORT* ring = ktl->Ring;
    if (ring == nullptr || ifb.RingWords < 2)
        return Answer(ltv, capacityL, CFG_MAILBOX, nullptr, 0);
    // 0xFFFF is the mark KtlMailboxPut leaves where it skipped the rest of the ring; the next
    // entry is then at the start.
    if (ring[ifb.RingRead] == 0xFFFF)
        ifb.RingRead = 0;
    USHORT l = ring[ifb.RingRead];
    int result = KTL_SUCCESS;
    // An L of 0 is the end mark. An entry that would run past the ring is answered as an empty
    // mailbox too, and the read position stays where it is.
    if (l == 0 || ifb.RingRead + l + 1u > ifb.RingWords) {
        result = Answer(ltv, capacityL, CFG_MAILBOX, nullptr, 0);
    } else {
        result = Answer(ltv, capacityL, ring[ifb.RingRead + 1], ring + ifb.RingRead + 2, l - 1u);
        // The entry is consumed even when it was cut to a small capacity, so the words that did
        // not fit cannot be read again.
        ifb.RingRead = static_cast<USHORT>(ifb.RingRead + l + 1);
        if (ring[ifb.RingRead] == 0xFFFF)
            ifb.RingRead = 0;
    }
    // Holds the L of the entry waiting next, or 0 when there is none, so that it can be seen in
    // the IFB without taking the entry out.
    ifb.RingNextL = ring[ifb.RingRead];
    return result;
}

void ClearCachedRecords(IFB& ifb) {
    memset(&ifb.HsiSupRange, 0, sizeof(ifb.HsiSupRange));
    memset(&ifb.PriIdentity, 0, sizeof(ifb.PriIdentity));
    memset(&ifb.PriSupRange, 0, sizeof(ifb.PriSupRange));
    memset(&ifb.StaIdentity, 0, sizeof(ifb.StaIdentity));
    memset(&ifb.StaSupRange, 0, sizeof(ifb.StaSupRange));
}

// Reads a record of at most `fieldL` into its place in the IFB; a failed read leaves the place
// empty (L = 0), never the record of an earlier start. Answers the read's L.
USHORT ReadCached(KtlContext* ktl, USHORT type, void* field, USHORT fieldL) {
    // The buffer has room for an L of 8, which is the upper limit for fieldL.
    LtvBuffer<8> buffer{};
    buffer.Record.L = fieldL;
    buffer.Record.T = type;
    int r = KtlGetInfo(ktl, &buffer.Record);
    memset(field, 0, LtvBlockBytes(fieldL));
    // KTL_ERR_LEN counts as a usable answer: a record longer than its place is kept, cut to
    // fieldL.
    if (r != KTL_SUCCESS && r != KTL_ERR_LEN)
        return 0;
    USHORT l = buffer.Record.L < fieldL ? buffer.Record.L : fieldL;
    memcpy(field, buffer.Words, LtvBlockBytes(l));
    return l;
}

// The USB side's summary word: top << 8 | bottom of the supplier's first triple, when it is
// compatible with the driver's actor range.
bool UsbSideCompatible(KtlContext* ktl, USHORT supplierType, USHORT actorType, USHORT* summary) {
    // A supplier range with bottom 1 and top 2 gives the summary 0x0201. The actor range is one of
    // the driver's own records, so the whole check runs without asking the card. When it fails the
    // summary stays 0.
    LtvBuffer<63> supplier{};
    LtvBuffer<63> actor{};
    actor.Record.L = 63;
    actor.Record.T = actorType;
    int r = KTL_SUCCESS;
    *summary = 0;
    // A record the controller does not carry matches no range.
    if (!ControllerRecord(ktl, supplierType, &supplier.Record, 63, &r) || r != KTL_SUCCESS)
        return false;
    if (KtlGetInfo(ktl, &actor.Record) != KTL_SUCCESS ||
        !KtlRangeCompatible(&supplier.Record, &actor.Record))
        return false;
    *summary = static_cast<USHORT>((supplier.Record.Value[4] & 0xFF) << 8 |
                                   (supplier.Record.Value[3] & 0xFF));
    return true;
}

} // namespace

// ---- Context ---------------------------------------------------------------------------------

void KtlInitialize(KtlContext* ktl, const KtlTransport* transport) {
    // This wipes the transport and the lock as well, so it belongs before any other call and not
    // on a context in use. Without a transport the function pointers stay null, which Send reports
    // as KTL_ERR_NO_NIC.
    memset(ktl, 0, sizeof(*ktl));
    KeInitializeSpinLock(&ktl->MailboxLock);
    if (transport != nullptr)
        ktl->Transport = *transport;
}

void KtlBindUsb(KtlContext* ktl, UsbDeviceContext* usb) {
    // The layer keeps just the pointer and does not free the USB context, which must outlive the
    // use of this binding.
    ktl->Transport.Context = usb;
    ktl->Transport.RecordRequest = [](void* c, USHORT type, const USHORT* value, ULONG count,
                                      Ltv* answer) {
        return UsbRecordRequest(static_cast<UsbDeviceContext*>(c), type, value, count, answer);
    };
    ktl->Transport.ControllerRecords = [](void* c, ULONG* bytes) {
        return UsbControllerRecords(static_cast<UsbDeviceContext*>(c), bytes);
    };
}

// ---- Reads -----------------------------------------------------------------------------------

// IRQL <= DISPATCH_LEVEL. The records the layer keeps are answered at any of them; a read of
// the card waits for its answer and so is served only at PASSIVE_LEVEL (busy above it).
int KtlGetInfo(KtlContext* ktl, Ltv* ltv) {
    ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL);
    if (ltv == nullptr)
        return KTL_ERR_LEN;
    // On entry L is the caller's capacity in words, the type included; on return it is the length
    // of the answer. A record used for several reads needs its L set again before each one.
    USHORT capacityL = ltv->L < KTL_MAX_L ? ltv->L : KTL_MAX_L;
    if (capacityL < 2)
        return KTL_ERR_LEN;
    USHORT type = ltv->T;

    // The driver's own records are looked up first, so a read of one of them sends nothing to the
    // card.
    if (const OwnRecord* own = FindOwnRecord(type))
        return Answer(ltv, capacityL, type, own->Words, own->Count);

    switch (type) {
    case CFG_MAILBOX: {
        KIRQL irql;
        KeAcquireSpinLock(&ktl->MailboxLock, &irql);
        int r = ReadMailbox(ktl, ltv, capacityL);
        KeReleaseSpinLock(&ktl->MailboxLock, irql);
        return r;
    }
    case CFG_IFB: {
        IFB copy;
        SanitizedIfb(ktl->Ifb, &copy);
        return AnswerBytes(ltv, capacityL, type, &copy, KTL_IFB_BYTES / 2);
    }
    // The result of the inquiry is ignored, so the sums are answered even when the card cannot be
    // reached.
    case CFG_TALLIES: {
        // The fresh counts arrive later as an information frame; this answers what is summed.
        KtlAction(ktl, 5);
        IFB copy;
        SanitizedIfb(ktl->Ifb, &copy);
        return AnswerBytes(ltv, capacityL, type, &copy.Tallies, KTL_TALLIES_DUMP_WORDS);
    }
    case CFG_UBI_IDENTITY:
    case CFG_UBI_SUP_RANGE:
    case CFG_UDI_IDENTITY:
    case CFG_UDI_SUP_RANGE:
    case CFG_UBI_ACT_RANGE_UDI: {
        // KTL_SUCCESS here does not show that the record exists; UsbSideCompatible calls
        // ControllerRecord itself, where the two cases can be told apart.
        int r = KTL_SUCCESS;
        // Not in the controller's list: the caller's record stays as it was.
        ControllerRecord(ktl, type, ltv, capacityL, &r);
        return r;
    }
    case CFG_PDA: {
        // The second argument is the number of value words the caller has room for: a capacity of
        // 100 asks for 99.
        const USHORT args[3] = {0, static_cast<USHORT>(capacityL - 1), 0};
        ltv->L = capacityL;
        return Send(ktl, type, args, 3, ltv);
    }
    default:
        // Passes the limited capacity on to the transport, so a caller's L of 2000 goes down as
        // 1514.
        ltv->L = capacityL;
        return Send(ktl, type, nullptr, 0, ltv);
    }
}

// ---- Writes ----------------------------------------------------------------------------------

int KtlRegisterMailbox(KtlContext* ktl, USHORT* ring, USHORT words) {
    // Four words are the smallest ring that can take an entry: one with L 1 needs two words and an
    // end mark, and KtlMailboxPut wants the free space to be larger than that.
    if (ring != nullptr && words < 4)
        return KTL_ERR_LEN;
    KIRQL irql;
    KeAcquireSpinLock(&ktl->MailboxLock, &irql);
    IFB& ifb = ktl->Ifb;
    // The ring remains the caller's memory and must stay valid until it is replaced, removed or
    // dropped by KtlConnect. Registering again discards unread entries and the overflow count.
    ktl->Ring = ring;
    ifb.RingHandle = ring != nullptr ? KTL_RING_HANDLE : 0;
    ifb.RingWords = ring != nullptr ? words : 0;
    ifb.RingWrite = 0;
    ifb.RingRead = 0;
    ifb.RingNextL = 0;
    ifb.MailboxOverflows = 0;
    if (ring != nullptr)
        ring[0] = 0;
    KeReleaseSpinLock(&ktl->MailboxLock, irql);
    return KTL_SUCCESS;
}

int KtlRegisterInfoFrames(KtlContext* ktl, const KtlInfoFrameDescriptor* list, ULONG count) {
    KIRQL irql;
    KeAcquireSpinLock(&ktl->MailboxLock, &irql);
    // A missing list or a count of 0 removes the registration. The list is not copied, so it and
    // its buffers must stay valid while registered.
    ktl->FrameList = count != 0 ? list : nullptr;
    ktl->FrameListCount = list != nullptr ? count : 0;
    ktl->Ifb.FrameListHandle = ktl->FrameList != nullptr ? KTL_FRAME_LIST_HANDLE : 0;
    KeReleaseSpinLock(&ktl->MailboxLock, irql);
    return KTL_SUCCESS;
}

// IRQL <= DISPATCH_LEVEL. At PASSIVE_LEVEL a write to the card waits for the card's answer;
// above it the record is queued and the answer left to the transport.
int KtlPutInfo(KtlContext* ktl, const Ltv* ltv) {
    ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL);
    // L counts the type, so 1 is a record without value words and 0 is not a record.
    if (ltv == nullptr || ltv->L < 1)
        return KTL_ERR_LEN;
    const USHORT type = ltv->T;
    const ULONG count = ltv->L - 1u;
    const USHORT* v = ltv->Value;
    IFB& ifb = ktl->Ifb;

    if (type >= CFG_DOWNLOAD_FIRST && type <= CFG_DOWNLOAD_LAST) {
        // A good end record returns the result of KtlStart, so the caller may see
        // KTL_ERR_INCOMP_PRI although the card accepted the whole download.
        int r = Send(ktl, type, v, count, nullptr);
        // The card runs the new code: start again so that its identities are read afresh.
        if (r == KTL_SUCCESS && type == CFG_DOWNLOAD_END)
            r = KtlStart(ktl);
        return r;
    }

    switch (type) {
    case CFG_MAILBOX_RING: {
        // The record cannot carry a buffer of ours: only the handle of the registered ring
        // (which starts it afresh) and 0 (no ring) are taken.
        if (count < 2)
            return KTL_ERR_LEN;
        ULONG address = v[0] | ULONG(v[1]) << 16;
        if (address == 0)
            return KtlRegisterMailbox(ktl, nullptr, 0);
        if (address != KTL_RING_HANDLE || ktl->Ring == nullptr)
            return KTL_ERR_REFUSED;
        return KtlRegisterMailbox(ktl, ktl->Ring, ifb.RingWords);
    }
    case CFG_INFO_FRAME_LIST: {
        if (count < 2)
            return KTL_ERR_LEN;
        ULONG address = v[0] | ULONG(v[1]) << 16;
        if (address == 0)
            return KtlRegisterInfoFrames(ktl, nullptr, 0);
        // Naming the handle of the registered list changes nothing, as the list is already in
        // place; without one the handle is 0 and a nonzero address is refused.
        return address == ifb.FrameListHandle && address != 0 ? KTL_SUCCESS : KTL_ERR_REFUSED;
    }
    case CFG_CMD_KTL:
        // This record stays in the driver. Other commands in word 0 are accepted without effect,
        // and a size that is 0 or absent leaves the earlier one standing.
        if (count >= 2 && v[0] == 1) {
            ifb.ReceiveMode = v[1];
            ULONG size = count >= 4 ? (v[2] | ULONG(v[3]) << 16) : 0;
            if (size != 0)
                ifb.ReceiveSize = size;
        }
        return KTL_SUCCESS;
    case CFG_CNF_TKIP_KEY: {
        // Key id in word 0 (bit 15: the transmit key), the Michael keys in words 13-20.
        if (count < 21)
            return KTL_ERR_LEN;
        // The mask keeps the slot within 0 to 3, whatever else word 0 carries.
        USHORT slot = v[0] & 3;
        // Each word holds two key bytes, the low one first: byte 0 is the low half of word 13 and
        // byte 15 the high half of word 20.
        for (ULONG i = 0; i < 16; ++i)
            ifb.MichaelKeys[slot][i] = static_cast<UCHAR>(v[13 + i / 2] >> (8 * (i & 1)));
        // The added 1 keeps the selector nonzero for slot 0, so that 0 can mean no transmit key.
        // Slot 2 gives 17, and a shift right by 3 gives 2 back, as the removal below relies on.
        if (v[0] & 0x8000)
            ifb.TxKeySelector = static_cast<USHORT>(8 * slot + 1);
        return Send(ktl, type, v, count, nullptr);
    }
    case CFG_CNF_REMOVE_TKIP_KEY: {
        int r = Send(ktl, type, v, count, nullptr);
        // The driver's copy of the key is erased even when the card did not take the command, and
        // the caller still gets the card's result.
        if (count >= 1) {
            USHORT slot = v[0] & 3;
            if (ifb.TxKeySelector != 0 && (ifb.TxKeySelector >> 3) == slot)
                ifb.TxKeySelector = 0;
            memset(ifb.MichaelKeys[slot], 0, sizeof(ifb.MichaelKeys[slot]));
        }
        return r;
    }
    default:
        return Send(ktl, type, v, count, nullptr);
    }
}

int KtlChannelPutInfo(KtlContext* ktl, const Ltv* ltv) {
    if (ltv == nullptr || ltv->L < 1)
        return KTL_ERR_LEN;
    USHORT type = ltv->T;
    // Callers on this path can neither restart or drop the mailbox ring, nor remove the frame
    // list, nor write firmware to the card; other records go on to KtlPutInfo.
    if (type == CFG_MAILBOX_RING || type == CFG_INFO_FRAME_LIST ||
        (type >= CFG_DOWNLOAD_FIRST && type <= CFG_DOWNLOAD_LAST))
        return KTL_ERR_REFUSED;
    return KtlPutInfo(ktl, ltv);
}

int KtlChannelCommand(KtlContext* ktl, Ltv* ltv) {
    if (ltv == nullptr || ltv->L < 1)
        return KTL_ERR_LEN;
    if (ltv->T != CFG_CMD_NIC && ltv->T != CFG_CMD_DONGLE)
        return KtlChannelPutInfo(ktl, ltv);
    constexpr USHORT ANSWER_WORDS = 32;
    LtvBuffer<ANSWER_WORDS> answer{};
    answer.Record.L = ltv->L < ANSWER_WORDS ? ltv->L : ANSWER_WORDS;
    answer.Record.T = ltv->T;
    int r = Send(ktl, ltv->T, ltv->Value, ltv->L - 1u, &answer.Record);
    // Unless the answer has the type that was sent and at least one value word, the caller's
    // record stays as it was.
    if (r != KTL_SUCCESS || answer.Record.T != ltv->T || answer.Record.L < 2)
        return r;
    // The caller's L bounds the copy and is not changed. With an L of 16 and an answer of L 5, the
    // first 4 value words are replaced and the other 11 still hold what was sent.
    const ULONG words = (answer.Record.L < ltv->L ? answer.Record.L : ltv->L) - 1u;
    memmove(ltv->Value, answer.Record.Value, words * sizeof(USHORT));
    return r;
}

// ---- Mailbox and tallies ---------------------------------------------------------------------

void KtlMailboxPut(KtlContext* ktl, USHORT type, const USHORT* value, USHORT l) {
    KIRQL irql;
    KeAcquireSpinLock(&ktl->MailboxLock, &irql);
    IFB& ifb = ktl->Ifb;

    // The search does not stop at a match, so several descriptors of one type each get a copy, and
    // the record goes into the mailbox as well. Each new record overwrites the one before it in
    // the buffer.
    for (ULONG i = 0; ktl->FrameList != nullptr && i < ktl->FrameListCount; ++i) {
        const KtlInfoFrameDescriptor& d = ktl->FrameList[i];
        if (d.Type == 0)
            break;
        if (d.Type != type || d.Buffer == nullptr || d.Words < 2 || l == 0)
            continue;
        // The buffer holds L, the type and the values, so 10 words allow an L of at most 9; a
        // record with L 12 is cut to that.
        USHORT n = l <= d.Words - 1 ? l : static_cast<USHORT>(d.Words - 1);
        d.Buffer[0] = n;
        d.Buffer[1] = type;
        if (n > 1)
            memcpy(d.Buffer + 2, value, (n - 1u) * sizeof(USHORT));
    }

    USHORT* ring = ktl->Ring;
    ULONG size = ifb.RingWords;
    ULONG write = ifb.RingWrite;
    ULONG read = ifb.RingRead;
    ULONG free = 0;
    if (ring != nullptr) {
        if (read > write) {
            free = read - write;
        } else {
            free = size - write;
            // When the entry does not fit behind the write position but does fit before the read
            // position, the rest is skipped. In a ring of 100 with write 95, read 40 and l 6, the
            // mark goes to 95, the entry to 0 and its end mark to 7.
            if (l + 2u >= free && l + 2u < read) {
                ring[write] = 0xFFFF;
                write = 0;
                free = read;
            }
        }
    }
    // An entry takes l + 1 words and its end mark one more, and at least one further word stays
    // free so that writing never reaches unread data. With 10 words free an l of 7 is stored and
    // an l of 8 is dropped.
    if (ring == nullptr || l == 0 || l + 2u >= free) {
        // Records that arrive while no ring is registered are counted here too, as are those with
        // an L of 0.
        ifb.MailboxOverflows++;
    } else {
        ring[write] = l;
        ring[write + 1] = type;
        if (l > 1)
            memcpy(ring + write + 2, value, (l - 1u) * sizeof(USHORT));
        write += l + 1u;
        // The end mark is what stops ReadMailbox; the next entry's L later overwrites it.
        ring[write] = 0;
        if (ifb.RingNextL == 0)
            ifb.RingNextL = l;
    }
    ifb.RingWrite = static_cast<USHORT>(write);
    KeReleaseSpinLock(&ktl->MailboxLock, irql);
}

void KtlAddTallies(KtlContext* ktl, const USHORT* counts, ULONG count) {
    KIRQL irql;
    KeAcquireSpinLock(&ktl->MailboxLock, &irql);
    // Counts beyond the known tallies are ignored. The sums run on through a KtlStart, and
    // KtlConnect is what sets them back to 0.
    for (ULONG i = 0; i < count && i < KTL_TALLY_COUNT; ++i)
        ktl->Ifb.Tallies[i] += counts[i];
    KeReleaseSpinLock(&ktl->MailboxLock, irql);
}

// ---- Card control ----------------------------------------------------------------------------

// IRQL <= DISPATCH_LEVEL, as KtlPutInfo.
int KtlCommand(KtlContext* ktl, USHORT command, USHORT parameter0) {
    ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL);
    USHORT value[KTL_CMD_NIC_L - 1] = {};
    value[0] = command;
    value[1] = parameter0;
    // Command 3 carries its parameter a second time with all bits inverted: 0x0001 is followed by
    // 0xFFFE.
    if (command == 3)
        value[2] = static_cast<USHORT>(~parameter0);
    else if (command == KTL_CMD_INQUIRE)
        value[2] = 0x3FFF;
    return Send(ktl, CFG_CMD_NIC, value, KTL_CMD_NIC_L - 1, nullptr);
}

int KtlEnable(KtlContext* ktl, ULONG mode) {
    // The disable is sent for any mode, and bit 0 decides whether an enable follows; mode 2
    // therefore just disables. A failed disable leaves out the enable.
    int r = KtlCommand(ktl, KTL_CMD_DISABLE, 0);
    if ((mode & 1) != 0 && r == KTL_SUCCESS)
        r = KtlCommand(ktl, KTL_CMD_ENABLE, 0);
    return r;
}

int KtlAction(KtlContext* ktl, ULONG action) {
    if (action < 5 || action > 7)
        return KTL_SUCCESS;
    // Actions 5, 6 and 7 become the inquiry codes 0xF100, 0xF101 and 0xF102; other actions return
    // success without sending anything.
    return KtlCommand(ktl, KTL_CMD_INQUIRE, static_cast<USHORT>(0xF0FB + action));
}

int KtlStart(KtlContext* ktl) {
    // The result of this first command is ignored; the second one decides whether the start goes
    // on.
    KtlCommand(ktl, KTL_CMD_INITIALIZE, 0x100);
    int r = KtlCommand(ktl, KTL_CMD_INITIALIZE, 0);
    if (r != KTL_SUCCESS)
        return r;
    IFB& ifb = ktl->Ifb;
    ifb.CardStatus = KTL_CARD_STATUS_RUNNING;
    // Clearing comes before the reads because some of them are skipped for an incompatible
    // controller, and those places must not keep the records of an earlier start.
    ClearCachedRecords(ifb);

    // Both sides are checked into separate variables, so a mismatch on the first still leaves the
    // second one's summary filled in.
    bool bridge =
        UsbSideCompatible(ktl, CFG_UBI_SUP_RANGE, CFG_DRV_ACT_RANGE_UBI, &ifb.BridgeSummary);
    bool bootLoader =
        UsbSideCompatible(ktl, CFG_UDI_SUP_RANGE, CFG_DRV_ACT_RANGE_UDI, &ifb.BootLoaderSummary);
    if (bridge && bootLoader) {
        ReadCached(ktl, CFG_HSI_SUP_RANGE, &ifb.HsiSupRange, 6);
    } else {
        ifb.CardStatus = KTL_CARD_STATUS_INCOMPATIBLE;
        r = KTL_ERR_INCOMP_PRI;
    }
    if (r == KTL_SUCCESS) {
        ReadCached(ktl, CFG_PRI_IDENTITY, &ifb.PriIdentity, 5);
        ReadCached(ktl, CFG_PRI_SUP_RANGE, &ifb.PriSupRange, 6);
    }
    // This read is made even after a mismatch. When the card has no such identity, a fixed range
    // of variant 1 from 1 to 1 takes the place of the one that cannot be read.
    if (ReadCached(ktl, CFG_STA_IDENTITY, &ifb.StaIdentity, 5) < 2)
        ifb.StaSupRange = {6, CFG_STA_SUP_RANGE, 0, 8, 1, 1, 1};
    else
        ReadCached(ktl, CFG_STA_SUP_RANGE, &ifb.StaSupRange, 6);
    return r;
}

int KtlConnect(KtlContext* ktl, ULONG ioBase) {
    // A base of 0 means disconnect: the card is disabled, the IFB is emptied and nothing is
    // started.
    if (ioBase == 0)
        KtlEnable(ktl, 2);
    KIRQL irql;
    // The lock keeps KtlMailboxPut from writing into the ring while it is being dropped; after
    // this the owner may register one again.
    KeAcquireSpinLock(&ktl->MailboxLock, &irql);
    memset(&ktl->Ifb, 0, sizeof(ktl->Ifb));
    ktl->Ring = nullptr;
    ktl->FrameList = nullptr;
    ktl->FrameListCount = 0;
    KeReleaseSpinLock(&ktl->MailboxLock, irql);
    IFB& ifb = ktl->Ifb;
    ifb.IoBase = ioBase;
    ifb.Word64 = 64;
    ifb.Word10 = 10;
    ifb.Word40000 = 0x40000;
    ifb.Magic = KTL_IFB_MAGIC;
    if (ioBase == 0)
        return KTL_SUCCESS;
    int r = KtlStart(ktl);
    ifb.IoBase = ioBase;
    return r;
}

// ---- Ranges ----------------------------------------------------------------------------------

int KtlRangeCompare(const Ltv* supplier, const Ltv* actor) {
    // {role, id, then (variant, bottom, top) triples}
    if (supplier == nullptr || actor == nullptr || supplier->L < 6 || actor->L < 6)
        return -2;
    const USHORT* s = supplier->Value;
    const USHORT* a = actor->Value;
    // Versions are compared on one byte: the high byte where the low one is 0 in the
    // supplier's bottom, and in an actor record whose role is not "actor".
    const bool sHigh = (s[3] & 0xFF) == 0;
    const bool aHigh = a[0] != 1;
    auto sb = [&](USHORT v) { return sHigh ? v >> 8 : v & 0xFF; };
    auto ab = [&](USHORT v) { return aHigh ? v >> 8 : v & 0xFF; };
    // L includes the type, and role and id take two more words, hence the 3: an L of 12 gives
    // three triples.
    ULONG triples = (actor->L - 3u) / 3;
    for (ULONG i = 0; i < triples; ++i) {
        const USHORT* t = a + 2 + 3 * i;
        // The variants must be equal and the two ranges must overlap. An actor triple of (1, 1, 2)
        // against a supplier of (1, 5, 5) is passed over because its top 2 is below 5. The
        // supplier's first triple is the one compared.
        if (ab(t[0]) != sb(s[2]) || ab(t[1]) > sb(s[4]) || ab(t[2]) < sb(s[3]))
            continue;
        int top = (t[1] & 0xFF) == 0 ? t[2] >> 8 : t[2] & 0xFF;
        int sTop = sb(s[4]);
        // 0, 1 and -1 all mean that the ranges overlap, with the supplier's top equal to, above or
        // below the actor's; -2 means that no triple matched. The first matching triple decides,
        // so their order in the actor record matters.
        return sTop == top ? 0 : (sTop > top ? 1 : -1);
    }
    return -2;
}
