#pragma once

#include "cbasemessage.h"

// Asks for the current key id of a data element (9052).
class CWQGetCurrentKeyIdReq : public CBaseMessage
{
public:
    CWQGetCurrentKeyIdReq();
    ~CWQGetCurrentKeyIdReq() override = default;

    // "dataelement"."name".
    int Encode() override;
    // Both the element and its "name" are required (error 600 naming the
    // missing one).
    int Decode(CError& error) override;

    PString GetDataElement() const { return m_sDataElementName; }
    void SetDataElement(const PString& name) { m_sDataElementName = name; }

private:
    PString m_sDataElementName;
};
