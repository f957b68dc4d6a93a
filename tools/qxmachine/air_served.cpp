// The machine's air for a view in another process: read and changed in the server, where the
// emulated adapters live, under the bus's lock as the in-process view does (LocalMachineView).
#include "emulated_adapter.h"
#include "local_view.h"

#include "server/server.h"

#include <string>

namespace qxdemo {

namespace {

// Two request handlers are registered with the server during static initialisation: one writes out
// the link and the stations, the other decodes a change, applies it and answers with a status and
// a reason. Each request builds its own view over the current air, so nothing is kept here in
// between. False means a malformed request; a change the view refuses is still answered.
constexpr size_t SSID_MAX = 64;
constexpr size_t REASON_MAX = 4096;

// The card is passed as a lookup, not a pointer, because unplugging the last adapter clears it.
qxview::LocalMachineView ServerView() {
    return qxview::LocalMachineView(
        EmulatedAir(), [] { return LastEmulatedAdapter().card; }, false);
}

bool ServeAirList(qxserver::Peer&, qxserver::Reader& in, qxserver::Writer& out) {
    if (!in.AtEnd())
        return false;
    qxview::LocalMachineView view = ServerView();
    const qxview::ViewLink link = view.Link();
    const std::vector<qxview::ViewStation> stations = view.Stations();
    // Sent one higher because the field is unsigned: -1 travels as 0, station 3 as 4.
    out.Text(link.state).U32(static_cast<uint32_t>(link.station + 1));
    out.U32(static_cast<uint32_t>(stations.size()));
    for (const qxview::ViewStation& s : stations)
        out.U32(static_cast<uint32_t>(s.index))
            .Text(s.kind)
            .Text(s.ssid)
            .Text(s.mac)
            .U32(static_cast<uint32_t>(s.channel))
            .U32(static_cast<uint32_t>(s.signal))
            .U32(static_cast<uint32_t>(s.noise))
            .U32(s.on ? 1 : 0);
    return true;
}

bool ServeAirChange(qxserver::Peer&, qxserver::Reader& in, qxserver::Writer& out) {
    uint32_t op = 0, station = 0, signal = 0, noise = 0, channel = 0;
    qxview::AirChange c;
    // The op is checked before its cast to Kind, and leftover bytes refuse the request.
    if (!in.U32(&op) || !in.U32(&station) || !in.U32(&signal) || !in.U32(&noise) ||
        !in.U32(&channel) || !in.Text(&c.ssid, SSID_MAX) || !in.AtEnd() ||
        op > static_cast<uint32_t>(qxview::AirChange::Kind::On))
        return false;
    c.kind = static_cast<qxview::AirChange::Kind>(op);
    c.station = station;
    // Beyond a level's range whatever it says: CheckAirChange names it.
    c.signal = signal > 0xFFFF ? 0xFFFF : static_cast<int>(signal);
    // Without the cap, 0xFFFFFFFF would turn into -1; it becomes 65535.
    c.noise = noise > 0xFFFF ? 0xFFFF : static_cast<int>(noise);
    c.channel = channel > 0xFFFF ? 0xFFFF : static_cast<int>(channel);
    std::string error;
    qxview::LocalMachineView view = ServerView();
    const bool ok = view.ChangeAir(c, &error);
    out.U32(ok ? 0 : 1).Text(error.substr(0, REASON_MAX));
    return true;
}

// The comma expression makes both calls, then yields true for the constant.
[[maybe_unused]] const bool g_served =
    (qxserver::AddHandler(qxserver::KIND_AIR_LIST, ServeAirList),
     qxserver::AddHandler(qxserver::KIND_AIR_CHANGE, ServeAirChange), true);

} // namespace

} // namespace qxdemo
