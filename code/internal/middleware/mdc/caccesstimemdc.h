#pragma once

#include <array>

#include "cbasemdc.h"
#include "cbytebuffer.h"

// Hours of access for each day of the week as text, with the data element id.
class CAccessTimeMdc : public CBaseMdc
{
public:
    CAccessTimeMdc();
    CAccessTimeMdc(const CAccessTimeMdc& other) = default;
    CAccessTimeMdc& operator=(const CAccessTimeMdc& other) = default;
    ~CAccessTimeMdc() override = default;

    // The seven days always, "dataelementid" when above 0. 1.
    int Encode(CMessageAttributeList& list) override;
    // Absent days read empty; the id must not be negative. 1, else 0.
    int Decode(CMessageAttributeList& list, CError& error) override;
    using CBaseMdc::Decode;
    using CBaseMdc::Encode;

    int GetHash(CByteBuffer& digest) const;

    PString GetDay0AccessTime() const { return m_days[0]; }
    void SetDay0AccessTime(const PString& text) { m_days[0] = text; }
    PString GetDay1AccessTime() const { return m_days[1]; }
    void SetDay1AccessTime(const PString& text) { m_days[1] = text; }
    PString GetDay2AccessTime() const { return m_days[2]; }
    void SetDay2AccessTime(const PString& text) { m_days[2] = text; }
    PString GetDay3AccessTime() const { return m_days[3]; }
    void SetDay3AccessTime(const PString& text) { m_days[3] = text; }
    PString GetDay4AccessTime() const { return m_days[4]; }
    void SetDay4AccessTime(const PString& text) { m_days[4] = text; }
    PString GetDay5AccessTime() const { return m_days[5]; }
    void SetDay5AccessTime(const PString& text) { m_days[5] = text; }
    PString GetDay6AccessTime() const { return m_days[6]; }
    void SetDay6AccessTime(const PString& text) { m_days[6] = text; }
    int GetDataElementID() const { return m_i4DataElementId; }
    void SetDataElementID(int id) { m_i4DataElementId = id; }

private:
    std::array<PString, 7> m_days;
    int m_i4DataElementId;
};
