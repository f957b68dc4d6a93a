// iphlpapi over the machine's IP configuration.
#include "iphlp.h"

#include "iphlp_remote.h"
#include "server/client.h"

#include <iphlpapi.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "machine/machine.h"

namespace {

constexpr char INTERFACES_KEY[] =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\";
constexpr DWORD ROUTE_METRIC = 20;

struct IpConfig {
    std::mutex lock;
    std::string machineDir;
    // The machine's own adapters, with what tells each one's network.
    std::vector<qxhost::IpAdapter> own;
    std::map<DWORD, qxhost::IpNetworkReader> networks;
    // A test's adapters, listed in place of the machine's own once it described them.
    bool described = false;
    std::vector<qxhost::IpAdapter> adapters;
    int failCount = 0;
    DWORD failError = ERROR_SUCCESS;

    std::vector<qxhost::IpAdapter>& Listed() { return described ? adapters : own; }
};

IpConfig& Config() {
    static IpConfig* c = new IpConfig;
    return *c;
}

// The configuration of the open machine, made afresh when another machine opened. Called with
// the lock.
IpConfig& Current() {
    qxhost::MachineEnsureOpen();
    IpConfig& c = Config();
    if (c.machineDir != qxhost::MachineDir()) {
        c.machineDir = qxhost::MachineDir();
        c.own.clear();
        c.networks.clear();
        c.described = false;
        c.adapters.clear();
        c.failCount = 0;
    }
    return c;
}

qxhost::IpAdapter* ByIndex(std::vector<qxhost::IpAdapter>& adapters, ULONG index) {
    for (qxhost::IpAdapter& a : adapters) {
        if (a.index == index)
            return &a;
    }
    return nullptr;
}

// A dotted address as the stack keeps it: the first number in the lowest byte. 0 for a text
// that is not four numbers of 0..255.
DWORD ParseAddress(const std::string& text) {
    unsigned parts[4];
    char tail;
    if (sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &parts[0], &parts[1], &parts[2], &parts[3],
               &tail) != 4)
        return 0;
    DWORD value = 0;
    for (int i = 3; i >= 0; --i) {
        if (parts[i] > 255)
            return 0;
        value = (value << 8) | parts[i];
    }
    return value;
}

void CopyText(char* out, size_t size, const std::string& text) {
    snprintf(out, size, "%s", text.c_str());
}

void FillAddr(IP_ADDR_STRING* out, const std::string& address, const std::string& mask) {
    CopyText(out->IpAddress.String, sizeof(out->IpAddress.String), address);
    CopyText(out->IpMask.String, sizeof(out->IpMask.String), mask);
}

// Where Windows keeps a DHCP adapter's address for programs that read the registry.
void MirrorLease(const qxhost::IpAdapter& a) {
    if (!a.dhcp || a.name.empty() || a.name.find('\\') != std::string::npos)
        return;
    HKEY key = nullptr;
    std::string path = INTERFACES_KEY + a.name;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    DWORD one = 1;
    RegSetValueExA(key, "EnableDHCP", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                   sizeof(one));
    RegSetValueExA(key, "DhcpIPAddress", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(a.address.c_str()),
                   static_cast<DWORD>(a.address.size() + 1));
    RegCloseKey(key);
}

int64_t WallSeconds() {
    return qxhost::MachineWallTimeNs() / 1000000000;
}

// The configuration is the server's when the machine has one: one for all its processes.
bool Served() {
    qxhost::MachineEnsureOpen();
    return qxserver::IsClient();
}

// The adapters as they stand, wherever the machine keeps them; for GetAdaptersInfo, the failure
// it is to return instead (taken).
DWORD Adapters(bool forAdaptersInfo, std::vector<qxhost::IpAdapter>* adapters) {
    if (Served())
        return qxhost::remote::IpAdapters(forAdaptersInfo, adapters);
    return qxhost::iphlp::OwnAdapters(forAdaptersInfo, adapters);
}

} // namespace

