// Faults in every state of the driver, end to end on the machine clock: NDIS, the driver, its
// USB transport, the emulated controller, the radio card and the air. Each cell of the table
// puts the adapter in one state, makes one thing go wrong on the wire there (or pulls the
// adapter out), and says how it must end: recovered, or failed cleanly with the status and the
// error-log entry that say so. Whatever the cell, nothing may hang, no kernel assertion may
// fire (either aborts the test), every NDIS request and send ends exactly once, no request of
// the tools holds its caller longer than the transport's time-outs allow, and nothing is left
// in pool once the adapter is halted and the driver unloaded.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "air.h"
#include "core/api_binding.h"
#include "library_fixture.h"
#include "qx_typed.h"
#include "core/status_refresh.h"
#include "wlan.h"

namespace {

using namespace minitest;
using qxsim::Direction;
using qxsim::FaultAction;
using qxsim::MessageClass;

constexpr uint64_t MS = 1000000ULL;
constexpr uint64_t SEC = 1000 * MS;
// A record request gives up after six ticks of 250 ms and is sent at most six times; a request
// block through the channel carries one record request, so no caller waits longer than this.
constexpr uint64_t REQUEST_BOUND_NS = 6 * 1500 * MS + 500 * MS;

const qxsim::MacAddress BSSID = {0x02, 0x7A, 0x67, 0x0A, 0x00, 0x01};
const qxsim::MacAddress HOST = {0x02, 0x7A, 0x68, 0x00, 0x00, 0x09};

// Where the adapter is when the fault comes.
enum class State {
    ControllerLoad,  // Initialize: the controller's firmware over vendor requests
    DownloadPda,     // Initialize: the card's production data read before the download
    DownloadBlocks,  // Initialize: the image's blocks
    DownloadEnd,     // Initialize: the end record, and the card's restart on its new image
    Configure,       // Initialize: the registry's configuration written to the card
    Steady,          // running, frames flowing both ways
    RequestPending,  // a request block of the tools waiting in the driver for the card
    DeferredSet,     // an 802.11 set waiting for the one in progress
    ResetPending,    // a reset waiting for the link (or its 21 ticks)
    Halt,            // the halt itself
    PowerDown,       // the set to D3
    PowerUp,         // the set back to D0
    RestartDownload, // the tools' reset action, downloading again in the worker
};

enum class Ends { Recovered, Failed };

// What goes wrong: a fault switch of the controller, armed as the state begins (for an
// Initialize state, before it), or the adapter pulled out of its port at that moment.
struct Cell {
    const char* name;
    State state;
    std::optional<qxsim::Fault> fault;
    Ends ends;
    // Failed: what tells the driver's user. Initialize's status, the tools' result word or the
    // NDIS status of the request the state is about; an error-log entry that must be written.
    std::optional<NDIS_STATUS> status;
    std::optional<int> result;
    const char* logLine = nullptr;
    // The card answers nothing for this long from the state's start (0: not at all).
    uint64_t silentNs = 0;
    bool unplugNow = false; // pulled out of its port as the state begins
    bool resetNow = false;  // RestartDownload: a reset from NDIS while it runs
};

void PrintTo(const Cell& c, std::ostream* os) {
    *os << c.name;
}

qxsim::Fault F(FaultAction action, Direction direction, MessageClass messages,
               std::optional<uint16_t> type = std::nullopt, uint32_t skip = 0, uint32_t times = 1) {
    qxsim::Fault f;
    f.action = action;
    f.direction = direction;
    f.messages = messages;
    f.type = type;
    f.skip = skip;
    f.times = times;
    f.delayNs = 400 * MS;
    return f;
}

// The card's answers lost until cleared: it has fallen silent, the bridge still acknowledges.
qxsim::Fault CardSilent() {
    return F(FaultAction::Drop, Direction::ToHost, MessageClass::Data, std::nullopt, 0, 0);
}

// What the protocols saw: statuses, send completions and received frames.
struct Sink : Protocol {
    int received = 0;
    void Receive(NDIS_HANDLE, const void*, UINT, const void*, UINT, UINT) override { ++received; }
};

class FaultMatrix : public MiniportTest, public ::testing::WithParamInterface<Cell> {
protected:
    void SetUp() override {
        MiniportTest::SetUp();
        poolBefore_ = qxkernel::CurrentPoolUsage().blocks;
    }
    void TearDown() override {
        Stop();
        air_.reset();
        // Every request and send ended exactly once, halted ones included.
        for (size_t i = 0; i < done_.size(); ++i)
            EXPECT_EQ(done_[i], 1) << "request " << i << " ended " << done_[i] << " times";
        for (const auto& [packet, ends] : sendEnds_)
            EXPECT_EQ(ends, 1) << "a send ended " << ends << " times";
        EXPECT_EQ(qxkernel::CurrentPoolUsage().blocks, poolBefore_) << qxkernel::PoolReport();
        MiniportTest::TearDown();
    }

