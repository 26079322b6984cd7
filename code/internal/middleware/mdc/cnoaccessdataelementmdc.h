#pragma once

#include "cbasemdc.h"
#include "cbytebuffer.h"

// What a caller without access to a data element gets: the element's id,
// the no-access operation and the no-access value.
class CNoAccessDataElementMdc : public CBaseMdc
{
public:
    CNoAccessDataElementMdc() = default;
    CNoAccessDataElementMdc(const CNoAccessDataElementMdc& other) = default;
    CNoAccessDataElementMdc& operator=(const CNoAccessDataElementMdc& other) = default;
    ~CNoAccessDataElementMdc() override = default;

    int Encode(CMessageAttributeList& list) override;
    // The id must not be negative: 1, else 0.
    int Decode(CMessageAttributeList& list, CError& error) override;
    using CBaseMdc::Decode;
    using CBaseMdc::Encode;

    int GetHash(CByteBuffer& digest) const;

    int GetDataElementID() const { return m_i4Id; }
    void SetDataElementID(int id) { m_i4Id = id; }
    int GetNoAccessOperation() const { return m_i4NoAccessOperation; }
    void SetNoAccessOperation(int operation) { m_i4NoAccessOperation = operation; }
    PString GetNoAccessValue() const { return m_sNoAccessValue; }
    void SetNoAccessValue(const PString& value) { m_sNoAccessValue = value; }

private:
    int m_i4Id = 0;
    int m_i4NoAccessOperation = 0;
    PString m_sNoAccessValue;
};
