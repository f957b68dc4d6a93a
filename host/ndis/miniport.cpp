// The miniport side of NDIS: the wrapper and registration, adapters and their one-at-a-time
// requests, indications and completions, the data path, timers, work items, memory, locks and
// the error log.
#include "ndis_internal.h"

#include "kernel/kernel.h"
#include "machine/machine.h"
#include "sched/pool.h"
#include "sched/sched.h"

#include <cstdio>
#include <map>

namespace qxndis {

namespace {

// Hosts miniport drivers: it keeps the handlers each one registers, calls them for its adapters
// and takes the drivers' calls back. Handles are plain Driver and Adapter pointers, looked up in
// the global sets under g_mu, while an adapter's state, request queue and pending sends are
// guarded by its own mu. The order is CreateDriverObject, CallDriverEntry, AddAdapter, then
// requests and sends, HaltAdapter and DeleteDriverObject. Requests run one at a time per adapter
// and end either by the handler's return value or by a completion call, and sends end in the same
// two ways. Handlers and callbacks run with no lock held, because they call back in here.
std::mutex g_mu; // the sets below
std::set<Driver*> g_drivers;
std::set<Adapter*> g_adapters;

constexpr uint64_t MS_NS = 1000000;
constexpr DEVICE_TYPE FILE_DEVICE_PHYSICAL_NETCARD = 0x00000017;

// Finds the driver by the address of the object embedded in it, without reading through the
// pointer it was given. No return follows the Fail call, so this relies on Fail not coming back.
Driver* DriverFromObject(PDRIVER_OBJECT object, const char* caller) {
    std::lock_guard<std::mutex> guard(g_mu);
    for (Driver* d : g_drivers)
        if (&d->object == object)
            return d;
    qxkernel::Fail("%s: not a driver object the host made", caller);
}

Driver* DriverFromWrapper(NDIS_HANDLE handle, const char* caller) {
    std::lock_guard<std::mutex> guard(g_mu);
    auto* d = static_cast<Driver*>(handle);
    // Membership is tested first, so the flag is read only from a known driver. The flag makes
    // NdisMInitializeWrapper the required first call.
    if (g_drivers.count(d) == 0 || !d->wrapperInitialized)
        qxkernel::Fail("%s: unknown wrapper handle %p", caller, handle);
    return d;
}

// The handlers of a deserialized miniport run at DISPATCH_LEVEL.
class AtDispatch {
public:
    // Raises the level only from below DISPATCH_LEVEL. When a handler is entered from a DPC, or
    // from inside another handler, the level is already right and the destructor leaves it alone.
    AtDispatch() : raised_(KeGetCurrentIrql() < DISPATCH_LEVEL) {
        if (raised_)
            KeRaiseIrql(DISPATCH_LEVEL, &old_);
    }
    ~AtDispatch() {
        if (raised_)
            KeLowerIrql(old_);
    }
    // A copy would lower the level a second time when it is destroyed.
    AtDispatch(const AtDispatch&) = delete;
    AtDispatch& operator=(const AtDispatch&) = delete;

private:
    bool raised_;
    KIRQL old_ = PASSIVE_LEVEL;
};

const char* KindName(Request::Kind kind) {
    switch (kind) {
    case Request::QUERY:
        return "query";
    case Request::SET:
        return "set";
    default:
        return "reset";
    }
}

// Fails when the adapter was halted: what the miniport does then reaches nothing.
void CheckNotHalted(Adapter* a, const char* what) {
    std::lock_guard<std::mutex> guard(a->mu);
    // Halting passes this test, so a miniport can still indicate from inside its halt handler.
    if (a->state == AdapterState::Halted)
        qxkernel::Fail("%s on adapter %s after halt", what, a->config.name.c_str());
}

// Returns its own reference, so the sink stays alive during a call even if SetProtocolSink
// replaces it meanwhile. The call is then made without a->mu, which a sink needs if it calls back
// into Send or TransferData.
std::shared_ptr<ProtocolSink> SinkOf(Adapter* a) {
    std::lock_guard<std::mutex> guard(a->mu);
    return a->sink;
}

// Call it without a->mu: the callback may queue another request, which takes that lock. It runs
// once per request, by whoever set `ended` or took the request off the queue unissued.
void EndRequest(const std::shared_ptr<Request>& r) {
    if (r->done)
        r->done(r->result);
}

// Issues queued requests until one pends or none is left. Runs on the thread that queued the
// request or on the one that completed the one before.
void IssueRequests(Adapter* a) {
    // With A and B queued: A returns success, so `current` is cleared, A's callback runs and the
    // loop takes B. B pends, so the next pass finds `current` set and returns. B's completion
    // clears it and calls this function again for whatever has been queued since.
    for (;;) {
        std::shared_ptr<Request> r;
        {
            std::lock_guard<std::mutex> guard(a->mu);
            // This test and the assignment to `current` share one lock hold. Several threads may
            // get here together, but one takes the request and the others leave.
            if (a->current || a->queue.empty() || a->state != AdapterState::Running)
                return;
            r = a->queue.front();
            a->queue.pop_front();
            // Set before the handler is called, because the miniport may complete the request from
            // inside the handler or from another thread before the handler returns, and
            // CompleteRequest looks for it here.
            a->current = r;
        }
        const NDIS_MINIPORT_CHARACTERISTICS& c = a->driver->chars;
        NDIS_HANDLE context = a->attributes.context;
        NDIS_STATUS status;
        {
            AtDispatch dispatch;
            switch (r->kind) {
            case Request::QUERY:
                status = c.QueryInformationHandler(context, r->oid, r->buffer, r->length,
                                                   &r->result.bytes, &r->result.needed);
                break;
            case Request::SET:
                status = c.SetInformationHandler(context, r->oid, r->buffer, r->length,
                                                 &r->result.bytes, &r->result.needed);
                break;
            // A reset has no OID or buffer. The handler writes its addressing flag straight into
            // the result, and a completion that comes later overwrites it.
            default:
                status = c.ResetHandler(&r->result.addressingReset, context);
                break;
            }
        }
        bool ended = false;
        {
            std::lock_guard<std::mutex> guard(a->mu);
            // The completion call got here first and has already run the callback. `current` may
            // hold the next request by now, so this branch leaves it alone; the handler must have
            // returned NDIS_STATUS_PENDING, or the request would have ended twice.
            if (r->ended) {
                if (status != NDIS_STATUS_PENDING)
                    qxkernel::Fail("%s of OID 0x%08X on %s completed and also returned 0x%08X",
                                   KindName(r->kind), unsigned(r->oid), a->config.name.c_str(),
                                   unsigned(status));
            } else if (status != NDIS_STATUS_PENDING) {
                // A final status ends the request here. With NDIS_STATUS_PENDING and no completion
                // yet, neither branch does anything and the request stays current.
                r->ended = true;
                r->result.status = status;
                a->current = nullptr;
                ended = true;
            }
        }
        if (ended)
            EndRequest(r);
    }
}

void Enqueue(NDIS_HANDLE handle, std::shared_ptr<Request> r) {
    Adapter* a = AdapterFromHandle(handle, "request");
    bool refused = false;
    {
        std::lock_guard<std::mutex> guard(a->mu);
        // The state is tested under the same lock that HaltAdapter holds while it changes the
        // state and empties the queue. A request is therefore either refused here or seen by the
        // halt, and none is left behind.
        if (a->state != AdapterState::Running)
            refused = true;
        else
            a->queue.push_back(r);
    }
    if (refused) {
        // The callback runs on the caller's thread before this function returns, so a waiting
        // caller finds its event already set.
        r->result.status = NDIS_STATUS_ADAPTER_REMOVED;
        EndRequest(r);
        return;
    }
    // If another request is current this returns at once, and the completion of that one issues
    // the new one.
    IssueRequests(a);
}

// Stores the buffer pointer as given. The caller keeps the buffer valid until the callback has
// run, since the miniport may fill it at any time up to then.
std::shared_ptr<Request> MakeRequest(Request::Kind kind, NDIS_OID oid, void* buffer, ULONG length,
                                     RequestDone done) {
    // A request comes and goes with every query and set: its block is recycled.
    static auto* pool = new qxsched::BlockPool;
    // The request and its reference count share one block. The pool is never destroyed, so it
    // outlives the last request to be released.
    auto r = std::allocate_shared<Request>(qxsched::PoolAllocator<Request>(pool));
    r->kind = kind;
    r->oid = oid;
    r->buffer = buffer;
    r->length = length;
    r->done = std::move(done);
    return r;
}

// Starts a request with `start` and waits for its end. The wait has no time limit, so what the
// completion writes (the result, the calling thread's event) lives on this thread: a request
// allocates nothing to wait for.
template <class Start> RequestResult WaitFor(const Start& start) {
    // The thread's own event, or a fresh one for a request started while the thread's is in use.
    thread_local std::unique_ptr<qxsched::Event> own;
    // Set while a wait on this thread uses the thread's event. A callback run during that wait may
    // start a request of its own; sharing the event would let the inner Reset wipe out the outer
    // signal.
    thread_local bool ownInUse = false;
    std::unique_ptr<qxsched::Event> fresh;
    qxsched::Event* ended;
    if (!ownInUse) {
        if (!own)
            own = std::make_unique<qxsched::Event>(true, false, "ndis request");
        // Clears the signal left by the thread's previous request. Without this the wait below
        // could return before the new request has ended.
        own->Reset();
        ownInUse = true;
        ended = own.get();
    } else {
        fresh = std::make_unique<qxsched::Event>(true, false, "ndis request");
        ended = fresh.get();
    }
    // Gathers what the callback needs behind one pointer, so the callback itself holds no more
    // than that.
    struct Waiting {
        qxsched::Event* ended;
        RequestResult result;
    } waiting{ended, {}};
    Waiting* w = &waiting;
    start([w](const RequestResult& r) {
        // The result is written before the event is set. After Set the waiting thread may return
        // and `waiting` is gone, so Set has to be the last use of it.
        w->result = r;
        w->ended->Set();
    });
    qxsched::Wait(*ended, qxsched::INFINITE_NS);
    // A null `fresh` means this call took the thread's own event and must give it back. A nested
    // call leaves the flag for the outer one.
    if (!fresh)
        ownInUse = false;
    return waiting.result;
}

void CompleteRequest(NDIS_HANDLE handle, Request::Kind kind, NDIS_STATUS status,
                     BOOLEAN addressingReset, const char* who) {
    Adapter* a = AdapterFromHandle(handle, who);
    // Pending is what a handler returns to announce this call, so it cannot also be the final
    // status.
    if (status == NDIS_STATUS_PENDING)
        qxkernel::Fail("%s with NDIS_STATUS_PENDING", who);
    std::shared_ptr<Request> r;
    {
        std::lock_guard<std::mutex> guard(a->mu);
        if (a->state == AdapterState::Halted)
            qxkernel::Fail("%s on adapter %s after halt", who, a->config.name.c_str());
        r = a->current;
        // Catches a completion of the wrong kind, one that comes twice and one that no request
        // asked for. The adapter has one current request at most, so the kind is enough to match
        // them.
        if (!r || r->kind != kind || r->ended)
            qxkernel::Fail("%s on adapter %s with no %s pending", who, a->config.name.c_str(),
                           KindName(kind));
        r->ended = true;
        r->result.status = status;
        if (kind == Request::RESET)
            r->result.addressingReset = addressingReset;
        // From here another thread that queues a request may issue it, even before the callback
        // below has run.
        a->current = nullptr;
    }
    EndRequest(r);
    // When the miniport completes from inside its handler, the next request is issued here, nested
    // in that handler's call. Handlers must be ready to be entered again once they have completed.
    IssueRequests(a);
}

void TimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
    // The context is the timer structure that NdisMInitializeTimer gave to the DPC.
    auto* timer = static_cast<PNDIS_MINIPORT_TIMER>(context);
    Adapter* a = AdapterFromHandle(timer->Miniport, "timer");
    {
        std::lock_guard<std::mutex> guard(a->mu);
        // The lock ends with this block, so the timer routine is free to make calls that take it.
        if (a->state == AdapterState::Halted)
            qxkernel::Fail("a timer of adapter %s fired after halt", a->config.name.c_str());
    }
    timer->MiniportTimerFunction(nullptr, timer->MiniportTimerContext, nullptr, nullptr);
}

// The kernel's work item, laid over the reserved bytes inside the NDIS one. Scheduling therefore
// allocates nothing.
struct WorkItemThunk {
    WORK_QUEUE_ITEM item;
};
// A larger kernel item would overwrite the fields next to the reserved bytes, so the build stops
// instead.
static_assert(sizeof(WorkItemThunk) <= sizeof(NDIS_WORK_ITEM::WrapperReserved));

void RunWorkItem(PVOID parameter) {
    auto* item = static_cast<PNDIS_WORK_ITEM>(parameter);
    // The routine may free the item: nothing of it is touched afterwards.
    item->Routine(item, item->Context);
}

} // namespace

