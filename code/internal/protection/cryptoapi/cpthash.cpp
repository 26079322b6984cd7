/*
 * Computes CRC-32, MD5 and SHA-1 digests, either in one call or piece by piece through a heap
 * context. CRC-32 is a running register in the context; the other two go to OpenSSL, except that
 * one-shot SHA-1 goes to P_SHA1. digestSize decides both which ids are accepted and how large the
 * output must be. In the piecewise calls, errors on a live context leave through endWith, so the
 * caller has nothing to clean up.
 */
#include "cpthash.h"
#include "cptcrc.h"
#include "creturncode.h"
#include "pdigest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

// For CRC-32 pMdCtx stays null and ui4Crc holds the register before its final complement. For the
// other ids ui4Crc is set but not read.
struct stCptHashCtx
{
    uint32_t ui4AlgId;
    uint32_t ui4Crc;    // CRC-32
    EVP_MD_CTX* pMdCtx; // MD5 and SHA-1
};

namespace
{

// Doubles as the id check: 0 means unknown, and callers turn it into an error before writing a
// digest.
uint32_t digestSize(uint32_t algId)
{
    switch (algId)
    {
    case CPT_HASH_CRC32:
        return 4;
    case CPT_HASH_MD5:
        return P_MD5_LENGTH;
    case CPT_HASH_SHA1:
        return P_SHA1_LENGTH;
    default:
        return 0;
    }
}

// Fetched once: an implicit fetch at every digest start costs a lock.
const EVP_MD* mdOf(uint32_t algId)
{
    // A failed fetch leaves null for the rest of the process, so callers test the result. Any id
    // but MD5 yields SHA-1, so CRC-32 must be branched off first.
    static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return algId == CPT_HASH_MD5 ? md5 : sha1;
}

// Also takes a half-built context: EVP_MD_CTX_free accepts null, which pMdCtx is for CRC-32 and
// after a failed EVP_MD_CTX_new.
void freeCtx(stCptHashCtx** ctx)
{
    EVP_MD_CTX_free((*ctx)->pMdCtx);
    OPENSSL_cleanse(*ctx, sizeof(stCptHashCtx));
    cptiFree(*ctx, nullptr, nullptr);
    *ctx = nullptr;
}

int endWith(stCptHashCtx** ctx, int rc)
{
    freeCtx(ctx);
    return rc;
}

} // namespace

int cptHash(uint32_t algId, const uint8_t* data, uint32_t len, uint8_t* digest, uint32_t* digestLen)
{
    const uint32_t size = digestSize(algId);
    if (size == 0 || digestLen == nullptr || (data == nullptr && digest != nullptr))
    {
        return RC_INVALID_PARAMETER;
    }
    if (digest == nullptr)
    {
        *digestLen = size;
        return RC_SUCCESS;
    }
    if (*digestLen < size)
    {
        *digestLen = size;
        return RC_BUFFER_TOO_SMALL;
    }
    if (algId == CPT_HASH_CRC32)
    {
        // The complement is applied once, at the end: a final register of 0xEDCBA987 is written as
        // the bytes 12 34 56 78.
        cptiPutBe32(digest, ~cptiCrc32Update(CPT_CRC32_INIT, data, len));
    }
    else if (algId == CPT_HASH_SHA1)
    {
        P_SHA1(data, len, digest);
    }
    else if (mdOf(algId) == nullptr || EVP_Digest(data, len, digest, nullptr, mdOf(algId), nullptr) != 1)
    {
        return RC_FAILED;
    }
    *digestLen = size;
    return RC_SUCCESS;
}

int cptHashInit(uint32_t algId, stCptHashCtx** ctx)
{
    if (ctx == nullptr || digestSize(algId) == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    auto* made = static_cast<stCptHashCtx*>(cptiMalloc(sizeof(stCptHashCtx), nullptr, nullptr));
    if (made == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    memset(made, 0, sizeof(*made));
    made->ui4AlgId = algId;
    made->ui4Crc = CPT_CRC32_INIT;
    if (algId != CPT_HASH_CRC32)
    {
        made->pMdCtx = EVP_MD_CTX_new();
        if (made->pMdCtx == nullptr)
        {
            // The caller's pointer has not been set yet, so this failure leaves it as it was.
            return endWith(&made, RC_OUT_OF_MEMORY);
        }
        if (mdOf(algId) == nullptr || EVP_DigestInit_ex(made->pMdCtx, mdOf(algId), nullptr) != 1)
        {
            return endWith(&made, RC_FAILED);
        }
    }
    *ctx = made;
    return RC_SUCCESS;
}

int cptHashUpdate(stCptHashCtx** ctx, const uint8_t* data, uint32_t len)
{
    if (ctx == nullptr || *ctx == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (data == nullptr)
    {
        return endWith(ctx, RC_INVALID_PARAMETER);
    }
    stCptHashCtx* c = *ctx;
    if (c->ui4AlgId == CPT_HASH_CRC32)
    {
        // The uncomplemented register carries over, so splitting the data differently does not
        // change the digest.
        c->ui4Crc = cptiCrc32Update(c->ui4Crc, data, len);
        return RC_SUCCESS;
    }
    if (digestSize(c->ui4AlgId) == 0 || c->pMdCtx == nullptr)
    {
        return endWith(ctx, RC_FAILED);
    }
    return EVP_DigestUpdate(c->pMdCtx, data, len) == 1 ? RC_SUCCESS : endWith(ctx, RC_FAILED);
}

int cptHashFinal(stCptHashCtx** ctx, uint8_t* digest, uint32_t* digestLen)
{
    if (ctx == nullptr || *ctx == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (digestLen == nullptr)
    {
        return endWith(ctx, RC_INVALID_PARAMETER);
    }
    stCptHashCtx* c = *ctx;
    const uint32_t size = digestSize(c->ui4AlgId);
    if (size == 0)
    {
        return endWith(ctx, RC_FAILED);
    }
    if (digest == nullptr)
    {
        *digestLen = size;
        return RC_SUCCESS;
    }
    if (*digestLen < size)
    {
        *digestLen = size;
        return endWith(ctx, RC_BUFFER_TOO_SMALL);
    }
    int rc = RC_SUCCESS;
    if (c->ui4AlgId == CPT_HASH_CRC32)
    {
        cptiPutBe32(digest, ~c->ui4Crc);
    }
    else if (c->pMdCtx == nullptr || EVP_DigestFinal_ex(c->pMdCtx, digest, nullptr) != 1)
    {
        rc = RC_FAILED;
    }
    // After a failed EVP_DigestFinal_ex the length keeps the caller's capacity, and the context is
    // still freed below.
    if (rc == RC_SUCCESS)
    {
        *digestLen = size;
    }
    return endWith(ctx, rc);
}
