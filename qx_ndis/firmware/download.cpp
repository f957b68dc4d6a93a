#include "firmware.h"

#include <string.h>

#include "qx_records.h"
#include "qx_status.h"

namespace {

// Card records read before every download, with the L each is read with.
struct CardRead {
    USHORT Type;
    USHORT L;
};
constexpr CardRead CARD_READS[] = {
    {0xFD00, 2},  {0xFD03, 6},  {0x0826, 5},  {0xFD02, 5}, {0xFD0B, 5},  {0xFD20, 5},  {0x0827, 6},
    {0xFD09, 6},  {0xFD0C, 6},  {0xFD0D, 6},  {0xFD21, 6}, {0x0828, 63}, {0x0829, 63}, {0x082A, 63},
    {0xFD04, 63}, {0xFD22, 63}, {0xFD23, 63}, {0xFC01, 4}, {0xFD01, 4},  {0xFD0A, 18}, {0xFDC0, 2},
};
constexpr ULONG CARD_RECORD_LIMIT = 0xFFF0; // codes above are not card records to read
constexpr ULONG ABSENT_PLUG_SKIPPED = 0xFF00;
constexpr ULONG MAX_COMPAT_SLOTS = 64;

// Values plugged when the card's PDA lacks the code.
struct PdaDefault {
    USHORT Code;
    USHORT Words;
    const USHORT* Data;
};
constexpr USHORT DEFAULT_5[] = {0, 6, 1, 1, 1};
constexpr USHORT DEFAULT_108[] = {0, 0};
constexpr USHORT DEFAULT_109[] = {0, 0, 3, 0, 0};
constexpr USHORT DEFAULT_150[] = {0x3F00};
constexpr USHORT DEFAULT_160[14] = {};
constexpr PdaDefault PDA_DEFAULTS[] = {
    {0x005, 5, DEFAULT_5},   {0x108, 2, DEFAULT_108},  {0x109, 5, DEFAULT_109},
    {0x150, 1, DEFAULT_150}, {0x160, 14, DEFAULT_160}, {0x161, 0, nullptr}, // the release's table
};

USHORT FirmwareCrcUpdate(USHORT crc, const UCHAR* data, ULONG length) {
    for (ULONG i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<USHORT>((crc >> 1) ^ 0xA001)
                            : static_cast<USHORT>(crc >> 1);
    }
    return crc;
}

// Driver-wide download state: one download at a time.
// (Record buffers have open value arrays, so each is a variable of its own.)
struct DownloadState {
    ULONG Segment; // index of the current segment + 1, 0 before the first
    ULONG Remaining;
    ULONG Offset;
    ULONG PdaEnd; // word index of the PDA's end record in the PDA buffer
};
DownloadState g_state;
LtvBuffer<FIRMWARE_PDA_WORDS - 2> g_pda; // 1000 words: the PDA read, then the card records
LtvBuffer<FIRMWARE_PDA_WORDS - 2> g_scratch;
LtvBuffer<FIRMWARE_MAX_BLOCK / 2> g_block;
LtvBuffer<63> g_fd03, g_fd0c, g_fd0d, g_fd01;
FirmwareDownloadReport g_report;
volatile LONG g_busy = 0;

// A record of the PDA buffer: its L and the index of its code word.
struct PdaRecord {
    USHORT L;
    ULONG Index; // of L in Pda.Words
};

bool FindPdaRecord(ULONG code, PdaRecord* out) {
    const USHORT* w = g_pda.Words;
    for (ULONG pos = 2; pos + 1 < FIRMWARE_PDA_WORDS;) {
        USHORT l = w[pos];
        if (l == 0 || w[pos + 1] == 0 || pos + l + 1 > FIRMWARE_PDA_WORDS)
            return false;
        if (w[pos + 1] == code) {
            *out = {l, pos};
            return true;
        }
        pos += l + 1u;
    }
    return false;
}

// Where `length` bytes for `cardAddress` lie in the image: wholly inside one segment.
UCHAR* ImagePlace(FirmwareImageDescriptor* image, ULONG cardAddress, ULONG length) {
    for (FirmwareSegment* s = image->Segments; s->CardAddress != 0; ++s) {
        if (cardAddress >= s->CardAddress && cardAddress - s->CardAddress <= s->Length &&
            length <= s->Length - (cardAddress - s->CardAddress))
            return s->Buffer + 4 + (cardAddress - s->CardAddress);
    }
    return nullptr;
}

void PutWordsLe(UCHAR* out, const USHORT* words, ULONG bytes) {
    for (ULONG i = 0; i < bytes; ++i)
        out[i] = static_cast<UCHAR>(words[i / 2] >> (8 * (i & 1)));
}

USHORT* CardReadTarget(USHORT type) {
    switch (type) {
    case CFG_PRI_SUP_RANGE:
        return g_fd03.Words;
    case CFG_MFI_SUP_RANGE:
        return g_fd0c.Words;
    case CFG_CFI_SUP_RANGE:
        return g_fd0d.Words;
    case CFG_DOWNLOAD:
        return g_fd01.Words;
    default:
        return nullptr;
    }
}

// Step by step; answers the internal code (0, 129 at the normal end, or a failure).
int ReadPda(KtlContext* ktl) {
    memset(&g_pda, 0, sizeof(g_pda));
    g_pda.Record.L = FIRMWARE_PDA_WORDS - 1;
    g_pda.Record.T = CFG_PDA;
    int r = KtlGetInfo(ktl, &g_pda.Record);
    if (r == KTL_SUCCESS)
        return 0;
    return r == KTL_ERR_NO_NIC || (r >= 128 && r <= 159) ? r : FW_ERR_PDA_READ;
}

int ReadCardRecords(KtlContext* ktl) {
    for (const CardRead& read : CARD_READS) {
        LtvBuffer<63> buffer{};
        buffer.Record.L = read.L;
        buffer.Record.T = read.Type;
        int r = KtlGetInfo(ktl, &buffer.Record);
        if (r == KTL_ERR_LEN && buffer.Record.L == 0)
            r = KTL_SUCCESS; // absent
        if (r != KTL_SUCCESS)
            return r;
        if (USHORT* target = CardReadTarget(read.Type))
            memcpy(target, buffer.Words, sizeof(buffer.Words));
    }
    return 0;
}

// The PDA ends with a record of code 0 carrying the CRC of every byte before it.
int CheckPdaCrc() {
    const USHORT* w = g_pda.Words;
    const ULONG end = 1u + g_pda.Record.L; // words the answer holds
    USHORT crc = 0;
    for (ULONG pos = 2; pos + 1 < end && pos + 1 < FIRMWARE_PDA_WORDS;) {
        USHORT l = w[pos];
        if (l == 0 || pos + l + 1 > end)
            break;
        if (w[pos + 1] == 0) {
            if (l < 2 || w[pos + 2] != crc)
                return FW_ERR_PDA;
            g_state.PdaEnd = pos;
            return 0;
        }
        UCHAR bytes[2];
        for (ULONG i = pos; i < pos + l + 1; ++i) {
            LeWrite16(bytes, w[i]);
            crc = FirmwareCrcUpdate(crc, bytes, 2);
        }
        pos += l + 1u;
    }
    return FW_ERR_PDA;
}

// The image's range record of `type` (copied out of its slot), or false.
bool ImageRange(const FirmwareImageDescriptor* image, USHORT type, LtvBuffer<63>* out) {
    for (ULONG i = 0; i < MAX_COMPAT_SLOTS; ++i) {
        const USHORT* slot = image->Compatibility + i * FIRMWARE_COMPAT_SLOT_WORDS;
        if (slot[0] == 0)
            return false;
        if (slot[1] == type && slot[0] <= 63) {
            memset(out, 0, sizeof(*out));
            memcpy(out->Words, slot, LtvBlockBytes(slot[0]));
            return true;
        }
    }
    return false;
}

int CheckRanges(const Ltv* driverRange, const FirmwareImageDescriptor* image) {
    if (!KtlRangeCompatible(&g_fd03.Record, driverRange))
        return FW_ERR_PRIMARY_RANGE;
    int kind = FirmwareImageKind(image);
    if (kind != FIRMWARE_KIND_STATION && kind != FIRMWARE_KIND_ACCESS_POINT)
        return FW_ERR_KIND;
    LtvBuffer<63> modem{}, controller{};
    if (image->Compatibility == nullptr || image->Compatibility[0] == 0 ||
        !ImageRange(image, CFG_MFI_ACT_RANGES, &modem) ||
        !KtlRangeCompatible(&g_fd0c.Record, &modem.Record) ||
        !ImageRange(image, CFG_CFI_ACT_RANGES_STA, &controller) ||
        !KtlRangeCompatible(&g_fd0d.Record, &controller.Record))
        return FW_ERR_IMAGE_RANGE;
    return 0;
}

// Appends the card records the image plugs whole after the PDA's records, then an end record.
int ExtendPda(KtlContext* ktl, const FirmwareImageDescriptor* image) {
    USHORT* w = g_pda.Words;
    ULONG pos = g_state.PdaEnd;
    for (const FirmwarePlug* e = image->CardRecords; e != nullptr && e->Code != 0; ++e) {
        if (e->Code > CARD_RECORD_LIMIT)
            continue;
        ULONG left = FIRMWARE_PDA_WORDS - pos;
        if (left < 3)
            return FW_ERR_PDA;
        // Room for the record and, after it, the end record.
        ULONG capacity = left - 3;
        memset(&g_scratch, 0, sizeof(g_scratch));
        g_scratch.Record.L = static_cast<USHORT>(capacity);
        g_scratch.Record.T = static_cast<USHORT>(e->Code);
        int r = KtlGetInfo(ktl, &g_scratch.Record);
        if (r != KTL_SUCCESS)
            return r == KTL_ERR_NO_NIC ? FW_ERR_NO_NIC : FW_ERR_PDA;
        USHORT l = g_scratch.Record.L;
        memcpy(w + pos, g_scratch.Words, LtvBlockBytes(l));
        w[pos + 1] = static_cast<USHORT>(e->Code);
        pos += l + 1u;
    }
    w[pos] = 0;
    w[pos + 1] = 0;
    return 0;
}

int PlugData(FirmwareImageDescriptor* image) {
    const USHORT* w = g_pda.Words;
    for (const FirmwarePlug* e = image->Plugs; e != nullptr && e->Code != 0; ++e) {
        PdaRecord rec{};
        const USHORT* data = nullptr;
        ULONG words = 0;
        bool found = false;
        if ((e->Code == 0x110 || e->Code == 0x120) && FindPdaRecord(e->Code + 1, &rec))
            found = true;
        else if (FindPdaRecord(e->Code, &rec))
            found = true;
        if (found) {
            data = w + rec.Index + 2;
            words = rec.L - 1u;
        } else {
            for (const PdaDefault& d : PDA_DEFAULTS) {
                if (d.Code == e->Code) {
                    data = d.Data != nullptr ? d.Data : FirmwareDefault0161(&words);
                    words = d.Data != nullptr ? d.Words : words;
                }
            }
        }
        if (data == nullptr) {
            if (e->Code >= ABSENT_PLUG_SKIPPED)
                continue;
            return FW_ERR_PLUG;
        }
        if (2 * words != e->Length)
            return FW_ERR_PLUG;
        UCHAR* place = ImagePlace(image, e->CardAddress, e->Length);
        if (place == nullptr)
            return FW_ERR_PLUG;
        PutWordsLe(place, data, e->Length);
    }
    return 0;
}

int PlugCardRecords(FirmwareImageDescriptor* image) {
    const USHORT* w = g_pda.Words;
    for (const FirmwarePlug* e = image->CardRecords; e != nullptr && e->Code != 0; ++e) {
        PdaRecord rec{};
        if (e->Code > CARD_RECORD_LIMIT || !FindPdaRecord(e->Code, &rec))
            continue;
        ULONG bytes = static_cast<ULONG>(LtvBlockBytes(rec.L));
        if (bytes > e->Length)
            return FW_ERR_CARD_RECORD;
        UCHAR* place = ImagePlace(image, e->CardAddress, bytes);
        if (place == nullptr)
            return FW_ERR_CARD_RECORD;
        PutWordsLe(place, w + rec.Index, bytes);
    }
    return 0;
}

int PutAddress(KtlContext* ktl, USHORT type, ULONG address) {
    LtvBuffer<2> rec{};
    rec.Record.L = 3;
    rec.Record.T = type;
    rec.Record.Value[0] = static_cast<USHORT>(address);
    rec.Record.Value[1] = static_cast<USHORT>(address >> 16);
    return KtlPutInfo(ktl, &rec.Record);
}

int SendBlocks(KtlContext* ktl, FirmwareImageDescriptor* image, ULONG blockSize) {
    for (;;) {
        if (g_state.Remaining == 0) {
            FirmwareSegment* s = &image->Segments[g_state.Segment++];
            if (s->CardAddress == 0)
                return FW_ERR_SEGMENTS_DONE;
            UCHAR* bytes = s->Buffer + 4;
            if (s->CrcFlag != 0 && s->Length >= 2) {
                USHORT crc = FirmwareCrc16(bytes, s->Length - 2u);
                LeWrite16(bytes + s->Length - 2, crc);
            }
            int r = PutAddress(ktl, CFG_DOWNLOAD_SEGMENT_ADDRESS, s->CardAddress);
            if (r != KTL_SUCCESS)
                return r;
            g_report.SegmentRecords++;
            g_state.Remaining = s->Length;
            g_state.Offset = 0;
            continue;
        }
        const FirmwareSegment* s = &image->Segments[g_state.Segment - 1];
        if (g_state.Offset >= s->Length)
            return FW_ERR_FAILED;
        ULONG n = g_state.Remaining < blockSize ? g_state.Remaining : blockSize;
        Ltv& block = g_block.Record;
        block.L = static_cast<USHORT>((n + 1) / 2 + 1);
        block.T = CFG_DOWNLOAD_DATA;
        if (n & 1)
            block.Value[n / 2] = 0; // an odd last byte goes out with a zero beside it
        memcpy(block.Value, s->Buffer + 4 + g_state.Offset, n);
        int r = KtlPutInfo(ktl, &block);
        if (r != KTL_SUCCESS)
            return r;
        g_report.DataRecords++;
        g_report.BytesSent += n;
        g_state.Offset += n;
        g_state.Remaining -= n;
    }
}

// The start record, every segment's blocks, the end record.
int SendImage(KtlContext* ktl, FirmwareImageDescriptor* image, ULONG blockSize) {
    g_state.Segment = 0;
    g_state.Remaining = 0;
    g_state.Offset = 0;
    int r = PutAddress(ktl, CFG_DOWNLOAD_START_ADDRESS, image->StartAddress);
    if (r != KTL_SUCCESS)
        return r;
    r = SendBlocks(ktl, image, blockSize);
    if (r != FW_ERR_SEGMENTS_DONE)
        return r;
    LtvBuffer<1> end{};
    end.Record.L = 1;
    end.Record.T = CFG_DOWNLOAD_END;
    return KtlPutInfo(ktl, &end.Record);
}

int Download(KtlContext* ktl, const Ltv* driverRange, FirmwareImageDescriptor* image) {
    g_state.Segment = 0;
    g_state.Remaining = 0;
    g_state.Offset = 0;
    int r = ReadPda(ktl);
    if (r != 0)
        return r;
    memset(&g_fd03, 0, sizeof(g_fd03));
    memset(&g_fd0c, 0, sizeof(g_fd0c));
    memset(&g_fd0d, 0, sizeof(g_fd0d));
    memset(&g_fd01, 0, sizeof(g_fd01));
    if ((r = ReadCardRecords(ktl)) != 0)
        return r;
    if ((r = CheckPdaCrc()) != 0)
        return r;
    if ((r = CheckRanges(driverRange, image)) != 0)
        return r;
    // The card's download buffer: a size of 0 would never finish a segment, and no block may
    // be larger than one record carries.
    ULONG blockSize = g_fd01.Record.L >= 4 ? g_fd01.Record.Value[2] : 0;
    if (blockSize > FIRMWARE_MAX_BLOCK)
        blockSize = FIRMWARE_MAX_BLOCK;
    blockSize &= ~1u;
    g_report.BlockSize = blockSize;
    if (blockSize == 0)
        return FW_ERR_FAILED;
    if ((r = ExtendPda(ktl, image)) != 0)
        return r;
    if ((r = PlugData(image)) != 0)
        return r;
    if ((r = PlugCardRecords(image)) != 0)
        return r;
    // An image record that timed out may have reached the card, or may yet reach it, and a
    // block carries no offset: the transport does not send it again, and the image goes again
    // from its start record, which makes the card begin afresh.
    for (ULONG attempt = 0;; attempt++) {
        r = SendImage(ktl, image, blockSize);
        if (r != KTL_ERR_TIME_OUT || attempt == FIRMWARE_IMAGE_RESTARTS)
            return r;
        g_report.Restarts++;
    }
}

} // namespace

