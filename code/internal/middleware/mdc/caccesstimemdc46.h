#pragma once

#include "cbasemdc.h"
#include "cbytebuffer.h"

// One access window: a day of the week with start and end hour and minute.
class CAccessTimeMdc46 : public CBaseMdc
{
public:
    CAccessTimeMdc46() = default;
    CAccessTimeMdc46(const CAccessTimeMdc46& other) = default;
    CAccessTimeMdc46& operator=(const CAccessTimeMdc46& other) = default;
    ~CAccessTimeMdc46() override = default;

    // "day", "starthour", "startminute", "endhour", "endminute". 1.
    int Encode(CMessageAttributeList& list) override;
    // All five required (-8); day 0 to 6, hours 0 to 24, minutes 0 to 59 (0).
    int Decode(CMessageAttributeList& list, CError& error) override;
    using CBaseMdc::Decode;
    using CBaseMdc::Encode;

    int GetHash(CByteBuffer& digest) const;

    int GetDay() const { return m_i4Day; }
    void SetDay(int day) { m_i4Day = day; }
    int GetAccessTimeFromH() const { return m_i4FromHour; }
    void SetAccessTimeFromH(int hour) { m_i4FromHour = hour; }
    int GetAccessTimeFromM() const { return m_i4FromMinute; }
    void SetAccessTimeFromM(int minute) { m_i4FromMinute = minute; }
    int GetAccessTimeTomH() const { return m_i4ToHour; }
    void SetAccessTimeTomH(int hour) { m_i4ToHour = hour; }
    int GetAccessTimeTomM() const { return m_i4ToMinute; }
    void SetAccessTimeTomM(int minute) { m_i4ToMinute = minute; }

private:
    int m_i4Day = 0;
    int m_i4FromHour = 0;
    int m_i4FromMinute = 0;
    int m_i4ToHour = 0;
    int m_i4ToMinute = 0;
};
