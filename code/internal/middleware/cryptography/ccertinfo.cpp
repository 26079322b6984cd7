/*
 * Holds five printable texts about a certificate and copies them out through getters that return
 * RC_SUCCESS even when a text is empty. Both the constructor and Initialize store the texts by way
 * of the same assignments.
 */
#include "ccertinfo.h"

#include "creturncode.h"

CCertInfo::CCertInfo(const PString& hexDigest, const PString& validTo, const PString& validFrom,
                     const PString& subject, const PString& issuer)
{
    Initialize(hexDigest, validTo, validFrom, subject, issuer);
}

// The five parameters share one type, so swapped arguments compile silently. Digest comes first,
// and the end of validity comes before its start.
int CCertInfo::Initialize(const PString& hexDigest, const PString& validTo, const PString& validFrom,
                          const PString& subject, const PString& issuer)
{
    m_sHexDigest = hexDigest;
    m_sValidTo = validTo;
    m_sValidFrom = validFrom;
    m_sSubject = subject;
    m_sIssuer = issuer;
    return RC_SUCCESS;
}

int CCertInfo::Copy(const CCertInfo& other)
{
    *this = other;
    return RC_SUCCESS;
}

int CCertInfo::GetHexDigest(PString& out) const
{
    out = m_sHexDigest;
    return RC_SUCCESS;
}

int CCertInfo::GetValidTo(PString& out) const
{
    out = m_sValidTo;
    return RC_SUCCESS;
}

int CCertInfo::GetValidFrom(PString& out) const
{
    out = m_sValidFrom;
    return RC_SUCCESS;
}

int CCertInfo::GetSubject(PString& out) const
{
    out = m_sSubject;
    return RC_SUCCESS;
}

int CCertInfo::GetIssuer(PString& out) const
{
    out = m_sIssuer;
    return RC_SUCCESS;
}
