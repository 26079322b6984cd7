#include "zavpolicylock.h"

#include <sched.h>

#include <new>

#include "pthreading.h"

namespace
{

// Shared holds last a few hundred nanoseconds: spin briefly, then let the
// holders run.
void WaitUntilDrained(stZAV_POLICY_LOCK* lock)
{
    for (stZAV_POLICY_LOCK_SHARD& shard : lock->m_shards)
    {
        unsigned int spins = 0;
        while (shard.m_ui4Readers.load(std::memory_order_seq_cst) != 0)
        {
            if (++spins > 64)
                sched_yield();
        }
    }
}

} // namespace

int ZavCreatePolicyLock(stZAV_POLICY_LOCK** lock)
{
    if (lock == nullptr)
        return -1;
    *lock = new (std::nothrow) stZAV_POLICY_LOCK();
    return *lock != nullptr ? 1 : -14;
}

void ZavDestroyPolicyLock(stZAV_POLICY_LOCK** lock)
{
    if (lock == nullptr)
        return;
    delete *lock;
    *lock = nullptr;
}

bool ZavPolicyLockOwned(const stZAV_POLICY_LOCK* lock)
{
    // Only the holder writes itself as owner, and clears it before it lets go.
    return lock != nullptr && pthread_equal(lock->m_owner.load(std::memory_order_relaxed), pthread_self()) != 0;
}

int ZavPolicyLockExclusive(pthread_mutex_t* mutex, stZAV_POLICY_LOCK* lock)
{
    if (P_lockMutex(mutex) != 1)
        return 0;
    if (lock == nullptr)
        return 1;
    if (ZavPolicyLockOwned(lock))
    {
        ++lock->m_ui4Depth;
        return 1;
    }
    lock->m_owner.store(pthread_self(), std::memory_order_relaxed);
    lock->m_ui4Depth = 1;
    // Flag first, then read the counters; a reader adds to its counter first,
    // then reads the flag: one of the two sees the other (both seq_cst).
    lock->m_ui4Writer.store(1, std::memory_order_seq_cst);
    WaitUntilDrained(lock);
    return 1;
}

int ZavPolicyUnlockExclusive(pthread_mutex_t* mutex, stZAV_POLICY_LOCK* lock)
{
    if (lock != nullptr && lock->m_ui4Depth > 0 && --lock->m_ui4Depth == 0)
    {
        lock->m_owner.store(pthread_t{}, std::memory_order_relaxed);
        lock->m_ui4Writer.store(0, std::memory_order_release);
    }
    return P_unlockMutex(mutex) == 1 ? 1 : 0;
}

void ZavPolicyLockShared(pthread_mutex_t* mutex, stZAV_POLICY_LOCK* lock)
{
    std::atomic<uint32_t>& readers = ZavPolicyLockReaders(lock);
    for (;;)
    {
        readers.fetch_add(1, std::memory_order_seq_cst);
        if (lock->m_ui4Writer.load(std::memory_order_seq_cst) == 0)
            return;
        readers.fetch_sub(1, std::memory_order_release);
        // Wait for the writer without spinning: it holds the mutex throughout.
        P_lockMutex(mutex);
        P_unlockMutex(mutex);
    }
}
