#pragma once

#include <deque>

#include "cbasemdc.h"
#include "cbytebuffer.h"
#include "cdataelementmdc.h"
#include "cdataelementsettingmdc.h"
#include "cmessageposition.h"
#include "cpolicyauthmdc.h"

// The policy information of one policy: its name, type and default data
// element with its data elements, authorisation entries and data element
// settings. A "policyexinfo" element through a translator.
class CPolicyExInfoMdc : public CBaseMdc
{
public:
    CPolicyExInfoMdc();
    CPolicyExInfoMdc(const CPolicyExInfoMdc& other) = default;
    CPolicyExInfoMdc& operator=(const CPolicyExInfoMdc& other) = default;
    ~CPolicyExInfoMdc() override = default;

    // As a top-level element of the document.
    int Encode(CMessageTranslator* translator) override;
    // `list` views the "policyexinfo" element; everything read is appended.
    int Decode(CMessageAttributeList& list, CError& error, CMessageTranslator* translator) override;
    using CBaseMdc::Decode;
    using CBaseMdc::Encode;
    int Encode(CMessageTranslator* translator, CMessagePosition& position);
    // underParent 0 writes at the top of the document and ignores position.
    int Encode(CMessageTranslator* translator, CMessagePosition& position, unsigned char underParent);

    int GetHash(CByteBuffer& digest) const;

    PString GetPolicyName() const { return m_sPolicyName; }
    int SetPolicyName(const PString& name);
    PString GetDefaultDEName() const { return m_sDefaultDeName; }
    int SetDefaultDEName(const PString& name);
    PString GetPolicyType() const { return m_sPolicyType; }
    int SetPolicyType(const PString& type);
    int SetPolicyType(unsigned int type);
    std::deque<CDataElementMdc> GetDataElementList() const { return m_dataElements; }
    int SetDataElementList(const std::deque<CDataElementMdc>& list);
    std::deque<CPolicyAuthMdc> GetPolicyAuthList() const { return m_auths; }
    int SetPolicyAuthList(const std::deque<CPolicyAuthMdc>& list);
    std::deque<CDataElementSettingMdc> GetDataElementSettingList() const { return m_settings; }
    int SetDataElementSettingList(const std::deque<CDataElementSettingMdc>& list);

private:
    PString m_sPolicyName;
    PString m_sDefaultDeName;
    PString m_sPolicyType;
    std::deque<CDataElementMdc> m_dataElements;
    std::deque<CPolicyAuthMdc> m_auths;
    std::deque<CDataElementSettingMdc> m_settings;
};
