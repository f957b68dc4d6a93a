// The profile store: the value table, the record's defaults, reading and writing profile keys
// and the driver key, the name list, and the exports that list, load, save and delete
// numbered profiles.
#include "profile.h"

#include <stdio.h>
#include <string.h>

#include "ostype.h"
#include "registry.h"
#include "trace.h"

// Byte offset of a member in the record. TextField and NumberField add it to the record's address,
// which lets one loop serve all rows of the table. A number row must name a DWORD member and a
// text row a char array of PROFILE_TEXT_SIZE bytes, because the row functions assume this without
// a check.
#define FIELD(name) offsetof(NetrovaInfo, name)

// clang-format off
const ProfileValue ProfileValueTable[PROFILE_VALUE_COUNT] = {
    {"SystemScale",         PROFILE_KIND_NUMBER, 2, 2, FIELD(SystemScale),         1, 3,     1,    nullptr, "AP_Density"},
    {"RTSThreshold",        PROFILE_KIND_NUMBER, 2, 2, FIELD(RTSThreshold),        1, 2347,  2347, nullptr, "RTS-CTS_Medium_Reservation"},
    {"PMEnabled",           PROFILE_KIND_NUMBER, 2, 2, FIELD(PMEnabled),           0, 1,     0,    nullptr, "Power_Management"},
    {"MicroWaveRobustness", PROFILE_KIND_NUMBER, 2, 2, FIELD(MicroWaveRobustness), 0, 1,     0,    nullptr, "Interference_Robustness"},
    {"CreateIBSS",          PROFILE_KIND_NUMBER, 2, 2, FIELD(CreateIBSS),          0, 1,     0,    nullptr, "Create_IBSS"},
    {"ConfigName",          PROFILE_KIND_TEXT,   2, 2, FIELD(szConfigName),        0, 0,     0,    nullptr, nullptr},
    {"NetworkAddress",      PROFILE_KIND_TEXT,   2, 2, FIELD(NetworkAddress),      0, 0,     0,    nullptr, "MAC_Address"},
    {"IoBaseAddress",       PROFILE_KIND_NUMBER, 1, 1, FIELD(IoBaseAddress),       256, 65472, 1024, nullptr, nullptr},
    {"InterruptNumber",     PROFILE_KIND_NUMBER, 1, 1, FIELD(InterruptNumber),     3, 15,    10,   nullptr, nullptr},
    {"Configured",          PROFILE_KIND_NUMBER, 1, 1, FIELD(Configured),          0, 1,     0,    nullptr, nullptr},
    {"DriverEnable",        PROFILE_KIND_NUMBER, 1, 1, FIELD(DriverEnable),        0, 1,     1,    nullptr, nullptr},
    {"SoftexPcmcia",        PROFILE_KIND_NUMBER, 1, 0, FIELD(SoftexPcmcia),        0, 1,     0,    nullptr, nullptr},
    {"PortType",            PROFILE_KIND_NUMBER, 2, 2, FIELD(PortType),            1, 3,     1,    nullptr, "Port_Type"},
    {"APMode",              PROFILE_KIND_NUMBER, 2, 2, FIELD(APMode),              0, 5,     0,    nullptr, "AP_Mode"},
    {"NetworkType",         PROFILE_KIND_NUMBER, 2, 2, FIELD(dwNetworkType),       0, 9,     0,    nullptr, "Network_Type"},
    {"OwnSSID",             PROFILE_KIND_TEXT,   2, 2, FIELD(szOwnSSID),           0, 0,     0,    nullptr, "Own_Network_Name"},
    {"OwnName",             PROFILE_KIND_TEXT,   0, 1, FIELD(szOwnName),           0, 0,     0,    nullptr, nullptr},
    {"DesiredSSID",         PROFILE_KIND_TEXT,   2, 2, FIELD(szDesiredSSID),       0, 0,     0,    nullptr, "Network_Name"},
    {"Encryption",          PROFILE_KIND_TEXT,   2, 2, PROFILE_FIELD_KEY_TEXT,      0, 0,     0,    KEY_TEXT_DEFAULT, "Key_Encrypt"},
    {"TCPIPBehavior",       PROFILE_KIND_NUMBER, 2, 2, FIELD(TCPIPBehavior),       0, 1,     0,    nullptr, "DHCP_Renew"},
    {"OwnChannel",          PROFILE_KIND_NUMBER, 2, 2, FIELD(OwnChannel),          0, 14,    10,   nullptr, "Own_Channel"},
};
// clang-format on

