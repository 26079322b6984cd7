/*
 * Runs the policy publisher against a real System V share and semaphore and checks the bytes that
 * land in the share. The fixture creates both objects, a policy builder and a nearly empty
 * configuration; a test then opens a publisher, publishes the builder and reads words back at
 * fixed offsets. The publisher finds its share either by key or through handles put into the
 * configuration, and both ways are covered. The last test forks a reader that attaches by key, to
 * show that the semaphore keeps reads and publications apart.
 */
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ipckeys.h"
#include "policyfixture.h"
#include "ppolicypublisher.h"

namespace
{
constexpr unsigned int kShareSize = 256 * 1024;

class PublisherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        key = TestIpcKey(60);
        unsigned int perm = 0600;
        long long group = -1;
        void* address = nullptr;
        ASSERT_EQ(1, P_createSharedMem(&shm, key, kShareSize, &address, &perm, &group, info.m_szMessage));
        share = static_cast<unsigned char*>(address);
        ASSERT_EQ(1, P_createSemaphore(&sem, key, P_POLICY_SEMAPHORE_COUNT, &perm, &group, info.m_szMessage));
        ASSERT_EQ(1, P_createPolicyBuilder(&builder, info.m_szMessage));
        // The null share and semaphore pointers this leaves make the publisher find its objects by
        // key. The two bytes set below are looked for in the published header by the first test.
        memset(&config, 0, sizeof(config));
        config.m_ui4Key = key;
        config.m_ui4Size = kShareSize;
        config.m_abKeyBlock[16] = 4; // key length word of the key block
        config.m_abTokenConfig[0] = 1;
    }

    void TearDown() override
    {
        // Goes first, as the publisher works on the share and semaphore that are destroyed below.
        P_closeZavPublisher(&publisher);
        P_destroyPolicyBuilder(&builder, nullptr);
        P_destroySharedMem(&shm, nullptr);
        P_destroySemaphore(&sem, nullptr);
    }

    // Copies the word out in host byte order, so offset needs no alignment.
    uint32_t Share32(size_t offset) const
    {
        uint32_t v = 0;
        memcpy(&v, share + offset, 4);
        return v;
    }

    unsigned int key = 0;
    stP_SHAREDMEM shm{};
    stP_SEMAPHORE sem{-1, 0};
    unsigned char* share = nullptr;
    stP_POLICYBUILDER* builder = nullptr;
    stP_PUBLISHER_CONFIG config{};
    stP_PUBLISHER* publisher = nullptr;
    stP_RETURNINFO info{};
};

TEST_F(PublisherTest, EmptyPolicyWritesHeaderAndZeros)
{
    // The pattern shows that publishing also clears the space behind the 1664-byte image; on a
    // freshly zeroed share the loop below would prove nothing.
    memset(share, 0x55, kShareSize);
    ASSERT_EQ(1, P_openZavPublisher(&config, &publisher, info.m_szMessage)) << info.m_szMessage;
    unsigned int written = 0;
    ASSERT_EQ(1, P_publishZavPolicy(publisher, builder, &written, info.m_szMessage)) << info.m_szMessage;
    EXPECT_EQ(1664u, written);
    EXPECT_EQ(20050525u, Share32(0));
    EXPECT_EQ(4, share[516]);
    EXPECT_EQ(1u, Share32(616));
    for (size_t i = 1664; i < kShareSize; ++i)
    {
        ASSERT_EQ(0, share[i]) << i;
    }
    int value = 0;
    // A unit that was not given back after publishing would show here as a value below the full
    // count.
    ASSERT_EQ(1, P_getSemaphoreValue(&sem, &value, info.m_szMessage));
    EXPECT_EQ(P_POLICY_SEMAPHORE_COUNT, value);
}

TEST_F(PublisherTest, TooLargeImageLeavesShareAlone)
{
    ASSERT_EQ(1, P_openZavPublisher(&config, &publisher, info.m_szMessage));
    ASSERT_EQ(1, P_publishZavPolicy(publisher, builder, nullptr, info.m_szMessage));
    stP_CHARACTERMAP_RECORD map{};
    map.m_ui4Type = 3;
    // The first count that no longer fits: (262144 - 1664) / 520 gives 500 whole records, and the
    // 501st takes the image to 1664 + 501 * 520 = 262184 bytes, 40 more than the share.
    const unsigned int maps = (kShareSize - 1664) / 520 + 1;
    for (unsigned int i = 0; i < maps; ++i)
    {
        ASSERT_EQ(1, P_addPolicyCharacterMap(builder, &map, sizeof(map), info.m_szMessage));
    }
    EXPECT_EQ(-16, P_publishZavPolicy(publisher, builder, nullptr, info.m_szMessage));
    EXPECT_STREQ("Policy data exceeds shared memory size", info.m_szMessage);
    EXPECT_EQ(0u, Share32(12));
}

