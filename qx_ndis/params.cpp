// Registry parameters and the configuration records built from them: the parameter table and
// its reader, the shadow records the card is configured from, the fixed order in which they are
// written, and the card start with its firmware download decision.
#include "adapter.h"

#include <string.h>

#include "firmware.h"
#include "wlan.h"

#include "qx_anynet.h"
#include "qx_status.h"

namespace {

// Narrows an offset to the table's 16-bit field. The static_assert on the context's size below
// keeps this from cutting anything off.
constexpr USHORT OFF(size_t offset) {
    return static_cast<USHORT>(offset);
}

// The two zeros leave Required and NoCopy off, so a missing keyword never fails the start and a
// string that is found is copied. The width must match the field, because the reader writes
// exactly that many bytes at the offset.
#define QX_ROW(keyword, type, width, field, def, min, max)                                         \
    {                                                                                              \
        NDIS_STRING_CONST(keyword), 0, type, 0, width, OFF(offsetof(AdapterContext, field)), def,  \
            min, max                                                                               \
    }
#define QX_INT(keyword, width, field, def, min, max)                                               \
    QX_ROW(keyword, PARAM_INTEGER, width, field, def, min, max)
// The width is that of the whole field, count and terminating zero included. The default and
// limits are zero because the reader does not use them for strings.
#define QX_STR(keyword, field)                                                                     \
    QX_ROW(keyword, PARAM_STRING, sizeof(AdapterContext::field), field, 0, 0, 0)

static_assert(sizeof(AdapterContext) < 0x10000, "table offsets are 16-bit");

} // namespace

// Integer rows that feed a configuration record point at that shadow record's value word, so a
// value the request channel puts later lands in the same place the registry filled.
const RegistryParameter RegistryParameterTable[REGISTRY_PARAMETER_ROWS + 1] = {
    QX_INT("BusNumber", 4, Registry.BusNumber, 0, 0, 16),
    QX_INT("BusType", 4, Registry.BusType, 8, 1, 8),
    QX_INT("LoadVxD", 4, Registry.LoadVxD, 0, 0, 1),
    QX_INT("InterruptNumber", 4, Registry.InterruptNumber, 3, 0, 31),
    QX_INT("IoBaseAddress", 4, Registry.IoBaseAddress, 0x300, 0, 65535),
    QX_INT("PortType", 2, Shadow.PortType.Value[0], 1, 1, 3),
    QX_INT("OSType", 4, Registry.OsType, 0, 1, 32),
    QX_INT("miniPCI", 4, Registry.MiniPci, 0, 0, 1),
    QX_INT("DLT", 4, Registry.Dlt, 1, 0, 2),
    QX_INT("TxRateControl", 2, Shadow.TxRateControl.Value[0], 3, 1, 7),
    QX_INT("SystemScale", 2, Shadow.SystemScale.Value[0], 1, 1, 3),
    QX_INT("OwnChannel", 2, Shadow.OwnChannel.Value[0], 0, 0, 14),
    QX_INT("RTSThreshold", 2, Shadow.RtsThreshold.Value[0], 2347, 500, 2347),
    QX_INT("PMEnabled", 2, Shadow.PmEnabled.Value[0], 0, 0, 2),
    QX_INT("NDT", 4, Registry.Ndt, 0, 0, 1),
    QX_INT("MulticastReceive", 2, Shadow.MulticastReceive.Value[0], 1, 0, 1),
    QX_INT("MaxSleepDuration", 2, Shadow.MaxSleepDuration.Value[0], 100, 0, 65535),
    QX_INT("CreateIBSS", 2, Shadow.CreateIbss.Value[0], 0, 0, 1),
    QX_INT("MicroWaveRobustness", 2, Shadow.MicrowaveRobustness.Value[0], 0, 0, 1),
    QX_INT("MulticastRate", 2, Shadow.MulticastRate.Value[0], 2, 1, 4),
    QX_STR("DesiredSSID", Registry.DesiredSsid),
    QX_STR("OwnSSID", Registry.OwnSsid),
    QX_STR("OwnName", Registry.OwnName),
    QX_STR("Encryption", Registry.Encryption),
    QX_STR("NetworkAddress", Registry.NetworkAddress),
    QX_STR("WDSAddress", Registry.WdsAddress),
    QX_STR("VendorDescription", Registry.VendorDescription),
    QX_INT("APMode", 4, Registry.ApMode, 0, 0, 1),
    QX_INT("Configured", 4, Registry.Configured, 0, 0, 1),
    QX_INT("DriverEnable", 2, Shadow.RadioEnable.Value[0], 1, 0, 1),
    QX_INT("OwnATIMWindow", 2, Shadow.OwnAtimWindow.Value[0], 0, 0, 100),
    QX_INT("MaxDataLength", 2, Shadow.MaxDataLength.Value[0], 1500, 256, 2304),
    QX_INT("PMHoldoverDuration", 2, Shadow.PmHoldoverDuration.Value[0], 100, 1, 1000),
    QX_INT("OwnDTIMPeriod", 2, Shadow.OwnDtimPeriod.Value[0], 1, 1, 65535),
    QX_INT("MulticastPMBuffering", 2, Shadow.MulticastPmBuffering.Value[0], 0, 0, 1),
    QX_INT("RejectANY", 2, Shadow.RejectAny.Value[0], 0, 0, 1),
    QX_INT("Authentication", 2, Shadow.Authentication.Value[0], 1, 1, 2),
    QX_INT("ExcludeUnencrypted", 2, Shadow.ExcludeUnencrypted.Value[0], 1, 0, 1),
    QX_INT("IntraBSSRelay", 2, Shadow.IntraBssRelay.Value[0], 1, 0, 1),
    QX_INT("PCI_BM", 1, Registry.PciBm, 0, 0, 1),
    QX_INT("PCI_WOL", 1, Registry.PciWol, 0, 0, 1),
    QX_INT("PCI_WOLAS", 1, Registry.PciWolas, 0, 0, 1),
    QX_INT("UsbFlags", 4, Registry.UsbFlags, 0, 0, 3),
    QX_INT("UsbOptions", 4, Registry.UsbOptions, 0, 0, 0xFFFFFFFF),
    {{0, 0, nullptr}, 0, 0, 0, 0, 0, 0, 0, 0},
};

