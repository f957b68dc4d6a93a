// The test miniport (see test_miniport.h).
#include "test_miniport.h"

#include <usb.h>
#include <usb100.h>
#include <usbdlib.h>
#include <usbioctl.h>

namespace {

// Implements an NDIS 5.0 miniport that logs the host's calls and gives them fixed answers.
// TestDriverEntry registers the handlers; Initialize reads the configuration, allocates the
// Context that later handlers receive, and prepares the timers. Some queries and each reset return
// pending and are finished by a timer or work item, while sends wait in a queue until the send
// timer or Halt completes them. What tests look at lives in the one TestMiniportState and outlasts
// the adapter; Context is freed by Halt, so the functions that arm timers need an initialized
// adapter.
constexpr ULONG TAG = 'T' | 'N' << 8 | 'D' << 16 | 'S' << 24;
constexpr NDIS_ERROR_CODE EVENT_CONFIG = NDIS_ERROR_CODE_UNSUPPORTED_CONFIGURATION;

// One adapter's memory, allocated raw and zeroed in Initialize and freed in Halt. No constructor
// or destructor runs, so members must be plain data.
struct Context {
    NDIS_HANDLE handle;
    NDIS_MINIPORT_TIMER pendTimer;  // completes the pended query
    NDIS_MINIPORT_TIMER resetTimer; // completes the reset
    NDIS_MINIPORT_TIMER sendTimer;  // completes queued sends
    NDIS_MINIPORT_TIMER periodic;
    NDIS_WORK_ITEM work;
    // The pended query's own pointers, kept from Query until Worker completes it. There is one
    // slot, so one such query can be outstanding at a time.
    PVOID workBuffer;
    ULONG workLength;
    PULONG workWritten;
    ULONG filter;
};

// Set as the last step of Initialize and cleared by Halt, for code that is handed no context. It
// allows for one adapter at a time.
Context* g_context = nullptr;
// True while a query or reset completion call is running, so that Record can mark a handler the
// host calls from inside it. Send completions do not set it.
bool g_inCompletion = false;

void Record(char kind, NDIS_OID oid) {
    TestMiniport().calls.push_back({kind, oid, KeGetCurrentIrql(), g_inCompletion});
}

// Shared by PendTimer and Worker. If the host issues its next request from inside the completion,
// that call is logged with insideCompletion set.
void CompleteQuery(NDIS_STATUS status) {
    g_inCompletion = true;
    NdisMQueryInformationComplete(g_context->handle, status);
    g_inCompletion = false;
}

void PendTimer(PVOID, PVOID, PVOID, PVOID) {
    CompleteQuery(NDIS_STATUS_SUCCESS);
}

void ResetTimer(PVOID, PVOID context, PVOID, PVOID) {
    g_inCompletion = true;
    // TRUE tells NDIS that addressing state such as the packet filter has to be set again, which
    // reaches SetInformation as ordinary set requests.
    NdisMResetComplete(static_cast<Context*>(context)->handle, NDIS_STATUS_SUCCESS, TRUE);
    g_inCompletion = false;
}

void SendTimer(PVOID, PVOID context, PVOID, PVOID) {
    std::vector<PNDIS_PACKET> sends;
    // The queue is emptied before anything is completed: a completion may lead the host to send
    // again, and Send appends to queuedSends, which would invalidate a loop over that vector.
    // Packets added meanwhile wait for the next run.
    sends.swap(TestMiniport().queuedSends);
    for (PNDIS_PACKET p : sends)
        NdisMSendComplete(static_cast<Context*>(context)->handle, p, NDIS_STATUS_SUCCESS);
}

void PeriodicTimer(PVOID, PVOID, PVOID, PVOID) {
    TestMiniport().timerRuns++;
}

void Worker(PNDIS_WORK_ITEM, PVOID context) {
    auto* c = static_cast<Context*>(context);
    TestMiniport().workIrql = KeGetCurrentIrql();
    // The request channel's block: result word cleared, handle 0x51.
    auto* b = static_cast<UCHAR*>(c->workBuffer);
    // Stays the result for a buffer under 8 bytes; the buffer is then untouched and the written
    // count keeps the 0 that Query stored.
    NDIS_STATUS status = NDIS_STATUS_INVALID_LENGTH;
    if (c->workLength >= 8) {
        b[0] = 0x51;
        b[1] = b[2] = b[3] = 0;
        b[4] = b[5] = 0;
        *c->workWritten = 8;
        status = NDIS_STATUS_SUCCESS;
    }
    // Must come last, since the buffer and the count belong to the requester again once the query
    // is complete.
    CompleteQuery(status);
}

// The device descriptor of the USB device below, read once at initialize.
void ReadDeviceIds(PDEVICE_OBJECT next) {
    // The URB, descriptor, event and status block are all on this stack and used by the drivers
    // below, so a pending request has to be waited for before returning.
    URB urb{};
    USB_DEVICE_DESCRIPTOR descriptor{};
    UsbBuildGetDescriptorRequest(&urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST),
                                 USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, &descriptor, nullptr,
                                 sizeof descriptor, nullptr);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, next, nullptr, 0,
                                             nullptr, 0, TRUE, &done, &iosb);
    if (irp == nullptr)
        return;
    // An internal USB request carries its URB in the next stack location, not in the input or
    // output buffers, which is why those were passed as null.
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &urb;
    if (IoCallDriver(next, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    if (NT_SUCCESS(iosb.Status)) {
        TestMiniport().vendorId = descriptor.idVendor;
        TestMiniport().productId = descriptor.idProduct;
    }
}

// Replays the reads a test asked for, adding one result per read in the same order, failed ones
// included, so that results[i] belongs to reads[i].
void ReadConfiguration(NDIS_HANDLE config) {
    TestMiniportState& s = TestMiniport();
    for (TestConfigRead& r : s.reads) {
        NDIS_STRING keyword;
        keyword.Buffer = r.keyword.data();
        // Counted strings hold their length in bytes without a terminator: a keyword of 5
        // characters gives 10.
        keyword.Length = static_cast<USHORT>(r.keyword.size() * sizeof(WCHAR));
        keyword.MaximumLength = keyword.Length;
        PNDIS_CONFIGURATION_PARAMETER p = nullptr;
        TestConfigResult result{};
        NdisReadConfiguration(&result.status, &p, config, &keyword, r.asked);
        if (result.status == NDIS_STATUS_SUCCESS) {
            // The parameter belongs to the configuration handle, so its value is copied out before
            // Initialize closes that handle. Text is taken by length, which keeps the nulls inside
            // a multi-string.
            result.type = p->ParameterType;
            if (p->ParameterType == NdisParameterInteger)
                result.integer = p->ParameterData.IntegerData;
            else if (p->ParameterType == NdisParameterString ||
                     p->ParameterType == NdisParameterMultiString)
                result.text.assign(p->ParameterData.StringData.Buffer,
                                   p->ParameterData.StringData.Length / sizeof(WCHAR));
        }
        s.results.push_back(result);
    }
    if (s.readNetworkAddress) {
        PVOID address = nullptr;
        UINT length = 0;
        // The address also points into memory of the configuration handle and is copied for the
        // same reason.
        NdisReadNetworkAddress(&s.networkAddressStatus, &address, &length, config);
        if (s.networkAddressStatus == NDIS_STATUS_SUCCESS)
            s.networkAddress.assign(static_cast<UCHAR*>(address),
                                    static_cast<UCHAR*>(address) + length);
    }
}

NDIS_STATUS Initialize(PNDIS_STATUS openError, PUINT selected, PNDIS_MEDIUM media, UINT count,
                       NDIS_HANDLE handle, NDIS_HANDLE wrapperConfiguration) {
    TestMiniportState& s = TestMiniport();
    *openError = NDIS_STATUS_SUCCESS;
    s.initializeIrql = KeGetCurrentIrql();
    s.handle = handle;
    NDIS_HANDLE config = nullptr;
    NDIS_STATUS status;
    NdisOpenConfiguration(&status, &config, wrapperConfiguration);
    if (status != NDIS_STATUS_SUCCESS) {
        NdisWriteErrorLogEntry(handle, EVENT_CONFIG, 3, static_cast<ULONG>(status), 1ul, 502ul);
        return status;
    }
    ReadConfiguration(config);
    // Closed before the medium is chosen, so none of the later failure returns has to do it.
    NdisCloseConfiguration(config);
    UINT i = 0;
    // The answer is an index into the host's list, not the medium itself: with 802.3 in third
    // place, selected becomes 2.
    while (i < count && media[i] != NdisMedium802_3)
        ++i;
    if (i == count)
        return NDIS_STATUS_UNSUPPORTED_MEDIA;
    *selected = i;
    // The requested failure comes after the configuration reads, whose results stay available, and
    // before the allocation, so there is nothing to undo.
    if (s.failInitialize) {
        NdisWriteErrorLogEntry(handle, NDIS_ERROR_CODE_OUT_OF_RESOURCES, 0);
        return NDIS_STATUS_FAILURE;
    }
    PVOID memory = nullptr;
    if (NdisAllocateMemoryWithTag(&memory, sizeof(Context), TAG) != NDIS_STATUS_SUCCESS)
        return NDIS_STATUS_RESOURCES;
    NdisZeroMemory(memory, sizeof(Context));
    auto* c = static_cast<Context*>(memory);
    c->handle = handle;
    NdisMGetDeviceProperty(handle, &s.physical, &s.functional, &s.next, nullptr, nullptr);
    if (s.next != nullptr)
        ReadDeviceIds(s.next);
    // Hands over the context that later handlers receive. Deserialized means NDIS does not queue
    // sends for the miniport, which keeps its own queue and completes packets itself.
    NdisMSetAttributesEx(handle, c, 0, NDIS_ATTRIBUTE_DESERIALIZE, NdisInterfaceInternal);
    NdisMInitializeTimer(&c->pendTimer, handle, PendTimer, c);
    NdisMInitializeTimer(&c->resetTimer, handle, ResetTimer, c);
    NdisMInitializeTimer(&c->sendTimer, handle, SendTimer, c);
    NdisMInitializeTimer(&c->periodic, handle, PeriodicTimer, c);
    g_context = c;
    return NDIS_STATUS_SUCCESS;
}

// Undoes Initialize. The timers lie inside Context and are cancelled before it is freed; queued
// packets belong to the host and are completed while the handle is still at hand.
void Halt(NDIS_HANDLE context) {
    auto* c = static_cast<Context*>(context);
    TestMiniportState& s = TestMiniport();
    s.haltIrql = KeGetCurrentIrql();
    s.halts++;
    BOOLEAN cancelled;
    NdisMCancelTimer(&c->pendTimer, &cancelled);
    NdisMCancelTimer(&c->resetTimer, &cancelled);
    NdisMCancelTimer(&c->sendTimer, &cancelled);
    NdisMCancelTimer(&c->periodic, &cancelled);
    std::vector<PNDIS_PACKET> sends;
    sends.swap(s.queuedSends);
    for (PNDIS_PACKET p : sends)
        NdisMSendComplete(c->handle, p, NDIS_STATUS_SUCCESS);
    g_context = nullptr;
    NdisFreeMemory(c, sizeof(Context), 0);
}

// Simple OIDs set a value and share the length check and copy at the end. Pended ones return from
// inside the switch and are completed later by PendTimer or Worker.
NDIS_STATUS Query(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length, PULONG written,
                  PULONG needed) {
    auto* c = static_cast<Context*>(context);
    Record('q', oid);
    *written = 0;
    *needed = 0;
    ULONG value;
    switch (oid) {
    case OID_GEN_HARDWARE_STATUS:
        value = NdisHardwareStatusReady;
        break;
    case OID_GEN_CURRENT_PACKET_FILTER:
        value = c->filter;
        break;
    case OID_TEST_DEVICE_IDS:
        // Vendor 0x1234 and product 0x5678 give 0x56781234; both are 0 if no descriptor was read.
        value = TestMiniport().vendorId | ULONG(TestMiniport().productId) << 16;
        break;
    case OID_TEST_PENDED:
        NdisMSetTimer(&c->pendTimer, 10);
        return NDIS_STATUS_PENDING;
    case OID_TEST_WORKER:
    case OID_UIL_REQUEST_TEST:
        // The caller's buffer and count stay valid until the query completes, so keeping the
        // pointers is enough.
        c->workBuffer = buffer;
        c->workLength = length;
        c->workWritten = written;
        NdisInitializeWorkItem(&c->work, Worker, c);
        NdisScheduleWorkItem(&c->work);
        return NDIS_STATUS_PENDING;
    default:
        return NDIS_STATUS_NOT_SUPPORTED;
    }
    if (length < sizeof value) {
        *needed = sizeof value;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    NdisMoveMemory(buffer, &value, sizeof value);
    *written = sizeof value;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetInformation(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length,
                           PULONG read, PULONG needed) {
    auto* c = static_cast<Context*>(context);
    Record('s', oid);
    *read = 0;
    *needed = 0;
    if (oid != OID_GEN_CURRENT_PACKET_FILTER)
        return NDIS_STATUS_NOT_SUPPORTED;
    // The filter must be exactly 4 bytes; a longer buffer is refused too. Query returns the stored
    // value for the same OID.
    if (length != 4) {
        *needed = 4;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    NdisMoveMemory(&c->filter, buffer, 4);
    *read = 4;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Reset(PBOOLEAN addressingReset, NDIS_HANDLE context) {
    auto* c = static_cast<Context*>(context);
    Record('r', 0);
    *addressingReset = FALSE;
    // ResetTimer finishes the reset 20 ms later; until then the host sees it as pending.
    NdisMSetTimer(&c->resetTimer, 20);
    return NDIS_STATUS_PENDING;
}

NDIS_STATUS Send(NDIS_HANDLE context, PNDIS_PACKET packet, UINT flags) {
    (void)context;
    (void)flags;
    UINT total = 0;
    NdisQueryPacket(packet, nullptr, nullptr, nullptr, &total);
    // A frame needs its 14-byte Ethernet header and may carry 1500 bytes after it, so 14 and 1514
    // pass while 13 and 1515 fail at once without being queued.
    if (total < 14 || total > 1514)
        return NDIS_STATUS_FAILURE;
    // Queuing arms no timer: the packet stays here until TestCompleteSendsLater or Halt.
    TestMiniport().queuedSends.push_back(packet);
    return NDIS_STATUS_PENDING;
}

NDIS_STATUS TransferData(PNDIS_PACKET packet, PUINT transferred, NDIS_HANDLE context,
                         NDIS_HANDLE receiveContext, UINT offset, UINT bytes) {
    (void)context;
    // The receive context is the whole frame; the packet takes the bytes after the header.
    const auto* frame = static_cast<const UCHAR*>(receiveContext) + 14 + offset;
    PNDIS_BUFFER b = nullptr;
    NdisQueryPacket(packet, nullptr, nullptr, &b, nullptr);
    UINT copied = 0;
    // Fills the packet's buffers in turn. For 100 bytes into two buffers of 60, it copies 60 and
    // then 40; a chain that is too short ends the loop early and yields NDIS_STATUS_RESOURCES with
    // the partial count.
    while (b != nullptr && copied < bytes) {
        PVOID va;
        UINT length;
        NdisQueryBufferSafe(b, &va, &length, NormalPagePriority);
        UINT n = length < bytes - copied ? length : bytes - copied;
        NdisMoveMemory(va, frame + copied, n);
        copied += n;
        NdisGetNextBuffer(b, &b);
    }
    *transferred = copied;
    return copied == bytes ? NDIS_STATUS_SUCCESS : NDIS_STATUS_RESOURCES;
}

} // namespace

TestMiniportState& TestMiniport() {
    static TestMiniportState state;
    return state;
}

// Forgets queued packets without completing them and leaves g_context alone, so it belongs before
// an adapter starts or after Halt.
void ResetTestMiniport() {
    TestMiniport() = TestMiniportState{};
}

void TestStartPeriodicTimer(UINT periodMs) {
    NdisMSetPeriodicTimer(&g_context->periodic, periodMs);
}

void TestCompleteSendsLater() {
    NdisMSetTimer(&g_context->sendTimer, 5);
}

extern "C" NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    TestMiniportState& s = TestMiniport();
    NdisMInitializeWrapper(&s.wrapper, driver, registryPath, nullptr);
    // Zeroed first, so the handlers not named below stay null.
    NDIS_MINIPORT_CHARACTERISTICS chars{};
    chars.MajorNdisVersion = 5;
    chars.MinorNdisVersion = 0;
    chars.InitializeHandler = Initialize;
    chars.HaltHandler = Halt;
    chars.QueryInformationHandler = Query;
    chars.SetInformationHandler = SetInformation;
    chars.ResetHandler = Reset;
    chars.SendHandler = Send;
    chars.TransferDataHandler = TransferData;
    s.registerStatus = NdisMRegisterMiniport(s.wrapper, &chars, sizeof chars);
    if (s.registerStatus != NDIS_STATUS_SUCCESS) {
        // Without a registered miniport the wrapper has to be released here. The caller gets a
        // general failure; the exact NDIS status stays in registerStatus.
        NdisTerminateWrapper(s.wrapper, nullptr);
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}
