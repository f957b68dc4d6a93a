// Shared inside host/kernel only.
#pragma once
#include "kernel.h"

#include <cstddef>
#include <mutex>

namespace qxkernel {

// Guards the dispatcher state (waits, timers, DPC and work queues, pool table). Held only
// briefly and never across a call that can hand the baton over.
std::mutex& KernelLock();

// Under KernelLock: what a block of pool about to be freed must not contain. Fails with a
// kernel assertion naming what it found.
void CheckFreedRangeLocked(const void* begin, size_t size, ULONG tag);

// The allocation every driver-visible allocation goes through (counted, fault-injectable).
void* PoolAllocate(POOL_TYPE type, size_t size, ULONG tag);
void PoolFree(void* p, const char* who);

// DPCs queued and not yet run (so that lowering to PASSIVE can let them run first).
bool DpcsPending();

} // namespace qxkernel
