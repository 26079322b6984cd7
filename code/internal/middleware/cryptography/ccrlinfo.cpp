/*
 * Holds four texts about a revocation list, set together by Initialize and read one by one through
 * getters; texts are stored as given, without any check, and the int methods return RC_SUCCESS
 * even when nothing has been set.
 */
#include "ccrlinfo.h"

#include "creturncode.h"

CCrlInfo::CCrlInfo(const PString& hexDigest, const PString& nextUpdate, const PString& thisUpdate,
                   const PString& issuer)
{
    Initialize(hexDigest, nextUpdate, thisUpdate, issuer);
}

// All parameters share one type, so a swapped order would still compile.
int CCrlInfo::Initialize(const PString& hexDigest, const PString& nextUpdate, const PString& thisUpdate,
                         const PString& issuer)
{
    m_sHexDigest = hexDigest;
    m_sNextUpdate = nextUpdate;
    m_sThisUpdate = thisUpdate;
    m_sIssuer = issuer;
    return RC_SUCCESS;
}

int CCrlInfo::Copy(const CCrlInfo& other)
{
    *this = other;
    return RC_SUCCESS;
}

int CCrlInfo::GetHexDigest(PString& out) const
{
    out = m_sHexDigest;
    return RC_SUCCESS;
}

int CCrlInfo::GetNextUpdate(PString& out) const
{
    out = m_sNextUpdate;
    return RC_SUCCESS;
}

int CCrlInfo::GetThisUpdate(PString& out) const
{
    out = m_sThisUpdate;
    return RC_SUCCESS;
}

int CCrlInfo::GetIssuer(PString& out) const
{
    out = m_sIssuer;
    return RC_SUCCESS;
}
