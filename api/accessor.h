// The per-parameter accessors: exports that read or write one value of the adapter, each one
// record of the driver named by its type. Every accessor is a row of one of the descriptor
// tables below and its export is a one-line call of the family's core, so that the checks, the
// trace and the record layout of a family are written once:
//
//   word          L = 2, one value word; setters check [Min, Max] as signed numbers
//   MAC address   L = 4, six bytes; setters may refuse a group address
//   counted bytes L = (n + 1) / 2 + 2: count word, then the bytes (network names)
//   byte area     L = (n + 1) / 2 + 1: the bytes alone
//
// Reads and writes go through GetRecord / PutRecord (record.h), so an accessor called without
// a connection connects for the call, and a write follows the apply rule of its record type.
//
// Ordinals of the accessor exports (exports.txt), in the order of the families' tables:
//   10-61   word getter/setter pairs: PortType, Channel, ATIMWindow, SystemScale, MaxDataLength,
//           PMEnabled, MulticastReceive, MaxSleepDuration, PMHoldoverDuration,
//           EncryptionEnabled, Authentication, MulticastRate, MicrowaveRobustness,
//           LoadBalancing, MediumDistribution, GroupAddressFilter, CreateIBSS, RTSThreshold,
//           TXRateControl, PromiscuousMode, WakeOnLAN, TXKeyId, TickTime, APMode, AckTO, BcnInt
//   62-83   read-only words: MaxLoadTime, ChannelList, TempType, PortStatus, CurrentTXRate,
//           CurrentBeaconInterval, ProtocolRspTime, CurrentShortRetryLimit,
//           CurrentLongRetryLimit, MaxTransmitLifetime, MaxReceiveLifetime, CFPollable,
//           PrivacyOptionImplemented, CurrentRemoteRates, CurrentUsedRates, CurrentSystemScale,
//           PHYType, CurrentChannel, CurrentPowerState, CCAMode, ClkCtl, MemCtl
//   84-90   MAC: OwnMACAddress Get/Set, WDSAddress Get/Set, CurrentBSSIDGet, OwnMACAdr Get/Set
//   91-100  counted: OwnSSID Get/Set, OwnName Get/Set, DesiredSSID Get/Set, ScanSSID Get/Set,
//           RegulatoryDomainsGet, CurrentSSIDGet
//   101-107 areas: GroupAddresses Get/Set, NICSerialNumberGet, CISGet, EncryptionSet,
//           ReadSPGet, FileNameGet
//   108-112 SSIDGet, SSIDSet, RadioStatusGet, RadioStatusSet, PDAGet
#pragma once
#include <windows.h>

#include <stdint.h>

#include "qx_ltv.h"

// ---- descriptor tables ----------------------------------------------------------------------

struct WordRow {
    const char* GetName;
    const char* SetName; // null for a read-only value
    uint16_t Type;
    int32_t Min, Max; // the setter's bounds, inclusive
    bool PortStatus;  // a current value: the port status is read after it
};

struct MacRow {
    const char* GetName;
    const char* SetName;
    uint16_t Type;
    bool RefuseGroup; // the setter refuses an address whose first byte has bit 0 set
    bool PortStatus;
};

enum StringForm { STRING_COUNTED, STRING_AREA };

struct StringRow {
    const char* GetName; // null: no getter
    const char* SetName; // null: no setter
    uint16_t Type;
    StringForm Form;
    unsigned GetMin; // the getter refuses *Size below it, with GetCode
    int GetCode;
    unsigned SetMax; // the setter refuses Size above it with SetCode; 0: refuses Size == 0
    int SetCode;
    bool Printable; // the setter refuses a byte outside 0x20..0x7E
    bool PortStatus;
};

