// The emulated USB bus: the bus driver behind each port's device object, and the bus thread
// that runs the 1 ms frames on the machine clock and calls the device models.
#include "bus.h"

#include <kernel/kernel.h>
#include <sched/pool.h>
#include <sched/sched.h>
#include <usbdlib.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace qxusb {
namespace {

// Emulates a USB bus under the kernel's IRP model. BusDispatch turns each IRP into a Transfer, and
// PrepareUrbLocked either answers it at once or queues it in submission order. The bus thread then
// starts transfers on the device models frame by frame and charges their packets against a
// per-frame budget. Finished transfers wait in a list until their time comes, and then a DPC call
// completes the IRP. The bus, its ports and the calls into the models are guarded by one recursive
// lock, which is released before an IRP is completed.
struct Port;

// One endpoint of a selected configuration, or a port's default pipe. Its address in memory
// doubles as the USBD pipe handle, so a Pipe must neither move nor be freed while a client may
// still present that handle.
struct Pipe {
    Port* port = nullptr;
    uint8_t address = 0;
    USBD_PIPE_TYPE type = UsbdPipeTypeControl;
    uint16_t maxPacket = FULL_SPEED_PACKET;
    uint8_t interval = 0;
    bool valid = true; // false once its configuration is gone
    bool halted = false;
    bool In() const { return (address & USB_ENDPOINT_DIRECTION_MASK) != 0; }
};

// Picks how StartLocked runs the transfer and which URB length field is written back. Done is for
// requests that need no bus time. It is also the initial value, so a request rejected before its
// kind is set leaves the URB's length alone.
enum class Kind { Control, Bulk, SelectConfiguration, ResetPipe, Done };

// One IRP's journey over the bus. The shared pointers in the tables, the frame's working list and
// the queued DPC calls keep it alive until the last of them lets go, so a second completion may
// still look at it after the first has run.
struct Transfer {
    PIRP irp = nullptr;
    PURB urb = nullptr;
    Port* port = nullptr;
    Pipe* pipe = nullptr; // the pipe it occupies (the default pipe for control requests)
    Kind kind = Kind::Done;
    SetupPacket setup{};
    uint8_t* data = nullptr;
    size_t length = 0;
    bool started = false;
    bool parked = false; // bulk IN the device NAKed: waits for InReady
    // Bus time still owed, in packets. The data itself moves in one go when the transfer starts;
    // this count only spreads the cost over frames.
    uint64_t packetsLeft = 0;
    size_t actual = 0;
    USBD_STATUS usbd = USBD_STATUS_SUCCESS;
    // Set for failures that have no USBD code, such as an unsupported control code. When it is not
    // STATUS_SUCCESS it takes precedence over usbd in the IRP's status.
    NTSTATUS status = STATUS_SUCCESS;
    bool finished = false;
    bool cancelOwned = false; // the cancel routine ran: it completes the IRP
    Pipe* target = nullptr;   // reset pipe: the pipe it resets
};
using TransferPtr = std::shared_ptr<Transfer>;

// The face of the bus a model sees. It adds the port to the model's calls, so a model names just
// an endpoint or a cookie.
class PortBus : public BusPort {
public:
    explicit PortBus(Port* port) : port_(port) {}
    uint64_t NowNs() const override { return qxsched::NowNs(); }
    void InReady(uint8_t endpointAddress) override;
    void CallAt(uint64_t whenNs, uint64_t cookie) override;

private:
    Port* port_;
};

// A port lives for as long as the bus does: Unplug marks it disconnected but leaves it in the
// list, so its device object and number stay usable.
struct Port {
    int number = 0;
    DeviceModel* model = nullptr;
    bool connected = false;
    DEVICE_OBJECT pdo{};
    PortBus bus{this};
    Pipe defaultPipe;
    std::vector<std::unique_ptr<Pipe>> pipes; // every pipe ever made; handles stay checkable
    char configurationToken = 0;              // its address is the configuration handle
    std::vector<char> interfaceTokens;        // their addresses are the interface handles
    PortStats stats;
    // Starts at a number no real frame reaches, so that frame 0 also counts as a frame with
    // traffic.
    uint64_t lastTrafficFrame = UINT64_MAX;
};

using TransferTable =
    std::unordered_map<PIRP, TransferPtr, std::hash<PIRP>, std::equal_to<PIRP>,
                       qxsched::PoolAllocator<std::pair<PIRP const, TransferPtr>>>;
using ModelTimers =
    std::multimap<uint64_t, std::pair<Port*, uint64_t>, std::less<uint64_t>,
                  qxsched::PoolAllocator<std::pair<const uint64_t, std::pair<Port*, uint64_t>>>>;

struct Bus {
    // Transfers, their table entries and the devices' timers come and go with every message:
    // their blocks are recycled here. Declared first, so that it outlives them.
    qxsched::BlockPool pool;
    // Recursive because models are called with it held and may call InReady or CallAt from there,
    // which take it again on the same thread.
    std::recursive_mutex lock;
    std::vector<std::unique_ptr<Port>> ports;
    DRIVER_OBJECT driver{};
    std::deque<TransferPtr> active;                            // submission order
    std::vector<std::pair<uint64_t, TransferPtr>> ending;      // finished, completing at a time
    // Swapped with `ending` on each pass, so both vectors keep their capacity and the thread does
    // not allocate a list per pass.
    std::vector<std::pair<uint64_t, TransferPtr>> endingLater; // the bus thread's spare list
    TransferTable byIrp{TransferTable::allocator_type(&pool)}; // every transfer not yet completed
    ModelTimers modelTimers{ModelTimers::allocator_type(&pool)};
    // A frame's working lists, kept for the next frame (the bus thread's only).
    std::vector<TransferPtr> frameOrder;
    std::vector<const Pipe*> frameBusy; // pipes whose head transfer is not done
    // The last frame that was run, not the last that went by: idle frames leave it behind. -1 lets
    // frame 0 run.
    int64_t lastFrame = -1;
    qxsched::Event wake{false, false, "usb bus"};
    qxsched::ThreadHandle thread;
};

Bus& TheBus() {
    // Left allocated on purpose: the bus thread never ends.
    static Bus* bus = new Bus;
    return *bus;
}

// Several USBD codes share one NTSTATUS. Stalls, halted pipes and devices that do not answer come
// out as STATUS_UNSUCCESSFUL, so a client that must tell them apart reads the URB's own status.
NTSTATUS IrpStatusFor(USBD_STATUS usbd) {
    switch (usbd) {
    case USBD_STATUS_SUCCESS:
        return STATUS_SUCCESS;
    case USBD_STATUS_CANCELED:
        return STATUS_CANCELLED;
    case USBD_STATUS_DEVICE_GONE:
        return STATUS_DEVICE_NOT_CONNECTED;
    case USBD_STATUS_INVALID_PARAMETER:
    case USBD_STATUS_INVALID_PIPE_HANDLE:
    case USBD_STATUS_INVALID_URB_FUNCTION:
    case USBD_STATUS_INTERFACE_NOT_FOUND:
    case USBD_STATUS_BUFFER_TOO_SMALL:
        return STATUS_INVALID_PARAMETER;
    case USBD_STATUS_INSUFFICIENT_RESOURCES:
        return STATUS_INSUFFICIENT_RESOURCES;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

// Rounds up: 130 bytes in 64-byte packets give (130 + 63) / 64 = 3. Zero bytes give 0, so callers
// add the empty packet where the protocol needs one.
uint64_t DataPackets(size_t bytes, uint16_t maxPacket) {
    return (bytes + maxPacket - 1) / maxPacket;
}

// ---- Completion -------------------------------------------------------------------------------

void CompleteOnDpc(const TransferPtr& t);

void BusCancel(PDEVICE_OBJECT, PIRP irp) {
    // The kernel enters a cancel routine with the cancel spin lock held. It has to go before the
    // bus lock is taken, since waiting for a mutex under a spin lock could deadlock with a thread
    // that holds the bus lock and calls IoSetCancelRoutine.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    Bus& bus = TheBus();
    std::lock_guard<std::recursive_mutex> guard(bus.lock);
    auto it = bus.byIrp.find(irp);
    if (it == bus.byIrp.end())
        return;
    TransferPtr t = it->second;
    // Tells CompleteQueued that the missing cancel routine is this one's doing, so the completion
    // queued below may go ahead.
    t->cancelOwned = true;
    // A transfer that finished before the cancel arrived keeps its result and byte count; just an
    // unfinished one is turned into a cancelled one. It skips the `ending` list because its
    // completion is queued right here.
    if (!t->finished) {
        t->finished = true;
        t->usbd = USBD_STATUS_CANCELED;
        t->actual = 0;
        std::erase(bus.active, t);
    }
    // The cancel routine took the IRP: it completes from here whatever the transfer's state.
    CompleteOnDpc(t);
}

// Completes the IRP of a finished transfer on the DPC thread, exactly once.
void CompleteQueued(void* context) {
    Bus& bus = TheBus();
    // The queued call's own hold on the transfer, in a block of the bus's pool.
    auto* held = static_cast<TransferPtr*>(context);
    // The block came from placement new, so it is taken apart by hand: move the pointer out, run
    // the destructor, then return the block with the same size it was taken with.
    TransferPtr t = std::move(*held);
    held->~TransferPtr();
    bus.pool.Give(held, sizeof(TransferPtr));
    {
        std::lock_guard<std::recursive_mutex> guard(bus.lock);
        // Two completions can be queued for one transfer, one from `ending` and one from
        // BusCancel. The first removes the entry. Comparing the transfer as well as the IRP
        // matters because the client may have resubmitted the same IRP by then, and the entry
        // would belong to the new transfer.
        auto it = bus.byIrp.find(t->irp);
        if (it == bus.byIrp.end() || it->second != t)
            return; // completed already (cancelled while this was queued)
        // Whoever takes the cancel routine away completes the IRP: here, or the cancel
        // routine (which marks the transfer and queues another completion).
        if (IoSetCancelRoutine(t->irp, nullptr) == nullptr && !t->cancelOwned)
            return;
        // The entry goes before IoCompleteRequest, after which the IRP belongs to the client again
        // and may come straight back through BusDispatch under the same address.
        bus.byIrp.erase(it);
        t->port->stats.transfers++;
    }
    PURB urb = t->urb;
    // Requests without a URB, such as a port status query, have nothing to write back. The control
    // URB structures keep TransferBufferLength at the same offset, so the one store for
    // Kind::Control also serves descriptor, vendor and class requests.
    if (urb != nullptr) {
        urb->UrbHeader.Status = t->usbd;
        if (t->kind == Kind::Bulk)
            urb->UrbBulkOrInterruptTransfer.TransferBufferLength = ULONG(t->actual);
        else if (t->kind == Kind::Control)
            urb->UrbControlTransfer.TransferBufferLength = ULONG(t->actual);
    }
    t->irp->IoStatus.Status = t->status != STATUS_SUCCESS ? t->status : IrpStatusFor(t->usbd);
    // The byte count travels in the URB, so the IRP's Information stays 0 even for a transfer that
    // moved data.
    t->irp->IoStatus.Information = 0;
    IoCompleteRequest(t->irp, IO_NO_INCREMENT);
}

// Callers hold the bus lock, and a client's completion routine may submit the next URB. Queuing
// the call lets that routine run without the lock. The copy in the pool block keeps the transfer
// alive until then.
void CompleteOnDpc(const TransferPtr& t) {
    void* block = TheBus().pool.Take(sizeof(TransferPtr));
    qxkernel::QueueDpcCall(CompleteQueued, new (block) TransferPtr(t));
}

// Under the bus lock: the transfer is done; it completes at `when` (now: at once).
void FinishLocked(const TransferPtr& t, USBD_STATUS usbd, uint64_t when) {
    Bus& bus = TheBus();
    t->finished = true;
    t->usbd = usbd;
    // Erasing shifts the queue's elements, so `t` must not be a reference into bus.active. The
    // callers pass a pointer held in a local variable or in a separate list.
    std::erase(bus.active, t);
    // A time of 0 is already past, so such a transfer completes on the bus thread's next pass; a
    // transfer that used the frame passes the frame's end instead.
    bus.ending.push_back({when, t});
    bus.wake.Set();
}

// ---- Starting transfers on the bus thread ----------------------------------------------------

// Runs one setup packet on the model; returns the packets it cost or sets a failure.
bool RunControl(Port* port, const SetupPacket& setup, uint8_t* data, size_t* actual,
                uint64_t* packets, USBD_STATUS* failure) {
    // Bit 7 of bmRequestType is the direction: set means the device sends the data stage.
    bool in = (setup.bmRequestType & 0x80) != 0;
    size_t got = 0;
    TransferResult r = port->model->Control(setup, data, &got);
    switch (r) {
    case TransferResult::Ok:
        break;
    // False means the device was not ready and no cost was recorded. The other outcomes return
    // true, with failures reported through `failure`, which is left untouched on success.
    case TransferResult::Nak:
        return false;
    case TransferResult::Stall:
        *failure = USBD_STATUS_STALL_PID;
        *packets = 2;
        return true;
    case TransferResult::NoResponse:
        *failure = USBD_STATUS_DEV_NOT_RESPONDING;
        *packets = 1;
        return true;
    case TransferResult::Disconnected:
        *failure = USBD_STATUS_DEVICE_GONE;
        *packets = 1;
        return true;
    }
    // The cost computed from this is one setup packet, one status packet and the data stage. With
    // 64-byte packets, an 18-byte descriptor costs 2 + 1 = 3, and a request without data costs 2.
    if (in)
        got = std::min<size_t>(got, setup.wLength); // a model never gives more than asked
    else
        got = setup.wLength;
    if (actual != nullptr)
        *actual = got;
    *packets = 2 + DataPackets(got, FULL_SPEED_PACKET);
    return true;
}

// Select configuration: the bus reads the device's own configuration descriptor, fills in the
// request's interface and pipe information from it, and configures the device.
USBD_STATUS SelectConfigurationLocked(Port* port, PURB urb, uint64_t* packets) {
    auto& select = urb->UrbSelectConfiguration;
    // The old handles die before anything is checked, so they stay refused even when the new
    // selection fails. The Pipe objects remain in the list, where FindPipeLocked recognises them
    // as stale.
    for (auto& pipe : port->pipes)
        pipe->valid = false;
    *packets = 0;
    USBD_STATUS failure = USBD_STATUS_SUCCESS;
    uint64_t cost = 0;
    // A null descriptor is the USBD way of asking to unconfigure the device: SET_CONFIGURATION
    // with value 0, and no configuration handle.
    if (select.ConfigurationDescriptor == nullptr) {
        SetupPacket set{0x00, USB_REQUEST_SET_CONFIGURATION, 0, 0, 0};
        if (RunControl(port, set, nullptr, nullptr, &cost, &failure))
            *packets += cost;
        select.ConfigurationHandle = nullptr;
        return failure;
    }
    // The device's configuration descriptor, at most 4 KB.
    std::vector<uint8_t> config(4096);
    size_t got = 0;
    SetupPacket get{0x80, USB_REQUEST_GET_DESCRIPTOR,
                    USB_DESCRIPTOR_MAKE_TYPE_AND_INDEX(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0), 0,
                    uint16_t(config.size())};
    // Selection is a chain of requests that cannot be resumed halfway, so a NAK becomes a failure
    // here instead of a retry in the next frame.
    if (!RunControl(port, get, config.data(), &got, &cost, &failure))
        return USBD_STATUS_DEV_NOT_RESPONDING;
    *packets += cost;
    if (failure != USBD_STATUS_SUCCESS)
        return failure;
    if (got < sizeof(USB_CONFIGURATION_DESCRIPTOR))
        return USBD_STATUS_INVALID_PARAMETER;
    auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
    // Trusts neither length alone: a descriptor that claims 64 bytes when 32 arrived is parsed as
    // 32.
    size_t total = std::min<size_t>(cd->wTotalLength, got);

    // Walk the request's interface entries, each bounded by the request's length.
    auto* base = reinterpret_cast<uint8_t*>(urb);
    size_t urbLength = urb->UrbHeader.Length;
    size_t offset = offsetof(struct _URB_SELECT_CONFIGURATION, Interface);
    // Sized once before the loop, because the addresses of its elements are handed out as
    // interface handles and growing the vector would move them.
    port->interfaceTokens.assign(cd->bNumInterfaces, 0);
    std::vector<std::pair<uint8_t, uint8_t>> alternates;
    for (unsigned i = 0; i < cd->bNumInterfaces; ++i) {
        // The entry's fixed part must lie inside the URB before its Length is read; the next check
        // then bounds the entry by that Length. Length also moves the walk forward, so its minimum
        // keeps the offset advancing.
        if (offset + GET_USBD_INTERFACE_SIZE(0) > urbLength)
            return USBD_STATUS_BUFFER_TOO_SMALL;
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(base + offset);
        if (info->Length < GET_USBD_INTERFACE_SIZE(0) || offset + info->Length > urbLength)
            return USBD_STATUS_BUFFER_TOO_SMALL;
        // The -1 arguments match any class, subclass and protocol, so the interface is found by
        // number and alternate setting alone.
        PUSB_INTERFACE_DESCRIPTOR id = USBD_ParseConfigurationDescriptorEx(
            cd, cd, info->InterfaceNumber, info->AlternateSetting, -1, -1, -1);
        if (id == nullptr || reinterpret_cast<uint8_t*>(id) + sizeof *id > config.data() + total)
            return USBD_STATUS_INTERFACE_NOT_FOUND;
        // The client sized the entry for the pipes it expects. This makes room certain for the
        // pipe records written below, one per endpoint at most.
        if (GET_USBD_INTERFACE_SIZE(id->bNumEndpoints) > info->Length)
            return USBD_STATUS_BUFFER_TOO_SMALL;
        info->Class = id->bInterfaceClass;
        info->SubClass = id->bInterfaceSubClass;
        info->Protocol = id->bInterfaceProtocol;
        info->InterfaceHandle = &port->interfaceTokens[i];
        info->NumberOfPipes = 0;
        // The endpoint descriptors that follow the interface descriptor, up to the next one.
        auto* p = reinterpret_cast<uint8_t*>(id) + id->bLength;
        uint8_t* end = config.data() + total;
        // Reading needs two bytes for length and type, and a length below 2 ends the walk, as 0
        // would loop forever. Other descriptors are stepped over: after a 9-byte interface
        // descriptor, a 9-byte class descriptor is skipped and the 7-byte endpoint descriptor
        // behind it becomes pipe 0.
        while (info->NumberOfPipes < id->bNumEndpoints && p + 2 <= end && p[0] >= 2 &&
               p + p[0] <= end && p[1] != USB_INTERFACE_DESCRIPTOR_TYPE) {
            if (p[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && p[0] >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
                auto* ed = reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(p);
                auto pipe = std::make_unique<Pipe>();
                pipe->port = port;
                pipe->address = ed->bEndpointAddress;
                pipe->type = USBD_PIPE_TYPE(ed->bmAttributes & USB_ENDPOINT_TYPE_MASK);
                pipe->maxPacket = ed->wMaxPacketSize;
                pipe->interval = ed->bInterval;
                USBD_PIPE_INFORMATION& pi = info->Pipes[info->NumberOfPipes++];
                pi.MaximumPacketSize = pipe->maxPacket;
                pi.EndpointAddress = pipe->address;
                pi.Interval = pipe->interval;
                pi.PipeType = pipe->type;
                // Moving the unique_ptr into the port's list below does not move the Pipe, so this
                // address remains the handle.
                pi.PipeHandle = pipe.get();
                port->pipes.push_back(std::move(pipe));
            }
            p += p[0];
        }
        // SET_CONFIGURATION puts interfaces at alternate setting 0, so just the others need a
        // SET_INTERFACE, sent after it.
        if (info->AlternateSetting != 0)
            alternates.push_back({info->InterfaceNumber, info->AlternateSetting});
        offset += info->Length;
    }
    SetupPacket set{0x00, USB_REQUEST_SET_CONFIGURATION, cd->bConfigurationValue, 0, 0};
    if (!RunControl(port, set, nullptr, nullptr, &cost, &failure))
        return USBD_STATUS_DEV_NOT_RESPONDING;
    *packets += cost;
    for (auto [number, alternate] : alternates) {
        // Checked at the top so that a failed SET_CONFIGURATION also stops the interface requests.
        // The cost so far stays charged, since those packets were on the bus.
        if (failure != USBD_STATUS_SUCCESS)
            break;
        SetupPacket setIf{0x01, USB_REQUEST_SET_INTERFACE, alternate, number, 0};
        if (!RunControl(port, setIf, nullptr, nullptr, &cost, &failure))
            return USBD_STATUS_DEV_NOT_RESPONDING;
        *packets += cost;
    }
    if (failure != USBD_STATUS_SUCCESS)
        return failure;
    select.ConfigurationHandle = &port->configurationToken;
    return USBD_STATUS_SUCCESS;
}

// Under the bus lock, on the bus thread: the transfer's first frame. Returns false when the
// device NAKs (nothing was used); otherwise packetsLeft is set, or the transfer is finished.
bool StartLocked(const TransferPtr& t, uint64_t frameEnd) {
    Port* port = t->port;
    USBD_STATUS failure = USBD_STATUS_SUCCESS;
    uint64_t packets = 0;
    switch (t->kind) {
    case Kind::Control:
        // A NAK leaves `started` false, so the same setup packet is offered to the model again in
        // the next frame.
        if (!RunControl(port, t->setup, t->data, &t->actual, &packets, &failure))
            return false;
        break;
    case Kind::SelectConfiguration:
        failure = SelectConfigurationLocked(port, t->urb, &packets);
        break;
    case Kind::ResetPipe:
        // Both sides are reset: the bus stops refusing transfers on the pipe, and the model hears
        // which endpoint was cleared.
        t->target->halted = false;
        port->model->ResetPipe(t->target->address);
        packets = 2; // CLEAR_FEATURE(ENDPOINT_HALT): setup and status
        break;
    case Kind::Bulk: {
        Pipe* pipe = t->pipe;
        // A halted pipe refuses transfers without asking the model. The transfer is finished here,
        // so the caller must look at `finished` after a true return.
        if (pipe->halted) {
            FinishLocked(t, USBD_STATUS_ENDPOINT_HALTED, frameEnd);
            return true;
        }
        TransferResult r;
        if (pipe->In()) {
            size_t got = 0;
            r = port->model->BulkIn(pipe->address, t->data, t->length, &got);
            t->actual = std::min(got, t->length);
            // A short packet ends the transfer: a message that fills whole packets but not the
            // buffer needs a zero-length packet after it.
            packets = DataPackets(t->actual, pipe->maxPacket);
            // With 64-byte packets, a 128-byte message costs 2 packets in a 128-byte buffer but 3
            // in a 512-byte one. An empty message costs 1, the zero-length packet alone.
            if (t->actual % pipe->maxPacket == 0 && t->actual < t->length)
                packets++;
        } else {
            r = port->model->BulkOut(pipe->address, t->data, t->length);
            t->actual = t->length;
            packets = std::max<uint64_t>(1, DataPackets(t->length, pipe->maxPacket));
        }
        switch (r) {
        case TransferResult::Ok:
            break;
        // A NAKed IN transfer sleeps until the model calls InReady. An OUT transfer is not parked:
        // it stays runnable and is tried again each frame.
        case TransferResult::Nak:
            t->actual = 0;
            if (pipe->In())
                t->parked = true;
            return false;
        // The halt outlives this transfer: later ones on the pipe fail with
        // USBD_STATUS_ENDPOINT_HALTED until a pipe reset or a port reset clears it.
        case TransferResult::Stall:
            pipe->halted = true;
            failure = USBD_STATUS_STALL_PID;
            packets = 1;
            break;
        case TransferResult::NoResponse:
            failure = USBD_STATUS_DEV_NOT_RESPONDING;
            packets = 1;
            break;
        case TransferResult::Disconnected:
            failure = USBD_STATUS_DEVICE_GONE;
            packets = 1;
            break;
        }
        if (failure != USBD_STATUS_SUCCESS)
            t->actual = 0;
        break;
    }
    case Kind::Done:
        break;
    }
    t->started = true;
    // Remembered rather than reported: the transfer, failed or not, still has to pay for its
    // packets before RunFrameLocked finishes it with this status.
    t->usbd = failure;
    t->packetsLeft = std::max<uint64_t>(packets, 1);
    return true;
}

// Under the bus lock, on the bus thread: one frame's packets for the transfers in order.
void RunFrameLocked(uint64_t frame) {
    Bus& bus = TheBus();
    uint64_t frameEnd = (frame + 1) * FRAME_NS;
    unsigned budget = PACKETS_PER_FRAME;
    std::vector<const Pipe*>& busy = bus.frameBusy;
    std::vector<TransferPtr>& order = bus.frameOrder;
    busy.clear();
    // A copy, because FinishLocked erases from bus.active while the loop runs. The vector keeps
    // its capacity from frame to frame.
    order.assign(bus.active.begin(), bus.active.end());
    auto isBusy = [&busy](const Pipe* p) {
        return std::find(busy.begin(), busy.end(), p) != busy.end();
    };
    for (const TransferPtr& t : order) {
        if (budget == 0)
            break;
        // Transfers on one pipe run strictly in order, so anything behind an unfinished head
        // waits. Control, select and reset requests share the port's default pipe and so queue
        // behind each other too.
        if (t->finished || isBusy(t->pipe))
            continue;
        // A parked head still holds its pipe, otherwise the next IN transfer would overtake it and
        // receive its data.
        if (t->parked) {
            busy.push_back(t->pipe);
            continue;
        }
        if (!t->started && !StartLocked(t, frameEnd)) {
            busy.push_back(t->pipe);
            continue;
        }
        // Refused on a halted pipe: no packets are charged and the pipe is not marked busy, so the
        // transfers queued behind it are refused in the same frame.
        if (t->finished)
            continue;
        // Were the budget 19 packets, a transfer of 25 would take 19 now and 6 in the next frame,
        // leaving 13 there for the transfers after it.
        uint64_t take = std::min<uint64_t>(budget, t->packetsLeft);
        budget -= unsigned(take);
        t->packetsLeft -= take;
        t->port->stats.packets += take;
        if (t->port->lastTrafficFrame != frame) {
            t->port->lastTrafficFrame = frame;
            t->port->stats.framesWithTraffic++;
        }
        // Completion is set for the frame's end, although the data has already moved. The pipe
        // stays free, so its next transfer can use what is left of this frame.
        if (t->packetsLeft == 0)
            FinishLocked(t, t->usbd, frameEnd);
        else
            busy.push_back(t->pipe);
    }
    order.clear(); // the transfers are not held past their frame
}

// Parked transfers do not count, so a bus with nothing but waiting IN transfers lets the thread
// sleep instead of waking for each frame.
bool HasRunnableLocked() {
    for (const TransferPtr& t : TheBus().active)
        if (!t->finished && !t->parked)
            return true;
    return false;
}

void BusThreadMain() {
    Bus& bus = TheBus();
    for (;;) {
        uint64_t next = qxsched::INFINITE_NS;
        uint64_t now = qxsched::NowNs();
        {
            std::lock_guard<std::recursive_mutex> guard(bus.lock);
            // Device timers due.
            while (!bus.modelTimers.empty() && bus.modelTimers.begin()->first <= now) {
                // Copied out and erased before the call, since OnTimer may use CallAt to arm a new
                // timer. A new one that is already due runs in this same loop. Timers of an
                // unplugged port are dropped without a call.
                auto [port, cookie] = bus.modelTimers.begin()->second;
                bus.modelTimers.erase(bus.modelTimers.begin());
                if (port->connected)
                    port->model->OnTimer(cookie);
            }
            // This frame, once.
            int64_t frame = int64_t(now / FRAME_NS);
            // The thread may wake several times within a frame, and the comparison keeps the
            // budget from being spent twice. Missed frames are not made up: with lastFrame 10 and
            // the clock in frame 14, just frame 14 runs.
            if (frame > bus.lastFrame && HasRunnableLocked()) {
                bus.lastFrame = frame;
                RunFrameLocked(uint64_t(frame));
            }
            // Transfers whose frame has ended complete now, in the order they finished.
            std::vector<std::pair<uint64_t, TransferPtr>>& later = bus.endingLater;
            later.clear();
            for (auto& [when, t] : bus.ending) {
                if (when <= now)
                    CompleteOnDpc(t);
                else
                    later.push_back({when, t});
            }
            bus.ending.swap(later);
            later.clear();
            for (auto& [when, t] : bus.ending)
                next = std::min(next, when);
            // The next frame begins at (lastFrame + 1) * FRAME_NS. After an idle spell that lies
            // in the past, and the wait below becomes 0.
            if (HasRunnableLocked())
                next = std::min(next, uint64_t(bus.lastFrame + 1) * FRAME_NS);
            if (!bus.modelTimers.empty())
                next = std::min(next, bus.modelTimers.begin()->first);
        }
        // Read again because the pass itself took time. Comparing before subtracting keeps the
        // unsigned difference from wrapping when `next` has gone by meanwhile.
        now = qxsched::NowNs();
        qxsched::Wait(bus.wake, next == qxsched::INFINITE_NS ? qxsched::INFINITE_NS
                                : next > now                 ? next - now
                                                             : 0);
    }
}

void StartBusThreadOnce() {
    static std::once_flag once;
    std::call_once(once, [] { TheBus().thread = qxsched::StartThread(BusThreadMain, "usb bus"); });
}

// Only lifts the parking; the model is asked for data when the bus thread next runs a frame. If it
// NAKs again, the transfer is parked again. The address includes the direction bit, so it has to
// be the IN endpoint's full address.
void PortBus::InReady(uint8_t endpointAddress) {
    Bus& bus = TheBus();
    std::lock_guard<std::recursive_mutex> guard(bus.lock);
    for (const TransferPtr& t : bus.active)
        if (t->port == port_ && t->kind == Kind::Bulk && t->pipe->address == endpointAddress)
            t->parked = false;
    bus.wake.Set();
}

// `whenNs` is an absolute time on the clock NowNs reads; a past time fires on the thread's next
// pass. The wake makes the thread work out its sleep anew, as it may be waiting for something
// later.
void PortBus::CallAt(uint64_t whenNs, uint64_t cookie) {
    Bus& bus = TheBus();
    std::lock_guard<std::recursive_mutex> guard(bus.lock);
    bus.modelTimers.insert({whenNs, {port_, cookie}});
    bus.wake.Set();
}

// ---- The bus driver -----------------------------------------------------------------------------

// Under the bus lock: the pending bulk transfers of `pipe` (nullptr: of every pipe of the
// port) complete cancelled.
void CancelPipeTransfersLocked(Port* port, Pipe* pipe) {
    // Collected first, since finishing a transfer removes it from the list being walked. Control
    // requests are left to run.
    std::vector<TransferPtr> doomed;
    for (const TransferPtr& t : TheBus().active)
        if (t->port == port && t->kind == Kind::Bulk && !t->finished &&
            (pipe == nullptr || t->pipe == pipe))
            doomed.push_back(t);
    for (const TransferPtr& t : doomed) {
        t->actual = 0;
        FinishLocked(t, USBD_STATUS_CANCELED, 0);
    }
}

// The handle is compared and never dereferenced, so a made-up value is merely not found. A handle
// from an earlier configuration is found but refused, because its pipe is no longer valid.
Pipe* FindPipeLocked(Port* port, USBD_PIPE_HANDLE handle) {
    for (auto& pipe : port->pipes)
        if (pipe.get() == handle)
            return pipe->valid ? pipe.get() : nullptr;
    return nullptr;
}

// Under the bus lock: fills in the transfer for a URB; returns a failure to complete with at
// once, or USBD_STATUS_PENDING when it goes to the bus.
USBD_STATUS PrepareUrbLocked(const TransferPtr& t, PURB urb) {
    Port* port = t->port;
    USHORT function = urb->UrbHeader.Function;
    USHORT length = urb->UrbHeader.Length;
    // The URB's declared length must cover the whole structure for its function before the fields
    // are read.
    auto needs = [&](size_t size) { return length >= size; };
    t->urb = urb;
    t->pipe = &port->defaultPipe;
    switch (function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
        auto& r = urb->UrbControlDescriptorRequest;
        // wLength is a 16-bit field, so a larger buffer length cannot be expressed in the setup
        // packet. A null buffer is accepted with length 0 only.
        if (!needs(sizeof r) || r.TransferBufferLength > 0xFFFF ||
            (r.TransferBuffer == nullptr && r.TransferBufferLength != 0))
            return USBD_STATUS_INVALID_PARAMETER;
        t->kind = Kind::Control;
        t->setup = {0x80, USB_REQUEST_GET_DESCRIPTOR,
                    USB_DESCRIPTOR_MAKE_TYPE_AND_INDEX(r.DescriptorType, r.Index), r.LanguageId,
                    uint16_t(r.TransferBufferLength)};
        t->data = static_cast<uint8_t*>(r.TransferBuffer);
        t->length = r.TransferBufferLength;
        return USBD_STATUS_PENDING;
    }
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_VENDOR_OTHER:
    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_CLASS_ENDPOINT: {
        auto& r = urb->UrbControlVendorClassRequest;
        if (!needs(sizeof r) || r.TransferBufferLength > 0xFFFF ||
            (r.TransferBuffer == nullptr && r.TransferBufferLength != 0))
            return USBD_STATUS_INVALID_PARAMETER;
        bool isClass =
            function >= URB_FUNCTION_CLASS_DEVICE && function <= URB_FUNCTION_CLASS_ENDPOINT;
        // The function codes for device, interface and endpoint are consecutive, so the distance
        // from the first is the recipient number 0, 1 or 2. VENDOR_OTHER lies outside that run and
        // gets its 3 directly.
        uint8_t recipient = function == URB_FUNCTION_VENDOR_OTHER ? 3
                            : isClass ? uint8_t(function - URB_FUNCTION_CLASS_DEVICE)
                                      : uint8_t(function - URB_FUNCTION_VENDOR_DEVICE);
        // A class request to an interface gives 0x20 | 1 = 0x21, and with the IN flag below 0xA1.
        uint8_t type = (isClass ? 0x20 : 0x40) | recipient | (r.RequestTypeReservedBits & 0x1F);
        if (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN)
            type |= 0x80;
        t->kind = Kind::Control;
        t->setup = {type, r.Request, r.Value, r.Index, uint16_t(r.TransferBufferLength)};
        t->data = static_cast<uint8_t*>(r.TransferBuffer);
        t->length = r.TransferBufferLength;
        return USBD_STATUS_PENDING;
    }
    case URB_FUNCTION_CONTROL_TRANSFER: {
        auto& r = urb->UrbControlTransfer;
        if (!needs(sizeof r) || r.TransferBufferLength > 0xFFFF ||
            (r.TransferBuffer == nullptr && r.TransferBufferLength != 0))
            return USBD_STATUS_INVALID_PARAMETER;
        // The handle is checked but does not choose the pipe: the transfer runs on the port's
        // default pipe.
        if (!(r.TransferFlags & USBD_DEFAULT_PIPE_TRANSFER) && r.PipeHandle != nullptr &&
            FindPipeLocked(port, r.PipeHandle) == nullptr)
            return USBD_STATUS_INVALID_PIPE_HANDLE;
        const UCHAR* s = r.SetupPacket;
        t->kind = Kind::Control;
        // The setup packet's 16-bit fields are little-endian. wLength is cut to the client's
        // buffer, as the model is handed that buffer directly: bytes 00 01 ask for 256, and a
        // 64-byte buffer makes it 64.
        t->setup = {s[0], s[1], uint16_t(s[2] | s[3] << 8), uint16_t(s[4] | s[5] << 8),
                    uint16_t(std::min<ULONG>(r.TransferBufferLength, uint16_t(s[6] | s[7] << 8)))};
        t->data = static_cast<uint8_t*>(r.TransferBuffer);
        t->length = t->setup.wLength;
        return USBD_STATUS_PENDING;
    }
    case URB_FUNCTION_SELECT_CONFIGURATION:
        if (!needs(offsetof(struct _URB_SELECT_CONFIGURATION, Interface)))
            return USBD_STATUS_INVALID_PARAMETER;
        t->kind = Kind::SelectConfiguration;
        CancelPipeTransfersLocked(port, nullptr); // the old configuration's pipes go
        return USBD_STATUS_PENDING;
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
        auto& r = urb->UrbBulkOrInterruptTransfer;
        if (!needs(sizeof r))
            return USBD_STATUS_INVALID_PARAMETER;
        Pipe* pipe = FindPipeLocked(port, r.PipeHandle);
        // Interrupt pipes take the same path as bulk ones; other types have no transfer support
        // through this function.
        if (pipe == nullptr ||
            (pipe->type != UsbdPipeTypeBulk && pipe->type != UsbdPipeTypeInterrupt))
            return USBD_STATUS_INVALID_PIPE_HANDLE;
        if (r.TransferBuffer == nullptr && r.TransferBufferLength != 0)
            return USBD_STATUS_INVALID_PARAMETER;
        t->kind = Kind::Bulk;
        t->pipe = pipe;
        t->data = static_cast<uint8_t*>(r.TransferBuffer);
        t->length = r.TransferBufferLength;
        return USBD_STATUS_PENDING;
    }
    case URB_FUNCTION_ABORT_PIPE: {
        if (!needs(sizeof urb->UrbPipeRequest))
            return USBD_STATUS_INVALID_PARAMETER;
        Pipe* pipe = FindPipeLocked(port, urb->UrbPipeRequest.PipeHandle);
        if (pipe == nullptr)
            return USBD_STATUS_INVALID_PIPE_HANDLE;
        // Every transfer queued on the pipe completes cancelled, before the abort itself.
        CancelPipeTransfersLocked(port, pipe);
        // Nothing goes to the bus: the cancelled transfers were put on the ending list first, and
        // the abort follows them there.
        t->kind = Kind::Done;
        return USBD_STATUS_SUCCESS;
    }
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
    case URB_FUNCTION_SYNC_RESET_PIPE:
    case URB_FUNCTION_SYNC_CLEAR_STALL: {
        if (!needs(sizeof urb->UrbPipeRequest))
            return USBD_STATUS_INVALID_PARAMETER;
        Pipe* pipe = FindPipeLocked(port, urb->UrbPipeRequest.PipeHandle);
        if (pipe == nullptr)
            return USBD_STATUS_INVALID_PIPE_HANDLE;
        t->kind = Kind::ResetPipe;
        t->target = pipe; // a control request on the default pipe
        return USBD_STATUS_PENDING;
    }
    // Answered from the clock rather than from lastFrame, which stands still while the bus is
    // idle.
    case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
        if (!needs(sizeof urb->UrbGetCurrentFrameNumber))
            return USBD_STATUS_INVALID_PARAMETER;
        urb->UrbGetCurrentFrameNumber.FrameNumber = ULONG(qxsched::NowNs() / FRAME_NS);
        t->kind = Kind::Done;
        return USBD_STATUS_SUCCESS;
    default:
        return USBD_STATUS_INVALID_URB_FUNCTION;
    }
}

// Serves each major function of the port's device object. Even a request that fails at once
// returns STATUS_PENDING and gets its real status through the completed IRP, so there is a single
// completion path.
NTSTATUS BusDispatch(PDEVICE_OBJECT device, PIRP irp) {
    auto* port = static_cast<Port*>(device->DeviceExtension);
    Bus& bus = TheBus();
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    auto t = std::allocate_shared<Transfer>(qxsched::PoolAllocator<Transfer>(&bus.pool));
    t->irp = irp;
    t->port = port;
    t->pipe = &port->defaultPipe;
    // Has to come before the transfer is published, as the IRP may be completed on another thread
    // before this function returns.
    IoMarkIrpPending(irp);
    std::lock_guard<std::recursive_mutex> guard(bus.lock);
    // Entered before the cancel routine is set, because BusCancel finds the transfer through this
    // table.
    bus.byIrp[irp] = t;
    IoSetCancelRoutine(irp, BusCancel);
    USBD_STATUS now = USBD_STATUS_SUCCESS;
    // Read after the cancel routine is in place. A cancel that came earlier found no routine and
    // left just this flag; one that comes later runs BusCancel, which waits for the bus lock held
    // here.
    if (irp->Cancel) {
        // Cancelled before it got here: it never starts.
        t->status = STATUS_CANCELLED;
        now = USBD_STATUS_CANCELED;
    } else if (stack->MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL) {
        t->status = STATUS_INVALID_DEVICE_REQUEST;
    } else {
        switch (stack->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_INTERNAL_USB_SUBMIT_URB: {
            auto urb = static_cast<PURB>(stack->Parameters.Others.Argument1);
            if (urb == nullptr || urb->UrbHeader.Length < sizeof(struct _URB_HEADER)) {
                t->status = STATUS_INVALID_PARAMETER;
                break;
            }
            // Recorded before the checks that follow, so that their failures also reach the URB's
            // status field.
            t->urb = urb;
            urb->UrbHeader.Status = USBD_STATUS_PENDING;
            if (qxkernel::ShouldFail(qxkernel::FAULT_URB)) {
                now = USBD_STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
            if (!port->connected) {
                now = USBD_STATUS_DEVICE_GONE;
                break;
            }
            now = PrepareUrbLocked(t, urb);
            break;
        }
        case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
            auto* status = static_cast<ULONG*>(stack->Parameters.Others.Argument1);
            if (status == nullptr)
                t->status = STATUS_INVALID_PARAMETER;
            else
                *status = port->connected ? USBD_PORT_ENABLED | USBD_PORT_CONNECTED : 0;
            break;
        }
        case IOCTL_INTERNAL_USB_RESET_PORT:
            if (!port->connected)
                t->status = STATUS_DEVICE_NOT_CONNECTED;
            // Clears the halts and leaves the pipes valid, so the client's handles survive a port
            // reset.
            for (auto& pipe : port->pipes)
                pipe->halted = false;
            break;
        default:
            t->status = STATUS_INVALID_DEVICE_REQUEST;
        }
    }
    if (now == USBD_STATUS_PENDING) {
        bus.active.push_back(t);
        bus.wake.Set();
    } else {
        bus.active.push_back(t); // FinishLocked takes it off again
        FinishLocked(t, now, 0);
    }
    StartBusThreadOnce();
    return STATUS_PENDING;
}

// Port numbers start at 1 and give the position in the list. Ports are never removed, so a number
// keeps its meaning. Callers hold the bus lock.
Port* FindPort(int number) {
    Bus& bus = TheBus();
    if (number < 1 || size_t(number) > bus.ports.size())
        return nullptr;
    return bus.ports[size_t(number) - 1].get();
}

} // namespace

// Runs `f` with the bus thread kept out of the models, so `f` may change model state. It must not
// wait for a transfer to complete, since the bus thread cannot advance until it returns. The wake
// lets the thread act on what changed.
void WithModelsHeld(const std::function<void()>& f) {
    Bus& bus = TheBus();
    std::lock_guard<std::recursive_mutex> guard(bus.lock);
    f();
    bus.wake.Set();
}

// Returns the new port's number. The model stays the caller's object and must live while the port
// is connected.
int Plug(DeviceModel* model) {
    Bus& bus = TheBus();
    std::unique_lock<std::recursive_mutex> guard(bus.lock);
    // The first plug fills the shared driver object's table; later ports find it ready.
    if (bus.driver.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] == nullptr)
        for (auto& f : bus.driver.MajorFunction)
            f = BusDispatch;
    auto port = std::make_unique<Port>();
    port->number = int(bus.ports.size()) + 1;
    port->model = model;
    port->connected = true;
    port->pdo.DriverObject = &bus.driver;
    port->pdo.DeviceExtension = port.get();
    port->pdo.StackSize = 1;
    port->pdo.DeviceType = FILE_DEVICE_USB;
    port->defaultPipe.port = port.get();
    Port* p = port.get();
    bus.ports.push_back(std::move(port));
    // Under the bus lock, so that the bus thread never calls a model that is being attached.
    model->Attach(&p->bus);
    // Released before the thread is started, so the new thread does not begin by waiting for this
    // one.
    guard.unlock();
    StartBusThreadOnce();
    return p->number;
}

