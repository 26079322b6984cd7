/*
 * Scrambles process memory, shared memory and persistent records. The two memory kinds use a
 * chained XOR, keyed by random bytes of this process or by an MD5 over the caller's salt and part
 * of the key material; records use triple DES CBC with keys derived from the material by repeated
 * SHA-1. scrInitLibrary must succeed before the scrMem calls, while the others do not depend on
 * it. Code that reads the material holds a CScrMaterialReader meanwhile, and derived record keys
 * stay cached until scrWipePreparedKeys.
 */
#include "scr.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "scrcore.h"

namespace
{

bool g_fIsInitialized = false;
unsigned char g_memKey1[SCR_MEM_KEY1_SIZE];
unsigned char g_memKey2[SCR_MEM_KEY2_SIZE];

constexpr unsigned int SHMEM_SALT_PART_OFFSET = 40; // 24 bytes of the table join the salt digest
constexpr unsigned int SHMEM_SALT_PART_SIZE = 24;

// Fetched once; an implicit fetch per call costs a lock and an allocation.
const EVP_MD* sha1()
{
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return md;
}

const EVP_MD* md5()
{
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return md;
}

const EVP_CIPHER* des3Cbc()
{
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
    return cipher;
}

// The key material is one run of bytes: SCR_KEY_SETS key sets, then the shared memory table, then
// the fixed IV. These helpers only compute offsets; index must be below SCR_KEY_SETS.
const unsigned char* keySet(unsigned int index)
{
    return scrKeyMaterial() + index * SCR_KEY_SET_SIZE;
}

const unsigned char* shMemTable()
{
    return scrKeyMaterial() + SCR_KEY_SETS * SCR_KEY_SET_SIZE;
}

const unsigned char* fixedIv()
{
    return scrKeyMaterial() + SCR_KEY_SETS * SCR_KEY_SET_SIZE + SCR_SHMEM_TABLE_SIZE;
}

// Chained XOR: every byte XORs A[p mod 16] and B[p mod 128]; whole 4-byte
// groups chain to the scrambled group before, tail bytes to the tail byte before.
void chainScramble(unsigned char* b, unsigned int len, const unsigned char* a16, const unsigned char* b128)
{
    // With len 10 groupEnd is 8: bytes 0 to 3 are not chained, 4 to 7 chain to 0 to 3, byte 8
    // starts the tail unchained and byte 9 chains to 8. Positions count from the buffer's start,
    // so a buffer must be unscrambled whole and with the same length.
    const unsigned int groupEnd = len - len % 4;
    for (unsigned int p = 0; p < len; ++p)
    {
        b[p] ^= a16[p % 16] ^ b128[p % 128];
        if (p < groupEnd)
        {
            if (p >= 4)
            {
                b[p] ^= b[p - 4];
            }
        }
        else if (p > groupEnd)
        {
            b[p] ^= b[p - 1];
        }
    }
}

// The inverse, from the end, so that each byte is undone with the still
// scrambled byte it was chained to.
void chainUnscramble(unsigned char* b, unsigned int len, const unsigned char* a16, const unsigned char* b128)
{
    const unsigned int groupEnd = len - len % 4;
    // The test comes before the decrement, so the unsigned index stops after byte 0 and a length
    // of 0 never enters the loop.
    for (unsigned int p = len; p-- > 0;)
    {
        if (p < groupEnd)
        {
            if (p >= 4)
            {
                b[p] ^= b[p - 4];
            }
        }
        else if (p > groupEnd)
        {
            b[p] ^= b[p - 1];
        }
        b[p] ^= a16[p % 16] ^ b128[p % 128];
    }
}

bool shMemKeyA(const void* salt, unsigned int saltLength, unsigned char* a16)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned int n = 0;
    // MD5 yields exactly the 16 bytes of a16. Without a salt the key depends on the table alone.
    return ctx && EVP_DigestInit_ex(ctx.get(), md5(), nullptr) == 1 &&
           (saltLength == 0 || EVP_DigestUpdate(ctx.get(), salt, saltLength) == 1) &&
           EVP_DigestUpdate(ctx.get(), shMemTable() + SHMEM_SALT_PART_OFFSET, SHMEM_SALT_PART_SIZE) == 1 &&
           EVP_DigestFinal_ex(ctx.get(), a16, &n) == 1;
}

