// The hardware control layer: the driver's one way to the radio card's records and commands.
//
// Record access is by LTV reads and writes (KtlGetInfo, KtlPutInfo). Some records are answered
// from the driver's own data (the interface block, the mailbox ring, the driver's identity and
// ranges, the USB controller's identity records, the tallies); every other record goes to the
// card through the USB message transport. The layer also builds the card's transmit format from
// an Ethernet frame and checks received frames, keeping the TKIP Michael keys for both.
//
// The interface block (IFB) is the 436-byte block the tools can dump (record 0x0824). Its
// layout is fixed below and is the same on every build: it holds no pointer. What the driver
// needs beyond it (the transport, the ring and frame-list buffers, the lock) lives in the
// KtlContext around it; the IFB's address fields hold small nonzero handles instead.
//
// Levels: KtlGetInfo, KtlPutInfo and everything that sends a record run at PASSIVE_LEVEL (they
// wait for the card's answer). KtlMailboxPut runs at DISPATCH_LEVEL from the transport's
// receive path; the ring is shared with the mailbox reader under the context's spin lock.
#pragma once
#include <wdm.h>

#include <stddef.h>

#include "qx_ltv.h"

struct UsbDeviceContext;

// ---- The interface block ---------------------------------------------------------------------

inline constexpr ULONG KTL_TALLY_COUNT = 23;
inline constexpr ULONG KTL_MICHAEL_SLOTS = 4;
inline constexpr ULONG KTL_IFB_BYTES = 436;
inline constexpr USHORT KTL_IFB_MAGIC = 0x7D37;
inline constexpr ULONG KTL_IO_BASE_USB = 0x400;

// Card-status word.
inline constexpr USHORT KTL_CARD_STATUS_RUNNING = 0;
inline constexpr USHORT KTL_CARD_STATUS_INCOMPATIBLE = 9;
inline constexpr USHORT KTL_CARD_STATUS_DISABLED = 0x8000;
inline constexpr USHORT KTL_CARD_STATUS_DISABLED_AP = 0x8200;

// Handles stored in the IFB's 32-bit address fields while a buffer is registered.
inline constexpr ULONG KTL_RING_HANDLE = 0x08300001;
inline constexpr ULONG KTL_FRAME_LIST_HANDLE = 0x08390001;

// The block routine the transmit and receive paths feed bytes through.
inline constexpr ULONG KTL_BLOCK_NONE = 0;
inline constexpr ULONG KTL_BLOCK_MICHAEL = 1;

// Cached records: an LTV of fixed room.
struct KtlIdentityRecord { // L = 5
    USHORT L, T;
    USHORT Comp, Variant, Major, Minor;
};
struct KtlRangeRecord1 { // L = 6: role, id, one (variant, bottom, top)
    USHORT L, T;
    USHORT Role, Id, Variant, Bottom, Top;
};

