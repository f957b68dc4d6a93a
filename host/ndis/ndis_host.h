// The host side of NDIS (host-internal; miniports include ndis.h instead): loading a miniport's
// driver object, binding adapters to it, and the protocol side's view of each adapter.
//
// Requests. Queries, sets and resets go to the miniport one at a time, in the order they were
// issued. A request the miniport pends holds back the ones behind it until the miniport
// completes it (NdisMQueryInformationComplete, ...SetInformationComplete, NdisMResetComplete);
// the next one is then issued from inside that completion, on the completing thread, as NDIS
// does. The handlers run at DISPATCH_LEVEL; initialize and halt at PASSIVE_LEVEL.
//
// Assertions (kernel assertion failures, see host/kernel/kernel.h): a completion with nothing
// of its kind pending (double completions included), a send completed twice or completed and
// also answered with a status, any indication or completion after halt, a timer of a halted
// adapter firing, an unknown adapter or wrapper handle, a configuration handle left open when
// initialize returns, sends still pending when halt returns, NdisMTransferData outside a receive
// indication, and a successful initialize without NdisMSetAttributesEx.
//
// Configuration. NdisOpenConfiguration opens the adapter's driver key (HKEY_LOCAL_MACHINE
// relative path given to AddAdapter) in the machine's registry; NdisReadConfiguration reads its
// values: REG_DWORD as NdisParameterInteger whatever was asked, REG_SZ as a string or, when an
// integer was asked, parsed in base 10 (NdisParameterHexInteger: base 16), REG_MULTI_SZ as
// NdisParameterMultiString, REG_BINARY as NdisParameterBinary. NdisReadNetworkAddress reads the
// "NetworkAddress" string: pairs of hex digits, nothing else, at most 32 bytes. Every one of
// these calls is a registry read counted at the fault point FAULT_REGISTRY; a failed one
// returns NDIS_STATUS_FAILURE.
//
// Error log. NdisWriteErrorLogEntry writes one line to the machine's log, source the driver's
// service name: "ADAPTER error 0xCODE: 0xV1 0xV2 ..." (each value as 8 hex digits).
#pragma once
#include <ndis.h>

#include "win32/kernel32/device.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qxndis {

constexpr const char* FAULT_REGISTRY = "registry";

// What NDIS passes up to the protocols bound to an adapter. Called on the miniport's thread at
// the IRQL of its call (DISPATCH_LEVEL for the data path); must not block.
class ProtocolSink {
public:
    virtual ~ProtocolSink() = default;
    virtual void Status(NDIS_STATUS status, const void* buffer, UINT size) {}
    virtual void StatusComplete() {}
    // The lookahead is valid only during the call; TransferData may be called from inside it.
    virtual void Receive(NDIS_HANDLE receiveContext, const void* header, UINT headerSize,
                         const void* lookahead, UINT lookaheadSize, UINT packetSize) {}
    virtual void ReceiveComplete() {}
    virtual void SendComplete(PNDIS_PACKET packet, NDIS_STATUS status) {}
};

// ---- Drivers ----------------------------------------------------------------------------------

// A driver object for the service `serviceName` (its registry path is
// \Registry\Machine\System\CurrentControlSet\Services\NAME). Owned by the host until
// DeleteDriverObject.
PDRIVER_OBJECT CreateDriverObject(const std::string& serviceName);
// Calls the driver's entry point at PASSIVE_LEVEL with the object and its registry path.
NTSTATUS CallDriverEntry(PDRIVER_OBJECT driver, PDRIVER_INITIALIZE entry);
// True once the driver registered a miniport (NdisMRegisterMiniport succeeded).
bool MiniportRegistered(PDRIVER_OBJECT driver);
// The characteristics the driver registered (zeroed when none).
NDIS_MINIPORT_CHARACTERISTICS RegisteredCharacteristics(PDRIVER_OBJECT driver);
// Calls the driver's unload handler (if it registered one) and forgets the object and its
// adapters. Every adapter must have been halted (or have failed to initialize).
void DeleteDriverObject(PDRIVER_OBJECT driver);

// ---- Adapters ---------------------------------------------------------------------------------

struct AdapterConfig {
    std::string name;                        // for the log, e.g. the NetCfgInstanceId
    std::string driverKey;                   // HKEY_LOCAL_MACHINE relative path of the driver key
    PDEVICE_OBJECT physicalDevice = nullptr; // the bus's device object, also the next-lower one
    std::vector<NDIS_MEDIUM> media = {NdisMedium802_3};
};