// The pointer is compared with the set before anything reads through it. A halted adapter is still
// found, since adapters leave the set in DeleteDriverObject. The lock is gone on return, so that
// function must not run while other calls still use the adapter.
Adapter* AdapterFromHandle(NDIS_HANDLE handle, const char* caller) {
    std::lock_guard<std::mutex> guard(g_mu);
    auto* a = static_cast<Adapter*>(handle);
    if (g_adapters.count(a) == 0)
        qxkernel::Fail("%s: unknown adapter handle %p", caller, handle);
    return a;
}

// ---- Drivers ----------------------------------------------------------------------------------

PDRIVER_OBJECT CreateDriverObject(const std::string& serviceName) {
    auto* d = new Driver;
    d->serviceName = serviceName;
    std::string path = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + serviceName;
    // Each byte becomes one UTF-16 unit, which is right for ASCII service names.
    d->registryPath.assign(path.begin(), path.end());
    // Points into the driver's own string, so registryPath must not change while the driver lives.
    // The length is in bytes and leaves out the terminator.
    d->registryPathString.Buffer = d->registryPath.data();
    d->registryPathString.Length = static_cast<USHORT>(d->registryPath.size() * sizeof(WCHAR));
    d->registryPathString.MaximumLength = d->registryPathString.Length;
    d->object.Type = 4;
    d->object.Size = sizeof(DRIVER_OBJECT);
    std::lock_guard<std::mutex> guard(g_mu);
    // Entered last, when the object is fully filled in. The set holds plain pointers;
    // DeleteDriverObject frees the driver.
    g_drivers.insert(d);
    return &d->object;
}

