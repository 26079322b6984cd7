/*
 * Keeps a time as epoch seconds and turns it into text through fixed local buffers, which are
 * copied into a PString only after the conversion succeeded.
 */
#include "ctime.h"

#include <cstdio>
#include <ctime>

#include "creturncode.h"
#include "ptime.h"

CTime::CTime() : m_i8Seconds(0)
{
    SetSystemTime();
}

CTime::CTime(long long seconds) : m_i8Seconds(seconds) {}

int CTime::SetSystemTime()
{
    m_i8Seconds = GetCurrentTime();
    return RC_SUCCESS;
}

long long CTime::GetCurrentTime()
{
    return static_cast<long long>(time(nullptr));
}

PString CTime::ToString() const
{
    char text[32];
    if (P_dateTimeToString(m_i8Seconds, text, sizeof(text)) != RC_SUCCESS)
    {
        return PString();
    }
    return PString(text);
}

int CTime::GetTime(PString& text) const
{
    char buffer[64];
    const int rc = P_ctime(&m_i8Seconds, buffer, sizeof(buffer));
    if (rc == RC_SUCCESS)
    {
        text = PString(buffer);
    }
    return rc;
}

int CTime::GetTimeStamp(PString& text)
{
    stP_TIMEB now;
    P_getCurrentTimeB(&now);
    struct tm local;
    // Seconds and milliseconds both come from the single reading in now, so they cannot straddle a
    // second boundary.
    const int rc = P_localtime(&now.m_i8Seconds, &local);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    char buffer[64];
    const size_t n = strftime(buffer, sizeof(buffer), "%Y%m%d%H%M%S", &local);
    // For a four-digit year strftime returns 14, so the fraction starts at index 14, over the
    // terminator, with 50 bytes left.
    snprintf(buffer + n, sizeof(buffer) - n, ".%u", static_cast<unsigned int>(now.m_ui2MilliSeconds));
    text = PString(buffer);
    return RC_SUCCESS;
}

// Positive when this time is the later one: 100 against 40 gives 60.
int CTime::DiffTime(const CTime& other, double& seconds) const
{
    seconds = difftime(static_cast<time_t>(m_i8Seconds), static_cast<time_t>(other.m_i8Seconds));
    return RC_SUCCESS;
}

double CTime::operator-(const CTime& other) const
{
    double seconds = 0;
    DiffTime(other, seconds);
    return seconds;
}
