// What the parts of the NDIS host share: the driver and adapter blocks behind the handles.
#pragma once
#include "ndis_host.h"

#include "sched/pool.h"

#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qxndis {

struct Adapter;

struct Driver {
    DRIVER_OBJECT object{};
    std::string serviceName;
    std::u16string registryPath;
    UNICODE_STRING registryPathString{};
    bool wrapperInitialized = false;
    bool registered = false;
    NDIS_MINIPORT_CHARACTERISTICS chars{};
    PDRIVER_UNLOAD unload = nullptr;
    std::vector<Adapter*> adapters;
};

struct Request {
    enum Kind { QUERY, SET, RESET } kind;
    NDIS_OID oid = 0;
    void* buffer = nullptr;
    ULONG length = 0;
    RequestResult result;
    RequestDone done;
    bool ended = false; // completed or answered; under the adapter's lock
};

struct ConfigHandle;

enum class AdapterState { Initializing, Running, Halting, Halted };

struct Adapter {
    Driver* driver = nullptr;
    AdapterConfig config;
    DEVICE_OBJECT functionalDevice{};
    Attributes attributes;
    UINT selectedMedium = 0;

    // The pending sends' entries come and go with every packet: their blocks are recycled.
    // Declared before the set, so that it outlives it.
    qxsched::BlockPool sendNodes;
    std::mutex mu; // guards what follows; never held across a call into the miniport
    AdapterState state = AdapterState::Initializing;
    std::deque<std::shared_ptr<Request>> queue;
    std::shared_ptr<Request> current; // issued, not yet ended
    bool issuing = false;             // a thread is issuing requests
    std::set<PNDIS_PACKET, std::less<PNDIS_PACKET>, qxsched::PoolAllocator<PNDIS_PACKET>>
        pendingSends{qxsched::PoolAllocator<PNDIS_PACKET>(&sendNodes)};
    std::set<ConfigHandle*> openConfigs;
    std::shared_ptr<ProtocolSink> sink;
    int receiveDepth = 0; // inside NdisMEthIndicateReceive
};

// The adapter behind a handle the miniport passed; an unknown one is a kernel assertion.
Adapter* AdapterFromHandle(NDIS_HANDLE handle, const char* caller);

// Releases the configuration handles still open (at adapter deletion).
void CloseConfigurations(Adapter* adapter);

} // namespace qxndis
