// The profile store and the one profile the library holds in memory.
//
// A profile is a named set of station settings. Up to 99 of them live under the profile root
// (HKEY_LOCAL_MACHINE\Software\Velto Wireless\Driver): the root value "Config%02d" holds the
// name of the profile with that handle, the subkey of the same name holds its values, and
// "Cur_conf" names the active one, whose values are also copied into the adapter's driver key
// (with "ConfigType") where the driver reads them at start. The applet and the utility read and
// write the same keys.
//
// The library keeps one profile record per process (recNetrovaInfo) and a cache of the names.
// Exports load a profile into the record, change its fields, save it and activate it; only
// activation talks to the driver.
#pragma once
#include <stddef.h>
#include <windows.h>

#include "keytext.h"
#include "qx_typed.h"

#define PROFILE_ROOT "Software\\Velto Wireless\\Driver"
#define PROFILE_KEY_FORMAT "Config%02d"
#define PROFILE_ACTIVE_VALUE "Cur_conf"
#define DRIVER_ACTIVE_VALUE "ConfigType"
#define PROFILE_DELETED_NAME "CONFIG DELETED"
#define PROFILE_DEFAULT_NAME "Default"

// Handles 1..99 name profiles; 100 stands for none, 0 for no current profile.
#define PROFILE_HANDLE_FIRST 1
#define PROFILE_HANDLE_LAST 99
#define PROFILE_HANDLE_NONE 100

// Text fields hold 255 characters and the terminator (PROFILE_TEXT_SIZE, keytext.h).
#define PROFILE_TEXT_MAX (PROFILE_TEXT_SIZE - 1)
// The computer name the record takes as its own name.
#define PROFILE_OWN_NAME_MAX 32

// Where a value of the table lives: the profile's key, the driver key, or (the request for the
// active profile) every row from the driver key.
#define READ_REG_DRIVER 1
#define READ_REG_CONFIG 2
#define READ_REG_ACTIVE 0x83

#define PROFILE_KIND_TEXT 1
#define PROFILE_KIND_NUMBER 4

#define MAX_INFRASTRUCTURE 8
#define PROFILE_CHANNEL_MASK_ALL 0x3FFF

// The profile record. Texts are always terminated. Its keys (recEncryption and the stored key
// text szEncryption) are kept with the key exports: ProfileKeys() (keytext.h).
struct NetrovaInfo {
    char szDesiredSSID[PROFILE_TEXT_SIZE];
    char szOwnSSID[PROFILE_TEXT_SIZE];
    char szOwnName[PROFILE_TEXT_SIZE];
    DWORD SystemScale;
    DWORD MicroWaveRobustness;
    DWORD RTSThreshold;
    DWORD PMEnabled;
    DWORD CreateIBSS;
    DWORD APMode;
    DWORD PortType;
    DWORD OwnChannel;
    char NetworkAddress[PROFILE_TEXT_SIZE];
    DWORD dwNetworkType;
    char szConfigName[PROFILE_TEXT_SIZE];
    DWORD Configured;
    DWORD DriverEnable; // the radio switch
    DWORD IoBaseAddress;
    DWORD InterruptNumber;
    DWORD DriverVariant;
    DWORD DriverMajor;
    DWORD DriverMinor;
    DWORD SoftexPcmcia; // a PC Card enabler owns the card's resources
    DWORD OSType;
    WORD ChannelMask;
    DWORD TCPIPBehavior;
    DWORD NewProfile; // QXProfileIns made this record
};

// One value of the store: its registry name, kind, where it is read and written, the record
// field, its bounds (max 0: unchecked) and default, and the name installer settings use for it.
struct ProfileValue {
    const char* Name;
    int Kind;
    int ReadMask;
    int WriteMask;
    size_t Field; // offset into NetrovaInfo, or PROFILE_FIELD_KEY_TEXT
    DWORD Min;
    DWORD Max;
    DWORD Default;
    const char* DefaultText; // text rows: the text an empty value takes, or null
    const char* InstallerName;
};

// The "Encryption" row's field: the stored key text of ProfileKeys().
#define PROFILE_FIELD_KEY_TEXT (~static_cast<size_t>(0))

#define PROFILE_VALUE_COUNT 21
extern const ProfileValue ProfileValueTable[PROFILE_VALUE_COUNT];

extern NetrovaInfo recNetrovaInfo;
// Names of handles 1..99 (entry 0 is never used).
extern char ProfileNameCache[PROFILE_HANDLE_LAST + 1][PROFILE_TEXT_SIZE];
extern int CurrentProfileHandle;

