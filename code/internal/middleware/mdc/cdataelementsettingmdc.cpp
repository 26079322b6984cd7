/*
 * Moves one resource setting between its fields and an attribute list and digests it. Encode
 * leaves empty texts out, while Decode stops at the first value that fails its check, so fields
 * read before that keep their new values.
 */
#include "cdataelementsettingmdc.h"

#include "cindatavalidation.h"
#include "cmdcdigest.h"
#include "cmdcfields.h"
#include "creturncode.h"

namespace
{
void AddText(CMessageAttributeList& list, const char* key, const PString& text)
{
    if (text.length() != 0)
    {
        list.Add(CMessageAttribute(PString(key), text));
    }
}
} // namespace

int CDataElementSettingMdc::Encode(CMessageAttributeList& list)
{
    AddText(list, "resource", m_sResource);
    AddText(list, "access", m_sAccess);
    AddText(list, "audit", m_sAudit);
    list.Add(CMessageAttribute(PString("noaccessoperation"), m_ui4NoAccessOperation));
    return RC_SUCCESS;
}

int CDataElementSettingMdc::Decode(CMessageAttributeList& list, CError& error)
{
    const CInDataValidation validation;
    CMdcFields::Optional(list, "resource", m_sResource);
    int result = validation.ValidateName(m_sResource);
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "resource", result);
    }
    CMdcFields::Optional(list, "access", m_sAccess);
    CMdcFields::Optional(list, "audit", m_sAudit);
    CMdcFields::Optional(list, "noaccessoperation", m_ui4NoAccessOperation);
    // An operation of 2147483648 becomes -2147483648 in this cast, so a value above the int range
    // reaches the check as a negative number.
    result = validation.ValidateID(static_cast<int>(m_ui4NoAccessOperation));
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "noaccessoperation", result);
    }
    return RC_SUCCESS;
}

// The no-access operation stays out of the digest: two settings that differ in nothing else hash
// the same.
int CDataElementSettingMdc::GetHash(CByteBuffer& digest) const
{
    CMdcDigest hash;
    hash.Add(m_sResource);
    hash.Add(m_sAccess);
    hash.Add(m_sAudit);
    return hash.Final(digest);
}
