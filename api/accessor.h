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

enum WordRowId {
    WORD_PORT_TYPE,
    WORD_CHANNEL,
    WORD_SYSTEM_SCALE,
    WORD_PM_ENABLED,
    WORD_MICROWAVE_ROBUSTNESS,
    WORD_CREATE_IBSS,
    WORD_RTS_THRESHOLD,
    WORD_AP_MODE,
    WORD_PORT_STATUS,
    WORD_ROW_COUNT
};
enum MacRowId { MAC_OWN_MAC_ADDRESS, MAC_OWN_MAC_ADR, MAC_ROW_COUNT };
enum StringRowId {
    STRING_OWN_SSID,
    STRING_OWN_NAME,
    STRING_DESIRED_SSID,
    STRING_NIC_SERIAL_NUMBER,
    STRING_ENCRYPTION,
    STRING_ROW_COUNT
};

extern const WordRow WORD_ROWS[WORD_ROW_COUNT];
extern const MacRow MAC_ROWS[MAC_ROW_COUNT];
extern const StringRow STRING_ROWS[STRING_ROW_COUNT];

// ---- the families' cores (each traces under the row's export name) --------------------------

int WordRecordGet(const WordRow& row, int* Val);
int WordRecordSet(const WordRow& row, int Val);
int MacRecordGet(const MacRow& row, unsigned char* Val);
int MacRecordSet(const MacRow& row, const unsigned char* Val);
// Val gets the n bytes delivered, then a zero byte when n is below *Size; *Size = n. An answer
// that does not fit (or claims more bytes than it carries) delivers nothing.
int StringRecordGet(const StringRow& row, char* Val, unsigned* Size);
int StringRecordSet(const StringRow& row, const char* Val, unsigned Size);

// 1 when each of the Size bytes is printable (0x20..0x7E), else 0.
int QXIsPrintString(const void* Val, unsigned Size);

// ---- exports --------------------------------------------------------------------------------

extern "C" {
__declspec(dllexport) int WINAPI QXPortTypeGet(int* Val);
__declspec(dllexport) int WINAPI QXPortTypeSet(int Val);
__declspec(dllexport) int WINAPI QXChannelGet(int* Val);
__declspec(dllexport) int WINAPI QXChannelSet(int Val);
__declspec(dllexport) int WINAPI QXSystemScaleGet(int* Val);
__declspec(dllexport) int WINAPI QXSystemScaleSet(int Val);
__declspec(dllexport) int WINAPI QXPMEnabledGet(int* Val);
__declspec(dllexport) int WINAPI QXPMEnabledSet(int Val);
__declspec(dllexport) int WINAPI QXMicrowaveRobustnessGet(int* Val);
__declspec(dllexport) int WINAPI QXMicrowaveRobustnessSet(int Val);
__declspec(dllexport) int WINAPI QXCreateIBSSGet(int* Val);
__declspec(dllexport) int WINAPI QXCreateIBSSSet(int Val);
__declspec(dllexport) int WINAPI QXRTSThresholdGet(int* Val);
__declspec(dllexport) int WINAPI QXRTSThresholdSet(int Val);
__declspec(dllexport) int WINAPI QXAPModeGet(int* Val);
__declspec(dllexport) int WINAPI QXAPModeSet(int Val);
__declspec(dllexport) int WINAPI QXPortStatusGet(int* Val);
__declspec(dllexport) int WINAPI QXOwnMACAddressGet(unsigned char* Val);
__declspec(dllexport) int WINAPI QXOwnMACAddressSet(const unsigned char* Val);
__declspec(dllexport) int WINAPI QXOwnMACAdrGet(unsigned char* Val);
__declspec(dllexport) int WINAPI QXOwnMACAdrSet(const unsigned char* Val);
__declspec(dllexport) int WINAPI QXOwnSSIDGet(char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXOwnSSIDSet(const char* Val, unsigned Size);
__declspec(dllexport) int WINAPI QXOwnNameGet(char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXOwnNameSet(const char* Val, unsigned Size);
__declspec(dllexport) int WINAPI QXDesiredSSIDGet(char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXDesiredSSIDSet(const char* Val, unsigned Size);
__declspec(dllexport) int WINAPI QXNICSerialNumberGet(char* Val, unsigned* Size);
// Writes the caller's bytes (a stored key text) unchanged as CFG_ENCRYPTION_TEXT.
__declspec(dllexport) int WINAPI QXEncryptionSet(const char* Val, unsigned Size);
}
