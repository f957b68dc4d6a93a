#include "emulated_adapter.h"

#include "controller.h"
#include "machine/machine.h"
#include "pnp/pnp.h"
#include "radio_card.h"
#include "usb/bus.h"
#include "win32/advapi32/registry.h"

#include <sched/sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

namespace qxdemo {

namespace {

std::mutex g_LastLock;
EmulatedParts g_Last;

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
        // Pulled out of a running machine: a view reads the last adapter's card under the
        // bus's lock, so it finds this one whole or none.
        qxusb::WithModelsHeld([this] {
            std::lock_guard<std::mutex> guard(g_LastLock);
            if (g_Last.card == &card)
                g_Last = {};
        });
        if (air)
            air->Detach(card);
    }
};

std::shared_ptr<qxsim::Air> g_Air;
// Each adapter made, by its number, while Plug and Play holds it. Made on first use: the machine
// runner brings adapters up from a static initializer of its own.
std::map<int, std::weak_ptr<EmulatedAdapter>>& Made() {
    static auto* made = new std::map<int, std::weak_ptr<EmulatedAdapter>>;
    return *made;
}

// The network the card of adapter `index` is joined to through a base station, as the air sees
// it: what a DHCP request it sent now would reach.
std::string JoinedNetwork(int index) {
    std::shared_ptr<EmulatedAdapter> made;
    {
        std::lock_guard<std::mutex> guard(g_LastLock);
        auto it = Made().find(index);
        if (it != Made().end())
            made = it->second.lock();
    }
    std::string network;
    if (!made || !made->air)
        return network;
    qxusb::WithModelsHeld([&] {
        const qxsim::Air& air = *made->air;
        const int station = air.LinkedStation(made->card);
        if (air.PortStatus(made->card) == qxsim::PORT_CONNECTED && station >= 0 &&
            air.At(static_cast<size_t>(station)).kind == qxsim::StationKind::BaseStation)
            network = air.At(static_cast<size_t>(station)).ssid;
    });
    return network;
}

constexpr uint64_t SECOND_NS = 1'000'000'000;

qxsim::Level Point(uint64_t atNs, uint8_t signal, uint8_t noise) {
    qxsim::Level l;
    l.atNs = atNs;
    l.signal = signal;
    l.noise = noise;
    return l;
}

} // namespace

namespace {

std::string Milliseconds(uint64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(ns) / 1e6);
    return text;
}

void LogFirmware(const EmulatedParts& parts) {
    if (parts.controller != nullptr) {
        const qxsim::ControllerLog& log = parts.controller->Log();
        uint64_t bytes = 0;
        for (const qxsim::MemoryWrite& w : log.writes)
            bytes += w.length;
        qxhost::MachineLog(
            "controller",
            "firmware image loaded: " + std::to_string(bytes) + " bytes in " +
                std::to_string(log.writes.size()) + " vendor-request writes, " +
                Milliseconds(log.lastWriteNs - log.firstWriteNs) + " on the bus; " +
                (parts.controller->TransportStarted() ? "the bridge runs" : "not started"));
    }
    if (parts.card != nullptr) {
        const qxsim::DownloadLog& d = parts.card->LastDownload();
        if (d.startRecords == 0) {
            qxhost::MachineLog("card", "no firmware download: the card runs its own firmware");
            return;
        }
        std::string outcome =
            d.booted ? "booted the new image"
                     : std::string("refused (") + qxsim::DownloadRefusalName(d.refusal) + ")";
        qxhost::MachineLog(
            "card", "station firmware downloaded: " + std::to_string(d.bytes) + " bytes in " +
                        std::to_string(d.segments.size()) + " segments, " +
                        std::to_string(d.dataRecords) + " data blocks, " +
                        Milliseconds(d.lastRecordNs - d.firstRecordNs) + " on the bus; " + outcome);
    }
}

} // namespace