    // The adapter in an air with one base station and a wired host behind it that sends every
    // frame back to its sender.
    void PlugInAir() {
        air_ = std::make_unique<qxsim::Air>();
        air_->AddBaseStation("matrix", BSSID, 6, 0x70, 0x1B);
        qxsim::Station host;
        host.kind = qxsim::StationKind::Wired;
        host.mac = HOST;
        host.name = "host";
        host.onFrame = [](const std::vector<uint8_t>& f) {
            std::vector<uint8_t> back = f;
            std::copy(f.begin() + 6, f.begin() + 12, back.begin());
            std::copy(f.begin(), f.begin() + 6, back.begin() + 6);
            return std::vector<std::vector<uint8_t>>{back};
        };
        air_->Add(host);
        Plug();
        air_->Attach(*card_);
    }
    // Initialize, timed; with the card silent for a while when the cell asks, from another
    // thread since Initialize holds this one.
    NDIS_STATUS Initialize(const Cell& c) {
        const uint64_t start = qxsched::NowNs();
        NDIS_STATUS status = NDIS_STATUS_FAILURE;
        qxsched::ThreadHandle t = qxsched::StartThread([&] { status = Add(); }, "initialize");
        t->Join();
        took_ = qxsched::NowNs() - start;
        if (status == NDIS_STATUS_SUCCESS) {
            sink_ = std::make_shared<Sink>();
            protocol_ = sink_;
            qxndis::SetProtocolSink(adapter_, sink_);
        }
        return status;
    }
    // The cell's fault from now on; a silence of the card ends by itself, whatever the test's
    // own thread is waiting for meanwhile.
    void Arm(const Cell& c) {
        if (c.fault)
            controller_->AddFault(*c.fault);
        if (c.silentNs != 0) {
            controller_->AddFault(CardSilent());
            silence_ = qxsched::StartThread(
                [this, ns = c.silentNs] {
                    qxsched::SleepNs(ns);
                    controller_->ClearFaults();
                },
                "silence");
        }
        if (c.unplugNow)
            controller_->Unplug();
    }
    void EndSilence() {
        if (silence_)
            silence_->Join();
        silence_.reset();
    }
    // Started without a fault: linked, receiving, the card ready.
    void StartLinked() {
        PlugInAir();
        ASSERT_EQ(Initialize(Cell{}), NDIS_STATUS_SUCCESS);
        ASSERT_TRUE(Link());
    }
    // Waits for the link and lets directed and broadcast frames up.
    bool Link() {
        WaitFor([&] { return Connected(); }, 5 * SEC);
        ULONG filter = NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_BROADCAST;
        return Connected() &&
               qxndis::Set(adapter_, OID_GEN_CURRENT_PACKET_FILTER, &filter, 4).status ==
                   NDIS_STATUS_SUCCESS;
    }
    bool Connected() const {
        return Adapter() != nullptr &&
               Adapter()->MediaState == static_cast<ULONG>(NDIS_STATUS_MEDIA_CONNECT);
    }
    bool Ready() const { return Adapter() != nullptr && Adapter()->HardwareStatus == HW_READY; }

    // A request block for the card through the channel, as the tools send it; the result word,
    // with the time it held its caller checked against the bound.
    int CardRequest(USHORT type = CFG_CNF_OWN_MAC_ADDR, USHORT l = 4) {
        ULONG h = Connect();
        EXPECT_NE(h, 0u);
        const uint64_t start = qxsched::NowNs();
        const int r = Get(h, type, l);
        EXPECT_LE(qxsched::NowNs() - start, REQUEST_BOUND_NS);
        Disconnect(h);
        return r;
    }

    // Queued requests, each counted when it ends.
    qxndis::RequestDone Track(qxndis::RequestResult* out, uint64_t* endedAt = nullptr) {
        const size_t i = done_.size();
        done_.push_back(0);
        return [this, i, out, endedAt](const qxndis::RequestResult& r) {
            ++done_[i];
            if (out)
                *out = r;
            if (endedAt)
                *endedAt = qxsched::NowNs();
        };
    }
    // Waits until `ended` (or the bound passes).
    static bool WaitFor(const std::function<bool()>& ended, uint64_t boundNs) {
        const uint64_t until = qxsched::NowNs() + boundNs;
        while (!ended() && qxsched::NowNs() < until)
            SleepMs(10);
        return ended();
    }

    // Frames to the host, each ending once; the ones NDIS passed back up.
    void SendFrames(int n) {
        for (int i = 0; i < n; ++i) {
            std::vector<uint8_t> f(HOST.begin(), HOST.end());
            const UCHAR* own = Adapter()->CurrentAddress;
            f.insert(f.end(), own, own + 6);
            f.push_back(0x08);
            f.push_back(0x00);
            f.resize(14 + 200, static_cast<uint8_t>(i));
            PNDIS_PACKET p = qxndis::AllocatePacket({f});
            packets_.push_back(p);
            sendEnds_[p] = 0;
            const NDIS_STATUS s = qxndis::Send(adapter_, p);
            if (s != NDIS_STATUS_PENDING)
                ++sendEnds_[p];
        }
    }
    void CountSendCompletions() {
        for (size_t i = counted_; i < sink_->sendsDone.size(); ++i)
            ++sendEnds_[sink_->sendsDone[i].first];
        counted_ = sink_->sendsDone.size();
    }
    bool AllSendsEnded() {
        CountSendCompletions();
        for (const auto& [p, ends] : sendEnds_)
            if (ends == 0)
                return false;
        return true;
    }
    // Frames go out and come back again.
    bool DataFlows() {
        if (!sink_)
            return false;
        const int before = sink_->received;
        SendFrames(4);
        WaitFor([&] { return sink_->received >= before + 4 && AllSendsEnded(); }, 3 * SEC);
        return sink_->received >= before + 4;
    }
    void Unload() {
        if (sink_)
            CountSendCompletions();
        Stop();
        if (sink_)
            CountSendCompletions();
        for (PNDIS_PACKET p : packets_)
            qxndis::FreePacket(p);
        packets_.clear();
    }
    std::string ErrorLog() const { return ReadFile("log.txt"); }

