/*
 * Checks and converts fixed-width date texts, day counts and days within a year. Texts are split
 * by layout into numbers and pointers to their digits, then range-checked, and the results are
 * written back through putNumber and writeGroups. Layout 0 puts the year first, 1 the day and 2
 * the month. Day counts start with 0 for 1 January 600, while days within a year start at 1. No
 * state is kept between calls.
 */
#include "pcalendar.h"

#include <cstring>

#include "creturncode.h"

namespace
{
// Days before each month in a common year.
const unsigned int kCumulative[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// A split date, as numbers and as pointers into the caller's text. The pointed-to digits have no
// terminator of their own and last only as long as that text.
struct stDateParts
{
    unsigned int year;
    unsigned int month;
    unsigned int day;
    const char* yearText;
    const char* monthText;
    const char* dayText;
};

bool isSeparator(char c)
{
    return c == '-' || c == '.' || c == '/';
}

// With n 0 the result is true and the value 0. On false the value holds only the digits read so
// far.
bool digitsToNumber(const char* p, unsigned int n, unsigned int& value)
{
    value = 0;
    for (unsigned int i = 0; i < n; ++i)
    {
        if (p[i] < '0' || p[i] > '9')
        {
            return false;
        }
        value = value * 10 + unsigned(p[i] - '0');
    }
    return true;
}

// Layout, length, separators and digits; no range checks.
bool splitDate(const char* text, int layout, stDateParts& parts)
{
    // Reading stops after 11 characters, enough to tell a 10-character date from a longer text.
    if (!text || strnlen(text, 11) != 10)
    {
        return false;
    }
    unsigned int yearAt, monthAt, dayAt;
    switch (layout)
    {
    case 0:
        if (!isSeparator(text[4]) || !isSeparator(text[7]))
        {
            return false;
        }
        yearAt = 0, monthAt = 5, dayAt = 8;
        break;
    case 1:
    case 2:
        // Both layouts have two digits, two digits and then the year, so only the places of day
        // and month differ. The two separators need not match each other.
        if (!isSeparator(text[2]) || !isSeparator(text[5]))
        {
            return false;
        }
        yearAt = 6;
        dayAt = layout == 1 ? 0 : 3;
        monthAt = layout == 1 ? 3 : 0;
        break;
    default:
        return false;
    }
    parts.yearText = text + yearAt;
    parts.monthText = text + monthAt;
    parts.dayText = text + dayAt;
    return digitsToNumber(parts.yearText, 4, parts.year) && digitsToNumber(parts.monthText, 2, parts.month) &&
           digitsToNumber(parts.dayText, 2, parts.day);
}

// The return code can be ignored because the only failure is a null pointer.
unsigned int daysInMonth(unsigned int year, unsigned int month)
{
    unsigned int days = 0;
    P_getDaysForMonth(year, month, &days);
    return days;
}

// Month is tested before the day, because the month length is 31 for a month outside 1 to 12 and
// would not reject it.
bool parseDate(const char* text, int layout, stDateParts& parts)
{
    return splitDate(text, layout, parts) && parts.month >= 1 && parts.month <= 12 && parts.day >= 1 &&
           parts.day <= daysInMonth(parts.year, parts.month);
}

unsigned int yearLength(unsigned int year)
{
    return P_isLeapYear(year) ? 366 : 365;
}

// Days of the year that lie before the month, which must be 1 to 12. March 2024 gives 59 + 1 = 60.
unsigned int monthStart(unsigned int year, unsigned int month)
{
    return kCumulative[month - 1] + ((month > 2 && P_isLeapYear(year)) ? 1 : 0);
}

// Month and day of a day within the year (1 to the year's length).
void splitDayOfYear(unsigned int year, unsigned int dayOfYear, unsigned int& month, unsigned int& day)
{
    month = 1;
    // The comparison is strict because a month's start equals the last day of the month before.
    // Day 60 of 2024 passes January (31 < 60), stops at February (60 < 60 fails) and gives 60 - 31
    // = 29 February.
    while (month < 12 && monthStart(year, month + 1) < dayOfYear)
    {
        ++month;
    }
    day = dayOfYear - monthStart(year, month);
}

// Digits only, at most maxDigits; an empty text is 0.
bool parseCount(const char* text, unsigned int maxDigits, unsigned int& value)
{
    if (!text)
    {
        return false;
    }
    // Looking one character past the limit is what reveals a text that is too long.
    const size_t n = strnlen(text, maxDigits + 1);
    return n <= maxDigits && digitsToNumber(text, unsigned(n), value);
}

// Decimal digits of value, zero-padded to width; returns the end.
char* putNumber(char* out, unsigned int value, unsigned int width)
{
    // Ten digits hold the largest 32-bit value. They are collected lowest first and written out in
    // reverse below.
    char digits[10];
    unsigned int n = 0;
    // The body runs at least once, so 0 gives one digit. The width only pads and never cuts a
    // longer number.
    do
    {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    for (; width > n; --width)
    {
        *out++ = '0';
    }
    while (n)
    {
        *out++ = digits[--n];
    }
    return out;
}

// Three groups: the first of width firstWidth, the middle 2 digits, the last
// lastWidth; the separator between them unless it is 0; then a terminator.
void writeGroups(char* out, const unsigned int* groups, unsigned int firstWidth, unsigned int lastWidth,
                 char separator)
{
    out = putNumber(out, groups[0], firstWidth);
    if (separator)
    {
        *out++ = separator;
    }
    out = putNumber(out, groups[1], 2);
    if (separator)
    {
        *out++ = separator;
    }
    out = putNumber(out, groups[2], lastWidth);
    *out = 0;
}

// Leading decimal digits of a record field, as far as they go and never
// past the field's own size.
template <size_t N> int leadingNumber(const char (&field)[N])
{
    int value = 0;
    // The bound on i also covers a field filled with digits and lacking a terminator. A field
    // without a leading digit gives 0.
    for (size_t i = 0; i < N && field[i] >= '0' && field[i] <= '9'; ++i)
    {
        value = value * 10 + (field[i] - '0');
    }
    return value;
}
} // namespace

int P_isLeapYear(unsigned int year)
{
    // Gregorian rule for every year, including early ones: 1900 is not a leap year, 2000 is.
    return ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 1 : 0;
}

// Both ends are included, and a reversed range counts as 0. For 600 to 604 the counts are 147 -
// 146 = 1, the leap year being 604.
unsigned int P_getNumLeapDays(unsigned int first, unsigned int last)
{
    if (first > last)
    {
        return 0;
    }
    // leap years in 0..n; year 0 is one
    auto upTo = [](unsigned int n) { return n / 4 - n / 100 + n / 400 + 1; };
    // first is tested because first - 1 would wrap for year 0.
    return upTo(last) - (first ? upTo(first - 1) : 0);
}

int P_getDaysForMonth(unsigned int year, unsigned int month, unsigned int* days)
{
    if (!days)
    {
        return RC_INVALID_PARAMETER;
    }
    switch (month)
    {
    case 2:
        *days = P_isLeapYear(year) ? 29 : 28;
        break;
    case 4:
    case 6:
    case 9:
    case 11:
        *days = 30;
        break;
    // A month outside 1 to 12 also ends here and gets 31, so the range has to be checked by the
    // caller.
    default:
        *days = 31;
        break;
    }
    return RC_SUCCESS;
}

int P_stringToDate(const char* text, int layout, stP_DATE_TEXT* date)
{
    stDateParts parts;
    // parts is filled only when the parse succeeds, and nothing is written to date before that.
    if (!date || !parseDate(text, layout, parts))
    {
        return RC_INVALID_PARAMETER;
    }
    // The digits are copied as text, so leading zeros survive: May stays "05".
    memcpy(date->m_szYear, parts.yearText, 4);
    date->m_szYear[4] = 0;
    memcpy(date->m_szMonth, parts.monthText, 2);
    date->m_szMonth[2] = 0;
    memcpy(date->m_szDay, parts.dayText, 2);
    date->m_szDay[2] = 0;
    return RC_SUCCESS;
}

int P_stringToDateValues(const char* text, int layout, int* year, int* month, int* day)
{
    stDateParts parts;
    if (!year || !month || !day || !parseDate(text, layout, parts))
    {
        return RC_INVALID_PARAMETER;
    }
    *year = int(parts.year);
    *month = int(parts.month);
    *day = int(parts.day);
    return RC_SUCCESS;
}

int P_dateValuesToString(char* out, unsigned int size, int layout, int year, int month, int day)
{
    // The output is 10 characters and a terminator, hence 11. The year range keeps the year at
    // four digits, with 600 written as "0600".
    if (!out || size < 11 || year < 600 || year > 3339 || month < 1 || month > 12 || day < 1 || day > 31)
    {
        return RC_INVALID_PARAMETER;
    }
    if (layout < 0 || layout > 2)
    {
        return RC_INVALID_PARAMETER;
    }
    const unsigned int y = unsigned(year), m = unsigned(month), d = unsigned(day);
    // One row per layout, in writing order. The widths passed below must follow it, since the
    // four-digit year is first in layout 0 and last in the others.
    const unsigned int order[3][3] = {{y, m, d}, {d, m, y}, {m, d, y}};
    writeGroups(out, order[layout], layout == 0 ? 4 : 2, layout == 0 ? 2 : 4, '-');
    return RC_SUCCESS;
}

int P_dateToString(char* out, unsigned int size, int layout, const stP_DATE_TEXT* date)
{
    if (!date)
    {
        return RC_INVALID_PARAMETER;
    }
    // Fields that hold no number become 0, which the range checks of P_dateValuesToString refuse.
    return P_dateValuesToString(out, size, layout, leadingNumber(date->m_szYear),
                                leadingNumber(date->m_szMonth), leadingNumber(date->m_szDay));
}

int P_dateToDays(const char* text, int layout, char* out)
{
    stDateParts parts;
    // Uses splitDate and its own ranges, so the day is held to 1 to 31 and not to the length of
    // its month.
    if (!out || !splitDate(text, layout, parts) || parts.year < 600 || parts.year > 8337 || parts.month < 1 ||
        parts.month > 12 || parts.day < 1 || parts.day > 31)
    {
        return RC_INVALID_PARAMETER;
    }
    unsigned int day = parts.day;
    // Whole years since 600 plus their leap days, the given year's included.
    unsigned int value = (parts.year - 600) * 365 + P_getNumLeapDays(600, parts.year);
    if (P_isLeapYear(parts.year))
    {
        // the year's own leap day is already counted; it lies after these
        if (parts.month == 1 || (parts.month == 2 && day <= 28))
        {
            --value;
        }
        else if (parts.month == 2 && day == 29)
        {
            // The leap day already in the total stands for the 29th itself, so the day is counted
            // as 28 to avoid adding it twice.
            day = 28;
        }
    }
    // The final 1 is taken off so that 1 January 600 is 0. For 1 March 604: 4 * 365 + 1 leap day +
    // 1 + 59 - 1 = 1520.
    value += day + kCumulative[parts.month - 1] - 1;
    // putNumber returns the position after the last digit, which is where the terminator goes.
    putNumber(out, value, 1)[0] = 0;
    return RC_SUCCESS;
}

int P_daysToDate(const char* days, int layout, char* out, int noSeparator)
{
    unsigned int d = 0;
    if (!out || layout < 0 || layout > 2 || !parseCount(days, 7, d))
    {
        return RC_INVALID_PARAMETER;
    }
    // Ignoring leap days can only place the year too late, so their number up to this estimate is
    // taken off before dividing again.
    const unsigned int estimate = 600 + d / 365;
    unsigned int leaps = P_getNumLeapDays(600, estimate);
    const unsigned int year0 = 600 + (d - leaps) / 365;
    if (year0 != estimate)
    {
        // The leap days must belong to the year finally used, or the day of the year would be
        // shifted.
        leaps = P_getNumLeapDays(600, year0);
    }
    unsigned int year = year0;
    // Signed, and corrected both ways, so that an estimate off by a year
    // cannot give a day outside the year.
    long long dayOfYear = (long long)d - 365LL * (year - 600) - leaps + 1 + (P_isLeapYear(year) ? 1 : 0);
    // The year steps back first, so that the length added is that of the year being entered.
    if (dayOfYear < 1)
    {
        --year;
        dayOfYear += yearLength(year);
    }
    else if (dayOfYear > yearLength(year))
    {
        // Here the length of the year being left is taken off before stepping on. Day 1460 first
        // gives 603 with day 366; minus 365 that is day 1 of 604.
        dayOfYear -= yearLength(year);
        ++year;
    }
    unsigned int month = 0, day = 0;
    splitDayOfYear(year, unsigned(dayOfYear), month, day);

    // layout 0 year first, then month and day; 1 day, month, year; 2 month, day, year
    const unsigned int order[3][3] = {{year, month, day}, {day, month, year}, {month, day, year}};
    const unsigned int* groups = order[layout];
    // Without separators the groups run together, as in 20240517 for layout 0.
    const char separator = noSeparator ? 0 : (layout == 0 ? '-' : '/');
    writeGroups(out, groups, layout == 0 ? 4 : 2, layout == 0 ? 2 : 4, separator);
    return RC_SUCCESS;
}

int P_dateToDaysInYear(const char* text, int layout, char* out)
{
    stDateParts parts;
    if (!out || !parseDate(text, layout, parts))
    {
        return RC_INVALID_PARAMETER;
    }
    // 1 March 2024 gives 60 + 1 = 61, written without padding.
    putNumber(out, monthStart(parts.year, parts.month) + parts.day, 1)[0] = 0;
    return RC_SUCCESS;
}

int P_daysInYearToDate(const char* text, const char* dayInYear, int layout, char* out)
{
    unsigned int dayOfYear = 0;
    stDateParts parts;
    // The text supplies the year; its month and day must be valid but do not affect the result.
    if (!out || !parseCount(dayInYear, 3, dayOfYear) || !parseDate(text, layout, parts))
    {
        return RC_INVALID_PARAMETER;
    }
    // An empty day text was read as 0 and is refused here. 366 passes only in a leap year.
    if (dayOfYear == 0 || dayOfYear > yearLength(parts.year))
    {
        return RC_INVALID_PARAMETER;
    }
    unsigned int month = 0, day = 0;
    splitDayOfYear(parts.year, dayOfYear, month, day);
    stP_DATE_TEXT date;
    memcpy(date.m_szYear, parts.yearText, 4);
    date.m_szYear[4] = 0;
    putNumber(date.m_szMonth, month, 2)[0] = 0;
    putNumber(date.m_szDay, day, 2)[0] = 0;
    // out must have room for 11 bytes, the size stated here on the caller's behalf. The result
    // uses '-' whatever separators the text had, and years outside 600 to 3339 are refused by the
    // formatter.
    return P_dateToString(out, 11, layout, &date);
}
