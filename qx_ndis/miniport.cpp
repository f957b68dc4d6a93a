// The miniport core: initialization with its one clean-up path, halt, reset and its worker,
// the adapter timers with the link watchdog, the media-status indication, and the seam through
// which the USB transport reaches the adapter.
#include "adapter.h"
#include "datapath.h"
#include "os_oids.h"
#include "queues.h"
#include "requests.h"
#include "server.h"
#include "wlan.h"

#include <string.h>

#include "qx_status.h"
#include "qx_uil.h"

// Carries an NDIS adapter from initialization to halt: it builds the context in steps, drives a
// reset through a work item, and passes requests and sends on to the request and data-path code.
// NDIS calls the Miniport routines, and the USB transport calls back through the function table in
// the adapter's seam. Timer routines, the reset worker and the transport share the context through
// interlocked flags and counters. Halt therefore sets Halting, waits for the work items, stops the
// timers and the transport, and only then frees memory. A reset may outlive its worker, in which
// case the link watchdog completes it.
DriverGlobals g_Driver = {};

namespace {

// ---- Timers ----------------------------------------------------------------------------------

void TickTimerRoutine(PVOID, PVOID context, PVOID, PVOID) {
    AdapterContext* adapter = static_cast<AdapterContext*>(context);
    // Counted in before anything else is touched and counted out as the last access, because
    // StopAdapterTimers waits for this counter to reach zero before its callers free the context.
    InterlockedIncrement(&adapter->TimerRoutinesRunning);
    if (adapter->Usb != nullptr) {
        // The watchdog runs before the event is posted, so the tallies and link-speed flags it
        // raises on this tick are already set when the transport handles the link tick.
        LinkWatchdog(adapter);
        PostUsbEvent(adapter->Usb, USB_EVENT_LINK_TICK);
    }
    // NDIS timers set this way fire once, so the tick goes on only by setting itself again.
    // Clearing T2Armed is what ends the chain.
    if (adapter->T2Armed)
        NdisMSetTimer(&adapter->TickTimer, TICK_MS);
    InterlockedDecrement(&adapter->TimerRoutinesRunning);
}

void WatchdogTimerRoutine(PVOID, PVOID context, PVOID, PVOID) {
    AdapterContext* adapter = static_cast<AdapterContext*>(context);
    InterlockedIncrement(&adapter->TimerRoutinesRunning);
    // Runs the same countdowns as the tick, but posts no USB event and does not set its timer
    // again.
    LinkWatchdog(adapter);
    InterlockedDecrement(&adapter->TimerRoutinesRunning);
}

// Completes a reset that ResetWorker left pending. The exchange returns the old flag, so if two
// watchdog runs overlap, one sees 1 and completes while the other sees 0 and does nothing; NDIS
// must get exactly one completion for each pending reset.
void CompleteResetOnce(AdapterContext* adapter) {
    // The reset worker and the watchdog may both get here; only the one that clears the flag
    // completes.
    if (InterlockedExchange(&adapter->ResetPending, 0) != 0)
        NdisMResetComplete(adapter->MiniportHandle, NDIS_STATUS_SUCCESS, TRUE);
}

// ---- The transport's seam --------------------------------------------------------------------

AdapterContext* Of(void* adapter) {
    // The cast is unchecked: it is valid because FillSeam stores an AdapterContext pointer in
    // seam.Adapter.
    return static_cast<AdapterContext*>(adapter);
}

// Here l counts the type word as well as the value words, so a value of four words is passed with
// l = 5. Without a Ktl context the entry is dropped silently.
void SeamMailboxPut(void* adapter, USHORT type, const USHORT* value, USHORT l) {
    if (Of(adapter)->Ktl != nullptr)
        KtlMailboxPut(Of(adapter)->Ktl, type, value, l);
}

void SeamLinkStatus(void* adapter, USHORT status) {
    // Bit 16 marks the word as filled, so even a status of 0 is stored as 0x10000 and differs from
    // an empty word. There is one slot: a newer status replaces one not yet taken. It is stored
    // before the deferred run is requested, so that run finds it.
    InterlockedExchange(&Of(adapter)->LinkStatusWord, 0x10000 | status);
    RequestDeferredCompletion(Of(adapter));
}

void SeamScanResult(void* adapter, const Ltv* record, ULONG bytes) {
    WlanScanResultArrived(Of(adapter)->Wlan, record, bytes);
}

void SeamAddTallies(void* adapter, const USHORT* counts, ULONG count) {
    if (Of(adapter)->Ktl != nullptr)
        KtlAddTallies(Of(adapter)->Ktl, counts, count);
}

void SeamAdjustPendingSends(void* adapter, LONG count) {
    DataPathAdjustPendingSends(Of(adapter), count);
}

void SeamLinkTickWork(void* adapter) {
    // The deferred 802.11 request, the link reads asked for, and the watchdog's tallies and
    // link-speed requests.
    WlanLinkTickWork(Of(adapter)->Wlan);
}

void SeamArmTickTimer(void* adapter) {
    AdapterContext* a = Of(adapter);
    // Once Halting is set the transport can no longer restart the tick that StopAdapterTimers has
    // stopped.
    if (a->Halting)
        return;
    // The flag goes up before the timer is set; a routine that fired in between would otherwise
    // see 0 and not set itself again.
    InterlockedExchange(&a->T2Armed, 1);
    NdisMSetTimer(&a->TickTimer, TICK_MS);
}

BOOLEAN SeamAcceptReceivedFrame(void* adapter, UsbMessageDescriptor* message, const Ltv* record) {
    return DataPathAccept(Of(adapter), message, record);
}

// Must run before UsbAttachAdapter, which gives the transport the address of this table. The table
// lives inside the context, so the transport has to be finished with it before the context is
// freed.
void FillSeam(AdapterContext* adapter) {
    UsbAdapterSeam& seam = adapter->Seam;
    seam.Adapter = adapter;
    seam.AcceptReceivedFrame = SeamAcceptReceivedFrame;
    seam.MailboxPut = SeamMailboxPut;
    seam.LinkStatus = SeamLinkStatus;
    seam.ScanResult = SeamScanResult;
    seam.AddTallies = SeamAddTallies;
    seam.AdjustPendingSends = SeamAdjustPendingSends;
    seam.LinkTickWork = SeamLinkTickWork;
    seam.ArmTickTimer = SeamArmTickTimer;
}

// ---- Initialization ----------------------------------------------------------------------------

struct InitState {
    // Null until the context is allocated and zeroed; CleanUp then has nothing to do.
    AdapterContext* Adapter = nullptr;
    // Set once all three timers are initialized. CleanUp must not cancel a timer object that was
    // never initialized.
    bool TimersReady = false;
};

// The one clean-up path of a failed initialization: whatever exists is stopped and freed.
void CleanUp(InitState& state) {
    AdapterContext* adapter = state.Adapter;
    if (adapter == nullptr)
        return;
    // Set before the timers are stopped, so that SeamArmTickTimer refuses to start the tick again
    // and no media status is indicated during the clean-up.
    adapter->Halting = TRUE;
    if (state.TimersReady)
        StopAdapterTimers(adapter);
    // The zeroed context makes a null pointer mean "not built yet", so each part is released only
    // if its step was reached. Received frames are dropped while both the device and the queues
    // still exist.
    if (adapter->Usb != nullptr) {
        if (adapter->Queues != nullptr)
            DataPathDropReceived(adapter);
        FreeUsbDevice(adapter->Usb);
        adapter->Usb = nullptr;
    }
    FreeAdapterParameters(adapter);
    WlanDetach(adapter);
    // The locks live inside the queues block and have to be released before its memory is.
    if (adapter->Queues != nullptr) {
        NdisFreeSpinLock(&adapter->Queues->Lock);
        NdisFreeSpinLock(&adapter->Queues->ReceiveLock);
        NdisFreeMemory(adapter->Queues, sizeof(AdapterQueues), 0);
    }
    DeleteRequestLookaside(adapter);
    // Compared first because a later adapter may have taken the global pointer; that one must keep
    // it.
    if (g_Driver.CurrentAdapter == adapter)
        g_Driver.CurrentAdapter = nullptr;
    NdisFreeMemory(adapter, sizeof(AdapterContext), 0);
    state.Adapter = nullptr;
}

// Asks the card for its address, using the access-point record when ApMode is 1 and the station's
// own record otherwise. If the read fails or the record is too short for a whole address, both
// address fields keep their earlier contents.
void ReadStationAddress(AdapterContext* adapter) {
    LtvBuffer<3> address{};
    address.Record.L = LTV_MAC_L;
    address.Record.T = adapter->Registry.ApMode == 1 ? CFG_AP_MAC_ADDR : CFG_CNF_OWN_MAC_ADDR;
    if (KtlGetInfo(adapter->Ktl, &address.Record) == KTL_SUCCESS && address.Record.L >= LTV_MAC_L) {
        LtvGetBytes(&address.Record, 0, adapter->PermanentAddress, 6);
        memcpy(adapter->CurrentAddress, adapter->PermanentAddress, 6);
    }
}

// Builds the adapter step by step and returns at the first failure without undoing anything. Each
// step records what it made in the context or in state, and MiniportInitialize then calls CleanUp.
// A new step must therefore leave a mark that CleanUp can test.
NDIS_STATUS InitializeSteps(InitState& state, PUINT selectedMediumIndex, PNDIS_MEDIUM mediumArray,
                            UINT mediumArraySize, NDIS_HANDLE adapterHandle,
                            NDIS_HANDLE configuration) {
    PVOID block = nullptr;
    NDIS_STATUS status = NdisAllocateMemoryWithTag(&block, sizeof(AdapterContext), TAG_ADAPTER);
    if (status != NDIS_STATUS_SUCCESS)
        return status;
    AdapterContext* adapter = static_cast<AdapterContext*>(block);
    // CleanUp depends on this zeroing: it tells from null Usb and Queues pointers which steps were
    // never reached. The context is put into state only afterwards.
    memset(adapter, 0, sizeof(*adapter));
    state.Adapter = adapter;
    adapter->MiniportHandle = adapterHandle;
    adapter->MediaState = NDIS_STATUS_MEDIA_DISCONNECT;
    g_Driver.CurrentAdapter = adapter;
    adapter->T2Armed = 0;
    InitializeRequestLookaside(adapter);
    if (!WlanAttach(adapter))
        return NDIS_STATUS_RESOURCES;

    block = nullptr;
    status = NdisAllocateMemoryWithTag(&block, sizeof(AdapterQueues), TAG_QUEUES);
    if (status != NDIS_STATUS_SUCCESS) {
        NdisWriteErrorLogEntry(adapterHandle, NDIS_ERROR_CODE_OUT_OF_RESOURCES, 3,
                               static_cast<ULONG>(status), 1UL, ERRLOG_SITE_QUEUES);
        return NDIS_STATUS_FAILURE;
    }
    AdapterQueues* queues = static_cast<AdapterQueues*>(block);
    memset(queues, 0, sizeof(*queues));
    adapter->Queues = queues;
    // Takes the count before this adapter is added, so the first adapter gets index 0 and the next
    // one 1. The count grows only at the end of a successful initialization, so a failed attempt
    // uses up no index.
    queues->AdapterIndex = static_cast<USHORT>(g_Driver.AdapterCount);
    NdisMGetDeviceProperty(adapterHandle, &queues->PhysicalDevice, &queues->FunctionalDevice,
                           &queues->NextDevice, nullptr, nullptr);
    queues->PendingSendLimit = PENDING_SEND_LIMIT;
    // The lists and both locks are made ready before StartUsbDevice, so they are usable as soon as
    // the transport exists.
    InitializeListHead(&queues->SendQueue);
    InitializeListHead(&queues->ReceiveList);
    NdisAllocateSpinLock(&queues->ReceiveLock);
    NdisAllocateSpinLock(&queues->Lock);

    status = StartUsbDevice(adapter, queues->PhysicalDevice, queues->NextDevice, &adapter->Usb);
    if (status != STATUS_SUCCESS) {
        // A failed start leaves no device to free; the null pointer makes CleanUp skip
        // FreeUsbDevice.
        adapter->Usb = nullptr;
        NdisWriteErrorLogEntry(adapterHandle, NDIS_ERROR_CODE_OUT_OF_RESOURCES, 3,
                               static_cast<ULONG>(status), 1UL, ERRLOG_SITE_USB);
        return NDIS_STATUS_FAILURE;
    }

    // NDIS passes this context pointer to the other Miniport routines. A deserialized miniport
    // gets no serialization from NDIS, so its calls can overlap, and the driver's own locks and
    // interlocked flags have to keep the state consistent.
    NdisMSetAttributesEx(adapterHandle, adapter, 0, NDIS_ATTRIBUTE_DESERIALIZE,
                         NdisInterfaceInternal);

    // All three timers exist from here on, so that the clean-up can always stop them.
    NdisMInitializeTimer(&adapter->TickTimer, adapterHandle, TickTimerRoutine, adapter);
    NdisMInitializeTimer(&adapter->DeferredTimer, adapterHandle, DeferredCompletionTimer, adapter);
    NdisMInitializeTimer(&adapter->LinkWatchdogTimer, adapterHandle, WatchdogTimerRoutine, adapter);
    state.TimersReady = true;
    NdisMSetTimer(&adapter->TickTimer, T2_FIRST_MS);
    InterlockedExchange(&adapter->T2Armed, 1);

    PVOID address = nullptr;
    UINT addressLength = 0;
    NdisReadNetworkAddress(&status, &address, &addressLength, configuration);
    if (status == NDIS_STATUS_SUCCESS && addressLength == 6 && address != nullptr) {
        // The buffer returned by NdisReadNetworkAddress belongs to the open configuration handle,
        // which MiniportInitialize closes, so the six bytes are copied now. They are applied only
        // after the card is initialized.
        adapter->AddressOverride = TRUE;
        memcpy(adapter->OverrideAddress, address, 6);
    }

    UINT medium = 0;
    // NDIS expects the index of the chosen medium in its own array: if 802.3 is the second entry,
    // the answer is 1. Reaching the end of the array means that it was not offered.
    while (medium < mediumArraySize && mediumArray[medium] != NdisMedium802_3)
        ++medium;
    if (medium == mediumArraySize)
        return NDIS_STATUS_UNSUPPORTED_MEDIA;
    *selectedMediumIndex = medium;

    status = InitializeAdapterParameters(adapter, configuration);
    if (status != NDIS_STATUS_SUCCESS) {
        NdisWriteErrorLogEntry(adapterHandle, NDIS_ERROR_CODE_UNSUPPORTED_CONFIGURATION, 3, 1UL,
                               ERRLOG_SITE_PARAMETERS, static_cast<ULONG>(status));
        return NDIS_STATUS_ADAPTER_NOT_FOUND;
    }
    adapter->ChannelHandle = MakeChannelHandle(queues->AdapterIndex);
    // The table is complete before the transport is given it, and both steps come before the card
    // is initialized.
    FillSeam(adapter);
    UsbAttachAdapter(adapter->Usb, &adapter->Seam);

    InitializeCard(adapter, 0);

    ReadStationAddress(adapter);
    // An address from the configuration replaces only CurrentAddress; PermanentAddress keeps what
    // the card reported. It is also put into the shadow record before ReApply. With ApMode 1 the
    // override is ignored.
    if (adapter->AddressOverride && adapter->Registry.ApMode != 1) {
        memcpy(adapter->CurrentAddress, adapter->OverrideAddress, 6);
        auto& mac = adapter->Shadow.OwnMacAddress;
        mac.L = LTV_MAC_L;
        mac.T = CFG_CNF_OWN_MAC_ADDR;
        LtvPutBytes(&mac, 0, adapter->OverrideAddress, 6);
        ReApply(adapter);
    }
    // Counted only on success, so CleanUp has no counts to undo. MiniportHalt lowers
    // AdaptersRunning alone, which leaves AdapterCount growing as the source of new indexes.
    g_Driver.AdapterCount++;
    g_Driver.AdaptersRunning++;
    return NDIS_STATUS_SUCCESS;
}

// Polls the counter, sleeping stepUs microseconds between looks, so the caller must run where it
// may sleep. A negative steps waits without limit: (1000, -1) looks about every millisecond until
// zero. With a limit it can return while the counter is still nonzero, and it does not tell the
// caller.
void WaitForZero(volatile LONG* counter, ULONG stepUs, int steps) {
    for (int i = 0; *counter != 0 && (steps < 0 || i < steps); ++i)
        NdisMSleep(stepUs);
}

} // namespace

