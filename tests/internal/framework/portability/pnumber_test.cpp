#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "pnumber.h"

TEST(DecimalText, Values)
{
    char out[32];
    ASSERT_EQ(1, P_i4toa(INT_MIN, out, sizeof(out)));
    EXPECT_STREQ("-2147483648", out);
    ASSERT_EQ(1, P_i4toa(0, out, sizeof(out)));
    EXPECT_STREQ("0", out);
    ASSERT_EQ(1, P_i4toa(-7, out, sizeof(out)));
    EXPECT_STREQ("-7", out);
    ASSERT_EQ(1, P_ui4toa(UINT_MAX, out, sizeof(out)));
    EXPECT_STREQ("4294967295", out);
    ASSERT_EQ(1, P_i8toa(LLONG_MIN, out, sizeof(out)));
    EXPECT_STREQ("-9223372036854775808", out);
    ASSERT_EQ(1, P_i8toa(LLONG_MAX, out, sizeof(out)));
    EXPECT_STREQ("9223372036854775807", out);
}

TEST(DecimalText, Capacity)
{
    struct Case
    {
        long long value;
        unsigned int exact; // text plus terminator
    } cases[] = {{0, 2}, {-5, 3}, {INT_MIN, 12}, {LLONG_MIN, 21}, {1234, 5}};
    for (const auto& c : cases)
    {
        char out[32];
        memset(out, '#', sizeof(out));
        EXPECT_EQ(c.exact - 1 < 2 ? -1 : -16, P_i8toa(c.value, out, c.exact - 1)) << c.value;
        EXPECT_EQ('#', out[0]) << "untouched when too small";
        EXPECT_EQ(1, P_i8toa(c.value, out, c.exact)) << c.value;
        EXPECT_EQ(std::to_string(c.value), out);
        if (c.value >= INT_MIN && c.value <= INT_MAX)
        {
            EXPECT_EQ(c.exact - 1 < 2 ? -1 : -16, P_i4toa(static_cast<int>(c.value), out, c.exact - 1));
            EXPECT_EQ(1, P_i4toa(static_cast<int>(c.value), out, c.exact));
        }
    }
    char out[4];
    EXPECT_EQ(-1, P_i4toa(1, out, 1));
    EXPECT_EQ(-1, P_ui4toa(1, nullptr, 4));
    EXPECT_EQ(-1, P_i8toa(1, out, 0));
    EXPECT_EQ(-16, P_ui4toa(100, out, 3));
    EXPECT_EQ(1, P_ui4toa(100, out, 4));
}
