// Activation: what reaches the driver key, the name list and the running card, in which order;
// the active profile read back from the driver key; the default profile; and keys kept out of
// the trace.
#include <string.h>

#include <string>
#include <vector>

#include "profile_fixture.h"
#include "win32/advapi32/registry.h"

namespace qxtest {
namespace {

// The card's side of one activation: one deferred apply, closed by a reset.
std::string PushWire(const char* ssidRecord) {
    return std::string(CONNECT_WIRE) + ", put FC03, put FC81, put 0900, put 0901, " + ssidRecord +
           ", put FC00, put FC09, put FC25, put FC83, put FC06, action 128, disconnect";
}

// A counted name as the card stores it: L, T, count, the bytes packed low byte first.
std::vector<WORD> CountedRecord(WORD type, const std::string& name) {
    std::vector<WORD> r = {static_cast<WORD>((name.size() + 1) / 2 + 2), type,
                           static_cast<WORD>(name.size())};
    for (size_t i = 0; i < name.size(); i += 2) {
        WORD w = static_cast<BYTE>(name[i]);
        if (i + 1 < name.size()) {
            w |= static_cast<WORD>(static_cast<BYTE>(name[i + 1]) << 8);
        }
        r.push_back(w);
    }
    return r;
}

class ActivateTest : public ProfileTest {
protected:
    // A saved profile 2 "Office" with some values, current and ready to activate.
    void MakeProfile(const char* desired, int apMode) {
        ASSERT_EQ(QXInitializeProfiles(), QX_SUCCESS);
        int handle = 0;
        ASSERT_EQ(QXProfileIns(&handle), QX_SUCCESS);
        ASSERT_EQ(handle, 2);
        QXCurrentProfileNameSet("Office", 6);
        QXCurrentProfileChannelSet(6);
        QXCurrentProfileDesiredSSIDSet(desired, static_cast<unsigned>(strlen(desired)));
        QXCurrentProfileOwnSSIDSet("Base", 4);
        QXCurrentProfileAPModeSet(apMode);
        ASSERT_EQ(QXCurrentProfileSet(), QX_SUCCESS);
        Forget();
    }
};

TEST_F(ActivateTest, ActivationWritesTheDriverKeyAndPushesOneDeferredApply) {
    struct Case {
        const char* desired;
        int apMode;
        const char* ssidRecord;
        std::vector<WORD> stored; // the name record the card holds afterwards
        const char* record;       // the record's desired name afterwards
    } cases[] = {
        {"Velto Net", 0, "put FC02", CountedRecord(0xFC02, "Velto Net"), "Velto Net"},
        {"Velto Net", 1, "put FC04", CountedRecord(0xFC04, "Base"), "Velto Net"},
        // Any network: the card gets no name and the record is emptied; the registry keeps the
        // word. Only "ANY" and "any" are the word: another spelling names a network.
        {"ANY", 0, "put FC02", CountedRecord(0xFC02, ""), ""},
        {"any", 0, "put FC02", CountedRecord(0xFC02, ""), ""},
        {"Any", 0, "put FC02", CountedRecord(0xFC02, "Any"), "Any"},
        {"ANY ", 0, "put FC02", CountedRecord(0xFC02, "ANY "), "ANY "},
        {"Anyplace", 0, "put FC02", CountedRecord(0xFC02, "Anyplace"), "Anyplace"},
        // A base station pushes its own name; the desired one stays in the record.
        {"ANY", 1, "put FC04", CountedRecord(0xFC04, "Base"), "ANY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.desired) + " AP mode " + std::to_string(c.apMode));
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, "Software");
        ResetLibrary();
        driver->ClearRecords();
        MakeProfile(c.desired, c.apMode);

        int active = 0;
        EXPECT_EQ(QXActiveProfileSet(&active), QX_SUCCESS);
        EXPECT_EQ(active, 2);
        EXPECT_EQ(Wire(), PushWire(c.ssidRecord));
        EXPECT_EQ(driver->StoredRecord(c.stored[1]), c.stored);
        EXPECT_EQ(driver->StoredRecord(0xFC03), (std::vector<WORD>{2, 0xFC03, 6}));
        // The stored key text goes to the card unchanged: 102 characters in 51 words.
        EXPECT_EQ(driver->StoredRecord(0x0900).size(), 53u);

        EXPECT_EQ(Value(XP_ADAPTER_KEY, "ConfigType"), Dword(2));
        EXPECT_EQ(Value(STORE_ROOT, "Cur_conf"), Dword(2));
        EXPECT_EQ(Value(XP_ADAPTER_KEY, "DesiredSSID"), Text(c.desired));
        EXPECT_EQ(Value(XP_ADAPTER_KEY, "OwnChannel"), Dword(6));
        EXPECT_EQ(Value(XP_ADAPTER_KEY, "OwnName"), Text(recNetrovaInfo.szOwnName));
        EXPECT_EQ(Value(XP_ADAPTER_KEY, "DriverEnable"), Dword(1));
        EXPECT_EQ(Value(XP_ADAPTER_KEY, "Encryption"), Text(KEY_TEXT_DEFAULT));
        EXPECT_STREQ(recNetrovaInfo.szDesiredSSID, c.record);
        EXPECT_FALSE(driver->Connected());
    }
}

TEST_F(ActivateTest, CardResourcesAreWrittenOnlyOnNt4WithoutAnEnabler) {
    struct Case {
        const TestSystem* system;
        DWORD softex;
        bool written;
    } cases[] = {{&SYSTEM_NT4, 0, true}, {&SYSTEM_NT4, 1, false}, {&SYSTEM_2000, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.system->Name) + " enabler " + std::to_string(c.softex));
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, "Software");
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, "System");
        ResetLibrary();
        const char* driverKey = Use(*c.system);
        ASSERT_EQ(QXInitializeProfiles(), QX_SUCCESS);
        ASSERT_EQ(QXCurrentProfileGet(1), QX_SUCCESS);
        recNetrovaInfo.IoBaseAddress = 0x300;
        recNetrovaInfo.InterruptNumber = 11;
        recNetrovaInfo.SoftexPcmcia = c.softex;
        QXCurrentProfileNameSet("Default", 7);
        strcpy(recNetrovaInfo.NetworkAddress, "02005E000001");
        int active = 0;
        EXPECT_EQ(QXActiveProfileSet(&active), QX_SUCCESS);
        Stored none;
        EXPECT_EQ(Value(driverKey, "IoBaseAddress"), c.written ? Dword(0x300) : none);
        EXPECT_EQ(Value(driverKey, "InterruptNumber"), c.written ? Dword(11) : none);
        // The enabler owns the card's address too.
        EXPECT_EQ(Value(driverKey, "NetworkAddress"), c.softex ? none : Text("02005E000001"));
        // The profile's key is made with its name, and holds nothing else.
        EXPECT_EQ(Value(PROFILE_KEY("01"), "ConfigName"), Text("Default"));
        EXPECT_EQ(Value(PROFILE_KEY("01"), "OwnChannel"), none);
    }
}

