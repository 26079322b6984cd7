#include "czavmanager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "cbasehandler.h"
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
