// The site monitor tests' air: the network "Oficina" with two base stations (channels 6 and 11),
// the network "Almacen" with one (channel 1) and a peer in the ad hoc network "Grupo" (channel 3).
#pragma once
#include "air.h"
#include "cm_fixture.h"

namespace cmtest {

inline constexpr qxsim::MacAddress STORE = {0x02, 0x7A, 0x66, 0x0C, 0x00, 0x01};
inline constexpr qxsim::MacAddress PEER = {0x02, 0x7A, 0x55, 0x00, 0x00, 0x09};

struct MonitorAir {
    size_t office = 0, workshop = 0, store = 0, peer = 0;
};

inline MonitorAir AddMonitorAir(qxsim::Air& air) {
    MonitorAir a;
    a.office = air.AddBaseStation("Oficina", OFFICE, 6, 0x70, 0x1C);
    a.workshop = air.AddBaseStation("Oficina", WORKSHOP, 11, 0x58, 0x20);
    a.store = air.AddBaseStation("Almacen", STORE, 1, 0x62, 0x1E);
    qxsim::Station peer;
    peer.kind = qxsim::StationKind::Peer;
    peer.ssid = "Grupo";
    peer.mac = PEER;
    peer.channel = 3;
    peer.levels = {{0, 0x66, 0x1D}};
    a.peer = air.Add(peer);
    return a;
}

} // namespace cmtest