#undef QX_STR
#undef QX_INT
#undef QX_ROW

// ---- The reader ------------------------------------------------------------------------------

ULONG ClampParameter(const RegistryParameter& row, BOOLEAN found, ULONG value) {
    // The default passes through the limits as well: OSType defaults to 0 but has a minimum of 1,
    // so a missing value ends up as 1. An RTSThreshold of 100 becomes 500, and 3000 becomes 2347.
    ULONG v = found ? value : row.Default;
    // Both limits at zero mean that the row has no range, not that only 0 is allowed.
    if (row.Minimum != 0 || row.Maximum != 0) {
        if (v < row.Minimum)
            v = row.Minimum;
        else if (v > row.Maximum)
            v = row.Maximum;
    }
    return v;
}

// The field is laid out as a 16-bit count, the characters and a terminating zero. The returned
// count is the one stored; a field too small for that layout is left untouched and gives 0.
USHORT ConvertRegistryString(const NDIS_STRING& source, void* field, USHORT width) {
    if (width < 3)
        return 0;
    UCHAR* out = static_cast<UCHAR*>(field);
    char* text = reinterpret_cast<char*>(out + 2);
    // Two bytes for the count and one for the zero are taken off, so a 35-byte field holds 32
    // characters. Longer text is cut without an error.
    const size_t room = width - 3u;
    size_t count = 0;
    // A null buffer is treated as empty text, whatever its length says.
    const ULONG bytes = source.Buffer != nullptr ? source.Length : 0;
    const UCHAR* raw = reinterpret_cast<const UCHAR*>(source.Buffer);
    // The first unit decides the form. Wide "AB" starts with 0x0041 and is read as units, while
    // 8-bit "AB" reads as 0x4241, above 0x100, and is read as bytes. A single 8-bit character
    // followed by a zero also looks wide and still gives the same text.
    if (bytes >= 2 && LeRead16(raw) <= 0x100) {
        // Wide text: the low 7 bits of each unit, up to the first unit without any.
        for (ULONG i = 0; i + 1 < bytes && count < room; i += 2) {
            char c = static_cast<char>(LeRead16(raw + i) & 0x7F);
            if (c == 0)
                break;
            text[count++] = c;
        }
    } else {
        // Some configuration stores hand over 8-bit text in the wide buffer.
        for (ULONG i = 0; i < bytes && count < room && raw[i] != 0; ++i)
            text[count++] = static_cast<char>(raw[i]);
    }
    // The count is at most the room, so the zero lands on the field's last byte at the latest.
    // Bytes behind it keep their old content, so readers must go by the count or the zero.
    text[count] = '\0';
    const USHORT n = static_cast<USHORT>(count);
    memcpy(out, &n, sizeof(n));
    return n;
}

