/*
 * Replaces a date with another real date by turning it into fixed-width digit fields, running
 * those through codebook rounds and turning the result back. Plain dates travel as one six-digit
 * day number; date-times do so too, or keep the year or the month in clear and tokenize the
 * remaining fields separately. Both entry points follow the same order: undo the 3338 year mark,
 * parse, check the range, run the rounds, write back, then set the mark again if needed. The
 * rounds are not told the direction, so what the caller passes in, such as the codebooks, must
 * already suit it.
 */
#include "ptokendatetime.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "palphabet.h"
#include "pcalendar.h"
#include "ptokenhelper.h"
#include "ptokenslt.h"
#include "ptokenzav.h"

namespace
{
// Added to the day number of a distinguishable token and subtracted on the way back. Day 42 is
// handled as 1825042, far above the 999999 that six digits can hold.
constexpr long long DISTINGUISHABLE_DAYS = 1825000;

// Records a failure and hands rc back, so callers can return it directly. A null text keeps the
// message a callee has already set, and a code of 0 leaves the log code alone.
int Fail(stP_RETURNINFO* info, stZAV_ACTION_RESULT* result, const char* text, int rc, unsigned int code)
{
    if (info != nullptr && text != nullptr)
    {
        P_setInfoMessage(text, info->m_szMessage);
    }
    if (result != nullptr && code != 0)
    {
        result->m_ui4LogReturnCode = code;
    }
    return rc;
}

// True for 1582-10-05 to 1582-10-14. The rounds can produce these dates although they are refused
// as input, hence the 3338 mark.
bool InGap(int year, int month, int day)
{
    return year == 1582 && month == 10 && day >= 5 && day <= 14;
}

// Gives null for a missing set or an index past its count, so the fixed book numbers used below
// never read outside the array.
const STP_TOKENCODEBOOK* Book(const stTOKEN_CODEBOOK_SET* set, unsigned int i)
{
    return set != nullptr && set->m_pCodeBooks != nullptr && i < set->m_ui4Count ? &set->m_pCodeBooks[i]
                                                                                 : nullptr;
}

// Runs the rounds of one date-time field in place.
int Field(char* digits, unsigned int length, const STP_TOKENCODEBOOK* book, unsigned int offset,
          unsigned int leap, unsigned int rounds, stP_RETURNINFO* info)
{
    for (unsigned int r = 0; r < rounds; ++r)
    {
        unsigned char out[8];
        // n carries the buffer size into the call and may be changed by it, so it is set afresh
        // for each round.
        unsigned int n = sizeof(out);
        const int rc = P_SLT_DATETIME(book, length, reinterpret_cast<unsigned char*>(digits), &n, out, offset,
                                      leap, info);
        if (rc != 1)
        {
            return rc;
        }
        // Copies only the digits, so the terminator behind the field survives and callers can go
        // on using it as text.
        std::memcpy(digits, out, length);
    }
    return 1;
}

unsigned int YearPosition(unsigned int type)
{
    return type == P_TOKEN_DATE_YYYYMMDD ? 0 : 6;
}

// Layout number for the calendar functions: 0 is year first and 1 is day first. The remaining date
// type gets 2.
int Layout(unsigned int type)
{
    return type == P_TOKEN_DATE_YYYYMMDD ? 0 : type == P_TOKEN_DATE_DDMMYYYY ? 1 : 2;
}

// The year at the given place reads 3338 for a token in the 1582 gap.
void SwapYear(unsigned char* text, unsigned int length, unsigned int at, const char* from, const char* to)
{
    if (length >= at + 4 && std::memcmp(text + at, from, 4) == 0)
    {
        std::memcpy(text + at, to, 4);
    }
}
} // namespace

