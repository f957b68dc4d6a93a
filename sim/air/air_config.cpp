// The air of a machine, from the [air] lines of its machine.ini.
#include "air.h"

#include "machine/machine.h"

#include <charconv>

namespace qxsim {
namespace {

// Bounds both the numbers LoadAir looks up and those KnownKey accepts. The two must agree, or a
// line could pass as known and still never be read.
constexpr int MAX_LINES = 100;

// Blank text comes back empty, which is how LoadAir treats a key that holds only spaces as absent.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Splits at every comma with no quoting, so a name or SSID cannot contain one. Empty fields are
// kept: "a,,b" gives three, and a trailing comma adds an empty last one, which counts towards the
// field limits in LoadAir.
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
    // A bare "0x" is too short for the prefix, stays decimal and fails below because parsing stops
    // at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        begin += 2;
    }
    long v = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, v, base);
    // The whole text must be consumed, so "12a" fails although 12 was read. `value` is written
    // only on success.
    if (ec != std::errc() || ptr != end || begin == end || v < low || v > high)
        return false;
    *value = v;
    return true;
}

// A signal or noise level: a card level 0-255 as a bare number, or dBm with the unit
// ("-50 dBm"), which the card reads as the level 149 above it.
bool ReadLevel(const std::string& text, long* level) {
    std::string t = Trim(text);
    const size_t unit = t.size() >= 3 ? t.size() - 3 : std::string::npos;
    if (unit != std::string::npos) {
        // Lower-casing a copy of the last three characters lets "DBM" and "dBm" both count as the
        // unit.
        std::string tail = t.substr(unit);
        for (char& c : tail)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (tail == "dbm") {
            long dbm = 0;
            const std::string number = Trim(t.substr(0, unit));
            const char* begin = number.data();
            const auto [ptr, ec] = std::from_chars(begin, begin + number.size(), dbm, 10);
            // The bounds are the card's range shifted by 149: -149 gives 0 and 106 gives 255, so
            // the result fits the uint8_t it is later cast to. "-50 dBm" gives 99.
            if (ec != std::errc() || ptr != begin + number.size() || number.empty() || dbm < -149 ||
                dbm > 106)
                return false;
            *level = dbm + 149;
            return true;
        }
    }
    // Without the unit a negative number is refused, so "-50" is an error and not taken for dBm.
    return Number(t, 0, 255, level);
}

const char LEVELS[] = "signal and noise are card levels 0-255 or dBm with the unit (-50 dBm)";

// "bss.N" or "peer.N" with N from 0 to 99.
bool KnownKey(const std::string& key) {
    for (const char* kind : {"bss.", "peer."}) {
        const std::string prefix = kind;
        if (key.rfind(prefix, 0) != 0)
            continue;
        long n = 0;
        // The number must also print back as it was written. "bss.07" parses as 7, but LoadAir
        // looks up "bss.7", so accepting it would let the line be ignored silently.
        return Number(key.substr(prefix.size()), 0, MAX_LINES - 1, &n) &&
               std::to_string(n) == key.substr(prefix.size());
    }
    return false;
}

} // namespace

bool ParseMac(const std::string& text, MacAddress* mac) {
    // Six two-digit hexadecimal bytes separated by ':' or '-'.
    if (text.size() != 17)
        return false;
    // Filled locally so that the caller's address stays untouched when a later byte is wrong.
    MacAddress m{};
    for (size_t i = 0; i < 6; ++i) {
        // Separators sit just before bytes 1 to 5, at offsets 2, 5, 8, 11 and 14. Each is checked
        // alone, so the two kinds may be mixed.
        if (i > 0 && text[3 * i - 1] != ':' && text[3 * i - 1] != '-')
            return false;
        unsigned v = 0;
        const char* begin = text.data() + 3 * i;
        // Parsing is confined to two characters and must use both, so a single digit followed by a
        // separator fails.
        const auto [ptr, ec] = std::from_chars(begin, begin + 2, v, 16);
        if (ec != std::errc() || ptr != begin + 2)
            return false;
        m[i] = static_cast<uint8_t>(v);
    }
    *mac = m;
    return true;
}

