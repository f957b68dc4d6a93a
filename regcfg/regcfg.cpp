// The registry configuration utility's commands (see regcfg.h).
//
// The utility works with the OS, device and registry module alone: it finds the adapter's driver
// key, reads and writes the profile store's few values it needs, and reaches the running driver
// through one request-channel connection. Arguments are checked before anything is written; a
// key is stored before the driver is told, and the driver is told only about the profile it runs.
#include "regcfg.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "adapters.h"
#include "os.h"
#include "qx_keytext.h"
#include "qx_ltv.h"
#include "qx_records.h"
#include "qx_settings.h"
#include "qx_status.h"
#include "qx_uil.h"
#include "registry.h"
#include "uil.h"

namespace {

#define PROFILE_ROOT "Software\\" QX_BRAND "\\Driver"
#define CLIENT_MANAGER_KEY "Software\\" QX_BRAND "\\Client Manager"

const char NO_NAME[] = "XXXXXX";
const char NO_MAC[] = "XXXXXXXXXXXX";

// Profile numbers the store knows (Config01 .. Config99).
constexpr int PROFILE_FIRST = 1;
constexpr int PROFILE_LAST = 99;
// Desired-name record: a byte count and up to 32 bytes.
constexpr unsigned SSID_MAX_BYTES = 32;
constexpr uint16_t SSID_RECORD_L = 18;
constexpr uint16_t IDENTITY_L = 5;
// The stored key text in a record: 102 characters in 51 words.
constexpr uint16_t KEY_TEXT_L = KEY_TEXT_LENGTH / 2 + 1;

// The driver key of the adapter the last adapter check found.
char g_DriverKey[ADAPTER_KEY_PATH_SIZE];

// ---- arguments ------------------------------------------------------------------------------

// A text of decimal digits gives its value, any other text -1 (also one too long to be a
// profile number).
int ParseProfileNumber(const char* text) {
    if (text == nullptr || text[0] == '\0')
        return -1;
    int value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        value = value * 10 + (*p - '0');
        if (value > 999999)
            return -1;
    }
    return value;
}

// `digits` hexadecimal digits into digits / 2 bytes; false at the first character that is not
// one, with nothing converted that the caller keeps.
bool HexToBytes(const char* text, size_t digits, uint8_t* bytes) {
    for (size_t i = 0; i < digits; ++i)
        if (HexDigitValue(text[i]) < 0)
            return false;
    for (size_t i = 0; i < digits / 2; ++i)
        bytes[i] =
            static_cast<uint8_t>(HexDigitValue(text[2 * i]) << 4 | HexDigitValue(text[2 * i + 1]));
    return true;
}

// ---- registry -------------------------------------------------------------------------------

void ProfileKeyPath(int profile, char* path, size_t size) {
    snprintf(path, size, "%s\\Config%02d", PROFILE_ROOT, profile);
}

bool ProfileHasName(int profile) {
    char path[MAX_PATH];
    ProfileKeyPath(profile, path, sizeof path);
    char name[REG_READ_BUFFER];
    return RegReadValue(HKEY_LOCAL_MACHINE, path, "ConfigName", name, sizeof name) != 0;
}

// Adapter check: the first adapter of the build's list (NT 4: the service list); its driver key
// is then g_DriverKey.
bool FindDriverKey() {
    g_DriverKey[0] = '\0';
    if (!FindAdapterKey(AdapterSearchList(ModuleOSType()), QX_PRODUCT_CODE))
        return false;
    snprintf(g_DriverKey, sizeof g_DriverKey, "%s", AdapterKeyPath);
    return true;
}

// The driver key must name the driver version this build serves.
bool CheckRegistryDriverVersion() {
    DWORD major = 0, minor = 0;
    return RegReadDwordValue(HKEY_LOCAL_MACHINE, g_DriverKey, "DriverMajor", &major) &&
           RegReadDwordValue(HKEY_LOCAL_MACHINE, g_DriverKey, "DriverMinor", &minor) &&
           major == QX_DRIVER_VERSION_MAJOR && minor == QX_DRIVER_VERSION_MINOR;
}