// Row ids: the order of the rows in accessor_rows.cpp and of the ordinals above.
enum WordRowId {
    WORD_PORT_TYPE,
    WORD_CHANNEL,
    WORD_ATIM_WINDOW,
    WORD_SYSTEM_SCALE,
    WORD_MAX_DATA_LENGTH,
    WORD_PM_ENABLED,
    WORD_MULTICAST_RECEIVE,
    WORD_MAX_SLEEP_DURATION,
    WORD_PM_HOLDOVER_DURATION,
    WORD_ENCRYPTION_ENABLED,
    WORD_AUTHENTICATION,
    WORD_MULTICAST_RATE,
    WORD_MICROWAVE_ROBUSTNESS,
    WORD_LOAD_BALANCING,
    WORD_MEDIUM_DISTRIBUTION,
    WORD_GROUP_ADDRESS_FILTER,
    WORD_CREATE_IBSS,
    WORD_RTS_THRESHOLD,
    WORD_TX_RATE_CONTROL,
    WORD_PROMISCUOUS_MODE,
    WORD_WAKE_ON_LAN,
    WORD_TX_KEY_ID,
    WORD_TICK_TIME,
    WORD_AP_MODE,
    WORD_ACK_TO,
    WORD_BCN_INT,
    // read only
    WORD_MAX_LOAD_TIME,
    WORD_CHANNEL_LIST,
    WORD_TEMP_TYPE,
    WORD_PORT_STATUS,
    WORD_CURRENT_TX_RATE,
    WORD_CURRENT_BEACON_INTERVAL,
    WORD_PROTOCOL_RSP_TIME,
    WORD_CURRENT_SHORT_RETRY_LIMIT,
    WORD_CURRENT_LONG_RETRY_LIMIT,
    WORD_MAX_TRANSMIT_LIFETIME,
    WORD_MAX_RECEIVE_LIFETIME,
    WORD_CF_POLLABLE,
    WORD_PRIVACY_OPTION_IMPLEMENTED,
    WORD_CURRENT_REMOTE_RATES,
    WORD_CURRENT_USED_RATES,
    WORD_CURRENT_SYSTEM_SCALE,
    WORD_PHY_TYPE,
    WORD_CURRENT_CHANNEL,
    WORD_CURRENT_POWER_STATE,
    WORD_CCA_MODE,
    WORD_CLK_CTL,
    WORD_MEM_CTL,
    WORD_ROW_COUNT
};
enum MacRowId {
    MAC_OWN_MAC_ADDRESS,
    MAC_WDS_ADDRESS,
    MAC_CURRENT_BSSID,
    MAC_OWN_MAC_ADR,
    MAC_ROW_COUNT
};
enum StringRowId {
    // counted byte strings
    STRING_OWN_SSID,
    STRING_OWN_NAME,
    STRING_DESIRED_SSID,
    STRING_SCAN_SSID,
    STRING_REGULATORY_DOMAINS,
    STRING_CURRENT_SSID,
    // byte areas
    STRING_GROUP_ADDRESSES,
    STRING_NIC_SERIAL_NUMBER,
    STRING_CIS,
    STRING_ENCRYPTION,
    STRING_READ_SP,
    STRING_FILE_NAME,
    STRING_ROW_COUNT
};

extern const WordRow WORD_ROWS[WORD_ROW_COUNT];
extern const MacRow MAC_ROWS[MAC_ROW_COUNT];
extern const StringRow STRING_ROWS[STRING_ROW_COUNT];

// ---- the families' cores (each traces under the row's export name) --------------------------

int WordRecordGet(const WordRow& row, int* Val);
int WordRecordSet(const WordRow& row, int Val);
// An answer shorter than an address (L below 4) is QX_DATA_NOT_AVAILABLE; Val is left as it was.
int MacRecordGet(const MacRow& row, unsigned char* Val);
int MacRecordSet(const MacRow& row, const unsigned char* Val);
// Val gets the n bytes delivered, then a zero byte when n is below *Size; *Size = n. A name
// longer than *Size delivers nothing and answers QX_INPUT_BUFFER_INSUFFICIENT; a count word
// that claims more bytes than the answer carries delivers nothing and answers
// QX_DATA_NOT_AVAILABLE. A byte area delivers the answer's whole words, at most *Size bytes.
int StringRecordGet(const StringRow& row, char* Val, unsigned* Size);
int StringRecordSet(const StringRow& row, const char* Val, unsigned Size);

// 1 when each of the Size bytes is printable (0x20..0x7E), else 0.
int QXIsPrintString(const void* Val, unsigned Size);

// ---- exports --------------------------------------------------------------------------------

