// The applet's adapter list and profile model over the real driver and emulated adapters:
// profiles applied to every adapter's driver key and driver, read back as each system stores
// them, the values the table refuses, the selection among adapters that share a device, the
// profile numbers, and the move of profiles an older installation kept under the driver key.
#include "applet_fixture.h"

#include <string.h>

#include "os.h"
#include "qx_keytext.h"

namespace {

using namespace applettest;

// The value words of a counted name in an L = 18 record.
std::vector<WORD> CountedName(const std::string& name) {
    std::vector<WORD> v(17, 0);
    v[0] = static_cast<WORD>(name.size());
    for (size_t i = 0; i < name.size(); ++i)
        v[1 + i / 2] |= static_cast<WORD>(static_cast<BYTE>(name[i]) << (i % 2 ? 8 : 0));
    return v;
}

std::vector<WORD> TextWords(const std::string& text, size_t words) {
    std::vector<WORD> v(words, 0);
    for (size_t i = 0; i < text.size() && i < 2 * words; ++i)
        v[i / 2] |= static_cast<WORD>(static_cast<BYTE>(text[i]) << (i % 2 ? 8 : 0));
    return v;
}

struct Put {
    WORD T;
    std::vector<WORD> Value;
};

class ProfileModelTest : public AppletMachineTest {
protected:
    int Build() { return BuildAdapterList(APPLET_PROFILE_ROOT, QX_PRODUCT_CODE); }
};

TEST_F(ProfileModelTest, AProfileAppliedToTwoAdaptersReachesBothDriverKeysAndBothDrivers) {
    Install(2, XP);
    Plug(1);
    Plug(2);
    KeyRecord keys = KeyRecordEmpty();
    ASSERT_EQ(KeyRecordSetKey(&keys, 1, false, "Clave", 5), KEY_FORM_OK);
    keys.TxKeyIndex = 1;
    keys.Enabled = 1;
    char keyText[KEY_TEXT_LENGTH + 1];
    ASSERT_EQ(KeyTextEncode(keys, keyText, sizeof(keyText)), KEY_TEXT_LENGTH);
    StoreProfile(1, "Default");
    StoreProfile(3, "Demo",
                 {{"DesiredSSID", "any"},
                  {"OwnSSID", "Sala"},
                  {"OwnChannel", "dword:5"},
                  {"PMEnabled", "dword:1"},
                  {"NetworkType", "dword:6"}, // the demonstration network: port type 3
                  {"Authentication", "dword:2"},
                  {"Encryption", keyText}});

    ASSERT_EQ(Build(), 2);
    AdapterNode* first = FirstAdapter();
    AdapterNode* second = NextAdapter(first);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(NextAdapter(second), nullptr);
    EXPECT_TRUE(AdapterPresent(first) && AdapterPresent(second));
    EXPECT_EQ(SelectedAdapter(), first);
    EXPECT_EQ(AdapterRecord(first)->Loaded, 1u);
    EXPECT_STREQ(AdapterRecord(first)->DriverStateText, "Driver Loaded");
    EXPECT_STREQ(AdapterRecord(second)->MacText, "027a65510002");

    ASSERT_TRUE(SelectProfile(first, 3));
    Driver(1).Clear();
    Driver(2).Clear();
    EXPECT_TRUE(ApplyProfile(first));

    const std::vector<Put> expected = {
        {CFG_CNF_OWN_CHANNEL, {5}},
        {CFG_CNF_PORT_TYPE, {3}},
        {CFG_CNF_SYSTEM_SCALE, {1}},
        {CFG_CNF_RTS_THRESHOLD, {2347}},
        {CFG_CNF_PM_ENABLED, {1}},
        {CFG_CNF_MICROWAVE_ROBUSTNESS, {0}},
        {CFG_CNF_CREATE_IBSS, {0}},
        {CFG_CNF_DESIRED_SSID, CountedName("")}, // "any" goes as the empty name
        {CFG_CNF_OWN_SSID, CountedName("Sala")},
        {CFG_ENCRYPTION_TEXT, TextWords(keyText, 51)},
        {CFG_AP_MODE, {0}},
        {CFG_RADIO_STATUS, {1}},
        {CFG_CNF_AUTHENTICATION, {2}},
    };
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE("adapter " + std::to_string(i));
        std::vector<SentBlock> sent = Driver(i).PutsAndActions();
        ASSERT_EQ(sent.size(), expected.size() + 1);
        for (size_t k = 0; k < expected.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(sent[k].Function, UIL_FUN_PUT_INFO);
            EXPECT_EQ(sent[k].T, expected[k].T);
            EXPECT_EQ(sent[k].L, expected[k].Value.size() + 1);
            EXPECT_EQ(sent[k].Value, expected[k].Value);
            EXPECT_EQ(sent[k].Result, UIL_SUCCESS);
        }
        EXPECT_EQ(sent.back().Function, UIL_FUN_ACTION);
        EXPECT_EQ(sent.back().T, UIL_ACT_RESET);
        EXPECT_EQ(sent.back().Result, UIL_SUCCESS);
        // The driver keeps the profile for its next start...
        EXPECT_EQ(Stored(DriverKey(i), "ConfigType"), "dword:3");
        EXPECT_EQ(Stored(DriverKey(i), "DesiredSSID"), "sz:any");
        EXPECT_EQ(Stored(DriverKey(i), "OwnChannel"), "dword:5");
        EXPECT_EQ(Stored(DriverKey(i), "Encryption"), std::string("sz:") + keyText);
        EXPECT_EQ(Stored(DriverKey(i), "Configured"), "dword:1");
        // ...and the card runs it now.
        EXPECT_EQ(Card(i).Answer(CFG_CNF_OWN_CHANNEL).value, std::vector<uint16_t>{5});
        EXPECT_EQ(Card(i).Answer(CFG_CNF_PORT_TYPE).value, std::vector<uint16_t>{3});
    }
    EXPECT_EQ(Stored(APPLET_PROFILE_ROOT, "Cur_conf"), "dword:3");
    EXPECT_EQ(AdapterRecord(second)->PortType, 3u);
}

