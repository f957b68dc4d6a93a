// The applet's profile record and its parameter table, and the profile operations the dialogs,
// the wizard and the installer import call: profile numbers and names in the profile store,
// select, save and apply, and the reading and writing of the table's values.
//
// Where values live (all under HKEY_LOCAL_MACHINE):
//   adapter's driver key   rows written with mask 1 (and every written row when a profile is
//                          applied), ConfigType, DriverVariant/Major/Minor, "APMode"
//   profile root           "Config%02d" = profile name, Cur_conf, version, X_POS/Y_POS
//   root\Config%02d        ConfigName and the rows written with mask 2
// Numbers go as REG_DWORD on the NT family and as "%lu" text on Windows 95/98/Me (ConfigType and
// Cur_conf always as REG_DWORD); every reader takes both.
#pragma once
#include <stddef.h>
#include <windows.h>

#include "qx_keytext.h"
#include "qx_settings.h"

#define APPLET_PROFILE_ROOT "Software\\" QX_BRAND "\\Driver"
#define APPLET_PROFILE_KEY_FORMAT "Config%02d"
#define APPLET_ACTIVE_VALUE "Cur_conf"
#define APPLET_DRIVER_ACTIVE_VALUE "ConfigType"
#define APPLET_AP_MODE_VALUE "APMode"
#define APPLET_DEFAULT_NAME "Default"

// Profile numbers: 1..99; 100 stands for none (and ends a walk).
#define PROFILE_FIRST 1
#define PROFILE_LAST 99
#define PROFILE_NONE 100

#define PROFILE_FIELD_SIZE 256 // text fields: 255 characters and the terminator
#define PROFILE_OWN_NAME_CHARS 32
#define PROFILE_STATUS_TEXT_SIZE 64
#define PROFILE_MAC_TEXT_SIZE 16
// Characters of a network name the driver takes.
#define PROFILE_SSID_CHARS 32

// Masks of the table's read and write columns, and of the calls that use them.
#define PROFILE_IN_DRIVER_KEY 1
#define PROFILE_IN_PROFILE_KEY 2
// A read whose mask has this bit reads every row from the given key itself.
#define PROFILE_READ_DIRECT 4
// An apply writes every written row straight into the driver key.
#define PROFILE_WRITE_ACTIVE 0x83

#define PROFILE_KIND_END 0
#define PROFILE_KIND_TEXT 1
#define PROFILE_KIND_NUMBER 4

// Channel mask bit n-1 = channel n allowed.
#define PROFILE_CHANNEL_MASK_ALL 0x3FFF

struct AppletProfile {
    KeyRecord Keys; // what the encryption page edits; Encryption is its stored text
    char Encryption[PROFILE_FIELD_SIZE];
    char DesiredSSID[PROFILE_FIELD_SIZE]; // "ANY" or "any": any network
    char OwnSSID[PROFILE_FIELD_SIZE];
    char OwnName[PROFILE_FIELD_SIZE]; // the computer name, never read back
    DWORD SystemScale;
    DWORD MicroWaveRobustness;
    DWORD RTSThreshold;
    DWORD PMEnabled;
    DWORD CreateIBSS;
    DWORD APMode;
    DWORD PortType; // sent to the driver; derived from NetworkType at apply
    DWORD OwnChannel;
    DWORD NetworkType;
    char ConfigName[PROFILE_FIELD_SIZE];
    DWORD Configured;
    DWORD DriverEnable;
    DWORD IoBaseAddress;                           // NT 4 only
    DWORD InterruptNumber;                         // NT 4 only
    DWORD DriverVariant, DriverMajor, DriverMinor; // as the driver key holds them
    DWORD SoftexPcmcia;
    // Filled by the status read; no dialog of this build shows them.
    char DriverVersionText[PROFILE_STATUS_TEXT_SIZE];
    char FirmwareVersionText[PROFILE_STATUS_TEXT_SIZE];
    char DriverStateText[PROFILE_STATUS_TEXT_SIZE];
    char OwnVersionText[PROFILE_STATUS_TEXT_SIZE];
    char MacText[PROFILE_MAC_TEXT_SIZE];
    DWORD Loaded; // the driver answered the status read
    WORD ChannelMask;
    WORD CardProfileWord;
    WORD IdentityVariant, IdentityMajor, IdentityMinor; // the running driver's identity
    DWORD TCPIPBehavior;
    DWORD Silent;
    DWORD Authentication; // 1 open system, 2 shared key
    DWORD NewProfile;     // an empty number was selected: the record holds defaults
};

struct ProfileParameter {
    int Kind; // PROFILE_KIND_…
    int ReadMask;
    int WriteMask;
    const char* Name; // registry value name
    size_t Field;     // offset in AppletProfile
    DWORD Min, Max;   // Max 0: no range check
    DWORD Default;
    const char* DefaultText;
    const char* ImportName; // the installer import's name, or null
    int Special;            // 1: the key text, which an import may build from separate keys
};
#define PROFILE_PARAMETER_COUNT 18
// The rows in order, then a row of kind PROFILE_KIND_END.
extern const ProfileParameter ProfileParameterTable[PROFILE_PARAMETER_COUNT + 1];

// A field of the record by its row.
char* ProfileTextField(AppletProfile* record, const ProfileParameter& row);
DWORD* ProfileNumberField(AppletProfile* record, const ProfileParameter& row);
// Copies text into a field of `size` bytes, cut to fit and terminated.
void ProfileCopyText(char* field, size_t size, const char* text);

// The system the values are written for: refreshed by every adapter-list build.
int ProfileOSType();
void SetProfileOSType(int osType);

// "%s\Config%02d" of a root and a number; false when it does not fit or n is not 1..99.
bool ProfileSubkeyPath(const char* root, int n, char* path, size_t size);

void SetProfileDefaults(AppletProfile* record);
// DriverVariant, DriverMajor, DriverMinor and Configured from the driver key (each kept when
// missing), then the computer name into OwnName.
void ReadDriverKeyInfo(const char* driverKey, AppletProfile* record);
void ReadProfileValues(int mask, const char* keyPath, int n, AppletProfile* record);
void WriteProfileValues(int mask, const char* keyPath, int n, const AppletProfile* record);
void CopyProfileRecord(AppletProfile* to, const AppletProfile* from);

// The encryption page's view of the key text: decoded into Keys when it is the text of a valid
// key record (false, Keys untouched, otherwise), and written back from Keys.
bool ProfileKeysDecode(AppletProfile* record);
void ProfileKeysEncode(AppletProfile* record);

// Names under a profile root. A profile n exists when its subkey has a non-empty ConfigName.
// `name` buffers hold PROFILE_FIELD_SIZE.
bool ReadProfileName(const char* root, int n, char* name);
void WriteProfileName(const char* root, int n, const char* name);