NetrovaInfo recNetrovaInfo;
// Indexed by the handle itself, hence the extra element; entry 0 belongs to no profile. An empty
// text means that the handle is free.
char ProfileNameCache[PROFILE_HANDLE_LAST + 1][PROFILE_TEXT_SIZE];
// 0 means that no profile is current, and QXCurrentProfileSet then refuses to save.
int CurrentProfileHandle = 0;

namespace {

char* TextField(NetrovaInfo* record, const ProfileValue& row) {
    // The key text lives in ProfileKeys and not in the record, so its row carries a marker instead
    // of an offset. The marker must be caught before an address is formed from it.
    if (row.Field == PROFILE_FIELD_KEY_TEXT) {
        return ProfileKeys().szEncryption;
    }
    return reinterpret_cast<char*>(record) + row.Field;
}

DWORD* NumberField(NetrovaInfo* record, const ProfileValue& row) {
    return reinterpret_cast<DWORD*>(reinterpret_cast<char*>(record) + row.Field);
}

// Rows kept only in the driver key, and every row of the active profile, live in the driver
// key; the rest in the profile's key. Null when the place is unknown (no adapter found): the
// registry's root is never read or written in its stead.
const char* ValueLocation(int mask, int request, const char* keyPath) {
    // The whole mask is compared, not one bit: a row goes to the profile's key only if its mask is
    // exactly READ_REG_CONFIG and the request is not READ_REG_ACTIVE.
    const char* path =
        (mask != READ_REG_CONFIG || request == READ_REG_ACTIVE) ? DriverKeyGet() : keyPath;
    // An empty path is turned into null, so the row functions have a single case to test.
    return (path != nullptr && path[0] != '\0') ? path : nullptr;
}

void ReadTextRow(const ProfileValue& row, const char* path) {
    char* field = TextField(&recNetrovaInfo, row);
    char value[REG_READ_BUFFER] = {};
    // At most REG_READ_MAX bytes, so the last byte stays a terminator whatever the type.
    if (path != nullptr && RegReadValue(HKEY_LOCAL_MACHINE, path, row.Name, value, REG_READ_MAX)) {
        ProfileCopyText(field, PROFILE_TEXT_SIZE, value, PROFILE_TEXT_MAX);
    } else {
        field[0] = '\0';
    }
    // An unknown path, a missing value and an empty value all arrive here as an empty field, so
    // one test gives the default text to all three. A row without a default text stays empty.
    if (field[0] == '\0' && row.DefaultText != nullptr) {
        ProfileCopyText(field, PROFILE_TEXT_SIZE, row.DefaultText, PROFILE_TEXT_MAX);
    }
}

void ReadNumberRow(const ProfileValue& row, const char* path) {
    DWORD value = 0;
    // A value that cannot be read takes the default, and so does one outside Min to Max; it is not
    // moved to the nearest bound. An RTSThreshold of 5000 becomes 2347, and a SystemScale of 9
    // becomes 1 and not 3. A Max of 0 switches the range test off.
    if (path == nullptr || !RegReadDwordValue(HKEY_LOCAL_MACHINE, path, row.Name, &value)) {
        value = row.Default;
    } else if (row.Max != 0 && (value < row.Min || value > row.Max)) {
        value = row.Default;
    }
    *NumberField(&recNetrovaInfo, row) = value;
}

bool WriteRow(const ProfileValue& row, const char* path) {
    const NetrovaInfo& r = recNetrovaInfo;
    if (row.Kind == PROFILE_KIND_TEXT) {
        // With a PC Card enabler the enabler owns the card's address as well.
        if (row.Field == FIELD(NetworkAddress) && r.SoftexPcmcia != 0) {
            // True here means that there was nothing to write. A false would make
            // WriteProfileValues report the whole save as failed.
            return true;
        }
        // A null path counts as a failed row, and the registry is not called.
        return path != nullptr && RegWriteStringValue(HKEY_LOCAL_MACHINE, path, row.Name,
                                                      TextField(&recNetrovaInfo, row)) == 1;
    }
    DWORD value = *NumberField(&recNetrovaInfo, row);
    if (row.Field == FIELD(IoBaseAddress) || row.Field == FIELD(InterruptNumber)) {
        // Only NT 4 takes the card's resources from us, and always as numbers.
        if (r.SoftexPcmcia != 0 || OSTypeGet() != OS_WINNT) {
            // Skipped on purpose and therefore counted as written, like the address above.
            return true;
        }
        return path != nullptr &&
               RegWriteDwordValue(HKEY_LOCAL_MACHINE, path, row.Name, value) == 1;
    }
    return path != nullptr && RegWriteNumber(HKEY_LOCAL_MACHINE, path, row.Name, value) == 1;
}

bool NameValuePath(int handle, char* name, size_t size) {
    if (!ValidHandle(handle)) {
        return false;
    }
    // Gives the bare value name below PROFILE_ROOT, whereas ProfileKeyPath puts the root in front.
    // An invalid handle leaves the buffer unwritten; the callers here ignore the result because
    // they loop only from PROFILE_HANDLE_FIRST to PROFILE_HANDLE_LAST.
    snprintf(name, size, PROFILE_KEY_FORMAT, handle);
    return true;
}

} // namespace

