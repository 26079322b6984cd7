/*
 * Converts 64-bit epoch seconds to local calendar time and text, and back again. The functions
 * that set a time of day fill a struct tm through P_localtime, overwrite hour, minute and second,
 * and let mktime turn the result into seconds. Text comes from ctime_r or strftime, and the
 * millisecond form is spliced out of the ctime text. Nothing is kept between calls, but results
 * depend on the process's time zone and, for today's date, on the clock.
 */
#include "ptime.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "creturncode.h"

namespace
{
// The length of a ctime text, its line feed included.
constexpr unsigned int kCtimeLength = 25;

// Fills every field, the current time of day included, so callers overwrite what they do not want.
// The clock is read on each call, so two calls around midnight can give different dates.
int today(struct tm* local)
{
    const long long now = static_cast<long long>(time(nullptr));
    return P_localtime(&now, local);
}
} // namespace

// The fields are read as UTC, so the time zone plays no part, and timegm normalises the caller's
// structure in place. The -1 for null is also the value of 1969-12-31 23:59:59.
long long P_timegm(struct tm* utc)
{
    return utc == nullptr ? -1 : static_cast<long long>(timegm(utc));
}

int P_localtime(const long long* seconds, struct tm* local)
{
    if (seconds == nullptr || local == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const time_t t = static_cast<time_t>(*seconds);
    // localtime_r fills the caller's structure, not a static one shared by threads. It fails when
    // the year does not fit tm_year.
    return localtime_r(&t, local) != nullptr ? RC_SUCCESS : RC_FAILED;
}

int P_getTimeFromSeconds(int secondsAfterMidnight, long long* seconds)
{
    if (seconds == nullptr || secondsAfterMidnight < 0 || secondsAfterMidnight > 86400)
    {
        return RC_INVALID_PARAMETER;
    }
    struct tm local;
    const int rc = today(&local);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // 47109 splits into 13 hours, 5 minutes and 9 seconds. 86400 gives hour 24, which mktime turns
    // into the next day's midnight.
    local.tm_hour = secondsAfterMidnight / 3600;
    local.tm_min = secondsAfterMidnight % 3600 / 60;
    local.tm_sec = secondsAfterMidnight % 60;
    // The flag copied from now may be wrong for the new time on a day the clocks change, which
    // would shift the result by an hour; -1 makes mktime work it out.
    local.tm_isdst = -1;
    *seconds = static_cast<long long>(mktime(&local));
    return RC_SUCCESS;
}

// Built from the local clock reading, not from the seconds modulo 86400, so the zone offset is
// included: 13:05:09 gives 47109. The output stays untouched on failure.
int P_getSecondsFromTime(const long long* seconds, int* secondsAfterMidnight)
{
    if (seconds == nullptr || secondsAfterMidnight == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    struct tm local;
    const int rc = P_localtime(seconds, &local);
    if (rc == RC_SUCCESS)
    {
        *secondsAfterMidnight = local.tm_sec + 3600 * local.tm_hour + 60 * local.tm_min;
    }
    return rc;
}

int P_getDateWithZeroTime(long long* seconds)
{
    if (seconds == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    struct tm local;
    const int rc = today(&local);
    if (rc == RC_SUCCESS)
    {
        local.tm_hour = 0;
        local.tm_min = 0;
        local.tm_sec = 0;
        // Midnight may lie on the other side of a clock change from now, so mktime has to decide
        // about daylight saving afresh.
        local.tm_isdst = -1;
        *seconds = static_cast<long long>(mktime(&local));
    }
    return rc;
}

int P_ctime(const long long* seconds, char* out, unsigned int size)
{
    if (seconds == nullptr || out == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // ctime_r is not told the buffer's size and needs 26 bytes, so the check has to come before
    // the call.
    if (size <= 26)
    {
        return RC_BUFFER_TOO_SMALL;
    }
    const time_t t = static_cast<time_t>(*seconds);
    return ctime_r(&t, out) != nullptr ? RC_SUCCESS : RC_FAILED;
}

int P_timeToFormattedString(long long seconds, char* out, unsigned int size, unsigned int expectedLength,
                            const char* format)
{
    if (seconds == 0 || out == nullptr || format == nullptr || size == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    // expectedLength leaves out the terminator: 8 characters need a size of at least 9.
    if (size < expectedLength + 1)
    {
        return RC_BUFFER_TOO_SMALL;
    }
    struct tm local;
    const int rc = P_localtime(&seconds, &local);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    const size_t written = strftime(out, size, format, &local);
    // strftime returns 0 when the text does not fit, so that case is refused here as well. By then
    // the output may already have been written to.
    return written == expectedLength ? RC_SUCCESS : RC_INVALID_PARAMETER;
}

int P_timeToString(long long seconds, char* out, unsigned int size)
{
    return P_timeToFormattedString(seconds, out, size, 8, "%H:%M:%S");
}

int P_dateTimeToString(long long seconds, char* out, unsigned int size)
{
    // Ten characters of date, a blank and eight of time make 19; a five-digit year is therefore
    // refused.
    return P_timeToFormattedString(seconds, out, size, 19, "%Y-%m-%d %H:%M:%S");
}

void P_getCurrentTimeB(stP_TIMEB* now)
{
    if (now == nullptr)
    {
        return;
    }
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    now->m_i8Seconds = static_cast<long long>(ts.tv_sec);
    // Cut, not rounded: 42999999 nanoseconds give 42, and the value stays within 0..999.
    now->m_ui2MilliSeconds = static_cast<unsigned short>(ts.tv_nsec / 1000000);
}

int P_getTimeWithMilliSec(char* out, unsigned int size)
{
    if (out == nullptr || size == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    stP_TIMEB now;
    P_getCurrentTimeB(&now);
    return P_getTimeWithMilliSecEx(&now, out, size);
}

int P_getTimeWithMilliSecEx(const stP_TIMEB* time, char* out, unsigned int size)
{
    if (time == nullptr || out == nullptr || size == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    // With up to three millisecond digits the text is 19 + 1 + 3 + 5 = 28 characters, 29 with the
    // terminator.
    if (size < 30)
    {
        return RC_BUFFER_TOO_SMALL;
    }
    char text[64];
    const int rc = P_ctime(&time->m_i8Seconds, text, sizeof(text));
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    memset(out, 0, size);
    // The split at offset 19 holds only for a four-digit year; other years change the length.
    if (strlen(text) != kCtimeLength)
    {
        return RC_FAILED;
    }
    // Weekday to seconds, the milliseconds, then the blank and the year.
    snprintf(out, size, "%.19s.%u%.5s", text, static_cast<unsigned int>(time->m_ui2MilliSeconds), text + 19);
    return RC_SUCCESS;
}

int P_getTimeFromString(const char* text, int /*unused*/, long long* seconds)
{
    // strnlen stops after nine characters, enough to tell a longer text from one of exactly eight.
    if (text == nullptr || seconds == nullptr || strnlen(text, 9) != 8 || text[2] != ':' || text[5] != ':')
    {
        return RC_INVALID_PARAMETER;
    }
    for (int i : {0, 1, 3, 4, 6, 7})
    {
        // isdigit is undefined for negative values, which a plain char above 127 can have.
        if (!isdigit(static_cast<unsigned char>(text[i])))
        {
            return RC_INVALID_PARAMETER;
        }
    }
    const int hour = (text[0] - '0') * 10 + (text[1] - '0');
    const int minute = (text[3] - '0') * 10 + (text[4] - '0');
    const int second = (text[6] - '0') * 10 + (text[7] - '0');
    // The upper limits themselves pass and carry over in mktime: "24:00:00" is the next day's
    // midnight, and "24:60:60" is 01:01:00 of the next day.
    if (hour > 24 || minute > 60 || second > 60)
    {
        return RC_INVALID_PARAMETER;
    }
    struct tm local;
    // *seconds is input as well as output: it supplies the date that is kept, so it must be set
    // before the call.
    const int rc = P_localtime(seconds, &local);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    *seconds = static_cast<long long>(mktime(&local));
    return rc;
}