// Fills the adapter context row by row. A failure leaves the rows before it already written, so
// the caller has to give up the start and not go on with a half-filled context.
NDIS_STATUS ReadRegistryParameters(NDIS_HANDLE configuration, AdapterContext* adapter,
                                   const RegistryParameter* table) {
    // The table has no count of its own: a row whose keyword has length zero ends it, and has to
    // stay last.
    int rows = 0;
    while (table[rows].Keyword.Length != 0)
        ++rows;
    UCHAR* base = reinterpret_cast<UCHAR*>(adapter);
    for (int i = 0; i < rows; ++i) {
        const RegistryParameter& row = table[i];
        const bool isString = row.Type == PARAM_STRING || row.Type == PARAM_MULTI_STRING;
        NDIS_PARAMETER_TYPE type = row.Type == PARAM_HEX_INTEGER ? NdisParameterHexInteger
                                   : row.Type == PARAM_INTEGER   ? NdisParameterInteger
                                   : row.Type == PARAM_STRING    ? NdisParameterString
                                                                 : NdisParameterMultiString;
        NDIS_STATUS status = NDIS_STATUS_FAILURE;
        PNDIS_CONFIGURATION_PARAMETER value = nullptr;
        // A copy, since the call takes a pointer to a string it may change and the table is
        // constant.
        NDIS_STRING keyword = row.Keyword;
        NdisReadConfiguration(&status, &value, configuration, &keyword, type);
        const bool read = status == NDIS_STATUS_SUCCESS && value != nullptr;
        if (!read && row.Required)
            return NDIS_STATUS_FAILURE;
        // Checked before anything is written, so a row that reaches past the context fails the
        // start and does not overwrite what lies behind it.
        if (row.Offset + static_cast<size_t>(row.Width) > sizeof(AdapterContext))
            return NDIS_STATUS_FAILURE;
        UCHAR* dest = base + row.Offset;
        if (!isString) {
            // A value stored as text under an integer keyword counts as not found, and the default
            // is used.
            const bool number = read && (value->ParameterType == NdisParameterInteger ||
                                         value->ParameterType == NdisParameterHexInteger);
            ULONG v = ClampParameter(row, number, number ? value->ParameterData.IntegerData : 0);
            if (row.Width == 4) {
                memcpy(dest, &v, 4);
            } else if (row.Width == 2) {
                // The value is already within the row's range here, and the limits of the 16-bit
                // rows do not exceed 65535, so the narrowing loses nothing.
                USHORT w = static_cast<USHORT>(v);
                memcpy(dest, &w, 2);
            } else if (row.Width == 1) {
                *dest = static_cast<UCHAR>(v);
            } else {
                return NDIS_STATUS_FAILURE;
            }
        } else if (read && !row.NoCopy &&
                   (value->ParameterType == NdisParameterString ||
                    value->ParameterType == NdisParameterMultiString)) {
            // Reached only for a string that was read. A missing one leaves the field as it was,
            // so an unset string is empty only if the context was zeroed before.
            ConvertRegistryString(value->ParameterData.StringData, dest, row.Width);
        }
    }
    return NDIS_STATUS_SUCCESS;
}

// ---- Shadow records --------------------------------------------------------------------------

namespace {

// L counts the type word and the value words but not itself, so a record with one value has L = 2.
// The value is left alone on purpose: for most records the registry reader has put it there
// already.
template <size_t N> void SetType(LtvRecord<N>* record, USHORT type, USHORT l) {
    record->L = l;
    record->T = type;
}

// Copies a counted text into a name record: count word, characters, a zero byte.
template <size_t N>
void BuildNameRecord(LtvRecord<N>* record, USHORT type, const char* text, size_t count) {
    // Clearing first provides the zero byte behind the text and leaves nothing of an earlier,
    // longer name.
    memset(record, 0, sizeof(*record));
    if (count > 32)
        count = 32;
    if (count == 0)
        return; // not configured: L = 0 and no type
    record->T = type;
    record->Value[0] = static_cast<USHORT>(count);
    // The text starts 2 bytes into the value, behind the count word.
    LtvPutBytes(record, 2, reinterpret_cast<const uint8_t*>(text), count);
    // An odd count is rounded up to whole words: 5 characters take 3 words, and with the count
    // word and the type word L is 6 - 1 = 5.
    record->L = static_cast<USHORT>((count + 1) / 2 + 2);
}

void SetKeyText(AdapterContext* adapter, const char* text) {
    auto& record = adapter->Shadow.KeyText;
    // ApplyEncryption accepts only exactly this length, so whoever fills the record has to set it
    // in full.
    record.L = KEY_TEXT_RECORD_WORDS + 1;
    record.T = CFG_ENCRYPTION_TEXT;
    LtvPutBytes(&record, 0, reinterpret_cast<const uint8_t*>(text), KEY_TEXT_LENGTH);
}

// The key text record's characters as a terminated text.
void KeyTextOf(const AdapterContext* adapter, char (&text)[KEY_TEXT_LENGTH + 1]) {
    // The record holds the characters without a terminating zero, which is why the caller's array
    // is one longer.
    LtvGetBytes(&adapter->Shadow.KeyText, 0, reinterpret_cast<uint8_t*>(text), KEY_TEXT_LENGTH);
    text[KEY_TEXT_LENGTH] = '\0';
}

} // namespace