bool LoadAir(const std::function<std::string(const std::string& key)>& lookup, Air* air,
             std::string* error, const std::vector<std::string>& keys) {
    // Every wrong line is named; the air is changed only when all of them can be read.
    std::vector<std::string> problems;
    std::vector<Station> stations;
    auto fail = [&](const std::string& key, const std::string& why) {
        problems.push_back("[air] " + key + ": " + why);
    };
    // With no `keys` given this loop does nothing, and unknown lines go unreported.
    for (const std::string& key : keys)
        if (!KnownKey(key))
            fail(key, "not a station line (bss.N or peer.N, N from 0 to 99)");
    // Numbers may have gaps. Stations are collected by number, the base station before the peer of
    // the same number: bss.0, bss.1 and peer.0 are added as bss.0, peer.0, bss.1.
    for (int n = 0; n < MAX_LINES; ++n) {
        const std::string bssKey = "bss." + std::to_string(n);
        const std::string bss = Trim(lookup(bssKey));
        if (!bss.empty()) {
            const auto f = Fields(bss);
            MacAddress bssid{};
            long channel = 0, signal = 0, noise = 0;
            // Each field that is wrong is named, not only the first of the line.
            const size_t before = problems.size();
            // The count is settled first because the checks in the else branch index the fields
            // directly.
            if (f.size() < 5 || f.size() > 6) {
                fail(bssKey, "expected ssid, bssid, channel, signal, noise[, name]");
            } else {
                if (f[0].size() > 32)
                    fail(bssKey, "the SSID is longer than 32 characters");
                if (!ParseMac(f[1], &bssid))
                    fail(bssKey, "bssid '" + f[1] + "' is not six hex bytes");
                if (!Number(f[2], 1, 14, &channel))
                    fail(bssKey, "channel '" + f[2] + "' is not 1-14");
                // One message covers both levels, so a line with two bad ones is reported once.
                if (!ReadLevel(f[3], &signal) || !ReadLevel(f[4], &noise))
                    fail(bssKey, LEVELS);
            }
            // An unchanged count means this line is good, whatever earlier lines did.
            if (problems.size() == before) {
                Station s;
                s.kind = StationKind::BaseStation;
                s.ssid = f[0];
                s.mac = bssid;
                s.channel = static_cast<uint16_t>(channel);
                // A single point is held for all time, so a configured station's level stays
                // constant until a caller sets new ones.
                s.levels = {{0, static_cast<uint8_t>(signal), static_cast<uint8_t>(noise)}};
                // Without a sixth field the station goes by its SSID. A longer name is cut, not
                // refused.
                s.name = f.size() == 6 ? f[5].substr(0, QMP_NAME_BYTES) : f[0];
                stations.push_back(std::move(s));
            }
        }
        const std::string peerKey = "peer." + std::to_string(n);
        const std::string peer = Trim(lookup(peerKey));
        if (!peer.empty()) {
            const auto f = Fields(peer);
            MacAddress mac{};
            long signal = 0, noise = 0;
            // Taken afresh, so a bad base station line of the same number does not discard this
            // peer.
            const size_t before = problems.size();
            if (f.size() < 4 || f.size() > 5) {
                fail(peerKey, "expected name, mac, signal, noise[, ssid]");
            } else {
                if (!ParseMac(f[1], &mac))
                    fail(peerKey, "mac '" + f[1] + "' is not six hex bytes");
                if (!ReadLevel(f[2], &signal) || !ReadLevel(f[3], &noise))
                    fail(peerKey, LEVELS);
                if (f.size() == 5 && f[4].size() > 32)
                    fail(peerKey, "the SSID is longer than 32 characters");
            }
            if (problems.size() == before) {
                Station s;
                s.kind = StationKind::Peer;
                s.name = f[0].substr(0, QMP_NAME_BYTES);
                s.mac = mac;
                s.levels = {{0, static_cast<uint8_t>(signal), static_cast<uint8_t>(noise)}};
                // With four fields the SSID stays empty and the peer forms no ad hoc network. The
                // line has no channel field, so the Station default of 1 applies.
                if (f.size() == 5)
                    s.ssid = f[4];
                stations.push_back(std::move(s));
            }
        }
    }
    // Nothing has been added up to here, which is what keeps the air unchanged on failure.
    if (!problems.empty()) {
        if (error) {
            // Replaces whatever text the caller had there; on success `error` is not touched.
            error->clear();
            for (const std::string& p : problems)
                *error += (error->empty() ? "" : "\n") + p;
        }
        return false;
    }
    for (Station& s : stations)
        air->Add(std::move(s));
    return true;
}

// Passing the section's keys as well lets a misspelt line be reported, since lookups alone would
// never find it.
bool LoadAirFromMachine(Air* air, std::string* error) {
    return LoadAir([](const std::string& key) { return qxhost::MachineSetting("air", key, ""); },
                   air, error, qxhost::MachineSectionKeys("air"));
}

} // namespace qxsim