// Unplugging an unknown or already disconnected port does nothing. A device plugged in again gets
// a new port and number.
void Unplug(int number) {
    Bus& bus = TheBus();
    std::lock_guard<std::recursive_mutex> guard(bus.lock);
    Port* port = FindPort(number);
    if (port == nullptr || !port->connected)
        return;
    port->connected = false;
    std::vector<TransferPtr> doomed;
    for (const TransferPtr& t : bus.active)
        if (t->port == port && !t->finished)
            doomed.push_back(t);
    // Control requests end here too, unlike in a pipe abort. They complete on the bus thread's
    // next pass with USBD_STATUS_DEVICE_GONE.
    for (const TransferPtr& t : doomed) {
        t->actual = 0;
        FinishLocked(t, USBD_STATUS_DEVICE_GONE, 0);
    }
    for (auto& pipe : port->pipes)
        pipe->valid = false;
    // Comes last, after the port's transfers are finished, and tells the model that it no longer
    // has a bus to call.
    port->model->Attach(nullptr);
}

// The pointer remains good after the lock is released and after an unplug, since the port is kept.
// Null means no such port.
PDEVICE_OBJECT PortDeviceObject(int number) {
    std::lock_guard<std::recursive_mutex> guard(TheBus().lock);
    Port* port = FindPort(number);
    return port == nullptr ? nullptr : &port->pdo;
}

// Returns a copy taken under the lock, so the counters belong to one moment. An unknown port gives
// default statistics rather than an error.
PortStats GetPortStats(int number) {
    std::lock_guard<std::recursive_mutex> guard(TheBus().lock);
    Port* port = FindPort(number);
    return port == nullptr ? PortStats{} : port->stats;
}

} // namespace qxusb
