// The IP configuration across processes: the client's side (the adapters read from the server, a
// lease change or a new description sent to it) and the server's handler of each kind, which
// serves the server's own configuration.
#include "iphlp_remote.h"

#include "server/client.h"
#include "server/server.h"

#include <iphlpapi.h>

#include <string>

using qxserver::Reader;
using qxserver::Writer;

namespace {

// A machine has a few adapters; a longer list is refused whole, as are longer texts.
constexpr uint32_t MAX_ADAPTERS = 64;
// Both limits are handed to the Reader, so a longer text or address fails GetAdapter and with it
// the list it stands in. Eight bytes is also the room IP_ADAPTER_INFO has for an address.
constexpr size_t TEXT_MAX_BYTES = 1024;
constexpr size_t MAC_MAX_BYTES = 8;

// The first word of a KIND_IP_SET request, telling ServeSet what follows: 0 a count and that many
// adapters, 1 a failure count and an error code. Client and server must agree on the numbers.
enum : uint32_t { SET_ADAPTERS = 0, SET_FAILURES = 1 };

// Writes the adapter in the field order GetAdapter reads. Nothing in the bytes names a field, so a
// field added or moved here must be added or moved there too.
void PutAdapter(Writer& w, const qxhost::IpAdapter& a) {
    w.Text(a.name).Text(a.description).Bytes(a.mac.data(), a.mac.size());
    w.U32(a.index).U32(a.type).U32(a.dhcp ? 1 : 0);
    w.Text(a.address).Text(a.mask).Text(a.gateway).Text(a.dhcpServer).Text(a.dns);
    w.Text(a.offerAddress).Text(a.offerMask);
    // Signed numbers travel as unsigned ones of the same width, and GetAdapter casts them back, so
    // a negative value survives the trip.
    w.U64(static_cast<uint64_t>(a.leaseSeconds))
        .U64(static_cast<uint64_t>(a.leaseObtained))
        .U64(static_cast<uint64_t>(a.leaseExpires));
    w.U32(static_cast<uint32_t>(a.releaseFailures))
        .U32(static_cast<uint32_t>(a.releases))
        .U32(static_cast<uint32_t>(a.renewals));
}

// The reverse of PutAdapter. On false, `a` may be partly filled, so the caller has to discard it,
// as GetAdapters does.
bool GetAdapter(Reader& r, qxhost::IpAdapter* a) {
    std::string mac;
    uint32_t type = 0, dhcp = 0, failures = 0, releases = 0, renewals = 0;
    uint64_t seconds = 0, obtained = 0, expires = 0;
    // The || chain stops at the first field that cannot be read, and `dhcp` is compared after it
    // was read. A flag other than 0 or 1 is refused, not taken as true.
    if (!r.Text(&a->name, TEXT_MAX_BYTES) || !r.Text(&a->description, TEXT_MAX_BYTES) ||
        !r.Bytes(&mac, MAC_MAX_BYTES) || !r.U32(&a->index) || !r.U32(&type) || !r.U32(&dhcp) ||
        dhcp > 1)
        return false;
    // The same seven texts in the same order as PutAdapter writes them.
    for (std::string* text : {&a->address, &a->mask, &a->gateway, &a->dhcpServer, &a->dns,
                              &a->offerAddress, &a->offerMask})
        if (!r.Text(text, TEXT_MAX_BYTES))
            return false;
    if (!r.U64(&seconds) || !r.U64(&obtained) || !r.U64(&expires) || !r.U32(&failures) ||
        !r.U32(&releases) || !r.U32(&renewals))
        return false;
    a->mac.assign(mac.begin(), mac.end());
    a->type = type;
    a->dhcp = dhcp != 0;
    a->leaseSeconds = static_cast<int64_t>(seconds);
    a->leaseObtained = static_cast<int64_t>(obtained);
    a->leaseExpires = static_cast<int64_t>(expires);
    a->releaseFailures = static_cast<int>(failures);
    a->releases = static_cast<int>(releases);
    a->renewals = static_cast<int>(renewals);
    return true;
}

// A list of adapters: its count, then each; false when it cannot be read or is too long.
bool GetAdapters(Reader& r, std::vector<qxhost::IpAdapter>* adapters) {
    uint32_t count = 0;
    // The count is checked before it sizes the vector, so a senseless one reserves no memory: 64
    // passes, 65 is refused.
    if (!r.U32(&count) || count > MAX_ADAPTERS)
        return false;
    // Read into a list of its own, so the caller's list stays as it was when a later adapter
    // fails.
    std::vector<qxhost::IpAdapter> read(count);
    for (qxhost::IpAdapter& a : read)
        if (!GetAdapter(r, &a))
            return false;
    *adapters = std::move(read);
    return true;
}

} // namespace

