#pragma once

#include "cbasecert.h"
#include "ccryptokey.h"
#include "ccryptosession.h"

class CCertRequest;

// A certificate issued for a request, with the public key it carries.
class CClientCert : public CBaseCert
{
public:
    CClientCert();
    ~CClientCert() override;

    int Generate(unsigned int validitySeconds, int serial, CCertRequest* request, CBaseCert* issuer,
                 CCryptoKey* issuerKey);
    // The out handle is the held public key in every case (owned by this).
    int GetPublicKey(stCptKeyNode*& handle, CCryptoSession* session);
    int CloseKey();

private:
    stCptKeyNode* m_pPublicKey;
};
