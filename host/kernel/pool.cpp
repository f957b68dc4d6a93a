// Tagged pool with accounting: every block is known by address, size and tag, so that a leak
// at unload names its tag and a free of a block holding live kernel objects is caught.
#include "kinternal.h"

#include <sched/pool.h>

#include <cstdlib>
#include <cstring>
#include <map>

namespace qxkernel {
namespace {

struct Block {
    size_t size;
    ULONG tag;
};

using BlockTable = std::map<uintptr_t, Block, std::less<uintptr_t>,
                            qxsched::PoolAllocator<std::pair<const uintptr_t, Block>>>;

// Every block by address. An entry comes and goes with every allocation: its node is recycled.
BlockTable& Blocks() {
    static auto* nodes = new qxsched::BlockPool;
    static auto* blocks = new BlockTable(BlockTable::allocator_type(nodes));
    return *blocks;
}

std::string TagText(ULONG tag) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        char c = char((tag >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

// Windows pool is not zeroed; a pattern makes a missing RtlZeroMemory visible.
constexpr unsigned char FRESH_POOL_BYTE = 0xC5;

} // namespace

void* PoolAllocate(POOL_TYPE type, size_t size, ULONG tag) {
    if ((type == PagedPool || type == PagedPoolCacheAligned) &&
        KeGetCurrentIrql() >= DISPATCH_LEVEL)
        Fail("paged pool allocated at DISPATCH_LEVEL");
    if (ShouldFail(FAULT_POOL))
        return nullptr;
    void* p = malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        return nullptr;
    memset(p, FRESH_POOL_BYTE, size);
    std::lock_guard<std::mutex> guard(KernelLock());
    Blocks()[reinterpret_cast<uintptr_t>(p)] = Block{size, tag};
    return p;
}

void PoolFree(void* p, const char* who) {
    if (p == nullptr)
        Fail("%s of a null pointer", who);
    {
        std::lock_guard<std::mutex> guard(KernelLock());
        auto it = Blocks().find(reinterpret_cast<uintptr_t>(p));
        if (it == Blocks().end())
            Fail("%s of %p, which is not allocated pool (freed twice?)", who, p);
        CheckFreedRangeLocked(p, it->second.size, it->second.tag);
        Blocks().erase(it);
    }
    free(p);
}

PoolUsage CurrentPoolUsage() {
    std::lock_guard<std::mutex> guard(KernelLock());
    PoolUsage usage;
    for (auto& [address, block] : Blocks()) {
        usage.blocks++;
        usage.bytes += block.size;
    }
    return usage;
}

size_t PoolBlocksWithTag(ULONG tag) {
    std::lock_guard<std::mutex> guard(KernelLock());
    size_t n = 0;
    for (auto& [address, block] : Blocks())
        n += block.tag == tag;
    return n;
}

std::string PoolReport() {
    std::lock_guard<std::mutex> guard(KernelLock());
    std::string report;
    for (auto& [address, block] : Blocks()) {
        char line[96];
        snprintf(line, sizeof line, "  '%s' %zu bytes at %p\n", TagText(block.tag).c_str(),
                 block.size, reinterpret_cast<void*>(address));
        report += line;
    }
    return report;
}

void PoolCheckEmpty(const char* when) {
    PoolUsage usage = CurrentPoolUsage();
    if (usage.blocks != 0)
        Fail("%zu pool blocks (%zu bytes) left %s:\n%s", usage.blocks, usage.bytes, when,
             PoolReport().c_str());
}

} // namespace qxkernel

using namespace qxkernel;

extern "C" {

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag) {
    return PoolAllocate(poolType, numberOfBytes, tag);
}

PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes) {
    return PoolAllocate(poolType, numberOfBytes, PoolTag("None"));
}

void ExFreePoolWithTag(PVOID p, ULONG tag) {
    PoolFree(p, "ExFreePoolWithTag");
}

void ExFreePool(PVOID p) {
    PoolFree(p, "ExFreePool");
}

} // extern "C"
