// The air of a machine, from the [air] lines of its machine.ini.
#include "air.h"

#include "machine/machine.h"

#include <charconv>

namespace qxsim {
namespace {

constexpr int MAX_LINES = 100;

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
        const size_t comma = line.find(',', at);
        fields.push_back(Trim(line.substr(at, comma == std::string::npos ? comma : comma - at)));
        if (comma == std::string::npos)
            return fields;
        at = comma + 1;
    }
}

// A decimal or 0x-prefixed number within [low, high].
bool Number(const std::string& text, long low, long high, long* value) {
    int base = 10;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        begin += 2;
    }
    long v = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, v, base);
    if (ec != std::errc() || ptr != end || begin == end || v < low || v > high)
        return false;
    *value = v;
    return true;
}

} // namespace

bool ParseMac(const std::string& text, MacAddress* mac) {
    // Six two-digit hexadecimal bytes separated by ':' or '-'.
    if (text.size() != 17)
        return false;
    MacAddress m{};
    for (size_t i = 0; i < 6; ++i) {
        if (i > 0 && text[3 * i - 1] != ':' && text[3 * i - 1] != '-')
            return false;
        unsigned v = 0;
        const char* begin = text.data() + 3 * i;
        const auto [ptr, ec] = std::from_chars(begin, begin + 2, v, 16);
        if (ec != std::errc() || ptr != begin + 2)
            return false;
        m[i] = static_cast<uint8_t>(v);
    }
    *mac = m;
    return true;
}

bool LoadAir(const std::function<std::string(const std::string& key)>& lookup, Air* air,
             std::string* error) {
    auto fail = [&](const std::string& key, const std::string& why) {
        if (error)
            *error = "[air] " + key + ": " + why;
        return false;
    };
    for (int n = 0; n < MAX_LINES; ++n) {
        const std::string bssKey = "bss." + std::to_string(n);
        const std::string bss = Trim(lookup(bssKey));
        if (!bss.empty()) {
            const auto f = Fields(bss);
            if (f.size() < 5 || f.size() > 6)
                return fail(bssKey, "expected ssid, bssid, channel, signal, noise[, name]");
            if (f[0].size() > 32)
                return fail(bssKey, "the SSID is longer than 32 characters");
            MacAddress bssid{};
            long channel = 0, signal = 0, noise = 0;
            if (!ParseMac(f[1], &bssid))
                return fail(bssKey, "bssid '" + f[1] + "' is not six hex bytes");
            if (!Number(f[2], 1, 14, &channel))
                return fail(bssKey, "channel '" + f[2] + "' is not 1-14");
            if (!Number(f[3], 0, 255, &signal) || !Number(f[4], 0, 255, &noise))
                return fail(bssKey, "signal and noise are card levels 0-255");
            Station s;
            s.kind = StationKind::BaseStation;
            s.ssid = f[0];
            s.mac = bssid;
            s.channel = static_cast<uint16_t>(channel);
            s.levels = {{0, static_cast<uint8_t>(signal), static_cast<uint8_t>(noise)}};
            s.name = f.size() == 6 ? f[5].substr(0, QMP_NAME_BYTES) : f[0];
            air->Add(std::move(s));
        }
        const std::string peerKey = "peer." + std::to_string(n);
        const std::string peer = Trim(lookup(peerKey));
        if (!peer.empty()) {
            const auto f = Fields(peer);
            if (f.size() < 4 || f.size() > 5)
                return fail(peerKey, "expected name, mac, signal, noise[, ssid]");
            MacAddress mac{};
            long signal = 0, noise = 0;
            if (!ParseMac(f[1], &mac))
                return fail(peerKey, "mac '" + f[1] + "' is not six hex bytes");
            if (!Number(f[2], 0, 255, &signal) || !Number(f[3], 0, 255, &noise))
                return fail(peerKey, "signal and noise are card levels 0-255");
            if (f.size() == 5 && f[4].size() > 32)
                return fail(peerKey, "the SSID is longer than 32 characters");
            Station s;
            s.kind = StationKind::Peer;
            s.name = f[0].substr(0, QMP_NAME_BYTES);
            s.mac = mac;
            s.levels = {{0, static_cast<uint8_t>(signal), static_cast<uint8_t>(noise)}};
            if (f.size() == 5)
                s.ssid = f[4];
            air->Add(std::move(s));
        }
    }
    return true;
}

bool LoadAirFromMachine(Air* air, std::string* error) {
    return LoadAir([](const std::string& key) { return qxhost::MachineSetting("air", key, ""); },
                   air, error);
}

} // namespace qxsim
