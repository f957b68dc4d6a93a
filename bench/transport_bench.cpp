// Transport goodput on the virtual clock against the emulated controller, as a ratio to the
// full-speed bus limit (19 packets of 64 bytes a 1 ms frame: 1.216 MB/s). Times are machine
// (virtual) time, so the figures are the protocol's and the bus model's, not this computer's.
//   - record puts of various sizes (one request outstanding at a time, each answered);
//   - full-size data messages to the adapter (one write in flight at a time);
//   - full-size received data messages (one read posted at a time).
// Run under callgrind with --benchmark_filter to count instructions per message.
#include <benchmark/benchmark.h>

#include "controller.h"
#include "stored_card.h"
#include "usb_transport.h"
#include "../qx_ndis/usb/tests/link_tick.h"

#include <kernel/kernel.h>
#include <sched/sched.h>
#include <usb/bus.h>

#include "qx_settings.h"
#include "qx_status.h"

#include <vector>

namespace {

constexpr double BUS_LIMIT = 19.0 * 64 * 1000; // bytes a second
constexpr uint64_t MS = 1000000;
constexpr ULONG FRAME_WORDS = 770; // a 1514-byte frame in the card's transmit format

struct Rig {
    qxsim::StoredRecordCard card;
    std::unique_ptr<qxsim::UsbController> controller;
    UsbDeviceContext* usb = nullptr;
    UsbAdapterSeam seam{};
    LinkTick tick;
    uint64_t framesReceived = 0;

    bool Start() {
        qxsim::ControllerSettings settings;
        settings.vendorId = QX_USB_VENDOR_ID;
        settings.productId = QX_USB_PRODUCT_ID;
        controller = std::make_unique<qxsim::UsbController>(settings, card);
        int port = qxusb::Plug(controller.get());
        PDEVICE_OBJECT pdo = qxusb::PortDeviceObject(port);
        if (StartUsbDevice(this, pdo, pdo, &usb) != STATUS_SUCCESS)
            return false;
        seam.Adapter = this;
        seam.AcceptReceivedFrame = [](void* a, UsbMessageDescriptor*, const Ltv*) -> BOOLEAN {
            static_cast<Rig*>(a)->framesReceived++;
            return FALSE;
        };
        UsbAttachAdapter(usb, &seam);
        tick.Start(&usb);
        qxsched::SleepNs(300 * MS);
        return true;
    }
    UsbTransportState State() {
        UsbTransportState s;
        UsbQueryTransportState(usb, &s);
        return s;
    }
};

Rig* TheRig() {
    static Rig* rig = [] {
        auto* r = new Rig; // lives for the process: the bus and the timers refer to it
        return r->Start() ? r : nullptr;
    }();
    return rig;
}

void Report(benchmark::State& state, double bytes, uint64_t ns) {
    double rate = ns > 0 ? bytes * 1e9 / (double)ns : 0;
    state.counters["bytes_per_s"] = rate;
    state.counters["of_bus_limit"] = rate / BUS_LIMIT;
}

void BM_RecordPut(benchmark::State& state) {
    Rig* rig = TheRig();
    if (rig == nullptr) {
        state.SkipWithError("no device");
        return;
    }
    std::vector<USHORT> value((size_t)state.range(0), 0x5A5A);
    double bytes = 0;
    uint64_t total = 0;
    for (auto _ : state) {
        uint64_t start = qxsched::NowNs();
        int r = UsbRecordRequest(rig->usb, 0xFC80, value.data(), (ULONG)value.size(), nullptr);
        uint64_t took = qxsched::NowNs() - start;
        if (r != KTL_SUCCESS) {
            state.SkipWithError("put failed");
            return;
        }
        state.SetIterationTime((double)took / 1e9);
        total += took;
        bytes += 2.0 * (double)value.size() + 4;
        rig->card.ClearHistory();
    }
    Report(state, bytes, total);
}
BENCHMARK(BM_RecordPut)->Arg(1)->Arg(64)->Arg(500)->Arg(1017)->UseManualTime()->Iterations(200);

// A batch of full-size transmit data messages, queued as fast as descriptors allow.
void BM_DataSend(benchmark::State& state) {
    Rig* rig = TheRig();
    if (rig == nullptr) {
        state.SkipWithError("no device");
        return;
    }
    constexpr int BATCH = 64;
    double bytes = 0;
    uint64_t total = 0;
    for (auto _ : state) {
        rig->card.ClearHistory();
        uint64_t start = qxsched::NowNs();
        int queued = 0;
        while (queued < BATCH) {
            UsbMessageDescriptor* d = UsbTakeDescriptor(rig->usb, 2 * FRAME_WORDS + 2, FALSE);
            if (d == nullptr) {
                qxsched::SleepNs(MS / 4);
                continue;
            }
            UsbWrite16(d->Payload, (USHORT)FRAME_WORDS);
            UsbWrite16(d->Payload + 2, 0x0700);
            memset(d->Payload + 4, 0x33, 2 * FRAME_WORDS - 2);
            if (UsbQueueMessage(d, 1) != STATUS_PENDING) {
                state.SkipWithError("queue failed");
                return;
            }
            queued++;
            bytes += 2.0 * FRAME_WORDS + 2;
        }
        while (rig->card.Frames().size() < (size_t)BATCH)
            qxsched::SleepNs(MS / 4);
        uint64_t took = qxsched::NowNs() - start;
        state.SetIterationTime((double)took / 1e9);
        total += took;
    }
    Report(state, bytes, total);
}
BENCHMARK(BM_DataSend)->UseManualTime()->Iterations(20);

// A batch of full-size received data frames the card indicates at once.
void BM_DataReceive(benchmark::State& state) {
    Rig* rig = TheRig();
    if (rig == nullptr) {
        state.SkipWithError("no device");
        return;
    }
    constexpr int BATCH = 60; // below the controller's queue for a host that lags
    double bytes = 0;
    uint64_t total = 0;
    std::vector<USHORT> frame(FRAME_WORDS - 1, 0x4444);
    frame[0] = 0; // receive status: a good data frame
    for (auto _ : state) {
        uint64_t before = rig->framesReceived;
        uint64_t start = qxsched::NowNs();
        for (int i = 0; i < BATCH; i++)
            rig->card.Indicate({0x0701, frame});
        while (rig->framesReceived - before < (uint64_t)BATCH)
            qxsched::SleepNs(MS / 4);
        uint64_t took = qxsched::NowNs() - start;
        state.SetIterationTime((double)took / 1e9);
        total += took;
        bytes += BATCH * (2.0 * FRAME_WORDS + 2);
    }
    Report(state, bytes, total);
}
BENCHMARK(BM_DataReceive)->UseManualTime()->Iterations(20);

} // namespace

BENCHMARK_MAIN();
