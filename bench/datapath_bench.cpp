// Data-path goodput on the virtual clock: 1514-byte Ethernet frames (1500 bytes of IP payload)
// through the NDIS host, the real driver, the USB transport and the emulated controller and
// radio card to a wired host behind a base station on the emulated air, and back. Reported as
// a ratio to the air's 802.11b MAC ceiling for back-to-back directed frames at 11 Mbit/s (about
// 6-7 Mbit/s): at 1.0 the air is the limit, so the driver and the transport are not.
//
//   BM_SendGoodput      a protocol that keeps the driver's send queue fed; goodput = payload
//                       bytes the host received over the time they took
//   BM_ReceiveGoodput   the host sends back to back; goodput = payload bytes indicated up
//   BM_SendFrames/N     N sends, for instruction counts:
//                         valgrind --tool=callgrind bench/datapath_bench
//                             --benchmark_filter=BM_SendFrames/500  (and /1500)
//                       instructions per frame = (Ir of 1500 - Ir of 500) / 1000.
//   BM_ReceiveFrames/N  the same for N frames indicated up.
// Counters also give the transport's extra descriptor allocations: 0 means no allocation per
// frame.
#include <benchmark/benchmark.h>

#include "adapter.h"
#include "air.h"
#include "controller.h"
#include "radio_card.h"
#include "usb_transport.h"

#include "machine/machine.h"
#include <kernel/kernel.h>
#include <ndis/ndis_host.h>
#include <sched/sched.h>
#include <usb/bus.h>

#include "qx_settings.h"

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

namespace {

constexpr uint64_t MS_NS = 1'000'000;
constexpr size_t IP_BYTES = 1500;
const qxsim::MacAddress BSSID = {0x00, 0x60, 0x1D, 0x0A, 0x0B, 0x0C};
const qxsim::MacAddress HOST = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50};
constexpr char ADAPTER_KEY[] =
    "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0007";

struct Sink : qxndis::ProtocolSink {
    uint64_t received = 0;
    uint64_t lastReceiveNs = 0;
    uint64_t completed = 0;
    void Receive(NDIS_HANDLE, const void*, UINT, const void*, UINT, UINT size) override {
        if (size == IP_BYTES) {
            received++;
            lastReceiveNs = qxsched::NowNs();
        }
    }
    void SendComplete(PNDIS_PACKET, NDIS_STATUS) override { completed++; }
};

// One machine, adapter and air for the process.
class Rig {
public:
    static Rig& Get() {
        static Rig* rig = new Rig; // the bus and the timers refer to it to the end
        return *rig;
    }
    bool Ready() const { return ready_; }
    qxsim::Air& Air() { return air_; }
    qxsim::RadioCard& Card() { return *card_; }
    NDIS_HANDLE Adapter() const { return adapter_; }
    Sink& Protocol() { return *sink_; }
    size_t Host() const { return host_; }
    qxsim::MacAddress Own() const {
        qxsim::MacAddress a{};
        memcpy(a.data(), g_Driver.CurrentAdapter->CurrentAddress, 6);
        return a;
    }
    ULONG ExtraAllocations() {
        UsbTransportState s{};
        UsbQueryTransportState(g_Driver.CurrentAdapter->Usb, &s);
        return s.Counters.ExtraAllocations;
    }
    // Frames from `from` to `to` with an IP payload.
    static std::vector<uint8_t> Frame(const qxsim::MacAddress& to, const qxsim::MacAddress& from) {
        std::vector<uint8_t> f(to.begin(), to.end());
        f.insert(f.end(), from.begin(), from.end());
        f.push_back(0x08);
        f.push_back(0x00);
        f.resize(14 + IP_BYTES, 0x45);
        return f;
    }

private:
    Rig() {
        std::string error;
        dir_ = (std::filesystem::temp_directory_path() /
                ("datapath-bench-" + std::to_string(getpid())))
                   .string();
        bool created = false;
        if (!qxhost::MachineCreate(dir_, &created, &error) || !qxhost::MachineOpen(dir_, &error))
            return;
        HKEY key = nullptr;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, ADAPTER_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr);
        const char name[] = "{5A1D4C2E-0B7F-4E11-9C3A-6F2D8E9B1A08}";
        RegSetValueExA(key, "NetCfgInstanceId", 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                       sizeof(name));
        RegCloseKey(key);

