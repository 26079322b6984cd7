/*
 * Carries the no-access settings of one data element between fields and messages, and digests
 * them.
 */
#include "cnoaccessdataelementmdc.h"

#include "cmdcdigest.h"
#include "cmdcfields.h"
#include "creturncode.h"

int CNoAccessDataElementMdc::Encode(CMessageAttributeList& list)
{
    list.Add(CMessageAttribute(PString("dataelementid"), m_i4Id));
    list.Add(CMessageAttribute(PString("noaccessoperation"), m_i4NoAccessOperation));
    if (m_sNoAccessValue.length() != 0)
    {
        list.Add(CMessageAttribute(PString("noaccessvalue"), m_sNoAccessValue));
    }
    return RC_SUCCESS;
}

int CNoAccessDataElementMdc::Decode(CMessageAttributeList& list, CError& error)
{
    // An absent id reads as 0 and passes; a negative one stops here, before the operation and the
    // value are touched.
    const int result = CMdcFields::NonNegative(list, "dataelementid", m_i4Id, error);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    // The plain conversion takes the leading digits, so "12abc" reads as 12.
    CMdcFields::Optional(list, "noaccessoperation", m_i4NoAccessOperation, CMdcFields::ePlain);
    CMdcFields::Optional(list, "noaccessvalue", m_sNoAccessValue);
    return RC_SUCCESS;
}

int CNoAccessDataElementMdc::GetHash(CByteBuffer& digest) const
{
    CMdcDigest hash;
    hash.Add(m_i4Id);
    // An empty value is skipped because adding an empty text would make the digest fail.
    hash.AddIfNotEmpty(m_sNoAccessValue);
    hash.Add(m_i4NoAccessOperation);
    return hash.Final(digest);
}