// The active profile's number from the driver key; 0 (none) when it is missing.
int ActiveProfile() {
    DWORD active = 0;
    if (!RegReadDwordValue(HKEY_LOCAL_MACHINE, g_DriverKey, "ConfigType", &active))
        return 0;
    return active >= PROFILE_FIRST && active <= PROFILE_LAST ? static_cast<int>(active) : 0;
}

// Stores the text as profile p's "Encryption" and, when p is the active profile, as the driver
// key's too. EXIT_OK, or EXIT_WRITE_FAILED when the profile has no name or a write fails.
// *active tells whether p is the active profile.
int WriteKeyTextToProfile(const char* text, int profile, bool* active) {
    *active = false;
    int current = ActiveProfile();
    char path[MAX_PATH];
    ProfileKeyPath(profile, path, sizeof path);
    if (!ProfileHasName(profile) ||
        !RegWriteStringValue(HKEY_LOCAL_MACHINE, path, "Encryption", text))
        return EXIT_WRITE_FAILED;
    if (profile != current)
        return EXIT_OK;
    *active = true;
    if (!RegWriteStringValue(HKEY_LOCAL_MACHINE, g_DriverKey, "Encryption", text))
        return EXIT_WRITE_FAILED;
    return EXIT_OK;
}

// The first profile 1..99 with a name; 0 when there is none.
int FindFirstProfile() {
    for (int p = PROFILE_FIRST; p <= PROFILE_LAST; ++p)
        if (ProfileHasName(p))
            return p;
    return 0;
}

// The first profile whose name equals `name` exactly; 0 when none does.
int FindProfileByName(const char* name) {
    for (int p = PROFILE_FIRST; p <= PROFILE_LAST; ++p) {
        char path[MAX_PATH];
        ProfileKeyPath(p, path, sizeof path);
        char stored[REG_READ_BUFFER] = {};
        if (RegReadValue(HKEY_LOCAL_MACHINE, path, "ConfigName", stored, sizeof stored - 1) &&
            strcmp(stored, name) == 0)
            return p;
    }
    return 0;
}

// Removes every reference to `name`, so that a script never reads the answer of an earlier run.
void DeleteAtomWhole(const char* name) {
    for (int guard = 0; guard < 0x10000; ++guard) {
        ATOM atom = GlobalFindAtomA(name);
        if (atom == 0 || GlobalDeleteAtom(atom) != 0)
            return;
    }
}

// The answer atom, the opposite answer's atom deleted first.
void Answer(const char* atom, const char* opposite) {
    DeleteAtomWhole(opposite);
    GlobalAddAtomA(atom);
}

// ---- the driver channel ---------------------------------------------------------------------

// Opens the channel and checks the driver's identity: EXIT_OK with the channel open, else
// EXIT_NO_CHANNEL or EXIT_DRIVER_VERSION with the channel closed again.
int OpenCheckedChannel() {
    if (UilOpenFirstAdapter(QX_PRODUCT_CODE) != UIL_SUCCESS) {
        UilGlobalDisconnect();
        return EXIT_NO_CHANNEL;
    }
    LtvBuffer<IDENTITY_L - 1> identity{};
    identity.Record.L = IDENTITY_L;
    identity.Record.T = CFG_DRV_IDENTITY;
    // A read that fails counts as a driver of another version.
    if (UilGlobalGetInfo(&identity.Record) != UIL_SUCCESS || identity.Record.L < IDENTITY_L ||
        identity.Record.Value[2] != QX_DRIVER_VERSION_MAJOR ||
        identity.Record.Value[3] != QX_DRIVER_VERSION_MINOR) {
        UilGlobalDisconnect();
        return EXIT_DRIVER_VERSION;
    }
    return EXIT_OK;
}

// The channel step of the sending commands: the record, then apply. The driver's answers to the
// put and the apply are not examined: the registry already holds the value for its next start.
int SendRecord(Ltv* record) {
    int opened = OpenCheckedChannel();
    if (opened != EXIT_OK)
        return opened;
    UilGlobalPutInfo(record);
    UilGlobalAction(UIL_ACT_APPLY);
    UilGlobalDisconnect();
    return EXIT_OK;
}

