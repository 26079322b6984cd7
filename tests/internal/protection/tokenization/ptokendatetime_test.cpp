/*
 * Tokenizes dates and date-times with generated codebooks and checks that detokenizing gives the
 * input back. CDates builds matching forward and inverse books, and Run hands one of the two sets
 * to P_tokenCodebookTokenizeValue according to the direction. The tests cover the accepted date
 * range, the days skipped in October 1582, the modes that keep the year or the month, tokens moved
 * to a date range of their own, and the time part. A fixed seed makes the books the same on each
 * run.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "palphabet.h"
#include "pcalendar.h"
#include "ptokencodebook.h"
#include "ptokenzav.h"

namespace
{
// Linear congruential generator whose state lives in the caller's context, so successive books
// differ while the sequence repeats from run to run. It uses bits 16 to 23, since the low bits of
// such a generator have short periods.
int TestRandom(unsigned char* buffer, unsigned int length, void* context)
{
    auto* state = static_cast<uint32_t*>(context);
    for (unsigned int i = 0; i < length; ++i)
    {
        *state = *state * 1103515245u + 12345u;
        buffer[i] = static_cast<unsigned char>(*state >> 16);
    }
    return 1;
}

// Forward and inverse books of a date or date-time element.
class CDates
{
public:
    // Adds the date books first and the time book last. A fully tokenized date uses one six-digit
    // book. For a date-time, dateInClear 1 uses a day-of-year book for common and one for leap
    // years, and 2 uses two year books plus one book per month length.
    explicit CDates(unsigned int type, int dateInClear = 0, int tokenizeTime = 0, int distinguishable = 0)
    {
        m_props.m_ui4TokenType = type;
        m_props.m_ui4Tokenizer = type == P_TOKEN_DATETIME ? SLT_DATETIME : SLT_1_6;
        m_props.m_ui4MinInputLength = 10;
        // The longest form has 10 characters of date, 1 separator, 8 of time and 4 for the
        // milliseconds, 23 in all.
        m_props.m_ui4MaxInputLength = type == P_TOKEN_DATETIME ? 23 : 10;
        m_props.m_ui1LengthPreserving = 1;
        m_props.m_ui4TokenRounds = 2;
        m_props.m_ui4Base = 10;
        m_props.m_i4DateInClear = dateInClear;
        m_props.m_i4TokenizeTime = tokenizeTime;
        m_props.m_i4DistinguishableDate = distinguishable;
        P_alphabetNumeric(m_in, m_out, 256, &m_props.m_ui4Base);
        if (type != P_TOKEN_DATETIME || dateInClear == 0)
        {
            Plain();
        }
        else if (dateInClear == 1)
        {
            // The year stays as it is, so the day number has to come from a book of that year's
            // length. Day 366 would not exist in a common year.
            Range(1, 365);
            Range(1, 366);
        }
        else
        {
            // Mode 1 is the common years and mode 0 the leap years, the same order as the 365 and
            // 366 day books above.
            Years(1);
            Years(0);
            for (unsigned int days = 28; days <= 31; ++days)
            {
                Range(1, days);
            }
        }
        // One entry per second of a day: 24 * 3600 = 86400.
        Range(0, 86399);
    }
    // Frees through m_owned alone. m_forward and m_inverse hold struct copies whose values point
    // into the same books.
    ~CDates()
    {
        for (STP_TOKENCODEBOOK*& b : m_owned)
        {
            P_TokenDestroyCodeBook(&b, nullptr);
        }
    }

    // Direction 1 tokenizes with the forward books, 0 detokenizes with the inverse ones. Info and
    // result are cleared first, so what a test reads afterwards comes from the last call.
    int Run(unsigned char direction, const std::string& in, std::string& out)
    {
        const stTOKEN_CODEBOOK_SET set{unsigned(m_forward.size()),
                                       direction == 1 ? m_forward.data() : m_inverse.data()};
        unsigned char buffer[64];
        unsigned int n = 0;
        m_info = stP_RETURNINFO{};
        m_result = stZAV_ACTION_RESULT{};
        const int rc =
            P_tokenCodebookTokenizeValue(direction, &m_props, m_in, m_out, nullptr, 0, &set,
                                         reinterpret_cast<const unsigned char*>(in.data()), in.size(), buffer,
                                         sizeof(buffer), &n, &m_info, &m_result);
        out.assign(reinterpret_cast<char*>(buffer), n);
        return rc;
    }
    // Returns the token so that the caller can check its shape. It uses EXPECT because the ASSERT
    // macros need a function that returns void.
    std::string RoundTrip(const std::string& in)
    {
        std::string token, back;
        EXPECT_EQ(Run(1, in, token), 1) << in << ": " << m_info.m_szMessage;
        EXPECT_EQ(Run(0, token, back), 1) << token << ": " << m_info.m_szMessage;
        EXPECT_EQ(back, in);
        return token;
    }

    // Pushes both books in step, so an index means the same pair in m_forward and m_inverse. A
    // failed ASSERT leaves this function, but the constructor that called it goes on.
    void Add(STP_TOKENCODEBOOK* f, const std::function<int(STP_TOKENCODEBOOK**, STP_TOKENCODEBOOK*)>& invert)
    {
        STP_TOKENCODEBOOK* i = nullptr;
        ASSERT_EQ(invert(&i, f), 1);
        m_owned.push_back(f);
        m_owned.push_back(i);
        m_forward.push_back(*f);
        m_inverse.push_back(*i);
    }
    void Plain()
    {
        STP_TOKENCODEBOOK* f = nullptr;
        ASSERT_EQ(P_TokenCreateCodeBookAlt(10, 6, &f, nullptr, 0, TestRandom, &m_ui4Seed), 1);
        Add(f, [](STP_TOKENCODEBOOK** i, STP_TOKENCODEBOOK* b) { return P_TokenInvertCodeBook(i, b); });
    }
    void Range(unsigned int low, unsigned int high)
    {
        STP_TOKENCODEBOOK* f = nullptr;
        ASSERT_EQ(P_TokenCreateCodeBookRange(low, high, &f, nullptr, TestRandom, &m_ui4Seed), 1);
        // The inverse needs low too, because it stores the original numbers and not their indexes:
        // days from 1 up, not from 0.
        Add(f, [low](STP_TOKENCODEBOOK** i, STP_TOKENCODEBOOK* b)
            { return P_TokenInvertCodeBookRange(i, b, low); });
    }
    void Years(unsigned char mode)
    {
        STP_TOKENCODEBOOK* f = nullptr;
        ASSERT_EQ(P_TokenCreateYearCodeBook(600, 3337, mode, &f, nullptr, TestRandom, &m_ui4Seed), 1);
        Add(f, [](STP_TOKENCODEBOOK** i, STP_TOKENCODEBOOK* b)
            { return P_TokenInvertYearCodeBook(i, b, nullptr); });
    }

    uint32_t m_ui4Seed = 777;
    stTOKENELEMENT_PROPERTIES m_props{};
    unsigned char m_in[256], m_out[256];
    std::vector<STP_TOKENCODEBOOK> m_forward, m_inverse;
    std::vector<STP_TOKENCODEBOOK*> m_owned;
    stP_RETURNINFO m_info{};
    stZAV_ACTION_RESULT m_result{};
};

bool IsDate(const std::string& text, int layout)
{
    int y = 0, m = 0, d = 0;
    return P_stringToDateValues(text.c_str(), layout, &y, &m, &d) == 1;
}

TEST(DateTokens, RangeAndForms)
{
    CDates dates(P_TOKEN_DATE_YYYYMMDD);
    std::string out;
    // The calendar went from 1582-10-04 straight to 1582-10-15, so this day is refused with -1.
    // The impossible day and the short text below give -43.
    EXPECT_EQ(dates.Run(1, "1582-10-10", out), -1);
    EXPECT_STREQ(dates.m_info.m_szMessage, "Invalid date format");
    EXPECT_EQ(dates.m_result.m_ui4LogReturnCode, 44u);
    // Counted in Gregorian days, 0600-01-01 to 3337-11-27 is 1,000,000 days, as many as the
    // six-digit book has entries. This is the day after.
    EXPECT_EQ(dates.Run(1, "3337-11-28", out), -1);
    const std::string last = dates.RoundTrip("3337-11-27");
    // A token may land on one of the skipped days of 1582. It is then written with the year 3338,
    // which lies past the last accepted input and so cannot be mistaken for one.
    EXPECT_TRUE(IsDate(last, 0) || last.substr(0, 4) == "3338") << last;
    for (const char* value : {"2020-02-29", "0600-01-01", "1999/12/31", "1582-10-04"})
    {
        dates.RoundTrip(value);
    }
    EXPECT_EQ(dates.Run(1, "2020-02-30", out), -43);
    EXPECT_EQ(dates.Run(1, "2020-02-3", out), -43);
    EXPECT_EQ(dates.m_result.m_ui4LogReturnCode, 22u);

    CDates european(P_TOKEN_DATE_DDMMYYYY);
    const std::string token = european.RoundTrip("01.02.2020");
    EXPECT_EQ(token[2], '.');
    EXPECT_EQ(token[5], '.');
    EXPECT_TRUE(IsDate(token, 1) || token.substr(6) == "3338") << token;
}

TEST(DateTokens, TokensInTheGregorianGapUseTheYear3338)
{
    for (unsigned int type : {P_TOKEN_DATE_YYYYMMDD, P_TOKEN_DATE_MMDDYYYY})
    {
        CDates dates(type);
        // With a single round the swap below is the whole mapping, so the token can be predicted.
        dates.m_props.m_ui4TokenRounds = 1;
        // Books that swap the day numbers of 2020-01-01 and 1582-10-07.
        char a[12], b[12];
        ASSERT_EQ(P_dateToDays("2020-01-01", 0, a), 1);
        ASSERT_EQ(P_dateToDays("1582-10-07", 0, b), 1);
        const uint32_t da = uint32_t(atoi(a)), db = uint32_t(atoi(b));
        for (uint32_t i = 0; i < 1000000; ++i)
        {
            // The values are shared with the owned books, so this rewrites them in place. Swapping
            // two entries of an identity table is its own inverse, hence the same edit on both
            // books.
            dates.m_forward[0].values[i] = dates.m_inverse[0].values[i] = i;
        }
        std::swap(dates.m_forward[0].values[da], dates.m_forward[0].values[db]);
        std::swap(dates.m_inverse[0].values[da], dates.m_inverse[0].values[db]);
        const std::string value = type == P_TOKEN_DATE_YYYYMMDD ? "2020-01-01" : "01/01/2020";
        const std::string token = dates.RoundTrip(value);
        EXPECT_EQ(token, type == P_TOKEN_DATE_YYYYMMDD ? "3338-10-07" : "10/07/3338");
    }
}

TEST(DateTimeTokens, DateInClearKeepsYearOrMonth)
{
    CDates whole(P_TOKEN_DATETIME, 0, 1);
    const std::string t0 = whole.RoundTrip("2020-05-17 10:20:30.456");
    // The milliseconds are kept even when the time is tokenized.
    EXPECT_EQ(t0.substr(19), ".456");
    EXPECT_TRUE(IsDate(t0.substr(0, 10), 0) || t0.substr(0, 4) == "3338");

    CDates year(P_TOKEN_DATETIME, 1, 1);
    // 2020-12-31 is day 366 and 2019 is a common year, so both day-of-year books are used. The
    // last value has no time part.
    for (const char* value : {"2020-12-31T23:59:59", "2019-01-01 00:00:00", "2021-06-15"})
    {
        const std::string t = year.RoundTrip(value);
        EXPECT_EQ(t.substr(0, 4), std::string(value).substr(0, 4)) << t;
        EXPECT_TRUE(IsDate(t.substr(0, 10), 0)) << t;
    }

    CDates month(P_TOKEN_DATETIME, 2, 0);
    for (const char* value : {"2020-02-29 12:00:00", "1900-02-28", "2000-12-31"})
    {
        const std::string t = month.RoundTrip(value);
        EXPECT_EQ(t.substr(5, 2), std::string(value).substr(5, 2)) << t;
        // The year and the day both change here, so a token of 2020-02-29 could fall on February
        // 29 of a common year if leap years were not kept among themselves.
        EXPECT_TRUE(IsDate(t.substr(0, 10), 0)) << t;
        if (strlen(value) > 10)
        {
            EXPECT_EQ(t.substr(10), std::string(value).substr(10)); // time not tokenized
        }
    }
}

TEST(DateTimeTokens, DistinguishableDatesAndTimes)
{
    CDates dates(P_TOKEN_DATETIME, 0, 0, 1);
    for (const char* value : {"0600-01-01", "2020-05-17", "3337-11-27"})
    {
        const std::string t = dates.RoundTrip(value);
        // Both bounds lie 1,825,000 days after those of the input range, so tokens and inputs do
        // not overlap. Comparing text works because the year comes first and the fields have a
        // fixed width.
        EXPECT_GE(t.substr(0, 10), "5596-09-06") << t;
        EXPECT_LE(t.substr(0, 10), "8334-08-03") << t;
    }
    std::string out;
    EXPECT_EQ(dates.Run(0, "8334-08-04", out), -1);
    EXPECT_STREQ(dates.m_info.m_szMessage, "Invalid date format");
    EXPECT_EQ(dates.Run(0, "5596-09-05", out), -43); // before the first token date

    CDates times(P_TOKEN_DATETIME, 0, 1);
    EXPECT_EQ(times.Run(1, "2020-01-01T25:00:00", out), -1);
    EXPECT_STREQ(times.m_info.m_szMessage, "Invalid time format");
    EXPECT_EQ(times.Run(1, "2020-01-01_10:00:00", out), -43);
    // Without seconds the text has 16 characters, which matches none of the 10, 19 and 23
    // character forms.
    EXPECT_EQ(times.Run(1, "2020-01-01T10:00", out), -43);
    const std::string plainDate = times.RoundTrip("2020-01-01");
    EXPECT_EQ(plainDate.size(), 10u);
    CDates untimed(P_TOKEN_DATETIME, 0, 0);
    EXPECT_EQ(untimed.RoundTrip("2020-01-01T10:11:12.999").substr(10), "T10:11:12.999");
}
} // namespace
