// The embedded image files and their descriptors.
#include <string.h>

#include "firmware.h"
#include "qx_radiofw_images.h"

namespace {

constexpr ULONG FIRMWARE_POOL_TAG = 'Q' | 'X' << 8 | '5' << 16 | '1' << 24;
constexpr ULONG DESCRIPTOR_WORDS = 8;
constexpr ULONG ENTRY_BYTES = 12;
constexpr ULONG SLOT_BYTES = FIRMWARE_COMPAT_SLOT_WORDS * 2;
constexpr ULONG SPARE_BYTES = 4;

// The offset is checked against the length before the subtraction, so length - offset cannot wrap
// below zero; adding offset and need instead could overflow for a large offset taken from the
// file.
bool Aligned(ULONG offset, ULONG length, ULONG need) {
    return offset % 4 == 0 && offset <= length && need <= length - offset;
}

// Counts the 12-byte entries up to the one whose first word is 0; false when the table runs
// past the file.
bool CountEntries(const UCHAR* file, ULONG length, ULONG offset, ULONG* count) {
    if (offset % 4 != 0)
        return false;
    // The closing entry needs just its first word, so 4 bytes must remain to look at it, while an
    // entry with a nonzero first word must have all 12. Because at never passes length by more
    // than the check allows, a table without an end leaves the loop with false instead of reading
    // on.
    for (ULONG n = 0;; ++n) {
        ULONG at = offset + n * ENTRY_BYTES;
        if (at > length || length - at < 4)
            return false;
        if (LeRead32(file + at) == 0) {
            *count = n;
            return true;
        }
        if (length - at < ENTRY_BYTES)
            return false;
    }
}

} // namespace

int FirmwareOpenImage(const UCHAR* file, ULONG length, FirmwareImage* image) {
    memset(image, 0, sizeof(*image));
    if (file == nullptr || length < DESCRIPTOR_WORDS * 4)
        return FW_ERR_KIND;
    ULONG d[DESCRIPTOR_WORDS];
    for (ULONG i = 0; i < DESCRIPTOR_WORDS; ++i)
        d[i] = LeRead32(file + 4 * i);
    if (d[7] != FIRMWARE_FILE_SIGNATURE || d[6] > length || d[6] < DESCRIPTOR_WORDS * 4)
        return FW_ERR_KIND;
    // From here on the length the descriptor states is the limit, so bytes behind it in the
    // caller's buffer are neither checked against nor copied.
    length = d[6];

    ULONG segments = 0, plugs = 0, cardRecords = 0;
    if (!CountEntries(file, length, d[0], &segments) || segments == 0 ||
        !CountEntries(file, length, d[2], &plugs) ||
        !CountEntries(file, length, d[3], &cardRecords))
        return FW_ERR_KIND;
    for (ULONG i = 0; i < segments; ++i) {
        const UCHAR* e = file + d[0] + i * ENTRY_BYTES;
        ULONG bytes = LeRead16(e + 4);
        ULONG data = LeRead32(e + 8);
        // The data must start at 4 or later because the segment's Buffer is set 4 bytes before it;
        // with a smaller offset that pointer would lie before the copy.
        if (bytes == 0 || data < SPARE_BYTES || data % 2 != 0 || data > length ||
            bytes > length - data)
            return FW_ERR_KIND;
    }
    // The compatibility slots, up to the one whose L is 0, and the identity record.
    for (ULONG slot = 0;; ++slot) {
        ULONG at = d[4] + slot * SLOT_BYTES;
        if (!Aligned(at, length, 2))
            return FW_ERR_KIND;
        USHORT l = LeRead16(file + at);
        if (l == 0)
            break;
        if (!Aligned(at, length, SLOT_BYTES) || LtvBlockBytes(l) > SLOT_BYTES)
            return FW_ERR_KIND;
    }
    if (!Aligned(d[5], length, 12) || LeRead16(file + d[5]) != 5)
        return FW_ERR_KIND;

    // The copy, then the segment table (one entry more for its end) and both lists.
    const ULONG copyBytes = (length + 7) & ~7u;
    // The copy is rounded up to 8 bytes so that the tables behind it start aligned: a length of
    // 4097 gives 4104.
    const ULONG segmentBytes = (segments + 1) * sizeof(FirmwareSegment);
    const ULONG listBytes = (plugs + 1 + cardRecords + 1) * sizeof(FirmwarePlug);
    UCHAR* memory = static_cast<UCHAR*>(ExAllocatePoolWithTag(
        NonPagedPool, copyBytes + segmentBytes + listBytes, FIRMWARE_POOL_TAG));
    if (memory == nullptr)
        return FW_ERR_FAILED;
    // The zero fill supplies the closing entry of the segment table and of both lists, since the
    // loops below write just the counted entries. Readers walk each table until an address or code
    // of 0.
    memset(memory, 0, copyBytes + segmentBytes + listBytes);
    memcpy(memory, file, length);
    auto* table = reinterpret_cast<FirmwareSegment*>(memory + copyBytes);
    auto* plugList = reinterpret_cast<FirmwarePlug*>(memory + copyBytes + segmentBytes);
    FirmwarePlug* recordList = plugList + plugs + 1;

    for (ULONG i = 0; i < segments; ++i) {
        const UCHAR* e = file + d[0] + i * ENTRY_BYTES;
        table[i].CardAddress = LeRead32(e);
        table[i].Length = LeRead16(e + 4);
        table[i].CrcFlag = LeRead16(e + 6);
        // Buffer points 4 bytes before the data, so the segment's bytes run from Buffer + 4 to
        // Buffer + 4 + Length.
        table[i].Buffer = memory + LeRead32(e + 8) - SPARE_BYTES;
    }
    auto readList = [&](ULONG offset, ULONG count, FirmwarePlug* out) {
        for (ULONG i = 0; i < count; ++i) {
            const UCHAR* e = file + offset + i * ENTRY_BYTES;
            out[i] = {LeRead32(e), LeRead32(e + 4), LeRead32(e + 8)};
        }
    };
    readList(d[2], plugs, plugList);
    readList(d[3], cardRecords, recordList);

    FirmwareImageDescriptor& desc = image->Descriptor;
    desc.Segments = table;
    desc.StartAddress = d[1];
    desc.Plugs = plugList;
    desc.CardRecords = recordList;
    desc.Compatibility = reinterpret_cast<const USHORT*>(memory + d[4]);
    desc.Identity = reinterpret_cast<const USHORT*>(memory + d[5]);
    // All descriptor pointers lead into this one block, so they end with FirmwareCloseImage, and
    // changes made through them leave the source file as it was.
    image->Memory = memory;
    return 0;
}

void FirmwareCloseImage(FirmwareImage* image) {
    if (image->Memory != nullptr)
        ExFreePoolWithTag(image->Memory, FIRMWARE_POOL_TAG);
    // Clearing the pointer makes a second close free nothing, and FirmwareOpenImage leaves the
    // same zeroed state when it refuses a file.
    memset(image, 0, sizeof(*image));
}

const UCHAR* FirmwareStationImageFile(ULONG* length) {
    *length = QX_RADIOFW_STATION_LENGTH;
    return QX_RADIOFW_STATION;
}

const UCHAR* FirmwareAccessPointImageFile(ULONG* length) {
    *length = QX_RADIOFW_AP_LENGTH;
    return QX_RADIOFW_AP;
}

const USHORT* FirmwareDefault0161(ULONG* words) {
    *words = QX_RADIOFW_DEFAULT_0161_WORDS;
    return QX_RADIOFW_DEFAULT_0161;
}