// Byte offsets (documented and checked): what the tools read sits where they look for it.
//   0 I/O base | 4 64 | 6 10 | 8 tallies[23] | 100 mailbox overflows | 104 card status
//   108 ring handle | 112 ring words | 114 write | 116 read | 118 next-entry L
//   120 frame-list handle | 124 receive mode | 128 receive size | 132 0x40000 | 136 magic
//   138 0xFD09 | 152 0xFD02 | 164 0xFD03 | 178 0xFD20 | 190 0xFD21 | 204 bridge summary
//   206 boot-loader summary | 208 transmit key selector | 210 Michael keys[4][16]
//   276 Michael L | 280 Michael R | 284 block routine | 288 output offset | 292 pending bytes
//   296 staging[4] | 300 .. 435 reserved (zero)
// The tallies dump (record 0xF100) is the 65 words from offset 8 up to the magic.
#pragma pack(push, 2)
struct IFB {
    ULONG IoBase;
    USHORT Word64;
    USHORT Word10;
    ULONG Tallies[KTL_TALLY_COUNT];
    ULONG MailboxOverflows;
    USHORT CardStatus;
    USHORT Reserved0;
    ULONG RingHandle;
    USHORT RingWords;
    USHORT RingWrite;
    USHORT RingRead;
    USHORT RingNextL;
    ULONG FrameListHandle;
    USHORT ReceiveMode;
    USHORT Reserved1;
    ULONG ReceiveSize;
    ULONG Word40000;
    USHORT Magic;
    KtlRangeRecord1 HsiSupRange;
    KtlIdentityRecord PriIdentity;
    KtlRangeRecord1 PriSupRange;
    KtlIdentityRecord StaIdentity;
    KtlRangeRecord1 StaSupRange;
    USHORT BridgeSummary;
    USHORT BootLoaderSummary;
    USHORT TxKeySelector;                     // 8 x key id + 1 with a transmit key, else 0
    UCHAR MichaelKeys[KTL_MICHAEL_SLOTS][16]; // 0-7 transmit, 8-15 receive
    USHORT Reserved2;
    ULONG MichaelL;
    ULONG MichaelR;
    ULONG BlockRoutine;
    ULONG OutputOffset;
    ULONG PendingBytes;
    UCHAR Staging[4];
    UCHAR Reserved3[KTL_IFB_BYTES - 300];
};
#pragma pack(pop)
static_assert(sizeof(IFB) == KTL_IFB_BYTES);
static_assert(offsetof(IFB, Tallies) == 8 && offsetof(IFB, MailboxOverflows) == 100);
static_assert(offsetof(IFB, CardStatus) == 104 && offsetof(IFB, RingHandle) == 108);
static_assert(offsetof(IFB, RingNextL) == 118 && offsetof(IFB, FrameListHandle) == 120);
static_assert(offsetof(IFB, Word40000) == 132 && offsetof(IFB, Magic) == 136);
static_assert(offsetof(IFB, HsiSupRange) == 138 && offsetof(IFB, StaSupRange) == 190);
static_assert(offsetof(IFB, BridgeSummary) == 204 && offsetof(IFB, TxKeySelector) == 208);
static_assert(offsetof(IFB, MichaelKeys) == 210 && offsetof(IFB, MichaelL) == 276);
static_assert(offsetof(IFB, Staging) == 296 && offsetof(IFB, Reserved3) == 300);
inline constexpr ULONG KTL_TALLIES_DUMP_WORDS = 65;
static_assert(8 + 2 * KTL_TALLIES_DUMP_WORDS == offsetof(IFB, Magic) + 2);

// ---- The context around it -------------------------------------------------------------------

// How the layer reaches the card: UsbRecordRequest and the controller's identity list. Tests
// give their own.
struct KtlTransport {
    void* Context;
    int (*RecordRequest)(void* context, USHORT type, const USHORT* value, ULONG count, Ltv* answer);
    // The LTV list of the controller's vendor descriptor 0x42 (NULL when none).
    const UCHAR* (*ControllerRecords)(void* context, ULONG* bytes);
};

// An information-frame descriptor: a copy of every information frame of `Type` goes into
// `Buffer` (`Words` 16-bit words, the record's L word included) as an LTV record.
struct KtlInfoFrameDescriptor {
    USHORT Words;
    USHORT Type; // 0 ends a list
    USHORT* Buffer;
};

struct KtlContext {
    IFB Ifb;
    KtlTransport Transport;
    KSPIN_LOCK MailboxLock; // the ring and the frame list, shared with the receive path
    USHORT* Ring;
    const KtlInfoFrameDescriptor* FrameList;
    ULONG FrameListCount;
};

// Prepares a context (zeroed IFB, lock) bound to `transport`.
void KtlInitialize(KtlContext* ktl, const KtlTransport* transport);
// Binds a context to the driver's USB transport.
void KtlBindUsb(KtlContext* ktl, UsbDeviceContext* usb);

// ---- Records ---------------------------------------------------------------------------------

// The caller sets L to its capacity in words (type included) and the type. Returns a KTL_ code;
// KTL_ERR_LEN when the answer was cut to the caller's L.
int KtlGetInfo(KtlContext* ktl, Ltv* ltv);
// Writes a record (or lets the layer keep it). Returns a KTL_ code.
int KtlPutInfo(KtlContext* ktl, const Ltv* ltv);

// The request channel's door: KtlPutInfo, except that the channel may not register buffers or
// load code into the card (records 0x0830, 0x0839 and 0x0850-0x0857 answer KTL_ERR_REFUSED),
// so a program cannot make the driver write where it says or replace the card's firmware.
inline constexpr int KTL_ERR_REFUSED = 255;
int KtlChannelPutInfo(KtlContext* ktl, const Ltv* ltv);
// A command record (0x0860 for the card, 0x0861 for the controller) from the request channel:
// sent like a put, and the answer's value words (status and response words) are copied back
// into the caller's record, bounded by both records' lengths, so that a register read or a
// test's answer reaches the program. The record keeps its L and type.
int KtlChannelCommand(KtlContext* ktl, Ltv* ltv);

