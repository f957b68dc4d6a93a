// The rows of the accessor tables and their exports. A new accessor is a row here, an export
// line below and its line in exports.txt (ordinals: accessor.h). Rows sit in the order of their
// row ids, which the static_asserts at the end hold to.
#include "accessor.h"

#include "qx_records.h"
#include "qx_status.h"

// clang-format off
constexpr WordRow WORD_ROWS[WORD_ROW_COUNT] = {
    // get, set, record, bounds, current value
    {"QXPortTypeGet",            "QXPortTypeSet",            CFG_CNF_PORT_TYPE,   1, 3,  false},
    {"QXChannelGet",             "QXChannelSet",             CFG_CNF_OWN_CHANNEL, 0, 14, false},
    {"QXATIMWindowGet",          "QXATIMWindowSet",          CFG_CNF_OWN_ATIM_WINDOW,
                                                                                  0, 100, false},
    {"QXSystemScaleGet",         "QXSystemScaleSet",         CFG_CNF_SYSTEM_SCALE, 1, 3, false},
    {"QXMaxDataLengthGet",       "QXMaxDataLengthSet",       CFG_CNF_MAX_DATA_LENGTH,
                                                                               350, 2304, false},
    {"QXPMEnabledGet",           "QXPMEnabledSet",           CFG_CNF_PM_ENABLED,  0, 2,  false},
    {"QXMulticastReceiveGet",    "QXMulticastReceiveSet",    CFG_CNF_MULTICAST_RECEIVE,
                                                                                  0, 1,  false},
    {"QXMaxSleepDurationGet",    "QXMaxSleepDurationSet",    CFG_CNF_MAX_SLEEP_DURATION,
                                                                                  1, 65535, false},
    {"QXPMHoldoverDurationGet",  "QXPMHoldoverDurationSet",  CFG_CNF_PM_HOLDOVER_DURATION,
                                                                                  1, 1000, false},
    {"QXEncryptionEnabledGet",   "QXEncryptionEnabledSet",   CFG_CNF_ENCRYPTION,  0, 7,  false},
    {"QXAuthenticationGet",      "QXAuthenticationSet",      CFG_CNF_AUTHENTICATION,
                                                                                  1, 2,  false},
    {"QXMulticastRateGet",       "QXMulticastRateSet",       CFG_CNF_MULTICAST_RATE,
                                                                                  1, 4,  false},
    {"QXMicrowaveRobustnessGet", "QXMicrowaveRobustnessSet", CFG_CNF_MICROWAVE_ROBUSTNESS,
                                                                                  0, 1,  false},
    {"QXLoadBalancingGet",       "QXLoadBalancingSet",       CFG_CNF_LOAD_BALANCING,
                                                                                  0, 1,  false},
    {"QXMediumDistributionGet",  "QXMediumDistributionSet",  CFG_CNF_MEDIUM_DISTRIBUTION,
                                                                                  0, 1,  false},
    {"QXGroupAddressFilterGet",  "QXGroupAddressFilterSet",  CFG_CNF_GROUP_ADDRESS_FILTER,
                                                                                  0, 1,  false},
    {"QXCreateIBSSGet",          "QXCreateIBSSSet",          CFG_CNF_CREATE_IBSS, 0, 1,  false},
    {"QXRTSThresholdGet",        "QXRTSThresholdSet",        CFG_CNF_RTS_THRESHOLD,
                                                                                  0, 2347, false},
    {"QXTXRateControlGet",       "QXTXRateControlSet",       CFG_CNF_TX_RATE_CONTROL,
                                                                                  1, 7,  false},
    {"QXPromiscuousModeGet",     "QXPromiscuousModeSet",     CFG_CNF_PROMISCUOUS_MODE,
                                                                                  0, 1,  false},
    {"QXWakeOnLANGet",           "QXWakeOnLANSet",           CFG_CNF_WAKE_ON_LAN, 0, 1,  false},
    {"QXTXKeyIdGet",             "QXTXKeyIdSet",             CFG_CNF_TX_KEY_ID,   0, 3,  false},
    {"QXTickTimeGet",            "QXTickTimeSet",            CFG_CNF_TICK_TIME,   0, 65535, false},
    {"QXAPModeGet",              "QXAPModeSet",              CFG_AP_MODE,         0, 1,  false},
    {"QXAckTOGet",               "QXAckTOSet",               CFG_ACK_TO,          0, 1000, false},
    {"QXBcnIntGet",              "QXBcnIntSet",              CFG_BCN_INT,        64, 65535, false},
    // read only
    {"QXMaxLoadTimeGet",              nullptr, CFG_MAX_LOAD_TIME,              0, 0, false},
    {"QXChannelListGet",              nullptr, CFG_CHANNEL_LIST,               0, 0, false},
    {"QXTempTypeGet",                 nullptr, CFG_TEMP_TYPE,                  0, 0, false},
    {"QXPortStatusGet",               nullptr, CFG_PORT_STAT,                  0, 0, false},
    {"QXCurrentTXRateGet",            nullptr, CFG_CURRENT_TX_RATE,            0, 0, true},
    {"QXCurrentBeaconIntervalGet",    nullptr, CFG_CURRENT_BEACON_INTERVAL,    0, 0, false},
    {"QXProtocolRspTimeGet",          nullptr, CFG_PROTOCOL_RSP_TIME,          0, 0, false},
    {"QXCurrentShortRetryLimitGet",   nullptr, CFG_CURRENT_SHORT_RETRY_LIMIT,  0, 0, false},
    {"QXCurrentLongRetryLimitGet",    nullptr, CFG_CURRENT_LONG_RETRY_LIMIT,   0, 0, false},
    {"QXMaxTransmitLifetimeGet",      nullptr, CFG_MAX_TRANSMIT_LIFETIME,      0, 0, false},
    {"QXMaxReceiveLifetimeGet",       nullptr, CFG_MAX_RECEIVE_LIFETIME,       0, 0, false},
    {"QXCFPollableGet",               nullptr, CFG_CF_POLLABLE,                0, 0, false},
    {"QXPrivacyOptionImplementedGet", nullptr, CFG_PRIVACY_OPTION_IMPLEMENTED, 0, 0, false},
    {"QXCurrentRemoteRatesGet",       nullptr, CFG_CURRENT_REMOTE_RATES,       0, 0, false},
    {"QXCurrentUsedRatesGet",         nullptr, CFG_CURRENT_USED_RATES,         0, 0, false},
    {"QXCurrentSystemScaleGet",       nullptr, CFG_CURRENT_SYSTEM_SCALE,       0, 0, false},
    {"QXPHYTypeGet",                  nullptr, CFG_PHY_TYPE,                   0, 0, false},
    {"QXCurrentChannelGet",           nullptr, CFG_CURRENT_CHANNEL,            0, 0, false},
    {"QXCurrentPowerStateGet",        nullptr, CFG_CURRENT_POWER_STATE,        0, 0, false},
    {"QXCCAModeGet",                  nullptr, CFG_CCA_MODE,                   0, 0, false},
    {"QXClkCtlGet",                   nullptr, CFG_CLK_CTL,                    0, 0, false},
    {"QXMemCtlGet",                   nullptr, CFG_MEM_CTL,                    0, 0, false},
};

