/*
 * Exercises the semaphore wrappers against real System V semaphores, in the roles the callers
 * have: a reader takes one unit, a writer takes the full count and so waits until the readers are
 * gone. A stP_SEMAPHORE record carries the kernel id and the count that the "All" calls take or
 * give back, so two records on one semaphore may differ in count. The tests compare return codes,
 * message text and the value the kernel holds, partly with a second thread or a forked child.
 */
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ipckeys.h"
#include "psemaphore.h"

namespace
{
class SemaphoreTest : public ::testing::Test
{
protected:
    // System V objects outlive the process; one left under a test key would make the next create
    // there answer -5.
    void TearDown() override { RemoveTestIpcObjects(0, 4); }

    // Creates a semaphore with the given count and checks the values handed back through perm and
    // group; the group goes in as -1 and must return as the effective group id. The checks do not
    // stop the test, so a failed create is reported and the record is returned all the same.
    stP_SEMAPHORE Create(unsigned int n, int count)
    {
        stP_SEMAPHORE sem{-1, 0};
        unsigned int perm = 0600;
        long long group = -1;
        EXPECT_EQ(1, P_createSemaphore(&sem, TestIpcKey(n), count, &perm, &group, info.m_szMessage))
            << info.m_szMessage;
        EXPECT_EQ(0600u, perm & 0777);
        EXPECT_EQ(static_cast<long long>(getegid()), group);
        return sem;
    }