// Has to run after the registry reader: it adds types and lengths around values that are already
// in place, and builds the name, network and key records from the registry strings. Run on its own
// it would describe empty values.
void BuildShadowRecords(AdapterContext* adapter) {
    ShadowRecords& s = adapter->Shadow;
    const RegistryValues& r = adapter->Registry;
    SetType(&s.PortType, CFG_CNF_PORT_TYPE, 2);
    SetType(&s.TxRateControl, CFG_CNF_TX_RATE_CONTROL, 2);
    SetType(&s.SystemScale, CFG_CNF_SYSTEM_SCALE, 2);
    SetType(&s.OwnChannel, CFG_CNF_OWN_CHANNEL, 2);
    SetType(&s.RtsThreshold, CFG_CNF_RTS_THRESHOLD, 2);
    SetType(&s.PmEnabled, CFG_CNF_PM_ENABLED, 2);
    SetType(&s.MulticastReceive, CFG_CNF_MULTICAST_RECEIVE, 2);
    SetType(&s.MaxSleepDuration, CFG_CNF_MAX_SLEEP_DURATION, 2);
    SetType(&s.MaxDataLength, CFG_CNF_MAX_DATA_LENGTH, 2);
    // Replaces what the registry supplied, so the MaxDataLength keyword has no influence on what
    // the card is told.
    s.MaxDataLength.Value[0] = MAX_DATA_LENGTH_WRITTEN;
    SetType(&s.CreateIbss, CFG_CNF_CREATE_IBSS, 2);
    SetType(&s.MicrowaveRobustness, CFG_CNF_MICROWAVE_ROBUSTNESS, 2);
    SetType(&s.MulticastRate, CFG_CNF_MULTICAST_RATE, 2);
    SetType(&s.OwnAtimWindow, CFG_CNF_OWN_ATIM_WINDOW, 2);
    SetType(&s.PmHoldoverDuration, CFG_CNF_PM_HOLDOVER_DURATION, 2);
    SetType(&s.OwnDtimPeriod, CFG_CNF_OWN_DTIM_PERIOD, 2);
    SetType(&s.MulticastPmBuffering, CFG_CNF_MULTICAST_PM_BUFFERING, 2);
    SetType(&s.RejectAny, CFG_CNF_REJECT_ANY, 2);
    SetType(&s.Authentication, CFG_CNF_AUTHENTICATION, 2);
    SetType(&s.WpaAuthentication, CFG_CNF_WPA_AUTHENTICATION, 2);
    SetType(&s.ExcludeUnencrypted, CFG_CNF_EXCLUDE_UNENCRYPTED, 2);
    SetType(&s.IntraBssRelay, CFG_CNF_INTRA_BSS_RELAY, 2);
    SetType(&s.RadioEnable, CFG_RADIO_STATUS, 2);

    // The desired network: the one rule of what "any network" is, shared with the tools.
    memset(&s.DesiredSsid, 0, sizeof(s.DesiredSsid));
    // Given its full length even when no name follows. A count of 0 is itself the setting for any
    // network, so this record is written to the card in that case too, unlike the own name.
    SetType(&s.DesiredSsid, CFG_CNF_DESIRED_SSID, NAME_RECORD_WORDS + 1);
    size_t n = r.DesiredSsid.Count;
    if (n > 32)
        n = 32;
    // For any network the record stays as cleared, with count 0 and no text.
    if (!IsAnyNetworkName(r.DesiredSsid.Text, n)) {
        s.DesiredSsid.Value[0] = static_cast<USHORT>(n);
        LtvPutBytes(&s.DesiredSsid, 2, reinterpret_cast<const uint8_t*>(r.DesiredSsid.Text), n);
    }

    // The key text: a stored text that decodes to a record of ours, or the default text.
    KeyRecord key{};
    // The decoded key is used only for this check and then dropped; the record keeps the text, and
    // ApplyEncryption decodes it again when the card is configured.
    const bool stored = r.Encryption.Count == KEY_TEXT_LENGTH &&
                        KeyTextDecode(r.Encryption.Text, &key) == KEY_TEXT_OK;
    SetKeyText(adapter, stored ? r.Encryption.Text : KEY_TEXT_DEFAULT);
    KeyTextOf(adapter, s.SavedKeyText);

    BuildNameRecord(&s.OwnName, CFG_CNF_OWN_NAME, r.OwnName.Text, r.OwnName.Count);
    BuildNameRecord(&s.OwnSsid, CFG_CNF_OWN_SSID, r.OwnSsid.Text, r.OwnSsid.Count);

    // The type is set but L stays 0, which makes ApplyConfiguration skip the record until a
    // multicast list has been set.
    memset(&s.GroupAddresses, 0, sizeof(s.GroupAddresses));
    s.GroupAddresses.T = CFG_CNF_GROUP_ADDRESSES;
}

