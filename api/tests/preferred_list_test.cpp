// The preferred-profile list in the driver key: written as PP_0, PP_1, ... and restarted by
// First, each name up to its terminator; read back in order and cut to the caller's buffer; and
// never at the registry's root.
#include <string.h>

#include <string>

#include "preferred.h"
#include "profile_fixture.h"
#include "win32/advapi32/registry.h"

namespace qxtest {
namespace {

// The index and the count are globals that the First and Next calls share, so a test that did not
// clear them would go on in the list of the test before.
class PreferredTest : public ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        PreferredProfileIndex = 0;
        PreferredProfileCount = 0;
    }
    static constexpr const char* LIST = "System\\CurrentControlSet\\Control\\Class\\"
                                        "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0007\\"
                                        "PreferredProfiles";
    // The whole list as the Get exports deliver it, "|" between names.
    static std::string ReadList() {
        std::string out;
        char name[40];
        unsigned size = sizeof(name);
        // The loop ends at the first answer that is not success, and that call also sets the
        // enumeration back to its start. Size is restored after each name because it comes back as
        // the length, which would be too small a capacity for the next call.
        for (int r = QXFirstPreferredProfileByNameGet(name, &size); r == QX_SUCCESS;
             r = QXNextPreferredProfileByNameGet(name, &size)) {
            EXPECT_EQ(size, strlen(name));
            out += (out.empty() ? "" : "|") + std::string(name);
            size = sizeof(name);
        }
        return out;
    }
};

TEST_F(PreferredTest, FirstRestartsTheListAndNextAppends) {
    // Size is checked against its limit of 32 but does not cut the name: 4 still stores all seven
    // characters of "HomeXYZ", and 32 stores just the four of "Cafe".
    EXPECT_EQ(QXFirstPreferredProfileByNameSet("Office", 6), QX_SUCCESS);
    EXPECT_EQ(QXNextPreferredProfileByNameSet("HomeXYZ", 4), QX_SUCCESS);
    EXPECT_EQ(QXNextPreferredProfileByNameSet("Cafe", 32), QX_SUCCESS);
    EXPECT_EQ(Value(LIST, "PP_0"), Text("Office"));
    EXPECT_EQ(Value(LIST, "PP_1"), Text("HomeXYZ")) << "written up to its terminator";
    EXPECT_EQ(Value(LIST, "PP_2"), Text("Cafe"));
    EXPECT_EQ(ReadList(), "Office|HomeXYZ|Cafe");

    // After the last name the list ended once (ReadList's last call, which delivers nothing);
    // the next call starts again from the first.
    char name[40];
    unsigned size = sizeof(name);
    EXPECT_EQ(QXNextPreferredProfileByNameGet(name, &size), QX_SUCCESS);
    EXPECT_STREQ(name, "Office");
    // These two calls pass over HomeXYZ and Cafe, so the one after them meets the end, which
    // clears both the length and the buffer.
    for (int i = 0; i < 2; ++i) {
        size = sizeof(name);
        EXPECT_EQ(QXNextPreferredProfileByNameGet(name, &size), QX_SUCCESS);
    }
    size = sizeof(name);
    EXPECT_EQ(QXNextPreferredProfileByNameGet(name, &size), QX_DATA_NOT_AVAILABLE);
    EXPECT_EQ(size, 0u);
    EXPECT_STREQ(name, "");

    EXPECT_EQ(QXFirstPreferredProfileByNameSet("Lab", 3), QX_SUCCESS);
    EXPECT_EQ(Value(LIST, "PP_0"), Text("Lab"));
    // Setting the first name drops the rest of the old list. If only PP_0 were overwritten,
    // HomeXYZ and Cafe would still follow Lab.
    EXPECT_EQ(Value(LIST, "PP_1").Type, static_cast<DWORD>(REG_NONE));
    EXPECT_EQ(ReadList(), "Lab");
}

TEST_F(PreferredTest, NamesAreCutToTheCallersBuffer) {
    std::string longName(40, 'L');
    // Written straight to the registry, because the Set exports refuse a size above 32 and this
    // name has 40 characters.
    RegWriteStringValue(HKEY_LOCAL_MACHINE, LIST, "PP_0", longName.c_str());
    char name[48];
    memset(name, '#', sizeof(name));
    // 33 is the smallest capacity accepted. The name is cut to 32 characters, its terminator lands
    // in name[32], and name[33] must keep its filling.
    unsigned size = 33;
    EXPECT_EQ(QXFirstPreferredProfileByNameGet(name, &size), QX_SUCCESS);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(std::string(name), longName.substr(0, 32));
    EXPECT_EQ(name[33], '#');

    struct Case {
        const char* what;
        int result;
        const char* condition;
    };
    // The export runs while its Case is being built, just before the body of check, so
    // LastCondition still belongs to that call.
    auto check = [&](const Case& c) {
        EXPECT_EQ(c.result, QX_INVALID_PARAMETER) << c.what;
        EXPECT_EQ(LastCondition(), c.condition) << c.what;
    };
    size = 32;
    check({"first get: small", QXFirstPreferredProfileByNameGet(name, &size), "*Size <= 32"});
    check({"next get: small", QXNextPreferredProfileByNameGet(name, &size), "*Size <= 32"});
    check({"next get: no Size", QXNextPreferredProfileByNameGet(name, nullptr), "Size == NULL"});
    check({"first get: no Name", QXFirstPreferredProfileByNameGet(nullptr, &size), "Name == NULL"});
    check({"first set: long", QXFirstPreferredProfileByNameSet("x", 33), "Size > 32"});
    check({"next set: no Name", QXNextPreferredProfileByNameSet(nullptr, 1), "Name == NULL"});
    // The refused sets must not have restarted the list: the long name is still there in full.
    EXPECT_EQ(Value(LIST, "PP_0"), Text(longName.c_str()));
}

TEST_F(PreferredTest, WithoutAnAdapterNothingLandsAtTheRoot) {
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, "System");
    // A driver key once found is kept, so deleting the registry tree is not enough: without the
    // reset the old path would still be returned.
    OSTypeResetForTest();
    ASSERT_STREQ(DriverKeyGet(), "");
    const std::string before = qxhost::RegistryText();
    EXPECT_EQ(QXFirstPreferredProfileByNameSet("Office", 6), QX_DATA_NOT_AVAILABLE);
    // First was called, but the failure is traced under Next's name: First leaves the writing to
    // Next and passes its answer on.
    EXPECT_NE(Log().find("<QXNextPreferredProfileByNameSet> (line "), std::string::npos);
    EXPECT_NE(Log().find("returned [!Written] (QX_DATA_NOT_AVAILABLE"), std::string::npos);
    EXPECT_EQ(qxhost::RegistryText(), before);
    // With an empty driver key, a path joined without a check would be this subkey directly below
    // HKEY_LOCAL_MACHINE.
    EXPECT_FALSE(KeyExists(PREFERRED_LIST_SUBKEY));
    char name[40];
    unsigned size = sizeof(name);
    EXPECT_EQ(QXFirstPreferredProfileByNameGet(name, &size), QX_DATA_NOT_AVAILABLE);
}

} // namespace
} // namespace qxtest
