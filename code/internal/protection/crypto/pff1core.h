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
constexpr unsigned char kPRoundByte = 10; // P names ten rounds whatever the record's count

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

// CIPH(P), the CBC-MAC state every round's PRF starts from. P depends only on
// the geometry (radix, u, n, t), so the keyed cipher remembers it from the
// last value.
inline bool encryptP(const CFpeBlockCipher& cipher, uint32_t radix, uint32_t n, uint32_t u, uint32_t t,
                     unsigned char* out)
{
    // Bytes 1, 2, 1, radix (3 bytes), 10, u mod 256, then n and t (4 bytes
    // each), all big-endian. Made as two words: the remembered block is
    // compared as two words, and a load cannot be forwarded from byte stores.
    const uint64_t w[2] = {__builtin_bswap64(uint64_t{0x010201} << 40 | uint64_t{radix & 0xFFFFFF} << 16 |
                                             uint64_t{kPRoundByte} << 8 | (u % 256)),
                           __builtin_bswap64(uint64_t{n} << 32 | t)};
    unsigned char p[kBlock];
    memcpy(p, w, kBlock);
    return cipher.EncryptRemembered(p, out);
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

// The rounds on machine words: what they derive from radix and n alone, null
// when radix^v does not fit 64 bits.
struct stWordGeometry;
const stWordGeometry* wordGeometry(uint32_t radix, uint32_t n);
int ff1Words(const stP_FF1_PARAMS* p, bool encrypt, const CFpeBlockCipher& cipher, const stWordGeometry& g,
             const unsigned char* tweak, uint32_t t, stP_RETURNINFO* msg);

// Any size: the halves are big numbers.
int ff1Big(const stP_FF1_PARAMS* p, bool encrypt, const CFpeBlockCipher& cipher, const unsigned char* tweak,
           uint32_t t, stP_RETURNINFO* msg);

} // namespace zavff1