TEST_F(ProfileModelTest, AnAdapterWithoutItsDriverIsListedAndConfiguredButNotSentTo) {
    Install(2, XP);
    Plug(2);
    StoreProfile(1, "Default", {{"OwnChannel", "dword:3"}});
    ASSERT_EQ(Build(), 2);
    AdapterNode* first = FirstAdapter();
    AdapterNode* second = NextAdapter(first);
    EXPECT_FALSE(AdapterPresent(first));
    EXPECT_EQ(AdapterConnection(first), nullptr); // no device: released at once
    EXPECT_STREQ(AdapterRecord(first)->DriverStateText, "Driver NOT loaded");
    EXPECT_TRUE(AdapterPresent(second));
    EXPECT_EQ(SelectedAdapter(), second); // the first present one
    Driver(2).Clear();
    EXPECT_TRUE(ApplyProfile(second));
    EXPECT_EQ(Stored(DriverKey(1), "OwnChannel"), "dword:3");
    EXPECT_EQ(Stored(DriverKey(2), "OwnChannel"), "dword:3");
    EXPECT_EQ(Driver(2).PutsAndActions().size(), 14u);
}

// The same profile written on each system and read back: numbers as text on Windows 98, as
// REG_DWORD on the NT family; either form reads the same.
struct SystemCase {
    const char* Name;
    const char* Windows;
    const char* Expected; // PMEnabled as stored
};

class SystemStoreTest : public ProfileModelTest, public testing::WithParamInterface<SystemCase> {};

