#pragma once

#include "cbasecert.h"
#include "ccertprovider.h"

class CCrl;

// A trust store: CA certificates and revocation lists that certificates and
// lists are verified against. Objects must come from the store's provider.
class CTrustedContainer
{
public:
    CTrustedContainer();
    // The library handle has one owner: a copy would release it twice.
    CTrustedContainer(const CTrustedContainer&) = delete;
    CTrustedContainer& operator=(const CTrustedContainer&) = delete;
    virtual ~CTrustedContainer();

    int Initialize(CCertProvider* provider);
    // -1 for a null object, 0 for one without a library object.
    int AddCert(CBaseCert* cert);
    int AddCrl(CCrl* crl);
    int VerifyCert(CBaseCert* cert);
    int VerifyCrl(CCrl* crl);
    int GetHandle(stKptHandle*& handle) const;
    int Destroy();

private:
    template <typename T, typename F> int OnObject(T* object, F&& call);

    stKptHandle* m_pHandle;
};
