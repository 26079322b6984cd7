/*
 * Carries one value, the policy name, as attribute "name" of element "policy". Encode and Decode
 * both need a translator and give RC_FAILED without one.
 */
#include "cwqgetdefaultdataelementreq.h"

#include "creturncode.h"
#include "cwqfieldreader.h"

CWQGetDefaultDataelementReq::CWQGetDefaultDataelementReq() : CBaseMessage(9014) {}

int CWQGetDefaultDataelementReq::SetPolicyName(const PString& name)
{
    m_sPolicyName = name;
    return RC_SUCCESS;
}

int CWQGetDefaultDataelementReq::Encode()
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    return translator->Encode(
        CMessageAttributeList(PString("policy"), CMessageAttribute(PString("name"), m_sPolicyName)));
}

int CWQGetDefaultDataelementReq::Decode(CError& error)
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    CWQFieldReader reader(*translator, error);
    CMessageAttributeList list;
    const int result = reader.Element(PString("policy"), list);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    // The false makes the attribute optional, so its absence fills no error, yet the result of the
    // lookup is still passed on to the caller.
    return reader.Text(list, PString("name"), false, m_sPolicyName);
}