USHORT FirmwareCrc16(const UCHAR* data, ULONG length) {
    return FirmwareCrcUpdate(0, data, length);
}

int FirmwareImageKind(const FirmwareImageDescriptor* image) {
    if (image == nullptr || image->Identity == nullptr || image->Identity[0] < 1)
        return -1;
    switch (image->Identity[1]) {
    case CFG_PRI_IDENTITY:
        return FIRMWARE_KIND_PRIMARY;
    case CFG_STA_IDENTITY:
        return FIRMWARE_KIND_STATION;
    case FIRMWARE_AP_IDENTITY_TYPE:
        return FIRMWARE_KIND_ACCESS_POINT;
    default:
        return -1;
    }
}

// PASSIVE_LEVEL: every record of the download waits for the card's answer.
int DownloadFirmware(KtlContext* ktl, const Ltv* driverRange, FirmwareImageDescriptor* image) {
    ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    if (ktl == nullptr || driverRange == nullptr || image == nullptr || image->Segments == nullptr)
        return FW_ERR_FAILED;
    if (InterlockedExchange(&g_busy, 1) != 0)
        return FW_ERR_FAILED;
    g_report = {};
    int code = FirmwareImageKind(image) < 0 ? FW_ERR_KIND : Download(ktl, driverRange, image);
    g_report.InternalCode = code;
    InterlockedExchange(&g_busy, 0);
    if (code == 0 || code == FW_ERR_NO_NIC || (code >= 128 && code <= 159))
        return code;
    return FW_ERR_FAILED;
}

void FirmwareLastDownload(FirmwareDownloadReport* report) {
    *report = g_report;
}
