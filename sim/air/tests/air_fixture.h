// A radio card in an air, driven directly through its model: a bridge that keeps the machine
// clock and fires the card's timers in time order, and helpers to configure the card, send it
// frames in its transmit format and read what it reported to the host.
#pragma once
#include "air.h"
#include "loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <queue>

namespace qxsim {

class ClockPort : public CardPort {
public:
    uint64_t now = 0;
    std::vector<std::pair<uint64_t, Record>> sent; // time, record
    uint64_t NowNs() const override { return now; }
    void SendRecord(const Record& record) override { sent.emplace_back(now, record); }
    void CallAt(uint64_t whenNs, uint64_t cookie) override {
        timers_.push({std::max(whenNs, now), order_++, cookie});
    }
    // Fires every timer due up to `until` in time order (ties in the order they were set),
    // including the ones set while running.
    void RunUntil(CardModel& card, uint64_t until) {
        while (!timers_.empty() && timers_.top().when <= until) {
            const Timer t = timers_.top();
            timers_.pop();
            now = t.when;
            card.OnTimer(t.cookie);
        }
        now = std::max(now, until);
    }

private:
    struct Timer {
        uint64_t when, order, cookie;
        bool operator>(const Timer& o) const {
            return when != o.when ? when > o.when : order > o.order;
        }
    };
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
    uint64_t order_ = 0;
};

inline constexpr MacAddress CARD_MAC = {0x02, 0x7A, 0x65, 0x51, 0x00, 0x01};
inline constexpr uint64_t MS = 1'000'000;
inline constexpr uint64_t SECOND = 1'000'000'000;

inline MacAddress Mac(uint8_t last, uint8_t first = 0x00) {
    return {static_cast<uint8_t>(first | 0x02), 0x7A, 0x66, 0x00, 0x00, last};
}

// An Ethernet frame: destination, source, type (or 802.3 length), `payload` bytes 0, 1, 2, ...
inline std::vector<uint8_t> Ethernet(const MacAddress& to, const MacAddress& from, uint16_t type,
                                     size_t payload) {
    std::vector<uint8_t> e(to.begin(), to.end());
    e.insert(e.end(), from.begin(), from.end());
    e.push_back(static_cast<uint8_t>(type >> 8));
    e.push_back(static_cast<uint8_t>(type));
    for (size_t i = 0; i < payload; ++i)
        e.push_back(static_cast<uint8_t>(i));
    return e;
}

// The card's transmit format for an Ethernet frame: control word, addresses, the length of
// what follows and (for a typed frame) the RFC 1042 header, Michael bytes, filler, trailer.
inline std::vector<uint8_t> TransmitFormat(const std::vector<uint8_t>& e) {
    std::vector<uint8_t> f = {0, 0};
    f.insert(f.end(), e.begin(), e.begin() + 12);
    const uint16_t type = static_cast<uint16_t>((e[12] << 8) | e[13]);
    if (type <= 1500) {
        f.insert(f.end(), e.begin() + 12, e.end());
    } else {
        const size_t length = e.size() - 6;
        f.push_back(static_cast<uint8_t>(length >> 8));
        f.push_back(static_cast<uint8_t>(length));
        f.insert(f.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00});
        f.insert(f.end(), e.begin() + 12, e.end());
    }
    f.insert(f.end(), 8, 0); // Michael
    while ((f.size() - 2) % 4)
        f.push_back(0);
    f.insert(f.end(), {0xFE, 0xCA, 0, 0, 0, 0, 0, 0});
    return f;
}

inline std::vector<uint16_t> NameRecord(const std::string& name) {
    std::vector<uint16_t> v = {static_cast<uint16_t>(name.size())};
    for (size_t i = 0; i < name.size(); i += 2)
        v.push_back(static_cast<uint16_t>(static_cast<uint8_t>(name[i]) |
                                          (i + 1 < name.size() ? name[i + 1] << 8 : 0)));
    return v;
}

using test::Bytes;

// A peer that forms the ad hoc network `ssid` on `channel`.
inline Station AdHocPeer(const std::string& ssid, const MacAddress& mac, uint16_t channel) {
    Station peer;
    peer.kind = StationKind::Peer;
    peer.ssid = ssid;
    peer.mac = mac;
    peer.channel = channel;
    return peer;
}

// An echo request or name-list request as the tools build it.
inline std::vector<uint8_t> QmpRequest(const MacAddress& to, uint8_t type, uint16_t id) {
    std::vector<uint8_t> f(to.begin(), to.end());
    f.insert(f.end(), CARD_MAC.begin(), CARD_MAC.end());
    const size_t bytes = type == QMP_ECHO_REQUEST ? 80 : 24;
    f.push_back(0);
    f.push_back(static_cast<uint8_t>(bytes - 14));
    f.insert(f.end(), QMP_SNAP.begin(), QMP_SNAP.end());
    f.insert(f.end(), {0, type, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)});
    for (uint8_t i = 0; f.size() < bytes; ++i)
        f.push_back(i);
    f.resize(bytes);
    return f;
}

class AirTest : public ::testing::Test {
protected:
    explicit AirTest(AirSettings settings = {}) : air_(settings) {}
    void SetUp() override {
        card_.PowerOn(&port_);
        air_.Attach(card_);
    }

    void Put(uint16_t type, std::vector<uint16_t> value) {
        Record answer;
        ASSERT_TRUE(card_.PutRecord({type, std::move(value)}, &answer));
    }
    void Command(uint16_t code, uint16_t p0 = 0) {
        Record answer;
        ASSERT_TRUE(
            card_.Command({CFG_CMD_NIC, {code, p0, 0x3FFF, 0, 0, 0, 0, 0, 0, 0, 0}}, &answer));
        ASSERT_EQ(answer.value[4], CMD_OK);
    }
    // Desired network and port type, then the port enabled and given time to associate.
    void Join(const std::string& desired, uint16_t portType = 1) {
        Put(CFG_CNF_DESIRED_SSID, NameRecord(desired));
        Put(CFG_CNF_PORT_TYPE, {portType});
        Command(CMD_ENABLE);
        Run(100 * MS);
    }
    void Run(uint64_t ns) { port_.RunUntil(card_, port_.now + ns); }
    Record Get(uint16_t type) {
        Record answer;
        EXPECT_TRUE(card_.GetRecord(type, {}, &answer));
        return answer;
    }
    void Transmit(const std::vector<uint8_t>& ethernet) {
        card_.TransmitFrame(TransmitFormat(ethernet));
    }
    std::vector<Record> Sent(uint16_t type) const {
        std::vector<Record> r;
        for (const auto& [when, record] : port_.sent)
            if (record.type == type)
                r.push_back(record);
        return r;
    }
    std::vector<uint16_t> LinkWords() const {
        std::vector<uint16_t> w;
        for (const Record& r : Sent(CFG_LINK_STATUS))
            w.push_back(r.value.at(0));
        return w;
    }
    // The frames the card handed the host (0x0701), as bytes of their value.
    std::vector<std::vector<uint8_t>> Received() const {
        std::vector<std::vector<uint8_t>> r;
        for (const Record& rec : Sent(REC_RX_DATA))
            r.push_back(Bytes(rec.value));
        return r;
    }
    MacAddress CurrentBssid() {
        const auto b = Bytes(Get(CFG_CURRENT_BSSID).value);
        MacAddress m{};
        std::copy_n(b.begin(), 6, m.begin());
        return m;
    }

    ClockPort port_;
    RadioCard card_;
    Air air_;
};

} // namespace qxsim
