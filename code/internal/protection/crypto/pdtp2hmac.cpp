// HMAC pads kept as prepared SHA-1 states: the low-level SHA-1 calls stay in
// this file.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <cstring>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "creturncode.h"
#include "pdtp2.h"

namespace
{
constexpr unsigned int kShaBlock = 64;
constexpr unsigned int kMinKey = 20;
constexpr unsigned int kMaxKey = 128;
} // namespace

int HMAC_SHA1_set_key(const unsigned char* key, unsigned int keyLength, SHA_CTX* inner, SHA_CTX* outer)
{
    if (key == nullptr || inner == nullptr || outer == nullptr || keyLength < kMinKey || keyLength > kMaxKey)
    {
        return RC_INVALID_PARAMETER;
    }
    // Zero-filled, so whatever the branches below leave unwritten is the zero padding HMAC asks
    // for: a 20-byte key is followed by 44 zeros, and so is the 20-byte digest of a 65-byte key.
    unsigned char k[kShaBlock] = {};
    if (keyLength > kShaBlock)
    {
        SHA1(key, keyLength, k);
    }
    else
    {
        memcpy(k, key, keyLength);
    }
    unsigned char pad[kShaBlock];
    for (unsigned int i = 0; i < kShaBlock; ++i)
    {
        pad[i] = k[i] ^ 0x36;
    }
    int ok = SHA1_Init(inner) & SHA1_Update(inner, pad, kShaBlock);
    for (unsigned int i = 0; i < kShaBlock; ++i)
    {
        pad[i] = k[i] ^ 0x5c;
    }
    ok &= SHA1_Init(outer) & SHA1_Update(outer, pad, kShaBlock);
    // Both arrays give the key away, since pad XOR 0x5c is k again, so they are wiped whether or
    // not the hash calls succeeded.
    OPENSSL_cleanse(k, sizeof(k));
    OPENSSL_cleanse(pad, sizeof(pad));
    return ok == 1 ? RC_SUCCESS : RC_FAILED;
}

int HMAC_SHA1_get_value(const SHA_CTX* inner, const SHA_CTX* outer, const unsigned char* data,
                        unsigned int length, unsigned char* out, unsigned int* outLength)
{
    if (inner == nullptr || outer == nullptr || data == nullptr || out == nullptr || outLength == nullptr ||
        length == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    if (*outLength < SHA_DIGEST_LENGTH)
    {
        return RC_BUFFER_TOO_SMALL;
    }
    // Hashing advances a state, so the work is done on a copy: the caller's prepared states stay
    // as they were set up and serve further messages.
    SHA_CTX c = *inner;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1_Update(&c, data, length);
    SHA1_Final(digest, &c);
    c = *outer;
    SHA1_Update(&c, digest, SHA_DIGEST_LENGTH);
    // out is first written here, after the last read of data, so the two buffers may overlap.
    SHA1_Final(out, &c);
    OPENSSL_cleanse(&c, sizeof(c));
    OPENSSL_cleanse(digest, sizeof(digest));
    *outLength = SHA_DIGEST_LENGTH;
    return RC_SUCCESS;
}