namespace qxhost::remote {

// Three kinds of failure come back as one code: the call's own error, the failure the server's
// OwnAdapters returned, and ERROR_BROKEN_PIPE for an answer that cannot be read.
DWORD IpAdapters(bool forAdaptersInfo, std::vector<IpAdapter>* adapters) {
    std::string answer;
    uint32_t error = 0;
    if (!qxserver::Call(qxserver::KIND_IP_LIST, Writer().U32(forAdaptersInfo ? 1 : 0), &answer,
                        &error))
        return error;
    Reader r(answer);
    uint32_t failure = 0;
    if (!r.U32(&failure))
        return ERROR_BROKEN_PIPE;
    // The server still sends a count after a failure, but it is 0 and need not be read.
    if (failure != NO_ERROR)
        return failure;
    return GetAdapters(r, adapters) ? NO_ERROR : ERROR_BROKEN_PIPE;
}

DWORD IpChangeLease(ULONG index, bool renew) {
    std::string answer;
    uint32_t error = 0, result = 0;
    if (!qxserver::Call(qxserver::KIND_IP_LEASE, Writer().U32(index).U32(renew ? 1 : 0), &answer,
                        &error))
        return error;
    Reader r(answer);
    // The word is the server's own result of the release or renewal, passed on unchanged.
    return r.U32(&result) ? result : ERROR_BROKEN_PIPE;
}

void IpSetAdapters(const std::vector<IpAdapter>& adapters) {
    Writer w;
    // The count goes ahead of the adapters, where GetAdapters looks for it.
    w.U32(SET_ADAPTERS).U32(static_cast<uint32_t>(adapters.size()));
    for (const IpAdapter& a : adapters)
        PutAdapter(w, a);
    std::string answer;
    uint32_t error = 0;
    qxserver::Call(qxserver::KIND_IP_SET, w, &answer, &error);
}

void IpFailAdaptersInfo(int count, DWORD error) {
    Writer w;
    w.U32(SET_FAILURES).U32(static_cast<uint32_t>(count)).U32(error);
    std::string answer;
    uint32_t refused = 0;
    qxserver::Call(qxserver::KIND_IP_SET, w, &answer, &refused);
}

} // namespace qxhost::remote

// ---- The server's side ------------------------------------------------------------------------

namespace {

using qxserver::Peer;

// Answers with OwnAdapters' result, a count and the adapters. Asking with 1 uses up one of the
// failures set for GetAdaptersInfo, asking with 0 does not.
bool ServeList(Peer&, Reader& in, Writer& out) {
    uint32_t forAdaptersInfo = 0;
    if (!in.U32(&forAdaptersInfo) || forAdaptersInfo > 1)
        return false;
    std::vector<qxhost::IpAdapter> adapters;
    const DWORD failure = qxhost::iphlp::OwnAdapters(forAdaptersInfo != 0, &adapters);
    // Keeps the count sent within what GetAdapters accepts at the other end.
    if (failure != NO_ERROR || adapters.size() > MAX_ADAPTERS)
        adapters.clear();
    out.U32(failure).U32(static_cast<uint32_t>(adapters.size()));
    for (const qxhost::IpAdapter& a : adapters)
        PutAdapter(out, a);
    return true;
}

// An index the server does not have is still a readable request: the handler returns true and the
// error travels in the answer.
bool ServeLease(Peer&, Reader& in, Writer& out) {
    uint32_t index = 0, renew = 0;
    if (!in.U32(&index) || !in.U32(&renew) || renew > 1)
        return false;
    // ChangeLease looks at the map's Index alone, so the name can stay empty.
    IP_ADAPTER_INDEX_MAP map{};
    map.Index = index;
    out.U32(renew ? ::IpRenewAddress(&map) : ::IpReleaseAddress(&map));
    return true;
}

// Writes nothing to the answer; true or false is the whole outcome.
bool ServeSet(Peer&, Reader& in, Writer&) {
    uint32_t what = 0;
    if (!in.U32(&what))
        return false;
    if (what == SET_FAILURES) {
        uint32_t count = 0, error = 0;
        if (!in.U32(&count) || !in.U32(&error))
            return false;
        qxhost::IpConfigFailAdaptersInfo(static_cast<int>(count), error);
        return true;
    }
    // Every adapter is read before any is set: a list that cannot be read changes nothing.
    std::vector<qxhost::IpAdapter> adapters;
    // `what` is tested first, so an unknown request is refused before its bytes are taken for
    // adapters.
    if (what != SET_ADAPTERS || !GetAdapters(in, &adapters))
        return false;
    qxhost::IpConfigSetAdapters(adapters);
    return true;
}

// The variable exists for its initializer, which registers the three handlers while the program's
// static objects are set up.
[[maybe_unused]] const bool g_served = [] {
    using namespace qxserver;
    AddHandler(KIND_IP_LIST, ServeList);
    AddHandler(KIND_IP_LEASE, ServeLease);
    AddHandler(KIND_IP_SET, ServeSet);
    return true;
}();

} // namespace
