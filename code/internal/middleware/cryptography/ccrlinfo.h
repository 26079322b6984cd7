#pragma once

#include "pstring.h"

// Printable facts of a revocation list.
// Texts are given in the order the library hands them over.
class CCrlInfo
{
public:
    CCrlInfo() = default;
    CCrlInfo(const PString& hexDigest, const PString& nextUpdate, const PString& thisUpdate,
             const PString& issuer);
    CCrlInfo(const CCrlInfo& other) = default;
    CCrlInfo& operator=(const CCrlInfo& other) = default;
    virtual ~CCrlInfo() = default;

    int Initialize(const PString& hexDigest, const PString& nextUpdate, const PString& thisUpdate,
                   const PString& issuer);
    int Copy(const CCrlInfo& other);

    int GetHexDigest(PString& out) const;
    int GetNextUpdate(PString& out) const;
    int GetThisUpdate(PString& out) const;
    int GetIssuer(PString& out) const;

private:
    PString m_sIssuer;
    PString m_sThisUpdate;
    PString m_sNextUpdate;
    PString m_sHexDigest;
};
