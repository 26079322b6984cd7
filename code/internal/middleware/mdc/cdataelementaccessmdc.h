#pragma once

#include "cbasemdc.h"

// Access and audit flags for one data element, with its no-access operation.
class CDataElementAccessMdc : public CBaseMdc
{
public:
    CDataElementAccessMdc() = default;
    CDataElementAccessMdc(const CDataElementAccessMdc& other) = default;
    CDataElementAccessMdc& operator=(const CDataElementAccessMdc& other) = default;
    ~CDataElementAccessMdc() override = default;

    int Encode(CMessageAttributeList& list) override;
    // The id must not be negative; the flags as for CAccessMdc. 1, else 0.
    int Decode(CMessageAttributeList& list, CError& error) override;
    using CBaseMdc::Decode;
    using CBaseMdc::Encode;

    void SetDataElementAccess(const PString& text);
    void SetDataElementAudit(const PString& text);
    PString GetDataElementAccess() const { return m_sAccessEx; }
    PString GetDataElementAudit() const { return m_sAuditEx; }
    int GetDataElementID() const { return m_i4Id; }
    void SetDataElementID(int id) { m_i4Id = id; }
    int GetNoAccessOperation() const { return m_i4NoAccessOperation; }
    void SetNoAccessOperation(int operation) { m_i4NoAccessOperation = operation; }

private:
    int m_i4Id = 0;
    PString m_sAccess;
    PString m_sAudit;
    PString m_sAccessEx;
    PString m_sAuditEx;
    int m_i4NoAccessOperation = 0;
};
