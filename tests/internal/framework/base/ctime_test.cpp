/*
 * Checks CTime's text forms, differences, copies and setting to the current time. Fixed instants
 * are compared exactly, while values read from the clock get a tolerance of two seconds.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ctime.h"
#include "pstring.h"

namespace
{
class Time : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Local time becomes UTC, so the expected texts hold on a host in any zone.
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override
    {
        unsetenv("TZ");
        tzset();
    }
};
} // namespace

TEST_F(Time, TextForms)
{
    const CTime instant(1709643909);
    EXPECT_STREQ("2024-03-05 13:05:09", instant.ToString().c_str());
    EXPECT_STREQ("", CTime(0).ToString().c_str());
    PString text;
    EXPECT_EQ(1, instant.GetTime(text));
    EXPECT_STREQ("Tue Mar  5 13:05:09 2024\n", text.c_str());

    // The stamp is of the current time: yyyymmddhhmmss, ".", milliseconds.
    const long long before = CTime::GetCurrentTime();
    ASSERT_EQ(1, CTime::GetTimeStamp(text));
    const std::string stamp = text.c_str();
    // Fourteen digits, the dot and one to three digits of milliseconds without leading zeros: 7 ms
    // ends in ".7", 120 ms in ".120".
    ASSERT_GE(stamp.size(), 16u);
    ASSERT_LE(stamp.size(), 18u);
    EXPECT_EQ('.', stamp[14]);
    EXPECT_TRUE(stamp.size() == 16 || stamp[15] != '0');
    struct tm parsed = {};
    ASSERT_NE(nullptr, strptime(stamp.substr(0, 14).c_str(), "%Y%m%d%H%M%S", &parsed));
    EXPECT_NEAR(static_cast<double>(before), static_cast<double>(timegm(&parsed)), 2.0);
}

TEST_F(Time, ValueSemanticsAndDifferences)
{
    const long long now = CTime::GetCurrentTime();
    CTime current;
    EXPECT_NEAR(static_cast<double>(now), static_cast<double>(current.GetSeconds()), 2.0);

    CTime a(1000);
    const CTime b(1090);
    EXPECT_DOUBLE_EQ(90.0, b - a);
    double seconds = 0;
    EXPECT_EQ(1, a.DiffTime(b, seconds));
    // The argument is subtracted from the object: 1000 - 1090 is -90.
    EXPECT_DOUBLE_EQ(-90.0, seconds);
    CTime copy(b);
    a = copy;
    EXPECT_EQ(1090, a.GetSeconds());
    EXPECT_EQ(1, a.SetSystemTime());
    EXPECT_GE(a.GetSeconds(), now);
}
