/*
 * Fills a log record; the default one is INFO, stamped with the current time in seconds, with
 * return code 1.
 */
#include "clogrecord.h"

#include <ctime>

CLogRecord::CLogRecord()
    : m_eLevel(eLogLevelTag::INFO), m_i8Time(static_cast<long long>(time(nullptr))), m_i4ReturnCode(1)
{
}

CLogRecord::CLogRecord(eLogLevelTag level, const PString& text, long long time, int returnCode)
    : m_eLevel(level), m_sText(text), m_i8Time(time), m_i4ReturnCode(returnCode)
{
}
