#pragma once

#include "pstring.h"

// Log levels; a higher number lets more records through.
enum class eLogLevelTag : int
{
    OFF = 1,
    SEVERE = 2,
    WARNING = 3,
    INFO = 4,
    CONFIG = 5,
    ALL = 6,
};

// One record as the front logger hands it to the output logger. A return
// code of 1 means the record carries no code.
class CLogRecord
{
public:
    CLogRecord();
    CLogRecord(eLogLevelTag level, const PString& text, long long time, int returnCode);
    CLogRecord(const CLogRecord& other) = default;
    CLogRecord& operator=(const CLogRecord& other) = default;
    virtual ~CLogRecord() = default;

    eLogLevelTag GetLevel() const { return m_eLevel; }
    const PString& GetText() const { return m_sText; }
    long long GetTime() const { return m_i8Time; }
    int GetReturnCode() const { return m_i4ReturnCode; }

private:
    eLogLevelTag m_eLevel;
    PString m_sText;
    long long m_i8Time;
    int m_i4ReturnCode;
};