NDIS_STATUS MiniportInitialize(PNDIS_STATUS openErrorStatus, PUINT selectedMediumIndex,
                               PNDIS_MEDIUM mediumArray, UINT mediumArraySize,
                               NDIS_HANDLE adapterHandle, NDIS_HANDLE configurationContext) {
    if (openErrorStatus != nullptr)
        *openErrorStatus = NDIS_STATUS_SUCCESS;
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    NDIS_HANDLE configuration = nullptr;
    NdisOpenConfiguration(&status, &configuration, configurationContext);
    if (status != NDIS_STATUS_SUCCESS) {
        NdisWriteErrorLogEntry(adapterHandle, NDIS_ERROR_CODE_UNSUPPORTED_CONFIGURATION, 3,
                               static_cast<ULONG>(status), 1UL, ERRLOG_SITE_CONFIGURATION);
        return status;
    }
    // The configuration handle stays open through the steps and any clean-up, and is closed on
    // both outcomes.
    InitState state;
    status = InitializeSteps(state, selectedMediumIndex, mediumArray, mediumArraySize,
                             adapterHandle, configuration);
    if (status != NDIS_STATUS_SUCCESS)
        CleanUp(state);
    NdisCloseConfiguration(configuration);
    return status;
}

// ---- Timers at halt and power-down -----------------------------------------------------------

