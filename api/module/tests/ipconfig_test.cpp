// The IP configuration routines over the machine's IP Helper: the counted binding, the adapter
// list copied into the caller's array (growing the system call's buffer, filtering by name or
// description, never past the caller's capacity, links that stay inside the copy), and the
// failures reported to the debugger output.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "ipconfig.h"
#include "machine_test.h"
#include "win32/iphlpapi/iphlp.h"
#include "win32/kernel32/loader.h"

namespace qxtest {
namespace {

class IpConfigTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        std::vector<qxhost::IpAdapter> adapters;
        for (int i = 0; i < 6; ++i) {
            qxhost::IpAdapter a;
            a.name = "{0000000" + std::to_string(i) + "-0000-0000-0000-000000000000}";
            a.description = i == 4 ? "Velto Wireless USB Adapter" : "Adapter " + std::to_string(i);
            a.index = static_cast<DWORD>(i + 2);
            a.address = "10.0.0." + std::to_string(i + 10);
            adapters.push_back(a);
        }
        qxhost::IpConfigSetAdapters(adapters);
    }
    void TearDown() override {
        while (IpcnfgUseCount() > 0)
            IpcnfgTerm();
        MachineTest::TearDown();
    }
};

TEST_F(IpConfigTest, BindingIsCountedAndFreedAtTheLastTerm) {
    EXPECT_EQ(IpcnfgBound().GetAdaptersInfo, nullptr);
    ASSERT_EQ(IpcnfgInit(), 1);
    ASSERT_EQ(IpcnfgInit(), 1);
    EXPECT_EQ(IpcnfgUseCount(), 2);
    IpcnfgTerm();
    EXPECT_EQ(IpcnfgUseCount(), 1);
    EXPECT_NE(IpcnfgBound().GetAdaptersInfo, nullptr);
    EXPECT_NE(IpcnfgBound().IpRenewAddress, nullptr);
    IpcnfgTerm();
    EXPECT_EQ(IpcnfgUseCount(), 0);
    EXPECT_EQ(IpcnfgBound().GetAdaptersInfo, nullptr);
    // A Term too many leaves the count at 0.
    IpcnfgTerm();
    EXPECT_EQ(IpcnfgUseCount(), 0);

    IP_ADAPTER_INFO one[1];
    unsigned capacity = 1;
    EXPECT_EQ(IpcnfgGetAdaptersInfo("", 1, one, &capacity), IPCNFG_NOT_INITIALISED);
    EXPECT_NE(
        ReadFile("log.txt").find("Ipcnf function called without successfull call to IpcnfgInit"),
        std::string::npos);
}

// A system without the IP Helper library, or with one that lacks any of the four functions:
// the binding fails whole (nothing stays bound or counted, the module is given back), the list
// answers "not initialised", and once the library is whole the binding works again.
TEST_F(IpConfigTest, BindingFailsWholeWithoutTheLibraryOrAnyOfItsFunctions) {
    for (const char* missing :
         {"", "GetAdaptersInfo", "GetInterfaceInfo", "IpReleaseAddress", "IpRenewAddress"}) {
        SCOPED_TRACE(*missing ? missing : "the library");
        qxhost::LoaderHideSystemExport("iphlpapi.dll", missing);
        EXPECT_EQ(IpcnfgInit(), 0);
        EXPECT_EQ(IpcnfgUseCount(), 0);
        const IpcnfgFunctions& bound = IpcnfgBound();
        EXPECT_EQ(bound.GetAdaptersInfo, nullptr);
        EXPECT_EQ(bound.GetInterfaceInfo, nullptr);
        EXPECT_EQ(bound.IpReleaseAddress, nullptr);
        EXPECT_EQ(bound.IpRenewAddress, nullptr);
        IP_ADAPTER_INFO one[1];
        unsigned capacity = 1;
        EXPECT_EQ(IpcnfgGetAdaptersInfo("", 0, one, &capacity), IPCNFG_NOT_INITIALISED);

        qxhost::LoaderHideSystemExport("", "");
        ASSERT_EQ(IpcnfgInit(), 1);
        EXPECT_EQ(IpcnfgUseCount(), 1);
        capacity = 1;
        EXPECT_EQ(IpcnfgGetAdaptersInfo("", 0, one, &capacity), IPCNFG_NOERROR);
        IpcnfgTerm();
        EXPECT_EQ(IpcnfgUseCount(), 0);
    }
}