TEST_P(SystemStoreTest, NumbersAreStoredInTheSystemsFormAndReadBack) {
    const SystemCase& c = GetParam();
    std::string windows = c.Windows;
    std::string driverKey;
    if (strcmp(c.Name, "98") == 0) {
        // Windows 98 keeps its adapters under Enum and the Services class root.
        SetMachineIni("[windows]\n" + windows);
        driverKey = "System\\CurrentControlSet\\Services\\Class\\Net\\0003";
        SetText(std::string("Enum\\USB\\") + QX_USB_ENUM_ID + "\\0001", "Driver", "Net\\0003");
        SetText(driverKey, "DriverDesc", "Adapter");
    } else {
        Install(1, windows);
        driverKey = DriverKey(1);
    }
    ASSERT_EQ(Build(), 1);
    AdapterNode* node = SelectedAdapter();
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(AdapterPresent(node));
    AppletProfile* r = AdapterRecord(node);
    ASSERT_TRUE(SelectProfile(node, 2));
    EXPECT_EQ(r->NewProfile, 1u);
    ProfileCopyText(r->ConfigName, sizeof(r->ConfigName), "Casa");
    ProfileCopyText(r->DesiredSSID, sizeof(r->DesiredSSID), "Red");
    r->PMEnabled = 1;
    r->OwnChannel = 11;
    ASSERT_TRUE(SaveProfile(node));
    EXPECT_EQ(Stored(ProfileKey(2), "PMEnabled"), c.Expected);
    EXPECT_EQ(Stored(APPLET_PROFILE_ROOT, "Config02"), "sz:Casa");
    EXPECT_EQ(Stored(driverKey, "Configured"), strcmp(c.Name, "98") == 0 ? "sz:1" : "dword:1");

    ASSERT_TRUE(ApplyProfile(node));
    EXPECT_EQ(Stored(driverKey, "ConfigType"), "dword:2"); // always a number
    EXPECT_EQ(Stored(driverKey, "PMEnabled"), c.Expected);

    ASSERT_TRUE(SelectProfile(node, 1));
    ASSERT_TRUE(SelectProfile(node, 2));
    EXPECT_EQ(r->NewProfile, 0u);
    EXPECT_STREQ(r->ConfigName, "Casa");
    EXPECT_STREQ(r->DesiredSSID, "Red");
    EXPECT_EQ(r->PMEnabled, 1u);
    EXPECT_EQ(r->OwnChannel, 11u);
}

INSTANTIATE_TEST_SUITE_P(Systems, SystemStoreTest,
                         testing::Values(SystemCase{"98", W98, "sz:1"},
                                         SystemCase{"2000", W2000, "dword:1"},
                                         SystemCase{"XP", XP, "dword:1"}),
                         [](const testing::TestParamInfo<SystemCase>& i) {
                             return std::string("Windows") + i.param.Name;
                         });

TEST_F(ProfileModelTest, ValuesOutsideTheTableFallBackAndTextsStayInTheirFields) {
    Install(1, XP);
    SetDword(DriverKey(1), "ConfigType", 0); // taken as profile 1
    std::string longName(258, 'N');
    StoreProfile(1, "Office",
                 {{"OwnChannel", "dword:15"},
                  {"Authentication", "dword:0"},
                  {"NetworkType", "dword:7"},
                  {"APMode", "9"},
                  {"PMEnabled", "1 and more"},
                  {"DesiredSSID", longName},
                  {"OwnSSID", "Mine"}});
    ASSERT_EQ(Build(), 1);
    AdapterNode* node = SelectedAdapter();
    EXPECT_EQ(AdapterCurrentProfile(node), 1);
    const AppletProfile* r = AdapterRecord(node);
    EXPECT_EQ(r->OwnChannel, 10u);
    EXPECT_EQ(r->Authentication, 1u);
    EXPECT_EQ(r->NetworkType, 7u);
    EXPECT_EQ(r->APMode, 0u);
    EXPECT_EQ(r->PMEnabled, 1u); // text numbers read by their leading digits
    EXPECT_EQ(std::string(r->DesiredSSID), std::string(255, 'N'));
    EXPECT_STREQ(r->OwnSSID, "Mine");
    EXPECT_STREQ(r->OwnName, "APPLETPC");
}