NTSTATUS CallDriverEntry(PDRIVER_OBJECT object, PDRIVER_INITIALIZE entry) {
    Driver* d = DriverFromObject(object, "CallDriverEntry");
    // Called with no lock held: the driver's entry routine calls NdisMInitializeWrapper and
    // NdisMRegisterMiniport, and both take g_mu.
    return entry(object, &d->registryPathString);
}

bool MiniportRegistered(PDRIVER_OBJECT object) {
    return DriverFromObject(object, "MiniportRegistered")->registered;
}

NDIS_MINIPORT_CHARACTERISTICS RegisteredCharacteristics(PDRIVER_OBJECT object) {
    return DriverFromObject(object, "RegisteredCharacteristics")->chars;
}

void DeleteDriverObject(PDRIVER_OBJECT object) {
    Driver* d = DriverFromObject(object, "DeleteDriverObject");
    // All adapters are checked before the unload routine runs, so nothing has been torn down yet
    // when one is found not halted.
    for (Adapter* a : d->adapters) {
        std::lock_guard<std::mutex> guard(a->mu);
        if (a->state != AdapterState::Halted)
            qxkernel::Fail("driver %s unloaded with adapter %s not halted", d->serviceName.c_str(),
                           a->config.name.c_str());
    }
    // Runs while the driver and its adapters are still in the sets, so handles the unload routine
    // uses are still recognised.
    if (d->unload)
        d->unload(object);
    {
        std::lock_guard<std::mutex> guard(g_mu);
        // Everything leaves the sets before any of it is freed, so a late lookup fails cleanly
        // instead of returning freed memory.
        for (Adapter* a : d->adapters)
            g_adapters.erase(a);
        g_drivers.erase(d);
    }
    for (Adapter* a : d->adapters) {
        // Frees the handles the driver opened after initialize and did not close. The adapter has
        // to be alive for this because its set lists them.
        CloseConfigurations(a);
        delete a;
    }
    delete d;
}

// ---- Adapters ---------------------------------------------------------------------------------

NDIS_STATUS AddAdapter(PDRIVER_OBJECT object, const AdapterConfig& config, NDIS_HANDLE* adapter) {
    Driver* d = DriverFromObject(object, "AddAdapter");
    if (adapter)
        *adapter = nullptr;
    // Registration happens in the driver's entry routine, so CallDriverEntry has to come first.
    // Nothing has been created yet at this return.
    if (!d->registered)
        return NDIS_STATUS_FAILURE;
    auto* a = new Adapter;
    a->driver = d;
    a->config = config;
    a->functionalDevice.Type = 3;
    a->functionalDevice.Size = sizeof(DEVICE_OBJECT);
    a->functionalDevice.DriverObject = object;
    a->functionalDevice.DeviceType = FILE_DEVICE_PHYSICAL_NETCARD;
    // One stack location more than the device below: a physical device with StackSize 2 gives 3,
    // and no physical device gives 1.
    a->functionalDevice.StackSize =
        static_cast<CCHAR>(config.physicalDevice ? config.physicalDevice->StackSize + 1 : 1);
    {
        std::lock_guard<std::mutex> guard(g_mu);
        // The adapter must be in the set before the initialize handler runs, because the handler
        // passes this handle to NdisMSetAttributesEx, NdisOpenConfiguration and others.
        g_adapters.insert(a);
        d->adapters.push_back(a);
    }
    // The handler takes a writable array, so it gets a copy and the stored configuration stays as
    // it was.
    std::vector<NDIS_MEDIUM> media = config.media;
    NDIS_STATUS openError = NDIS_STATUS_SUCCESS;
    // No list is this long, so a driver that succeeds without choosing a medium fails the index
    // check below.
    UINT selected = UINT(-1);
    // Called at the caller's own IRQL, not at DISPATCH_LEVEL as the request and send handlers are.
    // The state is still Initializing, so requests queued now are refused.
    NDIS_STATUS status = d->chars.InitializeHandler(&openError, &selected, media.data(),
                                                    static_cast<UINT>(media.size()), a, a);
    if (status == NDIS_STATUS_PENDING)
        qxkernel::Fail("initialize of %s returned NDIS_STATUS_PENDING", config.name.c_str());
    {
        std::lock_guard<std::mutex> guard(a->mu);
        // Configuration handles opened during initialize have to be closed by its end, whether it
        // succeeded or not.
        if (!a->openConfigs.empty())
            qxkernel::Fail("initialize of %s returned with %zu configuration handle(s) open",
                           config.name.c_str(), a->openConfigs.size());
        if (status == NDIS_STATUS_SUCCESS) {
            // Without the attributes there would be no context to pass to the handlers later.
            if (!a->attributes.set)
                qxkernel::Fail("initialize of %s succeeded without NdisMSetAttributesEx",
                               config.name.c_str());
            if (selected >= media.size())
                qxkernel::Fail("initialize of %s selected medium index %u of %zu",
                               config.name.c_str(), selected, media.size());
            a->selectedMedium = selected;
            a->state = AdapterState::Running;
        } else {
            // Marks a failed start as halted. Later indications then fail, and the driver object
            // can be deleted without a HaltAdapter call.
            a->state = AdapterState::Halted;
        }
    }
    // The handle is returned after a failed initialize too. The adapter stays allocated in both
    // cases until DeleteDriverObject frees it.
    if (adapter)
        *adapter = a;
    return status;
}

