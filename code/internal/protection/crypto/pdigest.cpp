#include "pdigest.h"

#include <cerrno>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstring>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include "creturncode.h"
#include "pcryptoutil.h"

const EVP_MD* P_cryptoSha1()
{
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return md;
}

const EVP_MD* P_cryptoMd5()
{
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return md;
}

EVP_MAC* P_cryptoHmac()
{
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

int P_SHA1_Init(EVP_MD_CTX** ctx)
{
    if (ctx == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    *ctx = EVP_MD_CTX_new();
    if (*ctx != nullptr)
    {
        EVP_DigestInit_ex(*ctx, P_cryptoSha1(), nullptr);
    }
    return RC_SUCCESS;
}

int P_SHA1_Update(EVP_MD_CTX* ctx, const void* data, unsigned int length)
{
    EVP_DigestUpdate(ctx, data, length);
    return RC_SUCCESS;
}

int P_SHA1_Final(unsigned char* digest, EVP_MD_CTX* ctx)
{
    EVP_DigestFinal_ex(ctx, digest, nullptr);
    EVP_MD_CTX_free(ctx);
    return RC_SUCCESS;
}

unsigned char* P_SHA1(const void* data, unsigned int length, unsigned char* digest)
{
    static unsigned char s_abDigest[P_SHA1_LENGTH];
    unsigned char* out = digest != nullptr ? digest : s_abDigest;
    EVP_Digest(data, length, out, nullptr, P_cryptoSha1(), nullptr);
    return out;
}

int P_SHA1_(const void* data, unsigned int length, unsigned char* digest)
{
    static unsigned char s_abDigest[P_SHA1_LENGTH];
    EVP_Digest(data, length, digest != nullptr ? digest : s_abDigest, nullptr, P_cryptoSha1(), nullptr);
    return RC_SUCCESS;
}

int P_Hash(int algorithm, const void* data, unsigned int length, unsigned char* out, unsigned int* outLength,
           stP_RETURNINFO* msg)
{
    if (data == nullptr || outLength == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    if (out == nullptr)
    {
        *outLength = 64;
        return RC_BUFFER_TOO_SMALL;
    }
    if (algorithm == QID_MD5)
    {
        if (*outLength < P_MD5_LENGTH)
        {
            P_cryptoSetMsg(msg, "Buffer too small!");
            return RC_BUFFER_TOO_SMALL;
        }
        P_MdCtxPtr ctx(EVP_MD_CTX_new());
        if (!ctx || EVP_DigestInit_ex(ctx.get(), P_cryptoMd5(), nullptr) != 1 ||
            EVP_DigestUpdate(ctx.get(), data, length) != 1 ||
            EVP_DigestFinal_ex(ctx.get(), out, nullptr) != 1)
        {
            P_cryptoSetMsg(msg, "Message digest failed");
            return RC_FAILED;
        }
        *outLength = P_MD5_LENGTH;
        return RC_SUCCESS;
    }
    if (algorithm == QID_SHA1)
    {
        if (*outLength < P_SHA1_LENGTH)
        {
            P_cryptoSetMsg(msg, "Buffer too small!");
            return RC_BUFFER_TOO_SMALL;
        }
        P_SHA1(data, length, out);
        *outLength = P_SHA1_LENGTH;
        return RC_SUCCESS;
    }
    P_cryptoSetMsg(msg, "Not supported!");
    return RC_NOT_SUPPORTED;
}

int P_HMAC(const stP_BLOB* key, int algorithm, unsigned int length, const void* data, unsigned int* outLength,
           void* out, stP_RETURNINFO* msg)
{
    if (key == nullptr || data == nullptr || out == nullptr || outLength == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    const EVP_MD* md = algorithm == QID_SHA1_HMAC  ? P_cryptoSha1()
                       : algorithm == QID_MD5_HMAC ? P_cryptoMd5()
                                                   : nullptr;
    if (md == nullptr)
    {
        P_cryptoSetMsg(msg, "Unsupported HMAC algorithm");
        return RC_INVALID_PARAMETER;
    }
    unsigned int keyLength = key->m_ui4Length <= P_BLOB_MAX ? key->m_ui4Length : P_BLOB_MAX;
    unsigned int written = 0;
    // HMAC() refuses a null key pointer even for an empty key.
    static const unsigned char s_empty[1] = {0};
    if (HMAC(md, keyLength != 0 ? key->m_abData : s_empty, static_cast<int>(keyLength),
             static_cast<const unsigned char*>(data), length, static_cast<unsigned char*>(out),
             &written) == nullptr)
    {
        P_cryptoSetMsg(msg, "HMAC failed");
        return RC_FAILED;
    }
    *outLength = written;
    return RC_SUCCESS;
}

namespace
{

int errnoCode(int err)
{
    switch (err)
    {
    case ENOENT:
        return RC_NOT_FOUND;
    case EACCES:
        return RC_ACCESS_DENIED;
    default:
        return RC_FAILED;
    }
}

P_MacCtxPtr newHmacSha1(const stP_BLOB* key)
{
    P_MacCtxPtr ctx(EVP_MAC_CTX_new(P_cryptoHmac()));
    if (!ctx)
    {
        return ctx;
    }
    char digestName[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                           OSSL_PARAM_construct_end()};
    unsigned int keyLength = key->m_ui4Length <= P_BLOB_MAX ? key->m_ui4Length : P_BLOB_MAX;
    if (EVP_MAC_init(ctx.get(), key->m_abData, keyLength, params) != 1)
    {
        ctx.reset();
    }
    return ctx;
}

} // namespace

int P_GetHMACForFileContents(const char* path, const stP_BLOB* key, int mode, unsigned char* out,
                             unsigned int* outLength, uint64_t* fileSize, stP_RETURNINFO* msg)
{
    if (path == nullptr || *path == '\0' || key == nullptr || out == nullptr || outLength == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    if (*outLength < P_SHA1_LENGTH)
    {
        P_cryptoSetMsg(msg, "Buffer too small!");
        return RC_BUFFER_TOO_SMALL;
    }
    if (msg != nullptr)
    {
        msg->m_szMessage[0] = '\0';
    }
    struct stat st;
    if (stat(path, &st) != 0)
    {
        int code = errnoCode(errno);
        P_cryptoSetMsg(msg, code == RC_NOT_FOUND ? "Not found!" : "Failed to get file size");
        return code;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (fileSize != nullptr)
    {
        *fileSize = size;
    }
    uint64_t toDigest = size;
    if (mode == 1)
    {
        if (size <= P_SHA1_LENGTH)
        {
            P_cryptoSetMsg(msg, "File is too small to have a signature");
            return RC_FAILED;
        }
        toDigest = size - P_SHA1_LENGTH;
    }
    P_FilePtr file(fopen(path, "rb"));
    if (!file)
    {
        int code = errnoCode(errno);
        P_cryptoSetMsg(msg, code == RC_NOT_FOUND ? "File not found" : "Could not read file");
        return code;
    }
    P_MacCtxPtr ctx = newHmacSha1(key);
    if (!ctx)
    {
        P_cryptoSetMsg(msg, "Failed to get HMAC value");
        return RC_FAILED;
    }
    unsigned char chunk[512];
    uint64_t done = 0;
    bool limited = mode == 1;
    while (!limited || done < toDigest)
    {
        size_t want = sizeof(chunk);
        if (limited && toDigest - done < want)
        {
            want = static_cast<size_t>(toDigest - done);
        }
        size_t got = fread(chunk, 1, want, file.get());
        if (got == 0)
        {
            // A file that shrank below the digest limit is a read failure, not a shorter digest.
            if (ferror(file.get()) || limited)
            {
                P_cryptoSetMsg(msg, "Error reading file");
                return RC_READ_FAILED;
            }
            break;
        }
        EVP_MAC_update(ctx.get(), chunk, got);
        done += got;
    }
    size_t macLength = 0;
    if (EVP_MAC_final(ctx.get(), out, &macLength, *outLength) != 1)
    {
        P_cryptoSetMsg(msg, "Failed to get HMAC value");
        return RC_FAILED;
    }
    *outLength = static_cast<unsigned int>(macLength);
    return RC_SUCCESS;
}

int P_GetHMACForFile(const char* path, const stP_BLOB* key, unsigned char* out, unsigned int* outLength,
                     stP_RETURNINFO* msg)
{
    return P_GetHMACForFileContents(path, key, 0, out, outLength, nullptr, msg);
}

int P_VerifyHMACForFile(const char* path, const stP_BLOB* key, stP_RETURNINFO* msg)
{
    unsigned char computed[64] = {0};
    unsigned int computedLength = sizeof(computed);
    uint64_t size = 0;
    int rc = P_GetHMACForFileContents(path, key, 1, computed, &computedLength, &size, msg);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    P_FilePtr file(fopen(path, "rb"));
    if (!file)
    {
        P_cryptoSetMsg(msg, "Failed to open file for reading");
        return RC_FAILED;
    }
    unsigned char stored[P_SHA1_LENGTH];
    if (fseeko(file.get(), static_cast<off_t>(size - computedLength), SEEK_SET) != 0 ||
        fread(stored, 1, computedLength, file.get()) != computedLength)
    {
        P_cryptoSetMsg(msg, "Integrity check failed!");
        return RC_INTEGRITY_CHECK_FAILED;
    }
    if (CRYPTO_memcmp(stored, computed, computedLength) != 0)
    {
        P_cryptoSetMsg(msg, "Integrity check failed!");
        return RC_INTEGRITY_CHECK_FAILED;
    }
    return RC_SUCCESS;
}

namespace
{

// Eight tables: one byte at a time is table[0]; the others let the loop
// take eight bytes per step (the CRC of every protected value runs here).
struct Crc32Table
{
    uint32_t m_entries[8][256];
    constexpr Crc32Table() : m_entries()
    {
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
            {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            m_entries[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
        {
            for (int t = 1; t < 8; ++t)
            {
                uint32_t prev = m_entries[t - 1][i];
                m_entries[t][i] = (prev >> 8) ^ m_entries[0][prev & 0xFF];
            }
        }
    }
};

constexpr Crc32Table s_crcTable;

#if defined(__x86_64__)
// Carry-less multiplication folds 64 bytes per step (the folding method for
// reflected CRCs, with the constants of this polynomial). len is a multiple of
// 16 and at least 64; crc is the register, not yet complemented.
__attribute__((target("pclmul,sse4.1"))) uint32_t crc32Fold(const unsigned char* buf, size_t len,
                                                            uint32_t crc)
{
    alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};

    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    buf += 64;
    len -= 64;
    while (len >= 64)
    {
        __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        __m128i x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
        __m128i x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
        __m128i x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
        x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
        x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00)));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30)));
        buf += 64;
        len -= 64;
    }
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    const __m128i rest[] = {x2, x3, x4};
    for (const __m128i& next : rest)
    {
        __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, next), x5);
    }
    while (len >= 16)
    {
        __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf))), x5);
        buf += 16;
        len -= 16;
    }
    // 128 bits to 64, then Barrett reduction to 32.
    x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
    x3 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, x3), x0, 0x00), x2);
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2 = _mm_and_si128(x1, x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
    x2 = _mm_and_si128(x2, x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool hasClmul()
{
    static const bool s_has =
        (__builtin_cpu_init(), __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1"));
    return s_has;
}
#endif

} // namespace

int P_calculateCRC32(const void* data, unsigned int length, uint32_t* result)
{
    if (data == nullptr || result == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (length == 0)
    {
        *result = 0;
        return RC_SUCCESS;
    }
    const unsigned char* p = static_cast<const unsigned char*>(data);
    const auto& t = s_crcTable.m_entries;
    uint32_t crc = 0xFFFFFFFFu;
#if defined(__x86_64__)
    if (length >= 64 && hasClmul())
    {
        const unsigned int folded = length & ~15u;
        crc = crc32Fold(p, folded, crc);
        p += folded;
        length -= folded;
    }
#endif
    while (length >= 8)
    {
        const uint32_t lo =
            crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        length -= 8;
    }
    while (length-- > 0)
    {
        crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    }
    *result = ~crc;
    return RC_SUCCESS;
}

int P_PBKDF2HmacSha1(const void* password, unsigned int passwordLength, const void* salt,
                     unsigned int saltLength, unsigned int iterations, unsigned char* out,
                     unsigned int outLength)
{
    return PKCS5_PBKDF2_HMAC_SHA1(static_cast<const char*>(password), static_cast<int>(passwordLength),
                                  static_cast<const unsigned char*>(salt), static_cast<int>(saltLength),
                                  static_cast<int>(iterations), static_cast<int>(outLength), out) == 1
               ? RC_SUCCESS
               : RC_FAILED;
}

int P_PKCS5GetKey(const char* salt, const char* password, stP_BLOB* key, stP_RETURNINFO* msg)
{
    (void)msg;
    if (salt == nullptr || password == nullptr || key == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // The system character set is ASCII on this platform, so the texts are used as they stand.
    size_t saltLength = strlen(salt);
    size_t passwordLength = strlen(password);
    if (P_PBKDF2HmacSha1(password, static_cast<unsigned int>(passwordLength), salt,
                         static_cast<unsigned int>(saltLength), P_PKCS5_ITERATIONS, key->m_abData,
                         P_PKCS5_KEY_LENGTH) != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    key->m_ui4Length = P_PKCS5_KEY_LENGTH;
    return RC_SUCCESS;
}

int P_CalculatePasswordHash(const void* password, unsigned int passwordLength, const unsigned char* salt,
                            unsigned int saltLength, unsigned char* out, unsigned int* outLength,
                            stP_RETURNINFO* msg)
{
    P_MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), P_cryptoSha1(), nullptr) != 1)
    {
        P_cryptoSetMsg(msg, "Hash init failed");
        return RC_FAILED;
    }
    for (unsigned int i = 0; i < P_PASSWORD_HASH_ROUNDS; ++i)
    {
        if (EVP_DigestUpdate(ctx.get(), salt, saltLength) != 1 ||
            EVP_DigestUpdate(ctx.get(), password, passwordLength) != 1)
        {
            P_cryptoSetMsg(msg, "Hashing failed");
            return RC_FAILED;
        }
    }
    if (out == nullptr || EVP_DigestFinal_ex(ctx.get(), out, nullptr) != 1)
    {
        P_cryptoSetMsg(msg, "Hashing failed");
        return RC_FAILED;
    }
    if (outLength != nullptr)
    {
        *outLength = P_SHA1_LENGTH;
    }
    return RC_SUCCESS;
}

int P_GetPasswordHash(const char* password, int passwordLength, unsigned char* out, unsigned int* outLength,
                      stP_RETURNINFO* msg)
{
    if (password == nullptr || passwordLength <= 0 || outLength == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    if (out == nullptr)
    {
        *outLength = P_PASSWORD_HASH_LENGTH;
        return RC_SUCCESS;
    }
    if (*outLength < P_PASSWORD_HASH_LENGTH)
    {
        P_cryptoSetMsg(msg, "Out buffer too small");
        return RC_BUFFER_TOO_SMALL;
    }
    unsigned char salt[P_PASSWORD_SALT_LENGTH];
    if (RAND_bytes(salt, sizeof(salt)) != 1)
    {
        P_cryptoSetMsg(msg, "Failed to generate salt");
        return RC_FAILED;
    }
    memcpy(out, salt, sizeof(salt));
    unsigned int digestLength = 0;
    int rc = P_CalculatePasswordHash(password, static_cast<unsigned int>(passwordLength), salt, sizeof(salt),
                                     out + P_PASSWORD_SALT_LENGTH, &digestLength, msg);
    *outLength = rc == RC_SUCCESS ? P_PASSWORD_HASH_LENGTH : 0;
    return rc;
}

int P_VerifyPasswordHash(const char* password, int passwordLength, const unsigned char* record,
                         unsigned int recordLength, stP_RETURNINFO* msg)
{
    if (password == nullptr || passwordLength <= 0 || record == nullptr ||
        recordLength != P_PASSWORD_HASH_LENGTH)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    unsigned char digest[P_SHA1_LENGTH];
    unsigned int digestLength = 0;
    int rc = P_CalculatePasswordHash(password, static_cast<unsigned int>(passwordLength), record,
                                     P_PASSWORD_SALT_LENGTH, digest, &digestLength, msg);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (CRYPTO_memcmp(digest, record + P_PASSWORD_SALT_LENGTH, P_SHA1_LENGTH) != 0)
    {
        P_cryptoSetMsg(msg, "Passwords do not match");
        return RC_FAILED;
    }
    return RC_SUCCESS;
}
