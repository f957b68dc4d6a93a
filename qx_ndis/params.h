// The registry parameters and the configuration records (params.cpp): what the driver reads
// from its key at initialization, the shadow records it keeps of the card's configuration, the
// driver information record, and the steps that configure the card from them.
#pragma once
#include <ndis.h>

#include <stddef.h>

#include "qx_keytext.h"
#include "qx_ltv.h"
#include "qx_records.h"

struct AdapterContext;

// ---- Records the driver keeps ---------------------------------------------------------------

// The room of the shadow records, in value words.
inline constexpr size_t NAME_RECORD_WORDS = 17;     // count word + 32 characters: L = 18
inline constexpr size_t KEY_TEXT_RECORD_WORDS = 51; // 102 characters: L = 52
inline constexpr size_t GROUP_ADDRESS_MAX = 32;
inline constexpr USHORT MAX_DATA_LENGTH_WRITTEN = 1508;
inline constexpr USHORT IBSS_DEFAULT_CHANNEL = 10;

using WordRecord = LtvRecord<1>;
using NameRecord = LtvRecord<NAME_RECORD_WORDS>;

struct ShadowRecords {
    // Group A
    WordRecord PortType;                             // 0xFC00
    WordRecord TxRateControl;                        // 0xFC84
    WordRecord SystemScale;                          // 0xFC06
    WordRecord OwnChannel;                           // 0xFC03
    WordRecord RtsThreshold;                         // 0xFC83
    WordRecord PmEnabled;                            // 0xFC09
    WordRecord MulticastReceive;                     // 0xFC0B
    WordRecord MaxSleepDuration;                     // 0xFC0C
    WordRecord MaxDataLength;                        // 0xFC07 (always 1508 to the card)
    WordRecord CreateIbss;                           // 0xFC81
    WordRecord MicrowaveRobustness;                  // 0xFC25
    WordRecord MulticastRate;                        // 0xFC23
    NameRecord DesiredSsid;                          // 0xFC02, L = 18
    NameRecord OwnName;                              // 0xFC0E, L = 0 while not configured
    NameRecord OwnSsid;                              // 0xFC04, L = 0 while not configured
    LtvRecord<3> OwnMacAddress;                      // 0xFC01, set only by an address override
    LtvRecord<3 * GROUP_ADDRESS_MAX> GroupAddresses; // 0xFC80, L = 3n + 1
    // Group B
    WordRecord OwnAtimWindow;        // 0xFC05
    WordRecord PmHoldoverDuration;   // 0xFC0D
    WordRecord OwnDtimPeriod;        // 0xFC10
    WordRecord MulticastPmBuffering; // 0xFC17
    WordRecord RejectAny;            // 0xFC18
    WordRecord Authentication;       // 0xFC21
    WordRecord WpaAuthentication;    // 0xFCB5
    WordRecord ExcludeUnencrypted;   // 0xFC22
    WordRecord IntraBssRelay;        // 0xFC24
    // The stored key text and the radio switch.
    LtvRecord<KEY_TEXT_RECORD_WORDS> KeyText; // 0x0900, L = 52
    char SavedKeyText[KEY_TEXT_LENGTH + 1];   // the text at initialization
    WordRecord RadioEnable;                   // 0x0902: DriverEnable
};

// A registry string as the driver keeps it: a count, the characters and a terminating zero, in
// a field of BYTES bytes.
template <size_t BYTES> struct CountedText {
    USHORT Count;
    char Text[BYTES - 2];
    static constexpr size_t MAX_CHARS = BYTES - 3;
};

// The values of the registry table that feed no shadow record directly.
struct RegistryValues {
    ULONG BusNumber;
    ULONG BusType;
    ULONG LoadVxD;
    ULONG InterruptNumber;
    ULONG IoBaseAddress;
    ULONG OsType;
    ULONG MiniPci;
    ULONG Dlt;
    ULONG Ndt;
    ULONG ApMode;
    ULONG Configured;
    UCHAR PciBm;
    UCHAR PciWol;
    UCHAR PciWolas;
    ULONG UsbFlags;
    ULONG UsbOptions;
    CountedText<36> DesiredSsid;
    CountedText<36> OwnSsid;
    CountedText<36> OwnName;
    CountedText<132> Encryption;
    CountedText<16> NetworkAddress;
    CountedText<16> WdsAddress;
    CountedText<130> VendorDescription;
};

// The driver information record 0x0825 as the tools read it: L = 15 and 14 value words.
struct DriverInfoImage {
    USHORT Words[16];
};
inline constexpr int DRV_INFO_VERSION = 4 + 2; // word indexes counting L and T
inline constexpr int DRV_INFO_IO_BASE = 7 + 2;
inline constexpr int DRV_INFO_IFB_WORD = 8 + 2;
inline constexpr int DRV_INFO_INTERRUPT = 9 + 2;
inline constexpr int DRV_INFO_FLAGS = 10 + 2;
inline constexpr USHORT DRV_INFO_FLAG_PRESENT = 0x8000;
inline constexpr USHORT DRV_INFO_FLAG_RADIO_ON = 0x4000;
inline constexpr USHORT DRV_INFO_FLAG_AP = 0x0200;

// ---- Registry parameters and configuration records ------------------------------------------

enum RegistryParameterKind : USHORT {
    PARAM_INTEGER = 0,
    PARAM_HEX_INTEGER = 1,
    PARAM_STRING = 2,
    PARAM_MULTI_STRING = 3,
};

struct RegistryParameter {
    NDIS_STRING Keyword; // Length 0 ends the table
    USHORT Required;
    USHORT Type;
    USHORT NoCopy;
    USHORT Width;  // 1, 2 or 4 bytes for integers; the field's byte size for strings
    USHORT Offset; // of the destination in AdapterContext
    ULONG Default;
    ULONG Minimum;
    ULONG Maximum;
};
extern const RegistryParameter RegistryParameterTable[];
inline constexpr int REGISTRY_PARAMETER_ROWS = 44;

NDIS_STATUS ReadRegistryParameters(NDIS_HANDLE configuration, AdapterContext* adapter,
                                   const RegistryParameter* table);
NDIS_STATUS InitializeAdapterParameters(AdapterContext* adapter, NDIS_HANDLE configuration);
void BuildShadowRecords(AdapterContext* adapter);
int ApplyConfiguration(AdapterContext* adapter);
void InitializeCard(AdapterContext* adapter, int restart);
void ReApply(AdapterContext* adapter);
// Frees the hardware control layer's context.
void FreeAdapterParameters(AdapterContext* adapter);

// An integer row's value after the default and the clamp (unsigned comparisons, only when a
// bound is nonzero).
ULONG ClampParameter(const RegistryParameter& row, BOOLEAN found, ULONG value);
// A string as read from the registry into a counted 8-bit text field of `width` bytes, bounded
// by both the string's byte length and the field. Answers the character count.
USHORT ConvertRegistryString(const NDIS_STRING& source, void* field, USHORT width);

// How many download attempts one card start makes before it gives up.
inline constexpr int DOWNLOAD_ATTEMPTS = 5;
