#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "ppendingcounter.h"

namespace
{
// A counter share with a written header; drained before it goes so that no
// count of one test reaches a later test's share at the same address.
struct alignas(8) TestShare
{
    unsigned char bytes[P_COUNTER_SHARE_SIZE] = {};
    TestShare() { P_initCounterShare(bytes, sizeof(bytes)); }
    ~TestShare() { P_drainPendingCounters(Header()); }
    TestShare(const TestShare&) = delete;
    TestShare& operator=(const TestShare&) = delete;

    stP_COUNTER_HEADER* Header() { return reinterpret_cast<stP_COUNTER_HEADER*>(bytes); }
    // What the slot holds now, without moving anything pending into it.
    long long Slot(int type)
    {
        long long value = -1;
        P_readCounter(P_locateCounter(Header(), type), &value);
        return value;
    }
};

TEST(PendingCounter, ArgumentsAndHeaders)
{
    TestShare share;
    EXPECT_EQ(-1, P_addPendingCounter(nullptr, P_COUNTER_PROTECT, 1));
    EXPECT_EQ(-1, P_drainPendingCounters(nullptr));
    EXPECT_EQ(-46, P_addPendingCounter(share.Header(), 3, 1));
    EXPECT_EQ(-46, P_addPendingCounter(share.Header(), -1, 1));

    // Before the header is written the add is dropped and the header words
    // stay zero; once it is there the share is used.
    alignas(8) unsigned char blank[P_COUNTER_SHARE_SIZE] = {};
    auto* header = reinterpret_cast<stP_COUNTER_HEADER*>(blank);
    EXPECT_EQ(-46, P_addPendingCounter(header, P_COUNTER_PROTECT, 2));
    P_drainPendingCounters(header);
    for (unsigned char b : blank)
    {
        ASSERT_EQ(0, b);
    }
    P_initCounterShare(blank, sizeof(blank));
    EXPECT_EQ(1, P_addPendingCounter(header, P_COUNTER_PROTECT, 2));
    P_drainPendingCounters(header);
    long long value = -1;
    P_readCounter(P_locateCounter(header, P_COUNTER_PROTECT), &value);
    EXPECT_EQ(2, value);

    // Drained and written anew at the same address (a share re-created
    // there) without a header yet: the thread does not trust its old look at
    // the header.
    std::memset(blank, 0, sizeof(blank));
    EXPECT_EQ(-46, P_addPendingCounter(header, P_COUNTER_PROTECT, 1));
    P_drainPendingCounters(header);
    for (unsigned char b : blank)
    {
        ASSERT_EQ(0, b);
    }
}

// After every add, the share lags the counts added by less than the bound,
// per type; amounts of the bound or more and negative ones go in at once.
TEST(PendingCounter, ShareNeverLagsByTheBound)
{
    struct Case
    {
        int type;
        long long amount;
    };
    constexpr long long B = P_PENDING_COUNTER_BOUND;
    const Case cases[] = {
        {P_COUNTER_PROTECT, 1},        {P_COUNTER_PROTECT, 1},       {P_COUNTER_UNPROTECT, B / 2 - 1},
        {P_COUNTER_PROTECT, B - 2},    {P_COUNTER_UNPROTECT, B / 2}, {P_COUNTER_UNPROTECT, 1},
        {P_COUNTER_REPROTECT, B - 1},  {P_COUNTER_REPROTECT, 1},     {P_COUNTER_PROTECT, B},
        {P_COUNTER_PROTECT, 3},        {P_COUNTER_PROTECT, 6 * B},   {P_COUNTER_REPROTECT, 2},
        {P_COUNTER_REPROTECT, -5},     {P_COUNTER_UNPROTECT, 0},
    };
    TestShare share;
    long long added[3] = {};
    for (long long i = 0; i < 2 * B + B / 2; ++i)
    {
        ASSERT_EQ(1, P_addPendingCounter(share.Header(), P_COUNTER_PROTECT, 1));
        ++added[P_COUNTER_PROTECT];
        const long long lag = added[P_COUNTER_PROTECT] - share.Slot(P_COUNTER_PROTECT);
        ASSERT_TRUE(lag >= 0 && lag < P_PENDING_COUNTER_BOUND)
            << "after " << added[0] << " adds of 1: " << lag;
    }
    for (const Case& c : cases)
    {
        ASSERT_EQ(1, P_addPendingCounter(share.Header(), c.type, c.amount));
        added[c.type] += c.amount;
        for (int type = 0; type < 3; ++type)
        {
            const long long lag = added[type] - share.Slot(type);
            ASSERT_TRUE(lag >= 0 && lag < P_PENDING_COUNTER_BOUND)
                << "type " << type << " after adding " << c.amount << " to type " << c.type << ": " << lag;
        }
    }
    P_drainPendingCounters(share.Header());
    for (int type = 0; type < 3; ++type)
    {
        EXPECT_EQ(added[type], share.Slot(type)) << type;
    }
}

// What a thread holds moves when it exits, when it turns to another share
// and when someone drains, while the thread is still alive.
TEST(PendingCounter, PendingCountsMoveAtExitShareChangeAndDrain)
{
    TestShare first;
    TestShare second;
    std::thread([&] { P_addPendingCounter(first.Header(), P_COUNTER_UNPROTECT, 5); }).join();
    EXPECT_EQ(5, first.Slot(P_COUNTER_UNPROTECT));

    std::promise<void> added;
    std::promise<void> finish;
    std::thread serving(
        [&]
        {
            P_addPendingCounter(first.Header(), P_COUNTER_PROTECT, 3);
            P_addPendingCounter(second.Header(), P_COUNTER_PROTECT, 4);
            P_addPendingCounter(second.Header(), P_COUNTER_REPROTECT, 2);
            added.set_value();
            finish.get_future().wait();
        });
    added.get_future().wait();
    EXPECT_EQ(3, first.Slot(P_COUNTER_PROTECT));
    ASSERT_EQ(1, P_drainPendingCounters(second.Header()));
    EXPECT_EQ(4, second.Slot(P_COUNTER_PROTECT));
    EXPECT_EQ(2, second.Slot(P_COUNTER_REPROTECT));
    finish.set_value();
    serving.join();
    EXPECT_EQ(4, second.Slot(P_COUNTER_PROTECT));
    EXPECT_EQ(0, first.Slot(P_COUNTER_REPROTECT));
}

// Threads add while another drains and takes the slots over and over: every
// count arrives exactly once.
TEST(PendingCounter, ConcurrentAddsAndDrainsCountEachItemOnce)
{
    constexpr int kThreads = 8;
    constexpr long long kAdds = 200000;
    // Past the bound: goes into the share at once.
    constexpr long long kBulk = P_PENDING_COUNTER_BOUND + 24;
    TestShare share;
    std::atomic<bool> adding{true};
    long long collected[3] = {};
    std::thread reader(
        [&]
        {
            while (adding.load())
            {
                P_drainPendingCounters(share.Header());
                for (int type = 0; type < 3; ++type)
                {
                    long long value = 0;
                    P_readAndResetCounter(P_locateCounter(share.Header(), type), &value);
                    collected[type] += value;
                }
            }
        });
    std::vector<std::thread> adders;
    for (int t = 0; t < kThreads; ++t)
    {
        adders.emplace_back(
            [&, t]
            {
                for (long long i = 0; i < kAdds; ++i)
                {
                    // Mostly single items, now and then a bulk call.
                    const long long amount = i % 97 == 0 ? kBulk : 1;
                    P_addPendingCounter(share.Header(), static_cast<int>((i + t) % 3), amount);
                }
            });
    }
    for (std::thread& a : adders)
    {
        a.join();
    }
    adding = false;
    reader.join();
    long long expected[3] = {};
    for (int t = 0; t < kThreads; ++t)
    {
        for (long long i = 0; i < kAdds; ++i)
        {
            expected[(i + t) % 3] += i % 97 == 0 ? kBulk : 1;
        }
    }
    P_drainPendingCounters(share.Header());
    for (int type = 0; type < 3; ++type)
    {
        EXPECT_EQ(expected[type], collected[type] + share.Slot(type)) << type;
    }
}

// A forked child starts with nothing pending: what the parent's threads
// hold is the parent's to move, and a drain in the child would count it twice.
TEST(PendingCounter, ForkedChildDoesNotMoveTheParentsCounts)
{
    void* mapped =
        mmap(nullptr, P_COUNTER_SHARE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, mapped);
    P_initCounterShare(mapped, P_COUNTER_SHARE_SIZE);
    auto* header = static_cast<stP_COUNTER_HEADER*>(mapped);
    ASSERT_EQ(1, P_addPendingCounter(header, P_COUNTER_PROTECT, 5));

    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        P_drainPendingCounters(header);
        P_addPendingCounter(header, P_COUNTER_UNPROTECT, 2);
        P_drainPendingCounters(header);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    P_drainPendingCounters(header);
    long long protects = -1;
    long long unprotects = -1;
    P_readCounter(P_locateCounter(header, P_COUNTER_PROTECT), &protects);
    P_readCounter(P_locateCounter(header, P_COUNTER_UNPROTECT), &unprotects);
    EXPECT_EQ(5, protects);
    EXPECT_EQ(2, unprotects);
    munmap(mapped, P_COUNTER_SHARE_SIZE);
}
} // namespace
