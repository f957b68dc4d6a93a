// The package's adapters among the network class key's subkeys: the enumeration skips the
// others and starts again after its end, the current NIC is only set to one of ours, and its
// information derives the library's name from the co-installer's.
#include <string.h>

#include <string>
#include <vector>

#include "connect_fixture.h"
#include "nic.h"

namespace qxtest {
namespace {

// Both roots end in a backslash, so a subkey's name can be appended directly.
constexpr char CLASS_NT[] =
    "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";
constexpr char CLASS_9X[] = "System\\CurrentControlSet\\Services\\Class\\Net\\";

// The library keeps the current NIC and the place of the enumeration between calls, so both are
// reset on either side of a test. The order mirrors the base fixture: reset after its set-up, and
// again before its tear-down.
class NicTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        NicResetForTest();
    }
    void TearDown() override {
        NicResetForTest();
        LibraryTest::TearDown();
    }
    // An ASSERT only leaves the function it stands in, so a failed write is recorded here but the
    // calling test goes on.
    static void Nic(const std::string& root, const char* name, const char* value,
                    const char* text) {
        ASSERT_TRUE(RegWriteStringValue(HKEY_LOCAL_MACHINE, (root + name).c_str(), value, text));
    }
    // Collects the names of one whole enumeration, from First to the first answer that is not
    // success.
    static std::vector<std::string> List() {
        std::vector<std::string> names;
        char name[64];
        unsigned size = sizeof(name);
        for (int r = QXFirstNICGet(name, &size); r == QX_SUCCESS; r = QXNextNICGet(name, &size)) {
            EXPECT_EQ(size, strlen(name));
            names.push_back(name);
            // Size goes in as the capacity and comes back as the length. Without restoring it, the
            // next call would be offered 4 bytes after "0001" and be refused.
            size = sizeof(name);
            // An enumeration that never ends stops after eleven names and fails the comparison
            // instead of hanging the test.
            if (names.size() > 10)
                break;
        }
        return names;
    }
};

TEST_F(NicTest, EnumerationListsOnlyOursAndStartsAgainAfterItsEnd) {
    // Being ours takes a vendor description that is not empty: 0000 has none and 0002 has an empty
    // one, so both are skipped.
    Nic(CLASS_NT, "0000", "DriverDesc", "Some other adapter");
    Nic(CLASS_NT, "0001", "VendorDescription", "Velto USB");
    Nic(CLASS_NT, "0002", "VendorDescription", "");
    Nic(CLASS_NT, "0003", "VendorDescription", "Velto USB 2");
    // 0007, the fixture's adapter, has no vendor description.
    EXPECT_EQ(List(), (std::vector<std::string>{"0001", "0003"}));
    EXPECT_EQ(LastCondition(), "RegEnumKey (...) != ERROR_SUCCESS");
    // After the end the next call starts from the first subkey again.
    char name[64];
    unsigned size = sizeof(name);
    EXPECT_EQ(QXNextNICGet(name, &size), QX_SUCCESS);
    EXPECT_STREQ(name, "0001");

    struct Case {
        char* name;
        unsigned* size;
        unsigned value;
        const char* condition;
    } cases[] = {{nullptr, &size, 64, "Name == NULL"},
                 {name, nullptr, 0, "Size == NULL"},
                 {name, &size, 32, "*Size <= 32"}};
    // Each row has one thing wrong. In the second the call gets a null pointer in place of size,
    // so the 0 is never looked at. A capacity of 32 is still refused, which makes 33 the smallest
    // that passes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        size = c.value;
        EXPECT_EQ(QXFirstNICGet(c.name, c.size), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), c.condition);
        EXPECT_EQ(QXNextNICGet(c.name, c.size), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), c.condition);
    }
}

// Both class keys hold an adapter at once, so the name that comes back tells which key was read.
// Platform 1 reads the 9x key and platform 2 the NT key, whatever the version.
TEST_F(NicTest, EachSystemFamilyHasItsClassKey) {
    Nic(CLASS_9X, "0004", "VendorDescription", "Velto USB");
    Nic(CLASS_NT, "0005", "VendorDescription", "Velto USB");
    struct Case {
        int platform, major, minor;
        const char* first;
    } cases[] = {{1, 4, 10, "0004"}, {1, 4, 0, "0004"}, {2, 5, 0, "0005"}, {2, 4, 0, "0005"}};
    for (const Case& c : cases) {
        // The label is distinct for each row: 150, 140, 250 and 240.
        SCOPED_TRACE(c.platform * 100 + c.major * 10 + c.minor);
        UseWindows(c.platform, c.major, c.minor);
        // A known system type is kept once detected, so without this reset the platform 2 rows
        // would still read the 9x key.
        OSTypeResetForTest();
        EXPECT_EQ(List(), std::vector<std::string>{c.first});
    }
}

