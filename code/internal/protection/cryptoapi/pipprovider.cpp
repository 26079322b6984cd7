/*
 * Connects callers to the OpenSSL-based provider through one table of function pointers, and
 * answers which algorithms and key types it knows from two constant tables searched by number.
 * Opening or closing a provider or session allocates nothing and reports success. Random bytes
 * come from OpenSSL's own generator, which startup seeds before the TLS library is initialised.
 */
#include "creturncode.h"
#include "pip.h"
#include "pipmasterkey.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

// Initialised by position, so the entries must follow the member order of stCptFuncs; two
// neighbours with the same signature could be swapped without a compile error.
const stCptFuncs pip4CptFuncs = {
    pipInitProvider,
    pipCloseProvider,
    pipOpenSession,
    pipCloseSession,
    pip4CreMasterKey,
    pip4ExportMasterKey,
    pip4ImportMasterKey,
    pip4DestroyMasterKey,
    pip4WrapMasterKey,
    pip4UnwrapMasterKey,
    pipExpKeyValue,
    pipLoadKeyLabel,
    pipSetKeyValue,
    pipCreateKeyPair,
    pipCreatePwdKey,
    pipDestroyKey,
    pipSeedRandom,
    pipGenRandomBytes,
    pipSupportedAlgorithm,
    pipEncrypt,
    pipDecrypt,
    pipCryptInit,
    pipCryptUpdate,
    pipCryptFinish,
    pipSign,
    pipVerify,
    pipInitHSM,
};

// The last column ties an algorithm to the context record it needs: 21 and 23 run on a DES record,
// 31 and 33 on a DES3 one, as pipsymCrypt expects. PIP_ALG_COUNT must match the number of rows,
// since surplus elements would be zero-filled and id 0 would then be found.
const stPipAlgRow pipAlgTable[PIP_ALG_COUNT] = {
    {1, 16, 16, PIP_KIND_AES}, {6, 16, 16, PIP_KIND_AES}, {11, 16, 16, PIP_KIND_AES},
    {3, 1, 16, PIP_KIND_AES},  {8, 1, 16, PIP_KIND_AES},  {13, 1, 16, PIP_KIND_AES},
    {2, 1, 16, PIP_KIND_AES},  {7, 1, 16, PIP_KIND_AES},  {12, 1, 16, PIP_KIND_AES},
    {15, 1, 1, PIP_KIND_AES},  {4, 1, 1, PIP_KIND_AES},   {16, 1, 1, PIP_KIND_AES},
    {5, 1, 1, PIP_KIND_AES},   {17, 1, 1, PIP_KIND_AES},  {21, 8, 8, PIP_KIND_DES},
    {23, 1, 8, PIP_KIND_DES},  {22, 1, 8, PIP_KIND_DES},  {31, 8, 8, PIP_KIND_DES3},
    {33, 1, 8, PIP_KIND_DES3}, {32, 1, 8, PIP_KIND_DES3}, {35, 1, 1, PIP_KIND_DES3},
    {36, 1, 1, PIP_KIND_DES3}, {48, 1, 1, PIP_KIND_HMAC}, {50, 0, 0, PIP_KIND_RSA},
};

// The third column is a length in bytes. For symmetric types pipsymSetKey takes the schedule size
// from it, so 24 for AES192 becomes 192 bits.
const stPipKeyRow pipKeyTable[CPT_KEYTYPE_COUNT] = {
    {CPT_KEY_RSA1024_PRIVATE, CPT_KEYCLASS_ASYMMETRIC, 128, PIP_KIND_RSA},
    {CPT_KEY_RSA1024_PUBLIC, CPT_KEYCLASS_ASYMMETRIC, 128, PIP_KIND_RSA},
    {CPT_KEY_RSA2048_PRIVATE, CPT_KEYCLASS_ASYMMETRIC, 256, PIP_KIND_RSA},
    {CPT_KEY_RSA2048_PUBLIC, CPT_KEYCLASS_ASYMMETRIC, 256, PIP_KIND_RSA},
    {CPT_KEY_DES, CPT_KEYCLASS_SYMMETRIC, 8, PIP_KIND_DES},
    {CPT_KEY_DES3, CPT_KEYCLASS_SYMMETRIC, 24, PIP_KIND_DES3},
    {CPT_KEY_AES128, CPT_KEYCLASS_SYMMETRIC, 16, PIP_KIND_AES},
    {CPT_KEY_AES192, CPT_KEYCLASS_SYMMETRIC, 24, PIP_KIND_AES},
    {CPT_KEY_AES256, CPT_KEYCLASS_SYMMETRIC, 32, PIP_KIND_AES},
    {CPT_KEY_HMAC32, CPT_KEYCLASS_HMAC, 32, PIP_KIND_HMAC},
};

// The result points into the constant table, so it stays valid for the whole run and is not freed.
// An unknown id gives null.
const stPipAlgRow* pipFindAlg(uint32_t algId)
{
    for (const stPipAlgRow& row : pipAlgTable)
    {
        if (row.ui4AlgId == algId)
        {
            return &row;
        }
    }
    return nullptr;
}

const stPipKeyRow* pipFindKeyType(uint32_t keyType)
{
    for (const stPipKeyRow& row : pipKeyTable)
    {
        if (row.ui4KeyType == keyType)
        {
            return &row;
        }
    }
    return nullptr;
}

// Seeding comes first and decides the returned code; when it fails, the TLS library is not
// initialised here.
int pipAppInitCryptoProvider()
{
    int rc = cptiSeedRandom(nullptr, 1, pipSeedRandom);
    if (rc == RC_SUCCESS)
    {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        OPENSSL_init_ssl(0, nullptr);
    }
    return rc;
}

int pipAppTerminateCryptoProvider()
{
    // OpenSSL 3 frees per-thread error state at thread end; the queue of the
    // calling thread is emptied.
    ERR_clear_error();
    return RC_SUCCESS;
}

int pipInitProvider(const void*, stCptCtx*)
{
    return RC_SUCCESS;
}

int pipCloseProvider(stCptCtx*)
{
    return RC_SUCCESS;
}

int pipOpenSession(stCptCtx*, stCptCtx*)
{
    return RC_SUCCESS;
}

int pipCloseSession(stCptCtx*)
{
    // OpenSSL's error queue belongs to the thread, and entries left in it could mislead a later
    // SSL_get_error on the same thread.
    ERR_clear_error();
    return RC_SUCCESS;
}

int pipLoadKeyLabel(stCptSsnNode*, stCptCtx*, stCptKeyProps*)
{
    return RC_NOT_SUPPORTED;
}

int pipInitHSM()
{
    return RC_NOT_SUPPORTED;
}

int pipSeedRandom(void*, const uint8_t* bytes, uint32_t count)
{
    if (bytes == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    RAND_seed(bytes, static_cast<int>(count));
    return RC_SUCCESS;
}

int pipGenRandomBytes(void*, uint8_t* buf, uint32_t count)
{
    if (buf == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // RAND_bytes reports failure as 0 or -1, hence the comparison with 1. After RC_FAILED the
    // buffer must not be used as random data.
    return RAND_bytes(buf, static_cast<int>(count)) == 1 ? RC_SUCCESS : RC_FAILED;
}

// An unknown algorithm is not an error: the call succeeds with the flag 0. Only a null flag
// pointer is refused.
int pipSupportedAlgorithm(stCptCtx*, uint32_t algId, uint32_t* flag)
{
    if (flag == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    *flag = (pipFindAlg(algId) != nullptr) ? 1 : 0;
    return RC_SUCCESS;
}
