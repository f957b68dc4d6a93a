// The status refresh end to end, as the Client Manager's tick does it once a second: the built
// library loaded from the machine's system folder, through the NDIS host and the real driver to
// the emulated controller and radio card in an air of two base stations. Times are machine
// (virtual) time: the figures are the protocol's, the driver's timers' and the bus model's.
//
//   BM_StatusRefresh      one refresh (connect, driver information, port status, quality,
//                         disconnect: six channel round trips, three of them reaching the card)
//   BM_PlugToAssociated   plug-in until the air reports the card associated (and, as a counter,
//                         until the driver's initialization returned: the card started)
//   BM_QualityGet/N       N quality reads on one connection, for instruction counts:
//                         valgrind --tool=callgrind bench/refresh_bench
//                             --benchmark_filter=BM_QualityGet/500  (and /1500)
//                         instructions per record get = (Ir of 1500 - Ir of 500) / 1000.
//   BM_EchoRoundTrip      one link-test echo request to the base station in use until its reply
//                         waits in the driver's mailbox, against the link test's 250 ms tick
//   BM_MonitorTick/N      N ticks of the site monitor with 40 stations in the air (scan
//                         countdown, scan requests, mailbox, merge); counters: virtual time
//                         from opening until every station is listed, and per tick. Instructions
//                         per tick: (Ir of /160 - Ir of /40) / 120 under callgrind.
//   BM_LinkTestTick/N     N ticks of the running link test (session, status, mailbox poll, echo
//                         request, history), for instruction counts as above:
//                         instructions per tick = (Ir of /400 - Ir of /100) / 300.
#include <benchmark/benchmark.h>

#include "bench_machine.h"
#include "emulated_adapter.h"
#include "core/api_binding.h"
#include "diag/diag_engine.h"
#include "link/link_tick.h"
#include "monitor/site_monitor.h"
#include "core/status_refresh.h"

#include "machine/machine.h"
#include "pnp/pnp.h"
#include "qx_settings.h"
#include "qx_status.h"

#include <sched/sched.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr uint64_t MS_NS = 1'000'000;

// One machine for the process, with the package installed and the demo's air around the card.
class Rig {
public:
    static Rig& Get() { return qxbench::ProcessRig<Rig>::Get(); }
    bool Ready() const { return ready_; }
    qxsim::Air& Air() { return *air_; }

    bool Plug() { return qxhost::PnpPlug(1, &error_); }
    void Unplug() { qxhost::PnpUnplug(1); }
    const std::string& Error() const { return error_; }

private:
    friend class qxbench::ProcessRig<Rig>;
    Rig() {
        if (!machine_.Open("refresh-bench", &error_))
            return;
        air_ = std::make_shared<qxsim::Air>();
        qxdemo::AddDefaultAir(*air_, qxsched::NowNs());
        qxdemo::UseEmulatedAdapters(air_);
        ready_ = true;
    }
    // The adapters down and the machine gone before the air.
    ~Rig() { machine_.Close(); }
    qxbench::PackageMachine machine_;
    std::string error_;
    std::shared_ptr<qxsim::Air> air_;
    bool ready_ = false;
};

// The adapter plugged in and associated, and the library loaded, for one benchmark.
class Session {
public:
    explicit Session(benchmark::State& state) : rig_(Rig::Get()) {
        if (!rig_.Ready() || !rig_.Plug()) {
            state.SkipWithError(("no machine: " + rig_.Error()).c_str());
            return;
        }
        plugged_ = true;
        Sleep(300); // associated
        // The Client Manager's own search and binding.
        SelectApiLibrary();
        if (CardStatus().apiLibraryStatus != PROBE_USABLE) {
            state.SkipWithError("the library is not found usable");
            return;
        }
        ok_ = true;
    }
    ~Session() {
        ApiDisconnectAll();
        UnloadApiLibrary();
        CardStatus() = CardStatusRecord{};
        if (plugged_)
            rig_.Unplug();
    }
    bool Ok() const { return ok_; }

private:
    Rig& rig_;
    bool plugged_ = false, ok_ = false;
};

uint32_t MessagesToCard() {
    const qxdemo::EmulatedParts parts = qxdemo::LastEmulatedAdapter();
    return parts.controller ? parts.controller->Stats().received : 0;
}