// Stops an adapter in a fixed order: refuse new work, abort what is queued, wait for the request
// the miniport holds, call its halt handler, then mark it halted. Calling the handler earlier
// could free the context that a running request still uses.
void HaltAdapter(NDIS_HANDLE handle) {
    Adapter* a = AdapterFromHandle(handle, "HaltAdapter");
    std::deque<std::shared_ptr<Request>> aborted;
    {
        std::lock_guard<std::mutex> guard(a->mu);
        // A second halt does nothing, and neither does a halt of an adapter that failed to start.
        if (a->state != AdapterState::Running)
            return;
        a->state = AdapterState::Halting;
        // Takes the whole queue along with the state change. The callbacks below then run without
        // the lock and each aborted request is ended once.
        aborted.swap(a->queue);
    }
    for (auto& r : aborted) {
        r->result.status = NDIS_STATUS_REQUEST_ABORTED;
        EndRequest(r);
    }
    // The request the miniport holds ends in its own time (a lost answer times out).
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(a->mu);
            if (!a->current)
                break;
        }
        // Sleeps a millisecond between looks with the lock released, since CompleteRequest needs
        // it to clear `current`. There is no time limit: a request the miniport never completes
        // holds the halt here.
        qxsched::SleepNs(MS_NS);
    }
    // The state is still Halting, so the miniport can complete its remaining sends from inside
    // this call.
    a->driver->chars.HaltHandler(a->attributes.context);
    size_t pending;
    {
        std::lock_guard<std::mutex> guard(a->mu);
        a->state = AdapterState::Halted;
        pending = a->pendingSends.size();
    }
    // By now the miniport must have completed each packet it held, since a completion after Halted
    // is refused and the packet's owner would never get it back.
    if (pending != 0)
        qxkernel::Fail("halt of %s returned with %zu send(s) pending", a->config.name.c_str(),
                       pending);
}

void SetProtocolSink(NDIS_HANDLE handle, std::shared_ptr<ProtocolSink> sink) {
    Adapter* a = AdapterFromHandle(handle, "SetProtocolSink");
    std::lock_guard<std::mutex> guard(a->mu);
    // A null sink detaches the protocol: later indications and send completions are dropped.
    a->sink = std::move(sink);
}

Attributes AdapterAttributes(NDIS_HANDLE handle) {
    return AdapterFromHandle(handle, "AdapterAttributes")->attributes;
}

UINT SelectedMedium(NDIS_HANDLE handle) {
    return AdapterFromHandle(handle, "SelectedMedium")->selectedMedium;
}

bool AdapterRunning(NDIS_HANDLE handle) {
    Adapter* a = AdapterFromHandle(handle, "AdapterRunning");
    std::lock_guard<std::mutex> guard(a->mu);
    return a->state == AdapterState::Running;
}

// ---- Requests ---------------------------------------------------------------------------------

void QueueQuery(NDIS_HANDLE adapter, NDIS_OID oid, void* buffer, ULONG length, RequestDone done) {
    Enqueue(adapter, MakeRequest(Request::QUERY, oid, buffer, length, std::move(done)));
}

void QueueSet(NDIS_HANDLE adapter, NDIS_OID oid, void* buffer, ULONG length, RequestDone done) {
    Enqueue(adapter, MakeRequest(Request::SET, oid, buffer, length, std::move(done)));
}

void QueueReset(NDIS_HANDLE adapter, RequestDone done) {
    // A reset goes through the same queue, so it waits for the requests ahead of it and does not
    // overtake them.
    Enqueue(adapter, MakeRequest(Request::RESET, 0, nullptr, 0, std::move(done)));
}

// Blocks the calling thread until the request ends. The lambda can capture by reference because
// WaitFor does not return before the callback has run. Called from a request handler of the same
// adapter it would wait behind the request that handler is still serving.
RequestResult Query(NDIS_HANDLE adapter, NDIS_OID oid, void* buffer, ULONG length) {
    return WaitFor([&](RequestDone done) { QueueQuery(adapter, oid, buffer, length, done); });
}

RequestResult Set(NDIS_HANDLE adapter, NDIS_OID oid, void* buffer, ULONG length) {
    return WaitFor([&](RequestDone done) { QueueSet(adapter, oid, buffer, length, done); });
}

RequestResult Reset(NDIS_HANDLE adapter) {
    return WaitFor([&](RequestDone done) { QueueReset(adapter, done); });
}

// ---- Data path --------------------------------------------------------------------------------

NDIS_STATUS Send(NDIS_HANDLE handle, PNDIS_PACKET packet) {
    Adapter* a = AdapterFromHandle(handle, "Send");
    {
        std::lock_guard<std::mutex> guard(a->mu);
        // The packet has not been handed over at this point. It stays the caller's and no
        // completion follows.
        if (a->state != AdapterState::Running)
            return NDIS_STATUS_ADAPTER_REMOVED;
        // Entered before the handler is called, because NdisMSendComplete may arrive before the
        // handler returns and must find the packet here.
        if (!a->pendingSends.insert(packet).second)
            qxkernel::Fail("packet %p sent to %s while it is pending there", (void*)packet,
                           a->config.name.c_str());
    }
    const NDIS_MINIPORT_CHARACTERISTICS& c = a->driver->chars;
    NDIS_STATUS status;
    {
        AtDispatch dispatch;
        // The single-packet handler is preferred when a driver supplies both.
        if (c.SendHandler) {
            status = c.SendHandler(a->attributes.context, packet, 0);
        } else {
            // This kind of handler returns nothing; the status travels in the packet. Presetting
            // it to pending means a driver that leaves it alone is taken to complete the packet
            // later.
            NDIS_SET_PACKET_STATUS(packet, NDIS_STATUS_PENDING);
            PNDIS_PACKET one[1] = {packet};
            c.SendPacketsHandler(a->attributes.context, one, 1);
            status = NDIS_GET_PACKET_STATUS(packet);
        }
    }
    // A final status ends the send here: the caller learns it from the return value and the sink's
    // SendComplete is not called. If the packet is already gone from the set, the driver reported
    // the same send twice.
    if (status != NDIS_STATUS_PENDING) {
        std::lock_guard<std::mutex> guard(a->mu);
        if (a->pendingSends.erase(packet) == 0)
            qxkernel::Fail("send of packet %p on %s completed and also returned 0x%08X",
                           (void*)packet, a->config.name.c_str(), unsigned(status));
    }
    return status;
}

