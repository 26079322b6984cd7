/*
 * Creates, exports and destroys key contexts, from raw bytes, DER, a password or fresh generation.
 * A context is a size and a pointer in one of two forms: RSA contexts carry PIP_RSA_CTX_SIZE and
 * an EVP_PKEY, symmetric ones an allocated block that is scrambled unless the session is
 * CPT_SSN_CLEAR. Password keys are first derived into a 36-byte buffer and then go through
 * pipSetKeyValue like supplied bytes. Reading a symmetric key back goes through CPipKeyCopy, and
 * destruction tells the two forms apart by the size field alone.
 */
#include "cpipkeycopy.h"
#include "creturncode.h"
#include "pip.h"
#include "piprsa.h"
#include "pipsym.h"
#include "scr.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

// Chosen once for the password-key scheme 91; derived keys depend on them.
const uint8_t PIP_PBE_MASK1[20] = {0x5a, 0x13, 0xc7, 0x8e, 0x21, 0xf4, 0x6b, 0x90, 0x3d, 0xa8,
                                   0x47, 0xe2, 0x1f, 0xb6, 0x08, 0x9c, 0x72, 0xd5, 0x34, 0xeb};
const uint8_t PIP_PBE_MASK2[16] = {0xc3, 0x58, 0x0e, 0xa1, 0x96, 0x2d, 0x7b, 0xf0,
                                   0x44, 0xbe, 0x19, 0x63, 0xd8, 0x05, 0xaf, 0x7a};

