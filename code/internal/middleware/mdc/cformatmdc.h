#pragma once

#include "cbasemdc.h"
#include "cbytebuffer.h"

// One token format: name, type, first code point of its range, input and
// output character sets and whether it is predefined.
class CFormatMdc : public CBaseMdc
{
public:
    CFormatMdc() = default;
    CFormatMdc(const CFormatMdc& other) = default;
    CFormatMdc& operator=(const CFormatMdc& other) = default;
    ~CFormatMdc() override = default;

    // Character sets as upper-case hex, each only when not empty. 1.
    int Encode(CMessageAttributeList& list) override;
    // The name must be 1 to 200 characters (-18), "basefrom" is required (-8). 1.
    int Decode(CMessageAttributeList& list, CError& error) override;
    using CBaseMdc::Decode;
    using CBaseMdc::Encode;

    PString GetFormatName() const { return m_sFormatName; }
    int SetFormatName(const PString& name);
    CByteBuffer GetInputSet() const { return m_clInputSet; }
    int SetInputSet(CByteBuffer& set);
    CByteBuffer GetOutputSet() const { return m_clOutputSet; }
    int SetOutputSet(CByteBuffer& set);
    int GetType() const { return m_i4Type; }
    int SetType(int type);
    int GetBaseFrom() const { return m_i4BaseFrom; }
    int SetBaseFrom(int base);
    int GetPredefinedFlag() const { return m_i4PredefinedFlag; }
    int SetPredefinedFlag(int flag);

private:
    PString m_sFormatName;
    CByteBuffer m_clInputSet;
    CByteBuffer m_clOutputSet;
    int m_i4Type = 0;
    int m_i4BaseFrom = 0;
    int m_i4PredefinedFlag = 0;
};
