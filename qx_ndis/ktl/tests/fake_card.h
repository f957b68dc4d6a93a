// A card behind a KtlTransport, without a bus: records answered from a table, every request
// logged. For the control layer's own logic; the end-to-end tests use the emulated bus.
#pragma once
#include "ktl.h"

#include <map>
#include <set>
#include <vector>

#include "qx_status.h"

namespace ktltest {

struct LoggedRequest {
    USHORT Type;
    std::vector<USHORT> Value; // empty for a get
    bool Get;
};

class FakeCard {
public:
    std::map<USHORT, std::vector<USHORT>> Records;
    std::set<USHORT> Failing; // requests of these types answer KTL_ERR_TIME_OUT
    std::vector<LoggedRequest> Log;
    std::vector<UCHAR> ControllerList; // the controller's LTV list (descriptor 0x42)

    KtlTransport Transport() {
        KtlTransport t{};
        t.Context = this;
        t.RecordRequest = [](void* c, USHORT type, const USHORT* value, ULONG count, Ltv* answer) {
            return static_cast<FakeCard*>(c)->Answer(type, value, count, answer);
        };
        t.ControllerRecords = [](void* c, ULONG* bytes) -> const UCHAR* {
            auto* self = static_cast<FakeCard*>(c);
            *bytes = static_cast<ULONG>(self->ControllerList.size());
            return self->ControllerList.empty() ? nullptr : self->ControllerList.data();
        };
        return t;
    }

    void AddControllerRecord(USHORT type, const std::vector<USHORT>& value) {
        auto put = [&](USHORT w) {
            ControllerList.push_back(static_cast<UCHAR>(w));
            ControllerList.push_back(static_cast<UCHAR>(w >> 8));
        };
        put(static_cast<USHORT>(value.size() + 1));
        put(type);
        for (USHORT w : value)
            put(w);
    }

    // The commands (record 0x0860) in order: {command, parameter 0, parameter 1}.
    std::vector<std::vector<USHORT>> Commands() const {
        std::vector<std::vector<USHORT>> out;
        for (const auto& r : Log) {
            if (r.Type == 0x0860 && r.Value.size() >= 3)
                out.push_back({r.Value[0], r.Value[1], r.Value[2]});
        }
        return out;
    }

private:
    int Answer(USHORT type, const USHORT* value, ULONG count, Ltv* answer) {
        Log.push_back({type, std::vector<USHORT>(value, value + count), answer != nullptr});
        if (Failing.count(type) != 0)
            return KTL_ERR_TIME_OUT;
        if (answer == nullptr) {
            if (type != 0x0860)
                Records[type].assign(value, value + count);
            return KTL_SUCCESS;
        }
        auto it = Records.find(type);
        const std::vector<USHORT> empty;
        const std::vector<USHORT>& v = it != Records.end() ? it->second : empty;
        ULONG fit = v.size() + 1 <= answer->L ? v.size() : answer->L - 1u;
        answer->L = static_cast<USHORT>(fit + 1);
        answer->T = type;
        for (ULONG i = 0; i < fit; ++i)
            answer->Value[i] = v[i];
        return fit == v.size() ? KTL_SUCCESS : KTL_ERR_LEN;
    }
};

// The bridge and boot-loader records a compatible controller reports.
inline void AddCompatibleController(FakeCard* card) {
    card->AddControllerRecord(0x0880, {87, 1, 1, 2});
    card->AddControllerRecord(0x0881, {0, 25, 1, 1, 1});
    card->AddControllerRecord(0x0882, {88, 1, 1, 0});
    card->AddControllerRecord(0x0883, {0, 26, 1, 1, 1});
    card->AddControllerRecord(0x0884, {1, 26, 1, 1, 1});
}

} // namespace ktltest