TEST_F(PublisherTest, LockingRepublicationKeepsTimestamp)
{
    ASSERT_EQ(1, P_setPolicyTimestamp(builder, 777, info.m_szMessage));
    ASSERT_EQ(1, P_openZavPublisher(&config, &publisher, info.m_szMessage));
    ASSERT_EQ(1, P_publishZavPolicy(publisher, builder, nullptr, info.m_szMessage));
    // The builder keeps its content between publications: the time stamp is not set again, yet 777
    // must be in the second image too.
    ASSERT_EQ(1, P_setPolicyLockingMode(builder, 1, info.m_szMessage));
    ASSERT_EQ(1, P_publishZavPolicy(publisher, builder, nullptr, info.m_szMessage));
    EXPECT_EQ(777u, Share32(8));
    EXPECT_EQ(1u, Share32(480));
}

TEST_F(PublisherTest, HandedInShareIsNotAttachedOrDetached)
{
    config.m_pShare = share;
    config.m_pSemaphore = &sem;
    sem.m_i4Count = P_POLICY_SEMAPHORE_COUNT;
    ASSERT_EQ(1, P_openZavPublisher(&config, &publisher, info.m_szMessage));
    ASSERT_EQ(1, P_publishZavPolicy(publisher, builder, nullptr, info.m_szMessage));
    ASSERT_EQ(1, P_closeZavPublisher(&publisher));
    EXPECT_EQ(nullptr, publisher);
    EXPECT_EQ(20050525u, Share32(0)); // still attached and readable

    config.m_ui4StorageType = 1;
    EXPECT_EQ(-1, P_openZavPublisher(&config, &publisher, info.m_szMessage));
    EXPECT_STREQ("Invalid storage type", info.m_szMessage);
    // Closing after this refusal reports -1. TearDown closes once more and therefore ignores the
    // result.
    EXPECT_EQ(-1, P_closeZavPublisher(&publisher));
    EXPECT_EQ(-46,
              [&]
              {
                  // Without handles and with an unused key, open fails with -8, and publishing
                  // through what it left must give -46. That result is kept in a variable so that
                  // none can be closed before the outer check sees it.
                  stP_PUBLISHER* none = nullptr;
                  config.m_ui4StorageType = 0;
                  config.m_pShare = nullptr;
                  config.m_ui4Key = TestIpcKey(61); // nothing there
                  const int rc = P_openZavPublisher(&config, &none, info.m_szMessage);
                  EXPECT_EQ(-8, rc);
                  const int published = P_publishZavPolicy(none, builder, nullptr, info.m_szMessage);
                  P_closeZavPublisher(&none);
                  return published;
              }());
}

// A handed-in semaphore handle whose count is not the readers' full count
// would let a publication take fewer units than the readers share.
TEST_F(PublisherTest, HandedInSemaphoreMustHaveTheFullCount)
{
    config.m_pShare = share;
    const char* wrongCount = "Semaphore of the policy share must have the full count of 4000 units";
    // The counts lie on both sides of the accepted value, one unit below and one above, so a mere
    // minimum or maximum check would not pass.
    struct Case
    {
        bool given;
        int count;
        int rc;
        const char* text;
    } cases[] = {
        {true, 1, -1, wrongCount},
        {true, P_POLICY_SEMAPHORE_COUNT - 1, -1, wrongCount},
        {true, P_POLICY_SEMAPHORE_COUNT + 1, -1, wrongCount},
        {true, 0, -1, wrongCount},
        {false, P_POLICY_SEMAPHORE_COUNT, -1, "No semaphore for the policy share"},
        {true, P_POLICY_SEMAPHORE_COUNT, 1, ""},
    };
    for (const Case& c : cases)
    {
        stP_SEMAPHORE handle = sem;
        handle.m_i4Count = c.count;
        config.m_pSemaphore = c.given ? &handle : nullptr;
        info = stP_RETURNINFO{};
        // Removes the header of an earlier round, which could otherwise pass for a fresh
        // publication. After a refusal the pattern must still be there and reads as 0x55555555.
        memset(share, 0x55, 1664);
        const int opened = P_openZavPublisher(&config, &publisher, info.m_szMessage);
        EXPECT_EQ(c.rc, opened) << c.count;
        EXPECT_STREQ(c.text, info.m_szMessage) << c.count;
        // A publication through a wrongly counted handle would block or run
        // under the readers; only a refused handle is known not to publish.
        if (opened == c.rc)
        {
            EXPECT_EQ(c.rc == 1 ? 1 : -46, P_publishZavPolicy(publisher, builder, nullptr, info.m_szMessage))
                << c.count;
            EXPECT_EQ(c.rc == 1 ? 20050525u : 0x55555555u, Share32(0)) << c.count;
        }
        // Refused handles must close with 1 as well, which leaves publisher ready for the next
        // round.
        ASSERT_EQ(1, P_closeZavPublisher(&publisher));
    }
}