// The earlier extern declaration in accessor.h gives this constexpr table external linkage;
// without it the name would be local to this file and the cores' users elsewhere could not link to
// it. The refusal flag is read by the setter core alone: for the first two rows a first byte of
// 0x01 is refused (0x01 & 1 is 1) and 0x02 passes, while QXOwnMACAdrSet sends either one. In the
// CurrentBSSID row the flag has no effect, as that row has no setter export. Its last flag makes
// the getter read the port status as well, even after a failed read, and the first read's code is
// still the one returned.
constexpr MacRow MAC_ROWS[MAC_ROW_COUNT] = {
    // get, set, record, refuses a group address, current value
    {"QXOwnMACAddressGet", "QXOwnMACAddressSet", CFG_CNF_OWN_MAC_ADDR, true,  false},
    {"QXWDSAddressGet",    "QXWDSAddressSet",    CFG_CNF_WDS_ADDRESS,  true,  false},
    {"QXCurrentBSSIDGet",  nullptr,              CFG_CURRENT_BSSID,    false, true},
    {"QXOwnMACAdrGet",     "QXOwnMACAdrSet",     CFG_OWN_MAC_ADR,      false, false},
};

// The two size limits work differently. With GetMin 32, a *Size of 31 is refused and 32 passes; a
// 32-byte name then fills the buffer, so no zero byte is added and *Size stays 32. A nonzero
// SetMax lets Size 0 through and refuses 33 where the limit is 32. SetMax 0 turns the check round:
// QXEncryptionSet refuses Size 0 and is otherwise bounded by what one area record can carry. In
// the getter-only rows the 0, 0 pair is a filler that no export reads. The codes differ from row
// to row, so callers see a different answer for the same mistake; keep them when editing.
constexpr StringRow STRING_ROWS[STRING_ROW_COUNT] = {
    // get, set, record, form,
    //   getter's least *Size and its code, setter's largest Size and its code, printable, current
    {"QXOwnSSIDGet",           "QXOwnSSIDSet",    CFG_CNF_OWN_SSID,       STRING_COUNTED,
     32, QX_INVALID_PARAMETER,         32, QX_INVALID_PARAMETER,         false, false},
    {"QXOwnNameGet",           "QXOwnNameSet",    CFG_CNF_OWN_NAME,       STRING_COUNTED,
     32, QX_INPUT_BUFFER_INSUFFICIENT, 32, QX_INVALID_PARAMETER,         true,  false},
    {"QXDesiredSSIDGet",       "QXDesiredSSIDSet", CFG_CNF_DESIRED_SSID,  STRING_COUNTED,
     32, QX_INVALID_PARAMETER,         32, QX_INPUT_BUFFER_INSUFFICIENT, false, false},
    {"QXScanSSIDGet",          "QXScanSSIDSet",   CFG_CNF_SCAN_SSID,      STRING_COUNTED,
     32, QX_INVALID_PARAMETER,         32, QX_INVALID_PARAMETER,         false, false},
    {"QXRegulatoryDomainsGet", nullptr,           CFG_REGULATORY_DOMAINS, STRING_COUNTED,
     10, QX_INPUT_BUFFER_INSUFFICIENT, 0,  0,                            false, false},
    {"QXCurrentSSIDGet",       nullptr,           CFG_CNF_CURRENT_SSID,   STRING_COUNTED,
     32, QX_INPUT_BUFFER_INSUFFICIENT, 0,  0,                            false, true},
    {"QXGroupAddressesGet",    "QXGroupAddressesSet", CFG_CNF_GROUP_ADDRESSES, STRING_AREA,
     192, QX_INPUT_BUFFER_INSUFFICIENT, 192, QX_INVALID_PARAMETER,       false, false},
    {"QXNICSerialNumberGet",   nullptr,           CFG_NIC_SERIAL_NUMBER,  STRING_AREA,
     12, QX_INPUT_BUFFER_INSUFFICIENT, 0,  0,                            false, false},
    {"QXCISGet",               nullptr,           CFG_CIS,                STRING_AREA,
     480, QX_INPUT_BUFFER_INSUFFICIENT, 0, 0,                            false, false},
    {nullptr,                  "QXEncryptionSet", CFG_ENCRYPTION_TEXT,    STRING_AREA,
     0,  0,                            0,  QX_INVALID_PARAMETER,         false, false},
    {"QXReadSPGet",            nullptr,           CFG_READ_SP,            STRING_AREA,
     512, QX_INPUT_BUFFER_INSUFFICIENT, 0, 0,                            false, false},
    {"QXFileNameGet",          nullptr,           CFG_FILE_NAME,          STRING_AREA,
     30, QX_INPUT_BUFFER_INSUFFICIENT, 0,  0,                            false, false},
};
// clang-format on

