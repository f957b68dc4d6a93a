// The built library as a program loads it: every profile export by name and by its ordinal,
// and a profile created, saved, activated and listed through the loaded module.
#include <filesystem>

#include "package_modules.h"

#include "profile_fixture.h"

namespace qxtest {
namespace {

namespace fs = std::filesystem;

// Exercises the built library as a separate module instead of linked code. SetUp installs and
// loads the module, the tests resolve exports with GetProcAddress, and TearDown unloads it, so the
// library handle is valid only within one test. The first test compares names with ordinals and
// checks that a few internal names cannot be found. The second calls through function pointers in
// the order a client needs (initialize, insert, name, save, activate), then looks for the effects
// in the registry, the driver traffic and the log.
class ProfileModuleTest : public ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        // A failed ASSERT here leaves SetUp at once and the test body is skipped, but TearDown
        // still runs, with library possibly still null.
        ASSERT_TRUE(InstallBuiltModule(Dir(), QX_LIBRARY_FILE));
        library = LoadLibraryA(QX_LIBRARY_FILE);
        ASSERT_NE(library, nullptr);
    }
    void TearDown() override {
        if (library != nullptr) {
            // The module is unloaded before the base fixture is torn down, the reverse of the
            // order in SetUp.
            FreeLibrary(library);
        }
        ProfileTest::TearDown();
    }
    HMODULE library = nullptr;
};

TEST_F(ProfileModuleTest, ExportsByNameAndOrdinal) {
    // The ordinals are written out because they have gaps, for example 153 is followed by 158, so
    // none can be derived from a row's position.
    struct Export {
        const char* name;
        WORD ordinal;
    } exports[] = {
        {"QXInitializeProfiles", 135},
        {"QXCurrentProfileNumberGet", 136},
        {"QXFirstProfileHandleGet", 137},
        {"QXNextProfileHandleGet", 138},
        {"QXConfigNameGet", 139},
        {"QXProfileIns", 140},
        {"QXProfileDel", 141},
        {"QXActiveProfileGet", 142},
        {"QXActiveProfileSet", 143},
        {"QXCurrentProfileGet", 144},
        {"QXCurrentProfileSet", 145},
        {"QXCurrentProfileNameGet", 146},
        {"QXCurrentProfileNameSet", 147},
        {"QXCurrentProfileSSIDGet", 148},
        {"QXCurrentProfileSSIDSet", 149},
        {"QXCurrentProfileOwnNameGet", 150},
        {"QXCurrentProfileOwnNameSet", 151},
        {"QXCurrentProfileDesiredSSIDGet", 152},
        {"QXCurrentProfileDesiredSSIDSet", 153},
        {"QXCurrentProfilePortTypeGet", 158},
        {"QXCurrentProfilePortTypeSet", 159},
        {"QXCurrentProfileChannelGet", 160},
        {"QXCurrentProfileChannelSet", 161},
        {"QXCurrentProfilePMEnabledGet", 162},
        {"QXCurrentProfilePMEnabledSet", 163},
        {"QXCurrentProfileRadioStatusGet", 164},
        {"QXCurrentProfileRadioStatusSet", 165},
        {"QXCurrentProfileCreateIBSSGet", 166},
        {"QXCurrentProfileCreateIBSSSet", 167},
        {"QXCurrentProfileNetworkTypeGet", 170},
        {"QXCurrentProfileNetworkTypeSet", 171},
        {"QXCurrentProfileTCPIPBehaviorGet", 178},
        {"QXCurrentProfileTCPIPBehaviorSet", 179},
        {"QXCurrentProfileAPModeGet", 205},
        {"QXCurrentProfileAPModeSet", 206},
        {"QXCurrentProfileOwnSSIDGet", 209},
        {"QXCurrentProfileOwnSSIDSet", 210},
        {"QXActiveProfileNumberGet", 246},
        {"QXDefaultProfileSet", 249},
        {"QXCurrentProfileConnectionModeGet", 261},
        {"QXCurrentProfileConnectionModeSet", 262},
        {"QXFirstProfileByNameGet", 266},
        {"QXNextProfileByNameGet", 267},
        {"QXCurrentProfileByNameGet", 268},
        {"QXCurrentProfileByNameSet", 269},
        {"QXProfileByNameDel", 270},
        {"QXFirstPreferredProfileByNameGet", 271},
        {"QXNextPreferredProfileByNameGet", 272},
        {"QXFirstPreferredProfileByNameSet", 273},
        {"QXNextPreferredProfileByNameSet", 274},
        {"QXCurrentProfileInfoGet", 275},
    };
    for (const Export& e : exports) {
        SCOPED_TRACE(e.name);
        FARPROC byName = GetProcAddress(library, e.name);
        // Without this check, an export missing both by name and by ordinal would pass the next
        // comparison as null equal to null.
        EXPECT_NE(byName, nullptr);
        // MAKEINTRESOURCEA puts the number where the name pointer would go, so this looks up by
        // ordinal; equal addresses show that both entries lead to one function.
        EXPECT_EQ(GetProcAddress(library, MAKEINTRESOURCEA(e.ordinal)), byName);
    }
    // The store's internals stay inside the module.
    for (const char* inner : {"ProfileDefaults", "PushProfile", "WriteProfileValues",
                              "recNetrovaInfo", "ProfileNameCache"}) {
        EXPECT_EQ(GetProcAddress(library, inner), nullptr) << inner;
    }
}