void ProfileCopyText(char* field, size_t size, const char* text, size_t length) {
    // With no room even for the terminator nothing may be written.
    if (size == 0) {
        return;
    }
    size_t n = 0;
    // The length is tested before the byte is read, so a text without a terminator is not read
    // past `length`. With a size of 4 and the text "abcdef" of length 6, n stops at 3: three bytes
    // are copied and field[3] takes the terminator.
    while (n < length && n + 1 < size && text[n] != '\0') {
        ++n;
    }
    memcpy(field, text, n);
    field[n] = '\0';
}

bool ProfileKeyPath(int handle, char* path, size_t size) {
    if (size == 0) {
        return false;
    }
    // Emptied first, so the path is a valid empty text even when the handle is refused.
    path[0] = '\0';
    if (!ValidHandle(handle)) {
        return false;
    }
    int n = snprintf(path, size, PROFILE_ROOT "\\" PROFILE_KEY_FORMAT, handle);
    // snprintf returns the length it needed, so an n equal to size or above means that the path
    // was cut. A cut path could name a different key and must not be used.
    return n > 0 && static_cast<size_t>(n) < size;
}

void ProfileDefaults() {
    // Used for the start and for a new profile. Fields not set here keep their values, among them
    // szOwnName, the driver's version numbers, SoftexPcmcia and the card's resources. The numbers
    // repeat defaults of the value table, so a change to one belongs in the other as well.
    NetrovaInfo& r = recNetrovaInfo;
    r.OSType = static_cast<DWORD>(OSTypeGet());
    r.PMEnabled = 0;
    r.MicroWaveRobustness = 0;
    r.APMode = 0;
    r.dwNetworkType = 0;
    r.CreateIBSS = 0;
    r.TCPIPBehavior = 0;
    r.NewProfile = 0;
    r.SystemScale = 1;
    r.PortType = 1;
    r.DriverEnable = 1;
    r.RTSThreshold = 2347;
    r.OwnChannel = 10;
    r.ChannelMask = PROFILE_CHANNEL_MASK_ALL;
    r.szConfigName[0] = '\0';
    r.szOwnSSID[0] = '\0';
    r.szDesiredSSID[0] = '\0';
    r.NetworkAddress[0] = '\0';
    ProfileCopyText(ProfileKeys().szEncryption, PROFILE_TEXT_SIZE, KEY_TEXT_DEFAULT,
                    PROFILE_TEXT_MAX);
}

int ActiveProfileNumberRead() {
    DWORD value = 0;
    // -1 stands for a missing number. A number that is present is returned without a range test,
    // which is left to the callers.
    if (!RegReadDwordValue(HKEY_LOCAL_MACHINE, PROFILE_ROOT, PROFILE_ACTIVE_VALUE, &value)) {
        return -1;
    }
    return static_cast<int>(value);
}