namespace
{

// One SHA-1 digest of 20 bytes followed by one MD5 digest of 16.
constexpr uint32_t PBE_KEY_BYTES = 36;

struct MdCtxFree
{
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Digest of the concatenation of up to two parts.
bool digestInto(EVP_MD_CTX* ctx, const EVP_MD* md, const uint8_t* a, size_t aLen, const uint8_t* b,
                size_t bLen, uint8_t* out)
{
    // EVP_DigestInit_ex resets the context, so one context serves a whole run of digests. The
    // output may overlay the input, as pbePip does, because it is written only after all input has
    // been taken in.
    return EVP_DigestInit_ex(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, a, aLen) == 1 &&
           (bLen == 0 || EVP_DigestUpdate(ctx, b, bLen) == 1) && EVP_DigestFinal_ex(ctx, out, nullptr) == 1;
}

// The provider's own password scheme over a 36-byte buffer.
bool pbePip(const uint8_t* pwd, uint32_t pwdLen, const uint8_t* salt, uint32_t saltLen, uint32_t iterations,
            uint8_t (&x)[PBE_KEY_BYTES])
{
    // Fetched once: the loops below run thousands of digests.
    static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    // One context is allocated for the whole derivation, and the smart pointer frees it on every
    // return path.
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Both halves start from password followed by salt: SHA-1 fills bytes 0 to 19 and MD5 bytes 20
    // to 35.
    if (!ctx || sha1 == nullptr || md5 == nullptr ||
        !digestInto(ctx.get(), sha1, pwd, pwdLen, salt, saltLen, x) ||
        !digestInto(ctx.get(), md5, pwd, pwdLen, salt, saltLen, x + 20))
    {
        return false;
    }
    // Each round hashes the previous 20 bytes in place and then applies the mask, so the rounds
    // depend on one another and their order is part of the derived key.
    for (uint32_t i = 0; i < iterations; ++i)
    {
        if (!digestInto(ctx.get(), sha1, x, 20, nullptr, 0, x))
        {
            return false;
        }
        for (size_t k = 0; k < 20; ++k)
        {
            x[k] ^= PIP_PBE_MASK1[k];
        }
    }
    for (uint32_t i = 0; i < iterations; ++i)
    {
        if (!digestInto(ctx.get(), md5, x + 20, 16, nullptr, 0, x + 20))
        {
            return false;
        }
        for (size_t k = 0; k < 16; ++k)
        {
            x[16 + k] ^= PIP_PBE_MASK2[k];
        }
    }
    return true;
}

} // namespace

// Builds a key context of the type in props. keyCtx is written only on success, so after an error
// it holds what it held before. For RSA types value is DER, and session, generate and mem play no
// part.
int pipSetKeyValue(stCptSsnNode* session, stCptCtx* keyCtx, const stCptKeyProps* props, const uint8_t* value,
                   uint32_t len, uint32_t generate, const stCptMemPar* mem)
{
    if (keyCtx == nullptr || props == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const stPipKeyRow* row = pipFindKeyType(props->ui4KeyType);
    if (row == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (row->eKind == PIP_KIND_RSA)
    {
        if (value == nullptr)
        {
            return RC_INVALID_PARAMETER;
        }
        EVP_PKEY* pkey = nullptr;
        if (piprsaFromDer(row->ui4KeyType, value, len, &pkey) != RC_SUCCESS)
        {
            return RC_FAILED;
        }
        // For RSA this size is a marker, not the length of a block: pipDestroyKey and
        // getEVPFromBlob recognise an RSA context by it.
        keyCtx->ui4Size = PIP_RSA_CTX_SIZE;
        keyCtx->pvData = pkey;
        return RC_SUCCESS;
    }
    // A zero-length value would leave an all-zero key.
    if (generate != 1 && (value == nullptr || len == 0))
    {
        return RC_INVALID_PARAMETER;
    }
    void* p1 = mem ? mem->pvParam1 : nullptr;
    void* p2 = mem ? mem->pvParam2 : nullptr;
    const uint32_t size = pipsymCtxSize(row->eKind);
    void* ctx = cptiMalloc(size, p1, p2);
    if (ctx == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    memset(ctx, 0, size);
    // With generate set to 1 any supplied value is ignored and a null pointer is passed instead.
    // The key is set up before scrambling, since the routine writes its result in clear form.
    int rc = pipsymSetKey(*row, ctx, generate == 1 ? nullptr : value, len);
    // A CPT_SSN_CLEAR session keeps the context unscrambled; for every other session value the
    // whole block is scrambled.
    if (rc == RC_SUCCESS && session != CPT_SSN_CLEAR)
    {
        rc = scrMemScramble(ctx, size, 1);
    }
    if (rc != RC_SUCCESS)
    {
        // The block may already hold key bytes in clear, so it is wiped before being freed with
        // the same two allocator parameters it was allocated with.
        OPENSSL_cleanse(ctx, size);
        cptiFree(ctx, p1, p2);
        return rc;
    }
    keyCtx->ui4Size = size;
    keyCtx->pvData = ctx;
    return RC_SUCCESS;
}

// Writes the key value to out. For symmetric keys a null out asks for the length alone, and a
// buffer that is too small returns RC_BUFFER_TOO_SMALL with the needed length in *len, so a caller
// can allocate and try again.
int pipExpKeyValue(stCptKeyNode* key, uint8_t* out, uint32_t* len)
{
    if (key == nullptr || len == nullptr || key->keyCtx.pvData == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const stPipKeyRow* row = pipFindKeyType(key->props.ui4KeyType);
    if (row == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (row->eKind == PIP_KIND_RSA)
    {
        // The row comes from the declared key type, but the cast below depends on what the context
        // really holds, so both must say RSA.
        if (pipContextKind(key) != PIP_KIND_RSA)
        {
            return RC_INVALID_PARAMETER;
        }
        return piprsaToDer(row->ui4KeyType, static_cast<EVP_PKEY*>(key->keyCtx.pvData), out, len);
    }
    CPipKeyCopy copy;
    int rc = copy.Open(key);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // The bytes returned point into the unscrambled copy and are valid only while it is in scope.
    // The length reported is the effective one set by pipsymKeyBytes.
    uint32_t effLen = 0;
    const uint8_t* bytes = pipsymKeyBytes(copy.Kind(), copy.Data(), &effLen);
    if (out == nullptr)
    {
        *len = effLen;
        return RC_SUCCESS;
    }
    if (*len < effLen)
    {
        *len = effLen;
        return RC_BUFFER_TOO_SMALL;
    }
    memcpy(out, bytes, effLen);
    *len = effLen;
    return RC_SUCCESS;
}

// Releases a context made here and resets it, so a second call returns RC_INVALID_PARAMETER.
// keyType only has to be a known type; the context's size decides how it is freed. mem should
// carry the allocator parameters given at creation.
int pipDestroyKey(stCptCtx* keyCtx, const char*, uint32_t keyType, const stCptMemPar* mem)
{
    if (keyCtx == nullptr || keyCtx->pvData == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const stPipKeyRow* row = pipFindKeyType(keyType);
    if (row == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (keyCtx->ui4Size == PIP_RSA_CTX_SIZE)
    {
        piprsaFree(static_cast<EVP_PKEY*>(keyCtx->pvData));
    }
    else
    {
        OPENSSL_cleanse(keyCtx->pvData, keyCtx->ui4Size);
        cptiFree(keyCtx->pvData, mem ? mem->pvParam1 : nullptr, mem ? mem->pvParam2 : nullptr);
    }
    keyCtx->ui4Size = 0;
    keyCtx->pvData = nullptr;
    return RC_SUCCESS;
}

// Generates an RSA pair. Both property sets must name the same size and the matching private and
// public types; a 1024-bit private type with a 2048-bit public one is refused.
int pipCreateKeyPair(stCptCtx* ssnCtx, stCptCtx* privCtx, stCptCtx* pubCtx, const stCptKeyProps* priv,
                     const stCptKeyProps* pub)
{
    if (ssnCtx == nullptr || privCtx == nullptr || pubCtx == nullptr || priv == nullptr || pub == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const bool pair1024 =
        priv->ui4KeyType == CPT_KEY_RSA1024_PRIVATE && pub->ui4KeyType == CPT_KEY_RSA1024_PUBLIC;
    const bool pair2048 =
        priv->ui4KeyType == CPT_KEY_RSA2048_PRIVATE && pub->ui4KeyType == CPT_KEY_RSA2048_PUBLIC;
    if (!pair1024 && !pair2048)
    {
        return RC_INVALID_PARAMETER;
    }
    EVP_PKEY* privKey = nullptr;
    EVP_PKEY* pubKey = nullptr;
    // The table's key length in bytes is turned into bits. The lookup result is used directly, so
    // the private types accepted above must keep their rows in the key table.
    int rc = piprsaGenerate(pipFindKeyType(priv->ui4KeyType)->ui4KeyLen * 8, &privKey, &pubKey);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    *privCtx = {PIP_RSA_CTX_SIZE, privKey};
    *pubCtx = {PIP_RSA_CTX_SIZE, pubKey};
    return RC_SUCCESS;
}

// Derives 36 bytes from password and salt and turns them into a key of the type in props. Fewer
// than 100 iterations are refused for both methods.
int pipCreatePwdKey(stCptSsnNode* session, uint32_t method, uint32_t iterations, const uint8_t* pwd,
                    uint32_t pwdLen, const uint8_t* salt, uint32_t saltLen, const stCptKeyProps* props,
                    stCptCtx* keyCtx)
{
    if (pwd == nullptr || salt == nullptr || keyCtx == nullptr || iterations < 100)
    {
        return RC_INVALID_PARAMETER;
    }
    // The system character set is ASCII on this platform, so the password and
    // salt are used as given.
    uint8_t x[PBE_KEY_BYTES] = {};
    int rc = RC_SUCCESS;
    if (method == CPT_PBE_PKCS5V2)
    {
        // PBKDF2 produces its output in SHA-1 blocks of 20 bytes, so the 36 bytes are the whole
        // first block and 16 bytes of the second.
        if (PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(pwd), static_cast<int>(pwdLen), salt,
                                   static_cast<int>(saltLen), static_cast<int>(iterations), sizeof(x),
                                   x) != 1)
        {
            rc = RC_FAILED;
        }
    }
    else if (method == CPT_PBE_PIP)
    {
        if (!pbePip(pwd, pwdLen, salt, saltLen, iterations, x))
        {
            rc = RC_FAILED;
        }
    }
    else
    {
        rc = RC_INVALID_PARAMETER;
    }
    if (rc == RC_SUCCESS)
    {
        rc = pipSetKeyValue(session, keyCtx, props, x, sizeof(x), 0, nullptr);
    }
    // Reached on success and on every failure after the parameter check, so the derived bytes
    // never stay on the stack.
    OPENSSL_cleanse(x, sizeof(x));
    return rc;
}