TEST_F(ProfileModuleTest, ProfileSavedAndActivatedThroughTheLoadedModule) {
    // WINAPI must match the exports' calling convention, since on 32-bit x86 a mismatch would
    // leave the stack unbalanced after a call.
    typedef int(WINAPI * VoidFn)();
    typedef int(WINAPI * IntPtrFn)(int*);
    typedef int(WINAPI * TextSetFn)(const char*, unsigned);
    typedef int(WINAPI * NameGetFn)(int, char*, unsigned*);
    auto init = Proc<VoidFn>(library, "QXInitializeProfiles");
    auto insert = Proc<IntPtrFn>(library, MAKEINTRESOURCEA(140));
    auto nameSet = Proc<TextSetFn>(library, "QXCurrentProfileNameSet");
    auto save = Proc<VoidFn>(library, "QXCurrentProfileSet");
    auto activate = Proc<IntPtrFn>(library, "QXActiveProfileSet");
    auto nameGet = Proc<NameGetFn>(library, "QXConfigNameGet");
    auto preferred = Proc<TextSetFn>(library, "QXFirstPreferredProfileByNameSet");
    // Stops the test before a call through a null pointer if one of the lookups failed.
    ASSERT_TRUE(init && insert && nameSet && save && activate && nameGet && preferred);

    EXPECT_EQ(init(), QX_SUCCESS);
    int handle = 0;
    EXPECT_EQ(insert(&handle), QX_SUCCESS);
    // Handle 1 already has a name after initialization, so the first free handle is 2.
    EXPECT_EQ(handle, 2);
    EXPECT_EQ(nameSet("Office", 6), QX_SUCCESS);
    EXPECT_EQ(save(), QX_SUCCESS);
    // Starting from 0 shows that the 2 was written by the call, which hands back the number it
    // made active.
    int active = 0;
    EXPECT_EQ(activate(&active), QX_SUCCESS);
    EXPECT_EQ(active, 2);
    char name[PROFILE_TEXT_SIZE];
    unsigned size = sizeof(name);
    EXPECT_EQ(nameGet(2, name, &size), QX_SUCCESS);
    EXPECT_STREQ(name, "Office");
    EXPECT_EQ(preferred("Office", 6), QX_SUCCESS);

    EXPECT_EQ(Value(STORE_ROOT, "Config02"), Text("Office"));
    EXPECT_EQ(Value(XP_ADAPTER_KEY, "ConfigType"), Dword(2));
    EXPECT_EQ(Value((std::string(XP_ADAPTER_KEY) + "\\PreferredProfiles").c_str(), "PP_0"),
              Text("Office"));
    EXPECT_NE(Wire().find("action 128"), std::string::npos); // the card was reset with it
    EXPECT_NE(Log().find(">>> entering QXActiveProfileSet ***"), std::string::npos);
}

} // namespace
} // namespace qxtest
