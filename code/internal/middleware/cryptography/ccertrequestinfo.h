#pragma once

#include "pstring.h"

// Printable facts of a certificate request.
// Texts are given in the order the library hands them over.
class CCertRequestInfo
{
public:
    CCertRequestInfo() = default;
    CCertRequestInfo(const PString& hexDigest, const PString& subject);
    CCertRequestInfo(const CCertRequestInfo& other) = default;
    CCertRequestInfo& operator=(const CCertRequestInfo& other) = default;
    virtual ~CCertRequestInfo() = default;

    int Initialize(const PString& hexDigest, const PString& subject);
    int Copy(const CCertRequestInfo& other);

    int GetHexDigest(PString& out) const;
    int GetSubject(PString& out) const;

private:
    PString m_sSubject;
    PString m_sHexDigest;
};
