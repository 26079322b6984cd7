#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "csemaphorelease.h"
#include "ipckeys.h"
#include "psemaphore.h"
#include "zavtestchild.h"

namespace
{

constexpr int kCount = 4000;

class SemaphoreLeaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        unsigned int perm = 0600;
        long long group = -1;
        ASSERT_EQ(1, P_createSemaphore(&sem, TestIpcKey(10), kCount, &perm, &group, msg)) << msg;
    }
    void TearDown() override
    {
        P_destroySemaphore(&sem, nullptr);
        RemoveTestIpcObjects(10, 2);
    }
    int Value() { return semctl(sem.m_i4Id, 0, GETVAL); }

    static int WaitChild(pid_t child) { return WaitChildExit(child); }

    // The full count taken and given back in another process, the take
    // bounded at 20 s. 0 on success.
    static int OutsideWriterTakesAll(int id)
    {
        struct sembuf op = {0, static_cast<short>(-kCount), SEM_UNDO};
        const struct timespec bound = {20, 0};
        if (semtimedop(id, &op, 1, &bound) != 0)
            return 1;
        op.sem_op = kCount;
        return semop(id, &op, 1) == 0 ? 0 : 2;
    }

    stP_SEMAPHORE sem{-1, 0};
    char msg[256] = {};
};

TEST_F(SemaphoreLeaseTest, ReadersShareOneUnitAndNestedTakesWork)
{
    ASSERT_EQ(1, P_getSharedSemaphore(&sem, msg));
    ASSERT_EQ(1, P_getSharedSemaphore(&sem, msg));
    EXPECT_TRUE(CSemaphoreLease::IsHeld(&sem));
    EXPECT_EQ(2, CSemaphoreLease::Inside(&sem));
    EXPECT_EQ(kCount - 1, Value());
    // A revocation or a writer of this thread would wait for itself.
    EXPECT_EQ(0, P_revokeSemaphoreLease(&sem, msg));
    EXPECT_EQ(0, P_getAllSemaphore(&sem, msg));
    EXPECT_EQ(1, P_releaseSharedSemaphore(&sem, msg));
    EXPECT_EQ(1, P_releaseSharedSemaphore(&sem, msg));
    EXPECT_EQ(0, CSemaphoreLease::Inside(&sem));
    EXPECT_EQ(1, P_revokeSemaphoreLease(&sem, msg));
    EXPECT_FALSE(CSemaphoreLease::IsHeld(&sem));
    EXPECT_EQ(kCount, Value());
}

TEST_F(SemaphoreLeaseTest, InProcessWriterGetsTheLeaseUnitBack)
{
    ASSERT_EQ(1, P_getSharedSemaphore(&sem, msg));
    ASSERT_EQ(1, P_releaseSharedSemaphore(&sem, msg));
    ASSERT_TRUE(CSemaphoreLease::IsHeld(&sem));
    stP_SEMAPHORE writer = sem; // a record of its own, as publishers open it
    ASSERT_EQ(1, P_getAllSemaphore(&writer, msg)) << msg;
    EXPECT_EQ(0, Value());
    EXPECT_FALSE(CSemaphoreLease::IsHeld(&sem));
    ASSERT_EQ(1, P_releaseAllSemaphore(&writer, msg));
    EXPECT_EQ(kCount, Value());
    // Readers take the lease again afterwards.
    ASSERT_EQ(1, P_getSharedSemaphore(&sem, msg));
    EXPECT_TRUE(CSemaphoreLease::IsHeld(&sem));
    EXPECT_EQ(1, P_releaseSharedSemaphore(&sem, msg));
}

TEST_F(SemaphoreLeaseTest, IdleLeaseIsGivenBackWithoutAnotherCall)
{
    ASSERT_EQ(1, P_getSharedSemaphore(&sem, msg));
    ASSERT_EQ(1, P_releaseSharedSemaphore(&sem, msg));
    ASSERT_TRUE(CSemaphoreLease::IsHeld(&sem));
    const int id = sem.m_i4Id;
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
        _exit(OutsideWriterTakesAll(id));
    EXPECT_EQ(0, WaitChild(child));
}

