#pragma once

#include "cbasemdc.h"
#include "cbytebuffer.h"

// The user side of a target, written as the attributes of a "member"
// element. The hash number travels only in the digest.
class CUserMdc : public CBaseMdc
{
public:
    CUserMdc();
    CUserMdc(const CUserMdc& other) = default;
    CUserMdc& operator=(const CUserMdc& other) = default;
    ~CUserMdc() override = default;

    // "id", "username" (when set), "typeid", "resolvedmember". 1.
    int Encode(CMessageAttributeList& list) override;
    // Checks the ids and the user name; then the lookup of
    // "resolvedmember": 1, or -8 without an error when it is absent.
    int Decode(CMessageAttributeList& list, CError& error) override;
    using CBaseMdc::Decode;
    using CBaseMdc::Encode;

    // -1 for an empty name.
    int GetHash(CByteBuffer& digest) const;

    int GetUserId() const { return m_i4UserId; }
    void SetUserId(int id) { m_i4UserId = id; }
    PString GetUserName() const { return m_sUserName; }
    int SetUserName(const PString& name);
    int GetUserTypeID() const { return m_i4UserTypeId; }
    void SetUserTypeID(int id) { m_i4UserTypeId = id; }
    unsigned int GetUserHash() const { return m_ui4UserHash; }
    void SetUserHash(unsigned int hash) { m_ui4UserHash = hash; }
    int GetResolvedMember() const { return m_i4ResolvedMember; }
    void SetResolvedMember(int member) { m_i4ResolvedMember = member; }

private:
    int m_i4UserId;
    PString m_sUserName;
    int m_i4UserTypeId;
    unsigned int m_ui4UserHash;
    int m_i4ResolvedMember;
};