TEST_F(ProfileModelTest, WhatIsWrittenWhereDependsOnTheSystem) {
    Install(1, XP);
    struct Case {
        int Os;
        DWORD Softex;
        const char* Pm;
        const char* IoBase;
    } cases[] = {
        {OS_WIN98, 0, "sz:1", ""},
        {OS_WIN2000, 0, "dword:1", ""},
        {OS_WINNT, 0, "dword:1", "dword:768"},
        {OS_WINNT, 1, "dword:1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "os " << c.Os << " softex " << c.Softex);
        const std::string key =
            "Software\\Test\\Case" + std::to_string(c.Os) + "_" + std::to_string(c.Softex);
        SetProfileOSType(c.Os);
        AppletProfile r = {};
        SetProfileDefaults(&r);
        r.PMEnabled = 1;
        r.IoBaseAddress = 0x300;
        r.SoftexPcmcia = c.Softex;
        WriteProfileValues(PROFILE_WRITE_ACTIVE, key.c_str(), 4, &r);
        EXPECT_EQ(Stored(key, "PMEnabled"), c.Pm);
        EXPECT_EQ(Stored(key, "IoBaseAddress"), c.IoBase);
        EXPECT_EQ(Stored(key, "ConfigName"), "sz:Default");
        EXPECT_EQ(Stored(key, "Silent"), ""); // read from the driver key, never written
        EXPECT_FALSE(KeyExists(key + "\\Config04"));
        WriteProfileValues(PROFILE_IN_PROFILE_KEY, key.c_str(), 4, &r);
        EXPECT_EQ(Stored(key + "\\Config04", "PMEnabled"), c.Pm);
        EXPECT_EQ(Stored(key + "\\Config04", "DriverEnable"), "");
    }
}

// Adapters whose driver keys open the same device: only one may talk to it.
TEST_F(ProfileModelTest, AdaptersSharingADeviceLeaveItToTheOneWithoutAnApModeValue) {
    struct Case {
        bool FirstHasApMode, SecondHasApMode;
        bool FirstPresent, SecondPresent;
        int Selected;
    } cases[] = {
        {true, true, true, true, 1},
        {false, true, true, false, 1},
        {true, false, false, true, 2},
        {false, false, true, false, 2}, // the later one without the value is selected
    };
    Install(2, XP);
    Plug(1);
    SetText(DriverKey(2), "NetCfgInstanceId", qxhost::PnpInstanceId(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.FirstHasApMode << c.SecondHasApMode);
        for (int i = 1; i <= 2; ++i) {
            if (i == 1 ? c.FirstHasApMode : c.SecondHasApMode)
                SetText(DriverKey(i), "APMode", "0");
            else
                DeleteValue(DriverKey(i), "APMode");
        }
        ASSERT_EQ(Build(), 2);
        AdapterNode* first = FirstAdapter();
        AdapterNode* second = NextAdapter(first);
        EXPECT_EQ(AdapterPresent(first), c.FirstPresent);
        EXPECT_EQ(AdapterPresent(second), c.SecondPresent);
        EXPECT_EQ(SelectedAdapter(), c.Selected == 1 ? first : second);
        FreeAdapterList();
    }
}

TEST_F(ProfileModelTest, TheListHoldsTenAdaptersAndNoMore) {
    Install(1, XP);
    for (int i = 2; i <= 12; ++i) {
        char instance[8], driver[64];
        snprintf(instance, sizeof(instance), "\\%04d", 100 + i);
        snprintf(driver, sizeof(driver), "{4D36E972-E325-11CE-BFC1-08002BE10318}\\%04d", 100 + i);
        SetText(std::string("System\\CurrentControlSet\\Enum\\USB\\") + QX_USB_ENUM_ID + instance,
                "Driver", driver);
    }
    EXPECT_EQ(Build(), MAX_ADAPTER_NODES);
    int n = 0;
    for (AdapterNode* node = FirstAdapter(); node != nullptr; node = NextAdapter(node))
        ++n;
    EXPECT_EQ(n, MAX_ADAPTER_NODES); // the walk ends at the terminator after the tenth
    EXPECT_EQ(AdapterCount(), MAX_ADAPTER_NODES);
}

TEST_F(ProfileModelTest, DeletingAProfileSelectsTheNextOrTheFirst) {
    Install(1, XP);
    StoreProfile(2, "Two");
    StoreProfile(5, "Five");
    StoreProfile(7, "Seven");
    ASSERT_EQ(Build(), 1);
    AdapterNode* node = SelectedAdapter();
    EXPECT_EQ(FirstProfileNumber(node), 2);
    EXPECT_EQ(NextProfileNumber(node, 2), 5);
    EXPECT_EQ(NextProfileNumber(node, 7), PROFILE_NONE);
    EXPECT_EQ(FindProfileByName(node, "Five"), 5);
    EXPECT_EQ(FindProfileByName(node, "five"), PROFILE_NONE);

    ASSERT_TRUE(SelectProfile(node, 5));
    EXPECT_TRUE(DeleteProfile(node, 5));
    EXPECT_EQ(AdapterCurrentProfile(node), 7);
    EXPECT_FALSE(KeyExists(ProfileKey(5)));
    EXPECT_EQ(Stored(APPLET_PROFILE_ROOT, "Config05"), "");
    EXPECT_TRUE(DeleteProfile(node, 7));
    EXPECT_EQ(AdapterCurrentProfile(node), 2);
    EXPECT_STREQ(AdapterRecord(node)->ConfigName, "Two");
    // The last one leaves nothing to select.
    EXPECT_TRUE(DeleteProfile(node, 2));
    EXPECT_EQ(FirstProfileNumber(node), PROFILE_NONE);
    EXPECT_EQ(NewProfileNumber(node), 1);
    EXPECT_EQ(AdapterRecord(node)->NewProfile, 1u);
    EXPECT_STREQ(AdapterRecord(node)->ConfigName, "Default");
}

TEST_F(ProfileModelTest, ProfilesUnderTheDriverKeyMoveIntoTheStoreOnce) {
    Install(1, XP);
    const std::string driverKey = DriverKey(1);
    DeleteValue(driverKey, "APMode");
    SetText(driverKey + "\\Config01", "ConfigName", "Old office");
    SetText(driverKey + "\\Config01", "DesiredSSID", "Oficina");
    SetText(driverKey + "\\Config02", "ConfigName", "Home");
    StoreProfile(1, "Home", {{"DesiredSSID", "Casa"}});
    ASSERT_EQ(Build(), 1);
    AdapterNode* node = SelectedAdapter();
    EXPECT_EQ(FindProfileByName(node, "Old office"), 2);
    EXPECT_FALSE(KeyExists(driverKey + "\\Config01"));
    EXPECT_TRUE(KeyExists(driverKey + "\\Config02")); // its name was taken: left alone
    EXPECT_EQ(Stored(ProfileKey(2), "DesiredSSID"), "sz:Oficina");
    EXPECT_EQ(Stored(ProfileKey(1), "DesiredSSID"), "sz:Casa");
    EXPECT_EQ(AdapterCurrentProfile(node), 1);
}

TEST_F(ProfileModelTest, AFullStoreTakesNoOldProfileOverItsCurrentOne) {
    Install(1, XP);
    const std::string driverKey = DriverKey(1);
    DeleteValue(driverKey, "APMode");
    SetText(driverKey + "\\Config01", "ConfigName", "Old office");
    SetText(driverKey + "\\Config01", "DesiredSSID", "Oficina");
    for (int n = 1; n <= PROFILE_LAST; ++n)
        StoreProfile(n, "P" + std::to_string(n), {{"DesiredSSID", "Net" + std::to_string(n)}});
    ASSERT_EQ(Build(), 1);
    AdapterNode* node = SelectedAdapter();
    EXPECT_EQ(AdapterCurrentProfile(node), 1);
    EXPECT_EQ(Stored(ProfileKey(1), "ConfigName"), "sz:P1");
    EXPECT_EQ(Stored(ProfileKey(1), "DesiredSSID"), "sz:Net1");
    EXPECT_EQ(FindProfileByName(node, "Old office"), PROFILE_NONE);
    EXPECT_TRUE(KeyExists(driverKey + "\\Config01")); // kept for a later move
}

TEST_F(ProfileModelTest, ADriverKeySyncsIntoTheStoredProfileOnlyWhenItHoldsAProfile) {
    Install(1, XP);
    const std::string driverKey = DriverKey(1);
    DeleteValue(driverKey, "APMode");
    StoreProfile(1, "Office", {{"DesiredSSID", "Corp"}, {"OwnChannel", "dword:4"}});
    // A fresh driver key (the installer's DesiredSSID "ANY", no ConfigName) leaves it alone.
    ASSERT_EQ(Build(), 1);
    EXPECT_EQ(Stored(ProfileKey(1), "DesiredSSID"), "sz:Corp");
    EXPECT_EQ(Stored(ProfileKey(1), "ConfigName"), "sz:Office");
    FreeAdapterList();

    // One that holds a profile is the live one: it becomes the stored profile.
    SetText(driverKey, "ConfigName", "Office");
    SetText(driverKey, "DesiredSSID", "Corp-5G");
    SetDword(driverKey, "OwnChannel", 6);
    ASSERT_EQ(Build(), 1);
    EXPECT_EQ(Stored(ProfileKey(1), "DesiredSSID"), "sz:Corp-5G");
    EXPECT_EQ(Stored(ProfileKey(1), "OwnChannel"), "dword:6");
    EXPECT_EQ(Stored(driverKey, "Configured"), "dword:1");
}

// The applet asks the driver for any network with an empty name when the profile's network
// name is "ANY" or "any", spelt so; every other name, "Any" and "ANY " among them, goes as it
// is. The registry keeps the name as the profile holds it.
TEST_F(ProfileModelTest, OnlyAnyAndANYAreSentAsAnyNetwork) {
    struct Case {
        const char* stored;
        const char* sent;
    } const cases[] = {{"any", ""},      {"ANY", ""},          {"Any", "Any"},
                       {"ANY ", "ANY "}, {"anyway", "anyway"}, {"", ""}};
    Install(1, XP);
    Plug(1);
    ASSERT_EQ(Build(), 1);
    AdapterNode* node = SelectedAdapter();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.stored + "\"");
        StoreProfile(1, "Casa", {{"DesiredSSID", c.stored}});
        ASSERT_TRUE(SelectProfile(node, 1));
        Driver(1).Clear();
        ASSERT_TRUE(ApplyProfile(node));
        std::vector<WORD> sent;
        for (const SentBlock& b : Driver(1).PutsAndActions())
            if (b.T == CFG_CNF_DESIRED_SSID)
                sent = b.Value;
        EXPECT_EQ(sent, CountedName(c.sent));
        EXPECT_EQ(Stored(DriverKey(1), "DesiredSSID"), std::string("sz:") + c.stored);
    }
}