// While a reader is inside and nobody waits for the set, the lease stays: a
// give-back would stop every reader of the process. One thread holds a unit
// for many hold periods, so a give-back could not finish before it lets go;
// the other takes and gives meanwhile without waiting for it.
TEST_F(SemaphoreLeaseTest, BusyLeaseIsKeptWhileNobodyWaits)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool done = false;
    bool gaveBack = false;
    std::thread holder(
        [&]
        {
            char m[256];
            const bool took = P_getSharedSemaphore(&sem, m) == 1;
            EXPECT_TRUE(took) << m;
            std::unique_lock<std::mutex> lock(mutex);
            holding = true;
            changed.notify_all();
            // Bounded, so that a lease given back anyway ends the test.
            changed.wait_for(lock, std::chrono::seconds(5), [&] { return done; });
            gaveBack = true;
            lock.unlock();
            if (took)
            {
                EXPECT_EQ(1, P_releaseSharedSemaphore(&sem, m)) << m;
            }
        });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return holding; });
    }
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(20 * CSemaphoreLease::kHoldMs);
    bool early = true;
    while (early && std::chrono::steady_clock::now() < until)
    {
        ASSERT_EQ(1, P_getSharedSemaphore(&sem, msg)) << msg;
        ASSERT_EQ(1, P_releaseSharedSemaphore(&sem, msg)) << msg;
        EXPECT_EQ(kCount - 1, Value());
        std::lock_guard<std::mutex> lock(mutex);
        early = !gaveBack;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_FALSE(gaveBack) << "a take waited for the holder";
        done = true;
        changed.notify_all();
    }
    holder.join();
    // Idle now: given back without another call.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (CSemaphoreLease::IsHeld(&sem) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_FALSE(CSemaphoreLease::IsHeld(&sem));
    EXPECT_EQ(kCount, Value());
}

TEST_F(SemaphoreLeaseTest, ForkedChildStartsWithoutTheParentsLease)
{
    // The lease timer has given a first lease back, so its thread is past
    // its start: a fork in the middle of it could leave the child an
    // allocator lock that no one gives back (seen under the address
    // sanitizer), and this child makes a timer thread of its own.
    ASSERT_EQ(1, P_getSharedSemaphore(&sem, msg));
    ASSERT_EQ(1, P_releaseSharedSemaphore(&sem, msg));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (CSemaphoreLease::IsHeld(&sem) && std::chrono::steady_clock::now() < deadline)
    {
        const struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    ASSERT_FALSE(CSemaphoreLease::IsHeld(&sem));
    ASSERT_EQ(1, P_getSharedSemaphore(&sem, msg));
    ASSERT_EQ(1, P_releaseSharedSemaphore(&sem, msg));
    ASSERT_TRUE(CSemaphoreLease::IsHeld(&sem));
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        if (CSemaphoreLease::IsHeld(&sem))
            _exit(1);
        char m[256];
        // Its own lease unit, then a writer's full count: the unit is given
        // back exactly once.
        if (P_getSharedSemaphore(&sem, m) != 1 || P_releaseSharedSemaphore(&sem, m) != 1 ||
            !CSemaphoreLease::IsHeld(&sem))
            _exit(2);
        if (P_getAllSemaphore(&sem, m) != 1 || P_releaseAllSemaphore(&sem, m) != 1)
            _exit(3);
        _exit(0);
    }
    EXPECT_EQ(0, WaitChild(child));
    ASSERT_EQ(1, P_revokeSemaphoreLease(&sem, msg));
    EXPECT_EQ(kCount, Value());
}

// Writers in this process and in another one publish a pair of words while
// eight threads read it under their units: no reader sees half a
// publication, and both writers finish.
TEST_F(SemaphoreLeaseTest, WritersInAndOutOfProcessNeverMeetReaders)
{
    auto* words = static_cast<volatile uint64_t*>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, static_cast<void*>(const_cast<uint64_t*>(words)));
    words[0] = words[1] = 0;
    int go[2];
    ASSERT_EQ(0, pipe(go));
    constexpr int kPublications = 200;
    auto publish = [words](stP_SEMAPHORE* writer, uint64_t base)
    {
        char m[256];
        for (int n = 0; n < kPublications; ++n)
        {
            if (P_getAllSemaphore(writer, m) != 1)
                return false;
            words[0] = base + n;
            for (int spin = 0; spin < 200; ++spin)
                asm volatile("" ::: "memory");
            words[1] = base + n;
            if (P_releaseAllSemaphore(writer, m) != 1)
                return false;
        }
        return true;
    };
    // Forked before any thread runs.
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        char byte = 0;
        if (read(go[0], &byte, 1) != 1)
            _exit(4);
        stP_SEMAPHORE writer = sem;
        _exit(publish(&writer, 1000000) ? 0 : 5);
    }

    std::atomic<bool> stop{false};
    std::atomic<long> torn{0}, failed{0}, reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t)
        readers.emplace_back(
            [&]
            {
                char m[256];
                while (!stop)
                {
                    if (P_getSharedSemaphore(&sem, m) != 1)
                    {
                        ++failed;
                        continue;
                    }
                    const uint64_t a = words[0];
                    for (int spin = 0; spin < 50; ++spin)
                        asm volatile("" ::: "memory");
                    const uint64_t b = words[1];
                    if (P_releaseSharedSemaphore(&sem, m) != 1)
                        ++failed;
                    if (a != b)
                        ++torn;
                    ++reads;
                }
            });
    // The writers start once the readers read, so the two meet even when
    // the machine is slow to run the reader threads.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (reads.load() < 8 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    const char byte = 1;
    ASSERT_EQ(1, write(go[1], &byte, 1));
    stP_SEMAPHORE writer = sem;
    EXPECT_TRUE(publish(&writer, 0));
    EXPECT_EQ(0, WaitChild(child));
    stop = true;
    for (auto& r : readers)
        r.join();
    close(go[0]);
    close(go[1]);
    EXPECT_EQ(0, torn.load());
    EXPECT_EQ(0, failed.load());
    EXPECT_GT(reads.load(), 0);
    munmap(const_cast<uint64_t*>(words), 4096);
}

