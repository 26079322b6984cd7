#include "cbaseprotocol.h"

#include <gtest/gtest.h>

#include <chrono>

// Deadlines set with the coarse reading are compared with it and with the
// steady clock: it must be the steady clock, never ahead of it and behind it
// by no more than a tick.
TEST(ProtocolClock, CoarseReadingIsTheSteadyClockToWithinATick)
{
    for (int i = 0; i < 100; ++i)
    {
        const auto before = std::chrono::steady_clock::now();
        const auto coarse = CBaseProtocol::CoarseNow();
        const auto after = std::chrono::steady_clock::now();
        EXPECT_LE(coarse, after);
        EXPECT_GT(coarse, before - std::chrono::milliseconds(50));
    }
}