NDIS_STATUS TransferData(NDIS_HANDLE handle, NDIS_HANDLE receiveContext, UINT offset, UINT bytes,
                         PNDIS_PACKET packet, UINT* transferred) {
    Adapter* a = AdapterFromHandle(handle, "TransferData");
    {
        std::lock_guard<std::mutex> guard(a->mu);
        // The receive context is good only during the indication that supplied it.
        // NdisMEthIndicateReceive keeps the depth above zero while the sink's Receive runs.
        if (a->receiveDepth == 0)
            qxkernel::Fail("transfer data on %s outside a receive indication",
                           a->config.name.c_str());
    }
    UINT done = 0;
    // What the caller gets, with zero bytes transferred, when the driver registered no transfer
    // handler.
    NDIS_STATUS status = NDIS_STATUS_NOT_SUPPORTED;
    if (a->driver->chars.TransferDataHandler) {
        AtDispatch dispatch;
        status = a->driver->chars.TransferDataHandler(packet, &done, a->attributes.context,
                                                      receiveContext, offset, bytes);
    }
    if (transferred)
        *transferred = done;
    return status;
}

size_t PendingSends(NDIS_HANDLE handle) {
    Adapter* a = AdapterFromHandle(handle, "PendingSends");
    std::lock_guard<std::mutex> guard(a->mu);
    return a->pendingSends.size();
}

} // namespace qxndis

using qxndis::Adapter;
using qxndis::AdapterFromHandle;
using qxndis::AdapterState;

// ---- Wrapper and registration -----------------------------------------------------------------

extern "C" void NdisMInitializeWrapper(PNDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific1,
                                       PVOID SystemSpecific2, PVOID SystemSpecific3) {
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    qxndis::Driver* d = qxndis::DriverFromObject(static_cast<PDRIVER_OBJECT>(SystemSpecific1),
                                                 "NdisMInitializeWrapper");
    // The wrapper handle is the driver pointer itself. DriverFromWrapper accepts it from now on.
    d->wrapperInitialized = true;
    *NdisWrapperHandle = d;
}

extern "C" NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE NdisWrapperHandle,
                                             PNDIS_MINIPORT_CHARACTERISTICS chars, UINT length) {
    qxndis::Driver* d = qxndis::DriverFromWrapper(NdisWrapperHandle, "NdisMRegisterMiniport");
    if (chars == nullptr)
        return NDIS_STATUS_BAD_CHARACTERISTICS;
    size_t need = 0;
    // The declared version tells how much of the structure the driver really has. Versions other
    // than 3, 4 and 5 leave `need` at zero and are refused below.
    switch (chars->MajorNdisVersion) {
    case 3:
        need = QX_NDIS30_CHARACTERISTICS_SIZE;
        break;
    case 4:
        need = QX_NDIS40_CHARACTERISTICS_SIZE;
        break;
    case 5:
        need = sizeof(NDIS_MINIPORT_CHARACTERISTICS);
        break;
    default:
        break;
    }
    // Minor versions are refused as well: 5.0 registers, 5.1 gets NDIS_STATUS_BAD_VERSION.
    if (need == 0 || chars->MinorNdisVersion != 0)
        return NDIS_STATUS_BAD_VERSION;
    // A longer structure is accepted, and the bytes past `need` are ignored.
    if (length < need)
        return NDIS_STATUS_BAD_CHARACTERISTICS;
    // A driver needs at least one send handler. The size is tested before SendPacketsHandler is
    // read, because a version 3 structure ends before that field.
    if (!chars->InitializeHandler || !chars->HaltHandler || !chars->QueryInformationHandler ||
        !chars->SetInformationHandler || !chars->ResetHandler ||
        (!chars->SendHandler &&
         (need < QX_NDIS40_CHARACTERISTICS_SIZE || !chars->SendPacketsHandler)))
        return NDIS_STATUS_BAD_CHARACTERISTICS;
    // A driver registers once. The handlers are read without a lock afterwards, so replacing them
    // under a live adapter must not happen.
    if (d->registered)
        return NDIS_STATUS_FAILURE;
    // Cleared first, so that handlers newer than the driver's version read as null. The tests for
    // optional handlers in Send and TransferData rely on it.
    std::memset(&d->chars, 0, sizeof d->chars);
    std::memcpy(&d->chars, chars, need);
    d->registered = true;
    return NDIS_STATUS_SUCCESS;
}

extern "C" void NdisTerminateWrapper(NDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific) {
    (void)SystemSpecific;
    // Just checks the handle. The driver stays known until DeleteDriverObject.
    qxndis::DriverFromWrapper(NdisWrapperHandle, "NdisTerminateWrapper");
}

extern "C" void NdisMRegisterUnloadHandler(NDIS_HANDLE NdisWrapperHandle,
                                           PDRIVER_UNLOAD UnloadHandler) {
    // Kept for DeleteDriverObject, which calls it once all the driver's adapters are halted.
    qxndis::DriverFromWrapper(NdisWrapperHandle, "NdisMRegisterUnloadHandler")->unload =
        UnloadHandler;
}

extern "C" void NdisMSetAttributesEx(NDIS_HANDLE MiniportAdapterHandle,
                                     NDIS_HANDLE MiniportAdapterContext,
                                     UINT CheckForHangTimeInSeconds, ULONG AttributeFlags,
                                     NDIS_INTERFACE_TYPE AdapterType) {
    Adapter* a = AdapterFromHandle(MiniportAdapterHandle, "NdisMSetAttributesEx");
    std::lock_guard<std::mutex> guard(a->mu);
    // Allowed only from inside the initialize handler. The handlers read these fields without the
    // lock later, which works because they do not change once the adapter runs.
    if (a->state != AdapterState::Initializing)
        qxkernel::Fail("NdisMSetAttributesEx on %s outside initialize", a->config.name.c_str());
    a->attributes.set = true;
    a->attributes.context = MiniportAdapterContext;
    a->attributes.checkForHangSeconds = CheckForHangTimeInSeconds;
    a->attributes.flags = AttributeFlags;
    a->attributes.interfaceType = AdapterType;
}

