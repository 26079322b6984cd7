/*
 * Computes SHA-1 and MD5 digests, HMACs over memory and files, CRC-32 values, and keys and stored
 * hashes derived from passwords, mostly through OpenSSL. The file check recomputes the HMAC over
 * all but the last P_SHA1_LENGTH bytes and compares it with those bytes. P_GetPasswordHash writes
 * a random salt followed by a digest, and P_VerifyPasswordHash reads that salt back to repeat the
 * same calculation. The fetched algorithm objects are statics shared by the whole process.
 */
#include "pdigest.h"

#include <cerrno>
#include <cstring>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include "creturncode.h"
#include "pcrc32.h"
#include "pcryptoutil.h"

// The static is initialised once, even if several threads make the first call together. Callers
// borrow the pointer and must not free it.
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

// Starts a digest built up in pieces: P_SHA1_Update may follow as often as needed, then
// P_SHA1_Final once. The context belongs to the caller until that last call.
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
    // The context from P_SHA1_Init ends here, so the caller must neither use nor free it
    // afterwards.
    EVP_MD_CTX_free(ctx);
    return RC_SUCCESS;
}

// With a null digest the result goes to a static buffer shared by all callers, and the next such
// call overwrites it. Code that keeps the value or runs in several threads should pass its own
// buffer of P_SHA1_LENGTH bytes.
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
    // A null out asks for a size. The answer is 64 whatever the algorithm, which is more than the
    // 16 bytes of MD5 or the 20 of SHA-1, and the algorithm itself is not checked yet.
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