void StopAdapterTimers(AdapterContext* adapter) {
    // Cleared before the first cancel so that a tick routine starting from now on does not set its
    // timer again. The function waits by sleeping, so it cannot be called from a timer routine,
    // which would also be waiting for itself.
    InterlockedExchange(&adapter->T2Armed, 0);
    BOOLEAN cancelled = FALSE;
    for (int pass = 0; pass < 2; ++pass) {
        NdisMCancelTimer(&adapter->DeferredTimer, &cancelled);
        NdisMCancelTimer(&adapter->TickTimer, &cancelled);
        NdisMCancelTimer(&adapter->LinkWatchdogTimer, &cancelled);
        // A routine already running may set its timer again before it sees the flags: wait
        // for it, then cancel once more.
        WaitForZero(&adapter->TimerRoutinesRunning, 1000, -1);
    }
    // A cancelled deferred-completion run leaves its armed flag set; the next request must
    // arm it again.
    if (adapter->Queues != nullptr)
        InterlockedExchange(&adapter->Queues->T3Armed, 0);
}

// ---- Halt ------------------------------------------------------------------------------------

void CompleteQueuedSends(AdapterContext* adapter) {
    // Hands every packet still in the send queue back to NDIS with success rather than an error.
    // TakeQueuedSend ends the loop by returning null. After the completion the packet belongs to
    // its sender again and must not be touched.
    AdapterQueues* queues = adapter->Queues;
    if (queues == nullptr)
        return;
    while (PNDIS_PACKET packet = TakeQueuedSend(queues))
        NdisMSendComplete(adapter->MiniportHandle, packet, NDIS_STATUS_SUCCESS);
}