// The kernel object comes first, then the registry values, then the fixed values that replace some
// of them, and last the records built from the result. After a failure no Ktl context is left
// behind for the caller to free.
NDIS_STATUS InitializeAdapterParameters(AdapterContext* adapter, NDIS_HANDLE configuration) {
    PVOID block = nullptr;
    if (NdisAllocateMemoryWithTag(&block, sizeof(KtlContext), TAG_ADAPTER) != NDIS_STATUS_SUCCESS) {
        NdisWriteErrorLogEntry(adapter->MiniportHandle, NDIS_ERROR_CODE_OUT_OF_RESOURCES, 0);
        return NDIS_STATUS_FAILURE;
    }
    adapter->Ktl = static_cast<KtlContext*>(block);
    KtlInitialize(adapter->Ktl, nullptr);
    if (adapter->Usb != nullptr)
        KtlBindUsb(adapter->Ktl, adapter->Usb);

    adapter->FirmwareDownloaded = FALSE;
    adapter->HardwareStatus = HW_NOT_READY;

    if (ReadRegistryParameters(configuration, adapter, RegistryParameterTable) !=
        NDIS_STATUS_SUCCESS) {
        // Releases the context allocated above and clears the pointer, so a later cleanup finds
        // nothing to free.
        FreeAdapterParameters(adapter);
        return NDIS_STATUS_FAILURE;
    }

    // The USB adapter has no bus resources of its own.
    RegistryValues& r = adapter->Registry;
    // These must follow the reader, which has just filled the same fields from the registry or the
    // defaults. InitializeCard later copies the interrupt number and the I/O base into the driver
    // information record.
    r.InterruptNumber = 0xFFFF;
    r.BusNumber = 0;
    r.BusType = 0;
    r.IoBaseAddress = 0;
    adapter->HardwareStatus = HW_INITIALIZING;
    adapter->LinkSpeed = INITIAL_LINK_SPEED;
    adapter->Blocked = FALSE;
    adapter->IoBaseForKtl = KTL_IO_BASE_USB;
    adapter->Lookahead = INITIAL_LOOKAHEAD;

    DriverInfoImage& info = adapter->DriverInfo;
    memset(&info, 0, sizeof(info));
    // The first word is the record's length, the type word and 14 value words, and the second its
    // type. The name goes into the first four value words; InitializeCard fills in others at each
    // start.
    info.Words[0] = 15;
    info.Words[1] = CFG_DRV_INFO;
    static const char NAME[8] = QX_DRIVER_NAME;
    static_assert(sizeof(QX_DRIVER_NAME) <= 8, "the driver's base name fits 4 words");
    // Two characters to a word with the first in the low byte: 'a' and 'b' become 0x6261. The size
    // check counts the terminating zero, so the name may have seven characters.
    for (int i = 0; i < 4; ++i)
        info.Words[2 + i] = static_cast<USHORT>(static_cast<UCHAR>(NAME[2 * i]) |
                                                static_cast<UCHAR>(NAME[2 * i + 1]) << 8);

    BuildShadowRecords(adapter);
    return NDIS_STATUS_SUCCESS;
}

void FreeAdapterParameters(AdapterContext* adapter) {
    // The check and the cleared pointer make a second call harmless, and InitializeCard and
    // ReApply take a null pointer as the sign to do nothing.
    if (adapter->Ktl != nullptr) {
        NdisFreeMemory(adapter->Ktl, sizeof(KtlContext), 0);
        adapter->Ktl = nullptr;
    }
}

// ---- Writing the configuration -------------------------------------------------------------

