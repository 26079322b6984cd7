#pragma once

#include "cbasemessage.h"

// Asks for the key id with which a protected value was made (9054). Unlike
// the rest of the family it holds the value as bytes.
class CWQGetKeyIdReq : public CBaseMessage
{
public:
    CWQGetKeyIdReq();
    ~CWQGetKeyIdReq() override = default;

    // "dataelement"."name" and "encryptdata"."data", the bytes as
    // upper-case hexadecimal text. 1, or the first failure.
    int Encode() override;
    // Both elements and both attributes are required (error 600 naming the
    // missing one). Data that is not hexadecimal leaves the bytes as
    // CByteBuffer::ToByte leaves them.
    int Decode(CError& error) override;

    PString GetDataElement() const { return m_sDataElementName; }
    void SetDataElement(const PString& name) { m_sDataElementName = name; }
    CByteBuffer GetData() const { return m_clData; }
    void SetData(const CByteBuffer& data) { m_clData = data; }

private:
    PString m_sDataElementName;
    CByteBuffer m_clData;
};
