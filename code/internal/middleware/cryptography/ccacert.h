#pragma once

#include "cbasecert.h"
#include "ccryptokey.h"

// A self-signed certificate authority.
class CCaCert : public CBaseCert
{
public:
    CCaCert() = default;
    ~CCaCert() override = default;

    // C, O, OU and CN of the subject; signed with the key's private half.
    int Generate(CCryptoKey* key, CCertProvider* provider, unsigned int validitySeconds, unsigned int serial,
                 const PString& country, const PString& organisation, const PString& unit,
                 const PString& commonName);
};