int ActiveProfileNumberWrite(int handle) {
    // Answers 0 with nothing written for a handle that is invalid or has no name, 1 when both
    // places took the number, and -1 when at least one of them did not.
    if (!ValidHandle(handle) || ProfileNameCache[handle][0] == '\0') {
        return 0;
    }
    const char* driverKey = DriverKeyGet();
    bool written = driverKey[0] != '\0' &&
                   RegWriteDwordValue(HKEY_LOCAL_MACHINE, driverKey, DRIVER_ACTIVE_VALUE,
                                      static_cast<DWORD>(handle)) == 1;
    // The call stands to the left of `written`, so the number under PROFILE_ROOT is written even
    // if the driver key could not be.
    written = RegWriteDwordValue(HKEY_LOCAL_MACHINE, PROFILE_ROOT, PROFILE_ACTIVE_VALUE,
                                 static_cast<DWORD>(handle)) == 1 &&
              written;
    return written ? 1 : -1;
}

void InitializeNameList() {
    // Unsigned: a missing number (-1) is as invalid as one of 100 and above.
    if (static_cast<unsigned>(ActiveProfileNumberRead()) >= PROFILE_HANDLE_NONE) {
        ActiveProfileNumberWrite(PROFILE_HANDLE_FIRST);
    }
    // The list is rebuilt from nothing, so a name that has left the registry does not survive a
    // second call.
    memset(ProfileNameCache, 0, sizeof(ProfileNameCache));
    int named = 0;
    for (int handle = PROFILE_HANDLE_FIRST; handle <= PROFILE_HANDLE_LAST; ++handle) {
        char name[16];
        NameValuePath(handle, name, sizeof(name));
        // A fresh, zeroed buffer for each handle keeps one handle's name from showing up under the
        // next.
        char value[REG_READ_BUFFER] = {};
        if (RegReadValue(HKEY_LOCAL_MACHINE, PROFILE_ROOT, name, value, REG_READ_MAX)) {
            ProfileCopyText(ProfileNameCache[handle], PROFILE_TEXT_SIZE, value, PROFILE_TEXT_MAX);
        }
        if (ProfileNameCache[handle][0] != '\0') {
            ++named;
        }
    }
    if (named == 0) {
        // Named in memory only: the name value is written with the next saved name list.
        ProfileCopyText(ProfileNameCache[PROFILE_HANDLE_FIRST], PROFILE_TEXT_SIZE,
                        PROFILE_DEFAULT_NAME, PROFILE_TEXT_MAX);
        // Must follow the copy above, because ActiveProfileNumberWrite refuses a handle whose name
        // is empty.
        ActiveProfileNumberWrite(PROFILE_HANDLE_FIRST);
    }
}

void ReadRegistryInfo() {
    NetrovaInfo& r = recNetrovaInfo;
    char computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof(computer);
    // If the call fails, the own name stays as it was.
    if (GetComputerNameA(computer, &size)) {
        ProfileCopyText(r.szOwnName, sizeof(r.szOwnName), computer, PROFILE_OWN_NAME_MAX);
    }
    const char* driverKey = DriverKeyGet();
    if (driverKey[0] == '\0') {
        return;
    }
    // Each keeps its value when missing.
    RegReadDwordValue(HKEY_LOCAL_MACHINE, driverKey, "DriverVariant", &r.DriverVariant);
    RegReadDwordValue(HKEY_LOCAL_MACHINE, driverKey, "DriverMajor", &r.DriverMajor);
    RegReadDwordValue(HKEY_LOCAL_MACHINE, driverKey, "DriverMinor", &r.DriverMinor);
    RegReadDwordValue(HKEY_LOCAL_MACHINE, driverKey, "Configured", &r.Configured);
}