        card_ = std::make_unique<qxsim::RadioCard>();
        qxsim::ControllerSettings s;
        s.vendorId = QX_USB_VENDOR_ID;
        s.productId = QX_USB_PRODUCT_ID;
        controller_ = std::make_unique<qxsim::UsbController>(s, *card_);
        air_.AddBaseStation("bench", BSSID, 6, 0x60, 0x1B);
        qxsim::Station host;
        host.kind = qxsim::StationKind::Wired;
        host.mac = HOST;
        host.name = "host";
        host_ = air_.Add(host);
        air_.Attach(*card_);
        const int port = qxusb::Plug(controller_.get());
        PDRIVER_OBJECT driver = qxndis::CreateDriverObject(QX_DRIVER_NAME);
        if (qxndis::CallDriverEntry(driver, DriverEntry) != STATUS_SUCCESS)
            return;
        qxndis::AdapterConfig config;
        config.name = name;
        config.driverKey = ADAPTER_KEY;
        config.physicalDevice = qxusb::PortDeviceObject(port);
        if (qxndis::AddAdapter(driver, config, &adapter_) != NDIS_STATUS_SUCCESS)
            return;
        sink_ = std::make_shared<Sink>();
        qxndis::SetProtocolSink(adapter_, sink_);
        for (int i = 0; i < 200 && g_Driver.CurrentAdapter->MediaState !=
                                       static_cast<ULONG>(NDIS_STATUS_MEDIA_CONNECT);
             ++i)
            qxsched::SleepNs(10 * MS_NS);
        ULONG filter = NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_BROADCAST;
        ready_ =
            qxndis::Set(adapter_, OID_GEN_CURRENT_PACKET_FILTER, &filter, 4).status ==
                NDIS_STATUS_SUCCESS &&
            g_Driver.CurrentAdapter->MediaState == static_cast<ULONG>(NDIS_STATUS_MEDIA_CONNECT);
    }

    std::string dir_;
    qxsim::Air air_;
    std::unique_ptr<qxsim::RadioCard> card_;
    std::unique_ptr<qxsim::UsbController> controller_;
    NDIS_HANDLE adapter_ = nullptr;
    std::shared_ptr<Sink> sink_;
    size_t host_ = 0;
    bool ready_ = false;
};

double Ceiling() {
    return qxsim::MacCeilingMbps(IP_BYTES, 110);
}

// Delivered frames from the card to the host in the air's log since it was cleared, and the
// time from the first frame's start to the last one's end.
uint64_t DeliveredToHost(const qxsim::Air& air, uint64_t* firstNs, uint64_t* lastNs) {
    uint64_t n = 0;
    for (const qxsim::AirFrame& f : air.Log()) {
        if (!f.fromCard || f.fate != qxsim::Fate::Delivered || f.ethernet.size() != 14 + IP_BYTES)
            continue;
        if (n == 0)
            *firstNs = f.startNs;
        *lastNs = f.endNs;
        n++;
    }
    return n;
}

// Sends `count` frames, keeping a few queued in the driver so that it is never idle for want
// of a packet. The packets are allocated up front: the protocol's costs stay out of the figure.
void SendBatch(Rig& rig, std::vector<PNDIS_PACKET>& packets, size_t count) {
    Sink& sink = rig.Protocol();
    const uint64_t done = sink.completed;
    size_t sent = 0;
    while (sent < count) {
        while (sent < count && sent - (sink.completed - done) < 4) {
            qxndis::Send(rig.Adapter(), packets[sent % packets.size()]);
            sent++;
        }
        qxsched::SleepNs(MS_NS / 10);
    }
    while (sink.completed - done < count)
        qxsched::SleepNs(MS_NS / 10);
}

std::vector<PNDIS_PACKET> MakePackets(Rig& rig, size_t n) {
    std::vector<PNDIS_PACKET> packets;
    for (size_t i = 0; i < n; ++i)
        packets.push_back(qxndis::AllocatePacket({Rig::Frame(HOST, rig.Own())}));
    return packets;
}

