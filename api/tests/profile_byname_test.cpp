// Profiles stored by name: save, load, enumerate and delete; name lengths; and names that
// would reach the root, another key or a numbered profile's key.
#include <string.h>

#include <string>

#include "profile_fixture.h"
#include "win32/advapi32/registry.h"

namespace qxtest {
namespace {

using ByNameTest = ProfileTest;

#define NAMED(n) STORE_ROOT "\\" n

TEST_F(ByNameTest, SaveLoadEnumerateAndDelete) {
    ASSERT_EQ(QXInitializeProfiles(), QX_SUCCESS);
    RegWriteStringValue(HKEY_LOCAL_MACHINE, PROFILE_KEY("01"), "ConfigName", "Default");
    std::string names = qxhost::RegistryText();
    QXCurrentProfileNameSet("Office", 6);
    QXCurrentProfileChannelSet(4);
    QXCurrentProfileDesiredSSIDSet("Velto Net", 9);
    EXPECT_EQ(QXCurrentProfileByNameSet("Office", 6), QX_SUCCESS);
    EXPECT_EQ(Value(NAMED("Office"), "OwnChannel"), Dword(4));
    EXPECT_EQ(Value(NAMED("Office"), "ConfigName"), Text("Office"));
    EXPECT_EQ(Value(NAMED("Office"), "Encryption"), Text(KEY_TEXT_DEFAULT));
    // The name list is left alone.
    EXPECT_EQ(Value(STORE_ROOT, "Config01").Type, static_cast<DWORD>(REG_NONE));

    CurrentProfileHandle = 1;
    QXCurrentProfileChannelSet(11);
    QXCurrentProfileDesiredSSIDSet("", 0);
    EXPECT_EQ(QXCurrentProfileByNameGet("Office", 6), QX_SUCCESS);
    EXPECT_EQ(recNetrovaInfo.OwnChannel, 4u);
    EXPECT_STREQ(recNetrovaInfo.szDesiredSSID, "Velto Net");
    EXPECT_EQ(CurrentProfileHandle, 1);
    EXPECT_EQ(QXCurrentProfileByNameGet("Home", 4), QX_DATA_NOT_AVAILABLE);
    EXPECT_EQ(LastCondition(), "ReadRegistryConfigInfoName (Name, READ_REG_CONFIG) != 0");

    // Every subkey of the root is listed, the numbered ones too; after the last the list ends
    // once and starts again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        char name[33];
        unsigned size = sizeof(name);
        EXPECT_EQ(QXFirstProfileByNameGet(name, &size), QX_SUCCESS);
        std::string listed = name;
        EXPECT_EQ(size, strlen(name));
        size = sizeof(name);
        EXPECT_EQ(QXNextProfileByNameGet(name, &size), QX_SUCCESS);
        listed += std::string(",") + name;
        size = sizeof(name);
        EXPECT_EQ(QXNextProfileByNameGet(name, &size), QX_DATA_NOT_AVAILABLE);
        EXPECT_EQ(listed, "Config01,Office");
    }
    char name[33];
    unsigned size = sizeof(name);
    EXPECT_EQ(QXNextProfileByNameGet(name, &size), QX_SUCCESS);
    EXPECT_STREQ(name, "Config01");

