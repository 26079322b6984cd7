/*
 * Runs the blob cipher in place by passing one buffer to cptEncrypt or cptDecrypt as both input
 * and output, with no extra checked data.
 */
#include "cptblobcipher.h"
#include "cptcrypt.h"

int cptiBlobCipherLen(stCptKeyNode* key, const stCptEncPar* par, uint32_t len, uint32_t* needed)
{
    // Null input and output make this a size query; nothing is encrypted.
    return cptEncrypt(key, par, nullptr, nullptr, len, nullptr, 0, nullptr, needed);
}

int cptiBlobEncrypt(stCptKeyNode* key, const stCptEncPar* par, uint8_t* data, uint32_t len, uint32_t cap,
                    uint32_t* outLen)
{
    *outLen = cap;
    return cptEncrypt(key, par, nullptr, data, len, nullptr, 0, data, outLen);
}

int cptiBlobDecrypt(stCptKeyNode* key, const stCptEncPar* par, uint8_t* data, uint32_t len, uint32_t* outLen)
{
    *outLen = len;
    return cptDecrypt(key, par, nullptr, data, len, nullptr, 0, data, outLen);
}
