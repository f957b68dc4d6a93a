// The machine's IP configuration as the IP Helper functions show it: its network adapters with
// their addresses, gateway, DNS server and DHCP lease. The machine's own adapters are those Plug
// and Play brought up; tests may describe adapters instead and read what the package did
// (releases, renewals). A DHCP adapter's address is also kept where Windows keeps it, as
// "DhcpIPAddress" of its TCP/IP interface key.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qxhost {

struct IpAdapter {
    std::string name;        // the adapter's GUID text, "{...}"
    std::string description; // as the driver's description
    std::vector<BYTE> mac;   // at most 8 bytes
    DWORD index = 0;         // the interface index (nonzero)
    UINT type = 6;           // MIB_IF_TYPE_ETHERNET, or IF_TYPE_IEEE80211
    bool dhcp = true;
    std::string address = "0.0.0.0";
    std::string mask = "0.0.0.0";
    std::string gateway;    // "" when none
    std::string dhcpServer; // the server that answers a renewal ("" none: renewals time out)
    std::string dns;        // "" when none
    // What the DHCP server hands out on a renewal.
    std::string offerAddress;
    std::string offerMask = "255.255.255.0";
    int64_t leaseSeconds = 86400;
    // The lease as the adapter holds it (seconds since 1970; 0 none).
    int64_t leaseObtained = 0;
    int64_t leaseExpires = 0;
    // The next IpReleaseAddress calls that fail with ERROR_GEN_FAILURE (a DHCP client still
    // busy with the adapter), before releases succeed again.
    int releaseFailures = 0;
    int releases = 0; // successful IpReleaseAddress calls
    int renewals = 0; // successful IpRenewAddress calls
};

// The adapters of the open machine, in the order the functions list them: the machine's own (none
// at first), or the ones a test described.
std::vector<IpAdapter> IpConfigAdapters();
// A test's own adapters: from now until another machine opens they are the machine's whole IP
// configuration, in place of its own adapters, which come and go unseen meanwhile.
void IpConfigSetAdapters(const std::vector<IpAdapter>& adapters);
// The next `count` calls of GetAdaptersInfo fail with `error` (a broken IP stack).
void IpConfigFailAdaptersInfo(int count, DWORD error);

// The machine's own adapters, as TCP/IP binds to each network adapter whose driver came up (Plug
// and Play adds it, after the others, and removes it when the adapter goes; by interface index).
// Their leases come from the network: at each renewal `network` names the network the adapter is
// joined to through a base station ("" none: the renewal gets no answer), and the machine answers
// as that network's DHCP server would. Each network has its own subnet 192.168.K.0/24, K from 1
// to 254 derived from its name, whose .1 is the server, the gateway and the DNS server; an
// adapter gets .100 to .249 of it, derived from its MAC address, for a day. So the same adapter
// on the same network always gets the same address.
using IpNetworkReader = std::function<std::string()>;
void IpConfigAddMachineAdapter(const IpAdapter& adapter, IpNetworkReader network);
void IpConfigRemoveMachineAdapter(DWORD index);

} // namespace qxhost