extern "C" void NdisMGetDeviceProperty(NDIS_HANDLE MiniportAdapterHandle,
                                       PDEVICE_OBJECT* PhysicalDeviceObject,
                                       PDEVICE_OBJECT* FunctionalDeviceObject,
                                       PDEVICE_OBJECT* NextDeviceObject, PVOID AllocatedResources,
                                       PVOID AllocatedResourcesTranslated) {
    (void)AllocatedResources;
    (void)AllocatedResourcesTranslated;
    Adapter* a = AdapterFromHandle(MiniportAdapterHandle, "NdisMGetDeviceProperty");
    // Each output is optional. The physical device also serves as the next lower one, in line with
    // the stack size AddAdapter works out.
    if (PhysicalDeviceObject)
        *PhysicalDeviceObject = a->config.physicalDevice;
    if (FunctionalDeviceObject)
        *FunctionalDeviceObject = &a->functionalDevice;
    if (NextDeviceObject)
        *NextDeviceObject = a->config.physicalDevice;
}

// ---- Memory, locks, events --------------------------------------------------------------------

extern "C" NDIS_STATUS NdisAllocateMemoryWithTag(PVOID* VirtualAddress, UINT Length, ULONG Tag) {
    *VirtualAddress = ExAllocatePoolWithTag(NonPagedPool, Length, Tag);
    return *VirtualAddress ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
}

extern "C" void NdisFreeMemory(PVOID VirtualAddress, UINT Length, UINT MemoryFlags) {
    (void)Length;
    (void)MemoryFlags;
    // The pool finds the block by its address, so the length and the flags are not needed.
    ExFreePool(VirtualAddress);
}

namespace {

// Every lookaside list's entries are taken and given back under this one lock.
std::mutex& LookasideLock() {
    // Never destroyed, so code that runs during process exit can still take the lock.
    static auto* lock = new std::mutex;
    return *lock;
}

constexpr USHORT DEFAULT_LOOKASIDE_DEPTH = 16;

} // namespace

extern "C" void NdisInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside,
                                                  PALLOCATE_FUNCTION Allocate, PFREE_FUNCTION Free,
                                                  ULONG Flags, ULONG Size, ULONG Tag,
                                                  USHORT Depth) {
    if (Flags != 0)
        qxkernel::Fail("NdisInitializeNPagedLookasideList with flags 0x%X", unsigned(Flags));
    memset(Lookaside, 0, sizeof *Lookaside);
    // An entry is linked through its first pointer while it waits.
    Lookaside->Size = Size < sizeof(PVOID) ? ULONG(sizeof(PVOID)) : Size;
    Lookaside->Tag = Tag;
    // A depth of 0 selects 16. It limits how many free entries wait in the list, not how many can
    // be in use.
    Lookaside->Depth = Depth != 0 ? Depth : DEFAULT_LOOKASIDE_DEPTH;
    Lookaside->Allocate = Allocate;
    Lookaside->Free = Free;
}

// Takes the most recently freed entry, or allocates when none waits. A reused entry keeps its old
// contents, with the list link over its first bytes, so callers must not expect zeroed memory.
extern "C" PVOID NdisAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside) {
    {
        std::lock_guard<std::mutex> guard(LookasideLock());
        Lookaside->TotalAllocates++;
        if (PVOID entry = Lookaside->ListHead) {
            // The entry's first pointer is the link to the next free one, which becomes the new
            // head.
            Lookaside->ListHead = *static_cast<PVOID*>(entry);
            Lookaside->CurrentDepth--;
            return entry;
        }
        Lookaside->AllocateMisses++;
    }
    // Allocates after the lock is released, since Allocate is the driver's own code and the lock
    // is shared by all lists. A null Allocate means the ordinary pool.
    return Lookaside->Allocate != nullptr
               ? Lookaside->Allocate(NonPagedPool, Lookaside->Size, Lookaside->Tag)
               : ExAllocatePoolWithTag(NonPagedPool, Lookaside->Size, Lookaside->Tag);
}

extern "C" void NdisFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry) {
    {
        std::lock_guard<std::mutex> guard(LookasideLock());
        // With a depth of 16, a freed entry is kept while fewer than 16 wait; the next one goes
        // back to the allocator.
        if (Lookaside->CurrentDepth < Lookaside->Depth) {
            *static_cast<PVOID*>(Entry) = Lookaside->ListHead;
            Lookaside->ListHead = Entry;
            Lookaside->CurrentDepth++;
            return;
        }
    }
    if (Lookaside->Free != nullptr)
        Lookaside->Free(Entry);
    else
        ExFreePool(Entry);
}

extern "C" void NdisDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside) {
    PVOID entry;
    {
        std::lock_guard<std::mutex> guard(LookasideLock());
        // Detaches the whole chain under the lock and frees it afterwards, so the driver's Free
        // routine runs without it. Entries the driver still holds are not in the chain and are not
        // freed here.
        entry = Lookaside->ListHead;
        Lookaside->ListHead = nullptr;
        Lookaside->CurrentDepth = 0;
    }
    while (entry != nullptr) {
        // The link lies inside the entry, so it has to be read before the entry is freed.
        PVOID next = *static_cast<PVOID*>(entry);
        if (Lookaside->Free != nullptr)
            Lookaside->Free(entry);
        else
            ExFreePool(entry);
        entry = next;
    }
}

extern "C" void NdisAllocateSpinLock(PNDIS_SPIN_LOCK SpinLock) {
    KeInitializeSpinLock(&SpinLock->SpinLock);
    SpinLock->OldIrql = PASSIVE_LEVEL;
}

extern "C" void NdisFreeSpinLock(PNDIS_SPIN_LOCK SpinLock) {
    (void)SpinLock;
}

extern "C" void NdisAcquireSpinLock(PNDIS_SPIN_LOCK SpinLock) {
    // The old level goes through a local and is stored once the lock is held. Writing it straight
    // to the shared field could overwrite the level saved by the current holder while this thread
    // still waits.
    KIRQL old;
    KeAcquireSpinLock(&SpinLock->SpinLock, &old);
    SpinLock->OldIrql = old;
}

