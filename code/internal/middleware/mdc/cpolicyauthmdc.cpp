/*
 * Holds one policy authorisation entry and wipes its passwords before their storage is reused or
 * released. The plain and the encrypted password are separate fields: Decode fills only the plain
 * one, GetHash uses only the encrypted one. A freshly decoded entry therefore needs SetPasswordEnc
 * before it can be hashed.
 */
#include "cpolicyauthmdc.h"

#include <cstdlib>

#include "cindatavalidation.h"
#include "cmdcdigest.h"
#include "cmdcfields.h"
#include "creturncode.h"
#include "secretwipe.h"

CPolicyAuthMdc& CPolicyAuthMdc::operator=(const CPolicyAuthMdc& other)
{
    // Without this check a self-assignment would wipe the password and then copy the wiped text.
    if (this != &other)
    {
        m_i4PolicyId = other.m_i4PolicyId;
        m_sResource = other.m_sResource;
        SetPassword(other.m_sPassword);
        SetPasswordEnc(other.m_sPasswordEnc);
    }
    return *this;
}

CPolicyAuthMdc::~CPolicyAuthMdc()
{
    WipeSecret(m_sPassword);
    WipeSecret(m_sPasswordEnc);
}

void CPolicyAuthMdc::SetPassword(const PString& password)
{
    WipeSecret(m_sPassword);
    m_sPassword = password;
}

void CPolicyAuthMdc::SetPasswordEnc(const PString& password)
{
    WipeSecret(m_sPasswordEnc);
    m_sPasswordEnc = password;
}

int CPolicyAuthMdc::Encode(CMessageAttributeList& list)
{
    list.Add(CMessageAttribute(PString("id"), m_i4PolicyId));
    if (m_sResource.length() != 0)
    {
        list.Add(CMessageAttribute(PString("resource"), m_sResource));
    }
    return RC_SUCCESS;
}

int CPolicyAuthMdc::Decode(CMessageAttributeList& list, CError& error)
{
    const CInDataValidation validation;
    // The id is read as text and converted from its leading digits: "12abc" gives 12, an absent
    // key gives 0, which passes.
    PString id;
    CMdcFields::Optional(list, "id", id);
    m_i4PolicyId = static_cast<int>(std::strtol(id.c_str(), nullptr, 10));
    int result = validation.ValidateID(m_i4PolicyId);
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "id", result);
    }
    CMdcFields::Optional(list, "resource", m_sResource);
    result = validation.ValidateName(m_sResource);
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "resource", result);
    }
    // This local is a second copy of the secret, so it is wiped too. An absent key gives "", which
    // clears an earlier password.
    PString password;
    CMdcFields::Optional(list, "passwordhash", password);
    SetPassword(password);
    WipeSecret(password);
    return RC_SUCCESS;
}

int CPolicyAuthMdc::GetHash(CByteBuffer& digest) const
{
    CMdcDigest hash;
    hash.Add(m_i4PolicyId);
    hash.Add(m_sResource);
    hash.Add(m_sPasswordEnc);
    return hash.Final(digest);
}
