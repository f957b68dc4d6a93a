// The numbered profile store on each system: an empty registry, a populated one, saving and
// reading back by the system's number rule, deleting, and the handle and argument checks.
#include <string.h>

#include <string>

#include "profile_fixture.h"
#include "win32/advapi32/registry.h"

namespace qxtest {
namespace {

// Runs the numbered profile store against registries prepared by the tests and checks return
// codes, the in-memory record and the stored values together. The main path is initialize, insert
// a handle, set fields of the current record, save, then reset the library and load again, which
// proves that the data came from the registry. The first two tests repeat their steps for each
// system in this table, since the driver key and the stored number format depend on it. The
// remaining tests write damaged, full or deleted states directly and watch how loading, inserting
// and argument checks respond. Initialization has to come before the other calls, as it fills the
// name cache they work from.
const TestSystem* const SYSTEMS[] = {&SYSTEM_XP, &SYSTEM_2000, &SYSTEM_98, &SYSTEM_NT4};

class ProfileStoreTest : public ProfileTest {
protected:
    // Each system starts from a registry without profiles or adapters of another system.
    const char* Fresh(const TestSystem& s) {
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, "Software");
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, "System");
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, "Enum");
        // The library's memory is reset after the trees are gone, so no cached name or number from
        // the previous system survives into the next pass.
        ResetLibrary();
        return Use(s);
    }
};

TEST_F(ProfileStoreTest, EmptyRegistryNamesADefaultProfileAndMakesItActive) {
    for (const TestSystem* s : SYSTEMS) {
        SCOPED_TRACE(s->Name);
        const char* driverKey = Fresh(*s);
        EXPECT_EQ(QXInitializeProfiles(), QX_SUCCESS);
        EXPECT_EQ(Cached(1), "Default");
        // The active number is a REG_DWORD on every system.
        EXPECT_EQ(Value(driverKey, "ConfigType"), Dword(1));
        EXPECT_EQ(Value(STORE_ROOT, "Cur_conf"), Dword(1));
        // The name is not written until a name list is saved.
        EXPECT_EQ(Value(STORE_ROOT, "Config01").Type, static_cast<DWORD>(REG_NONE));
        EXPECT_FALSE(KeyExists(PROFILE_KEY("01")));

        int handle = -1;
        EXPECT_EQ(QXFirstProfileHandleGet(&handle), QX_SUCCESS);
        EXPECT_EQ(handle, 1);
        // Handle 1 is the only named one, so the search past it fails and also overwrites the
        // earlier 1 with 0.
        EXPECT_EQ(QXNextProfileHandleGet(1, &handle), QX_DATA_NOT_AVAILABLE);
        EXPECT_EQ(handle, 0);
        EXPECT_EQ(QXCurrentProfileNumberGet(&handle), QX_SUCCESS);
        // Initialization makes profile 1 active but loads no profile, so the current number is
        // still 0.
        EXPECT_EQ(handle, 0);

        const NetrovaInfo& r = recNetrovaInfo;
        EXPECT_EQ(r.OSType, static_cast<DWORD>(s->Type));
        EXPECT_EQ(r.RTSThreshold, 2347u);
        EXPECT_EQ(r.OwnChannel, 10u);
        EXPECT_EQ(r.PortType, 1u);
        EXPECT_EQ(r.ChannelMask, PROFILE_CHANNEL_MASK_ALL);
        EXPECT_STREQ(ProfileKeys().szEncryption, KEY_TEXT_DEFAULT);
        // The computer name differs between machines, so only its length is tested, from 1 to 32
        // characters.
        EXPECT_GT(strlen(r.szOwnName), 0u); // the computer name
        EXPECT_LE(strlen(r.szOwnName), 32u);
    }
}

