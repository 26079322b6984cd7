#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "pthreading.h"

namespace
{
struct ThreadProbe
{
    std::atomic<int> done{0};
    size_t stackSize = 0;
    int detachState = -1;
    bool stopSignalsBlocked = false;
};

void* probeThread(void* arg)
{
    auto* probe = static_cast<ThreadProbe*>(arg);
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0)
    {
        pthread_attr_getstacksize(&attr, &probe->stackSize);
        pthread_attr_getdetachstate(&attr, &probe->detachState);
        pthread_attr_destroy(&attr);
    }
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    probe->stopSignalsBlocked = sigismember(&mask, SIGINT) && sigismember(&mask, SIGTERM) &&
                                sigismember(&mask, SIGPIPE) && sigismember(&mask, SIGABRT);
    probe->done = 1;
    return nullptr;
}

bool waitFor(const std::atomic<int>& flag, int value)
{
    for (int i = 0; i < 5000 && flag.load() != value; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return flag.load() == value;
}

void* neverRun(void*)
{
    ADD_FAILURE() << "thread started";
    return nullptr;
}
} // namespace

TEST(CreateThread, DetachedWithLargeStackAndStopSignalsBlocked)
{
    ThreadProbe probe;
    pthread_t handle = 0;
    stP_RETURNINFO info{};
    ASSERT_EQ(1, P_createThreadEx(probeThread, &probe, &handle, &info));
    ASSERT_TRUE(waitFor(probe.done, 1));
    EXPECT_GE(probe.stackSize, P_THREAD_STACK_SIZE);
    EXPECT_EQ(PTHREAD_CREATE_DETACHED, probe.detachState);
    EXPECT_TRUE(probe.stopSignalsBlocked);

    // The creator's own mask is left as it was.
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGTERM));

    EXPECT_EQ(1, P_closeThread(&handle));
    EXPECT_EQ(0u, handle);
}

TEST(CreateThread, RefusesNullArgumentsAndStartsNothing)
{
    pthread_t handle = 0;
    stP_RETURNINFO info{};
    EXPECT_EQ(-1, P_createThreadEx(neverRun, nullptr, nullptr, &info));
    EXPECT_STREQ("Invalid parameter!", info.m_szMessage);
    EXPECT_EQ(-1, P_createThreadEx(nullptr, nullptr, &handle, nullptr));
    EXPECT_EQ(-1, P_createThread(neverRun, nullptr, nullptr));
    EXPECT_EQ(-1, P_closeThread(nullptr));
    EXPECT_EQ(-1, P_getCurrentThreadId(nullptr));
}

TEST(BlockThreadSignals, AddsTheFourStopSignals)
{
    std::thread worker(
        []
        {
            sigset_t before;
            pthread_sigmask(SIG_BLOCK, nullptr, &before);
            EXPECT_EQ(1, P_blockThreadSignals());
            sigset_t after;
            pthread_sigmask(SIG_BLOCK, nullptr, &after);
            for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGABRT})
            {
                EXPECT_TRUE(sigismember(&after, sig)) << sig;
            }
            EXPECT_FALSE(sigismember(&after, SIGUSR1));
        });
    worker.join();
}

TEST(Mutex, RecursiveAndErrorCheckingKinds)
{
    pthread_mutex_t recursive;
    ASSERT_EQ(1, P_createMutex(&recursive));
    EXPECT_EQ(1, P_lockMutex(&recursive));
    EXPECT_EQ(1, P_lockMutex(&recursive));
    EXPECT_EQ(1, P_unlockMutex(&recursive));
    EXPECT_EQ(1, P_unlockMutex(&recursive));
    EXPECT_EQ(1, P_destroyMutex(&recursive));

    pthread_mutex_t checking;
    ASSERT_EQ(1, P_createMutexNonRecursive(&checking));
    EXPECT_EQ(1, P_lockMutex(&checking));
    EXPECT_EQ(0, P_lockMutex(&checking)); // the owner's second lock fails instead of blocking
    EXPECT_EQ(1, P_unlockMutex(&checking));
    EXPECT_EQ(0, P_unlockMutex(&checking)); // not held any more
    EXPECT_EQ(1, P_destroyMutex(&checking));

    for (auto* f : {P_createMutex, P_createMutexNonRecursive, P_lockMutex, P_unlockMutex, P_destroyMutex})
    {
        EXPECT_EQ(-1, f(nullptr));
    }
}