extern "C" void NdisReleaseSpinLock(PNDIS_SPIN_LOCK SpinLock) {
    // OldIrql is read for the argument before the lock is released, while no other thread can
    // change it.
    KeReleaseSpinLock(&SpinLock->SpinLock, SpinLock->OldIrql);
}

extern "C" void NdisDprAcquireSpinLock(PNDIS_SPIN_LOCK SpinLock) {
    // For callers already at DISPATCH_LEVEL: no level is saved, so it must be paired with
    // NdisDprReleaseSpinLock. The ordinary release would restore a stale OldIrql.
    KeAcquireSpinLockAtDpcLevel(&SpinLock->SpinLock);
}

extern "C" void NdisDprReleaseSpinLock(PNDIS_SPIN_LOCK SpinLock) {
    KeReleaseSpinLockFromDpcLevel(&SpinLock->SpinLock);
}

extern "C" void NdisInitializeEvent(PNDIS_EVENT Event) {
    // A notification event stays set and lets all waiters through until NdisResetEvent clears it.
    KeInitializeEvent(&Event->Event, NotificationEvent, FALSE);
}

extern "C" void NdisSetEvent(PNDIS_EVENT Event) {
    KeSetEvent(&Event->Event, IO_NO_INCREMENT, FALSE);
}

extern "C" void NdisResetEvent(PNDIS_EVENT Event) {
    KeClearEvent(&Event->Event);
}

extern "C" BOOLEAN NdisWaitEvent(PNDIS_EVENT Event, UINT MsToWait) {
    LARGE_INTEGER timeout;
    // Negative means relative to now, in units of 100 ns: 5 ms becomes -50000.
    timeout.QuadPart = -static_cast<LONGLONG>(MsToWait) * 10000;
    // A wait of 0 ms passes no timeout at all, which waits without limit and does not poll.
    NTSTATUS s = KeWaitForSingleObject(&Event->Event, Executive, KernelMode, FALSE,
                                       MsToWait == 0 ? nullptr : &timeout);
    // An expired wait returns STATUS_TIMEOUT, which becomes FALSE here.
    return s == STATUS_SUCCESS ? TRUE : FALSE;
}