TEST_F(IpConfigTest, ListIsCopiedWithinTheCapacityAndLinkedInsideTheCopy) {
    ASSERT_EQ(IpcnfgInit(), 1);
    // Six entries need more than the first buffer: the call is repeated with a larger one.
    ASSERT_GT(6 * sizeof(IP_ADAPTER_INFO), static_cast<size_t>(IPCNFG_BUFFER_STEP));
    std::vector<IP_ADAPTER_INFO> all(8);
    unsigned capacity = 8;
    EXPECT_EQ(IpcnfgGetAdaptersInfo("", 0, all.data(), &capacity), IPCNFG_NOERROR);
    ASSERT_EQ(capacity, 6u);
    for (unsigned i = 0; i < 6; ++i) {
        EXPECT_EQ(all[i].Index, i + 2);
        EXPECT_EQ(all[i].Next, i + 1 < 6 ? &all[i + 1] : nullptr);
        EXPECT_EQ(all[i].CurrentIpAddress, nullptr);
    }
    EXPECT_STREQ(all[5].IpAddressList.IpAddress.String, "10.0.0.15");

    // Never past the capacity: the entry behind it stays as it was.
    struct Case {
        unsigned capacity;
        int result;
        unsigned copied;
    } cases[] = {{0, IPCNFG_NO_ADAPTER, 0}, {1, IPCNFG_NOERROR, 1}, {3, IPCNFG_NOERROR, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        std::vector<IP_ADAPTER_INFO> some(c.capacity + 1);
        memset(some.data(), 0x5A, some.size() * sizeof(IP_ADAPTER_INFO));
        capacity = c.capacity;
        EXPECT_EQ(IpcnfgGetAdaptersInfo(nullptr, 0, some.data(), &capacity), c.result);
        EXPECT_EQ(capacity, c.copied);
        const BYTE* guard = reinterpret_cast<const BYTE*>(&some[c.capacity]);
        for (size_t b = 0; b < sizeof(IP_ADAPTER_INFO); ++b)
            ASSERT_EQ(guard[b], 0x5A) << b;
        if (c.copied > 0) {
            EXPECT_EQ(some[c.copied - 1].Next, nullptr);
        }
    }
}

TEST_F(IpConfigTest, NameMatchesTheAdapterNameOrTheDescriptionExactly) {
    ASSERT_EQ(IpcnfgInit(), 1);
    struct Case {
        const char* name;
        int byName;
        int result;
        DWORD index; // of the one adapter found
    } cases[] = {
        {"{00000002-0000-0000-0000-000000000000}", 1, IPCNFG_NOERROR, 4},
        {"{00000002-0000-0000-0000-000000000000}", 0, IPCNFG_NO_ADAPTER, 0},
        {"Velto Wireless USB Adapter", 0, IPCNFG_NOERROR, 6},
        {"velto wireless usb adapter", 0, IPCNFG_NO_ADAPTER, 0},
        {"Velto Wireless", 0, IPCNFG_NO_ADAPTER, 0},
        {"Velto Wireless USB Adapter", 1, IPCNFG_NO_ADAPTER, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IP_ADAPTER_INFO found[3] = {};
        unsigned capacity = 3;
        EXPECT_EQ(IpcnfgGetAdaptersInfo(c.name, c.byName, found, &capacity), c.result);
        EXPECT_EQ(capacity, c.result == IPCNFG_NOERROR ? 1u : 0u);
        if (capacity == 1) {
            EXPECT_EQ(found[0].Index, c.index);
        }
    }
}

TEST_F(IpConfigTest, SystemCallFailureIsReported) {
    ASSERT_EQ(IpcnfgInit(), 1);
    IP_ADAPTER_INFO found[2];
    unsigned capacity = 2;
    qxhost::IpConfigFailAdaptersInfo(1, ERROR_NOT_SUPPORTED);
    EXPECT_EQ(IpcnfgGetAdaptersInfo("", 0, found, &capacity), IPCNFG_SYSTEM_CALL_FAILED);
    EXPECT_NE(ReadFile("log.txt").find("GetAdaptersInfo failed"), std::string::npos);
    // A system without adapters answers "no data": a failed call too.
    qxhost::IpConfigSetAdapters({});
    EXPECT_EQ(IpcnfgGetAdaptersInfo("", 0, found, &capacity), IPCNFG_SYSTEM_CALL_FAILED);
}

} // namespace
} // namespace qxtest