namespace {

// Sends a copy, so the shadow record stays as it is whatever the call does with its block.
template <size_t N> int Put(AdapterContext* adapter, const LtvRecord<N>& record) {
    LtvBuffer<N> block{};
    // A record of N value words has at most L = N + 1. A larger length is cut to that, which keeps
    // the copy inside both the record and the block.
    const size_t l = record.L <= N + 1 ? record.L : N + 1;
    memcpy(block.Words, &record, LtvBlockBytes(l));
    block.Record.L = static_cast<USHORT>(l);
    return KtlPutInfo(adapter->Ktl, &block.Record);
}

// For settings without a shadow record of their own, such as the encryption mode and the transmit
// key number.
int PutWord(AdapterContext* adapter, USHORT type, USHORT value) {
    LtvBuffer<1> block{};
    block.Record.L = 2;
    block.Record.T = type;
    block.Record.Value[0] = value;
    return KtlPutInfo(adapter->Ktl, &block.Record);
}

bool Configured(const NameRecord& record) {
    return record.T != 0 && record.L != 0;
}

// Chooses between three cases by the current status: leave the card's encryption alone, write mode
// 3 without keys, or take mode and keys from the stored key text. In the last case the status is
// then set from the text, so it follows what was written.
void ApplyEncryption(AdapterContext* adapter) {
    const LONG status = adapter->Wlan->EncryptionStatus;
    if (status < 0 || status == 3)
        return;
    if (status == 4 || status == 5) {
        PutWord(adapter, CFG_CNF_ENCRYPTION, 3);
        return;
    }
    if (adapter->Shadow.KeyText.L != KEY_TEXT_RECORD_WORDS + 1)
        return;
    char text[KEY_TEXT_LENGTH + 1];
    KeyTextOf(adapter, text);
    KeyRecord key{};
    if (KeyTextDecode(text, &key) != KEY_TEXT_OK) {
        // Only decodable texts are kept; should one slip through, the card stays open.
        PutWord(adapter, CFG_CNF_ENCRYPTION, 0);
        adapter->Wlan->EncryptionStatus = ENC_DISABLED;
        return;
    }
    PutWord(adapter, CFG_CNF_ENCRYPTION, key.Enabled);
    adapter->Wlan->EncryptionStatus = key.Enabled != 0 ? ENC_WEP_ENABLED : ENC_DISABLED;
    adapter->Wlan->DefaultKeyIndex = key.TxKeyIndex;
    // Without a transmit key there is nothing to select, so neither the key number nor the key
    // record is written.
    if (key.TxKeyIndex == KEY_INDEX_NONE)
        return;
    PutWord(adapter, CFG_CNF_TX_KEY_ID, key.TxKeyIndex);
    uint8_t bytes[sizeof(KeyRecord)];
    KeyRecordToBytes(key, bytes);
    LtvBuffer<KEY_RECORD_KEYS_L - 1> keys{};
    // Bytes 8 .. 75 of the record are the embedded default-keys record, header included.
    keys.Record.L = KEY_RECORD_KEYS_L;
    keys.Record.T = CFG_CNF_DEFAULT_KEYS;
    // Bytes 8 to 11 are the embedded record's own length and type, which were set directly above.
    // The copy therefore starts at byte 12 and runs to the end of the key record.
    LtvPutBytes(&keys.Record, 0, bytes + 12, sizeof(KeyRecord) - 12);
    KtlPutInfo(adapter->Ktl, &keys.Record);
}

} // namespace

// IRQL <= DISPATCH_LEVEL; at PASSIVE_LEVEL each record waits for the card's answer.
int ApplyConfiguration(AdapterContext* adapter) {
    ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL);
    ShadowRecords& s = adapter->Shadow;
    // The role selects one of two groups of records further down; what stands before and after
    // them is written for both.
    const bool ap = adapter->Registry.ApMode == 1;
    Put(adapter, s.MaxDataLength);
    Put(adapter, s.SystemScale);
    // A network of our own needs a definite channel. The default is stored in the shadow record,
    // so later applies and readers of the record see the channel in use and not 0.
    if (s.OwnChannel.Value[0] == 0 && (s.CreateIbss.Value[0] == 1 || ap))
        s.OwnChannel.Value[0] = IBSS_DEFAULT_CHANNEL;
    Put(adapter, s.OwnChannel);
    Put(adapter, s.RtsThreshold);
    Put(adapter, s.MicrowaveRobustness);
    Put(adapter, s.MulticastRate);
    if (Configured(s.OwnName))
        Put(adapter, s.OwnName);
    // The address is written only when the record has the full length and at least one byte is not
    // zero; otherwise the card keeps its own address.
    if (s.OwnMacAddress.L == LTV_MAC_L) {
        uint8_t mac[6];
        LtvGetBytes(&s.OwnMacAddress, 0, mac, 6);
        if ((mac[0] | mac[1] | mac[2] | mac[3] | mac[4] | mac[5]) != 0)
            Put(adapter, s.OwnMacAddress);
    }
    if (!ap) {
        Put(adapter, s.PortType);
        Put(adapter, s.TxRateControl);
        Put(adapter, s.PmEnabled);
        Put(adapter, s.MulticastReceive);
        Put(adapter, s.MaxSleepDuration);
        Put(adapter, s.CreateIbss);
        Put(adapter, s.DesiredSsid);
        Put(adapter, s.OwnAtimWindow);
        Put(adapter, s.PmHoldoverDuration);
        Put(adapter, s.Authentication);
        // L is 0 after the start and after an empty list was set, and then the card's list is not
        // touched.
        if (s.GroupAddresses.L != 0)
            Put(adapter, s.GroupAddresses);
        // InitializeCard resets the mode to open just before it applies the records, so this one
        // reaches the card through ReApply, after a WPA mode has been chosen.
        const ULONG mode = adapter->Wlan->AuthenticationMode;
        if (mode == AUTH_WPA || mode == AUTH_WPA_PSK)
            Put(adapter, s.WpaAuthentication);
    } else {
        Put(adapter, s.OwnDtimPeriod);
        Put(adapter, s.MulticastPmBuffering);
        Put(adapter, s.RejectAny);
        Put(adapter, s.ExcludeUnencrypted);
        Put(adapter, s.IntraBssRelay);
    }
    if (Configured(s.OwnSsid))
        Put(adapter, s.OwnSsid);
    ApplyEncryption(adapter);
    return KTL_SUCCESS;
}