// A driver key without a ConfigName (as setup leaves it) and the store's profile of the adapter's
// current number: with none stored, the driver key's values become the profile "Default" (its
// name entries, values and Configured written); a stored one keeps its name and values.
struct FirstBuildCase {
    const char* stored; // the stored profile 1's name, or null for none
    const char* name;   // profile 1's name afterwards
    const char* ssid;   // its DesiredSSID afterwards
};

class FirstBuildTest : public ProfileModelTest,
                       public testing::WithParamInterface<FirstBuildCase> {};

TEST_P(FirstBuildTest, ABareDriverKeyGivesTheDefaultProfileUnlessOneIsStored) {
    const FirstBuildCase& c = GetParam();
    Install(1, XP);
    const std::string driverKey = DriverKey(1);
    DeleteValue(driverKey, "APMode");
    ASSERT_EQ(Stored(driverKey, "ConfigName"), "");
    if (c.stored != nullptr)
        StoreProfile(1, c.stored, {{"DesiredSSID", "Hogar"}});
    ASSERT_EQ(Build(), 1);
    EXPECT_EQ(AdapterCurrentProfile(SelectedAdapter()), 1);
    EXPECT_EQ(Stored(APPLET_PROFILE_ROOT, "Config01"), std::string("sz:") + c.name);
    EXPECT_EQ(Stored(ProfileKey(1), "ConfigName"), std::string("sz:") + c.name);
    EXPECT_EQ(Stored(ProfileKey(1), "DesiredSSID"), std::string("sz:") + c.ssid);
    if (c.stored == nullptr) {
        EXPECT_EQ(Stored(driverKey, "Configured"), "dword:1");
        EXPECT_EQ(Stored(ProfileKey(1), "OwnChannel"), "dword:0"); // setup's value, in range
    }
    FreeAdapterList();
    ASSERT_EQ(Build(), 1); // and the next build finds it stored
    EXPECT_EQ(FindProfileByName(SelectedAdapter(), c.name), 1);
}

INSTANTIATE_TEST_SUITE_P(Store, FirstBuildTest,
                         testing::Values(FirstBuildCase{nullptr, "Default", "ANY"},
                                         FirstBuildCase{"Casa", "Casa", "Hogar"}),
                         [](const auto& info) {
                             return std::string(info.param.stored ? "Stored" : "Empty");
                         });

} // namespace
