// The parameter table and what reads and writes a profile record by it.
#include "profile_values.h"

#include <stdio.h>
#include <string.h>

#include "os.h"
#include "registry.h"

// Moves a profile record to and from the registry by walking one table, whose rows tie a value
// name to a byte offset in the record. The read and write loops pick rows by mask and decide for
// each between the given key and its numbered subkey; they run to the PROFILE_KIND_END row, which
// must stay last. Missing or out-of-range numbers become the row's default when read, while
// writing stores what the record holds. Profile names are kept twice, and the copy in the subkey
// is the one read back.
#define FIELD(name) offsetof(AppletProfile, name)

// clang-format off
const ProfileParameter ProfileParameterTable[PROFILE_PARAMETER_COUNT + 1] = {
    {PROFILE_KIND_NUMBER, 2, 2, "PMEnabled",       FIELD(PMEnabled),       0,     1,      0,     nullptr,             "Power_Management", 0},
    {PROFILE_KIND_NUMBER, 2, 2, "CreateIBSS",      FIELD(CreateIBSS),      0,     1,      0,     nullptr,             "Create_IBSS",      0},
    {PROFILE_KIND_TEXT,   2, 2, "ConfigName",      FIELD(ConfigName),      0,     0,      0,     APPLET_DEFAULT_NAME, nullptr,            0},
    {PROFILE_KIND_NUMBER, 1, 1, "IoBaseAddress",   FIELD(IoBaseAddress),   0x100, 0xFFC0, 0x400, nullptr,             nullptr,            0},
    {PROFILE_KIND_NUMBER, 1, 1, "InterruptNumber", FIELD(InterruptNumber), 3,     15,     10,    nullptr,             nullptr,            0},
    {PROFILE_KIND_NUMBER, 1, 1, "Configured",      FIELD(Configured),      0,     1,      0,     nullptr,             nullptr,            0},
    {PROFILE_KIND_NUMBER, 1, 1, "DriverEnable",    FIELD(DriverEnable),    0,     1,      1,     nullptr,             nullptr,            0},
    {PROFILE_KIND_NUMBER, 1, 0, "SoftexPcmcia",    FIELD(SoftexPcmcia),    0,     1,      0,     nullptr,             nullptr,            0},
    {PROFILE_KIND_NUMBER, 2, 2, "APMode",          FIELD(APMode),          0,     5,      0,     nullptr,             "AP_Mode",          0},
    {PROFILE_KIND_NUMBER, 2, 2, "NetworkType",     FIELD(NetworkType),     0,     9,      0,     nullptr,             "Network_Type",     0},
    {PROFILE_KIND_TEXT,   2, 2, "OwnSSID",         FIELD(OwnSSID),         0,     0,      0,     nullptr,             "Own_Network_Name", 0},
    {PROFILE_KIND_TEXT,   0, 1, "OwnName",         FIELD(OwnName),         0,     0,      0,     nullptr,             nullptr,            0},
    {PROFILE_KIND_TEXT,   2, 2, "DesiredSSID",     FIELD(DesiredSSID),     0,     0,      0,     nullptr,             "Network_Name",     0},
    {PROFILE_KIND_TEXT,   2, 2, "Encryption",      FIELD(Encryption),      0,     0,      0,     KEY_TEXT_DEFAULT,    "Key_Encrypt",      1},
    {PROFILE_KIND_NUMBER, 2, 2, "TCPIPBehavior",   FIELD(TCPIPBehavior),   0,     1,      0,     nullptr,             "DHCP_Renew",       0},
    {PROFILE_KIND_NUMBER, 2, 2, "OwnChannel",      FIELD(OwnChannel),      0,     14,     10,    nullptr,             "Own_Channel",      0},
    {PROFILE_KIND_NUMBER, 1, 0, "Silent",          FIELD(Silent),          0,     1,      1,     nullptr,             nullptr,            0},
    {PROFILE_KIND_NUMBER, 2, 2, "Authentication",  FIELD(Authentication),  1,     2,      1,     nullptr,             nullptr,            0},
    {PROFILE_KIND_END,    0, 0, nullptr,           0,                      0,     0,      0,     nullptr,             nullptr,            0},
};
// clang-format on

namespace {

int g_osType = OS_UNKNOWN;

// Recognised by offset, not by name, so renaming the registry value does not affect the test.
bool IsIoRow(const ProfileParameter& row) {
    return row.Field == FIELD(IoBaseAddress) || row.Field == FIELD(InterruptNumber);
}

// Numbers go out as REG_DWORD on the NT family and as decimal text elsewhere. The 16 bytes hold
// the longest 32-bit value, ten digits and the null.
void WriteNumber(const char* path, const char* name, DWORD value) {
    if (OS_IS_NT_FAMILY(ProfileOSType())) {
        RegWriteDwordValue(HKEY_LOCAL_MACHINE, path, name, value);
        return;
    }
    char text[16];
    snprintf(text, sizeof(text), "%lu", static_cast<unsigned long>(value));
    RegWriteStringValue(HKEY_LOCAL_MACHINE, path, name, text);
}

} // namespace