// The limits follow from the six-digit day number: day 0 is 0600-01-01 and day 999999 is
// 3337-11-27. Protecting refuses gap dates and anything later than that. Unprotecting accepts gap
// dates, because callers have already changed 3338 back to 1582.
int P_tokenCheckDateRange(unsigned char direction, int year, int month, int day, int distinguishableDate,
                          int dateInClear, stP_RETURNINFO* info, stZAV_ACTION_RESULT* result)
{
    const char* text = "Invalid date format";
    if (InGap(year, month, day))
    {
        return direction == 1 ? Fail(info, result, text, -1, 44) : 1;
    }
    const bool afterLast = year == 3337 && (month > 11 || (month == 11 && day > 27));
    if (direction == 1)
    {
        return year > 3337 || afterLast ? Fail(info, result, text, -1, 44) : 1;
    }
    if (year > 3337)
    {
        // The last distinguishable token is 999999 + 1825000 = day 2824999, which is 8334-08-03.
        const bool beyond = year > 8334 || (year == 8334 && (month > 8 || (month == 8 && day > 3)));
        return distinguishableDate == 0 || (distinguishableDate == 1 && beyond)
                   ? Fail(info, result, text, -1, 44)
                   : 1;
    }
    // With the year or month in clear, a token such as 3337-12-05 is possible because no whole day
    // number was tokenized, so the tail of 3337 is refused only when both settings are 0.
    if (afterLast && distinguishableDate == 0 && dateInClear == 0)
    {
        return Fail(info, result, text, -1, 44);
    }
    return 1;
}

// Handles both directions. The separators are remembered before the rounds and put back
// afterwards, so the token keeps the punctuation of the input.
int P_tokenCodebookTokenizationDate(unsigned char direction, const stTOKENELEMENT_PROPERTIES* properties,
                                    const unsigned char* inputSet, const stTOKEN_CODEBOOK_SET* codebooks,
                                    const unsigned char* input, unsigned int length, stTOKEN_BUFFER* out,
                                    stP_RETURNINFO* info, stZAV_ACTION_RESULT* result)
{
    const stTOKENELEMENT_PROPERTIES& p = *properties;
    const unsigned int type = p.m_ui4TokenType;
    int rc = P_tokenValidateInputLength(direction, type, int(length), p.m_ui4AllowShortToken,
                                        p.m_ui4MinInputLength, p.m_ui4MaxInputLength, p.m_ui1LengthPreserving,
                                        info, result);
    if (rc != 1)
    {
        return rc;
    }
    if (length != 10)
    {
        return Fail(info, result, "Invalid date input", -43, 44);
    }
    unsigned char value[11] = {};
    std::memcpy(value, input, 10);
    const unsigned int yearAt = YearPosition(type);
    // Must come before parsing: 3338-10-07 has to be read as 1582-10-07, or the range check would
    // refuse the year.
    if (direction == 0)
    {
        SwapYear(value, 10, yearAt, "3338", "1582");
    }
    unsigned char digits[11] = {}, separators[11] = {};
    char mask[11] = {};
    unsigned int digitCount = sizeof(digits);
    // mask and separators record what stood between the digits; the day number below is computed
    // from value, not from the stripped digits.
    if (P_stripCharacters(value, 10, inputSet, 256, digits, &digitCount, mask, separators) != 1)
    {
        return Fail(info, result, "Failed to strip date", -16, 21);
    }
    int year = 0, month = 0, day = 0;
    if (P_stringToDateValues(reinterpret_cast<const char*>(value), Layout(type), &year, &month, &day) != 1)
    {
        return Fail(info, result, "Invalid date input", -43, 44);
    }
    // Distinguishable and clear-part settings are passed as 0 here, so 3337-11-27 is the limit in
    // both directions.
    rc = P_tokenCheckDateRange(direction, year, month, day, 0, 0, info, result);
    if (rc != 1)
    {
        return rc;
    }
    char days[12] = {};
    if (P_dateToDays(reinterpret_cast<const char*>(value), Layout(type), days) != 1)
    {
        return Fail(info, result, "Invalid date input", -43, 44);
    }
    char padded[8];
    // Leading zeros keep the field at six digits: day 42 becomes 000042.
    std::snprintf(padded, sizeof(padded), "%06d", std::atoi(days));
    stTOKEN_BUFFER current{}, next{};
    rc = P_tokenSetBuffer(&current, reinterpret_cast<unsigned char*>(padded), 6);
    for (unsigned int r = 0; rc == 1 && r < p.m_ui4TokenRounds; ++r)
    {
        rc = P_tokenGenerateStaticToken(p.m_ui4Tokenizer, 0, &current, &next, codebooks, 10,
                                        p.m_ui4TokenRounds, info, result);
        // The newest result moves to current and the old block is reused as the next output. With
        // zero rounds, current still holds the padded input.
        std::swap(current, next);
    }
    char date[12] = {};
    if (rc == 1 && P_daysToDate(reinterpret_cast<const char*>(current.m_pData), Layout(type), date, 1) != 1)
    {
        rc = Fail(info, result, "Invalid date input", -43, 44);
    }
    P_tokenFreeBuffer(&current);
    P_tokenFreeBuffer(&next);
    if (rc != 1)
    {
        return rc;
    }
    rc = P_tokenGrowBuffer(out, 12);
    unsigned int outLength = 12;
    // The rebuilt date has to be exactly eight digits, since the mask was taken from a
    // ten-character value with two separators.
    if (rc != 1 || std::strlen(date) != 8 ||
        P_unStripCharacters(reinterpret_cast<unsigned char*>(date), 8, out->m_pData, &outLength, mask,
                            separators) != 1)
    {
        return Fail(info, result, "Failed to unstrip date", rc == 1 ? -1 : rc, 13);
    }
    out->m_ui4Length = outLength;
    out->m_pData[outLength] = 0;
    if (direction == 1)
    {
        int y = 0, m = 0, d = 0;
        // The token is parsed again because only the finished date shows whether it fell into the
        // gap. If so, 07.10.1582 is written as 07.10.3338.
        if (P_stringToDateValues(reinterpret_cast<const char*>(out->m_pData), Layout(type), &y, &m, &d) ==
                1 &&
            InGap(y, m, d))
        {
            SwapYear(out->m_pData, outLength, yearAt, "1582", "3338");
        }
        if (P_tokenValidateMaxLength(1, type, outLength, p.m_ui4MaxInputLength, info) != 1)
        {
            return Fail(info, result, nullptr, -43, 23);
        }
    }
    return 1;
}