    void Report(const Cell& c, bool recovered) {
        std::printf("matrix | %s | %s | %.3f s\n", c.name, recovered ? "recovered" : "failed",
                    double(took_) / double(SEC));
    }

    std::unique_ptr<qxsim::Air> air_;
    std::shared_ptr<Sink> sink_;
    std::vector<int> done_;
    std::map<PNDIS_PACKET, int> sendEnds_;
    std::vector<PNDIS_PACKET> packets_;
    size_t counted_ = 0;
    uint64_t poolBefore_ = 0;
    uint64_t took_ = 0; // machine time of the state's work under the fault
    qxsched::ThreadHandle silence_;
};

TEST_P(FaultMatrix, Cell) {
    const Cell& c = GetParam();
    const bool initState = c.state <= State::Configure;
    const bool downloads = c.state >= State::DownloadPda && c.state <= State::DownloadEnd;
    SetDword("DLT", downloads || c.state == State::RestartDownload ? 2 : 0);
    bool recovered = false;

    if (initState) {
        PlugInAir();
        Arm(c);
        const NDIS_STATUS status = Initialize(c);
        EndSilence();
        if (c.status) {
            EXPECT_EQ(status, *c.status);
        }
        recovered =
            status == NDIS_STATUS_SUCCESS && Ready() && CardRequest() == UIL_SUCCESS && Link();
        if (downloads) {
            // A download the card refused leaves it on the firmware it had, and the adapter
            // working on it: that is the download failing cleanly.
            const qxsim::DownloadLog& d = card_->LastDownload();
            if (c.ends == Ends::Recovered) {
                EXPECT_TRUE(d.booted) << qxsim::DownloadRefusalName(d.refusal) << ", "
                                      << d.dataRecords << " blocks, " << d.bytes << " bytes";
            } else if (c.fault && c.fault->action != FaultAction::Unplug &&
                       c.fault->action != FaultAction::Silent) {
                EXPECT_TRUE(recovered) << "the adapter runs on the card's own firmware";
            }
            recovered = recovered && d.booted;
        }
        if (recovered) {
            EXPECT_TRUE(DataFlows());
        }
    } else {
        StartLinked();
        if (HasFatalFailure())
            return;
        took_ = 0;
        const uint64_t start = qxsched::NowNs();
        switch (c.state) {
        case State::Steady: {
            SendFrames(8);
            Arm(c);
            SendFrames(8);
            // The transport's own repair is given the 40 ticks of its sequence reset.
            WaitFor([&] { return AllSendsEnded(); }, 12 * SEC);
            EXPECT_TRUE(AllSendsEnded());
            EndSilence();
            controller_->ClearFaults();
            recovered =
                WaitFor([&] { return DataFlows() && CardRequest() == UIL_SUCCESS; }, 12 * SEC);
            took_ = qxsched::NowNs() - start; // frames out and back again included
            break;
        }
        case State::RequestPending: {
            ULONG h = Connect();
            UilRequest r = Block(UIL_FUN_GET_INFO, 4, CFG_CNF_OWN_MAC_ADDR, h);
            qxndis::RequestResult result;
            uint64_t endedAt = 0;
            // Armed first: the faults are on this record's own messages.
            Arm(c);
            qxndis::QueueQuery(adapter_, OID_UIL_REQUEST, &r, sizeof(r), Track(&result, &endedAt));
            EXPECT_TRUE(WaitFor([&] { return endedAt != 0; }, REQUEST_BOUND_NS));
            EXPECT_LE(endedAt - start, REQUEST_BOUND_NS);
            EXPECT_EQ(result.status, NDIS_STATUS_SUCCESS);
            if (c.result) {
                EXPECT_EQ(r.Result, *c.result);
            }
            took_ = endedAt - start;
            Disconnect(h);
            recovered = r.Result == UIL_SUCCESS && r.Record.Value[0] == 0x7A02;
            break;
        }
        case State::DeferredSet: {
            WlanState* wlan = Adapter()->Wlan;
            ASSERT_NE(wlan, nullptr);
            ASSERT_EQ(InterlockedExchange(&wlan->RequestInProgress, 1), 0);
            qxndis::RequestResult result;
            uint64_t endedAt = 0;
            qxndis::QueueSet(adapter_, OID_802_11_BSSID_LIST_SCAN, nullptr, 0,
                             Track(&result, &endedAt));
            SleepMs(100);
            ASSERT_EQ(endedAt, 0u) << "the set waits for the one in progress";
            Arm(c);
            InterlockedExchange(&wlan->RequestInProgress, 0);
            EXPECT_TRUE(WaitFor([&] { return endedAt != 0; }, REQUEST_BOUND_NS + 2 * SEC));
            took_ = endedAt - start;
            if (c.status) {
                EXPECT_EQ(result.status, *c.status);
            }
            EndSilence();
            controller_->ClearFaults();
            recovered = result.status == NDIS_STATUS_SUCCESS &&
                        WaitFor([&] { return CardRequest() == UIL_SUCCESS; }, 2 * SEC);
            break;
        }
        case State::ResetPending: {
            qxndis::RequestResult result;
            uint64_t endedAt = 0;
            // The faults meet the card's restart inside the reset; the unplug comes while the
            // reset waits for the link.
            Cell faults = c;
            faults.unplugNow = false;
            Arm(faults);
            qxndis::QueueReset(adapter_, Track(&result, &endedAt));
            SleepMs(300);
            if (c.unplugNow)
                controller_->Unplug();
            // Completed when the link comes back, else after the watchdog's 21 ticks.
            EXPECT_TRUE(WaitFor([&] { return endedAt != 0; }, 2 * REQUEST_BOUND_NS));
            took_ = endedAt - start;
            EXPECT_EQ(result.status, NDIS_STATUS_SUCCESS);
            EndSilence();
            controller_->ClearFaults();
            recovered = WaitFor([&] { return Ready() && CardRequest() == UIL_SUCCESS; }, 3 * SEC);
            break;
        }
        case State::Halt: {
            SendFrames(4);
            Arm(c);
            Halt();
            took_ = qxsched::NowNs() - start;
            recovered = true; // a halt has nothing to come back to: it ended, and cleanly
            break;
        }
        case State::PowerDown:
        case State::PowerUp: {
            NDIS_DEVICE_POWER_STATE d3 = NdisDeviceStateD3, d0 = NdisDeviceStateD0;
            if (c.state == State::PowerDown)
                Arm(c);
            qxndis::RequestResult down = qxndis::Set(adapter_, OID_PNP_SET_POWER, &d3, sizeof(d3));
            EXPECT_EQ(down.status, NDIS_STATUS_SUCCESS);
            SleepMs(1000);
            if (c.state == State::PowerUp)
                Arm(c);
            qxndis::RequestResult up = qxndis::Set(adapter_, OID_PNP_SET_POWER, &d0, sizeof(d0));
            took_ = qxsched::NowNs() - start;
            EXPECT_EQ(up.status, NDIS_STATUS_SUCCESS);
            EndSilence();
            controller_->ClearFaults();
            recovered = WaitFor([&] { return Ready() && CardRequest() == UIL_SUCCESS; }, 4 * SEC);
            break;
        }
        case State::RestartDownload: {
            ULONG h = Connect();
            UilRequest r = Block(UIL_FUN_ACTION, UIL_ACTION_L, UIL_ACT_RESET, h);
            qxndis::RequestResult result, reset;
            uint64_t endedAt = 0, resetAt = 0;
            qxndis::QueueQuery(adapter_, OID_UIL_REQUEST, &r, sizeof(r), Track(&result, &endedAt));
            SleepMs(20); // in the middle of the image
            Arm(c);
            if (c.resetNow) {
                qxndis::QueueReset(adapter_, Track(&reset, &resetAt));
                EXPECT_TRUE(WaitFor([&] { return resetAt != 0; }, 4 * REQUEST_BOUND_NS));
                EXPECT_GE(resetAt, endedAt) << "NDIS holds the reset behind the request";
            } else {
                Halt(); // waits for the request the driver holds
                EXPECT_NE(endedAt, 0u);
            }
            took_ = qxsched::NowNs() - start;
            if (c.resetNow)
                Disconnect(h);
            recovered = endedAt != 0 && r.Result == UIL_SUCCESS;
            if (c.resetNow)
                recovered = recovered && Ready() && CardRequest() == UIL_SUCCESS;
            break;
        }
        default:
            FAIL() << "not a running state";
        }
        EndSilence();
        if (!took_)
            took_ = qxsched::NowNs() - start;
    }

    if (c.logLine) {
        EXPECT_NE(ErrorLog().find(c.logLine), std::string::npos) << ErrorLog();
    }
    EXPECT_EQ(recovered, c.ends == Ends::Recovered)
        << (recovered ? "recovered, but the cell says it fails" : "did not recover");
    Report(c, recovered);
    Unload();
}

using FA = FaultAction;
using D = Direction;
using MC = MessageClass;

constexpr uint16_t REQ_MEMORY = 0xA0;
constexpr uint16_t REQ_STOP = 0xAF;
constexpr uint16_t REC_PDA_ANSWER = 0x0801;
constexpr uint16_t REC_PUT_DONE = 0x0710;

const Cell CELLS[] = {
    // ---- the controller's firmware load: five tries of the whole load ----
    {"LoadNoFault", State::ControllerLoad, std::nullopt, Ends::Recovered},
    {"LoadStallOnce", State::ControllerLoad, F(FA::Stall, D::ToDevice, MC::Control, REQ_MEMORY, 5),
     Ends::Recovered},
    {"LoadSilentOnce", State::ControllerLoad,
     F(FA::Silent, D::ToDevice, MC::Control, REQ_MEMORY, 5), Ends::Recovered},
    {"LoadDuplicate", State::ControllerLoad,
     F(FA::Duplicate, D::ToDevice, MC::Control, REQ_MEMORY, 5), Ends::Recovered},
    {"LoadStallForGood", State::ControllerLoad,
     F(FA::Stall, D::ToDevice, MC::Control, REQ_MEMORY, 0, 0), Ends::Failed, NDIS_STATUS_FAILURE,
     std::nullopt, " error 0xC0001389: 0xC0000001 0x00000001 0x0000023D"},
    {"LoadUnplug", State::ControllerLoad, F(FA::Unplug, D::ToDevice, MC::Control, REQ_MEMORY, 20),
     Ends::Failed, NDIS_STATUS_FAILURE, std::nullopt, " error 0xC0001389:"},

    // ---- the card's firmware download ----
    {"DownloadNoFault", State::DownloadBlocks, std::nullopt, Ends::Recovered},
    {"PdaRequestDropped", State::DownloadPda, F(FA::Drop, D::ToDevice, MC::Sequenced, CFG_PDA),
     Ends::Recovered},
    {"PdaAnswerDropped", State::DownloadPda, F(FA::Drop, D::ToHost, MC::Data, REC_PDA_ANSWER),
     Ends::Recovered},
    {"PdaAnswerCorrupt", State::DownloadPda, F(FA::Corrupt, D::ToHost, MC::Data, REC_PDA_ANSWER),
     Ends::Recovered},
    {"CardRecordLost", State::DownloadPda, F(FA::Drop, D::ToDevice, MC::Sequenced, CFG_DOWNLOAD),
     Ends::Recovered},
    {"StartAddressAnswerLost", State::DownloadBlocks,
     F(FA::Drop, D::ToHost, MC::Data, REC_PUT_DONE, 0), Ends::Recovered},
    {"SegmentAddressLost", State::DownloadBlocks,
     F(FA::Drop, D::ToDevice, MC::Sequenced, CFG_DOWNLOAD_SEGMENT_ADDRESS), Ends::Recovered},
    {"BlockDropped", State::DownloadBlocks,
     F(FA::Drop, D::ToDevice, MC::Sequenced, CFG_DOWNLOAD_DATA, 10), Ends::Recovered},
    {"BlockDuplicated", State::DownloadBlocks,
     F(FA::Duplicate, D::ToDevice, MC::Sequenced, CFG_DOWNLOAD_DATA, 10), Ends::Recovered},
    {"BlockDelayed", State::DownloadBlocks,
     F(FA::Delay, D::ToDevice, MC::Sequenced, CFG_DOWNLOAD_DATA, 10), Ends::Recovered},
    {"BlockCorrupt", State::DownloadBlocks,
     F(FA::Corrupt, D::ToDevice, MC::Sequenced, CFG_DOWNLOAD_DATA, 10), Ends::Recovered},
    {"BlockAnswerDropped", State::DownloadBlocks,
     F(FA::Drop, D::ToHost, MC::Data, REC_PUT_DONE, 10), Ends::Recovered},
    {"BlockStall", State::DownloadBlocks,
     F(FA::Stall, D::ToDevice, MC::Sequenced, CFG_DOWNLOAD_DATA, 10), Ends::Recovered},
    {"BlockSilent", State::DownloadBlocks,
     F(FA::Silent, D::ToDevice, MC::Sequenced, CFG_DOWNLOAD_DATA, 10), Ends::Failed,
     NDIS_STATUS_SUCCESS},
    {"CardSilent5sInBlocks", State::DownloadBlocks, std::nullopt, Ends::Recovered, std::nullopt,
     std::nullopt, nullptr, 5 * SEC},
    {"UnplugInBlocks", State::DownloadBlocks,
     F(FA::Unplug, D::ToDevice, MC::Sequenced, CFG_DOWNLOAD_DATA, 10), Ends::Failed,
     NDIS_STATUS_SUCCESS},
    {"EndRecordDropped", State::DownloadEnd,
     F(FA::Drop, D::ToDevice, MC::Sequenced, CFG_DOWNLOAD_END), Ends::Recovered},

    // ---- start and configuration from the registry ----
    {"ConfigurePutDropped", State::Configure,
     F(FA::Drop, D::ToDevice, MC::Sequenced, CFG_CNF_PORT_TYPE), Ends::Recovered},
    {"ConfigureAnswerDropped", State::Configure, F(FA::Drop, D::ToHost, MC::Data, REC_PUT_DONE, 2),
     Ends::Recovered},
    {"ConfigurePutDuplicated", State::Configure,
     F(FA::Duplicate, D::ToDevice, MC::Sequenced, CFG_CNF_PORT_TYPE), Ends::Recovered},
    {"ConfigurePutCorrupt", State::Configure,
     F(FA::Corrupt, D::ToDevice, MC::Sequenced, CFG_CNF_PORT_TYPE), Ends::Recovered},
    {"ConfigureAnswerDelayed", State::Configure, F(FA::Delay, D::ToHost, MC::Data, REC_PUT_DONE, 2),
     Ends::Recovered},
    {"ConfigurePutStall", State::Configure,
     F(FA::Stall, D::ToDevice, MC::Sequenced, CFG_CNF_PORT_TYPE), Ends::Recovered},
    {"ConfigureUnplug", State::Configure,
     F(FA::Unplug, D::ToDevice, MC::Sequenced, CFG_CNF_PORT_TYPE), Ends::Failed,
     NDIS_STATUS_SUCCESS},
    {"ConfigureCardSilentForGood", State::Configure, CardSilent(), Ends::Failed,
     NDIS_STATUS_SUCCESS},

    // ---- steady state, data both ways ----
    {"SteadyNoFault", State::Steady, std::nullopt, Ends::Recovered},
    {"SteadySendDropped", State::Steady, F(FA::Drop, D::ToDevice, MC::Data, std::nullopt, 2, 3),
     Ends::Recovered},
    {"SteadyReceiveDropped", State::Steady, F(FA::Drop, D::ToHost, MC::Data, std::nullopt, 2, 3),
     Ends::Recovered},
    {"SteadyReceiveDuplicated", State::Steady,
     F(FA::Duplicate, D::ToHost, MC::Data, std::nullopt, 2, 3), Ends::Recovered},
    {"SteadyReceiveDelayed", State::Steady, F(FA::Delay, D::ToHost, MC::Data, std::nullopt, 2),
     Ends::Recovered},
    {"SteadyReceiveCorrupt", State::Steady, F(FA::Corrupt, D::ToHost, MC::Data, std::nullopt, 2),
     Ends::Recovered},
    {"SteadySendCorrupt", State::Steady, F(FA::Corrupt, D::ToDevice, MC::Data, std::nullopt, 2),
     Ends::Recovered},
    {"SteadyOutStall", State::Steady, F(FA::Stall, D::ToDevice, MC::Data, std::nullopt, 2),
     Ends::Recovered},
    {"SteadyInStall", State::Steady, F(FA::Stall, D::ToHost, MC::Data, std::nullopt, 2),
     Ends::Recovered},
    {"SteadyCardSilent3s", State::Steady, std::nullopt, Ends::Recovered, std::nullopt, std::nullopt,
     nullptr, 3 * SEC},
    {"SteadyUnplug", State::Steady, std::nullopt, Ends::Failed, std::nullopt, std::nullopt, nullptr,
     0, true},

    // ---- a request of the tools waiting for the card ----
    {"RequestAnswerDropped", State::RequestPending,
     F(FA::Drop, D::ToHost, MC::Data, CFG_CNF_OWN_MAC_ADDR), Ends::Recovered},
    {"RequestAnswerDuplicated", State::RequestPending,
     F(FA::Duplicate, D::ToHost, MC::Data, CFG_CNF_OWN_MAC_ADDR), Ends::Recovered},
    {"RequestAnswerCorrupt", State::RequestPending,
     F(FA::Corrupt, D::ToHost, MC::Data, CFG_CNF_OWN_MAC_ADDR), Ends::Recovered},
    {"RequestAnswerDelayed", State::RequestPending,
     F(FA::Delay, D::ToHost, MC::Data, CFG_CNF_OWN_MAC_ADDR), Ends::Recovered},
    {"RequestCardSilentForGood", State::RequestPending, CardSilent(), Ends::Failed, std::nullopt,
     UIL_ERR_TIME_OUT},
    {"RequestUnplug", State::RequestPending,
     F(FA::Unplug, D::ToHost, MC::Data, CFG_CNF_OWN_MAC_ADDR), Ends::Failed, std::nullopt,
     UIL_ERR_NO_NIC},
    {"RequestSentTwice", State::RequestPending,
     F(FA::Duplicate, D::ToDevice, MC::Sequenced, CFG_CNF_OWN_MAC_ADDR), Ends::Recovered},
    {"RequestLost", State::RequestPending,
     F(FA::Drop, D::ToDevice, MC::Sequenced, CFG_CNF_OWN_MAC_ADDR), Ends::Recovered},
    {"RequestAnswerStall", State::RequestPending,
     F(FA::Stall, D::ToHost, MC::Data, CFG_CNF_OWN_MAC_ADDR), Ends::Recovered},
    {"RequestStall", State::RequestPending,
     F(FA::Stall, D::ToDevice, MC::Sequenced, CFG_CNF_OWN_MAC_ADDR), Ends::Recovered},

    // ---- an 802.11 set deferred behind the one in progress ----
    {"DeferredNoFault", State::DeferredSet, std::nullopt, Ends::Recovered, NDIS_STATUS_SUCCESS},
    {"DeferredRequestDropped", State::DeferredSet, F(FA::Drop, D::ToDevice, MC::Sequenced),
     Ends::Recovered, NDIS_STATUS_SUCCESS},
    {"DeferredCardSilent2s", State::DeferredSet, std::nullopt, Ends::Recovered, NDIS_STATUS_SUCCESS,
     std::nullopt, nullptr, 2 * SEC},
    {"DeferredAnswerDelayed", State::DeferredSet, F(FA::Delay, D::ToHost, MC::Data),
     Ends::Recovered, NDIS_STATUS_SUCCESS},
    {"DeferredRequestDuplicated", State::DeferredSet, F(FA::Duplicate, D::ToDevice, MC::Sequenced),
     Ends::Recovered, NDIS_STATUS_SUCCESS},
    {"DeferredUnplug", State::DeferredSet, std::nullopt, Ends::Failed, std::nullopt, std::nullopt,
     nullptr, 0, true},

    // ---- a reset pending ----
    {"ResetNoFault", State::ResetPending, std::nullopt, Ends::Recovered},
    {"ResetRequestDropped", State::ResetPending, F(FA::Drop, D::ToDevice, MC::Sequenced),
     Ends::Recovered},
    {"ResetCardSilent2s", State::ResetPending, std::nullopt, Ends::Recovered, std::nullopt,
     std::nullopt, nullptr, 2 * SEC},
    {"ResetAnswerCorrupt", State::ResetPending, F(FA::Corrupt, D::ToHost, MC::Data),
     Ends::Recovered},
    {"ResetRequestDuplicated", State::ResetPending, F(FA::Duplicate, D::ToDevice, MC::Sequenced),
     Ends::Recovered},
    {"ResetUnplug", State::ResetPending, std::nullopt, Ends::Failed, std::nullopt, std::nullopt,
     nullptr, 0, true},

    // ---- the halt ----
    {"HaltNoFault", State::Halt, std::nullopt, Ends::Recovered},
    {"HaltStopRequestStalls", State::Halt, F(FA::Stall, D::ToDevice, MC::Control, REQ_STOP),
     Ends::Recovered},
    {"HaltStopRequestSilent", State::Halt, F(FA::Silent, D::ToDevice, MC::Control, REQ_STOP),
     Ends::Recovered},
    {"HaltCardSilent", State::Halt, CardSilent(), Ends::Recovered},
    {"HaltUnplug", State::Halt, std::nullopt, Ends::Recovered, std::nullopt, std::nullopt, nullptr,
     0, true},

    // ---- power-down and power-up ----
    {"PowerNoFault", State::PowerDown, std::nullopt, Ends::Recovered},
    {"PowerDownStopStalls", State::PowerDown, F(FA::Stall, D::ToDevice, MC::Control, REQ_STOP),
     Ends::Recovered},
    {"PowerDownUnplug", State::PowerDown, std::nullopt, Ends::Failed, std::nullopt, std::nullopt,
     nullptr, 0, true},
    {"PowerUpLoadStallOnce", State::PowerUp, F(FA::Stall, D::ToDevice, MC::Control, REQ_MEMORY, 5),
     Ends::Recovered},
    {"PowerUpCardSilent2s", State::PowerUp, std::nullopt, Ends::Recovered, std::nullopt,
     std::nullopt, nullptr, 2 * SEC},
    {"PowerDownCardSilent", State::PowerDown, std::nullopt, Ends::Recovered, std::nullopt,
     std::nullopt, nullptr, 500 * MS},
    {"PowerCardSilentThroughD0", State::PowerDown, CardSilent(), Ends::Failed},
    {"PowerUpLoadStallForGood", State::PowerUp,
     F(FA::Stall, D::ToDevice, MC::Control, REQ_MEMORY, 0, 0), Ends::Failed},
    {"PowerUpUnplug", State::PowerUp, std::nullopt, Ends::Failed, std::nullopt, std::nullopt,
     nullptr, 0, true},

    // ---- a reset or a halt while the tools' reset downloads again ----
    {"ResetDuringDownload", State::RestartDownload, std::nullopt, Ends::Recovered, std::nullopt,
     std::nullopt, nullptr, 0, false, true},
    {"HaltDuringDownload", State::RestartDownload, std::nullopt, Ends::Recovered},
};

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(CELLS),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// ---- the silent card as the library's callers see it ---------------------------------------

namespace {

typedef int(WINAPI* VoidFn)();
typedef int(WINAPI* IntOutFn)(int*);
template <typename B> using TypedFn = int(WINAPI*)(B*);

template <typename B> B Typed() {
    B b{};
    b.TS = TypedHeader<B>();
    return b;
}

// The card stops answering once the adapter runs: what each of the library's calls answers, and
// how long it holds its caller. A call that reads the card waits for its record requests to time
// out, no longer; what the driver answers itself comes at once; none may hang.
class SilentCard : public AssociatedLibraryTest {
protected:
    template <typename Fn> Fn P(const char* name) {
        Fn fn = qxtest::Proc<Fn>(library_, name);
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    }
};

TEST_F(SilentCard, EveryCallAnswersWithinTheTimeOutsOfTheRequestsItMakes) {
    controller_->AddFault(CardSilent());
    struct Call {
        const char* name;
        std::function<int()> call;
        int result;
        int cardRequests; // the record requests that wait for the card, each up to its bound
    };
    auto connect = P<VoidFn>("QXConnect");
    auto disconnect = P<VoidFn>("QXDisconnect");
    auto driverInfo = P<TypedFn<DriverInfoBuffer>>("QXDriverInfoGet");
    auto portStatus = P<IntOutFn>("QXPortStatusGet");
    auto channel = P<IntOutFn>("QXChannelGet");
    auto quality = P<TypedFn<CommunicationsQualityBuffer>>("QXCommunicationsQualityGet");
    auto tallies = P<TypedFn<TalliesBuffer>>("QXTalliesGet");
    ASSERT_FALSE(HasFailure());
    int value = 0;
    DriverInfoBuffer info = Typed<DriverInfoBuffer>();
    CommunicationsQualityBuffer comms = Typed<CommunicationsQualityBuffer>();
    TalliesBuffer counts = Typed<TalliesBuffer>();
    const Call calls[] = {
        {"QXConnect", [&] { return connect(); }, QX_SUCCESS, 0},
        {"QXDriverInfoGet", [&] { return driverInfo(&info); }, QX_SUCCESS, 0},
        {"QXPortStatusGet", [&] { return portStatus(&value); }, QX_DATA_NOT_AVAILABLE, 1},
        {"QXChannelGet", [&] { return channel(&value); }, QX_DATA_NOT_AVAILABLE, 1},
        {"QXCommunicationsQualityGet", [&] { return quality(&comms); }, QX_DATA_NOT_AVAILABLE, 2},
        // The driver keeps the tallies itself: the card's silence leaves them as they were.
        {"QXTalliesGet", [&] { return tallies(&counts); }, QX_SUCCESS, 1},
        {"QXDisconnect", [&] { return disconnect(); }, QX_SUCCESS, 0},
    };
    uint64_t longest = 0;
    for (const Call& c : calls) {
        const uint64_t start = qxsched::NowNs();
        const int result = c.call();
        const uint64_t held = qxsched::NowNs() - start;
        longest = std::max(longest, held);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_LE(held, uint64_t(c.cardRequests) * REQUEST_BOUND_NS + 100 * MS) << c.name;
        std::printf("silent card | %s | %d | %.3f s\n", c.name, result, double(held) / double(SEC));
    }
    std::printf("silent card | longest call | %.3f s\n", double(longest) / double(SEC));
    // Once the card speaks again, so does the library.
    controller_->ClearFaults();
    ASSERT_EQ(connect(), QX_SUCCESS);
    EXPECT_EQ(portStatus(&value), QX_SUCCESS);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(disconnect(), QX_SUCCESS);
}

// The Client Manager's one-second read of the tray slot with the card silent: connect, the
// driver's information and the port status, each tick. It answers, with the tray's view of an
// adapter it cannot read, and holds the user-interface thread no longer than the port status's
// record request may take; once the card speaks again the next tick is associated again.
TEST_F(SilentCard, TheTraysTickShowsTheSilentCardAndHoldsTheThreadOnlyForTheTimeOuts) {
    FreeLibrary(library_);
    library_ = nullptr;
    qxsim::Air air;
    air.AddBaseStation("matrix", BSSID, 6, 0x70, 0x1B);
    air.Attach(*card_);
    SleepMs(300); // association follows the port's enable
    SelectApiLibrary();
    ASSERT_EQ(CardStatus().apiLibraryStatus, PROBE_USABLE);
    EXPECT_EQ(RunStatusRefresh().portStatus, CONN_ASSOCIATED);

    controller_->AddFault(CardSilent());
    uint64_t longest = 0;
    for (int tick = 0; tick < 3; ++tick) {
        const uint64_t start = qxsched::NowNs();
        const RefreshResult r = RunStatusRefresh();
        const uint64_t held = qxsched::NowNs() - start;
        longest = std::max(longest, held);
        EXPECT_EQ(r.connect, QX_SUCCESS);
        EXPECT_EQ(r.driverInfo, QX_SUCCESS);
        EXPECT_EQ(r.portStatusResult, QX_DATA_NOT_AVAILABLE);
        EXPECT_EQ(r.quality, NOT_RUN) << "not associated as far as it can tell";
        EXPECT_EQ(r.disconnect, QX_SUCCESS);
        EXPECT_LE(held, REQUEST_BOUND_NS) << "tick " << tick;
        std::printf("silent card | tray tick %d | icon %d \"%s\" | %.3f s\n", tick, r.icon,
                    r.text.c_str(), double(held) / double(SEC));
        SleepMs(1000);
    }
    std::printf("silent card | longest tick | %.3f s\n", double(longest) / double(SEC));
    controller_->ClearFaults();
    EXPECT_EQ(RunStatusRefresh().portStatus, CONN_ASSOCIATED);
    ApiDisconnectAll();
    UnloadApiLibrary();
    CardStatus() = CardStatusRecord{};
    air.Detach(*card_);
}

} // namespace