    EXPECT_EQ(QXProfileByNameDel("Office", 6), QX_SUCCESS);
    EXPECT_FALSE(KeyExists(NAMED("Office")));
    EXPECT_EQ(QXProfileByNameDel("Office", 6), QX_GENERAL_ERROR);
    EXPECT_TRUE(KeyExists(PROFILE_KEY("01")));
}

TEST_F(ByNameTest, NamesHoldThirtyTwoCharacters) {
    ASSERT_EQ(QXInitializeProfiles(), QX_SUCCESS);
    const std::string n32(32, 'p');
    const std::string n33(33, 'p');
    EXPECT_EQ(QXCurrentProfileByNameSet(n32.c_str(), 32), QX_SUCCESS);
    EXPECT_EQ(QXCurrentProfileByNameGet(n32.c_str(), 32), QX_SUCCESS);

    char name[40];
    unsigned size = 32;
    EXPECT_EQ(QXFirstProfileByNameGet(name, &size), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "*Size <= 32");
    size = 33;
    EXPECT_EQ(QXFirstProfileByNameGet(name, &size), QX_SUCCESS);
    EXPECT_EQ(std::string(name), n32);
    EXPECT_EQ(size, 32u);

    EXPECT_EQ(QXProfileByNameDel(n32.c_str(), 32), QX_SUCCESS);
    struct Case {
        const char* what;
        int result;
    } refused[] = {
        {"set", QXCurrentProfileByNameSet(n33.c_str(), 33)},
        {"get", QXCurrentProfileByNameGet(n33.c_str(), 33)},
        {"delete", QXProfileByNameDel(n33.c_str(), 33)},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(c.result, QX_INVALID_PARAMETER) << c.what;
    }
    EXPECT_EQ(LastCondition(), "Size > 32");

    // A subkey named longer than the caller's buffer ends the list there, and the next call
    // starts again from the first; a buffer that holds its name lists it and goes on.
    RegWriteDwordValue(HKEY_LOCAL_MACHINE, NAMED("A-key-name-far-longer-than-thirty-two"), "x", 1);
    RegWriteDwordValue(HKEY_LOCAL_MACHINE, NAMED("Zed"), "x", 1);
    size = 33;
    EXPECT_EQ(QXFirstProfileByNameGet(name, &size), QX_DATA_NOT_AVAILABLE);
    EXPECT_EQ(QXNextProfileByNameGet(name, &size), QX_DATA_NOT_AVAILABLE);
    size = sizeof(name);
    EXPECT_EQ(QXFirstProfileByNameGet(name, &size), QX_SUCCESS);
    EXPECT_STREQ(name, "A-key-name-far-longer-than-thirty-two");
    EXPECT_EQ(size, 37u);
    size = sizeof(name);
    EXPECT_EQ(QXNextProfileByNameGet(name, &size), QX_SUCCESS);
    EXPECT_STREQ(name, "Zed");
}

// The name is the caller's text to its terminator; Size only says how long it may be. Taken
// shorter, "Office Network" would be "Office", another profile, loaded, overwritten or deleted
// in its place. A name longer than a key's can be names no key.
TEST_F(ByNameTest, TheNameIsTheCallersWholeTextWhateverSizeSays) {
    ASSERT_EQ(QXInitializeProfiles(), QX_SUCCESS);
    QXCurrentProfileChannelSet(4);
    ASSERT_EQ(QXCurrentProfileByNameSet("Office", 6), QX_SUCCESS);
    QXCurrentProfileChannelSet(9);
    ASSERT_EQ(QXCurrentProfileByNameSet("Office Network", 6), QX_SUCCESS);
    EXPECT_EQ(Value(NAMED("Office"), "OwnChannel"), Dword(4));
    EXPECT_EQ(Value(NAMED("Office Network"), "OwnChannel"), Dword(9));
    QXCurrentProfileChannelSet(1);
    EXPECT_EQ(QXCurrentProfileByNameGet("Office Network", 0), QX_SUCCESS);
    EXPECT_EQ(recNetrovaInfo.OwnChannel, 9u);
    EXPECT_EQ(QXProfileByNameDel("Office Network", 6), QX_SUCCESS);
    EXPECT_FALSE(KeyExists(NAMED("Office Network")));
    EXPECT_EQ(Value(NAMED("Office"), "OwnChannel"), Dword(4));

    const std::string before = qxhost::RegistryText();
    const std::string tooLong(256, 'n');
    EXPECT_EQ(QXCurrentProfileByNameSet(tooLong.c_str(), 32), QX_DATA_NOT_WRITEABLE);
    EXPECT_EQ(LastCondition(), "!WriteProfileValues (Key, READ_REG_CONFIG)");
    EXPECT_EQ(QXCurrentProfileByNameGet(tooLong.c_str(), 32), QX_DATA_NOT_AVAILABLE);
    EXPECT_EQ(QXProfileByNameDel(tooLong.c_str(), 32), QX_GENERAL_ERROR);
    EXPECT_EQ(qxhost::RegistryText(), before);
    const std::string longest(255, 'n');
    EXPECT_EQ(QXCurrentProfileByNameSet(longest.c_str(), 32), QX_SUCCESS);
    EXPECT_EQ(QXProfileByNameDel(longest.c_str(), 32), QX_SUCCESS);
    EXPECT_EQ(qxhost::RegistryText(), before);
}

// A profile that cannot be written or deleted (here: a user without the rights to change the
// machine's keys) is answered as a failure, not as done.
TEST_F(ByNameTest, AWriteOrDeleteTheRegistryRefusesAnswersAFailure) {
    ASSERT_EQ(QXInitializeProfiles(), QX_SUCCESS);
    QXCurrentProfileChannelSet(4);
    ASSERT_EQ(QXCurrentProfileByNameSet("Office", 6), QX_SUCCESS);
    qxhost::RegistrySetMachineWriteAccess(false);
    QXCurrentProfileChannelSet(9);
    EXPECT_EQ(QXCurrentProfileByNameSet("Office", 6), QX_DATA_NOT_WRITEABLE);
    EXPECT_EQ(LastCondition(), "!WriteProfileValues (Key, READ_REG_CONFIG)");
    EXPECT_EQ(QXCurrentProfileByNameSet("Lab", 3), QX_DATA_NOT_WRITEABLE);
    EXPECT_EQ(QXProfileByNameDel("Office", 6), QX_DATA_NOT_WRITEABLE);
    EXPECT_EQ(LastCondition(), "RegDeleteKeyTree (HKEY_LOCAL_MACHINE, Key) != ERROR_SUCCESS");
    qxhost::RegistrySetMachineWriteAccess(true);
    EXPECT_EQ(Value(NAMED("Office"), "OwnChannel"), Dword(4));
    EXPECT_FALSE(KeyExists(NAMED("Lab")));
}

TEST_F(ByNameTest, NamesThatWouldReachOtherKeysAreRefused) {
    ASSERT_EQ(QXInitializeProfiles(), QX_SUCCESS);
    QXCurrentProfileNameSet("Default", 7);
    CurrentProfileHandle = 1;
    ASSERT_EQ(QXCurrentProfileSet(), QX_SUCCESS); // numbered profile 1 and the name list
    RegWriteStringValue(HKEY_LOCAL_MACHINE, "Software\\Velto Wireless\\Client Manager", "x", "y");
    const std::string before = qxhost::RegistryText();
    struct Case {
        const char* name;
        unsigned size;
        int set, get, del; // expected answers
        const char* setCondition;
    } cases[] = {
        // Empty: no profile's key (it would be the root itself).
        {"", 0, 9006, 9005, 9000, "_tcslen (Name) == 0"},
        // A path: a sibling of the root, or a key below a profile.
        {"..\\Client Manager", 17, 9001, 9001, 9001, "!ProfileNameWritable (Name)"},
        {"Config01\\Deeper", 15, 9001, 9001, 9001, "!ProfileNameWritable (Name)"},
        {"\\", 1, 9001, 9001, 9001, "!ProfileNameWritable (Name)"},
        // A numbered profile's key belongs to the name list; reading it does no harm.
        {"Config01", 8, 9001, 0, 9001, "!ProfileNameWritable (Name)"},
        {"CONFIG01", 8, 9001, 0, 9001, "!ProfileNameWritable (Name)"},
        {"config42", 8, 9001, 9005, 9001, "!ProfileNameWritable (Name)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QXCurrentProfileByNameSet(c.name, c.size), c.set);
        EXPECT_EQ(LastCondition(), c.setCondition);
        EXPECT_EQ(QXProfileByNameDel(c.name, c.size), c.del);
        EXPECT_EQ(QXCurrentProfileByNameGet(c.name, c.size), c.get);
        if (c.get == QX_DATA_NOT_AVAILABLE) {
            EXPECT_EQ(LastCondition(), "ReadRegistryConfigInfoName (Name, READ_REG_CONFIG) != 0");
        }
        EXPECT_EQ(qxhost::RegistryText(), before);
    }
    // Names near the numbered form are ordinary names.
    for (const char* name : {"Config1", "Config001", "Configs", "Config0A"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(QXCurrentProfileByNameSet(name, static_cast<unsigned>(strlen(name))), QX_SUCCESS);
        EXPECT_EQ(QXProfileByNameDel(name, static_cast<unsigned>(strlen(name))), QX_SUCCESS);
    }
    EXPECT_EQ(qxhost::RegistryText(), before);
}

TEST_F(ByNameTest, BufferArgumentsAreCheckedFirst) {
    char name[40];
    unsigned size = sizeof(name);
    struct Case {
        const char* what;
        int result;
        const char* condition;
    };
    auto check = [&](const Case& c) {
        EXPECT_EQ(c.result, QX_INVALID_PARAMETER) << c.what;
        EXPECT_EQ(LastCondition(), c.condition) << c.what;
    };
    check({"first: no Name", QXFirstProfileByNameGet(nullptr, &size), "Name == NULL"});
    check({"first: no Size", QXFirstProfileByNameGet(name, nullptr), "Size == NULL"});
    check({"next: no Name", QXNextProfileByNameGet(nullptr, nullptr), "Name == NULL"});
    check({"next: no Size", QXNextProfileByNameGet(name, nullptr), "Size == NULL"});
    check({"get: no Name", QXCurrentProfileByNameGet(nullptr, 99), "Name == NULL"});
    check({"set: no Name", QXCurrentProfileByNameSet(nullptr, 99), "Name == NULL"});
    check({"delete: no Name", QXProfileByNameDel(nullptr, 99), "Name == NULL"});
}

} // namespace
} // namespace qxtest
