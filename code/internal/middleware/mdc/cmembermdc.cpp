/*
 * Reads, checks and writes one member record. The setters store whatever they get and answer
 * success; the checks run in Decode, which overwrites a field first and validates it afterwards. A
 * failed Decode therefore leaves the fields read so far changed and the later ones as they were.
 */
#include "cmembermdc.h"

#include "cindatavalidation.h"
#include "cmdcfields.h"
#include "creturncode.h"

namespace
{
// Members of this type carry no user name of their own.
const int kNamelessMemberType = 2;

// Leaves out an empty text. Decode reads an absent key back as "", so the field survives the round
// trip.
void AddText(CMessageAttributeList& list, const char* key, const PString& text)
{
    if (text.length() != 0)
    {
        list.Add(CMessageAttribute(PString(key), text));
    }
}
} // namespace

CMemberMdc::CMemberMdc()
    : m_i4MemberId(0), m_i4MemberType(1), m_i4ExternalSourceId(0), m_ui4RoleOrUserExpire(0)
{
}

int CMemberMdc::SetMemberName(const PString& name)
{
    m_sMemberName = name;
    return RC_SUCCESS;
}

int CMemberMdc::SetMemberDescription(const PString& description)
{
    m_sMemberDescription = description;
    return RC_SUCCESS;
}

int CMemberMdc::SetExternalSourceID(int id)
{
    m_i4ExternalSourceId = id;
    return RC_SUCCESS;
}

int CMemberMdc::SetStartDate(const PString& date)
{
    m_sStartDate = date;
    return RC_SUCCESS;
}

int CMemberMdc::SetEndDate(const PString& date)
{
    m_sEndDate = date;
    return RC_SUCCESS;
}

int CMemberMdc::Encode(CMessageAttributeList& list)
{
    list.Add(CMessageAttribute(PString("id"), m_i4MemberId));
    AddText(list, "membername", m_sMemberName);
    AddText(list, "name", m_sMemberDescription);
    list.Add(CMessageAttribute(PString("membertype"), m_i4MemberType));
    list.Add(CMessageAttribute(PString("externalsourceid"), m_i4ExternalSourceId));
    AddText(list, "startdate", m_sStartDate);
    AddText(list, "expiredate", m_sEndDate);
    list.Add(CMessageAttribute(PString("roleoruserexpire"), m_ui4RoleOrUserExpire));
    return RC_SUCCESS;
}

int CMemberMdc::Decode(CMessageAttributeList& list, CError& error)
{
    const CInDataValidation validation;
    CMdcFields::Optional(list, "id", m_i4MemberId);
    int result = validation.ValidateID(m_i4MemberId);
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "id", result);
    }
    // The type has to be read before the name, whose check depends on it. An absent key replaces
    // the constructor's 1 by 0; 0 is not negative, so it passes, and as 0 is not 2 the name is
    // still checked.
    CMdcFields::Optional(list, "membertype", m_i4MemberType);
    result = validation.ValidateID(m_i4MemberType);
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "membertype", result);
    }
    CMdcFields::Optional(list, "membername", m_sMemberName);
    if (m_i4MemberType != kNamelessMemberType)
    {
        result = validation.ValidateUserName(m_sMemberName);
        if (result != RC_SUCCESS)
        {
            return CMdcFields::Fail(error, "membername", result);
        }
    }
    CMdcFields::Optional(list, "name", m_sMemberDescription);
    CMdcFields::Optional(list, "externalsourceid", m_i4ExternalSourceId);
    CMdcFields::Optional(list, "startdate", m_sStartDate);
    CMdcFields::Optional(list, "expiredate", m_sEndDate);
    // The end date is passed first, the start date second. The validator is given error itself, so
    // only the key is added on failure; Fail would also record class 600.
    result = validation.ValidateStartAndExpireDate(m_sEndDate, m_sStartDate, error);
    if (result != RC_SUCCESS)
    {
        error.AddParameter(PString("expiredate"));
        return result;
    }
    CMdcFields::Optional(list, "roleoruserexpire", m_ui4RoleOrUserExpire);
    return RC_SUCCESS;
}
