/*
 * Checks signing and verifying requests before handing them to the key's provider. Both directions
 * look up the exact signature size for the key type and algorithm, and a size of 0 rejects the
 * pair. Signing uses that size to answer length queries and to test the buffer, verifying uses it
 * to test the signature's length.
 */
#include "cptcrypt.h"
#include "creturncode.h"

namespace
{

constexpr uint32_t HMAC_SIG_LEN = 20;

bool isRsaSig(uint32_t sigAlg)
{
    return sigAlg == CPT_SIG_MD5_RSA || sigAlg == CPT_SIG_SHA1_RSA;
}

// The signature size of a key type with an algorithm; 0 when they do not go
// together. Signing takes the private key, verifying the public one.
uint32_t signatureSize(uint32_t keyType, uint32_t sigAlg, bool signing)
{
    if (keyType == CPT_KEY_HMAC32)
    {
        return sigAlg == CPT_SIG_SHA1_HMAC ? HMAC_SIG_LEN : 0;
    }
    if (!isRsaSig(sigAlg))
    {
        return 0;
    }
    // An RSA signature is as long as the modulus: 1024 bits give 128 bytes, 2048 bits give 256.
    if (keyType == (signing ? CPT_KEY_RSA1024_PRIVATE : CPT_KEY_RSA1024_PUBLIC))
    {
        return 128;
    }
    if (keyType == (signing ? CPT_KEY_RSA2048_PRIVATE : CPT_KEY_RSA2048_PUBLIC))
    {
        return 256;
    }
    return 0;
}

} // namespace

int cptSign(stCptKeyNode* key, const uint32_t* sigAlg, const uint8_t* data, uint32_t len, uint8_t* sig,
            uint32_t* sigLen)
{
    // data may be null only in a length query, where sig is null too; len must be non-zero even
    // then.
    if (key == nullptr || sigAlg == nullptr || sigLen == nullptr || (data == nullptr && sig != nullptr))
    {
        return RC_INVALID_PARAMETER;
    }
    if (len == 0)
    {
        return RC_INVALID_FORMAT;
    }
    if (key->i4IsMasterKey == 1 || key->pSession == CPT_SSN_DETACHED)
    {
        return RC_INVALID_PARAMETER;
    }
    if (key->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    const uint32_t size = signatureSize(key->props.ui4KeyType, *sigAlg, true);
    if (size == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    if (sig == nullptr)
    {
        *sigLen = size;
        return RC_SUCCESS;
    }
    // The needed size is reported along with the error, so the caller can retry with a larger
    // buffer.
    if (*sigLen < size)
    {
        *sigLen = size;
        return RC_BUFFER_TOO_SMALL;
    }
    *sigLen = size;
    return key->pProvNode->pFuncs->Sign(key, *sigAlg, data, len, sig, sigLen);
}

int cptVerify(stCptKeyNode* key, const uint32_t* sigAlg, const uint8_t* data, uint32_t len,
              const uint8_t* sig, uint32_t sigLen, uint32_t* verified)
{
    // A rejected argument leaves verified untouched. Past this check it is set to 0 first, so the
    // error returns below never leave an old value in it.
    if (key == nullptr || sigAlg == nullptr || data == nullptr || sig == nullptr || verified == nullptr ||
        len == 0 || key->i4IsMasterKey == 1 || cptiIsPseudoSession(key->pSession))
    {
        return RC_INVALID_PARAMETER;
    }
    *verified = 0;
    if (key->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    const uint32_t size = signatureSize(key->props.ui4KeyType, *sigAlg, false);
    if (size == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    // The length must match exactly, whereas cptSign accepts a larger buffer: a 1024-bit key takes
    // 128 bytes, no more.
    if (sigLen != size)
    {
        return RC_DATA_LENGTH_INVALID;
    }
    return key->pProvNode->pFuncs->Verify(key, *sigAlg, data, len, sig, sigLen, verified);
}