// The driver's own buffers: the mailbox ring (`words` 16-bit words) and the information-frame
// list (`count` descriptors). Both live until the next connect clears the IFB.
int KtlRegisterMailbox(KtlContext* ktl, USHORT* ring, USHORT words);
int KtlRegisterInfoFrames(KtlContext* ktl, const KtlInfoFrameDescriptor* list, ULONG count);

// The receive path's entry for every information frame but the tallies, and for test frames
// (type 0x0822): `value` holds l - 1 words. Any IRQL up to DISPATCH_LEVEL.
void KtlMailboxPut(KtlContext* ktl, USHORT type, const USHORT* value, USHORT l);
// The card's tallies: each count is added to the IFB tally of the same index.
void KtlAddTallies(KtlContext* ktl, const USHORT* counts, ULONG count);

// ---- Card control ----------------------------------------------------------------------------

// I/O base 0 disconnects (disabling the port first); any other value clears the IFB and starts.
int KtlConnect(KtlContext* ktl, ULONG ioBase);
// Initialize commands, the USB side's compatibility and the card's identities into the IFB.
int KtlStart(KtlContext* ktl);
// Mode bit 0 clear: disable the port; set: disable, then enable when that worked.
int KtlEnable(KtlContext* ktl, ULONG mode);
// Actions 5, 6 and 7 ask the card for tallies, scan results, scan results with elements.
int KtlAction(KtlContext* ktl, ULONG action);
int KtlCommand(KtlContext* ktl, USHORT command, USHORT parameter0);

inline constexpr USHORT KTL_CMD_INITIALIZE = 0;
inline constexpr USHORT KTL_CMD_ENABLE = 1;
inline constexpr USHORT KTL_CMD_DISABLE = 2;
inline constexpr USHORT KTL_CMD_INQUIRE = 17;
inline constexpr USHORT KTL_CMD_NIC_L = 12;

// ---- Compatibility ranges --------------------------------------------------------------------

// Compares supplier range `supplier` against actor range `actor` (both LTV range records):
// 0 when a triple matches and the supplier's top equals it, 1 above, -1 below; -2 when none
// matches (incompatible) or either record holds no triple.
int KtlRangeCompare(const Ltv* supplier, const Ltv* actor);
inline bool KtlRangeCompatible(const Ltv* supplier, const Ltv* actor) {
    return KtlRangeCompare(supplier, actor) != -2;
}

// ---- Frames ----------------------------------------------------------------------------------

inline constexpr UCHAR KTL_ENCAP_802_3 = 255;
inline constexpr UCHAR KTL_ENCAP_TUNNEL = 248;
inline constexpr UCHAR KTL_ENCAP_RFC1042 = 0;
UCHAR KtlEncapsulationClass(USHORT etherType);

struct KtlFragment {
    const UCHAR* Data;
    ULONG Length;
};
// Bytes the transmit format adds to the frame's own, at most: the control word 2, the length 2,
// SNAP 6, Michael 8, filler 3 and the trailer 8.
inline constexpr ULONG KTL_TX_OVERHEAD = 29;
// Writes the card's transmit format of the Ethernet frame made of the fragments. Returns its
// length in bytes, or 0 when the frame is shorter than its header or `capacity` is too small.
ULONG KtlBuildTransmitFrame(KtlContext* ktl, const KtlFragment* fragments, ULONG count, UCHAR* out,
                            ULONG capacity);

// The card's receive frame (the value of a 0x0701 record) as byte offsets.
inline constexpr ULONG KTL_RX_STATUS = 0;
inline constexpr ULONG KTL_RX_DATA_LENGTH = 44;
inline constexpr ULONG KTL_RX_ADDRESSES = 46;
inline constexpr ULONG KTL_RX_LENGTH_FIELD = 58;
inline constexpr ULONG KTL_RX_DATA = 60;
inline constexpr int KTL_RX_MICHAEL_MISMATCH = 13;
// Checks a received frame of `bytes` bytes in place: its Michael (when the card says one is
// there) and its Ethernet header, rebuilt at KTL_RX_ADDRESSES. On success *frameLength is the
// Ethernet frame's length. 13 on a Michael mismatch, KTL_ERR_LEN when the frame is shorter than
// its data length says.
int KtlCheckReceivedFrame(KtlContext* ktl, UCHAR* frame, ULONG bytes, ULONG* frameLength);
