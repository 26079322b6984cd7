// The only file of the provider that uses OpenSSL's low-level AES, DES and
// SHA-1 interfaces: their key structures are plain data and can be scrambled
// in memory, which EVP contexts cannot. Single DES stays here because EVP
// offers it only through the legacy provider.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "pipsym.h"

#include <openssl/aes.h>
#include <openssl/des.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace
{

// Like the other three records, it starts with the effective length and then the key bytes.
// pipsymSetKey and pipsymKeyBytes reach the key at offset 4 without knowing the kind, so this
// order must not change.
struct stPipDesCtx
{
    uint32_t ui4EffLen;
    uint8_t aKey[8];
    DES_key_schedule ks;
};

// Schedule i is built from key bytes 8*i to 8*i+7.
struct stPipDes3Ctx
{
    uint32_t ui4EffLen;
    uint8_t aKey[24];
    DES_key_schedule ks[3];
};

// Encryption and decryption need different round keys, so both schedules are kept. aKey has room
// for the longest key, and shorter types use its first 16 or 24 bytes.
struct stPipAesCtx
{
    uint32_t ui4EffLen;
    uint8_t aKey[32];
    AES_KEY enc;
    AES_KEY dec;
};

// Holds SHA-1 states that have already absorbed the padded key, so pipsymHmac need not process the
// key again for each message.
struct stPipHmacCtx
{
    uint32_t ui4EffLen;
    uint8_t aKey[32];
    SHA_CTX inner;
    SHA_CTX outer;
};

// pipsymKindOfSize recovers the kind from the size alone; two records of equal size would be
// confused with each other.
static_assert(sizeof(stPipDesCtx) != sizeof(stPipDes3Ctx) && sizeof(stPipDesCtx) != sizeof(stPipAesCtx) &&
                  sizeof(stPipDesCtx) != sizeof(stPipHmacCtx) &&
                  sizeof(stPipDes3Ctx) != sizeof(stPipAesCtx) &&
                  sizeof(stPipDes3Ctx) != sizeof(stPipHmacCtx) && sizeof(stPipAesCtx) != sizeof(stPipHmacCtx),
              "the context size tells the kind");
static_assert(sizeof(stPipAesCtx) <= 1024 && sizeof(stPipDes3Ctx) <= 1024, "contexts are copied to 1 KiB");

// Reads 32 key bytes. The other 32 bytes of the 64-byte block keep the bare pad value, which
// equals extending the key with zeros as HMAC requires.
void hmacPad(SHA_CTX* state, const uint8_t* key, uint8_t pad)
{
    uint8_t block[SHA_CBLOCK];
    memset(block, pad, sizeof(block));
    for (size_t i = 0; i < 32; ++i)
    {
        block[i] ^= key[i];
    }
    SHA1_Init(state);
    SHA1_Update(state, block, sizeof(block));
    OPENSSL_cleanse(block, sizeof(block));
}

} // namespace

uint32_t pipsymCtxSize(ePipCtxKind kind)
{
    switch (kind)
    {
    case PIP_KIND_DES:
        return sizeof(stPipDesCtx);
    case PIP_KIND_DES3:
        return sizeof(stPipDes3Ctx);
    case PIP_KIND_AES:
        return sizeof(stPipAesCtx);
    case PIP_KIND_HMAC:
        return sizeof(stPipHmacCtx);
    default:
        return 0;
    }
}

// The inverse of pipsymCtxSize. Size 0 or any size that fits no record gives PIP_KIND_NONE.
ePipCtxKind pipsymKindOfSize(uint32_t size)
{
    for (ePipCtxKind kind : {PIP_KIND_DES, PIP_KIND_DES3, PIP_KIND_AES, PIP_KIND_HMAC})
    {
        if (pipsymCtxSize(kind) == size)
        {
            return kind;
        }
    }
    return PIP_KIND_NONE;
}