namespace qxhost {

DWORD iphlp::OwnAdapters(bool forAdaptersInfo, std::vector<IpAdapter>* adapters) {
    IpConfig& c = Config();
    std::lock_guard<std::mutex> guard(c.lock);
    Current();
    if (forAdaptersInfo && c.failCount > 0) {
        --c.failCount;
        return c.failError;
    }
    *adapters = c.Listed();
    return NO_ERROR;
}

std::vector<IpAdapter> IpConfigAdapters() {
    std::vector<IpAdapter> adapters;
    Adapters(false, &adapters);
    return adapters;
}

void IpConfigSetAdapters(const std::vector<IpAdapter>& adapters) {
    if (Served())
        return remote::IpSetAdapters(adapters);
    IpConfig& c = Config();
    std::lock_guard<std::mutex> guard(c.lock);
    Current().adapters = adapters;
    c.described = true;
    for (const IpAdapter& a : adapters)
        MirrorLease(a);
}

void IpConfigAddMachineAdapter(const IpAdapter& adapter, IpNetworkReader network) {
    IpConfig& c = Config();
    std::lock_guard<std::mutex> guard(c.lock);
    Current();
    std::erase_if(c.own, [&](const IpAdapter& a) { return a.index == adapter.index; });
    c.own.push_back(adapter);
    c.networks[adapter.index] = std::move(network);
}

void IpConfigRemoveMachineAdapter(DWORD index) {
    IpConfig& c = Config();
    std::lock_guard<std::mutex> guard(c.lock);
    Current();
    std::erase_if(c.own, [&](const IpAdapter& a) { return a.index == index; });
    c.networks.erase(index);
}

void IpConfigFailAdaptersInfo(int count, DWORD error) {
    if (Served())
        return remote::IpFailAdaptersInfo(count, error);
    IpConfig& c = Config();
    std::lock_guard<std::mutex> guard(c.lock);
    Current();
    c.failCount = count;
    c.failError = error;
}

} // namespace qxhost

extern "C" DWORD WINAPI GetAdaptersInfo(PIP_ADAPTER_INFO AdapterInfo, PULONG SizePointer) {
    if (!SizePointer)
        return ERROR_INVALID_PARAMETER;
    std::vector<qxhost::IpAdapter> adapters;
    if (DWORD failure = Adapters(true, &adapters))
        return failure;
    if (adapters.empty())
        return ERROR_NO_DATA;
    ULONG need = static_cast<ULONG>(adapters.size() * sizeof(IP_ADAPTER_INFO));
    if (*SizePointer < need) {
        *SizePointer = need;
        return ERROR_BUFFER_OVERFLOW;
    }
    if (!AdapterInfo)
        return ERROR_INVALID_PARAMETER;
    memset(AdapterInfo, 0, need);
    for (size_t i = 0; i < adapters.size(); ++i) {
        const qxhost::IpAdapter& a = adapters[i];
        IP_ADAPTER_INFO& out = AdapterInfo[i];
        out.Next = i + 1 < adapters.size() ? &AdapterInfo[i + 1] : nullptr;
        out.ComboIndex = a.index;
        CopyText(out.AdapterName, sizeof(out.AdapterName), a.name);
        CopyText(out.Description, sizeof(out.Description), a.description);
        out.AddressLength = static_cast<UINT>(std::min<size_t>(a.mac.size(), sizeof(out.Address)));
        if (out.AddressLength > 0)
            memcpy(out.Address, a.mac.data(), out.AddressLength);
        out.Index = a.index;
        out.Type = a.type;
        out.DhcpEnabled = a.dhcp ? 1 : 0;
        FillAddr(&out.IpAddressList, a.address, a.mask);
        FillAddr(&out.GatewayList, a.gateway, a.gateway.empty() ? "" : "255.255.255.255");
        FillAddr(&out.DhcpServer, a.dhcpServer, a.dhcpServer.empty() ? "" : "255.255.255.255");
        out.LeaseObtained = static_cast<time_t>(a.leaseObtained);
        out.LeaseExpires = static_cast<time_t>(a.leaseExpires);
    }
    return NO_ERROR;
}