// A reader that stays inside one set while an outside writer waits for it
// holds up that writer only: the lease of another set is still given back
// to that set's outside writer.
TEST_F(SemaphoreLeaseTest, ReaderInsideOneSetHoldsUpNoOtherSetsWriter)
{
    stP_SEMAPHORE other{-1, 0};
    unsigned int perm = 0600;
    long long group = -1;
    ASSERT_EQ(1, P_createSemaphore(&other, TestIpcKey(11), kCount, &perm, &group, msg)) << msg;
    ASSERT_EQ(1, P_getSharedSemaphore(&sem, msg)); // stays inside to the end
    const int id = sem.m_i4Id;
    const pid_t waiter = fork();
    ASSERT_NE(-1, waiter);
    if (waiter == 0)
        _exit(OutsideWriterTakesAll(id));
    // Inside the other set's lease, a take of `sem` that gets a unit of its
    // own instead of entering the lease shows its give-back has begun.
    bool givingBack = false;
    std::thread probe(
        [&]
        {
            char m[256];
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!givingBack && std::chrono::steady_clock::now() < deadline)
            {
                if (P_getSharedSemaphore(&other, m) != 1)
                    break;
                const long before = CSemaphoreLease::Inside(&sem);
                if (CSemaphoreLease::IsHeld(&other) && P_getSharedSemaphore(&sem, m) == 1)
                {
                    givingBack = CSemaphoreLease::Inside(&sem) == before;
                    P_releaseSharedSemaphore(&sem, m);
                }
                P_releaseSharedSemaphore(&other, m);
            }
        });
    probe.join();
    EXPECT_TRUE(givingBack);
    const int otherId = other.m_i4Id;
    const pid_t writer = fork();
    ASSERT_NE(-1, writer);
    if (writer == 0)
        _exit(OutsideWriterTakesAll(otherId));
    EXPECT_EQ(0, WaitChild(writer));
    ASSERT_EQ(1, P_releaseSharedSemaphore(&sem, msg));
    EXPECT_EQ(0, WaitChild(waiter));
    P_destroySemaphore(&other, nullptr);
    RemoveTestIpcObjects(11);
}

// A thread's next take of a set whose slot was freed and bound to another
// set meanwhile (by another thread) must come to the set's own lease, not
// register as a reader of the other one.
TEST_F(SemaphoreLeaseTest, TakeAfterTheSetsSlotWentToAnotherSet)
{
    ASSERT_EQ(1, P_getSharedSemaphore(&sem, msg)) << msg;
    ASSERT_EQ(1, P_releaseSharedSemaphore(&sem, msg)) << msg;
    stP_SEMAPHORE closing = sem;
    ASSERT_EQ(1, P_closeSemaphore(&closing, msg)) << msg; // forgets the lease, keeps the set
    EXPECT_FALSE(CSemaphoreLease::IsHeld(&sem));
    EXPECT_EQ(kCount, Value());

    stP_SEMAPHORE other{-1, 0};
    unsigned int perm = 0600;
    long long group = -1;
    ASSERT_EQ(1, P_createSemaphore(&other, TestIpcKey(11), kCount, &perm, &group, msg)) << msg;
    std::thread([&] {
        char m[256];
        EXPECT_EQ(1, P_getSharedSemaphore(&other, m)) << m;
        EXPECT_EQ(1, P_releaseSharedSemaphore(&other, m)) << m;
    }).join();
    ASSERT_TRUE(CSemaphoreLease::IsHeld(&other));

    for (int round = 0; round < 2; ++round)
    {
        ASSERT_EQ(1, P_getSharedSemaphore(&sem, msg)) << msg;
        EXPECT_EQ(1, CSemaphoreLease::Inside(&sem));
        EXPECT_EQ(0, CSemaphoreLease::Inside(&other));
        EXPECT_EQ(kCount - 1, Value());
        // Both sets in one call, each through its own lease.
        ASSERT_EQ(1, P_getSharedSemaphore(&other, msg)) << msg;
        EXPECT_EQ(1, CSemaphoreLease::Inside(&sem));
        EXPECT_EQ(1, CSemaphoreLease::Inside(&other));
        ASSERT_EQ(1, P_releaseSharedSemaphore(&other, msg)) << msg;
        ASSERT_EQ(1, P_releaseSharedSemaphore(&sem, msg)) << msg;
        EXPECT_EQ(0, CSemaphoreLease::Inside(&sem));
        EXPECT_EQ(0, CSemaphoreLease::Inside(&other));
        // The other set's lease stays what it was.
        EXPECT_EQ(kCount - 1, semctl(other.m_i4Id, 0, GETVAL));
    }
    P_destroySemaphore(&other, nullptr);
}

} // namespace
