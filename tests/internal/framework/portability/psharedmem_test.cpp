/*
 * Tests the shared memory wrappers on real System V segments, together with the counter share and
 * the semaphore that are used with them. Closing a segment only detaches it, so its data waits for
 * a later open until the segment is destroyed. The tests check result codes and sizes, that counts
 * still held by a thread reach the segment before it is detached, and that a reader process and a
 * writer keep out of each other's way. The keys themselves are tested too, because parallel test
 * processes would otherwise meet in one segment.
 */
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include "ipckeys.h"
#include "ppendingcounter.h"
#include "psemaphore.h"
#include "psharedmem.h"

namespace
{
class SharedMemTest : public ::testing::Test
{
protected:
    void TearDown() override { RemoveTestIpcObjects(0, 4); }

    stP_RETURNINFO info{};
};

// Test processes run in parallel on hosts whose pids go up to 4194304: a
// key must never be shared by two processes, nor by one process and what a
// dead one with the same pid left behind.
TEST(TestIpcKeys, OnePidOneBlockOfKeys)
{
    // The first three pairs agree in their low 16 bits, for example 300 and 300 + 3 * 65536 =
    // 196908, so a key built from those bits alone would collide. The last pair are neighbours.
    const unsigned int pairs[][2] = {{1, 65537}, {300, 300 + 3 * 65536}, {4194303, 65535}, {2, 3}};
    for (const auto& p : pairs)
    {
        for (unsigned int n : {0u, 40u, 255u})
        {
            EXPECT_NE(TestIpcKeyOf(0, p[0], n), TestIpcKeyOf(0, p[1], n)) << p[0] << "/" << p[1];
            EXPECT_NE(TestIpcKeyOf(0, p[0], n), TestIpcKeyOf(1, p[0], n));
        }
    }
    EXPECT_NE(TestIpcKeyOf(0, 7, 1), TestIpcKeyOf(0, 7, 2));

    // A leftover under a block is removed when the block is claimed.
    const unsigned int pid = static_cast<unsigned int>(getpid());
    // Flipping the lowest bit gives a block other than the one this process uses, so the claim
    // below does not touch the keys of the other tests.
    const unsigned int spare = TestIpcBlock() ^ 1u;
    const key_t key = static_cast<key_t>(TestIpcKeyOf(spare, pid, 9));
    const int shm = shmget(key, 64, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_NE(-1, shm);
    const int sem = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_NE(-1, sem);
    EXPECT_TRUE(ClaimTestIpcBlock(spare, pid));
    // Size 0 without IPC_CREAT only looks the key up, so -1 means that nothing exists under it any
    // more.
    EXPECT_EQ(-1, shmget(key, 0, 0));
    EXPECT_EQ(-1, semget(key, 0, 0));
}

TEST_F(SharedMemTest, CreateOpenAndErrorCodes)
{
    stP_SHAREDMEM shm{};
    void* addr = nullptr;
    unsigned int perm = 0640;
    long long group = -1;
    ASSERT_EQ(1, P_createSharedMem(&shm, TestIpcKey(0), 4096, &addr, &perm, &group, info.m_szMessage));
    ASSERT_NE(nullptr, addr);
    EXPECT_EQ(0640u, perm & 0777);
    EXPECT_EQ(static_cast<long long>(getegid()), group);
    EXPECT_EQ(1, P_checkSharedMemOwner(&shm, info.m_szMessage));

    struct Case
    {
        const char* what;
        bool open;
        unsigned int n;
        unsigned int size;
        int expected;
    } cases[] = {
        {"create existing", false, 0, 4096, -5},
        {"create size 0", false, 1, 0, -1},
        {"open larger than existing", true, 0, 8192, -1},
        {"open missing", true, 2, 16, -8},
    };
    // The segment made above is still there, with 4096 bytes under key 0: creating it again gives
    // -5, and opening it with 8192 is refused because a segment cannot be larger than it was made.
    // Nothing was created under key 2, hence -8. After a failure the record must hold no address.
    for (const auto& c : cases)
    {
        stP_SHAREDMEM other{};
        void* a = reinterpret_cast<void*>(1);
        unsigned int p = 0600;
        long long g = -1;
        EXPECT_EQ(c.expected,
                  P_initSharedMem(&other, TestIpcKey(c.n), c.size, &a, &p, &g, c.open, info.m_szMessage))
            << c.what;
        EXPECT_EQ(nullptr, other.m_pAddress) << c.what;
    }
    EXPECT_EQ(1, P_closeSharedMem(&shm, info.m_szMessage));
}

TEST_F(SharedMemTest, DataSurvivesCloseAndOpenAcceptsAnySize)
{
    stP_SHAREDMEM shm{};
    void* addr = nullptr;
    unsigned int perm = 0600;
    long long group = -1;
    ASSERT_EQ(1, P_createSharedMem(&shm, TestIpcKey(0), 1000, &addr, &perm, &group, info.m_szMessage));
    strcpy(static_cast<char*>(addr), "published");
    ASSERT_EQ(1, P_closeSharedMem(&shm, info.m_szMessage));
    EXPECT_EQ(nullptr, shm.m_pAddress);

    stP_SHAREDMEM again{};
    // Size 0 asks for the segment as it is, so an opener need not know how large it was made.
    ASSERT_EQ(1, P_openSharedMem(&again, TestIpcKey(0), 0, &addr, &perm, &group, info.m_szMessage));
    EXPECT_STREQ("published", static_cast<char*>(addr));
    // The kernel reports the size asked for at creation, 1000, and not the whole pages it reserves
    // for it.
    EXPECT_EQ(1000u, P_getSharedMemSegmentSize(&again));
    EXPECT_EQ(1, P_destroySharedMem(&again, info.m_szMessage));
    EXPECT_EQ(-1, shmget(static_cast<key_t>(TestIpcKey(0)), 0, 0));
}

// A reader process taking one unit per read never sees a half-written image
// while the writer republishes under all units.
// Counts a thread of this process still holds for a counter share go into it
// before it is detached: moved later they would hit an unmapped address.
TEST_F(SharedMemTest, DetachTakesCountsThisProcessStillHolds)
{
    stP_SHAREDMEM shm{};
    void* addr = nullptr;
    unsigned int perm = 0600;
    long long group = -1;
    ASSERT_EQ(1, P_createSharedMem(&shm, TestIpcKey(0), P_COUNTER_SHARE_SIZE, &addr, &perm, &group,
                                   info.m_szMessage));
    ASSERT_EQ(1, P_initCounterShare(addr, P_COUNTER_SHARE_SIZE));
    auto* share = static_cast<stP_COUNTER_HEADER*>(addr);
    std::promise<void> added;
    std::promise<void> finish;
    // The thread stays alive until finish is set, so its exit cannot be what delivers the 3
    // counts; the close on the main thread has to do it.
    std::thread serving(
        [&]
        {
            P_addPendingCounter(share, P_COUNTER_PROTECT, 3);
            added.set_value();
            finish.get_future().wait();
        });
    added.get_future().wait();
    ASSERT_EQ(1, P_closeSharedMem(&shm, info.m_szMessage));

    stP_SHAREDMEM again{};
    // Attaching anew reads what the segment itself holds, which shows that the counts went in
    // before the detach.
    ASSERT_EQ(1, P_openSharedMem(&again, TestIpcKey(0), 0, &addr, &perm, &group, info.m_szMessage));
    long long protects = -1;
    P_readCounter(P_locateCounter(static_cast<stP_COUNTER_HEADER*>(addr), P_COUNTER_PROTECT), &protects);
    EXPECT_EQ(3, protects);
    // The thread ends only now, with its old address detached, so its exit must find nothing left
    // to move there.
    finish.set_value();
    serving.join();
    EXPECT_EQ(1, P_destroySharedMem(&again, info.m_szMessage));
}

// The child takes one of 4000 units for a scan and the parent takes all 4000 for a rewrite, so the
// two exclude each other. An image is one byte value repeated, so a byte that differs from the
// first one reveals a mix of two images.
TEST_F(SharedMemTest, ReaderProcessSeesOnlyWholeImages)
{
    constexpr unsigned int kSize = 64 * 1024;
    constexpr int kUnits = 4000;
    stP_SHAREDMEM shm{};
    void* addr = nullptr;
    unsigned int perm = 0600;
    long long group = -1;
    ASSERT_EQ(1, P_createSharedMem(&shm, TestIpcKey(0), kSize, &addr, &perm, &group, info.m_szMessage));
    stP_SEMAPHORE sem{-1, 0};
    ASSERT_EQ(1, P_createSemaphore(&sem, TestIpcKey(0), kUnits, &perm, &group, info.m_szMessage));
    // The child may scan before the parent's first round, so a whole image has to be there before
    // the fork.
    memset(addr, 1, kSize);

    const unsigned int key = TestIpcKey(0); // the child has another pid
    int pipeFds[2];
    // A failed gtest check in the child would not reach the parent, so the number of torn images
    // comes back through this pipe.
    ASSERT_EQ(0, pipe(pipeFds));
    pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        close(pipeFds[0]);
        char msg[256];
        stP_SEMAPHORE rsem{-1, 0};
        stP_SHAREDMEM rshm{};
        void* raddr = nullptr;
        unsigned int p = 0;
        long long g = -1;
        // The child opens both objects by key, as an unrelated process would, instead of using the
        // mapping it inherited.
        if (P_openSemaphore(&rsem, key, msg) != 1 ||
            P_openSharedMem(&rshm, key, kSize, &raddr, &p, &g, msg) != 1)
        {
            fprintf(stderr, "reader: %s\n", msg);
            _exit(2);
        }
        int torn = 0;
        const auto* bytes = static_cast<const unsigned char*>(raddr);
        for (int i = 0; i < 2000; ++i)
        {
            P_getSemaphore(&rsem, msg);
            const unsigned char first = bytes[0];
            for (unsigned int j = 1; j < kSize; ++j)
            {
                if (bytes[j] != first)
                {
                    ++torn;
                    break;
                }
            }
            P_releaseSemaphore(&rsem, msg);
        }
        (void)!write(pipeFds[1], &torn, sizeof(torn));
        // Ends the child here: returning would carry on the inherited test run, and its TearDown
        // would remove objects the parent still uses.
        _exit(0);
    }
    // With the parent's own write end closed, the read below ends even if the child exits without
    // writing its result.
    close(pipeFds[1]);
    for (int round = 0; round < 300; ++round)
    {
        ASSERT_EQ(1, P_getAllSemaphore(&sem, info.m_szMessage));
        // Values run from 0 to 255 and start over, so round 256 writes 0 again. Successive images
        // still differ, which keeps a mixed one visible.
        memset(addr, round & 0xFF, kSize);
        ASSERT_EQ(1, P_releaseAllSemaphore(&sem, info.m_szMessage));
    }
    int torn = -1;
    ASSERT_EQ(static_cast<ssize_t>(sizeof(torn)), read(pipeFds[0], &torn, sizeof(torn)));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(0, torn);
    P_closeSharedMem(&shm, info.m_szMessage);
}
} // namespace
