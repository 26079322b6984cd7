#pragma once

#include <array>

#include "cbasemdc.h"

class CXmlTextWriter;

// Date and time of an audit event as nine integers; -1 means not set.
class CDateTimeMdc : public CBaseMdc
{
public:
    CDateTimeMdc();
    CDateTimeMdc(const CDateTimeMdc& other) = default;
    CDateTimeMdc& operator=(const CDateTimeMdc& other) = default;
    ~CDateTimeMdc() override = default;

    // The nine keys in order as signed decimal text. 1.
    int Encode(CMessageAttributeList& list) override;
    // The same nine attributes into the element the writer has open.
    void Print(CXmlTextWriter& writer) const;
    // Every key optional (absent reads 0), nothing checked; answers the
    // last lookup, so a missing "dstflag" gives -8.
    int Decode(CMessageAttributeList& list, CError& error) override;
    using CBaseMdc::Decode;
    using CBaseMdc::Encode;

    // Sets all nine fields to value (0 for a cleared record).
    void Reset(int value);

    int GetYear() const { return m_i4Year; }
    void SetYear(int value) { m_i4Year = value; }
    int GetMonth() const { return m_i4Month; }
    void SetMonth(int value) { m_i4Month = value; }
    int GetDay() const { return m_i4Day; }
    void SetDay(int value) { m_i4Day = value; }
    int GetHour() const { return m_i4Hour; }
    void SetHour(int value) { m_i4Hour = value; }
    int GetMinute() const { return m_i4Minute; }
    void SetMinute(int value) { m_i4Minute = value; }
    int GetSecond() const { return m_i4Second; }
    void SetSecond(int value) { m_i4Second = value; }
    int GetMilliSec() const { return m_i4MilliSec; }
    void SetMilliSec(int value) { m_i4MilliSec = value; }
    int GetTimeZone() const { return m_i4TimeZone; }
    void SetTimeZone(int value) { m_i4TimeZone = value; }
    int GetDstFlag() const { return m_i4DstFlag; }
    void SetDstFlag(int value) { m_i4DstFlag = value; }

private:
    // The fields in wire order, next to their keys.
    std::array<int*, 9> Fields();

    int m_i4Year;
    int m_i4Month;
    int m_i4Day;
    int m_i4Hour;
    int m_i4Minute;
    int m_i4Second;
    int m_i4MilliSec;
    int m_i4TimeZone;
    int m_i4DstFlag;
};
