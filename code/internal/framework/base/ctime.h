#pragma once

#include "pstring.h"

// A point in time: seconds since the epoch.
class CTime
{
public:
    // The current time.
    CTime();
    explicit CTime(long long seconds);
    CTime(const CTime& other) = default;
    CTime& operator=(const CTime& other) = default;
    virtual ~CTime() = default;

    int SetSystemTime();
    static long long GetCurrentTime();
    long long GetSeconds() const { return m_i8Seconds; }

    // "%Y-%m-%d %H:%M:%S" in local time; empty when formatting fails (also
    // for the value 0).
    PString ToString() const;
    // The ctime text of the value, line feed included; P_ctime's result.
    int GetTime(PString& text) const;
    // "%Y%m%d%H%M%S.<milliseconds>" of the current local time (not of the
    // value); the text is set only on 1.
    static int GetTimeStamp(PString& text);
    int DiffTime(const CTime& other, double& seconds) const;
    double operator-(const CTime& other) const;

private:
    long long m_i8Seconds;
};