inline bool ValidHandle(int handle) {
    return handle >= PROFILE_HANDLE_FIRST && handle <= PROFILE_HANDLE_LAST;
}

// Copies at most `length` characters of `text` (never past its terminator) into a field of
// `size` bytes, always terminated.
void ProfileCopyText(char* field, size_t size, const char* text, size_t length);

// "Software\Velto Wireless\Driver\Config%02d" for a valid handle; false (and "") otherwise, so
// no key is ever formed from a handle outside 1..99.
bool ProfileKeyPath(int handle, char* path, size_t size);

// Record defaults; the keys, the own name, Configured, the I/O values, the driver identity and
// SoftexPcmcia keep their values.
void ProfileDefaults();
// Loads the name cache and makes sure some profile is active.
void InitializeNameList();
// The computer name and the driver's identity from the driver key.
void ReadRegistryInfo();

// "Cur_conf" as stored, -1 when missing.
int ActiveProfileNumberRead();
// Writes "ConfigType" (driver key) and "Cur_conf" (root) = handle, both REG_DWORD, when the
// handle has a cached name: 1 when both were written, 0 when nothing was to be written, -1 when
// a write failed.
int ActiveProfileNumberWrite(int handle);

// Reads the rows whose read mask shares a bit with `request` from `keyPath` (or the driver key,
// see the table) into the record. Missing values and numbers out of bounds take their defaults.
void ReadProfileValues(const char* keyPath, int request);
// Writes the rows whose write mask shares a bit with `request`: numbers by the OS family's rule.
// True when every value that was to be written was written.
bool WriteProfileValues(const char* keyPath, int request);
// The numbered profile: read when its key exists; written (the key created with its
// "ConfigName" first) when the handle is valid. WriteProfile answers as WriteProfileValues.
void ReadProfile(int handle, int request);
bool WriteProfile(int handle, int request);
// Root values "Config%02d" from the cache: written when named, deleted when not. True when
// every named one was written.
bool WriteNameList();

// Sends the record to the running card (connecting for it when needed); answers are ignored.
void PushProfile();

// The stored key text into the key record; false (record untouched) when the text is not the
// stored text of a valid key record.
bool ProfileKeysDecode();
// The key record into its stored text; false when that failed.
bool ProfileKeysEncode();

// The trace's texts of a key text that would not decode or encode.
#define PROFILE_DECODE_FAILED                                                                      \
    "0 == WEPDecode ( CRYPT_CODE, &recNetrovaInfo.recEncryption, recNetrovaInfo.szEncryption )"
#define PROFILE_ENCODE_FAILED                                                                      \
    "0 == WEPCode ( CRYPT_CODE, recNetrovaInfo.szEncryption, &recNetrovaInfo.recEncryption, "      \
    "sizeof (recNetrovaInfo.recEncryption) )"

// Forgets the record, its keys, the cache and the handles: a fresh load of the library. For
// tests.
void ProfileResetForTest();

// The typed buffer of QXCurrentProfileInfoGet is CurrentProfileInfoBuffer (qx_typed.h).

// Returns `code` when `condition` holds, traced (trace.h) with `text`: the check as the trace
// states it, whatever the formatter does to the source.
#define CHECK_BECAUSE(condition, text, code)                                                       \
    do {                                                                                           \
        if (condition)                                                                             \
            return TRACE_RETURN_BECAUSE(text, code);                                               \
    } while (0)