TEST(EventDeadline, CarriesWholeSeconds)
{
    struct Case
    {
        long usec;
        unsigned int ms;
        time_t sec;
        long nsec;
    } cases[] = {
        {0, 0, 100, 0},
        {999999, 1999, 102, 998999000},
        {500000, 500, 101, 0},
        {500000, 499, 100, 999000000},
        {1, 0xFFFFFFFE, 100 + 4294967, 294000000 + 1000},
    };
    for (const auto& c : cases)
    {
        struct timeval now = {100, c.usec};
        struct timespec deadline;
        P_eventDeadline(now, c.ms, &deadline);
        EXPECT_EQ(c.sec, deadline.tv_sec) << c.usec << " " << c.ms;
        EXPECT_EQ(c.nsec, deadline.tv_nsec) << c.usec << " " << c.ms;
    }
}

class Event : public ::testing::Test
{
protected:
    void SetUp() override
    {
        memset(&event, 0, sizeof(event));
        ASSERT_EQ(1, P_createEvent(&event));
    }
    void TearDown() override { EXPECT_EQ(1, P_destroyEvent(&event)); }

    stP_EVENT event;
};

TEST_F(Event, SetBeforeWaitIsKeptOnceAndCleared)
{
    EXPECT_EQ(1, P_setEvent(&event));
    EXPECT_EQ(1, P_setEvent(&event)); // two sets count as one
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(1, P_waitForEvent(&event, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(0, event.m_i4Signaled);
    EXPECT_EQ(-4, P_waitForEvent(&event, 0));
}

TEST_F(Event, ShortTimeOutsExpire)
{
    EXPECT_EQ(-4, P_waitForEvent(&event, 0));
    EXPECT_EQ(-4, P_waitForEvent(&event, 20));
    EXPECT_EQ(0, event.m_i4Signaled);
}

TEST_F(Event, SetFromAnotherThreadWakesTheWaiter)
{
    std::thread setter(
        [this]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            P_setEvent(&event);
        });
    EXPECT_EQ(1, P_waitForEvent(&event, 10000));
    setter.join();
}

namespace
{
std::atomic<int> g_usr1Count{0};
void onUsr1(int)
{
    g_usr1Count++;
}
} // namespace

TEST_F(Event, UnlimitedWaitOutlastsSignals)
{
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = onUsr1;
    sigaction(SIGUSR1, &action, &previous);

    std::atomic<int> result{99};
    std::atomic<int> started{0};
    std::thread waiter(
        [&]
        {
            started = 1;
            result = P_waitForEvent(&event, P_INFINITE);
        });
    ASSERT_TRUE(waitFor(started, 1));
    for (int i = 0; i < 5; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pthread_kill(waiter.native_handle(), SIGUSR1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(99, result.load());
    EXPECT_GT(g_usr1Count.load(), 0);
    P_setEvent(&event);
    waiter.join();
    EXPECT_EQ(1, result.load());
    sigaction(SIGUSR1, &previous, nullptr);
}

// A setter racing waits that keep timing out: every set must be seen by a
// wait, also one that lands while a wait is timing out.
TEST_F(Event, NoSetIsLostToATimingOutWait)
{
    std::atomic<int> seen{0};
    std::atomic<bool> stop{false};
    std::thread waiter(
        [&]
        {
            unsigned int round = 0;
            while (!stop.load())
            {
                // Mostly deadlines already past, so most waits are timing out.
                if (P_waitForEvent(&event, (round++ % 16) == 0 ? 1 : 0) == 1)
                {
                    seen++;
                }
            }
        });
    std::mt19937 random(7);
    int lost = 0;
    for (int i = 1; i <= 20000 && lost == 0; ++i)
    {
        // Land the set at varying points of the waiter's cycle.
        const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::nanoseconds(random() % 20000);
        while (std::chrono::steady_clock::now() < spinUntil)
        {
        }
        ASSERT_EQ(1, P_setEvent(&event));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (seen.load() < i && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::yield();
        }
        lost = i - seen.load();
    }
    stop = true;
    P_setEvent(&event);
    waiter.join();
    EXPECT_EQ(0, lost);
}

TEST(EventArguments, NullRecordIsRefused)
{
    EXPECT_EQ(-1, P_createEvent(nullptr));
    EXPECT_EQ(-1, P_setEvent(nullptr));
    EXPECT_EQ(-1, P_waitForEvent(nullptr, 0));
    EXPECT_EQ(-1, P_destroyEvent(nullptr));
}

TEST(Sleep, WaitsAtLeastTheTime)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(1, P_sleep(15));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
    EXPECT_EQ(1, P_sleep(0));
}

namespace
{
// Starts count threads that each take their number and wait until all have
// one; returns the numbers, in no order, once every thread has ended.
std::vector<unsigned int> NumbersOfLivingThreads(unsigned int count)
{
    std::vector<unsigned int> numbers(count);
    std::mutex mutex;
    std::condition_variable all;
    unsigned int arrived = 0;
    std::vector<std::thread> threads;
    for (unsigned int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            numbers[i] = P_threadNumber();
            std::unique_lock<std::mutex> lock(mutex);
            if (++arrived == count)
                all.notify_all();
            all.wait(lock, [&] { return arrived == count; });
            EXPECT_EQ(numbers[i], P_threadNumber()); // one number for a thread's life
        });
    for (std::thread& t : threads)
        t.join();
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}
} // namespace

// Threads that live at once never share a number, and numbers of ended
// threads are handed out again lowest first, so a few busy threads that
// came after many short-lived ones still spread over a table's shards.
TEST(ThreadNumber, LivingThreadsHoldDistinctNumbersReusedAfterThem)
{
    const unsigned int own = P_threadNumber();
    const std::vector<unsigned int> first = NumbersOfLivingThreads(8);
    EXPECT_EQ(first.end(), std::adjacent_find(first.begin(), first.end()));
    EXPECT_EQ(first.end(), std::find(first.begin(), first.end(), own));
    for (int round = 0; round < 20; ++round)
        NumbersOfLivingThreads(3);
    EXPECT_EQ(first, NumbersOfLivingThreads(8));
    EXPECT_EQ(own, P_threadNumber());
}

namespace
{
// Made before the thread's number, so it is destroyed after the number went back.
struct stAsksAtExit
{
    unsigned int* m_pAnswer = nullptr;
    ~stAsksAtExit()
    {
        if (m_pAnswer != nullptr)
            *m_pAnswer = P_threadNumber();
    }
};
} // namespace

// Per-thread counters that only their owner writes rely on this: an exit
// handler that runs after the thread gave its number back must not answer
// with that number, which another thread may hold by then.
TEST(ThreadNumber, AskedAfterItWentBackAThreadAnswersWithNoOnesNumber)
{
    unsigned int during = 0;
    unsigned int after = 0;
    std::thread([&] {
        thread_local stAsksAtExit asks;
        asks.m_pAnswer = &after;
        during = P_threadNumber();
    }).join();
    EXPECT_NE(during, after);
    EXPECT_EQ(kThreadNumberAfterEnd, after);
    // The number went back: the next thread may take it.
    unsigned int next = kThreadNumberAfterEnd;
    std::thread([&] { next = P_threadNumber(); }).join();
    EXPECT_NE(kThreadNumberAfterEnd, next);
}

// A thread keeps its slot, within range whether the count is a power of two
// or not, and threads that start one after another get neighbouring slots.
TEST(ThreadSlot, KeptPerThreadInRangeAndInTurn)
{
    for (const unsigned int slots : {1u, 3u, 16u, 64u, 100u})
    {
        const unsigned int mine = P_threadSlot(slots);
        EXPECT_LT(mine, slots) << slots;
        EXPECT_EQ(mine, P_threadSlot(slots)) << slots;
    }
    unsigned int first = 0;
    unsigned int second = 0;
    std::thread([&] { first = P_threadSlot(64); }).join();
    std::thread([&] { second = P_threadSlot(64); }).join();
    EXPECT_EQ((first + 1) % 64, second);
}
