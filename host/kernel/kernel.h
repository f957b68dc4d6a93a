// The host side of the kernel services (host-internal; drivers include wdm.h instead).
//
// Threads. DPCs and kernel-timer DPCs run on one "dpc" thread at DISPATCH_LEVEL, in the order
// they were queued (timers that fall due at the same time in the order they were set). Work
// items run on "worker" threads at PASSIVE_LEVEL; a new worker is started whenever every
// worker is busy, so a work item that waits never holds up the items behind it. Everything sits
// on the machine's one clock (host/sched): in the deterministic mode a timer set for 250 ms
// runs at exactly 250 ms of machine time.
//
// Hand-over points. Besides the waits, KeLowerIrql below DISPATCH_LEVEL and KeInsertQueueDpc
// below DISPATCH_LEVEL let a queued DPC run first (as a uniprocessor would), so host code must
// not call them while holding a plain std::mutex.
//
// Assertions. A misuse a real kernel would crash on (or worse, silently survive) fails at once
// with "kernel assertion failed: ..." on stderr and abort(): blocking at DISPATCH_LEVEL, IRQL
// raised or lowered the wrong way, a spin lock taken twice or released by a non-owner, a DPC
// or work item returning at the wrong IRQL, a double completion or a completion with nothing
// pending, freeing an IRP that is still pending below, freeing pool that holds an armed timer,
// a queued DPC, a queued work item or an object a thread waits on, freeing pool twice or pool
// that was never allocated, and pool left over at unload (PoolCheckEmpty).
//
// Fault injection. Named points count their calls and can be told to fail the Nth one: "pool"
// (every driver allocation: ExAllocatePool*, IoAllocateIrp, IoAllocateWorkItem,
// USBD_CreateConfigurationRequestEx), "urb" (every URB handed to the USB bus). Other host
// layers add their own points (for example "registry") with the same functions.
#pragma once
#include <wdm.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qxkernel {

// Reports a kernel assertion and aborts.
[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Runs `fn` on the DPC thread at DISPATCH_LEVEL, behind the DPCs already queued.
void QueueDpcCall(std::function<void()> fn);
// The same for a routine and its context: nothing is allocated to queue it.
void QueueDpcCall(void (*routine)(void*), void* context);
// Runs `fn` on a worker thread at PASSIVE_LEVEL.
void QueueWorkCall(std::function<void()> fn);
// Below DISPATCH_LEVEL: returns once every DPC queued before the call has run and returned.
// A completion routine or DPC may wake the thread that unloads its driver before the routine
// itself has returned; the unload waits here so that no thread is left in the driver's code.
void FlushQueuedDpcs();

// ---- Fault points ----------------------------------------------------------------------------
constexpr const char* FAULT_POOL = "pool";
constexpr const char* FAULT_URB = "urb";

// From now on, calls n .. n + count - 1 at `point` fail (n counts from 1; count UINT64_MAX:
// every call from the nth on). Replaces an earlier setting of the point and restarts its count.
void FailNthCall(const char* point, uint64_t n, uint64_t count = 1);
// Stops injecting failures at `point` (nullptr: at every point) and restarts the counts.
void ClearFailures(const char* point = nullptr);
// Counts one call at `point`; true when this call must fail.
bool ShouldFail(const char* point);
// Calls counted at `point` since the last FailNthCall / ClearFailures of it.
uint64_t CallsCounted(const char* point);

// ---- Pool ------------------------------------------------------------------------------------
struct PoolUsage {
    size_t blocks = 0;
    size_t bytes = 0;
};
PoolUsage CurrentPoolUsage();
// Blocks outstanding with this tag (as passed to ExAllocatePoolWithTag).
size_t PoolBlocksWithTag(ULONG tag);
// One line per outstanding block: tag, size, address.
std::string PoolReport();
// The unload check: any block still allocated is a kernel assertion naming each block.
void PoolCheckEmpty(const char* when);
// Pool tags are four characters, stored as Windows does ('abcd' reads "dcba" in memory).
constexpr ULONG PoolTag(const char (&text)[5]) {
    return (ULONG)(uint8_t)text[0] | (ULONG)(uint8_t)text[1] << 8 | (ULONG)(uint8_t)text[2] << 16 |
           (ULONG)(uint8_t)text[3] << 24;
}

// ---- Misc ------------------------------------------------------------------------------------
// Where DbgPrint goes (one formatted message per call). Default: stderr when the environment
// variable QX_DBGPRINT is set, else nowhere. The machine installs its log here.
void SetDebugPrintSink(std::function<void(const char* message)> sink);

// The WDM version IoIsWdmVersionAvailable reports (default 1.20, as on Windows XP).
void SetWdmVersion(UCHAR major, UCHAR minor);

} // namespace qxkernel