// A row out of its place would make an export act on another export's record.
static_assert(WORD_ROWS[WORD_BCN_INT].Type == CFG_BCN_INT);
// ReadPortStatus picks this row by its id (29, counting from 0) on behalf of the getters with the
// current-value flag, so a shift here would also change what those getters read afterwards. The
// row's own PortStatus flag has to stay false: WordRecordGet calls ReadPortStatus, which calls
// WordRecordGet with this row, and a true flag would make the two call each other without end. The
// assert tests the record type, not the flag.
static_assert(WORD_ROWS[WORD_PORT_STATUS].Type == CFG_PORT_STAT);
// This is the last word row, id 47 of 48. A surplus row already fails to compile, because the
// array's bound is WORD_ROW_COUNT. A dropped row would compile, since the slots left over are
// filled with zeros: the later rows each move up by one and slot 47 no longer holds this record.
// Testing the last slot is what catches that case.
static_assert(WORD_ROWS[WORD_MEM_CTL].Type == CFG_MEM_CTL);
// Reading a table element inside a static_assert needs the table to be constexpr; the plain extern
// const declaration in the header would not be enough for it. This is the last MAC row, id 3, so a
// row dropped above it shows up here.
static_assert(MAC_ROWS[MAC_OWN_MAC_ADR].Type == CFG_OWN_MAC_ADR);
// Id 5 is the last of the counted names, and the byte areas start at id 6. Testing this border as
// well as the end of the table tells a row lost among the names from one lost among the areas.
static_assert(STRING_ROWS[STRING_CURRENT_SSID].Type == CFG_CNF_CURRENT_SSID);
// Id 11 closes the string table, for the same reason as the last word row: with a row missing
// above it, this slot would be zero-filled.
static_assert(STRING_ROWS[STRING_FILE_NAME].Type == CFG_FILE_NAME);