void UseEmulatedAdapters(std::shared_ptr<qxsim::Air> air) {
    {
        std::lock_guard<std::mutex> guard(g_LastLock);
        g_Air = air;
    }
    // Whoever plugs an adapter in (a command, the demo, a program's run), the devices' account
    // of their firmware goes into the machine's log.
    qxhost::PnpSetPluggedObserver([](int) { LogFirmware(LastEmulatedAdapter()); });
    qxhost::PnpSetNetworkReader(JoinedNetwork);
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
        Made()[a.index] = both;
        return std::shared_ptr<qxusb::DeviceModel>(both, &both->controller);
    });
}

EmulatedParts LastEmulatedAdapter() {
    std::lock_guard<std::mutex> guard(g_LastLock);
    return g_Last;
}

std::shared_ptr<qxsim::Air> EmulatedAir() {
    std::lock_guard<std::mutex> guard(g_LastLock);
    return g_Air;
}

bool PlugEmulatedAdapter(int index, std::string* error) {
    return qxhost::PnpPlug(index, error); // the plugged observer logs the firmware
}

namespace {

void BringUpPlugged(bool demoAirWhenEmpty, bool steadyAirWhenEmpty) {
    auto air = std::make_shared<qxsim::Air>();
    std::vector<std::string> problems;
    if (!LoadMachineAir(air.get(), &problems)) {
        // Each wrong line was said as the machine opened.
        qxhost::MachineLog("pnp", "no adapter brought up: machine.ini's [air] cannot be read");
        std::fprintf(stderr, "qxmachine: no adapter brought up: machine.ini's [air] cannot be "
                             "read (above)\n");
        return;
    }
    std::string error;
    if (demoAirWhenEmpty && air->StationCount() == 0)
        AddDefaultAir(*air, qxsched::NowNs());
    else if (steadyAirWhenEmpty && air->StationCount() == 0)
        AddSteadyAir(*air);
    UseEmulatedAdapters(air);
    for (const qxhost::PnpAdapterSettings& a : qxhost::PnpConfiguredAdapters()) {
        if (!a.plugged || qxhost::PnpIsPlugged(a.index))
            continue;
        if (!PlugEmulatedAdapter(a.index, &error)) {
            qxhost::MachineLog("pnp",
                               "adapter " + std::to_string(a.index) + " not brought up: " + error);
            std::fprintf(stderr, "qxmachine: adapter %d not brought up: %s\n", a.index,
                         error.c_str());
        }
    }
}

void CloseAtExit() {
    qxhost::MachineClose();
}

} // namespace

void UseMachineAdapters(const MachineAdapterOptions& options) {
    static bool once = [] { return std::atexit(CloseAtExit) == 0; }();
    (void)once;
    std::function<void()> closing;
    if (options.downAtClose)
        closing = [] { qxhost::PnpUnplugAll(); };
    qxhost::MachineSetDeviceHandlers(
        [demoAir = options.demoAirWhenEmpty, steadyAir = options.steadyAirWhenEmpty] {
            BringUpPlugged(demoAir, steadyAir);
        },
        std::move(closing));
}