// Calls the miniport's initialize handler. On NDIS_STATUS_SUCCESS *adapter is the running
// adapter; otherwise the status is the handler's (or NDIS_STATUS_FAILURE without a registered
// miniport) and *adapter, when not null, is the failed adapter (for tests of what follows).
NDIS_STATUS AddAdapter(PDRIVER_OBJECT driver, const AdapterConfig& config, NDIS_HANDLE* adapter);
// Stops issuing requests (queued ones end with NDIS_STATUS_REQUEST_ABORTED), waits for the one
// the miniport holds, and calls the halt handler. The handle stays known until the driver is
// deleted, so that a late indication is caught.
void HaltAdapter(NDIS_HANDLE adapter);

void SetProtocolSink(NDIS_HANDLE adapter, std::shared_ptr<ProtocolSink> sink);

struct Attributes {
    bool set = false;
    NDIS_HANDLE context = nullptr;
    UINT checkForHangSeconds = 0;
    ULONG flags = 0;
    NDIS_INTERFACE_TYPE interfaceType = NdisInterfaceInternal;
};
Attributes AdapterAttributes(NDIS_HANDLE adapter);
UINT SelectedMedium(NDIS_HANDLE adapter);
bool AdapterRunning(NDIS_HANDLE adapter);

// ---- Requests ---------------------------------------------------------------------------------

struct RequestResult {
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    ULONG bytes = 0; // written (query) or read (set)
    ULONG needed = 0;
    BOOLEAN addressingReset = FALSE; // reset
};
using RequestDone = std::function<void(const RequestResult&)>;

// Queue a request and return at once; `done` runs when it ends, on the thread that ended it.
// The buffer must stay valid until then. After halt started: done(NDIS_STATUS_ADAPTER_REMOVED).
void QueueQuery(NDIS_HANDLE adapter, NDIS_OID oid, void* buffer, ULONG length, RequestDone done);
void QueueSet(NDIS_HANDLE adapter, NDIS_OID oid, void* buffer, ULONG length, RequestDone done);
void QueueReset(NDIS_HANDLE adapter, RequestDone done);

// The same, waiting for the end (PASSIVE_LEVEL callers only).
RequestResult Query(NDIS_HANDLE adapter, NDIS_OID oid, void* buffer, ULONG length);
RequestResult Set(NDIS_HANDLE adapter, NDIS_OID oid, void* buffer, ULONG length);
RequestResult Reset(NDIS_HANDLE adapter);

// ---- Data path --------------------------------------------------------------------------------

// Hands the packet to the send handler at DISPATCH_LEVEL and returns what it returned. A
// status other than NDIS_STATUS_PENDING ends the send; a pending one ends with the miniport's
// NdisMSendComplete, which reaches the sink.
NDIS_STATUS Send(NDIS_HANDLE adapter, PNDIS_PACKET packet);
// From inside ProtocolSink::Receive: the miniport's transfer-data handler.
NDIS_STATUS TransferData(NDIS_HANDLE adapter, NDIS_HANDLE receiveContext, UINT offset, UINT bytes,
                         PNDIS_PACKET packet, UINT* transferred);
// Sends the adapter holds.
size_t PendingSends(NDIS_HANDLE adapter);

// A packet of the protocol side: one buffer per span (copied), the chain's counts left for the
// miniport to query. Freed with FreePacket.
PNDIS_PACKET AllocatePacket(const std::vector<std::vector<uint8_t>>& buffers);
void FreePacket(PNDIS_PACKET packet);
// The packet's bytes, buffer after buffer.
std::vector<uint8_t> PacketBytes(PNDIS_PACKET packet);

// ---- The adapter's device ---------------------------------------------------------------------

// What CreateFileA("\\.\" + NetCfgInstanceId) reaches: DeviceIoControl with
// IOCTL_NDIS_QUERY_GLOBAL_STATS (input: the 4-byte OID) queries the OID through the miniport
// and waits for the answer; the output buffer is the information buffer, as the caller filled
// it, and comes back whole, the call returning the bytes written. Status mapping:
// NDIS_STATUS_INVALID_LENGTH and _BUFFER_TOO_SHORT give ERROR_INSUFFICIENT_BUFFER,
// _NOT_SUPPORTED ERROR_NOT_SUPPORTED, _RESOURCES ERROR_NO_SYSTEM_RESOURCES, _ADAPTER_REMOVED
// ERROR_DEVICE_NOT_CONNECTED, any other failure ERROR_GEN_FAILURE. Other control codes:
// ERROR_NOT_SUPPORTED.
std::shared_ptr<qxhost::DeviceEndpoint> MakeAdapterEndpoint(NDIS_HANDLE adapter);

} // namespace qxndis
