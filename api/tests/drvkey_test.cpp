// Texts of the adapter's driver key and its DHCP address: the buffer checks, the cut at 128
// bytes, missing values, and the address's way from the driver key to the interface key.
#include <string.h>

#include <string>

#include "connect_fixture.h"
#include "drvkey.h"

namespace qxtest {
namespace {

constexpr char INTERFACES[] =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\";

class DrvKeyTest : public LibraryTest {
protected:
    void Set(const char* name, const std::string& text) {
        ASSERT_TRUE(RegWriteStringValue(HKEY_LOCAL_MACHINE, XP_ADAPTER_KEY, name, text.c_str()));
    }
    void SetAddress(const std::string& address) {
        ASSERT_TRUE(RegWriteStringValue(HKEY_LOCAL_MACHINE,
                                        (std::string(INTERFACES) + XP_DEVICE).c_str(),
                                        "DhcpIPAddress", address.c_str()));
    }
};

typedef int(WINAPI* TextGet)(char*, unsigned*);

struct TextExport {
    const char* Name;
    TextGet Get;
    const char* Value;
};
const TextExport TEXT_EXPORTS[] = {
    {"QXVendorDescriptionGet", QXVendorDescriptionGet, "VendorDescription"},
    {"QXDriverVersionGet", QXDriverVersionGet, "DriverVersion"},
    {"QXComponentIdGet", QXComponentIdGet, "ComponentId"},
};

TEST_F(DrvKeyTest, TextsComeFromTheDriverKeyCutTo128Bytes) {
    const std::string longText(200, 'v');
    for (const TextExport& e : TEXT_EXPORTS) {
        SCOPED_TRACE(e.Name);
        char buf[300];
        unsigned size = 127;
        EXPECT_EQ(e.Get(buf, &size), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), "*Size < BUFLEN");
        EXPECT_EQ(LastFunction(), e.Name);
        EXPECT_EQ(e.Get(nullptr, &size), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), "Val == NULL");

        // Missing: an empty text, and success.
        memset(buf, 'x', sizeof(buf));
        size = sizeof(buf);
        EXPECT_EQ(e.Get(buf, &size), QX_SUCCESS);
        EXPECT_EQ(size, 0u);
        EXPECT_STREQ(buf, "");

        Set(e.Value, "7.86 text");
        size = 128;
        EXPECT_EQ(e.Get(buf, &size), QX_SUCCESS);
        EXPECT_EQ(size, 9u);
        EXPECT_STREQ(buf, "7.86 text");

        // Exactly 128 bytes of a longer text; a 128-byte buffer is filled, not overrun.
        Set(e.Value, longText);
        memset(buf, 'x', sizeof(buf));
        size = 128;
        EXPECT_EQ(e.Get(buf, &size), QX_SUCCESS);
        EXPECT_EQ(size, 128u);
        EXPECT_EQ(std::string(buf, 128), longText.substr(0, 128));
        EXPECT_EQ(buf[128], 'x');
        size = sizeof(buf);
        EXPECT_EQ(e.Get(buf, &size), QX_SUCCESS);
        EXPECT_EQ(size, 128u);
        EXPECT_EQ(buf[128], '\0');
    }
    EXPECT_EQ(Wire(), ""); // nothing of this goes to the driver
}

TEST_F(DrvKeyTest, WithoutAnAdapterTheTextsAreNotAvailable) {
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Enum");
    OSTypeResetForTest();
    char buf[128];
    unsigned size = sizeof(buf);
    EXPECT_EQ(QXVendorDescriptionGet(buf, &size), QX_DATA_NOT_AVAILABLE);
    EXPECT_NE(Log().find("<QXRegistryAnyGet> (line"), std::string::npos);
    EXPECT_NE(Log().find("[_tcscmp (key, TEXT (\"\")) == 0]"), std::string::npos);
    size = sizeof(buf);
    EXPECT_EQ(QXDHCPIPAddressGet(buf, &size), QX_DATA_NOT_AVAILABLE);
    EXPECT_EQ(
        LastCondition(),
        "QXRegistryAnyGet (TEXT (\"NetCfgInstanceId\"), NetCfgInstanceId, &sz) != QX_SUCCESS");
}

TEST_F(DrvKeyTest, DhcpAddressFollowsTheInterfaceIdentifier) {
    char buf[32];
    unsigned size = 15;
    EXPECT_EQ(QXDHCPIPAddressGet(buf, &size), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "*Size < SIZEOF (DhcpIpAddress)");

    // A statically configured adapter has no DHCP address.
    size = 16;
    EXPECT_EQ(QXDHCPIPAddressGet(buf, &size), QX_DATA_NOT_AVAILABLE);
    EXPECT_EQ(LastCondition(), "_tcscmp (DhcpIpAddress, TEXT (\"\")) == 0");
    SetAddress("");
    EXPECT_EQ(QXDHCPIPAddressGet(buf, &size), QX_DATA_NOT_AVAILABLE);

    SetAddress("192.168.100.200");
    memset(buf, 'x', sizeof(buf));
    size = 16;
    EXPECT_EQ(QXDHCPIPAddressGet(buf, &size), QX_SUCCESS);
    EXPECT_EQ(size, 15u);
    EXPECT_STREQ(buf, "192.168.100.200");

    // A text longer than any address is cut inside the 16 bytes.
    SetAddress(std::string(40, '9'));
    memset(buf, 'x', sizeof(buf));
    size = 16;
    EXPECT_EQ(QXDHCPIPAddressGet(buf, &size), QX_SUCCESS);
    EXPECT_EQ(size, 15u);
    EXPECT_EQ(buf[15], '\0');
    EXPECT_EQ(buf[16], 'x');

    // No identifier, or one that would climb out of the interfaces key.
    Set("NetCfgInstanceId", "");
    size = 16;
    EXPECT_EQ(QXDHCPIPAddressGet(buf, &size), QX_DATA_NOT_AVAILABLE);
    EXPECT_EQ(LastCondition(), "_tcscmp (NetCfgInstanceId, TEXT (\"\")) == 0");
    Set("NetCfgInstanceId", "..\\..\\Other");
    size = 16;
    EXPECT_EQ(QXDHCPIPAddressGet(buf, &size), QX_DATA_NOT_AVAILABLE);
}

} // namespace
} // namespace qxtest
