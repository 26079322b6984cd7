#pragma once

#include "cbasemdc.h"
#include "cbytebuffer.h"

// One data element setting of a policy: a resource with its access and
// audit flags and its no-access operation, carried unchanged.
class CDataElementSettingMdc : public CBaseMdc
{
public:
    CDataElementSettingMdc() = default;
    CDataElementSettingMdc(const CDataElementSettingMdc& other) = default;
    CDataElementSettingMdc& operator=(const CDataElementSettingMdc& other) = default;
    ~CDataElementSettingMdc() override = default;

    int Encode(CMessageAttributeList& list) override;
    // The resource must be 1 to 200 characters (-18), the operation at most
    // 2147483647 (0). 1.
    int Decode(CMessageAttributeList& list, CError& error) override;
    using CBaseMdc::Decode;
    using CBaseMdc::Encode;

    int GetHash(CByteBuffer& digest) const;

    PString GetResource() const { return m_sResource; }
    void SetResource(const PString& resource) { m_sResource = resource; }
    PString GetAccess() const { return m_sAccess; }
    void SetAccess(const PString& access) { m_sAccess = access; }
    PString GetAudit() const { return m_sAudit; }
    void SetAudit(const PString& audit) { m_sAudit = audit; }
    unsigned int GetNoAccessOperation() const { return m_ui4NoAccessOperation; }
    void SetNoAccessOperation(const unsigned int& operation) { m_ui4NoAccessOperation = operation; }

private:
    PString m_sResource;
    PString m_sAccess;
    PString m_sAudit;
    unsigned int m_ui4NoAccessOperation = 0;
};