// Name is pasted into the function's name and Row is used as an index, so WORD_GET(TickTime,
// WORD_TICK_TIME) defines QXTickTimeGet, which passes WORD_ROWS[22] to the core. Nothing ties the
// pasted name to the row's GetName text, which is what the trace prints, so a renamed export needs
// both changed. The dllexport attribute comes from the declaration in accessor.h. Because the
// functions have C linkage they cannot be overloaded, and a parameter list that differs from the
// header's is a compile error.
#define WORD_GET(Name, Row)                                                                        \
    extern "C" int WINAPI QX##Name##Get(int* Val) {                                                \
        return WordRecordGet(WORD_ROWS[Row], Val);                                                 \
    }
#define WORD_SET(Name, Row)                                                                        \
    extern "C" int WINAPI QX##Name##Set(int Val) {                                                 \
        return WordRecordSet(WORD_ROWS[Row], Val);                                                 \
    }
// Both halves take the same row id, so a getter and its setter cannot end up on different records.
// The macros expand to whole function definitions, which is why their uses below end without a
// semicolon.
#define WORD_PAIR(Name, Row) WORD_GET(Name, Row) WORD_SET(Name, Row)

// Each line finds its row by id, so the order of these lines does not affect which record an
// export uses; the order of the table rows does. As an example, QXChannelSet(14) passes the row's
// bounds 0..14 and is sent, while QXChannelSet(15) returns QX_INVALID_PARAMETER with nothing sent.
// The choice between a pair, a getter and a setter follows the null names in the rows: the current
// and other read-only values get a getter alone, and Encryption, whose GetName is null, gets a
// setter alone. The MAC and string exports further down are built the same way on their own cores.
WORD_PAIR(PortType, WORD_PORT_TYPE)
WORD_PAIR(Channel, WORD_CHANNEL)
WORD_PAIR(ATIMWindow, WORD_ATIM_WINDOW)
WORD_PAIR(SystemScale, WORD_SYSTEM_SCALE)
WORD_PAIR(MaxDataLength, WORD_MAX_DATA_LENGTH)
WORD_PAIR(PMEnabled, WORD_PM_ENABLED)
WORD_PAIR(MulticastReceive, WORD_MULTICAST_RECEIVE)
WORD_PAIR(MaxSleepDuration, WORD_MAX_SLEEP_DURATION)
WORD_PAIR(PMHoldoverDuration, WORD_PM_HOLDOVER_DURATION)
WORD_PAIR(EncryptionEnabled, WORD_ENCRYPTION_ENABLED)
WORD_PAIR(Authentication, WORD_AUTHENTICATION)
WORD_PAIR(MulticastRate, WORD_MULTICAST_RATE)
WORD_PAIR(MicrowaveRobustness, WORD_MICROWAVE_ROBUSTNESS)
WORD_PAIR(LoadBalancing, WORD_LOAD_BALANCING)
WORD_PAIR(MediumDistribution, WORD_MEDIUM_DISTRIBUTION)
WORD_PAIR(GroupAddressFilter, WORD_GROUP_ADDRESS_FILTER)
WORD_PAIR(CreateIBSS, WORD_CREATE_IBSS)
WORD_PAIR(RTSThreshold, WORD_RTS_THRESHOLD)
WORD_PAIR(TXRateControl, WORD_TX_RATE_CONTROL)
WORD_PAIR(PromiscuousMode, WORD_PROMISCUOUS_MODE)
WORD_PAIR(WakeOnLAN, WORD_WAKE_ON_LAN)
WORD_PAIR(TXKeyId, WORD_TX_KEY_ID)
WORD_PAIR(TickTime, WORD_TICK_TIME)
WORD_PAIR(APMode, WORD_AP_MODE)
WORD_PAIR(AckTO, WORD_ACK_TO)
WORD_PAIR(BcnInt, WORD_BCN_INT)