extern "C" DWORD WINAPI GetInterfaceInfo(PIP_INTERFACE_INFO pIfTable, PULONG dwOutBufLen) {
    if (!dwOutBufLen)
        return ERROR_INVALID_PARAMETER;
    std::vector<qxhost::IpAdapter> adapters;
    if (DWORD error = Adapters(false, &adapters))
        return error;
    size_t n = adapters.size();
    ULONG need = static_cast<ULONG>(
        std::max(sizeof(IP_INTERFACE_INFO),
                 offsetof(IP_INTERFACE_INFO, Adapter) + n * sizeof(IP_ADAPTER_INDEX_MAP)));
    if (!pIfTable || *dwOutBufLen < need) {
        *dwOutBufLen = need;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    memset(pIfTable, 0, need);
    pIfTable->NumAdapters = static_cast<LONG>(n);
    for (size_t i = 0; i < n; ++i) {
        IP_ADAPTER_INDEX_MAP* map = &pIfTable->Adapter[i];
        map->Index = adapters[i].index;
        std::string name = "\\DEVICE\\TCPIP_" + adapters[i].name;
        size_t count = std::min(name.size(), static_cast<size_t>(MAX_ADAPTER_NAME - 1));
        for (size_t k = 0; k < count; ++k)
            map->Name[k] = static_cast<WCHAR>(static_cast<unsigned char>(name[k]));
    }
    return NO_ERROR;
}

namespace {

struct Offer {
    std::string address, mask, server; // the server is the gateway and the DNS server too
    int64_t leaseSeconds = 86400;
};

// What network `network`'s DHCP server offers adapter `mac` (see IpConfigAddMachineAdapter).
Offer OfferFor(const std::string& network, const std::vector<BYTE>& mac) {
    // FNV-1a: the same name and address give the same numbers on every machine and run.
    auto hash = [](const BYTE* bytes, size_t count) {
        uint32_t h = 2166136261u;
        for (size_t i = 0; i < count; ++i)
            h = (h ^ bytes[i]) * 16777619u;
        return h;
    };
    const unsigned subnet =
        1 + hash(reinterpret_cast<const BYTE*>(network.data()), network.size()) % 254;
    const unsigned host = 100 + hash(mac.data(), mac.size()) % 150;
    const std::string prefix = "192.168." + std::to_string(subnet) + ".";
    Offer offer;
    offer.address = prefix + std::to_string(host);
    offer.mask = "255.255.255.0";
    offer.server = prefix + "1";
    return offer;
}

// What the network of the machine's own adapter `index` answers a DHCP request with: an offer,
// or none when the adapter has no network (the request goes unanswered). False when the adapter
// is not one of the machine's own listed ones: a test's adapter answers as the test described it.
// The network is asked outside the configuration's lock: it looks at the air the devices share.
bool AskNetwork(ULONG index, std::optional<Offer>* offer) {
    IpConfig& c = Config();
    qxhost::IpNetworkReader network;
    std::vector<BYTE> mac;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        Current();
        auto it = c.networks.find(index);
        qxhost::IpAdapter* a = c.described ? nullptr : ByIndex(c.own, index);
        if (a == nullptr || it == c.networks.end())
            return false;
        network = it->second;
        mac = a->mac;
    }
    const std::string name = network ? network() : std::string();
    if (!name.empty())
        *offer = OfferFor(name, mac);
    return true;
}

// Changes the lease of the DHCP adapter `map` names, under the lock; a change that succeeds is
// mirrored into the registry. A served machine's adapter is changed by its server.
template <typename Change> DWORD ChangeLease(PIP_ADAPTER_INDEX_MAP map, bool renew, Change change) {
    if (Served())
        return map ? qxhost::remote::IpChangeLease(map->Index, renew) : ERROR_INVALID_PARAMETER;
    std::optional<Offer> offer;
    const bool fromNetwork = map && renew && AskNetwork(map->Index, &offer);
    IpConfig& c = Config();
    std::lock_guard<std::mutex> guard(c.lock);
    Current();
    qxhost::IpAdapter* a = map ? ByIndex(c.Listed(), map->Index) : nullptr;
    if (!a || !a->dhcp)
        return ERROR_INVALID_PARAMETER;
    if (fromNetwork && !c.described) {
        if (!offer)
            return ERROR_SEM_TIMEOUT; // no server answered; the lease held stays as it was
        // The server that answers now is the one the lease comes from.
        a->dhcpServer = offer->server;
        a->offerAddress = offer->address;
        a->offerMask = offer->mask;
        a->leaseSeconds = offer->leaseSeconds;
        a->gateway = a->dns = offer->server;
    }
    DWORD result = change(*a);
    if (result == NO_ERROR)
        MirrorLease(*a);
    return result;
}

} // namespace

extern "C" DWORD WINAPI IpReleaseAddress(PIP_ADAPTER_INDEX_MAP AdapterInfo) {
    return ChangeLease(AdapterInfo, false, [](qxhost::IpAdapter& a) -> DWORD {
        if (a.releaseFailures > 0) {
            --a.releaseFailures;
            return ERROR_GEN_FAILURE;
        }
        a.address = "0.0.0.0";
        a.mask = "0.0.0.0";
        a.leaseObtained = a.leaseExpires = 0;
        ++a.releases;
        return NO_ERROR;
    });
}

