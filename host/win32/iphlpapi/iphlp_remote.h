// The IP configuration of a process whose machine is served (server/client.h): the machine's
// adapters are the server's, so that an address one process released or renewed is the one
// every other process reads. The IP Helper functions of iphlp.cpp read the adapters through
// IpAdapters and make their tables from them in the process, and hand a release or renewal to
// the server. A server that has ended fails every call with ERROR_BROKEN_PIPE.
#pragma once
#include "iphlp.h"

namespace qxhost::iphlp {

// This process's own adapters; for GetAdaptersInfo (`forAdaptersInfo`), the failure it is to
// return instead, taken from those IpConfigFailAdaptersInfo set.
DWORD OwnAdapters(bool forAdaptersInfo, std::vector<IpAdapter>* adapters);

} // namespace qxhost::iphlp

namespace qxhost::remote {

// The server's adapters, as OwnAdapters.
DWORD IpAdapters(bool forAdaptersInfo, std::vector<IpAdapter>* adapters);
// IpReleaseAddress (renew false) or IpRenewAddress of the adapter with interface index `index`.
DWORD IpChangeLease(ULONG index, bool renew);
void IpSetAdapters(const std::vector<IpAdapter>& adapters);
void IpFailAdaptersInfo(int count, DWORD error);

} // namespace qxhost::remote