// Record 0x0900 with exactly the 102 characters of a stored key text.
int SendKeyText(const char* text) {
    LtvBuffer<KEY_TEXT_L - 1> record{};
    record.Record.L = KEY_TEXT_L;
    record.Record.T = CFG_ENCRYPTION_TEXT;
    LtvPutBytes(&record.Record, 0, reinterpret_cast<const uint8_t*>(text), KEY_TEXT_LENGTH);
    return SendRecord(&record.Record);
}

int SendSwitch(uint16_t type, uint16_t value) {
    LtvBuffer<1> record{};
    record.Record.L = LTV_WORD_L;
    record.Record.T = type;
    record.Record.Value[0] = value;
    return SendRecord(&record.Record);
}

int SendWakeOnLanAfterShutdown(uint16_t value) {
    return SendSwitch(CFG_PCI_WOLAS, value);
}

int SendRadioEnable(uint16_t value) {
    return SendSwitch(CFG_RADIO_STATUS, value);
}

// ---- commands -------------------------------------------------------------------------------

int CountAdapters() {
    AdapterSearch search = {};
    char path[ADAPTER_TEXT_SIZE];
    char name[ADAPTER_TEXT_SIZE];
    int bus = ADAPTER_BUS_NONE;
    const char* const* list = AdapterSearchList(ModuleOSType());
    int count = 0;
    if (FindFirstAdapter(&search, list, QX_PRODUCT_CODE, path, name, &bus)) {
        do
            ++count;
        while (count < 0x10000 &&
               FindNextAdapter(&search, list, QX_PRODUCT_CODE, path, name, &bus));
    }
    CloseAdapterSearch(&search);
    return count;
}

int CommandCount() {
    if (CountAdapters() < 2) {
        Answer("ONE INSTALLED", "MORE INSTALLED");
        return EXIT_ONE_INSTALLED;
    }
    Answer("MORE INSTALLED", "ONE INSTALLED");
    return EXIT_MORE_INSTALLED;
}

int CommandClientManager() {
    char version[REG_READ_BUFFER];
    if (RegReadValue(HKEY_LOCAL_MACHINE, CLIENT_MANAGER_KEY, "version", version, sizeof version)) {
        Answer("CQI INSTALLED 1", "CQI INSTALLED 0");
        return EXIT_CQI_INSTALLED;
    }
    Answer("CQI INSTALLED 0", "CQI INSTALLED 1");
    return EXIT_CQI_MISSING;
}

// "E" / "e": a whole stored key text for profile p (default 1); "e" also tells the driver when p
// is the active profile.
int CommandKeyText(bool send, const char* text, const char* profileArgument) {
    int profile = PROFILE_FIRST;
    if (profileArgument != nullptr) {
        profile = ParseProfileNumber(profileArgument);
        if (profile < PROFILE_FIRST || profile > PROFILE_LAST)
            return EXIT_ARGUMENTS;
    }
    // Only the text of a record of this package is stored: anything else would put keys
    // nobody chose into the profile and the driver.
    KeyRecord record{};
    if (strlen(text) != KEY_TEXT_LENGTH || KeyTextDecode(text, &record) != KEY_TEXT_OK)
        return EXIT_ARGUMENTS;
    if (!FindDriverKey())
        return EXIT_NO_ADAPTER;
    if (!CheckRegistryDriverVersion())
        return EXIT_DRIVER_VERSION;
    bool active = false;
    int stored = WriteKeyTextToProfile(text, profile, &active);
    if (stored != EXIT_OK || !send || !active)
        return stored;
    return SendKeyText(text);
}