extern "C" void NdisMSleep(ULONG MicrosecondsToSleep) {
    LARGE_INTEGER interval;
    // One microsecond is ten units of 100 ns, so 50 becomes -500. The thread gives up the
    // processor, so this is not for use at DISPATCH_LEVEL.
    interval.QuadPart = -static_cast<LONGLONG>(MicrosecondsToSleep) * 10;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

extern "C" void NdisStallExecution(UINT MicrosecondsToStall) {
    // Spins without giving up the processor, so it also works at raised IRQL and should be kept
    // short.
    KeStallExecutionProcessor(MicrosecondsToStall);
}

// ---- Timers and work items --------------------------------------------------------------------

extern "C" void NdisMInitializeTimer(PNDIS_MINIPORT_TIMER Timer, NDIS_HANDLE MiniportAdapterHandle,
                                     PNDIS_TIMER_FUNCTION TimerFunction, PVOID FunctionContext) {
    // Looks the handle up now, so a bad one is reported at the faulty call and not when the timer
    // fires.
    AdapterFromHandle(MiniportAdapterHandle, "NdisMInitializeTimer");
    KeInitializeTimer(&Timer->Timer);
    // The DPC gets the address of the timer structure itself, which must therefore stay in place
    // for as long as the timer can fire.
    KeInitializeDpc(&Timer->Dpc, qxndis::TimerDpc, Timer);
    Timer->MiniportTimerFunction = TimerFunction;
    Timer->MiniportTimerContext = FunctionContext;
    Timer->Miniport = MiniportAdapterHandle;
    Timer->NextDeferredTimer = nullptr;
}

extern "C" void NdisMSetTimer(PNDIS_MINIPORT_TIMER Timer, UINT MillisecondsToDelay) {
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(MillisecondsToDelay) * 10000;
    // Setting a timer that is already set replaces its due time; the routine does not run twice.
    KeSetTimer(&Timer->Timer, due, &Timer->Dpc);
}

extern "C" void NdisMSetPeriodicTimer(PNDIS_MINIPORT_TIMER Timer, UINT MillisecondPeriod) {
    LARGE_INTEGER due;
    // The first run comes one full period from now: 100 ms gives a due time of -1000000 and a
    // repeat of 100.
    due.QuadPart = -static_cast<LONGLONG>(MillisecondPeriod) * 10000;
    KeSetTimerEx(&Timer->Timer, due, static_cast<LONG>(MillisecondPeriod), &Timer->Dpc);
}

extern "C" void NdisMCancelTimer(PNDIS_MINIPORT_TIMER Timer, PBOOLEAN TimerCancelled) {
    // A timer that fell due but whose routine has not run yet is cancelled too.
    BOOLEAN cancelled = KeCancelTimer(&Timer->Timer);
    // Tells whether a run was prevented, by either route. A routine that has already started is
    // not waited for, so the timer's memory may still be in use after a FALSE.
    if (KeRemoveQueueDpc(&Timer->Dpc))
        cancelled = TRUE;
    if (TimerCancelled)
        *TimerCancelled = cancelled;
}

extern "C" void NdisInitializeWorkItem(PNDIS_WORK_ITEM WorkItem, NDIS_PROC Routine, PVOID Context) {
    // Clears the reserved bytes too, which NdisScheduleWorkItem later fills with the kernel's
    // item.
    std::memset(WorkItem, 0, sizeof *WorkItem);
    WorkItem->Routine = Routine;
    WorkItem->Context = Context;
}

extern "C" NDIS_STATUS NdisScheduleWorkItem(PNDIS_WORK_ITEM WorkItem) {
    auto* thunk = reinterpret_cast<qxndis::WorkItemThunk*>(WorkItem->WrapperReserved);
    // The kernel item is set up afresh on each call. An NDIS item must therefore not be scheduled
    // again while it is still queued, or its queue links would be overwritten.
    ExInitializeWorkItem(&thunk->item, qxndis::RunWorkItem, WorkItem);
    ExQueueWorkItem(&thunk->item, DelayedWorkQueue);
    return NDIS_STATUS_SUCCESS;
}

// ---- Error log --------------------------------------------------------------------------------

extern "C" void NdisWriteErrorLogEntry(NDIS_HANDLE NdisAdapterHandle, NDIS_ERROR_CODE ErrorCode,
                                       ULONG NumberOfErrorValues, ...) {
    Adapter* a = AdapterFromHandle(NdisAdapterHandle, "NdisWriteErrorLogEntry");
    char text[32];
    std::snprintf(text, sizeof text, "error 0x%08X:", unsigned(ErrorCode));
    // For an adapter named nic0, code 1 and the single value 2, the finished line is "nic0 error
    // 0x00000001: 0x00000002".
    std::string line = a->config.name + " " + text;
    va_list values;
    va_start(values, NumberOfErrorValues);
    for (ULONG i = 0; i < NumberOfErrorValues; ++i) {
        // Values are read as 32-bit integers, so the caller must pass exactly NumberOfErrorValues
        // arguments of that size.
        std::snprintf(text, sizeof text, " 0x%08X", va_arg(values, unsigned));
        line += text;
    }
    va_end(values);
    qxhost::MachineLog(a->driver->serviceName, line);
}

// ---- Indications and completions --------------------------------------------------------------

extern "C" void NdisMIndicateStatus(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS GeneralStatus,
                                    PVOID StatusBuffer, UINT StatusBufferSize) {
    Adapter* a = AdapterFromHandle(MiniportAdapterHandle, "NdisMIndicateStatus");
    qxndis::CheckNotHalted(a, "status indication");
    // With no sink attached the indication is dropped and the miniport is not told.
    if (auto sink = qxndis::SinkOf(a))
        sink->Status(GeneralStatus, StatusBuffer, StatusBufferSize);
}

extern "C" void NdisMIndicateStatusComplete(NDIS_HANDLE MiniportAdapterHandle) {
    Adapter* a = AdapterFromHandle(MiniportAdapterHandle, "NdisMIndicateStatusComplete");
    qxndis::CheckNotHalted(a, "status indication");
    if (auto sink = qxndis::SinkOf(a))
        sink->StatusComplete();
}

extern "C" void NdisMEthIndicateReceive(NDIS_HANDLE MiniportAdapterHandle,
                                        NDIS_HANDLE MiniportReceiveContext, PVOID HeaderBuffer,
                                        UINT HeaderBufferSize, PVOID LookaheadBuffer,
                                        UINT LookaheadBufferSize, UINT PacketSize) {
    Adapter* a = AdapterFromHandle(MiniportAdapterHandle, "NdisMEthIndicateReceive");
    qxndis::CheckNotHalted(a, "receive indication");
    // An Ethernet header is 14 bytes: two 6-byte addresses and a 2-byte type. The lookahead is a
    // leading part of the packet, so it cannot be longer than the packet.
    if (HeaderBufferSize != 14 || LookaheadBufferSize > PacketSize)
        qxkernel::Fail("receive indication on %s with header %u, lookahead %u, packet %u",
                       a->config.name.c_str(), HeaderBufferSize, LookaheadBufferSize, PacketSize);
    auto sink = qxndis::SinkOf(a);
    if (!sink)
        return;
    {
        std::lock_guard<std::mutex> guard(a->mu);
        // Opens the window in which TransferData is allowed. It is a count and not a flag, so
        // overlapping indications do not close each other's window.
        ++a->receiveDepth;
    }
    // Called without the lock, because a sink that wants the rest of the packet calls TransferData
    // from here, which takes it.
    sink->Receive(MiniportReceiveContext, HeaderBuffer, HeaderBufferSize, LookaheadBuffer,
                  LookaheadBufferSize, PacketSize);
    std::lock_guard<std::mutex> guard(a->mu);
    --a->receiveDepth;
}

extern "C" void NdisMEthIndicateReceiveComplete(NDIS_HANDLE MiniportAdapterHandle) {
    Adapter* a = AdapterFromHandle(MiniportAdapterHandle, "NdisMEthIndicateReceiveComplete");
    qxndis::CheckNotHalted(a, "receive indication");
    if (auto sink = qxndis::SinkOf(a))
        sink->ReceiveComplete();
}

extern "C" void NdisMSendComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET Packet,
                                  NDIS_STATUS Status) {
    Adapter* a = AdapterFromHandle(MiniportAdapterHandle, "NdisMSendComplete");
    {
        std::lock_guard<std::mutex> guard(a->mu);
        if (a->state == AdapterState::Halted)
            qxkernel::Fail("send completion on %s after halt", a->config.name.c_str());
        // Fails for a packet completed twice, never sent, or already ended by the send handler's
        // return value.
        if (a->pendingSends.erase(Packet) == 0)
            qxkernel::Fail("send completion on %s for packet %p, which is not pending",
                           a->config.name.c_str(), (void*)Packet);
    }
    // The packet is out of the pending set by now, so the sink may send it again from inside this
    // call.
    if (auto sink = qxndis::SinkOf(a))
        sink->SendComplete(Packet, Status);
}

extern "C" void NdisMQueryInformationComplete(NDIS_HANDLE MiniportAdapterHandle,
                                              NDIS_STATUS Status) {
    qxndis::CompleteRequest(MiniportAdapterHandle, qxndis::Request::QUERY, Status, FALSE,
                            "NdisMQueryInformationComplete");
}

extern "C" void NdisMSetInformationComplete(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS Status) {
    qxndis::CompleteRequest(MiniportAdapterHandle, qxndis::Request::SET, Status, FALSE,
                            "NdisMSetInformationComplete");
}

extern "C" void NdisMResetComplete(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS Status,
                                   BOOLEAN AddressingReset) {
    // The addressing flag is stored for resets only; the query and set completions pass FALSE and
    // it is ignored.
    qxndis::CompleteRequest(MiniportAdapterHandle, qxndis::Request::RESET, Status, AddressingReset,
                            "NdisMResetComplete");
}

// ---- Strings ----------------------------------------------------------------------------------

extern "C" void NdisInitUnicodeString(PNDIS_STRING DestinationString, PCWSTR SourceString) {
    size_t n = 0;
    if (SourceString)
        while (SourceString[n] != 0)
            ++n;
    // Nothing is copied: the result points at the source, which must outlive it. "AB" gives Length
    // 4 and MaximumLength 6, the terminator being counted in the second alone. A null source gives
    // a null buffer and zero lengths.
    DestinationString->Buffer = const_cast<PWSTR>(SourceString);
    DestinationString->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    DestinationString->MaximumLength =
        static_cast<USHORT>(SourceString ? (n + 1) * sizeof(WCHAR) : 0);
}
