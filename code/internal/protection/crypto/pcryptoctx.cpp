#include "pcryptoctx.h"

#include <cstring>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "creturncode.h"
#include "pcryptoutil.h"
#include "pdigest.h"

// The length-preserving and type-preserving modes live in their own files;
// weak until they are part of every build.
int P_CUSPEncrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const unsigned char* in, unsigned int length,
                  unsigned char* out, unsigned int* outLength, stP_RETURNINFO* msg) __attribute__((weak));
int P_CUSPDecrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const unsigned char* in, unsigned int length,
                  unsigned char* out, unsigned int* outLength, stP_RETURNINFO* msg) __attribute__((weak));
int P_DTP2Encrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const unsigned char* in, unsigned int length,
                  unsigned char* out, unsigned int* outLength, int segment, int shuffle, int chaining,
                  int mapSize, int symbolCount, const unsigned char* inputMap,
                  const unsigned char* symbolList, stP_RETURNINFO* msg) __attribute__((weak));
int P_DTP2Decrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const unsigned char* in, unsigned int length,
                  unsigned char* out, unsigned int* outLength, int segment, int shuffle, int chaining,
                  int mapSize, int symbolCount, const unsigned char* inputMap,
                  const unsigned char* symbolList, stP_RETURNINFO* msg) __attribute__((weak));

namespace
{

enum eCipherSlot
{
    AES128_CBC,
    AES256_CBC,
    AES128_ECB,
    AES256_ECB,
    DES3_CBC,
    DES3_ECB,
    CIPHER_SLOTS
};

// Fetched once: an implicit fetch per init is what makes OpenSSL 3 slow here.
const EVP_CIPHER* fetchedCipher(eCipherSlot slot)
{
    static EVP_CIPHER* const s_ciphers[CIPHER_SLOTS] = {
        EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr),
        EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr),
        EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr),
        EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr),
        EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr),
        EVP_CIPHER_fetch(nullptr, "DES-EDE3-ECB", nullptr),
    };
    return s_ciphers[slot];
}

bool isDesId(eP_CRYPTO_ALGORITHM a)
{
    return a == QID_DES_CBC || a == QID_3DES_CBC || a == QID_3DES_ECB || a == QID_3DES_CUSP ||
           a == QID_3DES_DTP2;
}

bool isAesCipherId(eP_CRYPTO_ALGORITHM a)
{
    return a == QID_AES128_CBC || a == QID_AES256_CBC || a == QID_AES256_ECB || a == QID_AES128_ECB;
}

bool isDesCipherId(eP_CRYPTO_ALGORITHM a)
{
    return a == QID_DES_CBC || a == QID_3DES_CBC || a == QID_3DES_ECB;
}

bool isDtp2Id(eP_CRYPTO_ALGORITHM a)
{
    return a == QID_AES128_DTP2 || a == QID_AES256_DTP2 || a == QID_3DES_DTP2 || a == QID_SHA1_DTP2;
}

bool isDigestId(eP_CRYPTO_ALGORITHM a)
{
    return a == QID_CRC || a == QID_MD5 || a == QID_SHA1 || a == QID_SHA1_HMAC || a == QID_MD5_HMAC;
}

bool isContextId(eP_CRYPTO_ALGORITHM a)
{
    switch (a)
    {
    case QID_AES128_CBC:
    case QID_AES128_CUSP:
    case QID_AES128_DTP2:
    case QID_AES256_CBC:
    case QID_AES256_ECB:
    case QID_AES256_CUSP:
    case QID_AES256_DTP2:
    case QID_AES128_ECB:
    case QID_DES_CBC:
    case QID_3DES_CBC:
    case QID_3DES_ECB:
    case QID_3DES_CUSP:
    case QID_3DES_DTP2:
    case QID_SHA1:
    case QID_SHA1_HMAC:
    case QID_MD5_HMAC:
    case QID_SHA1_DTP2:
    case QID_FPE:
        return true;
    default:
        return false;
    }
}