extern "C" {
// Words: the value zero-extended into *Val; setters take the value as a signed number.
__declspec(dllexport) int WINAPI QXPortTypeGet(int* Val);
__declspec(dllexport) int WINAPI QXPortTypeSet(int Val);
__declspec(dllexport) int WINAPI QXChannelGet(int* Val);
__declspec(dllexport) int WINAPI QXChannelSet(int Val);
__declspec(dllexport) int WINAPI QXATIMWindowGet(int* Val);
__declspec(dllexport) int WINAPI QXATIMWindowSet(int Val);
__declspec(dllexport) int WINAPI QXSystemScaleGet(int* Val);
__declspec(dllexport) int WINAPI QXSystemScaleSet(int Val);
__declspec(dllexport) int WINAPI QXMaxDataLengthGet(int* Val);
__declspec(dllexport) int WINAPI QXMaxDataLengthSet(int Val);
__declspec(dllexport) int WINAPI QXPMEnabledGet(int* Val);
__declspec(dllexport) int WINAPI QXPMEnabledSet(int Val);
__declspec(dllexport) int WINAPI QXMulticastReceiveGet(int* Val);
__declspec(dllexport) int WINAPI QXMulticastReceiveSet(int Val);
__declspec(dllexport) int WINAPI QXMaxSleepDurationGet(int* Val);
__declspec(dllexport) int WINAPI QXMaxSleepDurationSet(int Val);
__declspec(dllexport) int WINAPI QXPMHoldoverDurationGet(int* Val);
__declspec(dllexport) int WINAPI QXPMHoldoverDurationSet(int Val);
__declspec(dllexport) int WINAPI QXEncryptionEnabledGet(int* Val);
__declspec(dllexport) int WINAPI QXEncryptionEnabledSet(int Val);
__declspec(dllexport) int WINAPI QXAuthenticationGet(int* Val);
__declspec(dllexport) int WINAPI QXAuthenticationSet(int Val);
__declspec(dllexport) int WINAPI QXMulticastRateGet(int* Val);
__declspec(dllexport) int WINAPI QXMulticastRateSet(int Val);
__declspec(dllexport) int WINAPI QXMicrowaveRobustnessGet(int* Val);
__declspec(dllexport) int WINAPI QXMicrowaveRobustnessSet(int Val);
__declspec(dllexport) int WINAPI QXLoadBalancingGet(int* Val);
__declspec(dllexport) int WINAPI QXLoadBalancingSet(int Val);
__declspec(dllexport) int WINAPI QXMediumDistributionGet(int* Val);
__declspec(dllexport) int WINAPI QXMediumDistributionSet(int Val);
__declspec(dllexport) int WINAPI QXGroupAddressFilterGet(int* Val);
__declspec(dllexport) int WINAPI QXGroupAddressFilterSet(int Val);
__declspec(dllexport) int WINAPI QXCreateIBSSGet(int* Val);
__declspec(dllexport) int WINAPI QXCreateIBSSSet(int Val);
__declspec(dllexport) int WINAPI QXRTSThresholdGet(int* Val);
__declspec(dllexport) int WINAPI QXRTSThresholdSet(int Val);
__declspec(dllexport) int WINAPI QXTXRateControlGet(int* Val);
__declspec(dllexport) int WINAPI QXTXRateControlSet(int Val);
__declspec(dllexport) int WINAPI QXPromiscuousModeGet(int* Val);
__declspec(dllexport) int WINAPI QXPromiscuousModeSet(int Val);
__declspec(dllexport) int WINAPI QXWakeOnLANGet(int* Val);
__declspec(dllexport) int WINAPI QXWakeOnLANSet(int Val);
__declspec(dllexport) int WINAPI QXTXKeyIdGet(int* Val);
__declspec(dllexport) int WINAPI QXTXKeyIdSet(int Val);
__declspec(dllexport) int WINAPI QXTickTimeGet(int* Val);
__declspec(dllexport) int WINAPI QXTickTimeSet(int Val);
__declspec(dllexport) int WINAPI QXAPModeGet(int* Val);
__declspec(dllexport) int WINAPI QXAPModeSet(int Val);
__declspec(dllexport) int WINAPI QXAckTOGet(int* Val);
__declspec(dllexport) int WINAPI QXAckTOSet(int Val);
__declspec(dllexport) int WINAPI QXBcnIntGet(int* Val);
__declspec(dllexport) int WINAPI QXBcnIntSet(int Val);
__declspec(dllexport) int WINAPI QXMaxLoadTimeGet(int* Val);
__declspec(dllexport) int WINAPI QXChannelListGet(int* Val);
__declspec(dllexport) int WINAPI QXTempTypeGet(int* Val);
__declspec(dllexport) int WINAPI QXPortStatusGet(int* Val);
__declspec(dllexport) int WINAPI QXCurrentTXRateGet(int* Val);
__declspec(dllexport) int WINAPI QXCurrentBeaconIntervalGet(int* Val);
__declspec(dllexport) int WINAPI QXProtocolRspTimeGet(int* Val);
__declspec(dllexport) int WINAPI QXCurrentShortRetryLimitGet(int* Val);
__declspec(dllexport) int WINAPI QXCurrentLongRetryLimitGet(int* Val);
__declspec(dllexport) int WINAPI QXMaxTransmitLifetimeGet(int* Val);
__declspec(dllexport) int WINAPI QXMaxReceiveLifetimeGet(int* Val);
__declspec(dllexport) int WINAPI QXCFPollableGet(int* Val);
__declspec(dllexport) int WINAPI QXPrivacyOptionImplementedGet(int* Val);
__declspec(dllexport) int WINAPI QXCurrentRemoteRatesGet(int* Val);
__declspec(dllexport) int WINAPI QXCurrentUsedRatesGet(int* Val);
__declspec(dllexport) int WINAPI QXCurrentSystemScaleGet(int* Val);
__declspec(dllexport) int WINAPI QXPHYTypeGet(int* Val);
__declspec(dllexport) int WINAPI QXCurrentChannelGet(int* Val);
__declspec(dllexport) int WINAPI QXCurrentPowerStateGet(int* Val);
__declspec(dllexport) int WINAPI QXCCAModeGet(int* Val);
__declspec(dllexport) int WINAPI QXClkCtlGet(int* Val);
__declspec(dllexport) int WINAPI QXMemCtlGet(int* Val);
// MAC addresses: six bytes in transmission order.
__declspec(dllexport) int WINAPI QXOwnMACAddressGet(unsigned char* Val);
__declspec(dllexport) int WINAPI QXOwnMACAddressSet(const unsigned char* Val);
__declspec(dllexport) int WINAPI QXWDSAddressGet(unsigned char* Val);
__declspec(dllexport) int WINAPI QXWDSAddressSet(const unsigned char* Val);
__declspec(dllexport) int WINAPI QXCurrentBSSIDGet(unsigned char* Val);
__declspec(dllexport) int WINAPI QXOwnMACAdrGet(unsigned char* Val);
__declspec(dllexport) int WINAPI QXOwnMACAdrSet(const unsigned char* Val);
// Names and byte areas: getters take the capacity in *Size and answer the length delivered.
__declspec(dllexport) int WINAPI QXOwnSSIDGet(char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXOwnSSIDSet(const char* Val, unsigned Size);
__declspec(dllexport) int WINAPI QXOwnNameGet(char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXOwnNameSet(const char* Val, unsigned Size);
__declspec(dllexport) int WINAPI QXDesiredSSIDGet(char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXDesiredSSIDSet(const char* Val, unsigned Size);
__declspec(dllexport) int WINAPI QXScanSSIDGet(char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXScanSSIDSet(const char* Val, unsigned Size);
__declspec(dllexport) int WINAPI QXRegulatoryDomainsGet(char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXCurrentSSIDGet(char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXGroupAddressesGet(char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXGroupAddressesSet(const char* Val, unsigned Size);
__declspec(dllexport) int WINAPI QXNICSerialNumberGet(char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXCISGet(char* Val, unsigned* Size);
// Writes the caller's bytes (a stored key text) unchanged as CFG_ENCRYPTION_TEXT.
__declspec(dllexport) int WINAPI QXEncryptionSet(const char* Val, unsigned Size);
__declspec(dllexport) int WINAPI QXReadSPGet(char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXFileNameGet(char* Val, unsigned* Size);
// The network name of the current mode: the own name (0xFC04) while the adapter is an access
// point (CFG_AP_MODE reads 1), else the desired name (0xFC02).
__declspec(dllexport) int WINAPI QXSSIDGet(char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXSSIDSet(const char* Val, unsigned Size);
// 1 when the driver reports the radio enabled, else 0.
__declspec(dllexport) int WINAPI QXRadioStatusGet(int* Val);
// Switches the radio (0 off, 1 on) now and, through the driver key's "DriverEnable", for the
// next start of the driver.
__declspec(dllexport) int WINAPI QXRadioStatusSet(int Val);
// Reads the card's production data area (CFG_PDA) into the caller's record; Len is the record's
// capacity in words, type word included.
__declspec(dllexport) int WINAPI QXPDAGet(Ltv* Val, unsigned Len);
}
