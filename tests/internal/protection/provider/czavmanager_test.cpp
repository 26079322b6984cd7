#include "czavmanager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "cbasehandler.h"
#include "pthreading.h"
#include "zavproviderenv.h"

namespace
{
// Handlers one thread gave back are lent to another thread before the pool
// grows, and every one counts as in the pool while nobody holds it.
TEST(ZavManagerPool, HandlersGivenBackOnOneThreadServeAnotherBeforeThePoolGrows)
{
    CZavProviderEnv env(160);
    ASSERT_TRUE(env.Ok());
    CZavManager* manager = env.Manager();
    ASSERT_NE(nullptr, manager);
    const size_t before = manager->PoolSize();
    const auto cycle = [&](std::vector<CBaseHandler*>& taken)
    {
        for (CBaseHandler*& handler : taken)
        {
            ASSERT_EQ(1, manager->GetHandler(&handler));
        }
        EXPECT_EQ(0u, manager->PoolSize());
        for (CBaseHandler* handler : taken)
        {
            ASSERT_EQ(1, manager->GiveBackHandlerToOwner(handler));
        }
        EXPECT_EQ(before, manager->PoolSize());
    };
    std::vector<CBaseHandler*> first(before);
    std::thread([&] { cycle(first); }).join();
    std::vector<CBaseHandler*> second(before);
    std::thread([&] { cycle(second); }).join();
    // The same handlers, none new.
    std::sort(first.begin(), first.end());
    std::sort(second.begin(), second.end());
    EXPECT_EQ(first, second);
}

// A thread of its own that runs each step to its end before the next, so
// that steps of several threads interleave in a set order.
class CStepThread
{
public:
    CStepThread() : m_thread([this] { loop(); }) {}
    CStepThread(const CStepThread&) = delete;
    CStepThread& operator=(const CStepThread&) = delete;
    ~CStepThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bEnd = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void Run(std::function<void()> step)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_step = std::move(step);
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_step; });
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            m_changed.wait(lock, [this] { return m_bEnd || m_step; });
            if (m_bEnd)
                return;
            m_step();
            m_step = nullptr;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_step;
    bool m_bEnd = false;
    std::thread m_thread;
};

// A busy thread whose parked handler another thread took gets a new handler
// rather than taking the other's in turn: with more busy threads than
// handlers the taking would otherwise go round on every borrow.
TEST(ZavManagerPool, AThreadWhoseHandlerWasTakenDoesNotTakeAnothersInTurn)
{
    CZavProviderEnv env(160);
    ASSERT_TRUE(env.Ok());
    CZavManager* manager = env.Manager();
    ASSERT_NE(nullptr, manager);
    const size_t before = manager->PoolSize();
    ASSERT_GT(before, 1u);
    CStepThread first;
    CStepThread second;
    CStepThread drainer;
    std::set<unsigned int> slots;
    for (CStepThread* t : {&first, &second, &drainer})
        t->Run([&] { slots.insert(P_threadSlot(64)); });
    ASSERT_EQ(3u, slots.size()) << "the threads must park in slots of their own";

    CBaseHandler* parked = nullptr;
    first.Run(
        [&]
        {
            ASSERT_EQ(1, manager->GetHandler(&parked));
            ASSERT_EQ(1, manager->GiveBackHandlerToOwner(parked));
        });
    // Only the first thread's parked handler is left.
    std::vector<CBaseHandler*> held(before - 1);
    drainer.Run(
        [&]
        {
            for (CBaseHandler*& h : held)
                ASSERT_EQ(1, manager->GetHandler(&h));
        });
    ASSERT_EQ(1u, manager->PoolSize());
    CBaseHandler* taken = nullptr;
    second.Run(
        [&]
        {
            ASSERT_EQ(1, manager->GetHandler(&taken));
            ASSERT_EQ(1, manager->GiveBackHandlerToOwner(taken));
        });
    EXPECT_EQ(parked, taken) << "a parked handler serves another thread before the pool grows";
    CBaseHandler* again = nullptr;
    first.Run([&] { ASSERT_EQ(1, manager->GetHandler(&again)); });
    EXPECT_NE(parked, again) << "the first thread took the second's handler in turn";
    CBaseHandler* kept = nullptr;
    second.Run([&] { ASSERT_EQ(1, manager->GetHandler(&kept)); });
    EXPECT_EQ(parked, kept);

    first.Run([&] { EXPECT_EQ(1, manager->GiveBackHandlerToOwner(again)); });
    second.Run([&] { EXPECT_EQ(1, manager->GiveBackHandlerToOwner(kept)); });
    drainer.Run(
        [&]
        {
            for (CBaseHandler* h : held)
                EXPECT_EQ(1, manager->GiveBackHandlerToOwner(h));
        });
    EXPECT_LE(before + 1, manager->PoolSize());
}

// Only the pool's own handlers go back into it: a handler of another class
// is refused and leaves the pool as it was.
TEST(ZavManagerPool, RefusesAHandlerOfAnotherClass)
{
    class CForeign : public CBaseHandler
    {
    public:
        int Terminate() override { return 1; }
    };
    CZavProviderEnv env(160);
    ASSERT_TRUE(env.Ok());
    CZavManager* manager = env.Manager();
    ASSERT_NE(nullptr, manager);
    const size_t before = manager->PoolSize();
    CForeign foreign;
    EXPECT_EQ(-1, manager->GiveBackHandlerToOwner(&foreign));
    EXPECT_EQ(-1, manager->GiveBackHandlerToOwner(nullptr));
    EXPECT_EQ(before, manager->PoolSize());
    CBaseHandler* own = nullptr;
    ASSERT_EQ(1, manager->GetHandler(&own));
    EXPECT_NE(static_cast<CBaseHandler*>(&foreign), own);
    EXPECT_EQ(1, manager->GiveBackHandlerToOwner(own));
    EXPECT_EQ(before, manager->PoolSize());
}
} // namespace
