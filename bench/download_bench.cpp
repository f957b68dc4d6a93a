// Radio card firmware download in virtual time, end to end against the emulated controller and
// card, as a ratio to its floor at the full-speed bus limit (19 packets of 64 bytes a 1 ms
// frame: 1.216 MB/s; the full station image's 64512 bytes take 53 ms there). Times are
// machine (virtual) time: the figures are the protocol's and the bus model's.
#include <benchmark/benchmark.h>

#include "card_fixture.h"
#include "qx_radiofw_images.h"

namespace {

constexpr double BUS_LIMIT = 19.0 * 64 * 1000; // bytes a second

// One full station image per iteration; the argument is the card's download block size.
void BM_StationDownload(benchmark::State& state) {
    uint64_t virtualNs = 0;
    uint64_t bytes = 0;
    uint64_t records = 0;
    for (auto _ : state) {
        fwtest::CardRig rig;
        qxsim::CardSettings settings;
        settings.blockSize = static_cast<uint16_t>(state.range(0));
        if (!rig.Start(settings) || KtlConnect(&rig.Ktl(), KTL_IO_BASE_USB) != KTL_SUCCESS) {
            state.SkipWithError("the adapter did not start");
            return;
        }
        LtvBuffer<63> range;
        rig.ReadDriverRange(&range);
        FirmwareImage image;
        FirmwareOpenImage(QX_RADIOFW_STATION, QX_RADIOFW_STATION_LENGTH, &image);
        uint64_t t0 = qxsched::NowNs();
        int r = DownloadFirmware(&rig.Ktl(), &range.Record, &image.Descriptor);
        uint64_t t = qxsched::NowNs() - t0;
        FirmwareCloseImage(&image);
        if (r != 0) {
            state.SkipWithError("download failed");
            return;
        }
        FirmwareDownloadReport report;
        FirmwareLastDownload(&report);
        state.SetIterationTime(static_cast<double>(t) / 1e9);
        virtualNs += t;
        bytes += report.BytesSent;
        records += report.DataRecords + report.SegmentRecords + 2;
    }
    const double n = static_cast<double>(state.iterations());
    const double seconds = static_cast<double>(virtualNs) / 1e9 / n;
    const double floor = static_cast<double>(bytes) / n / BUS_LIMIT;
    state.counters["virtual_ms"] = seconds * 1e3;
    state.counters["floor_ms"] = floor * 1e3;
    state.counters["ratio_to_floor"] = seconds / floor;
    state.counters["ms_per_record"] = seconds * 1e3 / (static_cast<double>(records) / n);
}
BENCHMARK(BM_StationDownload)->Arg(1024)->Arg(2048)->UseManualTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