void MiniportHalt(NDIS_HANDLE context) {
    AdapterContext* adapter = static_cast<AdapterContext*>(context);
    SynchronizeWithCard(adapter, nullptr, nullptr);
    // With the card marked not ready, MiniportReset returns at once and schedules no new work
    // item. Halting does the same for the seam's tick timer and for media indications.
    adapter->HardwareStatus = HW_NOT_READY;
    adapter->Halting = TRUE;
    // Work items still running (a request served while NDIS halts, the reset worker) end
    // before anything they touch goes away.
    WaitForZero(&adapter->WorkItemsOutstanding, 10000, -1);
    if (adapter->Queues != nullptr) {
        StopAdapterTimers(adapter);
        CompleteQueuedSends(adapter);
        if (adapter->Usb != nullptr) {
            // The sleep is in microseconds, so 50 ms pass between failing the outstanding request
            // and dropping the received frames. The device is stopped after both and freed only
            // after the timers have been stopped a second time.
            UsbFailOutstandingRequest(adapter->Usb);
            NdisMSleep(50000);
            DataPathDropReceived(adapter);
            StopUsbDevice(adapter->Usb);
            // Stopped: nothing of the transport calls the seam any more.
            StopAdapterTimers(adapter);
            FreeUsbDevice(adapter->Usb);
            adapter->Usb = nullptr;
        }
        NdisFreeSpinLock(&adapter->Queues->Lock);
        NdisFreeSpinLock(&adapter->Queues->ReceiveLock);
        NdisFreeMemory(adapter->Queues, sizeof(AdapterQueues), 0);
        adapter->Queues = nullptr;
    }
    FreeAdapterParameters(adapter);
    // Last: the timers, the work items and the transport are done, so nothing reaches the
    // 802.11 state any more; the context's pointer is cleared before the state is freed.
    WlanDetach(adapter);
    DeleteRequestLookaside(adapter);
    if (g_Driver.CurrentAdapter == adapter)
        g_Driver.CurrentAdapter = nullptr;
    // The context is gone after this call; what follows may use only g_Driver.
    NdisFreeMemory(adapter, sizeof(AdapterContext), 0);
    // The driver is loaded once for every adapter it serves: the wrapper ends with the halt of
    // the last one, never under an adapter that still runs.
    if (g_Driver.AdaptersRunning > 0 && --g_Driver.AdaptersRunning == 0 &&
        g_Driver.WrapperHandle != nullptr) {
        // With two adapters running, the first halt takes the count from 2 to 1 and leaves the
        // wrapper alone; the second takes it to 0 and ends it. Clearing the handle keeps it from
        // being terminated twice.
        NdisTerminateWrapper(g_Driver.WrapperHandle, nullptr);
        g_Driver.WrapperHandle = nullptr;
    }
}

