#pragma once

// Time as signed 64-bit seconds since 1970-01-01 00:00:00 UTC, converted to
// the process's local time and to the system's fixed text forms. Results: 1,
// 0 when the platform conversion fails, -1 bad argument, -16 buffer too small.

#include <ctime>

// Seconds and milliseconds of one instant.
struct stP_TIMEB
{
    long long m_i8Seconds;
    unsigned short m_ui2MilliSeconds;
};

long long P_timegm(struct tm* utc);
int P_localtime(const long long* seconds, struct tm* local);
// Today's local date at secondsAfterMidnight (0..86400).
int P_getTimeFromSeconds(int secondsAfterMidnight, long long* seconds);
// Seconds after local midnight of the given time.
int P_getSecondsFromTime(const long long* seconds, int* secondsAfterMidnight);
// Today's local midnight.
int P_getDateWithZeroTime(long long* seconds);
// The ctime text ("Tue Mar  5 13:05:09 2024\n"); the size must exceed 26.
int P_ctime(const long long* seconds, char* out, unsigned int size);
// strftime of the local time; the value 0 is refused (-1), and so is a text
// whose length is not expectedLength; -16 when size < expectedLength + 1.
int P_timeToFormattedString(long long seconds, char* out, unsigned int size, unsigned int expectedLength,
                            const char* format);
// "%H:%M:%S"
int P_timeToString(long long seconds, char* out, unsigned int size);
// "%Y-%m-%d %H:%M:%S"
int P_dateTimeToString(long long seconds, char* out, unsigned int size);
// The current instant (wall clock).
void P_getCurrentTimeB(stP_TIMEB* now);
// "Tue Mar  5 13:05:09.42 2024": the ctime text with the milliseconds (no
// leading zeros) after the seconds; size at least 30, the output zeroed first.
int P_getTimeWithMilliSec(char* out, unsigned int size);
int P_getTimeWithMilliSecEx(const stP_TIMEB* time, char* out, unsigned int size);
// Replaces the time of day of *seconds by "hh:mm:ss" (hour 0..24, minute and
// second 0..60, normalised by mktime).
int P_getTimeFromString(const char* text, int unused, long long* seconds);