    stP_RETURNINFO info{};
};

TEST_F(SemaphoreTest, CreateTwiceGivesExistsAndOpenFindsIt)
{
    stP_SEMAPHORE sem = Create(0, 4000);
    int value = 0;
    ASSERT_EQ(1, P_getSemaphoreValue(&sem, &value, info.m_szMessage));
    EXPECT_EQ(4000, value);

    stP_SEMAPHORE again{-1, 0};
    unsigned int perm = 0600;
    long long group = -1;
    // Creation is exclusive: an existing key gives -5 instead of the semaphore that is already
    // there.
    EXPECT_EQ(-5, P_createSemaphore(&again, TestIpcKey(0), 4000, &perm, &group, info.m_szMessage));

    stP_SEMAPHORE opened{-1, 0};
    EXPECT_EQ(1, P_openAllSemaphore(&opened, TestIpcKey(0), 4000, info.m_szMessage));
    EXPECT_EQ(sem.m_i4Id, opened.m_i4Id);
    EXPECT_EQ(1, P_checkSemaphoreOwner(&opened, info.m_szMessage));
}

TEST_F(SemaphoreTest, OpenMissingAndInvalidArguments)
{
    stP_SEMAPHORE sem{-1, 0};
    // A key without a semaphore gives 0 and a message, which sets it apart from the -1 for bad
    // arguments below.
    EXPECT_EQ(0, P_openSemaphore(&sem, TestIpcKey(1), info.m_szMessage));
    EXPECT_NE(0, info.m_szMessage[0]);
    unsigned int perm = 0600;
    long long group = -1;
    EXPECT_EQ(-1, P_createSemaphore(&sem, 0, 1, &perm, &group, info.m_szMessage));
    EXPECT_STREQ("Invalid parameter!", info.m_szMessage);
    EXPECT_EQ(-1, P_createSemaphore(nullptr, 1, 1, &perm, &group, info.m_szMessage));
    EXPECT_EQ(-1, P_getSemaphore(nullptr, info.m_szMessage));
}

TEST_F(SemaphoreTest, EmptyRecordGivesZeroWithoutMessage)
{
    // The id of -1 decides, not the count of 4: there is nothing to take, and the old text must be
    // cleared.
    stP_SEMAPHORE sem{-1, 4};
    strcpy(info.m_szMessage, "old");
    EXPECT_EQ(0, P_getSemaphore(&sem, info.m_szMessage));
    EXPECT_EQ(0, info.m_szMessage[0]);
}

TEST_F(SemaphoreTest, WriterWaitsForReader)
{
    stP_SEMAPHORE sem = Create(0, 4000);
    // One unit out leaves 3999, so the writer's request for all 4000 has to block until the
    // release below.
    ASSERT_EQ(1, P_getSemaphore(&sem, info.m_szMessage));

    std::atomic<bool> writerIn{false};
    std::thread writer(
        [&]
        {
            // The thread works on its own copy of the record; both copies name the same kernel
            // semaphore.
            stP_SEMAPHORE w = sem;
            char msg[256];
            P_getAllSemaphore(&w, msg);
            writerIn = true;
            P_releaseAllSemaphore(&w, msg);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(writerIn.load());
    ASSERT_EQ(1, P_releaseSemaphore(&sem, info.m_szMessage));
    writer.join();
    EXPECT_TRUE(writerIn.load());
}

// A writer blocked on the full count is what a leasing process looks for
// before it gives its unit back.
TEST_F(SemaphoreTest, WaitersCountsABlockedWriter)
{
    stP_SEMAPHORE sem = Create(0, 4000);
    int waiters = -1;
    ASSERT_EQ(1, P_getSemaphoreWaiters(&sem, &waiters, info.m_szMessage)) << info.m_szMessage;
    EXPECT_EQ(0, waiters);
    ASSERT_EQ(1, P_getSemaphore(&sem, info.m_szMessage));
    std::thread writer(
        [&]
        {
            stP_SEMAPHORE w = sem;
            char msg[256];
            if (P_getAllSemaphore(&w, msg) == 1)
                P_releaseAllSemaphore(&w, msg);
        });
    // Nothing signals that a thread has blocked in the kernel, so the count is polled. The limit
    // turns a writer that never blocks into a failed check instead of an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (P_getSemaphoreWaiters(&sem, &waiters, info.m_szMessage) == 1 && waiters == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(1, waiters);
    ASSERT_EQ(1, P_releaseSemaphore(&sem, info.m_szMessage));
    writer.join();
    ASSERT_EQ(1, P_getSemaphoreWaiters(&sem, &waiters, info.m_szMessage));
    EXPECT_EQ(0, waiters);

    EXPECT_EQ(-1, P_getSemaphoreWaiters(nullptr, &waiters, info.m_szMessage));
    EXPECT_EQ(-1, P_getSemaphoreWaiters(&sem, nullptr, info.m_szMessage));
    // The copy keeps the id whatever the destroy does to sem, so the query below runs on an id
    // that no longer exists.
    const stP_SEMAPHORE gone = sem;
    ASSERT_EQ(1, P_destroySemaphore(&sem, info.m_szMessage));
    info.m_szMessage[0] = 0;
    EXPECT_EQ(0, P_getSemaphoreWaiters(&gone, &waiters, info.m_szMessage));
    EXPECT_NE(0, info.m_szMessage[0]);
}

TEST_F(SemaphoreTest, OpenWithCountOneReleasesOneUnit)
{
    stP_SEMAPHORE sem = Create(0, 10);
    stP_SEMAPHORE one{-1, 0};
    ASSERT_EQ(1, P_openSemaphore(&one, TestIpcKey(0), info.m_szMessage));
    ASSERT_EQ(1, P_getAllSemaphore(&sem, info.m_szMessage));
    // This record was opened with a count of one: the value goes from 10 to 0 by the take above,
    // then to 1 here and not back to 10.
    ASSERT_EQ(1, P_releaseAllSemaphore(&one, info.m_szMessage));
    int value = -1;
    ASSERT_EQ(1, P_getSemaphoreValue(&sem, &value, info.m_szMessage));
    EXPECT_EQ(1, value);
    ASSERT_EQ(1, P_setSemaphoreValue(&sem, 10, info.m_szMessage));
    EXPECT_EQ(10, sem.m_i4Count);
}

TEST_F(SemaphoreTest, DeadChildGivesUnitsBack)
{
    stP_SEMAPHORE sem = Create(0, 5);
    pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        char msg[256];
        stP_SEMAPHORE s = sem;
        // The child ends holding all 5 units and never releases them, so only the kernel's undo at
        // process end can bring the value back to 5.
        _exit(P_getAllSemaphore(&s, msg) == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    int value = 0;
    ASSERT_EQ(1, P_getSemaphoreValue(&sem, &value, info.m_szMessage));
    EXPECT_EQ(5, value);
}

TEST_F(SemaphoreTest, DisposeForgetsAndDestroyRemoves)
{
    stP_SEMAPHORE sem = Create(0, 1);
    // Closing resets the id in sem but leaves the semaphore in the system, so the copy is needed
    // to destroy it afterwards.
    stP_SEMAPHORE copy = sem;
    EXPECT_EQ(1, P_closeSemaphore(&sem, info.m_szMessage));
    EXPECT_EQ(-1, sem.m_i4Id);
    EXPECT_NE(-1, semget(static_cast<key_t>(TestIpcKey(0)), 0, 0));
    EXPECT_EQ(1, P_destroySemaphore(&copy, info.m_szMessage));
    EXPECT_EQ(-1, semget(static_cast<key_t>(TestIpcKey(0)), 0, 0));
}
} // namespace