void ReadProfileValues(const char* keyPath, int request) {
    for (const ProfileValue& row : ProfileValueTable) {
        // The mask is tested by bits, so a row with several bits answers each of those requests,
        // and a row with a mask of 0 answers none. The field of a skipped row is not touched.
        if ((row.ReadMask & request) == 0) {
            continue;
        }
        const char* path = ValueLocation(row.ReadMask, request, keyPath);
        if (row.Kind == PROFILE_KIND_TEXT) {
            ReadTextRow(row, path);
        } else {
            ReadNumberRow(row, path);
        }
    }
}

bool WriteProfileValues(const char* keyPath, int request) {
    // WriteRow is called to the left of `all` below; the other way round, the short circuit would
    // skip the remaining rows after a failure.
    bool all = true;
    for (const ProfileValue& row : ProfileValueTable) {
        if ((row.WriteMask & request) == 0) {
            continue;
        }
        // Every row is tried, so one failure leaves as little behind as it can.
        all = WriteRow(row, ValueLocation(row.WriteMask, request, keyPath)) && all;
    }
    return all;
}

void ReadProfile(int handle, int request) {
    char path[64];
    // The key is tested before the rows are read, because the row functions would otherwise put a
    // default in place of each value they cannot find. Without a key the record keeps what it
    // held.
    if (!ProfileKeyPath(handle, path, sizeof(path)) ||
        RegKeyExists(HKEY_LOCAL_MACHINE, path) != ERROR_SUCCESS) {
        return;
    }
    ReadProfileValues(path, request);
}

bool WriteProfile(int handle, int request) {
    char path[64];
    if (!ProfileKeyPath(handle, path, sizeof(path))) {
        return false;
    }
    // Held apart from the result of the rows, so that they are still written when this first value
    // fails. For the same reason WriteProfileValues stands first in the return below.
    bool written = true;
    if (RegKeyExists(HKEY_LOCAL_MACHINE, path) != ERROR_SUCCESS) {
        written = RegWriteStringValue(HKEY_LOCAL_MACHINE, path, "ConfigName",
                                      recNetrovaInfo.szConfigName) == 1;
    }
    return WriteProfileValues(path, request) && written;
}

bool WriteNameList() {
    // Brings the registry in line with the whole list in memory, not just with the current
    // profile: named handles are written, and free ones lose their value. The result of a deletion
    // does not count.
    bool all = true;
    for (int handle = PROFILE_HANDLE_FIRST; handle <= PROFILE_HANDLE_LAST; ++handle) {
        char name[16];
        NameValuePath(handle, name, sizeof(name));
        if (ProfileNameCache[handle][0] != '\0') {
            all = RegWriteStringValue(HKEY_LOCAL_MACHINE, PROFILE_ROOT, name,
                                      ProfileNameCache[handle]) == 1 &&
                  all;
        } else {
            RegDeleteNamedValue(HKEY_LOCAL_MACHINE, PROFILE_ROOT, name); // mostly not there
        }
    }
    return all;
}

bool ProfileKeysDecode() {
    // The registry holds the keys as text. QXCurrentProfileGet runs this after reading, to fill
    // recEncryption from that text.
    ProfileKeyFields& keys = ProfileKeys();
    return KeyTextDecode(keys.szEncryption, &keys.recEncryption) == KEY_TEXT_OK;
}

bool ProfileKeysEncode() {
    // The reverse way: recEncryption is the source and the text is overwritten.
    // QXCurrentProfileSet must run this before WriteProfile, which stores only the text. Anything
    // but a full KEY_TEXT_LENGTH counts as a failure.
    ProfileKeyFields& keys = ProfileKeys();
    return KeyTextEncode(keys.recEncryption, keys.szEncryption, sizeof(keys.szEncryption)) ==
           KEY_TEXT_LENGTH;
}

void ProfileResetForTest() {
    ProfileKeysResetForTest();
    memset(&recNetrovaInfo, 0, sizeof(recNetrovaInfo));
    memset(ProfileNameCache, 0, sizeof(ProfileNameCache));
    CurrentProfileHandle = 0;
}

// ---- exports ---------------------------------------------------------------------------------

