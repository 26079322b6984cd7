#include "ppendingcounter.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace
{
constexpr int kTypes = P_COUNTER_REPROTECT + 1;

// One thread's counts not yet in its share. The owner adds to them, a drain
// takes them with an exchange: every count reaches the share once. 128 bytes
// apart so that neither the blocks of two threads nor the line the adjacent-
// line prefetcher pairs with one are shared.
struct alignas(128) stPendingBlock
{
    std::atomic<long long> m_aPending[kTypes] = {};
    // The share the pending counts belong to. Written by the owner with the
    // registry mutex held and read by drains with it held, so a drain never
    // moves counts of one share into another.
    stP_COUNTER_HEADER* m_pShare = nullptr;
    // Owner only: the drain generation seen at binding, and whether the
    // header then gave a slot for each type.
    unsigned int m_ui4Generation = 0;
    bool m_abSlot[kTypes] = {};
};

struct stPendingRegistry
{
    std::mutex m_mutex;
    std::vector<stPendingBlock*> m_blocks;
};

stPendingRegistry* NewRegistry();

// Never destroyed: threads may exit after static destructors have run.
stPendingRegistry& Registry()
{
    static stPendingRegistry* registry = NewRegistry();
    return *registry;
}

// A forked child has only the forking thread, and the counts pending in the
// copied blocks are the parent's to move: the child starts with none.
void ForkPrepare()
{
    Registry().m_mutex.lock();
}
void ForkParent()
{
    Registry().m_mutex.unlock();
}
void ForkChild();

stPendingRegistry* NewRegistry()
{
    auto* registry = new stPendingRegistry;
    pthread_atfork(ForkPrepare, ForkParent, ForkChild);
    return registry;
}

// Bumped by every drain, so that bound threads look at the header again.
// Written rarely, read by every add: on lines of its own, which no variable
// written more often may share.
struct alignas(128) stDrainGeneration
{
    std::atomic<unsigned int> m_value{0};
    unsigned char m_abPadding[128 - sizeof(std::atomic<unsigned int>)];
};
stDrainGeneration g_drainGeneration;

thread_local stPendingBlock* t_pBlock = nullptr;

[[gnu::noinline]] int MoveIntoShare(stP_COUNTER_HEADER* share, int type, long long amount)
{
    if (amount == 0)
    {
        return 1;
    }
    // The header check reads the line the add then writes: asked for with
    // intent to write it comes over once. prefetchw: the builtin drops the
    // write intent without -mprfchw.
#if defined(__x86_64__)
    __asm__ volatile("prefetchw (%0)" : : "r"(share));
#else
    __builtin_prefetch(share, 1, 3);
#endif
    // Checked again at every move: the share may have been written anew.
    long long* slot = P_locateCounter(share, type);
    return slot != nullptr ? P_addCounter(slot, amount) : -46;
}

// With the registry mutex held.
void MoveAllLocked(stPendingBlock* block)
{
    if (block->m_pShare == nullptr)
    {
        return;
    }
    for (int type = 0; type < kTypes; ++type)
    {
        MoveIntoShare(block->m_pShare, type, block->m_aPending[type].exchange(0, std::memory_order_relaxed));
    }
}

void ForkChild()
{
    stPendingRegistry& registry = Registry();
    for (stPendingBlock* block : registry.m_blocks)
    {
        for (std::atomic<long long>& pending : block->m_aPending)
        {
            pending.store(0, std::memory_order_relaxed);
        }
        if (block != t_pBlock)
        {
            delete block;
        }
    }
    registry.m_blocks.clear();
    if (t_pBlock != nullptr)
    {
        registry.m_blocks.push_back(t_pBlock);
    }
    registry.m_mutex.unlock();
}

// Moves a thread's counts when it exits.
struct stPendingRelease
{
    ~stPendingRelease()
    {
        stPendingBlock* block = t_pBlock;
        if (block == nullptr)
        {
            return;
        }
        {
            stPendingRegistry& registry = Registry();
            std::lock_guard<std::mutex> guard(registry.m_mutex);
            MoveAllLocked(block);
            registry.m_blocks.erase(std::remove(registry.m_blocks.begin(), registry.m_blocks.end(), block),
                                    registry.m_blocks.end());
        }
        t_pBlock = nullptr;
        delete block;
    }
};
thread_local stPendingRelease t_release;

// Binds the calling thread's block to the share, first moving what it holds
// for another share. 1, or -1 when no block can be made.
int Bind(stP_COUNTER_HEADER* share)
{
    stPendingRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.m_mutex);
    if (t_pBlock == nullptr)
    {
        auto* block = new (std::nothrow) stPendingBlock;
        if (block == nullptr)
        {
            return -1;
        }
        try
        {
            registry.m_blocks.push_back(block);
        }
        catch (const std::bad_alloc&)
        {
            delete block;
            return -1;
        }
        // Odr-use makes the thread's exit run the release.
        static_cast<void>(&t_release);
        t_pBlock = block;
    }
    stPendingBlock* block = t_pBlock;
    if (block->m_pShare != share)
    {
        MoveAllLocked(block);
        block->m_pShare = share;
    }
    block->m_ui4Generation = g_drainGeneration.m_value.load(std::memory_order_relaxed);
    for (int type = 0; type < kTypes; ++type)
    {
        block->m_abSlot[type] = P_locateCounter(share, type) != nullptr;
    }
    return 1;
}

