/*
 * Holds the flags of one data element and converts them to and from attributes, leaving flag
 * encoding and validation to the static methods of CAccessMdc. The setters derive the old forms by
 * the same rule, "11110000" becoming "1111" for access.
 */
#include "cdataelementaccessmdc.h"

#include "caccessmdc.h"
#include "cindatavalidation.h"
#include "cmdcfields.h"
#include "creturncode.h"

void CDataElementAccessMdc::SetDataElementAccess(const PString& text)
{
    m_sAccessEx = text;
    m_sAccess = text.length() <= 4 ? text : text.substr(0, 4);
}

void CDataElementAccessMdc::SetDataElementAudit(const PString& text)
{
    m_sAuditEx = text;
    CAccessMdc::ConvertToOldAudit(text, m_sAudit);
}

int CDataElementAccessMdc::Encode(CMessageAttributeList& list)
{
    list.Add(CMessageAttribute(PString("id"), m_i4Id));
    CAccessMdc::EncodeFlags(list, m_sAccess, m_sAudit, m_sAccessEx, m_sAuditEx);
    list.Add(CMessageAttribute(PString("noaccessoperation"), m_i4NoAccessOperation));
    return RC_SUCCESS;
}

int CDataElementAccessMdc::Decode(CMessageAttributeList& list, CError& error)
{
    // A missing id is not an error by itself, since this result is ignored; the check below judges
    // whatever the field then holds.
    CMdcFields::Optional(list, "id", m_i4Id, CMdcFields::ePlain);
    int result = CInDataValidation().ValidateID(m_i4Id);
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "id", result);
    }
    result = CAccessMdc::DecodeFlags(list, error, m_sAccess, m_sAudit, m_sAccessEx, m_sAuditEx);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    // Taken without a range check, and reached only when the flags were valid.
    CMdcFields::Optional(list, "noaccessoperation", m_i4NoAccessOperation, CMdcFields::ePlain);
    return RC_SUCCESS;
}
