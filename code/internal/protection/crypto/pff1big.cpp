/*
 * Runs the FF1 rounds with the two halves held as OpenSSL big numbers, so a half may be wider than
 * a machine word. ff1Big turns the numerals into the numbers a and bHalf and lets preparePrf
 * absorb the leading blocks of Q once. Each round then writes one half into the PRF tail,
 * stretches the MAC to S and adds or subtracts it modulo a power of the radix. The output numerals
 * are written only after the last round.
 */
#include <cstring>
#include <openssl/bn.h>
#include <vector>

#include "creturncode.h"
#include "pcryptoutil.h"
#include "pff1core.h"

namespace zavff1
{

namespace
{

// The PRF of one round: Q = T || zeros || round || NUM(half), CBC-MAC'd from
// CIPH(P). The whole blocks of Q before the round byte hold only the tweak,
// so they are MAC'd once per call into m_abStart; a round runs only the tail.
struct stRoundPrf
{
    const CFpeBlockCipher* m_pCipher = nullptr;
    unsigned char m_abStart[kBlock] = {};
    unsigned char* m_pTail = nullptr; // m_uTailLength bytes, NUM(half) in the last m_uB
    size_t m_uTailLength = 0;
    size_t m_uRoundOffset = 0;
    size_t m_uB = 0;
    size_t m_uD = 0;

    // S is made in whole blocks, so the buffer given to Run needs this size although only the
    // first m_uD bytes count: d = 20 gives 32.
    size_t SLength() const { return (m_uD + kBlock - 1) / kBlock * kBlock; }

    unsigned char* NumBytes() { return m_pTail + m_uTailLength - m_uB; }

    // R = PRF(P || Q) for the round, into r (16 bytes).
    bool Mac(unsigned int round, unsigned char* r)
    {
        m_pTail[m_uRoundOffset] = static_cast<unsigned char>(round);
        memcpy(r, m_abStart, kBlock);
        for (size_t p = 0; p < m_uTailLength; p += kBlock)
        {
            xorBlock(r, m_pTail + p);
            if (!m_pCipher->Encrypt(r, r, kBlock))
            {
                return false;
            }
        }
        return true;
    }