// The add of a thread not (or no longer) bound to the share, and of amounts
// that go in at once; kept apart so that the common add stays short.
[[gnu::noinline]] int AddUnbound(stP_COUNTER_HEADER* share, int type, long long amount)
{
    stPendingBlock* block = t_pBlock;
    if (block == nullptr || block->m_pShare != share || !block->m_abSlot[type] ||
        block->m_ui4Generation != g_drainGeneration.m_value.load(std::memory_order_relaxed))
    {
        const int rc = Bind(share);
        if (rc != 1)
        {
            return rc;
        }
        block = t_pBlock;
        if (!block->m_abSlot[type])
        {
            return -46;
        }
    }
    std::atomic<long long>& pending = block->m_aPending[type];
    if (amount >= 0 && amount < P_PENDING_COUNTER_BOUND)
    {
        if (pending.fetch_add(amount, std::memory_order_relaxed) + amount < P_PENDING_COUNTER_BOUND)
        {
            return 1;
        }
        amount = 0;
    }
    return MoveIntoShare(share, type, pending.exchange(0, std::memory_order_relaxed) + amount);
}
} // namespace

int P_addPendingCounter(stP_COUNTER_HEADER* share, int type, long long amount)
{
    if (share == nullptr)
    {
        return -1;
    }
    if (static_cast<unsigned int>(type) >= static_cast<unsigned int>(kTypes))
    {
        return -46;
    }
    stPendingBlock* block = t_pBlock;
    if (block != nullptr && block->m_pShare == share && block->m_abSlot[type] &&
        block->m_ui4Generation == g_drainGeneration.m_value.load(std::memory_order_relaxed) && amount >= 0 &&
        amount < P_PENDING_COUNTER_BOUND)
    {
        if (block->m_aPending[type].fetch_add(amount, std::memory_order_relaxed) + amount <
            P_PENDING_COUNTER_BOUND)
        {
            return 1;
        }
        return MoveIntoShare(share, type, block->m_aPending[type].exchange(0, std::memory_order_relaxed));
    }
    return AddUnbound(share, type, amount);
}

int P_drainPendingCounters(stP_COUNTER_HEADER* share)
{
    if (share == nullptr)
    {
        return -1;
    }
    stPendingRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.m_mutex);
    g_drainGeneration.m_value.fetch_add(1, std::memory_order_relaxed);
    for (stPendingBlock* block : registry.m_blocks)
    {
        if (block->m_pShare == share)
        {
            MoveAllLocked(block);
        }
    }
    return 1;
}
