#include <gtest/gtest.h>

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zavpolicylock.h"

namespace
{

long ReadersLeft(const stZAV_POLICY_LOCK& lock)
{
    long sum = 0;
    for (const stZAV_POLICY_LOCK_SHARD& shard : lock.m_shards)
        sum += shard.m_ui4Readers.load();
    return sum;
}

// More threads alive at once than there are counters of their own: threads
// that share a counter and threads that own one take and give shared holds
// side by side, and no give may lose another's take (an exclusive taker
// would then wait forever).
TEST(PolicyLock, SharedHoldsOfManyThreadsAllDrain)
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    stZAV_POLICY_LOCK* lock = nullptr;
    ASSERT_EQ(1, ZavCreatePolicyLock(&lock));
    constexpr unsigned int kThreads = kZavPolicyLockOwnShards + 12;
    std::mutex m;
    std::condition_variable cv;
    unsigned int ready = 0;
    std::vector<std::thread> threads;
    for (unsigned int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&]
            {
                // Every thread holds its number before any starts: the
                // numbers above the owned counters are in use.
                (void)P_threadNumber();
                {
                    std::unique_lock<std::mutex> hold(m);
                    ++ready;
                    cv.notify_all();
                    cv.wait(hold, [&] { return ready == kThreads; });
                }
                for (int i = 0; i < 20000; ++i)
                {
                    if (i % 2 == 0)
                        ZavPolicyLockShared(&mutex, lock);
                    else if (!ZavPolicyTryLockShared(lock))
                        continue;
                    ZavPolicyUnlockShared(lock);
                }
            });
    // Exclusive takers in the middle of it all: each waits for the shared
    // holds to drain (a reader that backs off counts for a moment, so the
    // counters are not read here).
    for (int i = 0; i < 50; ++i)
    {
        ASSERT_EQ(1, ZavPolicyLockExclusive(&mutex, lock));
        ASSERT_EQ(1, ZavPolicyUnlockExclusive(&mutex, lock));
    }
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_EQ(0, ReadersLeft(*lock));
    ASSERT_EQ(1, ZavPolicyLockExclusive(&mutex, lock));
    ASSERT_EQ(1, ZavPolicyUnlockExclusive(&mutex, lock));
    ZavDestroyPolicyLock(&lock);
}

} // namespace
