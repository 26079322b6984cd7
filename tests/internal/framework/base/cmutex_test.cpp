/*
 * Checks a recursive mutex and its scope guard: nested locking, exclusion between threads, and the
 * alive flag between Create and Destroy. Create comes before the first lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cmutex.h"
#include "cmutexguard.h"

TEST(Mutex, RecursiveLockBlocksOtherThreadsUntilFullyReleased)
{
    CMutex mutex;
    ASSERT_EQ(1, mutex.Create());
    ASSERT_EQ(1, mutex.Lock());
    ASSERT_EQ(1, mutex.Lock());

    std::atomic<int> acquired{0};
    // The result is stored as 1 or -1, so a failed lock cannot pass for a thread that is still
    // waiting at 0.
    std::thread other(
        [&]
        {
            CMutexGuard guard(mutex);
            acquired = guard.IsLocked() ? 1 : -1;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(1, mutex.UnLock());
    // If the other thread is slow to start, the check still passes; the pause only gives a wrong
    // early release time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(0, acquired.load()); // still held once
    EXPECT_EQ(1, mutex.UnLock());
    other.join();
    EXPECT_EQ(1, acquired.load());
}

TEST(Mutex, AliveBetweenCreateAndDestroy)
{
    CMutex mutex;
    int alive = -1;
    EXPECT_EQ(1, mutex.IsAlive(alive));
    EXPECT_EQ(0, alive);
    ASSERT_EQ(1, mutex.Create());
    mutex.IsAlive(alive);
    EXPECT_EQ(1, alive);
    EXPECT_EQ(1, mutex.Destroy());
    mutex.IsAlive(alive);
    EXPECT_EQ(0, alive);
    // The destructor destroys once more; a never-created mutex is destroyed too.
    CMutex unused;
}

TEST(Mutex, GuardKeepsCountersConsistent)
{
    CMutex mutex;
    ASSERT_EQ(1, mutex.Create());
    // A plain long loses updates without exclusion; four threads of 20000 rounds must reach
    // exactly 80000.
    long counter = 0;
    std::thread workers[4];
    for (auto& w : workers)
    {
        w = std::thread(
            [&]
            {
                for (int i = 0; i < 20000; ++i)
                {
                    CMutexGuard outer(mutex);
                    CMutexGuard inner(mutex);
                    counter++;
                }
            });
    }
    for (auto& w : workers)
    {
        w.join();
    }
    EXPECT_EQ(80000, counter);
}