void BM_SendGoodput(benchmark::State& state) {
    Rig& rig = Rig::Get();
    if (!rig.Ready()) {
        state.SkipWithError("the adapter did not associate");
        return;
    }
    constexpr size_t BATCH = 200;
    std::vector<PNDIS_PACKET> packets = MakePackets(rig, 8);
    double bits = 0, ns = 0;
    uint64_t delivered = 0, sent = 0;
    const ULONG extraBefore = rig.ExtraAllocations();
    for (auto _ : state) {
        rig.Air().ClearLog();
        SendBatch(rig, packets, BATCH);
        qxsched::SleepNs(100 * MS_NS); // the last frames leave the card
        uint64_t first = 0, last = 0;
        const uint64_t n = DeliveredToHost(rig.Air(), &first, &last);
        const double took = static_cast<double>(last - first);
        state.SetIterationTime(took / 1e9);
        bits += 8.0 * IP_BYTES * static_cast<double>(n);
        ns += took;
        delivered += n;
        sent += BATCH;
    }
    for (PNDIS_PACKET p : packets)
        qxndis::FreePacket(p);
    const double mbps = ns > 0 ? bits * 1e3 / ns : 0;
    state.counters["goodput_mbps"] = mbps;
    state.counters["ceiling_mbps"] = Ceiling();
    state.counters["of_ceiling"] = mbps / Ceiling();
    state.counters["delivered_of_sent"] =
        sent > 0 ? static_cast<double>(delivered) / static_cast<double>(sent) : 0;
    state.counters["extra_allocations"] = rig.ExtraAllocations() - extraBefore;
}
BENCHMARK(BM_SendGoodput)->UseManualTime()->Iterations(5);

void BM_ReceiveGoodput(benchmark::State& state) {
    Rig& rig = Rig::Get();
    if (!rig.Ready()) {
        state.SkipWithError("the adapter did not associate");
        return;
    }
    constexpr size_t BATCH = 200;
    Sink& sink = rig.Protocol();
    const std::vector<uint8_t> frame = Rig::Frame(rig.Own(), HOST);
    double bits = 0, ns = 0;
    uint64_t indicated = 0, offered = 0;
    for (auto _ : state) {
        const uint64_t before = sink.received;
        const uint64_t start = qxsched::NowNs();
        // Back to back: the air queues them behind each other on the medium.
        for (size_t i = 0; i < BATCH; ++i)
            rig.Air().SendToCard(rig.Card(), rig.Host(), frame);
        for (int i = 0; i < 2000 && sink.received - before < BATCH; ++i)
            qxsched::SleepNs(MS_NS);
        const uint64_t n = sink.received - before;
        const double took = static_cast<double>(sink.lastReceiveNs - start);
        state.SetIterationTime(took / 1e9);
        bits += 8.0 * IP_BYTES * static_cast<double>(n);
        ns += took;
        indicated += n;
        offered += BATCH;
        qxsched::SleepNs(100 * MS_NS);
    }
    const double mbps = ns > 0 ? bits * 1e3 / ns : 0;
    state.counters["goodput_mbps"] = mbps;
    state.counters["ceiling_mbps"] = Ceiling();
    state.counters["of_ceiling"] = mbps / Ceiling();
    state.counters["indicated_of_sent"] =
        offered > 0 ? static_cast<double>(indicated) / static_cast<double>(offered) : 0;
}
BENCHMARK(BM_ReceiveGoodput)->UseManualTime()->Iterations(5);

// N sends through the whole path, for instruction counts under callgrind.
void BM_SendFrames(benchmark::State& state) {
    Rig& rig = Rig::Get();
    if (!rig.Ready()) {
        state.SkipWithError("the adapter did not associate");
        return;
    }
    std::vector<PNDIS_PACKET> packets = MakePackets(rig, 8);
    for (auto _ : state)
        SendBatch(rig, packets, static_cast<size_t>(state.range(0)));
    for (PNDIS_PACKET p : packets)
        qxndis::FreePacket(p);
}
BENCHMARK(BM_SendFrames)->Arg(500)->Arg(1500)->Iterations(1);

// N frames from the host indicated up, for instruction counts under callgrind (as above).
void BM_ReceiveFrames(benchmark::State& state) {
    Rig& rig = Rig::Get();
    if (!rig.Ready()) {
        state.SkipWithError("the adapter did not associate");
        return;
    }
    const std::vector<uint8_t> frame = Rig::Frame(rig.Own(), HOST);
    const uint64_t n = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        const uint64_t before = rig.Protocol().received;
        for (uint64_t sent = 0; sent < n; sent += 50) {
            for (int i = 0; i < 50; ++i)
                rig.Air().SendToCard(rig.Card(), rig.Host(), frame);
            while (rig.Protocol().received - before < sent + 50)
                qxsched::SleepNs(MS_NS);
        }
    }
}
BENCHMARK(BM_ReceiveFrames)->Arg(500)->Arg(1500)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
