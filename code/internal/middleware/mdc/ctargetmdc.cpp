/*
 * Turns one data element's id, name, token name and formats into message attributes and back, and
 * digests them. Encode and Decode share their attribute keys, so a key changed in one must change
 * in the other. Decode writes straight into the members and stops at the first failed check, so a
 * failed call can leave the object partly updated. GetHash also takes in the hash number, which
 * neither Encode nor Decode touches.
 */
#include "ctargetmdc.h"

#include <cstdlib>

#include "cindatavalidation.h"
#include "cmdcdigest.h"
#include "cmdcfields.h"
#include "creturncode.h"

CTargetMdc::CTargetMdc() : m_i4Id(0), m_ui4Hash(0) {}

int CTargetMdc::Encode(CMessageAttributeList& list)
{
    list.Add(CMessageAttribute(PString("id"), m_i4Id));
    if (m_sName.length() != 0)
    {
        list.Add(CMessageAttribute(PString("name"), m_sName));
    }
    if (m_sTokenName.length() != 0)
    {
        list.Add(CMessageAttribute(PString("tokenname"), m_sTokenName));
    }
    list.Add(CMessageAttribute(PString("ciphertextformat"), m_sCipherFormat));
    if (m_sOutFormat.length() != 0)
    {
        list.Add(CMessageAttribute(PString("formatname"), m_sOutFormat));
    }
    return RC_SUCCESS;
}

int CTargetMdc::Decode(CMessageAttributeList& list, CError& error)
{
    PString id;
    CMdcFields::Optional(list, "id", id);
    // Text that does not start with a number becomes 0 and "12ab" becomes 12, so it is the
    // converted number, not the text, that ValidateID judges.
    m_i4Id = static_cast<int>(std::strtol(id.c_str(), nullptr, 10));
    int result = CInDataValidation().ValidateID(m_i4Id);
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "id", result);
    }
    CMdcFields::Optional(list, "name", m_sName);
    result = CInDataValidation().ValidateDataElementName(m_sName);
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "name", result);
    }
    CMdcFields::Optional(list, "ciphertextformat", m_sCipherFormat);
    CMdcFields::Optional(list, "tokenname", m_sTokenName);
    CMdcFields::Optional(list, "formatname", m_sOutFormat);
    return RC_SUCCESS;
}

int CTargetMdc::GetHash(CByteBuffer& digest) const
{
    CMdcDigest hash;
    hash.Add(m_i4Id);
    hash.Add(m_sName);
    hash.AddIfNotEmpty(m_sTokenName);
    hash.Add(m_ui4Hash);
    hash.AddIfNotEmpty(m_sCipherFormat);
    hash.AddIfNotEmpty(m_sOutFormat);
    return hash.Final(digest);
}