void BM_StatusRefresh(benchmark::State& state) {
    Session session(state);
    if (!session.Ok())
        return;
    uint64_t virtualNs = 0;
    uint64_t messages = 0;
    for (auto _ : state) {
        const uint32_t before = MessagesToCard();
        const uint64_t t0 = qxsched::NowNs();
        const RefreshResult r = RunStatusRefresh();
        const uint64_t took = qxsched::NowNs() - t0;
        if (r.quality != QX_SUCCESS || r.disconnect != QX_SUCCESS) {
            state.SkipWithError("the refresh did not read the quality");
            return;
        }
        messages += MessagesToCard() - before;
        virtualNs += took;
        state.SetIterationTime(static_cast<double>(took) / 1e9);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["virtual_ms"] = static_cast<double>(virtualNs) / 1e6 / n;
    state.counters["card_messages"] = static_cast<double>(messages) / n;
    // Six round trips over the channel; what share of the tick's 1000 ms the refresh takes.
    state.counters["virtual_ms_per_round_trip"] = static_cast<double>(virtualNs) / 1e6 / n / 6;
    state.counters["tick_share"] = static_cast<double>(virtualNs) / n / (1000.0 * MS_NS);
}
BENCHMARK(BM_StatusRefresh)->UseManualTime()->Iterations(20);

void BM_PlugToAssociated(benchmark::State& state) {
    Rig& rig = Rig::Get();
    if (!rig.Ready()) {
        state.SkipWithError(("no machine: " + rig.Error()).c_str());
        return;
    }
    uint64_t startedNs = 0, associatedNs = 0;
    for (auto _ : state) {
        const uint64_t t0 = qxsched::NowNs();
        if (!rig.Plug()) {
            state.SkipWithError(("plug: " + rig.Error()).c_str());
            return;
        }
        const uint64_t started = qxsched::NowNs() - t0;
        qxsim::RadioCard* card = qxdemo::LastEmulatedAdapter().card;
        while (rig.Air().PortStatus(*card) != qxsim::PORT_CONNECTED &&
               qxsched::NowNs() - t0 < 5000 * MS_NS)
            Sleep(1);
        const uint64_t associated = qxsched::NowNs() - t0;
        rig.Unplug();
        if (rig.Air().LinkedStation(*card) < 0 && associated >= 5000 * MS_NS) {
            state.SkipWithError("the card did not associate");
            return;
        }
        startedNs += started;
        associatedNs += associated;
        state.SetIterationTime(static_cast<double>(associated) / 1e9);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["card_started_ms"] = static_cast<double>(startedNs) / 1e6 / n;
    state.counters["associated_ms"] = static_cast<double>(associatedNs) / 1e6 / n;
}
BENCHMARK(BM_PlugToAssociated)->UseManualTime()->Iterations(3);

// Quality reads on one connection; the argument is the number of reads.
void BM_QualityGet(benchmark::State& state) {
    Session session(state);
    if (!session.Ok() || ApiConnect(-1) != QX_SUCCESS) {
        if (session.Ok())
            state.SkipWithError("no connection");
        return;
    }
    uint64_t virtualNs = 0;
    for (auto _ : state) {
        const uint64_t t0 = qxsched::NowNs();
        for (int64_t i = 0; i < state.range(0); ++i) {
            CommunicationsQualityBuffer q{};
            q.TS = TypedHeader<CommunicationsQualityBuffer>();
            if (CM_CALL(QXCommunicationsQualityGet, &q) != QX_SUCCESS) {
                state.SkipWithError("a quality read failed");
                break;
            }
        }
        virtualNs += qxsched::NowNs() - t0;
    }
    ApiDisconnect();
    state.counters["virtual_ms_per_get"] =
        static_cast<double>(virtualNs) / 1e6 /
        static_cast<double>(state.iterations() * static_cast<uint64_t>(state.range(0)));
}
BENCHMARK(BM_QualityGet)->Arg(500)->Arg(1500)->Iterations(1)->Unit(benchmark::kMillisecond);

// The link test opened in infrastructure mode, as the sheet opens it.
bool StartLinkTestAtBssid() {
    if (ApiConnect(-1) != QX_SUCCESS)
        return false;
    UpdateCardStatus();
    ReadLinkTestBssid();
    ApiDisconnect();
    ResetPartnerTable();
    DiagState() = DiagEngineState{};
    DiagState().partnerIndex = 0;
    std::memcpy(GetPartnerTable()[0].address, CardStatus().currentBssid, 6);
    SetTestState(TEST_LINK);
    return CardStatus().connectionState == CONN_ASSOCIATED;
}

void BM_EchoRoundTrip(benchmark::State& state) {
    Session session(state);
    if (!session.Ok() || !StartLinkTestAtBssid()) {
        if (session.Ok())
            state.SkipWithError("not associated");
        return;
    }
    uint64_t virtualNs = 0;
    for (auto _ : state) {
        if (ApiConnect(-1) != QX_SUCCESS) {
            state.SkipWithError("no connection");
            return;
        }
        const uint32_t before = GetPartnerCounters().received;
        const uint64_t t0 = qxsched::NowNs();
        if (SendPartnerEcho() != QX_SUCCESS) {
            state.SkipWithError("the echo request was not sent");
            return;
        }
        while (GetPartnerCounters().received == before && qxsched::NowNs() - t0 < 250 * MS_NS) {
            Sleep(1);
            PollDiagFrames();
        }
        const uint64_t took = qxsched::NowNs() - t0;
        ApiDisconnect();
        if (GetPartnerCounters().received == before) {
            state.SkipWithError("no reply within a tick");
            return;
        }
        virtualNs += took;
        state.SetIterationTime(static_cast<double>(took) / 1e9);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["virtual_ms"] = static_cast<double>(virtualNs) / 1e6 / n;
    state.counters["tick_share"] = static_cast<double>(virtualNs) / n / (250.0 * MS_NS);
}
BENCHMARK(BM_EchoRoundTrip)->UseManualTime()->Iterations(20);

void BM_LinkTestTick(benchmark::State& state) {
    Session session(state);
    if (!session.Ok() || !StartLinkTestAtBssid()) {
        if (session.Ok())
            state.SkipWithError("not associated");
        return;
    }
    LinkLog log;
    InitLinkLogSettings(log.settings, 25);
    LinkTickState tick;
    uint64_t virtualNs = 0;
    for (auto _ : state) {
        const uint64_t t0 = qxsched::NowNs();
        for (int64_t i = 0; i < state.range(0); ++i) {
            RunLinkTestTick(log, tick);
            Sleep(250);
        }
        virtualNs += qxsched::NowNs() - t0;
    }
    const double ticks = static_cast<double>(state.iterations() * state.range(0));
    state.counters["virtual_ms_per_tick"] = static_cast<double>(virtualNs) / 1e6 / ticks;
    state.counters["replies_per_tick"] = GetPartnerCounters().received / ticks;
}
BENCHMARK(BM_LinkTestTick)->Arg(100)->Arg(400)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MonitorTick(benchmark::State& state) {
    Session session(state);
    if (!session.Ok())
        return;
    // 38 more base stations beside the demo's two, spread over the channels; they stay for the
    // process (this benchmark runs last).
    static bool once = false;
    qxsim::Air& air = Rig::Get().Air();
    for (int i = 0; i < 38 && !once; ++i) {
        const qxsim::MacAddress mac = {0x02, 0x7A, 0x77, 0x00, 0x00, static_cast<uint8_t>(i)};
        air.AddBaseStation("Vecino-" + std::to_string(i % 5), mac,
                           static_cast<uint16_t>(1 + i % 11), static_cast<uint8_t>(0x50 + i), 0x1C);
    }
    once = true;
    uint64_t virtualNs = 0, firstFullNs = 0;
    int64_t opens = 0;
    for (auto _ : state) {
        Monitor() = MonitorState{};
        const uint64_t t0 = qxsched::NowNs();
        bool full = false;
        for (int64_t i = 0; i < state.range(0); ++i) {
            RunMonitorTick();
            Sleep(250);
            if (!full) {
                int used = 0;
                for (const MonitorBssEntry& e : Monitor().live.entries)
                    used += MonitorEntryUsed(e) && e.bssid[2] == 0x77;
                if (used >= 38) { // the demo's own two fade in and out over time
                    full = true;
                    firstFullNs += qxsched::NowNs() - t0;
                    ++opens;
                }
            }
        }
        virtualNs += qxsched::NowNs() - t0;
    }
    const double ticks = static_cast<double>(state.iterations() * state.range(0));
    state.counters["virtual_ms_per_tick"] = static_cast<double>(virtualNs) / 1e6 / ticks;
    state.counters["first_full_list_ms"] =
        opens > 0 ? static_cast<double>(firstFullNs) / 1e6 / static_cast<double>(opens) : -1;
}
BENCHMARK(BM_MonitorTick)->Arg(40)->Arg(160)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    return qxbench::RunBenchmarks(argc, argv, qxbench::ProcessRig<Rig>::End);
}