// Fills a record from the caller's value, or from random bytes when value is null. A longer value
// is cut to the type's length: 40 bytes for HMAC32 leave 32. After a shorter one, the remaining
// key bytes keep what ctx held before, and they still enter the schedule, so the caller determines
// them. ctx must be large enough for the row's kind. Returns 0 when random generation or AES setup
// fails, or the kind has no record.
int pipsymSetKey(const stPipKeyRow& row, void* ctx, const uint8_t* value, uint32_t len)
{
    uint32_t* effLen = static_cast<uint32_t*>(ctx);
    uint8_t* key = reinterpret_cast<uint8_t*>(effLen + 1);
    const uint32_t typeLen = row.ui4KeyLen;
    if (value == nullptr)
    {
        if (RAND_bytes(key, static_cast<int>(typeLen)) != 1)
        {
            return 0;
        }
        *effLen = typeLen;
    }
    else
    {
        *effLen = (len < typeLen) ? len : typeLen;
        memcpy(key, value, *effLen);
    }
    switch (row.eKind)
    {
    case PIP_KIND_DES:
    {
        auto* c = static_cast<stPipDesCtx*>(ctx);
        // Parity is set in the stored key itself, so pipsymKeyBytes later returns the adjusted
        // bytes: a key byte 0x00 reads back as 0x01.
        DES_set_odd_parity(reinterpret_cast<DES_cblock*>(c->aKey));
        DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(c->aKey), &c->ks);
        return 1;
    }
    case PIP_KIND_DES3:
    {
        auto* c = static_cast<stPipDes3Ctx*>(ctx);
        // Parity is set on a copy, so that the stored key can stay as the caller gave it.
        uint8_t adjusted[24];
        memcpy(adjusted, c->aKey, sizeof(adjusted));
        for (int i = 0; i < 3; ++i)
        {
            DES_cblock* part = reinterpret_cast<DES_cblock*>(adjusted + 8 * i);
            DES_set_odd_parity(part);
            DES_set_key_unchecked(part, &c->ks[i]);
        }
        // A caller's value is kept as given; the schedules use the adjusted keys.
        if (value == nullptr)
        {
            memcpy(c->aKey, adjusted, sizeof(adjusted));
        }
        OPENSSL_cleanse(adjusted, sizeof(adjusted));
        return 1;
    }
    case PIP_KIND_AES:
    {
        auto* c = static_cast<stPipAesCtx*>(ctx);
        // The size follows the key type, not the effective length: an AES192 key given as 16 bytes
        // still gets a 192-bit schedule over 24 bytes of aKey.
        const int bits = static_cast<int>(typeLen * 8);
        if (AES_set_encrypt_key(c->aKey, bits, &c->enc) != 0 ||
            AES_set_decrypt_key(c->aKey, bits, &c->dec) != 0)
        {
            return 0;
        }
        return 1;
    }
    case PIP_KIND_HMAC:
    {
        auto* c = static_cast<stPipHmacCtx*>(ctx);
        // 0x36 and 0x5c are the inner and outer pad bytes that HMAC defines.
        hmacPad(&c->inner, c->aKey, 0x36);
        hmacPad(&c->outer, c->aKey, 0x5c);
        return 1;
    }
    default:
        return 0;
    }
}

// 36 is the 4-byte length plus the largest key field of 32 bytes. In the DES and DES3 records the
// key ends at 12 and 28, so there the prefix also covers the start of the schedules.
uint32_t pipsymKeyBytesPrefix()
{
    static_assert(offsetof(stPipAesCtx, enc) >= 36 && offsetof(stPipHmacCtx, inner) >= 36, "key bytes first");
    return 36;
}

// Returns a pointer into ctx, not a copy, so it is valid only as long as the record. For a kind
// without a record the result is null and *effLen is not written.
const uint8_t* pipsymKeyBytes(ePipCtxKind kind, const void* ctx, uint32_t* effLen)
{
    if (pipsymCtxSize(kind) == 0)
    {
        return nullptr;
    }
    const uint32_t* len = static_cast<const uint32_t*>(ctx);
    *effLen = *len;
    return reinterpret_cast<const uint8_t*>(len + 1);
}

