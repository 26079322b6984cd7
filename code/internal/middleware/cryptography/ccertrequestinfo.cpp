/*
 * Holds the digest and subject texts of a certificate request and copies them out through getters
 * that succeed even when a text is empty.
 */
#include "ccertrequestinfo.h"

#include "creturncode.h"

CCertRequestInfo::CCertRequestInfo(const PString& hexDigest, const PString& subject)
{
    Initialize(hexDigest, subject);
}

// Both parameters have the same type, so swapping digest and subject compiles silently.
int CCertRequestInfo::Initialize(const PString& hexDigest, const PString& subject)
{
    m_sHexDigest = hexDigest;
    m_sSubject = subject;
    return RC_SUCCESS;
}

int CCertRequestInfo::Copy(const CCertRequestInfo& other)
{
    *this = other;
    return RC_SUCCESS;
}

int CCertRequestInfo::GetHexDigest(PString& out) const
{
    out = m_sHexDigest;
    return RC_SUCCESS;
}

int CCertRequestInfo::GetSubject(PString& out) const
{
    out = m_sSubject;
    return RC_SUCCESS;
}