WORD_GET(MaxLoadTime, WORD_MAX_LOAD_TIME)
WORD_GET(ChannelList, WORD_CHANNEL_LIST)
WORD_GET(TempType, WORD_TEMP_TYPE)
WORD_GET(PortStatus, WORD_PORT_STATUS)
WORD_GET(CurrentTXRate, WORD_CURRENT_TX_RATE)
WORD_GET(CurrentBeaconInterval, WORD_CURRENT_BEACON_INTERVAL)
WORD_GET(ProtocolRspTime, WORD_PROTOCOL_RSP_TIME)
WORD_GET(CurrentShortRetryLimit, WORD_CURRENT_SHORT_RETRY_LIMIT)
WORD_GET(CurrentLongRetryLimit, WORD_CURRENT_LONG_RETRY_LIMIT)
WORD_GET(MaxTransmitLifetime, WORD_MAX_TRANSMIT_LIFETIME)
WORD_GET(MaxReceiveLifetime, WORD_MAX_RECEIVE_LIFETIME)
WORD_GET(CFPollable, WORD_CF_POLLABLE)
WORD_GET(PrivacyOptionImplemented, WORD_PRIVACY_OPTION_IMPLEMENTED)
WORD_GET(CurrentRemoteRates, WORD_CURRENT_REMOTE_RATES)
WORD_GET(CurrentUsedRates, WORD_CURRENT_USED_RATES)
WORD_GET(CurrentSystemScale, WORD_CURRENT_SYSTEM_SCALE)
WORD_GET(PHYType, WORD_PHY_TYPE)
WORD_GET(CurrentChannel, WORD_CURRENT_CHANNEL)
WORD_GET(CurrentPowerState, WORD_CURRENT_POWER_STATE)
WORD_GET(CCAMode, WORD_CCA_MODE)
WORD_GET(ClkCtl, WORD_CLK_CTL)
WORD_GET(MemCtl, WORD_MEM_CTL)

#define MAC_GET(Name, Row)                                                                         \
    extern "C" int WINAPI QX##Name##Get(unsigned char* Val) {                                      \
        return MacRecordGet(MAC_ROWS[Row], Val);                                                   \
    }
#define MAC_SET(Name, Row)                                                                         \
    extern "C" int WINAPI QX##Name##Set(const unsigned char* Val) {                                \
        return MacRecordSet(MAC_ROWS[Row], Val);                                                   \
    }
#define MAC_PAIR(Name, Row) MAC_GET(Name, Row) MAC_SET(Name, Row)

MAC_PAIR(OwnMACAddress, MAC_OWN_MAC_ADDRESS)
MAC_PAIR(WDSAddress, MAC_WDS_ADDRESS)
MAC_GET(CurrentBSSID, MAC_CURRENT_BSSID)
MAC_PAIR(OwnMACAdr, MAC_OWN_MAC_ADR)

#define STRING_GET(Name, Row)                                                                      \
    extern "C" int WINAPI QX##Name##Get(char* Val, unsigned* Size) {                               \
        return StringRecordGet(STRING_ROWS[Row], Val, Size);                                       \
    }
#define STRING_SET(Name, Row)                                                                      \
    extern "C" int WINAPI QX##Name##Set(const char* Val, unsigned Size) {                          \
        return StringRecordSet(STRING_ROWS[Row], Val, Size);                                       \
    }
#define STRING_PAIR(Name, Row) STRING_GET(Name, Row) STRING_SET(Name, Row)

STRING_PAIR(OwnSSID, STRING_OWN_SSID)
STRING_PAIR(OwnName, STRING_OWN_NAME)
STRING_PAIR(DesiredSSID, STRING_DESIRED_SSID)
STRING_PAIR(ScanSSID, STRING_SCAN_SSID)
STRING_GET(RegulatoryDomains, STRING_REGULATORY_DOMAINS)
STRING_GET(CurrentSSID, STRING_CURRENT_SSID)
STRING_PAIR(GroupAddresses, STRING_GROUP_ADDRESSES)
STRING_GET(NICSerialNumber, STRING_NIC_SERIAL_NUMBER)
STRING_GET(CIS, STRING_CIS)
STRING_SET(Encryption, STRING_ENCRYPTION)
STRING_GET(ReadSP, STRING_READ_SP)
STRING_GET(FileName, STRING_FILE_NAME)
