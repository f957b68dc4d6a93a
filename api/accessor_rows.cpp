// The rows of the accessor tables and their exports. A new accessor is a row here, an export
// line below and its line in exports.txt (ordinals: accessor.h).
#include "accessor.h"

#include "qx_records.h"
#include "qx_status.h"

// clang-format off
const WordRow WORD_ROWS[WORD_ROW_COUNT] = {
    // get, set, record, bounds, current value
    {"QXPortTypeGet",            "QXPortTypeSet",            CFG_CNF_PORT_TYPE,   1, 3,  false},
    {"QXChannelGet",             "QXChannelSet",             CFG_CNF_OWN_CHANNEL, 0, 14, false},
    {"QXSystemScaleGet",         "QXSystemScaleSet",         CFG_CNF_SYSTEM_SCALE, 1, 3, false},
    {"QXPMEnabledGet",           "QXPMEnabledSet",           CFG_CNF_PM_ENABLED,  0, 2,  false},
    {"QXMicrowaveRobustnessGet", "QXMicrowaveRobustnessSet", CFG_CNF_MICROWAVE_ROBUSTNESS,
                                                                                  0, 1,  false},
    {"QXCreateIBSSGet",          "QXCreateIBSSSet",          CFG_CNF_CREATE_IBSS, 0, 1,  false},
    {"QXRTSThresholdGet",        "QXRTSThresholdSet",        CFG_CNF_RTS_THRESHOLD,
                                                                                  0, 2347, false},
    {"QXAPModeGet",              "QXAPModeSet",              CFG_AP_MODE,         0, 1,  false},
    {"QXPortStatusGet",          nullptr,                    CFG_PORT_STAT,       0, 0,  false},
};

const MacRow MAC_ROWS[MAC_ROW_COUNT] = {
    {"QXOwnMACAddressGet", "QXOwnMACAddressSet", CFG_CNF_OWN_MAC_ADDR, true,  false},
    {"QXOwnMACAdrGet",     "QXOwnMACAdrSet",     CFG_OWN_MAC_ADR,      false, false},
};

const StringRow STRING_ROWS[STRING_ROW_COUNT] = {
    {"QXOwnSSIDGet",         "QXOwnSSIDSet",    CFG_CNF_OWN_SSID,      STRING_COUNTED,
     32, QX_INVALID_PARAMETER,         32, QX_INVALID_PARAMETER,         false, false},
    {"QXOwnNameGet",         "QXOwnNameSet",    CFG_CNF_OWN_NAME,      STRING_COUNTED,
     32, QX_INPUT_BUFFER_INSUFFICIENT, 32, QX_INVALID_PARAMETER,         true,  false},
    {"QXDesiredSSIDGet",     "QXDesiredSSIDSet", CFG_CNF_DESIRED_SSID, STRING_COUNTED,
     32, QX_INVALID_PARAMETER,         32, QX_INPUT_BUFFER_INSUFFICIENT, false, false},
    {"QXNICSerialNumberGet", nullptr,           CFG_NIC_SERIAL_NUMBER, STRING_AREA,
     12, QX_INPUT_BUFFER_INSUFFICIENT, 0,  0,                            false, false},
    {nullptr,                "QXEncryptionSet", CFG_ENCRYPTION_TEXT,   STRING_AREA,
     0,  0,                            0,  QX_INVALID_PARAMETER,         false, false},
};
// clang-format on

#define WORD_GET(Name, Row)                                                                        \
    extern "C" int WINAPI QX##Name##Get(int* Val) {                                                \
        return WordRecordGet(WORD_ROWS[Row], Val);                                                 \
    }
#define WORD_SET(Name, Row)                                                                        \
    extern "C" int WINAPI QX##Name##Set(int Val) {                                                 \
        return WordRecordSet(WORD_ROWS[Row], Val);                                                 \
    }
#define WORD_PAIR(Name, Row) WORD_GET(Name, Row) WORD_SET(Name, Row)

WORD_PAIR(PortType, WORD_PORT_TYPE)
WORD_PAIR(Channel, WORD_CHANNEL)
WORD_PAIR(SystemScale, WORD_SYSTEM_SCALE)
WORD_PAIR(PMEnabled, WORD_PM_ENABLED)
WORD_PAIR(MicrowaveRobustness, WORD_MICROWAVE_ROBUSTNESS)
WORD_PAIR(CreateIBSS, WORD_CREATE_IBSS)
WORD_PAIR(RTSThreshold, WORD_RTS_THRESHOLD)
WORD_PAIR(APMode, WORD_AP_MODE)
WORD_GET(PortStatus, WORD_PORT_STATUS)

#define MAC_PAIR(Name, Row)                                                                        \
    extern "C" int WINAPI QX##Name##Get(unsigned char* Val) {                                      \
        return MacRecordGet(MAC_ROWS[Row], Val);                                                   \
    }                                                                                              \
    extern "C" int WINAPI QX##Name##Set(const unsigned char* Val) {                                \
        return MacRecordSet(MAC_ROWS[Row], Val);                                                   \
    }

MAC_PAIR(OwnMACAddress, MAC_OWN_MAC_ADDRESS)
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
STRING_GET(NICSerialNumber, STRING_NIC_SERIAL_NUMBER)
STRING_SET(Encryption, STRING_ENCRYPTION)