extern "C" DWORD WINAPI IpRenewAddress(PIP_ADAPTER_INDEX_MAP AdapterInfo) {
    return ChangeLease(AdapterInfo, true, [](qxhost::IpAdapter& a) -> DWORD {
        if (a.dhcpServer.empty() || a.offerAddress.empty())
            return ERROR_SEM_TIMEOUT; // no server answered
        a.address = a.offerAddress;
        a.mask = a.offerMask;
        a.leaseObtained = WallSeconds();
        a.leaseExpires = a.leaseObtained + a.leaseSeconds;
        ++a.renewals;
        return NO_ERROR;
    });
}

extern "C" DWORD WINAPI GetIpForwardTable(PMIB_IPFORWARDTABLE pIpForwardTable, PULONG pdwSize,
                                          BOOL bOrder) {
    if (!pdwSize)
        return ERROR_INVALID_PARAMETER;
    std::vector<qxhost::IpAdapter> adapters;
    if (DWORD error = Adapters(false, &adapters))
        return error;
    std::vector<MIB_IPFORWARDROW> rows;
    for (const qxhost::IpAdapter& a : adapters) {
        DWORD address = ParseAddress(a.address), mask = ParseAddress(a.mask);
        if (address == 0)
            continue;
        MIB_IPFORWARDROW subnet{};
        subnet.dwForwardDest = address & mask;
        subnet.dwForwardMask = mask;
        subnet.dwForwardNextHop = address;
        subnet.dwForwardIfIndex = a.index;
        subnet.dwForwardType = MIB_IPROUTE_TYPE_DIRECT;
        subnet.dwForwardProto = MIB_IPPROTO_LOCAL;
        subnet.dwForwardMetric1 = ROUTE_METRIC;
        rows.push_back(subnet);
        if (DWORD gateway = ParseAddress(a.gateway)) {
            MIB_IPFORWARDROW route{};
            route.dwForwardNextHop = gateway;
            route.dwForwardIfIndex = a.index;
            route.dwForwardType = MIB_IPROUTE_TYPE_INDIRECT;
            route.dwForwardProto = MIB_IPPROTO_NETMGMT;
            route.dwForwardMetric1 = ROUTE_METRIC;
            rows.push_back(route);
        }
    }
    if (rows.empty())
        return ERROR_NO_DATA;
    if (bOrder) {
        // Ordered by destination as a number read in network order.
        auto key = [](DWORD a) { return __builtin_bswap32(a); };
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const MIB_IPFORWARDROW& x, const MIB_IPFORWARDROW& y) {
                             return key(x.dwForwardDest) < key(y.dwForwardDest);
                         });
    }
    ULONG need = static_cast<ULONG>(offsetof(MIB_IPFORWARDTABLE, table) +
                                    rows.size() * sizeof(MIB_IPFORWARDROW));
    if (!pIpForwardTable || *pdwSize < need) {
        *pdwSize = need;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    pIpForwardTable->dwNumEntries = static_cast<DWORD>(rows.size());
    memcpy(pIpForwardTable->table, rows.data(), rows.size() * sizeof(MIB_IPFORWARDROW));
    return NO_ERROR;
}

extern "C" DWORD WINAPI GetPerAdapterInfo(ULONG IfIndex, PIP_PER_ADAPTER_INFO pPerAdapterInfo,
                                          PULONG pOutBufLen) {
    if (!pOutBufLen)
        return ERROR_INVALID_PARAMETER;
    std::vector<qxhost::IpAdapter> adapters;
    if (DWORD error = Adapters(false, &adapters))
        return error;
    const qxhost::IpAdapter* a = ByIndex(adapters, IfIndex);
    if (!a)
        return ERROR_INVALID_PARAMETER;
    if (!pPerAdapterInfo || *pOutBufLen < sizeof(IP_PER_ADAPTER_INFO)) {
        *pOutBufLen = sizeof(IP_PER_ADAPTER_INFO);
        return ERROR_BUFFER_OVERFLOW;
    }
    memset(pPerAdapterInfo, 0, sizeof(*pPerAdapterInfo));
    pPerAdapterInfo->AutoconfigEnabled = 1;
    pPerAdapterInfo->AutoconfigActive = a->address.rfind("169.254.", 0) == 0 ? 1 : 0;
    FillAddr(&pPerAdapterInfo->DnsServerList, a->dns, "");
    return NO_ERROR;
}