int shMemCrypt(bool scramble, void* buffer, unsigned int length, const void* salt, unsigned int saltLength,
               int method)
{
    if (method != 1 || (buffer == nullptr && length != 0) || (salt == nullptr && saltLength != 0))
    {
        return -1;
    }
    if (length == 0)
    {
        return 1;
    }
    const CScrMaterialReader material;
    unsigned char a[16];
    // On failure the buffer has not been touched yet, so the caller still has it as it was.
    if (!shMemKeyA(salt, saltLength, a))
    {
        OPENSSL_cleanse(a, sizeof(a));
        return 0;
    }
    unsigned char* b = static_cast<unsigned char*>(buffer);
    if (scramble)
    {
        chainScramble(b, length, a, shMemTable());
    }
    else
    {
        chainUnscramble(b, length, a, shMemTable());
    }
    OPENSSL_cleanse(a, sizeof(a));
    return 1;
}

struct PrepParams
{
    unsigned int m_keySet;
    unsigned int m_rounds;
    // A SHA-1 digest has 20 bytes, so 12 is the largest offset that still leaves 8 to keep.
    unsigned int m_digestOffset; // which 8 digest bytes a work value keeps
};

// Methods 202 to 205 take key sets 2 to 5, and 230 to 235 take sets 6 to 11; a method outside all
// ranges gets the values of 235.
PrepParams prepParams(int method)
{
    if (method == SCR_METHOD_200)
    {
        return {0, 11, 0};
    }
    if (method == SCR_METHOD_201)
    {
        return {1, 13, 4};
    }
    if (method >= SCR_METHOD_202 && method <= SCR_METHOD_205)
    {
        return {method <= SCR_METHOD_204 ? static_cast<unsigned int>(method - 200) : 5u, 17, 8};
    }
    return {method >= SCR_METHOD_230 && method < SCR_METHOD_235 ? static_cast<unsigned int>(method - 224)
                                                                : 11u,
            19, 12};
}

// Each step hashes the whole work key plus the part number and the round, then replaces that
// 8-byte part, so later digests depend on all earlier ones. Method 200 takes 11 * 3 = 33 digests.
// Changing the order, the two counter bytes or the offsets would make existing records unreadable.
void prepare(const PrepParams& p, unsigned char* key)
{
    unsigned char work[SCR_KEY_SET_SIZE + 2];
    unsigned char digest[EVP_MAX_MD_SIZE];
    memcpy(work, keySet(p.m_keySet), SCR_KEY_SET_SIZE);
    for (unsigned int r = 0; r < p.m_rounds; ++r)
    {
        for (unsigned int i = 0; i < 3; ++i)
        {
            work[SCR_KEY_SET_SIZE] = static_cast<unsigned char>(i);
            work[SCR_KEY_SET_SIZE + 1] = static_cast<unsigned char>(r);
            unsigned int n = 0;
            EVP_Digest(work, sizeof(work), digest, &n, sha1(), nullptr);
            memcpy(work + 8 * i, digest + p.m_digestOffset, 8);
        }
    }
    memcpy(key, work, SCR_KEY_SET_SIZE);
    OPENSSL_cleanse(work, sizeof(work));
    OPENSSL_cleanse(digest, sizeof(digest));
}

// Sets the low bit of each byte so that its count of one bits is odd: 0x03 becomes 0x02, 0x06
// becomes 0x07. DES does not use these bits for the cipher, so the result is unchanged.
void setOddParity(unsigned char* k)
{
    for (unsigned int i = 0; i < 8; ++i)
    {
        unsigned char b = k[i] & 0xFE;
        b |= static_cast<unsigned char>((__builtin_popcount(b) & 1) == 0);
        k[i] = b;
    }
}

} // namespace

