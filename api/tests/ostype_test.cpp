/*
 * Checks what the library makes of the running system: its type and name, the registry type it
 * stores numbers in, and the path of the driver's key. A test describes a machine as ini text,
 * passes it to System, calls the library and then looks at the answer, the registry or the log.
 * What the library remembers matters throughout: a known type and a found key are kept, while an
 * unknown type or a missing key is looked up again on the next call. A change of machine must
 * therefore go through System, which also resets the kept state.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "adapters.h"
#include "ostype.h"
#include "qx_settings.h"
#include "registry.h"
#include "trace.h"
#include "trace_fixture.h"

namespace {

#define NET_CLASS "{4D36E972-E325-11CE-BFC1-08002BE10318}"
#define XP_USB "System\\CurrentControlSet\\Enum\\USB\\" QX_USB_ENUM_ID
// The path the library should build on XP: the class root followed by the adapter's "Driver"
// value, which is NET_CLASS "\\0007" in these tests.
#define XP_KEY "System\\CurrentControlSet\\Control\\Class\\" NET_CLASS "\\0007"

const char XP[] =
    "[windows]\nplatform = 2\nmajor = 5\nminor = 1\nbuild = 2600\ncsd = Service Pack 2\n";
const char W98[] = "[windows]\nplatform = 1\nmajor = 4\nminor = 10\nbuild = 2222\ncsd = A\n";
const char NT4[] =
    "[windows]\nplatform = 2\nmajor = 4\nminor = 0\nbuild = 1381\ncsd = Service Pack 6\n";
// Platform 3 belongs to no known family, so the type comes out as OS_UNKNOWN.
const char OTHER[] = "[windows]\nplatform = 3\n";

class OsTypeApiTest : public TraceTest {
protected:
    void SetUp() override {
        TraceTest::SetUp();
        OSTypeResetForTest();
    }
    void System(const char* ini) {
        SetMachineIni(ini);
        OSTypeResetForTest();
    }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        // The search moves on by one character, so overlapping matches count too: "aa" is found
        // twice in "aaa".
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    }
};

TEST_F(OsTypeApiTest, TypeIsDetectedOnceAndTraced) {
    System(XP);
    StartLog();
    int type = -1;
    EXPECT_EQ(QXOSTypeGet(&type), QX_SUCCESS);
    EXPECT_EQ(type, OS_WIN2001);
    EXPECT_EQ(QXOSTypeGet(&type), QX_SUCCESS);
    std::string log = NewLog();
    // Position 0 means that the log opens with this text, so detection runs inside the first call,
    // after its entry line. The minor version is printed with two digits: 1 becomes 5.01.
    EXPECT_EQ(log.find("\n>>> entering QXOSTypeGet ***\n"
                       "OSType <32>, OSName <WIN2001 Version 5.01 Service Pack 2 Build 2600>\n"),
              0u)
        << log;
    // Two calls give one detection and two returns: the second call answered from the kept type.
    EXPECT_EQ(Count(log, "OSType <"), 1u);
    EXPECT_EQ(Count(log, "returned [NORMAL RETURN] (QX_SUCCESS, 0x00000000, 0)"), 2u);

    EXPECT_EQ(QXOSTypeGet(nullptr), QX_INVALID_PARAMETER);
    EXPECT_NE(strstr(ReturnString, "<QXOSTypeGet>"), nullptr);
    EXPECT_NE(
        strstr(ReturnString, "returned [Val == NULL] (QX_INVALID_PARAMETER, 0x00002329, 9001)"),
        nullptr);
}

TEST_F(OsTypeApiTest, UnknownSystemIsDetectedAgainOnEveryCall) {
    System(OTHER);
    StartLog();
    int type = -1;
    EXPECT_EQ(QXOSTypeGet(&type), QX_SUCCESS);
    EXPECT_EQ(type, OS_UNKNOWN);
    EXPECT_EQ(QXOSTypeGet(&type), QX_SUCCESS);
    // An unknown system is still a successful answer, but it is not kept, so each of the two calls
    // detects and traces again.
    EXPECT_EQ(Count(NewLog(), "OSType <0>"), 2u);
}

TEST_F(OsTypeApiTest, TypeNameNeedsRoomForTheLongestText) {
    System(NT4);
    const std::string text = "WINNT Version 4.00 Service Pack 6 Build 1381";
    char buffer[OS_TEXT_SIZE];
    memset(buffer, '#', sizeof(buffer));
    // The limit is fixed and does not depend on the text: 127 is refused although this name has
    // only 44 characters. The untouched '#' shows that nothing was written before the refusal.
    unsigned size = 127;
    EXPECT_EQ(QXOSTypeNameGet(buffer, &size), QX_INPUT_BUFFER_INSUFFICIENT);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_NE(strstr(ReturnString, "[*Size < 128]"), nullptr);
    size = 128;
    EXPECT_EQ(QXOSTypeNameGet(buffer, &size), QX_SUCCESS);
    EXPECT_EQ(std::string(buffer), text);
    // The length that comes back is 44, without the terminator.
    EXPECT_EQ(size, text.size());
    EXPECT_EQ(QXOSTypeNameGet(nullptr, &size), QX_INVALID_PARAMETER);
    EXPECT_NE(strstr(ReturnString, "[Val == NULL]"), nullptr);
    EXPECT_EQ(QXOSTypeNameGet(buffer, nullptr), QX_INVALID_PARAMETER);
    EXPECT_NE(strstr(ReturnString, "[Size == NULL]"), nullptr);
}

TEST_F(OsTypeApiTest, NumbersAreStoredByFamily) {
    const char key[] = "Software\\QxTest\\Numbers";
    struct Case {
        const char* ini;
        DWORD type;
    };
    for (Case c :
         {Case{XP, REG_DWORD}, Case{NT4, REG_DWORD}, Case{W98, REG_SZ}, Case{OTHER, REG_SZ}}) {
        SCOPED_TRACE(c.ini);
        System(c.ini);
        // The value is above 2147483647, so a path that treated it as signed would store or read
        // back a negative number. Each round overwrites the same value, so its type must change
        // with the system.
        ASSERT_EQ(RegWriteNumber(HKEY_LOCAL_MACHINE, key, "Value", 4000000000u), 1);
        HKEY h = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h), ERROR_SUCCESS);
        DWORD type = REG_NONE;
        char data[32] = "";
        DWORD size = sizeof(data);
        ASSERT_EQ(
            RegQueryValueExA(h, "Value", nullptr, &type, reinterpret_cast<BYTE*>(data), &size),
            ERROR_SUCCESS);
        RegCloseKey(h);
        EXPECT_EQ(type, c.type);
        if (type == REG_SZ) {
            EXPECT_STREQ(data, "4000000000");
        }
        // The reader has to accept both forms, the number and its decimal text.
        DWORD back = 0;
        ASSERT_EQ(RegReadDwordValue(HKEY_LOCAL_MACHINE, key, "Value", &back), 1);
        EXPECT_EQ(back, 4000000000u);
    }
}

TEST_F(OsTypeApiTest, DriverKeyPerSystem) {
    struct Case {
        const char* ini;
        const char* instance; // where the adapter is installed
        const char* name;
        const char* value;
        const char* key;
    };
    // On XP and 98 the "Driver" value of the USB instance is a path below the system's class root:
    // "Net\\0003" under Services\\Class gives the 98 key. On NT 4 the service's Parameters key,
    // which holds the vendor description, is itself the driver key.
    const Case cases[] = {
        {XP, XP_USB "\\0001", "Driver", NET_CLASS "\\0007", XP_KEY},
        {W98, "Enum\\USB\\" QX_USB_ENUM_ID "\\1", "Driver", "Net\\0003",
         "System\\CurrentControlSet\\Services\\Class\\Net\\0003"},
        {NT4, "System\\CurrentControlSet\\Services\\QXZEB523\\Parameters", "VendorDescription",
         "Adapter", "System\\CurrentControlSet\\Services\\QXZEB523\\Parameters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        System(c.ini);
        StartLog();
        // Each system starts from an empty registry: no other family's adapter in it.
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, "System");
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, "Enum");
        ASSERT_EQ(RegWriteStringValue(HKEY_LOCAL_MACHINE, c.instance, c.name, c.value), 1);
        EXPECT_STREQ(DriverKeyGet(), c.key);
        EXPECT_NE(NewLog().find(std::string("NetrovaKey <") + c.key + ">\n"), std::string::npos);
    }
}

TEST_F(OsTypeApiTest, DriverKeyIsSearchedUntilFoundThenKept) {
    System(XP);
    EXPECT_STREQ(DriverKeyGet(), "");
    EXPECT_STREQ(DriverKeyGet(), "");
    // Nothing found is not remembered: the adapter installed now is seen by the next call.
    ASSERT_EQ(
        RegWriteStringValue(HKEY_LOCAL_MACHINE, XP_USB "\\0001", "Driver", NET_CLASS "\\0007"), 1);
    EXPECT_STREQ(DriverKeyGet(), XP_KEY);
    // Once found, the path is kept for the life of the process.
    ASSERT_EQ(RegDeleteKeyTree(HKEY_LOCAL_MACHINE, XP_USB), ERROR_SUCCESS);
    EXPECT_STREQ(DriverKeyGet(), XP_KEY);
}

TEST_F(OsTypeApiTest, UnknownSystemHasNoDriverKey) {
    System(OTHER);
    // This same entry leads to XP_KEY on XP, so the empty answer comes from the unknown system and
    // not from a missing adapter.
    ASSERT_EQ(
        RegWriteStringValue(HKEY_LOCAL_MACHINE, XP_USB "\\0001", "Driver", NET_CLASS "\\0007"), 1);
    EXPECT_STREQ(DriverKeyGet(), "");
}

} // namespace