// ---- Card start ------------------------------------------------------------------------------

namespace {

void ReadStationIdentity(AdapterContext* adapter) {
    LtvBuffer<4> id{};
    id.Record.L = 5;
    id.Record.T = CFG_STA_IDENTITY;
    KtlIdentityRecord& cache = adapter->StationIdentity;
    // Cleared before asking, so a failed or short answer leaves version 0.0 and not the identity
    // of earlier firmware. Under policy 1 such a version counts as old and leads to a download.
    memset(&cache, 0, sizeof(cache));
    if (KtlGetInfo(adapter->Ktl, &id.Record) == KTL_SUCCESS && id.Record.L >= 5) {
        cache.L = 5;
        cache.T = CFG_STA_IDENTITY;
        cache.Comp = id.Record.Value[0];
        cache.Variant = id.Record.Value[1];
        cache.Major = id.Record.Value[2];
        cache.Minor = id.Record.Value[3];
    }
}

// Downloads the image this release carries for the card's role; 0 on success.
int Download(AdapterContext* adapter, bool accessPoint) {
    // Room for 62 value words, so L is 63 with the type word. The ranges read here are handed to
    // the download along with the image, and without them no download is tried.
    LtvBuffer<62> range{};
    range.Record.L = 63;
    range.Record.T = CFG_DRV_ACT_RANGE_PRI;
    int r = KtlGetInfo(adapter->Ktl, &range.Record);
    if (r != KTL_SUCCESS)
        return r;
    ULONG length = 0;
    const UCHAR* file =
        accessPoint ? FirmwareAccessPointImageFile(&length) : FirmwareStationImageFile(&length);
    FirmwareImage image;
    r = FirmwareOpenImage(file, length, &image);
    if (r != 0)
        return r;
    // The result is kept until the image is closed, so the image is released whether the download
    // worked or not. One that could not be opened is not closed.
    r = DownloadFirmware(adapter->Ktl, &range.Record, &image.Descriptor);
    FirmwareCloseImage(&image);
    return r;
}

// What the station firmware's version asks for under download policy 1: only firmware up to
// 9.18 is replaced.
constexpr ULONG DLT_NEWEST_REPLACED = 918;

} // namespace