TEST_F(ActivateTest, ActiveProfileIsReadFromTheDriverKey) {
    RegWriteStringValue(HKEY_LOCAL_MACHINE, STORE_ROOT, "Config03", "Lab");
    RegWriteStringValue(HKEY_LOCAL_MACHINE, PROFILE_KEY("03"), "ConfigName", "Lab");
    RegWriteDwordValue(HKEY_LOCAL_MACHINE, PROFILE_KEY("03"), "OwnChannel", 1);
    RegWriteDwordValue(HKEY_LOCAL_MACHINE, STORE_ROOT, "Cur_conf", 3);
    RegWriteDwordValue(HKEY_LOCAL_MACHINE, XP_ADAPTER_KEY, "OwnChannel", 9);
    RegWriteStringValue(HKEY_LOCAL_MACHINE, XP_ADAPTER_KEY, "ConfigName", "Lab");
    RegWriteDwordValue(HKEY_LOCAL_MACHINE, XP_ADAPTER_KEY, "InterruptNumber", 5);
    RegWriteDwordValue(HKEY_LOCAL_MACHINE, XP_ADAPTER_KEY, "DriverEnable", 0);
    ASSERT_EQ(QXInitializeProfiles(), QX_SUCCESS);
    int active = 0;
    EXPECT_EQ(QXActiveProfileGet(&active), QX_SUCCESS);
    EXPECT_EQ(active, 3);
    EXPECT_EQ(CurrentProfileHandle, 3);
    const NetrovaInfo& r = recNetrovaInfo;
    EXPECT_EQ(r.OwnChannel, 9u); // the driver key's copy, not the profile key's
    EXPECT_STREQ(r.szConfigName, "Lab");
    EXPECT_EQ(r.InterruptNumber, 5u);
    EXPECT_EQ(r.DriverEnable, 0u);
    EXPECT_EQ(r.IoBaseAddress, 1024u); // missing: the default
    EXPECT_EQ(Wire(), "");             // loading needs no driver
}