extern "C" int WINAPI QXInitializeProfiles() {
    TRACE_ENTER();
    // Prepares the record and the name list but loads no profile and leaves CurrentProfileHandle
    // alone; the caller selects one with QXCurrentProfileGet or QXProfileIns. The answer is
    // QX_SUCCESS whatever the registry yields.
    ProfileDefaults();
    InitializeNameList();
    ReadRegistryInfo();
    return TRACE_RETURN(QX_SUCCESS);
}

namespace {

// The first named handle from `from` upward, or 0.
int NamedHandleFrom(int from) {
    // A `from` beyond the last handle does not enter the loop and gives 0, which is how the walk
    // of QXNextProfileHandleGet ends.
    for (int handle = from; handle <= PROFILE_HANDLE_LAST; ++handle) {
        if (ProfileNameCache[handle][0] != '\0') {
            return handle;
        }
    }
    return 0;
}

} // namespace

extern "C" int WINAPI QXFirstProfileHandleGet(int* Val) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    *Val = NamedHandleFrom(PROFILE_HANDLE_FIRST);
    return TRACE_RETURN(*Val != 0 ? QX_SUCCESS : QX_DATA_NOT_AVAILABLE);
}

// Continues a walk begun with QXFirstProfileHandleGet. With names at handles 2 and 5, the first
// call gives 2, then Cur 2 gives 5, and Cur 5 gives 0 with QX_DATA_NOT_AVAILABLE. Cur need not
// have a name itself, so a walk can go on after its handle was deleted.
extern "C" int WINAPI QXNextProfileHandleGet(int Cur, int* Val) {
    TRACE_ENTER();
    CHECK_BECAUSE(!ValidHandle(Cur), "!ValidHandle (Cur)", QX_INVALID_PARAMETER);
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    *Val = NamedHandleFrom(Cur + 1);
    return TRACE_RETURN(*Val != 0 ? QX_SUCCESS : QX_DATA_NOT_AVAILABLE);
}

