/*
 * Checks that the random source reports itself ready, fills buffers with differing bytes and
 * refuses null or empty requests with -1.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "prandom.h"

TEST(RandomBytes, FillsAndRefuses)
{
    EXPECT_EQ(P_RandSeed(), 0);
    // Starts at something other than 1, so the check proves that the call wrote it.
    int status = -5;
    ASSERT_EQ(P_RandGetStatus(&status, nullptr), 1);
    EXPECT_EQ(status, 1);
    stP_RETURNINFO msg{};
    EXPECT_EQ(P_RandGetStatus(nullptr, &msg), -1);
    EXPECT_STREQ(msg.m_szMessage, "Invalid parameter!");

    unsigned char a[32] = {};
    unsigned char b[32] = {};
    ASSERT_EQ(P_RandGetBytes(a, 32, nullptr), 1);
    ASSERT_EQ(P_RandGetBytes(b, 32, nullptr), 1);
    EXPECT_NE(memcmp(a, b, 32), 0);

    msg = {};
    EXPECT_EQ(P_RandGetBytes(a, 0, &msg), -1);
    EXPECT_STREQ(msg.m_szMessage, "Invalid parameter!");
    EXPECT_EQ(P_RandGetBytes(nullptr, 4, &msg), -1);
}