// Pass text rows here and number rows to ProfileNumberField: neither checks the row's kind, and a
// mix-up would treat a number as characters.
char* ProfileTextField(AppletProfile* record, const ProfileParameter& row) {
    return reinterpret_cast<char*>(record) + row.Field;
}

DWORD* ProfileNumberField(AppletProfile* record, const ProfileParameter& row) {
    return reinterpret_cast<DWORD*>(reinterpret_cast<char*>(record) + row.Field);
}

// Cuts text to size - 1 characters and ends it with a null: size 4 turns abcdef into abc. A null
// text gives an empty field, a zero size writes nothing, and memmove lets the text lie inside the
// field itself.
void ProfileCopyText(char* field, size_t size, const char* text) {
    if (size == 0)
        return;
    size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
    memmove(field, text, n);
    field[n] = '\0';
}

// OS_UNKNOWN in g_osType means that no override was set, and the module's own answer is used.
int ProfileOSType() {
    return g_osType != OS_UNKNOWN ? g_osType : ModuleOSType();
}

void SetProfileOSType(int osType) {
    g_osType = osType;
}

bool ProfileSubkeyPath(const char* root, int n, char* path, size_t size) {
    if (size == 0)
        return false;
    // Emptied before the checks, so a bad root or number leaves an empty path. A path that is too
    // long leaves cut text behind, so callers must go by the result.
    path[0] = '\0';
    if (root == nullptr || n < PROFILE_FIRST || n > PROFILE_LAST)
        return false;
    int length = snprintf(path, size, "%s\\" APPLET_PROFILE_KEY_FORMAT, root, n);
    // snprintf returns the length it needed without the null, so a length equal to size already
    // means a lost character.
    return length > 0 && static_cast<size_t>(length) < size;
}

// Where a field also has a table row, the default here equals the row's, such as channel 10, so
// change both together. Configured, the card's resources and OwnName stay as they were, and Keys
// is not updated from the new Encryption text.
void SetProfileDefaults(AppletProfile* r) {
    r->SystemScale = 1;
    r->RTSThreshold = 2347;
    r->PMEnabled = 0;
    r->MicroWaveRobustness = 0;
    r->APMode = 0;
    r->PortType = 1;
    r->OwnChannel = 10;
    r->NetworkType = 0;
    r->CreateIBSS = 0;
    r->TCPIPBehavior = 0;
    r->DriverEnable = 1;
    r->ChannelMask = PROFILE_CHANNEL_MASK_ALL;
    r->Authentication = 1;
    r->NewProfile = 0;
    ProfileCopyText(r->ConfigName, sizeof(r->ConfigName), APPLET_DEFAULT_NAME);
    r->DesiredSSID[0] = '\0';
    r->OwnSSID[0] = '\0';
    ProfileCopyText(r->Encryption, sizeof(r->Encryption), KEY_TEXT_DEFAULT);
}

// OwnName comes from the computer name, not from the driver key, and is empty if Windows does not
// supply one.
void ReadDriverKeyInfo(const char* driverKey, AppletProfile* r) {
    RegReadDwordValue(HKEY_LOCAL_MACHINE, driverKey, "DriverVariant", &r->DriverVariant);
    RegReadDwordValue(HKEY_LOCAL_MACHINE, driverKey, "DriverMajor", &r->DriverMajor);
    RegReadDwordValue(HKEY_LOCAL_MACHINE, driverKey, "DriverMinor", &r->DriverMinor);
    RegReadDwordValue(HKEY_LOCAL_MACHINE, driverKey, "Configured", &r->Configured);
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof(name);
    if (!GetComputerNameA(name, &size))
        name[0] = '\0';
    // The smaller of the two indexes is used, so the null stays inside the buffer even if the
    // character limit is larger.
    name[PROFILE_OWN_NAME_CHARS < sizeof(name) - 1 ? PROFILE_OWN_NAME_CHARS : sizeof(name) - 1] =
        '\0';
    ProfileCopyText(r->OwnName, sizeof(r->OwnName), name);
}

void ReadProfileValues(int mask, const char* keyPath, int n, AppletProfile* record) {
    char subkey[MAX_PATH];
    // A failed path does not end the read: rows that live in the subkey then get their defaults.
    bool haveSubkey = ProfileSubkeyPath(keyPath, n, subkey, sizeof(subkey));
    for (const ProfileParameter* row = ProfileParameterTable; row->Kind != PROFILE_KIND_END;
         ++row) {
        if ((row->ReadMask & mask) == 0)
            continue;
        // Rows read solely from the profile key use the subkey, unless PROFILE_READ_DIRECT sends
        // them to keyPath as well.
        bool direct = (mask & PROFILE_READ_DIRECT) != 0 || row->ReadMask != PROFILE_IN_PROFILE_KEY;
        const char* path = direct ? keyPath : (haveSubkey ? subkey : nullptr);
        if (row->Kind == PROFILE_KIND_TEXT) {
            char* field = ProfileTextField(record, *row);
            // The value is outside input: read into room for the largest value taken, then
            // bounded by the field.
            char value[REG_READ_BUFFER] = {};
            if (path != nullptr &&
                RegReadValue(HKEY_LOCAL_MACHINE, path, row->Name, value, REG_READ_MAX))
                ProfileCopyText(field, PROFILE_FIELD_SIZE, value);
            else
                field[0] = '\0';
            // An empty stored text counts as missing, so the row's default text, if it has one,
            // replaces it.
            if (field[0] == '\0' && row->DefaultText != nullptr)
                ProfileCopyText(field, PROFILE_FIELD_SIZE, row->DefaultText);
            continue;
        }
        DWORD value = 0;
        // Limits apply when Max is not zero. A stored OwnChannel of 20 exceeds 14 and becomes 10,
        // while 0 lies within 0 to 14 and is kept.
        if (path == nullptr || !RegReadDwordValue(HKEY_LOCAL_MACHINE, path, row->Name, &value))
            value = row->Default;
        else if (row->Max != 0 && (value < row->Min || value > row->Max))
            value = row->Default;
        *ProfileNumberField(record, *row) = value;
    }
}

