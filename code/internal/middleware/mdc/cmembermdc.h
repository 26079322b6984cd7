#pragma once

#include "cbasemdc.h"

// One member record: id, type, name and description, external source and
// its validity dates.
class CMemberMdc : public CBaseMdc
{
public:
    CMemberMdc();
    CMemberMdc(const CMemberMdc& other) = default;
    CMemberMdc& operator=(const CMemberMdc& other) = default;
    ~CMemberMdc() override = default;

    int Encode(CMessageAttributeList& list) override;
    // Checks the id, the type, the name (not for type 2) and that an end
    // date lies after the start date. 1 once all pass.
    int Decode(CMessageAttributeList& list, CError& error) override;
    using CBaseMdc::Decode;
    using CBaseMdc::Encode;

    int GetMemberId() const { return m_i4MemberId; }
    void SetMemberId(int id) { m_i4MemberId = id; }
    PString GetMemberName() const { return m_sMemberName; }
    int SetMemberName(const PString& name);
    PString GetMemberDescription() const { return m_sMemberDescription; }
    int SetMemberDescription(const PString& description);
    int GetMemberType() const { return m_i4MemberType; }
    void SetMemberType(int type) { m_i4MemberType = type; }
    int GetExternalSourceID() const { return m_i4ExternalSourceId; }
    int SetExternalSourceID(int id);
    PString GetStartDate() const { return m_sStartDate; }
    int SetStartDate(const PString& date);
    PString GetEndDate() const { return m_sEndDate; }
    int SetEndDate(const PString& date);
    unsigned int GetRoleOrUserExpire() const { return m_ui4RoleOrUserExpire; }
    void SetRoleOrUserExpire(unsigned int expire) { m_ui4RoleOrUserExpire = expire; }

private:
    int m_i4MemberId;
    PString m_sMemberName;
    PString m_sMemberDescription;
    int m_i4MemberType;
    int m_i4ExternalSourceId;
    PString m_sStartDate;
    PString m_sEndDate;
    unsigned int m_ui4RoleOrUserExpire;
};
