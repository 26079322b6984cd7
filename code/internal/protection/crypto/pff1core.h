#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <openssl/bn.h>

#include "cfpeblockcipher.h"
#include "pff1.h"

// What the FF1 entry points, the word rounds, the big-number rounds and the
// PRF share.

namespace zavff1
{

constexpr unsigned int kBlock = 16;

struct BnCtxEnd
{
    void operator()(BN_CTX* c) const
    {
        BN_CTX_end(c);
        BN_CTX_free(c);
    }
};
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxEnd>;

// The AES cipher the key record asks for, after the checks of its settings.
int checkAesKey(const stP_KEY* key, CFpeBlockCipher::eCipher* c, stP_RETURNINFO* msg);
int initAesKey(const stP_KEY* key, CFpeBlockCipher& cipher, stP_RETURNINFO* msg);

inline void xorBlock(unsigned char* to, const unsigned char* with)
{
    uint64_t a[2];
    uint64_t b[2];
    memcpy(a, to, kBlock);
    memcpy(b, with, kBlock);
    a[0] ^= b[0];
    a[1] ^= b[1];
    memcpy(to, a, kBlock);
}

// Bytes at..at + 15 of the tweak, zeros past its end.
inline void tweakBlock(const unsigned char* tweak, uint32_t t, uint64_t at, unsigned char* out)
{
    memset(out, 0, kBlock);
    if (at < t)
    {
        memcpy(out, tweak + at, t - at < kBlock ? t - at : kBlock);
    }
}

// The rounds: on machine words when radix^v fits 64 bits, else on big
// numbers. cipherP: CIPH(P), kBlock bytes, made by the caller (the one step
// that may change the cipher).
int ff1Rounds(const stP_FF1_PARAMS* p, bool encrypt, const CFpeBlockCipher& cipher,
              const unsigned char* cipherP, const unsigned char* tweak, uint32_t t, stP_RETURNINFO* msg);

// Any size: the halves are big numbers.
int ff1Big(const stP_FF1_PARAMS* p, bool encrypt, const CFpeBlockCipher& cipher, const unsigned char* cipherP,
           const unsigned char* tweak, uint32_t t, stP_RETURNINFO* msg);

} // namespace zavff1
