#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "pthreading.h"

// The shared side of the provider's policy lock.
//
// The provider's recursive policy mutex is the exclusive side: whatever
// changes the caches (first calls, evictions, a reset on a new policy) holds
// it, and so does a first call through its whole evaluation. Cached calls
// only look their session up and copy their slot out; they hold the lock
// shared, so that they do not serialise on one mutex.
//
// A shared holder announces itself in one of kZavPolicyLockShards counters,
// each on a cache line of its own and picked by thread, so the cached calls of
// different threads write no common memory. An exclusive taker locks the
// mutex, raises the writer flag and waits until every counter is zero; a
// shared taker that sees the flag steps back and waits on the mutex, so
// writers are never starved. Exclusive holds nest within a thread, whatever
// held-locks record they go through; a shared take by the thread that holds
// the lock exclusively nests in that hold.
//
// Rules:
// - Nothing under a shared hold takes the policy lock again (a writer waiting
//   between the two takes would wait for the first forever), nor waits for a
//   peer: a shared hold covers lookups and copies only. Policy semaphore
//   units may be taken under it, as under the exclusive side.
// - A call never asks for the exclusive side while it holds the shared one;
//   it gives the shared hold back first and checks again what it saw.
// - Lock order: policy lock (either side), then the token link lock, then
//   policy semaphore units. The context pool's mutexes and the log mutex are
//   never held around it.
// The first kZavPolicyLockOwnShards counters belong to the threads of those
// numbers alone (a thread number is unique among the living threads): such a
// thread gives its shared hold back with a plain store. The last counter is
// shared by all other threads.
constexpr unsigned int kZavPolicyLockOwnShards = 32;
constexpr unsigned int kZavPolicyLockShards = kZavPolicyLockOwnShards + 1;

struct alignas(64) stZAV_POLICY_LOCK_SHARD
{
    std::atomic<uint32_t> m_ui4Readers{0};
};

struct stZAV_POLICY_LOCK
{
    alignas(64) std::atomic<uint32_t> m_ui4Writer{0};
    // The thread holding the exclusive side and its depth; written only by
    // that thread with the mutex held.
    std::atomic<pthread_t> m_owner{};
    uint32_t m_ui4Depth = 0;
    stZAV_POLICY_LOCK_SHARD m_shards[kZavPolicyLockShards];
};

// Made by InitializeZavProvider with the mutexes; 1, -14.
int ZavCreatePolicyLock(stZAV_POLICY_LOCK** lock);
void ZavDestroyPolicyLock(stZAV_POLICY_LOCK** lock);

// The exclusive side; lock may be null (then the mutex alone). 1, or 0 when
// the mutex could not be taken.
int ZavPolicyLockExclusive(pthread_mutex_t* mutex, stZAV_POLICY_LOCK* lock);
int ZavPolicyUnlockExclusive(pthread_mutex_t* mutex, stZAV_POLICY_LOCK* lock);

// Whether the calling thread holds the exclusive side.
bool ZavPolicyLockOwned(const stZAV_POLICY_LOCK* lock);

// The shared side; lock must not be null and the calling thread must not hold
// the exclusive side (see ZavPolicyLockOwned).
void ZavPolicyLockShared(pthread_mutex_t* mutex, stZAV_POLICY_LOCK* lock);

inline unsigned int ZavPolicyLockShard()
{
    const unsigned int number = P_threadNumber();
    return number < kZavPolicyLockOwnShards ? number : kZavPolicyLockOwnShards;
}

// The calling thread's counter.
inline std::atomic<uint32_t>& ZavPolicyLockReaders(stZAV_POLICY_LOCK* lock)
{
    return lock->m_shards[ZavPolicyLockShard()].m_ui4Readers;
}

// The shared side when no writer is about; false (nothing held) otherwise.
// A thread holding the exclusive side raised the flag itself, so it always
// gets false here and never a shared hold inside its own exclusive one.
inline bool ZavPolicyTryLockShared(stZAV_POLICY_LOCK* lock)
{
    std::atomic<uint32_t>& readers = ZavPolicyLockReaders(lock);
    readers.fetch_add(1, std::memory_order_seq_cst);
    if (lock->m_ui4Writer.load(std::memory_order_seq_cst) == 0)
        return true;
    readers.fetch_sub(1, std::memory_order_release);
    return false;
}

inline void ZavPolicyUnlockShared(stZAV_POLICY_LOCK* lock)
{
    const unsigned int shard = ZavPolicyLockShard();
    std::atomic<uint32_t>& readers = lock->m_shards[shard].m_ui4Readers;
    if (shard < kZavPolicyLockOwnShards)
        readers.store(readers.load(std::memory_order_relaxed) - 1, std::memory_order_release);
    else
        readers.fetch_sub(1, std::memory_order_release);
}
