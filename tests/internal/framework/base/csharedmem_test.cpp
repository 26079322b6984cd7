/*
 * Checks wrappers for System V semaphores and shared memory on real kernel objects. Two wrapper
 * objects with the same key reach the same kernel object, so one can observe what the other does.
 * Closing or destroying the shared memory wrapper leaves the segment and its data in place.
 */
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cstring>

#include "csemaphore.h"
#include "csharedmem.h"
#include "ipckeys.h"

namespace
{
// The kernel objects outlive the process. Cleanup in TearDown also runs after a failed assertion;
// a leftover semaphore would make the next Create return -5.
class IpcObjectsTest : public ::testing::Test
{
protected:
    void TearDown() override { RemoveTestIpcObjects(20); }
};

TEST_F(IpcObjectsTest, SemaphoreCreateExistsThenOpenAndGuard)
{
    CSemaphore first;
    unsigned int perm = 0660;
    long long group = -1;
    ASSERT_EQ(1, first.Create(TestIpcKey(20), 3, &perm, &group));
    EXPECT_EQ(0660u, perm & 0777);

    CSemaphore second;
    // perm is passed by pointer and may have been changed by the first call, so it is set again.
    perm = 0660;
    EXPECT_EQ(-5, second.Create(TestIpcKey(20), 3, &perm, &group));
    EXPECT_FALSE(second.GetErrorText().size() == 0);
    ASSERT_EQ(1, second.Open(TestIpcKey(20), 3));
    {
        // The writer takes all three units: the value drops from 3 to 0 and is back at 3 once the
        // scope ends.
        CSemaphoreGuard writer(second, CSemaphoreGuard::eWriter);
        ASSERT_EQ(1, writer.GetResult());
        int value = -1;
        ASSERT_EQ(1, first.GetVal(&value));
        EXPECT_EQ(0, value);
    }
    int value = -1;
    ASSERT_EQ(1, first.GetVal(&value));
    EXPECT_EQ(3, value);
}

TEST_F(IpcObjectsTest, ClosedSemaphoreRefusesWithoutError)
{
    CSemaphore sem;
    EXPECT_EQ(0, sem.Get());
    CSemaphoreGuard reader(sem, CSemaphoreGuard::eReader);
    EXPECT_EQ(0, reader.GetResult());
}

TEST_F(IpcObjectsTest, SharedMemKeepsDataAcrossCloseAndReportsFailures)
{
    void* address = nullptr;
    long long group = -1;
    unsigned int mode = 0;
    {
        CSharedMem shm;
        ASSERT_EQ(1, shm.Create(TestIpcKey(20), 512, &address, 0600, &group, &mode));
        EXPECT_EQ(0600u, mode & 0777);
        EXPECT_EQ(address, shm.GetMemArea());
        EXPECT_EQ(512u, shm.GetSize());
        strcpy(static_cast<char*>(address), "image");
    } // the destructor detaches only

    CSharedMem bigger;
    // The segment has 512 bytes, so asking for 1024 fails and leaves the object without an area
    // and with size 0.
    EXPECT_EQ(-1, bigger.Open(TestIpcKey(20), 1024, &address, &group, &mode));
    EXPECT_EQ(nullptr, bigger.GetMemArea());
    EXPECT_EQ(0u, bigger.GetSize());
    EXPECT_NE(0u, bigger.GetErrorText().size());

    CSharedMem again;
    ASSERT_EQ(1, again.Open(TestIpcKey(20), 512, &address, &group, &mode));
    EXPECT_STREQ("image", static_cast<const char*>(again.GetMemArea()));
    EXPECT_EQ(1, again.Close());
    EXPECT_EQ(nullptr, again.GetMemArea());
}
} // namespace