void WriteProfileValues(int mask, const char* keyPath, int n, const AppletProfile* record) {
    if (ProfileParameterTable[0].Kind == PROFILE_KIND_END || keyPath == nullptr)
        return;
    char subkey[MAX_PATH];
    bool haveSubkey = ProfileSubkeyPath(keyPath, n, subkey, sizeof(subkey));
    // The cast is there for the shared field accessors; the record itself is not changed.
    AppletProfile* r = const_cast<AppletProfile*>(record);
    for (const ProfileParameter* row = ProfileParameterTable; row->Kind != PROFILE_KIND_END;
         ++row) {
        if ((row->WriteMask & mask) == 0)
            continue;
        // With PROFILE_WRITE_ACTIVE the chosen rows go to keyPath itself, which is how
        // ApplyProfile places a profile in the adapter's driver key.
        bool inSubkey = row->WriteMask == PROFILE_IN_PROFILE_KEY && mask != PROFILE_WRITE_ACTIVE;
        // Without a valid subkey the row is dropped, not written into the parent key.
        if (inSubkey && !haveSubkey)
            continue;
        const char* path = inSubkey ? subkey : keyPath;
        if (row->Kind == PROFILE_KIND_TEXT) {
            RegWriteStringValue(HKEY_LOCAL_MACHINE, path, row->Name, ProfileTextField(r, *row));
            continue;
        }
        DWORD value = *ProfileNumberField(r, *row);
        if (IsIoRow(*row)) {
            // Only NT 4 takes the card's resources from us, and not with a PC Card enabler.
            if (ProfileOSType() == OS_WINNT && record->SoftexPcmcia == 0)
                RegWriteDwordValue(HKEY_LOCAL_MACHINE, path, row->Name, value);
            continue;
        }
        WriteNumber(path, row->Name, value);
    }
}

void CopyProfileRecord(AppletProfile* to, const AppletProfile* from) {
    if (to != from)
        memcpy(to, from, sizeof(*to));
}

// Fills Keys from the Encryption text. ReadProfileValues loads the text alone, so Keys does not
// follow a read until this is called.
bool ProfileKeysDecode(AppletProfile* record) {
    return KeyTextDecode(record->Encryption, &record->Keys) == KEY_TEXT_OK;
}

// A result of 0 from KeyTextEncode counts as failure, and the default text then takes the place of
// whatever Encryption held.
void ProfileKeysEncode(AppletProfile* record) {
    if (KeyTextEncode(record->Keys, record->Encryption, sizeof(record->Encryption)) == 0)
        ProfileCopyText(record->Encryption, sizeof(record->Encryption), KEY_TEXT_DEFAULT);
}

// The name buffer needs PROFILE_FIELD_SIZE bytes and is emptied first, so it is empty whenever
// false is returned. An empty stored name counts as no profile, which gives DeleteProfile's
// blanking of ConfigName its effect.
bool ReadProfileName(const char* root, int n, char* name) {
    name[0] = '\0';
    char subkey[MAX_PATH];
    if (!ProfileSubkeyPath(root, n, subkey, sizeof(subkey)))
        return false;
    char value[REG_READ_BUFFER] = {};
    if (!RegReadValue(HKEY_LOCAL_MACHINE, subkey, "ConfigName", value, REG_READ_MAX))
        return false;
    ProfileCopyText(name, PROFILE_FIELD_SIZE, value);
    return name[0] != '\0';
}

void WriteProfileName(const char* root, int n, const char* name) {
    char subkey[MAX_PATH];
    if (!ProfileSubkeyPath(root, n, subkey, sizeof(subkey)))
        return;
    char valueName[16];
    snprintf(valueName, sizeof(valueName), APPLET_PROFILE_KEY_FORMAT, n);
    // The root value bears the same name as the last part of the subkey's path; DeleteProfile
    // removes both.
    RegWriteStringValue(HKEY_LOCAL_MACHINE, root, valueName, name);
    RegWriteStringValue(HKEY_LOCAL_MACHINE, subkey, "ConfigName", name);
}