// Here *outLength is only an output and is not read as a capacity, so out must have room for the
// whole value: 20 bytes with SHA-1, 16 with MD5.
int P_HMAC(const stP_BLOB* key, int algorithm, unsigned int length, const void* data, unsigned int* outLength,
           void* out, stP_RETURNINFO* msg)
{
    if (key == nullptr || data == nullptr || out == nullptr || outLength == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    // Only the HMAC ids are accepted; the plain digest ids that P_Hash takes end up as null and
    // are refused.
    const EVP_MD* md = algorithm == QID_SHA1_HMAC  ? P_cryptoSha1()
                       : algorithm == QID_MD5_HMAC ? P_cryptoMd5()
                                                   : nullptr;
    if (md == nullptr)
    {
        P_cryptoSetMsg(msg, "Unsupported HMAC algorithm");
        return RC_INVALID_PARAMETER;
    }
    // An empty key is a key nobody lacks: the value would not be protected.
    if (key->m_ui4Length == 0)
    {
        P_cryptoSetMsg(msg, "Empty HMAC key");
        return RC_INVALID_PARAMETER;
    }
    // A length above P_BLOB_MAX is cut to it, so no more than that is read from m_abData.
    // newHmacSha1 cuts in the same way, so a blob stands for the same key in both.
    unsigned int keyLength = key->m_ui4Length <= P_BLOB_MAX ? key->m_ui4Length : P_BLOB_MAX;
    unsigned int written = 0;
    if (HMAC(md, key->m_abData, static_cast<int>(keyLength),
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

// Callers pass errno straight after the failed call, before another library call can change it.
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

// Returns a context keyed and ready for data, or null if it could not be created or initialised;
// the caller needs to test only for null.
P_MacCtxPtr newHmacSha1(const stP_BLOB* key)
{
    P_MacCtxPtr ctx(EVP_MAC_CTX_new(P_cryptoHmac()));
    if (!ctx)
    {
        return ctx;
    }
    char digestName[] = "SHA1";
    // The size 0 makes OpenSSL measure the name itself. The end entry is required, because the
    // array is read up to it.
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

// Computes the HMAC-SHA1 of a file. Mode 1 leaves out the last P_SHA1_LENGTH bytes, where a stored
// HMAC sits; other modes read to the end of the file. *outLength is the capacity on entry and the
// HMAC length on success.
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
    // Removes a message left by an earlier call, so that after a success the text is empty.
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
    // Reported before the later checks, so the caller may have the size even when the call fails
    // afterwards.
    if (fileSize != nullptr)
    {
        *fileSize = size;
    }
    uint64_t toDigest = size;
    if (mode == 1)
    {
        // A file of exactly 20 bytes is refused too, as nothing would be left to digest. A file of
        // 1044 bytes gives toDigest = 1024.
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
    // Without a limit the loop runs until fread returns nothing, so the size from stat does not
    // matter there. With a limit it stops at toDigest.
    while (!limited || done < toDigest)
    {
        size_t want = sizeof(chunk);
        if (limited && toDigest - done < want)
        {
            // Shortens the last read so that the stored HMAC stays out of the digest: for toDigest
            // = 600 the reads ask for 512 and then 88 bytes.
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

// Expects the HMAC-SHA1 of the preceding content in the file's last bytes. Errors from computing
// it are passed on; a tail that cannot be read or does not match gives RC_INTEGRITY_CHECK_FAILED.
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
    // The size comes from the call above, so the bytes read here are the ones that the digest left
    // out. For 1044 bytes the position is 1024.
    if (fseeko(file.get(), static_cast<off_t>(size - computedLength), SEEK_SET) != 0 ||
        fread(stored, 1, computedLength, file.get()) != computedLength)
    {
        P_cryptoSetMsg(msg, "Integrity check failed!");
        return RC_INTEGRITY_CHECK_FAILED;
    }
    // CRYPTO_memcmp takes the same time wherever the values differ, unlike memcmp.
    if (CRYPTO_memcmp(stored, computed, computedLength) != 0)
    {
        P_cryptoSetMsg(msg, "Integrity check failed!");
        return RC_INTEGRITY_CHECK_FAILED;
    }
    return RC_SUCCESS;
}

int P_calculateCRC32(const void* data, unsigned int length, uint32_t* result)
{
    // Null data is refused even with length 0, so the zero result for an empty input needs a
    // non-null pointer.
    if (data == nullptr || result == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    *result = ~updateCRC32(0xFFFFFFFFu, static_cast<const unsigned char*>(data), length); // 0 for length 0
    return RC_SUCCESS;
}

// Turns OpenSSL's result of 1 into RC_SUCCESS. The lengths and the iteration count are passed as
// int, so they have to fit in one.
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
    // Both texts end at their first zero byte, so binary salts or passwords that contain one
    // cannot be used here.
    size_t passwordLength = strlen(password);
    if (P_PBKDF2HmacSha1(password, static_cast<unsigned int>(passwordLength), salt,
                         static_cast<unsigned int>(saltLength), P_PKCS5_ITERATIONS, key->m_abData,
                         P_PKCS5_KEY_LENGTH) != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    // Set only after the derivation has succeeded; on failure the blob keeps its former length.
    key->m_ui4Length = P_PKCS5_KEY_LENGTH;
    return RC_SUCCESS;
}

// Feeds salt and password, in that order, into one running SHA-1 for P_PASSWORD_HASH_ROUNDS rounds
// and finishes it once. Two rounds would give SHA1(salt, password, salt, password), not a digest
// of a digest. Changing the order or the number of rounds makes existing records fail to verify.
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
    // A null out asks for the record size and, unlike in P_Hash, counts as a success.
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
    // The salt is stored in front of the digest because it is random for each record: the same
    // password gives different records, and verifying needs the salt that was used.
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
    // The record must have exactly the length that P_GetPasswordHash reports, so the reads of salt
    // and digest below stay inside it.
    if (password == nullptr || passwordLength <= 0 || record == nullptr ||
        recordLength != P_PASSWORD_HASH_LENGTH)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    unsigned char digest[P_SHA1_LENGTH];
    unsigned int digestLength = 0;
    // The start of the record is passed as the salt, which repeats the calculation that made the
    // record.
    int rc = P_CalculatePasswordHash(password, static_cast<unsigned int>(passwordLength), record,
                                     P_PASSWORD_SALT_LENGTH, digest, &digestLength, msg);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // A wrong password gives RC_FAILED, the same code as a failed digest calculation; only the
    // message tells them apart.
    if (CRYPTO_memcmp(digest, record + P_PASSWORD_SALT_LENGTH, P_SHA1_LENGTH) != 0)
    {
        P_cryptoSetMsg(msg, "Passwords do not match");
        return RC_FAILED;
    }
    return RC_SUCCESS;
}