bool scrIsPersistentMethod(int method)
{
    return (method >= SCR_METHOD_200 && method <= SCR_METHOD_205) ||
           (method >= SCR_METHOD_230 && method <= SCR_METHOD_235);
}

namespace
{
// The preparation is deterministic and costs dozens of digests, so each
// method's key is prepared once per key material and kept until the
// material changes.
std::mutex s_preparedMutex;
unsigned char s_preparedKeys[12][SCR_KEY_SET_SIZE];
bool s_prepared[12] = {};

// The caller holds a CScrMaterialReader.
void preparedKey(int method, unsigned char* key)
{
    // Other methods have no slot in the cache, so their key is computed anew on each call.
    if (!scrIsPersistentMethod(method))
    {
        prepare(prepParams(method), key);
        return;
    }
    // Methods 200 to 205 use slots 0 to 5 and 230 to 235 slots 6 to 11: 203 gives 3, 232 gives 6 +
    // 2 = 8.
    const unsigned int slot =
        method <= SCR_METHOD_205 ? method - SCR_METHOD_200 : 6 + method - SCR_METHOD_230;
    std::lock_guard<std::mutex> lock(s_preparedMutex);
    if (!s_prepared[slot])
    {
        prepare(prepParams(method), s_preparedKeys[slot]);
        s_prepared[slot] = true;
    }
    // Callers get a copy, because the cipher functions wipe the key they are handed and would
    // destroy the cached one.
    memcpy(key, s_preparedKeys[slot], SCR_KEY_SET_SIZE);
}
} // namespace

// Has to run whenever the key material changes, or preparedKey would go on handing out keys of the
// old material. Flags and keys are cleared under one lock, so no thread can copy a wiped key as a
// valid one.
void scrWipePreparedKeys()
{
    std::lock_guard<std::mutex> lock(s_preparedMutex);
    OPENSSL_cleanse(s_preparedKeys, sizeof(s_preparedKeys));
    memset(s_prepared, 0, sizeof(s_prepared));
}

void scrPrepareKey(int method, unsigned char* key)
{
    const CScrMaterialReader material;
    preparedKey(method, key);
}

void prepKeys200(unsigned char* key)
{
    scrPrepareKey(SCR_METHOD_200, key);
}

void prepKeys201(unsigned char* key)
{
    scrPrepareKey(SCR_METHOD_201, key);
}

void prepKeys202to205(int method, unsigned char* key)
{
    scrPrepareKey(method >= SCR_METHOD_202 && method <= SCR_METHOD_204 ? method : SCR_METHOD_205, key);
}

void prepKeys230to235(int method, unsigned char* key)
{
    scrPrepareKey(method >= SCR_METHOD_230 && method < SCR_METHOD_235 ? method : SCR_METHOD_235, key);
}

