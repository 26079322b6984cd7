#pragma once

#include "pstring.h"

// Printable facts of a certificate: issuer, subject, validity and digest.
// Texts are given in the order the library hands them over.
class CCertInfo
{
public:
    CCertInfo() = default;
    CCertInfo(const PString& hexDigest, const PString& validTo, const PString& validFrom,
              const PString& subject, const PString& issuer);
    CCertInfo(const CCertInfo& other) = default;
    CCertInfo& operator=(const CCertInfo& other) = default;
    virtual ~CCertInfo() = default;

    int Initialize(const PString& hexDigest, const PString& validTo, const PString& validFrom,
                   const PString& subject, const PString& issuer);
    int Copy(const CCertInfo& other);

    int GetHexDigest(PString& out) const;
    int GetValidTo(PString& out) const;
    int GetValidFrom(PString& out) const;
    int GetSubject(PString& out) const;
    int GetIssuer(PString& out) const;

private:
    PString m_sIssuer;
    PString m_sSubject;
    PString m_sValidFrom;
    PString m_sValidTo;
    PString m_sHexDigest;
};