// ---- Reset -----------------------------------------------------------------------------------

namespace {

// One block for each scheduled reset. NDIS uses Item until the worker starts, so the block must
// stay allocated until then; ResetWorker frees it, or MiniportReset does if scheduling fails.
struct ResetWork {
    NDIS_WORK_ITEM Item;
    AdapterContext* Adapter;
};

// Answers TRUE when the reset is still pending (the watchdog completes it).
bool ResetCore(AdapterContext* adapter) {
    // Requests and countdowns from before the reset are dropped first, whichever way the reset
    // then ends. A RateTalliesCountdown of 0 also switches the periodic tallies off.
    adapter->TalliesRequested = FALSE;
    adapter->LinkSpeedRequested = FALSE;
    adapter->MulticastRecordL = 0;
    adapter->RateTalliesCountdown = 0;
    WlanAbortDeferred(adapter->Wlan);
    // The filter can be cleared because the reset is completed with its addressing argument TRUE,
    // which makes NDIS set the packet filter and multicast addresses again.
    adapter->PacketFilter = 0;
    if (adapter->Blocked)
        return false;
    // A card that is not ready is initialized, but no new link is waited for: false lets the
    // worker complete the reset at once.
    if (adapter->HardwareStatus == HW_NOT_READY) {
        InitializeCard(adapter, 1);
        return false;
    }
    // The indication also sets MediaState to disconnected, so the watchdog waits for a new
    // connection instead of taking the old one as the end of the reset. With port type 3 the state
    // is left alone, and a link still marked connected ends the reset on the next watchdog run.
    if (adapter->Shadow.PortType.Value[0] != 3 &&
        adapter->MediaState == static_cast<ULONG>(NDIS_STATUS_MEDIA_CONNECT))
        IndicateMediaStatus(adapter, NDIS_STATUS_MEDIA_DISCONNECT);
    adapter->ResetCountdown = RESET_COUNTDOWN;
    InitializeCard(adapter, 1);
    return true;
}

void ResetWorker(PNDIS_WORK_ITEM, PVOID context) {
    ResetWork* work = static_cast<ResetWork*>(context);
    AdapterContext* adapter = work->Adapter;
    InterlockedExchange(&adapter->ResetPending, 0);
    CompleteQueuedSends(adapter);
    // This wait is bounded, so a send that never completes cannot hold up the reset for good.
    WaitForZero(&adapter->Queues->PendingSends, SEND_DRAIN_STEP_US, SEND_DRAIN_STEPS);
    if (ResetCore(adapter)) {
        // From here the watchdog owns the completion, and new requests are turned away until it
        // clears the flag.
        InterlockedExchange(&adapter->ResetPending, 1);
    } else {
        NdisMResetComplete(adapter->MiniportHandle, NDIS_STATUS_SUCCESS, TRUE);
    }
    // The decrement must be the last use of the adapter: MiniportHalt waits for this counter and
    // may free the context as soon as it reads zero. The work block is therefore freed first.
    volatile LONG* outstanding = &adapter->WorkItemsOutstanding;
    NdisFreeMemory(work, sizeof(*work), 0);
    InterlockedDecrement(outstanding);
}

} // namespace

