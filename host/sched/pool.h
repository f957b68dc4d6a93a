// Blocks recycled by size for the host's hot paths: the tables and queues a wait, a timer, a
// transfer or a request adds to and drops from on every turn take their nodes from here, so the
// steady state does not reach the allocator once a table has been as large as it will be.
#pragma once

#include <cstddef>
#include <atomic>
#include <thread>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QX_POOL_RECYCLES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_POOL_RECYCLES 0
#endif
#endif
#ifndef QX_POOL_RECYCLES
#define QX_POOL_RECYCLES 1
#endif

namespace qxsched {

// Keeps freed blocks of a few sizes (a table's node, a shared object's block) for the next
// allocation of the same size; any other size goes to the allocator. Safe from any thread:
// a block may come back on another thread than the one that took it.
class BlockPool {
public:
    BlockPool() = default;
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;
    // Declare a pool before what takes from it, so that it outlives it.
    ~BlockPool() {
        for (Shelf& s : shelves_) {
            while (s.free != nullptr) {
                FreeBlock* b = s.free;
                s.free = b->next;
                ::operator delete(b);
            }
        }
    }

    void* Take(size_t size) {
        // Under AddressSanitizer every block goes back to the allocator, so that a use after
        // free on these paths is still caught.
        if (!QX_POOL_RECYCLES)
            return ::operator new(size);
        {
            Hold hold(lock_);
            for (Shelf& s : shelves_) {
                if (s.size == size && s.free != nullptr) {
                    FreeBlock* b = s.free;
                    s.free = b->next;
                    return b;
                }
            }
        }
        return ::operator new(size);
    }

    void Give(void* p, size_t size) {
        if (p == nullptr)
            return;
        if (!QX_POOL_RECYCLES) {
            ::operator delete(p);
            return;
        }
        {
            Hold hold(lock_);
            for (Shelf& s : shelves_) {
                if (s.size == 0 && size >= sizeof(FreeBlock))
                    s.size = size;
                if (s.size == size) {
                    auto* b = static_cast<FreeBlock*>(p);
                    b->next = s.free;
                    s.free = b;
                    return;
                }
            }
        }
        ::operator delete(p);
    }

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    struct Shelf {
        size_t size = 0;
        FreeBlock* free = nullptr;
    };
    // A few instructions are held under it, never a call: a spin lock, cheaper than a mutex.
    class Hold {
    public:
        explicit Hold(std::atomic_flag& f) : f_(f) {
            while (f_.test_and_set(std::memory_order_acquire))
                std::this_thread::yield();
        }
        ~Hold() { f_.clear(std::memory_order_release); }

    private:
        std::atomic_flag& f_;
    };
    std::atomic_flag lock_;
    Shelf shelves_[4];
};

// A standard allocator over a BlockPool, for the containers and shared objects of a hot path.
template <class T> struct PoolAllocator {
    using value_type = T;
    explicit PoolAllocator(BlockPool* pool) : pool(pool) {}
    template <class U> PoolAllocator(const PoolAllocator<U>& other) : pool(other.pool) {}
    T* allocate(size_t n) { return static_cast<T*>(pool->Take(n * sizeof(T))); }
    void deallocate(T* p, size_t n) { pool->Give(p, n * sizeof(T)); }
    template <class U> bool operator==(const PoolAllocator<U>& other) const {
        return pool == other.pool;
    }
    BlockPool* pool;
};

} // namespace qxsched