extern "C" {
__declspec(dllexport) int WINAPI QXInitializeProfiles();
__declspec(dllexport) int WINAPI QXFirstProfileHandleGet(int* Val);
__declspec(dllexport) int WINAPI QXNextProfileHandleGet(int Cur, int* Val);
__declspec(dllexport) int WINAPI QXConfigNameGet(int handle, char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXProfileIns(int* Val);
__declspec(dllexport) int WINAPI QXProfileDel(int handle);
__declspec(dllexport) int WINAPI QXActiveProfileGet(int* Val);
__declspec(dllexport) int WINAPI QXActiveProfileSet(int* Val);
__declspec(dllexport) int WINAPI QXActiveProfileNumberGet(int* Val);
__declspec(dllexport) int WINAPI QXDefaultProfileSet();
__declspec(dllexport) int WINAPI QXCurrentProfileGet(int handle);
__declspec(dllexport) int WINAPI QXCurrentProfileSet();
__declspec(dllexport) int WINAPI QXCurrentProfileNumberGet(int* Val);
__declspec(dllexport) int WINAPI QXCurrentProfileInfoGet(CurrentProfileInfoBuffer* Val);

// Fields of the record; no registry access.
__declspec(dllexport) int WINAPI QXCurrentProfileNameGet(char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXCurrentProfileNameSet(const char* Val, unsigned Size);
__declspec(dllexport) int WINAPI QXCurrentProfileOwnNameGet(char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXCurrentProfileOwnNameSet(const char* Val, unsigned Size);
__declspec(dllexport) int WINAPI QXCurrentProfileOwnSSIDGet(char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXCurrentProfileOwnSSIDSet(const char* Val, unsigned Size);
__declspec(dllexport) int WINAPI QXCurrentProfileDesiredSSIDGet(char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXCurrentProfileDesiredSSIDSet(const char* Val, unsigned Size);
__declspec(dllexport) int WINAPI QXCurrentProfileSSIDGet(char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXCurrentProfileSSIDSet(const char* Val, unsigned Size);
__declspec(dllexport) int WINAPI QXCurrentProfilePortTypeGet(int* Val);
__declspec(dllexport) int WINAPI QXCurrentProfilePortTypeSet(int Val);
__declspec(dllexport) int WINAPI QXCurrentProfileChannelGet(int* Val);
__declspec(dllexport) int WINAPI QXCurrentProfileChannelSet(int Val);
__declspec(dllexport) int WINAPI QXCurrentProfilePMEnabledGet(int* Val);
__declspec(dllexport) int WINAPI QXCurrentProfilePMEnabledSet(int Val);
__declspec(dllexport) int WINAPI QXCurrentProfileRadioStatusGet(int* Val);
__declspec(dllexport) int WINAPI QXCurrentProfileRadioStatusSet(int Val);
__declspec(dllexport) int WINAPI QXCurrentProfileCreateIBSSGet(int* Val);
__declspec(dllexport) int WINAPI QXCurrentProfileCreateIBSSSet(int Val);
__declspec(dllexport) int WINAPI QXCurrentProfileNetworkTypeGet(int* Val);
__declspec(dllexport) int WINAPI QXCurrentProfileNetworkTypeSet(int Val);
__declspec(dllexport) int WINAPI QXCurrentProfileAPModeGet(int* Val);
__declspec(dllexport) int WINAPI QXCurrentProfileAPModeSet(int Val);
__declspec(dllexport) int WINAPI QXCurrentProfileTCPIPBehaviorGet(int* Val);
__declspec(dllexport) int WINAPI QXCurrentProfileTCPIPBehaviorSet(int Val);
__declspec(dllexport) int WINAPI QXCurrentProfileConnectionModeGet(int* Val);
__declspec(dllexport) int WINAPI QXCurrentProfileConnectionModeSet(int Val);

// Profiles stored under a key named by the profile's name (1 to 32 characters).
__declspec(dllexport) int WINAPI QXFirstProfileByNameGet(char* Name, unsigned* Size);
__declspec(dllexport) int WINAPI QXNextProfileByNameGet(char* Name, unsigned* Size);
__declspec(dllexport) int WINAPI QXCurrentProfileByNameGet(const char* Name, unsigned Size);
__declspec(dllexport) int WINAPI QXCurrentProfileByNameSet(const char* Name, unsigned Size);
__declspec(dllexport) int WINAPI QXProfileByNameDel(const char* Name, unsigned Size);
}

// A name that can be looked up: a single key name (no "\"), so it never reaches a key
// elsewhere. An empty name names no profile (it would be the root itself): it is looked up as a
// profile that does not exist.
bool ProfileNameReadable(const char* name);
// A name that may be written or deleted: readable, and not the name of a numbered profile's
// key ("Config" and two digits, in any letter case), which belongs to the name list.
bool ProfileNameWritable(const char* name);

// The checks of every export that takes a profile name: a buffer for one (Name, *Size) must
// hold 32 characters and the terminator; a given name (Name, Size) is said to have at most 32
// (the name itself is the text up to its terminator).
#define CHECK_NAME_BUFFER(Name, Size)                                                              \
    do {                                                                                           \
        TRACE_CHECK(Name == NULL, QX_INVALID_PARAMETER);                                           \
        TRACE_CHECK(Size == NULL, QX_INVALID_PARAMETER);                                           \
        TRACE_CHECK(*Size <= 32, QX_INVALID_PARAMETER);                                            \
    } while (0)
#define CHECK_NAME(Name, Size)                                                                     \
    do {                                                                                           \
        TRACE_CHECK(Name == NULL, QX_INVALID_PARAMETER);                                           \
        TRACE_CHECK(Size > 32, QX_INVALID_PARAMETER);                                              \
    } while (0)

// Enumeration state of the named profiles. For tests: 0 at load.
extern DWORD ProfileByNameIndex;