NDIS_STATUS MiniportReset(PBOOLEAN addressingReset, NDIS_HANDLE context) {
    AdapterContext* adapter = static_cast<AdapterContext*>(context);
    *addressingReset = TRUE;
    // Only a ready card goes through the worker; otherwise the reset is answered as done at once,
    // with no later completion.
    if (adapter->HardwareStatus != HW_READY)
        return NDIS_STATUS_SUCCESS;
    InterlockedExchange(&adapter->ResetPending, 0);
    CompleteQueuedSends(adapter);
    PVOID block = nullptr;
    if (NdisAllocateMemoryWithTag(&block, sizeof(ResetWork), TAG_QUEUES) != NDIS_STATUS_SUCCESS)
        return NDIS_STATUS_RESOURCES;
    ResetWork* work = static_cast<ResetWork*>(block);
    work->Adapter = adapter;
    // Counted before scheduling, so a halt cannot miss the worker and the worker's own decrement
    // cannot come first. The failure path takes the count back.
    InterlockedIncrement(&adapter->WorkItemsOutstanding);
    NdisInitializeWorkItem(&work->Item, ResetWorker, work);
    if (NdisScheduleWorkItem(&work->Item) != NDIS_STATUS_SUCCESS) {
        NdisFreeMemory(work, sizeof(*work), 0);
        InterlockedDecrement(&adapter->WorkItemsOutstanding);
        return NDIS_STATUS_RESOURCES;
    }
    // Pending obliges the driver to call NdisMResetComplete later, from ResetWorker or from the
    // watchdog.
    return NDIS_STATUS_PENDING;
}