const EVP_CIPHER* cipherFor(eP_CRYPTO_ALGORITHM a)
{
    switch (a)
    {
    case QID_AES128_CBC:
    case QID_AES128_CUSP:
    case QID_AES128_DTP2:
        return fetchedCipher(AES128_CBC);
    case QID_AES256_CBC:
    case QID_AES256_CUSP:
    case QID_AES256_DTP2:
        return fetchedCipher(AES256_CBC);
    case QID_AES256_ECB:
        return fetchedCipher(AES256_ECB);
    case QID_AES128_ECB:
        return fetchedCipher(AES128_ECB);
    case QID_DES_CBC:
    case QID_3DES_CBC:
    case QID_3DES_CUSP:
    case QID_3DES_DTP2:
        return fetchedCipher(DES3_CBC);
    case QID_3DES_ECB:
        return fetchedCipher(DES3_ECB);
    default:
        return nullptr;
    }
}

// Restart from the context's own initial IV, then update and final in one go.
int runCipher(stP_CRYPTO_CTX* ctx, const stP_KEY* key, unsigned int dataLength, const unsigned char* data,
              unsigned int* outLength, unsigned char* out, stP_RETURNINFO* msg)
{
    if (ctx == nullptr || ctx->m_pCipherCtx == nullptr || key == nullptr || outLength == nullptr ||
        out == nullptr || (data == nullptr && dataLength != 0))
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    EVP_CIPHER_CTX* c = ctx->m_pCipherCtx;
    const unsigned char* iv = EVP_CIPHER_CTX_get_iv_length(c) > 0 ? ctx->m_abInitialIv : nullptr;
    if (EVP_CipherInit_ex2(c, nullptr, nullptr, iv, ctx->m_i4Direction, nullptr) != 1)
    {
        P_cryptoSetMsg(msg, "Failed to do cipher update");
        return RC_FAILED;
    }
    EVP_CIPHER_CTX_set_padding(c, key->m_ePaddingType != PADDING_NONE ? 1 : 0);
    int written = 0;
    if (EVP_CipherUpdate(c, out, &written, data, static_cast<int>(dataLength)) != 1)
    {
        P_cryptoSetMsg(msg, "Failed to do cipher update");
        return RC_FAILED;
    }
    int finalBytes = 0;
    if (EVP_CipherFinal_ex(c, out + written, &finalBytes) != 1)
    {
        P_cryptoSetMsg(msg, "Failed to do cipher_final");
        return RC_FAILED;
    }
    *outLength = static_cast<unsigned int>(written + finalBytes);
    return RC_SUCCESS;
}

} // namespace

