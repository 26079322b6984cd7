/*
 * Checks date arithmetic on text dates: leap years, parsing and formatting, day numbers counted
 * from 0600-01-01, and days within a year. Layout 0 is year-month-day, 1 is day-month-year and 2
 * is month-day-year throughout. The supported years differ: formatting and day-in-year conversion
 * take 600 to 3339, while dates become day numbers up to 8337. Buffers are filled beforehand where
 * a failed call must leave them untouched.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "pcalendar.h"

namespace
{
// Joining the fields as text also checks their leading zeros, which a comparison of numbers would
// miss.
std::string record(const stP_DATE_TEXT& d)
{
    return std::string(d.m_szYear) + "|" + d.m_szMonth + "|" + d.m_szDay;
}

TEST(Calendar, LeapYearsAndMonthLengths)
{
    EXPECT_EQ(1, P_isLeapYear(2000));
    EXPECT_EQ(0, P_isLeapYear(1900));
    EXPECT_EQ(1, P_isLeapYear(2004));
    EXPECT_EQ(0, P_isLeapYear(600));
    EXPECT_EQ(1, P_isLeapYear(0));

    // Both end years count. From 1601 to 2000 there are 100 multiples of four, less 1700, 1800 and
    // 1900, which gives 97; a reversed range gives 0.
    EXPECT_EQ(1u, P_getNumLeapDays(600, 604));
    EXPECT_EQ(0u, P_getNumLeapDays(601, 603));
    EXPECT_EQ(97u, P_getNumLeapDays(1601, 2000));
    EXPECT_EQ(1u, P_getNumLeapDays(0, 3));
    EXPECT_EQ(0u, P_getNumLeapDays(2005, 2004));

    struct Case
    {
        unsigned int year, month, days;
    };
    // Month 13 is not an error here: it returns 1 and 31 days, so callers must check the month
    // themselves.
    const Case cases[] = {{2000, 2, 29},  {1900, 2, 28},  {2001, 4, 30},
                          {2001, 11, 30}, {2001, 12, 31}, {2001, 13, 31}};
    for (const Case& c : cases)
    {
        unsigned int days = 0;
        EXPECT_EQ(1, P_getDaysForMonth(c.year, c.month, &days));
        EXPECT_EQ(c.days, days) << c.year << "-" << c.month;
    }
}

TEST(Calendar, ParsesTheThreeLayoutsStrictly)
{
    struct Case
    {
        const char* text;
        int layout;
        int rc;
        const char* parsed;
    };
    // Dash, slash and dot are accepted as separators, even mixed, but an underscore is not. Every
    // field needs its full width, and the day must exist in that month and year.
    const Case cases[] = {
        {"2004-02-29", 0, 1, "2004|02|29"},
        {"2004/02.29", 0, 1, "2004|02|29"},
        {"29-02-2004", 1, 1, "2004|02|29"},
        {"02-29-2004", 2, 1, "2004|02|29"},
        {"0000-01-01", 0, 1, "0000|01|01"},
        {"2003-02-29", 0, -1, nullptr},
        {"2004-13-01", 0, -1, nullptr},
        {"2004-00-10", 0, -1, nullptr},
        {"2004-04-31", 0, -1, nullptr},
        {"2004-04-00", 0, -1, nullptr},
        {"2004-02-29", 1, -1, nullptr},
        {"2004-02-29", 3, -1, nullptr},
        {"2004_02_29", 0, -1, nullptr},
        {"2004-02-2x", 0, -1, nullptr},
        {"2004-2-29", 0, -1, nullptr},
        {"2004-02-290", 0, -1, nullptr},
        {"", 0, -1, nullptr},
    };
    for (const Case& c : cases)
    {
        stP_DATE_TEXT d;
        // Filling with 'z' leaves no stray zero bytes, so the fields read back correctly only if
        // the call terminates them.
        memset(&d, 'z', sizeof(d));
        EXPECT_EQ(c.rc, P_stringToDate(c.text, c.layout, &d)) << c.text << " layout " << c.layout;
        if (c.parsed)
        {
            EXPECT_EQ(c.parsed, record(d)) << c.text;
        }
    }
    EXPECT_EQ(-1, P_stringToDate(nullptr, 0, nullptr));

    int y = 0, m = 0, d = 0;
    EXPECT_EQ(1, P_stringToDateValues("12/31/1999", 2, &y, &m, &d));
    EXPECT_EQ(1999, y);
    EXPECT_EQ(12, m);
    EXPECT_EQ(31, d);
    EXPECT_EQ(-1, P_stringToDateValues("1999-02-30", 0, &y, &m, &d));
    EXPECT_EQ(1999, y); // unchanged on failure
}

TEST(Calendar, FormatsDatesWithinTheirRange)
{
    char out[16];
    EXPECT_EQ(1, P_dateValuesToString(out, 11, 0, 3339, 12, 31));
    EXPECT_STREQ("3339-12-31", out);
    EXPECT_EQ(1, P_dateValuesToString(out, 11, 1, 600, 1, 2));
    EXPECT_STREQ("02-01-0600", out);
    EXPECT_EQ(1, P_dateValuesToString(out, 11, 2, 2001, 2, 31)); // day not checked against the month
    EXPECT_STREQ("02-31-2001", out);

    strcpy(out, "untouched");
    EXPECT_EQ(-1, P_dateValuesToString(out, 11, 0, 3340, 1, 1));
    EXPECT_EQ(-1, P_dateValuesToString(out, 11, 0, 599, 1, 1));
    EXPECT_EQ(-1, P_dateValuesToString(out, 11, 0, 2000, 13, 1));
    EXPECT_EQ(-1, P_dateValuesToString(out, 11, 0, 2000, 1, 32));
    // Ten characters plus the terminator need 11 bytes, so 10 is refused.
    EXPECT_EQ(-1, P_dateValuesToString(out, 10, 0, 2000, 1, 1));
    EXPECT_EQ(-1, P_dateValuesToString(out, 11, 3, 2000, 1, 1));
    EXPECT_EQ(-1, P_dateValuesToString(nullptr, 11, 0, 2000, 1, 1));
    EXPECT_STREQ("untouched", out);

    stP_DATE_TEXT d = {"2004", "2", "9x"}; // numbers up to the first non-digit
    EXPECT_EQ(1, P_dateToString(out, 11, 0, &d));
    EXPECT_STREQ("2004-02-09", out);
    EXPECT_EQ(-1, P_dateToString(out, 11, 0, nullptr));
}

TEST(Calendar, DayNumbers)
{
    struct Case
    {
        const char* date;
        int layout;
        const char* days;
    };
    // Year 600 is not a leap year, so 0601-01-01 is day 365 and 0604-01-01 is 4 * 365 = 1460.
    // Adding 31 + 28 gives 1519 for 29 February. The day is checked only against 31, so 2001-02-31
    // runs on into March and equals 2001-03-03.
    const Case cases[] = {
        {"0600-01-01", 0, "0"},       {"0601-01-01", 0, "365"},    {"0604-01-01", 0, "1460"},
        {"0604-02-29", 0, "1519"},    {"0604-03-01", 0, "1520"},   {"01.03.0604", 1, "1520"},
        {"03/01/0604", 2, "1520"},    {"2001-02-31", 0, "511766"}, {"2001-03-03", 0, "511766"},
        {"8337-12-31", 0, "2826245"},
    };
    for (const Case& c : cases)
    {
        // Eight bytes hold the largest result, the seven digits of 2826245, and its terminator.
        char out[8] = {};
        EXPECT_EQ(1, P_dateToDays(c.date, c.layout, out)) << c.date;
        EXPECT_STREQ(c.days, out) << c.date;
    }
    char out[8] = "keep";
    EXPECT_EQ(-1, P_dateToDays("0000-01-01", 0, out));
    EXPECT_EQ(-1, P_dateToDays("0599-12-31", 0, out));
    EXPECT_EQ(-1, P_dateToDays("8338-01-01", 0, out));
    EXPECT_EQ(-1, P_dateToDays("2001-02-32", 0, out));
    EXPECT_EQ(-1, P_dateToDays("2001-02-01", 4, out));
    EXPECT_STREQ("keep", out);
}

TEST(Calendar, DayNumbersBackToDates)
{
    struct Case
    {
        const char* days;
        int layout;
        int noSeparator;
        const char* date;
    };
    // Layout 0 writes dashes, the others slashes, unless noSeparator is set. An empty string
    // counts as day 0 and leading zeros are allowed. Up to seven digits are taken, so 9999999 goes
    // beyond year 8337 to a five-digit year, whose 11 characters and terminator fill the 12 bytes.
    const Case cases[] = {
        {"1520", 0, 0, "0604-03-01"},    {"1520", 0, 1, "06040301"},       {"1520", 1, 0, "01/03/0604"},
        {"1520", 2, 0, "03/01/0604"},    {"1520", 2, 1, "03010604"},       {"", 0, 0, "0600-01-01"},
        {"0001459", 0, 0, "0603-12-31"}, {"9999999", 0, 0, "27979-01-26"}, {"2826245", 0, 0, "8337-12-31"},
    };
    for (const Case& c : cases)
    {
        char out[12] = {};
        EXPECT_EQ(1, P_daysToDate(c.days, c.layout, out, c.noSeparator)) << c.days;
        EXPECT_STREQ(c.date, out) << c.days;
    }
    char out[12] = "keep";
    EXPECT_EQ(-1, P_daysToDate("12345678", 0, out, 0));
    EXPECT_EQ(-1, P_daysToDate("12a4", 0, out, 0));
    EXPECT_EQ(-1, P_daysToDate("-1", 0, out, 0));
    EXPECT_EQ(-1, P_daysToDate("1520", 3, out, 0));
    EXPECT_EQ(-1, P_daysToDate(nullptr, 0, out, 0));
    EXPECT_STREQ("keep", out);
}

// Every day number of the supported years converts to a date and back.
TEST(Calendar, DayNumbersRoundTripOverTheWholeRange)
{
    char days[8], date[12], back[8];
    unsigned int previousDay = 0;
    // The upper limit is 8337-12-31, the last date that P_dateToDays accepts.
    for (unsigned int n = 0; n <= 2826245; ++n)
    {
        snprintf(days, sizeof(days), "%u", n);
        ASSERT_EQ(1, P_daysToDate(days, 0, date, 0)) << n;
        ASSERT_EQ(1, P_dateToDays(date, 0, back)) << date;
        ASSERT_STREQ(days, back) << date;
        // consecutive numbers are consecutive, valid dates
        stP_DATE_TEXT d;
        ASSERT_EQ(1, P_stringToDate(date, 0, &d)) << date;
        const unsigned int day = unsigned(atoi(d.m_szDay));
        // The day must go up by one or restart at 1, so a skipped or repeated day within a month
        // shows up even if both conversions agree on it.
        ASSERT_TRUE(day == previousDay + 1 || day == 1) << date;
        previousDay = day;
    }
}

TEST(Calendar, DayWithinTheYear)
{
    char out[11] = {};
    EXPECT_EQ(1, P_dateToDaysInYear("2004-12-31", 0, out));
    EXPECT_STREQ("366", out);
    // 31 + 28 + 1 = 60 in an ordinary year.
    EXPECT_EQ(1, P_dateToDaysInYear("01-03-2003", 1, out));
    EXPECT_STREQ("60", out);
    EXPECT_EQ(1, P_dateToDaysInYear("2004-01-01", 0, out));
    EXPECT_STREQ("1", out);
    EXPECT_EQ(-1, P_dateToDaysInYear("2003-02-29", 0, out));

    struct Case
    {
        const char* date;
        const char* day;
        int layout;
        int rc;
        const char* result;
    };
    // Only the year of the date affects the result, yet the whole date must be valid. Day 60 is 29
    // February in 2004 but 1 March in 2003, and 366 needs a leap year. "0001" is refused although
    // its value is 1. Results use dashes even when the input has slashes.
    const Case cases[] = {
        {"2004-01-01", "366", 0, 1, "2004-12-31"}, {"2004-06-15", "60", 0, 1, "2004-02-29"},
        {"15/06/2003", "60", 1, 1, "01-03-2003"},  {"06/15/2003", "1", 2, 1, "01-01-2003"},
        {"2003-01-01", "366", 0, -1, nullptr},     {"2003-01-01", "0", 0, -1, nullptr},
        {"2003-01-01", "", 0, -1, nullptr},        {"2003-01-01", "0001", 0, -1, nullptr},
        {"2003-01-01", "1a", 0, -1, nullptr},      {"3340-01-01", "1", 0, -1, nullptr},
        {"0599-01-01", "1", 0, -1, nullptr},       {"2003-02-30", "1", 0, -1, nullptr},
    };
    for (const Case& c : cases)
    {
        char result[11] = "keep";
        EXPECT_EQ(c.rc, P_daysInYearToDate(c.date, c.day, c.layout, result)) << c.date << " " << c.day;
        EXPECT_STREQ(c.result ? c.result : "keep", result) << c.date << " " << c.day;
    }
}
} // namespace