// ---- Link watchdog and media state ---------------------------------------------------------

void LinkWatchdog(AdapterContext* adapter) {
    // Zero means off. A running countdown reloads itself, so each cycle asks for the link speed
    // once on the way down and for the tallies once at the end. The flags are only raised here;
    // WlanLinkTickWork acts on them.
    if (!adapter->Blocked && adapter->RateTalliesCountdown != 0) {
        LONG n = --adapter->RateTalliesCountdown;
        if (n == RATE_TALLIES_LINK_SPEED_AT)
            adapter->LinkSpeedRequested = TRUE;
        if (n == 0) {
            adapter->RateTalliesCountdown = RATE_TALLIES_RELOAD;
            adapter->TalliesRequested = TRUE;
        }
    }
    // A pending reset ends when the link is connected or the countdown has run out. Starting from
    // 2, two runs lower it to 1 and then 0, and the third completes the reset even without a link.
    if (adapter->ResetPending) {
        if (adapter->MediaState == static_cast<ULONG>(NDIS_STATUS_MEDIA_CONNECT) ||
            adapter->ResetCountdown == 0) {
            adapter->ResetCountdown = 0;
            CompleteResetOnce(adapter);
        } else {
            adapter->ResetCountdown--;
        }
    }
    // Tested before it is lowered, so a stopped countdown stays at 0. Starting from 3, the third
    // run reaches 0 and indicates the disconnect once.
    if (adapter->OutOfRangeCountdown != 0 && --adapter->OutOfRangeCountdown == 0)
        IndicateMediaStatus(adapter, NDIS_STATUS_MEDIA_DISCONNECT);
}

