#include "emulated_adapter.h"

#include "controller.h"
#include "pnp/pnp.h"
#include "radio_card.h"

#include <mutex>

namespace qxdemo {

namespace {

// Members go in reverse: the controller lets go of the card first, then the card leaves the
// air.
struct EmulatedAdapter {
    std::shared_ptr<qxsim::Air> air;
    qxsim::RadioCard card;
    qxsim::UsbController controller;
    EmulatedAdapter(std::shared_ptr<qxsim::Air> a, const qxsim::CardSettings& c,
                    const qxsim::ControllerSettings& s)
        : air(std::move(a)), card(c), controller(s, card) {
        if (air)
            air->Attach(card);
    }
    ~EmulatedAdapter() {
        if (air)
            air->Detach(card);
    }
};

std::mutex g_LastLock;
EmulatedParts g_Last;

constexpr uint64_t SECOND_NS = 1'000'000'000;

qxsim::Level Point(uint64_t atNs, uint8_t signal, uint8_t noise) {
    qxsim::Level l;
    l.atNs = atNs;
    l.signal = signal;
    l.noise = noise;
    return l;
}

} // namespace

void UseEmulatedAdapters(std::shared_ptr<qxsim::Air> air) {
    qxhost::PnpSetAdapterModelFactory([air](const qxhost::PnpAdapterSettings& a) {
        qxsim::ControllerSettings s;
        s.vendorId = a.vendorId;
        s.productId = a.productId;
        qxsim::CardSettings c;
        qxsim::MacAddress mac;
        if (!a.mac.empty() && qxsim::ParseMac(a.mac, &mac)) {
            c.mac = mac;
            c.production = qxsim::CardSettings::DefaultProduction(mac);
        }
        auto both = std::make_shared<EmulatedAdapter>(air, c, s);
        std::lock_guard<std::mutex> guard(g_LastLock);
        g_Last = {&both->controller, &both->card};
        return std::shared_ptr<qxusb::DeviceModel>(both, &both->controller);
    });
}

EmulatedParts LastEmulatedAdapter() {
    std::lock_guard<std::mutex> guard(g_LastLock);
    return g_Last;
}

// GCC 12 at -O2 takes the default level list of a Station built here for uninitialised (a false
// report from inlining the initializer list); nothing here reads an unset level.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void AddDefaultAir(qxsim::Air& air, uint64_t startNs) {
    qxsim::Station office;
    office.ssid = "Oficina";
    office.mac = {0x02, 0x7A, 0x66, 0x0A, 0x00, 0x06};
    office.channel = 6;
    office.name = "BS Oficina";
    office.levels.assign(3, qxsim::Level{});
    office.levels[0] = Point(startNs, 110, 58);
    office.levels[1] = Point(startNs + 4 * SECOND_NS, 110, 58);
    office.levels[2] = Point(startNs + 9 * SECOND_NS, 62, 62);
    air.Add(office);

    qxsim::Station workshop;
    workshop.ssid = "Taller";
    workshop.mac = {0x02, 0x7A, 0x66, 0x0B, 0x00, 0x0B};
    workshop.channel = 11;
    workshop.name = "BS Taller";
    workshop.levels.assign(1, Point(startNs, 80, 50));
    air.Add(workshop);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

} // namespace qxdemo
