/*
 * Moves a user record between its fields and an attribute list, and digests it. Decoding goes
 * field by field and stops at the first invalid value, so fields read before it keep what they
 * took.
 */
#include "cusermdc.h"

#include "cindatavalidation.h"
#include "cmdcdigest.h"
#include "cmdcfields.h"
#include "creturncode.h"

CUserMdc::CUserMdc() : m_i4UserId(0), m_i4UserTypeId(0), m_ui4UserHash(0), m_i4ResolvedMember(0) {}

int CUserMdc::SetUserName(const PString& name)
{
    m_sUserName = name;
    return RC_SUCCESS;
}

int CUserMdc::Encode(CMessageAttributeList& list)
{
    list.Add(CMessageAttribute(PString("id"), m_i4UserId));
    if (m_sUserName.length() != 0)
    {
        list.Add(CMessageAttribute(PString("username"), m_sUserName));
    }
    list.Add(CMessageAttribute(PString("typeid"), m_i4UserTypeId));
    list.Add(CMessageAttribute(PString("resolvedmember"), m_i4ResolvedMember));
    return RC_SUCCESS;
}

int CUserMdc::Decode(CMessageAttributeList& list, CError& error)
{
    const CInDataValidation validation;
    // The lookup result is dropped: validation judges whatever the field holds afterwards, so a
    // missing id passes or fails by that value.
    CMdcFields::Optional(list, "id", m_i4UserId);
    int result = validation.ValidateID(m_i4UserId);
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "id", result);
    }
    CMdcFields::Optional(list, "username", m_sUserName);
    result = validation.ValidateUserName(m_sUserName);
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "username", result);
    }
    CMdcFields::Optional(list, "typeid", m_i4UserTypeId);
    result = validation.ValidateID(m_i4UserTypeId);
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "typeid", result);
    }
    return CMdcFields::Optional(list, "resolvedmember", m_i4ResolvedMember);
}

int CUserMdc::GetHash(CByteBuffer& digest) const
{
    CMdcDigest hash;
    // A digest to be compared with this one must be fed the same fields in the same order, the
    // user hash included.
    hash.Add(m_i4UserId);
    hash.Add(m_sUserName);
    hash.Add(m_i4UserTypeId);
    hash.Add(m_ui4UserHash);
    hash.Add(m_i4ResolvedMember);
    return hash.Final(digest);
}
