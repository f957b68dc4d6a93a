// The installer's settings import, scenario by scenario, over the real driver and an emulated
// adapter: the import key as an installer writes it, the profile store and the driver key
// afterwards, what the driver was sent, and the import key gone.
#include "applet_fixture.h"

#include <functional>

#include "import.h"
#include "qx_keytext.h"

namespace {

using namespace applettest;

// The two literals are joined at compile time, so `name` must be a string literal and not a
// variable.
#define IMPORT_PROFILE(name) IMPORT_KEY "\\" name

// Encodes a stored key text from plain keys. Slots and `transmit` count from 0 here, while the
// import's Key_01 and Key_Transmit count from 1.
std::string KeyTextOf(std::initializer_list<std::pair<int, std::string>> plainKeys, int transmit) {
    KeyRecord keys = KeyRecordEmpty();
    for (auto& [slot, key] : plainKeys)
        KeyRecordSetKey(&keys, slot, false, key.c_str(), key.size());
    keys.TxKeyIndex = static_cast<uint16_t>(transmit);
    keys.Enabled = 1;
    char text[KEY_TEXT_LENGTH + 1];
    KeyTextEncode(keys, text, sizeof(text));
    return text;
}

// The inverse of KeyTextOf for a value as Stored shows it, with "sz:" before the text. The checks
// are EXPECTs because an ASSERT cannot be used in a function that returns a value.
KeyRecord Decoded(const std::string& stored) {
    KeyRecord keys = {};
    EXPECT_EQ(stored.rfind("sz:", 0), 0u) << stored;
    EXPECT_EQ(KeyTextDecode(stored.c_str() + 3, &keys), KEY_TEXT_OK) << stored;
    return keys;
}

// Takes the length from Count, so zero bytes inside a key survive the comparison and an unset slot
// gives an empty string.
std::string KeyBytes(const KeyRecord& keys, int slot) {
    return std::string(reinterpret_cast<const char*>(keys.Keys[slot].Bytes), keys.Keys[slot].Count);
}

// The helpers are public because the scenarios' lambdas call them from outside the class.
class ImportTest : public AppletMachineTest {
public:
    void SetUp() override {
        AppletMachineTest::SetUp();
        Install(1, XP);
        Plug(1);
        // Starting from 1 means that a 0 seen later can only have been set by an import.
        SetShowDialogFlag(1);
    }
    // Builds the list, clears what the build sent, and imports.
    int Import() {
        EXPECT_EQ(BuildAdapterList(APPLET_PROFILE_ROOT, QX_PRODUCT_CODE), 1);
        // Building the list sends blocks of its own. Without this clear, a check on the sent
        // blocks would pass or fail on those instead of on the import's.
        Driver(1).Clear();
        return ImportSettings();
    }
    std::string Log() { return ReadFile("log.txt"); }
    // The stored profile that has `name`, or 0.
    int Number(const char* name) { return FindProfileByName(SelectedAdapter(), name) % 100; }
    std::string Value(const char* profile, const char* value) {
        // Profiles are looked up by name because the import picks their numbers. A missing one
        // gives a text that no expected value equals, so the check fails readably instead of
        // reading the key of profile 0.
        int n = Number(profile);
        return n == 0 ? "(no profile)" : Stored(ProfileKey(n), value);
    }
};

// Arrange fills the registry before the adapter list is built, and Check reads the results after
// the import. ShowDialog is expected both as the return value and as the stored flag.
struct Scenario {
    const char* Name;
    std::function<void(ImportTest&)> Arrange;
    std::function<void(ImportTest&)> Check;
    int ShowDialog = 1;
};

class ImportScenarioTest : public ImportTest, public testing::WithParamInterface<Scenario> {};

TEST_P(ImportScenarioTest, TheImportKeyBecomesTheStoreAndIsGone) {
    const Scenario& s = GetParam();
    s.Arrange(*this);
    EXPECT_EQ(Import(), s.ShowDialog);
    EXPECT_EQ(ShowDialogFlag(), s.ShowDialog);
    EXPECT_FALSE(KeyExists(IMPORT_KEY));
    // An import always ends with an apply: the driver got the profile and a reset.
    std::vector<SentBlock> sent = Driver(1).PutsAndActions();
    // An ASSERT, since calling back() on an empty vector is undefined.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().T, UIL_ACT_RESET);
    s.Check(*this);
}

// Each entry runs as a test of its own on a fresh fixture, so profiles stored by one scenario are
// not seen by the next.
const Scenario SCENARIOS[] = {
    {"TheNumberedProfilesEndAtTheFirstGap",
     [](ImportTest& t) {
         t.SetText(IMPORT_KEY, "Profile_01", "Alpha");
         // Profile_02 is absent, so the count stops after 1 and Gamma is not stored, although its
         // own subkey is complete.
         t.SetText(IMPORT_KEY, "Profile_03", "Gamma");
         t.SetText(IMPORT_PROFILE("Alpha"), "Network_Name", "RedAlfa");
         t.SetText(IMPORT_PROFILE("Gamma"), "Network_Name", "RedGamma");
     },
     [](ImportTest& t) {
         EXPECT_EQ(t.Value("Alpha", "DesiredSSID"), "sz:RedAlfa");
         EXPECT_EQ(t.Number("Gamma"), 0);
         EXPECT_EQ(t.Stored(APPLET_PROFILE_ROOT, "Config01"), "sz:Alpha");
     }},
    {"TheActiveProfileInRangeIsActivated",
     [](ImportTest& t) {
         t.StoreProfile(1, "Default");
         // Active_Profile counts the import's entries, not the store's numbers. Default holds
         // number 1, so Uno becomes 2 and Dos 3; the import's second entry is therefore activated
         // as ConfigType 3.
         t.SetDword(IMPORT_KEY, "Active_Profile", 2);
         t.SetText(IMPORT_KEY, "Profile_01", "Uno");
         t.SetText(IMPORT_KEY, "Profile_02", "Dos");
         t.SetText(IMPORT_PROFILE("Dos"), "Network_Name", "RedDos");
         t.SetText(IMPORT_PROFILE("Uno"), "Network_Name", "RedUno");
     },
     [](ImportTest& t) {
         EXPECT_EQ(t.Number("Uno"), 2);
         EXPECT_EQ(t.Number("Dos"), 3);
         EXPECT_EQ(t.Stored(t.DriverKey(1), "ConfigType"), "dword:3");
         EXPECT_EQ(t.Stored(t.DriverKey(1), "DesiredSSID"), "sz:RedDos");
         // Asks the card itself: the first word of its answer is the length of the name, 6 for
         // "RedDos".
         EXPECT_EQ(t.Card(1).Answer(CFG_CNF_DESIRED_SSID).value[0], 6u);
     }},
    {"AnActiveProfileOutOfRangeLeavesTheCurrentOne",
     [](ImportTest& t) {
         t.StoreProfile(1, "Default", {{"DesiredSSID", "Antes"}});
         // Only two profiles are listed, so 5 selects none and Default stays active with its own
         // network name.
         t.SetText(IMPORT_KEY, "Active_Profile", "5");
         t.SetText(IMPORT_KEY, "Profile_01", "Uno");
         t.SetText(IMPORT_KEY, "Profile_02", "Dos");
     },
     [](ImportTest& t) {
         EXPECT_EQ(t.Stored(t.DriverKey(1), "ConfigType"), "dword:1");
         EXPECT_EQ(t.Stored(t.DriverKey(1), "DesiredSSID"), "sz:Antes");
     }},
    {"KeysGivenAsHexAndAsTextBecomeTheStoredKeyText",
     [](ImportTest& t) {
         t.SetText(IMPORT_KEY, "Profile_01", "Cifrado");
         // Ten digits in mixed letter case make five bytes: 01 02 03 0A 0B.
         t.SetText(IMPORT_PROFILE("Cifrado"), "Key_01", "0x0102030A0b");
         t.SetText(IMPORT_PROFILE("Cifrado"), "Key_02", "Thirteen-char");
         t.SetDword(IMPORT_PROFILE("Cifrado"), "Key_Transmit", 2);
     },
     [](ImportTest& t) {
         KeyRecord keys = Decoded(t.Value("Cifrado", "Encryption"));
         EXPECT_EQ(KeyBytes(keys, 0), std::string("\x01\x02\x03\x0A\x0B"));
         EXPECT_EQ(KeyBytes(keys, 1), "Thirteen-char");
         EXPECT_EQ(keys.TxKeyIndex, 1);
         EXPECT_EQ(keys.Enabled, 1);
     }},
    // A text key is cut to 13 characters and a hexadecimal one keeps the bytes converted before
    // a character that is no digit; a length no card key has is refused, the rest imported.
    {"KeysAreCutOrConvertedAsFarAsTheyGoAndLengthsNoCardTakesRefused",
     [](ImportTest& t) {
         t.SetText(IMPORT_KEY, "Profile_01", "Malas");
         t.SetText(IMPORT_PROFILE("Malas"), "Network_Name", "RedMala");
         // 17 characters, of which the first 13, "Seventeen-let", are kept.
         t.SetText(IMPORT_PROFILE("Malas"), "Key_01", "Seventeen-letters");
         t.SetText(IMPORT_PROFILE("Malas"), "Key_02", "0x" + std::string(30, 'A')); // 15 bytes
         // The digits give 01 02 03 04 and "zz" stops the conversion. The length still follows
         // from the ten characters, so the fifth byte stays 0 and the key is accepted with 5
         // bytes.
         t.SetText(IMPORT_PROFILE("Malas"), "Key_03", "0x01020304zz");
         t.SetText(IMPORT_PROFILE("Malas"), "Key_04", "Tiny");
         t.SetDword(IMPORT_PROFILE("Malas"), "Key_Transmit", 1);
     },
     [](ImportTest& t) {
         EXPECT_EQ(t.Value("Malas", "DesiredSSID"), "sz:RedMala");
         KeyRecord keys = Decoded(t.Value("Malas", "Encryption"));
         EXPECT_EQ(KeyBytes(keys, 0), "Seventeen-let");
         EXPECT_EQ(KeyBytes(keys, 1), "");
         // The explicit length is needed because the last byte is zero, where the plain
         // constructor would end the string.
         EXPECT_EQ(KeyBytes(keys, 2), std::string("\x01\x02\x03\x04\x00", 5));
         EXPECT_EQ(KeyBytes(keys, 3), "");
         EXPECT_EQ(keys.TxKeyIndex, 0);
         EXPECT_EQ(keys.Enabled, 1);
         std::string log = t.Log();
         for (const char* key : {"Key_02", "Key_04"})
             EXPECT_NE(log.find(std::string("\"Malas\": ") + key + " refused"), std::string::npos)
                 << key << "\n"
                 << log;
         // Cutting a key or converting it in part must not be logged as a refusal.
         for (const char* key : {"Key_01", "Key_03"})
             EXPECT_EQ(log.find(std::string("\"Malas\": ") + key + " refused"), std::string::npos)
                 << key << "\n"
                 << log;
     }},
    {"AStoredKeyTextIsTakenOnlyWhenItIsOne",
     [](ImportTest& t) {
         t.SetText(IMPORT_KEY, "Profile_01", "Buena");
         t.SetText(IMPORT_KEY, "Profile_02", "Rota");
         t.SetText(IMPORT_PROFILE("Buena"), "Key_Encrypt", KeyTextOf({{0, "Llave"}}, 0));
         std::string broken = KeyTextOf({{0, "Llave"}}, 0);
         // Picks a letter that differs from the present one, so the text is changed whatever it
         // began with.
         broken[0] = broken[0] == 'a' ? 'b' : 'a'; // still 102 characters, but not our tag
         t.SetText(IMPORT_PROFILE("Rota"), "Key_Encrypt", broken);
         t.SetText(IMPORT_PROFILE("Rota"), "Own_Network_Name", "Propia");
     },
     [](ImportTest& t) {
         EXPECT_EQ(KeyBytes(Decoded(t.Value("Buena", "Encryption")), 0), "Llave");
         // A refused key text leaves the default one in place, and the profile's other values are
         // still imported.
         EXPECT_EQ(t.Value("Rota", "Encryption"), std::string("sz:") + KEY_TEXT_DEFAULT);
         EXPECT_EQ(t.Value("Rota", "OwnSSID"), "sz:Propia");
         EXPECT_NE(t.Log().find("\"Rota\": Key_Encrypt refused"), std::string::npos) << t.Log();
     }},
    {"RegistryNamesStandInForImportNamesAndRangesHold",
     [](ImportTest& t) {
         t.SetText(IMPORT_KEY, "Profile_01", "Nombres");
         t.SetDword(IMPORT_PROFILE("Nombres"), "PMEnabled", 1);
         // 20 is not a channel the import takes. The profile ends with 10, the same value an
         // overwritten profile gets by default, so the number is not cut to the nearest limit.
         t.SetText(IMPORT_PROFILE("Nombres"), "Own_Channel", "20");
         t.SetDword(IMPORT_PROFILE("Nombres"), "Network_Type", 6);
         t.SetDword(IMPORT_PROFILE("Nombres"), "Authentication", 2); // not imported
     },
     [](ImportTest& t) {
         EXPECT_EQ(t.Value("Nombres", "PMEnabled"), "dword:1");
         EXPECT_EQ(t.Value("Nombres", "OwnChannel"), "dword:10");
         EXPECT_EQ(t.Value("Nombres", "Authentication"), "dword:1");
         EXPECT_EQ(t.Value("Nombres", "ConfigName"), "sz:Nombres");
     }},
    {"WithoutOverwriteAnExistingProfileKeepsWhatTheImportLacks",
     [](ImportTest& t) {
         // Number 4 with 1 to 3 free shows that an existing name is updated in place and not moved
         // to the first free number.
         t.StoreProfile(4, "Oficina", {{"DesiredSSID", "Corp"}, {"OwnChannel", "dword:3"}});
         t.SetText(IMPORT_KEY, "Profile_01", "Oficina");
         t.SetDword(IMPORT_PROFILE("Oficina"), "Power_Management", 1);
     },
     [](ImportTest& t) {
         EXPECT_EQ(t.Number("Oficina"), 4);
         EXPECT_EQ(t.Value("Oficina", "DesiredSSID"), "sz:Corp");
         EXPECT_EQ(t.Value("Oficina", "OwnChannel"), "dword:3");
         EXPECT_EQ(t.Value("Oficina", "PMEnabled"), "dword:1");
     }},
    {"WithOverwriteAnExistingProfileStartsFromTheDefaults",
     [](ImportTest& t) {
         t.StoreProfile(4, "Oficina", {{"DesiredSSID", "Corp"}, {"OwnChannel", "dword:3"}});
         t.SetDword(IMPORT_KEY, "Overwrite", 1);
         t.SetText(IMPORT_KEY, "Profile_01", "Oficina");
         t.SetDword(IMPORT_PROFILE("Oficina"), "Power_Management", 1);
     },
     [](ImportTest& t) {
         EXPECT_EQ(t.Number("Oficina"), 4);
         // The import gives neither a network name nor a channel, so "Corp" and 3 give way to the
         // defaults, while the profile keeps number 4.
         EXPECT_EQ(t.Value("Oficina", "DesiredSSID"), "sz:");
         EXPECT_EQ(t.Value("Oficina", "OwnChannel"), "dword:10");
         EXPECT_EQ(t.Value("Oficina", "PMEnabled"), "dword:1");
     }},
    {"DeleteAllEntriesEmptiesTheStoreFirst",
     [](ImportTest& t) {
         t.StoreProfile(1, "Viejo");
         t.StoreProfile(2, "Antiguo");
         t.SetDword(IMPORT_KEY, "DELETE_ALL_ENTRIES", 1);
         t.SetDword(IMPORT_KEY, "Active_Profile", 1);
         t.SetText(IMPORT_KEY, "Profile_01", "Nuevo");
     },
     [](ImportTest& t) {
         EXPECT_EQ(t.Number("Viejo"), 0);
         EXPECT_EQ(t.Number("Antiguo"), 0);
         // Nuevo gets number 1, which Viejo held; had the two old profiles stayed, it would have
         // become 3.
         EXPECT_EQ(t.Number("Nuevo"), 1);
         EXPECT_EQ(t.Stored(t.DriverKey(1), "ConfigType"), "dword:1");
     }},
    {"AFullStoreSkipsANewProfileAndGoesOn",
     [](ImportTest& t) {
         for (int n = 1; n <= PROFILE_LAST; ++n)
             t.StoreProfile(n, "P" + std::to_string(n));
         // The profile that does not fit comes first, to show that skipping it does not end the
         // import. P7 already has a number and needs no free one.
         t.SetText(IMPORT_KEY, "Profile_01", "Sobra");
         t.SetText(IMPORT_KEY, "Profile_02", "P7");
         t.SetText(IMPORT_PROFILE("P7"), "Network_Name", "Siete");
     },
     [](ImportTest& t) {
         EXPECT_EQ(t.Number("Sobra"), 0);
         EXPECT_EQ(t.Value("P7", "DesiredSSID"), "sz:Siete");
         EXPECT_EQ(t.Value("P1", "ConfigName"), "sz:P1");
         EXPECT_NE(t.Log().find("\"Sobra\" skipped"), std::string::npos);
     }},
    {"SilentAsksForNoDialog", [](ImportTest& t) { t.SetDword(IMPORT_KEY, "Silent", 1); },
     [](ImportTest& t) {}, 0},
};

// The scenario names become test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, ImportScenarioTest, testing::ValuesIn(SCENARIOS),
                         [](const testing::TestParamInfo<Scenario>& i) { return i.param.Name; });

TEST_F(ImportTest, WithoutAnImportKeyNothingHappensAndTheDialogFlagIsOneAgain) {
    StoreProfile(1, "Default");
    EXPECT_EQ(Import(), 1);
    EXPECT_TRUE(Driver(1).PutsAndActions().empty());
    SetDword(IMPORT_KEY, "Silent", 1);
    // Called directly, as the list built by the first Import() still stands.
    EXPECT_EQ(ImportSettings(), 0);
    EXPECT_EQ(ShowDialogFlag(), 0);
    // The next build after an installer's silent import finds no key: the dialog shows again.
    EXPECT_EQ(Import(), 1);
    // The flag was 0 after the silent import, so this 1 was written by an import that found no key
    // and is not left from SetUp.
    EXPECT_EQ(ShowDialogFlag(), 1);
}

} // namespace