void IndicateMediaStatus(AdapterContext* adapter, NDIS_STATUS status) {
    if (adapter->Halting)
        return; // NDIS takes no indication from a halting adapter
    // NDIS expects each status indication to be followed by its completion call. MediaState
    // changes only after both, and not at all when the adapter is halting.
    NdisMIndicateStatus(adapter->MiniportHandle, status, nullptr, 0);
    NdisMIndicateStatusComplete(adapter->MiniportHandle);
    adapter->MediaState = static_cast<ULONG>(status);
    // A disconnect also clears the 802.11 link state, so every path that reports one leaves the
    // two in step.
    if (status == NDIS_STATUS_MEDIA_DISCONNECT)
        WlanClearLinkState(adapter->Wlan);
}

BOOLEAN SynchronizeWithCard(AdapterContext*, PVOID, PVOID) {
    // The USB adapter has no interrupt to synchronize with; the single outstanding record
    // request is what keeps card traffic in order.
    return TRUE;
}

// ---- Requests and sends ----------------------------------------------------------------------

NDIS_STATUS MiniportQueryInformation(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length,
                                     PULONG bytesWritten, PULONG bytesNeeded) {
    AdapterContext* adapter = static_cast<AdapterContext*>(context);
    *bytesWritten = 0;
    *bytesNeeded = 0;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    // Requests that can be answered without waiting are served first, so they still work during a
    // reset. The rest are refused while a reset is pending, or else handed to PendRequest, where
    // TRUE marks a query and FALSE a set.
    if (OsQueryAtOnce(adapter, oid, buffer, length, bytesWritten, bytesNeeded, &status))
        return status;
    if (adapter->ResetPending) {
        // The answer would come from a card that is being restarted: busy, never stale data.
        if (oid == OID_UIL_REQUEST)
            return AnswerUilBusy(buffer, length, bytesWritten, bytesNeeded);
        return NDIS_STATUS_RESET_IN_PROGRESS;
    }
    return PendRequest(adapter, oid, buffer, length, bytesWritten, bytesNeeded, TRUE);
}

NDIS_STATUS MiniportSetInformation(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length,
                                   PULONG bytesRead, PULONG bytesNeeded) {
    AdapterContext* adapter = static_cast<AdapterContext*>(context);
    *bytesRead = 0;
    *bytesNeeded = 0;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (OsSetAtOnce(adapter, oid, buffer, length, bytesRead, bytesNeeded, &status))
        return status;
    if (adapter->ResetPending)
        return NDIS_STATUS_RESET_IN_PROGRESS;
    // The whole buffer is reported as read before the request is handed on; for a power change the
    // count stays 0.
    if (oid != OID_PNP_SET_POWER)
        *bytesRead = length;
    return PendRequest(adapter, oid, buffer, length, bytesRead, bytesNeeded, FALSE);
}

NDIS_STATUS MiniportSend(NDIS_HANDLE context, PNDIS_PACKET packet, UINT) {
    // The flags argument is ignored; the data path's status goes back to NDIS unchanged.
    return DataPathSend(static_cast<AdapterContext*>(context), packet);
}

NDIS_STATUS MiniportTransferData(PNDIS_PACKET packet, PUINT bytesTransferred, NDIS_HANDLE context,
                                 NDIS_HANDLE receiveContext, UINT byteOffset,
                                 UINT bytesToTransfer) {
    return DataPathTransferData(static_cast<AdapterContext*>(context), packet, bytesTransferred,
                                receiveContext, byteOffset, bytesToTransfer);
}