TEST_F(NicTest, CurrentNicIsSetOnlyToOneOfOurs) {
    Nic(CLASS_NT, "0001", "VendorDescription", "Velto USB");
    Nic(CLASS_NT, "0002", "VendorDescription", "");
    char val[16];
    unsigned size = sizeof(val);
    // Having no current NIC is not an error: the call succeeds with length 0.
    EXPECT_EQ(QXCurrentNICGet(val, &size), QX_SUCCESS);
    EXPECT_EQ(size, 0u);

    EXPECT_EQ(QXCurrentNICSet("0001", 4), QX_SUCCESS);
    // Unterminated bytes: only Size of them count.
    EXPECT_EQ(QXCurrentNICSet("0002", 4), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "IsThisOurNic (Val) != QX_SUCCESS");
    // Only the first four bytes are taken, so this sets 0001 again.
    EXPECT_EQ(QXCurrentNICSet("00019999", 4), QX_SUCCESS);
    // Seven bytes are within the limit of eight, so it is the content that is refused: with a
    // backslash in it the text is a path and not the name of one subkey.
    EXPECT_EQ(QXCurrentNICSet("0001\\..", 7), QX_INVALID_PARAMETER);
    EXPECT_EQ(QXCurrentNICSet("000100000", 9), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "Size > 8");
    EXPECT_EQ(QXCurrentNICSet(nullptr, 4), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "Val == NULL");

    size = sizeof(val);
    // The three refused sets since the last good one have left 0001 in place.
    EXPECT_EQ(QXCurrentNICGet(val, &size), QX_SUCCESS);
    EXPECT_STREQ(val, "0001");
    EXPECT_EQ(size, 4u);
    // The buffer must hold eight characters and a terminator, so 8 is one byte short.
    size = 8;
    EXPECT_EQ(QXCurrentNICGet(val, &size), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "*Size <= 8");
    EXPECT_EQ(QXCurrentNICGet(val, nullptr), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "Size == NULL");
}

TEST_F(NicTest, InfoNamesTheLibraryAfterTheCoInstaller) {
    Nic(CLASS_NT, "0001", "VendorDescription", "Velto Wireless USB Adapter");
    CurrentNICInfoBuffer info{};
    info.TS = TypedHeader<CurrentNICInfoBuffer>();
    // No current NIC yet.
    EXPECT_EQ(QXCurrentNICInfoGet(&info), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "IsThisOurNic (CurrentNIC) != QX_SUCCESS");
    ASSERT_EQ(QXCurrentNICSet("0001", 4), QX_SUCCESS);

    // The library's name is the co-installer's text up to the comma, or all of it when there is
    // none, with the second character replaced by an A: QDZEB51B.dll gives QAZEB51B.dll. The
    // qdzeb51b row gets a small a, the long name a capital one. The long name is also cut to 15
    // characters, and an empty text gives an empty name.
    struct Case {
        const char* coInstaller;
        const char* library;
    } cases[] = {
        {"QDZEB51B.dll,QXDeviceCoInstaller", "QAZEB51B.dll"},
        {"qdzeb51b.dll,QXDeviceCoInstaller", "qazeb51b.dll"},
        {"QXZEB51.DLL", "QAZEB51.DLL"},
        {"averyveryverylongname.dll,Entry", "aAeryveryverylo"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coInstaller);
        Nic(CLASS_NT, "0001", "CoInstallers32", c.coInstaller);
        // The filling and the cleared flag make sure that the name, its terminator and the 1 come
        // from this call and not from the row before.
        memset(info.LibraryName, 'x', sizeof(info.LibraryName));
        info.Flag = 0;
        EXPECT_EQ(QXCurrentNICInfoGet(&info), QX_SUCCESS);
        EXPECT_STREQ(info.LibraryName, c.library);
        EXPECT_STREQ(info.Description, "Velto Wireless USB Adapter");
        EXPECT_EQ(info.Flag, 1);
    }

    // The header must carry type 16 and size 92; each row gets one of the two wrong.
    struct Fault {
        int32_t type, size;
        const char* condition;
    } faults[] = {{15, 92, "Val->TS.Type != CurrentNICInfoBufferType"},
                  {16, 91, "Val->TS.Size != sizeof (CurrentNICInfoBuffer)"}};
    for (const Fault& f : faults) {
        info.TS = {f.type, f.size};
        EXPECT_EQ(QXCurrentNICInfoGet(&info), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), f.condition);
    }
    EXPECT_EQ(QXCurrentNICInfoGet(nullptr), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "Val == NULL");
}

} // namespace
} // namespace qxtest