TEST_F(ProfileStoreTest, SavedProfileKeepsNumbersByTheSystemsRuleAndReadsBack) {
    for (const TestSystem* s : SYSTEMS) {
        SCOPED_TRACE(s->Name);
        const char* driverKey = Fresh(*s);
        // Windows 98 is the one system of the table whose profile numbers are stored as text.
        bool text = s->Type == OS_WIN98;
        ASSERT_EQ(QXInitializeProfiles(), QX_SUCCESS);
        int handle = 0;
        ASSERT_EQ(QXProfileIns(&handle), QX_SUCCESS);
        EXPECT_EQ(handle, 2); // 1 is the default profile, named in memory
        EXPECT_EQ(recNetrovaInfo.NewProfile, 1u);
        ASSERT_EQ(QXCurrentProfileNameSet("Office", 6), QX_SUCCESS);
        ASSERT_EQ(QXCurrentProfileChannelSet(3), QX_SUCCESS);
        ASSERT_EQ(QXCurrentProfilePMEnabledSet(0), QX_SUCCESS);
        // The length counts the characters without the terminator: "Velto Net" is 9 with its
        // space.
        ASSERT_EQ(QXCurrentProfileDesiredSSIDSet("Velto Net", 9), QX_SUCCESS);
        ASSERT_EQ(QXCurrentProfileTCPIPBehaviorSet(1), QX_SUCCESS);
        ASSERT_EQ(QXCurrentProfileSet(), QX_SUCCESS);

        // Builds the expected value in the system's form: 3 becomes the text "3" on Windows 98 and
        // a REG_DWORD of 3 on the others.
        auto number = [&](DWORD v) { return text ? Text(std::to_string(v).c_str()) : Dword(v); };
        const char* key = PROFILE_KEY("02");
        EXPECT_EQ(Value(key, "PMEnabled"), number(0));
        EXPECT_EQ(Value(key, "OwnChannel"), number(3));
        // The test never set this field, so its presence shows that a save writes the defaults of
        // the record too, not just the changed fields.
        EXPECT_EQ(Value(key, "RTSThreshold"), number(2347));
        EXPECT_EQ(Value(key, "TCPIPBehavior"), number(1));
        EXPECT_EQ(Value(key, "ConfigName"), Text("Office"));
        EXPECT_EQ(Value(key, "DesiredSSID"), Text("Velto Net"));
        EXPECT_EQ(Value(key, "Encryption"), Text(KEY_TEXT_DEFAULT));
        // Values kept in the driver key stay out of a profile's key, and a save leaves the
        // driver key alone.
        EXPECT_EQ(Value(key, "DriverEnable").Type, static_cast<DWORD>(REG_NONE));
        EXPECT_EQ(Value(key, "OwnName").Type, static_cast<DWORD>(REG_NONE));
        EXPECT_EQ(Value(driverKey, "OwnChannel").Type, static_cast<DWORD>(REG_NONE));
        // The name list now holds both names.
        EXPECT_EQ(Value(STORE_ROOT, "Config01"), Text("Default"));
        EXPECT_EQ(Value(STORE_ROOT, "Config02"), Text("Office"));

        // A fresh process reads the same profile back.
        ResetLibrary();
        // After the reset the names have to come from the registry, so this call must precede the
        // load of profile 2.
        ASSERT_EQ(QXInitializeProfiles(), QX_SUCCESS);
        EXPECT_EQ(Cached(2), "Office");
        ASSERT_EQ(QXCurrentProfileGet(2), QX_SUCCESS);
        const NetrovaInfo& r = recNetrovaInfo;
        EXPECT_STREQ(r.szConfigName, "Office");
        EXPECT_STREQ(r.szDesiredSSID, "Velto Net");
        EXPECT_EQ(r.OwnChannel, 3u);
        EXPECT_EQ(r.PMEnabled, 0u);
        EXPECT_EQ(r.TCPIPBehavior, 1u);
        // Loading also decodes the stored key text into the binary record, and the tag shows that
        // the decoding took place.
        EXPECT_EQ(ProfileKeys().recEncryption.Tag, KEY_RECORD_TAG);
        int current = 0;
        EXPECT_EQ(QXCurrentProfileNumberGet(&current), QX_SUCCESS);
        EXPECT_EQ(current, 2);
    }
}

