// The IP Helper functions' contract over the machine's IP configuration: the size protocol of
// each list, the linked adapter records, release and renewal of a DHCP lease, routes and the
// per-adapter DNS record.
#include <gtest/gtest.h>
#include <iphlpapi.h>
#include <windows.h>

#include <string>
#include <vector>

#include "machine_test.h"
#include "server/protocol.h"
#include "server/server.h"
#include "win32/iphlpapi/iphlp.h"

namespace qxtest {
namespace {

// Braces included this is 38 characters. The same text is spelled out below in the expected device
// name and registry path.
constexpr char WIRELESS[] = "{5A1D4C2E-0B7F-4E11-9C3A-6F2D8E9B1A07}";

// Gives the tests two described adapters: a static wired one (index 2, first in the list) and a
// wireless DHCP one (index 3, second). The tests reach them by these positions. Because they are
// described, a renewal takes the offer stored in the adapter and asks no network.
class IpHelperTest : public MachineTest {
protected:
    void SetUp() override {
        // The base comes first: Current() drops described adapters when the machine's directory
        // changes, so the description has to follow the opening of the machine.
        MachineTest::SetUp();
        qxhost::IpAdapter lan;
        lan.name = "{11111111-2222-3333-4444-555555555555}";
        lan.description = "Wired Ethernet";
        lan.mac = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50};
        lan.index = 2;
        // Without DHCP the adapter is not mirrored into the registry, and release and renewal
        // refuse it.
        lan.dhcp = false;
        lan.address = "10.0.0.5";
        lan.mask = "255.0.0.0";
        // The gateway adds a default route to the adapter's subnet route. The wireless adapter has
        // none, so the two adapters make three routes.
        lan.gateway = "10.0.0.1";
        lan.dns = "10.0.0.2";
        qxhost::IpAdapter wlan;
        wlan.name = WIRELESS;
        wlan.description = "Velto Wireless USB Adapter - Packet Scheduler Miniport";
        wlan.mac = {0x02, 0x7A, 0x65, 0x01, 0x02, 0x03};
        wlan.index = 3;
        wlan.type = IF_TYPE_IEEE80211;
        wlan.address = "192.168.1.20";
        wlan.mask = "255.255.255.0";
        wlan.dhcpServer = "192.168.1.1";
        // Differs from the current .20, so a test can tell a renewed address from one left alone.
        // A renewal needs both this and the server above.
        wlan.offerAddress = "192.168.1.33";
        qxhost::IpConfigSetAdapters({lan, wlan});
    }
    // Asks for the size with a size of 0, then fills a buffer of that size. The second call's code
    // is left in `result` for the test to judge.
    static std::vector<BYTE> AdaptersInfo(DWORD* result) {
        ULONG size = 0;
        *result = GetAdaptersInfo(nullptr, &size);
        EXPECT_EQ(*result, static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
        std::vector<BYTE> buffer(size);
        *result = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
        return buffer;
    }
};

TEST_F(IpHelperTest, AdaptersInfoIsALinkedListInTheCallersBuffer) {
    // Room for one record where two are needed: the call fails and raises the size to that of the
    // whole list.
    ULONG size = sizeof(IP_ADAPTER_INFO);
    std::vector<IP_ADAPTER_INFO> one(1);
    EXPECT_EQ(GetAdaptersInfo(one.data(), &size), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(size, 2 * sizeof(IP_ADAPTER_INFO));
    // The missing size is refused before the adapters are even read.
    EXPECT_EQ(GetAdaptersInfo(one.data(), nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    DWORD result = 0;
    // The records' Next pointers hold addresses inside the vector's storage. Returning the vector
    // keeps that storage, so the links stay valid as long as `buffer` does.
    std::vector<BYTE> buffer = AdaptersInfo(&result);
    ASSERT_EQ(result, static_cast<DWORD>(NO_ERROR));
    auto* first = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
    ASSERT_EQ(first->Next, first + 1);
    EXPECT_EQ(first->Next->Next, nullptr);
    EXPECT_STREQ(first->Description, "Wired Ethernet");
    EXPECT_EQ(first->DhcpEnabled, 0u);
    EXPECT_STREQ(first->GatewayList.IpAddress.String, "10.0.0.1");
    const IP_ADAPTER_INFO& w = *first->Next;
    EXPECT_STREQ(w.AdapterName, WIRELESS);
    EXPECT_EQ(w.Index, 3u);
    EXPECT_EQ(w.Type, static_cast<UINT>(IF_TYPE_IEEE80211));
    // The address's true length, though the field has room for 8.
    EXPECT_EQ(w.AddressLength, 6u);
    // The third byte of 02-7A-65-01-02-03, showing that the bytes keep their order.
    EXPECT_EQ(w.Address[2], 0x65);
    EXPECT_STREQ(w.IpAddressList.IpAddress.String, "192.168.1.20");
    EXPECT_STREQ(w.IpAddressList.IpMask.String, "255.255.255.0");
    EXPECT_STREQ(w.DhcpServer.IpAddress.String, "192.168.1.1");
    // An adapter without a gateway shows an empty text, not 0.0.0.0.
    EXPECT_STREQ(w.GatewayList.IpAddress.String, "");

    // One failure is set: the first call below takes it, and the second works again. The failure
    // comes back before the size is looked at, so `size` still fits the second call.
    qxhost::IpConfigFailAdaptersInfo(1, ERROR_NOT_SUPPORTED);
    size = static_cast<ULONG>(buffer.size());
    EXPECT_EQ(GetAdaptersInfo(first, &size), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(GetAdaptersInfo(first, &size), static_cast<DWORD>(NO_ERROR));
    // An empty description still counts as one: the list is empty and does not fall back to the
    // machine's own adapters.
    qxhost::IpConfigSetAdapters({});
    EXPECT_EQ(GetAdaptersInfo(first, &size), static_cast<DWORD>(ERROR_NO_DATA));
}

TEST_F(IpHelperTest, ReleaseAndRenewMoveTheLease) {
    ULONG size = 0;
    ASSERT_EQ(GetInterfaceInfo(nullptr, &size), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buffer(size);
    auto* table = reinterpret_cast<IP_INTERFACE_INFO*>(buffer.data());
    ASSERT_EQ(GetInterfaceInfo(table, &size), static_cast<DWORD>(NO_ERROR));
    ASSERT_EQ(table->NumAdapters, 2);
    const IP_ADAPTER_INDEX_MAP* maps = table->Adapter; // the maps run on past the declared one
    // A copy serves as well as the table's entry, since release and renewal find the adapter by
    // its Index.
    IP_ADAPTER_INDEX_MAP wireless = maps[1];
    EXPECT_EQ(wireless.Index, 3u);
    EXPECT_EQ(std::u16string(wireless.Name),
              u"\\DEVICE\\TCPIP_{5A1D4C2E-0B7F-4E11-9C3A-6F2D8E9B1A07}");

    // A release clears the address and the lease times but keeps the server and its offer, which
    // is why the renewal below can succeed.
    EXPECT_EQ(IpReleaseAddress(&wireless), static_cast<DWORD>(NO_ERROR));
    // IpConfigAdapters returns copies, so the adapter is fetched again after each change.
    qxhost::IpAdapter w = qxhost::IpConfigAdapters()[1];
    EXPECT_EQ(w.address, "0.0.0.0");
    EXPECT_EQ(w.releases, 1);
    EXPECT_EQ(IpRenewAddress(&wireless), static_cast<DWORD>(NO_ERROR));
    w = qxhost::IpConfigAdapters()[1];
    EXPECT_EQ(w.address, "192.168.1.33");
    EXPECT_EQ(w.renewals, 1);
    // The start comes from the machine's clock, so it is checked just for being set; the length is
    // exact, the default leaseSeconds of one day.
    EXPECT_GT(w.leaseObtained, 0);
    EXPECT_EQ(w.leaseExpires - w.leaseObtained, 86400);
    // Where programs read a DHCP adapter's address.
    char text[32] = "";
    DWORD length = sizeof(text);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\"
                            "{5A1D4C2E-0B7F-4E11-9C3A-6F2D8E9B1A07}",
                            0, KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key, "DhcpIPAddress", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(text), &length),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The value was stored with its terminating null, 13 bytes in all, so the buffer can be
    // compared as a string.
    EXPECT_STREQ(text, "192.168.1.33");

    // A static adapter has no lease; an unknown index is no adapter; a silent server times out.
    IP_ADAPTER_INDEX_MAP lan = maps[0];
    IP_ADAPTER_INDEX_MAP unknown = {99, {}};
    // The cast gives the null pointer the type of the other two, which the braced list needs to
    // have one element type.
    for (IP_ADAPTER_INDEX_MAP* map :
         {&lan, &unknown, static_cast<IP_ADAPTER_INDEX_MAP*>(nullptr)}) {
        EXPECT_EQ(IpReleaseAddress(map), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(IpRenewAddress(map), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    std::vector<qxhost::IpAdapter> adapters = qxhost::IpConfigAdapters();
    // The offered address is still there; a missing server alone makes the renewal time out.
    adapters[1].dhcpServer = "";
    qxhost::IpConfigSetAdapters(adapters);
    EXPECT_EQ(IpRenewAddress(&wireless), static_cast<DWORD>(ERROR_SEM_TIMEOUT));

    // A busy DHCP client refuses the releases asked of it, then takes the next one.
    adapters = qxhost::IpConfigAdapters();
    adapters[1].releaseFailures = 2;
    qxhost::IpConfigSetAdapters(adapters);
    // The counters are part of the description and went back in with it. The count is 1 here, from
    // the release above, as refused calls do not add to it.
    const int before = adapters[1].releases;
    // releaseFailures goes 2, 1, 0 over the two refusals, and the third call finds it at 0 and
    // releases.
    for (DWORD expected : {DWORD(ERROR_GEN_FAILURE), DWORD(ERROR_GEN_FAILURE), DWORD(NO_ERROR)})
        EXPECT_EQ(IpReleaseAddress(&wireless), expected);
    EXPECT_EQ(qxhost::IpConfigAdapters()[1].releases, before + 1);
}

TEST_F(IpHelperTest, RoutesAndDnsServers) {
    ULONG size = 0;
    ASSERT_EQ(GetIpForwardTable(nullptr, &size, TRUE),
              static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buffer(size);
    auto* routes = reinterpret_cast<MIB_IPFORWARDTABLE*>(buffer.data());
    ASSERT_EQ(GetIpForwardTable(routes, &size, TRUE), static_cast<DWORD>(NO_ERROR));
    // Ordered: the default route, 10.0.0.0/8, 192.168.1.0/24.
    ASSERT_EQ(routes->dwNumEntries, 3u);
    const MIB_IPFORWARDROW* row = routes->table; // the rows run on past the declared one
    EXPECT_EQ(row[0].dwForwardDest, 0u);
    EXPECT_EQ(row[0].dwForwardNextHop, 0x0100000Au); // 10.0.0.1, first byte lowest
    EXPECT_EQ(row[0].dwForwardIfIndex, 2u);
    EXPECT_EQ(row[1].dwForwardDest, 0x0000000Au);
    EXPECT_EQ(row[1].dwForwardMask, 0x000000FFu);
    EXPECT_EQ(row[2].dwForwardDest, 0x0001A8C0u);
    EXPECT_EQ(row[2].dwForwardIfIndex, 3u);

    IP_PER_ADAPTER_INFO info{};
    // One byte short is enough to be refused, and the call then sets the size that the next one
    // uses.
    size = sizeof(info) - 1;
    EXPECT_EQ(GetPerAdapterInfo(2, &info, &size), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(size, sizeof(info));
    EXPECT_EQ(GetPerAdapterInfo(2, &info, &size), static_cast<DWORD>(NO_ERROR));
    EXPECT_STREQ(info.DnsServerList.IpAddress.String, "10.0.0.2");
    EXPECT_EQ(info.AutoconfigActive, 0u);
    EXPECT_EQ(GetPerAdapterInfo(7, &info, &size), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    qxhost::IpConfigSetAdapters({});
    // Set back to the table's size, as `size` last held that of the per-adapter record. With no
    // adapter there is no row, and that is reported before the size matters.
    size = static_cast<ULONG>(buffer.size());
    EXPECT_EQ(GetIpForwardTable(routes, &size, FALSE), static_cast<DWORD>(ERROR_NO_DATA));
}

// Programs may find these functions by LoadLibrary and GetProcAddress instead of linking to them;
// both ways must lead to the same code.
TEST_F(IpHelperTest, TheSystemLibraryResolvesToTheseFunctions) {
    HMODULE iphlpapi = LoadLibraryA("C:\\WINDOWS\\system32\\IPHLPAPI.DLL");
    ASSERT_NE(iphlpapi, nullptr);
    for (const char* name : {"GetAdaptersInfo", "GetInterfaceInfo", "IpReleaseAddress",
                             "IpRenewAddress", "GetIpForwardTable", "GetPerAdapterInfo"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(GetProcAddress(iphlpapi, name), nullptr);
    }
    // Equal addresses show that the export is the very function this test calls directly, not just
    // one of the same name.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(iphlpapi, "GetAdaptersInfo")),
              reinterpret_cast<void*>(&GetAdaptersInfo));
    EXPECT_TRUE(FreeLibrary(iphlpapi));
    HMODULE advapi = LoadLibraryA("advapi32.dll");
    ASSERT_NE(advapi, nullptr);
    EXPECT_NE(GetProcAddress(advapi, "OpenSCManagerA"), nullptr);
}

// What the machine's server does with a process's requests: it serves its own configuration,
// and a request it cannot read is refused whole and changes nothing.
TEST_F(IpHelperTest, TheServerServesItsAdaptersAndRefusesWhatItCannotRead) {
    using qxserver::Writer;
    qxserver::Peer peer(1);
    // Plays a client without a connection: frames the payload, gives it to the server's dispatcher
    // and returns the answer without its header. If no header can be read, the result is empty and
    // `flags` keeps its earlier value.
    auto serve = [&](uint16_t kind, const std::string& payload, uint16_t* flags) {
        std::string answers;
        bool broken = false;
        qxserver::ServeBytes(peer, qxserver::Frame(kind, 0, 1, payload), &answers, &broken);
        qxserver::FrameHeader h;
        if (!qxserver::GetHeader(answers, &h))
            return std::string();
        *flags = h.flags;
        return answers.substr(qxserver::HEADER_SIZE);
    };
    uint16_t flags = 0;
    // The answer is a failure word, a count and the adapters, so dropping its first 4 bytes leaves
    // what a set request carries after its own first word.
    const std::string list = serve(qxserver::KIND_IP_LIST, Writer().U32(0).Data(), &flags);
    ASSERT_EQ(flags, qxserver::FRAME_ANSWER);
    // The list's count and adapters are what a description of them sends.
    const std::string adapters = list.substr(4);
    ASSERT_EQ(adapters.substr(0, 4), Writer().U32(2).Data());
    // SET_ADAPTERS, written as a number because the enum is local to iphlp_remote.cpp.
    const std::string what = Writer().U32(0).Data();
    serve(qxserver::KIND_IP_SET, what + adapters, &flags);
    EXPECT_EQ(flags, qxserver::FRAME_ANSWER);
    // The list sent back to the server reads the same again, byte for byte, so no field is lost or
    // altered on the way in or out.
    EXPECT_EQ(serve(qxserver::KIND_IP_LIST, Writer().U32(0).Data(), &flags), list);

    // The first adapter's address bytes: its name and description, then their length.
    const size_t name = 4, description = name + 4 + 38, mac = description + 4 + 14;
    // Guards the offsets: a count of 4 bytes, then 4 + 38 for the name and 4 + 14 for "Wired
    // Ethernet", put the address's length at 64. A change of the fixture's texts or the field
    // order stops the test here.
    ASSERT_EQ(adapters.substr(mac, 4), Writer().U32(6).Data());
    // The length becomes 9 and three bytes are added to the six, so the payload is complete and
    // the limit of 8 is the one reason to refuse it.
    std::string longMac = adapters;
    longMac.replace(mac, 4, Writer().U32(9).Data());
    longMac.insert(mac + 4, 3, '\x01');
    std::string tooMany = adapters;
    // 65 is one over the limit, and is refused at the count, before the missing adapters could be
    // noticed.
    tooMany.replace(0, 4, Writer().U32(65).Data());
    struct Case {
        const char* what;
        uint16_t kind;
        std::string payload;
    } cases[] = {
        {"an adapter cut short", qxserver::KIND_IP_SET,
         what + adapters.substr(0, adapters.size() - 1)},
        {"more adapters than a machine has", qxserver::KIND_IP_SET, what + tooMany},
        {"an address longer than a card's", qxserver::KIND_IP_SET, what + longMac},
        {"a description of something else", qxserver::KIND_IP_SET,
         Writer().U32(2).Data() + adapters},
        {"failures cut short", qxserver::KIND_IP_SET, Writer().U32(1).U32(1).Data()},
        {"a list neither for GetAdaptersInfo nor not", qxserver::KIND_IP_LIST,
         Writer().U32(2).Data()},
        {"a lease neither renewed nor released", qxserver::KIND_IP_LEASE,
         Writer().U32(3).U32(2).Data()},
    };
    // A handler that returns false shows up as an error frame whose payload is
    // ERROR_INVALID_PARAMETER.
    for (const Case& c : cases) {
        EXPECT_EQ(serve(c.kind, c.payload, &flags), Writer().U32(ERROR_INVALID_PARAMETER).Data())
            << c.what;
        EXPECT_EQ(flags, qxserver::FRAME_ERROR) << c.what;
    }
    // Still the first list: none of the refused requests left a trace, not even those whose first
    // adapter was readable.
    EXPECT_EQ(serve(qxserver::KIND_IP_LIST, Writer().U32(0).Data(), &flags), list);

    // A renewal of the server's adapter, and one of an adapter it does not have.
    EXPECT_EQ(serve(qxserver::KIND_IP_LEASE, Writer().U32(3).U32(1).Data(), &flags),
              Writer().U32(NO_ERROR).Data());
    // Read directly, not through a request: the handler changed the configuration of this very
    // process.
    EXPECT_EQ(qxhost::IpConfigAdapters()[1].address, "192.168.1.33");
    EXPECT_EQ(serve(qxserver::KIND_IP_LEASE, Writer().U32(9).U32(1).Data(), &flags),
              Writer().U32(ERROR_INVALID_PARAMETER).Data());
    // GetAdaptersInfo's failure is taken by its list only.
    qxhost::IpConfigFailAdaptersInfo(1, ERROR_NOT_SUPPORTED);
    EXPECT_EQ(serve(qxserver::KIND_IP_LIST, Writer().U32(0).Data(), &flags).substr(0, 4),
              Writer().U32(NO_ERROR).Data());
    // This list is for GetAdaptersInfo, so it takes the one failure set, which the plain list
    // before it left alone. A count of 0 follows the code.
    EXPECT_EQ(serve(qxserver::KIND_IP_LIST, Writer().U32(1).Data(), &flags),
              Writer().U32(ERROR_NOT_SUPPORTED).U32(0).Data());
    EXPECT_EQ(serve(qxserver::KIND_IP_LIST, Writer().U32(1).Data(), &flags).substr(0, 4),
              Writer().U32(NO_ERROR).Data());
}

} // namespace
} // namespace qxtest