// Padding is switched off, so length must be whole 8-byte blocks; a partial block makes the final
// step fail. Direction 1 encrypts, other values decrypt. The caller's key parts are wiped whatever
// the result.
int des3Encrypt(const unsigned char* in, unsigned char* out, unsigned int length, unsigned char* key1,
                unsigned char* key2, unsigned char* key3, const unsigned char* iv, int direction)
{
    unsigned char key[SCR_KEY_SET_SIZE];
    memcpy(key, key1, 8);
    memcpy(key + 8, key2, 8);
    memcpy(key + 16, key3, 8);
    setOddParity(key);
    setOddParity(key + 8);
    setOddParity(key + 16);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    int n = 0;
    int finalBytes = 0;
    bool ok = ctx &&
              EVP_CipherInit_ex2(ctx.get(), des3Cbc(), key, iv, direction == 1 ? 1 : 0, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
              EVP_CipherUpdate(ctx.get(), out, &n, in, static_cast<int>(length)) == 1 &&
              EVP_CipherFinal_ex(ctx.get(), out + n, &finalBytes) == 1;
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(key1, 8);
    OPENSSL_cleanse(key2, 8);
    OPENSSL_cleanse(key3, 8);
    return ok ? 1 : 0;
}

// Writes version, method, an IV for methods 200 to 205 and the encrypted data. With out null only
// the length is checked and the size returned, so data may be null as well.
int scrPersistentScrambleWith(scrDes3Function des3, const void* data, unsigned int dataLength, int method,
                              void* out, unsigned int* outLength)
{
    if (outLength == nullptr || (out != nullptr && data == nullptr))
    {
        return -1;
    }
    if (dataLength < 1 || dataLength > SCR_MAX_DATA)
    {
        return -203;
    }
    if (!scrIsPersistentMethod(method))
    {
        return -1;
    }
    const bool withIv = method <= SCR_METHOD_205;
    // Padding is 1 to 8 bytes, a whole block for data that is already aligned, so the reader
    // always finds a count. 16 data bytes give 12 + 16 + 8 = 36 with method 201 and 4 + 24 = 28
    // with method 230.
    const unsigned int padding = 8 - dataLength % 8;
    const unsigned int head = withIv ? 12 : 4;
    const unsigned int recordLength = head + dataLength + padding;
    if (out == nullptr)
    {
        *outLength = recordLength;
        return 1;
    }
    if (*outLength < recordLength)
    {
        return -16;
    }
    unsigned char* r = static_cast<unsigned char*>(out);
    // Moved before the head is written, since data may be the same buffer as out, as when a key is
    // wrapped in place; the head would overwrite its first bytes.
    memmove(r + head, data, dataLength);
    memset(r + head + dataLength, static_cast<int>(padding), padding);
    r[0] = 0x00;
    r[1] = 0x01;
    r[2] = static_cast<unsigned char>(method >> 8);
    r[3] = static_cast<unsigned char>(method);
    unsigned char iv[SCR_FIXED_IV_SIZE];
    unsigned char key[SCR_KEY_SET_SIZE];
    // A random IV rather than a clock-driven chain; the record is unchanged.
    int rc = withIv && RAND_bytes(iv, sizeof(iv)) != 1 ? 0 : 1;
    if (rc == 1)
    {
        if (withIv)
        {
            memcpy(r + 4, iv, sizeof(iv));
        }
        // Held only in this block: iv and key are copies by the time the cipher runs.
        const CScrMaterialReader material;
        if (!withIv)
        {
            memcpy(iv, fixedIv(), sizeof(iv));
        }
        preparedKey(method, key);
    }
    if (rc == 1)
    {
        rc = des3(r + head, r + head, dataLength + padding, key, key + 8, key + 16, iv, 1);
    }
    OPENSSL_cleanse(key, sizeof(key));
    if (rc != 1)
    {
        // The clear data already stands in the record: leave none of it behind.
        OPENSSL_cleanse(r, recordLength);
        return rc;
    }
    *outLength = recordLength;
    return 1;
}

int scrPersistentUnscrambleWith(scrDes3Function des3, const void* record, unsigned int recordLength,
                                void* out, unsigned int* outLength)
{
    if (record == nullptr || outLength == nullptr)
    {
        return -1;
    }
    // One unsigned test for both ends: a length of 11 wraps to a huge value and is refused too. At
    // least 12 bytes are therefore there when the head is read.
    if (recordLength - 12u > SCR_MAX_DATA + 8)
    {
        return -203;
    }
    const unsigned char* r = static_cast<const unsigned char*>(record);
    const int method = r[2] << 8 | r[3];
    if (r[0] != 0x00 || r[1] != 0x01 || !scrIsPersistentMethod(method))
    {
        return -202;
    }
    const bool withIv = method <= SCR_METHOD_205;
    const unsigned int head = withIv ? 12 : 4;
    const unsigned int n = recordLength - head;
    // This size still counts the padding, so it is 1 to 8 bytes more than the data of a valid
    // record. The real call needs that much room, as it decrypts the padding into out as well.
    if (out == nullptr)
    {
        *outLength = n;
        return 1;
    }
    if (*outLength < n || n < 8)
    {
        return -16;
    }
    // No valid record has a partial block, and decrypting one would write past the buffer.
    if (n % 8 != 0)
    {
        return -202;
    }
    unsigned char iv[SCR_FIXED_IV_SIZE];
    unsigned char key[SCR_KEY_SET_SIZE];
    {
        const CScrMaterialReader material;
        // Copied before out is written, so that out may overlap the record.
        memcpy(iv, withIv ? r + 4 : fixedIv(), sizeof(iv));
        preparedKey(method, key);
    }
    unsigned char* o = static_cast<unsigned char*>(out);
    memmove(o, r + head, n);
    int rc = des3(o, o, n, key, key + 8, key + 16, iv, 0);
    OPENSSL_cleanse(key, sizeof(key));
    // The last byte tells the padding length and all padding bytes must repeat it. With n 16 and v
    // 6, bytes 10 to 15 must be 6, and 10 data bytes remain. For v outside 1 to 8 padded is
    // already false and the loop reads nothing.
    const unsigned int v = o[n - 1];
    bool padded = rc == 1 && v >= 1 && v <= 8;
    for (unsigned int i = n - v; padded && i < n; ++i)
    {
        padded = o[i] == v;
    }
    if (!padded)
    {
        // A cut or damaged record still decrypts its leading blocks: leave no plaintext behind.
        OPENSSL_cleanse(o, n);
        return -202;
    }
    *outLength = n - v;
    return 1;
}

// The flag is set only once both keys are filled. A second call draws new keys, after which memory
// scrambled under the old ones can no longer be unscrambled.
int scrInitLibrary()
{
    // OpenSSL 3 seeds its generator itself; the keys come straight from it.
    if (RAND_bytes(g_memKey1, sizeof(g_memKey1)) != 1 || RAND_bytes(g_memKey2, sizeof(g_memKey2)) != 1)
    {
        return 0;
    }
    g_fIsInitialized = true;
    return 1;
}

int scrMemScramble(void* buffer, unsigned int length, int method)
{
    if (method != 1 || !g_fIsInitialized || (buffer == nullptr && length != 0))
    {
        return -1;
    }
    if (length != 0)
    {
        chainScramble(static_cast<unsigned char*>(buffer), length, g_memKey1, g_memKey2);
    }
    return 1;
}

// Works only in the process that scrambled the buffer, since the keys are random and kept in its
// memory. Before scrInitLibrary has succeeded the result is -1 and the buffer is unchanged.
int scrMemUnscramble(void* buffer, unsigned int length, int method)
{
    if (method != 1 || !g_fIsInitialized || (buffer == nullptr && length != 0))
    {
        return -1;
    }
    if (length != 0)
    {
        chainUnscramble(static_cast<unsigned char*>(buffer), length, g_memKey1, g_memKey2);
    }
    return 1;
}

int scrShMemScramble(void* buffer, unsigned int length, const void* salt, unsigned int saltLength, int method)
{
    return shMemCrypt(true, buffer, length, salt, saltLength, method);
}

// Needs the salt and length used for scrambling. There is no check value: a wrong salt still
// returns 1 and leaves other bytes in the buffer.
int scrShMemUnscramble(void* buffer, unsigned int length, const void* salt, unsigned int saltLength,
                       int method)
{
    return shMemCrypt(false, buffer, length, salt, saltLength, method);
}

int scrPersistentScramble(const void* data, unsigned int dataLength, int method, void* out,
                          unsigned int* outLength)
{
    // des3Encrypt calls OpenSSL directly; the layout, padding and prepared keys come from the
    // shared routine.
    return scrPersistentScrambleWith(des3Encrypt, data, dataLength, method, out, outLength);
}

int scrPersistentUnscramble(const void* record, unsigned int recordLength, void* out, unsigned int* outLength)
{
    return scrPersistentUnscrambleWith(des3Encrypt, record, recordLength, out, outLength);
}