// The number as stored, -1 when there is none, is answered and becomes the current handle;
// naming no profile, it forms no key: a save is refused with nothing written, an activation
// writes the driver key only, and a new name renames no entry of the name list.
TEST_F(ActivateTest, NumbersThatNameNoProfileFormNoKey) {
    ASSERT_EQ(QXInitializeProfiles(), QX_SUCCESS);
    struct Case {
        const char* what;
        bool store;
        DWORD stored;
        int answered;
    } cases[] = {{"150", true, 150, 150},
                 {"100", true, 100, 100},
                 {"0", true, 0, 0},
                 {"-1", true, 0xFFFFFFFF, -1},
                 {"missing", false, 0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegDeleteNamedValue(HKEY_LOCAL_MACHINE, STORE_ROOT, "Cur_conf");
        if (c.store) {
            RegWriteDwordValue(HKEY_LOCAL_MACHINE, STORE_ROOT, "Cur_conf", c.stored);
        }
        CurrentProfileHandle = 1;
        std::string before = qxhost::RegistryText();
        int active = -7;
        EXPECT_EQ(QXActiveProfileGet(&active), QX_SUCCESS);
        EXPECT_EQ(active, c.answered);
        int current = -7;
        EXPECT_EQ(QXCurrentProfileNumberGet(&current), QX_SUCCESS);
        EXPECT_EQ(current, c.answered);
        // Saving without a current profile forms no "Config00" (or worse) key.
        ASSERT_EQ(QXCurrentProfileNameSet("Stray", 5), QX_SUCCESS);
        EXPECT_EQ(QXCurrentProfileSet(), QX_DATA_NOT_WRITEABLE);
        EXPECT_EQ(LastCondition(), "!ValidHandle (CurrentProfileHandle)");
        EXPECT_EQ(qxhost::RegistryText(), before);
        for (int h = PROFILE_HANDLE_FIRST; h <= PROFILE_HANDLE_LAST; ++h) {
            EXPECT_STRNE(ProfileNameCache[h], "Stray") << h;
        }
        EXPECT_EQ(QXActiveProfileSet(&active), QX_SUCCESS);
        EXPECT_EQ(active, c.answered);
        EXPECT_EQ(Value(XP_ADAPTER_KEY, "ConfigName"), Text("Stray"));
        for (const char* key : {PROFILE_KEY("00"), PROFILE_KEY("-1"), PROFILE_KEY("100"),
                                PROFILE_KEY("150"), PROFILE_KEY("4294967295")}) {
            EXPECT_FALSE(KeyExists(key)) << key;
        }
        RegDeleteNamedValue(HKEY_LOCAL_MACHINE, XP_ADAPTER_KEY, "ConfigName");
    }
}

TEST_F(ActivateTest, ActivationWithoutACurrentProfileWritesNoProfileKey) {
    ASSERT_EQ(QXInitializeProfiles(), QX_SUCCESS); // no current profile yet
    Forget();
    int active = -1;
    EXPECT_EQ(QXActiveProfileSet(&active), QX_SUCCESS);
    EXPECT_EQ(active, 0);
    EXPECT_FALSE(KeyExists(PROFILE_KEY("00")));
    EXPECT_EQ(Value(XP_ADAPTER_KEY, "OwnChannel"), Dword(10));
    EXPECT_EQ(Wire(), PushWire("put FC02"));
}

TEST_F(ActivateTest, DefaultProfileReachesTheDriverKeyAndTheCard) {
    ASSERT_EQ(QXInitializeProfiles(), QX_SUCCESS);
    QXCurrentProfileEncryptionKeySet(0, QX_KEYASC, "Secr3", 5);
    QXCurrentProfileEncryptionEnabledSet(1);
    Forget();
    EXPECT_EQ(QXDefaultProfileSet(), QX_SUCCESS);
    EXPECT_EQ(Wire(), PushWire("put FC02"));
    EXPECT_EQ(driver->StoredRecord(0xFC02), CountedRecord(0xFC02, "Korrin Systems"));
    EXPECT_EQ(driver->StoredRecord(0xFC03), (std::vector<WORD>{2, 0xFC03, 0}));
    EXPECT_EQ(Value(XP_ADAPTER_KEY, "DesiredSSID"), Text("Korrin Systems"));
    EXPECT_EQ(Value(XP_ADAPTER_KEY, "Encryption"), Text(KEY_TEXT_DEFAULT));
    EXPECT_EQ(Value(XP_ADAPTER_KEY, "ConfigType"), Dword(1));
    EXPECT_EQ(ProfileKeys().recEncryption.Enabled, 0u);
    EXPECT_FALSE(KeyExists(PROFILE_KEY("00")));
}

TEST_F(ActivateTest, FailuresAreReported) {
    // No adapter: the driver key is unknown. Nothing may land at the registry's root instead.
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, "System");
    OSTypeResetForTest();
    ASSERT_STREQ(DriverKeyGet(), "");
    ASSERT_EQ(QXInitializeProfiles(), QX_SUCCESS);
    EXPECT_EQ(Value(STORE_ROOT, "Cur_conf"), Dword(1));
    int active = 0;
    EXPECT_EQ(QXActiveProfileSet(&active), QX_DATA_NOT_WRITEABLE);
    EXPECT_EQ(LastCondition(), "!DriverKeyWritten");
    // The OR of the steps' answers: only the activation fails here.
    EXPECT_EQ(QXDefaultProfileSet(), QX_DATA_NOT_WRITEABLE);
    for (const char* name : {"ConfigType", "DesiredSSID", "OwnChannel", "Encryption"}) {
        EXPECT_EQ(Value("", name).Type, static_cast<DWORD>(REG_NONE)) << name;
    }

    // A profile key that cannot be made: its parent is volatile, so a lasting child is refused.
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, "Software");
    ResetLibrary();
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, STORE_ROOT, 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
    ASSERT_EQ(QXInitializeProfiles(), QX_SUCCESS);
    int handle = 0;
    ASSERT_EQ(QXProfileIns(&handle), QX_SUCCESS);
    QXCurrentProfileNameSet("Lost", 4);
    EXPECT_EQ(QXCurrentProfileSet(), QX_DATA_NOT_WRITEABLE);
    EXPECT_EQ(LastCondition(), "!ProfileWritten");
    EXPECT_FALSE(KeyExists(PROFILE_KEY("02")));
    EXPECT_EQ(QXCurrentProfileByNameSet("Lost", 4), QX_DATA_NOT_WRITEABLE);
    EXPECT_EQ(LastCondition(), "!WriteProfileValues (Key, READ_REG_CONFIG)");
    EXPECT_FALSE(KeyExists(STORE_ROOT "\\Lost"));
}

