/*
 * Checks that a wait without a signal times out with -4, and that a successful wait consumes the
 * signal it got.
 */
#include <gtest/gtest.h>

#include <thread>

#include "cevent.h"

TEST(Event, AutoResetWithTimeOut)
{
    CEvent event;
    ASSERT_EQ(1, event.Create());
    EXPECT_EQ(-4, event.Wait(0));
    EXPECT_EQ(1, event.Set());
    EXPECT_EQ(1, event.Wait(5000));
    EXPECT_EQ(-4, event.Wait(0));

    std::thread setter([&] { event.Set(); });
    EXPECT_EQ(1, event.Wait(P_INFINITE));
    setter.join();
    EXPECT_EQ(1, event.Destroy());
}