TEST_F(ProfileStoreTest, StoredValuesOutOfBoundsOrMissingReadAsDefaults) {
    const char* key = PROFILE_KEY("04");
    std::string longName(258, 'n'); // fits a read, not a field
    std::string tooLong(300, 't');  // does not fit a read at all
    RegWriteStringValue(HKEY_LOCAL_MACHINE, STORE_ROOT, "Config04", "Lab");
    // Numbers are stored here both as text and as REG_DWORD, and the load accepts either form.
    // This one is therefore dropped for its size, not for its type.
    RegWriteStringValue(HKEY_LOCAL_MACHINE, key, "RTSThreshold", "3000");
    RegWriteDwordValue(HKEY_LOCAL_MACHINE, key, "APMode", 5);
    RegWriteStringValue(HKEY_LOCAL_MACHINE, key, "PortType", "2 ports");
    RegWriteDwordValue(HKEY_LOCAL_MACHINE, key, "SystemScale", 0);
    // Read as signed this would be -1 and slip under an upper limit; compared as unsigned it is
    // far above the limit and the default 0 is used.
    RegWriteDwordValue(HKEY_LOCAL_MACHINE, key, "PMEnabled", 0xFFFFFFFF);
    RegWriteDwordValue(HKEY_LOCAL_MACHINE, key, "NetworkType", 9);
    RegWriteStringValue(HKEY_LOCAL_MACHINE, key, "DesiredSSID", longName.c_str());
    RegWriteStringValue(HKEY_LOCAL_MACHINE, key, "OwnSSID", tooLong.c_str());
    // A text row stored as binary without a terminator still reads as a bounded text.
    HKEY h = nullptr;
    // The key is opened directly because the value needs the REG_BINARY type and exactly four
    // bytes, with no zero after them.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
    const BYTE raw[4] = {'A', 'B', 'C', 'D'};
    ASSERT_EQ(RegSetValueExA(h, "NetworkAddress", 0, REG_BINARY, raw, sizeof(raw)), ERROR_SUCCESS);
    RegCloseKey(h);

    ASSERT_EQ(QXInitializeProfiles(), QX_SUCCESS);
    // OwnChannel and Encryption are missing.
    ASSERT_EQ(QXCurrentProfileGet(4), QX_SUCCESS);
    const NetrovaInfo& r = recNetrovaInfo;
    // The got members are copied out of the record when the table is built, so the profile must
    // already be loaded at this point.
    struct Case {
        const char* what;
        DWORD got, want;
    } cases[] = {
        {"RTSThreshold above its maximum", r.RTSThreshold, 2347},
        {"APMode at its maximum", r.APMode, 5},
        {"PortType from leading digits", r.PortType, 2},
        {"SystemScale below its minimum", r.SystemScale, 1},
        {"PMEnabled huge (unsigned compare)", r.PMEnabled, 0},
        {"NetworkType at its maximum", r.dwNetworkType, 9},
        {"OwnChannel missing", r.OwnChannel, 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
    }
    // The 258 stored characters could be read, but the field keeps only the first 255 of them.
    EXPECT_EQ(std::string(r.szDesiredSSID), longName.substr(0, 255));
    // A text of 300 characters is not cut like the one above: the read fails as a whole and the
    // field is left empty.
    EXPECT_STREQ(r.szOwnSSID, "");
    EXPECT_STREQ(r.NetworkAddress, "ABCD");
    EXPECT_STREQ(ProfileKeys().szEncryption, KEY_TEXT_DEFAULT);

    // The connection mode of a network type beyond 6 is refused.
    int mode = -1;
    // Network type 9 was accepted on load, where 9 is the maximum, but this getter has the
    // narrower range 0 to 6 and checks it itself.
    EXPECT_EQ(QXCurrentProfileConnectionModeGet(&mode), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "!INTERVAL (0, <=, recNetrovaInfo.dwNetworkType, <=, 6)");
}

TEST_F(ProfileStoreTest, KeyTextThatIsNoValidRecordIsRefusedOnLoad) {
    RegWriteStringValue(HKEY_LOCAL_MACHINE, STORE_ROOT, "Config05", "Broken");
    ASSERT_EQ(QXInitializeProfiles(), QX_SUCCESS);
    // Taken after initialization, this copy lets the loop prove that a refused load leaves the
    // decoded key record byte for byte as it was.
    KeyRecord before = ProfileKeys().recEncryption;
    for (const char* text : {"0000", "this is no key text"}) {
        SCOPED_TRACE(text);
        RegWriteStringValue(HKEY_LOCAL_MACHINE, PROFILE_KEY("05"), "Encryption", text);
        // The key text is read and then fails to decode, so the whole load answers with an error
        // instead of falling back to the default key text.
        EXPECT_EQ(QXCurrentProfileGet(5), QX_DATA_NOT_AVAILABLE);
        EXPECT_EQ(LastCondition(), "0 == WEPDecode ( CRYPT_CODE, &recNetrovaInfo.recEncryption, "
                                   "recNetrovaInfo.szEncryption )");
        EXPECT_EQ(memcmp(&ProfileKeys().recEncryption, &before, sizeof(before)), 0);
    }
}

TEST_F(ProfileStoreTest, DeletingTheActiveProfileLeavesItsNumber) {
    ASSERT_EQ(QXInitializeProfiles(), QX_SUCCESS);
    int handle = 0;
    for (const char* name : {"Home", "Office"}) {
        ASSERT_EQ(QXProfileIns(&handle), QX_SUCCESS);
        // 32 is more than either name needs, yet the name ends at its terminator: "Home" is later
        // found stored as just those four letters.
        ASSERT_EQ(QXCurrentProfileNameSet(name, 32), QX_SUCCESS);
        ASSERT_EQ(QXCurrentProfileSet(), QX_SUCCESS);
    }
    ASSERT_EQ(handle, 3);
    // The active number is written straight into the registry, so that the profile deleted below
    // is the active one.
    RegWriteDwordValue(HKEY_LOCAL_MACHINE, STORE_ROOT, "Cur_conf", 3);
    // A subkey is placed below the profile because RegDeleteKey on NT systems refuses a key that
    // has subkeys; the delete has to remove the whole tree.
    RegWriteDwordValue(HKEY_LOCAL_MACHINE, PROFILE_KEY("03") "\\Deeper", "x", 1);

    EXPECT_EQ(QXProfileDel(3), QX_SUCCESS);
    EXPECT_FALSE(KeyExists(PROFILE_KEY("03")));
    EXPECT_TRUE(KeyExists(PROFILE_KEY("02")));
    EXPECT_EQ(Value(STORE_ROOT, "Config03").Type, static_cast<DWORD>(REG_NONE));
    EXPECT_EQ(Value(STORE_ROOT, "Config02"), Text("Home"));
    // The delete clears the key and the name but does not choose another active profile, so the
    // number 3 stays behind.
    EXPECT_EQ(Value(STORE_ROOT, "Cur_conf"), Dword(3));
    // The record in memory gets this marker as its name, and the current number goes back to 0, so
    // no handle counts as loaded.
    EXPECT_STREQ(recNetrovaInfo.szConfigName, "CONFIG DELETED");
    int current = -1;
    QXCurrentProfileNumberGet(&current);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(QXNextProfileHandleGet(2, &handle), QX_DATA_NOT_AVAILABLE);

    // The active number now names a free handle: loading it reads nothing and answers it.
    recNetrovaInfo.OwnChannel = 7;
    int active = 0;
    EXPECT_EQ(QXActiveProfileGet(&active), QX_SUCCESS);
    EXPECT_EQ(active, 3);
    EXPECT_EQ(recNetrovaInfo.OwnChannel, 7u);
    EXPECT_EQ(QXActiveProfileNumberGet(&active), QX_SUCCESS);
    EXPECT_EQ(active, 3);
}

TEST_F(ProfileStoreTest, AllHandlesNamedLeavesNoneToInsert) {
    // Handles run from 1 to 99, and a name in the list is enough to occupy one; no profile key is
    // needed.
    for (int n = 1; n <= 99; ++n) {
        char name[16];
        snprintf(name, sizeof(name), "Config%02d", n);
        RegWriteStringValue(HKEY_LOCAL_MACHINE, STORE_ROOT, name, name);
    }
    ASSERT_EQ(QXInitializeProfiles(), QX_SUCCESS);
    // A nonzero start makes it visible that the failed insert sets the current handle to 0.
    CurrentProfileHandle = 5;
    int handle = -1;
    EXPECT_EQ(QXProfileIns(&handle), QX_DATA_NOT_WRITEABLE);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(CurrentProfileHandle, 0);
    // 98 is the last handle with a successor, which checks the upper end of the search.
    EXPECT_EQ(QXNextProfileHandleGet(98, &handle), QX_SUCCESS);
    EXPECT_EQ(handle, 99);
}

TEST_F(ProfileStoreTest, ArgumentsAreCheckedInOrderAndNothingIsTouched) {
    ASSERT_EQ(QXInitializeProfiles(), QX_SUCCESS);
    // Each buffer has one wrong header member and one right one, so each refusal can come only
    // from the check it is meant for.
    CurrentProfileInfoBuffer wrongType{}, wrongSize{};
    wrongType.TS = {CurrentProfileInfoBufferType + 1, sizeof(wrongType)};
    wrongSize.TS = {CurrentProfileInfoBufferType, sizeof(wrongSize) - 1};
    // A text copy of the whole registry, compared after the refused calls to show that none of
    // them wrote to it.
    std::string before = qxhost::RegistryText();
    struct Call {
        const char* condition;
        int code;
        int (*call)();
    };
    // Captureless calls, so that one table holds them all; their arguments live here.
    static int sv;
    static char sname[PROFILE_TEXT_SIZE];
    static unsigned ssize, ssmall;
    // These are assigned on every run because a static's initializer would run only once, even if
    // the test is repeated in one process.
    ssize = sizeof(sname);
    ssmall = PROFILE_TEXT_SIZE - 1;
    static CurrentProfileInfoBuffer stype, ssz;
    stype = wrongType;
    ssz = wrongSize;
    // Order shows in rows with two bad arguments: QXNextProfileHandleGet(100, nullptr) reports the
    // handle, not the null pointer. The size row passes a capacity one byte below the field's
    // size, the nearest value that must be refused.
    const Call calls[] = {
        {"Val == NULL", 9001, [] { return QXFirstProfileHandleGet(nullptr); }},
        {"!ValidHandle (Cur)", 9001, [] { return QXNextProfileHandleGet(0, &sv); }},
        {"!ValidHandle (Cur)", 9001, [] { return QXNextProfileHandleGet(100, nullptr); }},
        {"Val == NULL", 9001, [] { return QXNextProfileHandleGet(1, nullptr); }},
        {"!ValidHandle (Cur)", 9001, [] { return QXConfigNameGet(-1, sname, &ssize); }},
        {"Val == NULL", 9001, [] { return QXConfigNameGet(1, nullptr, &ssize); }},
        {"Size == NULL", 9001, [] { return QXConfigNameGet(1, sname, nullptr); }},
        {"*Size < SIZEOF (recNetrovaInfo.szConfigName)", 9001,
         [] { return QXConfigNameGet(1, sname, &ssmall); }},
        {"Val == NULL", 9001, [] { return QXProfileIns(nullptr); }},
        {"!ValidHandle (Cur)", 9001, [] { return QXProfileDel(0); }},
        {"!ValidHandle (Cur)", 9001, [] { return QXProfileDel(100); }},
        {"!ValidHandle (Cur)", 9001, [] { return QXCurrentProfileGet(100); }},
        {"Val == NULL", 9001, [] { return QXActiveProfileGet(nullptr); }},
        {"Val == NULL", 9001, [] { return QXActiveProfileSet(nullptr); }},
        {"Val == NULL", 9001, [] { return QXActiveProfileNumberGet(nullptr); }},
        {"Val == NULL", 9001, [] { return QXCurrentProfileNumberGet(nullptr); }},
        {"Val == NULL", 9001, [] { return QXCurrentProfileInfoGet(nullptr); }},
        {"Val->TS.Type != CurrentProfileInfoBufferType", 9001,
         [] { return QXCurrentProfileInfoGet(&stype); }},
        {"Val->TS.Size != sizeof (CurrentProfileInfoBuffer)", 9001,
         [] { return QXCurrentProfileInfoGet(&ssz); }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.condition);
        EXPECT_EQ(c.call(), c.code);
        EXPECT_EQ(LastCondition(), c.condition);
    }
    EXPECT_EQ(qxhost::RegistryText(), before);
    EXPECT_EQ(Cached(1), "Default");

    // The name getter copies the cached name and reports its length.
    char name[PROFILE_TEXT_SIZE];
    // Size works both ways: the buffer's capacity goes in, and 7 comes back for "Default", without
    // the terminator.
    unsigned size = PROFILE_TEXT_SIZE;
    EXPECT_EQ(QXConfigNameGet(1, name, &size), QX_SUCCESS);
    EXPECT_STREQ(name, "Default");
    EXPECT_EQ(size, 7u);
}

} // namespace
} // namespace qxtest
