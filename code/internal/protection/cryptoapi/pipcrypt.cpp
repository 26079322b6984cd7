/*
 * Encrypts, decrypts, signs and verifies in caller-supplied buffers. A one-shot call matches the
 * algorithm's table row to the key's context kind, then takes one of two paths: RSA works directly
 * on the EVP_PKEY the context points to, while symmetric algorithms open a short-lived CPipKeyCopy
 * and pass it to EVP, FCE or the pipsym routines. Streams are a layer over the one-shot calls:
 * init records the key pointer, parameters and IV in a stPipStream, each update runs one call
 * against that record so the IV carries over, and finish wipes and frees it.
 */
#include "cpipkeycopy.h"
#include "creturncode.h"
#include "pfce.h"
#include "pip.h"
#include "pipaes.h"
#include "piprsa.h"
#include "pipsym.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cstring>

namespace
{

constexpr uint32_t ALG_RSA = 50;
constexpr uint32_t ALG_AES256_FCE = 15;
constexpr uint32_t SIG_SHA1_HMAC = 46;
constexpr uint32_t SIG_MD5_RSA = 70;
constexpr uint32_t SIG_SHA1_RSA = 72;
constexpr uint32_t HMAC_SHA1_LEN = 20;

// The algorithm row when the key's context fits it, else null.
const stPipAlgRow* matchKey(const stCptKeyNode* key, uint32_t algId)
{
    const stPipAlgRow* row = pipFindAlg(algId);
    // Later casts of the context rely on this kind check: without it an AES id used with an RSA
    // key would read an EVP_PKEY as a key schedule.
    if (row == nullptr || pipContextKind(key) != row->eKind)
    {
        return nullptr;
    }
    return row;
}

// True for the ids that run through EVP. Of these, symCrypt treats 3, 8 and 13 as CFB-128 and the
// rest as CBC, so an id added here must also be considered there.
bool isAesCbcOrCfb(uint32_t algId)
{
    switch (algId)
    {
    case 1:
    case 6:
    case 11:
    case 3:
    case 8:
    case 13:
        return true;
    default:
        return false;
    }
}

// The cast holds only for an RSA context, so callers check the context kind first, through
// matchKey or pipContextKind. The result is borrowed from the key node and must not be freed.
EVP_PKEY* rsaOf(const stCptKeyNode* key)
{
    return static_cast<EVP_PKEY*>(key->keyCtx.pvData);
}

// Works in place. On encryption dataLen is the plaintext length and *len the buffer size, which
// must be exactly one modulus; on decryption *len goes in as the ciphertext length and is handed
// to piprsaDecrypt to update.
int rsaCrypt(const stCptKeyNode* key, const stCptEncPar* par, int encrypt, uint8_t* data, uint32_t* len,
             uint32_t dataLen)
{
    if (par->ui1Padding != CPT_PADDING_RSA_PKCS1_V15)
    {
        return RC_INVALID_PARAMETER;
    }
    const uint32_t modulus = piprsaModulusLen(rsaOf(key));
    int rc;
    if (encrypt)
    {
        // PKCS#1 v1.5 padding takes at least 11 bytes: a 256-byte modulus leaves room for 245
        // bytes of plaintext. Testing modulus < 11 first keeps the unsigned subtraction from
        // wrapping.
        if (modulus < 11 || dataLen > modulus - 11 || *len != modulus)
        {
            return RC_INVALID_PARAMETER;
        }
        rc = piprsaEncrypt(rsaOf(key), data, dataLen);
    }
    else
    {
        if (*len != modulus)
        {
            return RC_DATA_LENGTH_INVALID;
        }
        rc = piprsaDecrypt(rsaOf(key), data, len);
    }
    // OpenSSL's error queue belongs to the thread, so entries left by a failed operation could be
    // mistaken for the error of a later, unrelated call.
    ERR_clear_error();
    return rc;
}

int symCrypt(const stCptKeyNode* key, const stPipAlgRow& row, int encrypt, stCptBlob* iv, uint8_t* data,
             uint32_t len)
{
    // An IV blob with a data pointer is required even when the row's IV length is 0. A longer IV
    // than needed is accepted here, and the error code differs by direction.
    if (iv == nullptr || iv->pData == nullptr || iv->ui4Len < row.ui4IvLen)
    {
        return encrypt ? RC_INVALID_PARAMETER : RC_INVALID_KEY_DATA;
    }
    // The block primitives write whole blocks.
    if (row.ui4BlockLen > 1 && len % row.ui4BlockLen != 0)
    {
        return RC_DATA_LENGTH_INVALID;
    }
    const bool evpAes = isAesCbcOrCfb(row.ui4AlgId);
    // The key bytes and schedules used below point into this copy, so it has to stay in scope
    // until the cipher call has returned.
    CPipKeyCopy copy;
    // EVP needs only the key bytes at the head of the context, not the schedules.
    int rc = copy.Open(key, evpAes ? pipsymKeyBytesPrefix() : 0);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (evpAes)
    {
        // The key runs at its type's size, whatever the id's size says, as
        // its schedules do.
        const stPipKeyRow* keyRow = pipFindKeyType(key->props.ui4KeyType);
        uint32_t effLen = 0;
        const uint8_t* keyBytes = pipsymKeyBytes(copy.Kind(), copy.Data(), &effLen);
        if (keyRow == nullptr || keyRow->eKind != PIP_KIND_AES)
        {
            return RC_INVALID_PARAMETER;
        }
        // The algorithm id decides only the mode; the key length comes from the key type's row.
        // The 1 or 0 of pipaesCrypt goes back to the caller unchanged.
        const bool cfb = (row.ui4AlgId == 3 || row.ui4AlgId == 8 || row.ui4AlgId == 13);
        return pipaesCrypt(cfb, keyBytes, keyRow->ui4KeyLen, encrypt, iv->pData, data, len);
    }
    if (row.ui4AlgId == ALG_AES256_FCE)
    {
        // Digits in place under the expanded encryption key; FCE's own result.
        unsigned int outLen = len;
        // The expanded encryption key is passed for both directions; only the flag tells FCE which
        // way to run. Input and output are the same buffer, so outLen starts at len.
        return P_FCECrypt(static_cast<const AES_KEY*>(pipsymAesEncryptKey(copy.Data())), encrypt ? 1 : 0,
                          data, len, data, &outLen);
    }
    return pipsymCrypt(row.ui4AlgId, copy.Data(), encrypt, iv->pData, data, len);
}

} // namespace