namespace {

// The air reader's "[air] KEY: what" lines as "PATH:N: [air] KEY: what", N the key's line in
// machine.ini, in line order (a line's problems in the order the reader gave them).
std::vector<std::pair<unsigned, std::string>>
AirProblems(const std::string& error, const std::string& path,
            const std::function<unsigned(const std::string& key)>& lineOf) {
    std::vector<std::pair<unsigned, std::string>> found;
    for (size_t at = 0; at <= error.size();) {
        size_t end = error.find('\n', at);
        if (end == std::string::npos)
            end = error.size();
        const std::string line = error.substr(at, end - at);
        at = end + 1;
        if (line.empty())
            continue;
        const size_t keyAt = line.rfind("[air] ", 0) == 0 ? 6 : std::string::npos;
        const size_t colon = keyAt == std::string::npos ? keyAt : line.find(':', keyAt);
        const unsigned n =
            colon == std::string::npos ? 0 : lineOf(line.substr(keyAt, colon - keyAt));
        found.push_back({n, path + ":" + std::to_string(n) + ": " + line});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return found;
}

// The machine's settings reader asks the air for its lines' problems as it reads machine.ini,
// so that they are said with the others, in line order, once.
void CheckAirLines(const std::map<std::string, std::string>& settings,
                   const std::map<std::string, unsigned>& lines, const std::string& path,
                   std::vector<std::pair<unsigned, std::string>>* problems) {
    std::vector<std::string> keys;
    for (auto it = settings.lower_bound("air\n");
         it != settings.end() && it->first.rfind("air\n", 0) == 0; ++it)
        keys.push_back(it->first.substr(4));
    qxsim::Air scratch;
    std::string error;
    const bool read = qxsim::LoadAir(
        [&settings](const std::string& key) {
            const auto it = settings.find("air\n" + key);
            return it == settings.end() ? std::string() : it->second;
        },
        &scratch, &error, keys);
    if (read)
        return;
    for (auto& found : AirProblems(error, path, [&lines](const std::string& key) {
             const auto it = lines.find("air\n" + key);
             return it == lines.end() ? 0u : it->second;
         }))
        problems->push_back(std::move(found));
}

const bool g_airLinesChecked = [] {
    qxhost::MachineSetSettingsCheck(CheckAirLines);
    return true;
}();

} // namespace

bool LoadMachineAir(qxsim::Air* air, std::vector<std::string>* problems) {
    std::string error;
    if (qxsim::LoadAirFromMachine(air, &error))
        return true;
    for (auto& [n, text] :
         AirProblems(error, qxhost::MachineDir() + "/machine.ini",
                     [](const std::string& key) { return qxhost::MachineSettingLine("air", key); }))
        problems->push_back(std::move(text));
    return false;
}

std::vector<std::string> MachineUnreadable() {
    // The air's lines are among the settings' problems: the reader asked the air as it read.
    return qxhost::MachineProblems();
}

bool RefuseUnreadable(const std::string& dir, const std::string& refusal) {
    const std::vector<std::string> problems = MachineUnreadable();
    if (problems.empty())
        return false;
    std::fprintf(stderr, "qxmachine: %s: machine %s has %zu problem(s), above\n", refusal.c_str(),
                 dir.c_str(), problems.size());
    if (const std::string advice = UnreadableAdvice(); !advice.empty())
        std::fprintf(stderr, "qxmachine: %s\n", advice.c_str());
    return true;
}

std::string UnreadableAdvice() {
    const std::string damage = qxhost::RegistryDamage();
    if (damage.empty())
        return std::string();
    return "the registry could not be read: see " + damage +
           "; mend registry.reg, or remove it and install the package again (qxmachine "
           "install)";
}

std::shared_ptr<qxsim::Air> MachineAir() {
    auto air = std::make_shared<qxsim::Air>();
    std::vector<std::string> problems;
    if (!LoadMachineAir(air.get(), &problems)) {
        std::fprintf(stderr, "qxmachine: machine.ini cannot be read:\n");
        for (const std::string& p : problems)
            std::fprintf(stderr, "%s\n", p.c_str());
        return nullptr;
    }
    return air;
}

qxhost::LogMark MachineLogMark() {
    return qxhost::LogMarkNow(qxhost::MachineDir());
}

std::vector<std::string> MachineLogSince(const qxhost::LogMark& mark,
                                         const std::vector<std::string>& sources) {
    std::vector<std::string> lines;
    for (const std::string& line : qxhost::LogLinesSince(qxhost::MachineDir(), mark)) {
        // "YYYY-MM-DD HH:MM:SS.mmm source: text"
        const size_t colon = line.find(": ", 24);
        if (line.size() < 24 || colon == std::string::npos)
            continue;
        const std::string source = line.substr(24, colon - 24);
        for (const std::string& s : sources)
            if (source == s)
                lines.push_back(line);
    }
    return lines;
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

void AddSteadyAir(qxsim::Air& air) {
    AddDefaultAir(air, 0);
    air.SetLevels(0, {Point(0, 110, 58)});
    // Weaker than the first, so that roaming to it shows on the tray icon.
    air.SetLevels(1, {Point(0, 72, 50)});
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

} // namespace qxdemo
