/*
 * Generates a certificate with the caller's provider and key pair and hands the result to the base
 * class to hold. The key and provider are checked before the library is called, so a failure at
 * any step leaves the held certificate as it was.
 */
#include "ccacert.h"

#include "creturncode.h"

int CCaCert::Generate(CCryptoKey* key, CCertProvider* provider, unsigned int validitySeconds,
                      unsigned int serial, const PString& country, const PString& organisation,
                      const PString& unit, const PString& commonName)
{
    if (key == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    stKptProvNode* node = nullptr;
    int rc = ProviderHandle(provider, node);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    stCptKeyNode* priv = nullptr;
    stCptKeyNode* pub = nullptr;
    // Both halves are needed: a key object lacking either one gives RC_FAILED, while a null key
    // gives RC_INVALID_PARAMETER.
    if (key->GetPrivateKeyHandle(priv) != RC_SUCCESS || key->GetPublicKeyHandle(pub) != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    stKptHandle* made = nullptr;
    rc = kptGenCertCA(node, priv, pub, static_cast<int32_t>(serial), validitySeconds, country.c_str(),
                      organisation.c_str(), unit.c_str(), commonName.c_str(), &made);
    if (rc == RC_SUCCESS)
    {
        Adopt(made);
    }
    return rc;
}
