/*
 * Issues a certificate for a request under an issuer's certificate and key, and holds one public
 * key extracted from that certificate on demand. Generate hands the new certificate to the base
 * class through Adopt, and GetPublicKey reads it back through GetHandle. Both make the new object
 * first and drop the held key only on success.
 */
#include "cclientcert.h"

#include "ccertrequest.h"
#include "creturncode.h"

CClientCert::CClientCert() : m_pPublicKey(nullptr) {}

CClientCert::~CClientCert()
{
    CloseKey();
}

int CClientCert::Generate(unsigned int validitySeconds, int serial, CCertRequest* request, CBaseCert* issuer,
                          CCryptoKey* issuerKey)
{
    if (request == nullptr || issuer == nullptr || issuerKey == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    stKptHandle* req = nullptr;
    stKptHandle* ca = nullptr;
    stCptKeyNode* caKey = nullptr;
    if (request->GetHandle(req) != RC_SUCCESS || req == nullptr || issuer->GetHandle(ca) != RC_SUCCESS ||
        issuerKey->GetPrivateKeyHandle(caKey) != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    stKptHandle* made = nullptr;
    const int rc = kptGenCert(req, caKey, ca, serial, validitySeconds, &made);
    if (rc == RC_SUCCESS)
    {
        // The held key belongs to the previous certificate, so it is closed with it.
        CloseKey();
        Adopt(made);
    }
    return rc;
}

int CClientCert::GetPublicKey(stCptKeyNode*& handle, CCryptoSession* session)
{
    int rc = RC_INVALID_PARAMETER;
    stCptSsnNode* ssn = nullptr;
    stKptHandle* cert = nullptr;
    if (session == nullptr)
    {
        rc = RC_INVALID_PARAMETER;
    }
    else if (session->GetHandle(ssn) != RC_SUCCESS || ssn == nullptr)
    {
        rc = RC_FAILED;
    }
    else if (GetHandle(cert) != RC_SUCCESS)
    {
        rc = RC_INVALID_PARAMETER;
    }
    else
    {
        stCptKeyNode* key = nullptr;
        rc = kptGetKeyFromCert(cert, ssn, &key);
        if (rc == RC_SUCCESS)
        {
            // Each successful call extracts the key anew, so a handle given out earlier becomes
            // invalid here.
            CloseKey();
            m_pPublicKey = key;
        }
    }
    // After a failure this may be an earlier key or null; only rc tells.
    handle = m_pPublicKey;
    return rc;
}

int CClientCert::CloseKey()
{
    if (m_pPublicKey == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const int rc = cptDestroyKey(m_pPublicKey, nullptr, nullptr);
    m_pPublicKey = nullptr;
    return rc;
}
