#pragma once

// RSA keys of the software provider, held as EVP_PKEY objects. The key
// context of an RSA key is {PIP_RSA_CTX_SIZE, EVP_PKEY*}; keys read from DER
// and generated pairs are recognised alike. DER is PKCS#1 (RSAPrivateKey,
// RSAPublicKey), as the key blobs store it.

#include "pip.h"

typedef struct evp_pkey_st EVP_PKEY;

// A size no symmetric context record can have.
constexpr uint32_t PIP_RSA_CTX_SIZE = 0x52534100u;

inline bool piprsaIsPrivate(uint32_t keyType)
{
    return keyType == CPT_KEY_RSA1024_PRIVATE || keyType == CPT_KEY_RSA2048_PRIVATE;
}

// 1, or 0 when the DER does not decode.
int piprsaFromDer(uint32_t keyType, const uint8_t* der, uint32_t len, EVP_PKEY** key);
// Size query with a null output; -16 short; 0 when encoding fails.
int piprsaToDer(uint32_t keyType, EVP_PKEY* key, uint8_t* out, uint32_t* len);
// A key pair of the given modulus size, public exponent 65537.
int piprsaGenerate(uint32_t bits, EVP_PKEY** priv, EVP_PKEY** pub);
uint32_t piprsaModulusLen(EVP_PKEY* key);
void piprsaFree(EVP_PKEY* key);

// PKCS#1 v1.5 in place; data holds at least the modulus length.
int piprsaEncrypt(EVP_PKEY* key, uint8_t* data, uint32_t dataLen);
int piprsaDecrypt(EVP_PKEY* key, uint8_t* data, uint32_t* len);
// PKCS#1 v1.5 signature over the MD5 (digestAlg 43) or SHA-1 (45) digest.
int piprsaSign(EVP_PKEY* key, uint32_t digestAlg, const uint8_t* data, uint32_t len, uint8_t* sig,
               uint32_t* sigLen);
// 1 with the flag set on a match, 1 with the flag 0 for a signature that was
// checked and does not match, 0 when verification could not run.
int piprsaVerify(EVP_PKEY* key, uint32_t digestAlg, const uint8_t* data, uint32_t len, const uint8_t* sig,
                 uint32_t sigLen, uint32_t* verified);