extern "C" int WINAPI QXConfigNameGet(int Cur, char* Val, unsigned* Size) {
    TRACE_ENTER();
    CHECK_BECAUSE(!ValidHandle(Cur), "!ValidHandle (Cur)", QX_INVALID_PARAMETER);
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(Size == NULL, QX_INVALID_PARAMETER);
    CHECK_BECAUSE(*Size < sizeof(recNetrovaInfo.szConfigName),
                  "*Size < SIZEOF (recNetrovaInfo.szConfigName)", QX_INVALID_PARAMETER);
    // Answered from the list in memory, so any valid handle can be asked without making it
    // current. A free handle succeeds with an empty text and a Size of 0.
    ProfileCopyText(Val, *Size, ProfileNameCache[Cur], PROFILE_TEXT_MAX);
    *Size = static_cast<unsigned>(strlen(Val));
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXProfileIns(int* Val) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    int handle = 0;
    // Takes the lowest free handle. Nothing is reserved by this: a second call gives the same
    // handle again if no name was set in between.
    for (int h = PROFILE_HANDLE_FIRST; h <= PROFILE_HANDLE_LAST && handle == 0; ++h) {
        if (ProfileNameCache[h][0] == '\0') {
            handle = h;
        }
    }
    // Stored before the test for a full list, so that a failed insert leaves no profile current. A
    // later QXCurrentProfileSet is then refused and cannot overwrite the profile that was current
    // before.
    CurrentProfileHandle = handle;
    *Val = handle;
    if (handle == 0) {
        return TRACE_RETURN(QX_DATA_NOT_WRITEABLE);
    }
    // The name list is left alone until the caller names the profile and saves it.
    ProfileDefaults();
    // Must come after ProfileDefaults, which clears the mark.
    recNetrovaInfo.NewProfile = 1;
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXProfileDel(int Cur) {
    TRACE_ENTER();
    CHECK_BECAUSE(!ValidHandle(Cur), "!ValidHandle (Cur)", QX_INVALID_PARAMETER);
    // The empty entry is what makes WriteNameList below delete the name from the registry.
    ProfileNameCache[Cur][0] = '\0';
    if (Cur == ActiveProfileNumberRead()) {
        ProfileCopyText(recNetrovaInfo.szConfigName, sizeof(recNetrovaInfo.szConfigName),
                        PROFILE_DELETED_NAME, PROFILE_TEXT_MAX);
    }
    char Key[64];
    ProfileKeyPath(Cur, Key, sizeof(Key));
    LONG deleted = ERROR_SUCCESS;
    if (RegKeyExists(HKEY_LOCAL_MACHINE, Key) == ERROR_SUCCESS) {
        // Marked first, so a reader that finds the key half deleted knows it is going.
        RegWriteStringValue(HKEY_LOCAL_MACHINE, Key, "ConfigName", PROFILE_DELETED_NAME);
        deleted = RegDeleteKeyTree(HKEY_LOCAL_MACHINE, Key);
    }
    // Deleting any profile, not just the current one, leaves none current; the caller has to
    // select one again before saving.
    CurrentProfileHandle = 0;
    bool NameListWritten = WriteNameList(); // removes the handle's name; "Cur_conf" stays
    // Both results are tested only now, so a key that could not be deleted does not keep the name
    // list from being written.
    TRACE_CHECK(deleted != ERROR_SUCCESS, QX_DATA_NOT_WRITEABLE);
    TRACE_CHECK(!NameListWritten, QX_DATA_NOT_WRITEABLE);
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXActiveProfileNumberGet(int* Val) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    *Val = ActiveProfileNumberRead();
    // A missing number is no error here: Val is then -1, and the caller has to test for it.
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXCurrentProfileGet(int Cur) {
    TRACE_ENTER();
    CHECK_BECAUSE(!ValidHandle(Cur), "!ValidHandle (Cur)", QX_INVALID_PARAMETER);
    // Set before the keys are decoded, so Cur is the current profile even when the call answers
    // QX_DATA_NOT_AVAILABLE.
    CurrentProfileHandle = Cur;
    ReadProfile(Cur, READ_REG_CONFIG);
    if (!ProfileKeysDecode()) {
        return TRACE_RETURN_BECAUSE(PROFILE_DECODE_FAILED, QX_DATA_NOT_AVAILABLE);
    }
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXCurrentProfileSet() {
    TRACE_ENTER();
    // Encoding comes before the first write, so keys that cannot be encoded leave the registry as
    // it was.
    if (!ProfileKeysEncode()) {
        return TRACE_RETURN_BECAUSE(PROFILE_ENCODE_FAILED, QX_DATA_NOT_WRITEABLE);
    }
    // Without a current profile there is no key to save into ("Config00" is no profile).
    CHECK_BECAUSE(!ValidHandle(CurrentProfileHandle), "!ValidHandle (CurrentProfileHandle)",
                  QX_DATA_NOT_WRITEABLE);
    // Key and name list are both attempted before either result is tested; a failure answer
    // therefore does not mean that nothing was saved.
    bool ProfileWritten = WriteProfile(CurrentProfileHandle, READ_REG_CONFIG);
    bool NameListWritten = WriteNameList();
    TRACE_CHECK(!ProfileWritten, QX_DATA_NOT_WRITEABLE);
    TRACE_CHECK(!NameListWritten, QX_DATA_NOT_WRITEABLE);
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXCurrentProfileNumberGet(int* Val) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    *Val = CurrentProfileHandle;
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXCurrentProfileInfoGet(CurrentProfileInfoBuffer* Val) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    // The caller fills in TS.Type and TS.Size beforehand. Both must match exactly, so that a
    // buffer of another kind or size is refused before anything is written into it.
    TRACE_CHECK(Val->TS.Type != CurrentProfileInfoBufferType, QX_INVALID_PARAMETER);
    CHECK_BECAUSE(Val->TS.Size != static_cast<int>(sizeof(CurrentProfileInfoBuffer)),
                  "Val->TS.Size != sizeof (CurrentProfileInfoBuffer)", QX_INVALID_PARAMETER);
    // Always terminated inside the caller's 64 bytes.
    memset(Val->DesiredSSID, 0, sizeof(Val->DesiredSSID));
    ProfileCopyText(Val->DesiredSSID, sizeof(Val->DesiredSSID), recNetrovaInfo.szDesiredSSID,
                    sizeof(Val->DesiredSSID) - 1);
    return TRACE_RETURN(QX_SUCCESS);
}