// A reader process holding one unit per read sees only whole images while
// the policy is republished: the data element's name always carries the
// image's own time stamp.
TEST_F(PublisherTest, ReaderNeverSeesAHalfWrittenImage)
{
    ASSERT_EQ(1, P_openZavPublisher(&config, &publisher, info.m_szMessage));
    auto publish = [&](uint32_t stamp)
    {
        // Without these resets the arrays would grow with each call: 600 maps would already need
        // 1664 + 600 * 520 = 313664 bytes, more than the 262144 of the share.
        P_resetDataElementArray(&builder, nullptr);
        P_resetCharacterMapArray(&builder, nullptr);
        P_setPolicyTimestamp(builder, stamp, nullptr);
        stP_CHARACTERMAP_RECORD map{};
        map.m_ui4Type = stamp;
        // Enough maps that a copy takes a while.
        for (int i = 0; i < 300; ++i)
        {
            P_addPolicyCharacterMap(builder, &map, sizeof(map), nullptr);
        }
        stP_DATAELEMENT_KEY e =
            CPolicyFixture::DataElement("stamp" + std::to_string(stamp), QID_AES256_CBC, nullptr, 0);
        P_addPolicyDataElement(builder, &e, sizeof(e), nullptr);
        return P_publishZavPolicy(publisher, builder, nullptr, nullptr);
    };
    // The first image is complete before the fork, so the reader does not meet an empty share.
    ASSERT_EQ(1, publish(1));

    const unsigned int shareKey = key;
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        close(fds[0]);
        char msg[256];
        stP_SEMAPHORE rsem{-1, 0};
        stP_SHAREDMEM rshm{};
        void* address = nullptr;
        unsigned int perm = 0;
        long long group = -1;
        if (P_openSemaphore(&rsem, shareKey, msg) != 1 ||
            P_openSharedMem(&rshm, shareKey, kShareSize, &address, &perm, &group, msg) != 1)
        {
            _exit(2);
        }
        const auto* image = static_cast<const unsigned char*>(address);
        int torn = 0;
        for (int i = 0; i < 3000; ++i)
        {
            // The stamp, the offset, the map type and the name are all read under this one unit;
            // releasing it in between would let a new image in and count as torn.
            P_getSemaphore(&rsem, msg);
            uint32_t stamp, deOffset, mapType;
            memcpy(&stamp, image + 8, 4);
            memcpy(&deOffset, image + 36, 4);
            // The type of the last of the 300 maps, at 1664 + 299 * 520 = 157144. It lies far from
            // the header, so a copy stopped midway would leave the two with different stamps.
            memcpy(&mapType, image + 1664 + 299 * 520, 4);
            const std::string name(reinterpret_cast<const char*>(image + deOffset + 24));
            if (name != "stamp" + std::to_string(stamp) || mapType != stamp)
            {
                ++torn;
            }
            P_releaseSemaphore(&rsem, msg);
        }
        (void)!write(fds[1], &torn, sizeof(torn));
        // Leaves without running TearDown, which in the child would destroy the objects the parent
        // still publishes to.
        _exit(0);
    }
    // The parent must drop its write end: if the child exits early with 2, read then returns 0 and
    // the test fails instead of waiting forever.
    close(fds[1]);
    for (uint32_t stamp = 2; stamp < 200; ++stamp)
    {
        ASSERT_EQ(1, publish(stamp));
    }
    int torn = -1;
    ASSERT_EQ(static_cast<ssize_t>(sizeof(torn)), read(fds[0], &torn, sizeof(torn)));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(0, torn);
}
} // namespace
