// Radio card firmware download: the image descriptors and the download into the card's RAM.
//
// Before anything is written the download reads the card's production data area (PDA) and
// checks its CRC, reads the card's records and checks that the card's interfaces are compatible
// with the image; it then plugs card-specific values from the PDA into the image and sends the
// image in blocks of the card's download buffer size as download records through the hardware
// control layer, which starts the card again after the end record.
//
// Runs at PASSIVE_LEVEL (every record waits for the card's answer). One download at a time: the
// PDA buffer and the segment state are driver-wide.
#pragma once
#include <wdm.h>

#include "ktl.h"
#include "qx_ltv.h"

// A segment of the image: `Length` bytes for card address `CardAddress`. `Buffer` holds 4 spare
// bytes, then the image bytes (word-aligned). With `CrcFlag` set, its last 2 bytes receive the
// CRC of the others before it is sent.
struct FirmwareSegment {
    ULONG CardAddress; // 0 ends the table
    USHORT Length;
    USHORT CrcFlag;
    UCHAR* Buffer;
};

// A place in the image that receives a PDA record's data (plug list) or a whole card record
// (card-record list).
struct FirmwarePlug {
    ULONG Code; // 0 ends the list
    ULONG CardAddress;
    ULONG Length; // bytes
};

inline constexpr ULONG FIRMWARE_COMPAT_SLOT_WORDS = 64; // 128-byte slots, L = 0 ends the list

struct FirmwareImageDescriptor {
    FirmwareSegment* Segments;
    ULONG StartAddress;
    const FirmwarePlug* Plugs;
    const FirmwarePlug* CardRecords;
    const USHORT* Compatibility; // range records in FIRMWARE_COMPAT_SLOT_WORDS-word slots
    const USHORT* Identity;      // identity record {5, type, comp, variant, major, minor}
    ULONG Reserved[2];
};

// Image kinds, from the identity record's type.
inline constexpr int FIRMWARE_KIND_PRIMARY = 0;
inline constexpr int FIRMWARE_KIND_STATION = 1;
inline constexpr int FIRMWARE_KIND_ACCESS_POINT = 2;
inline constexpr USHORT FIRMWARE_AP_IDENTITY_TYPE = 0x014B;
// -1 for an identity of no known kind.
int FirmwareImageKind(const FirmwareImageDescriptor* image);

// Download results.
inline constexpr int FW_ERR_NO_NIC = 5;
inline constexpr int FW_ERR_SEGMENTS_DONE = 129; // internal: the segment table ended
inline constexpr int FW_ERR_PLUG = 138;          // a plug record is missing or of wrong length
inline constexpr int FW_ERR_CARD_RECORD = 139;   // a card record is too large for its place
inline constexpr int FW_ERR_PDA_READ = 145;
inline constexpr int FW_ERR_FAILED = 146; // any other failure
inline constexpr int FW_ERR_KIND = 147;
inline constexpr int FW_ERR_PRIMARY_RANGE = 164; // reported as 146
inline constexpr int FW_ERR_IMAGE_RANGE = 165;   // reported as 146
inline constexpr int FW_ERR_PDA = 255;           // reported as 146

inline constexpr ULONG FIRMWARE_PDA_WORDS = 1000;
// Largest block the transport carries in one record (1020 value words).
inline constexpr ULONG FIRMWARE_MAX_BLOCK = 2040;
// Times the image goes again from its start after one of its records timed out (as often as
// the transport repeats any other record).
inline constexpr ULONG FIRMWARE_IMAGE_RESTARTS = 5;

// Downloads `image` into the card. `driverRange` is the driver's actor range against the
// primary firmware (record 0x0828). 0 on success, else one of the FW_ERR_ codes above as
// reported (5, 128-159, or 146).
int DownloadFirmware(KtlContext* ktl, const Ltv* driverRange, FirmwareImageDescriptor* image);

// ---- The images the driver carries -----------------------------------------------------------

// An image file as the build embeds it (little-endian, eight 32-bit words first: the offsets of
// the segment table, start address, plug list, card-record list, compatibility list, identity
// record, the file length and its signature), opened into a descriptor over a writable copy
// (plugging changes the image in memory).
inline constexpr ULONG FIRMWARE_FILE_SIGNATURE = 0x49525851;
struct FirmwareImage {
    FirmwareImageDescriptor Descriptor;
    UCHAR* Memory; // one pool block: the file copy, then the tables
};
// 0, or FW_ERR_KIND for a file that is not a whole, well-formed image (nothing allocated), or
// FW_ERR_FAILED when the pool is out.
int FirmwareOpenImage(const UCHAR* file, ULONG length, FirmwareImage* image);
void FirmwareCloseImage(FirmwareImage* image);

// The station and the access-point image files of this release.
const UCHAR* FirmwareStationImageFile(ULONG* length);
const UCHAR* FirmwareAccessPointImageFile(ULONG* length);
// Production data code 0x161 for a card that lacks it (part of the release).
const USHORT* FirmwareDefault0161(ULONG* words);

// CRC-16 with the reflected polynomial 0xA001, initial value 0, no final XOR.
USHORT FirmwareCrc16(const UCHAR* data, ULONG length);

// What the last download saw, for tests and the diagnostics: its internal code before the
// mapping, the block size it used and the records it wrote.
struct FirmwareDownloadReport {
    int InternalCode;
    ULONG BlockSize;
    ULONG SegmentRecords;
    ULONG DataRecords;
    ULONG BytesSent;
    ULONG Restarts; // the image sent again from its start after a record timed out
};
void FirmwareLastDownload(FirmwareDownloadReport* report);