TEST_F(ActivateTest, KeysNeverReachTheTrace) {
    ASSERT_EQ(QXInitializeProfiles(), QX_SUCCESS);
    ASSERT_EQ(QXCurrentProfileEncryptionKeySet(1, QX_KEYASC, "Secr3tKey1234", 13), QX_SUCCESS);
    ASSERT_EQ(QXCurrentProfileEncryptionKeySet(2, QX_KEYHEX, "A1B2C3D4E5", 10), QX_SUCCESS);
    ASSERT_EQ(QXCurrentProfileEncryptionEnabledSet(1), QX_SUCCESS);
    int handle = 0;
    ASSERT_EQ(QXProfileIns(&handle), QX_SUCCESS); // a new profile keeps the keys it was given
    QXCurrentProfileNameSet("Keyed", 5);
    ASSERT_EQ(QXCurrentProfileSet(), QX_SUCCESS);
    ASSERT_EQ(QXCurrentProfileGet(handle), QX_SUCCESS);
    int active = 0;
    ASSERT_EQ(QXActiveProfileSet(&active), QX_SUCCESS);
    ASSERT_EQ(QXCurrentProfileByNameSet("Keyed", 5), QX_SUCCESS);
    ASSERT_EQ(QXCurrentProfileByNameGet("Keyed", 5), QX_SUCCESS);
    const char* text = ProfileKeys().szEncryption;
    ASSERT_EQ(strlen(text), KEY_TEXT_LENGTH);
    EXPECT_EQ(Value(XP_ADAPTER_KEY, "Encryption"), Text(text));

    std::string log = Log();
    EXPECT_NE(log.find(">>> entering QXActiveProfileSet"), std::string::npos);
    EXPECT_EQ(log.find("Secr3"), std::string::npos);
    EXPECT_EQ(log.find("A1B2C3"), std::string::npos);
    EXPECT_EQ(log.find(std::string(text).substr(0, 24)), std::string::npos);
}

} // namespace
} // namespace qxtest