// Works in place on a copy of value in out, so whatever is not overwritten, such as separators and
// fractions of a second, stays as it was. The content of out counts as a result only when 1 is
// returned.
int P_tokenCodebookTokenizationDateTime(unsigned char direction, const stTOKENELEMENT_PROPERTIES* properties,
                                        const unsigned char* /*inputSet*/, const unsigned char* /*outputSet*/,
                                        const stTOKEN_CODEBOOK_SET* codebooks, const char* value,
                                        stTOKEN_BUFFER* out, stP_RETURNINFO* info,
                                        stZAV_ACTION_RESULT* result)
{
    if (properties == nullptr || value == nullptr || out == nullptr || codebooks == nullptr)
    {
        return Fail(info, result, "Invalid parameter!", -1, 12);
    }
    const stTOKENELEMENT_PROPERTIES& p = *properties;
    const unsigned int length = static_cast<unsigned int>(std::strlen(value));
    int rc = P_tokenSetBuffer(out, reinterpret_cast<const unsigned char*>(value), length);
    if (rc != 1)
    {
        return Fail(info, result, "Out of memory!", rc, 20);
    }
    // Guarantees a length of 10, 19 or 23, which the fixed offsets below depend on.
    rc = P_tokenValidateDateTimeData(value, info);
    if (rc != 1)
    {
        return Fail(info, result, nullptr, rc, 44);
    }
    char* text = reinterpret_cast<char*>(out->m_pData);
    if (direction == 0 && std::strstr(std::string(text, 10).c_str(), "3338") != nullptr)
    {
        std::memcpy(text, "1582", 4);
    }
    int year = 0, month = 0, day = 0;
    if (P_stringToDateValues(std::string(text, 10).c_str(), 0, &year, &month, &day) != 1)
    {
        return Fail(info, result, "Invalid date format", -43, 44);
    }
    rc = P_tokenCheckDateRange(direction, year, month, day, p.m_i4DistinguishableDate, p.m_i4DateInClear,
                               info, result);
    if (rc != 1)
    {
        return rc;
    }

    // Second of the day, from the text itself: no local time, so no DST shift.
    char seconds[8] = {};
    const bool hasTime = length > 10;
    if (hasTime)
    {
        const char* t = text + 11;
        // Reads two digits, or gives -1 when either is not a digit, which the range tests below
        // then refuse.
        auto two = [](const char* s)
        {
            return (s[0] >= '0' && s[0] <= '9' && s[1] >= '0' && s[1] <= '9')
                       ? (s[0] - '0') * 10 + (s[1] - '0')
                       : -1;
        };
        const int h = two(t), mi = two(t + 3), s = two(t + 6);
        if (t[2] != ':' || t[5] != ':' || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
        {
            return Fail(info, result, "Invalid time format", -1, 44);
        }
        // The time is checked even when it is to stay in clear. 13:45:30 gives 46800 + 2700 + 30 =
        // 49530, and 00:01:05 gives 00065.
        std::snprintf(seconds, sizeof(seconds), "%5.5d", h * 3600 + mi * 60 + s);
    }

    const unsigned int rounds = p.m_ui4TokenRounds;
    const bool leap = P_isLeapYear(unsigned(year)) == 1;
    char dateText[16] = {};
    // The calendar calls get a uniform dashed form, whatever separators the value uses.
    std::snprintf(dateText, sizeof(dateText), "%04d-%02d-%02d", year, month, day);
    char newDate[16] = {};
    unsigned int timeBook = 0;
    // Each mode expects its own order of codebooks, and timeBook is the index just after those
    // used for the date.
    switch (p.m_i4DateInClear)
    {
    case 0:
    {
        char days[12] = {};
        if (P_dateToDays(dateText, 0, days) != 1)
        {
            return Fail(info, result, "Invalid date format", -43, 44);
        }
        long long n = std::atoll(days);
        if (direction == 0 && p.m_i4DistinguishableDate == 1)
        {
            n -= DISTINGUISHABLE_DAYS;
        }
        // Also refuses a value that is no distinguishable token: its day number lies below the
        // offset and turns negative after the subtraction.
        if (n < 0 || n > 999999)
        {
            return Fail(info, result, "Invalid date format", -43, 44);
        }
        char field[8];
        std::snprintf(field, sizeof(field), "%06lld", n);
        for (unsigned int r = 0; r < rounds; ++r)
        {
            unsigned char tokenized[8];
            unsigned int outLength = sizeof(tokenized);
            rc = P_SLT_1_6(Book(codebooks, 0), 6, reinterpret_cast<unsigned char*>(field), &outLength,
                           tokenized, 0, info);
            if (rc != 1)
            {
                return Fail(info, result, nullptr, rc, rc == -16 ? 21 : 12);
            }
            std::memcpy(field, tokenized, 6);
        }
        n = std::atoll(field);
        if (direction == 1 && p.m_i4DistinguishableDate == 1)
        {
            n += DISTINGUISHABLE_DAYS;
        }
        char back[12];
        std::snprintf(back, sizeof(back), "%lld", n);
        // Ten characters are required because year, month and day are later copied from fixed
        // places in newDate.
        if (P_daysToDate(back, 0, newDate, 0) != 1 || std::strlen(newDate) != 10)
        {
            return Fail(info, result, "Invalid date format", -43, 44);
        }
        timeBook = 1;
        break;
    }
    case 1:
    {
        char doy[8] = {};
        if (P_dateToDaysInYear(dateText, 0, doy) != 1)
        {
            return Fail(info, result, "Invalid date format", -43, 44);
        }
        char field[8];
        std::snprintf(field, sizeof(field), "%03d", std::atoi(doy));
        // The year stays in clear, so both directions find the same leap status and choose the
        // same book: 1 for leap years, 0 for others.
        rc = Field(field, 3, Book(codebooks, leap ? 1 : 0), 1, 0, rounds, info);
        if (rc != 1)
        {
            return Fail(info, result, nullptr, rc, rc == -43 ? 44 : 12);
        }
        if (P_daysInYearToDate(dateText, field, 0, newDate) != 1)
        {
            return Fail(info, result, "Invalid date format", -43, 44);
        }
        timeBook = 2;
        break;
    }
    case 2:
    {
        char yearField[8];
        std::snprintf(yearField, sizeof(yearField), "%04d", year);
        rc = Field(yearField, 4, Book(codebooks, leap ? 1 : 0), 0, leap ? 1 : 0, rounds, info);
        if (rc != 1)
        {
            return Fail(info, result, nullptr, rc, rc == -43 ? 44 : 12);
        }
        // Token and plain year are both leap or both not, so either gives the month's length.
        unsigned int monthDays = 31;
        P_getDaysForMonth(unsigned(year), unsigned(month), &monthDays);
        char dayField[4];
        std::snprintf(dayField, sizeof(dayField), "%02d", day);
        // Books 2 to 5 serve months of 28 to 31 days. A date in April has monthDays 30 and uses
        // book 4, so the day is tokenized with the book for its month's length.
        rc = Field(dayField, 2, Book(codebooks, 2 + (monthDays - 28)), 1, 0, rounds, info);
        if (rc != 1)
        {
            return Fail(info, result, nullptr, rc, rc == -43 ? 44 : 12);
        }
        std::snprintf(newDate, sizeof(newDate), "%.4s-%02d-%.2s", yearField, month, dayField);
        timeBook = 6;
        break;
    }
    default:
        return Fail(info, result, "Unsupported date in clear setting", -9, 26);
    }

    if (p.m_i4TokenizeTime == 1 && hasTime)
    {
        rc = Field(seconds, 5, Book(codebooks, timeBook), 0, 0, rounds, info);
        if (rc != 1)
        {
            return Fail(info, result, nullptr, rc, rc == -43 ? 44 : 12);
        }
        const int s = std::atoi(seconds);
        // 86400 seconds make a day, so 86399 is the last value that still gives a clock time,
        // 23:59:59.
        if (s < 0 || s >= 86400)
        {
            return Fail(info, result, "Invalid time format", -1, 44);
        }
        char clock[32];
        const unsigned int u = static_cast<unsigned int>(s);
        std::snprintf(clock, sizeof(clock), "%02u:%02u:%02u", u / 3600, (u / 60) % 60, u % 60);
        // Eight characters replace hh:mm:ss only; the space or T before them and any fraction
        // after them remain.
        std::memcpy(text + 11, clock, 8);
    }
    // Only the tokenized parts are written: year and month in mode 0, month in mode 1, year in
    // mode 2, and the day in each of them.
    if (p.m_i4DateInClear == 0 || p.m_i4DateInClear == 2)
    {
        std::memcpy(text, newDate, 4);
    }
    if (p.m_i4DateInClear == 0 || p.m_i4DateInClear == 1)
    {
        std::memcpy(text + 5, newDate + 5, 2);
    }
    std::memcpy(text + 8, newDate + 8, 2);
    // Comes last because the gap test needs the finished date. Even a year kept in clear changes
    // from 1582 to 3338 when the new day falls into the gap.
    if (direction == 1)
    {
        int y = 0, m = 0, d = 0;
        if (P_stringToDateValues(std::string(text, 10).c_str(), 0, &y, &m, &d) == 1 && InGap(y, m, d))
        {
            std::memcpy(text, "3338", 4);
        }
    }
    return 1;
}