// The desired network name the card was given: cut at its byte count, which is trusted no
// further than the record's room and what the driver answered.
bool ReadLiveDesiredSsid(char* name, size_t size) {
    if (UilOpenFirstAdapter(QX_PRODUCT_CODE) != UIL_SUCCESS) {
        UilGlobalDisconnect();
        return false;
    }
    LtvBuffer<SSID_RECORD_L - 1> record{};
    record.Record.L = SSID_RECORD_L;
    record.Record.T = CFG_CNF_DESIRED_SSID;
    int result = UilGlobalGetInfo(&record.Record);
    UilGlobalDisconnect();
    if (result != UIL_SUCCESS || record.Record.L < 2)
        return false;
    size_t count = record.Record.Value[0];
    size_t answered = 2u * (record.Record.L - 2u);
    if (count > SSID_MAX_BYTES)
        count = SSID_MAX_BYTES;
    if (count > answered)
        count = answered;
    if (count > size - 1)
        count = size - 1;
    LtvGetBytes(&record.Record, 2, reinterpret_cast<uint8_t*>(name), count);
    name[count] = '\0';
    return true;
}

int DesiredSsidRead(const char* profileArgument) {
    int profile = 0;
    if (profileArgument != nullptr) {
        profile = ParseProfileNumber(profileArgument);
        if (profile < 0 || profile > PROFILE_LAST)
            return EXIT_ARGUMENTS;
    }
    if (!FindDriverKey()) {
        fputs(NO_NAME, stdout);
        return EXIT_NO_ADAPTER;
    }
    char name[REG_READ_BUFFER] = {};
    bool have =
        ModuleOSType() == OS_WIN2001 && profile == 0 && ReadLiveDesiredSsid(name, sizeof name);
    if (!have) {
        char path[MAX_PATH];
        if (profile == 0)
            snprintf(path, sizeof path, "%s", g_DriverKey);
        else
            ProfileKeyPath(profile, path, sizeof path);
        have = RegReadValue(HKEY_LOCAL_MACHINE, path, "DesiredSSID", name, sizeof name - 1) != 0;
    }
    fputs(have ? name : NO_NAME, stdout);
    return CheckRegistryDriverVersion() ? EXIT_OK : EXIT_DRIVER_VERSION;
}

// One key argument of "K" into slot `slot`: empty or one character is an empty key, 5 or 13
// characters an ASCII key, "0x" and 10 or 26 digits a hexadecimal one.
bool ParseKeyArgument(const char* text, KeyRecordKey* key) {
    size_t length = strlen(text);
    *key = KeyRecordKey{};
    if (length <= 1)
        return true;
    if (length == KEY_SHORT_BYTES || length == KEY_LONG_BYTES) {
        key->Count = static_cast<uint16_t>(length);
        memcpy(key->Bytes, text, length);
        return true;
    }
    if ((length == 2 + 2 * KEY_SHORT_BYTES || length == 2 + 2 * KEY_LONG_BYTES) && text[0] == '0' &&
        (text[1] == 'x' || text[1] == 'X')) {
        key->Count = static_cast<uint16_t>((length - 2) / 2);
        return HexToBytes(text + 2, length - 2, key->Bytes);
    }
    return false;
}

bool ParseKeyArguments(char** argv, KeyRecord* record) {
    const char* transmit = argv[0];
    if (strlen(transmit) != 1 || transmit[0] < '1' || transmit[0] > '4')
        return false;
    *record = KeyRecordEmpty();
    record->TxKeyIndex = static_cast<uint16_t>(transmit[0] - '1');
    record->Enabled = 1;
    for (int k = 0; k < MAX_NUM_KEYS; ++k)
        if (!ParseKeyArgument(argv[1 + k], &record->Keys[k]))
            return false;
    return true;
}

// "K": the record goes to profile 1 (and the driver key when that is active); with no adapter
// installed, to the profile root, where a later installation finds it.
int WriteKeyRecord(const KeyRecord& record) {
    char text[KEY_TEXT_LENGTH + 1];
    if (KeyTextEncode(record, text, sizeof text) != KEY_TEXT_LENGTH)
        return EXIT_WRITE_FAILED;
    if (FindDriverKey()) {
        bool active = false;
        return WriteKeyTextToProfile(text, PROFILE_FIRST, &active);
    }
    return RegWriteStringValue(HKEY_LOCAL_MACHINE, PROFILE_ROOT, "Encryption", text)
               ? EXIT_OK
               : EXIT_WRITE_FAILED;
}