// Encrypts data in place. For RSA, dataLen is the plaintext length and *outLen the full buffer
// size; for symmetric algorithms the two must be equal, because the output is as long as the
// input.
int pipEncrypt(stCptKeyNode* key, const stCptEncPar* par, stCptBlob* iv, uint8_t* data, uint32_t dataLen,
               uint32_t* outLen)
{
    if (key == nullptr || par == nullptr || data == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const stPipAlgRow* row = matchKey(key, par->ui4AlgId);
    if (row == nullptr || outLen == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (row->ui4AlgId == ALG_RSA)
    {
        return rsaCrypt(key, par, 1, data, outLen, dataLen);
    }
    if (*outLen != dataLen)
    {
        return RC_INVALID_PARAMETER;
    }
    return symCrypt(key, *row, 1, iv, data, dataLen);
}

// Mirror of pipEncrypt with a single length. Only the RSA path gets the pointer and can change
// *len, since removing the padding shortens the data; the symmetric path takes it by value.
int pipDecrypt(stCptKeyNode* key, const stCptEncPar* par, stCptBlob* iv, uint8_t* data, uint32_t* len)
{
    if (key == nullptr || par == nullptr || data == nullptr || len == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const stPipAlgRow* row = matchKey(key, par->ui4AlgId);
    if (row == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (row->ui4AlgId == ALG_RSA)
    {
        return rsaCrypt(key, par, 0, data, len, *len);
    }
    return symCrypt(key, *row, 0, iv, data, *len);
}

// Starts a stream. RSA is refused because it has no chaining state, and the IV length must match
// the row exactly, where the one-shot calls accept a longer one. The caller's IV is copied, so
// later updates do not change it.
int pipCryptInit(stCptKeyNode* key, uint32_t direction, const stCptEncPar* par, stCptBlob* iv,
                 stCptCtx* streamCtx)
{
    if (key == nullptr || par == nullptr || iv == nullptr || streamCtx == nullptr || par->ui4AlgId == ALG_RSA)
    {
        return RC_INVALID_PARAMETER;
    }
    const stPipAlgRow* row = matchKey(key, par->ui4AlgId);
    if (row == nullptr || iv->ui4Len != row->ui4IvLen || iv->ui4Len > sizeof(stPipStream::aIv) ||
        (iv->ui4Len > 0 && iv->pData == nullptr))
    {
        return RC_INVALID_PARAMETER;
    }
    auto* rec = static_cast<stPipStream*>(cptiMalloc(sizeof(stPipStream), nullptr, nullptr));
    if (rec == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    memset(rec, 0, sizeof(*rec));
    rec->ui4Direction = direction;
    rec->encPar = *par;
    // Only the pointer is stored: the key node must stay alive and unchanged until the last
    // update.
    rec->pKey = key;
    if (iv->ui4Len > 0)
    {
        memcpy(rec->aIv, iv->pData, iv->ui4Len);
    }
    streamCtx->ui4Size = sizeof(stPipStream);
    streamCtx->pvData = rec;
    return RC_SUCCESS;
}

// Processes the next piece in place. Size and pointer are checked first, so a context that was
// finished, or never started, is rejected instead of being read as a stream record.
int pipCryptUpdate(stCptCtx* streamCtx, uint8_t* data, uint32_t len)
{
    if (streamCtx == nullptr || streamCtx->pvData == nullptr || streamCtx->ui4Size != sizeof(stPipStream) ||
        data == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    auto* rec = static_cast<stPipStream*>(streamCtx->pvData);
    const stPipAlgRow* row = pipFindAlg(rec->encPar.ui4AlgId);
    if (row == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (len == 0)
    {
        return RC_SUCCESS;
    }
    // Nothing is buffered between calls, so every piece must be whole blocks. With a 16-byte
    // block, 32 bytes pass and 40 return RC_FAILED before the stored IV is touched.
    if (row->ui4BlockLen == 0 || len % row->ui4BlockLen != 0)
    {
        return RC_FAILED;
    }
    // The blob points at the record's own IV bytes, so what the cipher leaves there is the
    // starting IV of the next update.
    stCptBlob iv = {row->ui4IvLen, rec->aIv};
    uint32_t outLen = len;
    // Direction 1 encrypts and every other value decrypts; pipCryptInit stores the value without
    // checking it.
    int rc = (rec->ui4Direction == 1) ? pipEncrypt(rec->pKey, &rec->encPar, &iv, data, len, &outLen)
                                      : pipDecrypt(rec->pKey, &rec->encPar, &iv, data, &outLen);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    return outLen == len ? RC_SUCCESS : RC_FAILED;
}

int pipCryptFinish(stCptCtx* streamCtx)
{
    if (streamCtx == nullptr || streamCtx->pvData == nullptr || streamCtx->ui4Size != sizeof(stPipStream))
    {
        return RC_INVALID_PARAMETER;
    }
    // The record holds the running IV and the key pointer, so it is wiped before the memory goes
    // back. Clearing the context afterwards makes a second finish return RC_INVALID_PARAMETER.
    OPENSSL_cleanse(streamCtx->pvData, sizeof(stPipStream));
    cptiFree(streamCtx->pvData, nullptr, nullptr);
    streamCtx->ui4Size = 0;
    streamCtx->pvData = nullptr;
    return RC_SUCCESS;
}

// Signs with HMAC-SHA1 or RSA, chosen by sigAlg. *sigLen is the buffer size on entry and the
// signature length on success; empty data is refused for both.
int pipSign(stCptKeyNode* key, uint32_t sigAlg, const uint8_t* data, uint32_t len, uint8_t* sig,
            uint32_t* sigLen)
{
    if (key == nullptr || data == nullptr || len == 0 || sig == nullptr || sigLen == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (sigAlg == SIG_SHA1_HMAC)
    {
        if (pipContextKind(key) != PIP_KIND_HMAC)
        {
            return RC_INVALID_PARAMETER;
        }
        if (*sigLen < HMAC_SHA1_LEN)
        {
            return RC_BUFFER_TOO_SMALL;
        }
        CPipKeyCopy copy;
        int rc = copy.Open(key);
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
        pipsymHmac(copy.Data(), data, len, sig);
        *sigLen = HMAC_SHA1_LEN;
        return RC_SUCCESS;
    }
    if (sigAlg == SIG_MD5_RSA || sigAlg == SIG_SHA1_RSA)
    {
        if (pipContextKind(key) != PIP_KIND_RSA)
        {
            return RC_INVALID_PARAMETER;
        }
        if (*sigLen < piprsaModulusLen(rsaOf(key)))
        {
            return RC_BUFFER_TOO_SMALL;
        }
        // The signature id is mapped to the number piprsaSign expects: 70 gives 43 and 72 gives
        // 45. pipVerify uses the same mapping, and the two must stay in step.
        int rc = piprsaSign(rsaOf(key), sigAlg == SIG_MD5_RSA ? 43 : 45, data, len, sig, sigLen);
        ERR_clear_error();
        return rc;
    }
    return RC_INVALID_PARAMETER;
}

// The return code tells whether the check could be run, *verified whether the signature matched. A
// wrong HMAC returns RC_SUCCESS with *verified at 0, so callers must look at both.
int pipVerify(stCptKeyNode* key, uint32_t sigAlg, const uint8_t* data, uint32_t len, const uint8_t* sig,
              uint32_t sigLen, uint32_t* verified)
{
    if (verified == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    *verified = 0;
    if (key == nullptr || data == nullptr || sig == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (sigAlg == SIG_SHA1_HMAC)
    {
        uint8_t mac[HMAC_SHA1_LEN];
        uint32_t macLen = sizeof(mac);
        int rc = pipSign(key, sigAlg, data, len, mac, &macLen);
        // The length is tested before the compare so that a short sig is not read past its end.
        // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not reveal
        // how much of a MAC was right.
        if (rc == RC_SUCCESS && sigLen == HMAC_SHA1_LEN && CRYPTO_memcmp(mac, sig, HMAC_SHA1_LEN) == 0)
        {
            *verified = 1;
        }
        // The computed MAC is the valid one for this data, so it is wiped even when the comparison
        // failed.
        OPENSSL_cleanse(mac, sizeof(mac));
        return rc;
    }
    if (sigAlg == SIG_MD5_RSA || sigAlg == SIG_SHA1_RSA)
    {
        if (len == 0 || pipContextKind(key) != PIP_KIND_RSA)
        {
            return RC_INVALID_PARAMETER;
        }
        int rc = piprsaVerify(rsaOf(key), sigAlg == SIG_MD5_RSA ? 43 : 45, data, len, sig, sigLen, verified);
        ERR_clear_error();
        return rc;
    }
    return RC_INVALID_PARAMETER;
}