    // S, SLength() bytes: R, then CIPH(R XOR [j]) for j = 1, 2, ..., all
    // extension blocks in one pass.
    bool Run(unsigned int round, unsigned char* s)
    {
        if (!Mac(round, s))
        {
            return false;
        }
        const size_t blocks = SLength() / kBlock;
        for (size_t j = 1; j < blocks; ++j)
        {
            unsigned char* e = s + j * kBlock;
            memcpy(e, s, kBlock);
            for (unsigned int k = 0; k < 8; ++k)
            {
                // [j] is a 16-byte big-endian number of which only the low 8 bytes can be nonzero:
                // j = 1 flips just the lowest bit of the last byte.
                e[kBlock - 1 - k] ^= static_cast<unsigned char>(uint64_t(j) >> (8 * k));
            }
        }
        // Up to b = 12, d is at most 16 and R alone is enough.
        return blocks < 2 ||
               m_pCipher->Encrypt(s + kBlock, s + kBlock, static_cast<unsigned int>((blocks - 1) * kBlock));
    }
};

// Sets up the constant part of Q on CIPH(P) and the tail template for the geometry.
bool preparePrf(stRoundPrf& prf, const CFpeBlockCipher& cipher, const unsigned char* cipherP,
                const unsigned char* tweak, uint32_t t, size_t b, std::vector<unsigned char>& tailStore,
                unsigned char* smallTail)
{
    prf.m_pCipher = &cipher;
    prf.m_uB = b;
    prf.m_uD = 4 * ((b + 3) / 4) + 4;
    memcpy(prf.m_abStart, cipherP, kBlock);
    // Zeros that make Q a multiple of 16 bytes. With t = 20 and b = 5 there are 6, the round byte
    // falls at 26, Q is 32 bytes long, and the tail starts at 16 with the last 4 tweak bytes.
    const size_t pad = (kBlock - (uint64_t(t) + b + 1) % kBlock) % kBlock;
    const size_t roundPos = size_t(t) + pad;
    const size_t qLength = roundPos + 1 + b;
    const size_t tailStart = roundPos / kBlock * kBlock;
    for (size_t q = 0; q < tailStart; q += kBlock)
    {
        unsigned char block[kBlock];
        tweakBlock(tweak, t, q, block);
        xorBlock(prf.m_abStart, block);
        if (!cipher.Encrypt(prf.m_abStart, prf.m_abStart, kBlock))
        {
            return false;
        }
    }
    prf.m_uTailLength = qLength - tailStart;
    // For b up to 15 the tail is exactly one block and needs no heap. The prf only points at the
    // storage, so smallTail and tailStore must outlive it.
    if (prf.m_uTailLength <= kBlock)
    {
        prf.m_pTail = smallTail;
    }
    else
    {
        tailStore.assign(prf.m_uTailLength, 0);
        prf.m_pTail = tailStore.data();
    }
    for (size_t i = 0; i < prf.m_uTailLength; ++i)
    {
        prf.m_pTail[i] = tailStart + i < t ? tweak[tailStart + i] : 0;
    }
    prf.m_uRoundOffset = roundPos - tailStart;
    return true;
}

} // namespace

int ff1Big(const stP_FF1_PARAMS* p, bool encrypt, const CFpeBlockCipher& cipher, const unsigned char* cipherP,
           const unsigned char* tweak, uint32_t t, stP_RETURNINFO* msg)
{
    const uint32_t n = p->m_ui4Count;
    const uint32_t u = n / 2;
    const uint32_t v = n - u;
    const uint32_t radix = p->m_ui4Radix;
    BnCtxPtr bn(BN_CTX_new());
    if (!bn)
    {
        return RC_FAILED;
    }
    BN_CTX_start(bn.get());
    BIGNUM* a = BN_CTX_get(bn.get());
    BIGNUM* bHalf = BN_CTX_get(bn.get());
    BIGNUM* c = BN_CTX_get(bn.get());
    BIGNUM* y = BN_CTX_get(bn.get());
    BIGNUM* ru = BN_CTX_get(bn.get());
    BIGNUM* rv = BN_CTX_get(bn.get());
    BIGNUM* tmp = BN_CTX_get(bn.get());
    // BN_CTX_get keeps failing once it has failed, so checking the last number covers all seven.
    // tmp ends as radix^v - 1, the largest value of the longer half, which gives b: radix 10 and v
    // = 10 need 34 bits, so 5 bytes.
    if (tmp == nullptr || BN_set_word(tmp, radix) != 1 || BN_set_word(c, u) != 1 ||
        BN_exp(ru, tmp, c, bn.get()) != 1 || BN_set_word(c, v) != 1 || BN_exp(rv, tmp, c, bn.get()) != 1 ||
        BN_copy(tmp, rv) == nullptr || BN_sub_word(tmp, 1) != 1)
    {
        return RC_FAILED;
    }
    const size_t b = (static_cast<size_t>(BN_num_bits(tmp)) + 7) / 8;
    int rc = P_NumRadix(p->m_pInput, u, radix, bn.get(), a);
    if (rc == RC_SUCCESS)
    {
        rc = P_NumRadix(p->m_pInput + u, v, radix, bn.get(), bHalf);
    }
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    stRoundPrf prf;
    std::vector<unsigned char> tailStore;
    unsigned char smallTail[kBlock];
    if (!preparePrf(prf, cipher, cipherP, tweak, t, b, tailStore, smallTail))
    {
        P_cryptoSetMsg(msg, "Failed to do cipher update");
        return RC_FAILED;
    }
    std::vector<unsigned char> s(prf.SLength());
    const uint32_t rounds = p->m_ui4Rounds;
    for (uint32_t k = 0; k < rounds; ++k)
    {
        const uint32_t i = encrypt ? k : rounds - 1 - k;
        // The modulus follows the round number, not the loop count: ten rounds of decryption start
        // at round 9 with radix^v.
        const BIGNUM* mod = i % 2 == 0 ? ru : rv;
        // Padding to b bytes overwrites whatever the previous round left in the tail.
        if (BN_bn2binpad(encrypt ? bHalf : a, prf.NumBytes(), static_cast<int>(b)) < 0)
        {
            return RC_INVALID_PARAMETER;
        }
        if (!prf.Run(i, s.data()))
        {
            P_cryptoSetMsg(msg, "Failed to do cipher update");
            return RC_FAILED;
        }
        if (BN_bin2bn(s.data(), static_cast<int>(prf.m_uD), y) == nullptr)
        {
            return RC_FAILED;
        }
        if (encrypt)
        {
            if (BN_mod_add(c, a, y, mod, bn.get()) != 1)
            {
                return RC_FAILED;
            }
            // Only pointers move; c ends up on the old A, which the next round overwrites.
            std::swap(a, bHalf); // A = B
            std::swap(bHalf, c); // B = c
        }
        else
        {
            if (BN_mod_sub(c, bHalf, y, mod, bn.get()) != 1)
            {
                return RC_FAILED;
            }
            std::swap(bHalf, a); // B = A
            std::swap(a, c);     // A = c
        }
    }
    uint32_t capacity = u;
    // After an odd round count a holds the half of v numerals: with radix 10, n = 5 and one round,
    // 123 does not fit u = 2 numerals and the call gives -1.
    rc = P_StrRadix(a, u, radix, bn.get(), &capacity, p->m_pOutput);
    if (rc == RC_SUCCESS)
    {
        capacity = v;
        rc = P_StrRadix(bHalf, v, radix, bn.get(), &capacity, p->m_pOutput + u);
    }
    if (rc == RC_SUCCESS)
    {
        *p->m_pOutputCount = n;
    }
    return rc;
}

} // namespace zavff1