int CommandKeys(char** argv) {
    KeyRecord record{};
    if (!ParseKeyArguments(argv, &record))
        return EXIT_ARGUMENTS;
    return WriteKeyRecord(record);
}

int ReadOwnMacAddress() {
    int opened = OpenCheckedChannel();
    if (opened != EXIT_OK) {
        fputs(NO_MAC, stdout);
        return opened;
    }
    LtvBuffer<LTV_MAC_L - 1> record{};
    record.Record.L = LTV_MAC_L;
    record.Record.T = CFG_CNF_OWN_MAC_ADDR;
    int result = UilGlobalGetInfo(&record.Record);
    UilGlobalDisconnect();
    if (result != UIL_SUCCESS || record.Record.L < LTV_MAC_L) {
        fputs(NO_MAC, stdout);
        return EXIT_NO_CHANNEL;
    }
    uint8_t mac[MAC_ADDRESS_BYTES];
    LtvGetBytes(&record.Record, 0, mac, sizeof mac);
    printf("%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return EXIT_OK;
}

// "O" / "R": the switch written and sent, or ("2") its stored value answered.
int CommandSwitch(const char* argument, const char* valueName, int base,
                  int (*send)(uint16_t value)) {
    char c = argument[0];
    if (c != '0' && c != '1' && c != '2')
        return EXIT_ARGUMENTS;
    if (!FindDriverKey())
        return EXIT_NO_ADAPTER;
    if (!CheckRegistryDriverVersion())
        return EXIT_DRIVER_VERSION;
    if (c == '2') {
        DWORD stored = 0;
        if (!RegReadDwordValue(HKEY_LOCAL_MACHINE, g_DriverKey, valueName, &stored))
            stored = 0;
        return static_cast<int>(static_cast<DWORD>(base) + stored);
    }
    uint16_t value = static_cast<uint16_t>(c - '0');
    if (!RegWriteDwordValue(HKEY_LOCAL_MACHINE, g_DriverKey, valueName, value))
        return EXIT_WRITE_FAILED;
    send(value);
    return EXIT_OK;
}

int CommandVersion() {
    printf("QC%s%d.EXE Variant %d, Version %s\n", QX_PRODUCT_CODE, QX_COMPONENT_ID, QX_VARIANT,
           QX_PACKAGE_VERSION_TEXT);
    return EXIT_OK;
}

// The profile "W" / "w" works on: the first named profile, a number, or a name.
int ResolveKeyProfile(const char* argument) {
    if (argument == nullptr)
        return FindFirstProfile();
    int profile = ParseProfileNumber(argument);
    if (profile == 0)
        profile = FindFirstProfile();
    if (profile < PROFILE_FIRST || profile > PROFILE_LAST)
        profile = FindProfileByName(argument);
    return profile >= PROFILE_FIRST && profile <= PROFILE_LAST ? profile : -1;
}

// Key 1 of the stored record replaced, transmit key 1 and encryption on; the other keys stay.
int SetFirstKeyInProfile(int profile, const KeyRecordKey& key, char* text, bool* active) {
    char path[MAX_PATH];
    if (profile == 0)
        snprintf(path, sizeof path, "%s", g_DriverKey);
    else
        ProfileKeyPath(profile, path, sizeof path);
    char stored[REG_READ_BUFFER] = {};
    KeyRecord record{};
    if (!RegReadValue(HKEY_LOCAL_MACHINE, path, "Encryption", stored, sizeof stored - 1) ||
        strlen(stored) != KEY_TEXT_LENGTH || KeyTextDecode(stored, &record) != KEY_TEXT_OK)
        return EXIT_WRITE_FAILED;
    record.Keys[0] = key;
    record.TxKeyIndex = 0;
    record.Enabled = 1;
    if (KeyTextEncode(record, text, KEY_TEXT_LENGTH + 1) != KEY_TEXT_LENGTH)
        return EXIT_WRITE_FAILED;
    if (profile == 0) {
        // No profile at all: the driver key is the only configuration there is.
        *active = true;
        return RegWriteStringValue(HKEY_LOCAL_MACHINE, g_DriverKey, "Encryption", text)
                   ? EXIT_OK
                   : EXIT_WRITE_FAILED;
    }
    return WriteKeyTextToProfile(text, profile, active);
}

int CommandFirstKey(bool hex, const char* keyText, const char* profileArgument) {
    int profile = ResolveKeyProfile(profileArgument);
    if (profile < 0)
        return EXIT_ARGUMENTS;
    if (!FindDriverKey())
        return EXIT_NO_ADAPTER;
    if (!CheckRegistryDriverVersion())
        return EXIT_DRIVER_VERSION;
    size_t length = strlen(keyText);
    KeyRecordKey key{};
    if (hex) {
        if ((length != 2 * KEY_SHORT_BYTES && length != 2 * KEY_LONG_BYTES) ||
            !HexToBytes(keyText, length, key.Bytes))
            return EXIT_ARGUMENTS;
        key.Count = static_cast<uint16_t>(length / 2);
    } else {
        if (length != KEY_SHORT_BYTES && length != KEY_LONG_BYTES)
            return EXIT_ARGUMENTS;
        memcpy(key.Bytes, keyText, length);
        key.Count = static_cast<uint16_t>(length);
    }
    // Stored first, from the profile's own record, and sent only when the driver runs that
    // profile: the driver then has exactly the keys the profile holds.
    char text[KEY_TEXT_LENGTH + 1];
    bool active = false;
    int stored = SetFirstKeyInProfile(profile, key, text, &active);
    if (stored != EXIT_OK || !active)
        return stored;
    return SendKeyText(text);
}

int Run(int argc, char** argv) {
    if (argc < 2 || argv[1] == nullptr)
        return EXIT_USAGE;
    if (strlen(argv[1]) != 1)
        return EXIT_ARGUMENTS;
    int extra = argc - 2; // arguments after the command
    char** args = argv + 2;
    DetectOSType(nullptr, 0);
    switch (argv[1][0]) {
    case '#':
        return extra == 0 ? CommandCount() : EXIT_ARGUMENTS;
    case '@':
        return extra == 0 ? CommandClientManager() : EXIT_ARGUMENTS;
    case 'E':
    case 'e':
        if (extra != 1 && extra != 2)
            return EXIT_ARGUMENTS;
        return CommandKeyText(argv[1][0] == 'e', args[0], extra == 2 ? args[1] : nullptr);
    case 'H':
        if (extra > 1)
            return EXIT_ARGUMENTS;
        return DesiredSsidRead(extra == 1 ? args[0] : nullptr);
    case 'K':
        return extra == 1 + MAX_NUM_KEYS ? CommandKeys(args) : EXIT_ARGUMENTS;
    case 'M':
        return extra == 0 ? ReadOwnMacAddress() : EXIT_ARGUMENTS;
    case 'O':
        if (extra != 1)
            return EXIT_ARGUMENTS;
        return CommandSwitch(args[0], "PCI_WOLAS", EXIT_WOLAS_BASE, SendWakeOnLanAfterShutdown);
    case 'R':
        if (extra != 1)
            return EXIT_ARGUMENTS;
        return CommandSwitch(args[0], "DriverEnable", EXIT_RADIO_BASE, SendRadioEnable);
    case 'V':
        return extra == 0 ? CommandVersion() : EXIT_ARGUMENTS;
    case 'W':
    case 'w':
        if (extra != 1 && extra != 2)
            return EXIT_ARGUMENTS;
        return CommandFirstKey(argv[1][0] == 'w', args[0], extra == 2 ? args[1] : nullptr);
    default:
        return EXIT_USAGE;
    }
}

} // namespace

int RegcfgMain(int argc, char** argv) {
    int code = Run(argc, argv);
    fflush(stdout);
    return code;
}