// PASSIVE_LEVEL (initialization, the reset worker, the request channel's and the power
// transition's work items): the start waits for the card's answers and its firmware download.
void InitializeCard(AdapterContext* adapter, int restart) {
    ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    // Returns without touching the hardware status, so a blocked adapter keeps the state it had.
    if (adapter->Blocked || adapter->Ktl == nullptr)
        return;
    KtlContext* ktl = adapter->Ktl;
    int failures = 0;
    // Runs again only when a station download failed and policy 1 still stands. Each round begins
    // from the reset state below and connects anew, while the failure count carries over and ends
    // the attempts.
    for (;;) {
        adapter->RateTalliesCountdown = 0;
        adapter->OutOfRangeCountdown = 0;
        InterlockedExchange(&adapter->ResetPending, 0);
        adapter->EnableFailed = FALSE;
        adapter->MediaState = NDIS_STATUS_MEDIA_DISCONNECT;
        adapter->Wlan->EncryptionStatus = ENC_DISABLED;
        adapter->Wlan->AuthenticationMode = AUTH_OPEN;
        adapter->HardwareStatus = HW_NOT_READY;
        memset(adapter->Wlan->Bssid, 0, sizeof(adapter->Wlan->Bssid));

        if (restart == 1)
            KtlConnect(ktl, 0);
        int r = KtlConnect(ktl, adapter->IoBaseForKtl);
        // Only these two results end the start here, and they leave the adapter not ready.
        if (r == KTL_ERR_TIME_OUT || r == KTL_ERR_NO_NIC) {
            adapter->HardwareStatus = HW_NOT_READY;
            return;
        }
        KtlRegisterMailbox(ktl, adapter->MailboxRing, 1024);
        adapter->DriverInfo.Words[DRV_INFO_VERSION] = QX_DRIVER_VERSION_WORD;
        adapter->DriverInfo.Words[DRV_INFO_IO_BASE] =
            static_cast<USHORT>(adapter->Registry.IoBaseAddress);
        adapter->DriverInfo.Words[DRV_INFO_IFB_WORD] = ktl->Ifb.Word64;
        adapter->DriverInfo.Words[DRV_INFO_INTERRUPT] =
            static_cast<USHORT>(adapter->Registry.InterruptNumber);
        adapter->InfoFrames[0].Words = 174;
        adapter->InfoFrames[0].Type = CFG_SCAN_RESULT_IE;
        adapter->InfoFrames[0].Buffer = adapter->ScanResult;
        KtlRegisterInfoFrames(ktl, adapter->InfoFrames, 1);
        // Has to come before the download decision, which compares the version read here.
        ReadStationIdentity(adapter);
        // The companion module of the older systems has no loader here: LoadVxD is read only.

        bool retry = false;
        if (adapter->Registry.ApMode == 1) {
            // In the access point role the image is loaded on every start, whatever the policy
            // says, and a failure ends the start without another try.
            if (Download(adapter, true) != 0) {
                adapter->HardwareStatus = HW_NOT_READY;
                return;
            }
            adapter->FirmwareDownloaded = TRUE;
            adapter->DownloadSucceededOnce = TRUE;
            ReadStationIdentity(adapter);
        } else {
            // Policy 2 downloads every time, policy 1 only over old firmware, and policy 0 not at
            // all.
            bool download = adapter->Registry.Dlt == 2;
            if (adapter->Registry.Dlt == 1) {
                // Major and minor are joined into one number: 9.18 gives 918 and is replaced,
                // while 9.19 gives 919 and 10.1 gives 1001, and both are kept. Keeping the
                // firmware also sets the policy to 0, so later starts skip the comparison.
                const ULONG version =
                    adapter->StationIdentity.Major * 100u + adapter->StationIdentity.Minor;
                if (version <= DLT_NEWEST_REPLACED)
                    download = true;
                else
                    adapter->Registry.Dlt = 0;
            }
            if (download) {
                if (Download(adapter, false) == 0) {
                    adapter->FirmwareDownloaded = TRUE;
                    adapter->DownloadSucceededOnce = TRUE;
                    // The card now runs the image: its identity is the image's.
                    ReadStationIdentity(adapter);
                } else {
                    // If no download has ever worked, the policy drops to 0 and the start goes on
                    // with the firmware the card has. If one worked before, the policy stays, and
                    // under policy 1 the loop tries again.
                    if (!adapter->DownloadSucceededOnce)
                        adapter->Registry.Dlt = 0;
                    // Counted before the retry is decided, so the last allowed attempt ends the
                    // start as not ready.
                    if (++failures == DOWNLOAD_ATTEMPTS) {
                        adapter->HardwareStatus = HW_NOT_READY;
                        return;
                    }
                    retry = adapter->Registry.Dlt == 1;
                }
            }
        }
        if (retry)
            continue;

        // Comes after the download, so a card with its radio off still has the right firmware. It
        // gets no configuration, only the disable and the status that says why.
        if (adapter->Shadow.RadioEnable.Value[0] == 0) {
            adapter->HardwareStatus = HW_NOT_READY;
            ktl->Ifb.CardStatus = adapter->Registry.ApMode == 1 ? KTL_CARD_STATUS_DISABLED_AP
                                                                : KTL_CARD_STATUS_DISABLED;
            KtlEnable(ktl, 0);
            return;
        }
        if (ApplyConfiguration(adapter) != KTL_SUCCESS) {
            adapter->HardwareStatus = HW_NOT_READY;
            return;
        }
        // Enabling comes last, when all records are written. A failure is noted in EnableFailed,
        // which tells it apart from the other reasons for not being ready.
        if (KtlEnable(ktl, 1) != KTL_SUCCESS) {
            adapter->EnableFailed = TRUE;
            adapter->HardwareStatus = HW_NOT_READY;
            return;
        }
        adapter->HardwareStatus = HW_READY;
        return;
    }
}

// Writes the configuration again without a new connect or download, and without resetting the
// encryption and authentication modes, so modes chosen since the start reach the card. The radio
// setting and the disassociated flag decide whether the card ends up enabled.
void ReApply(AdapterContext* adapter) {
    if (adapter->Ktl == nullptr)
        return;
    if (adapter->Shadow.RadioEnable.Value[0] == 1 && !adapter->Wlan->Disassociated) {
        // The card is disabled next: a scan of ours it ran has ended.
        adapter->Wlan->ScanRequested = FALSE;
        // The records are written while the card is disabled, and the enable afterwards puts them
        // to use, the same order as at the start.
        KtlEnable(adapter->Ktl, 0);
        ApplyConfiguration(adapter);
        if (KtlEnable(adapter->Ktl, 1) == KTL_SUCCESS) {
            adapter->HardwareStatus = HW_READY;
        } else {
            adapter->EnableFailed = TRUE;
            adapter->HardwareStatus = HW_NOT_READY;
        }
    } else {
        // With the radio off or after a disassociation the card is only switched off. The changed
        // shadow records wait for the next apply.
        adapter->HardwareStatus = HW_NOT_READY;
        KtlEnable(adapter->Ktl, 0);
    }
}