int P_CreateCryptoCtx(const stP_KEY* key, int direction, const void* iv, unsigned int ivLength,
                      stP_CRYPTO_CTX* ctx, stP_RETURNINFO* msg)
{
    (void)ivLength;
    if (key == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    const eP_CRYPTO_ALGORITHM a = key->m_eAlgorithm;
    if (!isContextId(a))
    {
        P_cryptoSetMsg(msg, "Unsupported algoritm");
        return RC_NOT_SUPPORTED;
    }
    if (isDesId(a) && key->m_key.m_ui4Length != 24)
    {
        P_cryptoSetMsg(msg, "Invalid DES key(s) : wrong size ");
        return RC_INVALID_KEY_DATA;
    }
    if (key->m_eChecksumType != CHECKSUM_NONE && key->m_eChecksumType != CHECKSUM_CRC32)
    {
        P_cryptoSetMsg(msg, "Invalid Checksum setting");
        return RC_INVALID_PARAMETER;
    }
    if (key->m_eIvType != IV_NONE && key->m_eIvType != IV_SYSTEM_APPEND)
    {
        P_cryptoSetMsg(msg, "Invalid IV setting");
        return RC_INVALID_PARAMETER;
    }
    if (key->m_ePaddingType != PADDING_NONE && key->m_ePaddingType != PADDING_PKCS5)
    {
        P_cryptoSetMsg(msg, "Invalid Padding setting");
        return RC_INVALID_PARAMETER;
    }
    if (key->m_eChecksumType == CHECKSUM_CRC32 && key->m_ePaddingType == PADDING_NONE &&
        !P_IsCUSPEncryption(a))
    {
        P_cryptoSetMsg(msg, "Cannot use Checksum whithout Padding");
        return RC_INVALID_PARAMETER;
    }
    if (a == QID_FPE)
    {
        return RC_SUCCESS; // FF1 keeps its own state
    }
    if (ctx == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    if (ctx->m_pCipherCtx != nullptr)
    {
        EVP_CIPHER_CTX_free(ctx->m_pCipherCtx);
    }
    ctx->m_pCipherCtx = EVP_CIPHER_CTX_new();
    if (ctx->m_pCipherCtx == nullptr)
    {
        P_cryptoSetMsg(msg, "Out of memory!");
        return RC_OUT_OF_MEMORY;
    }
    const EVP_CIPHER* cipher = cipherFor(a);
    if (cipher == nullptr)
    {
        return RC_SUCCESS; // digests need no cipher
    }
    ctx->m_i4Direction = direction == 1 ? 1 : 0;
    memset(ctx->m_abInitialIv, 0, sizeof(ctx->m_abInitialIv));
    int cipherIvLength = EVP_CIPHER_get_iv_length(cipher);
    if (iv != nullptr && cipherIvLength > 0)
    {
        memcpy(ctx->m_abInitialIv, iv, static_cast<size_t>(cipherIvLength));
    }
    if (EVP_CipherInit_ex2(ctx->m_pCipherCtx, cipher, key->m_key.m_abData,
                           cipherIvLength > 0 ? ctx->m_abInitialIv : nullptr, ctx->m_i4Direction,
                           nullptr) != 1)
    {
        P_cryptoSetMsg(msg,
                       ctx->m_i4Direction == 1 ? "Failed to set encrypt key" : "Failed to set decrypt key");
        return RC_ENCRYPT_FAILED;
    }
    return RC_SUCCESS;
}

int P_CleanupCryptoCtx(stP_CRYPTO_CTX* ctx, stP_RETURNINFO* msg)
{
    (void)msg;
    if (ctx != nullptr && ctx->m_pCipherCtx != nullptr)
    {
        EVP_CIPHER_CTX_free(ctx->m_pCipherCtx);
        ctx->m_pCipherCtx = nullptr;
    }
    return RC_SUCCESS;
}

unsigned int P_GetCiphertextLength(unsigned int n, eP_CRYPTO_ALGORITHM algorithm, eP_IV_TYPE ivType,
                                   eP_CHECKSUM_TYPE checksumType, eP_PADDING_TYPE paddingType,
                                   stP_RETURNINFO* msg)
{
    const uint64_t b = P_GetCryptoBlockLength(algorithm);
    const uint64_t v = P_GetCryptoIVLength(algorithm);
    if (b == 0)
    {
        P_cryptoSetMsg(msg, "Failed to get cipher block size. Please check your encryption settings");
        return 0;
    }
    if (isDigestId(algorithm))
    {
        return static_cast<unsigned int>(b);
    }
    if (paddingType == PADDING_NONE && (n == 0 || n % b != 0))
    {
        P_cryptoSetMsg(msg, "Input must be a multiple of the cipher's block size");
        return 0;
    }
    uint64_t l = n;
    if (checksumType == CHECKSUM_CRC32)
    {
        l += 4;
    }
    if (b > 1 && paddingType == PADDING_PKCS5)
    {
        l += b - (l % b);
    }
    if (ivType == IV_SYSTEM_APPEND)
    {
        l += v;
    }
    if (l > UINT32_MAX)
    {
        P_cryptoSetMsg(msg, "Input too long");
        return 0;
    }
    return static_cast<unsigned int>(l);
}

int P_EncryptCtx(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const void* data, unsigned int dataLength,
                 void* out, unsigned int* outLength, stP_RETURNINFO* msg)
{
    if (ctx == nullptr || key == nullptr || outLength == nullptr || (data == nullptr && dataLength != 0))
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    const eP_CRYPTO_ALGORITHM a = key->m_eAlgorithm;
    if (dataLength == 0 && (P_IsFPEEncryption(a) || P_IsCUSPEncryption(a)))
    {
        return RC_INVALID_FORMAT;
    }
    stP_KEY copy = *key;
    const unsigned int need =
        P_GetCiphertextLength(dataLength, a, key->m_eIvType, key->m_eChecksumType, key->m_ePaddingType, msg);
    if (need == 0)
    {
        OPENSSL_cleanse(&copy, sizeof(copy));
        return RC_INVALID_PARAMETER;
    }
    const unsigned int capacity = *outLength;
    if (out == nullptr || capacity < need)
    {
        OPENSSL_cleanse(&copy, sizeof(copy));
        *outLength = need;
        P_cryptoSetMsg(msg, "Buffer too small!");
        return RC_BUFFER_TOO_SMALL;
    }
    unsigned char* o = static_cast<unsigned char*>(out);
    const unsigned char* in = static_cast<const unsigned char*>(data);
    unsigned int framed = dataLength;
    int rc = RC_SUCCESS;
    if (!isDigestId(a))
    {
        if (dataLength != 0 && o != in)
        {
            memmove(o, in, dataLength);
        }
        if (key->m_eChecksumType == CHECKSUM_CRC32)
        {
            uint32_t crc = 0;
            rc = P_calculateCRC32(in, dataLength, &crc);
            if (rc != RC_SUCCESS)
            {
                OPENSSL_cleanse(&copy, sizeof(copy));
                P_cryptoSetMsg(msg, "Failed to calculate checksum");
                return rc;
            }
            P_cryptoPutBe32(o + framed, crc);
            framed += 4;
        }
        if (key->m_ePaddingType == PADDING_PKCS5)
        {
            rc = P_AddPadding(a, &framed, o, msg);
            if (rc != RC_SUCCESS)
            {
                OPENSSL_cleanse(&copy, sizeof(copy));
                return rc;
            }
        }
    }
    if (isAesCipherId(a))
    {
        copy.m_ePaddingType = PADDING_NONE;
        rc = P_AESEncrypt(ctx, &copy, framed, o, outLength, o, msg);
    }
    else if (isDesCipherId(a))
    {
        copy.m_ePaddingType = PADDING_NONE;
        rc = P_DESEncrypt(ctx, &copy, framed, o, outLength, o, msg);
    }
    else if (P_IsCUSPEncryption(a) && P_CUSPEncrypt != nullptr)
    {
        *outLength = capacity;
        rc = P_CUSPEncrypt(ctx, &copy, o, framed, o, outLength, msg);
    }
    else if (isDtp2Id(a) && P_DTP2Encrypt != nullptr)
    {
        *outLength = capacity;
        rc = P_DTP2Encrypt(ctx, &copy, in, dataLength, o, outLength, 1, 0, 1, ctx->m_i4Dtp2A, ctx->m_i4Dtp2B,
                           ctx->m_pDtp2Q, ctx->m_pDtp2P, msg);
    }
    else if (a == QID_SHA1)
    {
        *outLength = capacity;
        rc = P_Hash(QID_SHA1, in != nullptr ? in : o, dataLength, o, outLength, msg);
    }
    else if (a == QID_SHA1_HMAC)
    {
        *outLength = capacity;
        rc = P_HMAC(&copy.m_key, QID_SHA1_HMAC, dataLength, in != nullptr ? in : o, outLength, o, msg);
    }
    else
    {
        P_cryptoSetMsg(msg, "Unsupported algorithm");
        rc = RC_NOT_SUPPORTED;
    }
    OPENSSL_cleanse(&copy, sizeof(copy));
    return rc;
}

int P_DecryptCtx(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const void* data, unsigned int dataLength,
                 void* out, unsigned int* outLength, stP_RETURNINFO* msg)
{
    if (ctx == nullptr || key == nullptr || outLength == nullptr || out == nullptr ||
        (data == nullptr && dataLength != 0))
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    const unsigned int capacity = *outLength;
    if (capacity < dataLength)
    {
        P_cryptoSetMsg(msg, "Buffer too small!");
        return RC_BUFFER_TOO_SMALL;
    }
    const eP_CRYPTO_ALGORITHM a = key->m_eAlgorithm;
    const unsigned char* in = static_cast<const unsigned char*>(data);
    unsigned char* o = static_cast<unsigned char*>(out);
    stP_KEY copy = *key;
    int rc;
    if (isAesCipherId(a))
    {
        copy.m_ePaddingType = PADDING_NONE;
        rc = P_AESDecrypt(ctx, &copy, dataLength, in, outLength, o, msg);
    }
    else if (isDesCipherId(a))
    {
        copy.m_ePaddingType = PADDING_NONE;
        rc = P_DESDecrypt(ctx, &copy, dataLength, in, outLength, o, msg);
    }
    else if (P_IsCUSPEncryption(a) && P_CUSPDecrypt != nullptr)
    {
        rc = P_CUSPDecrypt(ctx, &copy, in, dataLength, o, outLength, msg);
    }
    else if (isDtp2Id(a) && P_DTP2Decrypt != nullptr)
    {
        rc = P_DTP2Decrypt(ctx, &copy, in, dataLength, o, outLength, 1, 0, 1, ctx->m_i4Dtp2A, ctx->m_i4Dtp2B,
                           ctx->m_pDtp2Q, ctx->m_pDtp2P, msg);
    }
    else
    {
        rc = RC_INVALID_PARAMETER;
    }
    OPENSSL_cleanse(&copy, sizeof(copy));
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (key->m_ePaddingType == PADDING_PKCS5 && P_RemovePadding(outLength, o) != RC_SUCCESS)
    {
        P_cryptoSetMsg(msg, "Padding error");
        return RC_DATA_INTEGRITY_FAILED;
    }
    if (key->m_eChecksumType == CHECKSUM_CRC32)
    {
        if (*outLength < 4)
        {
            P_cryptoSetMsg(msg, "Failed to calculate checksum");
            return RC_FAILED;
        }
        const unsigned int plain = *outLength - 4;
        uint32_t crc = 0;
        P_calculateCRC32(o, plain, &crc);
        if (crc != P_cryptoGetBe32(o + plain))
        {
            P_cryptoSetMsg(msg, "Checksum error");
            return RC_DATA_INTEGRITY_FAILED;
        }
        *outLength = plain;
    }
    return RC_SUCCESS;
}

namespace
{

using CryptoOp = int (*)(stP_CRYPTO_CTX*, const stP_KEY*, const void*, unsigned int, void*, unsigned int*,
                         stP_RETURNINFO*);

int oneShot(int direction, CryptoOp op, const stP_KEY* key, void* iv, unsigned int ivLength, const void* data,
            unsigned int dataLength, void* out, unsigned int* outLength, stP_RETURNINFO* msg)
{
    stP_CRYPTO_CTX ctx;
    memset(&ctx, 0, sizeof(ctx));
    int rc = P_CreateCryptoCtx(key, direction, iv, ivLength, &ctx, msg);
    if (rc == RC_SUCCESS)
    {
        rc = op(&ctx, key, data, dataLength, out, outLength, msg);
    }
    if (ctx.m_pCipherCtx != nullptr && iv != nullptr && ivLength != 0)
    {
        int cipherIvLength = EVP_CIPHER_CTX_get_iv_length(ctx.m_pCipherCtx);
        size_t n = ivLength < static_cast<unsigned int>(cipherIvLength > 0 ? cipherIvLength : 0)
                       ? ivLength
                       : static_cast<size_t>(cipherIvLength > 0 ? cipherIvLength : 0);
        if (n != 0)
        {
            EVP_CIPHER_CTX_get_updated_iv(ctx.m_pCipherCtx, iv, n);
        }
    }
    P_CleanupCryptoCtx(&ctx);
    return rc;
}

} // namespace

int P_Encrypt(const stP_KEY* key, void* iv, unsigned int ivLength, const void* data, unsigned int dataLength,
              void* out, unsigned int* outLength, stP_RETURNINFO* msg)
{
    return oneShot(1, P_EncryptCtx, key, iv, ivLength, data, dataLength, out, outLength, msg);
}

int P_Decrypt(const stP_KEY* key, void* iv, unsigned int ivLength, const void* data, unsigned int dataLength,
              void* out, unsigned int* outLength, stP_RETURNINFO* msg)
{
    return oneShot(0, P_DecryptCtx, key, iv, ivLength, data, dataLength, out, outLength, msg);
}

int P_EncryptWithFormatting(const stP_KEY* key, const void* data, unsigned int dataLength, void* out,
                            unsigned int* outLength, stP_RETURNINFO* msg)
{
    if (outLength == nullptr || key == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    if (key->m_eIvType != IV_SYSTEM_APPEND)
    {
        return P_Encrypt(key, nullptr, 0, data, dataLength, out, outLength, msg);
    }
    const unsigned int ivLength = P_GetCryptoIVLength(key->m_eAlgorithm);
    stP_BLOB iv;
    memset(&iv, 0, sizeof(iv));
    int rc = P_GetIV(ivLength, &iv, msg);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    unsigned char kept[P_CRYPTO_MAX_IV];
    memcpy(kept, iv.m_abData, ivLength);
    const unsigned int capacity = *outLength;
    rc = P_Encrypt(key, iv.m_abData, ivLength, data, dataLength, out, outLength, msg);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (static_cast<uint64_t>(*outLength) + ivLength > capacity)
    {
        P_cryptoSetMsg(msg, "Buffer too small!");
        return RC_BUFFER_TOO_SMALL;
    }
    memcpy(static_cast<unsigned char*>(out) + *outLength, kept, ivLength);
    *outLength += ivLength;
    return RC_SUCCESS;
}

int P_DecryptWithFormatting(const stP_KEY* key, const void* data, unsigned int dataLength, void* out,
                            unsigned int* outLength, stP_RETURNINFO* msg)
{
    if (outLength == nullptr || key == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    if (key->m_eIvType != IV_SYSTEM_APPEND)
    {
        return P_Decrypt(key, nullptr, 0, data, dataLength, out, outLength, msg);
    }
    const unsigned int ivLength = P_GetCryptoIVLength(key->m_eAlgorithm);
    const unsigned int blockLength = P_GetCryptoBlockLength(key->m_eAlgorithm);
    if (data == nullptr || static_cast<uint64_t>(dataLength) < static_cast<uint64_t>(ivLength) + blockLength)
    {
        P_cryptoSetMsg(msg, "Invalid parameter!");
        return RC_INVALID_PARAMETER;
    }
    const unsigned char* in = static_cast<const unsigned char*>(data);
    unsigned char iv[P_CRYPTO_MAX_IV] = {0};
    memcpy(iv, in + dataLength - ivLength, ivLength <= sizeof(iv) ? ivLength : sizeof(iv));
    return P_Decrypt(key, iv, ivLength, in, dataLength - ivLength, out, outLength, msg);
}

int P_GetIV(unsigned int length, stP_BLOB* iv, stP_RETURNINFO* msg)
{
    if (iv == nullptr || (length != 16 && length != 8))
    {
        P_cryptoSetMsg(msg, "Invalid parameter!");
        return RC_INVALID_PARAMETER;
    }
    // A random IV, not a clock-driven chain: an IV that can be predicted lets
    // a caller with protect rights confirm guesses of protected values.
    if (RAND_bytes(iv->m_abData, static_cast<int>(length)) != 1)
    {
        P_cryptoSetMsg(msg, "Failed to get random data from PRNG");
        return RC_FAILED;
    }
    iv->m_ui4Length = length;
    return RC_SUCCESS;
}

int P_AddPadding(eP_CRYPTO_ALGORITHM algorithm, unsigned int* length, unsigned char* buffer,
                 stP_RETURNINFO* msg)
{
    unsigned int block;
    switch (algorithm)
    {
    case QID_AES128_CBC:
    case QID_AES256_CBC:
    case QID_AES256_ECB:
    case QID_AES128_ECB:
        block = 16;
        break;
    case QID_3DES_CBC:
    case QID_3DES_ECB:
        block = 8;
        break;
    default:
        P_cryptoSetMsg(msg, "P_AddPadding called with unsupported algoritm");
        return RC_INVALID_PARAMETER;
    }
    if (length == nullptr || buffer == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    const unsigned int k = block - (*length % block);
    memset(buffer + *length, static_cast<int>(k), k);
    *length += k;
    return RC_SUCCESS;
}

int P_RemovePadding(unsigned int* length, unsigned char* buffer)
{
    if (length == nullptr || buffer == nullptr || *length == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    const unsigned int k = buffer[*length - 1];
    if (k == 0)
    {
        return RC_SUCCESS;
    }
    if (k > *length)
    {
        return RC_FAILED;
    }
    unsigned char bad = 0;
    for (unsigned int i = *length - k; i < *length; ++i)
    {
        bad |= static_cast<unsigned char>(buffer[i] ^ k);
    }
    if (bad != 0)
    {
        return RC_FAILED;
    }
    memset(buffer + *length - k, 0, k);
    *length -= k;
    return RC_SUCCESS;
}

int P_AESEncrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, unsigned int dataLength, const unsigned char* data,
                 unsigned int* outLength, unsigned char* out, stP_RETURNINFO* msg)
{
    return runCipher(ctx, key, dataLength, data, outLength, out, msg);
}

int P_AESDecrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, unsigned int dataLength, const unsigned char* data,
                 unsigned int* outLength, unsigned char* out, stP_RETURNINFO* msg)
{
    return runCipher(ctx, key, dataLength, data, outLength, out, msg);
}

int P_DESEncrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, unsigned int dataLength, const unsigned char* data,
                 unsigned int* outLength, unsigned char* out, stP_RETURNINFO* msg)
{
    return runCipher(ctx, key, dataLength, data, outLength, out, msg);
}

int P_DESDecrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, unsigned int dataLength, const unsigned char* data,
                 unsigned int* outLength, unsigned char* out, stP_RETURNINFO* msg)
{
    return runCipher(ctx, key, dataLength, data, outLength, out, msg);
}

namespace
{

const char* const s_formatNames[] = {"CT_HEADER_FORMAT_INVALID", "CT_HEADER_FORMAT_NONE",
                                     "CT_HEADER_INSERT_KEYID_V1"};

} // namespace

int P_CiphertextGetHeaderSize(int format, unsigned int* size)
{
    if (size == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (format == CT_HEADER_INSERT_KEYID_V1)
    {
        *size = 2;
        return RC_SUCCESS;
    }
    *size = 0;
    return RC_INVALID_FORMAT;
}

int P_CiphertextGetStringFromFormat(int format, char* text, unsigned int* length)
{
    if (length == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (format < CT_HEADER_FORMAT_INVALID || format > CT_HEADER_INSERT_KEYID_V1)
    {
        return RC_INVALID_TYPE;
    }
    const char* name = s_formatNames[format + 1];
    const unsigned int nameLength = static_cast<unsigned int>(strlen(name));
    if (text == nullptr)
    {
        *length = nameLength + 1;
        return RC_BUFFER_TOO_SMALL;
    }
    const unsigned int capacity = *length;
    if (capacity == 0 || capacity <= nameLength)
    {
        *length = 0;
        return capacity == 0 ? RC_INVALID_PARAMETER : RC_BUFFER_TOO_SMALL;
    }
    memcpy(text, name, nameLength + 1);
    *length = nameLength + 1;
    return RC_SUCCESS;
}

int P_CiphertextGetFormatFromString(const char* text, int* format)
{
    if (text == nullptr || format == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    for (int i = 0; i < 3; ++i)
    {
        if (strcmp(text, s_formatNames[i]) == 0)
        {
            *format = i - 1;
            return RC_SUCCESS;
        }
    }
    return RC_INVALID_FORMAT;
}

int P_CiphertextSetKeyId(int format, unsigned int keyId, unsigned char* out, unsigned int outCapacity,
                         unsigned int* written, stP_RETURNINFO* msg)
{
    if (format != CT_HEADER_INSERT_KEYID_V1)
    {
        P_cryptoSetMsg(msg, "Unsupported format");
        return RC_INVALID_PARAMETER;
    }
    if (keyId == 0)
    {
        P_cryptoSetMsg(msg, "Invalid key ID");
        return RC_INVALID_PARAMETER;
    }
    if (keyId > P_CT_MAX_KEY_ID)
    {
        P_cryptoSetMsg(msg, "Invalid key ID - exceeds max nr of keys");
        return RC_INVALID_PARAMETER;
    }
    if (outCapacity < 2)
    {
        P_cryptoSetMsg(msg, "Buffer too small!");
        return RC_BUFFER_TOO_SMALL;
    }
    if (out == nullptr || written == nullptr)
    {
        P_cryptoSetMsg(msg, "Invalid parameter!");
        return RC_INVALID_PARAMETER;
    }
    const unsigned int word = 0x2000u + keyId;
    out[0] = static_cast<unsigned char>(word >> 8);
    out[1] = static_cast<unsigned char>(word);
    *written = 2;
    return RC_SUCCESS;
}

int P_CiphertextGetKeyId(const unsigned char* data, unsigned int dataLength, unsigned int* keyId,
                         stP_RETURNINFO* msg)
{
    if (data == nullptr || keyId == nullptr || dataLength < 2)
    {
        P_cryptoSetMsg(msg, "Invalid parameter!");
        return RC_INVALID_PARAMETER;
    }
    const unsigned int word = (static_cast<unsigned int>(data[0]) << 8) | data[1];
    if ((word >> 13) != 1)
    {
        P_cryptoSetMsg(msg, "Invalid ciphertext format");
        return RC_INVALID_FORMAT;
    }
    if ((word & 0x1FFF) == 0)
    {
        P_cryptoSetMsg(msg, "Invalid key ID");
        return RC_INVALID_FORMAT;
    }
    *keyId = word & 0x1FFF;
    return RC_SUCCESS;
}
