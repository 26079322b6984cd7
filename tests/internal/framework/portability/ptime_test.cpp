/*
 * Checks the conversions in ptime.h between seconds since the epoch, broken-down time and text,
 * under time zones chosen by the tests. Most expectations derive from one fixed instant; where a
 * function works from the current day, its results are compared with that day's midnight as the
 * library reports it. The zone is process-wide state, so a test sets it before converting and the
 * fixture removes it afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ptime.h"

namespace
{
// 2024-03-05 13:05:09 UTC, a Tuesday.
constexpr long long kInstant = 1709643909;

// Every test starts in UTC, whatever zone the machine uses, and may switch zones as it goes.
class LocalTime : public ::testing::Test
{
protected:
    void SetUp() override { UseZone("UTC0"); }
    void TearDown() override
    {
        unsetenv("TZ");
        tzset();
    }
    static void UseZone(const char* zone)
    {
        setenv("TZ", zone, 1);
        // Needed after each change of TZ, because localtime_r is not obliged to read the variable
        // again.
        tzset();
    }
};
} // namespace

TEST_F(LocalTime, TimegmInvertsUtc)
{
    struct tm utc = {};
    // Years count from 1900 and months from 0, so 124 and 2 stand for March 2024.
    utc.tm_year = 124;
    utc.tm_mon = 2;
    utc.tm_mday = 5;
    utc.tm_hour = 13;
    utc.tm_min = 5;
    utc.tm_sec = 9;
    EXPECT_EQ(kInstant, P_timegm(&utc));

    struct tm local;
    EXPECT_EQ(1, P_localtime(&kInstant, &local));
    EXPECT_EQ(13, local.tm_hour);
    EXPECT_EQ(-1, P_localtime(nullptr, &local));
    EXPECT_EQ(-1, P_localtime(&kInstant, nullptr));
}

TEST_F(LocalTime, FixedTextForms)
{
    // Sizes include the terminator: the date form has 19 characters and needs 20 bytes, the time
    // form 8 and needs 9. POSIX zone offsets count westward, so XYZ-2 is two hours ahead of UTC
    // and 13:05:09 becomes 15:05:09. The date form refuses 0 seconds, while the time form accepts
    // even -1, one second before the epoch.
    struct Case
    {
        const char* zone;
        int (*format)(long long, char*, unsigned int);
        long long seconds;
        unsigned int size;
        int rc;
        const char* text;
    } cases[] = {
        {"UTC0", P_dateTimeToString, kInstant, 20, 1, "2024-03-05 13:05:09"},
        {"UTC0", P_dateTimeToString, kInstant, 19, -16, nullptr},
        {"UTC0", P_dateTimeToString, 0, 20, -1, nullptr},
        {"UTC0", P_dateTimeToString, kInstant, 0, -1, nullptr},
        {"XYZ-2", P_dateTimeToString, kInstant, 64, 1, "2024-03-05 15:05:09"},
        {"UTC0", P_timeToString, kInstant, 9, 1, "13:05:09"},
        {"UTC0", P_timeToString, kInstant, 8, -16, nullptr},
        {"UTC0", P_timeToString, -1, 9, 1, "23:59:59"},
    };
    for (const auto& c : cases)
    {
        UseZone(c.zone);
        char out[64];
        // The filler leaves no stray zero byte, so a missing terminator would show in the
        // comparison.
        memset(out, '#', sizeof(out));
        EXPECT_EQ(c.rc, c.format(c.seconds, out, c.size)) << c.zone << " " << c.seconds << " " << c.size;
        if (c.text != nullptr)
        {
            EXPECT_STREQ(c.text, out);
        }
    }
    char out[32];
    // The buffer could hold "202403", so the refusal comes from the fourth argument, 4, with which
    // "%Y" still passes.
    EXPECT_EQ(-1, P_timeToFormattedString(kInstant, out, sizeof(out), 4, "%Y%m"));
    EXPECT_EQ(-1, P_timeToFormattedString(kInstant, out, sizeof(out), 4, nullptr));
    EXPECT_EQ(-1, P_timeToFormattedString(kInstant, nullptr, sizeof(out), 4, "%Y"));
    EXPECT_EQ(1, P_timeToFormattedString(kInstant, out, sizeof(out), 4, "%Y"));
    EXPECT_STREQ("2024", out);
}

TEST_F(LocalTime, CtimeAndMilliseconds)
{
    char out[40];
    // The text has 25 characters and would fit 26 bytes with its terminator, yet the call asks for
    // 27.
    EXPECT_EQ(-16, P_ctime(&kInstant, out, 26));
    EXPECT_EQ(1, P_ctime(&kInstant, out, 27));
    EXPECT_STREQ("Tue Mar  5 13:05:09 2024\n", out);
    EXPECT_EQ(-1, P_ctime(nullptr, out, 27));

    // Milliseconds are printed as a plain number without leading zeros: ".5" means 5 ms, not half
    // a second.
    struct Case
    {
        unsigned short ms;
        const char* text;
    } cases[] = {{42, "Tue Mar  5 13:05:09.42 2024"},
                 {5, "Tue Mar  5 13:05:09.5 2024"},
                 {0, "Tue Mar  5 13:05:09.0 2024"},
                 {999, "Tue Mar  5 13:05:09.999 2024"}};
    for (const auto& c : cases)
    {
        const stP_TIMEB time = {kInstant, c.ms};
        memset(out, '#', sizeof(out));
        EXPECT_EQ(-16, P_getTimeWithMilliSecEx(&time, out, 29));
        EXPECT_EQ(1, P_getTimeWithMilliSecEx(&time, out, 30));
        EXPECT_STREQ(c.text, out);
        // The rest of the 30 bytes must be zeroed, not merely terminated.
        for (size_t i = strlen(c.text); i < 30; ++i)
        {
            EXPECT_EQ(0, out[i]) << i;
        }
    }
    EXPECT_EQ(-1, P_getTimeWithMilliSecEx(nullptr, out, 30));
    EXPECT_EQ(-1, P_getTimeWithMilliSec(nullptr, 30));
    EXPECT_EQ(-1, P_getTimeWithMilliSec(out, 0));
    EXPECT_EQ(1, P_getTimeWithMilliSec(out, 30));
    // The shortest form, with one digit of milliseconds, has 26 characters.
    EXPECT_GE(strlen(out), 26u);
}

TEST_F(LocalTime, SecondsAfterMidnight)
{
    for (const char* zone : {"UTC0", "XYZ-2", "ABC+5"})
    {
        UseZone(zone);
        long long midnight = 0;
        ASSERT_EQ(1, P_getDateWithZeroTime(&midnight));
        int after = -1;
        EXPECT_EQ(1, P_getSecondsFromTime(&midnight, &after));
        EXPECT_EQ(0, after) << zone;

        long long at = 0;
        EXPECT_EQ(1, P_getTimeFromSeconds(0, &at));
        EXPECT_EQ(midnight, at);
        // 47109 is 13:05:09 as seconds: 46800 + 300 + 9.
        EXPECT_EQ(1, P_getTimeFromSeconds(47109, &at));
        EXPECT_EQ(midnight + 47109, at);
        EXPECT_EQ(1, P_getSecondsFromTime(&at, &after));
        EXPECT_EQ(47109, after);
        // The upper bound is inclusive: 86400 is the next midnight, and 86401 is refused.
        EXPECT_EQ(1, P_getTimeFromSeconds(86400, &at));
        EXPECT_EQ(midnight + 86400, at);
        EXPECT_EQ(-1, P_getTimeFromSeconds(86401, &at));
        EXPECT_EQ(-1, P_getTimeFromSeconds(-1, &at));
        EXPECT_EQ(-1, P_getTimeFromSeconds(0, nullptr));
    }
    UseZone("XYZ-2");
    int after = 0;
    EXPECT_EQ(1, P_getSecondsFromTime(&kInstant, &after));
    EXPECT_EQ(15 * 3600 + 5 * 60 + 9, after);
    EXPECT_EQ(-1, P_getSecondsFromTime(nullptr, &after));
    EXPECT_EQ(-1, P_getDateWithZeroTime(nullptr));
}

TEST_F(LocalTime, TimeOfDayText)
{
    const long long midnight = kInstant - (13 * 3600 + 5 * 60 + 9);
    // The text must have the form HH:MM:SS with two digits in each field. Each field may reach its
    // full limit and carries over, so 00:60:00 is one o'clock, but 25 hours, 61 minutes or 61
    // seconds are refused.
    struct Case
    {
        const char* text;
        int rc;
        long long result;
    } cases[] = {
        {"08:30:15", 1, midnight + 8 * 3600 + 30 * 60 + 15},
        {"00:00:00", 1, midnight},
        {"24:00:00", 1, midnight + 86400},
        {"23:59:60", 1, midnight + 86400},
        {"00:60:00", 1, midnight + 3600},
        {"13:05:0", -1, kInstant},
        {"13:05:090", -1, kInstant},
        {"13-05-09", -1, kInstant},
        {"1a:05:09", -1, kInstant},
        {"13:05: 9", -1, kInstant},
        {"25:00:00", -1, kInstant},
        {"00:61:00", -1, kInstant},
        {"00:00:61", -1, kInstant},
    };
    for (const auto& c : cases)
    {
        // Goes in as the instant that selects the day and comes out as the result; a refused text
        // leaves it unchanged.
        long long seconds = kInstant;
        EXPECT_EQ(c.rc, P_getTimeFromString(c.text, 0, &seconds)) << c.text;
        EXPECT_EQ(c.result, seconds) << c.text;
    }
    long long seconds = kInstant;
    EXPECT_EQ(-1, P_getTimeFromString(nullptr, 0, &seconds));
    EXPECT_EQ(-1, P_getTimeFromString("12:00:00", 0, nullptr));
}