// Works in place on data and leaves the chaining value in iv, so a following call with the same iv
// continues the stream. The CBC cases, 21 and 31, need len to be a multiple of 8. Other ids, the
// AES ones among them, return -1 with data untouched.
int pipsymCrypt(uint32_t algId, const void* ctx, int encrypt, uint8_t* iv, uint8_t* data, uint32_t len)
{
    // The CFB position within a block starts at 0 in each call and is not handed back. A stream
    // split over several calls therefore has to be cut at multiples of 8: after 12 bytes the
    // position would be 4, and the next call would not know it.
    int pos = 0;
    switch (algId)
    {
    case 21:
    {
        // DES takes its schedules non-const; ctx is the caller's local copy.
        auto* c = static_cast<stPipDesCtx*>(const_cast<void*>(ctx));
        DES_ncbc_encrypt(data, data, static_cast<long>(len), &c->ks, reinterpret_cast<DES_cblock*>(iv),
                         encrypt ? DES_ENCRYPT : DES_DECRYPT);
        return 1;
    }
    case 23:
    {
        // DES takes its schedules non-const; ctx is the caller's local copy.
        auto* c = static_cast<stPipDesCtx*>(const_cast<void*>(ctx));
        DES_cfb64_encrypt(data, data, static_cast<long>(len), &c->ks, reinterpret_cast<DES_cblock*>(iv), &pos,
                          encrypt ? DES_ENCRYPT : DES_DECRYPT);
        return 1;
    }
    case 31:
    {
        // DES takes its schedules non-const; ctx is the caller's local copy.
        auto* c = static_cast<stPipDes3Ctx*>(const_cast<void*>(ctx));
        DES_ede3_cbc_encrypt(data, data, static_cast<long>(len), &c->ks[0], &c->ks[1], &c->ks[2],
                             reinterpret_cast<DES_cblock*>(iv), encrypt ? DES_ENCRYPT : DES_DECRYPT);
        return 1;
    }
    case 33:
    {
        // DES takes its schedules non-const; ctx is the caller's local copy.
        auto* c = static_cast<stPipDes3Ctx*>(const_cast<void*>(ctx));
        DES_ede3_cfb64_encrypt(data, data, static_cast<long>(len), &c->ks[0], &c->ks[1], &c->ks[2],
                               reinterpret_cast<DES_cblock*>(iv), &pos, encrypt ? DES_ENCRYPT : DES_DECRYPT);
        return 1;
    }
    default:
        return -1;
    }
}

// The result points into ctx and must not outlive it. Returning void keeps the low-level AES type
// out of the interface.
const void* pipsymAesEncryptKey(const void* ctx)
{
    return &static_cast<const stPipAesCtx*>(ctx)->enc;
}

// mac must have room for the 20 bytes of a SHA-1 digest.
int pipsymHmac(const void* ctx, const uint8_t* data, uint32_t len, uint8_t* mac)
{
    const auto* c = static_cast<const stPipHmacCtx*>(ctx);
    // Hashing runs on a copy, because finishing a digest changes its state and the prepared one
    // must serve the next message.
    SHA_CTX state = c->inner;
    uint8_t inner[SHA_DIGEST_LENGTH];
    SHA1_Update(&state, data, len);
    SHA1_Final(inner, &state);
    // The outer pass hashes the inner digest after the outer key block, giving H(outer block,
    // H(inner block, data)).
    state = c->outer;
    SHA1_Update(&state, inner, sizeof(inner));
    SHA1_Final(mac, &state);
    OPENSSL_cleanse(inner, sizeof(inner));
    OPENSSL_cleanse(&state, sizeof(state));
    return 1;
}
